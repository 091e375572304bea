# Cross builds for macOS with Zig's clang (tools/zig_install.sh installs it), which brings Apple's
# headers and the stubs of libSystem for macOS 11 to 13: no Apple SDK is needed. Included by the
# toolchain file of each architecture, which first sets ZIG_TARGET, the target Zig's way, with the
# oldest macOS the binary runs on.
#
# The binary is linked stripped (-s): a strip afterwards would void the code signature that the
# linker writes (on arm64, where macOS runs nothing unsigned), and the debug map that an unstripped
# binary keeps names the objects by their absolute paths and times. So the install's strip is a
# no-op here. The tests cannot run without a Mac, and are not built. The tool needs no C++ library
# (see PSIDMV_LEAN_FLAGS), and -nostdlib++ keeps Zig from building libc++ for it: a fresh build
# takes 7 s for it rather than a minute. Zig's clang checks for undefined behaviour where no -O is
# given, as in CMake's probes of the compiler, and its check of calls through function pointers
# needs the C++ library's type information on x86_64: that check alone is left out.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20) # Darwin 20 is macOS 11
set(CMAKE_STRIP /bin/true CACHE FILEPATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "") # in ZIG_TARGET, which Zig reads
set(CMAKE_CXX_FLAGS_INIT -fno-sanitize=function)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-s -nostdlib++")
set(BUILD_TESTING OFF CACHE BOOL "")
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
