# Fully static position-independent executables against musl (Debian's musl-dev), which need
# nothing at run time. Included by the toolchain file of each architecture, which first sets
#   MUSL_TRIPLET   musl's directory name for the target (x86_64-linux-musl, ...)
#   MUSL_GCC       the prefix of the target's GNU compilers ("" for the host's own)
# and, for a cross build, CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR and the emulator.
#
# The tool's sources use only the C library's headers and no code of the C++ run-time library,
# so they are compiled with Debian's g++ for the target against musl's headers alone: -nostdinc
# and -nostdinc++ take glibc's and libstdc++'s headers off the search path, so that a source that
# includes a C++ library header fails to compile rather than mixing in headers configured for
# glibc. The link names every piece itself (musl's start files, musl's libc.a, libgcc for the
# compiler's helpers), so that a reference to libstdc++ fails to link rather than pulling in
# glibc's. Debian's musl-gcc wrapper is not used: asked for -static-pie, it names musl's dynamic
# loader as the interpreter.
set(PSIDMV_MUSL ON)
set(MUSL_INCLUDE /usr/include/${MUSL_TRIPLET})
set(MUSL_LIB /usr/lib/${MUSL_TRIPLET})
set(CMAKE_CXX_COMPILER ${MUSL_GCC}g++)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -nostdinc++ -isystem ${MUSL_INCLUDE} -fno-threadsafe-statics")

foreach(file crtbeginS.o crtendS.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(MAKE_C_IDENTIFIER "${file}" name)
  set(MUSL_${name} ${path})
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE MUSL_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${MUSL_LIB}/rcrt1.o OR NOT EXISTS ${MUSL_INCLUDE}/stdio.h)
  message(FATAL_ERROR "musl for ${MUSL_TRIPLET} is not installed (Debian: musl-dev for the "
                      "target's architecture, and ${MUSL_GCC}g++)")
endif()

# -static-pie as the driver knows it; where the driver ignores it (g++ 12 for 32-bit ARM still
# writes an interpreter), the same said to the linker: static, position-independent, no
# interpreter, and no relocations in the text, which musl's start-up code, relocating the
# binary itself, could not apply to read-only pages.
if(NOT MUSL_STATIC_PIE)
  set(MUSL_STATIC_PIE -static-pie)
endif()
# libc.a and libgcc.a need each other (on 32-bit ARM, musl's 64-bit divisions call libgcc, whose
# division by zero calls musl's raise), so they are one group, searched until nothing is missing.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${MUSL_STATIC_PIE} -nostdlib \
${MUSL_LIB}/rcrt1.o ${MUSL_LIB}/crti.o ${MUSL_crtbeginS_o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-Wl,--start-group ${MUSL_LIB}/libc.a ${MUSL_LIBGCC} -Wl,--end-group ${MUSL_crtendS_o} \
${MUSL_LIB}/crtn.o")
