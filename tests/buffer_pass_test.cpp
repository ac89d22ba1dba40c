#include "buffer_pass.h"

#include <gtest/gtest.h>

#include <random>

#include "stream_cases.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;

Bytes run_buffer(Direction direction, Bytes data, const ZoneTable& zones) {
  const auto length = static_cast<uint32_t>(data.size());
  if (direction == Direction::encode) {
    encode_buffer(data.data(), length, zones);
  } else {
    decode_buffer(data.data(), length, zones);
  }
  return data;
}

// The stream as a caller of the byte-wise operations sees it, into a
// separate output: no in-place tricks involved.
Bytes run_pushes(Direction direction, const Bytes& input, const ZoneTable& zones) {
  BranchFilter filter;
  Bytes out;
  for (uint8_t b : input) {
    const int byte = direction == Direction::encode ? filter.push_encode(b, zones)
                                                    : filter.push_decode(b, zones);
    if (byte >= 0) out.push_back(static_cast<uint8_t>(byte));
  }
  for (int byte = filter.drain(); byte >= 0; byte = filter.drain()) {
    out.push_back(static_cast<uint8_t>(byte));
  }
  return out;
}

struct Rule {
  const char* name;
  const ZoneTable* zones;
};
const Rule kRules[] = {{"plain", &kPlainZones}, {"zoned", &kZonedZones}};
const Direction kDirections[] = {Direction::encode, Direction::decode};
Direction reverse(Direction d) {
  return d == Direction::encode ? Direction::decode : Direction::encode;
}

// Checks a pass against the pushes and its inverse, for both rules and both
// orders (decode after encode and encode after decode).
void check_stream(const Bytes& input) {
  for (const auto& rule : kRules) {
    for (Direction first : kDirections) {
      SCOPED_TRACE(::testing::Message() << rule.name << (first == Direction::encode ? " c" : " d")
                                        << " length " << input.size());
      const Bytes once = run_buffer(first, input, *rule.zones);
      ASSERT_EQ(once, run_pushes(first, input, *rule.zones));
      ASSERT_EQ(run_buffer(reverse(first), once, *rule.zones), input);
    }
  }
}

TEST(BufferPass, HandCheckedStreams) {
  for (const auto& c : testing::stream_cases()) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(testing::to_hex(run_buffer(c.direction, testing::hex(c.input), *c.zones)),
              c.expected);
  }
}

TEST(BufferPass, DenseRandomStreamsOfEveryShortLength) {
  std::mt19937 rng(2026);
  for (size_t length = 0; length <= 64; ++length) {
    for (int trial = 0; trial < 40; ++trial) check_stream(testing::dense_random(rng, length));
  }
}

TEST(BufferPass, LongDenseRandomStreams) {
  std::mt19937 rng(99);
  for (size_t length : {1000u, 4099u, 65536u, 300001u})
    check_stream(testing::dense_random(rng, length));
}

TEST(BufferPass, RealMachineCode) {
  const Bytes code = testing::own_executable();
  ASSERT_GT(code.size(), 10000u);
  check_stream(code);
  // Real code has in-range calls, so encoding must change it.
  EXPECT_NE(run_buffer(Direction::encode, code, kPlainZones), code);
  EXPECT_NE(run_buffer(Direction::encode, code, kZonedZones),
            run_buffer(Direction::encode, code, kPlainZones));
}

TEST(BufferPass, StreamWithoutOpcodesIsUnchanged) {
  std::mt19937 rng(5);
  Bytes input = testing::dense_random(rng, 5000);
  for (auto& b : input) {
    if ((b & 0xFE) == 0xE8) b = 0x90;
  }
  for (const auto& rule : kRules) {
    for (Direction d : kDirections) EXPECT_EQ(run_buffer(d, input, *rule.zones), input);
  }
}

}  // namespace
}  // namespace branchconv
