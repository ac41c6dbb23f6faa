# Cross-building for 64-bit ARM Linux (arm64) with Debian's
# g++-aarch64-linux-gnu, statically; the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(YORBNES_ARM_TRIPLE aarch64-linux-gnu)
set(YORBNES_ARM_TARGET aarch64)
set(YORBNES_ARM_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-static.cmake)
