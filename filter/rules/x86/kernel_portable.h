// The portable kernel: 64-bit words on any host, the scalar listing and
// conversion. The reference for a new kernel (block_core.h gives the
// contract): a mask64 and nothing else.
#pragma once

#include "block_core.h"

namespace branchconv {
namespace {

struct PortableKernel : ScalarListAndConvert {
  // A test for whole groups without opcodes would cost half a mask here and
  // fail on nearly every group of code, so this kernel scans every chunk.
  static constexpr bool kSkipsGroups = false;

  static uint64_t mask64(const uint8_t* p) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t mask = 0;
    for (int w = 0; w < 8; ++w) {
      // Bytes that equal E8 after clearing bit 0 become zero here.
      const uint64_t x = (load_le64(p + 8 * w) & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
      // High bit of each byte set exactly where that byte is zero: adding
      // 7F to the low seven bits sets bit 7 for any non-zero low part, the
      // or adds a set bit 7 of its own, and no carry crosses a byte.
      const uint64_t zero = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
      // Gather the eight high bits into one byte, byte 0 into bit 0: the
      // multiplier's bytes shift bit 8k to 56 + k, and no two products
      // meet in one bit, so nothing carries into the top byte.
      mask |= (((zero >> 7) * 0x0102040810204080ull) >> 56) << (8 * w);
    }
    return mask;
  }
};

}  // namespace
}  // namespace branchconv
