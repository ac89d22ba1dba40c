// The word rules (ARM, PowerPC, 64-bit PowerPC little-endian, SPARC) as
// their texts state them, each written out on its own with 64-bit offsets
// and signed arithmetic, not from the engines' parameters: the reference
// every word engine, stream and part call must match. Built only into the
// test support.
#pragma once

#include <cstdint>
#include <vector>

#include "direction.h"

namespace branchconv::testing {

// Whether the model knows the rule of this C number.
bool has_word_model(int rule);

// The bytes of a stream that begins at stream offset `start`, converted by
// the word rule of C number `rule`: every word on the grid p = 0 mod 4
// whose four bytes are all in `input` (and, for ppc64le, every TOC pair
// whose eight are). A rule the model does not know ends the program.
std::vector<uint8_t> word_model(int rule, Direction direction, const std::vector<uint8_t>& input,
                                uint64_t start = 0);

}  // namespace branchconv::testing
