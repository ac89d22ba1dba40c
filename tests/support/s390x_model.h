// The s390x rule (branchconv-s390x) as its text states it, with 64-bit
// offsets and signed arithmetic, not from the engines: the reference every
// s390x engine, stream and part call must match. Built only into the test
// support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "direction.h"

namespace branchconv::testing {

// The bytes of a stream that begins at stream offset `start`, converted by
// the s390x rule: the positions from the first even offset, every one with
// 6 bytes of `input` from it.
std::vector<uint8_t> s390x_model(Direction direction, const std::vector<uint8_t>& input,
                                 uint64_t start = 0);

// Where a block conversion of `input` from stream offset `start` must stop
// being final, as its contract (dispatch.h) has it: the first position with
// fewer than 6 bytes from it; the whole input when it is one byte at an odd
// offset.
size_t s390x_undecided(const std::vector<uint8_t>& input, uint64_t start);

// How many instructions encoding `input` from stream offset `start`
// converts (whether or not their bytes change).
size_t s390x_conversions(const std::vector<uint8_t>& input, uint64_t start);

}  // namespace branchconv::testing
