// The SSE2 kernel: 16-byte compares for the scan, the scalar listing and
// conversion. For files built with SSE2, which every x86-64 build is.
#pragma once

#include <emmintrin.h>

#include "rules/x86/block_core.h"

namespace branchconv {
namespace {

struct Sse2Kernel : ScalarListAndConvert {
  // With 16-byte vectors the group test costs a quarter of a mask and slowed
  // code down, so this kernel scans every chunk, as the portable one does.
  static constexpr bool kSkipsGroups = false;

  static uint64_t mask64(const uint8_t* p) {
    const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
    uint64_t mask = 0;
    for (int v = 0; v < 4; ++v) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
      const __m128i hit = _mm_cmpeq_epi8(_mm_and_si128(bytes, fe), e8);
      mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * v);
    }
    return mask;
  }
};

}  // namespace
}  // namespace branchconv
