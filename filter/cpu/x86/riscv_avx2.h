// The RISC-V rule with 32-byte AVX2 vectors: the length bits and the
// candidates of 16 halfwords a compare, two compares packed to a byte per
// halfword and their signs gathered, the walk over 64 halfwords without a
// branch (walk_groups), then the listed instructions converted 8 at a
// time, gathered, worked out in vectors and stored back one by one in
// their order.
#pragma once

#include <immintrin.h>

#include "rules/riscv/riscv_rule.h"

namespace branchconv {
namespace {

struct Avx2Riscv {
  static void masks(const uint8_t* p, uint64_t& starts, uint64_t& jals, uint64_t& auipcs) {
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i jal_mask = _mm256_set1_epi16(0xF7F), jal = _mm256_set1_epi16(kJalX0);
    const __m256i opcode = _mm256_set1_epi16(kOpcode), auipc = _mm256_set1_epi16(kAuipc);
    // Two vectors' compares packed to a byte a halfword, their 64-bit
    // halves put back in order, one bit a halfword: 32 halfwords.
    const auto bits = [](__m256i a, __m256i b) {
      return static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
    };
    starts = jals = auipcs = 0;
    for (unsigned k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k));
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * k + 32));
      const auto is = [&](__m256i mask, __m256i value) {
        return bits(_mm256_cmpeq_epi16(_mm256_and_si256(v, mask), value),
                    _mm256_cmpeq_epi16(_mm256_and_si256(u, mask), value));
      };
      starts |= uint64_t{is(three, three)} << (32 * k);
      jals |= uint64_t{is(jal_mask, jal)} << (32 * k);
      auipcs |= uint64_t{is(opcode, auipc)} << (32 * k);
    }
  }

  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    uint32_t count = 0;
    for (; listed != 0; listed &= listed - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(listed)));
    }
    return count;
  }

  // Lanes [0, count) of 8, all ones, as a gather's mask.
  static __m256i first_8(uint32_t count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count < 8 ? count : 8)), lanes);
  }

  static __m256i listed_8(const uint16_t* listed) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(listed)));
  }

  static __m256i bits(__m256i v, int mask) { return _mm256_and_si256(v, _mm256_set1_epi32(mask)); }

  // convert_jal_at on 8 lanes; every lane is stored, as it was where it
  // does not change.
  template <Direction direction>
  static void convert_jals(uint8_t* q, const uint16_t* listed, uint32_t count, uint32_t p) {
    alignas(32) uint32_t out[8];
    for (uint32_t j = 0; j < count; j += 8) {
      const __m256i at = listed_8(listed + j);
      const __m256i w = _mm256_mask_i32gather_epi32(
          _mm256_setzero_si256(), reinterpret_cast<const int*>(q), at, first_8(count - j), 1);
      const __m256i d =
          _mm256_srli_epi32(_mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(p))), 1);
      // o = w[31] << 19 | w[19:12] << 11 | w[20] << 10 | w[30:21]
      const __m256i o =
          _mm256_or_si256(_mm256_or_si256(bits(_mm256_srli_epi32(w, 1), 0x7F800),
                                          bits(_mm256_srli_epi32(w, 12), 0x80000)),
                          _mm256_or_si256(bits(_mm256_srli_epi32(w, 10), 0x400),
                                          _mm256_srli_epi32(_mm256_slli_epi32(w, 1), 22)));
      const __m256i ra = _mm256_cmpeq_epi32(bits(w, kJalTest), _mm256_set1_epi32(kJalRa));
      const __m256i shift = _mm256_andnot_si256(ra, _mm256_set1_epi32(kBandShift));
      const __m256i field = _mm256_or_si256(_mm256_set1_epi32(0x3FFFF), bits(ra, 0xC0000));
      const __m256i i = bits(_mm256_add_epi32(o, shift), 0xFFFFF);
      const __m256i moved_i =
          direction == Direction::encode ? _mm256_add_epi32(i, d) : _mm256_sub_epi32(i, d);
      const __m256i m = _mm256_sub_epi32(_mm256_and_si256(moved_i, field), shift);
      const __m256i change =
          _mm256_or_si256(ra, _mm256_cmpeq_epi32(_mm256_srli_epi32(i, 18), _mm256_setzero_si256()));
      // w[31] = m[19], w[19:12] = m[18:11], w[20] = m[10], w[30:21] = m[9:0]
      const __m256i back =
          _mm256_or_si256(_mm256_or_si256(bits(_mm256_slli_epi32(m, 1), 0xFF000),
                                          _mm256_slli_epi32(_mm256_srli_epi32(m, 19), 31)),
                          _mm256_or_si256(bits(_mm256_slli_epi32(m, 10), 0x100000),
                                          bits(_mm256_slli_epi32(m, 21), 0x7FE00000)));
      const __m256i converted = _mm256_or_si256(bits(w, kJalTest), back);
      _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(w, converted, change));
      const uint32_t n = count - j < 8 ? count - j : 8;
      for (uint32_t k = 0; k < n; ++k) store_le32(q + listed[j + k], out[k]);
    }
  }

  // convert_auipc_at on 8 lanes, each AUIPC and the word after it gathered
  // apart; both words of every lane are stored, as they were where it is
  // no pair, lane after lane, so that a word after an AUIPC that is no
  // pair, the next AUIPC's, is stored before that AUIPC's own.
  template <Direction direction>
  static void convert_auipcs(uint8_t* q, const uint16_t* listed, uint32_t count, uint32_t p) {
    alignas(32) uint32_t his[8], los[8];
    const __m256i c12 = _mm256_set1_epi32(0xFFF), f80 = _mm256_set1_epi32(0xF80);
    const __m256i zero = _mm256_setzero_si256();
    for (uint32_t j = 0; j < count; j += 8) {
      const __m256i at = listed_8(listed + j), live = first_8(count - j);
      const __m256i w =
          _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(q), at, live, 1);
      const __m256i w2 =
          _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(q + 4), at, live, 1);
      const __m256i pv = _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(p)));
      // w2 reads w's rd (w2[19:15] == w[11:7]), which is not x0, and is
      // whole; its kind by opcode row and funct3
      const __m256i no_reads = _mm256_or_si256(
          _mm256_cmpeq_epi32(_mm256_and_si256(w, f80), zero),
          _mm256_xor_si256(
              _mm256_cmpeq_epi32(
                  _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi32(w2, 8), w), f80), zero),
              _mm256_set1_epi32(-1)));
      const __m256i whole = _mm256_cmpeq_epi32(bits(w2, 3), _mm256_set1_epi32(3));
      const __m256i row = _mm256_i32gather_epi32(reinterpret_cast<const int*>(kPartnerRows.row),
                                                 bits(_mm256_srli_epi32(w2, 2), 31), 4);
      const __m256i kinds =
          _mm256_and_si256(_mm256_srlv_epi32(row, bits(_mm256_srli_epi32(w2, 12), 7)),
                           _mm256_andnot_si256(no_reads, whole));
      const __m256i store = _mm256_cmpeq_epi32(bits(kinds, 0x100), _mm256_set1_epi32(0x100));
      const __m256i pair =
          _mm256_xor_si256(_mm256_cmpeq_epi32(bits(kinds, 0x101), zero), _mm256_set1_epi32(-1));
      const __m256i lo =
          _mm256_blendv_epi8(_mm256_srli_epi32(w2, 20),
                             _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(w2, 25), 5),
                                             bits(_mm256_srli_epi32(w2, 7), 31)),
                             store);
      __m256i high, low;
      const __m256i top = _mm256_andnot_si256(c12, w);
      if (direction == Direction::encode) {
        const __m256i sext = _mm256_sub_epi32(_mm256_xor_si256(lo, _mm256_set1_epi32(0x800)),
                                              _mm256_set1_epi32(0x800));
        high = _mm256_add_epi32(_mm256_add_epi32(top, sext), pv);
        low = _mm256_and_si256(high, c12);
      } else {
        const __m256i off = _mm256_sub_epi32(_mm256_or_si256(top, lo), pv);
        high = _mm256_add_epi32(off, _mm256_set1_epi32(0x800));
        low = _mm256_and_si256(off, c12);
      }
      const __m256i new_w =
          _mm256_or_si256(_mm256_and_si256(w, c12), _mm256_andnot_si256(c12, high));
      const __m256i new_w2 = _mm256_blendv_epi8(
          _mm256_or_si256(bits(w2, 0xFFFFF), _mm256_slli_epi32(low, 20)),
          _mm256_or_si256(
              bits(w2, 0x01FFF07F),
              _mm256_or_si256(bits(_mm256_slli_epi32(low, 20), static_cast<int>(0xFE000000u)),
                              _mm256_slli_epi32(bits(low, 31), 7))),
          store);
      _mm256_store_si256(reinterpret_cast<__m256i*>(his), _mm256_blendv_epi8(w, new_w, pair));
      _mm256_store_si256(reinterpret_cast<__m256i*>(los), _mm256_blendv_epi8(w2, new_w2, pair));
      const uint32_t n = count - j < 8 ? count - j : 8;
      for (uint32_t k = 0; k < n; ++k) {
        store_le32(q + listed[j + k], his[k]);
        store_le32(q + listed[j + k] + 4, los[k]);
      }
    }
  }
};

}  // namespace
}  // namespace branchconv
