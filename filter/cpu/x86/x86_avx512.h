// The AVX-512 kernel: a chunk's opcodes in one compare, their entries
// listed by a byte compress, and sixteen conversions per vector by
// gathers. Private to the filter, and only for files built with AVX-512 F,
// BW and VBMI2, BMI1, BMI2 and POPCNT enabled (the engine, and the
// benchmarks of its stages).
#pragma once

#include <immintrin.h>

#include <cstring>

#include "rules/x86/block_core.h"

// GCC 12's AVX-512 intrinsics start some results from an undefined vector
// and then warn that it may be used uninitialised; nothing here reads one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace branchconv {
namespace {

struct Avx512Kernel {
  static constexpr bool kSkipsGroups = true;
  // Twice an opcode's offset in its span plus the opcode's low bit: below
  // 2 * kSpan, and half the width of an offset, so that listing a chunk
  // costs half-width vectors.
  using Entry = uint16_t;
  static_assert(2 * kSpan <= 0x10000, "an entry, below 2 * kSpan, fits 16 bits");
  static_assert(kListSlack >= 16, "append_indices writes sixteen entries whatever the count");
  // A chunk's entries less their low byte: 2 * its offset in the span in
  // every 16-bit lane, kept in a register from chunk to chunk (below
  // 2 * kSpan, so no lane wraps).
  using Cursor = __m256i;
  static Cursor first_chunk() { return _mm256_setzero_si256(); }
  static Cursor next_chunk(Cursor at, uint32_t chunks) {
    return _mm256_add_epi16(at, _mm256_set1_epi16(static_cast<short>(128 * chunks)));
  }

  static uint64_t mask64(const uint8_t* p) {
    const __m512i bytes = _mm512_loadu_si512(p);
    return _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(bytes, _mm512_set1_epi8(static_cast<char>(0xFE))),
        _mm512_set1_epi8(static_cast<char>(0xE8)));
  }

  static bool none_in_group(const uint8_t* p) {
    uint64_t any = 0;
    for (uint32_t v = 0; v < kGroup / 64; ++v) any |= mask64(p + 64 * v);
    return any == 0;
  }

  // Tested bits are at least four apart, so a chunk lists at most sixteen.
  // Carrying the low bit in the entry spares the conversion a gather of the
  // opcodes. One xor makes every opcode byte its own entry's low byte
  // (2i ^ E8 ^ chunk[i] is 2i for E8 and 2i + 1 for E9), the compress puts
  // the tested ones first, and all sixteen slots are written whatever the
  // count, with no loop over the bits.
  static uint32_t append_indices(const uint8_t* chunk, uint64_t mask, Cursor at, uint16_t* out) {
    const __m512i doubled_iota_e8 = _mm512_xor_si512(
        _mm512_set_epi8(126, 124, 122, 120, 118, 116, 114, 112, 110, 108, 106, 104, 102, 100, 98,
                        96, 94, 92, 90, 88, 86, 84, 82, 80, 78, 76, 74, 72, 70, 68, 66, 64, 62, 60,
                        58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26, 24, 22,
                        20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0),
        _mm512_set1_epi8(static_cast<char>(0xE8)));
    // Only operands whose top byte is 00, 01, FE or FF can lie in either
    // side of the rule (a zone is below 2^24); the others (one in six of
    // the tested ones in code, all of them in a run of E8 or of text) would
    // be stored back unchanged, so they are not listed. Lane i of the load
    // at chunk + 4 is that top byte. Adding 2 modulo 256 takes FE, FF, 00
    // and 01 to 0, 1, 2 and 3 and every other byte to 4 or above, so one
    // unsigned compare below 4 tests all four values.
    static_assert(operands_near_zero(kPlainZones) && operands_near_zero(kZonedZones),
                  "every table's convertible operands have the top bytes listed here");
    const __mmask64 near = _mm512_cmplt_epu8_mask(
        _mm512_add_epi8(_mm512_loadu_si512(chunk + 4), _mm512_set1_epi8(2)), _mm512_set1_epi8(4));
    const __mmask64 listed = _kand_mask64(mask, near);
    const __m512i low_bytes = _mm512_maskz_compress_epi8(
        listed, _mm512_xor_si512(_mm512_loadu_si512(chunk), doubled_iota_e8));
    const __m256i entry =
        _mm256_or_si256(_mm256_cvtepu8_epi16(_mm512_castsi512_si128(low_bytes)), at);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), entry);
    return static_cast<uint32_t>(_mm_popcnt_u64(listed));
  }

  // As append_indices with every opcode found tested, for the chunks
  // without close opcodes. The mask is taken again from the chunk rather
  // than passed as an integer, which measured a few percent faster: the
  // compiler can start the listing's vector work before the test of the
  // chunk is settled.
  static constexpr bool kListsFoundApart = true;
  static uint32_t append_found(const uint8_t* chunk, Cursor at, uint16_t* out) {
    return append_indices(chunk, mask64(chunk), at, out);
  }

  // convert_at on sixteen listed opcodes at a time; the last vector is
  // masked to the count. The listed operands never share a
  // byte that a rewrite changes, so gathering all before storing any is
  // safe. Stores are plain ones (scatters are slow on some hosts that have
  // them), and storing back an unconverted operand is harmless.
  template <Direction direction>
  static void convert_list(uint8_t* data, const uint16_t* tested, uint32_t count, uint32_t position,
                           const ZoneBounds& bounds) {
    const auto splat = [](uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); };
    const __m512i below_e8 = splat(bounds.op[0].below), below_e9 = splat(bounds.op[1].below);
    const __m512i above_e8 = splat(bounds.op[0].above), above_e9 = splat(bounds.op[1].above);
    const __m512i low_reopen_e8 = splat(bounds.op[0].low_reopen);
    const __m512i low_reopen_e9 = splat(bounds.op[1].low_reopen);
    const __m512i high_reopen_e8 = splat(bounds.op[0].high_reopen);
    const __m512i high_reopen_e9 = splat(bounds.op[1].high_reopen);
    const __m512i bit24 = splat(0x1000000u), low25 = splat(0x1FFFFFFu);
    const __m512i one = splat(1), base_position = splat(position);
    const void* operands = data + 1;
    for (uint32_t j = 0; j < count; j += 16) {
      const uint32_t n = count - j < 16 ? count - j : 16;
      const auto live = static_cast<__mmask16>((1u << n) - 1);
      const __m512i entry =
          _mm512_cvtepu16_epi32(_mm512_castsi512_si256(_mm512_maskz_loadu_epi16(live, tested + j)));
      const __m512i index = _mm512_srli_epi32(entry, 1);
      const __mmask16 is_e9 = _mm512_test_epi32_mask(entry, one);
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
      // Read back from memory: two loads and a store a lane, where taking
      // lanes out of the registers costs twice the operations. The empty
      // asm with a memory clobber emits nothing, but the compiler must
      // assume it reads and writes memory, so it keeps the two vector
      // stores and cannot turn the loads after it back into lane
      // extracts. A full vector's loop has a fixed count, so it runs
      // without a check a lane.
      __asm__ volatile("" ::: "memory");
      if (n == 16) {
        for (uint32_t k = 0; k < 16; ++k) std::memcpy(data + at_index[k] + 1, &out[k], 4);
      } else {
        for (uint32_t k = 0; k < n; ++k) std::memcpy(data + at_index[k] + 1, &out[k], 4);
      }
    }
  }
};

}  // namespace
}  // namespace branchconv
