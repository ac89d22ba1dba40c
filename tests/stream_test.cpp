// Conversion in pieces: the stream block by block, and buffers longer
// than a block, against one pass of the window over the whole.
#include "stream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dispatch.h"
#include "harness.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;
using testing::window_model;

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

// Blocks of a few kilobytes stand in for the 2^31 - 1 bytes of the C
// calls: three or more of them, cut in the middle of a chunk, from stream
// offsets where a block converted at another block's offset would show.
// The bytes are the window's over the whole buffer, and the final length
// is what one block over the whole buffer gives.
TEST(ConvertBlocks, SeveralBlocksGiveOneBlocksBytesAndFinalLength) {
  std::mt19937 rng(41);
  const Bytes code = testing::x86_code();
  const Bytes inputs[] = {testing::dense_random(rng, 20000), Bytes(code.begin(), code.end()),
                          testing::dense_random(rng, 3 * 5000 + 3)};
  for (const Bytes& input : inputs) {
    for (uint32_t max_block : {3000u, 4099u, 5000u}) {
      for (uint64_t offset : {uint64_t{0}, uint64_t{12345}, (uint64_t{1} << 32) - 3}) {
        for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
          for (Direction d : {Direction::encode, Direction::decode}) {
            SCOPED_TRACE(::testing::Message() << "length " << input.size() << ", blocks of "
                                              << max_block << ", offset " << offset);
            ASSERT_GE(input.size(), 3u * max_block);
            Bytes whole = input;
            const uint32_t one_block =
                convert_block(whole.data(), static_cast<uint32_t>(whole.size()), offset, d, *zones);
            Bytes pieces = input;
            EXPECT_EQ(convert_blocks(pieces.data(), pieces.size(), offset, d, *zones, max_block),
                      one_block);
            ASSERT_EQ(pieces, whole);
            ASSERT_EQ(pieces, window_model(d, input, *zones, offset));
          }
        }
      }
    }
  }
}

// One push longer than the most a push takes goes through in several, and
// hands back every byte that became final, contiguously.
TEST(BranchStream, PushLongerThanABlockMatchesOneShot) {
  std::mt19937 rng(43);
  const Bytes code = testing::x86_code();
  for (uint32_t max_push : {1000u, 4093u}) {
    for (const ZoneTable* zones : {&kPlainZones, &kZonedZones}) {
      for (Direction d : {Direction::encode, Direction::decode}) {
        SCOPED_TRACE(::testing::Message() << "pushes of at most " << max_push);
        const Bytes first = testing::dense_random(rng, 37);
        const Bytes input(code.begin(), code.begin() + 30000);
        Bytes stream_bytes = first;
        stream_bytes.insert(stream_bytes.end(), input.begin(), input.end());
        BranchStream stream(d, *zones);
        Bytes got;
        Bytes buffer(BranchStream::kHeadroom + first.size());
        std::copy(first.begin(), first.end(), buffer.begin() + BranchStream::kHeadroom);
        const ByteSpan done = stream.push(buffer.data() + BranchStream::kHeadroom,
                                          static_cast<uint32_t>(first.size()));
        got.insert(got.end(), done.data, done.data + done.size);
        const uint32_t held = stream.held_count;
        ASSERT_GT(held, 0u) << "the long push must start behind held bytes";
        buffer.assign(BranchStream::kHeadroom, 0xAA);
        buffer.insert(buffer.end(), input.begin(), input.end());
        uint8_t* const block = buffer.data() + BranchStream::kHeadroom;
        const size_t written = stream.push_all(block, input.size(), max_push);
        got.insert(got.end(), block - held, block - held + written);
        const ByteSpan rest = stream.finish();
        got.insert(got.end(), rest.data, rest.data + rest.size);
        ASSERT_EQ(got, window_model(d, stream_bytes, *zones));
      }
    }
  }
}

}  // namespace
}  // namespace branchconv
