# Cross-building for 32-bit ARM Linux (armhf) with Debian's
# g++-arm-linux-gnueabihf, statically; the tests run under qemu-arm. The
# processor is Debian's armhf baseline: ARMv7-A with VFPv3-D16, hard float.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(YORBNES_ARM_TRIPLE arm-linux-gnueabihf)
set(YORBNES_ARM_TARGET armhf)
set(YORBNES_ARM_QEMU qemu-arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_ASM_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/linux-arm-static.cmake)
