// The advice on which rule, if any, helps a block: what each rule would
// convert, and what that is expected to save after a general-purpose
// compressor. Nothing is compressed; the estimate rests on repeats.
//
// A compressor pays for an operand's four bytes unless they repeat bytes it
// has seen. Converting helps an operand whose new value repeats an earlier
// one where its old value did not (calls to one function from many
// places), and costs one whose old value repeated where the new one does
// not (the zero displacements of unlinked objects, tables of small numbers
// that merely follow an E8 byte). Whether a value was seen is told by a
// set of hashed values of fixed size, so counts are approximate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rule.h"

namespace branchconv {

// What one rule would convert in a block, and how the converted values
// repeat; each converted operand or word is counted in exactly one of the
// four classes.
struct RuleFigures {
  uint64_t converted = 0;     // operands (x86) or words (ARM64) the rule converts
  uint64_t new_repeats = 0;   // converted, new value seen before, old value not
  uint64_t lost_repeats = 0;  // converted, old value seen before, new value not
  uint64_t kept_repeats = 0;  // converted, both seen before
  uint64_t neither() const { return converted - new_repeats - lost_repeats - kept_repeats; }
  void add(const RuleFigures& other) {
    converted += other.converted;
    new_repeats += other.new_repeats;
    lost_repeats += other.lost_repeats;
    kept_repeats += other.kept_repeats;
  }
};

// The figures of both x86 rules, from one scan: they test the same
// opcodes and differ only in which operands they convert.
struct X86Figures {
  RuleFigures plain;
  RuleFigures zoned;
};

// The figures of data[0, length), data[0] at stream offset `offset`, as
// the block is encoded.
X86Figures measure_x86(const uint8_t* data, size_t length, uint64_t offset);
RuleFigures measure_arm64(const uint8_t* data, size_t length, uint64_t offset);

// The rules as the C interface numbers them: 0 plain, 1 zoned, 2 ARM64.
constexpr int kRuleCount = 3;
inline RuleFamily family_of(int rule) {
  return rule == 2 ? RuleFamily::arm64 : RuleFamily::x86;
}

// The figures of every rule, indexed by its number, from the two scans.
struct BlockFigures {
  RuleFigures rules[kRuleCount];
};
BlockFigures measure_rules(const uint8_t* data, size_t length, uint64_t offset);

// The bytes the rule with `figures` is expected to save after compression
// (negative: to cost).
int64_t expected_saving(const RuleFigures& figures, RuleFamily family);

// The rule (0 plain, 1 zoned, 2 ARM64, as the C interface numbers them)
// with the largest expected saving on a block of `length` bytes, when that
// is above length / 4096 bytes; -1 for none. The first of equals wins.
int best_rule(const int64_t (&saved)[kRuleCount], uint64_t length);

// best_rule of the estimates of data[0, length).
int recommend(const uint8_t* data, size_t length, uint64_t offset);

}  // namespace branchconv
