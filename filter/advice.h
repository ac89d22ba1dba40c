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

#include "rule_table.h"

namespace branchconv {

// What one rule would convert in a block, and how the converted values
// repeat; each converted operand or word is counted in exactly one of the
// four classes.
struct RuleFigures {
  uint64_t converted = 0;     // operands (x86), words, TOC pairs or instructions it converts
  uint64_t new_repeats = 0;   // converted, new value seen before, old value not
  uint64_t lost_repeats = 0;  // converted, old value seen before, new value not
  uint64_t kept_repeats = 0;  // converted, both seen before
  // Converted, and in step with the two listed before it in its stretch
  // of 4 KiB, whether its values repeat or not: at the same distance from the one before as that
  // one from its own, or its old value the same step on from the one before. Such operands are
  // fields of records of one size (relocation, symbol, unwind and debug tables), whose matches
  // across records converting breaks. Apart from the four classes above; counted for the x86 rules
  // and ARM64.
  uint64_t strided = 0;
  uint64_t neither() const { return converted - new_repeats - lost_repeats - kept_repeats; }
  void add(const RuleFigures& other) {
    converted += other.converted;
    new_repeats += other.new_repeats;
    lost_repeats += other.lost_repeats;
    kept_repeats += other.kept_repeats;
    strided += other.strided;
  }
};

// The figures of every rule of the table, indexed by its number. The x86
// rules share one scan, since they test the same opcodes and differ only
// in which operands they convert; the rules on the 4-byte grid (ARM64's
// and the word rules') share another, which lists each rule's words in one
// pass (advice_grid.h); RISC-V's has its own (advice_riscv.h); and the
// rules on the 2-byte grid (Thumb-2's and s390x's) share one more, which
// lists both rules' candidates in one pass and walks each rule's list as
// its scan would (advice_grid2.h).
struct BlockFigures {
  RuleFigures rules[kRuleCount];
};

// The figures of data[0, length), data[0] at stream offset `offset`, as
// the block is encoded: of every rule, or of one.
BlockFigures measure_rules(const uint8_t* data, size_t length, uint64_t offset);
RuleFigures measure_rule(const RuleEntry& rule, const uint8_t* data, size_t length,
                         uint64_t offset);

// The bytes a rule of `family` with `figures` is expected to save after
// compression (negative: to cost).
int64_t expected_saving(const RuleFigures& figures, RuleFamily family);

// The bytes a rule that converts `converted` operands or words of a block
// of `length` bytes must be expected to save to be named: a quarter byte
// each, at most length / 4096.
int64_t rule_margin(uint64_t converted, uint64_t length);

// The rule (its number in the table) with the largest expected saving on a
// block of `length` bytes, when that is above its rule_margin; -1 for none.
// The first of equals wins.
int best_rule(const int64_t (&saved)[kRuleCount], const uint64_t (&converted)[kRuleCount],
              uint64_t length);

// best_rule of the estimates of data[0, length).
int recommend(const uint8_t* data, size_t length, uint64_t offset);

}  // namespace branchconv
