// The ARM64 AVX2 engine. Built with AVX2 enabled, and run only where the
// host has it.
#include "engines.h"
#include "kernel_avx2.h"

namespace branchconv {

uint32_t convert_arm64_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_arm64_block<Direction::encode, convert_words_avx2<Direction::encode>>(
                   data, size, offset)
             : convert_arm64_block<Direction::decode, convert_words_avx2<Direction::decode>>(
                   data, size, offset);
}

}  // namespace branchconv
