// The block pass and the stream: the fast form of the window.
//
// Both produce exactly the bytes of pushing the stream through the
// byte-at-a-time reference model (BranchFilter, in the test support) and
// draining it. They scan a block at a time for E8/E9 and rewrite the
// operands in place, with no eight-byte delay.
#pragma once

#include <cstdint>

#include "direction.h"
#include "zone_table.h"

namespace branchconv {

// How a block is scanned for opcodes. Every engine gives the same bytes.
enum class Engine : uint8_t {
  portable,  // 64-bit words, any host
  sse2,      // 16-byte vectors: x86 builds that target SSE2 (every x86-64 build)
  avx2,      // 32-byte vectors and gathers: x86-64 builds, on hosts with AVX2, BMI1, BMI2
             // and POPCNT
  avx512,    // 64-byte vectors, byte compress and gathers: x86-64 builds, on hosts with
             // AVX-512 F, BW and VBMI2, BMI1, BMI2 and POPCNT
};

// Whether this build, on this host, can run `engine`.
bool engine_available(Engine engine);

// The fastest engine available on this host.
Engine best_engine();

// Tests every candidate at index c of data[0, size) with c + 5 < size, that
// is, every opcode whose window test falls inside the block, and rewrites
// its operand in place. data[0] is at stream offset `offset` and must be an
// index the window may test (the start of a stream, or a value this function
// returned). Returns the index of the first byte that a later block could
// still see tested: bytes before it are final, bytes from it on are not.
// `size` is below 2^31, which the engines' 32-bit index arithmetic relies on;
// longer buffers go through in several blocks. Only `offset` modulo 2^25
// enters any result (see convert_at in block_core.h), so the engines are handed its low
// 32 bits, which is exact for any offset.
uint32_t convert_block(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                       const ZoneTable& zones, Engine engine = best_engine());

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

  Direction direction;
  const ZoneTable* zones;
  uint64_t offset = 0;      // stream offset of held[0]; all bytes before it are final
  uint32_t held_count = 0;  // bytes not final yet, never more than 5
  uint8_t held[kHeadroom];  // those bytes, in stream order

  BranchStream(Direction d, const ZoneTable& z) : direction(d), zones(&z) {}

  // Converts `block` in place, with kHeadroom writable bytes before it.
  // Returns the bytes that became final: the held ones, then most of the
  // block, contiguous in front of and inside the caller's buffer.
  ByteSpan push(uint8_t* block, uint32_t size);

  // Ends the stream: the held bytes are final as they stand.
  ByteSpan finish();
};

}  // namespace branchconv
