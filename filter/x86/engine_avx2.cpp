// The AVX2 engine: the AVX2 kernel through the block pipeline. Built with
// AVX2, BMI1, BMI2 and POPCNT enabled, and run only where the host has them.
#include "engines.h"
#include "kernel_avx2.h"

namespace branchconv {

uint32_t convert_block_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  return convert_block_with<Avx2Kernel>(data, size, offset, direction, zones);
}

}  // namespace branchconv
