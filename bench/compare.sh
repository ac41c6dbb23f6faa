#!/usr/bin/env bash
# CPU time of two builds of yorbnes side by side:
#
#   bench/compare.sh OLD NEW [RUNS]
#
# OLD and NEW are yorbnes programs, or folders holding one (a build's
# build/bin). On the collections bench/run.sh times (yorbnes-gen --plain and
# --zipped, 1,000 images, seed 1) it runs the tool runs bench/run.sh measures,
# version-T, scan-T, list-T and rename-T (YORBNES_THREADS=T; rename on a fresh
# hard-linked copy of the collection each time), RUNS times each (10 by
# default, at least 10 for a verdict), old and new interleaved (the order
# swapped every run), after one warm-up run of each: the caches are kept warm,
# nothing is dropped. It prints, for every run, the median CPU time (user +
# system, from the shell's getrusage, to the millisecond) of each program,
# their spread (lowest-highest) and the ratio new/old of the medians, with
# "ok" or "ABOVE" against the limit, and exits 1 when any ratio is above it.
#
# Environment: BENCH_SIZES ("1000"; "1000 10000" adds the larger collection),
# BENCH_FORMS ("plain zipped"), BENCH_COMMANDS ("version scan list rename"),
# BENCH_THREADS ("1 2"), BENCH_LIMIT (1.05), BENCH_DIR (a new temporary
# folder; an existing one is reused, collections included), BENCH_KEEP=1 keeps
# the folder, BENCH_CATALOGUE (data/YorbNES.dat), BENCH_SEED (1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/prepare.sh
. "$root/bench/prepare.sh"

usage() { echo "Usage: bench/compare.sh OLD NEW [RUNS]   (yorbnes programs or folders holding one)" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
program() {  # program or folder -> the program's absolute path
  local path="$1"
  [ -d "$path" ] && path="$path/yorbnes"
  if [ ! -f "$path" ] || [ ! -x "$path" ]; then
    echo "bench: no yorbnes program at $1" >&2
    exit 2
  fi
  echo "$(cd "$(dirname "$path")" && pwd)/$(basename "$path")"
}
oldProgram="$(program "$1")"
newProgram="$(program "$2")"
runs="${3:-10}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
[ "$runs" -ge 10 ] || echo "bench: $runs runs each: fewer than 10, the medians are only a hint" >&2
sizes="${BENCH_SIZES:-1000}"
forms="${BENCH_FORMS:-plain zipped}"
commands="${BENCH_COMMANDS:-version scan list rename}"
threadCounts="${BENCH_THREADS:-1 2}"
limit="${BENCH_LIMIT:-1.05}"
seed="${BENCH_SEED:-1}"
catalogue="${BENCH_CATALOGUE:-$root/data/YorbNES.dat}"

# The generator beside OLD makes the collections; without one, this tree's.
gen="$(dirname "$oldProgram")/yorbnes-gen"
if [ ! -x "$gen" ]; then
  "$root/tools/setup.sh" yorbnes-gen >/dev/null
  gen="$root/build/bin/yorbnes-gen"
fi

work="${BENCH_DIR:-$(mktemp -d /tmp/yorbnes-compare.XXXXXX)}"
mkdir -p "$work"
[ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
# Private copies of both programs, each with its own state file beside it.
mkdir -p "$work/old" "$work/new"
cp "$oldProgram" "$work/old/yorbnes"
cp "$newProgram" "$work/new/yorbnes"
results="$work/compare.txt"
: >"$results"

echo "bench: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -sr); folder $work"
echo "bench: old $oldProgram"
echo "bench: new $newProgram"
echo "bench: $runs runs each, interleaved, threads: $threadCounts"

# One run of one side, timed: appends "user+sys" in seconds to the times file.
timeRun() {  # side, collection folder, threads, command, times file
  local side="$1" dir="$2" threads="$3" cmd="$4" times="$5" copy="$work/copy" TIMEFORMAT='%3U %3S'
  eval "$(bench_reset "$dir" "$work/$side")"
  if [ "$cmd" = rename ]; then
    rm -rf "$copy" && cp -al "$dir" "$copy"
    dir="$copy"
  fi
  { time (cd "$dir" && YORBNES_THREADS="$threads" "$work/$side/yorbnes" "$cmd" </dev/null >/dev/null 2>&1); } 2>"$work/time"
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time" >>"$times"
}

median() {  # file of numbers -> the median
  sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { sort -n "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

for form in $forms; do
  for n in $sizes; do
    dir="$work/$form-$n"
    bench_collection "$form" "$n" "$dir"
    echo "bench: timing $n $form images ..."
    for cmd in $commands; do
      for t in $threadCounts; do
        name="$cmd-$t"
        : >"$work/old.times"; : >"$work/new.times"
        timeRun old "$dir" "$t" "$cmd" /dev/null   # warm-up runs, not counted
        timeRun new "$dir" "$t" "$cmd" /dev/null
        for ((i = 1; i <= runs; i++)); do
          if ((i % 2)); then order="old new"; else order="new old"; fi
          for side in $order; do
            timeRun "$side" "$dir" "$t" "$cmd" "$work/$side.times"
          done
        done
        echo "$form $n $name $(median "$work/old.times") $(median "$work/new.times")" \
          "$(spread "$work/old.times") $(spread "$work/new.times")" >>"$results"
      done
    done
    eval "$(bench_reset "$dir" "$work/old")"
    eval "$(bench_reset "$dir" "$work/new")"
    rm -rf "$work/copy"
  done
done

# Each line of the results: form, images, run, old median, new median, old spread, new spread.
awk -v limit="$limit" -v runs="$runs" '
  BEGIN {
    printf "\nCPU time (user + system), median of %d runs each, in seconds; spread lowest-highest\n\n", runs
    printf "| form | images | run | old CPU s | new CPU s | new / old | old spread | new spread | within %s |\n", limit
    printf "|---|---:|---|---:|---:|---:|---|---|---|\n"
  }
  { r = ($4 > 0) ? $5 / $4 : 0
    above = (r > limit + 0)
    if (above) worst++
    printf "| %s | %d | %s | %.3f | %.3f | %.3f | %s | %s | %s |\n", $1, $2, $3, $4, $5, r, $6, $7, above ? "ABOVE" : "ok" }
  END {
    if (worst) printf "\n%d run(s) above %s x old\n", worst, limit
    else printf "\nevery run within %s x old\n", limit
    exit worst ? 1 : 0
  }' "$results"
