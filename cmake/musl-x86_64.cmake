# Build for x86-64 Linux against musl (Debian's musl-dev, from musl-tools), as fully static
# position-independent executables that need nothing at run time.
#
# The tool's sources use only the C library's headers and no code of the C++ run-time library,
# so they are compiled with the system's g++ against musl's headers alone: -nostdinc and
# -nostdinc++ take glibc's and libstdc++'s headers off the search path, so that a source that
# includes a C++ library header fails to compile rather than mixing in headers configured for
# glibc. The link names every piece itself (musl's start files, musl's libc.a, libgcc for the
# compiler's helpers), so that a reference to libstdc++ fails to link rather than pulling in
# glibc's. Debian's musl-gcc wrapper is not used: asked for -static-pie, it names musl's dynamic
# loader as the interpreter.
set(PSIDMV_MUSL ON)
set(MUSL_INCLUDE /usr/include/x86_64-linux-musl)
set(MUSL_LIB /usr/lib/x86_64-linux-musl)
set(CMAKE_CXX_COMPILER g++)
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
  message(FATAL_ERROR "musl is not installed: apt-get install musl-tools")
endif()

set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static-pie -nostdlib \
${MUSL_LIB}/rcrt1.o ${MUSL_LIB}/crti.o ${MUSL_crtbeginS_o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
${MUSL_LIB}/libc.a ${MUSL_LIBGCC} ${MUSL_crtendS_o} ${MUSL_LIB}/crtn.o")
