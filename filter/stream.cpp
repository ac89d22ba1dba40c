// Conversion in pieces around the block conversion of the chosen engine.
#include "stream.h"

#include <cstring>

#include "dispatch.h"

namespace branchconv {

size_t convert_blocks(uint8_t* data, size_t length, uint64_t offset, Direction direction,
                      const Rule& rule, uint32_t max_block) {
  size_t done = 0;
  while (length - done > max_block) {
    done += convert_block(data + done, max_block, offset + done, direction, rule);
  }
  return done + convert_block(data + done, static_cast<uint32_t>(length - done), offset + done,
                              direction, rule);
}

size_t convert_blocks(uint8_t* data, size_t length, uint64_t offset, Direction direction,
                      const ZoneTable& zones, uint32_t max_block) {
  return convert_blocks(data, length, offset, direction,
                        Rule{RuleFamily::x86, &zones, nullptr, nullptr}, max_block);
}

ByteSpan BranchStream::push(uint8_t* block, uint32_t size) {
  uint8_t* data = block - held_count;
  std::memcpy(data, held, held_count);
  const uint32_t total = held_count + size;
  const uint32_t final_bytes = convert_block(data, total, offset, direction, rule);
  held_count = total - final_bytes;
  std::memcpy(held, data + final_bytes, held_count);
  offset += final_bytes;
  return {data, final_bytes};
}

size_t BranchStream::push_all(uint8_t* block, size_t size, uint32_t max_push) {
  // Each piece's final bytes start where the one before ended: its held
  // bytes go back in front of it, where they already stand.
  size_t written = 0, at = 0;
  while (size - at > max_push) {
    written += push(block + at, max_push).size;
    at += max_push;
  }
  return written + push(block + at, static_cast<uint32_t>(size - at)).size;
}

ByteSpan BranchStream::finish() {
  const ByteSpan rest{held, held_count};
  offset += held_count;
  held_count = 0;
  return rest;
}

}  // namespace branchconv
