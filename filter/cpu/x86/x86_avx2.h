// The AVX2 kernel: 32-byte scans, a group test, and eight conversions per
// vector by gathers. For files built with AVX2, BMI1, BMI2 and POPCNT (the
// engine, engines_avx2.cpp), run only where the host has them.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "rules/x86/block_core.h"

namespace branchconv {
namespace {

struct Avx2Kernel : OffsetCursor {
  static constexpr bool kSkipsGroups = true;
  using Entry = uint32_t;  // an opcode's offset in its span, a gather's index
  static constexpr bool kListsFoundApart = false;

  // As ScalarListAndConvert::append_indices, with BMI1's tzcnt, defined on
  // zero (64, and _blsr of zero stays zero), and popcnt for the count.
  static uint32_t append_indices(const uint8_t* /*chunk*/, uint64_t mask, Cursor at, Entry* out) {
    const auto count = static_cast<uint32_t>(_mm_popcnt_u64(mask));
    uint64_t rest = mask;
    for (int j = 0; j < 4; ++j) {
      out[j] = at + static_cast<uint32_t>(_tzcnt_u64(rest));
      rest = _blsr_u64(rest);
    }
    for (uint32_t j = 4; rest != 0; ++j, rest = _blsr_u64(rest)) {
      out[j] = at + static_cast<uint32_t>(_tzcnt_u64(rest));
    }
    return count;
  }

  static uint64_t mask64(const uint8_t* p) {
    const __m256i fe = _mm256_set1_epi8(static_cast<char>(0xFE));
    const __m256i e8 = _mm256_set1_epi8(static_cast<char>(0xE8));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto low_bits = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(low, fe), e8)));
    const auto high_bits = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(high, fe), e8)));
    return low_bits | (uint64_t{high_bits} << 32);
  }

  // Whether p[0, kGroup) holds no E8 or E9 byte: a few compares a chunk,
  // cheap beside the listing it spares.
  static bool none_in_group(const uint8_t* p) {
    const __m256i fe = _mm256_set1_epi8(static_cast<char>(0xFE));
    const __m256i e8 = _mm256_set1_epi8(static_cast<char>(0xE8));
    __m256i any = _mm256_setzero_si256();
    for (uint32_t v = 0; v < kGroup / 32; ++v) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * v));
      any = _mm256_or_si256(any, _mm256_cmpeq_epi8(_mm256_and_si256(bytes, fe), e8));
    }
    return _mm256_testz_si256(any, any) != 0;
  }

  // Lanes where x < 2^24 as an unsigned value.
  static __m256i below_2_24(__m256i x) {
    return _mm256_cmpeq_epi32(_mm256_srli_epi32(x, 24), _mm256_setzero_si256());
  }

  // convert_at on eight listed opcodes at a time. The listed operands
  // never share a byte that either rewrite changes, so gathering all eight
  // before storing any is safe.
  template <Direction direction>
  static void convert_list(uint8_t* data, const Entry* tested, uint32_t count, uint32_t position,
                           const ZoneBounds& bounds) {
    const auto splat = [](uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); };
    const __m256i below_e8 = splat(bounds.op[0].below), below_e9 = splat(bounds.op[1].below);
    const __m256i above_e8 = splat(bounds.op[0].above), above_e9 = splat(bounds.op[1].above);
    const __m256i low_reopen_e8 = splat(bounds.op[0].low_reopen);
    const __m256i low_reopen_e9 = splat(bounds.op[1].low_reopen);
    const __m256i high_reopen_e8 = splat(bounds.op[0].high_reopen);
    const __m256i high_reopen_e9 = splat(bounds.op[1].high_reopen);
    const __m256i bit24 = splat(0x1000000u), low25 = splat(0x1FFFFFFu), one = splat(1);
    const __m256i base_position = splat(position);
    const auto* heads = reinterpret_cast<const int*>(data);
    const auto* operands = reinterpret_cast<const int*>(data + 1);
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
      const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tested + j));
      const __m256i head = _mm256_i32gather_epi32(heads, index, 1);  // opcode in the low byte
      const __m256i d = _mm256_i32gather_epi32(operands, index, 1);
      const __m256i is_e9 = _mm256_cmpeq_epi32(_mm256_and_si256(head, one), one);
      const __m256i below = _mm256_blendv_epi8(below_e8, below_e9, is_e9);
      const __m256i above = _mm256_blendv_epi8(above_e8, above_e9, is_e9);
      const __m256i closed_low = _mm256_add_epi32(d, below);
      const __m256i closed_high = _mm256_sub_epi32(d, above);
      const __m256i low = below_2_24(_mm256_add_epi32(closed_low, bit24));
      const __m256i high = below_2_24(closed_high);
      const __m256i u = _mm256_blendv_epi8(closed_high, closed_low, low);
      const __m256i at = _mm256_add_epi32(base_position, index);
      const __m256i moved =
          direction == Direction::encode ? _mm256_add_epi32(u, at) : _mm256_sub_epi32(u, at);
      const __m256i lifted = _mm256_and_si256(_mm256_add_epi32(moved, bit24), low25);
      const __m256i negative =
          _mm256_cmpeq_epi32(_mm256_and_si256(lifted, bit24), _mm256_setzero_si256());
      const __m256i low_reopen = _mm256_blendv_epi8(low_reopen_e8, low_reopen_e9, is_e9);
      const __m256i high_reopen = _mm256_blendv_epi8(high_reopen_e8, high_reopen_e9, is_e9);
      const __m256i reopen = _mm256_blendv_epi8(high_reopen, low_reopen, negative);
      const __m256i reopened = _mm256_add_epi32(lifted, reopen);
      const __m256i result = _mm256_blendv_epi8(d, reopened, _mm256_or_si256(low, high));
      alignas(32) uint32_t out[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(out), result);
      for (int k = 0; k < 8; ++k) std::memcpy(data + tested[j + k] + 1, &out[k], 4);
    }
    ScalarListAndConvert::convert_list<direction>(data, tested + j, count - j, position, bounds);
  }
};

}  // namespace
}  // namespace branchconv
