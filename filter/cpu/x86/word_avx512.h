// The word rules on sixteen words at a time in 64-byte AVX-512 vectors:
// each class's lanes, as a mask, get its field moved in place by one
// three-input blend; a class that moves its whole field needs no band
// test. TOC pairs, one to a function at most, are found by a compare and
// converted one by one in place after the vector is stored: neither of
// their words is any class's, so the vector leaves them as they were.
#pragma once

#include <immintrin.h>

#include "rules/word/word_rule.h"

namespace branchconv {
namespace {

struct Avx512WordClass {
  __m512i mask, value, field, outside, band, base;
  __m512i step;     // (p >> 2) * unit in each lane
  __m512i advance;  // 16 * unit

  Avx512WordClass(const WordClass& c, uint32_t first_word) {
    const auto k = [](uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); };
    mask = k(c.mask);
    value = k(c.value);
    field = k(c.field);
    outside = k(c.field ^ c.band);
    band = k(c.band);
    base = k(c.base);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    step = _mm512_mullo_epi32(_mm512_add_epi32(k(first_word), lanes), k(c.unit));
    advance = k(16 * c.unit);
  }
};

template <Direction direction>
inline __m512i move16(__m512i a, __m512i b) {
  return direction == Direction::encode ? _mm512_add_epi32(a, b) : _mm512_sub_epi32(a, b);
}

// w with the class's lanes converted; `full` as full_band says.
template <Direction direction, bool full>
inline __m512i convert_class16(__m512i w, const Avx512WordClass& c) {
  __mmask16 lanes = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, c.mask), c.value);
  __m512i f;
  if (full) {
    f = move16<direction>(w, c.step);
  } else {
    // Below the field, w - base keeps w's bits, which the band leaves out;
    // the field's bits outside the band must be clear for the band test.
    const __m512i u = _mm512_sub_epi32(w, c.base);
    lanes = _mm512_mask_testn_epi32_mask(lanes, u, c.outside);
    f = _mm512_add_epi32(_mm512_and_si512(move16<direction>(u, c.step), c.band), c.base);
  }
  // field ? f : w, in the class's lanes only; f's carry past the field
  // falls away.
  return _mm512_mask_ternarylogic_epi32(w, lanes, f, c.field, 0xD8);
}

inline __m512i swap_words16(__m512i v) {
  const __m512i order = _mm512_set_epi8(
      60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40, 41, 42,
      43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21, 22, 23, 16, 17,
      18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm512_shuffle_epi8(v, order);
}

template <Direction direction, ByteOrder order, class Shape>
struct Avx512Words {
  static uint32_t run(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                      const WordRule& rule) {
    Avx512WordClass c0(rule.classes[0], (offset + at) >> 2);
    Avx512WordClass c1(rule.classes[Shape::classes == 2 ? 1 : 0], (offset + at) >> 2);
    const __m512i half = _mm512_set1_epi32(static_cast<int>(kHalf));
    const __m512i toc_high = _mm512_set1_epi32(static_cast<int>(kTocHigh));
    for (; size - at >= 64; at += 64) {
      __m512i w = _mm512_loadu_si512(data + at);
      if (order == ByteOrder::big) w = swap_words16(w);
      unsigned highs = 0;
      if (Shape::pairs) highs = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, half), toc_high);
      w = convert_class16<direction, Shape::full0>(w, c0);
      if (Shape::classes == 2) w = convert_class16<direction, Shape::full1>(w, c1);
      if (order == ByteOrder::big) w = swap_words16(w);
      _mm512_storeu_si512(data + at, w);
      if (Shape::pairs && highs != 0) {
        // An addis in the last lane whose partner is past the block is
        // not final; any other pair's second word is in the block, the
        // next vector's first word perhaps, which it then leaves alone:
        // it is no class's word and no addis.
        const bool held = (highs & 0x8000u) != 0 && size - at < 68;
        if (held) highs &= 0x7FFFu;
        for (; highs != 0; highs &= highs - 1) {
          convert_pair_at<direction, order>(data, at + 4 * __builtin_ctz(highs), offset);
        }
        if (held) return at + 60;
      }
      c0.step = _mm512_add_epi32(c0.step, c0.advance);
      c1.step = _mm512_add_epi32(c1.step, c1.advance);
    }
    return convert_shaped_words_scalar<direction, order, Shape>(data, at, size, offset, rule);
  }
};

}  // namespace
}  // namespace branchconv
