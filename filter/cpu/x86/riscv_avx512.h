// The RISC-V rule with 64-byte AVX-512 vectors: the length bits and the
// candidates of 32 halfwords a compare, the walk over 64 of them without a
// branch (walk_groups), the offsets of the listed ones compressed into
// place, then each converted in order without a branch on what it is.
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
    uint64_t s[2], j[2], a[2];
    for (unsigned h = 0; h < 2; ++h) {
      const __m512i v = _mm512_loadu_si512(p + 64 * h);
      s[h] = _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, three), three);
      j[h] = _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, jal_mask), jal);
      a[h] = _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, opcode), auipc);
    }
    starts = s[0] | s[1] << 32;
    jals = j[0] | j[1] << 32;
    auipcs = a[0] | a[1] << 32;
  }

  // The byte offsets of the listed halfwords, 32 at a time: compressed in
  // a register, stored whole, and counted.
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    const __m512i even =
        _mm512_set_epi16(62, 60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38, 36, 34, 32, 30, 28, 26,
                         24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const auto half = static_cast<__mmask32>(listed);
    const __m512i low = _mm512_add_epi16(even, _mm512_set1_epi16(static_cast<short>(base)));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(half, low));
    const auto n = static_cast<uint32_t>(__builtin_popcount(half));
    const __m512i high = _mm512_add_epi16(low, _mm512_set1_epi16(64));
    _mm512_storeu_si512(out + n,
                        _mm512_maskz_compress_epi16(static_cast<__mmask32>(listed >> 32), high));
    return static_cast<uint32_t>(__builtin_popcountll(listed));
  }
};

}  // namespace
}  // namespace branchconv
