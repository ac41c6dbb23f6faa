#!/usr/bin/env bash
# Start-up benchmark: what a run costs before and around its work.
#
#   bench/startup.sh
#
# Times with hyperfine, each program started directly (no shell between,
# hyperfine -N), in an empty folder:
#   floor      bench/floor.c with 2 threads: a bare program that starts, lists
#              the folder, finds nothing and ends
#   usage      yorbnes with no words: the usage text and the catalogue's
#              Stats line
#   version    yorbnes version: catalogue, state file, rules, the walk, the
#              reports
#   headers    yorbnes headers: the same with the header data
# and on 1,000 plain images (yorbnes-gen --plain, seed 1), with 2 threads:
#   floor-2    bench/floor.c 2, as bench/run.sh times it
#   version-2  yorbnes version with YORBNES_THREADS=2
# It prints the median wall time and the mean CPU time (user + system) of
# each, the ratio to the floor, and checks the targets: every run in the
# empty folder at most 2 ms, and version-2 at most 1.1x floor-2 at 1,000
# images.
#
# Environment: BENCH_RUNS (300 in the empty folder; a tenth of it, at least
# 10, on the images), BENCH_DIR (a new temporary folder), BENCH_KEEP=1 keeps
# it, BENCH_SEED (1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${BENCH_RUNS:-300}"
imageRuns=$((runs / 10 > 10 ? runs / 10 : 10))
seed="${BENCH_SEED:-1}"

command -v hyperfine >/dev/null 2>&1 || { echo "bench: hyperfine is missing (bench/run.sh installs it as root)" >&2; exit 1; }

"$root/tools/setup.sh" >/dev/null
work="${BENCH_DIR:-$(mktemp -d /tmp/yorbnes-bench-startup.XXXXXX)}"
mkdir -p "$work/prog" "$work/empty"
[ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
# A private copy of the program, so that its state file is its own.
cp "$root/build/bin/yorbnes" "$work/prog/yorbnes"
prog="$work/prog/yorbnes"
floorProg="$work/prog/floor"
${CC:-cc} -O2 -o "$floorProg" "$root/bench/floor.c" -ldeflate -pthread
images="$work/plain-1000"
[ -d "$images" ] || "$root/build/bin/yorbnes-gen" --plain --quiet "$root/data/YorbNES.dat" 1000 "$seed" "$images"
reset="rm -f $work/prog/YorbNES.db NESScan.txt NESHave.txt NESMiss.txt NESDupesG.txt NESDupesL.txt NESHeaders.txt"

echo "bench: $(nproc) cores, $(uname -sr); folder $work; $runs runs in the empty folder, $imageRuns on the images"
export YORBNES_THREADS=2
(cd "$work/empty" && hyperfine -N --style none --warmup 20 --runs "$runs" --export-csv "$work/empty.csv" \
  --command-name floor --prepare true "$floorProg 2 ." \
  --command-name usage --prepare "$reset" "$prog" \
  --command-name version --prepare "$reset" "$prog version" \
  --command-name headers --prepare "$reset" "$prog headers" >/dev/null)
(cd "$images" && hyperfine -N --style none --warmup 2 --runs "$imageRuns" --export-csv "$work/images.csv" \
  --command-name floor-2 --prepare true "$floorProg 2 ." \
  --command-name version-2 --prepare "$reset" "$prog version" >/dev/null)

# CSV columns: command, mean, stddev, median, user, system, min, max.
awk -F, '
  FNR == 1 { where = (FILENAME ~ /empty/) ? "empty folder" : "1000 plain images"; next }
  { name[++n] = $1; place[n] = where; wall[n] = $4; cpu[n] = $5 + $6; byName[$1] = $4 }
  END {
    printf "\n| where | run | wall ms | CPU ms | / floor |\n|---|---|---:|---:|---:|\n"
    for (i = 1; i <= n; i++) {
      floor = (place[i] == "empty folder") ? byName["floor"] : byName["floor-2"]
      printf "| %s | %s | %.2f | %.2f | %s |\n", place[i], name[i], 1000 * wall[i], 1000 * cpu[i],
             (name[i] ~ /^floor/) ? "-" : sprintf("%.2f", wall[i] / floor)
    }
    printf "\nTargets (median wall time):\n"
    for (i = 1; i <= n; i++)
      if (place[i] == "empty folder" && name[i] != "floor")
        printf "  empty folder: %-8s %.2f ms, target <= 2 ms: %s\n", name[i], 1000 * wall[i], wall[i] <= 0.002 ? "met" : "MISSED"
    r = byName["version-2"] / byName["floor-2"]
    printf "  1000 plain images: version-2 / floor-2 = %.2f, target <= 1.1: %s\n", r, r <= 1.1 ? "met" : "MISSED"
  }' "$work/empty.csv" "$work/images.csv"
