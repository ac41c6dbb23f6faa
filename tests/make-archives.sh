#!/usr/bin/env bash
# Makes the archives the archive-kind tests read, with the real tools, into
# FOLDER: one image (game.nes) and a text file, packed by each tool and
# method at hand. A kind whose tool is missing is left out (its test skips
# and says so). The Linux tests run it themselves; before the Windows tests
# run under wine (where these tools cannot run) test.sh runs it into the
# folder the windows test preset names.
#   tests/make-archives.sh FOLDER
set -euo pipefail
folder=${1:?usage: make-archives.sh FOLDER}
mkdir -p "$folder"
cd "$folder"
rm -rf work && mkdir work
# The image: an iNES header (one 16 KiB PRG bank, no CHR) and data that
# repeats a random block, so every method has something to compress.
head -c 4096 /dev/urandom > work/block
{
  printf 'NES\032\001\000\001\000\000\000\000\000\000\000\000\000'
  cat work/block work/block work/block work/block
} > work/game.nes
rm work/block
printf 'Packed by make-archives.sh\n' > work/readme.txt
cp work/game.nes game.nes

sevenzip=$(command -v 7zz || command -v 7z || true)
pack7() {  # NAME 7z-OPTIONS...
  local name=$1; shift
  [ -n "$sevenzip" ] || return 0
  (cd work && "$sevenzip" a -bso0 -bsp0 "$@" "../$name" readme.txt game.nes)
}
pack7 7z-lzma2-solid.7z -t7z -m0=LZMA2 -ms=on
pack7 7z-lzma2-files.7z -t7z -m0=LZMA2 -ms=off
pack7 7z-lzma-solid.7z -t7z -m0=LZMA -ms=on
pack7 7z-lzma-files.7z -t7z -m0=LZMA -ms=off
pack7 7z-ppmd.7z -t7z -m0=PPMd
pack7 7z-bzip2.7z -t7z -m0=BZip2
pack7 7z-deflate.7z -t7z -m0=Deflate
pack7 7z-copy.7z -t7z -m0=Copy
pack7 zip-7zip.zip -tzip
if command -v zip >/dev/null; then
  (cd work && zip -q -X ../zip-infozip.zip game.nes readme.txt)
  # -fz: ZIP64 records (extra fields, the ZIP64 end record and its locator)
  (cd work && zip -q -X -fz ../zip-infozip-zip64.zip game.nes readme.txt)
fi
if command -v bsdtar >/dev/null; then
  (cd work && bsdtar --format zip -cf ../zip-bsdtar.zip game.nes readme.txt)
  (cd work && bsdtar --format 7zip -cf ../7z-bsdtar.7z game.nes readme.txt)
fi
# Zstandard members come from the project's own ZIP builder (tools/zipwriter,
# method 93): zip-zstd.zip.
rm -rf work
