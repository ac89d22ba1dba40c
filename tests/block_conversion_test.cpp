// Every engine of the build, and the byte-at-a-time window beside them,
// against the window's bytes and the hand-checked ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "stream_cases.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::window_model;

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xE8;  // an opcode, so a scan past the end would act on it

// How the engines cut a block: 64-byte chunks, groups of four chunks that
// may be skipped whole, and spans of 8 KiB whose opcodes are listed, then
// converted, together.
constexpr size_t kChunk = 64;
constexpr size_t kGroup = 256;
constexpr size_t kSpan = 8192;

// A pass under test: an engine, or the window (no engine).
struct EngineCase {
  std::string name;
  const Engine* engine;
};

void PrintTo(const EngineCase& e, std::ostream* os) {
  *os << e.name;
}

// The window, then every engine of the build, as the dispatcher lists them.
std::vector<EngineCase> engine_cases() {
  std::vector<EngineCase> cases{{"window", nullptr}};
  for (const Engine& engine : engines()) cases.push_back({engine.name, &engine});
  return cases;
}

// `offset` is the stream offset of data[0].
void run_engine(const EngineCase& e, Direction d, uint8_t* data, uint32_t size,
                const ZoneTable& zones, uint64_t offset) {
  if (e.engine == nullptr) {
    BranchFilter filter;
    filter.start_at(offset);
    window_pass(filter, d, data, size, zones);
  } else {
    convert_block(data, size, offset, d, zones, *e.engine);
  }
}

class BlockConversion : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    const Engine* engine = GetParam().engine;
    if (engine != nullptr && !engine->runs_here()) {
      GTEST_SKIP() << "this host lacks the engine's instruction sets";
    }
  }

  // Runs the engine on a copy of `input` framed by guard bytes, and checks
  // that the guards survive.
  Bytes run(Direction d, const Bytes& input, const ZoneTable& zones, uint64_t offset = 0) {
    Bytes framed(kGuard + input.size() + kGuard, kGuardByte);
    std::copy(input.begin(), input.end(), framed.begin() + kGuard);
    run_engine(GetParam(), d, framed.data() + kGuard, static_cast<uint32_t>(input.size()), zones,
               offset);
    const auto all_guard = [](auto first, auto last) {
      return std::all_of(first, last, [](uint8_t b) { return b == kGuardByte; });
    };
    EXPECT_TRUE(all_guard(framed.begin(), framed.begin() + kGuard)) << "wrote before the buffer";
    EXPECT_TRUE(all_guard(framed.end() - kGuard, framed.end())) << "wrote past the buffer";
    return Bytes(framed.begin() + kGuard, framed.end() - kGuard);
  }

  // Matches the byte-wise pushes and inverts, for both rules and both
  // orders, as the stream's bytes from `offset` on.
  void check_stream(const Bytes& input, uint64_t offset = 0) {
    const ZoneTable* rules[] = {&kPlainZones, &kZonedZones};
    for (const ZoneTable* zones : rules) {
      for (Direction first : {Direction::encode, Direction::decode}) {
        const Direction second = first == Direction::encode ? Direction::decode : Direction::encode;
        SCOPED_TRACE(::testing::Message() << (zones == &kZonedZones ? "zoned " : "plain ")
                                          << (first == Direction::encode ? "c" : "d") << ", length "
                                          << input.size() << ", offset " << offset);
        const Bytes once = run(first, input, *zones, offset);
        ASSERT_EQ(once, window_model(first, input, *zones, offset));
        ASSERT_EQ(run(second, once, *zones, offset), input);
      }
    }
  }
};

TEST_P(BlockConversion, HandCheckedStreams) {
  for (const auto& c : testing::stream_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testing::to_hex(run(c.direction, testing::hex(c.input), *c.zones)), c.expected);
  }
}

// Every hand-checked case again, deep inside a buffer of several spans,
// where the engines' vector scans, listings and conversions take it rather
// than the scalar tail: at the start, middle and end of a chunk, across a
// chunk, a group and a span edge. The buffer starts at a stream offset
// that puts the case at offset 0 modulo 2^25, so its bytes are the
// hand-checked ones. Once among filler without opcodes (the group skip
// around it, a list of one), and once among out-of-range jumps that no rule
// converts, as many before it as make its entries fall anywhere in the
// eight-wide gathers of a converter that takes lists eight at a time.
// Cases about the stream's end are left out: filler after them changes
// what they test.
TEST_P(BlockConversion, HandCheckedCasesDeepInsideTheVectorPath) {
  constexpr size_t kLength = 2 * kSpan + 512;
  constexpr uint8_t kFiller = 0x90;
  const Bytes kDecoy = testing::hex("E9 00 00 00 40");  // 2^30: out of range for every rule
  constexpr size_t kDecoyStep = 16;
  const size_t placements[] = {
      5 * kChunk,         5 * kChunk + 29, 6 * kChunk - 7,        4 * kGroup - 3,
      kSpan - 2 * kChunk, kSpan - 2,       kSpan + kSpan / 2 + 1, 2 * kSpan + 3 * kChunk + 61,
  };
  const bool window = GetParam().engine == nullptr;
  const Bytes filler(16, kFiller);
  for (const auto& c : testing::stream_cases()) {
    const Bytes input = testing::hex(c.input);
    const Bytes expected = testing::hex(c.expected);
    Bytes followed = input, expected_followed = expected;
    followed.insert(followed.end(), filler.begin(), filler.end());
    expected_followed.insert(expected_followed.end(), filler.begin(), filler.end());
    if (window_model(c.direction, followed, *c.zones) != expected_followed) continue;
    ASSERT_LE(input.size() + 4, kDecoyStep);
    for (size_t at : placements) {
      // The byte-wise window has no vector path: one variant is enough there.
      for (int decoys = -1; decoys < (window ? 0 : 8); ++decoys) {
        SCOPED_TRACE(::testing::Message() << c.why << ", at " << at << ", decoys before "
                                          << (decoys < 0 ? 0 : 8 + decoys));
        Bytes before(kLength, kFiller);
        if (decoys >= 0) {
          const auto put = [&](size_t where) {
            std::copy(kDecoy.begin(), kDecoy.end(), before.begin() + static_cast<long>(where));
          };
          for (int j = 1; j <= 8 + decoys; ++j) put(at - kDecoyStep * static_cast<size_t>(j));
          for (size_t j = 1; j <= 12; ++j) put(at + kDecoyStep * j);
        }
        Bytes after = before;
        std::copy(input.begin(), input.end(), before.begin() + static_cast<long>(at));
        std::copy(expected.begin(), expected.end(), after.begin() + static_cast<long>(at));
        const uint64_t offset = (uint64_t{1} << 25) - at;
        ASSERT_EQ(run(c.direction, before, *c.zones, offset), after);
        ASSERT_EQ(run(testing::opposite(c.direction), after, *c.zones, offset), before);
      }
    }
  }
}

// Lengths straddle the 64-byte scan blocks and the scalar tail after them.
TEST_P(BlockConversion, DenseRandomStreamsOfEveryShortLength) {
  std::mt19937 rng(2026);
  for (size_t length = 0; length <= 200; ++length) {
    for (int trial = 0; trial < 20; ++trial) check_stream(testing::dense_random(rng, length));
  }
}

TEST_P(BlockConversion, LongDenseRandomStreams) {
  std::mt19937 rng(99);
  for (size_t length : {1000u, 4099u, 65536u, 300001u}) {
    check_stream(testing::dense_random(rng, length));
  }
}

TEST_P(BlockConversion, RealMachineCode) {
  const Bytes code = testing::x86_code();
  ASSERT_GT(code.size(), 10000u);
  check_stream(code);
  // Real code has in-range calls, so encoding must change it, and the two
  // rules must disagree somewhere.
  EXPECT_NE(run(Direction::encode, code, kPlainZones), code);
  EXPECT_NE(run(Direction::encode, code, kZonedZones), run(Direction::encode, code, kPlainZones));
}

TEST_P(BlockConversion, RunsOfOpcodeBytes) {
  for (size_t length : {5u, 6u, 7u, 63u, 64u, 69u, 70u, 128u, 133u, 134u, 257u}) {
    check_stream(Bytes(length, 0xE8));
    check_stream(Bytes(length, 0xE9));
    Bytes alternating(length);
    for (size_t i = 0; i < length; ++i) alternating[i] = i % 2 ? 0xE9 : 0xE8;
    check_stream(alternating);
  }
}

// One call, or a chain whose skips run across a scan block, at every offset
// around the block edges.
TEST_P(BlockConversion, CandidatesAtEveryOffset) {
  const Bytes patterns[] = {
      testing::hex("E8 00 00 00 00"), testing::hex("E9 FB FF FF FF"),
      testing::hex("E8 00 00 00 E8 00 00 00 E8 00 00 00 00"),  // out of range, last byte tested
      testing::hex("E8 00 00 E8 7F 00 00"),                    // an opcode that must be skipped
  };
  // Among bytes without opcodes, so that the fast engines skip whole groups
  // of chunks around the pattern: every offset of a few groups, and the
  // offsets around the edge of the engines' 8 KiB scan spans.
  struct Placement {
    size_t length, first, last;
  };
  const Placement placements[] = {{200, 0, 200}, {1100, 0, 1100}, {9000, 8192 - 300, 8192 + 300}};
  for (const Bytes& pattern : patterns) {
    for (const Placement& p : placements) {
      for (size_t at = p.first; at + pattern.size() <= p.length && at < p.last; ++at) {
        Bytes input(p.length, 0x90);
        std::copy(pattern.begin(), pattern.end(), input.begin() + static_cast<long>(at));
        check_stream(input);
      }
    }
  }
  // A call whose operand runs into the next chunk, an empty stretch, then a
  // call at the start of a later chunk: the skip carried from the first
  // must not reach the second. A call at 0 makes the fast engines' first
  // group test fail, and the first call comes at each chunk edge of the
  // first kilobyte, so some edges are where the test is tried again.
  const auto place = [&](Bytes& input, size_t at) {
    std::copy(patterns[0].begin(), patterns[0].end(), input.begin() + static_cast<long>(at));
  };
  for (size_t edge = 64; edge <= 1024; edge += 64) {
    for (size_t first = edge - 7; first < edge; ++first) {
      for (size_t gap : {256u, 257u, 258u, 512u, 513u}) {
        Bytes input(edge + gap + 200, 0x90);
        place(input, 0);
        place(input, first);
        place(input, edge + gap);
        check_stream(input);
      }
    }
  }
}

// Past one 8 KiB scan span, so that the span's own offset adds in too.
TEST_P(BlockConversion, LargeStreamOffsets) {
  std::mt19937 rng(24);
  const Bytes input = testing::dense_random(rng, 9000);
  for (uint64_t offset : testing::large_start_offsets()) check_stream(input, offset);
}

TEST_P(BlockConversion, StreamWithoutOpcodesIsUnchanged) {
  std::mt19937 rng(5);
  Bytes input = testing::dense_random(rng, 5000);
  for (auto& b : input) {
    if ((b & 0xFE) == 0xE8) b = 0x90;
  }
  for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      EXPECT_EQ(run(d, input, *zones), input);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, BlockConversion, ::testing::ValuesIn(engine_cases()),
                         [](const auto& info) { return info.param.name; });

// Every engine of the build is listed once, the portable one last, and the
// best engine is the first listed that runs here.
TEST(Engines, ListedOnceBestFirstPortableLast) {
  std::vector<std::string> names;
  for (const Engine& engine : engines()) names.push_back(engine.name);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "portable");
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "listed twice";
  const Engine* first_running = nullptr;
  for (const Engine& engine : engines()) {
    if (engine.runs_here() && first_running == nullptr) first_running = &engine;
  }
  EXPECT_EQ(&best_engine(), first_running);
}

// The first engine of `list` that runs on this host.
template <class E>
const E* first_running(EngineListOf<E> list) {
  for (const E& engine : list) {
    if (engine.runs_here()) return &engine;
  }
  return nullptr;
}

// Every rule's conversion, which the streams, the C interface and the
// programs call, runs the first engine of its family's list that runs here.
// A slower one would give the same bytes, so only the choice shows it.
TEST(Engines, EachRuleRunsTheBestEngineThatRunsHere) {
  for (const RuleEntry& r : kRules) {
    SCOPED_TRACE(r.name);
    const RuleEngine chosen = engine_for(r.rule);
    // Exactly the engine of the rule's family is named.
    EXPECT_EQ(chosen.x86 != nullptr, r.rule.family == RuleFamily::x86);
    EXPECT_EQ(chosen.arm64 != nullptr, r.rule.family == RuleFamily::arm64);
    EXPECT_EQ(chosen.word != nullptr, r.rule.family == RuleFamily::word);
    EXPECT_EQ(chosen.riscv != nullptr, r.rule.family == RuleFamily::riscv);
    EXPECT_EQ(chosen.grid2 != nullptr, r.rule.family == RuleFamily::grid2);
    switch (r.rule.family) {
      case RuleFamily::x86:
        ASSERT_NE(chosen.x86, nullptr);
        EXPECT_EQ(chosen.x86, first_running(engines())) << "chose " << chosen.x86->name;
        break;
      case RuleFamily::arm64:
        ASSERT_NE(chosen.arm64, nullptr);
        EXPECT_EQ(chosen.arm64, first_running(arm64_engines())) << "chose " << chosen.arm64->name;
        break;
      case RuleFamily::word:
        ASSERT_NE(chosen.word, nullptr);
        EXPECT_EQ(chosen.word, first_running(word_engines())) << "chose " << chosen.word->name;
        break;
      case RuleFamily::riscv:
        ASSERT_NE(chosen.riscv, nullptr);
        EXPECT_EQ(chosen.riscv, first_running(riscv_engines())) << "chose " << chosen.riscv->name;
        break;
      case RuleFamily::grid2:
        ASSERT_NE(chosen.grid2, nullptr);
        EXPECT_EQ(chosen.grid2, first_running(grid2_engines())) << "chose " << chosen.grid2->name;
        break;
    }
  }
}

// Without an engine named, as the programs and the C interface call it.
TEST(BlockConversion, TheBestEngineByDefaultGoesBothWays) {
  Bytes data = testing::hex("E8 00 00 00 00 90 90");
  convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, Direction::encode, kPlainZones);
  EXPECT_EQ(testing::to_hex(data), "E8 05 00 00 00 90 90");
  convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, Direction::decode, kPlainZones);
  EXPECT_EQ(testing::to_hex(data), "E8 00 00 00 00 90 90");
}

}  // namespace
}  // namespace branchconv
