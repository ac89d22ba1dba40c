// The eight-byte delay window and the operand conversion it runs.
//
// Every byte pushed comes out eight pushes later (or from the drain), and
// while it sits in the window an E8/E9 opcode five places back may have its
// four operand bytes rewritten. This byte-at-a-time form is the reference
// that defines every output byte; the buffer passes must match it exactly.
// It is built only into the test-support library, for the tests, the
// fuzzer and the benchmarks: no shipped code runs it.
#pragma once

#include <cstdint>

#include "direction.h"
#include "rules/x86/zone_table.h"

namespace branchconv {

// Reduces x into [-2^24, 2^24) modulo 2^25.
inline int32_t wrap25(uint32_t x) {
  return static_cast<int32_t>((x + 0x1000000u) & 0x1FFFFFFu) - 0x1000000;
}

// The operand rewrite for one tested candidate: `operand` is the rel32 read
// little-endian, `position` the offset just past it, `opcode_index` the
// opcode's low bit. Returns the operand to store, which is `operand` itself
// when it lies outside the convertible set of that opcode. Targets are taken
// modulo 2^25, which divides 2^32, so the position's low 32 bits give the
// same result as the whole offset however long the stream.
inline uint32_t convert_operand(uint32_t operand, uint32_t position, unsigned opcode_index,
                                Direction direction, const ZoneTable& zones) {
  const int32_t below = zones.zone_below[opcode_index];
  const int32_t above = zones.zone_above[opcode_index];
  const int32_t d = static_cast<int32_t>(operand);
  const bool low_side = d < -below && d >= -0x1000000 - below;
  const bool high_side = d >= above && d < above + 0x1000000;
  if (!low_side && !high_side) return operand;
  // Close the zone, move by the offset modulo 2^25, open the zone again.
  const int32_t u = low_side ? d + below : d - above;
  const uint32_t moved = direction == Direction::encode ? static_cast<uint32_t>(u) + position
                                                        : static_cast<uint32_t>(u) - position;
  const int32_t v = wrap25(moved);
  return static_cast<uint32_t>(v < 0 ? v - below : v + above);
}

// The filter state. Read together, `recent` and `older` are one 64-bit shift
// register with `recent` as its upper half: bytes enter at the top and each
// shift moves all eight slots down by one byte.
struct BranchFilter {
  uint32_t recent = 0;        // bytes at position-4 .. position-1, little-endian
  uint32_t older = 0;         // bytes at position-8 .. position-5; low byte leaves next
  uint64_t position = 0;      // stream offset of the next byte in; drain shifts count too
  uint64_t next_check = 5;    // no opcode is tested while position < next_check
  uint8_t empty_mask = 0xFF;  // bit 7 = oldest slot .. bit 0 = newest; set = no byte there

  // Push one byte; returns the byte that leaves the window, or -1 for none.
  int push_encode(uint8_t byte, const ZoneTable& zones) {
    return push(byte, Direction::encode, zones);
  }
  int push_decode(uint8_t byte, const ZoneTable& zones) {
    return push(byte, Direction::decode, zones);
  }
  int push(uint8_t byte, Direction direction, const ZoneTable& zones);

  // Returns the next buffered byte, or -1 once the window is empty, at which
  // point the filter is back in its initial state.
  int drain();

  void reset() { *this = BranchFilter{}; }

  // For tests: an empty window, as if a stream had reached offset `at` with
  // nothing before it that hides the byte there, so that the first byte
  // pushed is at `at` and is the first one tested. Positions only count up:
  // a stream of any length never wraps them.
  void start_at(uint64_t at) {
    reset();
    position = at;
    next_check = at + 5;
  }

  // Tests the byte five places back and rewrites the operand after it.
  void convert(Direction direction, const ZoneTable& zones);
};

// Runs a whole buffer through `filter` in place, pushes then drain, exactly
// as a stream would go through it. The filter must be empty (in its initial
// state, or just started at an offset) and is left in its initial state.
void window_pass(BranchFilter& filter, Direction direction, uint8_t* buffer, uint32_t length,
                 const ZoneTable& zones);

}  // namespace branchconv
