// The RISC-V rule with 32-byte AVX2 vectors: the length bits and the
// candidates of 16 halfwords a compare, their bytes' signs gathered and
// thinned to a bit per halfword, the walk over 64 halfwords without a
// branch (walk_groups), then each listed instruction converted in order.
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
    // A halfword's compare sets both its bytes' signs: keep one a halfword.
    const auto bits = [](__m256i is) {
      return _pext_u32(static_cast<uint32_t>(_mm256_movemask_epi8(is)), 0x55555555u);
    };
    starts = jals = auipcs = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
      starts |= uint64_t{bits(_mm256_cmpeq_epi16(_mm256_and_si256(v, three), three))} << (16 * k);
      jals |= uint64_t{bits(_mm256_cmpeq_epi16(_mm256_and_si256(v, jal_mask), jal))} << (16 * k);
      auipcs |= uint64_t{bits(_mm256_cmpeq_epi16(_mm256_and_si256(v, opcode), auipc))} << (16 * k);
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
};

}  // namespace
}  // namespace branchconv
