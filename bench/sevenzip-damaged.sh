#!/usr/bin/env bash
# Benchmark: what a damaged 7z costs. 7z archives made by hand here, each
# nothing but a signature header and a header whose count (99,999,999 pack
# streams, files or folders: just under the 100 million libarchive takes)
# makes libarchive ask for gigabytes before it finds the header too short,
# each alone in a folder, read by `yorbnes version`. For each it prints the
# archive's size, the largest memory mapping the run asks for (strace: the
# allocation the count makes), the median wall, user and system time and
# the largest peak resident memory (GNU time) of BENCH_RUNS runs (default 5),
# and the line the run wrote to Yorb_ZIP.txt.
#
#   bench/sevenzip-damaged.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${BENCH_RUNS:-5}"
prog="$root/build/bin/yorbnes"
[ -x "$prog" ] || { echo "bench: build the program first ($prog)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: GNU time is missing (apt-get install time)" >&2; exit 1; }
command -v strace >/dev/null || { echo "bench: strace is missing" >&2; exit 1; }

work="$(mktemp -d /tmp/yorbnes-bench7zbad.XXXXXX)"
[ "${BENCH_KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# VALUE as BYTES little-endian bytes, written as printf escapes.
le() {
  local out="" i
  for ((i = 0; i < $2; i++)); do out+=$(printf '\\x%02x' $((($1 >> (8 * i)) & 255))); done
  printf '%s' "$out"
}
# The CRC-32 of standard input, little-endian: the first half of gzip's trailer.
crc() { gzip -c | tail -c8 | head -c4; }
# A 7z number of any size: 0xff, then eight little-endian bytes.
number() { printf '\\xff%s' "$(le "$1" 8)"; }

# craft NAME HEADER: folder NAME holding game.7z, whose header (printf
# escapes) lies right behind the signature header, both CRCs right.
craft() {
  local dir="$work/$1"
  mkdir -p "$dir"
  printf "$2" > "$work/header"
  local size
  size=$(stat -c %s "$work/header")
  { printf "$(le 0 8)$(le "$size" 8)"; crc < "$work/header"; } > "$work/start"
  { printf '7z\xbc\xaf\x27\x1c\x00\x04'; crc < "$work/start"; cat "$work/start" "$work/header"; } > "$dir/game.7z"
  rm "$work/header" "$work/start"
}

count=$(number 99999999)
# Header, main streams, pack info: position 0, the count, the sizes' mark.
craft pack-streams "\\x01\\x04\\x06\\x00$count\\x09\\x01\\x00"
# Header, files info: the count, then a name property cut short.
craft files "\\x01\\x05$count\\x11\\x03\\x00\\x00\\x00"
# Header, main streams, unpack info, folders: the count, not external, one
# folder of one coder (copy), its unpack size, and nothing more.
craft folders "\\x01\\x04\\x07\\x0b$count\\x00\\x01\\x21\\x01\\x00"
mkdir -p "$work/none"  # no archive: the run's own cost

echo "bench: $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $runs runs each; folder $work"
printf '%-13s %6s %14s %8s %8s %8s %9s  %s\n' form bytes "largest map" "wall s" "user s" "sys s" "peak MiB" "Yorb_ZIP.txt"
for form in none pack-streams files folders; do
  dir="$work/$form"
  size=$([ -f "$dir/game.7z" ] && stat -c %s "$dir/game.7z" || echo 0)
  (cd "$dir" && strace -f -e trace=mmap -o "$work/trace" "$prog" version >/dev/null 2>&1) || true
  largest=$(grep -o 'mmap(NULL, [0-9]*, PROT_READ|PROT_WRITE' "$work/trace" | tr -d , | awk '{ if ($2 > m) m = $2 } END { printf "%.0f\n", m }')
  rm -f "$dir/Yorb_ZIP.txt"
  : > "$work/times"
  for ((i = 0; i < runs; i++)); do
    (cd "$dir" && /usr/bin/time -a -o "$work/times" -f '%e %U %S %M' "$prog" version >/dev/null 2>&1)
  done
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  wall=$(cut -d' ' -f1 "$work/times" | median)
  user=$(cut -d' ' -f2 "$work/times" | median)
  sys=$(cut -d' ' -f3 "$work/times" | median)
  peak=$(cut -d' ' -f4 "$work/times" | sort -n | tail -1)
  logLine=$([ -f "$dir/Yorb_ZIP.txt" ] && head -1 "$dir/Yorb_ZIP.txt" | sed 's/^Error in zipfile game.7z: //' || echo "-")
  printf '%-13s %6s %14s %8s %8s %8s %9.1f  %s\n' "$form" "$size" "$largest" "$wall" "$user" "$sys" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$logLine"
done
