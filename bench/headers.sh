#!/usr/bin/env bash
# Benchmark of the header check: `yorbnes headers` and `yorbnes headers fix`
# on generated collections whose images carry header problems.
#
# For each size (1,000 images) and form (plain; each image alone in a ZIP
# archive) it generates a collection with yorbnes-gen, the canonical headers
# taken from data/YorbNES.hdr and shares of wrong, junk, iNES 1.0 and missing
# headers, and times with hyperfine, on the same files:
#   cat / unzip   the floor: reading every byte / inflating every member
#   version       identification alone
#   headers       the header check of every image, NESHeaders.txt
#   fix           headers fix: the check and every repair it can prove (on a
#                 fresh copy of the collection before each run: hyperfine
#                 --prepare; a real copy, since hard-linked files are never
#                 rewritten)
# It prints each mean time, the ratio to the floor, the time per image, the
# peak memory of each tool run, and how many images fix repaired.
#
# Environment: BENCH_SIZES ("1000"), BENCH_FORMS ("plain zipped"),
# BENCH_RUNS (5), BENCH_DIR (a new temporary folder), BENCH_KEEP=1 keeps it,
# BENCH_SEED (1), BENCH_HEADER_SHARES ("--wrong-headers=20 --junk-headers=10
# --ines1-headers=10 --no-headers=10").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sizes="${BENCH_SIZES:-1000}"
forms="${BENCH_FORMS:-plain zipped}"
runs="${BENCH_RUNS:-5}"
seed="${BENCH_SEED:-1}"
shares="${BENCH_HEADER_SHARES:---wrong-headers=20 --junk-headers=10 --ines1-headers=10 --no-headers=10}"
catalogue="$root/data/YorbNES.dat"
headerData="$root/data/YorbNES.hdr"

# shellcheck source=bench/prepare.sh
. "$root/bench/prepare.sh"
bench_prepare headers unzip
echo "| form | images | command | wall s | tool/floor | wall per image ms | peak MiB |"
echo "|---|---:|---|---:|---:|---:|---:|"
for form in $forms; do
  for n in $sizes; do
    dir="$work/$form-$n"
    copy="$work/copy"
    rm -rf "$dir"
    # shellcheck disable=SC2086
    # The header data beside the program is the generator's: the SHA-1 that
    # proves a repair is that of the generated image, not of the real dump.
    "$gen" --"$form" --quiet --header-data="$headerData" --header-output="$work/prog/YorbNES.hdr" $shares \
      "$catalogue" "$n" "$seed" "$dir"
    reset="rm -f '$dir/NESHeaders.txt' '$dir/NESHeaderLog.txt' '$dir/Yorb_ZIP.txt'"
    if [ "$form" = plain ]; then
      floorName=cat floor="find '$dir' -maxdepth 1 -type f -exec cat {} + >/dev/null"
    else
      floorName=unzip floor="cd '$dir' && unzip -tqq '*.[zZ][iI][pP]' >/dev/null 2>&1"
    fi
    csv="$work/$form-$n.csv"
    hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$csv" \
      --command-name "$floorName" --prepare true "$floor" \
      --command-name version --prepare "$reset" "cd '$dir' && '$prog' version </dev/null >/dev/null 2>&1" \
      --command-name headers --prepare "$reset" "cd '$dir' && '$prog' headers </dev/null >/dev/null 2>&1" \
      --command-name fix --prepare "rm -rf '$copy' && cp -a '$dir' '$copy'" \
      "cd '$copy' && '$prog' headers fix </dev/null >/dev/null 2>&1" >/dev/null
    base="$(awk -F, -v n="$floorName" '$1 == n { print $2 }' "$csv")"
    for cmd in "$floorName" version headers fix; do
      t="$(awk -F, -v n="$cmd" '$1 == n { print $2 }' "$csv")"
      peak="-"
      case "$cmd" in
        version | headers)
          peak="$(cd "$dir" && /usr/bin/time -v "$prog" "$cmd" </dev/null 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }')" ;;
        fix)
          rm -rf "$copy" && cp -a "$dir" "$copy"
          peak="$(cd "$copy" && /usr/bin/time -v "$prog" headers fix </dev/null 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }')"
          summary="$(grep '^Headers:' "$copy/NESHeaders.txt" || true)" ;;
      esac
      awk -v f="$form" -v n="$n" -v c="$cmd" -v t="$t" -v b="$base" -v p="$peak" -v fl="$floorName" \
        'BEGIN { printf "| %s | %d | %s | %.3f | %s | %.3f | %s |\n", f, n, c, t, (c == fl ? "floor" : sprintf("%.2f", t / b)), 1000 * t / n, p }'
    done
    echo "|  |  | fix: ${summary:-?} |  |  |  |  |"
    eval "$reset"
    rm -rf "$copy"
  done
done
