// The rules the programs and the C interface convert by: the x86 rule with
// one of its zone tables, the ARM64 rule, which has no parameters, a word
// rule with its classes, or the RISC-V rule, which has none either. The
// table of rules (rule_table.h) lists them.
#pragma once

#include <cstdint>

#include "rules/word/word_rule.h"
#include "rules/x86/zone_table.h"

namespace branchconv {

// Which kind of rule, with engines of its own (dispatch.h) and a scan of
// its own in the advice.
enum class RuleFamily : uint8_t { x86, arm64, word, riscv };

struct Rule {
  RuleFamily family;
  const ZoneTable* zones;  // the x86 rule's zone table; null for the others
  const WordRule* words;   // a word rule's classes; null for the others

  // One rule: one family with the same parameters.
  constexpr bool operator==(const Rule& other) const {
    return family == other.family && zones == other.zones && words == other.words;
  }
};

// CALL/JMP rel32 with no zone (the program branchconv).
inline constexpr Rule kPlainRule{RuleFamily::x86, &kPlainZones, nullptr};
// CALL/JMP rel32 with the zoned table (branchconv-zoned).
inline constexpr Rule kZonedRule{RuleFamily::x86, &kZonedZones, nullptr};
// BL and ADRP words on the 4-byte grid (branchconv-arm64).
inline constexpr Rule kArm64Rule{RuleFamily::arm64, nullptr, nullptr};
// The word rules (branchconv-arm, -ppc, -ppc64le, -sparc).
inline constexpr Rule kArmRule{RuleFamily::word, nullptr, &kArmWords};
inline constexpr Rule kPpcRule{RuleFamily::word, nullptr, &kPpcWords};
inline constexpr Rule kPpc64leRule{RuleFamily::word, nullptr, &kPpc64leWords};
inline constexpr Rule kSparcRule{RuleFamily::word, nullptr, &kSparcWords};
// Calls, far jumps back and AUIPC pairs of RISC-V, found by a walk over the
// instructions' length bits (branchconv-riscv).
inline constexpr Rule kRiscvRule{RuleFamily::riscv, nullptr, nullptr};

}  // namespace branchconv
