// The ARM64 rule on four words at a time in 16-byte NEON vectors, which
// every aarch64 build has: both conversions of every word, blended by its
// class. Little-endian hosts only, where a vector load reads the words as
// the stream stores them.
#pragma once

#include <arm_neon.h>

#include "rules/arm64/word_rule.h"

namespace branchconv {
namespace {

template <Direction direction>
inline uint32x4_t convert_words4(uint32x4_t w, uint32x4_t p) {
  const auto k = [](uint32_t v) { return vdupq_n_u32(v); };
  const auto move = [](uint32x4_t a, uint32x4_t b) {
    return direction == Direction::encode ? vaddq_u32(a, b) : vsubq_u32(a, b);
  };
  const uint32x4_t is_bl = vceqq_u32(vandq_u32(w, k(kBlMask)), k(kBl));
  const uint32x4_t bl = vorrq_u32(vandq_u32(move(w, vshrq_n_u32(p, 2)), k(kBlImm)), k(kBl));
  const uint32x4_t is_adrp = vceqq_u32(vandq_u32(w, k(kAdrpMask)), k(kAdrp));
  const uint32x4_t imm =
      vorrq_u32(vshrq_n_u32(vandq_u32(w, k(kImmLo)), 29), vshrq_n_u32(vandq_u32(w, k(kImmHi)), 3));
  const uint32x4_t in_range =
      vcltq_u32(vandq_u32(vaddq_u32(imm, k(0x20000u)), k(0x1FFFFFu)), k(0x40000u));
  const uint32x4_t moved = move(imm, vshrq_n_u32(p, 12));
  const uint32x4_t v = vandq_u32(
      vsubq_u32(vandq_u32(vaddq_u32(moved, k(0x20000u)), k(0x3FFFFu)), k(0x20000u)), k(0x1FFFFFu));
  const uint32x4_t adrp = vorrq_u32(
      vbicq_u32(w, k(kImmLo | kImmHi)),
      vorrq_u32(vshlq_n_u32(vandq_u32(v, k(3u)), 29), vshlq_n_u32(vbicq_u32(v, k(3u)), 3)));
  const uint32x4_t r = vbslq_u32(vandq_u32(is_adrp, in_range), adrp, w);
  return vbslq_u32(is_bl, bl, r);
}

template <Direction direction>
uint32_t convert_words_neon(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  const uint32_t lane_offsets[4] = {0, 4, 8, 12};
  const uint32x4_t step = vdupq_n_u32(16);
  uint32x4_t p = vaddq_u32(vdupq_n_u32(offset + at), vld1q_u32(lane_offsets));
  for (; size - at >= 32; at += 32) {
    // Byte loads and stores: the words lie anywhere in the buffer.
    const uint32x4_t a = vreinterpretq_u32_u8(vld1q_u8(data + at));
    const uint32x4_t b = vreinterpretq_u32_u8(vld1q_u8(data + at + 16));
    const uint32x4_t pb = vaddq_u32(p, step);
    vst1q_u8(data + at, vreinterpretq_u8_u32(convert_words4<direction>(a, p)));
    vst1q_u8(data + at + 16, vreinterpretq_u8_u32(convert_words4<direction>(b, pb)));
    p = vaddq_u32(pb, step);
  }
  return convert_words_scalar<direction>(data, at, size, offset);
}

}  // namespace
}  // namespace branchconv
