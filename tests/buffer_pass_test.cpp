#include "buffer_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "harness.h"
#include "stream_cases.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::window_model;

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xE8;  // an opcode, so a scan past the end would act on it

// An in-place pass over a buffer; `data` has kGuard guard bytes on each side.
struct EngineCase {
  const char* name;
  bool fast;
  Engine engine;
};

void PrintTo(const EngineCase& e, std::ostream* os) {
  *os << e.name;
}

// `offset` is the stream offset of data[0].
void run_engine(const EngineCase& e, Direction d, uint8_t* data, uint32_t size,
                const ZoneTable& zones, uint64_t offset) {
  if (!e.fast) {
    BranchFilter filter;
    filter.start_at(offset);
    window_pass(filter, d, data, size, zones);
  } else {
    convert_block(data, size, offset, d, zones, e.engine);
  }
}

class BufferPass : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    if (GetParam().fast && !engine_available(GetParam().engine)) GTEST_SKIP() << "not in build";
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

TEST_P(BufferPass, HandCheckedStreams) {
  for (const auto& c : testing::stream_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testing::to_hex(run(c.direction, testing::hex(c.input), *c.zones)), c.expected);
  }
}

// Lengths straddle the 64-byte scan blocks and the scalar tail after them.
TEST_P(BufferPass, DenseRandomStreamsOfEveryShortLength) {
  std::mt19937 rng(2026);
  for (size_t length = 0; length <= 200; ++length) {
    for (int trial = 0; trial < 20; ++trial) check_stream(testing::dense_random(rng, length));
  }
}

TEST_P(BufferPass, LongDenseRandomStreams) {
  std::mt19937 rng(99);
  for (size_t length : {1000u, 4099u, 65536u, 300001u}) {
    check_stream(testing::dense_random(rng, length));
  }
}

TEST_P(BufferPass, RealMachineCode) {
  const Bytes code = testing::x86_code();
  ASSERT_GT(code.size(), 10000u);
  check_stream(code);
  // Real code has in-range calls, so encoding must change it, and the two
  // rules must disagree somewhere.
  EXPECT_NE(run(Direction::encode, code, kPlainZones), code);
  EXPECT_NE(run(Direction::encode, code, kZonedZones), run(Direction::encode, code, kPlainZones));
}

TEST_P(BufferPass, RunsOfOpcodeBytes) {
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
TEST_P(BufferPass, CandidatesAtEveryOffset) {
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
TEST_P(BufferPass, LargeStreamOffsets) {
  std::mt19937 rng(24);
  const Bytes input = testing::dense_random(rng, 9000);
  for (uint64_t offset : testing::large_start_offsets()) check_stream(input, offset);
}

TEST_P(BufferPass, StreamWithoutOpcodesIsUnchanged) {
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

const EngineCase kEngines[] = {
    {"window", false, Engine::portable}, {"portable", true, Engine::portable},
    {"sse2", true, Engine::sse2},        {"avx2", true, Engine::avx2},
    {"avx512", true, Engine::avx512},
};
INSTANTIATE_TEST_SUITE_P(Engines, BufferPass, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an engine named, as the programs and the C interface call it.
TEST(BufferPass, TheBestEngineByDefaultGoesBothWays) {
  Bytes data = testing::hex("E8 00 00 00 00 90 90");
  convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, Direction::encode, kPlainZones);
  EXPECT_EQ(testing::to_hex(data), "E8 05 00 00 00 90 90");
  convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, Direction::decode, kPlainZones);
  EXPECT_EQ(testing::to_hex(data), "E8 00 00 00 00 90 90");
}

TEST(BranchStream, EverySplitOfATwoBlockStreamMatchesOneShot) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 30; ++trial) {
    const Bytes input = testing::dense_random(rng, 40);
    for (uint32_t split = 0; split <= 40; ++split) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", split " << split);
      for (Direction d : {Direction::encode, Direction::decode}) {
        const testing::Driven got =
            testing::drive_stream(d, input, kZonedZones, {split == 0 ? 40u : split, 40u});
        ASSERT_EQ(got.broken, "");
        ASSERT_EQ(got.bytes, window_model(d, input, kZonedZones));
      }
    }
  }
}

TEST(BranchStream, RandomBlockSizesMatchOneShot) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<uint32_t> small(1, 9), large(1, 400);
  const Bytes code = testing::x86_code();
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const Bytes input = trial % 4 == 0 ? Bytes(code.begin(), code.begin() + 50000)
                                       : testing::dense_random(rng, 1 + trial * 97);
    std::vector<size_t> sizes(16);
    for (auto& s : sizes) s = trial % 2 ? small(rng) : large(rng);
    for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
      for (Direction d : {Direction::encode, Direction::decode}) {
        const testing::Driven got = testing::drive_stream(d, input, *zones, sizes);
        ASSERT_EQ(got.broken, "");
        ASSERT_EQ(got.bytes, window_model(d, input, *zones));
      }
    }
  }
}

}  // namespace
}  // namespace branchconv
