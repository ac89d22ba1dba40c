// The AVX-512 kernel; private to the filter, and only for files built with
// AVX-512 F, BW, VBMI2 and BMI2 enabled (the engine, and its stage benchmark).
#pragma once

#include <immintrin.h>

#include <cstring>

#include "block_core.h"

// GCC 12's AVX-512 intrinsics start some results from an undefined vector
// and then warn that it may be used uninitialised; nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace branchconv {
namespace {

struct Avx512Kernel {
  static constexpr bool kSkipsGroups = true;

  static uint64_t mask64(const uint8_t* p) {
    const __m512i bytes = _mm512_loadu_si512(p);
    return _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xFE))),
        _mm512_set1_epi8(static_cast<char>(0xE8)));
  }

  static bool none_in_group(const uint8_t* p) {
    const __m512i fe = _mm512_set1_epi8(static_cast<char>(0xFE));
    const __m512i e8 = _mm512_set1_epi8(static_cast<char>(0xE8));
    __mmask64 any = 0;
    for (uint32_t v = 0; v < kGroup / 64; ++v) {
      const __m512i bytes = _mm512_loadu_si512(p + 64 * v);
      any |= _mm512_cmpeq_epi8_mask(_mm512_and_si512(bytes, fe), e8);
    }
    return any == 0;
  }

  // Tested bits are at least four apart, so a chunk lists at most sixteen.
  // The compress puts their byte indices first, each with bit 7 set for E9,
  // and all sixteen slots are written whatever the count, with no loop over
  // the bits. Listed entries carry the opcode's low bit in bit 31 (offsets in
  // a block stay below 2^31), which spares the conversion a gather of the
  // opcodes.
  static constexpr uint32_t kE9Flag = 0x80000000u;
  static uint32_t append_indices(const uint8_t* chunk, uint64_t mask, uint32_t base,
                                 uint32_t* out) {
    const __m512i iota = _mm512_set_epi8(
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
        40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
        17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __mmask64 e9 = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(chunk),
                                                _mm512_set1_epi8(static_cast<char>(0xE9)));
    const __m512i marked =
        _mm512_mask_blend_epi8(e9, iota, _mm512_or_si512(iota, _mm512_set1_epi8(-128)));
    const __m512i listed = _mm512_maskz_compress_epi8(mask, marked);
    const __m512i wide = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(listed));
    const __m512i flag = _mm512_slli_epi32(_mm512_srli_epi32(wide, 7), 31);
    const __m512i index = _mm512_add_epi32(_mm512_and_si512(wide, _mm512_set1_epi32(0x7F)),
                                           _mm512_set1_epi32(static_cast<int>(base)));
    _mm512_storeu_si512(out, _mm512_or_si512(index, flag));
    return static_cast<uint32_t>(_mm_popcnt_u64(mask));
  }

  // The operand rule of convert_at on sixteen listed opcodes at a time; the
  // last vector is masked to the count. The listed operands never share a
  // byte that a rewrite changes, so gathering all before storing any is
  // safe. Stores are plain ones (scatters are slow on some hosts that have
  // them), and storing back an unconverted operand is harmless.
  template <Direction direction>
  static void convert_list(uint8_t* data, const uint32_t* tested, uint32_t count, uint32_t position,
                           const Rules& rules) {
    const auto splat = [](uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); };
    const __m512i below_e8 = splat(rules.op[0].below), below_e9 = splat(rules.op[1].below);
    const __m512i above_e8 = splat(rules.op[0].above), above_e9 = splat(rules.op[1].above);
    const __m512i low_reopen_e8 = splat(rules.op[0].low_reopen);
    const __m512i low_reopen_e9 = splat(rules.op[1].low_reopen);
    const __m512i high_reopen_e8 = splat(rules.op[0].high_reopen);
    const __m512i high_reopen_e9 = splat(rules.op[1].high_reopen);
    const __m512i bit24 = splat(0x1000000u), low25 = splat(0x1FFFFFFu);
    const __m512i flag = splat(kE9Flag), base_position = splat(position);
    const void* operands = data + 1;
    for (uint32_t j = 0; j < count; j += 16) {
      const uint32_t n = count - j < 16 ? count - j : 16;
      const auto live = static_cast<__mmask16>((1u << n) - 1);
      const __m512i entry = _mm512_maskz_loadu_epi32(live, tested + j);
      const __m512i index = _mm512_andnot_si512(flag, entry);
      const __mmask16 is_e9 = _mm512_test_epi32_mask(entry, flag);
      const __m512i d =
          _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, index, operands, 1);
      const __m512i below = _mm512_mask_blend_epi32(is_e9, below_e8, below_e9);
      const __m512i above = _mm512_mask_blend_epi32(is_e9, above_e8, above_e9);
      const __m512i closed_low = _mm512_add_epi32(d, below);
      const __m512i closed_high = _mm512_sub_epi32(d, above);
      const __mmask16 low = _mm512_cmplt_epu32_mask(_mm512_add_epi32(closed_low, bit24), bit24);
      const __mmask16 high = _mm512_cmplt_epu32_mask(closed_high, bit24);
      const __m512i u = _mm512_mask_blend_epi32(low, closed_high, closed_low);
      const __m512i at = _mm512_add_epi32(base_position, index);
      const __m512i moved =
          direction == Direction::encode ? _mm512_add_epi32(u, at) : _mm512_sub_epi32(u, at);
      const __m512i lifted = _mm512_and_si512(_mm512_add_epi32(moved, bit24), low25);
      const __mmask16 negative = _mm512_testn_epi32_mask(lifted, bit24);
      const __m512i low_reopen = _mm512_mask_blend_epi32(is_e9, low_reopen_e8, low_reopen_e9);
      const __m512i high_reopen = _mm512_mask_blend_epi32(is_e9, high_reopen_e8, high_reopen_e9);
      const __m512i reopened =
          _mm512_add_epi32(lifted, _mm512_mask_blend_epi32(negative, high_reopen, low_reopen));
      const __m512i result =
          _mm512_mask_blend_epi32(static_cast<__mmask16>(low | high), d, reopened);
      alignas(64) uint32_t out[16], at_index[16];
      _mm512_store_si512(out, result);
      _mm512_store_si512(at_index, index);
      for (uint32_t k = 0; k < n; ++k) std::memcpy(data + at_index[k] + 1, &out[k], 4);
    }
  }
};

}  // namespace
}  // namespace branchconv
