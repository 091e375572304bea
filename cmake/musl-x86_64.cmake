# Static x86-64 Linux binaries against musl, built with the host's g++ (see musl.cmake).
set(MUSL_TRIPLET x86_64-linux-musl)
set(MUSL_GCC "")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
