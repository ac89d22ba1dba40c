// The advice's listings in 64-byte AVX-512 vectors, the lanes of each test
// a mask register: the grid's (advice_grid.h) on sixteen words at a time,
// and the 2-byte grid's (advice_grid2.h) on 32 halfwords a compare.
#pragma once

#include <immintrin.h>

#include "advice_grid.h"
#include "advice_grid2.h"

namespace branchconv {
namespace {

struct Avx512GridLanes {
  using Reg = __m512i;
  using Mask = __mmask16;
  static constexpr unsigned kWords = 16;
  static Reg k(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static Reg load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static Reg swap(Reg v) {
    const __m512i order = _mm512_set_epi8(
        60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40, 41, 42,
        43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21, 22, 23, 16, 17,
        18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm512_shuffle_epi8(v, order);
  }
  static Mask none() { return 0; }
  static Mask match(Reg w, uint32_t mask, uint32_t value) {
    return _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, k(mask)), k(value));
  }
  static Mask in_band(Mask m, Reg w, uint32_t base, uint32_t outside) {
    return _mm512_mask_testn_epi32_mask(m, _mm512_sub_epi32(w, k(base)), k(outside));
  }
  static Mask either(Mask a, Mask b) { return static_cast<Mask>(a | b); }
  static uint32_t bits(Mask m) { return m; }
};

// The 2-byte grid's listing's group kernel: each rule's candidates of 64
// positions, from the halfwords at them (h1) and after them (h2, loaded 2
// bytes on), each test narrowing the mask of the one before.
struct Avx512Grid2Groups {
  static void masks(const uint8_t* p, uint64_t& thumb, uint64_t& s390x) {
    const auto k = [](uint32_t v) { return _mm512_set1_epi16(static_cast<short>(v)); };
    thumb = s390x = 0;
    for (unsigned g = 0; g < 2; ++g) {
      const __m512i h1 = _mm512_loadu_si512(p + 64 * g);
      const __m512i h2 = _mm512_loadu_si512(p + 64 * g + 2);
      const __mmask32 t1 = _mm512_cmpeq_epi16_mask(
          _mm512_and_si512(h1, k(ThumbShape::kCandidateMask)), k(ThumbShape::kCandidateValue));
      // h2 of a BL (0xD000), BLX (0xC000) or B.W (0x9000) under 0xD000:
      // bit 15 set, and bit 14 or bit 12.
      const __mmask32 t = _mm512_mask_test_epi16_mask(
          _mm512_mask_test_epi16_mask(t1, h2, k(0x8000)), h2, k(0x5000));
      const __mmask32 s1 = _mm512_cmpeq_epi16_mask(
          _mm512_and_si512(h1, k(S390xShape::kCandidateMask)), k(S390xShape::kCandidateValue));
      const __mmask32 s = _mm512_mask_testn_epi16_mask(s1, _mm512_add_epi16(h2, k(1)), k(0x00FE));
      thumb |= uint64_t{t} << (32 * g);
      s390x |= uint64_t{s} << (32 * g);
    }
  }

  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    return PortableGrid2Groups::list(listed, base, out);
  }
};

}  // namespace
}  // namespace branchconv
