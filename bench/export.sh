#!/usr/bin/env bash
# Benchmark of the export: `yorbnes --export DEST` on generated zipped
# collections (each image alone in a ZIP archive), against what a collector
# would do by hand.
#
# For each size (1,000 and 10,000 images) it generates a collection with
# yorbnes-gen, the canonical headers taken from data/YorbNES.hdr (the
# generator writes the header data that proves them beside a private copy
# of the program), and times with hyperfine, side by side, page cache warm:
#   version      yorbnes version on the collection (identification alone)
#   cp-sync      cp -r of the same images as plain files (the first export's
#                files, copied aside once), then sync
#   by-hand      version, then cp-sync: the first export's yardstick
#   export       the first export, into an empty DEST (removed before each run)
#   stat         a stat of every source and every DEST file: the re-sync's
#                yardstick (this and `again` after a sync: the first exports'
#                files written back, not still being written)
#   again        a second export with nothing changed (DEST as the first left it)
#   list         yorbnes list (for its peak memory; its reports and state file
#                are removed before each run)
# It prints the median wall time and mean CPU time (user + system) of each,
# export / by-hand and again / stat, and the peak resident memory of the
# program's runs (/usr/bin/time -v).
#
# Environment: BENCH_SIZES ("1000 10000"), BENCH_RUNS (3), BENCH_DEVICE
# (nes2), BENCH_DIR (a new temporary folder; collections in an existing one
# are reused), BENCH_KEEP=1 keeps it, BENCH_SEED (1).
#
# Targets: export within 1.3x of by-hand; again within 1.1x of stat; the
# export's peak memory as list's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${BENCH_SIZES:-1000 10000}"
runs="${BENCH_RUNS:-3}"
seed="${BENCH_SEED:-1}"
device="${BENCH_DEVICE:-nes2}"
catalogue="$root/data/YorbNES.dat"
headerData="$root/data/YorbNES.hdr"

# shellcheck source=bench/prepare.sh
. "$root/bench/prepare.sh"
bench_prepare export

# Peak resident memory of one run of the program in DIR, in MiB.
peak_of() {  # dir, program, words...
  local dir="$1" program="$2"
  shift 2
  (cd "$dir" && /usr/bin/time -v "$program" "$@" </dev/null 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }')
}

# hyperfine's median wall time and mean CPU time of one command, in seconds.
wall_of() { awk -F, -v n="$1" '$1 == n { print $4 }' "$2"; }
cpu_of() { awk -F, -v n="$1" '$1 == n { printf "%.3f", $5 + $6 }' "$2"; }

echo "| images | run | wall s | CPU s | ratio | peak MiB |"
echo "|---:|---|---:|---:|---:|---:|"
for n in $sizes; do
  dir="$work/zipped-$n"
  # One program folder per collection: its header data proves that collection's images.
  progDir="$work/prog-$n"
  mkdir -p "$progDir"
  cp "$prog" "$progDir/yorbnes"
  program="$progDir/yorbnes"
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"
    echo "bench: generating $n zipped images ..." >&2
    "$gen" --zipped --quiet --header-data="$headerData" --header-output="$dir.hdr" "$catalogue" "$n" "$seed" "$dir"
    touch "$dir.done"
  fi
  cp "$dir.hdr" "$progDir/YorbNES.hdr"
  dest="$work/card-$n" plain="$work/plain-$n" copy="$work/copy-$n"
  # The same images as plain files: what the first export writes.
  rm -rf "$dest" "$plain"
  (cd "$dir" && "$program" --export "$dest" --device "$device" </dev/null >/dev/null 2>&1)
  cp -r "$dest" "$plain"
  summary="$(cd "$dir" && "$program" --export "$dest" --device "$device" </dev/null 2>&1 >/dev/null | tail -n 1)"
  reset="rm -f '$progDir/YorbNES.db' '$dir/NESHave.txt' '$dir/NESMiss.txt' '$dir/NESDupesG.txt' '$dir/NESDupesL.txt' '$dir/Yorb_ZIP.txt'"
  csv="$work/export-$n.csv"
  echo "bench: timing $n images ..." >&2
  hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" \
    --command-name version --prepare "$reset" "cd '$dir' && '$program' version </dev/null >/dev/null 2>&1" \
    --command-name cp-sync --prepare "rm -rf '$copy'" "cp -r '$plain' '$copy' && sync" \
    --command-name by-hand --prepare "$reset; rm -rf '$copy'" \
    "cd '$dir' && '$program' version </dev/null >/dev/null 2>&1 && cp -r '$plain' '$copy' && sync" \
    --command-name export --prepare "rm -rf '$dest'" \
    "cd '$dir' && '$program' --export '$dest' --device '$device' </dev/null >/dev/null 2>&1" \
    --command-name stat --prepare sync "find '$dir' '$dest' -type f -exec stat --format=%s:%Y {} + >/dev/null" \
    --command-name again --prepare sync \
    "cd '$dir' && '$program' --export '$dest' --device '$device' </dev/null >/dev/null 2>&1" \
    --command-name list --prepare "$reset" "cd '$dir' && '$program' list </dev/null >/dev/null 2>&1" >/dev/null
  rm -rf "$copy"
  exportPeak="$(rm -rf "$dest" && peak_of "$dir" "$program" --export "$dest" --device "$device")"
  againPeak="$(peak_of "$dir" "$program" --export "$dest" --device "$device")"
  versionPeak="$(peak_of "$dir" "$program" version)"
  eval "$reset"
  listPeak="$(peak_of "$dir" "$program" list)"
  eval "$reset"
  for name in version cp-sync by-hand export stat again list; do
    ratio="" peak="-"
    case "$name" in
      export) ratio="$(awk -v a="$(wall_of export "$csv")" -v b="$(wall_of by-hand "$csv")" 'BEGIN { printf "%.2f of by-hand", a / b }')" peak="$exportPeak" ;;
      again) ratio="$(awk -v a="$(wall_of again "$csv")" -v b="$(wall_of stat "$csv")" 'BEGIN { printf "%.2f of stat", a / b }')" peak="$againPeak" ;;
      version) peak="$versionPeak" ;;
      list) peak="$listPeak" ;;
    esac
    printf '| %d | %s | %.3f | %s | %s | %s |\n' "$n" "$name" "$(wall_of "$name" "$csv")" "$(cpu_of "$name" "$csv")" "$ratio" "$peak"
  done
  echo "|  | second export: ${summary#Done in *: } |  |  |  |  |"
done
