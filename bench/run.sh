#!/usr/bin/env bash
# Benchmark: yorbnes against the machine's floors on generated collections.
#
#   bench/run.sh            all sizes, 5 runs each (about 40 minutes, 11 GB)
#   bench/run.sh --quick    1,000 images only, 3 runs each (about a minute)
#
# For each size (1,000, 10,000 and 20,000 images) and form (plain images;
# each image alone in a ZIP archive) it generates a collection and times, with
# hyperfine, side by side on the same files:
#   cat        every file to /dev/null (reading every byte)
#   unzip      unzip -tqq on every archive (inflating every member and
#              checking its CRC; zipped collections only)
#   floor-T    bench/floor.c with T threads: reads each file, inflates each
#              member with libdeflate in one call, CRC-32 after the header;
#              the work no identifier can skip
# and the tool's runs, each with YORBNES_THREADS=T for every thread count T:
#   version-T  identifies every image, reports only problems
#   scan-T     identification plus one NESScan.txt line per image
#   list-T     identification, counting, have/missing reports, state file
#   rename-T   identification and moving every image into NESRen/ (on a fresh
#              copy of the collection before each run: hyperfine --prepare)
# It prints the median wall time and the mean CPU time of each, the ratios to
# the floor with the same thread count, to cat and to unzip, the time per
# image, and the peak memory of each tool run (/usr/bin/time -v).
#
# Environment: BENCH_SIZES ("1000 10000 20000"), BENCH_FORMS ("plain zipped"),
# BENCH_COMMANDS ("version scan list rename"), BENCH_THREADS ("1 2"),
# BENCH_RUNS (5), BENCH_QUICK=1 (the same as --quick; BENCH_SIZES and
# BENCH_RUNS still override it), BENCH_DIR (a new temporary folder; an
# existing one is reused, collections included), BENCH_KEEP=1 keeps the folder
# afterwards, BENCH_CATALOGUE (data/YorbNES.dat), BENCH_SEED (1).
#
# Targets (T = the largest thread count measured, 2 by default, the number of
# cores of the development machine):
#   version-T within 1.2x of floor-T, zipped and plain, at every size;
#   zipped version-T at most 0.3x of unzip -tqq, at every size;
#   time per image at the largest size within 1.2x of that at the smallest,
#   for every tool run (needs two sizes);
#   peak memory of every tool run under 32 MiB, at every size.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/prepare.sh
. "$root/bench/prepare.sh"
[ "${1:-}" = --quick ] && BENCH_QUICK=1
quick="${BENCH_QUICK:-0}"
if [ "$quick" = 1 ]; then
  sizes="${BENCH_SIZES:-1000}"
  runs="${BENCH_RUNS:-3}"
else
  sizes="${BENCH_SIZES:-1000 10000 20000}"
  runs="${BENCH_RUNS:-5}"
fi
forms="${BENCH_FORMS:-plain zipped}"
commands="${BENCH_COMMANDS:-version scan list rename}"
threadCounts="${BENCH_THREADS:-1 2}"
seed="${BENCH_SEED:-1}"
catalogue="${BENCH_CATALOGUE:-$root/data/YorbNES.dat}"

need() {  # command, Debian package
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing $2" >&2
    apt-get install -y "$2" >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y "$2" >/dev/null; }
  else
    echo "bench: $1 is missing; install it with: sudo apt-get install $2" >&2
    exit 1
  fi
}
need hyperfine hyperfine
need unzip unzip
[ -x /usr/bin/time ] || need /usr/bin/time time
need awk gawk

# Builds the program and installs the libraries the floor needs (libdeflate).
"$root/tools/setup.sh" >/dev/null
gen="$root/build/bin/yorbnes-gen"

work="${BENCH_DIR:-$(mktemp -d /tmp/yorbnes-bench.XXXXXX)}"
mkdir -p "$work"
[ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
# A private copy of the program: its state file (YorbNES.db) is written
# beside it, not beside the build's.
mkdir -p "$work/prog"
cp "$root/build/bin/yorbnes" "$work/prog/yorbnes"
prog="$work/prog/yorbnes"
floorProg="$work/prog/floor"
${CC:-cc} -O2 -o "$floorProg" "$root/bench/floor.c" -ldeflate -pthread
results="$work/results.txt"
: >"$results"

echo "bench: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr); folder $work"
echo "bench: catalogue $catalogue ($(wc -l <"$catalogue") lines), $runs runs each, threads: $threadCounts"

# hyperfine's median wall time and mean CPU time (user + system) of one
# command, in seconds. Median: one run disturbed by other work on the
# machine does not move it.
timeOf() {  # name, csv file
  awk -F, -v n="$1" '$1 == n { print $4 }' "$2"
}
cpuOf() {  # name, csv file
  awk -F, -v n="$1" '$1 == n { printf "%.6f\n", $5 + $6 }' "$2"
}

# Peak resident memory of one run, in KiB.
peakOf() {  # folder, threads, words...
  local dir="$1" threads="$2"
  shift 2
  (cd "$dir" && YORBNES_THREADS="$threads" /usr/bin/time -v "$prog" "$@" </dev/null 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident/ { print $2 }')
}

for form in $forms; do
  for n in $sizes; do
    dir="$work/$form-$n"
    bench_collection "$form" "$n" "$dir"
    copy="$work/copy"
    reset="$(bench_reset "$dir" "$work/prog")"

    floors="cat"
    args=(--command-name cat --prepare "$reset" "find '$dir' -maxdepth 1 -type f -exec cat {} + >/dev/null")
    if [ "$form" = zipped ]; then
      floors="$floors unzip"
      args+=(--command-name unzip --prepare "$reset" "cd '$dir' && unzip -tqq '*.[zZ][iI][pP]' >/dev/null 2>&1")
    fi
    for t in $threadCounts; do
      floors="$floors floor-$t"
      args+=(--command-name "floor-$t" --prepare "$reset" "'$floorProg' $t '$dir' >/dev/null")
    done
    for cmd in $commands; do
      for t in $threadCounts; do
        if [ "$cmd" = rename ]; then
          args+=(--command-name "rename-$t" --prepare "$reset; rm -rf '$copy' && cp -al '$dir' '$copy'"
                 "cd '$copy' && YORBNES_THREADS=$t '$prog' rename </dev/null >/dev/null")
        else
          args+=(--command-name "$cmd-$t" --prepare "$reset"
                 "cd '$dir' && YORBNES_THREADS=$t '$prog' $cmd </dev/null >/dev/null")
        fi
      done
    done
    csv="$work/$form-$n.csv"
    echo "bench: timing $n $form images ..."
    if ! hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$csv" "${args[@]}" >"$work/$form-$n.log" 2>&1; then
      tail -n 20 "$work/$form-$n.log" >&2
      exit 1
    fi
    eval "$reset"

    for name in $floors; do
      echo "$form $n $name ${name#floor-} $(timeOf "$name" "$csv") $(cpuOf "$name" "$csv") -" >>"$results"
    done
    for cmd in $commands; do
      for t in $threadCounts; do
        if [ "$cmd" = rename ]; then
          rm -rf "$copy" && cp -al "$dir" "$copy"
          peak="$(peakOf "$copy" "$t" rename)"
        else
          peak="$(peakOf "$dir" "$t" "$cmd")"
        fi
        eval "$reset"
        echo "$form $n $cmd-$t $t $(timeOf "$cmd-$t" "$csv") $(cpuOf "$cmd-$t" "$csv") $peak" >>"$results"
      done
    done
    rm -rf "$copy"
  done
done

# The table, and the targets. Each line of the results: form, images, name,
# threads (the name itself for cat and unzip), median wall s, CPU s, peak KiB.
awk -v threadCounts="$threadCounts" '
  function ratio(a, b) { return (b > 0) ? sprintf("%.2f", a / b) : "-" }
  function verdict(ok) { return ok ? "met" : "MISSED" }
  { form = $1; n = $2; name = $3; t = $4
    row[++count] = $0
    wall[form, n, name] = $5; cpu[form, n, name] = $6
    if (!((form, name) in firstN)) { firstN[form, name] = n; keys[++nkeys] = form SUBSEP name }
    lastN[form, name] = n
    if (!(n in sizeSeen)) { sizeSeen[n] = 1; sizes[++nsizes] = n }
    if (!(form in formSeen)) { formSeen[form] = 1; forms[++nforms] = form }
    if ($7 != "-" && (!(n in peak) || $7 + 0 > peak[n] + 0)) peak[n] = $7 }
  END {
    nt = split(threadCounts, ts, " ")
    top = ts[1]
    for (i = 2; i <= nt; i++) if (ts[i] + 0 > top + 0) top = ts[i]

    printf "\n| form | images | run | wall s | CPU s | / floor | / cat | / unzip | wall per image ms | peak MiB |\n"
    printf "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|\n"
    for (i = 1; i <= count; i++) {
      split(row[i], f, " ")
      isTool = (f[7] != "-")
      vsFloor = isTool ? ratio(f[5], wall[f[1], f[2], "floor-" f[4]]) : "-"
      vsCat = (f[3] == "cat") ? "-" : ratio(f[5], wall[f[1], f[2], "cat"])
      vsUnzip = (f[1] == "zipped" && f[3] != "unzip") ? ratio(f[5], wall[f[1], f[2], "unzip"]) : "-"
      printf "| %s | %d | %s | %.3f | %.3f | %s | %s | %s | %.3f | %s |\n", f[1], f[2], f[3], f[5], f[6],
             vsFloor, vsCat, vsUnzip, 1000 * f[5] / f[2], isTool ? sprintf("%.1f", f[7] / 1024) : "-"
    }

    printf "\nTargets (wall time; CPU time beside it, for a machine shared with other work):\n"
    v = "version-" top; fl = "floor-" top
    for (j = 1; j <= nforms; j++) for (k = 1; k <= nsizes; k++) {
      form = forms[j]; n = sizes[k]
      if (!((form, n, v) in wall) || !((form, n, fl) in wall)) continue
      r = wall[form, n, v] / wall[form, n, fl]
      printf "  %-6s %6d images: %s / %s = %.2f (CPU %s), target <= 1.2: %s\n", form, n, v, fl, r,
             ratio(cpu[form, n, v], cpu[form, n, fl]), verdict(r <= 1.2)
    }
    for (k = 1; k <= nsizes; k++) {
      n = sizes[k]
      if (!(("zipped", n, v) in wall) || !(("zipped", n, "unzip") in wall)) continue
      r = wall["zipped", n, v] / wall["zipped", n, "unzip"]
      printf "  zipped %6d images: %s / unzip = %.2f (CPU %s), target <= 0.3: %s\n", n, v, r,
             ratio(cpu["zipped", n, v], cpu["zipped", n, "unzip"]), verdict(r <= 0.3)
    }
    scaling = 0
    for (i = 1; i <= nkeys; i++) {
      split(keys[i], key, SUBSEP)
      form = key[1]; name = key[2]; a = firstN[form, name]; b = lastN[form, name]
      if (a == b) continue
      scaling = 1
      r = (wall[form, b, name] / b) / (wall[form, a, name] / a)
      rc = (cpu[form, a, name] > 0) ? (cpu[form, b, name] / b) / (cpu[form, a, name] / a) : 0
      isTool = (name !~ /^(cat|unzip|floor-)/)
      printf "  %-6s %-9s per image at %d / at %d = %.2f (CPU %.2f)%s\n", form, name, b, a, r, rc,
             isTool ? sprintf(", target <= 1.2: %s", verdict(r <= 1.2)) : " (floor, for comparison)"
    }
    if (!scaling) printf "  per image at the largest size / at the smallest: not checked (one size only)\n"
    for (k = 1; k <= nsizes; k++) {
      n = sizes[k]
      if (n in peak) printf "  peak memory at %d images: %.1f MiB, target < 32: %s\n", n, peak[n] / 1024, verdict(peak[n] < 32768)
    }
  }' "$results" | tee "$work/summary.md"
echo
echo "bench: hyperfine logs and CSV files in $work$([ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || echo ' (removed on exit; BENCH_KEEP=1 keeps them)')"
