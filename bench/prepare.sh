# Sourced by the benchmark scripts (bash): bench_prepare NAME TOOL... checks
# that hyperfine, /usr/bin/time and the TOOLs are there, builds, and sets
#   gen   the collection generator
#   work  the work folder (BENCH_DIR, else a new /tmp/yorbnes-bench-NAME.*,
#         removed on exit unless BENCH_KEEP=1), with prog/ in it
#   prog  a private copy of the program in $work/prog, so that its state
#         file and reports are the benchmark's own
# and prints the machine's line.
bench_prepare() {
  local name="$1" tool
  shift
  for tool in hyperfine "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "bench: $tool is missing (bench/run.sh installs it as root)" >&2; exit 1; }
  done
  [ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
  "$root/tools/setup.sh" >/dev/null
  gen="$root/build/bin/yorbnes-gen"
  work="${BENCH_DIR:-$(mktemp -d "/tmp/yorbnes-bench-$name.XXXXXX")}"
  mkdir -p "$work/prog"
  [ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
  cp "$root/build/bin/yorbnes" "$work/prog/yorbnes"
  prog="$work/prog/yorbnes"
  echo "bench: $(nproc) cores, $(uname -sr); folder $work; $runs runs each"
  echo
}
