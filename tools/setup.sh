#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine (as root, or
# through sudo), then configures and builds. Safe to run again: it installs
# only what is missing and rebuilds only what changed.
#   tools/setup.sh              builds everything, the tests included
#   tools/setup.sh TARGET...    builds only these programs (and what they need)
set -euo pipefail
cd "$(dirname "$0")/.."
# 7zip, zip and libarchive-tools make the archives some tests read; strace
# lets tests stop or watch the program at a given system call.
tools/install-missing.sh cmake g++ make zlib1g-dev libdeflate-dev libgtest-dev libpugixml-dev nettle-dev dpkg-dev \
  libzstd-dev libarchive-dev liblzma-dev libbz2-dev 7zip zip libarchive-tools strace
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
if [ $# -gt 0 ]; then
  cmake --build --preset default --target "$@"
else
  cmake --build --preset default
fi
