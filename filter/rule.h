// The rules the programs and the C interface convert by: the x86 rule with
// one of its zone tables, the ARM64 rule, which has no parameters, a word
// rule with its classes, the RISC-V rule, which has none either, or a rule
// on the 2-byte grid with its kind. The table of rules (rule_table.h) lists
// them.
#pragma once

#include <cstdint>

#include "rules/grid2/grid2_rule.h"
#include "rules/word/word_rule.h"
#include "rules/x86/zone_table.h"

namespace branchconv {

// Which kind of rule, with engines of its own (dispatch.h) and a scan of
// its own in the advice.
enum class RuleFamily : uint8_t { x86, arm64, word, riscv, grid2 };

struct Rule {
  RuleFamily family;
  const ZoneTable* zones;   // the x86 rule's zone table; null for the others
  const WordRule* words;    // a word rule's classes; null for the others
  const Grid2Rule* halves;  // a 2-byte-grid rule's kind; null for the others

  // One rule: one family with the same parameters.
  constexpr bool operator==(const Rule& other) const {
    return family == other.family && zones == other.zones && words == other.words &&
           halves == other.halves;
  }
};

// CALL/JMP rel32 with no zone (the program branchconv).
inline constexpr Rule kPlainRule{RuleFamily::x86, &kPlainZones, nullptr, nullptr};
// CALL/JMP rel32 with the zoned table (branchconv-zoned).
inline constexpr Rule kZonedRule{RuleFamily::x86, &kZonedZones, nullptr, nullptr};
// BL and ADRP words on the 4-byte grid (branchconv-arm64).
inline constexpr Rule kArm64Rule{RuleFamily::arm64, nullptr, nullptr, nullptr};
// The word rules (branchconv-arm, -ppc, -ppc64le, -sparc).
inline constexpr Rule kArmRule{RuleFamily::word, nullptr, &kArmWords, nullptr};
inline constexpr Rule kPpcRule{RuleFamily::word, nullptr, &kPpcWords, nullptr};
inline constexpr Rule kPpc64leRule{RuleFamily::word, nullptr, &kPpc64leWords, nullptr};
inline constexpr Rule kSparcRule{RuleFamily::word, nullptr, &kSparcWords, nullptr};
// Calls, far jumps back and AUIPC pairs of RISC-V, found by a walk over the
// instructions' length bits (branchconv-riscv).
inline constexpr Rule kRiscvRule{RuleFamily::riscv, nullptr, nullptr, nullptr};
// BL, BLX and far backward B.W of Thumb-2, on the 2-byte grid
// (branchconv-thumb).
inline constexpr Rule kThumbRule{RuleFamily::grid2, nullptr, nullptr, &kThumbHalves};
// s390x's relative-long instructions: branches, calls, LARL, loads, stores
// and compares, on the 2-byte grid (branchconv-s390x).
inline constexpr Rule kS390xRule{RuleFamily::grid2, nullptr, nullptr, &kS390xHalves};

}  // namespace branchconv
