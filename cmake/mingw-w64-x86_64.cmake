# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers. The
# posix-threads flavour is the one whose C++ runtime has std::thread; every
# program is linked statically, so that it imports only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
# The zip's programs are stripped with the strip that knows Windows programs.
set(CMAKE_STRIP /usr/bin/${MINGW_TRIPLE}-strip)

# Libraries built for Windows here (libdeflate, pugixml) are installed under
# YORBNES_WINDOWS_DEPS (tools/build-windows.sh builds them); zlib comes from
# Debian's mingw-w64 package.
if(NOT YORBNES_WINDOWS_DEPS)
  set(YORBNES_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES YORBNES_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${YORBNES_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run the Windows programs under wine, through a script that
# tries a start again when wine itself could not make one.
find_program(YORBNES_WINE wine)
if(YORBNES_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-test.sh)
endif()
