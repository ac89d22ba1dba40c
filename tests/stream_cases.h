// Hand-checked streams: each a whole input with its rule and direction,
// and the exact bytes that must come out.
#pragma once

#include <vector>

#include "direction.h"
#include "zone_table.h"

namespace branchconv::testing {

// One row of the table: `input`, taken as a whole stream that begins at offset 0, must come out as
// `expected` when converted in `direction` under `zones`. In each row both strings hold the same
// number of bytes, since conversion rewrites operands in place and adds or drops nothing.
struct StreamCase {
  // A number in parentheses is the operand read as a signed little-endian 32-bit value: 6E 7B FF
  // FF is 0xFFFF7B6E, or -33938.
  const char* why;
  // Not owned; each row points at one of the two shared tables, so it is never null here.
  const ZoneTable* zones;
  Direction direction;
  // Hex byte pairs separated by spaces, with "" for an empty stream. An opcode is tested only when
  // at least one byte follows its four operand bytes, which is why the rows that expect a change
  // end in 90: without that byte, E8 00 00 00 00 stays as it is.
  const char* input;
  // Worked out from the offset just past the operand, not from the opcode's: for an E8 at offset 1
  // with operand -5 that offset is 6, so encoding stores 1. A row whose operand must stay repeats
  // its input here, so a stray write shows as a difference.
  const char* expected;
};

// Builds the table on the first call and returns the same one afterwards, so a caller may keep the
// reference or pointers to rows. A new row needs its expected bytes computed by hand, since
// copying them from an engine's output would make the row agree with whatever that engine does.
inline const std::vector<StreamCase>& stream_cases() {
  // Without a zone, an operand converts when it lies in [-2^24, 2^24), and the result is brought
  // back into that range modulo 2^25. Encoding 16777215 at position 5 gives 16777220, which
  // becomes -16777212 and is stored as 04 00 00 FF.
  const ZoneTable* const P = &kPlainZones;
  // Operands inside the zone stay: -33937..59330 for E8, -88292..946466 for E9. Conversion closes
  // this gap, moves the value, then opens the gap again. Encoding -33938 at position 5 closes to
  // -1, moves to 4 and reopens as 59331 + 4 = 59335, stored as C7 E7 00 00. The gap also shifts
  // the outer limits, so E8 converts from -2^24 - 33937 = -16811153 up to 2^24 + 59330 = 16836546.
  const ZoneTable* const Z = &kZonedZones;
  const Direction E = Direction::encode;
  // Decoding subtracts the position under the same range tests. With the zoned rule, 59331 at
  // position 5 closes to 0, moves to -5 and reopens as -5 - 33937 = -33942, stored as 6A 7B FF FF.
  const Direction D = Direction::decode;
  // Several rows pin which bytes are tested as opcodes. After a candidate, converted or not, its
  // first three operand bytes are skipped and the fourth is tested again if the operand stayed. In
  // E8 00 00 E8 7F 00 00 00 00 the second E8 is skipped; if tested, its operand 127 would become
  // 127 + 8 = 135. In E8 00 00 00 E8 00 00 00 00 the second E8 is tested and its operand becomes 9
  // under the plain rule.
  static const std::vector<StreamCase> cases = {
      {"operand 0, next instruction at 5", P, E, "E8 00 00 00 00 90 90", "E8 05 00 00 00 90 90"},
      {"operand -5 at offset 1", P, E, "90 E8 FB FF FF FF 90", "90 E8 01 00 00 00 90"},
      {"2^24 is out of range", P, E, "E9 00 00 00 01 90 90", "E9 00 00 00 01 90 90"},
      {"-2^24 is in range", P, E, "E9 00 00 00 FF 90 90", "E9 05 00 00 FF 90 90"},
      {"out-of-range operand's last byte is tested", P, E, "E8 00 00 00 E8 00 00 00 00 90 90",
       "E8 00 00 00 E8 09 00 00 00 90 90"},
      {"operand bytes 1..3 after a candidate are skipped", P, E, "E8 00 00 E8 7F 00 00 00 00 90 90",
       "E8 00 00 E8 7F 00 00 00 00 90 90"},
      {"an opcode inside a converted operand is not tested", P, E, "E8 E8 00 00 00 00 90",
       "E8 ED 00 00 00 00 90"},
      {"back-to-back calls", P, E, "E8 00 00 00 00 E8 00 00 00 00 90",
       "E8 05 00 00 00 E8 0A 00 00 00 90"},
      {"opcode at length-6 is tested", P, E, "90 90 E8 00 00 00 00 90", "90 90 E8 07 00 00 00 90"},
      {"opcode at length-5 is never tested", P, E, "E8 00 00 00 00", "E8 00 00 00 00"},
      {"short stream", P, E, "E8 00 00", "E8 00 00"},
      {"empty stream", P, E, "", ""},
      {"wraps into 25 bits", P, E, "E8 FF FF FF 00 90", "E8 04 00 00 FF 90"},
      {"decode operand 5", P, D, "E8 05 00 00 00 90 90", "E8 00 00 00 00 90 90"},
      {"decode operand 0", P, D, "E8 00 00 00 00 90 90", "E8 FB FF FF FF 90 90"},
      {"zone keeps 0", Z, E, "E8 00 00 00 00 90 90", "E8 00 00 00 00 90 90"},
      {"top of the CALL zone stays", Z, E, "E8 C2 E7 00 00 90 90", "E8 C2 E7 00 00 90 90"},
      {"first value above the CALL zone", Z, E, "E8 C3 E7 00 00 90 90", "E8 C8 E7 00 00 90 90"},
      {"bottom of the CALL zone stays", Z, E, "E8 6F 7B FF FF 90 90", "E8 6F 7B FF FF 90 90"},
      {"first value below the CALL zone is carried up", Z, E, "E8 6E 7B FF FF 90 90",
       "E8 C7 E7 00 00 90 90"},
      {"2^24 converts for JMP in the zoned rule", Z, E, "E9 00 00 00 01 90 90",
       "E9 05 00 00 01 90 90"},
      {"far from the zone, same as plain", Z, E, "E8 A0 86 01 00 90 90 90",
       "E8 A5 86 01 00 90 90 90"},
      {"decode carried down across the zone", Z, D, "E8 C3 E7 00 00 90 90", "E8 6A 7B FF FF 90 90"},
      {"second opcode's operand lies in the zone", Z, E, "E8 00 00 00 E8 00 00 00 00 90 90",
       "E8 00 00 00 E8 00 00 00 00 90 90"},
      {"JMP zone is wider than CALL's", Z, E, "E9 C3 E7 00 00 90 90", "E9 C3 E7 00 00 90 90"},
      // Every bound of both rules, for both opcodes and both directions: each
      // side of each zone and each end of each convertible range.
      {"first value below the CALL zone (-33938)", Z, E, "E8 6E 7B FF FF 90 90",
       "E8 C7 E7 00 00 90 90"},
      {"decode: first value below the CALL zone (-33938)", Z, D, "E8 6E 7B FF FF 90 90",
       "E8 69 7B FF FF 90 90"},
      {"bottom of the CALL zone (-33937)", Z, E, "E8 6F 7B FF FF 90 90", "E8 6F 7B FF FF 90 90"},
      {"decode: bottom of the CALL zone (-33937)", Z, D, "E8 6F 7B FF FF 90 90",
       "E8 6F 7B FF FF 90 90"},
      {"top of the CALL zone (59330)", Z, E, "E8 C2 E7 00 00 90 90", "E8 C2 E7 00 00 90 90"},
      {"decode: top of the CALL zone (59330)", Z, D, "E8 C2 E7 00 00 90 90",
       "E8 C2 E7 00 00 90 90"},
      {"first value above the CALL zone (59331)", Z, E, "E8 C3 E7 00 00 90 90",
       "E8 C8 E7 00 00 90 90"},
      {"decode: first value above the CALL zone (59331)", Z, D, "E8 C3 E7 00 00 90 90",
       "E8 6A 7B FF FF 90 90"},
      {"lowest convertible CALL value (-16811153)", Z, E, "E8 6F 7B FF FE 90 90",
       "E8 74 7B FF FE 90 90"},
      {"decode: lowest convertible CALL value (-16811153)", Z, D, "E8 6F 7B FF FE 90 90",
       "E8 BE E7 00 01 90 90"},
      {"below the CALL range (-16811154)", Z, E, "E8 6E 7B FF FE 90 90", "E8 6E 7B FF FE 90 90"},
      {"decode: below the CALL range (-16811154)", Z, D, "E8 6E 7B FF FE 90 90",
       "E8 6E 7B FF FE 90 90"},
      {"highest convertible CALL value (16836546)", Z, E, "E8 C2 E7 00 01 90 90",
       "E8 73 7B FF FE 90 90"},
      {"decode: highest convertible CALL value (16836546)", Z, D, "E8 C2 E7 00 01 90 90",
       "E8 BD E7 00 01 90 90"},
      {"above the CALL range (16836547)", Z, E, "E8 C3 E7 00 01 90 90", "E8 C3 E7 00 01 90 90"},
      {"decode: above the CALL range (16836547)", Z, D, "E8 C3 E7 00 01 90 90",
       "E8 C3 E7 00 01 90 90"},
      {"first value below the JMP zone (-88293)", Z, E, "E9 1B A7 FE FF 90 90",
       "E9 27 71 0E 00 90 90"},
      {"decode: first value below the JMP zone (-88293)", Z, D, "E9 1B A7 FE FF 90 90",
       "E9 16 A7 FE FF 90 90"},
      {"bottom of the JMP zone (-88292)", Z, E, "E9 1C A7 FE FF 90 90", "E9 1C A7 FE FF 90 90"},
      {"decode: bottom of the JMP zone (-88292)", Z, D, "E9 1C A7 FE FF 90 90",
       "E9 1C A7 FE FF 90 90"},
      {"top of the JMP zone (946466)", Z, E, "E9 22 71 0E 00 90 90", "E9 22 71 0E 00 90 90"},
      {"decode: top of the JMP zone (946466)", Z, D, "E9 22 71 0E 00 90 90",
       "E9 22 71 0E 00 90 90"},
      {"first value above the JMP zone (946467)", Z, E, "E9 23 71 0E 00 90 90",
       "E9 28 71 0E 00 90 90"},
      {"decode: first value above the JMP zone (946467)", Z, D, "E9 23 71 0E 00 90 90",
       "E9 17 A7 FE FF 90 90"},
      {"lowest convertible JMP value (-16865508)", Z, E, "E9 1C A7 FE FE 90 90",
       "E9 21 A7 FE FE 90 90"},
      {"decode: lowest convertible JMP value (-16865508)", Z, D, "E9 1C A7 FE FE 90 90",
       "E9 1E 71 0E 01 90 90"},
      {"below the JMP range (-16865509)", Z, E, "E9 1B A7 FE FE 90 90", "E9 1B A7 FE FE 90 90"},
      {"decode: below the JMP range (-16865509)", Z, D, "E9 1B A7 FE FE 90 90",
       "E9 1B A7 FE FE 90 90"},
      {"highest convertible JMP value (17723682)", Z, E, "E9 22 71 0E 01 90 90",
       "E9 20 A7 FE FE 90 90"},
      {"decode: highest convertible JMP value (17723682)", Z, D, "E9 22 71 0E 01 90 90",
       "E9 1D 71 0E 01 90 90"},
      {"above the JMP range (17723683)", Z, E, "E9 23 71 0E 01 90 90", "E9 23 71 0E 01 90 90"},
      {"decode: above the JMP range (17723683)", Z, D, "E9 23 71 0E 01 90 90",
       "E9 23 71 0E 01 90 90"},
      {"lowest convertible value, CALL (-16777216)", P, E, "E8 00 00 00 FF 90 90",
       "E8 05 00 00 FF 90 90"},
      {"decode: lowest convertible value, CALL (-16777216)", P, D, "E8 00 00 00 FF 90 90",
       "E8 FB FF FF 00 90 90"},
      {"decode: lowest convertible value, JMP (-16777216)", P, D, "E9 00 00 00 FF 90 90",
       "E9 FB FF FF 00 90 90"},
      {"below the range, CALL (-16777217)", P, E, "E8 FF FF FF FE 90 90", "E8 FF FF FF FE 90 90"},
      {"below the range, JMP (-16777217)", P, E, "E9 FF FF FF FE 90 90", "E9 FF FF FF FE 90 90"},
      {"decode: below the range, CALL (-16777217)", P, D, "E8 FF FF FF FE 90 90",
       "E8 FF FF FF FE 90 90"},
      {"decode: below the range, JMP (-16777217)", P, D, "E9 FF FF FF FE 90 90",
       "E9 FF FF FF FE 90 90"},
      {"highest convertible value, CALL (16777215)", P, E, "E8 FF FF FF 00 90 90",
       "E8 04 00 00 FF 90 90"},
      {"highest convertible value, JMP (16777215)", P, E, "E9 FF FF FF 00 90 90",
       "E9 04 00 00 FF 90 90"},
      {"decode: highest convertible value, CALL (16777215)", P, D, "E8 FF FF FF 00 90 90",
       "E8 FA FF FF 00 90 90"},
      {"decode: highest convertible value, JMP (16777215)", P, D, "E9 FF FF FF 00 90 90",
       "E9 FA FF FF 00 90 90"},
      {"above the range, CALL (16777216)", P, E, "E8 00 00 00 01 90 90", "E8 00 00 00 01 90 90"},
      {"decode: above the range, CALL (16777216)", P, D, "E8 00 00 00 01 90 90",
       "E8 00 00 00 01 90 90"},
      {"decode: above the range, JMP (16777216)", P, D, "E9 00 00 00 01 90 90",
       "E9 00 00 00 01 90 90"},
  };
  return cases;
}

}  // namespace branchconv::testing
