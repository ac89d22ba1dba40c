// The RISC-V rule with 16-byte NEON vectors, which every aarch64 build has:
// deinterleaving loads put the low and the high bytes of 16 halfwords in a
// vector each, so the length bits and the candidates are byte compares, a
// lane a halfword; each compare's lanes are weighted by their bit and added
// pairwise into a 64-bit mask, as NEON has no byte-sign gather. Then the
// walk over 64 halfwords without a branch (walk_groups), and each listed
// instruction converted in order.
#pragma once

#include <arm_neon.h>

#include "rules/riscv/riscv_rule.h"

namespace branchconv {
namespace {

struct NeonRiscv {
  // Bit j of each mask is lane j of the 64 lanes of four compares: each
  // lane keeps its bit of a byte (1, 2, ... 128, twice a vector), and three
  // pairwise adds sum eight lanes into a byte, in lane order.
  static uint8x16_t weighted(uint8x16_t is) {
    static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                             1, 2, 4, 8, 16, 32, 64, 128};
    return vandq_u8(is, vld1q_u8(kWeights));
  }
  // Four compares of 16 lanes, weighted, as 16 bytes of which the first
  // four bytes hold the first's 16 bits, and so on.
  static uint8x16_t quarter_sums(const uint8x16_t is[4]) {
    return vpaddq_u8(vpaddq_u8(weighted(is[0]), weighted(is[1])),
                     vpaddq_u8(weighted(is[2]), weighted(is[3])));
  }

  static void masks(const uint8_t* p, uint64_t& starts, uint64_t& jals, uint64_t& auipcs) {
    const uint8x16_t three = vdupq_n_u8(3), opcode = vdupq_n_u8(kOpcode);
    const uint8x16_t jal = vdupq_n_u8(kJalX0), auipc = vdupq_n_u8(kAuipc);
    const uint8x16_t jal_high = vdupq_n_u8(0x0F);
    uint8x16_t s[4], j[4], a[4];
    for (unsigned k = 0; k < 4; ++k) {
      // val[0]: the low bytes of halfwords 16k to 16k + 15, val[1] their
      // high bytes; the stream's byte order whatever the host's.
      const uint8x16x2_t v = vld2q_u8(p + 32 * k);
      const uint8x16_t low7 = vandq_u8(v.val[0], opcode);
      s[k] = vceqq_u8(vandq_u8(v.val[0], three), three);
      // JAL ra and x0: the low 7 bits a JAL's, bits 8 to 11 clear (bit 7
      // is rd's lowest, which tells ra from x0).
      j[k] = vbicq_u8(vceqq_u8(low7, jal), vtstq_u8(v.val[1], jal_high));
      a[k] = vceqq_u8(low7, auipc);
    }
    const uint64x2_t starts_jals =
        vreinterpretq_u64_u8(vpaddq_u8(quarter_sums(s), quarter_sums(j)));
    const uint8x16_t auipc_sums = quarter_sums(a);
    starts = vgetq_lane_u64(starts_jals, 0);
    jals = vgetq_lane_u64(starts_jals, 1);
    auipcs = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(auipc_sums, auipc_sums)), 0);
  }

  // The offsets of the listed halfwords, four a step: a step stores four
  // whatever is left, so the loop's branch follows the count rather than
  // each bit, and up to three stores past the count land in the list's
  // spare vector, to be overwritten or ignored.
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    const auto count = static_cast<uint32_t>(__builtin_popcountll(listed));
    // Bit 63 keeps the count of trailing zeros defined once listed runs
    // out, and changes nothing before: a set bit is at most 63.
    const auto next = [&listed, base]() {
      const auto j = static_cast<uint32_t>(__builtin_ctzll(listed | 1ull << 63));
      listed &= listed - 1;
      return static_cast<uint16_t>(base + 2 * j);
    };
    for (uint32_t i = 0; i < count; i += 4) {
      out[i] = next();
      out[i + 1] = next();
      out[i + 2] = next();
      out[i + 3] = next();
    }
    return count;
  }
};

}  // namespace
}  // namespace branchconv
