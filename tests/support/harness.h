// What the tests, the fuzzer and the benchmarks run the filter through: the
// reference model's runners, drivers of the internal and the C streams and
// of the C part call, and the mappings between the internal and the C
// names. The drivers assert nothing themselves, so that a test and the
// fuzzer can each fail in their own way: each returns the bytes it got and
// the first promise the driven code broke on the way, if any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "branch_filter.h"
#include "branchconv/branchconv.h"
#include "direction.h"
#include "rule_table.h"
#include "rules/x86/zone_table.h"

namespace branchconv::testing {

using Bytes = std::vector<uint8_t>;

// The table's entry of a rule; a rule that is not in the table ends the
// program.
const RuleEntry& entry_of(const Rule& rule);
// The C rule of the x86 rule of a zone table, and of any rule.
branchconv_rule c_rule(const ZoneTable& zones);
branchconv_rule c_rule(const Rule& rule);
branchconv_direction c_direction(Direction direction);
Direction opposite(Direction direction);

// The model's bytes for the stream `input` from stream offset `start` on,
// as if the window had reached that offset empty: byte-wise pushes and the
// drain, into a separate output.
Bytes window_model(Direction direction, const Bytes& input, const ZoneTable& zones,
                   uint64_t start = 0);

// The model of any rule: window_model for an x86 rule, the ARM64 model
// (arm64_model.h) for ARM64, the word rules' models (word_model.h), the
// RISC-V model (riscv_model.h), the 2-byte-grid rules' models (thumb_model.h).
Bytes window_model(Direction direction, const Bytes& input, const Rule& rule, uint64_t start = 0);

// window_pass over `data` in place with `filter`, which must be empty.
Bytes run_window(BranchFilter& filter, Direction direction, Bytes data, const ZoneTable& zones);

// A driver's result: the bytes handed out in order, and a description of
// the first broken promise (too many bytes held or returned, a write past
// the room given, a refused call), empty when there was none.
struct Driven {
  Bytes bytes;
  std::string broken;
};

// Each driver cuts `input` into pieces of the sizes `cuts` gives, cycled
// and cut short at the end; zero sizes make empty calls, so a list must
// hold a non-zero size for the input to get through.

// The internal BranchStream, each block behind its headroom of filler.
Driven drive_stream(Direction direction, const Bytes& input, const ZoneTable& zones,
                    const std::vector<size_t>& cuts);
Driven drive_stream(Direction direction, const Bytes& input, const Rule& rule,
                    const std::vector<size_t>& cuts);

// The C stream, with guard bytes after every output's documented room.
Driven drive_c_stream(branchconv_direction direction, branchconv_rule rule, const Bytes& input,
                      const std::vector<size_t>& cuts);

// The C part call as a caller with its own buffers drives it, from stream
// offset `offset`: each call gets the bytes the one before left not final,
// then the next cut of the input, framed by guard bytes.
Driven drive_c_parts(branchconv_direction direction, branchconv_rule rule, const Bytes& input,
                     uint64_t offset, const std::vector<size_t>& cuts);

}  // namespace branchconv::testing
