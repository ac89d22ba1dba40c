// Every rule the library converts by, one entry each: what the C
// interface, the dispatcher, the streams, the advice, the programs, the
// build and the tests take the rules from. A rule is added here, with its
// family's parameters, and nowhere else in the filter: whatever must
// still be told of it (its C number, an exhaustive switch over its
// family) fails the build until it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "branchconv/branchconv.h"
#include "rule.h"

namespace branchconv {

struct RuleEntry {
  int number;           // its branchconv_rule: the entry's index in kRules
  const char* name;     // short and lower case: the advice report's field names it
  const char* program;  // the program that converts by it (CMake reads these names)
  Rule rule;            // its family, which picks the engines and the advice's scan, and parameters
  uint32_t most_held;   // the most bytes a stream or part call may hold back, not yet final
};

// In the order of their numbers. The build reads the programs from the
// lines of this table, one entry a line.
inline constexpr RuleEntry kRules[] = {
    {BRANCHCONV_PLAIN, "plain", "branchconv", kPlainRule, 5},
    {BRANCHCONV_ZONED, "zoned", "branchconv-zoned", kZonedRule, 5},
    {BRANCHCONV_ARM64, "arm64", "branchconv-arm64", kArm64Rule, 3},
    {BRANCHCONV_ARM, "arm", "branchconv-arm", kArmRule, 3},
    {BRANCHCONV_PPC, "ppc", "branchconv-ppc", kPpcRule, 3},
    {BRANCHCONV_PPC64LE, "ppc64le", "branchconv-ppc64le", kPpc64leRule, 7},
    {BRANCHCONV_SPARC, "sparc", "branchconv-sparc", kSparcRule, 3},
    {BRANCHCONV_RISCV, "riscv", "branchconv-riscv", kRiscvRule, 7},
    {BRANCHCONV_THUMB, "thumb", "branchconv-thumb", kThumbRule, 3},
    {BRANCHCONV_S390X, "s390x", "branchconv-s390x", kS390xRule, 5},
};
inline constexpr int kRuleCount = static_cast<int>(sizeof kRules / sizeof kRules[0]);

constexpr bool numbered_in_order() {
  for (int i = 0; i < kRuleCount; ++i) {
    if (kRules[i].number != i) return false;
  }
  return true;
}
static_assert(numbered_in_order(), "each rule's number is its index in kRules");
static_assert(kRuleCount < BRANCHCONV_NO_RULE, "a rule's number fits the advice's byte");

// The entry of a C rule number; null for a number that is no rule.
inline const RuleEntry* find_rule(int number) {
  return number >= 0 && number < kRuleCount ? &kRules[number] : nullptr;
}

}  // namespace branchconv
