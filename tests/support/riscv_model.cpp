#include "riscv_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "model_bits.h"

namespace branchconv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

using model::bits;
using model::mod;
using model::signed_field;

uint32_t load(const Bytes& b, size_t k) {
  return model::load(b, k, 4, false);
}

void store(Bytes& b, size_t k, uint32_t w) {
  model::store(b, k, 4, false, w);
}

// o = w[31] << 19 | w[19:12] << 11 | w[20] << 10 | w[30:21].
uint32_t jal_o(uint32_t w) {
  return bits(w, 31, 31) << 19 | bits(w, 19, 12) << 11 | bits(w, 20, 20) << 10 | bits(w, 30, 21);
}

// w with its offset bits holding the 20-bit o, bits 0-11 kept.
uint32_t put_jal_o(uint32_t w, int64_t o) {
  const auto u = static_cast<uint32_t>(mod(o, 20));
  return bits(w, 11, 0) | bits(u, 19, 19) << 31 | bits(u, 18, 11) << 12 | bits(u, 10, 10) << 20 |
         bits(u, 9, 0) << 21;
}

// Whether w2 is one of the partner kinds, and whether its lo is that of a
// store.
bool partner(uint32_t w2, bool& store_lo) {
  const uint32_t opcode = w2 & 0x7F, funct3 = bits(w2, 14, 12);
  store_lo = opcode == 0x23 || opcode == 0x27;
  if ((w2 & 0x707F) == 0x0067 || (w2 & 0x707F) == 0x0013) return true;
  if (opcode == 0x03) return funct3 != 7;
  if (opcode == 0x07 || opcode == 0x27) return funct3 == 2 || funct3 == 3;
  if (opcode == 0x23) return funct3 <= 3;
  return false;
}

// The walk over `out` in place; returns the first position it could not
// decide in a longer stream: fewer than 4 bytes from it, or an AUIPC with
// rd != 0 and fewer than 8. Counts the instructions and pairs it converts
// in `conversions`.
size_t walk(Direction direction, Bytes& out, uint64_t start, size_t& conversions) {
  const int64_t sign = direction == Direction::encode ? 1 : -1;
  size_t undecided = SIZE_MAX;
  // k is p's index in `input`; positions start at the first even p.
  size_t k = start % 2;
  while (k + 4 <= out.size()) {
    const uint64_t p = start + k;
    const uint32_t w = load(out, k);
    if ((w & 3) != 3) {
      k += 2;
      continue;
    }
    if ((w & 0xFFF) == 0x0EF) {
      const int64_t o = jal_o(w) + sign * static_cast<int64_t>(p >> 1);
      store(out, k, put_jal_o(w, o));
      ++conversions;
    } else if ((w & 0xFFF) == 0x06F) {
      const int64_t o = signed_field(jal_o(w), 20);
      const int64_t band = (int64_t{1} << 18) + 256;
      if (-band <= o && o < -256) {
        const int64_t i = mod(o + band + sign * static_cast<int64_t>(p >> 1), 18);
        store(out, k, put_jal_o(w, i - band));
        ++conversions;
      }
    } else if ((w & 0x7F) == 0x17) {
      const uint32_t rd = bits(w, 11, 7);
      bool store_lo = false;
      if (rd != 0 && k + 8 > out.size()) undecided = std::min(undecided, k);
      if (rd != 0 && k + 8 <= out.size()) {
        const uint32_t w2 = load(out, k + 4);
        if (bits(w2, 19, 15) == rd && partner(w2, store_lo)) {
          const uint32_t lo = store_lo ? bits(w2, 31, 25) << 5 | bits(w2, 11, 7) : bits(w2, 31, 20);
          const auto p32 = static_cast<int64_t>(p % (uint64_t{1} << 32));
          const int64_t high = w & 0xFFFFF000u;
          int64_t new_high = 0, new_lo = 0;
          if (direction == Direction::encode) {
            const int64_t off = mod(high + signed_field(lo, 12), 32);
            const int64_t a = mod(off + p32, 32);
            new_high = a - a % 4096;
            new_lo = a % 4096;
          } else {
            const int64_t a = high + lo;  // high's low 12 bits are clear
            const int64_t off = mod(a - p32, 32);
            new_high = mod(off + 0x800, 32) / 4096 * 4096;
            new_lo = off % 4096;
          }
          const auto l = static_cast<uint32_t>(new_lo);
          store(out, k, bits(w, 11, 0) | static_cast<uint32_t>(new_high));
          store(out, k + 4,
                store_lo ? (w2 & 0x01FFF07Fu) | bits(l, 11, 5) << 25 | bits(l, 4, 0) << 7
                         : (w2 & 0x000FFFFFu) | l << 20);
          ++conversions;
          k += 8;
          continue;
        }
      }
    }
    k += 4;
  }
  return std::min({undecided, k, out.size()});
}

}  // namespace

Bytes riscv_model(Direction direction, const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  walk(direction, out, start, conversions);
  return out;
}

size_t riscv_undecided(const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  return walk(Direction::encode, out, start, conversions);
}

size_t riscv_conversions(const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  walk(Direction::encode, out, start, conversions);
  return conversions;
}

}  // namespace branchconv::testing
