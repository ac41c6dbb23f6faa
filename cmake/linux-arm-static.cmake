# What both ARM Linux targets share (included by aarch64-linux-gnu.cmake and
# arm-linux-gnueabihf.cmake, which set YORBNES_ARM_TRIPLE first): Debian's
# cross compilers, the libraries of Debian's multiarch -dev packages for that
# architecture, and libarchive (and googletest when its package is missing)
# built here under YORBNES_ARM_DEPS by tools/build-arm.sh. Every program, the
# test programs too, is linked statically: nothing is needed on the device.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${YORBNES_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${YORBNES_ARM_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${YORBNES_ARM_TRIPLE}-gcc)
set(CMAKE_STRIP /usr/bin/${YORBNES_ARM_TRIPLE}-strip)
set(CMAKE_LIBRARY_ARCHITECTURE ${YORBNES_ARM_TRIPLE})

# Libraries are looked for only among the target's: its multiarch folders
# (/usr/lib/<triple>, /usr/include, /usr/include/<triple>) and the prefix of
# what is built here; programs are the build machine's.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES YORBNES_ARM_DEPS)
set(CMAKE_FIND_ROOT_PATH / ${YORBNES_ARM_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)

# Static libraries only (the suffixes are set again after CMake's platform
# files, which would put .so first).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/static-libraries.cmake)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run the programs under qemu-user; with no binfmt handler the
# tests start the programs they run through it too (YORBNES_TEST_EMULATOR,
# set by the test presets).
find_program(YORBNES_QEMU ${YORBNES_ARM_QEMU})
if(YORBNES_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${YORBNES_QEMU})
endif()
