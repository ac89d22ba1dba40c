// The word rules on four words at a time in 16-byte NEON vectors, which
// every aarch64 build has, two vectors a step: each class's lanes get its
// field moved in place by a bitwise select; a class that moves its whole
// field needs no band test. TOC pairs are converted one by one in place
// after the vectors are stored, as in the x86 kernels (cpu/x86/word_avx512.h
// says why). Little-endian hosts only, where a vector load reads the
// words as the stream stores them; a big-endian rule's bytes are reversed
// in each word.
#pragma once

#include <arm_neon.h>

#include "rules/word/word_rule.h"

namespace branchconv {
namespace {

struct NeonWordClass {
  uint32x4_t mask, value, field, outside, band, base;
  uint32x4_t step;     // (p >> 2) * unit in each lane
  uint32x4_t advance;  // 4 * unit

  NeonWordClass(const WordClass& c, uint32_t first_word) {
    mask = vdupq_n_u32(c.mask);
    value = vdupq_n_u32(c.value);
    field = vdupq_n_u32(c.field);
    outside = vdupq_n_u32(c.field ^ c.band);
    band = vdupq_n_u32(c.band);
    base = vdupq_n_u32(c.base);
    const uint32_t lanes[4] = {0, 1, 2, 3};
    step = vmulq_n_u32(vaddq_u32(vdupq_n_u32(first_word), vld1q_u32(lanes)), c.unit);
    advance = vdupq_n_u32(4 * c.unit);
  }
};

template <Direction direction>
inline uint32x4_t move4(uint32x4_t a, uint32x4_t b) {
  return direction == Direction::encode ? vaddq_u32(a, b) : vsubq_u32(a, b);
}

// w with the class's lanes converted; `full` as full_band says.
template <Direction direction, bool full>
inline uint32x4_t convert_class4(uint32x4_t w, const NeonWordClass& c, uint32x4_t step) {
  uint32x4_t lanes = vceqq_u32(vandq_u32(w, c.mask), c.value);
  uint32x4_t f;
  if (full) {
    f = move4<direction>(w, step);
  } else {
    const uint32x4_t u = vsubq_u32(w, c.base);
    lanes = vbicq_u32(lanes, vtstq_u32(u, c.outside));
    f = vaddq_u32(vandq_u32(move4<direction>(u, step), c.band), c.base);
  }
  return vbslq_u32(vandq_u32(lanes, c.field), f, w);
}

template <ByteOrder order>
inline uint32x4_t load4(const uint8_t* p) {
  const uint8x16_t bytes = vld1q_u8(p);
  return vreinterpretq_u32_u8(order == ByteOrder::big ? vrev32q_u8(bytes) : bytes);
}

template <ByteOrder order>
inline void store4(uint8_t* p, uint32x4_t w) {
  const uint8x16_t bytes = vreinterpretq_u8_u32(w);
  vst1q_u8(p, order == ByteOrder::big ? vrev32q_u8(bytes) : bytes);
}

template <Direction direction, ByteOrder order, class Shape>
struct NeonWords {
  static uint32_t run(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                      const WordRule& rule) {
    NeonWordClass c0(rule.classes[0], (offset + at) >> 2);
    NeonWordClass c1(rule.classes[Shape::classes == 2 ? 1 : 0], (offset + at) >> 2);
    const uint32x4_t half = vdupq_n_u32(kHalf);
    const uint32x4_t toc_high = vdupq_n_u32(kTocHigh);
    for (; size - at >= 32; at += 32) {
      uint32x4_t a = load4<order>(data + at);
      uint32x4_t b = load4<order>(data + at + 16);
      bool pairs = false;
      if (Shape::pairs) {
        const uint32x4_t highs = vorrq_u32(vceqq_u32(vandq_u32(a, half), toc_high),
                                           vceqq_u32(vandq_u32(b, half), toc_high));
        pairs = vmaxvq_u32(highs) != 0;
      }
      const uint32x4_t step0b = vaddq_u32(c0.step, c0.advance);
      const uint32x4_t step1b = vaddq_u32(c1.step, c1.advance);
      a = convert_class4<direction, Shape::full0>(a, c0, c0.step);
      b = convert_class4<direction, Shape::full0>(b, c0, step0b);
      if (Shape::classes == 2) {
        a = convert_class4<direction, Shape::full1>(a, c1, c1.step);
        b = convert_class4<direction, Shape::full1>(b, c1, step1b);
      }
      store4<order>(data + at, a);
      store4<order>(data + at + 16, b);
      if (Shape::pairs && pairs) {
        // Addis words are no class's, so the vectors left them as they
        // were; an addis in the last lane whose partner is past the block
        // is not final.
        for (uint32_t i = at; i < at + 32; i += 4) {
          if (!is_toc_high(load_word<order>(data + i))) continue;
          if (size - i < 8) return i;
          convert_pair_at<direction, order>(data, i, offset);
        }
      }
      c0.step = vaddq_u32(step0b, c0.advance);
      c1.step = vaddq_u32(step1b, c1.advance);
    }
    return convert_shaped_words_scalar<direction, order, Shape>(data, at, size, offset, rule);
  }
};

}  // namespace
}  // namespace branchconv
