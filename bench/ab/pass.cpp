// One build of the AVX-512 block pass, compiled once per source tree by
// ab.sh under the name PASS_NAME, so that two trees' passes share a process.
#include "../avx512_stages.h"

// `stage`: 0 stops after the scan, 1 after the listing, 2 converts; `decode`
// picks the direction of a full pass.
extern "C" uint32_t PASS_NAME(uint8_t* data, uint32_t size, int stage, int decode) {
  using branchconv::Direction;
  return branchconv::run_avx512_stage(data, size, stage,
                                      decode && stage == 2 ? Direction::decode : Direction::encode);
}
