// Zone tables: the only thing the two programs differ in.
#pragma once

#include <cstdint>

namespace branchconv {

// Displacement zones around zero left unconverted, indexed by the opcode's
// low bit (E8 -> 0, E9 -> 1). Each opcode converts [-2^24 - N, -N) and
// [P, P + 2^24), where N = zone_below and P = zone_above.
struct ZoneTable {
  int32_t zone_below[2];  // N per opcode, 0 <= N < 2^24; the zone starts at -N
  int32_t zone_above[2];  // P per opcode, 0 <= P < 2^24; the zone ends before P
};

// Plain rule: no zone, every operand in [-2^24, 2^24) converts.
inline constexpr ZoneTable kPlainZones{{0, 0}, {0, 0}};

// Zoned rule: CALL keeps [-33937, 59331), JMP keeps [-88292, 946467).
inline constexpr ZoneTable kZonedZones{{33937, 88292}, {59331, 946467}};

// Whether every operand that `zones` converts, and so every result, lies
// in [-2^25, 2^25), whose top bytes are FE, FF, 00 and 01: the lowest is
// -2^24 - N and the highest P + 2^24 - 1. A rewritten operand's last byte
// is then never an opcode, which lets the engines take every mask before
// any rewrite, and an operand with another top byte is never converted,
// which lets a listing leave it out.
constexpr bool operands_near_zero(const ZoneTable& zones) {
  for (int i = 0; i < 2; ++i) {
    if (zones.zone_below[i] < 0 || zones.zone_below[i] > 0x1000000) return false;
    if (zones.zone_above[i] < 0 || zones.zone_above[i] > 0x1000000) return false;
  }
  return true;
}
static_assert(operands_near_zero(kPlainZones) && operands_near_zero(kZonedZones),
              "the engines rely on converted operands lying near zero");

}  // namespace branchconv
