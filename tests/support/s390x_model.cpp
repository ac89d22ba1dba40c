#include "s390x_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "model_bits.h"

namespace branchconv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Whether b0 and x (the low 4 bits of the byte after it) are listed.
bool listed(uint8_t b0, unsigned x) {
  const std::vector<unsigned> c0 = {0x0, 0x4, 0x5};
  const std::vector<unsigned> c4 = {0x2, 0x4, 0x5, 0x6, 0x7, 0x8, 0xB, 0xC, 0xD, 0xE, 0xF};
  const std::vector<unsigned> c6 = {0x0, 0x2, 0x4, 0x5, 0x6, 0x7, 0x8, 0xA, 0xC, 0xD, 0xE, 0xF};
  const auto in = [x](const std::vector<unsigned>& list) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  return (b0 == 0xC0 && in(c0)) || (b0 == 0xC4 && in(c4)) || (b0 == 0xC6 && in(c6));
}

// The big-endian signed 32-bit value at b[k].
int64_t load_signed_be(const Bytes& b, size_t k) {
  return model::signed_field(model::load(b, k, 4, true), 32);
}

// v stored back as a big-endian signed 32-bit value.
void store_signed_be(Bytes& b, size_t k, int64_t v) {
  model::store(b, k, 4, true, static_cast<uint32_t>(model::mod(v, 32)));
}

// The scan over `out` in place; returns the first position with fewer than
// 6 bytes from it, and counts the conversions.
size_t scan(Direction direction, Bytes& out, uint64_t start, size_t& conversions) {
  const int64_t sign = direction == Direction::encode ? 1 : -1;
  const int64_t half = int64_t{1} << 24;
  // k is p's index in `out`; positions start at the first even p.
  size_t k = start % 2;
  while (k + 6 <= out.size()) {
    const uint64_t p = start + k;
    if (listed(out[k], out[k + 1] & 0xFu)) {
      const int64_t v = load_signed_be(out, k + 2);
      if (-half <= v && v < half) {
        store_signed_be(out, k + 2,
                        model::wrap_signed(v + sign * static_cast<int64_t>(p >> 1), 25));
        ++conversions;
        k += 6;
        continue;
      }
    }
    k += 2;
  }
  return std::min(k, out.size());
}

}  // namespace

Bytes s390x_model(Direction direction, const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  scan(direction, out, start, conversions);
  return out;
}

size_t s390x_undecided(const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  return scan(Direction::encode, out, start, conversions);
}

size_t s390x_conversions(const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  scan(Direction::encode, out, start, conversions);
  return conversions;
}

}  // namespace branchconv::testing
