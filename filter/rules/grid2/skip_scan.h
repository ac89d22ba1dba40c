// The scan of the rules on the 2-byte grid whose matches are skipped whole
// (Thumb-2's and s390x's), and the block loop their engines share; private
// to the filter.
//
// The scan's positions are even stream offsets p, from the stream's first
// even one up. At each position with Shape::kSpan bytes of the stream from
// it, Shape::convert decides whether an instruction of the rule begins
// there and, if so, converts it in place (a match may be left as it was,
// as Thumb-2's B.W outside its band is); the next position is then
// p + kSpan, else p + 2. Every test a shape makes reads only bits that no
// conversion changes, or a field that a conversion maps onto its own range,
// so decoding stands on the positions encoding stood on, decides the same
// and undoes each conversion.
//
// A shape:
//   static constexpr uint32_t kSpan;  // even, at most 8
//   template <Direction d> static bool convert(uint8_t* q, uint32_t p);
//     // q has kSpan bytes from it, p its stream offset modulo 2^32;
//     // whether q is a match, converted in place
//   static constexpr uint16_t kCandidateMask, kCandidateValue;
//     // a halfword at a position, loaded little-endian, may begin a match
//     // when its bits under the mask are the value: true for every match
//     // (more is allowed, never fewer), so that one compare lists them
// and, for scan_pairs, a shape of kSpan 4 whose matches are decided by
// their two halfwords' fixed bits:
//   static constexpr uint16_t kSecondMask, kSecondAbove;
//     // a match is exactly a candidate whose next halfword, under the
//     // mask, is above the value (unsigned)
//
// The scan never steps past a block's end: at a position with fewer than
// kSpan bytes of the block from it it stops, and that position is the
// block's first byte not final. The held bytes (at most kSpan - 1) are
// presented again at the front of the next block, which therefore starts
// at a position of the scan; a block at an odd offset starts a stream,
// whose first position is one byte in. The scan's position is thus always
// where the held bytes begin, and the streams and the part call carry it
// with no state of their own.
//
// Everything here has internal linkage, as for the other rules' engines.
#pragma once

#include <cstdint>

#include "direction.h"
#include "rules/second_halves.h"

namespace branchconv {
namespace {

// Scans data[at, size) from the position `at` (stream offset offset + at),
// converting each match, and returns where it stopped: the first position
// with fewer than Shape::kSpan bytes of the block from it.
template <Direction direction, class Shape>
inline uint32_t scan_scalar(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  while (size - at >= Shape::kSpan) {
    at += Shape::template convert<direction>(data + at, offset + at) ? Shape::kSpan : 2u;
  }
  return at;
}

// A lister of the candidates of 64 halfwords with no vector: what the
// portable engines run, and the model of the vector listers.
template <class Shape>
struct ScalarLister {
  // Appends to out the offsets base + 2j of the candidate halfwords j of
  // p[0, 128), in order, and returns how many.
  static uint32_t list(const uint8_t* p, uint32_t base, uint16_t* out) {
    uint32_t count = 0;
    for (uint32_t j = 0; j < 128; j += 2) {
      out[count] = static_cast<uint16_t>(base + j);
      const uint32_t half = uint32_t{p[j]} | uint32_t{p[j + 1]} << 8;
      count += (half & Shape::kCandidateMask) == Shape::kCandidateValue ? 1u : 0u;
    }
    return count;
  }
};

// The loop of the listing engines, from the position `at`: stretches of
// groups of 64 halfwords (128 bytes), each with kSpan - 2 bytes after it in
// the block, so that a match at any of its halfwords is whole. `Lister`
// appends a group's candidates as ScalarLister::list does (a vector one may
// store past its count, up to 64 offsets after the stretch's last). Then
// the candidates convert in order, each one the scan stands on: one at or
// past the end of the last match. Converting changes only a match's own
// bytes, which no later position reads, so the lists made before still
// hold. The rest of the block goes to scan_scalar from where the scan
// stands, which a match at a stretch's end may have carried past it.
template <Direction direction, class Shape, class Lister>
inline uint32_t scan_listed(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  constexpr uint32_t kGroup = 128, kStretchGroups = 32, kRoom = kGroup + Shape::kSpan - 2;
  alignas(64) uint16_t listed[kStretchGroups * 64 + 64];
  uint32_t next = at;  // the first position the scan may stand on
  while (size - at >= kRoom) {
    uint32_t count = 0, groups = 0;
    for (; groups < kStretchGroups && size - at - kGroup * groups >= kRoom; ++groups) {
      count += Lister::list(data + at + kGroup * groups, kGroup * groups, listed + count);
    }
    for (uint32_t j = 0; j < count; ++j) {
      const uint32_t c = at + listed[j];
      if (c >= next && Shape::template convert<direction>(data + c, offset + c)) {
        next = c + Shape::kSpan;
      }
    }
    at += kGroup * groups;
  }
  return scan_scalar<direction, Shape>(data, next > at ? next : at, size, offset);
}

// The loop of the engines that decide a group's matches in vectors, for a
// shape of kSpan 4 with kSecondMask and kSecondAbove: stretches of groups
// of 64 halfwords (128 bytes), each with 2 bytes after it in the block, the
// second halfword of a match at its last. Kernel::matches(p) gives the
// halfwords j of p[0, 128) that begin a match (reading p[0, 130));
// Kernel::list(taken, base, out) appends to out the offsets base + 2j of
// the halfwords j set in `taken`, in order, and returns how many (it may
// store 32 offsets from out, whatever their count); and
// Kernel::convert<direction>(q, listed, count, p) converts the `count`
// matches at q + listed[j], at stream offset p + listed[j] (modulo 2^32),
// as Shape::convert does (it may read the list up to 64 offsets past
// `count`, and must take none of those). A match hides the halfword after
// it, so the scan takes those second_halves leaves; the taken ones never
// overlap, and each is decided by bytes no earlier conversion changed, so
// they convert in any order or together, after the stretch's lists. A
// stretch's last match may write the next stretch's first halfword, which
// the carry steps over. The rest of the block goes to scan_scalar from
// where the scan stands.
template <Direction direction, class Shape, class Kernel>
inline uint32_t scan_pairs(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  static_assert(Shape::kSpan == 4, "a match is two halfwords");
  constexpr uint32_t kGroup = 128, kStretchGroups = 32, kRoom = kGroup + 2;
  alignas(64) uint16_t listed[kStretchGroups * 64 + 64];
  uint64_t carry = 0;
  while (size - at >= kRoom) {
    uint32_t count = 0, groups = 0;
    for (; groups < kStretchGroups && size - at - kGroup * groups >= kRoom; ++groups) {
      const uint32_t base = kGroup * groups;
      const uint64_t matches = Kernel::matches(data + at + base);
      count += Kernel::list(matches & ~second_halves(matches, carry), base, listed + count);
    }
    Kernel::template convert<direction>(data + at, listed, count, offset + at);
    at += kGroup * groups;
  }
  return scan_scalar<direction, Shape>(data, at + 2 * static_cast<uint32_t>(carry), size, offset);
}

// The block conversion for an engine whose `Scan` converts from a position
// on and returns where it stopped, as scan_scalar does. The scan's first
// position in a block whose data[0] is at stream offset `offset` is 0, or 1
// for a stream begun at an odd offset, whose first byte stays.
template <uint32_t (*Scan)(uint8_t*, uint32_t, uint32_t, uint32_t)>
inline uint32_t convert_grid2_block(uint8_t* data, uint32_t size, uint32_t offset) {
  const uint32_t first = offset & 1u;
  if (size <= first) return size;
  return Scan(data, first, size, offset);
}

}  // namespace
}  // namespace branchconv
