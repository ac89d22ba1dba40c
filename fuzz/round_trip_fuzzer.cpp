// For every input, on both rules and in both directions:
//   each fast engine == the byte-wise window,
//   the stream cut into block sizes drawn from the input == the window,
//   the other direction undoes the window's result.
// Any mismatch aborts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "branch_filter.h"
#include "buffer_pass.h"

namespace {

using branchconv::BranchFilter;
using branchconv::BranchStream;
using branchconv::ByteSpan;
using branchconv::Direction;
using branchconv::Engine;
using branchconv::ZoneTable;
using Bytes = std::vector<uint8_t>;

void require(bool ok) {
  if (!ok) std::abort();
}

Bytes window(Direction d, const Bytes& input, const ZoneTable& zones) {
  Bytes out = input;
  BranchFilter filter;
  branchconv::window_pass(filter, d, out.data(), static_cast<uint32_t>(out.size()), zones);
  require(filter.position == 0 && filter.empty_mask == 0xFF);
  return out;
}

Bytes engine(Engine e, Direction d, const Bytes& input, const ZoneTable& zones) {
  Bytes out = input;
  branchconv::convert_block(out.data(), static_cast<uint32_t>(out.size()), 0, d, zones, e);
  return out;
}

// Block sizes come from a small generator seeded by the input's first
// bytes, so the fuzzer steers them too.
Bytes stream(Direction d, const Bytes& input, const ZoneTable& zones, uint32_t seed) {
  BranchStream s(d, zones);
  const uint32_t max_block = 1u << (seed % 13);
  Bytes out, buffer;
  size_t at = 0;
  while (at < input.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t size = 1 + (seed >> 8) % max_block;
    if (size > input.size() - at) size = input.size() - at;
    buffer.assign(BranchStream::kHeadroom, 0);
    buffer.insert(buffer.end(), input.begin() + static_cast<long>(at),
                  input.begin() + static_cast<long>(at + size));
    const ByteSpan done =
        s.push(buffer.data() + BranchStream::kHeadroom, static_cast<uint32_t>(size));
    out.insert(out.end(), done.data, done.data + done.size);
    at += size;
  }
  const ByteSpan rest = s.finish();
  out.insert(out.end(), rest.data, rest.data + rest.size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Bytes input(data, data + size);
  // Little-endian whatever the host, so an input is cut the same everywhere.
  uint32_t seed = 0;
  for (size_t i = 0; i < size && i < 4; ++i) seed |= uint32_t{data[i]} << (8 * i);
  const ZoneTable* rules[] = {&branchconv::kPlainZones, &branchconv::kZonedZones};
  for (const ZoneTable* zones : rules) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      const Direction back = d == Direction::encode ? Direction::decode : Direction::encode;
      const Bytes expected = window(d, input, *zones);
      require(expected.size() == input.size());
      for (Engine e : {Engine::portable, Engine::sse2, Engine::avx2}) {
        if (branchconv::engine_available(e)) require(engine(e, d, input, *zones) == expected);
      }
      require(stream(d, input, *zones, seed) == expected);
      require(window(back, expected, *zones) == input);
      require(engine(branchconv::best_engine(), back, expected, *zones) == input);
    }
  }
  return 0;
}
