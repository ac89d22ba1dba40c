#include "branch_filter.h"

namespace branchconv {

void BranchFilter::convert(Direction direction, const ZoneTable& zones) {
  if (position < next_check) return;
  if ((older & 0xFE000000u) != 0xE8000000u) return;
  // The skip is 4, not 5: the operand's last byte is tested again, which
  // matters only when the operand stays as it was.
  next_check = position + 4;
  // Only the position modulo 2^25 enters the result, so its low 32 bits do.
  recent = convert_operand(recent, static_cast<uint32_t>(position), (older >> 24) & 1u, direction,
                           zones);
}

int BranchFilter::push(uint8_t byte, Direction direction, const ZoneTable& zones) {
  convert(direction, zones);
  const int out = (empty_mask & 0x80u) ? -1 : static_cast<int>(older & 0xFFu);
  older = (older >> 8) | (recent << 24);
  recent = (static_cast<uint32_t>(byte) << 24) | (recent >> 8);
  ++position;
  empty_mask = static_cast<uint8_t>(empty_mask << 1);
  return out;
}

int BranchFilter::drain() {
  if (empty_mask == 0xFF) {
    reset();
    return -1;
  }
  auto shift_empty = [this] {
    older = (older >> 8) | (recent << 24);
    recent >>= 8;
    ++position;
    empty_mask = static_cast<uint8_t>((empty_mask << 1) | 1u);
  };
  // A stream shorter than eight bytes leaves empty slots before its first byte.
  while (empty_mask & 0x80u) shift_empty();
  const int out = static_cast<int>(older & 0xFFu);
  shift_empty();
  return out;
}

void window_pass(BranchFilter& filter, Direction direction, uint8_t* buffer, uint32_t length,
                 const ZoneTable& zones) {
  uint32_t w = 0;
  // Output trails input by eight bytes, so a store never lands on a byte
  // that has not been read yet.
  for (uint32_t i = 0; i < length; ++i) {
    const int out = filter.push(buffer[i], direction, zones);
    if (out >= 0) buffer[w++] = static_cast<uint8_t>(out);
  }
  for (int out = filter.drain(); out >= 0; out = filter.drain()) {
    buffer[w++] = static_cast<uint8_t>(out);
  }
}

}  // namespace branchconv
