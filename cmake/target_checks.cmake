# What the compiler targets, asked of the compiler itself: a cross build
# and a native one on the same machine get different answers.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

# The file passes count sizes in off_t and need 2^31 to fit in it.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
check_cxx_source_compiles([[
#include <sys/types.h>
static_assert(sizeof(off_t) == 8, "off_t must hold 2^31");
int main() { return 0; }
]] BRANCHCONV_HAVE_64BIT_OFF_T)
cmake_pop_check_state()
if(NOT BRANCHCONV_HAVE_64BIT_OFF_T)
  message(FATAL_ERROR "the target has no 64-bit off_t, even with _FILE_OFFSET_BITS=64")
endif()
