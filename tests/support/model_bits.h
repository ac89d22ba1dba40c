// The arithmetic and the byte access the rules' reference models share,
// written plainly with 64-bit signed values so that each model reads as its
// rule's text. Only the models include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace branchconv::testing::model {

// x modulo 2^bits, in [0, 2^bits).
inline int64_t mod(int64_t x, unsigned bits) {
  const int64_t m = int64_t{1} << bits;
  const int64_t r = x % m;
  return r < 0 ? r + m : r;
}

// The low `bits` bits of x read as a signed value.
inline int64_t signed_field(uint64_t x, unsigned bits) {
  const auto v = static_cast<int64_t>(x & ((uint64_t{1} << bits) - 1));
  return v >= (int64_t{1} << (bits - 1)) ? v - (int64_t{1} << bits) : v;
}

// The value in [-2^(bits - 1), 2^(bits - 1)) congruent to x modulo 2^bits.
inline int64_t wrap_signed(int64_t x, unsigned bits) {
  const int64_t half = int64_t{1} << (bits - 1);
  return mod(x + half, bits) - half;
}

// Bits hi down to lo of w, as a number.
inline uint32_t bits(uint32_t w, unsigned hi, unsigned lo) {
  return (w >> lo) & ((uint32_t{1} << (hi - lo + 1)) - 1);
}

// The `count` bytes (at most 4) at b[k] as a number, the first the most
// significant when `big`.
inline uint32_t load(const std::vector<uint8_t>& b, size_t k, unsigned count, bool big) {
  uint32_t w = 0;
  for (unsigned i = 0; i < count; ++i) w = w << 8 | b[k + (big ? i : count - 1 - i)];
  return w;
}

// The low `count` bytes of w stored at b[k], in the order load reads them.
inline void store(std::vector<uint8_t>& b, size_t k, unsigned count, bool big, uint32_t w) {
  for (unsigned i = 0; i < count; ++i) {
    b[k + (big ? count - 1 - i : i)] = static_cast<uint8_t>(w >> (8 * i));
  }
}

}  // namespace branchconv::testing::model
