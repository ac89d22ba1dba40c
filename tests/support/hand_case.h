// The record of a hand-checked case, the one layout of the rules' case
// tables (tests/*_cases.h), so that the model, the engines, the C interface
// and the programs check the same worked-out bytes through the same code.
#pragma once

#include <cstdint>

#include "direction.h"

namespace branchconv::testing {

// Bytes are given as they stand in the stream, in hex; each table says how
// its rule's instructions are laid out.
struct HandCase {
  const char* why;
  Direction direction;
  uint64_t offset;  // the stream offset of the input's first byte: where the stream began
  const char* input;
  const char* expected;
  // Whether the case means the same among other instructions: it starts
  // and ends where the rule's scan stands, and is not about the stream's
  // start or end.
  bool whole;
};

}  // namespace branchconv::testing
