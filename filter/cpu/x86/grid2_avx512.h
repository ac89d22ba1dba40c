// The candidates of a rule on the 2-byte grid with 64-byte AVX-512 vectors:
// 32 halfwords a compare against the shape's mask and value, their offsets
// compressed into place. One lister serves every shape (skip_scan.h).
#pragma once

#include <immintrin.h>

#include "rules/grid2/skip_scan.h"

namespace branchconv {
namespace {

template <class Shape>
struct Avx512Grid2Lister {
  // As ScalarLister::list; stores up to 64 offsets past the count.
  static uint32_t list(const uint8_t* p, uint32_t base, uint16_t* out) {
    const __m512i mask = _mm512_set1_epi16(static_cast<short>(Shape::kCandidateMask));
    const __m512i value = _mm512_set1_epi16(static_cast<short>(Shape::kCandidateValue));
    const __m512i even =
        _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26,
                         24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i low = _mm512_add_epi16(even, _mm512_set1_epi16(static_cast<short>(base)));
    const __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(64));
    const __mmask32 first =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(_mm512_loadu_si512(p), mask), value);
    const __mmask32 second =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(_mm512_loadu_si512(p + 64), mask), value);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(first, low));
    const auto n = static_cast<uint32_t>(__builtin_popcount(first));
    _mm512_storeu_si512(out + n, _mm512_maskz_compress_epi16(second, high));
    return n + static_cast<uint32_t>(__builtin_popcount(second));
  }
};

}  // namespace
}  // namespace branchconv
