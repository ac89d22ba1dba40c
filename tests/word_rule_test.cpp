// The word rules (ARM, PowerPC, ppc64le, SPARC): the models against
// hand-checked words, every word engine against the models for every
// word rule, and the C interface's one-shot, stream and part calls.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "rule_checks.h"
#include "rule_table.h"
#include "test_data.h"
#include "word_cases.h"
#include "word_model.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::word_model;

constexpr uint64_t k4G = uint64_t{1} << 32;

std::vector<const RuleEntry*> word_rules() {
  std::vector<const RuleEntry*> rules;
  for (const RuleEntry& entry : kRules) {
    if (entry.rule.family == RuleFamily::word) rules.push_back(&entry);
  }
  return rules;
}

// The model of a word rule, called as the shared checks call it, and
// which of the word cases are that rule's.
auto model_of(const RuleEntry& rule) {
  return [&rule](Direction d, const Bytes& input, uint64_t offset) {
    return word_model(rule.number, d, input, offset);
  };
}
auto of_rule(const RuleEntry& rule) {
  return [&rule](const testing::WordCase& c) { return c.rule == rule.number; };
}

TEST(WordModels, HandCheckedWords) {
  for (const RuleEntry* rule : word_rules()) {
    EXPECT_TRUE(testing::has_word_model(rule->number)) << rule->name;
    testing::expect_hand_checked(testing::word_cases(), model_of(*rule), of_rule(*rule));
  }
}

// Stores w at out[i] in the rule's byte order, as much of it as fits.
void put_word(Bytes& out, size_t i, uint32_t w, bool big) {
  for (size_t b = 0; b < 4 && i + b < out.size(); ++b) {
    out[i + b] = static_cast<uint8_t>(w >> (8 * (big ? 3 - b : b)));
  }
}

// Random words that are mostly of the rule's classes, in its band, out of
// it and at its edges, with TOC pairs (whole, and halves alone) for
// ppc64le and other words between; `length` need not be whole words.
Bytes dense_words(const WordRule& rule, std::mt19937& rng, size_t length) {
  Bytes out(length);
  const bool big = rule.order == ByteOrder::big;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t w = static_cast<uint32_t>(rng());
    const uint32_t pick = rng() % 8;
    if (pick < 5) {
      const WordClass& c = rule.classes[pick % rule.class_count];
      uint32_t field = w & c.field;
      if (pick == 3) field = (c.base + ((rng() & 1) ? 0u : c.band) + (rng() % 3) * c.unit - c.unit);
      if (pick == 4) field = c.base + (w & c.band);
      w = c.value | (w & ~c.mask & ~c.field) | (field & c.field);
    } else if (pick == 5 && rule.toc_pairs) {
      w = 0x3C4C0000u | (w & 0xFFFFu);
      if ((rng() & 3) != 0 && i + 4 < length) {
        put_word(out, i, w, big);
        i += 4;
        w = 0x38420000u | (static_cast<uint32_t>(rng()) & 0xFFFFu);
      }
    } else if (pick == 6 && rule.toc_pairs) {
      w = 0x38420000u | (w & 0xFFFFu);
    }
    put_word(out, i, w, big);
  }
  return out;
}

// Where the bytes not final begin: the first word not wholly inside, or
// an addis last among the whole words, whose partner may still come.
size_t expected_final(const WordRule& words, const Bytes& input, uint64_t offset) {
  const size_t first = (4 - offset % 4) % 4;
  const size_t end = testing::whole_words_end(input.size(), offset);
  if (words.toc_pairs && end >= first + 4) {
    const size_t last = end - 4;
    const bool big = words.order == ByteOrder::big;
    const uint32_t hi = big ? (uint32_t{input[last]} << 8 | input[last + 1])
                            : (uint32_t{input[last + 3]} << 8 | input[last + 2]);
    if (hi == 0x3C4C) return last;
  }
  return end;
}

// The word engines, each on its own, with every word rule.
class WordConversion : public testing::EngineTest<WordEngine> {
 protected:
  // The engine framed by a class's word, which a read past the end would
  // convert.
  Bytes run(const RuleEntry& rule, Direction d, const Bytes& input, uint64_t offset) {
    const WordRule& words = *rule.rule.words;
    Bytes guard(4);
    put_word(guard, 0, words.classes[0].value, words.order == ByteOrder::big);
    return testing::run_framed(guard, 32, input, expected_final(words, input, offset), offset,
                               [&](uint8_t* data, uint32_t size) {
                                 return convert_block_words(data, size, offset, d, words, engine());
                               });
  }
  auto runner(const RuleEntry& rule) {
    return [this, &rule](Direction d, const Bytes& input, uint64_t offset) {
      return run(rule, d, input, offset);
    };
  }
  void check(const RuleEntry& rule, const Bytes& input, uint64_t offset) {
    testing::check_both_ways(input, offset, runner(rule), model_of(rule), rule.name);
  }
};

TEST_P(WordConversion, HandCheckedWords) {
  for (const RuleEntry* rule : word_rules()) {
    EXPECT_GE(testing::expect_hand_checked(testing::word_cases(), runner(*rule), of_rule(*rule)), 5)
        << rule->name;
  }
}

// Every length up to past several vector loops, at every grid phase and at
// offsets where a lost bit of p >> 2, or of p for a TOC pair, shows.
TEST_P(WordConversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  const std::vector<uint64_t> offsets = testing::offsets_near_powers(
      {0, 1, 2, 3, 4094, 4095}, {26, 31, 32, 40}, {-6, -4, -1, 0, 2, 4});
  for (const RuleEntry* rule : word_rules()) {
    testing::every_length_at_each_offset(offsets, 200, [&](size_t length, uint64_t offset) {
      check(*rule, dense_words(*rule->rule.words, rng, length), offset);
    });
  }
}

TEST_P(WordConversion, LongDenseStreams) {
  std::mt19937 rng(9);
  for (const RuleEntry* rule : word_rules()) {
    for (size_t length : {4096u + 13, 65536u + 2, 300000u}) {
      for (uint64_t offset : {uint64_t{0}, uint64_t{2}, k4G - 4096 * 3 - 1}) {
        check(*rule, dense_words(*rule->rule.words, rng, length), offset);
      }
    }
  }
}

TEST_P(WordConversion, RealCodeOfOtherMachines) {
  Bytes code = testing::aarch64_code();
  const Bytes x86 = testing::x86_code();
  code.insert(code.end(), x86.begin(), x86.end());
  for (const RuleEntry* rule : word_rules()) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{3}, k4G - 8192}) check(*rule, code, offset);
  }
}

// The hand-checked whole-word cases deep in a buffer, in every lane of a
// vector and both halves of an unrolled loop, among words of the rule's
// first class that the vectors convert too: the buffer begins where the
// case lands at its own offset modulo 2^32, which leaves its bytes as they
// were worked out.
TEST_P(WordConversion, HandCheckedWordsDeepInsideTheVectorPath) {
  for (const RuleEntry* rule : word_rules()) {
    const WordRule& words = *rule->rule.words;
    Bytes word(8, 0);  // a word of no class (all zeros is none here), then a class's word
    put_word(word, 4, words.classes[0].value | words.classes[0].unit * 5,
             words.order == ByteOrder::big);
    const Bytes filler = testing::repeated(word);
    testing::expect_whole_cases_deep_inside(
        testing::word_cases(), of_rule(*rule), {4, 2 * 64, k4G, true},
        [&](size_t) { return filler; }, model_of(*rule), runner(*rule));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWordEngine, WordConversion,
                         ::testing::ValuesIn(testing::engine_params(word_engines())),
                         testing::EngineName());

TEST(WordEngines, ListedOnceBestFirstPortableLast) {
  testing::expect_listed_once_best_first_portable_last(word_engines(), best_word_engine());
}

// The C interface with each word rule: the one-shot call on the
// hand-checked cases that start a stream at 0, and the stream and the part
// call, however cut, against the model.
TEST(CApiWords, ConvertGivesTheHandCheckedBytes) {
  for (const RuleEntry* rule : word_rules()) {
    SCOPED_TRACE(rule->name);
    EXPECT_GE(
        testing::expect_one_shot_hand_checked(
            testing::word_cases(), static_cast<branchconv_rule>(rule->number), of_rule(*rule)),
        1);
  }
}

TEST(CApiWords, StreamAndPartsEqualTheModelHoweverCut) {
  for (const RuleEntry* rule : word_rules()) {
    SCOPED_TRACE(rule->name);
    std::mt19937 rng(17);
    Bytes input = dense_words(*rule->rule.words, rng, 3001);
    const Bytes code = testing::aarch64_code();
    input.insert(input.end(), code.begin(), code.begin() + 3000);
    testing::expect_streams_and_parts_equal_model(input, rule->rule, testing::cut_lists(),
                                                  {0, 1, 3, k4G + 4094});
  }
}

// A ppc64le pair cut between its words by a part's end: the addis is held
// until its partner comes, and the pair converts as one.
TEST(CApiWords, Ppc64lePairAcrossPartsConvertsAsOne) {
  testing::expect_parts_cut_anywhere_convert_as_one({{"a TOC pair",
                                                      8,
                                                      "01 00 4C 3C F0 7F 42 38",
                                                      "01 00 4C 3C F8 7F 42 38",
                                                      {0, 0, 0, 0, 0, 0, 0, 0, 8}}},
                                                    BRANCHCONV_PPC64LE);
}

}  // namespace
}  // namespace branchconv
