// The ARM64 rule: the word-wise model against hand-checked words, every
// ARM64 engine against the model, and the C interface's one-shot, stream
// and part calls with the ARM64 rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "arm64_cases.h"
#include "arm64_model.h"
#include "dispatch.h"
#include "harness.h"
#include "rule_checks.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::arm64_model;
using testing::Bytes;
using testing::hex;

constexpr uint64_t kGiga = uint64_t{1} << 30;

TEST(Arm64Model, HandCheckedWords) {
  testing::expect_hand_checked(testing::arm64_cases(), arm64_model);
}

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

// The engines of the ARM64 rule, each on its own.
class Arm64Conversion : public testing::EngineTest<Arm64Engine> {
 protected:
  // The engine framed by guard bytes of a BL's top byte, which a word read
  // past the end would convert.
  Bytes run(Direction d, const Bytes& input, uint64_t offset) {
    return testing::run_framed({0x94}, 32, input, testing::whole_words_end(input.size(), offset),
                               offset, [&](uint8_t* data, uint32_t size) {
                                 return convert_block_arm64(data, size, offset, d, engine());
                               });
  }
  auto runner() {
    return
        [this](Direction d, const Bytes& input, uint64_t offset) { return run(d, input, offset); };
  }
  void check(const Bytes& input, uint64_t offset) {
    testing::check_both_ways(input, offset, runner(), arm64_model);
  }
};

TEST_P(Arm64Conversion, HandCheckedWords) {
  testing::expect_hand_checked(testing::arm64_cases(), runner());
}

// Every length up to past several vector loops, at every grid phase and at
// offsets where a lost bit of p >> 2 or p >> 12 shows.
TEST_P(Arm64Conversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  const std::vector<uint64_t> offsets = testing::offsets_near_powers(
      {0, 1, 2, 3, 4092, 4093, 4094, 4095}, {28, 30, 32, 40}, {-4098, -6, -4, -1, 0, 1, 2, 4});
  testing::every_length_at_each_offset(offsets, 200, [&](size_t length, uint64_t offset) {
    check(dense_words(rng, length), offset);
  });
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
  const Bytes filler = testing::repeated(hex("1F 20 03 D5 05 00 00 94"));  // NOP, BL
  testing::expect_whole_cases_deep_inside(
      testing::arm64_cases(), [](const testing::HandCase&) { return true; },
      {4, 2 * 64, kGiga, true}, [&](size_t) { return filler; }, arm64_model, runner());
}

INSTANTIATE_TEST_SUITE_P(EveryArm64Engine, Arm64Conversion,
                         ::testing::ValuesIn(testing::engine_params(arm64_engines())),
                         testing::EngineName());

TEST(Arm64Engines, ListedOnceBestFirstPortableLast) {
  testing::expect_listed_once_best_first_portable_last(arm64_engines(), best_arm64_engine());
}

// The C interface with BRANCHCONV_ARM64: the one-shot call on the
// hand-checked cases that start a stream at 0, and the stream and the part
// call, however cut, against the model.
TEST(CApiArm64, ConvertGivesTheHandCheckedBytes) {
  EXPECT_GE(testing::expect_one_shot_hand_checked(testing::arm64_cases(), BRANCHCONV_ARM64), 3);
}

TEST(CApiArm64, StreamAndPartsEqualTheModelHoweverCut) {
  std::mt19937 rng(17);
  Bytes input = dense_words(rng, 3001);
  const Bytes code = testing::aarch64_code();
  input.insert(input.end(), code.begin(), code.begin() + 5000);
  testing::expect_streams_and_parts_equal_model(
      input, kArm64Rule, testing::cut_lists(), {0, 1, 2, 3, kGiga - 2, (uint64_t{1} << 32) + 4094});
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
