// The ARM64 rule on eight words at a time in 32-byte AVX2 vectors: both
// conversions of every word, blended by its class.
#pragma once

#include <immintrin.h>

#include "word_rule.h"

namespace branchconv {
namespace {

// Computes both the BL and the ADRP result for every lane, whatever the word is, then keeps the
// one its class selects; p holds each word's own stream offset.
template <Direction direction>
inline __m256i convert_words8(__m256i w, __m256i p) {
  const auto k = [](uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); };
  const auto move = [](__m256i a, __m256i b) {
    return direction == Direction::encode ? _mm256_add_epi32(a, b) : _mm256_sub_epi32(a, b);
  };
  const __m256i is_bl = _mm256_cmpeq_epi32(_mm256_and_si256(w, k(kBlMask)), k(kBl));
  // The sum may carry out of imm26 into the opcode bits, so the mask drops them and the OR puts
  // BL's back.
  const __m256i bl =
      _mm256_or_si256(_mm256_and_si256(move(w, _mm256_srli_epi32(p, 2)), k(kBlImm)), k(kBl));
  const __m256i is_adrp = _mm256_cmpeq_epi32(_mm256_and_si256(w, k(kAdrpMask)), k(kAdrp));
  // Joins immlo (bits 30:29) and immhi (23:5) into one 21-bit page count, immlo lowest.
  const __m256i imm = _mm256_or_si256(_mm256_srli_epi32(_mm256_and_si256(w, k(kImmLo)), 29),
                                      _mm256_srli_epi32(_mm256_and_si256(w, k(kImmHi)), 3));
  // Both sides below 2^21, so the signed compare is the unsigned one.
  const __m256i in_range = _mm256_cmpgt_epi32(
      k(0x40000u), _mm256_and_si256(_mm256_add_epi32(imm, k(0x20000u)), k(0x1FFFFFu)));
  const __m256i moved = move(imm, _mm256_srli_epi32(p, 12));
  // Wraps to 18 bits and sign-extends to 21, so the result stays in range and decoding recognises
  // it: a moved count of 0x20000 becomes -0x20000, stored as 0x1E0000.
  const __m256i v = _mm256_and_si256(
      _mm256_sub_epi32(_mm256_and_si256(_mm256_add_epi32(moved, k(0x20000u)), k(0x3FFFFu)),
                       k(0x20000u)),
      k(0x1FFFFFu));
  const __m256i adrp =
      _mm256_or_si256(_mm256_andnot_si256(k(kImmLo | kImmHi), w),
                      _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(v, k(3u)), 29),
                                      _mm256_slli_epi32(_mm256_andnot_si256(k(3u), v), 3)));
  // Compare masks fill whole lanes, so the bytewise blend picks whole words; out-of-range ADRPs
  // stay as they are.
  const __m256i r = _mm256_blendv_epi8(w, adrp, _mm256_and_si256(is_adrp, in_range));
  return _mm256_blendv_epi8(r, bl, is_bl);
}

// Needs at <= size, since size - at is unsigned.
template <Direction direction>
uint32_t convert_words_avx2(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  const __m256i lanes = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i step = _mm256_set1_epi32(32);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(offset + at)), lanes);
  for (; size - at >= 64; at += 64) {
    auto* q = reinterpret_cast<__m256i*>(data + at);
    const __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1);
    const __m256i pb = _mm256_add_epi32(p, step);
    _mm256_storeu_si256(q, convert_words8<direction>(a, p));
    _mm256_storeu_si256(q + 1, convert_words8<direction>(b, pb));
    p = _mm256_add_epi32(pb, step);
  }
  // Fewer than 64 bytes remain, continued from the advanced at.
  return convert_words_scalar<direction>(data, at, size, offset);
}

}  // namespace
}  // namespace branchconv
