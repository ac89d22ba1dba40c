// Hand-checked cases of the ARM64 rule, for the model, the engines, the C
// interface and the program branchconv-arm64.
#pragma once

#include <cstdint>
#include <vector>

#include "direction.h"
#include "hand_case.h"

namespace branchconv::testing {

// Words are given as their bytes, little-endian, in hex.
// Worked out by hand from the rule's text. BL imm26 is the low 26 bits;
// ADRP's page count has its low 2 bits in bits 30:29 and its high 19 in
// bits 23:5, so ADRP x0 with page count c is 90000000 | (c & 3) << 29 |
// (c >> 2) << 5.
inline const std::vector<HandCase>& arm64_cases() {
  // Each row gives a name, direction, stream offset, input bytes and expected bytes; the closing
  // flag is true only when offset and length are both multiples of 4, so a row with a cut word at
  // either end must say false. A word moves by its own position p, the offset plus its index: p >>
  // 2 for BL, p >> 12 for ADRP, added on encode and subtracted on decode. For example, F00FFFE0 at
  // 4096 has low bits 3 and high bits 0x7FFF, so page count 2^17 - 1; adding 1 wraps to -2^17,
  // which is 90F00000.
  static const std::vector<HandCase> cases = {
      {"BL at 0 moves by 0", Direction::encode, 0, "01 00 00 94", "01 00 00 94", true},
      {"BL at 4 moves by 1", Direction::encode, 0, "1F 20 03 D5 01 00 00 94",
       "1F 20 03 D5 02 00 00 94", true},
      {"BL at 4 back by 1", Direction::decode, 0, "1F 20 03 D5 02 00 00 94",
       "1F 20 03 D5 01 00 00 94", true},
      {"BL imm26 wraps at 2^26", Direction::encode, 4, "FF FF FF 97", "00 00 00 94", true},
      {"BL imm26 wraps below 0", Direction::decode, 4, "00 00 00 94", "FF FF FF 97", true},
      {"BL at 2^28 - 4 moves by 2^26 - 1", Direction::encode, (uint64_t{1} << 28) - 4,
       "01 00 00 94", "00 00 00 94", true},
      {"BL at 2^28 moves by 2^26, nothing", Direction::encode, uint64_t{1} << 28, "01 00 00 94",
       "01 00 00 94", true},
      {"BL at 2^32 + 4 moves by 1", Direction::encode, (uint64_t{1} << 32) + 4, "01 00 00 94",
       "02 00 00 94", true},
      {"ADRP at 4096 moves by one page into immlo", Direction::encode, 4096, "11 00 00 90",
       "11 00 00 B0", true},
      {"ADRP keeps Rd and bit 31's class, only its page count moves", Direction::decode, 4096,
       "11 00 00 B0", "11 00 00 90", true},
      {"ADRP below 4096 does not move", Direction::encode, 4092, "00 00 00 90", "00 00 00 90",
       true},
      {"ADRP: p >> 12 carries between neighbours", Direction::encode, 4088,
       "00 00 00 90 00 00 00 90 00 00 00 90", "00 00 00 90 00 00 00 90 00 00 00 B0", true},
      {"ADRP 2^17 - 1 wraps to -2^17", Direction::encode, 4096, "E0 FF 0F F0", "00 00 F0 90", true},
      {"ADRP -2^17 wraps back to 2^17 - 1", Direction::decode, 4096, "00 00 F0 90", "E0 FF 0F F0",
       true},
      {"ADRP -2^17 converts", Direction::encode, 4096, "00 00 F0 90", "00 00 F0 B0", true},
      {"ADRP 2^17 is outside and stays", Direction::encode, 4096, "00 00 10 90", "00 00 10 90",
       true},
      {"ADRP -2^17 - 1 is outside and stays", Direction::decode, 4096, "E0 FF EF F0", "E0 FF EF F0",
       true},
      {"ADRP at 2^29 moves by 2^17: 0 wraps to -2^17", Direction::encode, uint64_t{1} << 29,
       "00 00 00 90", "00 00 F0 90", true},
      {"ADRP at 2^30 moves by 2^18, nothing", Direction::encode, (uint64_t{1} << 30), "00 00 00 90",
       "00 00 00 90", true},
      {"ADRP at 2^30 + 2^12 moves by 1", Direction::encode, (uint64_t{1} << 30) + 4096,
       "00 00 00 90", "00 00 00 B0", true},
      {"B is never converted", Direction::encode, 4096, "01 00 00 14", "01 00 00 14", true},
      {"ADR is never converted", Direction::encode, 4096, "00 00 00 10", "00 00 00 10", true},
      {"a word split by the stream's end stays", Direction::encode, 4096, "01 00 00 94 01 00 00",
       "01 04 00 94 01 00 00", false},
      {"a stream begun at 2: its first two bytes are no word", Direction::encode, 2,
       "00 94 01 00 00 94", "00 94 02 00 00 94", false},
      {"a stream begun at 2 of two bytes stays", Direction::encode, 2, "00 94", "00 94", false},
      {"B beside BL at 4 and 8", Direction::encode, 0, "01 00 00 14 01 00 00 94 FF FF FF 97",
       "01 00 00 14 02 00 00 94 01 00 00 94", true},
      {"ADRP at 0 moves by nothing", Direction::decode, 0, "00 00 10 90 E0 FF 0F F0",
       "00 00 10 90 E0 FF 0F F0", true},
      {"three bytes after a word stay", Direction::decode, 0, "1F 20 03 D5 01 00 00 94 01 00 00",
       "1F 20 03 D5 00 00 00 94 01 00 00", false},
  };
  // The table is built on the first call and lives until the program ends, so callers may keep the
  // reference. Rows flagged true are also run deep in a buffer at an offset equal to their own
  // modulo 2^30. That keeps the expected bytes valid because BL repeats every 2^28 bytes and ADRP
  // every 2^18 pages, or 2^30 bytes: 2^32 + 4 becomes 4, and BL still moves by 1. Keep at least
  // three rows at offset 0, since the one-shot C interface test requires that many.
  return cases;
}

}  // namespace branchconv::testing
