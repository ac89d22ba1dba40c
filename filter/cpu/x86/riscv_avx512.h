// The RISC-V rule with 64-byte AVX-512 vectors: the length bits and the
// candidates of 32 halfwords a compare, the walk over 64 of them without a
// branch (walk_groups), the offsets of the listed ones compressed into
// place, then the listed JALs converted 16 at a time, gathered and
// scattered back where they change, and the AUIPCs 16 at a time, each
// with its partner as one 64-bit lane, scattered back where they are pairs.
// A ternary logic of 0xE4 is a select: bits of its first operand where the
// third has ones, of its second elsewhere.
#pragma once

#include <immintrin.h>

#include "rules/riscv/riscv_rule.h"

namespace branchconv {
namespace {

struct Avx512Riscv {
  static void masks(const uint8_t* p, uint64_t& starts, uint64_t& jals, uint64_t& auipcs) {
    const __m512i three = _mm512_set1_epi16(3);
    const __m512i jal_mask = _mm512_set1_epi16(0xF7F), jal = _mm512_set1_epi16(kJalX0);
    const __m512i opcode = _mm512_set1_epi16(kOpcode), auipc = _mm512_set1_epi16(kAuipc);
    const __m512i low = _mm512_loadu_si512(p), high = _mm512_loadu_si512(p + 64);
    const auto both = [](__mmask32 l, __mmask32 h) {
      return _cvtmask64_u64(_mm512_kunpackd(h, l));
    };
    starts = both(_mm512_cmpeq_epi16_mask(_mm512_and_si512(low, three), three),
                  _mm512_cmpeq_epi16_mask(_mm512_and_si512(high, three), three));
    jals = both(_mm512_cmpeq_epi16_mask(_mm512_and_si512(low, jal_mask), jal),
                _mm512_cmpeq_epi16_mask(_mm512_and_si512(high, jal_mask), jal));
    auipcs = both(_mm512_cmpeq_epi16_mask(_mm512_and_si512(low, opcode), auipc),
                  _mm512_cmpeq_epi16_mask(_mm512_and_si512(high, opcode), auipc));
  }

  // The byte offsets of the listed halfwords: their offsets in the group,
  // bytes, compressed in a register, widened to 16 bits, moved by `base`
  // and stored whole (at most 32 are listed, one every other halfword).
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    const __m512i even = _mm512_set_epi8(
        126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98, 96, 94, 92, 90,
        88, 86, 84, 82, 80, 78, 76, 74, 72, 70, 68, 66, 64, 62, 60, 58, 56, 54, 52, 50, 48, 46, 44,
        42, 40, 38, 36, 34, 32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i packed = _mm512_maskz_compress_epi8(listed, even);
    _mm512_storeu_si512(out, _mm512_add_epi16(_mm512_cvtepu8_epi16(_mm512_castsi512_si256(packed)),
                                              _mm512_set1_epi16(static_cast<short>(base))));
    return static_cast<uint32_t>(__builtin_popcountll(listed));
  }

  // 16 listed offsets, as 32-bit lanes.
  static __m512i listed_16(const uint16_t* listed) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(listed)));
  }

  static __mmask16 first_16(uint32_t count) {
    return static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1);
  }

  // convert_jal_at on 16 lanes: o gathered from its four fields, moved,
  // scattered back, only the JALs that change.
  template <Direction direction>
  static void convert_jals(uint8_t* q, const uint16_t* listed, uint32_t count, uint32_t p) {
    const __m512i ones = _mm512_set1_epi32(-1);
    for (uint32_t j = 0; j < count; j += 16) {
      const __mmask16 live = first_16(count - j);
      const __m512i at = listed_16(listed + j);
      const __m512i w = _mm512_mask_i32gather_epi32(ones, live, at, q, 1);
      const __m512i d =
          _mm512_srli_epi32(_mm512_add_epi32(at, _mm512_set1_epi32(static_cast<int>(p))), 1);
      // o = w[31] << 19 | w[19:12] << 11 | w[20] << 10 | w[30:21]
      const __m512i o = _mm512_ternarylogic_epi32(
          _mm512_ternarylogic_epi32(_mm512_srli_epi32(w, 1), _mm512_srli_epi32(w, 12),
                                    _mm512_set1_epi32(0x7F800), 0xE4),
          _mm512_ternarylogic_epi32(_mm512_srli_epi32(w, 10), _mm512_srli_epi32(w, 21),
                                    _mm512_set1_epi32(0x400), 0xE4),
          _mm512_set1_epi32(0x7F800 | 0x80000), 0xE4);
      const __mmask16 ra = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, _mm512_set1_epi32(kJalTest)),
                                                   _mm512_set1_epi32(kJalRa));
      const __m512i shift =
          _mm512_mask_blend_epi32(ra, _mm512_set1_epi32(kBandShift), _mm512_setzero_si512());
      const __m512i field =
          _mm512_mask_blend_epi32(ra, _mm512_set1_epi32(0x3FFFF), _mm512_set1_epi32(0xFFFFF));
      const __m512i i = _mm512_and_si512(_mm512_add_epi32(o, shift), _mm512_set1_epi32(0xFFFFF));
      const __m512i moved_i =
          direction == Direction::encode ? _mm512_add_epi32(i, d) : _mm512_sub_epi32(i, d);
      const __m512i m = _mm512_sub_epi32(_mm512_and_si512(moved_i, field), shift);
      const __mmask16 change = live & (ra | _mm512_cmplt_epu32_mask(i, _mm512_set1_epi32(1 << 18)));
      // w[31] = m[19], w[19:12] = m[18:11], w[20] = m[10], w[30:21] = m[9:0]
      const __m512i back = _mm512_ternarylogic_epi32(
          _mm512_ternarylogic_epi32(_mm512_slli_epi32(m, 1), _mm512_slli_epi32(m, 12),
                                    _mm512_set1_epi32(0xFF000), 0xE4),
          _mm512_ternarylogic_epi32(_mm512_slli_epi32(m, 10), _mm512_slli_epi32(m, 21),
                                    _mm512_set1_epi32(0x100000), 0xE4),
          _mm512_set1_epi32(static_cast<int>(0x800FF000u)), 0xE4);
      const __m512i out = _mm512_ternarylogic_epi32(w, back, _mm512_set1_epi32(kJalTest), 0xE4);
      _mm512_mask_i32scatter_epi32(q, change, at, out, 1);
    }
  }

  // convert_auipc_at on 16 lanes: each AUIPC and the word after it
  // gathered as one 64-bit lane, split apart, converted, and the pairs
  // alone scattered back. A word after an AUIPC that is no pair may be a
  // JAL that converted meanwhile, or an AUIPC of the same 16: it is never
  // stored.
  template <Direction direction>
  static void convert_auipcs(uint8_t* q, const uint16_t* listed, uint32_t count, uint32_t p) {
    const __m512i even =
        _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    const __m512i low_half =
        _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i high_half = _mm512_add_epi32(low_half, _mm512_set1_epi32(8));
    const __m512i kinds_low = _mm512_load_si512(kPartnerRows.row);
    const __m512i kinds_high = _mm512_load_si512(kPartnerRows.row + 16);
    const __m512i c12 = _mm512_set1_epi32(0xFFF), f80 = _mm512_set1_epi32(0xF80);
    for (uint32_t j = 0; j < count; j += 16) {
      const __mmask16 live = first_16(count - j);
      const __m512i at = listed_16(listed + j);
      const __m512i g0 = _mm512_mask_i32gather_epi64(
          _mm512_setzero_si512(), static_cast<__mmask8>(live), _mm512_castsi512_si256(at), q, 1);
      const __m512i g1 =
          _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), static_cast<__mmask8>(live >> 8),
                                      _mm512_extracti64x4_epi64(at, 1), q, 1);
      const __m512i w = _mm512_permutex2var_epi32(g0, even, g1);
      const __m512i w2 = _mm512_permutex2var_epi32(g0, odd, g1);
      const __m512i pv = _mm512_add_epi32(at, _mm512_set1_epi32(static_cast<int>(p)));
      // w2 reads w's rd (w2[19:15] == w[11:7]), which is not x0
      const __mmask16 reads =
          _mm512_test_epi32_mask(w, f80) &
          _mm512_testn_epi32_mask(_mm512_xor_si512(_mm512_srli_epi32(w2, 8), w), f80);
      const __m512i row = _mm512_and_si512(_mm512_srli_epi32(w2, 2), _mm512_set1_epi32(31));
      const __m512i kinds =
          _mm512_srlv_epi32(_mm512_permutex2var_epi32(kinds_low, row, kinds_high),
                            _mm512_and_si512(_mm512_srli_epi32(w2, 12), _mm512_set1_epi32(7)));
      const __mmask16 whole =
          _mm512_cmpeq_epi32_mask(_mm512_and_si512(w2, _mm512_set1_epi32(3)), _mm512_set1_epi32(3));
      const __mmask16 store = _mm512_test_epi32_mask(kinds, _mm512_set1_epi32(0x100));
      const __mmask16 pair =
          live & reads & whole & (store | _mm512_test_epi32_mask(kinds, _mm512_set1_epi32(1)));
      const __m512i lo = _mm512_mask_mov_epi32(
          _mm512_srli_epi32(w2, 20), store,
          _mm512_ternarylogic_epi32(_mm512_srli_epi32(w2, 7), _mm512_srli_epi32(w2, 20),
                                    _mm512_set1_epi32(31), 0xE4));
      __m512i high, low;
      const __m512i top = _mm512_andnot_si512(c12, w);
      if (direction == Direction::encode) {
        const __m512i sext = _mm512_sub_epi32(_mm512_xor_si512(lo, _mm512_set1_epi32(0x800)),
                                              _mm512_set1_epi32(0x800));
        high = _mm512_add_epi32(_mm512_add_epi32(top, sext), pv);
        low = _mm512_and_si512(high, c12);
      } else {
        const __m512i off = _mm512_sub_epi32(_mm512_or_si512(top, lo), pv);
        high = _mm512_add_epi32(off, _mm512_set1_epi32(0x800));
        low = _mm512_and_si512(off, c12);
      }
      const __m512i new_w = _mm512_ternarylogic_epi32(w, high, c12, 0xE4);
      const __m512i low20 = _mm512_slli_epi32(low, 20);
      const __m512i new_w2 = _mm512_mask_mov_epi32(
          _mm512_ternarylogic_epi32(w2, low20, _mm512_set1_epi32(0xFFFFF), 0xE4), store,
          _mm512_ternarylogic_epi32(
              w2,
              _mm512_ternarylogic_epi32(low20, _mm512_slli_epi32(low, 7),
                                        _mm512_set1_epi32(static_cast<int>(0xFE000000u)), 0xE4),
              _mm512_set1_epi32(0x01FFF07F), 0xE4));
      _mm512_mask_i32scatter_epi64(q, static_cast<__mmask8>(pair), _mm512_castsi512_si256(at),
                                   _mm512_permutex2var_epi32(new_w, low_half, new_w2), 1);
      _mm512_mask_i32scatter_epi64(q, static_cast<__mmask8>(pair >> 8),
                                   _mm512_extracti64x4_epi64(at, 1),
                                   _mm512_permutex2var_epi32(new_w, high_half, new_w2), 1);
    }
  }
};

}  // namespace
}  // namespace branchconv
