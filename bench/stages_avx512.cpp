// The AVX-512 engine's encoding stopped after each stage of a block
// conversion, for the benchmark's breakdown of where the time goes. Built
// with the engine's instruction sets; run only where the host has them.
#include "kernel_avx512.h"

namespace branchconv {

// `stop`: 0 after the scan, 1 after the listing, 2 not at all.
uint32_t avx512_stage(uint8_t* data, uint32_t size, const ZoneTable& zones, int stop) {
  constexpr Direction E = Direction::encode;
  switch (stop) {
    case 0:
      return run_pipeline<Avx512Kernel, E, Stage::scan>(data, size, 0, zones);
    case 1:
      return run_pipeline<Avx512Kernel, E, Stage::list>(data, size, 0, zones);
    default:
      return run_pipeline<Avx512Kernel, E>(data, size, 0, zones);
  }
}

}  // namespace branchconv
