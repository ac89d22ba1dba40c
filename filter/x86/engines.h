// The engines built into translation units of their own, each with its
// instruction set (engine_*.cpp), and called by the dispatcher only where
// the build has them (BRANCHCONV_HAVE_*) and the host runs them. Each
// returns what convert_block returns.
#pragma once

#include <cstdint>

#include "direction.h"
#include "zone_table.h"

namespace branchconv {

uint32_t convert_block_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones);
uint32_t convert_block_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const ZoneTable& zones);

}  // namespace branchconv
