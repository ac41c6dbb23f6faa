#!/usr/bin/env bash
# Builds the Windows programs (yorbnes.exe, yorbnes-catalogue.exe and
# yorbnes-gen.exe) into build-windows/bin/ with Debian's mingw-w64 cross
# compilers. On a fresh Debian machine it first installs
# what is missing (as root, or through sudo), and builds the libraries
# (libdeflate, pugixml, libzstd, and libarchive with liblzma and bzip2) for
# Windows from Debian's own source packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=""
[ "$(id -u)" = 0 ] || as_root="sudo"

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

# libdeflate (built with a Makefile in Debian's version): its library
# sources compiled and archived, the way its Makefile does.
build_libdeflate() {
  [ -f "$prefix/lib/libdeflate.a" ] && return
  local source objects
  source=$(fetch_source libdeflate)
  objects="$deps/build-libdeflate"
  rm -rf "$objects" && mkdir -p "$objects" "$prefix/lib" "$prefix/include"
  for c in "$source"/lib/*.c "$source"/lib/x86/*.c; do
    x86_64-w64-mingw32-gcc-posix -O2 -fomit-frame-pointer -std=c99 -I"$source" \
      -c "$c" -o "$objects/$(basename "$(dirname "$c")")_$(basename "$c" .c).o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libdeflate.a" "$objects"/*.o
  cp "$source/libdeflate.h" "$prefix/include/"
}

# pugixml: its own CMake build with the cross toolchain.
build_pugixml() {
  [ -f "$prefix/lib/libpugixml.a" ] && return
  local source
  source=$(fetch_source pugixml)
  cmake -S "$source" -B "$deps/build-pugixml" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF >/dev/null
  cmake --build "$deps/build-pugixml" -j2 >/dev/null
  cmake --install "$deps/build-pugixml" >/dev/null
}

# googletest: Debian ships its sources in /usr/src/googletest (package
# googletest); built for Windows the same way, for the Windows tests.
build_googletest() {
  [ -f "$prefix/lib/libgtest.a" ] && return
  cmake -S /usr/src/googletest -B "$deps/build-googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/build-googletest" -j2 >/dev/null
  cmake --install "$deps/build-googletest" >/dev/null
}

# libzstd: its CMake build (under build/cmake), the static library only.
build_zstd() {
  [ -f "$prefix/lib/libzstd.a" ] && return
  local source
  source=$(fetch_source libzstd)
  cmake -S "$source/build/cmake" -B "$deps/build-zstd" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF >/dev/null
  cmake --build "$deps/build-zstd" -j2 >/dev/null
  cmake --install "$deps/build-zstd" >/dev/null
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
  local source objects
  source=$(fetch_source bzip2)
  objects="$deps/build-bzip2"
  rm -rf "$objects" && mkdir -p "$objects" "$prefix/lib" "$prefix/include"
  for c in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$source/$c.c" -o "$objects/$c.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libbz2.a" "$objects"/*.o
  cp "$source/bzlib.h" "$prefix/include/"
}

build_libdeflate
build_pugixml
build_googletest
build_zstd
build_lzma
build_bzip2
tools/build-libarchive.sh "$toolchain" "$prefix" "$deps"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -f build-windows/CMakeCache.txt ] || cmake --preset windows "${launcher[@]}" >/dev/null
cmake --build --preset windows
