# Static 32-bit ARM Linux binaries against musl, with hardware floating point, for ARMv6 with
# VFPv2 (the ARM1176JZF-S of the first Raspberry Pi, the Pi Zero and the Zero W) and so for every
# later 32-bit ARM core: a Raspberry Pi's 32-bit system is built for ARMv6, Debian's armhf for
# ARMv7. Built with Zig (see zig.cmake), which builds musl, its start files and the compiler's
# run time itself for the core named, so that nothing in the binary needs more than ARMv6 (Thumb-1,
# VFPv2); Debian's armhf compiler, libgcc and musl are ARMv7 code (Thumb-2), which an ARMv6 core
# stops at. -nostdinc++ takes the C++ library's headers off the search path, so that a source that
# includes one fails to compile, as with musl.cmake. The tests run on qemu's ARM1176.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(ZIG_TARGET arm-linux-musleabihf)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(PSIDMV_MUSL ON)
set(CMAKE_CXX_FLAGS_INIT "-mcpu=arm1176jzf_s -nostdinc++")
# Static and position-independent, as the other static builds (musl.cmake): musl's rcrt1.o.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -pie -nostdlib++")
# Zig has no strip or objcopy for ELF that CMake's install and the tests can use: binutils'.
set(CMAKE_STRIP arm-linux-gnueabihf-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY arm-linux-gnueabihf-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP arm-linux-gnueabihf-objdump CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176)
