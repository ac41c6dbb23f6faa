# Sourced by the benchmark scripts (bash): bench_prepare NAME TOOL... checks
# that hyperfine, /usr/bin/time and the TOOLs are there, builds, and sets
#   gen   the collection generator
#   work  the work folder (BENCH_DIR, else a new /tmp/yorbnes-bench-NAME.*,
#         removed on exit unless BENCH_KEEP=1), with prog/ in it
#   prog  a private copy of the program in $work/prog, so that its state
#         file and reports are the benchmark's own
# and prints the machine's line. bench_collection and bench_reset (below) are
# bench/run.sh's collections and clean-up between runs, which bench/compare.sh
# shares.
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

# bench_collection FORM N DIR: the collection bench/run.sh times, N images of
# $catalogue with seed $seed, made by "$gen --FORM" (plain or zipped) into DIR
# once; DIR.done marks it whole, so that a BENCH_DIR is reused.
bench_collection() {
  local form="$1" n="$2" dir="$3"
  [ -f "$dir.done" ] && return 0
  rm -rf "$dir"
  echo "bench: generating $n $form images ..."
  "$gen" --"$form" --quiet "$catalogue" "$n" "$seed" "$dir"
  touch "$dir.done"
}

# bench_reset DIR PROGDIR: the command that removes what a run in DIR leaves
# (reports, NESScan.txt, Yorb_ZIP.txt) and the state file beside the program
# in PROGDIR, so that every run does the same work.
bench_reset() {
  local dir="$1" progDir="$2"
  echo "rm -f '$progDir/YorbNES.db' '$dir/NESScan.txt' '$dir/NESHave.txt' '$dir/NESMiss.txt' '$dir/NESDupesG.txt' '$dir/NESDupesL.txt' '$dir/Yorb_ZIP.txt'"
}
