#!/usr/bin/env bash
# Benchmark: yorbnes against the machine's floors on generated collections.
#
# For each size (1,000, 10,000 and 20,000 images) and form (plain images;
# each image alone in a ZIP archive) it generates a collection and times, with
# hyperfine, the floors on the same files:
#   cat        every file to /dev/null (reading every byte)
#   unzip      unzip -tqq on every archive (inflating every member and
#              checking its CRC)
# and the tool's runs on it:
#   version    identifies every image, reports only problems
#   scan       identification plus one NESScan.txt line per image
#   list       identification, counting, have/missing reports, state file
#   rename     identification and moving every image into NESRen/ (on a fresh
#              copy of the collection before each run: hyperfine --prepare)
# It prints each mean time, the ratio tool / floor, the time per image, and
# the peak memory of each tool run (/usr/bin/time -v).
#
# Environment: BENCH_SIZES ("1000 10000 20000"), BENCH_FORMS ("plain zipped"),
# BENCH_COMMANDS ("version scan list rename"),
# BENCH_RUNS (5), BENCH_DIR (a new temporary folder; an existing one is
# reused, collections included), BENCH_KEEP=1 keeps the folder afterwards,
# BENCH_CATALOGUE (data/YorbNES.dat), BENCH_SEED (1).
#
# Targets: zipped identification (version) within 1.2x of unzip -tqq, plain
# within 1.5x of cat; per-image time at 20,000 within 1.3x of that at 1,000;
# peak memory under 32 MiB at 20,000 images.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${BENCH_SIZES:-1000 10000 20000}"
forms="${BENCH_FORMS:-plain zipped}"
runs="${BENCH_RUNS:-5}"
commands="${BENCH_COMMANDS:-version scan list rename}"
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
results="$work/results.txt"
: >"$results"

echo "bench: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(uname -sr); folder $work"
echo "bench: catalogue $catalogue ($(wc -l <"$catalogue") lines), $runs runs each"

# hyperfine's mean wall time and mean CPU time (user + system) of one
# command, in seconds.
timeOf() {  # name, csv file
  awk -F, -v n="$1" '$1 == n { print $2 }' "$2"
}
cpuOf() {  # name, csv file
  awk -F, -v n="$1" '$1 == n { printf "%.6f\n", $5 + $6 }' "$2"
}

# Peak resident memory of one run, in KiB.
peakOf() {  # folder, words...
  local dir="$1"
  shift
  (cd "$dir" && /usr/bin/time -v "$prog" "$@" </dev/null 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
}

for form in $forms; do
  for n in $sizes; do
    dir="$work/$form-$n"
    if [ ! -f "$dir.done" ]; then
      rm -rf "$dir"
      echo "bench: generating $n $form images ..."
      "$gen" --"$form" --quiet "$catalogue" "$n" "$seed" "$dir"
      touch "$dir.done"
    fi
    copy="$work/copy"
    reset="rm -f '$work/prog/YorbNES.db' '$dir/NESScan.txt' '$dir/NESHave.txt' '$dir/NESMiss.txt' '$dir/NESDupesG.txt' '$dir/NESDupesL.txt' '$dir/Yorb_ZIP.txt'"
    if [ "$form" = plain ]; then
      floorName=cat
      floor="find '$dir' -maxdepth 1 -type f -exec cat {} + >/dev/null"
    else
      floorName=unzip
      floor="cd '$dir' && unzip -tqq '*.[zZ][iI][pP]' >/dev/null 2>&1"
    fi
    csv="$work/$form-$n.csv"
    args=(--command-name "$floorName" --prepare true "$floor")
    for cmd in $commands; do
      if [ "$cmd" = rename ]; then
        args+=(--command-name rename --prepare "$reset; rm -rf '$copy' && cp -al '$dir' '$copy'"
               "cd '$copy' && '$prog' rename </dev/null >/dev/null")
      else
        args+=(--command-name "$cmd" --prepare "$reset" "cd '$dir' && '$prog' $cmd </dev/null >/dev/null")
      fi
    done
    hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$csv" "${args[@]}" >"$work/$form-$n.log"
    eval "$reset"
    base="$(timeOf "$floorName" "$csv")"
    baseCpu="$(cpuOf "$floorName" "$csv")"
    for cmd in "$floorName" $commands; do
      t="$(timeOf "$cmd" "$csv")"
      cpu="$(cpuOf "$cmd" "$csv")"
      peak="-"
      if [ "$cmd" != "$floorName" ]; then
        if [ "$cmd" = rename ]; then
          rm -rf "$copy" && cp -al "$dir" "$copy"
          peak="$(peakOf "$copy" rename)"
        else
          peak="$(peakOf "$dir" "$cmd")"
        fi
        eval "$reset"
      fi
      echo "$form $n $cmd $t $base $peak $cpu $baseCpu" >>"$results"
    done
    rm -rf "$copy"
  done
done

# The table, and the targets.
awk '
  { form=$1; n=$2; cmd=$3; t=$4; base=$5; peak=$6
    key=form " " cmd
    per[key, n] = t / n
    perCpu[key, n] = $7 / n
    if (!(key in first)) { first[key] = n; keys[++nkeys] = key }
    last[key] = n
    rows[++count] = $0
    cpu=$7; baseCpu=$8
    if (cmd == "version") { ident[++nident] = sprintf("%s %d %.4f %.4f", form, n, t / base, cpu / baseCpu) }
    if (!(n in maxpeak)) { sizes[++nsizes] = n; maxpeak[n] = 0 }
    if (peak != "-" && peak + 0 > maxpeak[n] + 0) maxpeak[n] = peak }
  END {
    printf "\n| form | images | command | wall s | tool/floor | CPU s | tool/floor (CPU) | wall per image ms | peak MiB |\n"
    printf "|---|---:|---|---:|---:|---:|---:|---:|---:|\n"
    for (i = 1; i <= count; i++) {
      split(rows[i], f, " ")
      peak = (f[6] == "-") ? "-" : sprintf("%.1f", f[6] / 1024)
      isFloor = (f[3] == "cat" || f[3] == "unzip")
      ratio = isFloor ? "floor" : sprintf("%.2f", f[4] / f[5])
      cpuRatio = isFloor ? "floor" : sprintf("%.2f", f[7] / f[8])
      printf "| %s | %d | %s | %.3f | %s | %.3f | %s | %.3f | %s |\n", f[1], f[2], f[3], f[4], ratio, f[7], cpuRatio, 1000 * f[4] / f[2], peak
    }
    printf "\nTargets:\n"
    for (i = 1; i <= nident; i++) {
      split(ident[i], p, " ")
      limit = (p[1] == "zipped") ? 1.2 : 1.5
      printf "  %-6s %6d images: identification (version) / floor = %.2f wall, %.2f CPU (target <= %.1f) %s\n", p[1], p[2], p[3], p[4], limit, p[3] <= limit ? "met" : "MISSED"
    }
    for (i = 1; i <= nkeys; i++) {
      k = keys[i]
      if (first[k] == last[k]) continue
      r = per[k, last[k]] / per[k, first[k]]
      rc = (perCpu[k, first[k]] > 0) ? perCpu[k, last[k]] / perCpu[k, first[k]] : 0
      printf "  %-14s per image at %d / at %d = %.2f wall, %.2f CPU (target <= 1.3) %s\n", k, last[k], first[k], r, rc, r <= 1.3 ? "met" : "MISSED"
    }
    for (i = 1; i <= nsizes; i++) {
      n = sizes[i]
      printf "  peak memory at %d images: %.1f MiB (target < 32) %s\n", n, maxpeak[n] / 1024, (maxpeak[n] < 32768) ? "met" : "MISSED"
    }
  }' "$results" | tee "$work/summary.md"
echo
echo "bench: hyperfine logs and CSV files in $work$([ -n "${BENCH_DIR:-}" ] || [ "${BENCH_KEEP:-0}" = 1 ] || echo ' (removed on exit; BENCH_KEEP=1 keeps them)')"
