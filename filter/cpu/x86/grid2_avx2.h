// The rules on the 2-byte grid with 32-byte AVX2 vectors. The lister: 16
// halfwords a compare against the shape's mask and value, gathered into a
// mask of 64 halfwords and listed bit by bit; one lister serves every
// shape (skip_scan.h). For Thumb-2 (scan_pairs), the matches of 16
// halfwords two compares, the taken ones listed bit by bit, then
// converted 8 at a time: gathered, worked out in vectors and stored back
// one by one.
#pragma once

#include <immintrin.h>

#include "byte_order.h"
#include "rules/grid2/skip_scan.h"
#include "rules/grid2/thumb_shape.h"

namespace branchconv {
namespace {

template <class Shape>
struct Avx2Grid2Lister {
  // As ScalarLister::list.
  static uint32_t list(const uint8_t* p, uint32_t base, uint16_t* out) {
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(Shape::kCandidateMask));
    const __m256i value = _mm256_set1_epi16(static_cast<short>(Shape::kCandidateValue));
    uint64_t listed = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      // A halfword's compare sets both its bytes' signs: keep one a halfword.
      const auto bytes = static_cast<uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(v, mask), value)));
      listed |= uint64_t{_pext_u32(bytes, 0x55555555u)} << (16 * k);
    }
    uint32_t count = 0;
    for (; listed != 0; listed &= listed - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(listed)));
    }
    return count;
  }
};

// The halfwords of p[0, 128) that begin a match of a shape with
// kSecondMask (scan_pairs): candidates of 16 halfwords a compare, and the
// halfwords after them, loaded 2 bytes on, another (unsigned, as signed
// with the top bits flipped); two vectors' packed to a byte a halfword,
// their 64-bit halves put back in order, one bit a halfword.
template <class Shape>
inline uint64_t avx2_pair_matches(const uint8_t* p) {
  const __m256i first_mask = _mm256_set1_epi16(static_cast<short>(Shape::kCandidateMask));
  const __m256i first = _mm256_set1_epi16(static_cast<short>(Shape::kCandidateValue));
  const __m256i second_mask = _mm256_set1_epi16(static_cast<short>(Shape::kSecondMask));
  const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i second = _mm256_set1_epi16(static_cast<short>(Shape::kSecondAbove ^ 0x8000u));
  const auto at = [](const uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  };
  const auto is = [&](const uint8_t* q) {
    return _mm256_and_si256(
        _mm256_cmpeq_epi16(_mm256_and_si256(at(q), first_mask), first),
        _mm256_cmpgt_epi16(_mm256_xor_si256(_mm256_and_si256(at(q + 2), second_mask), top),
                           second));
  };
  uint64_t matches = 0;
  for (unsigned k = 0; k < 2; ++k) {
    const uint8_t* q = p + 64 * k;
    matches |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(
                   _mm256_permute4x64_epi64(_mm256_packs_epi16(is(q), is(q + 32)), 0xD8)))}
               << (32 * k);
  }
  return matches;
}

// Thumb-2's kernel of scan_pairs.
struct Avx2Thumb {
  using Shape = ThumbShape;

  static uint64_t matches(const uint8_t* p) { return avx2_pair_matches<ThumbShape>(p); }

  static uint32_t list(uint64_t taken, uint32_t base, uint16_t* out) {
    uint32_t count = 0;
    for (; taken != 0; taken &= taken - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(taken)));
    }
    return count;
  }

  // ThumbShape::convert on 8 lanes, each the word h1 | h2 << 16, as
  // Avx512Thumb::convert; every lane is stored, as it was where it does not
  // change (a B.W out of its band).
  template <Direction direction>
  static void convert(uint8_t* q, const uint16_t* listed, uint32_t count, uint32_t p) {
    const auto set = [](uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); };
    const auto bits = [&](__m256i v, uint32_t mask) { return _mm256_and_si256(v, set(mask)); };
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    alignas(32) uint32_t out[8];
    for (uint32_t j = 0; j < count; j += 8) {
      const uint32_t n = count - j < 8 ? count - j : 8;
      const __m256i at =
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(listed + j)));
      const __m256i w = _mm256_mask_i32gather_epi32(zero, reinterpret_cast<const int*>(q), at,
                                                    _mm256_cmpgt_epi32(set(n), lanes), 1);
      const __m256i d = _mm256_srli_epi32(_mm256_add_epi32(at, set(p)), 1);
      // o[10:0] = h2[10:0], o[20:11] = h1[9:0], o[23] = S = h1[10];
      // o[22] = NOT(J1 XOR S), o[21] = NOT(J2 XOR S) from h2[13], h2[11]
      const __m256i s = _mm256_srai_epi32(_mm256_slli_epi32(w, 21), 31);
      const __m256i j_bits = _mm256_or_si256(bits(_mm256_srli_epi32(w, 7), 0x400000),
                                             bits(_mm256_srli_epi32(w, 6), 0x200000));
      const __m256i o = _mm256_or_si256(
          _mm256_or_si256(bits(_mm256_srli_epi32(w, 16), 0x7FF),
                          bits(_mm256_slli_epi32(w, 11), 0x1FF800)),
          _mm256_or_si256(_mm256_xor_si256(j_bits, _mm256_andnot_si256(s, set(0x600000))),
                          bits(s, 0x800000)));
      // h2[15:12]: BL 0xD, BLX 0xC (bit 12 clear), B.W 0x9 (bit 14 clear)
      const __m256i blx = _mm256_cmpeq_epi32(bits(w, 0x10000000), zero);
      const __m256i bw = _mm256_cmpeq_epi32(bits(w, 0x40000000), zero);
      const __m256i dd = _mm256_andnot_si256(bits(blx, 1), d);
      const __m256i shift = bits(bw, ThumbShape::kBandShift);
      // o + shift for a B.W: its i, in the band when below 2^20 modulo 2^24
      const __m256i i = _mm256_add_epi32(o, shift);
      const __m256i stays = _mm256_andnot_si256(_mm256_cmpeq_epi32(bits(i, 0xF00000), zero), bw);
      const __m256i moved_i =
          direction == Direction::encode ? _mm256_add_epi32(i, dd) : _mm256_sub_epi32(i, dd);
      const __m256i moved = _mm256_sub_epi32(
          _mm256_and_si256(moved_i, _mm256_or_si256(_mm256_xor_si256(bw, set(~0u)), set(0xFFFFF))),
          shift);
      // Back: h1[10:0] = S, o[20:11]; h2[10:0] = o[10:0]; h2[11] and h2[13]
      // = NOT(I2 XOR S), NOT(I1 XOR S) from o[21] and o[22].
      const __m256i s_new = _mm256_srai_epi32(_mm256_slli_epi32(moved, 8), 31);
      const __m256i i_bits = _mm256_or_si256(bits(_mm256_slli_epi32(moved, 6), 0x08000000),
                                             bits(_mm256_slli_epi32(moved, 7), 0x20000000));
      const __m256i back = _mm256_or_si256(
          _mm256_or_si256(bits(_mm256_srli_epi32(moved, 11), 0x3FF),
                          bits(_mm256_srli_epi32(moved, 13), 0x400)),
          _mm256_or_si256(bits(_mm256_slli_epi32(moved, 16), 0x07FF0000),
                          _mm256_xor_si256(i_bits, _mm256_andnot_si256(s_new, set(0x28000000)))));
      const __m256i converted = _mm256_or_si256(bits(w, 0xD000F800), back);
      _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(converted, w, stays));
      for (uint32_t k = 0; k < n; ++k) store_le32(q + listed[j + k], out[k]);
    }
  }
};

}  // namespace
}  // namespace branchconv
