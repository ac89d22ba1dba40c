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

# The AVX2 engine uses 64-bit x86 intrinsics (popcnt, tzcnt and blsr on
# 64-bit words, gathers) and the run-time CPU check, so it is built only
# where all of them compile: x86-64, not 32-bit x86 nor other processors.
set(BRANCHCONV_AVX2_FLAGS -mavx2 -mbmi -mbmi2 -mpopcnt)
cmake_push_check_state(RESET)
list(JOIN BRANCHCONV_AVX2_FLAGS " " CMAKE_REQUIRED_FLAGS)
check_cxx_source_compiles([[
#include <immintrin.h>
#include <cstdint>
int main() {
  __builtin_cpu_init();
  const bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  const std::uint64_t m = ok ? 6u : 5u;
  const int index[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
  const __m256i got = _mm256_i32gather_epi32(index, lanes, 4);
  return static_cast<int>(_mm_popcnt_u64(m) + _tzcnt_u64(_blsr_u64(m))) +
         _mm256_movemask_epi8(got);
}
]] BRANCHCONV_CAN_BUILD_AVX2)
cmake_pop_check_state()

# The AVX-512 engine: 64-bit masks, the byte compress of VBMI2, gathers,
# popcnt, tzcnt and blsr on 64-bit words, and the run-time check for those
# features. It stores with plain stores, so scatters are not asked for.
set(BRANCHCONV_AVX512_FLAGS -mavx512f -mavx512bw -mavx512vbmi2 -mbmi -mbmi2 -mpopcnt)
cmake_push_check_state(RESET)
list(JOIN BRANCHCONV_AVX512_FLAGS " " CMAKE_REQUIRED_FLAGS)
check_cxx_source_compiles([[
#include <immintrin.h>
#include <cstdint>
int main() {
  __builtin_cpu_init();
  const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vbmi2");
  int index[16] = {0};
  const __m512i lanes = _mm512_loadu_si512(index);
  const __m512i listed = _mm512_maskz_compress_epi8(ok ? 6u : 5u, lanes);
  const __m512i got = _mm512_i32gather_epi32(listed, index, 1);
  const std::uint64_t m = _mm512_cmpeq_epi8_mask(got, lanes);
  return static_cast<int>(_mm_popcnt_u64(m) + _tzcnt_u64(_blsr_u64(m)));
}
]] BRANCHCONV_CAN_BUILD_AVX512)
cmake_pop_check_state()
