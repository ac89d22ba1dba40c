// The rules on the 2-byte grid with 64-byte AVX-512 vectors. The lister:
// 32 halfwords a compare against the shape's mask and value, their offsets
// compressed into place; one lister serves every shape (skip_scan.h). For
// Thumb-2 (scan_pairs), the matches of 32 halfwords two compares, the
// taken ones' offsets compressed into place, then converted 16 at a time:
// gathered, worked out in vectors and scattered back where they change.
// A ternary logic of 0xE4 is a select: bits of its first operand where the
// third has ones, of its second elsewhere.
#pragma once

#include <immintrin.h>

#include "rules/grid2/skip_scan.h"
#include "rules/grid2/thumb_shape.h"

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

// The halfwords of p[0, 128) that begin a match of a shape with
// kSecondMask (scan_pairs): candidates of 32 halfwords a compare, and the
// halfwords after them, loaded 2 bytes on, another.
template <class Shape>
inline uint64_t avx512_pair_matches(const uint8_t* p) {
  const __m512i first_mask = _mm512_set1_epi16(static_cast<short>(Shape::kCandidateMask));
  const __m512i first = _mm512_set1_epi16(static_cast<short>(Shape::kCandidateValue));
  const __m512i second_mask = _mm512_set1_epi16(static_cast<short>(Shape::kSecondMask));
  const __m512i second = _mm512_set1_epi16(static_cast<short>(Shape::kSecondAbove));
  const auto half = [&](const uint8_t* q) {
    const __mmask32 candidates =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(_mm512_loadu_si512(q), first_mask), first);
    return _mm512_mask_cmpgt_epu16_mask(
        candidates, _mm512_and_si512(_mm512_loadu_si512(q + 2), second_mask), second);
  };
  return _cvtmask64_u64(_mm512_kunpackd(half(p + 64), half(p)));
}

// The byte offsets of the halfwords set in `taken`, of which no two are
// next to each other: their offsets in the group, bytes, compressed in a
// register, widened to 16 bits, moved by `base` and stored whole (at most
// 32).
inline uint32_t avx512_list_taken(uint64_t taken, uint32_t base, uint16_t* out) {
  const __m512i even = _mm512_set_epi8(
      126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98, 96, 94, 92, 90, 88,
      86, 84, 82, 80, 78, 76, 74, 72, 70, 68, 66, 64, 62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42,
      40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i packed = _mm512_maskz_compress_epi8(taken, even);
  _mm512_storeu_si512(out, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(packed)),
                                            _mm512_set1_epi16(static_cast<short>(base))));
  return static_cast<uint32_t>(__builtin_popcountll(taken));
}

// Thumb-2's kernel of scan_pairs.
struct Avx512Thumb {
  using Shape = ThumbShape;

  static uint64_t matches(const uint8_t* p) { return avx512_pair_matches<ThumbShape>(p); }

  static uint32_t list(uint64_t taken, uint32_t base, uint16_t* out) {
    return avx512_list_taken(taken, base, out);
  }

  // ThumbShape::convert on 16 lanes, each the word h1 | h2 << 16: o
  // gathered from its fields, moved, and scattered back into the word, only
  // where it changes (every BL and BLX, a B.W in its band).
  template <Direction direction>
  static void convert(uint8_t* q, const uint16_t* listed, uint32_t count, uint32_t p) {
    const auto set = [](uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); };
    // Where the third operand has ones: NOT(first XOR second), else the
    // second (0xC6) or the first (0xD2).
    constexpr int kXnorElseSecond = 0xC6, kXnorElseFirst = 0xD2;
    for (uint32_t j = 0; j < count; j += 16) {
      const __mmask16 live =
          static_cast<__mmask16>(count - j >= 16 ? 0xFFFFu : (1u << (count - j)) - 1);
      const __m512i at =
          _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(listed + j)));
      const __m512i w = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, at, q, 1);
      const __m512i d = _mm512_srli_epi32(_mm512_add_epi32(at, set(p)), 1);
      // o[10:0] = h2[10:0], o[20:11] = h1[9:0]; o[22] = NOT(J1 XOR S),
      // o[21] = NOT(J2 XOR S) from h2[13] and h2[11]; S = h1[10] above.
      const __m512i fields = _mm512_ternarylogic_epi32(_mm512_srli_epi32(w, 16),
                                                       _mm512_slli_epi32(w, 11), set(0x7FF), 0xE4);
      const __m512i j_bits = _mm512_ternarylogic_epi32(
          _mm512_srli_epi32(w, 7), _mm512_srli_epi32(w, 6), set(0x400000), 0xE4);
      const __m512i s = _mm512_srai_epi32(_mm512_slli_epi32(w, 21), 31);
      const __m512i o = _mm512_ternarylogic_epi32(
          fields, _mm512_ternarylogic_epi32(j_bits, s, set(0x600000), kXnorElseSecond),
          set(0x1FFFFF), 0xE4);
      // h2[15:12]: BL 0xD, BLX 0xC (bit 12 clear), B.W 0x9 (bit 14 clear)
      const __mmask16 blx = _mm512_testn_epi32_mask(w, set(0x10000000));
      const __mmask16 bw = _mm512_testn_epi32_mask(w, set(0x40000000));
      const __m512i dd = _mm512_mask_and_epi32(d, blx, d, set(~1u));
      const __m512i shift = _mm512_maskz_mov_epi32(bw, set(ThumbShape::kBandShift));
      // o + shift for a B.W: its i, in the band when below 2^20 modulo 2^24
      const __m512i i = _mm512_add_epi32(o, shift);
      const __mmask16 stays = bw & _mm512_test_epi32_mask(i, set(0xF00000));
      __m512i moved =
          direction == Direction::encode ? _mm512_add_epi32(i, dd) : _mm512_sub_epi32(i, dd);
      moved = _mm512_sub_epi32(_mm512_mask_and_epi32(moved, bw, moved, set(0xFFFFF)), shift);
      // Back: h1[10:0] = S, o[20:11]; h2[10:0] = o[10:0]; h2[11] and h2[13]
      // = NOT(I2 XOR S), NOT(I1 XOR S) from o[21] and o[22].
      const __m512i s_new = _mm512_srai_epi32(_mm512_slli_epi32(moved, 8), 31);
      const __m512i high = _mm512_ternarylogic_epi32(
          _mm512_slli_epi32(moved, 7),
          _mm512_ternarylogic_epi32(_mm512_slli_epi32(moved, 16), _mm512_slli_epi32(moved, 6),
                                    set(0x07FF0000), 0xE4),
          set(0x20000000), 0xE4);
      const __m512i low = _mm512_ternarylogic_epi32(_mm512_srli_epi32(moved, 11),
                                                    _mm512_srli_epi32(moved, 13), set(0x3FF), 0xE4);
      const __m512i back = _mm512_ternarylogic_epi32(
          low, _mm512_ternarylogic_epi32(high, s_new, set(0x28000000), kXnorElseFirst), set(0x7FF),
          0xE4);
      const __m512i out = _mm512_ternarylogic_epi32(w, back, set(0xD000F800), 0xE4);
      _mm512_mask_i32scatter_epi32(q, static_cast<__mmask16>(live & ~stays), at, out, 1);
    }
  }
};

}  // namespace
}  // namespace branchconv
