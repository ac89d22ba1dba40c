// The candidates of a rule on the 2-byte grid with 32-byte AVX2 vectors:
// 16 halfwords a compare against the shape's mask and value, gathered into
// a mask of 64 halfwords and listed bit by bit. One lister serves every
// shape (skip_scan.h).
#pragma once

#include <immintrin.h>

#include "rules/grid2/skip_scan.h"

namespace branchconv {
namespace {

template <class Shape>
struct Avx2Grid2Lister {
  // As ScalarLister::list.
  static uint32_t list(const uint8_t* p, uint32_t base, uint16_t* out) {
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(Shape::kCandidateMask));
    const __m256i value = _mm256_set1_epi16(static_cast<short>(Shape::kCandidateValue));
    uint64_t listed = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      // A halfword's compare sets both its bytes' signs: keep one a halfword.
      const auto bytes = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(v, mask), value)));
      listed |= uint64_t{_pext_u32(bytes, 0x55555555u)} << (16 * k);
    }
    uint32_t count = 0;
    for (; listed != 0; listed &= listed - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(listed)));
    }
    return count;
  }
};

}  // namespace
}  // namespace branchconv
