#!/usr/bin/env bash
# Builds the Windows programs (yorbnes.exe, yorbnes-catalogue.exe and
# yorbnes-gen.exe) into build-windows/bin/ with Debian's mingw-w64 cross
# compilers. On a fresh Debian machine it first installs
# what is missing (as root, or through sudo), and builds the libraries
# (libdeflate, pugixml, libzstd, and libarchive with liblzma and bzip2) for
# Windows from Debian's own source packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh

tools/install-missing.sh cmake make g++ dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest \
  wine wine64

deps="$PWD/build-windows/deps"
prefix="$deps/prefix"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"

# Fetches the Debian source package of a library into build-windows/deps/src;
# prints its folder.
fetch_source() {
  tools/source-package.sh "$1" "$deps/src"
}

# A library with a CMake build, from the CMake project in SOURCE: configured
# with the cross toolchain and the library's own OPTIONs, built and installed
# into the prefix.
#   cmake_library NAME SOURCE OPTION...
cmake_library() {
  local build="$deps/build-$1" source=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$build" -j2 >/dev/null
  cmake --install "$build" >/dev/null
}

# A library built with a Makefile upstream: its C files compiled with the
# FLAGs and archived into lib/libNAME.a, as the Makefile does; objects are
# named <folder>_<file>.o, as two folders may hold files of the same name.
#   archive_library NAME FLAG... -- FILE.c...
archive_library() {
  local name=$1 objects="$deps/build-$1" flags=() c
  shift
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  rm -rf "$objects" && mkdir -p "$objects" "$prefix/lib" "$prefix/include"
  for c in "$@"; do
    x86_64-w64-mingw32-gcc-posix "${flags[@]}" -c "$c" \
      -o "$objects/$(basename "$(dirname "$c")")_$(basename "$c" .c).o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/lib$name.a" "$objects"/*.o
}

# libdeflate (built with a Makefile in Debian's version): its library
# sources, lib/ and lib/x86/.
build_libdeflate() {
  [ -f "$prefix/lib/libdeflate.a" ] && return
  local source
  source=$(fetch_source libdeflate)
  archive_library deflate -O2 -fomit-frame-pointer -std=c99 -I"$source" -- "$source"/lib/*.c "$source"/lib/x86/*.c
  cp "$source/libdeflate.h" "$prefix/include/"
}

# pugixml: its own CMake build.
build_pugixml() {
  [ -f "$prefix/lib/libpugixml.a" ] && return
  local source
  source=$(fetch_source pugixml)
  cmake_library pugixml "$source" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
}

# googletest: Debian ships its sources in /usr/src/googletest (package
# googletest); built for Windows the same way, for the Windows tests.
build_googletest() {
  [ -f "$prefix/lib/libgtest.a" ] && return
  cmake_library googletest /usr/src/googletest -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
}

# libzstd: its CMake build (under build/cmake), the static library only.
build_zstd() {
  [ -f "$prefix/lib/libzstd.a" ] && return
  local source
  source=$(fetch_source libzstd)
  cmake_library zstd "$source/build/cmake" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
}

# liblzma (xz-utils), for libarchive's 7z reader: the library alone.
build_lzma() {
  [ -f "$prefix/lib/liblzma.a" ] && return
  local source
  source=$(fetch_source xz-utils)
  (cd "$source" && ./configure -q --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    --prefix="$prefix" --disable-shared --enable-static --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls >/dev/null &&
    make -s -j2 -C src/liblzma >/dev/null && make -s -C src/liblzma install >/dev/null)
}

# bzip2 (built with a Makefile): its library sources compiled and archived.
build_bzip2() {
  [ -f "$prefix/lib/libbz2.a" ] && return
  local source c files=()
  source=$(fetch_source bzip2)
  for c in blocksort huffman crctable randtable compress decompress bzlib; do files+=("$source/$c.c"); done
  archive_library bz2 -O2 -D_FILE_OFFSET_BITS=64 -- "${files[@]}"
  cp "$source/bzlib.h" "$prefix/include/"
}

build_libdeflate
build_pugixml
build_googletest
build_zstd
build_lzma
build_bzip2
tools/build-libarchive.sh "$toolchain" "$prefix" "$deps"

build_preset windows build-windows
