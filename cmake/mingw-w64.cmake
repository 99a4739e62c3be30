# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model,
# for std::thread). Libraries come only from the mingw sysroot, never the build
# machine's; programs are linked statically so that they run without the
# compiler's DLLs beside them, and run under wine where it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARDENO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARDENO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARDENO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARDENO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARDENO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VARDENO_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VARDENO_WINE wine)
if(VARDENO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARDENO_WINE})
endif()
