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
  # The archive tools cannot run under wine: the archives the Windows tests
  # read are made here, into the folder the windows test preset names.
  tests/make-archives.sh build-windows/test-archives
  ctest --preset windows
fi
