// The C interface against the filter's own passes: same bytes one-shot and
// streamed however the input is cut, every error code, the length limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "branchconv/branchconv.h"
#include "buffer_pass.h"
#include "stream_cases.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;

branchconv_rule rule_of(const ZoneTable* zones) {
  return zones == &kZonedZones ? BRANCHCONV_ZONED : BRANCHCONV_PLAIN;
}

branchconv_direction c_direction(Direction d) {
  return d == Direction::encode ? BRANCHCONV_ENCODE : BRANCHCONV_DECODE;
}

// The filter's own one-shot pass.
Bytes one_shot(Direction d, Bytes data, const ZoneTable& zones) {
  convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, d, zones);
  return data;
}

// Streams `input` through the C interface in chunks of the sizes `cuts`
// gives, with guard bytes after every output's documented room.
Bytes streamed(branchconv_direction d, branchconv_rule rule, const Bytes& input,
               const std::vector<size_t>& cuts) {
  constexpr uint8_t kGuard = 0xA5;
  branchconv_stream stream;
  EXPECT_EQ(branchconv_stream_init(&stream, d, rule), BRANCHCONV_OK);
  Bytes out;
  size_t at = 0;
  for (size_t i = 0; at < input.size(); ++i) {
    const size_t size = std::min(cuts[i % cuts.size()], input.size() - at);
    Bytes room(size + BRANCHCONV_STREAM_SLACK + 16, kGuard);
    const size_t got = branchconv_stream_update(&stream, input.data() + at, size, room.data());
    EXPECT_LE(got, size + BRANCHCONV_STREAM_SLACK);
    if (got > size + BRANCHCONV_STREAM_SLACK) return {};
    for (size_t g = size + BRANCHCONV_STREAM_SLACK; g < room.size(); ++g) {
      EXPECT_EQ(room[g], kGuard) << "wrote past its room";
    }
    out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(got));
    at += size;
  }
  uint8_t rest[BRANCHCONV_STREAM_SLACK];
  const size_t got = branchconv_stream_finish(&stream, rest);
  EXPECT_LE(got, size_t{BRANCHCONV_STREAM_SLACK});
  if (got <= BRANCHCONV_STREAM_SLACK) out.insert(out.end(), rest, rest + got);
  return out;
}

TEST(CApi, VersionOfTheHeaderAndTheLibrary) {
  EXPECT_STREQ(branchconv_version(), BRANCHCONV_VERSION_STRING);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%d.%d.%d", BRANCHCONV_VERSION_MAJOR,
                BRANCHCONV_VERSION_MINOR, BRANCHCONV_VERSION_PATCH);
  EXPECT_STREQ(BRANCHCONV_VERSION_STRING, expected);
}

TEST(CApi, ConvertGivesTheHandCheckedBytesOfBothRules) {
  for (const auto& c : testing::stream_cases()) {
    SCOPED_TRACE(c.why);
    Bytes data = testing::hex(c.input);
    EXPECT_EQ(
        branchconv_convert(data.data(), data.size(), c_direction(c.direction), rule_of(c.zones)),
        BRANCHCONV_OK);
    EXPECT_EQ(testing::to_hex(data), c.expected);
  }
}

TEST(CApi, ConvertMatchesTheFiltersPassOnRealCode) {
  const Bytes code = testing::x86_code();
  for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      SCOPED_TRACE(std::string(zones == &kZonedZones ? "zoned " : "plain ") +
                   (d == Direction::encode ? "encode" : "decode"));
      Bytes data = code;
      ASSERT_EQ(branchconv_convert(data.data(), data.size(), c_direction(d), rule_of(zones)),
                BRANCHCONV_OK);
      EXPECT_TRUE(data == one_shot(d, code, *zones));
      EXPECT_FALSE(data == code);
    }
  }
}

TEST(CApi, ConvertRefusesBadArgumentsAndLeavesTheBufferAlone) {
  const Bytes original = testing::hex("E8 00 00 00 00 90 90 90");
  Bytes data = original;
  const auto bad_rule = static_cast<branchconv_rule>(2);
  const auto bad_direction = static_cast<branchconv_direction>(-1);
  const auto far_rule = BRANCHCONV_RULE_INT_RANGE;
  const struct {
    const char* why;
    uint8_t* buffer;
    size_t length;
    branchconv_direction direction;
    branchconv_rule rule;
    int expected;
  } cases[] = {
      {"length 2^31", data.data(), size_t{1} << 31, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN,
       BRANCHCONV_ERROR_TOO_LONG},
      {"length SIZE_MAX", data.data(), SIZE_MAX, BRANCHCONV_DECODE, BRANCHCONV_ZONED,
       BRANCHCONV_ERROR_TOO_LONG},
      {"null buffer", nullptr, 8, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN,
       BRANCHCONV_ERROR_NULL_POINTER},
      {"unknown rule", data.data(), data.size(), BRANCHCONV_ENCODE, bad_rule,
       BRANCHCONV_ERROR_UNKNOWN_RULE},
      {"unknown direction", data.data(), data.size(), bad_direction, BRANCHCONV_ZONED,
       BRANCHCONV_ERROR_UNKNOWN_DIRECTION},
      {"the rule type's range marker", data.data(), data.size(), BRANCHCONV_DECODE, far_rule,
       BRANCHCONV_ERROR_UNKNOWN_RULE},
      {"null buffer of length 0", nullptr, 0, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN, BRANCHCONV_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(branchconv_convert(c.buffer, c.length, c.direction, c.rule), c.expected);
    EXPECT_EQ(data, original);
    EXPECT_STRNE(branchconv_error_string(c.expected), "unknown error");
  }
  EXPECT_STREQ(branchconv_error_string(BRANCHCONV_ERROR_NOT_INITIALIZED), "stream not initialised");
  EXPECT_STREQ(branchconv_error_string(-99), "unknown error");
}

// Random cuts, empty and one-byte chunks among them, on real code and on
// streams dense with opcodes; both rules, both directions.
TEST(CApi, StreamEqualsOneShotHoweverTheInputIsCut) {
  std::mt19937 rng(5);
  Bytes code = testing::x86_code();  // several cuts of up to 70000 bytes each
  while (code.size() < 200000) code.insert(code.end(), code.begin(), code.end());
  const Bytes inputs[] = {
      {},
      testing::hex("E8 00 00 00 00 90 90"),
      testing::dense_random(rng, 5000),
      code,
  };
  std::vector<std::vector<size_t>> cut_sets = {{1}, {0, 1, 0, 2}, {5}, {6}, {65536}};
  for (int i = 0; i < 6; ++i) {
    std::vector<size_t> cuts;
    for (int j = 0; j < 50; ++j) {
      const int kind = static_cast<int>(rng() % 4);
      cuts.push_back(kind == 0 ? 0 : kind == 1 ? 1 : rng() % (kind == 2 ? 16 : 70000));
    }
    cuts.push_back(1);  // every set makes progress
    cut_sets.push_back(cuts);
  }
  for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      for (const Bytes& input : inputs) {
        const Bytes expected = one_shot(d, input, *zones);
        for (size_t k = 0; k < cut_sets.size(); ++k) {
          SCOPED_TRACE(::testing::Message() << (zones == &kZonedZones ? "zoned " : "plain ")
                                            << (d == Direction::encode ? "encode " : "decode ")
                                            << input.size() << " bytes, cut set " << k);
          EXPECT_TRUE(streamed(c_direction(d), rule_of(zones), input, cut_sets[k]) == expected);
        }
      }
    }
  }
}

TEST(CApi, StreamUseWithoutInitOrAfterFinishFails) {
  uint8_t out[64];
  const uint8_t in[8] = {0xE8};
  branchconv_stream stream;
  std::memset(&stream, 0, sizeof stream);
  EXPECT_EQ(branchconv_stream_update(&stream, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_finish(&stream, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_ERROR_NOT_INITIALIZED);
  std::memset(&stream, 0xE8, sizeof stream);  // garbage
  EXPECT_EQ(branchconv_stream_update(&stream, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_ERROR_NOT_INITIALIZED);

  EXPECT_EQ(branchconv_stream_update(nullptr, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_finish(nullptr, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_status(nullptr), BRANCHCONV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(branchconv_stream_init(nullptr, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN),
            BRANCHCONV_ERROR_NULL_POINTER);

  ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN), BRANCHCONV_OK);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_OK);
  EXPECT_NE(branchconv_stream_update(&stream, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_NE(branchconv_stream_finish(&stream, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(branchconv_stream_update(&stream, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);

  // A failed init leaves nothing usable behind.
  EXPECT_EQ(branchconv_stream_init(&stream, BRANCHCONV_ENCODE, static_cast<branchconv_rule>(9)),
            BRANCHCONV_ERROR_UNKNOWN_RULE);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(branchconv_stream_init(&stream, static_cast<branchconv_direction>(2), BRANCHCONV_PLAIN),
            BRANCHCONV_ERROR_UNKNOWN_DIRECTION);
  EXPECT_EQ(branchconv_stream_update(&stream, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);
}

TEST(CApi, NullPointersPutTheStreamInError) {
  uint8_t out[64];
  const uint8_t in[8] = {};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    branchconv_stream stream;
    ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_DECODE, BRANCHCONV_ZONED), BRANCHCONV_OK);
    const size_t got = which == 0   ? branchconv_stream_update(&stream, nullptr, 8, out)
                       : which == 1 ? branchconv_stream_update(&stream, in, 8, nullptr)
                                    : branchconv_stream_finish(&stream, nullptr);
    EXPECT_EQ(got, BRANCHCONV_STREAM_FAILED);
    EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_ERROR_NULL_POINTER);
    EXPECT_EQ(branchconv_stream_update(&stream, in, sizeof in, out), BRANCHCONV_STREAM_FAILED);
    EXPECT_EQ(branchconv_stream_finish(&stream, out), BRANCHCONV_STREAM_FAILED);
  }
  // An empty chunk may come without a buffer.
  branchconv_stream stream;
  ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN), BRANCHCONV_OK);
  EXPECT_EQ(branchconv_stream_update(&stream, nullptr, 0, out), 0u);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_OK);
}

// One buffer fed over and over: exactly 2^31 - 1 bytes pass and finish
// with every byte handed out; one more fails, and the stream stays failed.
TEST(CApi, StreamFailsOnceItPasses2To31MinusOneBytes) {
  constexpr size_t kChunk = size_t{1} << 20;
  Bytes chunk(kChunk, 0x90);
  chunk[kChunk - 3] = 0xE8;  // an opcode whose operand lies across every chunk edge
  Bytes out(kChunk + BRANCHCONV_STREAM_SLACK);
  branchconv_stream stream;
  ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_ENCODE, BRANCHCONV_ZONED), BRANCHCONV_OK);
  uint64_t fed = 0, handed_out = 0;
  const uint64_t limit = (uint64_t{1} << 31) - 1;
  while (fed < limit) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - fed));
    const size_t got = branchconv_stream_update(&stream, chunk.data(), size, out.data());
    ASSERT_NE(got, BRANCHCONV_STREAM_FAILED) << "after " << fed << " bytes";
    fed += size;
    handed_out += got;
  }
  // The record is a plain struct: a copy carries the stream on.
  branchconv_stream at_limit = stream;
  const size_t rest = branchconv_stream_finish(&at_limit, out.data());
  ASSERT_NE(rest, BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(handed_out + rest, limit);

  EXPECT_EQ(branchconv_stream_update(&stream, chunk.data(), 1, out.data()),
            BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_status(&stream), BRANCHCONV_ERROR_TOO_LONG);
  EXPECT_EQ(branchconv_stream_update(&stream, chunk.data(), 0, out.data()),
            BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_finish(&stream, out.data()), BRANCHCONV_STREAM_FAILED);
}

// Streams and buffers on several threads at once give what they give alone.
TEST(CApi, ConcurrentCallsOnDifferentStreamsAgree) {
  const Bytes code = testing::x86_code();
  const Bytes input(code.begin(), code.begin() + std::min<size_t>(code.size(), 300000));
  const Bytes expected[2] = {one_shot(Direction::encode, input, kPlainZones),
                             one_shot(Direction::encode, input, kZonedZones)};
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const branchconv_rule rule = t % 2 ? BRANCHCONV_ZONED : BRANCHCONV_PLAIN;
      bool all = true;
      for (int round = 0; round < 20; ++round) {
        Bytes data = input;
        all &= branchconv_convert(data.data(), data.size(), BRANCHCONV_ENCODE, rule) == 0;
        all &= data == expected[t % 2];
        const std::vector<size_t> cuts = {static_cast<size_t>(1 + 997 * t + round)};
        all &= streamed(BRANCHCONV_ENCODE, rule, input, cuts) == expected[t % 2];
      }
      ok[static_cast<size_t>(t)] = all;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[static_cast<size_t>(t)]) << "thread " << t;
}

}  // namespace
}  // namespace branchconv
