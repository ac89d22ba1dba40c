// The advice's grid listing (advice_grid.h) on four words at a time in
// 16-byte SSE2 vectors: every x86-64 build, and 32-bit x86 builds that
// target SSE2. SSE2 has no byte shuffle, so a big-endian rule's words are
// swapped by halves and then by bytes.
#pragma once

#include <emmintrin.h>

#include "advice_grid.h"

namespace branchconv {
namespace {

struct Sse2GridLanes {
  using Reg = __m128i;
  using Mask = __m128i;
  static constexpr unsigned kWords = 4;
  static Reg k(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static Reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Reg swap(Reg v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }
  static Mask none() { return _mm_setzero_si128(); }
  static Mask match(Reg w, uint32_t mask, uint32_t value) {
    return _mm_cmpeq_epi32(_mm_and_si128(w, k(mask)), k(value));
  }
  static Mask in_band(Mask m, Reg w, uint32_t base, uint32_t outside) {
    const __m128i off = _mm_and_si128(_mm_sub_epi32(w, k(base)), k(outside));
    return _mm_and_si128(m, _mm_cmpeq_epi32(off, _mm_setzero_si128()));
  }
  static Mask either(Mask a, Mask b) { return _mm_or_si128(a, b); }
  static uint32_t bits(Mask m) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m)));
  }
};

inline void list_grid_sse2(const uint8_t* data, size_t start, size_t stop, GridLists& lists) {
  list_grid_with<Sse2GridLanes>(data, start, stop, lists, GridRules{});
}

}  // namespace
}  // namespace branchconv
