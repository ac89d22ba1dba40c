// The AVX-512 engine's encoding stopped after each stage of a block
// conversion (avx512_stages.h), for the benchmark's breakdown of where the
// time goes. Built with the engine's instruction sets; run only where the
// host has them.
#include "avx512_stages.h"

namespace branchconv {

// `stop`: 0 after the scan, 1 after the listing, 2 not at all.
uint32_t avx512_stage(uint8_t* data, uint32_t size, int stop) {
  return run_avx512_stage(data, size, stop, Direction::encode);
}

}  // namespace branchconv
