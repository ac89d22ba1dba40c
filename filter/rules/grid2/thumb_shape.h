// The Thumb-2 rule's shape on the 2-byte grid (skip_scan.h): BL, BLX and
// the far backward B.W, 4 bytes each, two little-endian halfwords h1, h2.
//
// A match is h1 with (h1 & 0xF800) == 0xF000 and h2 with (h2 & 0xD000) one
// of 0xD000 (BL), 0xC000 (BLX) or 0x9000 (B.W, encoding T4); its 24-bit
// offset o is S << 23 | I1 << 22 | I2 << 21 | imm10 << 11 | imm11, where
// S = h1[10], imm10 = h1[9:0], imm11 = h2[10:0] and Ik = NOT(Jk XOR S)
// with J1 = h2[13], J2 = h2[11]. BL's o moves by p >> 1 modulo 2^24, BLX's
// by (p >> 1) & ~1 (it counts from the word-aligned PC). A B.W whose o,
// read as signed, lies in [-2^20 - 256, -256) (a tail call back beyond 256
// halfwords) moves within that band: i = o + 2^20 + 256 moves modulo 2^20;
// any other B.W stays, but is still a match, skipped whole.
//
// The tests read h1[15:11] and h2[15:14] and h2[12], which no conversion
// changes, and B.W's band, which maps onto itself.
//
// Internal linkage, as everything the engines share.
#pragma once

#include <cstdint>

#include "direction.h"

namespace branchconv {
namespace {

struct ThumbShape {
  static constexpr uint32_t kSpan = 4;
  static constexpr uint16_t kCandidateMask = 0xF800, kCandidateValue = 0xF000;
  // h2 & 0xD000 above 0x8000: 0xD000, 0xC000 or 0x9000.
  static constexpr uint16_t kSecondMask = 0xD000, kSecondAbove = 0x8000;
  // B.W's band as o + kBandShift modulo 2^24 below 2^20.
  static constexpr uint32_t kBandShift = (1u << 20) + 256u;

  static uint32_t load_half(const uint8_t* q) { return uint32_t{q[0]} | uint32_t{q[1]} << 8; }
  static void store_half(uint8_t* q, uint32_t h) {
    q[0] = static_cast<uint8_t>(h);
    q[1] = static_cast<uint8_t>(h >> 8);
  }

  // o of the pair (h1, h2). Ik = NOT(Jk XOR S): the J bits, moved to o's
  // bits 22 and 21, flipped where S is 0.
  static uint32_t gather(uint32_t h1, uint32_t h2) {
    const uint32_t s = (h1 >> 10) & 1u;
    const uint32_t j = ((h2 >> 13) & 1u) << 22 | ((h2 >> 11) & 1u) << 21;
    return s << 23 | (j ^ ((s ^ 1u) * 0x600000u)) | (h1 & 0x3FFu) << 11 | (h2 & 0x7FFu);
  }

  // h1 and h2 holding the 24-bit o, their other bits kept; Jk = NOT(Ik XOR
  // S), the same flip as gather's.
  static void scatter(uint32_t o, uint32_t& h1, uint32_t& h2) {
    const uint32_t s = (o >> 23) & 1u;
    const uint32_t j = (o & 0x600000u) ^ ((s ^ 1u) * 0x600000u);
    h1 = (h1 & 0xF800u) | s << 10 | ((o >> 11) & 0x3FFu);
    h2 = (h2 & 0xD000u) | ((j >> 22) & 1u) << 13 | ((j >> 21) & 1u) << 11 | (o & 0x7FFu);
  }

  template <Direction direction>
  static bool convert(uint8_t* q, uint32_t p) {
    uint32_t h1 = load_half(q);
    if ((h1 & 0xF800u) != 0xF000u) return false;
    uint32_t h2 = load_half(q + 2);
    const uint32_t kind = h2 & 0xD000u;
    const uint32_t d = p >> 1;
    uint32_t o = gather(h1, h2);
    if (kind == 0xD000u || kind == 0xC000u) {
      // BLX (bit 12 clear) counts from the word-aligned PC.
      const uint32_t dd = kind == 0xC000u ? d & ~1u : d;
      o = (direction == Direction::encode ? o + dd : o - dd) & 0xFFFFFFu;
    } else if (kind == 0x9000u) {
      const uint32_t i = (o + kBandShift) & 0xFFFFFFu;
      if (i >= (1u << 20)) return true;
      const uint32_t moved = (direction == Direction::encode ? i + d : i - d) & 0xFFFFFu;
      o = (moved - kBandShift) & 0xFFFFFFu;
    } else {
      return false;
    }
    scatter(o, h1, h2);
    store_half(q, h1);
    store_half(q + 2, h2);
    return true;
  }
};

}  // namespace
}  // namespace branchconv
