// For every input, on both rules and in both directions:
//   each fast engine == the byte-wise window,
//   the stream cut into block sizes drawn from the input == the window,
//   the C interface, one-shot and streamed in cuts drawn from the input
//   (empty and one-byte chunks among them) == the window,
//   the C part call, from a stream offset and in cuts both drawn from the
//   input == the window started at that offset,
//   the other direction undoes the window's result.
// Any mismatch aborts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "branch_filter.h"
#include "branchconv/branchconv.h"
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

// The window over `input` as the stream's bytes from `offset` on.
Bytes window(Direction d, const Bytes& input, const ZoneTable& zones, uint64_t offset = 0) {
  Bytes out = input;
  BranchFilter filter;
  filter.start_at(offset);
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

branchconv_rule c_rule(const ZoneTable& zones) {
  return &zones == &branchconv::kZonedZones ? BRANCHCONV_ZONED : BRANCHCONV_PLAIN;
}

branchconv_direction c_direction(Direction d) {
  return d == Direction::encode ? BRANCHCONV_ENCODE : BRANCHCONV_DECODE;
}

Bytes c_one_shot(Direction d, const Bytes& input, const ZoneTable& zones) {
  Bytes out = input;
  require(branchconv_convert(out.data(), out.size(), c_direction(d), c_rule(zones)) == 0);
  return out;
}

// Chunks of 0 to 2^k bytes, k drawn from the seed, through the C stream;
// every output checked against its room.
Bytes c_stream(Direction d, const Bytes& input, const ZoneTable& zones, uint32_t seed) {
  branchconv_stream s;
  require(branchconv_stream_init(&s, c_direction(d), c_rule(zones)) == BRANCHCONV_OK);
  const uint32_t max_block = 1u << ((seed >> 4) % 12);
  Bytes out, room;
  size_t at = 0;
  while (at < input.size()) {
    seed = seed * 1664525u + 1013904223u;
    size_t size = (seed >> 8) % (max_block + 1);
    if (size > input.size() - at) size = input.size() - at;
    room.assign(size + BRANCHCONV_STREAM_SLACK, 0);
    const size_t got = branchconv_stream_update(&s, input.data() + at, size, room.data());
    require(got <= size + BRANCHCONV_STREAM_SLACK);
    out.insert(out.end(), room.begin(), room.begin() + static_cast<long>(got));
    at += size;
  }
  uint8_t rest[BRANCHCONV_STREAM_SLACK];
  const size_t got = branchconv_stream_finish(&s, rest);
  require(got <= BRANCHCONV_STREAM_SLACK);
  out.insert(out.end(), rest, rest + got);
  return out;
}

// A stream offset drawn from the input's bytes 4 to 11: mostly a few bytes
// from a power of two between 2^8 and 2^39 (where a lost bit of the offset
// shows), else any value below 2^62, which no stream passes the end of.
uint64_t start_offset(const uint8_t* data, size_t size) {
  uint64_t raw = 0;
  for (size_t i = 4; i < size && i < 12; ++i) raw |= uint64_t{data[i]} << (8 * (i - 4));
  if ((raw & 3) == 3) return raw >> 2;
  const auto delta = static_cast<int8_t>(raw >> 8);
  return (uint64_t{1} << (8 + (raw >> 2) % 32)) + static_cast<uint64_t>(int64_t{delta});
}

// The part call as a caller with its own buffers drives it: each call gets
// the bytes the one before left not final, then a cut of 0 to 2^k input
// bytes, k and the cuts drawn from the seed.
Bytes c_parts(Direction d, const Bytes& input, const ZoneTable& zones, uint64_t offset,
              uint32_t seed) {
  const uint32_t max_cut = 1u << ((seed >> 8) % 12);
  Bytes out, part;
  size_t at = 0, pending = 0;
  while (at < input.size()) {
    seed = seed * 22695477u + 1u;
    size_t size = (seed >> 8) % (max_cut + 1);
    if (size > input.size() - at) size = input.size() - at;
    part.erase(part.begin(), part.end() - static_cast<long>(pending));
    part.insert(part.end(), input.begin() + static_cast<long>(at),
                input.begin() + static_cast<long>(at + size));
    size_t final_length = 0;
    require(branchconv_convert_part(part.data(), part.size(), offset, c_direction(d), c_rule(zones),
                                    &final_length) == BRANCHCONV_OK);
    require(final_length <= part.size());
    require(part.size() < BRANCHCONV_STREAM_SLACK ||
            final_length >= part.size() - BRANCHCONV_STREAM_SLACK);
    out.insert(out.end(), part.begin(), part.begin() + static_cast<long>(final_length));
    pending = part.size() - final_length;
    offset += final_length;
    at += size;
  }
  out.insert(out.end(), part.end() - static_cast<long>(pending), part.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Bytes input(data, data + size);
  // Little-endian whatever the host, so an input is cut the same everywhere.
  uint32_t seed = 0;
  for (size_t i = 0; i < size && i < 4; ++i) seed |= uint32_t{data[i]} << (8 * i);
  const uint64_t offset = start_offset(data, size);
  const ZoneTable* rules[] = {&branchconv::kPlainZones, &branchconv::kZonedZones};
  for (const ZoneTable* zones : rules) {
    for (Direction d : {Direction::encode, Direction::decode}) {
      const Direction back = d == Direction::encode ? Direction::decode : Direction::encode;
      const Bytes expected = window(d, input, *zones);
      require(expected.size() == input.size());
      for (Engine e : {Engine::portable, Engine::sse2, Engine::avx2, Engine::avx512}) {
        if (branchconv::engine_available(e)) require(engine(e, d, input, *zones) == expected);
      }
      require(stream(d, input, *zones, seed) == expected);
      require(c_one_shot(d, input, *zones) == expected);
      require(c_stream(d, input, *zones, seed) == expected);
      require(c_parts(d, input, *zones, offset, seed) == window(d, input, *zones, offset));
      require(window(back, expected, *zones) == input);
      require(engine(branchconv::best_engine(), back, expected, *zones) == input);
    }
  }
  return 0;
}
