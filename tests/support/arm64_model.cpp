#include "arm64_model.h"

namespace branchconv::testing {
namespace {

// x reduced into [-2^17, 2^17) modulo 2^18.
int64_t wrap18(int64_t x) {
  const int64_t m = int64_t{1} << 18;
  int64_t r = (x + (m / 2)) % m;
  if (r < 0) r += m;
  return r - m / 2;
}

}  // namespace

uint32_t arm64_model_word(uint32_t w, uint64_t p, Direction direction) {
  const int64_t sign = direction == Direction::encode ? 1 : -1;
  if ((w & 0xFC000000u) == 0x94000000u) {
    const uint64_t i = w & 0x03FFFFFFu;
    const uint64_t moved = direction == Direction::encode ? i + (p >> 2) : i - (p >> 2);
    return 0x94000000u | static_cast<uint32_t>(moved % (uint64_t{1} << 26));
  }
  if ((w & 0x9F000000u) == 0x90000000u) {
    const uint32_t immlo = (w >> 29) & 0x3u;
    const uint32_t immhi = (w >> 5) & 0x7FFFFu;
    int64_t imm = static_cast<int64_t>((immhi << 2) | immlo);
    if (imm >= (int64_t{1} << 20)) imm -= int64_t{1} << 21;
    if (imm < -(int64_t{1} << 17) || imm >= (int64_t{1} << 17)) return w;
    const int64_t v = wrap18(imm + sign * static_cast<int64_t>(p >> 12));
    const auto bits = static_cast<uint32_t>(v) & 0x1FFFFFu;  // two's complement, 21 bits
    const uint32_t kept = w & ~((0x3u << 29) | (0x7FFFFu << 5));
    return kept | ((bits & 0x3u) << 29) | ((bits >> 2) << 5);
  }
  return w;
}

std::vector<uint8_t> arm64_model(Direction direction, const std::vector<uint8_t>& input,
                                 uint64_t start) {
  std::vector<uint8_t> out = input;
  for (size_t k = 0; k + 4 <= out.size(); ++k) {
    const uint64_t p = start + k;
    if (p % 4 != 0) continue;
    uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = (w << 8) | out[k + static_cast<size_t>(b)];
    w = arm64_model_word(w, p, direction);
    for (size_t b = 0; b < 4; ++b) out[k + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  return out;
}

}  // namespace branchconv::testing
