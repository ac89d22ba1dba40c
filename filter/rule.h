// The rules the programs and the C interface convert by: the x86 rule with
// one of its zone tables, or the ARM64 rule, which has no parameters.
#pragma once

#include <cstdint>

#include "rules/x86/zone_table.h"

namespace branchconv {

// Which instruction set's branches a rule converts; each family has its
// own engines (dispatch.h).
enum class RuleFamily : uint8_t { x86, arm64 };

struct Rule {
  RuleFamily family;
  const ZoneTable* zones;  // the x86 rule's zone table; null for ARM64

  // One rule: one family with the same parameters.
  constexpr bool operator==(const Rule& other) const {
    return family == other.family && zones == other.zones;
  }
};

// CALL/JMP rel32 with no zone (the program branchconv).
inline constexpr Rule kPlainRule{RuleFamily::x86, &kPlainZones};
// CALL/JMP rel32 with the zoned table (branchconv-zoned).
inline constexpr Rule kZonedRule{RuleFamily::x86, &kZonedZones};
// BL and ADRP words on the 4-byte grid (branchconv-arm64).
inline constexpr Rule kArm64Rule{RuleFamily::arm64, nullptr};

}  // namespace branchconv
