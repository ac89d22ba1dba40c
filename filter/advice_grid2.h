// The advice's listing of the positions where the rules on the 2-byte grid
// (Thumb-2's and s390x's, rules/grid2/) may match: one pass over a stretch
// of a block tests every even position against both rules and lists, per
// rule, where its candidates are; the advice then walks each rule's list
// as its scan would and counts what converts (advice.cpp). Each listing
// engine (dispatch.h) lists the same positions.
//
// A candidate is tested on the two little-endian halfwords h1 at it and h2
// after it, more narrowly than the shapes' own candidate tests, so that
// few are listed in other code and data:
//   Thumb-2: (h1 & 0xF800) == 0xF000 and h2 of a BL, BLX or B.W: exactly
//     the positions ThumbShape::convert takes as matches;
//   s390x: h1 under S390xShape's candidate test (b0 one of 0xC0, 0xC2,
//     0xC4, 0xC6) and h2's low byte, the operand's top byte, 0x00 or 0xFF:
//     its value in [-2^24, 2^24). That is every match, and the positions
//     whose x is not listed, which the counting leaves.
//
// Internal linkage for the functions, as everything the engines share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "advice_grid.h"
#include "rules/grid2/s390x_shape.h"
#include "rules/grid2/thumb_shape.h"

namespace branchconv {

// The rules' lists, in this order.
enum Grid2List : unsigned { kThumbList, kS390xList, kGrid2Lists };

// Room for the offsets listed in a stretch: every halfword of it, and a
// vector kernel's appends write up to 64 offsets past the count.
constexpr size_t kGrid2ListRoom = kStretch / 2 + 64;

// The offsets (from the stretch's start) of each rule's candidates in a
// stretch, and how many.
struct Grid2Lists {
  uint16_t listed[kGrid2Lists][kGrid2ListRoom];
  size_t count[kGrid2Lists];
};

namespace {

// 1 when the halfwords h1 at a position and h2 after it are a candidate of
// the rule, else 0.
inline uint32_t thumb_candidate(uint32_t h1, uint32_t h2) {
  return static_cast<uint32_t>((h1 & ThumbShape::kCandidateMask) == ThumbShape::kCandidateValue) &
         static_cast<uint32_t>((h2 & 0xC000u) == 0xC000u || (h2 & 0xD000u) == 0x9000u);
}
inline uint32_t s390x_candidate(uint32_t h1, uint32_t h2) {
  return static_cast<uint32_t>((h1 & S390xShape::kCandidateMask) == S390xShape::kCandidateValue) &
         static_cast<uint32_t>(((h2 + 1u) & 0xFEu) == 0u);
}

// The group kernel of the portable listing: a halfword at a time.
struct PortableGrid2Groups {
  // Of the first `halves` positions at p, at most 64, each with 4 bytes
  // from it: each rule's candidates, one bit a position.
  static void some(const uint8_t* p, size_t halves, uint64_t& thumb, uint64_t& s390x) {
    thumb = s390x = 0;
    for (size_t j = 0; j < halves; ++j) {
      const uint32_t h1 = p[2 * j] | uint32_t{p[2 * j + 1]} << 8;
      const uint32_t h2 = p[2 * j + 2] | uint32_t{p[2 * j + 3]} << 8;
      thumb |= uint64_t{thumb_candidate(h1, h2)} << j;
      s390x |= uint64_t{s390x_candidate(h1, h2)} << j;
    }
  }
  static void masks(const uint8_t* p, uint64_t& thumb, uint64_t& s390x) {
    some(p, 64, thumb, s390x);
  }
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    uint32_t count = 0;
    for (; listed != 0; listed &= listed - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(listed)));
    }
    return count;
  }
};

// Lists, as offsets from `start`, each rule's candidates among the
// positions of data[start, stop) that have 4 bytes of data[0, length) from
// them: whole groups of 64 with `Groups` (masks(p, thumb, s390x), which
// reads 130 bytes from p, and list(listed, base, out) as the portable
// kernel's), the rest a halfword at a time.
template <class Groups>
inline void list_grid2_with(const uint8_t* data, size_t start, size_t stop, size_t length,
                            Grid2Lists& lists) {
  size_t thumbs = 0, s390xs = 0;  // in registers: the appends may alias the counts
  size_t base = start;
  for (; stop - base >= 128 && length - base >= 130; base += 128) {
    uint64_t thumb, s390x;
    Groups::masks(data + base, thumb, s390x);
    const auto from = static_cast<uint32_t>(base - start);
    thumbs += Groups::list(thumb, from, lists.listed[kThumbList] + thumbs);
    s390xs += Groups::list(s390x, from, lists.listed[kS390xList] + s390xs);
  }
  const size_t end = stop < length - 3 ? stop : length - 3;  // positions with 4 bytes
  if (length >= 4 && end > base) {
    uint64_t thumb, s390x;
    PortableGrid2Groups::some(data + base, (end - base + 1) / 2, thumb, s390x);
    const auto from = static_cast<uint32_t>(base - start);
    thumbs += PortableGrid2Groups::list(thumb, from, lists.listed[kThumbList] + thumbs);
    s390xs += PortableGrid2Groups::list(s390x, from, lists.listed[kS390xList] + s390xs);
  }
  lists.count[kThumbList] = thumbs;
  lists.count[kS390xList] = s390xs;
}

// The portable listing.
inline void list_grid2_portable(const uint8_t* data, size_t start, size_t stop, size_t length,
                                Grid2Lists& lists) {
  list_grid2_with<PortableGrid2Groups>(data, start, stop, length, lists);
}

}  // namespace
}  // namespace branchconv
