// The ARM64 AVX-512 engine. Built with the x86 AVX-512 engine's
// instruction sets, and run only where the host has them.
#include "engines.h"
#include "kernel_avx512.h"

namespace branchconv {

uint32_t convert_arm64_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_arm64_block<Direction::encode, convert_words_avx512<Direction::encode>>(
                   data, size, offset)
             : convert_arm64_block<Direction::decode, convert_words_avx512<Direction::decode>>(
                   data, size, offset);
}

}  // namespace branchconv
