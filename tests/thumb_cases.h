// Hand-checked cases of the Thumb-2 rule, for the model, the engines, the
// C interface and the programs.
#pragma once

#include <cstdint>
#include <vector>

#include "direction.h"
#include "hand_case.h"

namespace branchconv::testing {

// Instructions are given as their bytes in the stream, two little-endian
// halfwords h1, h2, in hex.
// Worked out by hand from the rule's text. h1 = 0xF000 | S << 10 | imm10,
// h2 = kind | J1 << 13 | J2 << 11 | imm11 with kind 0xD000 (BL), 0xC000
// (BLX) or 0x9000 (B.W); o = S:I1:I2:imm10:imm11, Ik = NOT(Jk XOR S). So
// BL with o = 0 is F000 F800 ("00 F0 00 F8"), BLX F000 E800, B.W F000 B800.
// o = 0x7FFFFF (S 0, I1 I2 1, J1 J2 0) is F3FF D7FF, o = 0x800000 (S 1, I
// 0, J 0) F400 D000, o = 0xFFFFFF (all 1) F7FF FFFF. B.W's band is v in
// [-2^20 - 256, -256): v = -256 is o = 0xFFFF00, F7FF BF00; -257 is
// 0xFFFEFF, F7FF BEFF; -2^20 - 256 is 0xEFFF00, F5FF BF00; -2^20 - 257 is
// 0xEFFEFF, F5FF BEFF. 00 BF is a 16-bit NOP.
inline const std::vector<HandCase>& thumb_cases() {
  const Direction E = Direction::encode;
  const Direction D = Direction::decode;
  constexpr uint64_t k4G = uint64_t{1} << 32;
  static const std::vector<HandCase> cases = {
      {"BL at 0 moves by 0", E, 0, "00 F0 00 F8", "00 F0 00 F8", true},
      {"BL at 8 moves by p >> 1 = 4", E, 8, "00 F0 00 F8", "00 F0 04 F8", true},
      {"BL at 8 moves back by 4", D, 8, "00 F0 04 F8", "00 F0 00 F8", true},
      {"BL at 6 moves by 3", E, 6, "00 F0 00 F8", "00 F0 03 F8", true},
      {"BLX at 6, p = 2 mod 4, moves by (p >> 1) & ~1 = 2", E, 6, "00 F0 00 E8", "00 F0 02 E8",
       true},
      {"BLX at 6 moves back by 2", D, 6, "00 F0 02 E8", "00 F0 00 E8", true},
      {"BLX at 2 moves by 0", E, 2, "00 F0 00 E8", "00 F0 00 E8", true},
      {"BLX at 8 moves by 4, as BL", E, 8, "00 F0 00 E8", "00 F0 04 E8", true},
      {"BLX with an odd o at 6 moves by 2", E, 6, "00 F0 01 E8", "00 F0 03 E8", true},
      {"imm11 carries into imm10", E, 2, "00 F0 FF FF", "01 F0 00 F8", true},
      {"imm10 carries into I2: J2 goes from 1 to 0 while S is 0", E, 2, "FF F3 FF FF",
       "00 F0 00 F0", true},
      {"imm10 borrows from I2 when decoding", D, 2, "00 F0 00 F0", "FF F3 FF FF", true},
      {"I2 carries into I1: J1 1 to 0, J2 0 to 1", E, 2, "FF F3 FF F7", "00 F0 00 D8", true},
      {"I2 borrows from I1 when decoding", D, 2, "00 F0 00 D8", "FF F3 FF F7", true},
      {"I1 carries into S: S 0 to 1, J1 and J2 stay 0", E, 2, "FF F3 FF D7", "00 F4 00 D0", true},
      {"I1 borrows from S when decoding", D, 2, "00 F4 00 D0", "FF F3 FF D7", true},
      {"S set: imm10 carries into I2, J2 0 to 1", E, 2, "FF F7 FF D7", "00 F4 00 D8", true},
      {"S set: I2 carries into I1, J1 0 to 1, J2 1 to 0", E, 2, "FF F7 FF DF", "00 F4 00 F0", true},
      {"S set: imm10 carries into I2 with I1 set, J2 0 to 1", E, 2, "FF F7 FF F7", "00 F4 00 F8",
       true},
      {"o wraps at 2^24: -1 moves to 0", E, 2, "FF F7 FF FF", "00 F0 00 F8", true},
      {"o wraps below 0 when decoding", D, 2, "00 F0 00 F8", "FF F7 FF FF", true},
      {"BL at 2^25 - 2 moves by 2^24 - 1", E, 0x1FFFFFE, "00 F0 00 F8", "FF F7 FF FF", true},
      {"BL at 2^25 + 2 moves by 1: p >> 1 modulo 2^24", E, 0x2000002, "00 F0 00 F8", "00 F0 01 F8",
       true},
      {"BLX at 2^25 - 2 moves by 2^24 - 2", E, 0x1FFFFFE, "00 F0 00 E8", "FF F7 FE EF", true},
      {"BL at 2^32 + 8 moves by 4", E, k4G + 8, "00 F0 00 F8", "00 F0 04 F8", true},
      {"B.W at the band's bottom, -2^20 - 256, moves up", E, 8, "FF F5 00 BF", "FF F5 04 BF", true},
      {"B.W in the band moves back", D, 8, "FF F5 04 BF", "FF F5 00 BF", true},
      {"B.W at the band's top, -257, wraps to its bottom", E, 2, "FF F7 FF BE", "FF F5 00 BF",
       true},
      {"B.W at the band's bottom wraps back to its top", D, 2, "FF F5 00 BF", "FF F7 FF BE", true},
      {"B.W at -256, above the band, stays", E, 8, "FF F7 00 BF", "FF F7 00 BF", true},
      {"B.W at -256 stays when decoding", D, 8, "FF F7 00 BF", "FF F7 00 BF", true},
      {"B.W at -2^20 - 257, below the band, stays", E, 8, "FF F5 FF BE", "FF F5 FF BE", true},
      {"B.W at -2^20 - 257 stays when decoding", D, 8, "FF F5 FF BE", "FF F5 FF BE", true},
      {"a forward B.W stays", E, 8, "00 F0 00 B9", "00 F0 00 B9", true},
      {"B.W at -2^23, the most negative, stays", E, 8, "00 F4 00 90", "00 F4 00 90", true},
      {"B.W at 2^21 + 2 moves by 1: p >> 1 modulo 2^20", E, 0x200002, "FF F5 00 BF", "FF F5 01 BF",
       true},
      {"B.W at 2^32 + 8 moves by 4 within the band", E, k4G + 8, "FF F5 00 BF", "FF F5 04 BF",
       true},
      {"a conditional B (h2 & 0xD000 == 0x8000) stays", E, 8, "00 F0 00 80", "00 F0 00 80", true},
      {"h2 & 0xD000 == 0x5000 is no match", E, 8, "00 F0 00 78", "00 F0 00 78", true},
      {"h1 F800 (bit 11 set) is no prefix", E, 8, "00 F8 00 F8", "00 F8 00 F8", true},
      {"h1 E800 is no prefix", E, 8, "00 E8 00 F8", "00 E8 00 F8", true},
      {"a 16-bit instruction, then a BL at p + 2", E, 0, "00 BF 00 F0 00 F8", "00 BF 00 F0 01 F8",
       true},
      {"a prefix that matches nothing steps by 2 onto a BL", E, 8, "00 F0 00 80 00 F0 00 F8",
       "00 F0 00 80 00 F0 06 F8", true},
      {"a BL is skipped whole: its h2 F004 is no prefix of a BL at p + 2", E, 8,
       "00 F0 00 F0 00 F8 00 BF", "00 F0 04 F0 00 F8 00 BF", true},
      {"a B.W that stays is skipped whole too", E, 8, "FF F7 00 BF 00 F0 00 F8",
       "FF F7 00 BF 00 F0 06 F8", true},
      {"two BLs in a row move by p >> 1 each", E, 8, "00 F0 00 F8 00 F0 00 F8",
       "00 F0 04 F8 00 F0 06 F8", true},
      {"three bytes left are not looked at", E, 8, "00 BF 00 F0 00", "00 BF 00 F0 00", false},
      {"a BL cut by the stream's end stays", E, 8, "00 F0 00", "00 F0 00", false},
      {"a BL that ends the stream converts", E, 8, "00 BF 00 F0 00 F8", "00 BF 00 F0 05 F8", false},
      {"a stream begun at 1: its first byte stays, the scan starts at 2", E, 1, "AA 00 F0 00 F8",
       "AA 00 F0 01 F8", false},
      {"a stream begun at 3: the scan starts at 4", E, 3, "AA 00 F0 00 F8", "AA 00 F0 02 F8",
       false},
      {"a stream begun at 1 holding a BL from its first byte, off the grid, stays", E, 1,
       "00 F0 00 F8 00", "00 F0 00 F8 00", false},
      {"a stream begun at 2^32 + 1: the scan starts at 2^32 + 2", E, k4G + 1, "AA 00 F0 00 F8",
       "AA 00 F0 01 F8", false},
      {"a stream begun at 1 decodes from 2", D, 1, "AA 00 F0 01 F8", "AA 00 F0 00 F8", false},
  };
  return cases;
}

}  // namespace branchconv::testing
