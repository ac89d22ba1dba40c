// The C interface against the byte-at-a-time model: its bytes one-shot,
// streamed and in parts however the input is cut, from any stream offset
// and past 2^31 bytes; every error code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "branchconv/branchconv.h"
#include "harness.h"
#include "rule_table.h"
#include "stream_cases.h"
#include "stream_record.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::c_direction;
using testing::window_model;

branchconv_rule rule_of(const ZoneTable* zones) {
  return testing::c_rule(*zones);
}

// The C stream's bytes, which must keep every promise of its header.
Bytes streamed(branchconv_direction d, branchconv_rule rule, const Bytes& input,
               const std::vector<size_t>& cuts) {
  const testing::Driven got = testing::drive_c_stream(d, rule, input, cuts);
  EXPECT_EQ(got.broken, "");
  return got.bytes;
}

TEST(CApi, VersionOfTheHeaderAndTheLibrary) {
  EXPECT_STREQ(branchconv_version(), BRANCHCONV_VERSION_STRING);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%d.%d.%d", BRANCHCONV_VERSION_MAJOR,
                BRANCHCONV_VERSION_MINOR, BRANCHCONV_VERSION_PATCH);
  EXPECT_STREQ(BRANCHCONV_VERSION_STRING, expected);
  EXPECT_EQ(branchconv_version_number(), unsigned{BRANCHCONV_VERSION_NUMBER});
  EXPECT_EQ(
      BRANCHCONV_VERSION_NUMBER,
      BRANCHCONV_VERSION_MAJOR * 10000 + BRANCHCONV_VERSION_MINOR * 100 + BRANCHCONV_VERSION_PATCH);
}

// The names are the table's, each the suffix of its program's name, and
// asking from 0 up until null lists exactly the table's rules.
TEST(CApi, RuleNamesAreTheTablesAndEndWithNull) {
  int listed = 0;
  while (branchconv_rule_name(static_cast<branchconv_rule>(listed)) != nullptr) ++listed;
  EXPECT_EQ(listed, kRuleCount);
  for (const RuleEntry& entry : kRules) {
    SCOPED_TRACE(entry.program);
    const char* name = branchconv_rule_name(static_cast<branchconv_rule>(entry.number));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, entry.name);
    const std::string program(entry.program);
    EXPECT_EQ(program, program == "branchconv" ? program : "branchconv-" + std::string(name));
    EXPECT_EQ(program == "branchconv", std::string(name) == "plain");
  }
  for (int bad : {-1, kRuleCount, int{BRANCHCONV_NO_RULE}, int{INT32_MIN}, int{INT32_MAX}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(branchconv_rule_name(static_cast<branchconv_rule>(bad)), nullptr);
  }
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

TEST(CApi, ConvertMatchesTheModelOnRealCode) {
  const Bytes code = testing::x86_code();
  for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      SCOPED_TRACE(std::string(zones == &kZonedZones ? "zoned " : "plain ") +
                   (d == Direction::encode ? "encode" : "decode"));
      Bytes data = code;
      ASSERT_EQ(branchconv_convert(data.data(), data.size(), c_direction(d), rule_of(zones)),
                BRANCHCONV_OK);
      EXPECT_TRUE(data == window_model(d, code, *zones));
      EXPECT_FALSE(data == code);
    }
  }
}

TEST(CApi, ConvertRefusesBadArgumentsAndLeavesTheBufferAlone) {
  const Bytes original = testing::hex("E8 00 00 00 00 90 90 90");
  Bytes data = original;
  const auto bad_rule = static_cast<branchconv_rule>(kRuleCount);  // the first number no rule has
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
      {"null buffer", nullptr, 8, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN,
       BRANCHCONV_ERROR_NULL_POINTER},
      {"null buffer of length SIZE_MAX", nullptr, SIZE_MAX, BRANCHCONV_DECODE, BRANCHCONV_ZONED,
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
  const auto cut_sets =
      testing::cut_sets(rng, {{1}, {0, 1, 0, 2}, {5}, {6}, {65536}}, 6, 50, 70000);
  for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      for (const Bytes& input : inputs) {
        const Bytes expected = window_model(d, input, *zones);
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
  EXPECT_EQ(
      branchconv_stream_init(&stream, BRANCHCONV_ENCODE, static_cast<branchconv_rule>(kRuleCount)),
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

// A 1 MiB pattern for the long streams: no opcodes but a call across its
// end (operand 2^20, convertible in both rules) and a stretch dense with
// candidates. In the stream, the byte two after a pattern's start follows
// four bytes without an opcode, so the window may start there empty.
Bytes long_stream_pattern() {
  constexpr size_t kSize = size_t{1} << 20;
  Bytes pattern(kSize, 0x90);
  std::mt19937 rng(31);
  const Bytes dense = testing::dense_random(rng, 3000);
  std::copy(dense.begin(), dense.end(), pattern.begin() + 1000);
  const Bytes call = testing::hex("E8 00 00 10 00");
  std::copy(call.begin(), call.begin() + 3, pattern.end() - 3);
  std::copy(call.begin() + 3, call.end(), pattern.begin());
  return pattern;
}

// The window's bytes for the stream `pattern` repeated, from stream offset
// `start` (two past a multiple of the pattern's size) on, `length` of them,
// less the last few, which wait for bytes the window is not given.
Bytes window_of_repeats(Direction d, const Bytes& pattern, uint64_t start, size_t length,
                        const ZoneTable& zones) {
  Bytes input(length);
  for (size_t i = 0; i < length; ++i) input[i] = pattern[(start + i) % pattern.size()];
  Bytes out = window_model(d, input, zones, start);
  out.resize(length - 8);
  return out;
}

// One pattern fed over and over, 1 MiB at a time, past 2^31 bytes: every
// byte comes out, and around 2^24, 2^25 and 2^31 (the call that lies
// across 2^31 - 1 and 2^31 included) the bytes are the window's.
TEST(CApi, StreamGoesOnPast2To31BytesWithTheWindowsBytes) {
  const Bytes pattern = long_stream_pattern();
  const size_t chunk = pattern.size();
  const uint64_t total = (uint64_t{1} << 31) + 2 * chunk;
  constexpr size_t kLength = size_t{2} << 20;
  const uint64_t starts[] = {(uint64_t{1} << 24) - chunk + 2, (uint64_t{1} << 25) - chunk + 2,
                             (uint64_t{1} << 31) - chunk + 2};
  std::vector<Bytes> got(3);
  Bytes out(chunk + BRANCHCONV_STREAM_SLACK);
  branchconv_stream stream;
  ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_ENCODE, BRANCHCONV_ZONED), BRANCHCONV_OK);
  uint64_t handed_out = 0;
  const auto keep = [&](const uint8_t* bytes, size_t size) {
    for (size_t w = 0; w < got.size(); ++w) {
      const uint64_t from = std::max(handed_out, starts[w]);
      const uint64_t to = std::min(handed_out + size, starts[w] + kLength - 8);
      if (from < to) {
        got[w].insert(got[w].end(), bytes + (from - handed_out), bytes + (to - handed_out));
      }
    }
    handed_out += size;
  };
  for (uint64_t fed = 0; fed < total; fed += chunk) {
    const size_t size = branchconv_stream_update(&stream, pattern.data(), chunk, out.data());
    ASSERT_NE(size, BRANCHCONV_STREAM_FAILED) << "after " << fed << " bytes";
    keep(out.data(), size);
  }
  const size_t rest = branchconv_stream_finish(&stream, out.data());
  ASSERT_NE(rest, BRANCHCONV_STREAM_FAILED);
  keep(out.data(), rest);
  EXPECT_EQ(handed_out, total);
  for (size_t w = 0; w < got.size(); ++w) {
    SCOPED_TRACE(starts[w]);
    EXPECT_TRUE(got[w] ==
                window_of_repeats(Direction::encode, pattern, starts[w], kLength, kZonedZones));
  }
}

// One call on more than 2^31 bytes, where the library works in several
// blocks, and one stream update of them all: the bytes across the first
// block's end and to the end are the window's. Needs a 64-bit size_t and
// 4 GiB of memory. The filler is zeros from calloc, which most hosts map
// without writing: the input costs no more than its reading.
TEST(CApi, OneCallOnMoreThan2To31Bytes) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "a 32-bit size_t";
  const size_t length = (size_t{1} << 31) + (size_t{1} << 20);
  const size_t edge = (size_t{1} << 31) - 1;  // the first block's length
  const std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
      static_cast<uint8_t*>(std::calloc(length, 1)), &std::free);
  if (!buffer) GTEST_SKIP() << "cannot allocate " << length << " bytes";
  uint8_t* const data = buffer.get();
  // Candidates around the first block's end and at the end; the window
  // starts empty after the filler before them.
  std::mt19937 rng(32);
  const size_t check_from = edge - 5000;
  const Bytes dense = testing::dense_random(rng, 10000);
  std::memcpy(data + check_from, dense.data(), dense.size());
  std::memcpy(data + length - dense.size(), dense.data(), dense.size());
  // A call that only the second block can test: its operand runs past the
  // first block's end, and no candidate before it hides it.
  const Bytes call = testing::hex("90 90 90 90 90 E8 00 00 10 00");
  std::memcpy(data + edge - 8, call.data(), call.size());
  const Bytes tail(data + check_from, data + length);
  const Bytes expected = window_model(Direction::decode, tail, kPlainZones, check_from);

  const std::unique_ptr<uint8_t, decltype(&std::free)> streamed(
      static_cast<uint8_t*>(std::malloc(length + BRANCHCONV_STREAM_SLACK)), &std::free);
  if (streamed) {
    branchconv_stream stream;
    ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_DECODE, BRANCHCONV_PLAIN), BRANCHCONV_OK);
    const size_t first = branchconv_stream_update(&stream, data, length, streamed.get());
    ASSERT_NE(first, BRANCHCONV_STREAM_FAILED);
    ASSERT_LE(first, length);
    const size_t rest = branchconv_stream_finish(&stream, streamed.get() + first);
    ASSERT_EQ(first + rest, length);
    EXPECT_TRUE(Bytes(streamed.get() + check_from, streamed.get() + length) == expected);
  }

  ASSERT_EQ(branchconv_convert(data, length, BRANCHCONV_DECODE, BRANCHCONV_PLAIN), BRANCHCONV_OK);
  EXPECT_TRUE(Bytes(data + check_from, data + length) == expected);
  if (!streamed) GTEST_SKIP() << "the one stream update was left out: no memory for its output";
}

// A copy of a stream record goes on from where the original was, on its
// own; a zeroed record is one that was never initialised.
TEST(CApi, StreamRecordCopiesByValueAndZeroedIsNotInitialised) {
  std::mt19937 rng(8);
  const Bytes input = testing::dense_random(rng, 4000);
  const Bytes expected = window_model(Direction::encode, input, kPlainZones);
  Bytes out_a(input.size() + 2 * BRANCHCONV_STREAM_SLACK), out_b = out_a;
  branchconv_stream a;
  ASSERT_EQ(branchconv_stream_init(&a, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN), BRANCHCONV_OK);
  const size_t half = 1999;
  const size_t first = branchconv_stream_update(&a, input.data(), half, out_a.data());
  ASSERT_NE(first, BRANCHCONV_STREAM_FAILED);
  branchconv_stream b = a;
  std::copy(out_a.begin(), out_a.begin() + static_cast<long>(first), out_b.begin());
  // The original runs to its end and is cleared before the copy goes on.
  size_t at_a = first;
  at_a += branchconv_stream_update(&a, input.data() + half, input.size() - half, &out_a[at_a]);
  at_a += branchconv_stream_finish(&a, &out_a[at_a]);
  ASSERT_EQ(at_a, input.size());
  size_t at_b = first;
  at_b += branchconv_stream_update(&b, input.data() + half, input.size() - half, &out_b[at_b]);
  at_b += branchconv_stream_finish(&b, &out_b[at_b]);
  ASSERT_EQ(at_b, input.size());
  out_a.resize(at_a);
  out_b.resize(at_b);
  EXPECT_TRUE(out_a == expected);
  EXPECT_TRUE(out_b == expected);

  branchconv_stream zeroed = {{0}};
  uint8_t out[16];
  EXPECT_EQ(branchconv_stream_status(&zeroed), BRANCHCONV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(branchconv_stream_update(&zeroed, input.data(), 8, out), BRANCHCONV_STREAM_FAILED);
  EXPECT_EQ(branchconv_stream_finish(&zeroed, out), BRANCHCONV_STREAM_FAILED);
}

// A record holding more bytes than the headroom in front of a block was
// never made by the library: it is refused, as garbage is, and no update
// or finish reads past its held bytes or writes past the caller's slack.
// At the headroom itself it is still a record in use.
TEST(CApi, StreamRecordHoldingMoreThanTheHeadroomIsRefused) {
  const uint8_t in[16] = {0x90};
  const struct {
    uint32_t held_count;
    bool usable;
  } cases[] = {
      {BranchStream::kHeadroom, true},
      {BranchStream::kHeadroom + 1, false},
      {255, false},
  };
  for (branchconv_rule rule : {BRANCHCONV_PLAIN, BRANCHCONV_ARM64}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "rule " << rule << ", " << c.held_count << " held");
      branchconv_stream stream;
      ASSERT_EQ(branchconv_stream_init(&stream, BRANCHCONV_ENCODE, rule), BRANCHCONV_OK);
      StreamState state;
      std::memcpy(&state, stream.internal, sizeof state);
      state.held_count = static_cast<uint8_t>(c.held_count);
      std::memcpy(stream.internal, &state, sizeof state);
      EXPECT_EQ(branchconv_stream_status(&stream) == BRANCHCONV_OK, c.usable);
      // Room for whatever a wrong acceptance would write.
      uint8_t out[sizeof in + 256];
      branchconv_stream updated = stream, finished = stream;
      const size_t written = branchconv_stream_update(&updated, in, sizeof in, out);
      const size_t rest = branchconv_stream_finish(&finished, out);
      if (c.usable) {
        // Every held byte and every byte fed comes out.
        ASSERT_NE(written, BRANCHCONV_STREAM_FAILED);
        EXPECT_EQ(written + branchconv_stream_finish(&updated, out + written),
                  c.held_count + sizeof in);
        EXPECT_EQ(rest, c.held_count);
      } else {
        EXPECT_EQ(written, BRANCHCONV_STREAM_FAILED);
        EXPECT_EQ(rest, BRANCHCONV_STREAM_FAILED);
        EXPECT_EQ(branchconv_stream_status(&updated), BRANCHCONV_ERROR_NOT_INITIALIZED);
      }
    }
  }
}

// The part call's final bytes put together, which must keep every promise
// of its header.
Bytes in_parts(branchconv_direction d, branchconv_rule rule, const Bytes& input, uint64_t offset,
               const std::vector<size_t>& cuts) {
  const testing::Driven got = testing::drive_c_parts(d, rule, input, offset, cuts);
  EXPECT_EQ(got.broken, "");
  return got.bytes;
}

// Random cuts, empty and one-byte parts among them, from the start of a
// stream and from the large offsets: the window started at the same offset,
// and from the start, one branchconv_convert of the whole.
TEST(CApi, PartsEqualTheWindowHoweverTheStreamIsCut) {
  std::mt19937 rng(9);
  const Bytes code = testing::x86_code();
  const Bytes inputs[] = {testing::dense_random(rng, 2000),
                          Bytes(code.begin(), code.begin() + 9000)};
  const auto cut_sets =
      testing::cut_sets(rng, {{1}, {0, 1, 0, 2}, {7}, {8}, {9}, {4096}}, 3, 40, 5000);
  std::vector<uint64_t> offsets = {0};
  for (uint64_t offset : testing::large_start_offsets()) {
    if (offset % 3 == 0 || offset % 5 == 1) offsets.push_back(offset);
  }
  for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      for (const Bytes& input : inputs) {
        for (uint64_t offset : offsets) {
          const Bytes expected = window_model(d, input, *zones, offset);
          if (offset == 0) {
            Bytes whole = input;
            ASSERT_EQ(
                branchconv_convert(whole.data(), whole.size(), c_direction(d), rule_of(zones)),
                BRANCHCONV_OK);
            ASSERT_TRUE(whole == expected);
          }
          for (size_t k = 0; k < cut_sets.size(); ++k) {
            SCOPED_TRACE(::testing::Message()
                         << (zones == &kZonedZones ? "zoned " : "plain ")
                         << (d == Direction::encode ? "encode " : "decode ") << input.size()
                         << " bytes from " << offset << ", cut set " << k);
            EXPECT_TRUE(in_parts(c_direction(d), rule_of(zones), input, offset, cut_sets[k]) ==
                        expected);
          }
        }
      }
    }
  }
}

TEST(CApi, PartRefusesBadArgumentsAndLeavesBufferAndLengthAlone) {
  const Bytes original = testing::hex("E8 00 00 00 00 90 90 90 90 90");
  Bytes data = original;
  size_t final_length = 12345;
  const struct {
    const char* why;
    uint8_t* buffer;
    size_t length;
    branchconv_direction direction;
    branchconv_rule rule;
    size_t* final_length;
    int expected;
  } cases[] = {
      {"null buffer", nullptr, 8, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN, &final_length,
       BRANCHCONV_ERROR_NULL_POINTER},
      {"null final length", data.data(), data.size(), BRANCHCONV_ENCODE, BRANCHCONV_PLAIN, nullptr,
       BRANCHCONV_ERROR_NULL_POINTER},
      {"unknown rule", data.data(), data.size(), BRANCHCONV_DECODE,
       static_cast<branchconv_rule>(kRuleCount), &final_length, BRANCHCONV_ERROR_UNKNOWN_RULE},
      {"unknown direction", data.data(), data.size(), static_cast<branchconv_direction>(-1),
       BRANCHCONV_ZONED, &final_length, BRANCHCONV_ERROR_UNKNOWN_DIRECTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(branchconv_convert_part(c.buffer, c.length, 0, c.direction, c.rule, c.final_length),
              c.expected);
    EXPECT_EQ(data, original);
    EXPECT_EQ(final_length, 12345u);
  }
  // An empty part may come without a buffer; nothing of it is final.
  EXPECT_EQ(
      branchconv_convert_part(nullptr, 0, 7, BRANCHCONV_ENCODE, BRANCHCONV_PLAIN, &final_length),
      BRANCHCONV_OK);
  EXPECT_EQ(final_length, 0u);
}

// Streams and buffers on several threads at once give what they give alone.
TEST(CApi, ConcurrentCallsOnDifferentStreamsAgree) {
  const Bytes code = testing::x86_code();
  const Bytes input(code.begin(), code.begin() + std::min<size_t>(code.size(), 300000));
  const Bytes expected[2] = {window_model(Direction::encode, input, kPlainZones),
                             window_model(Direction::encode, input, kZonedZones)};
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
