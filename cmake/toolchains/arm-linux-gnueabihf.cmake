set(BRANCHCONV_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BRANCHCONV_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
