#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine (as root, or
# through sudo), then configures and builds. Safe to run again: it installs
# only what is missing and rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
packages="cmake g++ make zlib1g-dev libdeflate-dev libgtest-dev libpugixml-dev nettle-dev"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing" >&2
  as_root=""
  [ "$(id -u)" = 0 ] || as_root="sudo"
  $as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y $missing
fi
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default
