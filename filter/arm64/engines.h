// The ARM64 engines built into translation units of their own, each with
// its instruction set (engine_*.cpp), and called by the dispatcher only
// where the build has them (BRANCHCONV_HAVE_*) and the host runs them. Each
// returns what convert_block_arm64 returns.
#pragma once

#include <cstdint>

#include "direction.h"

namespace branchconv {

uint32_t convert_arm64_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
uint32_t convert_arm64_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);

}  // namespace branchconv
