// The word rules on eight words at a time in 32-byte AVX2 vectors: each
// class's conversion of every word, kept only in the lanes of that class
// whose field lies in its band. A vector that holds the addis of a TOC pair
// goes word by word instead: pairs are rare, one to a function at most.
#pragma once

#include <immintrin.h>

#include "rules/word/word_rule.h"

namespace branchconv {
namespace {

// A class's constants, and the move of the vector's lanes in place, kept
// up by adding.
struct Avx2WordClass {
  __m256i mask, value, field, outside, band, base;
  __m256i step;     // (p >> 2) * unit in each lane
  __m256i advance;  // 8 * unit: the step from one vector to the next

  Avx2WordClass(const WordClass& c, uint32_t first_word) {
    const auto k = [](uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); };
    mask = k(c.mask);
    value = k(c.value);
    field = k(c.field);
    outside = k(c.field ^ c.band);
    band = k(c.band);
    base = k(c.base);
    step = _mm256_mullo_epi32(
        _mm256_add_epi32(k(first_word), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)), k(c.unit));
    advance = k(8 * c.unit);
  }
};

// The bits the class changes in w: w ^ its conversion in its lanes, 0 in
// the others.
template <Direction direction>
inline __m256i class_change8(__m256i w, const Avx2WordClass& c) {
  const __m256i is = _mm256_cmpeq_epi32(_mm256_and_si256(w, c.mask), c.value);
  const __m256i u = _mm256_and_si256(_mm256_sub_epi32(w, c.base), c.field);
  const __m256i in_band =
      _mm256_cmpeq_epi32(_mm256_and_si256(u, c.outside), _mm256_setzero_si256());
  const __m256i moved = _mm256_and_si256(
      direction == Direction::encode ? _mm256_add_epi32(u, c.step) : _mm256_sub_epi32(u, c.step),
      c.band);
  const __m256i f = _mm256_and_si256(_mm256_add_epi32(moved, c.base), c.field);
  return _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(f, w), c.field),
                          _mm256_and_si256(is, in_band));
}

// Reverses the bytes of every word: a big-endian rule's words as numbers.
inline __m256i swap_words8(__m256i v) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(v, order);
}

template <Direction direction, ByteOrder order, uint32_t classes, bool pairs>
uint32_t convert_words8(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                        const WordRule& rule) {
  // Grid positions only: (offset + at) is a multiple of 4.
  Avx2WordClass c0(rule.classes[0], (offset + at) >> 2);
  Avx2WordClass c1(rule.classes[classes == 2 ? 1 : 0], (offset + at) >> 2);
  const __m256i half = _mm256_set1_epi32(static_cast<int>(kHalf));
  const __m256i toc_high = _mm256_set1_epi32(static_cast<int>(kTocHigh));
  for (; size - at >= 32;) {
    auto* q = reinterpret_cast<__m256i*>(data + at);
    __m256i w = _mm256_loadu_si256(q);
    if (order == ByteOrder::big) w = swap_words8(w);
    if (pairs &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(w, half), toc_high)) != 0) {
      // Word by word, one word past the vector, so that a pair in its last
      // lane is met whole; the lanes' moves start again where that stopped.
      const uint32_t limit = size - at >= 36 ? at + 36 : size;
      at = convert_rule_words_scalar<direction, order>(data, at, limit, offset, rule);
      c0 = Avx2WordClass(rule.classes[0], (offset + at) >> 2);
      c1 = Avx2WordClass(rule.classes[classes == 2 ? 1 : 0], (offset + at) >> 2);
      continue;
    }
    __m256i change = class_change8<direction>(w, c0);
    if (classes == 2) change = _mm256_or_si256(change, class_change8<direction>(w, c1));
    w = _mm256_xor_si256(w, change);
    if (order == ByteOrder::big) w = swap_words8(w);
    _mm256_storeu_si256(q, w);
    c0.step = _mm256_add_epi32(c0.step, c0.advance);
    c1.step = _mm256_add_epi32(c1.step, c1.advance);
    at += 32;
  }
  return convert_rule_words_scalar<direction, order>(data, at, size, offset, rule);
}

template <Direction direction, ByteOrder order>
struct Avx2Words {
  static uint32_t run(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                      const WordRule& rule) {
    if (rule.toc_pairs) {
      return rule.class_count == 2
                 ? convert_words8<direction, order, 2, true>(data, at, size, offset, rule)
                 : convert_words8<direction, order, 1, true>(data, at, size, offset, rule);
    }
    return rule.class_count == 2
               ? convert_words8<direction, order, 2, false>(data, at, size, offset, rule)
               : convert_words8<direction, order, 1, false>(data, at, size, offset, rule);
  }
};

}  // namespace
}  // namespace branchconv
