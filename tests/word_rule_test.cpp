// The word rules (ARM, PowerPC, ppc64le, SPARC): the models against
// hand-checked words, every word engine against the models for every
// word rule, and the C interface's one-shot, stream and part calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "rule_table.h"
#include "test_data.h"
#include "word_cases.h"
#include "word_model.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::hex;
using testing::to_hex;
using testing::word_model;

constexpr uint64_t k4G = uint64_t{1} << 32;

std::vector<const RuleEntry*> word_rules() {
  std::vector<const RuleEntry*> rules;
  for (const RuleEntry& entry : kRules) {
    if (entry.rule.family == RuleFamily::word) rules.push_back(&entry);
  }
  return rules;
}

TEST(WordModels, HandCheckedWords) {
  for (const testing::WordCase& c : testing::word_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(to_hex(word_model(c.rule, c.direction, hex(c.input), c.offset)), c.expected);
  }
  for (const RuleEntry* rule : word_rules()) {
    EXPECT_TRUE(testing::has_word_model(rule->number)) << rule->name;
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

// The word engines, each on its own, with every word rule.
struct EngineCase {
  const WordEngine* engine;
};
void PrintTo(const EngineCase& e, std::ostream* os) {
  *os << e.engine->name;
}
std::vector<EngineCase> engine_cases() {
  std::vector<EngineCase> cases;
  for (const WordEngine& engine : word_engines()) cases.push_back({&engine});
  return cases;
}

constexpr size_t kGuard = 32;

// Where the bytes not final begin: the first word not wholly inside, or
// an addis last among the whole words, whose partner may still come.
size_t expected_final(const WordRule& words, const Bytes& input, uint64_t offset) {
  const size_t first = (4 - offset % 4) % 4;
  if (input.size() <= first) return input.size();
  const size_t end = first + (input.size() - first) / 4 * 4;
  if (words.toc_pairs && end >= first + 4) {
    const size_t last = end - 4;
    const bool big = words.order == ByteOrder::big;
    const uint32_t hi = big ? (uint32_t{input[last]} << 8 | input[last + 1])
                            : (uint32_t{input[last + 3]} << 8 | input[last + 2]);
    if (hi == 0x3C4C) return last;
  }
  return end;
}

class WordConversion : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    if (!GetParam().engine->runs_here())
      GTEST_SKIP() << "this host lacks the engine's instruction sets";
  }

  // The engine on a copy of `input` framed by guard bytes (a class's word
  // that a read past the end would convert); checks that the guards survive
  // and what it returns as final.
  Bytes run(const RuleEntry& rule, Direction d, const Bytes& input, uint64_t offset) {
    const WordRule& words = *rule.rule.words;
    Bytes guard(4);
    put_word(guard, 0, words.classes[0].value, words.order == ByteOrder::big);
    Bytes framed(kGuard + input.size() + kGuard);
    for (size_t i = 0; i < framed.size(); ++i) framed[i] = guard[i % 4];
    const Bytes framing = framed;
    std::copy(input.begin(), input.end(), framed.begin() + kGuard);
    const uint32_t final_bytes =
        convert_block_words(framed.data() + kGuard, static_cast<uint32_t>(input.size()), offset, d,
                            words, *GetParam().engine);
    EXPECT_TRUE(std::equal(framed.begin(), framed.begin() + kGuard, framing.begin()))
        << "wrote before the buffer";
    EXPECT_TRUE(std::equal(framed.end() - kGuard, framed.end(), framing.end() - kGuard))
        << "wrote past the buffer";
    EXPECT_EQ(final_bytes, expected_final(words, input, offset))
        << "final bytes of " << input.size() << " at " << offset;
    return Bytes(framed.begin() + kGuard, framed.end() - kGuard);
  }

  void check(const RuleEntry& rule, const Bytes& input, uint64_t offset) {
    for (Direction first : {Direction::encode, Direction::decode}) {
      SCOPED_TRACE(::testing::Message()
                   << rule.name << " " << (first == Direction::encode ? "c" : "d") << ", length "
                   << input.size() << ", offset " << offset);
      const Bytes once = run(rule, first, input, offset);
      ASSERT_EQ(once, word_model(rule.number, first, input, offset));
      ASSERT_EQ(run(rule, testing::opposite(first), once, offset), input);
    }
  }
};

TEST_P(WordConversion, HandCheckedWords) {
  for (const RuleEntry* rule : word_rules()) {
    int checked = 0;
    for (const testing::WordCase& c : testing::word_cases()) {
      if (c.rule != rule->number) continue;
      SCOPED_TRACE(c.why);
      EXPECT_EQ(to_hex(run(*rule, c.direction, hex(c.input), c.offset)), c.expected);
      ++checked;
    }
    EXPECT_GE(checked, 5) << rule->name;
  }
}

// Every length up to past several vector loops, at every grid phase and at
// offsets where a lost bit of p >> 2, or of p for a TOC pair, shows.
TEST_P(WordConversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  std::vector<uint64_t> offsets = {0, 1, 2, 3, 4094, 4095};
  for (int power : {26, 31, 32, 40}) {
    for (int delta : {-6, -4, -1, 0, 2, 4}) {
      offsets.push_back((uint64_t{1} << power) +
                        static_cast<uint64_t>(static_cast<int64_t>(delta)));
    }
  }
  for (const RuleEntry* rule : word_rules()) {
    for (uint64_t offset : offsets) {
      for (size_t length = 0; length <= 200; ++length) {
        check(*rule, dense_words(*rule->rule.words, rng, length), offset);
      }
    }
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
  constexpr size_t kLength = 1024;
  for (const RuleEntry* rule : word_rules()) {
    const WordRule& words = *rule->rule.words;
    Bytes filler(8, 0);  // a word of no class (all zeros is none here), then a class's word
    put_word(filler, 4, words.classes[0].value | words.classes[0].unit * 5,
             words.order == ByteOrder::big);
    for (const testing::WordCase& c : testing::word_cases()) {
      if (c.rule != rule->number || !c.whole_words) continue;
      const Bytes input = hex(c.input), expected = hex(c.expected);
      for (size_t at = 256; at < 256 + 2 * 64; at += 4) {
        SCOPED_TRACE(::testing::Message() << c.why << ", at " << at);
        Bytes before(kLength);
        for (size_t i = 0; i < kLength; ++i) before[i] = filler[i % filler.size()];
        const uint64_t start = c.offset + k4G * 4 - at;
        const Bytes around = word_model(rule->number, c.direction, before, start);
        Bytes after = around;
        std::copy(input.begin(), input.end(), before.begin() + static_cast<long>(at));
        std::copy(expected.begin(), expected.end(), after.begin() + static_cast<long>(at));
        ASSERT_EQ(run(*rule, c.direction, before, start), after);
        ASSERT_EQ(run(*rule, testing::opposite(c.direction), after, start), before);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWordEngine, WordConversion, ::testing::ValuesIn(engine_cases()),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                           return std::string(info.param.engine->name);
                         });

TEST(WordEngines, ListedOnceBestFirstPortableLast) {
  std::vector<std::string> names;
  for (const WordEngine& engine : word_engines()) names.push_back(engine.name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_TRUE(best_word_engine().runs_here());
}

// The C interface with each word rule: the one-shot call on the
// hand-checked cases that start a stream at 0, and the stream and the part
// call, however cut, against the model.
TEST(CApiWords, ConvertGivesTheHandCheckedBytes) {
  for (const RuleEntry* rule : word_rules()) {
    SCOPED_TRACE(rule->name);
    int checked = 0;
    for (const testing::WordCase& c : testing::word_cases()) {
      if (c.rule != rule->number || c.offset != 0) continue;
      SCOPED_TRACE(c.why);
      Bytes data = hex(c.input);
      ASSERT_EQ(branchconv_convert(data.data(), data.size(), testing::c_direction(c.direction),
                                   static_cast<branchconv_rule>(c.rule)),
                BRANCHCONV_OK);
      EXPECT_EQ(to_hex(data), c.expected);
      ++checked;
    }
    EXPECT_GE(checked, 1);
  }
}

TEST(CApiWords, StreamAndPartsEqualTheModelHoweverCut) {
  const std::vector<std::vector<size_t>> cut_lists = {{1}, {2},          {3},  {5},     {0, 7},
                                                      {4}, {6, 1, 0, 9}, {64}, {65, 3}, {1000, 1}};
  for (const RuleEntry* rule : word_rules()) {
    SCOPED_TRACE(rule->name);
    const auto c_rule = static_cast<branchconv_rule>(rule->number);
    std::mt19937 rng(17);
    Bytes input = dense_words(*rule->rule.words, rng, 3001);
    const Bytes code = testing::aarch64_code();
    input.insert(input.end(), code.begin(), code.begin() + 3000);
    for (Direction d : {Direction::encode, Direction::decode}) {
      const branchconv_direction cd = testing::c_direction(d);
      const Bytes whole = word_model(rule->number, d, input);
      Bytes one_shot = input;
      ASSERT_EQ(branchconv_convert(one_shot.data(), one_shot.size(), cd, c_rule), BRANCHCONV_OK);
      EXPECT_EQ(one_shot, whole);
      for (const auto& cuts : cut_lists) {
        SCOPED_TRACE(::testing::Message() << "first cut " << cuts[0]);
        const testing::Driven streamed = testing::drive_c_stream(cd, c_rule, input, cuts);
        EXPECT_EQ(streamed.broken, "");
        EXPECT_EQ(streamed.bytes, whole);
        const testing::Driven internal = testing::drive_stream(d, input, rule->rule, cuts);
        EXPECT_EQ(internal.broken, "");
        EXPECT_EQ(internal.bytes, whole);
        for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{3}, k4G + 4094}) {
          SCOPED_TRACE(::testing::Message() << "offset " << offset);
          const testing::Driven parts = testing::drive_c_parts(cd, c_rule, input, offset, cuts);
          EXPECT_EQ(parts.broken, "");
          EXPECT_EQ(parts.bytes, word_model(rule->number, d, input, offset));
        }
      }
    }
  }
}

// A ppc64le pair cut between its words by a part's end: the addis is held
// until its partner comes, and the pair converts as one.
TEST(CApiWords, Ppc64lePairAcrossPartsConvertsAsOne) {
  const Bytes pair = hex("01 00 4C 3C F0 7F 42 38");
  for (size_t cut = 0; cut <= pair.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    Bytes data = pair;
    size_t final_length = 99;
    ASSERT_EQ(branchconv_convert_part(data.data(), cut, 8, BRANCHCONV_ENCODE, BRANCHCONV_PPC64LE,
                                      &final_length),
              BRANCHCONV_OK);
    EXPECT_EQ(final_length, cut < 8 ? 0u : 8u);
    ASSERT_EQ(branchconv_convert_part(data.data() + final_length, pair.size() - final_length,
                                      8 + final_length, BRANCHCONV_ENCODE, BRANCHCONV_PPC64LE,
                                      &final_length),
              BRANCHCONV_OK);
    EXPECT_EQ(to_hex(data), "01 00 4C 3C F8 7F 42 38");
  }
}

}  // namespace
}  // namespace branchconv
