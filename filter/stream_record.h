// What the C interface keeps in a branchconv_stream's private bytes. Apart
// from c_api.cpp so that the tests can build records the library must
// refuse.
#pragma once

#include <cstdint>

#include "branchconv/branchconv.h"
#include "stream.h"

namespace branchconv {

// Copied in and out with memcpy, so the caller's record needs no particular
// alignment beyond its own.
struct StreamState {
  uint32_t magic;      // c_api.cpp's kMagic while initialised
  int32_t status;      // BRANCHCONV_OK, or the error that stopped the stream
  uint8_t direction;   // a branchconv_direction
  uint8_t rule;        // a branchconv_rule
  uint8_t held_count;  // bytes not final yet, never more than BranchStream::kHeadroom
  uint8_t unused[5];
  uint64_t offset;  // stream offset of held[0]; every byte before it was handed out
  uint8_t held[BranchStream::kHeadroom];  // the bytes not final yet, in stream order
};
static_assert(sizeof(StreamState) <= sizeof(branchconv_stream), "stream record too small");

}  // namespace branchconv
