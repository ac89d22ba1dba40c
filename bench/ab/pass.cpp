// One build of the AVX-512 block pass, compiled once per source tree by
// ab.sh under the name PASS_NAME, so that two trees' passes share a process.
#include "kernel_avx512.h"

namespace bc = branchconv;

// `stage`: 0 stops after the scan, 1 after the listing, 2 converts; `decode`
// picks the direction of a full pass.
extern "C" uint32_t PASS_NAME(uint8_t* data, uint32_t size, int stage, int decode) {
  using bc::Direction;
  using bc::Stage;
  using Kernel = bc::Avx512Kernel;
  switch (stage) {
    case 0:
      return bc::run_pipeline<Kernel, Direction::encode, Stage::scan>(data, size, 0,
                                                                      bc::kZonedZones);
    case 1:
      return bc::run_pipeline<Kernel, Direction::encode, Stage::list>(data, size, 0,
                                                                      bc::kZonedZones);
    default:
      return decode ? bc::run_pipeline<Kernel, Direction::decode>(data, size, 0, bc::kZonedZones)
                    : bc::run_pipeline<Kernel, Direction::encode>(data, size, 0, bc::kZonedZones);
  }
}
