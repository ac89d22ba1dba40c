// The block conversion shared by every engine; private to the filter.
//
// Everything here has internal linkage on purpose: engines are compiled with
// different instruction sets, and an inline function merged across them
// could run an instruction the host lacks.
#pragma once

#include <cstdint>
#include <cstring>

#include "direction.h"
#include "zone_table.h"

namespace branchconv {
namespace {

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store_le32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Bytes a kernel's none_in_group looks at, when it has one: four chunks;
// and how far the scan goes on chunk by chunk after a failed group test.
constexpr uint32_t kGroup = 256;
constexpr uint32_t kGroupBackoff = 8 * 64;

// One opcode's zone bounds, prepared for the branch-free operand rule.
struct OpcodeRule {
  uint32_t below;        // N: the low side is [-2^24 - N, -N)
  uint32_t above;        // P: the high side is [P, P + 2^24)
  uint32_t low_reopen;   // -2^24 - N: moves a wrapped negative value below the zone
  uint32_t high_reopen;  // P - 2^24: moves a wrapped non-negative value above it
};

struct Rules {
  OpcodeRule op[2];  // indexed by the opcode's low bit
  explicit Rules(const ZoneTable& zones) {
    for (int i = 0; i < 2; ++i) {
      const auto below = static_cast<uint32_t>(zones.zone_below[i]);
      const auto above = static_cast<uint32_t>(zones.zone_above[i]);
      op[i] = {below, above, 0u - 0x1000000u - below, above - 0x1000000u};
    }
  }
};

// convert_operand without data-dependent branches, on unsigned patterns so
// that every sum wraps exactly as the rule says. `position` is the offset of
// the byte after the operand, modulo 2^32: the rule keeps only its value
// modulo 2^25.
template <Direction direction>
inline void convert_at(uint8_t* data, uint32_t index, uint32_t position, const Rules& rules) {
  const OpcodeRule& r = rules.op[data[index] & 1u];
  uint8_t* operand = data + index + 1;
  const uint32_t d = load_le32(operand);
  // Masks rather than conditions: the sides and signs of real operands are
  // unpredictable, and a mispredicted branch costs more than the whole rule.
  const uint32_t closed_low = d + r.below;   // in [-2^24, 0) on the low side
  const uint32_t closed_high = d - r.above;  // in [0, 2^24) on the high side
  const uint32_t low = 0u - static_cast<uint32_t>(closed_low + 0x1000000u < 0x1000000u);
  const uint32_t high = 0u - static_cast<uint32_t>(closed_high < 0x1000000u);
  const uint32_t u = (closed_low & low) | (closed_high & ~low);
  const uint32_t moved = direction == Direction::encode ? u + position : u - position;
  const uint32_t lifted = (moved + 0x1000000u) & 0x1FFFFFFu;  // wrap25 + 2^24
  const uint32_t negative = ((lifted >> 24) & 1u) - 1u;       // all ones when wrap25 < 0
  const uint32_t reopened = lifted + ((r.low_reopen & negative) | (r.high_reopen & ~negative));
  const uint32_t convert = low | high;
  store_le32(operand, (reopened & convert) | (d & ~convert));
}

inline bool is_opcode(uint8_t b) {
  return (b & 0xFEu) == 0xE8u;
}

// Where a listed chunk lies, for kernels that list plain offsets: the
// chunk's offset in its span.
struct OffsetCursor {
  using Cursor = uint32_t;
  static Cursor first_chunk() { return 0; }
  static Cursor next_chunk(Cursor at, uint32_t chunks) { return at + 64 * chunks; }
};

// The scalar halves of a kernel, shared by all: listing set bits, and
// converting the listed opcodes one at a time.
struct ScalarConvert : OffsetCursor {
  using Entry = uint32_t;  // an opcode's offset
  // Lists a chunk the same way whether or not it holds close opcodes (see
  // Avx512Kernel::append_found for a kernel that does not).
  static constexpr bool kListsFoundApart = false;

  // Appends base + the index of every set bit of `mask` to `out` (which has
  // room for four more than that) and returns how many. The first four are
  // written whether or not they exist, so that the usual chunk, with zero to
  // four opcodes, costs no branch on their number. `chunk` is the 64 bytes
  // the mask was taken of, for kernels that list more than indices.
  static uint32_t append_indices(const uint8_t* /*chunk*/, uint64_t mask, uint32_t base,
                                 uint32_t* out) {
    constexpr uint64_t kTop = uint64_t{1} << 63;  // keeps ctz defined on an empty mask
    uint32_t count = 0;
    for (int j = 0; j < 4; ++j) {
      out[j] = base + static_cast<uint32_t>(__builtin_ctzll(mask | kTop));
      count += mask != 0;
      mask &= mask - 1;
    }
    for (; mask != 0; mask &= mask - 1) {
      out[count++] = base + static_cast<uint32_t>(__builtin_ctzll(mask));
    }
    return count;
  }

  template <Direction direction>
  static void convert_list(uint8_t* data, const uint32_t* tested, uint32_t count, uint32_t position,
                           const Rules& rules) {
    for (uint32_t j = 0; j < count; ++j) {
      convert_at<direction>(data, tested[j], position + tested[j], rules);
    }
  }
};

// One bit per byte of p[0, 64), set where the byte is E8 or E9.
struct PortableKernel : ScalarConvert {
  // A test for whole groups without opcodes would cost half a mask here and
  // fail on nearly every group of code, so this kernel scans every chunk.
  static constexpr bool kSkipsGroups = false;

  static uint64_t mask64(const uint8_t* p) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t mask = 0;
    for (int w = 0; w < 8; ++w) {
      // Bytes that equal E8 after clearing bit 0 become zero here.
      const uint64_t x = (load_le64(p + 8 * w) & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
      // High bit of each byte set exactly where that byte is zero.
      const uint64_t zero = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
      // Gather the eight high bits into one byte, byte 0 into bit 0.
      mask |= (((zero >> 7) * 0x0102040810204080ull) >> 56) << (8 * w);
    }
    return mask;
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
// three, taken to 128 bits: the bytes the opcodes' skips cover. Where no
// two bits are closer than four, it equals their union, and its high word
// is the bits the top ones hide in the next chunk; where some are, the
// lowest close bit still shows in the low word (no carry reaches it from
// below). So the common case of a chunk, no close opcodes and none hidden,
// costs one multiply and one test: (found & (here | hidden)) == 0, and then
// all of `found` is tested and `next` is what it hides.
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

// Bytes scanned before the opcodes found in them are converted: the two
// phases keep the scan free of the conversions' branches and let the
// conversions, which do not depend on one another, overlap.
constexpr uint32_t kSpan = 8192;

// How far a block conversion goes. Only `all` converts; the others stop
// after the scan for opcodes or after listing the tested ones, so that a
// benchmark can tell where the time goes, and return a value that depends
// on the work done.
enum class Stage { scan, list, all };

template <class Kernel, Direction direction, Stage stop = Stage::all>
uint32_t convert_block_with(uint8_t* data, uint32_t size, uint32_t offset, const ZoneTable& zones) {
  // A candidate at c is tested when byte c + 5 arrives.
  if (size < 6) return 0;
  const Rules rules(zones);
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
  // counted from the span's start: at most one per four bytes, and spare
  // entries that a kernel's listing may write past the count (sixteen at
  // most).
  typename Kernel::Entry tested[kSpan / 4 + 16];
  uint64_t seen = 0;  // what an early stop returns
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
      if constexpr (stop == Stage::scan) {
        seen ^= found;
      } else {
        // The common case depends on the chunk before only through a
        // branch that is nearly always right, so chunks do not wait on one
        // another. A kernel may list it apart, as every opcode found.
        const Shadow skips = shadow(found);
        const bool common = (found & (skips.here | hidden)) == 0;
        if constexpr (Kernel::kListsFoundApart) {
          if (common) {
            hidden = skips.next;
            out += Kernel::append_found(data + base, found, cursor, out);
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
      }
      base += 64;
    }
    const auto count = static_cast<uint32_t>(out - tested);
    if constexpr (stop == Stage::list) {
      if (count != 0) seen += tested[count / 2];  // a span of skipped groups lists nothing
    } else if constexpr (stop == Stage::all) {
      Kernel::template convert_list<direction>(data + span_start, tested, count,
                                               position + static_cast<uint32_t>(span_start), rules);
    }
  }
  if constexpr (stop != Stage::all) return static_cast<uint32_t>(seen ^ (seen >> 32));
  // hidden is 0, 1, 3 or 7: the scalar rest starts past the hidden bytes.
  uint32_t i = static_cast<uint32_t>(base) +
               static_cast<uint32_t>((hidden & 1) + ((hidden >> 1) & 1) + (hidden >> 2));
  while (i < limit) {
    if (is_opcode(data[i])) {
      convert_at<direction>(data, i, position + i, rules);
      i += 4;
    } else {
      ++i;
    }
  }
  return i;
}

template <class Kernel>
uint32_t convert_block_with(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  return direction == Direction::encode
             ? convert_block_with<Kernel, Direction::encode>(data, size, offset, zones)
             : convert_block_with<Kernel, Direction::decode>(data, size, offset, zones);
}

}  // namespace

// Engines built into their own translation units; each returns what
// convert_block returns.
uint32_t convert_block_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones);
uint32_t convert_block_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const ZoneTable& zones);

}  // namespace branchconv
