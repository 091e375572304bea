# Static 32-bit ARM Linux binaries against musl (see musl.cmake), for ARMv7 and later with
# hardware floating point, as Debian's armhf: musl-dev:armhf and the compiler's libgcc are built
# for it. The tests run under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MUSL_TRIPLET arm-linux-musleabihf)
set(MUSL_GCC arm-linux-gnueabihf-)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(MUSL_STATIC_PIE "-pie -Wl,-static -Wl,--no-dynamic-linker -Wl,-z,text")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
