// The advice's listing of the words on the 4-byte grid that the ARM64
// rule and the word rules may convert: one pass over a stretch of a block
// tests each word against every such rule of the table and lists, per
// rule, where its candidates are; the advice then counts them
// (advice.cpp). Each listing engine (dispatch.h) lists the same words.
//
// A rule's candidates are the words of its classes whose field lies in
// the class's band, and, for the TOC pairs, every addis r2,r12, whose
// partner the counting checks. ARM64's BL and ADRP are two such classes
// for the listing: a BL's whole imm26, and an ADRP's immhi within
// [-2^15, 2^15), which is its page count within [-2^17, 2^17).
//
// Internal linkage for the functions, as everything the engines share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "rule_table.h"
#include "rules/word/word_rule.h"

namespace branchconv {

// The bytes listed before the listed words are counted: the listing then
// runs without the counting's branches, and the counting without the
// listing's. Offsets within it fit 16 bits.
constexpr size_t kStretch = 4096;

// What the listing tests of a rule: its classes and whether its TOC pairs
// convert, in its byte order.
struct GridTest {
  ByteOrder order;
  uint32_t class_count;
  WordClass classes[2];
  bool toc_pairs;
};

// ARM64's words as classes, for the listing only: they move otherwise.
inline constexpr GridTest kArm64Listing{
    ByteOrder::little,
    2,
    {word_class(0xFC000000u, 0x94000000u, 0, 26, 26, 0),
     word_class(0x9F000000u, 0x90000000u, 5, 19, 16, -(int64_t{1} << 15))},
    false};

constexpr bool on_grid(const RuleEntry& entry) {
  return entry.rule.family == RuleFamily::arm64 || entry.rule.family == RuleFamily::word;
}

constexpr int count_grid_rules() {
  int count = 0;
  for (const RuleEntry& entry : kRules) count += on_grid(entry) ? 1 : 0;
  return count;
}
constexpr int kGridRules = count_grid_rules();
static_assert(kGridRules > 0, "the grid pass has a rule to list");

// The numbers of the rules on the grid, in the table's order.
struct GridRuleNumbers {
  int of[kGridRules];
};
constexpr GridRuleNumbers grid_rule_numbers() {
  GridRuleNumbers numbers{};
  int listed = 0;
  for (const RuleEntry& entry : kRules) {
    if (on_grid(entry)) numbers.of[listed++] = entry.number;
  }
  return numbers;
}
constexpr GridRuleNumbers kGridRuleNumbers = grid_rule_numbers();

constexpr GridTest grid_test(const Rule& rule) {
  if (rule.family == RuleFamily::arm64) return kArm64Listing;
  return {rule.words->order,
          rule.words->class_count,
          {rule.words->classes[0], rule.words->classes[1]},
          rule.words->toc_pairs};
}

// The test of the I-th rule on the grid, known when compiled: an engine's
// tests fold into constants, and a class that moves its whole field has no
// band test.
template <int I>
inline constexpr GridTest kGridTest = grid_test(kRules[kGridRuleNumbers.of[I]].rule);

// The offsets (from the stretch's start, on the grid) of each rule's
// candidates in a stretch, and how many.
struct GridLists {
  uint16_t listed[kGridRules][kStretch / 4 + 1];  // one past the most, for branch-free appends
  size_t count[kGridRules];
};

using GridRules = std::make_index_sequence<kGridRules>;

namespace {

// 1 when w, as the I-th rule reads it, is its candidate, else 0; without a
// branch: the classes are disjoint.
template <int I>
inline uint32_t grid_candidate(uint32_t w) {
  constexpr const GridTest& test = kGridTest<I>;
  uint32_t is = test.toc_pairs ? static_cast<uint32_t>(is_toc_high(w)) : 0u;
  for (uint32_t i = 0; i < test.class_count; ++i) {
    const WordClass& c = test.classes[i];
    is |= static_cast<uint32_t>((w & c.mask) == c.value) & static_cast<uint32_t>(in_band(w, c));
  }
  return is;
}

template <int I>
inline void list_grid_word(const uint8_t* p, uint16_t at, GridLists& lists) {
  lists.listed[I][lists.count[I]] = at;
  lists.count[I] += grid_candidate<I>(load_word<kGridTest<I>.order>(p));
}

// Lists the candidates among the words of data[at, stop), a word at a
// time; `start` is the stretch's, `at` on the grid.
template <size_t... I>
inline void list_grid_words(const uint8_t* data, size_t start, size_t at, size_t stop,
                            GridLists& lists, std::index_sequence<I...>) {
  for (; stop - at >= 4; at += 4) {
    (list_grid_word<static_cast<int>(I)>(data + at, static_cast<uint16_t>(at - start), lists), ...);
  }
}

// A vector engine's listing, from its lanes: `Lanes` has
//   Reg, kWords (words in a Reg), load(p), swap(r) (each word's bytes
//   reversed), Mask, none(), match(r, mask, value) (lanes whose
//   (w & mask) == value), in_band(m, r, base, outside) (lanes of m whose
//   (w - base) & outside is 0), either(a, b), and bits(m) (one bit a lane).
// 64 bytes at a time, loaded and swapped once for every rule; the rest a
// word at a time.
template <class Lanes, int I>
inline typename Lanes::Mask grid_lanes(typename Lanes::Reg little, typename Lanes::Reg big) {
  constexpr const GridTest& test = kGridTest<I>;
  const typename Lanes::Reg w = test.order == ByteOrder::little ? little : big;
  typename Lanes::Mask is = Lanes::none();
  for (uint32_t i = 0; i < test.class_count; ++i) {
    const WordClass& c = test.classes[i];
    typename Lanes::Mask of = Lanes::match(w, c.mask, c.value);
    if (!full_band(c)) of = Lanes::in_band(of, w, c.base, c.field & ~c.band);
    is = Lanes::either(is, of);
  }
  if (test.toc_pairs) is = Lanes::either(is, Lanes::match(w, kHalf, kTocHigh));
  return is;
}

template <class Lanes, int I, unsigned kRegs>
inline void list_grid_chunk(const typename Lanes::Reg (&little)[kRegs],
                            const typename Lanes::Reg (&big)[kRegs], uint32_t from,
                            GridLists& lists) {
  uint32_t bits = 0;
  for (unsigned k = 0; k < kRegs; ++k) {
    bits |= Lanes::bits(grid_lanes<Lanes, I>(little[k], big[k])) << (Lanes::kWords * k);
  }
  // In other code and data most chunks hold none of a rule's words; its
  // own code costs one mispredicted exit a chunk.
  for (; bits != 0; bits &= bits - 1) {
    lists.listed[I][lists.count[I]++] = static_cast<uint16_t>(from + 4 * __builtin_ctz(bits));
  }
}

template <class Lanes, size_t... I>
inline void list_grid_with(const uint8_t* data, size_t start, size_t stop, GridLists& lists,
                           std::index_sequence<I...> rules) {
  constexpr unsigned kRegs = 16 / Lanes::kWords;
  ((lists.count[I] = 0), ...);
  size_t at = start;
  for (; stop - at >= 64; at += 64) {
    typename Lanes::Reg little[kRegs], big[kRegs];
    for (unsigned k = 0; k < kRegs; ++k) {
      little[k] = Lanes::load(data + at + 4 * Lanes::kWords * k);
      big[k] = Lanes::swap(little[k]);
    }
    (list_grid_chunk<Lanes, static_cast<int>(I), kRegs>(little, big,
                                                        static_cast<uint32_t>(at - start), lists),
     ...);
  }
  list_grid_words(data, start, at, stop, lists, rules);
}

// The portable listing.
inline void list_grid_portable(const uint8_t* data, size_t start, size_t stop, GridLists& lists) {
  for (size_t& count : lists.count) count = 0;
  list_grid_words(data, start, start, stop, lists, GridRules{});
}

}  // namespace
}  // namespace branchconv
