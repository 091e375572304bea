# Static 64-bit ARM Linux binaries against musl (see musl.cmake); the tests run under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MUSL_TRIPLET aarch64-linux-musl)
set(MUSL_GCC aarch64-linux-gnu-)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
# The linker aligns segments for 64 KiB pages by default, which pads the file to four times its
# size. 16 KiB runs on kernels with 4 KiB and with 16 KiB pages (the Raspberry Pi 5's); a kernel
# with 64 KiB pages refuses the binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,-z,max-page-size=16384)
