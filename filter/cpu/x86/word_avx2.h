// The word rules on eight words at a time in 32-byte AVX2 vectors: each
// class's conversion of every word, kept only in the lanes of that class
// whose field lies in its band (a class that moves its whole field needs
// no band test). TOC pairs are converted one by one in place after the
// vector is stored, as in the AVX-512 kernel (word_avx512.h says why).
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

template <Direction direction>
inline __m256i move8(__m256i a, __m256i b) {
  return direction == Direction::encode ? _mm256_add_epi32(a, b) : _mm256_sub_epi32(a, b);
}

// The bits the class changes in w: w ^ its conversion in its lanes, 0 in
// the others; `full` as full_band says.
template <Direction direction, bool full>
inline __m256i class_change8(__m256i w, const Avx2WordClass& c) {
  __m256i lanes = _mm256_cmpeq_epi32(_mm256_and_si256(w, c.mask), c.value);
  __m256i f;
  if (full) {
    f = move8<direction>(w, c.step);
  } else {
    const __m256i u = _mm256_sub_epi32(w, c.base);
    lanes = _mm256_and_si256(
        lanes, _mm256_cmpeq_epi32(_mm256_and_si256(u, c.outside), _mm256_setzero_si256()));
    f = _mm256_add_epi32(_mm256_and_si256(move8<direction>(u, c.step), c.band), c.base);
  }
  return _mm256_and_si256(_mm256_xor_si256(f, w), _mm256_and_si256(c.field, lanes));
}

// Reverses the bytes of every word: a big-endian rule's words as numbers.
inline __m256i swap_words8(__m256i v) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  return _mm256_shuffle_epi8(v, order);
}

template <Direction direction, ByteOrder order, class Shape>
inline __m256i convert_classes8(__m256i w, const Avx2WordClass& c0, const Avx2WordClass& c1) {
  __m256i change = class_change8<direction, Shape::full0>(w, c0);
  if (Shape::classes == 2) {
    change = _mm256_or_si256(change, class_change8<direction, Shape::full1>(w, c1));
  }
  return _mm256_xor_si256(w, change);
}

template <Direction direction, ByteOrder order, class Shape>
struct Avx2Words {
  static uint32_t run(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                      const WordRule& rule) {
    // Grid positions only: (offset + at) is a multiple of 4.
    Avx2WordClass c0(rule.classes[0], (offset + at) >> 2);
    Avx2WordClass c1(rule.classes[Shape::classes == 2 ? 1 : 0], (offset + at) >> 2);
    const __m256i half = _mm256_set1_epi32(static_cast<int>(kHalf));
    const __m256i toc_high = _mm256_set1_epi32(static_cast<int>(kTocHigh));
    for (; size - at >= 32; at += 32) {
      auto* q = reinterpret_cast<__m256i*>(data + at);
      __m256i w = _mm256_loadu_si256(q);
      if (order == ByteOrder::big) w = swap_words8(w);
      unsigned highs = 0;
      if (Shape::pairs) {
        highs = static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(w, half), toc_high))));
      }
      w = convert_classes8<direction, order, Shape>(w, c0, c1);
      if (order == ByteOrder::big) w = swap_words8(w);
      _mm256_storeu_si256(q, w);
      if (Shape::pairs && highs != 0) {
        // An addis in the last lane whose partner is past the block is
        // not final; any other pair's second word is in the block, the
        // next vector's first word perhaps, which it then leaves alone.
        const bool held = (highs & 0x80u) != 0 && size - at < 36;
        if (held) highs &= 0x7Fu;
        for (; highs != 0; highs &= highs - 1) {
          convert_pair_at<direction, order>(data, at + 4 * __builtin_ctz(highs), offset);
        }
        if (held) return at + 28;
      }
      c0.step = _mm256_add_epi32(c0.step, c0.advance);
      c1.step = _mm256_add_epi32(c1.step, c1.advance);
    }
    return convert_shaped_words_scalar<direction, order, Shape>(data, at, size, offset, rule);
  }
};

}  // namespace
}  // namespace branchconv
