/*
 * One scan over a copy of the input does the work: it takes the 24-bit offset out of a matching
 * halfword pair, moves it by half the stream position and puts it back. The public functions
 * differ in what they keep of it: the bytes, the end position or the count. Conversion preserves
 * the bits that select a kind and a step, so decoding stops at the same positions as encoding.
 */
#include "thumb_model.h"

#include <cstddef>
#include <cstdint>

#include "model_bits.h"

namespace branchconv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

using model::mod;

uint32_t bit(uint32_t x, unsigned n) {
  return model::bits(x, n, n);
}

uint32_t half(const Bytes& b, size_t k) {
  return model::load(b, k, 2, false);
}

void put_half(Bytes& b, size_t k, uint32_t h) {
  model::store(b, k, 2, false, h);
}

// o = S << 23 | I1 << 22 | I2 << 21 | imm10 << 11 | imm11, Ik = NOT(Jk XOR S).
int64_t gather(uint32_t h1, uint32_t h2) {
  const uint32_t s = bit(h1, 10), j1 = bit(h2, 13), j2 = bit(h2, 11);
  const uint32_t i1 = 1u - (j1 ^ s), i2 = 1u - (j2 ^ s);
  return int64_t{s} << 23 | int64_t{i1} << 22 | int64_t{i2} << 21 | int64_t{h1 & 0x3FF} << 11 |
         int64_t{h2 & 0x7FF};
}

// h1 and h2 holding o modulo 2^24.
void scatter(int64_t o_any, uint32_t& h1, uint32_t& h2) {
  const auto o = static_cast<uint32_t>(mod(o_any, 24));
  const uint32_t s = bit(o, 23), i1 = bit(o, 22), i2 = bit(o, 21);
  const uint32_t j1 = 1u - (i1 ^ s), j2 = 1u - (i2 ^ s);
  // The masks keep the prefix and h2's bits 15, 14 and 12, which tell the kinds apart.
  h1 = (h1 & 0xF800) | s << 10 | ((o >> 11) & 0x3FF);
  h2 = (h2 & 0xD000) | j1 << 13 | j2 << 11 | (o & 0x7FF);
}

// The scan over `out` in place; returns its last position, the first with
// fewer than 4 bytes from it, and counts the conversions.
size_t scan(Direction direction, Bytes& out, uint64_t start, size_t& conversions) {
  const int64_t sign = direction == Direction::encode ? 1 : -1;
  size_t k = start % 2;  // p's index; positions start at the first even p
  while (k + 4 <= out.size()) {
    const uint64_t p = start + k;
    uint32_t h1 = half(out, k), h2 = half(out, k + 2);
    const bool prefix = (h1 & 0xF800) == 0xF000;
    const bool bl = prefix && (h2 & 0xD000) == 0xD000;
    const bool blx = prefix && (h2 & 0xD000) == 0xC000;
    const bool bw = prefix && (h2 & 0xD000) == 0x9000;
    if (bl || blx) {
      const auto half_p = static_cast<int64_t>(p >> 1);
      // An even distance leaves o's low bit alone: at p = 6, BL moves by 3 but BLX by 2.
      const int64_t d = bl ? half_p : half_p - half_p % 2;
      scatter(gather(h1, h2) + sign * d, h1, h2);
      put_half(out, k, h1);
      put_half(out, k + 2, h2);
      ++conversions;
    } else if (bw) {
      int64_t v = gather(h1, h2);
      // The band is signed, so o = 0xFFFEFF has to become -257 before the comparison.
      if (v >= (int64_t{1} << 23)) v -= int64_t{1} << 24;
      const int64_t bottom = -(int64_t{1} << 20) - 256;
      if (bottom <= v && v < -256) {
        // v - bottom lies in [0, 2^20), so wrapping there never leaves the band: encoding -257 at
        // p = 2 gives 2^20 - 1 + 1, hence index 0, the bottom.
        const int64_t i = mod(
            v - bottom + sign * static_cast<int64_t>(mod(static_cast<int64_t>(p >> 1), 20)), 20);
        scatter(i + bottom, h1, h2);
        put_half(out, k, h1);
        put_half(out, k + 2, h2);
        ++conversions;
      }
    }
    // A B.W outside the band is stepped over whole too, so its h2 is never tried as a prefix.
    k += bl || blx || bw ? 4 : 2;
  }
  return k;
}

}  // namespace

Bytes thumb_model(Direction direction, const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  scan(direction, out, start, conversions);
  return out;
}

size_t thumb_undecided(const Bytes& input, uint64_t start) {
  // For empty input at an odd start the scan would return 1, past the end.
  if (input.size() <= start % 2) return input.size();
  Bytes copy = input;
  size_t conversions = 0;
  return scan(Direction::encode, copy, start, conversions);
}

size_t thumb_conversions(const Bytes& input, uint64_t start) {
  Bytes out = input;
  size_t conversions = 0;
  scan(Direction::encode, out, start, conversions);
  return conversions;
}

}  // namespace branchconv::testing
