# Shared part of the cross toolchain files: Debian's g++-<triple> cross
# compilers, the target's C library under /usr/<triple>, and qemu user-mode
# emulation to run target programs at build time (test discovery) and in
# the tests. The including file sets BRANCHCONV_TRIPLE, BRANCHCONV_QEMU_ARCH
# and CMAKE_SYSTEM_PROCESSOR. GoogleTest built for the target is given by
# GTest_DIR (.ci/cross.sh builds it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BRANCHCONV_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BRANCHCONV_TRIPLE}-g++)
# LD_LIBRARY_PATH keeps the target's loader from taking a C library of the
# build host's from its cache (32-bit x86 ones are often installed there),
# whose build does not match the loader's.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${BRANCHCONV_QEMU_ARCH} -L /usr/${BRANCHCONV_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${BRANCHCONV_TRIPLE}/lib)

set(CMAKE_FIND_ROOT_PATH /usr/${BRANCHCONV_TRIPLE})
# Tools the tests run (man, xz, zstd) are the build host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
