// The byte-at-a-time window as a caller of its byte-wise operations sees
// it, into a separate output: the reference every pass must match.
#pragma once

#include <cstdint>

#include "branch_filter.h"
#include "test_data.h"

namespace branchconv::testing {

// The stream `input` from stream offset `start` on, as if the window had
// reached that offset empty.
inline Bytes window_model(Direction direction, const Bytes& input, const ZoneTable& zones,
                          uint64_t start = 0) {
  BranchFilter filter;
  filter.start_at(start);
  Bytes out;
  out.reserve(input.size());
  for (uint8_t b : input) {
    const int byte = direction == Direction::encode ? filter.push_encode(b, zones)
                                                    : filter.push_decode(b, zones);
    if (byte >= 0) out.push_back(static_cast<uint8_t>(byte));
  }
  for (int byte = filter.drain(); byte >= 0; byte = filter.drain()) {
    out.push_back(static_cast<uint8_t>(byte));
  }
  return out;
}

// Stream offsets where a conversion that lost a bit of its offset would
// show: a few either side of 2^24, 2^25, 2^31, 2^32 and 2^33. Only the
// offset modulo 2^25 enters a result, and the ones just below a power have
// bit 24 set, so cutting an offset to its low 24 bits changes their bytes.
inline const std::vector<uint64_t>& large_start_offsets() {
  static const std::vector<uint64_t> offsets = [] {
    std::vector<uint64_t> out;
    for (int power : {24, 25, 31, 32, 33}) {
      for (int delta : {-6, -5, -1, 0, 1, 4}) out.push_back((uint64_t{1} << power) + delta);
    }
    return out;
  }();
  return offsets;
}

}  // namespace branchconv::testing
