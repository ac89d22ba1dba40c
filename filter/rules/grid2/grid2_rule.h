// The rules on the 2-byte grid whose matches are skipped whole: which one a
// Rule of that family is. Each kind has a shape (its <kind>_shape.h), and
// every engine of the family switches on the kind to that shape's scan, so
// a kind added here fails the build wherever it is not yet handled.
#pragma once

#include <cstdint>

namespace branchconv {

enum class Grid2Kind : uint8_t { thumb, s390x };

struct Grid2Rule {
  Grid2Kind kind;
};

// Thumb-2's BL, BLX and far backward B.W (branchconv-thumb).
inline constexpr Grid2Rule kThumbHalves{Grid2Kind::thumb};
// s390x's relative-long branches, loads, stores and compares
// (branchconv-s390x).
inline constexpr Grid2Rule kS390xHalves{Grid2Kind::s390x};

}  // namespace branchconv
