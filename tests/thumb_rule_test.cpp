// The Thumb-2 rule: the model against hand-checked instructions, every
// 2-byte-grid engine against the model, and the C interface's one-shot,
// stream and part calls however cut.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "rule_checks.h"
#include "rule_table.h"
#include "test_data.h"
#include "thumb_cases.h"
#include "thumb_model.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::hex;
using testing::thumb_model;

constexpr uint64_t k4G = uint64_t{1} << 32;

TEST(ThumbModel, HandCheckedCases) {
  testing::expect_hand_checked(testing::thumb_cases(), thumb_model);
}

// Stores the halfword h at out[i], as much of it as fits.
void put_half(Bytes& out, size_t i, uint32_t h) {
  for (size_t b = 0; b < 2 && i + b < out.size(); ++b) {
    out[i + b] = static_cast<uint8_t>(h >> (8 * b));
  }
}

// The halfwords of a 32-bit branch of `kind` (h2 & 0xD000) with the 24-bit
// offset o, the J bits got from the I bits and S, and h2's bit 12 clear for
// a kind that has it clear.
void put_branch(Bytes& out, size_t i, uint32_t kind, uint32_t o) {
  const uint32_t s = (o >> 23) & 1, i1 = (o >> 22) & 1, i2 = (o >> 21) & 1;
  const uint32_t j1 = (i1 ^ s) ^ 1, j2 = (i2 ^ s) ^ 1;
  put_half(out, i, 0xF000 | s << 10 | ((o >> 11) & 0x3FF));
  put_half(out, i + 2, kind | j1 << 13 | j2 << 11 | (o & 0x7FF));
}

// Halfwords dense with what the rule converts and what it must leave: BL,
// BLX and B.W with offsets near every wrap of S, I1 and I2 and B.W's band
// edges, prefixes before every other h2, 16-bit instructions, and now and
// then a stray byte that moves everything after it off the grid; `length`
// need not end where an instruction does.
Bytes dense_branches(std::mt19937& rng, size_t length) {
  Bytes out(length);
  const auto any = [&rng] { return static_cast<uint32_t>(rng()); };
  constexpr uint32_t kEdges[] = {0xEFFF00u, 0xEFFEFFu, 0xFFFF00u, 0xFFFEFFu, 0xFFFFFFu, 0,
                                 0x1FFFFFu, 0x3FFFFFu, 0x7FFFFFu, 0x9FFFFFu, 0xBFFFFFu, 0xDFFFFFu};
  constexpr uint32_t kKinds[] = {0xD000, 0xC000, 0x9000, 0x9000, 0x8000, 0x5000, 0x1000, 0x0000};
  for (size_t i = 0; i < length;) {
    const uint32_t pick = any() % 16, w = any();
    if (pick < 3) {
      put_half(out, i, w);  // any halfword, a prefix now and then
      i += 2;
    } else if (pick == 3) {
      out[i] = static_cast<uint8_t>(w);
      i += 1;
    } else if (pick == 4) {
      put_half(out, i, 0xF000 | (w & 0x7FF));  // a prefix before a prefix or anything
      i += 2;
    } else {
      uint32_t o = w & 0xFFFFFFu;
      if (any() % 2 == 0) o = (kEdges[any() % 12] + any() % 9 - 4) & 0xFFFFFFu;
      // Other bits of h2 where a kind leaves them free: bit 12 of the
      // kinds that are no BL, BLX or B.W.
      put_branch(out, i, kKinds[any() % 8] | (pick == 15 ? 0x1000 : 0), o);
      i += 4;
    }
  }
  return out;
}

Bytes random_bytes(std::mt19937& rng, size_t length) {
  Bytes out(length);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

class ThumbConversion : public testing::EngineTest<Grid2Engine> {
 protected:
  // The engine framed by BLs, which a read past the end would convert.
  Bytes run(Direction d, const Bytes& input, uint64_t offset) {
    return testing::run_framed(
        hex("00 F0 00 F8"), 32, input, testing::thumb_undecided(input, offset), offset,
        [&](uint8_t* data, uint32_t size) {
          return convert_block_grid2(data, size, offset, d, kThumbHalves, engine());
        });
  }
  auto runner() {
    return
        [this](Direction d, const Bytes& input, uint64_t offset) { return run(d, input, offset); };
  }
  void check(const Bytes& input, uint64_t offset) {
    testing::check_both_ways(input, offset, runner(), thumb_model);
  }
};

TEST_P(ThumbConversion, HandCheckedCases) {
  testing::expect_hand_checked(testing::thumb_cases(), runner());
}

// Every length up to past two groups of 64 halfwords, at every start phase
// and at offsets where a lost bit of p >> 1 shows.
TEST_P(ThumbConversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  const std::vector<uint64_t> offsets = testing::offsets_near_powers(
      {0, 1, 2, 3, 4094, 4095}, {21, 25, 31, 32, 40}, {-6, -3, -2, 0, 1, 2});
  testing::every_length_at_each_offset(offsets, 300, [&](size_t length, uint64_t offset) {
    check(dense_branches(rng, length), offset);
    if (length % 8 == 0) check(random_bytes(rng, length), offset);
  });
}

// Past several stretches of the listing loop, ending off them.
TEST_P(ThumbConversion, LongDenseStreams) {
  std::mt19937 rng(9);
  for (size_t length : {4096u + 13, 65536u + 2, 300000u}) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, k4G - 4096 * 3 - 1}) {
      check(dense_branches(rng, length), offset);
      check(random_bytes(rng, length), offset);
    }
  }
}

// The fixture of armhf code at every start phase, and other machines'
// code, whose halfwords the scan reads too.
TEST_P(ThumbConversion, RealCode) {
  const Bytes armhf = testing::armhf_code();
  for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, k4G - 8192}) {
    check(armhf, offset);
  }
  Bytes other = testing::aarch64_code();
  for (const Bytes& more : {testing::x86_code(), testing::riscv64_code()}) {
    other.insert(other.end(), more.begin(), more.end());
  }
  for (uint64_t offset : {uint64_t{0}, uint64_t{3}}) check(other, offset);
}

// The hand-checked whole cases deep in a buffer, at every halfword of a
// group of 64 and across a group's end, among halfwords that convert and
// that do not: the buffer begins where the case lands at its own offset
// modulo 2^32, and the scan reaches the case's first byte from a 16-bit
// NOP, which leaves its bytes as they were worked out.
TEST_P(ThumbConversion, HandCheckedCasesDeepInsideTheVectorPath) {
  // 16-bit NOPs, a prefix that matches nothing, a BL: each step and a
  // conversion.
  const Bytes filler = hex("00 BF 00 F0 00 80 00 BF 00 F0 00 F8");
  const auto fill = [&filler](size_t at) {
    Bytes before = testing::repeated(filler, at);
    before[at - 2] = 0x00;  // a 16-bit NOP just before the case
    before[at - 1] = 0xBF;
    return before;
  };
  testing::expect_whole_cases_deep_inside(
      testing::thumb_cases(), [](const testing::HandCase&) { return true; },
      {2, 2 * 64 + 8, k4G, false}, fill, thumb_model, runner());
}

// One of BL, BLX, B.W in its band and B.W out of it, chosen by `pick`,
// with an offset from `w`: what the vector conversions tell apart.
void put_any_branch(Bytes& out, size_t i, uint32_t pick, uint32_t w) {
  switch (pick % 4) {
    case 0:
      return put_branch(out, i, 0xD000, w & 0xFFFFFFu);
    case 1:
      return put_branch(out, i, 0xC000, w & 0xFFFFFFu);
    case 2:  // v in [-2^20 - 256, -256)
      return put_branch(out, i, 0x9000, (0xEFFF00u + w % 0xFFF00u) & 0xFFFFFFu);
    default:  // v at or above -256, or below the band
      return put_branch(out, i, 0x9000, w % 2 == 0 ? 0xFFFF00u + w % 256 : w % 0xEFFF00u);
  }
}

// A buffer of 16-bit NOPs whose vector part ends at byte 4224 (a stretch
// of 32 groups and one more group, with the 2 bytes after it), and the
// halfword positions around every kind of edge in it: the first group's
// end, the stretch's, the vector part's.
constexpr size_t kPairsLength = 4096 + 128 + 2 + 3;
Bytes nops() {
  Bytes out(kPairsLength);
  for (size_t i = 0; i < out.size(); i += 2) put_half(out, i, 0xBF00);
  return out;
}
std::vector<size_t> edge_halfwords() {
  std::vector<size_t> at;
  for (size_t edge : {size_t{64}, size_t{2048}, size_t{2112}}) {
    for (size_t k = edge - 5; k <= edge + 2; ++k) at.push_back(k);
  }
  return at;
}

// Runs of consecutive matches, halfwords 0xF000 | imm that are each a
// prefix and the second halfword of the one before, ended by the second
// halfword of any kind: the scan takes every other one from the run's
// start on, and whether the run's last converts, and what stands after
// it, depends on the run's length. Every length to past a 16-lane batch,
// and a group's and two, starting at every halfword around each edge.
TEST_P(ThumbConversion, RunsOfMatchesAcrossGroupsStretchesAndTheVectorPartsEnd) {
  std::mt19937 rng(23);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 34; ++n) lengths.push_back(n);
  for (size_t n : {63u, 64u, 65u, 66u, 127u, 128u, 129u}) lengths.push_back(n);
  for (size_t start : edge_halfwords()) {
    for (size_t length : lengths) {
      Bytes input = nops();
      size_t h = start > length / 2 ? start - length / 2 : 0;
      for (size_t k = 0; k < length; ++k, ++h) put_half(input, 2 * h, 0xF000 | (rng() & 0x7FF));
      // the last halfword of the run, and the one after as a second half
      put_any_branch(input, 2 * h - 2, static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()));
      for (uint64_t offset : {uint64_t{0}, uint64_t{1}, k4G - 2 * start}) check(input, offset);
    }
  }
}

// Back-to-back branches of every kind mixed, as many as fill one to three
// 16-lane batches and one more or fewer, across every edge: every lane's
// kind, band and the mask of lanes that change. An odd count has a lone
// prefix before the first, which pairs with its h1 and moves the scan's
// phase along as far as the branches' h2 are prefixes too.
TEST_P(ThumbConversion, BatchesOfMixedBranchesAcrossEveryEdge) {
  std::mt19937 rng(29);
  for (size_t start : edge_halfwords()) {
    for (size_t count : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u}) {
      Bytes input = nops();
      const size_t first = start > count ? start - count : 0;
      if (count % 2 == 1) put_half(input, 2 * first - 2, 0xF000 | (rng() & 0x7FF));
      for (size_t k = 0; k < count && 2 * first + 4 * k + 4 <= input.size(); ++k) {
        put_any_branch(input, 2 * first + 4 * k, static_cast<uint32_t>(rng()),
                       static_cast<uint32_t>(rng()));
      }
      for (uint64_t offset : {uint64_t{0}, uint64_t{2}, k4G - 6}) check(input, offset);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryGrid2Engine, ThumbConversion,
                         ::testing::ValuesIn(testing::engine_params(grid2_engines())),
                         testing::EngineName());

TEST(Grid2Engines, ListedOnceBestFirstPortableLast) {
  testing::expect_listed_once_best_first_portable_last(grid2_engines(), best_grid2_engine());
}

// The C interface: the one-shot call on the hand-checked cases that start
// a stream at 0, and the streams and the part call, however cut, against
// the model.
TEST(CApiThumb, ConvertGivesTheHandCheckedBytes) {
  EXPECT_GE(testing::expect_one_shot_hand_checked(testing::thumb_cases(), BRANCHCONV_THUMB), 2);
}

TEST(CApiThumb, StreamAndPartsEqualTheModelHoweverCut) {
  std::mt19937 rng(17);
  Bytes input = dense_branches(rng, 3001);
  const Bytes code = testing::armhf_code();
  input.insert(input.end(), code.begin(), code.begin() + 3001);
  testing::expect_streams_and_parts_equal_model(input, kThumbRule, testing::cut_lists(),
                                                {0, 1, 3, k4G + 4094});
}

// Parts cut after every byte of a match and of the halfwords around it: a
// match is held until its 4 bytes have come and converts as one, and the
// next part starts where the scan stands.
TEST(CApiThumb, PartsCutAnywhereConvertAsOne) {
  testing::expect_parts_cut_anywhere_convert_as_one(
      {
          // BL at 8 moves by 4, the one at 12 by 6
          {"two BLs",
           8,
           "00 F0 00 F8 00 F0 00 F8",
           "00 F0 04 F8 00 F0 06 F8",
           {0, 0, 0, 0, 4, 4, 4, 4, 8}},
          // the BL at 10 moves by 5; the NOP at 8 is decided only with 4
          // bytes from it
          {"a NOP, a BL, a NOP",
           8,
           "00 BF 00 F0 00 F8 00 BF",
           "00 BF 00 F0 05 F8 00 BF",
           {0, 0, 0, 0, 2, 2, 6, 6, 6}},
          // the BL at 2 moves by 1
          {"a stream begun at 1, then a BL",
           1,
           "AA 00 F0 00 F8",
           "AA 00 F0 01 F8",
           {0, 1, 1, 1, 1, 5}},
      },
      BRANCHCONV_THUMB);
}

}  // namespace
}  // namespace branchconv
