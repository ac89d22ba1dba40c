// The ARM64 rule on eight words at a time in 32-byte AVX2 vectors: both
// conversions of every word, each kept only in the lanes of its class. ADRP
// is moved as the AVX-512 kernel moves it (arm64_avx512.h says how): its
// page count's low 18 bits at the top of the lane, where the addition wraps
// modulo 2^18 by itself.
#pragma once

#include <immintrin.h>

#include "rules/arm64/word_rule.h"

namespace branchconv {
namespace {

// The constants of the loop, built once.
struct Avx2Constants {
  __m256i bl_mask = _mm256_set1_epi32(static_cast<int>(kBlMask));
  __m256i bl = _mm256_set1_epi32(static_cast<int>(kBl));
  __m256i bl_imm = _mm256_set1_epi32(static_cast<int>(kBlImm));
  __m256i adrp_mask = _mm256_set1_epi32(static_cast<int>(kAdrpMask));
  __m256i adrp = _mm256_set1_epi32(static_cast<int>(kAdrp));
  __m256i range_carry = _mm256_set1_epi32(0x00100000);
  __m256i range_bits = _mm256_set1_epi32(0x00E00000);
  __m256i imm_lo = _mm256_set1_epi32(static_cast<int>(kImmLo));
  __m256i imm_hi = _mm256_set1_epi32(static_cast<int>(kImmHi));
};

template <Direction direction>
inline __m256i convert_words8(__m256i w, __m256i bl_delta, __m256i page_delta,
                              const Avx2Constants& c) {
  const auto move = [](__m256i a, __m256i b) {
    return direction == Direction::encode ? _mm256_add_epi32(a, b) : _mm256_sub_epi32(a, b);
  };
  const __m256i is_bl = _mm256_cmpeq_epi32(_mm256_and_si256(w, c.bl_mask), c.bl);
  const __m256i is_adrp = _mm256_and_si256(
      _mm256_cmpeq_epi32(_mm256_and_si256(w, c.adrp_mask), c.adrp),
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_add_epi32(w, c.range_carry), c.range_bits),
                         _mm256_setzero_si256()));
  // The bits each class changes, as w ^ its result, kept only in its lanes.
  const __m256i bl_change =
      _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(move(w, bl_delta), w), c.bl_imm), is_bl);
  // z: w's bits 20:5 in the high halves of the lanes, 30:29 at 15:14.
  const __m256i z = _mm256_blend_epi16(_mm256_srli_epi32(w, 15), _mm256_slli_epi32(w, 11), 0xAA);
  const __m256i moved = move(z, page_delta);
  const __m256i fields = _mm256_or_si256(_mm256_and_si256(_mm256_srai_epi32(moved, 11), c.imm_hi),
                                         _mm256_and_si256(_mm256_slli_epi32(moved, 15), c.imm_lo));
  const __m256i adrp_change = _mm256_and_si256(
      _mm256_and_si256(_mm256_xor_si256(fields, w), _mm256_or_si256(c.imm_lo, c.imm_hi)), is_adrp);
  return _mm256_xor_si256(w, _mm256_or_si256(bl_change, adrp_change));
}

template <Direction direction>
uint32_t convert_words_avx2(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  const Avx2Constants c;
  const __m256i lanes = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  __m256i word_step = _mm256_set1_epi32(8);
  __m256i quad_step = _mm256_set1_epi32(128);
  const __m256i page_bits = _mm256_set1_epi32(static_cast<int>(0xFFFFC000u));
  const __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(offset + at)), lanes);
  // Kept up by adding, one vector at a time: p >> 2, and 4p, whose bits
  // from 14 up are (p >> 12) << 14.
  __m256i bl_delta = _mm256_srli_epi32(p, 2);
  __m256i quad = _mm256_slli_epi32(p, 2);
  // GCC otherwise builds these constants again in every iteration, from
  // general registers; the empty asm makes them values it cannot rebuild.
  __asm__("" : "+x"(word_step), "+x"(quad_step));
  for (; size - at >= 32; at += 32) {
    auto* q = reinterpret_cast<__m256i*>(data + at);
    const __m256i page_delta = _mm256_and_si256(quad, page_bits);
    _mm256_storeu_si256(q,
                        convert_words8<direction>(_mm256_loadu_si256(q), bl_delta, page_delta, c));
    bl_delta = _mm256_add_epi32(bl_delta, word_step);
    quad = _mm256_add_epi32(quad, quad_step);
  }
  return convert_words_scalar<direction>(data, at, size, offset);
}

}  // namespace
}  // namespace branchconv
