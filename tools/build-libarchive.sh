#!/usr/bin/env bash
# Builds a static libarchive from Debian's source package with the given
# CMake toolchain file and installs libarchive.a, archive.h and
# archive_entry.h under PREFIX:
#   tools/build-libarchive.sh TOOLCHAIN-FILE PREFIX
# Only what its 7z reader needs is built in: liblzma, zlib and bzip2, which
# the toolchain must find as static libraries (in its own folders or under
# PREFIX); no crypto, no XML, no iconv, no name service (so a static program
# never needs a shared library at run time), none of its programs or tests.
# Its sources and build are kept beside PREFIX. Does nothing when PREFIX
# already holds libarchive.a.
set -euo pipefail
cd "$(dirname "$0")/.."
toolchain="$(realpath "$1")"
mkdir -p "$2"
prefix="$(realpath "$2")"
[ -f "$prefix/lib/libarchive.a" ] && exit 0
. tools/debian-source.sh

work="$(dirname "$prefix")"
source=$(fetch_source "$work/src" libarchive)
build="$work/build-libarchive"
rm -rf "$build"
options=(-DENABLE_LZMA=ON -DENABLE_ZLIB=ON -DENABLE_BZip2=ON
  -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF
  -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_LIBGCC=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF
  -DENABLE_TEST=OFF -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF)
echo "Building libarchive ($(basename "$source")) into $prefix" >&2
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "${options[@]}" >"$build.log" 2>&1 ||
  { tail -n 30 "$build.log" >&2; exit 1; }
cmake --build "$build" --target archive_static -j2 >>"$build.log" 2>&1 || { tail -n 30 "$build.log" >&2; exit 1; }
mkdir -p "$prefix/lib" "$prefix/include"
cp "$source/libarchive/archive.h" "$source/libarchive/archive_entry.h" "$prefix/include/"
cp "$(find "$build" -name 'libarchive*.a' | head -n 1)" "$prefix/lib/libarchive.a"
