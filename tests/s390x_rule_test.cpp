// The s390x rule: the model against hand-checked instructions, every
// 2-byte-grid engine on it against the model, and the C interface's
// one-shot, stream and part calls however cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "rule_checks.h"
#include "rule_table.h"
#include "s390x_cases.h"
#include "s390x_model.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::hex;
using testing::s390x_model;

constexpr uint64_t k4G = uint64_t{1} << 32;

TEST(S390xModel, HandCheckedCases) {
  testing::expect_hand_checked(testing::s390x_cases(), s390x_model);
}

// Stores the big-endian 16-bit h at out[i], as much of it as fits.
void put_be16(Bytes& out, size_t i, uint32_t h) {
  for (size_t b = 0; b < 2 && i + b < out.size(); ++b)
    out[i + b] = static_cast<uint8_t>(h >> (8 - 8 * b));
}

// Instructions dense with what the rule converts and what it must leave:
// 2- and 4-byte ones, 6-byte ones of b0 C0, C2, C4 and C6 with every x,
// operands at the range's edges, out of it and anywhere, operands that
// hold a match's first bytes (which the scan must skip), and now and then
// a stray byte that moves everything after it off the grid; `length` need
// not end where an instruction does.
Bytes dense_instructions(std::mt19937& rng, size_t length) {
  Bytes out(length);
  const auto any = [&rng] { return static_cast<uint32_t>(rng()); };
  constexpr uint8_t kFirst[] = {0xC0, 0xC4, 0xC6, 0xC0, 0xC4, 0xC6, 0xC2, 0xC0};
  constexpr uint32_t kEdges[] = {0x00FFFFFFu, 0xFF000000u, 0x01000000u,
                                 0xFEFFFFFFu, 0,           0xFFFFFFFFu};
  for (size_t i = 0; i < length;) {
    const uint32_t pick = any() % 16;
    const uint32_t w = any();
    if (pick < 3) {
      put_be16(out, i, w);  // a 2-byte instruction, or any halfword
      i += 2;
      continue;
    }
    if (pick == 3) {
      out[i] = static_cast<uint8_t>(w);
      i += 1;
      continue;
    }
    if (pick == 4) {
      put_be16(out, i, w);  // a 4-byte one
      put_be16(out, i + 2, w >> 16);
      i += 4;
      continue;
    }
    // A 6-byte one, of a listed b0 (or C2) and any x
    put_be16(out, i, uint32_t{kFirst[any() % 8]} << 8 | (w & 0xFF));
    uint32_t v = any();
    const uint32_t kind = any() % 8;
    if (kind < 3) v = (v & 0x01FFFFFFu) - (1u << 24);                  // in range
    if (kind == 3) v = kEdges[any() % 6] + any() % 5 - 2;              // near an edge
    if (kind == 4) v = (v & 0xFFFF0000u ? 0xFFFF0000u : 0) | 0xC0E5u;  // a BRASL at p + 4
    put_be16(out, i + 2, v >> 16);
    put_be16(out, i + 4, v);
    i += 6;
  }
  return out;
}

Bytes random_bytes(std::mt19937& rng, size_t length) {
  Bytes out(length);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

class S390xConversion : public testing::EngineTest<Grid2Engine> {
 protected:
  // The engine framed by BRASLs, which a read past the end would convert.
  Bytes run(Direction d, const Bytes& input, uint64_t offset) {
    return testing::run_framed(
        hex("C0 E5 00 00 00 10"), 36, input, testing::s390x_undecided(input, offset), offset,
        [&](uint8_t* data, uint32_t size) {
          return convert_block_grid2(data, size, offset, d, kS390xHalves, engine());
        });
  }
  auto runner() {
    return
        [this](Direction d, const Bytes& input, uint64_t offset) { return run(d, input, offset); };
  }
  void check(const Bytes& input, uint64_t offset) {
    testing::check_both_ways(input, offset, runner(), s390x_model);
  }
};

TEST_P(S390xConversion, HandCheckedCases) {
  testing::expect_hand_checked(testing::s390x_cases(), runner());
}

// Every length up to past two groups of 64 halfwords and the room a match
// needs after one, at both start phases and at offsets where a lost bit of
// p >> 1 shows.
TEST_P(S390xConversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  std::vector<uint64_t> offsets = {0, 1, 2, 3};
  for (uint64_t offset : testing::large_start_offsets()) offsets.push_back(offset);
  testing::every_length_at_each_offset(offsets, 280, [&](size_t length, uint64_t offset) {
    check(dense_instructions(rng, length), offset);
    if (length % 8 == 0) check(random_bytes(rng, length), offset);
  });
}

// Past a stretch of 32 groups (4 KiB) and many of them.
TEST_P(S390xConversion, LongDenseStreams) {
  std::mt19937 rng(9);
  for (size_t length : {4096u + 5, 4096u + 131, 65536u + 2, 300000u}) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, k4G - 4096 * 3 - 1}) {
      check(dense_instructions(rng, length), offset);
    }
  }
}

// The fixture of s390x code at both start phases, and other machines'
// code, whose bytes the scan reads as instructions too.
TEST_P(S390xConversion, RealCode) {
  const Bytes s390x = testing::s390x_code();
  for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, k4G - 8192}) {
    check(s390x, offset);
  }
  Bytes other = testing::aarch64_code();
  const Bytes x86 = testing::x86_code();
  other.insert(other.end(), x86.begin(), x86.end());
  for (uint64_t offset : {uint64_t{0}, uint64_t{3}}) check(other, offset);
}

// The hand-checked whole cases deep in a buffer, at every halfword of a
// group of 64, among instructions that convert and that do not: the buffer
// begins where the case lands at its own offset modulo 2^32, and the scan
// reaches the case's first byte, which leaves its bytes as they were worked
// out.
TEST_P(S390xConversion, HandCheckedCasesDeepInsideTheVectorPath) {
  // A no-op, a BRASL, a BRC (4 bytes), an out-of-range LARL.
  const Bytes filler = hex("07 07 C0 E5 00 00 00 40 A7 F4 00 08 C0 00 7F 00 00 00");
  const auto fill = [&filler](size_t at) {
    Bytes before = testing::repeated(filler, at);
    // No match begins in the 6 bytes before `at`, so the scan stands on
    // it: every match before them ends by then.
    for (size_t i = at - 6; i < at; ++i) before[i] = 0x07;
    return before;
  };
  testing::expect_whole_cases_deep_inside(
      testing::s390x_cases(), [](const testing::HandCase&) { return true; },
      {2, 2 * 64, k4G, false}, fill, s390x_model, runner());
}

INSTANTIATE_TEST_SUITE_P(EveryGrid2Engine, S390xConversion,
                         ::testing::ValuesIn(testing::engine_params(grid2_engines())),
                         testing::EngineName());

// The C interface: the one-shot call on the hand-checked cases that start
// a stream at 0, and the streams and the part call, however cut, against
// the model.
TEST(CApiS390x, ConvertGivesTheHandCheckedBytes) {
  EXPECT_GE(testing::expect_one_shot_hand_checked(testing::s390x_cases(), BRANCHCONV_S390X), 1);
}

TEST(CApiS390x, StreamAndPartsEqualTheModelHoweverCut) {
  // A 6-byte piece rather than 4: the rule's longest instruction whole.
  std::vector<std::vector<size_t>> cuts = testing::cut_lists();
  std::replace(cuts.begin(), cuts.end(), std::vector<size_t>{4}, std::vector<size_t>{6});
  std::mt19937 rng(17);
  Bytes input = dense_instructions(rng, 3001);
  const Bytes code = testing::s390x_code();
  input.insert(input.end(), code.begin(), code.begin() + 3001);
  testing::expect_streams_and_parts_equal_model(input, kS390xRule, cuts,
                                                {0, 1, 3, k4G + (uint64_t{1} << 25)});
}

// Parts cut after every byte: a position is decided, and its bytes final,
// once 6 bytes from it have come (so at most 5 are held), and the next part
// starts where the scan stands.
TEST(CApiS390x, PartsCutAnywhereConvertAsOne) {
  testing::expect_parts_cut_anywhere_convert_as_one(
      {
          // the BRASLs at 8 and 14 move by 4 and 7
          {"two BRASLs",
           8,
           "C0 E5 00 00 00 10 C0 E5 00 00 00 10",
           "C0 E5 00 00 00 14 C0 E5 00 00 00 17",
           {0, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 12}},
          // at 8 a no-op; the BRASL at 10 moves by 5
          {"a no-op, a BRASL, a no-op",
           8,
           "07 07 C0 E5 00 00 00 10 07 07",
           "07 07 C0 E5 00 00 00 15 07 07",
           {0, 0, 0, 0, 0, 0, 2, 2, 8, 8, 8}},
          {"a BRASL out of range is final by halfwords",
           8,
           "C0 E5 01 00 00 00 07 07",
           "C0 E5 01 00 00 00 07 07",
           {0, 0, 0, 0, 0, 0, 2, 2, 4}},
      },
      BRANCHCONV_S390X);
}

}  // namespace
}  // namespace branchconv
