/*
 * Converts the operands of BL and ADRP words by adding or subtracting their stream position. The
 * buffer pass works on a copy of its input and hands each aligned word to the word function, which
 * returns other words unchanged.
 */
#include "arm64_model.h"

#include "model_bits.h"

namespace branchconv::testing {
uint32_t arm64_model_word(uint32_t w, uint64_t p, Direction direction) {
  const int64_t sign = direction == Direction::encode ? 1 : -1;
  if ((w & 0xFC000000u) == 0x94000000u) {
    const uint64_t i = w & 0x03FFFFFFu;
    // The subtraction may wrap below zero, harmlessly, as 2^26 divides 2^64. Encoding 0x97FFFFFF
    // at p = 8 gives 0x94000001.
    const uint64_t moved = direction == Direction::encode ? i + (p >> 2) : i - (p >> 2);
    return 0x94000000u | static_cast<uint32_t>(moved % (uint64_t{1} << 26));
  }
  if ((w & 0x9F000000u) == 0x90000000u) {
    const uint32_t immlo = (w >> 29) & 0x3u;
    const uint32_t immhi = (w >> 5) & 0x7FFFFu;
    int64_t imm = static_cast<int64_t>((immhi << 2) | immlo);
    if (imm >= (int64_t{1} << 20)) imm -= int64_t{1} << 21;
    if (imm < -(int64_t{1} << 17) || imm >= (int64_t{1} << 17)) return w;
    const int64_t v = model::wrap_signed(imm + sign * static_cast<int64_t>(p >> 12), 18);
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
    // The grid follows stream offsets, not buffer indexes: with start = 1 the first word is at k =
    // 3.
    if (p % 4 != 0) continue;
    model::store(out, k, 4, false, arm64_model_word(model::load(out, k, 4, false), p, direction));
  }
  return out;
}

}  // namespace branchconv::testing
