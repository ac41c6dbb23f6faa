#!/usr/bin/env bash
# Builds (installing what is missing) and runs every test.
#   ./test.sh            the Linux build and its tests
#   ./test.sh windows    then also the Windows build (mingw-w64) and its
#                        tests under wine
#   ./test.sh arm        only the static ARM builds (aarch64, armhf) and
#                        their tests under qemu-user, their static linking,
#                        and the same collection through the x86-64 and both
#                        ARM programs (the Linux build is made for that, its
#                        tests are not run again)
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = arm ]; then
  tools/setup.sh yorbnes yorbnes-gen
  tools/build-arm.sh aarch64
  tools/build-arm.sh armhf
  .ci/static-programs aarch64 armhf
  ctest --preset aarch64
  ctest --preset armhf
  .ci/arm-equivalence
  exit
fi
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
