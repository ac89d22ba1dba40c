// The RISC-V rule: the model against hand-checked instructions, every
// RISC-V engine against the model, and the C interface's one-shot, stream
// and part calls however cut.
#include "rules/riscv/riscv_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "riscv_cases.h"
#include "riscv_model.h"
#include "rule_checks.h"
#include "rule_table.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::hex;
using testing::riscv_model;

constexpr uint64_t k4G = uint64_t{1} << 32;

TEST(RiscvModel, HandCheckedCases) {
  testing::expect_hand_checked(testing::riscv_cases(), riscv_model);
}

void put_le16(Bytes& out, size_t i, uint32_t v) {
  for (size_t b = 0; b < 2 && i + b < out.size(); ++b)
    out[i + b] = static_cast<uint8_t>(v >> (8 * b));
}

// Stores w at out[i], as much of it as fits.
void put_le32(Bytes& out, size_t i, uint32_t w) {
  put_le16(out, i, w);
  put_le16(out, i + 2, w >> 16);
}

// A J-type word of rd with the 20-bit offset field o.
uint32_t jal(uint32_t rd, uint32_t o) {
  return ((o >> 19) & 1u) << 31 | ((o >> 11) & 0xFFu) << 12 | ((o >> 10) & 1u) << 20 |
         (o & 0x3FFu) << 21 | rd << 7 | 0x6Fu;
}

// Instructions dense with what the rule converts and what it must leave:
// 16-bit ones, JAL ra and other JALs, JAL x0 in its band, at its edges and
// out of it, AUIPCs (rd 0 among them) before partners of every opcode and
// funct3, reading rd or another register, partners alone, and now and then
// a stray byte that moves everything after it off its place; `length` need
// not end where an instruction does.
Bytes dense_instructions(std::mt19937& rng, size_t length) {
  Bytes out(length);
  constexpr uint32_t kPartnerOpcodes[] = {0x67, 0x13, 0x03, 0x07, 0x23, 0x27};
  const auto any = [&rng] { return static_cast<uint32_t>(rng()); };
  for (size_t i = 0; i < length;) {
    const uint32_t pick = any() % 16;
    uint32_t w = any();
    if (pick < 4) {
      put_le16(out, i, (w & ~3u) | (w % 3));  // 16-bit
      i += 2;
      continue;
    }
    if (pick == 4) {
      out[i] = static_cast<uint8_t>(w);
      i += 1;
      continue;
    }
    if (pick < 8) {
      // JAL ra, x0 or another rd; offsets near the band's edges and its wrap
      const uint32_t rd = any() % 4 == 0 ? any() % 32 : (pick & 1);
      constexpr uint32_t kEdges[] = {0xBFF00u, 0xBFEFFu, 0xFFF00u, 0xFFEFFu, 0xFFFFFu, 0};
      uint32_t o = w & 0xFFFFFu;
      if (any() % 2 == 0) o = (kEdges[any() % 6] + any() % 5 - 2) & 0xFFFFFu;
      put_le32(out, i, jal(rd, o));
      i += 4;
      continue;
    }
    if (pick < 13) {
      // AUIPC, then usually a partner: of a partner opcode, any funct3,
      // rs1 mostly its rd; lo near 0x7FF and 0x800 now and then
      const uint32_t rd = any() % 8 == 0 ? 0 : any() % 32;
      put_le32(out, i, (w & 0xFFFFF000u) | rd << 7 | 0x17u);
      i += 4;
      if (pick == 12) continue;
      uint32_t w2 = any();
      const uint32_t rs1 = any() % 4 == 0 ? any() % 32 : rd;
      w2 = (w2 & ~0xF807Fu) | rs1 << 15 | kPartnerOpcodes[any() % 6];
      if (any() % 4 == 0) w2 = (w2 & 0x000FFFFFu) | (0x7FDu + any() % 5) << 20;
      put_le32(out, i, w2);
      i += 4;
      continue;
    }
    if (pick == 13) w = (w & ~0x7Fu) | kPartnerOpcodes[any() % 6];  // a partner alone
    put_le32(out, i, w | 3u);                                       // any 32-bit
    i += 4;
  }
  return out;
}

Bytes random_bytes(std::mt19937& rng, size_t length) {
  Bytes out(length);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// A kernel of walk_groups with masks and a list alone, a halfword at a
// time, as a kernel without vector conversions is (walk_groups converts
// its lists one instruction at a time): the engines' loop on every host.
struct ListOnlyKernel {
  static void masks(const uint8_t* p, uint64_t& starts, uint64_t& jals, uint64_t& auipcs) {
    starts = jals = auipcs = 0;
    for (unsigned j = 0; j < 64; ++j) {
      const uint32_t half = load_le32(p + 2 * j) & 0xFFFFu;
      starts |= uint64_t{(half & 3u) == 3u} << j;
      jals |= uint64_t{(half & 0xF7Fu) == kJalX0} << j;
      auipcs |= uint64_t{(half & kOpcode) == kAuipc} << j;
    }
  }
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    uint32_t count = 0;
    for (; listed != 0; listed &= listed - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(listed)));
    }
    return count;
  }
};
static_assert(!ConvertsLists<ListOnlyKernel>::value, "the kernel converts nothing itself");

uint32_t convert_list_only(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_riscv_block<Direction::encode,
                                   walk_groups<Direction::encode, ListOnlyKernel>>(data, size,
                                                                                   offset)
             : convert_riscv_block<Direction::decode,
                                   walk_groups<Direction::decode, ListOnlyKernel>>(data, size,
                                                                                   offset);
}

bool always() {
  return true;
}

const RiscvEngine kListOnly = {"list_only_kernel", always, convert_list_only};

class RiscvConversion : public testing::EngineTest<RiscvEngine> {
 protected:
  // The engine framed by JAL ra words, which a read past the end would
  // convert.
  Bytes run(Direction d, const Bytes& input, uint64_t offset) {
    return testing::run_framed(hex("EF 00 A0 00"), 32, input,
                               testing::riscv_undecided(input, offset), offset,
                               [&](uint8_t* data, uint32_t size) {
                                 return convert_block_riscv(data, size, offset, d, engine());
                               });
  }
  auto runner() {
    return
        [this](Direction d, const Bytes& input, uint64_t offset) { return run(d, input, offset); };
  }
  void check(const Bytes& input, uint64_t offset) {
    testing::check_both_ways(input, offset, runner(), riscv_model);
  }
};

TEST_P(RiscvConversion, HandCheckedCases) {
  testing::expect_hand_checked(testing::riscv_cases(), runner());
}

// Every length up to past several vector loops, at every start phase and
// at offsets where a lost bit of p >> 1, or of p for a pair, shows.
TEST_P(RiscvConversion, EveryShortLengthAtEveryPhaseAndLargeOffsets) {
  std::mt19937 rng(5);
  const std::vector<uint64_t> offsets = testing::offsets_near_powers(
      {0, 1, 2, 3, 4094, 4095}, {19, 21, 31, 32, 40}, {-6, -3, -2, 0, 1, 2});
  testing::every_length_at_each_offset(offsets, 200, [&](size_t length, uint64_t offset) {
    check(dense_instructions(rng, length), offset);
    if (length % 8 == 0) check(random_bytes(rng, length), offset);
  });
}

TEST_P(RiscvConversion, LongDenseStreams) {
  std::mt19937 rng(9);
  for (size_t length : {4096u + 13, 65536u + 2, 300000u}) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, k4G - 4096 * 3 - 1}) {
      check(dense_instructions(rng, length), offset);
    }
  }
}

// Runs of 0 to 40 listed instructions of one kind, or of all kinds mixed,
// 16-bit instructions between them now and then: every count around the
// vector engines' 8 and 16 lanes and their tails, at a block's start and
// ending where a stretch of the walk (32 groups of 128 bytes, each with 8
// bytes after it) ends, just before, or just after, so that the last
// pair's partner lies in the next stretch or the scalar tail. The kinds:
// JAL ra, JAL x0 in its band, an AUIPC with an ADDI or a store, an AUIPC
// that is no pair before a pair, and before a JAL ra.
TEST_P(RiscvConversion, RunsOfListedInstructionsAroundTheVectorsAndStretches) {
  std::mt19937 rng(33);
  const auto any = [&rng] { return static_cast<uint32_t>(rng()); };
  const auto auipc = [&any](uint32_t rd) { return (any() & 0xFFFFF000u) | rd << 7 | 0x17u; };
  const auto addi = [&any](uint32_t rd) { return any() << 20 | rd << 15 | rd << 7 | 0x13u; };
  const auto sw = [&any](uint32_t rs1) {
    return (any() & 0xFE000000u) | (any() % 32) << 20 | rs1 << 15 | 2u << 12 | (any() % 32) << 7 |
           0x23u;
  };
  constexpr uint32_t kBand = (1u << 18) + 256;
  const auto unit = [&](uint32_t kind) -> std::vector<uint32_t> {
    switch (kind) {
      case 0:
        return {jal(1, any() & 0xFFFFFu)};
      case 1:
        return {jal(0, (0u - kBand + any() % (1u << 18)) & 0xFFFFFu)};
      case 2:
        return {auipc(10), addi(10)};
      case 3:
        return {auipc(11), sw(11)};
      case 4:
        return {auipc(12), auipc(13), addi(13)};
      default:
        return {auipc(14), jal(1, any() & 0xFFFFFu)};
    }
  };
  constexpr size_t kStretchEnd = 31 * 128 + 128 + 8;  // the least block a whole stretch takes
  for (uint32_t kind = 0; kind <= 6; ++kind) {        // 6: every kind mixed
    for (size_t count = 0; count <= 40; ++count) {
      Bytes run;
      for (size_t u = 0; u < count; ++u) {
        for (uint32_t nops = any() % 4; nops >= 2; --nops) run.insert(run.end(), {0x01, 0x00});
        for (uint32_t w : unit(kind == 6 ? any() % 6 : kind)) {
          run.resize(run.size() + 4);
          put_le32(run, run.size() - 4, w);
        }
      }
      // blocks a byte pair short of a whole stretch, of one, and longer;
      // the run after a NOP, and ending 2 bytes before the stretch's 128 *
      // 32, there, and 2 after
      for (size_t length : {kStretchEnd - 2, kStretchEnd, kStretchEnd + 64}) {
        for (size_t start : {size_t{2}, 128 * 32 - 2 - run.size(), 128 * 32 - run.size(),
                             128 * 32 + 2 - run.size()}) {
          Bytes input(length);
          for (size_t i = 0; i < length; i += 2) put_le16(input, i, 0x0001);
          std::copy(run.begin(), run.end(), input.begin() + static_cast<long>(start));
          for (uint64_t offset : {uint64_t{0}, k4G - 2 * 4096 - 2}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ", " << count << " units at "
                                              << start << ", offset " << offset);
            check(input, offset);
          }
        }
      }
    }
  }
}

// The fixture of riscv64 code at every start phase, and other machines'
// code, whose bytes the walk reads as instructions too.
TEST_P(RiscvConversion, RealCode) {
  const Bytes riscv = testing::riscv64_code();
  for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, k4G - 8192}) {
    check(riscv, offset);
  }
  Bytes other = testing::aarch64_code();
  const Bytes x86 = testing::x86_code();
  other.insert(other.end(), x86.begin(), x86.end());
  for (uint64_t offset : {uint64_t{0}, uint64_t{3}}) check(other, offset);
}

// The hand-checked whole cases deep in a buffer, in every lane of a vector
// and both halves of an unrolled loop, among instructions that convert and
// that do not: the buffer begins where the case lands at its own offset
// modulo 2^32, and the walk reaches the case's first byte from either size
// of instruction, which leaves its bytes as they were worked out.
TEST_P(RiscvConversion, HandCheckedCasesDeepInsideTheVectorPath) {
  // 16-bit NOPs, ADDI x0, JAL ra: every length and a conversion.
  const Bytes filler = hex("01 00 13 00 00 00 EF 00 A0 00 01 00 01 00");
  const auto fill = [&filler](size_t at) {
    Bytes before = testing::repeated(filler, at);
    // The filler ends at `at` after a whole instruction: a 16-bit NOP
    // over the two bytes before it.
    before[at - 2] = 0x01;
    before[at - 1] = 0x00;
    return before;
  };
  testing::expect_whole_cases_deep_inside(
      testing::riscv_cases(), [](const testing::HandCase&) { return true; },
      {2, 2 * 64, k4G, false}, fill, riscv_model, runner());
}

INSTANTIATE_TEST_SUITE_P(EveryRiscvEngine, RiscvConversion,
                         ::testing::ValuesIn(testing::engine_params(riscv_engines(), {&kListOnly})),
                         testing::EngineName());

TEST(RiscvEngines, ListedOnceBestFirstPortableLast) {
  testing::expect_listed_once_best_first_portable_last(riscv_engines(), best_riscv_engine());
}

// The C interface: the one-shot call on the hand-checked cases that start
// a stream at 0, and the streams and the part call, however cut, against
// the model.
TEST(CApiRiscv, ConvertGivesTheHandCheckedBytes) {
  EXPECT_GE(testing::expect_one_shot_hand_checked(testing::riscv_cases(), BRANCHCONV_RISCV), 3);
}

TEST(CApiRiscv, StreamAndPartsEqualTheModelHoweverCut) {
  std::mt19937 rng(17);
  Bytes input = dense_instructions(rng, 3001);
  const Bytes code = testing::riscv64_code();
  input.insert(input.end(), code.begin(), code.begin() + 3001);
  testing::expect_streams_and_parts_equal_model(input, kRiscvRule, testing::cut_lists(),
                                                {0, 1, 3, k4G + 4094});
}

// Parts cut after every byte of a pair and of the instructions around it:
// an AUIPC and its partner are held until the partner has come and convert
// as one pair, a 32-bit instruction is held until it is whole, and the next
// part starts where the walk stands.
TEST(CApiRiscv, PartsCutAnywhereConvertAsOne) {
  testing::expect_parts_cut_anywhere_convert_as_one(
      {
          // a = 0x123 + 0x2468 = 0x258B; the JAL at 0x2470 moves by 0x1238
          {"a pair, then a JAL ra",
           0x2468,
           "17 05 00 00 13 05 35 12 EF 00 A0 00",
           "17 25 00 00 13 05 B5 58 EF 20 A0 47",
           {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 12}},
          // the JAL at 10 moves by 5
          {"a 16-bit instruction, a JAL ra, a 16-bit one",
           8,
           "01 00 EF 00 A0 00 01 00",
           "01 00 EF 00 40 01 01 00",
           {0, 0, 0, 0, 2, 2, 6, 6, 6}},
          {"an AUIPC x0 waits for no partner",
           0x2468,
           "17 00 00 00 13 00 30 12",
           "17 00 00 00 13 00 30 12",
           {0, 0, 0, 0, 4, 4, 4, 4, 8}},
      },
      BRANCHCONV_RISCV);
}

// The advice's scan walks as the rule does: it counts exactly what the
// rule converts, on every edge of its groups of 64 halfwords, its stretches
// and at every start phase, and names the rule for riscv64 code.
TEST(RiscvAdvice, ConvertedCountsWhatTheRuleConverts) {
  std::mt19937 rng(21);
  const Bytes code = testing::riscv64_code();
  std::vector<Bytes> blocks = {code, dense_instructions(rng, 3 * 4096 + 77),
                               random_bytes(rng, 3 * 4096 + 78)};
  for (size_t length : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, size_t{8}, size_t{127},
                        size_t{128}, size_t{129}, size_t{130}, size_t{131}, size_t{4095},
                        size_t{4096}, size_t{4097}, size_t{4099}}) {
    blocks.push_back(dense_instructions(rng, length));
  }
  for (const Bytes& block : blocks) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, k4G + 5}) {
      SCOPED_TRACE(::testing::Message() << block.size() << " bytes at " << offset);
      branchconv_estimate e;
      ASSERT_EQ(branchconv_estimate_rule(block.data(), block.size(), offset, BRANCHCONV_RISCV, &e),
                BRANCHCONV_OK);
      EXPECT_EQ(e.converted, testing::riscv_conversions(block, offset));
    }
  }
  ASSERT_GT(testing::riscv_conversions(code, 0), 2000u);
}

}  // namespace
}  // namespace branchconv
