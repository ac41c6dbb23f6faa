#!/usr/bin/env bash
# Builds a static libarchive from Debian's source package with a CMake
# toolchain file, with only what its 7z reader needs: liblzma, zlib and
# bzip2, found through the toolchain (or in PREFIX). Everything else the
# library could use (crypto, XML, other compressors, iconv, ACLs) stays out,
# so that the programs need no other library. Installs into PREFIX as
# lib/libarchive.a and include/archive*.h; does nothing when that is there.
#   tools/build-libarchive.sh TOOLCHAIN PREFIX WORKDIR
set -euo pipefail
toolchain="$1"
prefix="$2"
work="$3"
[ -f "$prefix/lib/libarchive.a" ] && exit 0
cd "$(dirname "$0")/.."
source=$(tools/source-package.sh libarchive "$work/src")
build="$work/build-libarchive"
rm -rf "$build"
options=(
  -DENABLE_LZMA=ON -DENABLE_ZLIB=ON -DENABLE_BZip2=ON
  -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_WIN32_XMLLITE=OFF
  -DENABLE_PCREPOSIX=OFF -DENABLE_LibGCC=OFF -DENABLE_ICONV=OFF
  -DENABLE_ACL=OFF -DENABLE_XATTR=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF
)
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_LIBRARY_SUFFIXES=.a \
  "${options[@]}" >"$work/libarchive-configure.log"
cmake --build "$build" -j2 --target archive_static >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
# The static library's name differs by platform (libarchive_static.a with
# the Windows toolchains, libarchive.a elsewhere).
find "$build" -name 'libarchive*.a' -exec cp {} "$prefix/lib/libarchive.a" \;
cp "$source/libarchive/archive.h" "$source/libarchive/archive_entry.h" "$prefix/include/"
