// The AVX-512 engine: the AVX-512 kernel through the block pipeline. Built
// with AVX-512 F, BW and VBMI2, BMI1, BMI2 and POPCNT enabled, and run only
// where the host has them.
#include "engines.h"
#include "kernel_avx512.h"

namespace branchconv {

uint32_t convert_block_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const ZoneTable& zones) {
  return convert_block_with<Avx512Kernel>(data, size, offset, direction, zones);
}

}  // namespace branchconv
