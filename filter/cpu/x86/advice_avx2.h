// The advice's grid listing (advice_grid.h) on eight words at a time in
// 32-byte AVX2 vectors.
#pragma once

#include <immintrin.h>

#include "advice_grid.h"

namespace branchconv {
namespace {

struct Avx2GridLanes {
  using Reg = __m256i;
  using Mask = __m256i;
  static constexpr unsigned kWords = 8;
  static Reg k(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static Reg load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Reg swap(Reg v) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(v, order);
  }
  static Mask none() { return _mm256_setzero_si256(); }
  static Mask match(Reg w, uint32_t mask, uint32_t value) {
    return _mm256_cmpeq_epi32(_mm256_and_si256(w, k(mask)), k(value));
  }
  static Mask in_band(Mask m, Reg w, uint32_t base, uint32_t outside) {
    const __m256i off = _mm256_and_si256(_mm256_sub_epi32(w, k(base)), k(outside));
    return _mm256_and_si256(m, _mm256_cmpeq_epi32(off, _mm256_setzero_si256()));
  }
  static Mask either(Mask a, Mask b) { return _mm256_or_si256(a, b); }
  static uint32_t bits(Mask m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
  }
};

}  // namespace
}  // namespace branchconv
