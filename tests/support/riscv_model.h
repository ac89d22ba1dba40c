// The RISC-V rule (branchconv-riscv) as its text states it, with 64-bit
// offsets and signed arithmetic, not from the engines: the reference every
// RISC-V engine, stream and part call must match. Built only into the test
// support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "direction.h"

namespace branchconv::testing {

// The bytes of a stream that begins at stream offset `start`, converted by
// the RISC-V rule: the walk from the first even offset, every instruction
// it looks at with at least 4 bytes of `input` from it, every pair whose 8
// bytes are in it.
std::vector<uint8_t> riscv_model(Direction direction, const std::vector<uint8_t>& input,
                                 uint64_t start = 0);

// Where a block conversion of `input` from stream offset `start` must stop
// being final, as its contract (dispatch.h) has it: the first position of
// the model's walk with fewer than 4 bytes from it, or an AUIPC with
// rd != 0 and fewer than 8; the whole input when it is one byte at an odd
// offset.
size_t riscv_undecided(const std::vector<uint8_t>& input, uint64_t start);

// How many instructions and pairs encoding `input` from stream offset
// `start` converts (whether or not their bytes change).
size_t riscv_conversions(const std::vector<uint8_t>& input, uint64_t start);

}  // namespace branchconv::testing
