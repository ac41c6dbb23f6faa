#!/usr/bin/env bash
# Builds the static ARM Linux programs and test programs with Debian's cross
# compilers:
#   tools/build-arm.sh aarch64    64-bit ARM, into build-aarch64/bin/
#   tools/build-arm.sh armhf      32-bit ARMv7-A, VFPv3-D16 hard float,
#                                 into build-armhf/bin/
# On a Debian machine it first adds the architecture to dpkg and installs
# what is missing (as root, or through sudo): the cross compiler, qemu-user
# for the tests, and the libraries' multiarch -dev packages for that
# architecture, whose static libraries are linked. libarchive is built here
# from its source package (tools/build-libarchive.sh). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh

target="${1:-}"
case "$target" in
  aarch64) arch=arm64 triple=aarch64-linux-gnu ;;
  armhf) arch=armhf triple=arm-linux-gnueabihf ;;
  *) echo "usage: tools/build-arm.sh aarch64|armhf" >&2; exit 2 ;;
esac

# The libraries' packages for the target; a Multi-Arch: same package must
# have the same version for every architecture installed.
libraries=(zlib1g-dev libdeflate-dev libpugixml-dev nettle-dev libzstd-dev libgtest-dev liblzma-dev libbz2-dev)

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  echo "Adding the $arch architecture to dpkg" >&2
  as_root dpkg --add-architecture "$arch"
fi
as_root apt-get update -qq

# Installing a library's package for the target when the build machine holds
# another version of it upgrades (or downgrades) the build machine's to match:
# said before it happens.
native=$(dpkg --print-architecture)
for p in "${libraries[@]}"; do
  have=$(dpkg-query -W -f='${Version}' "$p:$native" 2>/dev/null || true)
  theirs=$(dpkg-query -W -f='${Version}' "$p:$arch" 2>/dev/null || true)
  [ -n "$theirs" ] || theirs=$(apt-cache policy "$p:$arch" | sed -n 's/^ *Candidate: //p')
  if [ -n "$have" ] && [ -n "$theirs" ] && [ "$have" != "$theirs" ]; then
    echo "Note: $p is $have on this machine ($native) but $theirs for $arch;" \
      "apt installs one version for both, so this machine's changes to match" >&2
  fi
done

tools/install-missing.sh cmake make dpkg-dev "g++-$triple" "binutils-$triple" qemu-user \
  $(printf "%s:$arch " "${libraries[@]}")

build="build-$target"
tools/build-libarchive.sh "$PWD/cmake/$triple.cmake" "$PWD/$build/deps/prefix" "$PWD/$build/deps" "/usr/lib/$triple"

build_preset "$target" "$build"
