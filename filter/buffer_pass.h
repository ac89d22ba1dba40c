// One-shot passes over a whole in-memory stream.
#pragma once

#include <cstdint>

#include "zone_table.h"

namespace branchconv {

// Rewrites buffer[0, length) in place; the result has the same length.
// decode_buffer undoes encode_buffer exactly, and the other way round.
void encode_buffer(uint8_t* buffer, uint32_t length, const ZoneTable& zones);
void decode_buffer(uint8_t* buffer, uint32_t length, const ZoneTable& zones);

}  // namespace branchconv
