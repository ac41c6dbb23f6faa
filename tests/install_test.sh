#!/usr/bin/env bash
# Installing as a user does after ./run.sh: every program `cmake --install`
# puts in place is one that ./run.sh builds, and an install of the build into
# a fresh prefix holds the programs, the manual page and the documents, and
# the installed yorbnes runs.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake="$1" build="$2" source="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

# What ./run.sh asks to be built: a copy of it beside a setup.sh that only
# writes down its words, and a demo that does nothing.
mkdir -p "$work/run/tools"
cp "$source/run.sh" "$work/run/"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\n' "$work/targets" >"$work/run/tools/setup.sh"
printf '#!/bin/sh\n' >"$work/run/tools/demo.sh"
chmod +x "$work/run/run.sh" "$work/run/tools/setup.sh" "$work/run/tools/demo.sh"
"$work/run/run.sh" >/dev/null 2>&1
[ -s "$work/targets" ] || fail "run.sh named no programs to build"

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for file in bin/yorbnes bin/yorbnes-catalogue share/man/man1/yorbnes.1 \
  share/doc/YorbNES/README.md share/doc/YorbNES/LICENSE; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for program in "$prefix"/bin/*; do
  name="$(basename "$program")"
  grep -qxF "$name" "$work/targets" || fail "cmake --install installs $name, which ./run.sh does not build"
done
"$prefix/bin/yorbnes" --version >/dev/null || fail "the installed yorbnes does not run"
echo "Install of what ./run.sh builds passed"
