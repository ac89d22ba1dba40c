// The ARM64 rule: the word-wise model against hand-checked words, every
// ARM64 engine against the model, and the C interface's one-shot, stream
// and part calls with the ARM64 rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "arm64_cases.h"
#include "arm64_model.h"
#include "dispatch.h"
#include "harness.h"
#include "stream.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::arm64_model;
using testing::Bytes;
using testing::hex;
using testing::to_hex;

constexpr uint64_t kGiga = uint64_t{1} << 30;

TEST(Arm64Model, HandCheckedWords) {
  for (const testing::Arm64Case& c : testing::arm64_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(to_hex(arm64_model(c.direction, hex(c.input), c.offset)), c.expected);
  }
}

// The engines of the ARM64 rule, each on its own.
struct EngineCase {
  const Arm64Engine* engine;
};
void PrintTo(const EngineCase& e, std::ostream* os) {
  *os << e.engine->name;
}
std::vector<EngineCase> engine_cases() {
  std::vector<EngineCase> cases;
  for (const Arm64Engine& engine : arm64_engines()) cases.push_back({&engine});
  return cases;
}

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0x94;  // a BL's top byte: a word read past the end would convert

// Random words that are mostly BL and ADRP (in range and out of it), with
// B, ADR and others between; `length` need not be whole words.
Bytes dense_words(std::mt19937& rng, size_t length) {
  Bytes out(length);
  for (size_t i = 0; i < length; i += 4) {
    uint32_t w = static_cast<uint32_t>(rng());
    switch (rng() % 6) {
      case 0:
      case 1:
        w = 0x94000000u | (w & 0x03FFFFFFu);
        break;
      case 2:
        w = 0x90000000u | (w & 0x60FFFFFFu);  // any page count
        break;
      case 3: {
        // near the range's edges: immhi's top bits all equal
        const uint32_t hi = (rng() & 1) ? 0x00F00000u : 0;
        w = 0x90000000u | (w & 0x600FFFFFu) | hi;
        break;
      }
      case 4:
        w = ((rng() & 1) ? 0x14000000u : 0x10000000u) | (w & 0x03FFFFFFu);
        break;
      default:
        break;
    }
    for (size_t b = 0; b < 4 && i + b < length; ++b)
      out[i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  return out;
}

class Arm64Conversion : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    if (!GetParam().engine->runs_here())
      GTEST_SKIP() << "this host lacks the engine's instruction sets";
  }

  // The engine on a copy of `input` framed by guard bytes; checks that the
  // guards survive and what it returns as final.
  Bytes run(Direction d, const Bytes& input, uint64_t offset) {
    Bytes framed(kGuard + input.size() + kGuard, kGuardByte);
    std::copy(input.begin(), input.end(), framed.begin() + kGuard);
    const uint32_t final_bytes = convert_block_arm64(
        framed.data() + kGuard, static_cast<uint32_t>(input.size()), offset, d, *GetParam().engine);
    const auto all_guard = [](auto first, auto last) {
      return std::all_of(first, last, [](uint8_t b) { return b == kGuardByte; });
    };
    EXPECT_TRUE(all_guard(framed.begin(), framed.begin() + kGuard)) << "wrote before the buffer";
    EXPECT_TRUE(all_guard(framed.end() - kGuard, framed.end())) << "wrote past the buffer";
    const size_t first = (4 - offset % 4) % 4;
    const size_t expected_final =
        input.size() <= first ? input.size() : first + (input.size() - first) / 4 * 4;
    EXPECT_EQ(final_bytes, expected_final) << "final bytes of " << input.size() << " at " << offset;
    return Bytes(framed.begin() + kGuard, framed.end() - kGuard);
  }

  void check(const Bytes& input, uint64_t offset) {
    for (Direction first : {Direction::encode, Direction::decode}) {
      SCOPED_TRACE(::testing::Message() << (first == Direction::encode ? "c" : "d") << ", length "
                                        << input.size() << ", offset " << offset);
      const Bytes once = run(first, input, offset);
      ASSERT_EQ(once, arm64_model(first, input, offset));
      ASSERT_EQ(run(testing::opposite(first), once, offset), input);
    }
  }
};

TEST_P(Arm64Conversion, HandCheckedWords) {
  for (const testing::Arm64Case& c : testing::arm64_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(to_hex(run(c.direction, hex(c.input), c.offset)), c.expected);
  }
}

// Every length up to past several vector loops, at every grid phase and at
// offsets where a lost bit of p >> 2 or p >> 12 shows.
TEST_P(Arm64Conversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  std::vector<uint64_t> offsets = {0, 1, 2, 3, 4092, 4093, 4094, 4095};
  for (int power : {28, 30, 32, 40}) {
    for (int delta : {-4098, -6, -4, -1, 0, 1, 2, 4}) {
      offsets.push_back((uint64_t{1} << power) +
                        static_cast<uint64_t>(static_cast<int64_t>(delta)));
    }
  }
  for (uint64_t offset : offsets) {
    for (size_t length = 0; length <= 200; ++length) check(dense_words(rng, length), offset);
  }
}

TEST_P(Arm64Conversion, LongDenseStreams) {
  std::mt19937 rng(9);
  for (size_t length : {4096u + 13, 65536u + 2, 300000u}) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{2}, (uint64_t{1} << 32) - 4096 * 3 - 1}) {
      check(dense_words(rng, length), offset);
    }
  }
}

TEST_P(Arm64Conversion, RealAarch64Code) {
  const Bytes code = testing::aarch64_code();
  for (uint64_t offset : {uint64_t{0}, uint64_t{3}, kGiga - 8192}) check(code, offset);
}

// The hand-checked whole-word cases deep in a buffer, in every lane of a
// vector and both halves of an unrolled loop, among BL words the vectors
// convert too: the buffer begins where the case lands at its own offset
// modulo 2^30, which leaves its bytes as they were worked out.
TEST_P(Arm64Conversion, HandCheckedWordsDeepInsideTheVectorPath) {
  constexpr size_t kLength = 1024;
  const Bytes filler = hex("1F 20 03 D5 05 00 00 94");  // NOP, BL
  for (const testing::Arm64Case& c : testing::arm64_cases()) {
    if (!c.whole_words) continue;
    const Bytes input = hex(c.input), expected = hex(c.expected);
    for (size_t at = 256; at < 256 + 2 * 64; at += 4) {
      SCOPED_TRACE(::testing::Message() << c.why << ", at " << at);
      Bytes before(kLength);
      for (size_t i = 0; i < kLength; ++i) before[i] = filler[i % filler.size()];
      const uint64_t start = c.offset + kGiga * 4 - at;
      const Bytes around = arm64_model(c.direction, before, start);
      Bytes after = around;
      std::copy(input.begin(), input.end(), before.begin() + static_cast<long>(at));
      std::copy(expected.begin(), expected.end(), after.begin() + static_cast<long>(at));
      ASSERT_EQ(run(c.direction, before, start), after);
      ASSERT_EQ(run(testing::opposite(c.direction), after, start), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryArm64Engine, Arm64Conversion, ::testing::ValuesIn(engine_cases()),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                           return std::string(info.param.engine->name);
                         });

TEST(Arm64Engines, ListedOnceBestFirstPortableLast) {
  std::vector<std::string> names;
  for (const Arm64Engine& engine : arm64_engines()) names.push_back(engine.name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_TRUE(best_arm64_engine().runs_here());
}

// The C interface with BRANCHCONV_ARM64: the one-shot call on the
// hand-checked cases that start a stream at 0, and the stream and the part
// call, however cut, against the model.
TEST(CApiArm64, ConvertGivesTheHandCheckedBytes) {
  int checked = 0;
  for (const testing::Arm64Case& c : testing::arm64_cases()) {
    if (c.offset != 0) continue;
    SCOPED_TRACE(c.why);
    Bytes data = hex(c.input);
    ASSERT_EQ(branchconv_convert(data.data(), data.size(), testing::c_direction(c.direction),
                                 BRANCHCONV_ARM64),
              BRANCHCONV_OK);
    EXPECT_EQ(to_hex(data), c.expected);
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

TEST(CApiArm64, StreamAndPartsEqualTheModelHoweverCut) {
  std::mt19937 rng(17);
  Bytes input = dense_words(rng, 3001);
  const Bytes code = testing::aarch64_code();
  input.insert(input.end(), code.begin(), code.begin() + 5000);
  const std::vector<std::vector<size_t>> cut_lists = {{1}, {2},          {3},  {5},     {0, 7},
                                                      {4}, {6, 1, 0, 9}, {64}, {65, 3}, {1000, 1}};
  for (Direction d : {Direction::encode, Direction::decode}) {
    const branchconv_direction cd = testing::c_direction(d);
    const Bytes whole = arm64_model(d, input);
    Bytes one_shot = input;
    ASSERT_EQ(branchconv_convert(one_shot.data(), one_shot.size(), cd, BRANCHCONV_ARM64),
              BRANCHCONV_OK);
    EXPECT_EQ(one_shot, whole);
    for (const auto& cuts : cut_lists) {
      SCOPED_TRACE(::testing::Message() << "first cut " << cuts[0]);
      const testing::Driven streamed = testing::drive_c_stream(cd, BRANCHCONV_ARM64, input, cuts);
      EXPECT_EQ(streamed.broken, "");
      EXPECT_EQ(streamed.bytes, whole);
      const testing::Driven internal = testing::drive_stream(d, input, kArm64Rule, cuts);
      EXPECT_EQ(internal.broken, "");
      EXPECT_EQ(internal.bytes, whole);
      for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, kGiga - 2,
                              (uint64_t{1} << 32) + 4094}) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        const testing::Driven parts =
            testing::drive_c_parts(cd, BRANCHCONV_ARM64, input, offset, cuts);
        EXPECT_EQ(parts.broken, "");
        EXPECT_EQ(parts.bytes, arm64_model(d, input, offset));
      }
    }
  }
}

// A part holds back only the bytes of the word it does not have whole.
TEST(CApiArm64, PartFinalLengthEndsAtTheLastIncompleteWord) {
  const struct {
    uint64_t offset;
    size_t length;
    size_t final_length;
  } cases[] = {
      {0, 0, 0}, {0, 3, 0}, {0, 4, 4}, {0, 11, 8}, {2, 1, 1},
      {2, 2, 2}, {2, 5, 2}, {2, 6, 6}, {3, 9, 9},  {4096, 7, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", length " << c.length);
    Bytes data(c.length, 0x94);
    size_t final_length = 12345;
    ASSERT_EQ(branchconv_convert_part(data.data(), data.size(), c.offset, BRANCHCONV_ENCODE,
                                      BRANCHCONV_ARM64, &final_length),
              BRANCHCONV_OK);
    EXPECT_EQ(final_length, c.final_length);
  }
}

}  // namespace
}  // namespace branchconv
