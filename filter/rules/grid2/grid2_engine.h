// The block conversion of every rule on the 2-byte grid for one engine:
// the switch from a Grid2Rule's kind to its shape's scan, shared by every
// engine of the family, which differ only in how they list candidates.
//
// Internal linkage, as everything the engines share.
#pragma once

#include <cstdint>
#include <type_traits>

#include "direction.h"
#include "rules/grid2/grid2_rule.h"
#include "rules/grid2/s390x_shape.h"
#include "rules/grid2/skip_scan.h"
#include "rules/grid2/thumb_shape.h"

namespace branchconv {
namespace {

// A scan by scan_listed with the lister Lister<Shape>.
template <template <class> class Lister>
struct ListedScan {
  template <Direction direction, class Shape>
  static uint32_t scan(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
    return scan_listed<direction, Shape, Lister<Shape>>(data, at, size, offset);
  }
};

// A scan by scan_pairs with `Kernel` for its shape Kernel::Shape, and by
// `Else` for the others.
template <class Kernel, class Else>
struct PairScan {
  template <Direction direction, class Shape>
  static uint32_t scan(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
    if constexpr (std::is_same_v<Shape, typename Kernel::Shape>) {
      return scan_pairs<direction, Shape, Kernel>(data, at, size, offset);
    } else {
      return Else::template scan<direction, Shape>(data, at, size, offset);
    }
  }
};

// A scan by scan_scalar, position after position.
struct ScalarScan {
  template <Direction direction, class Shape>
  static uint32_t scan(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
    return scan_scalar<direction, Shape>(data, at, size, offset);
  }
};

template <class Scan, class Shape>
inline uint32_t convert_grid2_as(uint8_t* data, uint32_t size, uint32_t offset,
                                 Direction direction) {
  return direction == Direction::encode
             ? convert_grid2_block<&Scan::template scan<Direction::encode, Shape>>(data, size,
                                                                                   offset)
             : convert_grid2_block<&Scan::template scan<Direction::decode, Shape>>(data, size,
                                                                                   offset);
}

// convert_block_grid2 (dispatch.h) of `rule` with the scan `Scan`.
template <class Scan>
inline uint32_t convert_grid2_with(uint8_t* data, uint32_t size, uint32_t offset,
                                   Direction direction, const Grid2Rule& rule) {
  switch (rule.kind) {
    case Grid2Kind::thumb:
      return convert_grid2_as<Scan, ThumbShape>(data, size, offset, direction);
    case Grid2Kind::s390x:
      return convert_grid2_as<Scan, S390xShape>(data, size, offset, direction);
  }
  return size;
}

}  // namespace
}  // namespace branchconv
