// The Thumb-2 rule (branchconv-thumb) as its text states it, with 64-bit
// offsets and signed arithmetic, not from the engines: the reference every
// 2-byte-grid engine, stream and part call must match for this rule. Built
// only into the test support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "direction.h"

namespace branchconv::testing {

// The bytes of a stream that begins at stream offset `start`, converted by
// the Thumb-2 rule: the positions from the first even offset, each with 4
// bytes of `input` from it looked at.
std::vector<uint8_t> thumb_model(Direction direction, const std::vector<uint8_t>& input,
                                 uint64_t start = 0);

// Where a block conversion of `input` from stream offset `start` must stop
// being final, as its contract (dispatch.h) has it: the first position with
// fewer than 4 bytes from it; the whole input when it is one byte at an odd
// offset.
size_t thumb_undecided(const std::vector<uint8_t>& input, uint64_t start);

// How many instructions encoding `input` from stream offset `start`
// converts (whether or not their bytes change): BLs, BLXs and B.Ws in the
// band.
size_t thumb_conversions(const std::vector<uint8_t>& input, uint64_t start);

}  // namespace branchconv::testing
