#!/usr/bin/env bash
# Benchmark: a collection of 7z archives (each image alone in a solid LZMA2
# 7z, as set managers write them) identified by yorbnes, against 7-Zip
# testing the same archives (`7zz t`: unpacking every member and checking
# its CRC, in one process).
#
#   bench/sevenzip.sh            1,000 images, 5 runs each
#   BENCH_SIZE=5000 BENCH_RUNS=3 bench/sevenzip.sh
#
# It prints hyperfine's median wall time of each and the ratio of the tool
# to `7zz t`, and checks the target: version-T within 2x of `7zz t` (T the
# largest of BENCH_THREADS, "1 2").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size="${BENCH_SIZE:-1000}"
runs="${BENCH_RUNS:-5}"
threadCounts="${BENCH_THREADS:-1 2}"
catalogue="${BENCH_CATALOGUE:-$root/data/YorbNES.dat}"
sevenzip=$(command -v 7zz || command -v 7z || true)
[ -n "$sevenzip" ] || { echo "bench: 7zz (Debian's 7zip) or 7z (p7zip-full) is missing" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench: hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }

work="$(mktemp -d /tmp/yorbnes-bench7z.XXXXXX)"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/plain" "$work/set"
cp "$root/build/bin/yorbnes" "$work/prog/yorbnes"
prog="$work/prog/yorbnes"

echo "bench: $(nproc) cores, $size images, $runs runs each; folder $work"
rmdir "$work/plain"
"$root/build/bin/yorbnes-gen" --plain --quiet "$catalogue" "$size" 1 "$work/plain"
(cd "$work/plain" && for f in *; do "$sevenzip" a -bso0 -bsp0 -t7z -m0=LZMA2 -ms=on "$work/set/${f%.*}.7z" "$f"; done)

csv="$work/times.csv"
args=(--runs "$runs" --warmup 1 --export-csv "$csv" --style basic
  -n "7zz-t" "cd '$work/set' && '$sevenzip' t -bso0 -bsp0 '*.7z'")
for t in $threadCounts; do
  args+=(-n "version-$t" "cd '$work/set' && YORBNES_THREADS=$t '$prog' version quiet </dev/null >/dev/null")
done
hyperfine "${args[@]}" >/dev/null
median() { awk -F, -v n="$1" '$1 == n { print $4 }' "$csv"; }
base=$(median 7zz-t)
printf '%-12s %10s %8s\n' run "median s" "x 7zz t"
printf '%-12s %10.3f %8.2f\n' "7zz t" "$base" 1
last=""
for t in $threadCounts; do
  m=$(median "version-$t")
  printf '%-12s %10.3f %8.2f\n' "version-$t" "$m" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')"
  last=$m
done
awk -v a="$last" -v b="$base" 'BEGIN { r = a / b; printf "target: version within 2x of 7zz t: %.2fx %s\n", r, (r <= 2 ? "met" : "MISSED") }'
