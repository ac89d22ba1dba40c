// The candidates of a rule on the 2-byte grid with 16-byte NEON vectors:
// 8 halfwords a compare against the shape's mask and value, narrowed to a
// nibble a halfword and listed bit by bit. One lister serves every shape
// (skip_scan.h). Little-endian hosts only, where a loaded halfword is the
// stream's little-endian one.
#pragma once

#include <arm_neon.h>

#include "rules/grid2/skip_scan.h"

namespace branchconv {
namespace {

template <class Shape>
struct NeonGrid2Lister {
  // As ScalarLister::list.
  static uint32_t list(const uint8_t* p, uint32_t base, uint16_t* out) {
    const uint16x8_t mask = vdupq_n_u16(Shape::kCandidateMask);
    const uint16x8_t value = vdupq_n_u16(Shape::kCandidateValue);
    uint32_t count = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const uint8_t* q = p + 32 * k;
      const uint16x8_t a =
          vceqq_u16(vandq_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(q)), mask), value);
      const uint16x8_t b =
          vceqq_u16(vandq_u16(vld1q_u16(reinterpret_cast<const uint16_t*>(q + 16)), mask), value);
      // 16 halfwords' results as bytes, then a nibble each.
      const uint8x16_t bytes = vcombine_u8(vmovn_u16(a), vmovn_u16(b));
      uint64_t nibbles =
          vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
      nibbles &= 0x1111111111111111ull;
      for (; nibbles != 0; nibbles &= nibbles - 1) {
        out[count++] = static_cast<uint16_t>(
            base + 32 * k + 2 * (static_cast<uint32_t>(__builtin_ctzll(nibbles)) >> 2));
      }
    }
    return count;
  }
};

}  // namespace
}  // namespace branchconv
