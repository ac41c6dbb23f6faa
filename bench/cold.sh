#!/usr/bin/env bash
# Benchmark: cold runs, the collection not in the page cache, as a collector's
# first run of the day goes.
#
#   bench/cold.sh           as root: drops the page cache before every run
#   bench/cold.sh --warm    the same runs with the cache left warm (any user)
#
# For each size and form it times, runs interleaved (round after round, each
# round every run once, so that a change of the machine's load falls on all
# of them alike):
#   floor-T       bench/floor.c with T threads (BENCH_FLOOR_THREADS, "2 4 8 16")
#   CMD-tT-aA     yorbnes CMD with YORBNES_THREADS=T and YORBNES_READ_AHEAD=A
#                 for every T of BENCH_THREADS ("-": unset, the machine's cores)
#                 and A of BENCH_AHEAD ("-": unset, the default); rename on a
#                 fresh hard-linked copy, the cache dropped after the copy
#   base-CMD-tT   the same CMD with the program BENCH_BASE, when given (an
#                 earlier build to compare with; it knows no read hints)
# Forms: plain (every image plain in one folder), zipped (each image alone in
# a ZIP archive) and nested (the plain images, hard-linked, in 100 folders,
# timed with BENCH_NESTED_COMMANDS, "listd scand", the words that walk
# subfolders): the read-ahead starts again in each folder. floor.c reads one
# folder only: a nested run is compared with the floor on the plain
# collection, the same files.
#
# Before each cold run: `sync; echo 3 > /proc/sys/vm/drop_caches`, then both
# programs and the catalogue are read once, so that only the collection is
# cold. Printed: the median wall time, the median CPU time (user + system)
# and the largest peak resident memory of each, and the ratio to the best
# floor of the same collection.
#
# Environment: BENCH_SIZES ("1000 10000"), BENCH_FORMS ("plain zipped
# nested"), BENCH_COMMANDS ("version list rename"), BENCH_NESTED_COMMANDS
# ("listd scand"), BENCH_THREADS ("-"),
# BENCH_AHEAD ("0 -"), BENCH_FLOOR_THREADS ("2 4 8 16"), BENCH_RUNS (5),
# BENCH_BASE (none), BENCH_CPUS (none: every run on the CPUs taskset -c
# takes, such as "0,1" for a machine of two cores; the program still counts
# the machine's cores, so give BENCH_THREADS too), BENCH_DIR (a new temporary folder; an existing one is
# reused, collections included), BENCH_KEEP=1 keeps the folder afterwards,
# BENCH_CATALOGUE (data/YorbNES.dat), BENCH_SEED (1).
#
# Targets: cold version and list at the default settings within 1.1x of the
# best floor, plain and zipped, at 10,000 images; rename within 1.2x.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
warm=0
[ "${1:-}" = --warm ] && warm=1
if [ "$warm" = 0 ] && [ "$(id -u)" != 0 ]; then
  echo "bench/cold.sh: dropping the page cache needs root; run it as root, or bench/cold.sh --warm" >&2
  exit 1
fi
sizes="${BENCH_SIZES:-1000 10000}"
forms="${BENCH_FORMS:-plain zipped nested}"
commands="${BENCH_COMMANDS:-version list rename}"
nestedCommands="${BENCH_NESTED_COMMANDS:-listd scand}"
threadCounts="${BENCH_THREADS:--}"
aheads="${BENCH_AHEAD:-0 -}"
floorThreads="${BENCH_FLOOR_THREADS:-2 4 8 16}"
runs="${BENCH_RUNS:-5}"
seed="${BENCH_SEED:-1}"
catalogue="${BENCH_CATALOGUE:-$root/data/YorbNES.dat}"
base="${BENCH_BASE:-}"
pin=()
[ -z "${BENCH_CPUS:-}" ] || pin=(taskset -c "$BENCH_CPUS")
[ -x /usr/bin/time ] || { echo "bench/cold.sh: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

gen="$root/build/bin/yorbnes-gen"
[ -x "$gen" ] && [ -x "$root/build/bin/yorbnes" ] || "$root/tools/setup.sh" >/dev/null
work="${BENCH_DIR:-$(mktemp -d /tmp/yorbnes-cold.XXXXXX)}"
mkdir -p "$work/prog" "$work/base"
[ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
# Private copies: each program writes its state file (YorbNES.db) beside it.
cp "$root/build/bin/yorbnes" "$work/prog/yorbnes"
prog="$work/prog/yorbnes"
[ -z "$base" ] || cp "$base" "$work/base/yorbnes"
floorProg="$work/prog/floor"
${CC:-cc} -O2 -o "$floorProg" "$root/bench/floor.c" -ldeflate -pthread
results="$work/results.txt"
: >"$results"

echo "bench/cold: $(nproc) cores${BENCH_CPUS:+ (runs on CPUs $BENCH_CPUS)}, $(uname -sr), $([ "$warm" = 1 ] && echo warm || echo cold) runs, $runs rounds; folder $work"

# The collection of a form, generated once (nested: the plain images, linked).
collection() {  # form, images
  local form="$1" n="$2" dir="$work/$1-$2"
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"
    if [ "$form" = nested ]; then
      collection plain "$n" >/dev/null
      local i=0 f folders=()
      for ((i = 0; i < 100; i++)); do folders+=("$dir/$(printf 'folder %03d' "$i")"); done
      mkdir -p "${folders[@]}"
      i=0
      for f in "$work/plain-$n"/*; do
        ln "$f" "${folders[$((i % 100))]}/"
        i=$((i + 1))
      done
    else
      echo "bench/cold: generating $n $form images ..." >&2
      "$gen" --"$form" --quiet "$catalogue" "$n" "$seed" "$dir"
    fi
    touch "$dir.done"
  fi
  echo "$dir"
}

reset() {  # collection folder
  rm -f "$work/prog/YorbNES.db" "$work/base/YorbNES.db"
  (cd "$1" && rm -f NESScan.txt NESHave.txt NESMiss.txt NESDupesG.txt NESDupesL.txt Yorb_ZIP.txt)
}

coldCache() {
  [ "$warm" = 1 ] && return 0
  sync
  echo 3 >/proc/sys/vm/drop_caches
  cat "$prog" "$floorProg" "$catalogue" $([ -z "$base" ] || echo "$work/base/yorbnes") >/dev/null
}

# One timed run: appends "name wall cpu peakKiB" to the results.
timed() {  # name, folder, command...
  local name="$1" dir="$2"
  shift 2
  local start end usage
  start="$(date +%s%N)"
  (cd "$dir" && "${pin[@]}" /usr/bin/time -f '%U %S %M' -o "$work/usage" "$@" </dev/null >/dev/null 2>&1) || true
  end="$(date +%s%N)"
  usage="$(tail -n 1 "$work/usage")"
  echo "$current $name $(( (end - start) / 1000 )) $usage" >>"$results"
}

toolRun() {  # name, program, folder, command, threads, ahead
  local name="$1" program="$2" dir="$3" cmd="$4" t="$5" a="$6" env=()
  [ "$t" = - ] || env+=("YORBNES_THREADS=$t")
  [ "$a" = - ] || env+=("YORBNES_READ_AHEAD=$a")
  reset "$dir"
  if [ "$cmd" = rename ]; then
    rm -rf "$work/copy" && cp -al "$dir" "$work/copy"
    coldCache
    timed "$name" "$work/copy" env "${env[@]}" "$program" rename
    rm -rf "$work/copy"
  else
    coldCache
    timed "$name" "$dir" env "${env[@]}" "$program" "$cmd"
  fi
}

for n in $sizes; do
  for form in $forms; do
    dir="$(collection "$form" "$n")"
    floorDir="$dir"
    [ "$form" = nested ] && floorDir="$(collection plain "$n")"
    current="$form $n"
    echo "bench/cold: timing $n $form images ..." >&2
    for ((round = 1; round <= runs; round++)); do
      for t in $floorThreads; do
        coldCache
        timed "floor-$t" "$floorDir" "$floorProg" "$t" "$floorDir"
      done
      for cmd in $([ "$form" = nested ] && echo "$nestedCommands" || echo "$commands"); do
        for t in $threadCounts; do
          for a in $aheads; do toolRun "$cmd-t$t-a$a" "$prog" "$dir" "$cmd" "$t" "$a"; done
          [ -z "$base" ] || toolRun "base-$cmd-t$t" "$work/base/yorbnes" "$dir" "$cmd" "$t" -
        done
      done
    done
    reset "$dir"
  done
done

# Each line of the results: form, images, name, wall us, user s, system s, peak KiB.
awk '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { key = $1 SUBSEP $2 SUBSEP $3
    if (!(key in walls)) order[++count] = key
    walls[key] = walls[key] " " $4 / 1e6
    cpus[key] = cpus[key] " " ($5 + $6)
    if ($7 + 0 > peak[key] + 0) peak[key] = $7 }
  END {
    for (i = 1; i <= count; i++) {
      split(order[i], k, SUBSEP)
      wall[order[i]] = median(walls[order[i]])
      if (k[3] ~ /^floor-/) {
        g = k[1] SUBSEP k[2]
        if (!(g in best) || wall[order[i]] < best[g]) best[g] = wall[order[i]]
        f = (k[1] == "nested" ? "plain" : k[1]) SUBSEP k[2]
        if (!(f in bestFlat) || wall[order[i]] < bestFlat[f]) bestFlat[f] = wall[order[i]]
      }
    }
    printf "\n| form | images | run | wall s (median) | CPU s (median) | / best floor | peak MiB |\n"
    printf "|---|---:|---|---:|---:|---:|---:|\n"
    for (i = 1; i <= count; i++) {
      split(order[i], k, SUBSEP)
      f = (k[1] == "nested" ? "plain" : k[1]) SUBSEP k[2]
      printf "| %s | %d | %s | %.3f | %.3f | %.2f | %.1f |\n", k[1], k[2], k[3], wall[order[i]],
             median(cpus[order[i]]), wall[order[i]] / bestFlat[f], peak[order[i]] / 1024
    }
  }' "$results" | tee "$work/summary.md"
echo
echo "bench/cold: every run in $results$([ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || echo ' (removed on exit; BENCH_KEEP=1 keeps it)')"
