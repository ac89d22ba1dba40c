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

}  // namespace branchconv
