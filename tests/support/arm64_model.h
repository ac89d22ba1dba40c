// The ARM64 rule word by word, as its text states it, with 64-bit stream
// offsets and signed arithmetic: the reference every ARM64 engine, stream
// and part call must match. Built only into the test support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "direction.h"

namespace branchconv::testing {

// The word at stream offset p converted; p is any offset of the grid.
uint32_t arm64_model_word(uint32_t word, uint64_t p, Direction direction);

// The bytes of a stream that begins at stream offset `start` (0 for a whole
// stream; a part call's first offset otherwise), converted: every word on
// the grid p = 0 mod 4 whose four bytes are all in `input`.
std::vector<uint8_t> arm64_model(Direction direction, const std::vector<uint8_t>& input,
                                 uint64_t start = 0);

}  // namespace branchconv::testing
