#!/usr/bin/env bash
# Builds a static libarchive from Debian's source package with a CMake
# toolchain file, with only what its 7z reader needs: liblzma, zlib and
# bzip2, found through the toolchain (or in PREFIX). Everything else the
# library could use (crypto, XML, other compressors, iconv, ACLs) stays out,
# so that the programs need no other library. Installs into PREFIX as
# lib/libarchive.a and include/archive*.h; does nothing when that is there.
# LIBDIR (PREFIX/lib by default) holds the static liblzma and libbz2 it is
# built against: named outright, since a toolchain's search may prefer a
# shared library of the same name, which a static link cannot use.
#   tools/build-libarchive.sh TOOLCHAIN PREFIX WORKDIR [LIBDIR]
set -euo pipefail
toolchain="$1"
prefix="$2"
work="$3"
libdir="${4:-$prefix/lib}"
[ -f "$prefix/lib/libarchive.a" ] && exit 0
cd "$(dirname "$0")/.."
source=$(tools/source-package.sh libarchive "$work/src")
build="$work/build-libarchive"
rm -rf "$build"
pins=()
if [ -f "$libdir/liblzma.a" ]; then
  pins+=(-DLIBLZMA_LIBRARY="$libdir/liblzma.a" -DLIBLZMA_LIBRARY_RELEASE="$libdir/liblzma.a")
fi
if [ -f "$libdir/libbz2.a" ]; then
  pins+=(-DBZIP2_LIBRARIES="$libdir/libbz2.a" -DBZIP2_LIBRARY_RELEASE="$libdir/libbz2.a")
fi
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
  "${options[@]}" "${pins[@]}" >"$work/libarchive-configure.log"
# Without liblzma the 7z reader would build but read no LZMA archive.
grep -q "define HAVE_LIBLZMA 1" "$build/config.h" || { echo "libarchive: liblzma not found" >&2; exit 1; }
cmake --build "$build" -j2 --target archive_static >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
# The static library's name differs by platform (libarchive_static.a with
# the Windows toolchains, libarchive.a elsewhere).
find "$build" -name 'libarchive*.a' -exec cp {} "$prefix/lib/libarchive.a" \;
cp "$source/libarchive/archive.h" "$source/libarchive/archive_entry.h" "$prefix/include/"
