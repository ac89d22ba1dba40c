// Hand-checked cases of the s390x rule, for the model, the engines, the C
// interface and the programs.
#pragma once

#include <cstdint>
#include <vector>

#include "direction.h"

namespace branchconv::testing {

// Instructions are given as their bytes in the stream, in hex; the operand
// is the big-endian 32-bit value in the last four of an instruction's six.
struct S390xCase {
  // Says which part of the rule the row pins, often with its arithmetic. The rows fill this struct
  // by position, and this field, the input and the expected bytes are all plain strings, so
  // swapping two of them in a row or in the struct still compiles and gives a wrong case. Whoever
  // changes a row's bytes or offset must rework this text by hand, as nothing in this header ties
  // them together.
  const char* why;
  // Encoding adds p >> 1 to the operand and decoding subtracts it. At offset 8 the move is 4, so
  // 0x10 encodes to 0x14 and 0x14 decodes to 0x10. A row checks one direction only; where the way
  // back matters, a second row has the two byte strings exchanged.
  Direction direction;
  // An instruction's p is this offset plus its index in the input, so the move differs along one
  // row: two BRASLs in a row from 8 stand at 8 and 14 and move by 4 and 7, giving 0x14 and 0x17.
  // An odd value puts the first byte before the scan's first even position: begun at 3, the byte
  // AA stays, and the BRASL at 4 moves by 2, from 0x10 to 0x12.
  uint64_t offset;  // the stream offset of the input's first byte: where the stream began
  // One or more instructions, or a cut one, read from an even stream position. A match takes six
  // bytes and anything else two. In C0 E5 C0 E5 00 00 00 10 at 8 the first operand would be C0 E5
  // 00 00, which is out of range, so the scan goes on at 10, finds a BRASL there and moves it by 5
  // to 0x15.
  const char* input;
  // As long as the input, since a conversion rewrites only the operand's four bytes in place. A
  // row about something that stays repeats its input here in full, so a wrong conversion shows as
  // a difference. In the rows with a BRASL inside a match, offset 0x20000 makes the move 0x10000:
  // the operand 00 00 C0 E5 becomes 00 01 C0 E5, and its low half still reads C0 E5, which must be
  // skipped in both directions.
  const char* expected;
  // Whether the case means the same among other instructions: it starts
  // and ends where the scan stands, and is not about the stream's start or
  // end.
  bool whole;
};

// Worked out by hand from the rule's text. C0 E5 is BRASL r14 (x = 5), the
// operand v counts halfwords and moves by p >> 1 (4 at offset 8) within
// [-2^24, 2^24), wrapping modulo 2^25: 00 FF FF FF is 2^24 - 1, FF 00 00 00
// is -2^24. The byte after b0 carries a register in its high 4 bits, which
// the rule ignores; the x table uses a different one for each x. 07 07 is a
// 2-byte no-op.
inline const std::vector<S390xCase>& s390x_cases() {
  // Encoding tests the range on v as it stands, then adds and wraps. At 8, v = 00 FF FF FE is in
  // range; adding 4 gives 2^24 + 2, and taking off 2^25 leaves -2^24 + 2, stored as FF 00 00 02.
  // The wrapped result is in range again, which is what lets decoding recognise the same
  // instruction.
  const Direction E = Direction::encode;
  // Decoding wraps at the other end: at 8, v = -2^24 less 4 falls below the range, and adding 2^25
  // gives 2^24 - 4, stored as 00 FF FF FC. An operand that encoding left alone for being out of
  // range is out of range here too and stays, so the round trip holds for it as well.
  const Direction D = Direction::decode;
  // The shift needs a 64-bit one, since shifting a 32-bit value by 32 is undefined. Half of 2^32
  // is 2^31, a multiple of 2^25, so this part of an offset adds nothing to the move: a BRASL at
  // 2^32 + 8 moves by 4, just as at 8.
  constexpr uint64_t k4G = uint64_t{1} << 32;
  // As an offset, 2^25 gives a move of 2^24, half the modulus, so small operands wrap: at 2^25 +
  // 2, v = 0 becomes 2^24 + 1, which is past the top and wraps to -2^24 + 1, or FF 00 00 01. Twice
  // this value, 2^26, is where the move starts again from 0: just before it, at 2^26 - 2, the move
  // is 2^25 - 1, the same as -1, and 0x10 becomes 0x0F.
  constexpr uint64_t k32M = uint64_t{1} << 25;
  // Built on the first call and kept until the program ends. The rows go from the operand's
  // arithmetic and range, through each x under C0, C4 and C6 and other first bytes, to the scan's
  // steps and the stream's two ends. A new row may be marked true at its end only if neighbours
  // cannot change its result: a BRASL cut after five bytes would take the next byte as the last of
  // its operand and might convert, so it is marked false.
  static const std::vector<S390xCase> cases = {
      {"BRASL at 0 moves by 0", E, 0, "C0 E5 00 00 00 10", "C0 E5 00 00 00 10", true},
      {"BRASL at 8 moves by p >> 1 = 4", E, 8, "C0 E5 00 00 00 10", "C0 E5 00 00 00 14", true},
      {"BRASL at 8 moves back by 4", D, 8, "C0 E5 00 00 00 14", "C0 E5 00 00 00 10", true},
      {"a carry runs through every byte of the operand", E, 8, "C0 E5 00 FF FF FE",
       "C0 E5 FF 00 00 02", true},
      {"v = 2^24 - 1, the range's top, wraps to its bottom -2^24", E, 2, "C0 E5 00 FF FF FF",
       "C0 E5 FF 00 00 00", true},
      {"v = -2^24, the range's bottom, wraps back to its top", D, 2, "C0 E5 FF 00 00 00",
       "C0 E5 00 FF FF FF", true},
      {"v = -2^24 moves up by 4", E, 8, "C0 E5 FF 00 00 00", "C0 E5 FF 00 00 04", true},
      {"v = -2^24 moves down by 4 and wraps to 2^24 - 4", D, 8, "C0 E5 FF 00 00 00",
       "C0 E5 00 FF FF FC", true},
      {"v = 2^24 - 1 moves down by 4", D, 8, "C0 E5 00 FF FF FF", "C0 E5 00 FF FF FB", true},
      {"v = 2^24, above the range, stays", E, 8, "C0 E5 01 00 00 00", "C0 E5 01 00 00 00", true},
      {"v = 2^24 stays when decoding", D, 8, "C0 E5 01 00 00 00", "C0 E5 01 00 00 00", true},
      {"v = -2^24 - 1, below the range, stays", E, 8, "C0 E5 FE FF FF FF", "C0 E5 FE FF FF FF",
       true},
      {"v = -2^24 - 1 stays when decoding", D, 8, "C0 E5 FE FF FF FF", "C0 E5 FE FF FF FF", true},
      {"v = -2^31, the most negative, stays", E, 8, "C0 E5 80 00 00 00", "C0 E5 80 00 00 00", true},
      {"v = 2^31 - 1 stays", E, 8, "C0 E5 7F FF FF FF", "C0 E5 7F FF FF FF", true},
      {"v = -1 at 8 becomes 3", E, 8, "C0 E5 FF FF FF FF", "C0 E5 00 00 00 03", true},
      {"BRASL at 2^26 - 2 moves by 2^25 - 1, that is by -1", E, (k32M << 1) - 2,
       "C0 E5 00 00 00 10", "C0 E5 00 00 00 0F", true},
      {"BRASL at 2^26 + 4 moves by 2: p >> 1 modulo 2^25", E, (k32M << 1) + 4, "C0 E5 00 00 00 10",
       "C0 E5 00 00 00 12", true},
      {"BRASL at 2^25 + 2 moves by 2^24 + 1: 0 wraps to -2^24 + 1", E, k32M + 2,
       "C0 E5 00 00 00 00", "C0 E5 FF 00 00 01", true},
      {"BRASL at 2^25 + 2 decodes back", D, k32M + 2, "C0 E5 FF 00 00 01", "C0 E5 00 00 00 00",
       true},
      {"BRASL at 2^32 + 8 moves by 4", E, k4G + 8, "C0 E5 00 00 00 10", "C0 E5 00 00 00 14", true},
      {"BRASL at 2^32 + 2^25 + 2^24 moves by 2^24 + 2^23 and wraps", E, k4G + k32M + (k32M >> 1),
       "C0 E5 00 00 00 10", "C0 E5 FF 80 00 10", true},
      {"at 2^33 - 2, p >> 1 is -1 modulo 2^25: decoding adds 1", D, (k4G << 1) - 2,
       "C0 E5 00 00 00 0F", "C0 E5 00 00 00 10", true},
      {"C0 x0 (LARL) is listed: moves by 4 at 8", E, 8, "C0 30 00 00 00 10", "C0 30 00 00 00 14",
       true},
      {"C0 x1 is not listed: stays", E, 8, "C0 A1 00 00 00 10", "C0 A1 00 00 00 10", true},
      {"C0 x2 is not listed: stays", E, 8, "C0 12 00 00 00 10", "C0 12 00 00 00 10", true},
      {"C0 x3 is not listed: stays", E, 8, "C0 83 00 00 00 10", "C0 83 00 00 00 10", true},
      {"C0 x4 (BRCL) is listed: moves by 4 at 8", E, 8, "C0 F4 00 00 00 10", "C0 F4 00 00 00 14",
       true},
      {"C0 x5 (BRASL) is listed: moves by 4 at 8", E, 8, "C0 65 00 00 00 10", "C0 65 00 00 00 14",
       true},
      {"C0 x6 is not listed: stays", E, 8, "C0 D6 00 00 00 10", "C0 D6 00 00 00 10", true},
      {"C0 x7 is not listed: stays", E, 8, "C0 47 00 00 00 10", "C0 47 00 00 00 10", true},
      {"C0 x8 is not listed: stays", E, 8, "C0 B8 00 00 00 10", "C0 B8 00 00 00 10", true},
      {"C0 x9 is not listed: stays", E, 8, "C0 29 00 00 00 10", "C0 29 00 00 00 10", true},
      {"C0 xA is not listed: stays", E, 8, "C0 9A 00 00 00 10", "C0 9A 00 00 00 10", true},
      {"C0 xB is not listed: stays", E, 8, "C0 0B 00 00 00 10", "C0 0B 00 00 00 10", true},
      {"C0 xC is not listed: stays", E, 8, "C0 7C 00 00 00 10", "C0 7C 00 00 00 10", true},
      {"C0 xD is not listed: stays", E, 8, "C0 ED 00 00 00 10", "C0 ED 00 00 00 10", true},
      {"C0 xE is not listed: stays", E, 8, "C0 5E 00 00 00 10", "C0 5E 00 00 00 10", true},
      {"C0 xF is not listed: stays", E, 8, "C0 CF 00 00 00 10", "C0 CF 00 00 00 10", true},
      {"C4 x0 is not listed: stays", E, 8, "C4 30 00 00 00 10", "C4 30 00 00 00 10", true},
      {"C4 x1 is not listed: stays", E, 8, "C4 A1 00 00 00 10", "C4 A1 00 00 00 10", true},
      {"C4 x2 is listed: moves by 4 at 8", E, 8, "C4 12 00 00 00 10", "C4 12 00 00 00 14", true},
      {"C4 x3 is not listed: stays", E, 8, "C4 83 00 00 00 10", "C4 83 00 00 00 10", true},
      {"C4 x4 is listed: moves by 4 at 8", E, 8, "C4 F4 00 00 00 10", "C4 F4 00 00 00 14", true},
      {"C4 x5 is listed: moves by 4 at 8", E, 8, "C4 65 00 00 00 10", "C4 65 00 00 00 14", true},
      {"C4 x6 is listed: moves by 4 at 8", E, 8, "C4 D6 00 00 00 10", "C4 D6 00 00 00 14", true},
      {"C4 x7 is listed: moves by 4 at 8", E, 8, "C4 47 00 00 00 10", "C4 47 00 00 00 14", true},
      {"C4 x8 is listed: moves by 4 at 8", E, 8, "C4 B8 00 00 00 10", "C4 B8 00 00 00 14", true},
      {"C4 x9 is not listed: stays", E, 8, "C4 29 00 00 00 10", "C4 29 00 00 00 10", true},
      {"C4 xA is not listed: stays", E, 8, "C4 9A 00 00 00 10", "C4 9A 00 00 00 10", true},
      {"C4 xB is listed: moves by 4 at 8", E, 8, "C4 0B 00 00 00 10", "C4 0B 00 00 00 14", true},
      {"C4 xC is listed: moves by 4 at 8", E, 8, "C4 7C 00 00 00 10", "C4 7C 00 00 00 14", true},
      {"C4 xD is listed: moves by 4 at 8", E, 8, "C4 ED 00 00 00 10", "C4 ED 00 00 00 14", true},
      {"C4 xE is listed: moves by 4 at 8", E, 8, "C4 5E 00 00 00 10", "C4 5E 00 00 00 14", true},
      {"C4 xF is listed: moves by 4 at 8", E, 8, "C4 CF 00 00 00 10", "C4 CF 00 00 00 14", true},
      {"C6 x0 is listed: moves by 4 at 8", E, 8, "C6 30 00 00 00 10", "C6 30 00 00 00 14", true},
      {"C6 x1 is not listed: stays", E, 8, "C6 A1 00 00 00 10", "C6 A1 00 00 00 10", true},
      {"C6 x2 is listed: moves by 4 at 8", E, 8, "C6 12 00 00 00 10", "C6 12 00 00 00 14", true},
      {"C6 x3 is not listed: stays", E, 8, "C6 83 00 00 00 10", "C6 83 00 00 00 10", true},
      {"C6 x4 is listed: moves by 4 at 8", E, 8, "C6 F4 00 00 00 10", "C6 F4 00 00 00 14", true},
      {"C6 x5 is listed: moves by 4 at 8", E, 8, "C6 65 00 00 00 10", "C6 65 00 00 00 14", true},
      {"C6 x6 is listed: moves by 4 at 8", E, 8, "C6 D6 00 00 00 10", "C6 D6 00 00 00 14", true},
      {"C6 x7 is listed: moves by 4 at 8", E, 8, "C6 47 00 00 00 10", "C6 47 00 00 00 14", true},
      {"C6 x8 is listed: moves by 4 at 8", E, 8, "C6 B8 00 00 00 10", "C6 B8 00 00 00 14", true},
      {"C6 x9 is not listed: stays", E, 8, "C6 29 00 00 00 10", "C6 29 00 00 00 10", true},
      {"C6 xA is listed: moves by 4 at 8", E, 8, "C6 9A 00 00 00 10", "C6 9A 00 00 00 14", true},
      {"C6 xB is not listed: stays", E, 8, "C6 0B 00 00 00 10", "C6 0B 00 00 00 10", true},
      {"C6 xC is listed: moves by 4 at 8", E, 8, "C6 7C 00 00 00 10", "C6 7C 00 00 00 14", true},
      {"C6 xD is listed: moves by 4 at 8", E, 8, "C6 ED 00 00 00 10", "C6 ED 00 00 00 14", true},
      {"C6 xE is listed: moves by 4 at 8", E, 8, "C6 5E 00 00 00 10", "C6 5E 00 00 00 14", true},
      {"C6 xF is listed: moves by 4 at 8", E, 8, "C6 CF 00 00 00 10", "C6 CF 00 00 00 14", true},
      {"C2 x5 (its bits under C0's mask but one) stays", E, 8, "C2 E5 00 00 00 10",
       "C2 E5 00 00 00 10", true},
      {"C2 x0 stays", E, 8, "C2 30 00 00 00 10", "C2 30 00 00 00 10", true},
      {"C2 xC stays", E, 8, "C2 7C 00 00 00 10", "C2 7C 00 00 00 10", true},
      {"C1 x5 stays", E, 8, "C1 E5 00 00 00 10", "C1 E5 00 00 00 10", true},
      {"C3 x5 stays", E, 8, "C3 E5 00 00 00 10", "C3 E5 00 00 00 10", true},
      {"C5 x5 stays", E, 8, "C5 E5 00 00 00 10", "C5 E5 00 00 00 10", true},
      {"C7 x5 stays", E, 8, "C7 E5 00 00 00 10", "C7 E5 00 00 00 10", true},
      {"C8 x5 stays", E, 8, "C8 E5 00 00 00 10", "C8 E5 00 00 00 10", true},
      {"CC x6 stays", E, 8, "CC 06 00 00 00 10", "CC 06 00 00 00 10", true},
      {"D0 x5 stays", E, 8, "D0 E5 00 00 00 10", "D0 E5 00 00 00 10", true},
      {"E0 x5 stays", E, 8, "E0 E5 00 00 00 10", "E0 E5 00 00 00 10", true},
      {"80 x5 stays", E, 8, "80 E5 00 00 00 10", "80 E5 00 00 00 10", true},
      {"40 x5 stays", E, 8, "40 E5 00 00 00 10", "40 E5 00 00 00 10", true},
      {"00 x5 stays", E, 8, "00 E5 00 00 00 10", "00 E5 00 00 00 10", true},
      {"C0 as the second byte stays: b0 is the byte at p", E, 8, "E5 C0 00 00 00 10",
       "E5 C0 00 00 00 10", true},
      {"C4 x2 decodes back", D, 8, "C4 12 00 00 00 14", "C4 12 00 00 00 10", true},
      {"C6 xA decodes back", D, 8, "C6 9A 00 00 00 14", "C6 9A 00 00 00 10", true},
      {"an unlisted x stays when decoding", D, 8, "C6 0B 00 00 00 14", "C6 0B 00 00 00 14", true},
      {"a no-op, then BRASL at p + 2", E, 8, "07 07 C0 E5 00 00 00 10", "07 07 C0 E5 00 00 00 15",
       true},
      {"two BRASLs in a row, the second at p + 6", E, 8, "C0 E5 00 00 00 10 C0 E5 00 00 00 10",
       "C0 E5 00 00 00 14 C0 E5 00 00 00 17", true},
      {"v out of range: the next position is p + 2, where a BRASL begins", E, 8,
       "C0 E5 C0 E5 00 00 00 10", "C0 E5 C0 E5 00 00 00 15", true},
      {"an unlisted x: the next position is p + 2, where a BRASL begins", E, 8,
       "C0 E1 C0 E5 00 00 00 10", "C0 E1 C0 E5 00 00 00 15", true},
      {"a BRASL inside a match's 6 bytes, at p + 4, is skipped", E, 0x20000,
       "C0 E5 00 00 C0 E5 00 00 00 10 07 07", "C0 E5 00 01 C0 E5 00 00 00 10 07 07", true},
      {"a BRASL inside a match's 6 bytes is skipped when decoding", D, 0x20000,
       "C0 E5 00 01 C0 E5 00 00 00 10 07 07", "C0 E5 00 00 C0 E5 00 00 00 10 07 07", true},
      {"a BRASL at p + 4 inside a match ending the stream is skipped", E, 0x20000,
       "C0 E5 00 00 C0 E5 00 00 00 10", "C0 E5 00 01 C0 E5 00 00 00 10", false},
      {"a BRASL at an odd offset is not looked at", E, 8, "07 C0 E5 00 00 00 10 07",
       "07 C0 E5 00 00 00 10 07", true},
      {"a BRASL whose operand is cut by the stream's end stays", E, 8, "C0 E5 00 00 00",
       "C0 E5 00 00 00", false},
      {"a cut BRASL after a no-op stays", E, 8, "07 07 C0 E5 00 00 00", "07 07 C0 E5 00 00 00",
       false},
      {"a BRASL that ends the stream converts", E, 8, "07 07 C0 E5 00 00 00 10",
       "07 07 C0 E5 00 00 00 15", false},
      {"an operand cut by the stream's end stays when decoding", D, 8, "07 07 C0 E5 00 00 00",
       "07 07 C0 E5 00 00 00", false},
      {"a stream begun at 1: its first byte stays, the scan starts at 2", E, 1,
       "AA C0 E5 00 00 00 10", "AA C0 E5 00 00 00 11", false},
      {"a stream begun at 3: the scan starts at 4", E, 3, "AA C0 E5 00 00 00 10",
       "AA C0 E5 00 00 00 12", false},
      {"a stream begun at 1 whose first byte is C0", E, 1, "C0 C0 E5 00 00 00 10",
       "C0 C0 E5 00 00 00 11", false},
      {"a stream begun at 1 decodes from 2", D, 1, "AA C0 E5 00 00 00 11", "AA C0 E5 00 00 00 10",
       false},
      {"a stream begun at 2^32 + 1: the scan starts at 2^32 + 2", E, k4G + 1,
       "AA C0 E5 00 00 00 10", "AA C0 E5 00 00 00 11", false},
      {"a stream begun at 2^25 + 1: the scan starts at 2^25 + 2", E, k32M + 1,
       "AA C0 E5 00 00 00 00", "AA C0 E5 FF 00 00 01", false},
  };
  // The reference is to the static table, so a caller may loop over it directly or keep pointers
  // to its rows. The rule table's test takes the size of this list and wants at least five cases
  // for the rule.
  return cases;
}

}  // namespace branchconv::testing
