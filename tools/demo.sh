#!/usr/bin/env bash
# The demo: builds when needed, writes a synthetic collection of 50 images
# into ./demo-collection (wiped first), lets yorbnes rename it and list the
# result, and shows what changed. Then it writes 20 images with header
# problems into ./demo-collection-headers (wiped first), lets yorbnes headers
# find them and yorbnes headers fix repair them.
#
# The images are pseudo-random data whose CRC-32 matches real catalogue
# entries, so the program identifies them like real cartridge dumps; names are
# scrambled, some images are zipped, copied, unknown or in subfolders, and a
# few files are no images at all.
#
# Both runs say "nodb": the program's state file beside the executable
# (YorbNES.db, your own collection's memory) is neither read nor written, so
# the demo can be repeated and never touches it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
demo="${1:-$root/demo-collection}"
bin="$root/build/bin"

if [ ! -x "$bin/yorbnes" ] || [ ! -x "$bin/yorbnes-gen" ]; then
  "$root/tools/setup.sh" >/dev/null
fi

before="$(mktemp)" after="$(mktemp)"
trap 'rm -f "$before" "$after"' EXIT

heading() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
listFiles() { (cd "$1" && find . -mindepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort | sed 's/^/  /'); }

rm -rf "$demo"
heading "Generating a demo collection in $demo"
"$bin/yorbnes-gen" "$root/data/YorbNES.dat" 50 2024 "$demo"
listFiles "$demo" >"$before"
echo "$(wc -l <"$before") files, listed below by what the tool does with them."

heading "yorbnes rename changes- nodb   (O: old name, N: catalogue name)"
(cd "$demo" && "$bin/yorbnes" rename changes- nodb </dev/null)

heading "yorbnes list nodb   (in NESRen/, the renamed collection)"
if [ -d "$demo/NESRen" ]; then
  (cd "$demo/NESRen" && "$bin/yorbnes" list nodb </dev/null)
else
  echo "(no NESRen/: nothing was renamed)"
fi

listFiles "$demo" >"$after"
heading "Files gone from their old place"
LC_ALL=C comm -23 "$before" "$after"
heading "Files new: renamed images, set-aside copies, reports and logs"
LC_ALL=C comm -13 "$before" "$after"
heading "Files left as they were: unknown images, other files, damaged archives, subfolders"
LC_ALL=C comm -12 "$before" "$after"

for report in NESMiss.txt NESHave.txt; do
  if [ -f "$demo/NESRen/$report" ]; then
    heading "NESRen/$report (first lines)"
    head -n 8 "$demo/NESRen/$report"
  fi
done

# ----- headers -----------------------------------------------------------------
headers="${demo%/}-headers"
# A repair is proven by the SHA-1 of the real dump, which pseudo-random data
# never has: the header check runs from a copy of the program beside the
# header data the generator writes for its own images.
program="${demo%/}-program"
rm -rf "$headers" "$program"
mkdir -p "$program"
cp "$bin/yorbnes" "$program/yorbnes"
heading "Generating 20 images with header problems in $headers"
"$bin/yorbnes-gen" --header-data="$root/data/YorbNES.hdr" --header-output="$program/YorbNES.hdr" \
  --wrong-headers=20 --junk-headers=10 --ines1-headers=10 --no-headers=10 --duplicates=0 --unknown=5 --subdir=0 \
  --junk=0 --damaged=0 --noscan=0 "$root/data/YorbNES.dat" 20 7 "$headers"
echo "(the others get their canonical header; 'yorbnes-gen --help' tells the options)"

heading "yorbnes headers   (every image whose header is not right, and a count of all)"
(cd "$headers" && "$program/yorbnes" headers </dev/null)

heading "yorbnes headers fix   (each repair is proven by its CRC and SHA-1 before it replaces the file)"
(cd "$headers" && "$program/yorbnes" headers fix </dev/null)

heading "NESHeaderLog.txt   (path, old header, new header: every repair can be undone by hand)"
cat "$headers/NESHeaderLog.txt" 2>/dev/null || echo "(nothing was repaired)"

heading "yorbnes headers quiet   (afterwards)"
(cd "$headers" && "$program/yorbnes" headers quiet </dev/null)

heading "Done"
echo "The collections are in $demo and $headers. On your own collection:"
echo "  cd /path/to/roms && $bin/yorbnes rename      (or: $root/run.sh /path/to/roms rename)"
echo "  cd /path/to/roms && $bin/yorbnes headers     (then 'headers fix' to repair what it found)"
