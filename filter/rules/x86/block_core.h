// The block conversion shared by every engine; private to the filter.
//
// The pipeline, for a block data[0, size) (convert_block in dispatch.h
// says what it returns):
//   1. Scan: 64-byte chunks, up to the last one wholly below size - 5, each
//      reduced by Kernel::mask64 to one bit per byte that is E8 or E9.
//   2. Test: the window tests an opcode only when no tested one lies in the
//      three bytes before it. `hidden` carries the low bits of a chunk that
//      the last tested opcodes of the chunk before hide; what is left of
//      the mask is the chunk's tested opcodes.
//   3. List: the tested opcodes of a span of kSpan bytes go into one list,
//      in the form the kernel chose (its Entry).
//   4. Convert: Kernel::convert_list rewrites the listed operands of the
//      span, which do not depend on one another.
//   5. Tail: the bytes after the last chunk, one at a time (convert_at).
//
// A kernel is a struct of static members, all with internal linkage (see
// below), that run_pipeline calls. No byte pointer handed to a member is
// aligned: data, chunks and spans lie anywhere in the caller's buffer, so
// every load and store of them must be an unaligned one. Only a list is an
// array of Entry, aligned as Entry is, and nothing more.
//   kSkipsGroups    true when the kernel has none_in_group; false keeps
//                   the group test out of its loop.
//   none_in_group(p)  (only when kSkipsGroups) true exactly when
//                   p[0, kGroup) holds no E8 or E9; worth having only
//                   where it costs well under the masks of its chunks.
//   Entry           how a listed opcode is recorded: its offset in the
//                   span, or anything convert_list can read that from. A
//                   span's list holds kSpan / 4 + kListSlack of them.
//   Cursor, first_chunk(), next_chunk(at, n)
//                   where the chunk being listed lies in its span, in the
//                   form append_* want: first_chunk() is the span's first
//                   chunk, next_chunk moves on by n chunks of 64 bytes.
//                   OffsetCursor is the plain offset.
//   mask64(p)       bit i set exactly when p[i] is E8 or E9, i < 64; reads
//                   p[0, 64) only.
//   append_indices(chunk, tested, at, out)
//                   writes an entry for each set bit of `tested` (bits at
//                   least four apart, so at most sixteen) and returns how
//                   many; it may write up to kListSlack entries whatever
//                   the count, may read chunk[0, 68) (the chunk and the
//                   operand of its last byte, all inside the block), and
//                   may leave out an opcode whose operand no zone table
//                   converts, as convert_at would store it back unchanged
//                   (see operands_near_zero in zone_table.h).
//   kListsFoundApart, append_found(chunk, at, out)
//                   (append_found only when kListsFoundApart) when true,
//                   the chunks whose every opcode is tested
//                   (nearly all of them) are listed by append_found, which
//                   must list what append_indices(chunk, mask64(chunk), at,
//                   out) lists: it may take the mask again from the chunk.
//   convert_list<direction>(span, list, count, position, bounds)
//                   converts the `count` listed opcodes of the span that
//                   starts at `span` as convert_at does, where `position`
//                   is the test position of span[0] (its stream offset + 5,
//                   modulo 2^32). `count` may be 0 (a span without tested
//                   opcodes, or one of skipped groups). It reads list[0,
//                   count) only: the entries after it are unset, or left
//                   from an earlier span. It may store an operand it
//                   leaves unconverted back as it was (a vector converter
//                   stores every lane it gathered), and stores nothing
//                   else but the four operand bytes of listed opcodes.
//                   Operands are little-endian whatever the host
//                   (load_le32, store_le32). Listed operands never share a
//                   byte a rewrite changes, so any order is right.
// ScalarListAndConvert gives Entry, the cursor, append_indices and
// convert_list in plain C++; a new kernel can start from it and a mask64,
// as kernel_portable.h does, and replace one member at a time.
//
// Every kernel lives in its own header: the portable one beside this file
// (kernel_portable.h), the others with their host's (cpu/x86/x86_sse2.h,
// x86_avx2.h, x86_avx512.h). This file holds what they share. An engine is
// a kernel run through convert_block_with in the file of the kernel's
// instruction set (cpu/x86/engines_*.cpp, declared in cpu/x86/engines.h),
// or in dispatch.cpp when the baseline build has that set, and listed in
// dispatch.cpp's kEngines, best first: a new engine goes above the ones it
// outruns.
//
// Everything here has internal linkage on purpose: engines are compiled with
// different instruction sets, and an inline function merged across them
// could run an instruction the host lacks.
#pragma once

#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "direction.h"
#include "zone_table.h"

namespace branchconv {
namespace {

// Bytes a kernel's none_in_group looks at, when it has one: four chunks;
// and how far the scan goes on chunk by chunk after a failed group test.
constexpr uint32_t kGroup = 256;
constexpr uint32_t kGroupBackoff = 8 * 64;
static_assert(kGroup % 64 == 0, "a skipped group moves the cursor by whole chunks");

// One opcode's zone bounds (ZoneTable in zone_table.h), prepared for the
// branch-free conversion.
struct OpcodeBounds {
  uint32_t below;        // N: the low side is [-2^24 - N, -N)
  uint32_t above;        // P: the high side is [P, P + 2^24)
  uint32_t low_reopen;   // -2^24 - N: moves a wrapped negative value below the zone
  uint32_t high_reopen;  // P - 2^24: moves a wrapped non-negative value above it
};

struct ZoneBounds {
  OpcodeBounds op[2];  // indexed by the opcode's low bit
  explicit ZoneBounds(const ZoneTable& zones) {
    for (int i = 0; i < 2; ++i) {
      const auto below = static_cast<uint32_t>(zones.zone_below[i]);
      const auto above = static_cast<uint32_t>(zones.zone_above[i]);
      op[i] = {below, above, 0u - 0x1000000u - below, above - 0x1000000u};
    }
  }
};

// The operand d of an opcode with bounds r converted, or d itself where it
// lies in neither side: the model's convert_operand without data-dependent
// branches, on unsigned patterns so that every sum wraps exactly as the
// model's signed arithmetic does. `position` is the offset of the byte
// after the operand, modulo 2^32: only its value modulo 2^25 enters the
// result.
template <Direction direction>
inline uint32_t converted_operand(uint32_t d, uint32_t position, const OpcodeBounds& r) {
  // Masks rather than conditions: the sides and signs of real operands are
  // unpredictable, and a mispredicted branch costs more than the whole rule.
  const uint32_t closed_low = d + r.below;   // in [-2^24, 0) on the low side
  const uint32_t closed_high = d - r.above;  // in [0, 2^24) on the high side
  // Adding 2^24 maps [-2^24, 0), and nothing else, onto [0, 2^24); 0 - a
  // bool is all ones for true.
  const uint32_t low = 0u - static_cast<uint32_t>(closed_low + 0x1000000u < 0x1000000u);
  const uint32_t high = 0u - static_cast<uint32_t>(closed_high < 0x1000000u);
  const uint32_t u = (closed_low & low) | (closed_high & ~low);
  const uint32_t moved = direction == Direction::encode ? u + position : u - position;
  // wrap25(moved) + 2^24, in [0, 2^25): its bit 24 is clear exactly when
  // wrap25 is negative, and that bit less 1 is then all ones.
  const uint32_t lifted = (moved + 0x1000000u) & 0x1FFFFFFu;
  const uint32_t negative = ((lifted >> 24) & 1u) - 1u;
  const uint32_t reopened = lifted + ((r.low_reopen & negative) | (r.high_reopen & ~negative));
  const uint32_t convert = low | high;
  return (reopened & convert) | (d & ~convert);
}

// 1 when converted_operand converts d rather than leaving it, else 0;
// without a branch, since the side an operand lies on is unpredictable.
inline uint32_t operand_converts(uint32_t d, const OpcodeBounds& r) {
  return static_cast<uint32_t>((d + r.below) + 0x1000000u < 0x1000000u) |
         static_cast<uint32_t>(d - r.above < 0x1000000u);
}

// Converts the operand of the opcode at data[index] in place.
template <Direction direction>
inline void convert_at(uint8_t* data, uint32_t index, uint32_t position, const ZoneBounds& bounds) {
  uint8_t* operand = data + index + 1;
  store_le32(operand, converted_operand<direction>(load_le32(operand), position,
                                                   bounds.op[data[index] & 1u]));
}

inline bool is_opcode(uint8_t b) {
  return (b & 0xFEu) == 0xE8u;
}

// Bytes scanned before the opcodes found in them are converted: the two
// phases keep the scan free of the conversions' branches and let the
// conversions, which do not depend on one another, overlap.
constexpr uint32_t kSpan = 8192;
static_assert(kSpan % 64 == 0, "a span is whole chunks");

// Entries that append_indices and append_found may write past the count.
constexpr uint32_t kListSlack = 16;

// Where a listed chunk lies, for kernels that list plain offsets: the
// chunk's offset in its span.
struct OffsetCursor {
  using Cursor = uint32_t;
  static Cursor first_chunk() { return 0; }
  static Cursor next_chunk(Cursor at, uint32_t chunks) { return at + 64 * chunks; }
};

// The scalar listing and conversion, for any kernel: set bits listed as
// offsets, and the listed opcodes converted one at a time.
struct ScalarListAndConvert : OffsetCursor {
  using Entry = uint32_t;  // an opcode's offset in its span
  // Lists a chunk the same way whether or not it holds close opcodes (see
  // Avx512Kernel::append_found for a kernel that does not).
  static constexpr bool kListsFoundApart = false;
  static_assert(kListSlack >= 4, "the first four entries are written whatever the count");

  // The first four are written whether or not they exist, so that the
  // usual chunk, with zero to four opcodes, costs no branch on their
  // number; the chunk's bytes are not needed.
  static uint32_t append_indices(const uint8_t* /*chunk*/, uint64_t mask, Cursor at, Entry* out) {
    constexpr uint64_t kTop = uint64_t{1} << 63;  // keeps ctz defined on an empty mask
    uint32_t count = 0;
    for (int j = 0; j < 4; ++j) {
      out[j] = at + static_cast<uint32_t>(__builtin_ctzll(mask | kTop));
      count += mask != 0;
      mask &= mask - 1;
    }
    for (; mask != 0; mask &= mask - 1) {
      out[count++] = at + static_cast<uint32_t>(__builtin_ctzll(mask));
    }
    return count;
  }

  template <Direction direction>
  static void convert_list(uint8_t* span, const Entry* tested, uint32_t count, uint32_t position,
                           const ZoneBounds& bounds) {
    for (uint32_t j = 0; j < count; ++j) {
      convert_at<direction>(span, tested[j], position + tested[j], bounds);
    }
  }
};

// Bits of the next chunk that a tested opcode in the top three bytes of
// this one hides. Tested bits are at least four apart, so at most one of
// bits 61..63 is set, and it hides three, two or one low bits: 7 shifted
// right by its distance from the top (the lowest bit keeps the count of
// leading zeros defined and above 2 when none is set).
inline uint64_t hidden_in_next(uint64_t tested) {
  return uint64_t{7} >> __builtin_clzll(tested | 1);
}

// The opcodes of a chunk that the window tests, and the bits of the next
// chunk that they hide.
struct ChunkTest {
  uint64_t tested;
  uint64_t hidden_next;
};

// found * 14, the sum of the opcode mask `found` shifted by one, two and
// three (14 = 2 + 4 + 8), taken to 128 bits so that what is shifted past
// bit 63 is kept: the bytes the opcodes' skips cover. Where no two bits
// are closer than four, the shifted copies neither overlap nor carry, so
// the sum equals their union, and its high word is the bits the top ones
// hide in the next chunk; where some are, the lowest close bit still shows
// in the low word (no carry reaches it from below). So the common case of a
// chunk, no close opcodes and none hidden, costs one multiply and one test:
// (found & (here | hidden)) == 0, and then all of `found` is tested and
// `next` is what it hides.
struct Shadow {
  uint64_t here;
  uint64_t next;
};

inline Shadow shadow(uint64_t found) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;  // marked so that pedantic builds accept it
  const Wide wide = static_cast<Wide>(found) * 14;
  return {static_cast<uint64_t>(wide), static_cast<uint64_t>(wide >> 64)};
#else
  return {found * 14, hidden_in_next(found)};  // `next` is used only where no bits are close
#endif
}

// The other case: which bits of `found` the window tests when some are
// close or the skip of the chunk before hides the bits in `hidden`.
// Scanning up, each tested bit hides the three above it.
inline ChunkTest test_close(uint64_t found, uint64_t hidden) {
  uint64_t mask = found & ~hidden;
  uint64_t tested = 0;
  while (mask != 0) {
    const uint64_t lowest = mask & (0 - mask);
    tested |= lowest;
    mask &= ~(lowest | (lowest << 1) | (lowest << 2) | (lowest << 3));
  }
  return {tested, hidden_in_next(tested)};
}

// The pipeline above with the kernel and the direction fixed at compile
// time; returns what convert_block returns.
template <class Kernel, Direction direction>
uint32_t run_pipeline(uint8_t* data, uint32_t size, uint32_t offset, const ZoneTable& zones) {
  // A candidate at c is tested when byte c + 5 arrives.
  if (size < 6) return 0;
  const ZoneBounds bounds(zones);
  const uint32_t limit = size - 5;
  // Stream offsets here are their low 32 bits, wrapping as they like: the
  // rule takes them modulo 2^25, which divides 2^32.
  const uint32_t position = offset + 5;    // position of the test of data[0]
  const size_t chunks_end = limit & ~63u;  // chunks lie wholly below the limit
  uint64_t hidden = 0;                     // low bits of the chunk at `base` that the skip hides
  size_t next_try = 0;  // no group test before this index: a while past one that failed
  // Offsets are 64-bit so that they index memory as they are.
  size_t base = 0;
  // The tested opcodes of a span in the form the kernel lists them in,
  // counted from the span's start: at most one per four bytes, and the
  // spare entries a listing may write past the count.
  typename Kernel::Entry tested[kSpan / 4 + kListSlack];
  // The masks are taken before the rewrites, which is safe: a rewritten
  // operand's last byte (the only one tested again) is 00, 01, FE or FF both
  // before and after, and the other three operand bytes are skipped.
  while (base < chunks_end) {
    const size_t span_start = base;
    const size_t span_end = chunks_end - base > kSpan ? base + kSpan : chunks_end;
    typename Kernel::Entry* out = tested;
    typename Kernel::Cursor cursor = Kernel::first_chunk();
    while (base < span_end) {
      // Data without opcodes (tables, text, padding) needs nothing but the
      // scan: whole groups without a candidate skip the listing. In code,
      // where nearly every group holds one, the test fails, and is not
      // tried again for a while, so code pays for one test every few
      // hundred bytes and one compare a chunk, at a fixed rhythm the branch
      // predictor follows. A skipped group hides nothing in the chunk after
      // it: the bits hidden in it had no opcodes to hide.
      if constexpr (Kernel::kSkipsGroups) {
        if (base >= next_try && span_end - base >= kGroup) {
          if (Kernel::none_in_group(data + base)) {
            const size_t run_start = base;
            do {
              base += kGroup;
            } while (span_end - base >= kGroup && Kernel::none_in_group(data + base));
            cursor = Kernel::next_chunk(cursor, static_cast<uint32_t>(base - run_start) / 64);
            hidden = 0;
            continue;
          }
          next_try = base + kGroupBackoff;
        }
      }
      const uint64_t found = Kernel::mask64(data + base);
      // The common case depends on the chunk before only through a branch
      // that is nearly always right, so chunks do not wait on one another.
      // A kernel may list it apart, as every opcode found.
      const Shadow skips = shadow(found);
      const bool common = (found & (skips.here | hidden)) == 0;
      if constexpr (Kernel::kListsFoundApart) {
        if (common) {
          hidden = skips.next;
          out += Kernel::append_found(data + base, cursor, out);
        } else {
          const ChunkTest test = test_close(found, hidden);
          hidden = test.hidden_next;
          out += Kernel::append_indices(data + base, test.tested, cursor, out);
        }
      } else {
        const ChunkTest test = common ? ChunkTest{found, skips.next} : test_close(found, hidden);
        hidden = test.hidden_next;
        out += Kernel::append_indices(data + base, test.tested, cursor, out);
      }
      cursor = Kernel::next_chunk(cursor, 1);
      base += 64;
    }
    const auto count = static_cast<uint32_t>(out - tested);
    Kernel::template convert_list<direction>(data + span_start, tested, count,
                                             position + static_cast<uint32_t>(span_start), bounds);
  }
  // hidden is 0, 1, 3 or 7, the bytes hidden at `base`; below 8, its bits
  // are bit 0, bit 1 and hidden >> 2, and their sum is how many bytes the
  // scalar rest starts past.
  uint32_t i = static_cast<uint32_t>(base) +
               static_cast<uint32_t>((hidden & 1) + ((hidden >> 1) & 1) + (hidden >> 2));
  while (i < limit) {
    if (is_opcode(data[i])) {
      convert_at<direction>(data, i, position + i, bounds);
      i += 4;
    } else {
      ++i;
    }
  }
  return i;
}

// run_pipeline with the direction chosen at run time: what an engine's
// entry point calls.
template <class Kernel>
uint32_t convert_block_with(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  return direction == Direction::encode
             ? run_pipeline<Kernel, Direction::encode>(data, size, offset, zones)
             : run_pipeline<Kernel, Direction::decode>(data, size, offset, zones);
}

}  // namespace
}  // namespace branchconv
