# Windows on x86-64: Debian's MinGW-w64 compilers with POSIX threads, and
# Wine to run target programs at build time (test discovery) and in the
# tests. GoogleTest built for the target is given by GTest_DIR (.ci/windows.sh
# builds it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
# Tools the tests run (man, xz, zstd) are the build host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here (tests, consumers) carry the compiler's runtime, so
# that Wine finds every DLL they need among the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
