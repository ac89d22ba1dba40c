// Which way a conversion goes: all that the passes, the programs and the C
// interface share with the reference model besides the zone tables.
#pragma once

#include <cstdint>

namespace branchconv {

enum class Direction : uint8_t { encode, decode };

}  // namespace branchconv
