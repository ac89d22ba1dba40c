// The ARM64 rule on sixteen words at a time in 64-byte AVX-512 vectors.
// Each class's compare gives a mask, and the conversions merge into the
// words under it, so a word of neither class costs nothing but the tests.
//
// ADRP without unpacking the page count: z holds its low 18 bits at the top
// of the lane (immhi's low 16 bits, w's bits 20:5, at 31:16; immlo at
// 15:14), so that adding (p >> 12) << 14 wraps modulo 2^18 by itself, and
// an arithmetic shift of the sum back down gives wrap18's result with its
// sign copied into immhi's top three bits. Bits 13:0 of z are whatever the
// shifts leave there: nothing carries out of them, as the added value has
// none. A page count is in [-2^17, 2^17) exactly when its bits 20:17 (w's
// bits 23:20) are all equal, that is when adding 1 to them leaves bits
// 23:21 clear.
#pragma once

#include <immintrin.h>

#include "word_rule.h"

// GCC 12's AVX-512 intrinsics start some results from an undefined vector
// and then warn that it may be used uninitialised; nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace branchconv {
namespace {

// vpternlogd truth tables, for inputs (a, b, c): a where c is 0, b where c
// is 1.
constexpr int kSelectByC = 0xD8;  // (a & ~c) | (b & c)

template <Direction direction>
inline __m512i convert_words16(__m512i w, __m512i bl_delta, __m512i page_delta,
                               __m512i imm_fields) {
  const auto k = [](uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); };
  const auto move = [](__m512i a, __m512i b) {
    return direction == Direction::encode ? _mm512_add_epi32(a, b) : _mm512_sub_epi32(a, b);
  };
  const __mmask16 is_bl = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, k(kBlMask)), k(kBl));
  const __mmask16 is_adrp = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, k(kAdrpMask)), k(kAdrp));
  const __mmask16 in_range =
      _mm512_mask_testn_epi32_mask(is_adrp, _mm512_add_epi32(w, k(0x00100000u)), k(0x00E00000u));
  // BL: the moved imm26 under the low 26 bits, w's class bits above.
  __m512i r = _mm512_mask_ternarylogic_epi32(w, is_bl, move(w, bl_delta), k(kBlImm), kSelectByC);
  // ADRP: z as above, moved; immlo back from its bits 15:14, immhi from
  // 31:16 with the sign above it, every other bit of w kept.
  const __m512i z = _mm512_ternarylogic_epi32(_mm512_srli_epi32(w, 15), _mm512_slli_epi32(w, 11),
                                              k(0xFFFF0000u), kSelectByC);
  const __m512i moved = move(z, page_delta);
  const __m512i fields = _mm512_ternarylogic_epi32(
      _mm512_srai_epi32(moved, 11), _mm512_slli_epi32(moved, 15), k(kImmLo), kSelectByC);
  r = _mm512_mask_ternarylogic_epi32(r, in_range, fields, imm_fields, kSelectByC);
  return r;
}

template <Direction direction>
uint32_t convert_words_avx512(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  const __m512i lanes =
      _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60);
  __m512i word_step = _mm512_set1_epi32(16);
  __m512i quad_step = _mm512_set1_epi32(256);
  const __m512i page_bits = _mm512_set1_epi32(static_cast<int>(0xFFFFC000u));
  const __m512i p = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(offset + at)), lanes);
  // Kept up by adding, one vector at a time: p >> 2, and 4p, whose bits
  // from 14 up are (p >> 12) << 14.
  __m512i bl_delta = _mm512_srli_epi32(p, 2);
  __m512i quad = _mm512_slli_epi32(p, 2);
  // GCC otherwise builds these constants again in every iteration, from
  // general registers; the empty asm makes them values it cannot rebuild.
  __m512i imm_fields = _mm512_set1_epi32(static_cast<int>(kImmLo | kImmHi));
  __asm__("" : "+v"(word_step), "+v"(quad_step), "+v"(imm_fields));
  for (; size - at >= 64; at += 64) {
    uint8_t* const q = data + at;
    const __m512i page_delta = _mm512_and_si512(quad, page_bits);
    _mm512_storeu_si512(
        q, convert_words16<direction>(_mm512_loadu_si512(q), bl_delta, page_delta, imm_fields));
    bl_delta = _mm512_add_epi32(bl_delta, word_step);
    quad = _mm512_add_epi32(quad, quad_step);
  }
  return convert_words_scalar<direction>(data, at, size, offset);
}

}  // namespace
}  // namespace branchconv
