#!/usr/bin/env bash
# Builds the Windows programs (yorbnes.exe, yorbnes-catalogue.exe and
# yorbnes-gen.exe) into build-windows/bin/ with Debian's mingw-w64 cross
# compilers. On a fresh Debian machine it first installs
# what is missing (as root, or through sudo), and builds libdeflate and
# pugixml for Windows from Debian's own source packages. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root=""
[ "$(id -u)" = 0 ] || as_root="sudo"

tools/install-missing.sh cmake make g++ dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest \
  wine wine64

deps="$PWD/build-windows/deps"
prefix="$deps/prefix"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"

# apt-get source needs the source entries of the mirror already configured;
# they are added in a file of their own.
ensure_source_entries() {
  if apt-get source --print-uris libdeflate >/dev/null 2>&1; then return; fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    local list=/etc/apt/sources.list.d/yorbnes-deb-src.sources
    echo "Adding source package entries: $list" >&2
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $as_root tee "$list" >/dev/null
  else
    # The older one-line form of the mirror entries.
    local list=/etc/apt/sources.list.d/yorbnes-deb-src.list
    echo "Adding source package entries: $list" >&2
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $as_root tee "$list" >/dev/null
  fi
  $as_root apt-get update -qq
}

# Fetches the Debian source package of a library into build-windows/deps/src;
# prints its folder.
fetch_source() {
  local package="$1"
  ensure_source_entries
  mkdir -p "$deps/src"
  (cd "$deps/src" && rm -rf "$package"-* && apt-get source -qq "$package" >/dev/null 2>&1)
  find "$deps/src" -maxdepth 1 -type d -name "$package-*" | head -n 1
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

build_libdeflate
build_pugixml
build_googletest

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
[ -f build-windows/CMakeCache.txt ] || cmake --preset windows "${launcher[@]}" >/dev/null
cmake --build --preset windows
