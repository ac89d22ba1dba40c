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

#include "rules/arm64/word_rule.h"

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
  // Words one at a time up to a stream offset of a multiple of 64: from
  // there on no vector of sixteen words straddles a 4 KiB page of offsets,
  // so all its lanes move ADRP by the same page count, a value kept for a
  // whole page.
  while (((offset + at) & 63u) != 0 && size - at >= 4) {
    store_le32(data + at, convert_word<direction>(load_le32(data + at), offset + at));
    at += 4;
  }
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i word_step = _mm512_set1_epi32(16);
  // p >> 2 in every lane, kept up by adding one vector at a time.
  __m512i bl_delta =
      _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>((offset + at) >> 2)), lanes);
  // GCC otherwise builds these constants again in every iteration, from
  // general registers; the empty asm makes them values it cannot rebuild.
  __m512i imm_fields = _mm512_set1_epi32(static_cast<int>(kImmLo | kImmHi));
  __asm__("" : "+v"(word_step), "+v"(imm_fields));
  while (size - at >= 64) {
    const uint32_t p = offset + at;
    // (p >> 12) << 14: the page count where z (convert_words16) holds it.
    const __m512i page_delta = _mm512_set1_epi32(static_cast<int>((p >> 12) << 14));
    // The vectors to the end of this page of offsets, or of the block: at
    // least one, as p is a multiple of 64.
    const uint32_t in_page = (4096u - (p & 4095u)) / 64;
    const uint32_t in_block = (size - at) / 64;
    for (uint32_t n = in_page < in_block ? in_page : in_block; n != 0; --n, at += 64) {
      uint8_t* const q = data + at;
      _mm512_storeu_si512(
          q, convert_words16<direction>(_mm512_loadu_si512(q), bl_delta, page_delta, imm_fields));
      bl_delta = _mm512_add_epi32(bl_delta, word_step);
    }
  }
  return convert_words_scalar<direction>(data, at, size, offset);
}

}  // namespace
}  // namespace branchconv
