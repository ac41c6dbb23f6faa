#!/usr/bin/env bash
# Proves that two builds of the programs behave the same on one collection:
#
#   tools/same-output.sh OLD_BIN_DIR NEW_BIN_DIR
#
# Each folder holds yorbnes, yorbnes-gen and yorbnes-catalogue (a build's
# build/bin). Each side's generator makes one collection of about 1,000
# images (step 00-generate compares the two; the programs of both sides then
# run on OLD's): plain images, deflated and Zstandard ZIP archives,
# archives holding several images, 7z archives, duplicates, unknown images,
# files that are no images, damaged ZIP and 7z archives, subfolders, a noscan
# folder, wrong, junk, iNES 1.0 and missing headers; and a rules file
# YorbInfo.cfg with folder rules and one line it cannot read. Then, for OLD
# and then for NEW, it copies the collection and the programs afresh (a
# portable copy: YorbNES.db and YorbInfo.cfg beside the program) and runs in
# order, in the same place for both, so that paths in the output are equal:
#
#   demo           what ./run.sh runs after building: tools/demo.sh of this
#                  tree with the side's programs (the build itself is not
#                  compared: its progress depends on what ccache holds)
#   rename -n, rename, --undo, rename dirs, --undo, inplace, list --fixdat,
#   scand, headersd fix -n, headersd fix, --undo, --undo, --undo
#                  (the undos take back headersd fix, then inplace, then find
#                  nothing left to take back)
#
# After each step it records the step's standard output, standard error and
# exit status, and every file left (collection, program folder, home): its
# name, kind and bytes. Times are set aside: the time field of the journal's
# `run` lines, the `Done in`/`Stopped after` time, the run times --undo
# names (UTC, 2027-01-04T02:45:39Z) and the date of NESMiss.dat. It prints one
# line per step, "same" or "different" with an excerpt of the differences,
# and exits 1 if any step differs. A file that differs stays in the later
# steps' trees too: the first step that differs is the one to read.
#
# Environment: SAME_THREADS (2: YORBNES_THREADS for every run), SAME_DIR (a
# new temporary folder; it must be empty or new), SAME_KEEP=1 keeps the folder
# afterwards (it always stays when a step differs), SAME_IMAGES (1000, the
# collection's size, split over its parts).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { echo "Usage: tools/same-output.sh OLD_BIN_DIR NEW_BIN_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
binDir() {  # folder -> its absolute path, after checking its programs
  local dir program
  dir="$(cd "$1" 2>/dev/null && pwd)" || { echo "same-output: no folder $1" >&2; exit 2; }
  for program in yorbnes yorbnes-gen yorbnes-catalogue; do
    [ -x "$dir/$program" ] || { echo "same-output: $dir/$program is missing" >&2; exit 2; }
  done
  echo "$dir"
}
oldBin="$(binDir "$1")"
newBin="$(binDir "$2")"
sevenzip="$(command -v 7zz || command -v 7z || true)"
[ -n "$sevenzip" ] || { echo "same-output: 7zz (Debian's 7zip) or 7z (p7zip-full) is missing" >&2; exit 1; }

images="${SAME_IMAGES:-1000}"
work="${SAME_DIR:-$(mktemp -d /tmp/yorbnes-same.XXXXXX)}"
mkdir -p "$work"
[ -z "$(ls -A "$work")" ] || { echo "same-output: $work is not empty" >&2; exit 2; }
keep="${SAME_KEEP:-0}"
[ -n "${SAME_DIR:-}" ] || trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT

export LC_ALL=C TZ=UTC NO_COLOR=1 YORBNES_THREADS="${SAME_THREADS:-2}"
unset YORBNES_TEST_PAUSE YORBNES_TEST_PROGRESS_MS

catalogue="$root/data/YorbNES.dat"
headerData="$root/data/YorbNES.hdr"

# ----- the collection -----------------------------------------------------------
# All parts use seed 1, so that the one header data file the first part writes
# (its SHA-1s are those of every image the seed makes) proves the repairs of
# every part; the later parts drop the images an earlier part already holds.

# Moves every top-level entry of a part into the collection under a prefix.
mergePart() {  # part folder, prefix
  local entry
  for entry in "$1"/* "$1"/.[!.]*; do
    [ -e "$entry" ] || continue
    mv -n "$entry" "$collection/$2${entry##*/}"
  done
  rmdir "$1"
}

# Removes the files of a part whose image CRC the collection already holds
# (by the manifests), and keeps at most COUNT of the rest's images.
thinPart() {  # part folder, its manifest, count
  local path kind crc kept=0
  while IFS=$'\t' read -r path kind _ crc _; do
    case "$kind" in
      image)
        if grep -q "	$crc	" "$seen" || [ "$kept" -ge "$3" ]; then
          rm -f "$1/$path"
        else
          kept=$((kept + 1))
          printf '%s\t%s\t\n' "$path" "$crc" >>"$seen"
        fi ;;
      duplicate) grep -q "	$crc	" "$seen" || rm -f "$1/$path" ;;
    esac
  done <"$2"
}

makeCollection() {  # generator, folder for collection/ and extras/
  local gen="$1" part="$2/part" n1 n2 n3 f
  collection="$2/collection"
  extras="$2/extras"
  seen="$2/seen"  # path and CRC of every image the collection holds
  mkdir -p "$extras"
  n1=$((images * 6 / 10)) n2=$((images * 2 / 10)) n3=$((images - n1 - n2))

  # Plain and deflated ZIP images, several to an archive too, with header
  # problems; the header data proving their repairs goes beside the program.
  "$gen" --quiet --multi=20 --case-twins --manifest="$2/manifest1" \
    --header-data="$headerData" --header-output="$extras/YorbNES.hdr" \
    --wrong-headers=6 --junk-headers=4 --ines1-headers=4 --no-headers=4 \
    "$catalogue" "$n1" 1 "$collection"
  awk -F'\t' '$2 == "image" || $2 == "duplicate" || $2 == "unknown" { printf "%s\t%s\t\n", $1, $4 }' \
    "$2/manifest1" >"$seen"

  # Zstandard ZIP images, with header problems of their own.
  "$gen" --quiet --zstd --zip=100 --readme=20 --manifest="$2/manifest2" \
    --header-data="$headerData" --wrong-headers=10 --no-headers=5 --junk=5 --damaged=1 --noscan=0 \
    "$catalogue" $((n2 * 4)) 1 "$part"
  thinPart "$part" "$2/manifest2" "$n2"
  mergePart "$part" z-

  # 7z archives (solid LZMA2, each image alone), one holding two images, one
  # cut short; their files' time fixed, so that the archives' bytes are too.
  "$gen" --quiet --plain --manifest="$2/manifest3" --header-data="$headerData" \
    "$catalogue" $((images * 2)) 1 "$part"
  thinPart "$part" "$2/manifest3" "$n3"
  mkdir "$part/7z"
  (cd "$part" && for f in *.*; do
     [ -f "$f" ] || continue
     touch -d @1700000000 "$f"
     "$sevenzip" a -bso0 -bsp0 -t7z -m0=LZMA2 -ms=on "7z/${f%.*}.7z" "$f"
     rm "$f"
   done)
  (cd "$part/7z" && set -- *.7z &&
     "$sevenzip" x -bso0 -bsp0 -o"$work/pair" "$1" && "$sevenzip" x -bso0 -bsp0 -o"$work/pair" "$2" &&
     rm "$1" "$2" && (cd "$work/pair" && touch -d @1700000000 ./* && "$sevenzip" a -bso0 -bsp0 -t7z "$part/7z/Two Games.7z" .) &&
     truncate -s 2000 "$3")
  rm -rf "$work/pair"
  mergePart "$part/7z" s-
  rmdir "$part"

  cat >"$extras/YorbInfo.cfg" <<'EOF'
[NES]
EXT=.nes.unf
# folder rules for rename dirs
(Hack):Hacks
(Proto):Prototypes\Early
Tetris*(USA):Puzzle/Tetris;nes;N
(Japan):Japan
(USA):USA;nes
(Europe):Europe
(Unl):Unlicensed;unf;N
(World):World
a line that is no rule
EOF
}

# ----- one side's runs ----------------------------------------------------------
# Every side runs in $work/run (made afresh for each), so that the paths the
# programs print are the same for both; what each step left is recorded in
# $work/<side>/<step>/.
run="$work/run"

# Writes what a step left: its output, status and every file, times set aside.
normalise() {  # file -> stdout
  sed -E -e 's/(Done in|Stopped after) [0-9]+(:[0-9]{2})+/\1 TIME/g' \
         -e 's/^(run\t[0-9]+\t)[^\t]*/\1TIME/' \
         -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g' \
         -e 's|<date>[0-9]{4}-[0-9]{2}-[0-9]{2}</date>|<date>DATE</date>|' "$1"
}
snapshot() {  # folder, step folder
  local out="$2" path
  mkdir -p "$out/files"
  (cd "$1" &&
   find . -mindepth 1 -path ./root -prune \
     -o -type d -printf '%p folder\n' \
     -o -type l -printf '%p link %l\n' \
     -o -type f \( -name yorbnes -o -name yorbnes-gen -o -name yorbnes-catalogue \) -printf '%p program\n' \
     -o -type f \( -name 'NES*.txt' -o -name 'NES*.dat' -o -name 'Yorb*.txt' -o -name YorbNES.db -o -name '*.cfg' \) \
        -fprint0 "$out/text.list" \
     -o -type f -fprint0 "$out/data.list" \
     -o -printf '%p other\n' >"$out/tree.raw"
   # The images and other files by their bytes (the programs themselves differ).
   xargs -0 -r sha256sum <"$out/data.list" | sed -E 's/^([0-9a-f]{64})  (.*)$/\2 \1/' >>"$out/tree.raw"
   # Reports, logs, journal and state file with their times set aside, kept for the excerpts.
   while IFS= read -r -d '' path; do
     mkdir -p "$out/files/${path%/*}"
     normalise "$path" >"$out/files/$path"
     printf '%s text %s\n' "$path" "$(sha256sum <"$out/files/$path" | cut -c1-64)"
   done <"$out/text.list" >>"$out/tree.raw")
  sort "$out/tree.raw" >"$out/tree"
  rm "$out/tree.raw" "$out/text.list" "$out/data.list"
}

# Runs one step: in FOLDER (relative to $run), the command; output into the step folder.
step() {  # side folder, step name, folder, command...
  local name="$2" out="$1/$2" dir="$run/$3" status=0
  shift 3
  mkdir -p "$out"
  (cd "$dir" && "$@" </dev/null >"$out/stdout.raw" 2>"$out/stderr.raw") || status=$?
  echo "$status" >"$out/status"
  normalise "$out/stdout.raw" >"$out/stdout"
  normalise "$out/stderr.raw" >"$out/stderr"
  rm "$out/stdout.raw" "$out/stderr.raw"
  snapshot "$run" "$out"
  steps+=("$name")
}

runSide() {  # side name, bin folder
  local side="$work/$1" bin="$2" yorbnes
  rm -rf "$run"
  mkdir -p "$run/prog" "$run/home" "$run/root/build/bin" "$run/root/tools" "$side"
  cp "$bin/yorbnes" "$bin/yorbnes-gen" "$bin/yorbnes-catalogue" "$run/prog/"
  cp "$bin/yorbnes" "$bin/yorbnes-gen" "$bin/yorbnes-catalogue" "$run/root/build/bin/"
  cp "$extras/YorbInfo.cfg" "$extras/YorbNES.hdr" "$run/prog/"
  cp -r "$root/data" "$run/root/data"
  cp "$root/tools/demo.sh" "$run/root/tools/demo.sh"
  cp -a "$collection" "$run/coll"
  yorbnes="$run/prog/yorbnes"
  steps=(00-generate)
  (
    export HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_STATE_HOME="$run/home/.local/state"
    step "$side" 01-demo root "$run/root/tools/demo.sh" "$run/demo"
    step "$side" 02-rename-n coll "$yorbnes" rename -n
    step "$side" 03-rename coll "$yorbnes" rename
    step "$side" 04-undo coll "$yorbnes" --undo
    step "$side" 05-rename-dirs coll "$yorbnes" rename dirs
    step "$side" 06-undo coll "$yorbnes" --undo
    step "$side" 07-inplace coll "$yorbnes" inplace
    step "$side" 08-list-fixdat coll "$yorbnes" list --fixdat
    step "$side" 09-scand coll "$yorbnes" scand
    step "$side" 10-headersd-fix-n coll "$yorbnes" headersd fix -n
    step "$side" 11-headersd-fix coll "$yorbnes" headersd fix
    step "$side" 12-undo coll "$yorbnes" --undo
    step "$side" 13-undo coll "$yorbnes" --undo
    step "$side" 14-undo coll "$yorbnes" --undo
    printf '%s\n' "${steps[@]}" >"$side/steps"
  )
  rm -rf "$run"
}

# ----- the comparison -----------------------------------------------------------
excerpt() {  # old file, new file, label
  echo "  $3 (- old, + new):"
  diff -u "$1" "$2" | sed -n '3,14p' | sed 's/^/    /'
}

compareStep() {  # step name -> prints its line; returns 1 when it differs
  local a="$work/old/$1" b="$work/new/$1" what="" path
  cmp -s "$a/status" "$b/status" || what="$what exit status ($(cat "$a/status") vs $(cat "$b/status"));"
  cmp -s "$a/stdout" "$b/stdout" || what="$what stdout;"
  cmp -s "$a/stderr" "$b/stderr" || what="$what stderr;"
  cmp -s "$a/tree" "$b/tree" || what="$what files;"
  if [ -z "$what" ]; then
    printf '%-20s same\n' "$1"
    return 0
  fi
  printf '%-20s different:%s\n' "$1" "${what%;}"
  cmp -s "$a/stdout" "$b/stdout" || excerpt "$a/stdout" "$b/stdout" stdout
  cmp -s "$a/stderr" "$b/stderr" || excerpt "$a/stderr" "$b/stderr" stderr
  if ! cmp -s "$a/tree" "$b/tree"; then
    excerpt "$a/tree" "$b/tree" files
    # The text files whose bytes differ, each with its own excerpt (at most 3).
    diff <(sort "$a/tree") <(sort "$b/tree") | sed -n 's/^[<>] \(.*\) text [0-9a-f]*$/\1/p' | sort -u | head -n 3 |
      while IFS= read -r path; do
        [ -f "$a/files/$path" ] && [ -f "$b/files/$path" ] && excerpt "$a/files/$path" "$b/files/$path" "${path#./}"
      done
  fi
  return 1
}

echo "same-output: old $oldBin, new $newBin; folder $work; YORBNES_THREADS=$YORBNES_THREADS"
# Both generators make the collection (the same bytes, or step 00-generate
# says how they differ); both sides' programs run on OLD's.
for side in old new; do
  status=0
  bin="$oldBin"
  [ "$side" = old ] || bin="$newBin"
  mkdir -p "$work/$side/00-generate"
  (makeCollection "$bin/yorbnes-gen" "$work/gen-$side") >"$work/$side/00-generate/stdout" \
    2>"$work/$side/00-generate/stderr" || status=$?
  echo "$status" >"$work/$side/00-generate/status"
  snapshot "$work/gen-$side" "$work/$side/00-generate"
done
[ "$(cat "$work/old/00-generate/status")" = 0 ] || { cat "$work/old/00-generate/stderr" >&2; exit 1; }
collection="$work/gen-old/collection"
extras="$work/gen-old/extras"
echo "same-output: collection of $(find "$collection" -type f | wc -l) files ($(du -sh "$collection" | cut -f1))"
runSide old "$oldBin"
runSide new "$newBin"

differ=0
cmp -s "$work/old/steps" "$work/new/steps" || { echo "same-output: the sides ran different steps" >&2; differ=1; }
while IFS= read -r name; do
  compareStep "$name" || differ=1
done <"$work/old/steps"
if [ "$differ" = 0 ]; then
  echo "same-output: all same"
else
  keep=1
  echo "same-output: some steps differ; everything each step left is in $work/old and $work/new"
fi
exit "$differ"
