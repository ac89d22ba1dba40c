// The word rules on sixteen words at a time in 64-byte AVX-512 vectors:
// each class's lanes, as a mask, get its field moved in place, one
// three-input blend a class. A vector that holds the addis of a TOC pair
// goes word by word instead, as in the AVX2 kernel.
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

// w with the class's lanes converted.
template <Direction direction>
inline __m512i convert_class16(__m512i w, const Avx512WordClass& c) {
  const __mmask16 is = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, c.mask), c.value);
  const __m512i u = _mm512_and_si512(_mm512_sub_epi32(w, c.base), c.field);
  const __mmask16 lanes = _mm512_mask_testn_epi32_mask(is, u, c.outside);
  const __m512i moved = _mm512_and_si512(
      direction == Direction::encode ? _mm512_add_epi32(u, c.step) : _mm512_sub_epi32(u, c.step),
      c.band);
  const __m512i f = _mm512_and_si512(_mm512_add_epi32(moved, c.base), c.field);
  // field ? f : w, in the class's lanes only.
  return _mm512_mask_ternarylogic_epi32(w, lanes, f, c.field, 0xD8);
}

inline __m512i swap_words16(__m512i v) {
  const __m512i order = _mm512_set_epi8(
      60, 61, 62, 63, 56, 57, 58, 59, 52, 53, 54, 55, 48, 49, 50, 51, 44, 45, 46, 47, 40, 41, 42,
      43, 36, 37, 38, 39, 32, 33, 34, 35, 28, 29, 30, 31, 24, 25, 26, 27, 20, 21, 22, 23, 16, 17,
      18, 19, 12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm512_shuffle_epi8(v, order);
}

template <Direction direction, ByteOrder order, uint32_t classes, bool pairs>
uint32_t convert_words16(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                         const WordRule& rule) {
  Avx512WordClass c0(rule.classes[0], (offset + at) >> 2);
  Avx512WordClass c1(rule.classes[classes == 2 ? 1 : 0], (offset + at) >> 2);
  const __m512i half = _mm512_set1_epi32(static_cast<int>(kHalf));
  const __m512i toc_high = _mm512_set1_epi32(static_cast<int>(kTocHigh));
  while (size - at >= 64) {
    __m512i w = _mm512_loadu_si512(data + at);
    if (order == ByteOrder::big) w = swap_words16(w);
    if (pairs && _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, half), toc_high) != 0) {
      // Word by word, one word past the vector, as the AVX2 kernel does.
      const uint32_t limit = size - at >= 68 ? at + 68 : size;
      at = convert_rule_words_scalar<direction, order>(data, at, limit, offset, rule);
      c0 = Avx512WordClass(rule.classes[0], (offset + at) >> 2);
      c1 = Avx512WordClass(rule.classes[classes == 2 ? 1 : 0], (offset + at) >> 2);
      continue;
    }
    w = convert_class16<direction>(w, c0);
    if (classes == 2) w = convert_class16<direction>(w, c1);
    if (order == ByteOrder::big) w = swap_words16(w);
    _mm512_storeu_si512(data + at, w);
    c0.step = _mm512_add_epi32(c0.step, c0.advance);
    c1.step = _mm512_add_epi32(c1.step, c1.advance);
    at += 64;
  }
  return convert_rule_words_scalar<direction, order>(data, at, size, offset, rule);
}

template <Direction direction, ByteOrder order>
struct Avx512Words {
  static uint32_t run(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                      const WordRule& rule) {
    if (rule.toc_pairs) {
      return rule.class_count == 2
                 ? convert_words16<direction, order, 2, true>(data, at, size, offset, rule)
                 : convert_words16<direction, order, 1, true>(data, at, size, offset, rule);
    }
    return rule.class_count == 2
               ? convert_words16<direction, order, 2, false>(data, at, size, offset, rule)
               : convert_words16<direction, order, 1, false>(data, at, size, offset, rule);
  }
};

}  // namespace
}  // namespace branchconv
