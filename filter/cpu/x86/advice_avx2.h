// The advice's listings in 32-byte AVX2 vectors: the grid's
// (advice_grid.h) on eight words at a time, and the 2-byte grid's
// (advice_grid2.h) on sixteen halfwords a compare.
#pragma once

#include <immintrin.h>

#include "advice_grid.h"
#include "advice_grid2.h"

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

// The 2-byte grid's listing's group kernel: each rule's candidates of 64
// positions, from the halfwords at them (h1) and after them (h2, loaded 2
// bytes on); two vectors' compares packed to a byte a halfword, their
// 64-bit halves put back in order, one bit a halfword.
struct Avx2Grid2Groups {
  static void masks(const uint8_t* p, uint64_t& thumb, uint64_t& s390x) {
    const auto k = [](uint32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); };
    const auto is = [](__m256i v, __m256i mask, __m256i value) {
      return _mm256_cmpeq_epi16(_mm256_and_si256(v, mask), value);
    };
    const auto bits = [](__m256i a, __m256i b) {
      return static_cast<uint64_t>(static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8))));
    };
    thumb = s390x = 0;
    for (unsigned g = 0; g < 2; ++g) {
      __m256i t[2], s[2];
      for (unsigned i = 0; i < 2; ++i) {
        const uint8_t* q = p + 64 * g + 32 * i;
        const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i h2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2));
        t[i] = _mm256_and_si256(
            is(h1, k(ThumbShape::kCandidateMask), k(ThumbShape::kCandidateValue)),
            _mm256_or_si256(is(h2, k(0xC000), k(0xC000)), is(h2, k(0xD000), k(0x9000))));
        s[i] =
            _mm256_and_si256(is(h1, k(S390xShape::kCandidateMask), k(S390xShape::kCandidateValue)),
                             is(_mm256_add_epi16(h2, k(1)), k(0x00FE), _mm256_setzero_si256()));
      }
      thumb |= bits(t[0], t[1]) << (32 * g);
      s390x |= bits(s[0], s[1]) << (32 * g);
    }
  }
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    return PortableGrid2Groups::list(listed, base, out);
  }
};

}  // namespace
}  // namespace branchconv
