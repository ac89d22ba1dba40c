// Hand-checked cases of the word rules (ARM, PowerPC, ppc64le, SPARC), for
// the model, the engines, the C interface and the programs.
#pragma once

#include <cstdint>
#include <vector>

#include "branchconv/branchconv.h"
#include "direction.h"
#include "hand_case.h"

namespace branchconv::testing {

// Words are given as their bytes in the stream, in hex: little-endian for
// ARM and ppc64le, big-endian for PowerPC and SPARC.
struct WordCase {
  const char* why;
  int rule;  // a branchconv_rule
  Direction direction;
  uint64_t offset;  // the stream offset of the input's first byte: where the stream began
  const char* input;
  const char* expected;
  bool whole;  // as a HandCase's (hand_case.h): about whole words on the grid
};

// Worked out by hand from the rules' texts. ARM: BL is EB and B is EA in
// the top byte, imm24 below, the band of B is [-2^21 - 1024, -1024), that
// is imm24 from DFFC00 up to FFFBFF. PowerPC bl is 48000001 | field << 2.
// SPARC CALL is 40000000 | the 30-bit field, the range [-2^22, 2^22) is
// the field up to 003FFFFF and from 3FC00000 on. A ppc64le pair is addis
// r2,r12 (3C4C hi) and addi r2,r2 (3842 lo).
inline const std::vector<WordCase>& word_cases() {
  const Direction E = Direction::encode;
  const Direction D = Direction::decode;
  constexpr int A = BRANCHCONV_ARM, P = BRANCHCONV_PPC, L = BRANCHCONV_PPC64LE,
                S = BRANCHCONV_SPARC;
  constexpr uint64_t k4G = uint64_t{1} << 32;
  static const std::vector<WordCase> cases = {
      // ARM
      {"BL at 0 moves by 0", A, E, 0, "05 00 00 EB", "05 00 00 EB", true},
      {"BL at 8 moves by 2", A, E, 8, "05 00 00 EB", "07 00 00 EB", true},
      {"BL imm24 wraps at 2^24", A, E, 4, "FF FF FF EB", "00 00 00 EB", true},
      {"BL imm24 wraps below 0", A, D, 4, "00 00 00 EB", "FF FF FF EB", true},
      {"BL at 2^26 moves by 2^24, nothing", A, E, uint64_t{1} << 26, "05 00 00 EB", "05 00 00 EB",
       true},
      {"BL at 2^32 + 8 moves by 2", A, E, k4G + 8, "05 00 00 EB", "07 00 00 EB", true},
      {"BL under another condition stays", A, E, 8, "05 00 00 1B", "05 00 00 1B", true},
      {"B at -1025, the band's top, wraps to its bottom", A, E, 4, "FF FB FF EA", "00 FC DF EA",
       true},
      {"B at the band's bottom wraps back to its top", A, D, 4, "00 FC DF EA", "FF FB FF EA", true},
      {"B at the band's bottom moves up", A, E, 4, "00 FC DF EA", "01 FC DF EA", true},
      {"B at -1024 is outside and stays", A, E, 4, "00 FC FF EA", "00 FC FF EA", true},
      {"B below the band stays", A, E, 4, "FF FB DF EA", "FF FB DF EA", true},
      {"a forward B stays", A, E, 4, "10 00 00 EA", "10 00 00 EA", true},
      {"B at 2^32 + 8 moves by 2 within the band", A, E, k4G + 8, "00 FC DF EA", "02 FC DF EA",
       true},
      {"a stream begun at 2: its first two bytes are no word", A, E, 2, "AA BB 05 00 00 EB",
       "AA BB 06 00 00 EB", false},
      {"three bytes after a word stay", A, E, 4, "05 00 00 EB 05 00 00", "06 00 00 EB 05 00 00",
       false},
      // PowerPC
      {"bl at 0 moves by 0, bl at 4 by 1", P, E, 0, "48 00 00 01 48 00 00 01",
       "48 00 00 01 48 00 00 05", true},
      {"bl at 4 moves by 1 in bits 2-25", P, E, 4, "48 00 00 01", "48 00 00 05", true},
      {"bl's field wraps at 2^24", P, E, 4, "4B FF FF FD", "48 00 00 01", true},
      {"bl's field wraps below 0", P, D, 4, "48 00 00 01", "4B FF FF FD", true},
      {"b (no link) stays", P, E, 4, "48 00 00 04", "48 00 00 04", true},
      {"bla (absolute) stays", P, E, 4, "48 00 00 03", "48 00 00 03", true},
      {"little-endian bytes are no bl", P, E, 4, "01 00 00 48", "01 00 00 48", true},
      {"bl at 2^32 + 4 moves by 1", P, E, k4G + 4, "48 00 00 01", "48 00 00 05", true},
      {"a stream begun at 3: its first byte is no word", P, E, 3, "AA 48 00 00 01",
       "AA 48 00 00 05", false},
      // ppc64le
      {"bl at 4 moves by 1", L, E, 4, "01 00 00 48", "05 00 00 48", true},
      {"a pair at 0 moves by 0", L, E, 0, "01 00 4C 3C F0 7F 42 38", "01 00 4C 3C F0 7F 42 38",
       true},
      {"a pair at 8 moves by 8", L, E, 8, "01 00 4C 3C F0 7F 42 38", "01 00 4C 3C F8 7F 42 38",
       true},
      {"a pair's low half carries into its high half", L, E, 16, "01 00 4C 3C F8 7F 42 38",
       "02 00 4C 3C 08 80 42 38", true},
      {"a pair's high half borrows back", L, D, 16, "02 00 4C 3C 08 80 42 38",
       "01 00 4C 3C F8 7F 42 38", true},
      {"a negative low half", L, E, 4, "00 00 4C 3C 00 80 42 38", "00 00 4C 3C 04 80 42 38", true},
      {"a pair at 2^32 + 8 moves by 8", L, E, k4G + 8, "01 00 4C 3C F0 7F 42 38",
       "01 00 4C 3C F8 7F 42 38", true},
      {"addis without its addi stays", L, E, 8, "01 00 4C 3C 00 00 00 60",
       "01 00 4C 3C 00 00 00 60", true},
      {"addi of another register is no pair", L, E, 8, "01 00 4C 3C 00 00 62 38",
       "01 00 4C 3C 00 00 62 38", true},
      {"the word after a pair is looked at", L, E, 0, "01 00 4C 3C F0 7F 42 38 01 00 00 48",
       "01 00 4C 3C F0 7F 42 38 09 00 00 48", true},
      {"addis last in the stream stays", L, E, 4, "01 00 4C 3C", "01 00 4C 3C", false},
      {"addis whose addi is cut by the stream's end stays", L, E, 4, "01 00 4C 3C F0 7F 42",
       "01 00 4C 3C F0 7F 42", false},
      // SPARC
      {"CALL at 0 stays, CALL at 4 moves by 1", S, E, 0, "40 00 00 05 40 00 00 05",
       "40 00 00 05 40 00 00 06", true},
      {"CALL at 4 moves by 1", S, E, 4, "40 00 00 00", "40 00 00 01", true},
      {"CALL at 2^22 - 1 wraps to -2^22", S, E, 4, "40 3F FF FF", "7F C0 00 00", true},
      {"CALL at -2^22 wraps back to 2^22 - 1", S, D, 4, "7F C0 00 00", "40 3F FF FF", true},
      {"CALL at -2^22 moves up", S, E, 4, "7F C0 00 00", "7F C0 00 01", true},
      {"CALL at 2^22 is outside and stays", S, E, 4, "40 40 00 00", "40 40 00 00", true},
      {"CALL below -2^22 stays", S, E, 4, "7F BF FF FF", "7F BF FF FF", true},
      {"CALL at -1 moves by 2 to 1", S, E, 8, "7F FF FF FF", "40 00 00 01", true},
      {"words of other formats stay", S, E, 4, "80 00 00 00 00 00 00 01", "80 00 00 00 00 00 00 01",
       true},
      {"CALL at 2^32 + 4 moves by 1", S, E, k4G + 4, "40 00 00 00", "40 00 00 01", true},
      {"a stream begun at 1: its first three bytes are no word", S, E, 1, "AA BB CC 40 00 00 00",
       "AA BB CC 40 00 00 01", false},
  };
  return cases;
}

}  // namespace branchconv::testing
