// The AVX-512 engine: a 64-byte chunk's opcodes in one compare, their
// indices listed by a byte compress, and sixteen conversions per vector.
// Built with AVX-512 (F, BW, VBMI2) and BMI2 enabled, and run only where the
// host has them.
#include "kernel_avx512.h"

namespace branchconv {

uint32_t convert_block_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const ZoneTable& zones) {
  return convert_block_with<Avx512Kernel>(data, size, offset, direction, zones);
}

}  // namespace branchconv
