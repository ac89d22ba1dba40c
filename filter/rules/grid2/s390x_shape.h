// The s390x rule's instructions on the 2-byte grid (branchconv-s390x), as a
// shape of skip_scan.h; private to the filter.
//
// A position p matches, with 6 bytes of the stream from it, when its first
// byte b0 and x, the low 4 bits of the byte at p + 1, name an instruction
// of the RIL format with a relative-long operand:
//   b0 = 0xC0, x in {0, 4, 5}: LARL, BRCL, BRASL;
//   b0 = 0xC4, x in {2, 4, 5, 6, 7, 8, 0xB, 0xC, 0xD, 0xE, 0xF}: the
//     relative-long loads and stores;
//   b0 = 0xC6, x in {0, 2, 4, 5, 6, 7, 8, 0xA, 0xC, 0xD, 0xE, 0xF}: the
//     relative-long compares (and the prefetch);
// and the big-endian signed 32-bit operand v at p + 2, counted in
// halfwords, lies in [-2^24, 2^24). Then v becomes wrap25(v +- (p >> 1)),
// the value of that range congruent to it modulo 2^25, and the match is
// skipped whole; otherwise the next position is p + 2. The range maps onto
// itself, and b0 and x stay, so decoding finds the matches encoding made.
// Only p >> 1 modulo 2^25 enters, so an offset modulo 2^32 is exact.
#pragma once

#include <cstdint>

#include "byte_order.h"
#include "direction.h"

namespace branchconv {
namespace {

struct S390xShape {
  static constexpr uint32_t kSpan = 6;

  // b0 & 0xF9 == 0xC0 takes C0, C2, C4 and C6; C2 (none of whose x is
  // listed) only costs the exact test. The byte at p + 1 is not narrowed:
  // the lists leave out only x = 1, 3 and 9.
  static constexpr uint16_t kCandidateMask = 0x00F9, kCandidateValue = 0x00C0;

  // Bit x of 16-bit row (b0 >> 1) & 3 is set for the listed x of b0: C0's
  // row 0, C2's row 1 (empty), C4's row 2, C6's row 3.
  static constexpr uint64_t kListed =
      uint64_t{0x0031} | uint64_t{0x0000} << 16 | uint64_t{0xF9F4} << 32 | uint64_t{0xF5F5} << 48;

  // Whether b0 and the byte after it name one of the rule's instructions.
  static bool listed(uint32_t b0, uint32_t b1) {
    if ((b0 & 0xF9u) != 0xC0u) return false;
    return (kListed >> (((b0 >> 1) & 3u) * 16 + (b1 & 0xFu))) & 1u;
  }

  template <Direction direction>
  static bool convert(uint8_t* q, uint32_t p) {
    if (!listed(q[0], q[1])) return false;
    // v + 2^24 below 2^25: v in [-2^24, 2^24)
    const uint32_t biased = load_be32(q + 2) + (1u << 24);
    if (biased >= (1u << 25)) return false;
    const uint32_t d = p >> 1;
    const uint32_t moved = (direction == Direction::encode ? biased + d : biased - d) & 0x1FFFFFFu;
    store_be32(q + 2, moved - (1u << 24));
    return true;
  }
};

}  // namespace
}  // namespace branchconv
