// Conversion in pieces: a buffer longer than one block, the part call's
// buffers, and the stream, each with the result of one whole-buffer pass
// over the concatenation of its pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "direction.h"
#include "rule.h"
#include "rules/x86/zone_table.h"

namespace branchconv {

// The largest block convert_block takes (it counts in 32-bit indices).
// Being no multiple of 2^25, it lets a block offset lost or miscounted show
// in the bytes.
constexpr uint32_t kMaxBlock = 0x7FFFFFFFu;

// Converts data[0, length) as the stream's bytes from `offset` on, in
// blocks of at most `max_block` bytes, each from where the one before
// stopped being final, and returns the index of the first byte not final
// (convert_block's result, for the whole buffer). `max_block` is above 8;
// only tests set it below kMaxBlock, so that several blocks fit in a few
// kilobytes.
size_t convert_blocks(uint8_t* data, size_t length, uint64_t offset, Direction direction,
                      const Rule& rule, uint32_t max_block = kMaxBlock);
// The same with the x86 rule of `zones`.
size_t convert_blocks(uint8_t* data, size_t length, uint64_t offset, Direction direction,
                      const ZoneTable& zones, uint32_t max_block = kMaxBlock);

// Bytes a streaming step hands back as final, in stream order.
struct ByteSpan {
  const uint8_t* data;
  uint32_t size;
};

// A stream converted block by block, with the result of one whole-buffer
// pass over the concatenation of the blocks.
struct BranchStream {
  // Writable bytes the caller leaves in front of every block.
  static constexpr uint32_t kHeadroom = 8;
  // The most one push takes: it converts the held bytes too.
  static constexpr uint32_t kMaxPush = kMaxBlock - kHeadroom;

  Direction direction;
  Rule rule;
  uint64_t offset = 0;      // stream offset of held[0]; all bytes before it are final
  uint32_t held_count = 0;  // bytes not final yet: at most its rule's most_held (rule_table.h)
  uint8_t held[kHeadroom];  // those bytes, in stream order

  BranchStream(Direction d, const Rule& r) : direction(d), rule(r) {}
  // The x86 rule of `z`.
  BranchStream(Direction d, const ZoneTable& z)
      : direction(d), rule{RuleFamily::x86, &z, nullptr, nullptr} {}

  // Converts `block` in place, with kHeadroom writable bytes before it;
  // `size` is at most kMaxPush. Returns the bytes that became final: the
  // held ones, then most of the block, contiguous in front of and inside
  // the caller's buffer.
  ByteSpan push(uint8_t* block, uint32_t size);

  // push for a block of any length, in pieces of at most `max_push` bytes
  // (above 0; tests set it small). Returns how many bytes became final:
  // they start held_count bytes (as it was before the call) in front of
  // `block` and run on contiguously.
  size_t push_all(uint8_t* block, size_t size, uint32_t max_push = kMaxPush);

  // Ends the stream: the held bytes are final as they stand.
  ByteSpan finish();
};

}  // namespace branchconv
