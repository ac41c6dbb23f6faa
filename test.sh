#!/usr/bin/env bash
# Builds (installing what is missing) and runs every test.
#   ./test.sh            the Linux build and its tests
#   ./test.sh windows    then also the Windows build (mingw-w64) and its
#                        tests under wine
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh
ctest --preset default
if [ "${1:-}" = windows ]; then
  tools/build-windows.sh
  tools/wine-ready.sh
  ctest --preset windows
fi
