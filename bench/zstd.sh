#!/usr/bin/env bash
# Benchmark of Zstandard ZIP members: the same images, each alone in a ZIP
# archive, once deflated (zlib level 6) and once as one Zstandard frame
# (level 19, as set managers write them), identified by `yorbnes version`
# and counted by `yorbnes list`, with hyperfine, on the same machine in one
# run, on 1 and 2 threads.
#
# It prints the median wall time of each run, the ratio of each Zstandard
# run to the deflated one (the target: at most 1.0), the time per image and
# the peak memory, and checks the target (met / MISSED).
#
# Environment: BENCH_SIZES ("1000 5000"), BENCH_RUNS (5), BENCH_THREADS
# ("1 2"), BENCH_DIR (a new temporary folder), BENCH_KEEP=1 keeps it,
# BENCH_SEED (1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${BENCH_SIZES:-1000 5000}"
runs="${BENCH_RUNS:-5}"
threads="${BENCH_THREADS:-1 2}"
seed="${BENCH_SEED:-1}"
catalogue="$root/data/YorbNES.dat"

# shellcheck source=bench/prepare.sh
. "$root/bench/prepare.sh"
bench_prepare zstd
reset="rm -f '$work/prog/YorbNES.db' '$work/prog/NESHave.txt'"
echo "| images | form | run | wall s | zstd/deflated | wall per image ms | peak MiB |"
echo "|---:|---|---|---:|---:|---:|---:|"
for n in $sizes; do
  for form in deflated zstd; do
    dir="$work/$form-$n"
    [ -d "$dir" ] || "$gen" --zipped --quiet $([ "$form" = zstd ] && echo --zstd) "$catalogue" "$n" "$seed" "$dir"
  done
  size_d="$(du -sk "$work/deflated-$n" | cut -f1)" size_z="$(du -sk "$work/zstd-$n" | cut -f1)"
  for t in $threads; do
    for cmd in version list; do
      csv="$work/$n-$cmd-$t.csv"
      hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" \
        --command-name deflated --prepare "$reset" \
        "cd '$work/deflated-$n' && YORBNES_THREADS=$t '$prog' $cmd </dev/null >/dev/null 2>&1" \
        --command-name zstd --prepare "$reset" \
        "cd '$work/zstd-$n' && YORBNES_THREADS=$t '$prog' $cmd </dev/null >/dev/null 2>&1" >/dev/null
      base="$(awk -F, '$1 == "deflated" { print $4 }' "$csv")"
      for form in deflated zstd; do
        median="$(awk -F, -v f="$form" '$1 == f { print $4 }' "$csv")"
        eval "$reset"
        peak="$(cd "$work/$form-$n" && YORBNES_THREADS=$t /usr/bin/time -v "$prog" $cmd </dev/null 2>&1 >/dev/null |
          awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }')"
        awk -v n="$n" -v f="$form" -v c="$cmd-$t" -v t="$median" -v b="$base" -v p="$peak" \
          'BEGIN { printf "| %d | %s | %s | %.3f | %s | %.3f | %s |\n", n, f, c, t, (f == "deflated" ? "-" : sprintf("%.2f", t / b)), 1000 * t / n, p }'
        if [ "$form" = zstd ]; then
          awk -v t="$median" -v b="$base" 'BEGIN { exit !(t <= b) }' && verdict=met || verdict=MISSED
          targets="${targets:-}$n images, $cmd-$t: zstd $median s against deflated $base s: $verdict"$'\n'
        fi
      done
    done
  done
  targets="${targets:-}$n images on disk: deflated $size_d KiB, zstd $size_z KiB"$'\n'
done
echo
printf '%s' "${targets:-}"
