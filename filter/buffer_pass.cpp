#include "buffer_pass.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// the byte after the operand.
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

// One bit per byte of p[0, 64), set where the byte is E8 or E9.
struct PortableScan {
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

#if defined(__SSE2__)
struct Sse2Scan {
  static uint64_t mask64(const uint8_t* p) {
    const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
    uint64_t mask = 0;
    for (int v = 0; v < 4; ++v) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
      const __m128i hit = _mm_cmpeq_epi8(_mm_and_si128(bytes, fe), e8);
      mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hit))) << (16 * v);
    }
    return mask;
  }
};
#endif

// Bits of `mask` the window tests: scanning up, each tested bit hides the
// three above it. `mask` bits below the first testable index are clear.
inline uint64_t tested_bits(uint64_t mask) {
  // Common case: no two opcodes closer than four bytes, all are tested.
  if ((mask & ((mask << 1) | (mask << 2) | (mask << 3))) == 0) return mask;
  uint64_t tested = 0;
  while (mask != 0) {
    const uint64_t lowest = mask & (0 - mask);
    tested |= lowest;
    mask &= ~(lowest | (lowest << 1) | (lowest << 2) | (lowest << 3));
  }
  return tested;
}

// Appends base + the index of every set bit of `mask` to `out` (which has
// room for four more than that) and returns how many. The first four are
// written whether or not they exist, so that the usual chunk, with zero to
// four opcodes, costs no branch on their number.
inline uint32_t append_indices(uint64_t mask, uint32_t base, uint32_t* out) {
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

// Bytes scanned before the opcodes found in them are converted: the two
// phases keep the scan free of the conversions' branches and let the
// conversions, which do not depend on one another, overlap.
constexpr uint32_t kSpan = 4096;

template <class Scan, Direction direction>
uint32_t convert_block_with(uint8_t* data, uint32_t size, uint32_t offset, const ZoneTable& zones) {
  // A candidate at c is tested when byte c + 5 arrives.
  if (size < 6) return 0;
  const Rules rules(zones);
  const uint32_t limit = size - 5;
  const uint32_t position = offset + 5;  // position of the test of data[0]
  uint32_t next = 0;                     // smallest index that may still be tested
  uint32_t base = 0;
  // At most one tested opcode per four bytes, and four spare entries.
  uint32_t tested[kSpan / 4 + 4];
  // The masks are taken before the rewrites, which is safe: a rewritten
  // operand's last byte (the only one tested again) is 00, 01, FE or FF both
  // before and after, and the other three operand bytes are skipped.
  while (base + 64 <= limit) {
    const uint32_t span_end = base + kSpan;
    uint32_t count = 0;
    for (; base + 64 <= limit && base < span_end; base += 64) {
      uint64_t mask = Scan::mask64(data + base);
      mask &= ~uint64_t{0} << (next > base ? next - base : 0);  // next - base < 4
      mask = tested_bits(mask);
      // Four past the last tested bit; an empty mask gives base + 4, which
      // no later chunk can feel.
      const uint32_t last = 63 - static_cast<uint32_t>(__builtin_clzll(mask | 1));
      next = mask != 0 ? base + last + 4 : next;
      count += append_indices(mask, base, tested + count);
    }
    for (uint32_t j = 0; j < count; ++j) {
      convert_at<direction>(data, tested[j], position + tested[j], rules);
    }
  }
  uint32_t i = next > base ? next : base;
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

template <class Scan>
uint32_t convert_block_with(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  return direction == Direction::encode
             ? convert_block_with<Scan, Direction::encode>(data, size, offset, zones)
             : convert_block_with<Scan, Direction::decode>(data, size, offset, zones);
}

}  // namespace

bool engine_available(Engine engine) {
#if defined(__SSE2__)
  (void)engine;
  return true;
#else
  return engine == Engine::portable;
#endif
}

uint32_t convert_block(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                       const ZoneTable& zones, Engine engine) {
#if defined(__SSE2__)
  if (engine == Engine::sse2) {
    return convert_block_with<Sse2Scan>(data, size, offset, direction, zones);
  }
#endif
  (void)engine;
  return convert_block_with<PortableScan>(data, size, offset, direction, zones);
}

void encode_buffer(uint8_t* buffer, uint32_t length, const ZoneTable& zones) {
  convert_block(buffer, length, 0, Direction::encode, zones);
}

void decode_buffer(uint8_t* buffer, uint32_t length, const ZoneTable& zones) {
  convert_block(buffer, length, 0, Direction::decode, zones);
}

ByteSpan BranchStream::push(uint8_t* block, uint32_t size) {
  uint8_t* data = block - held_count;
  std::memcpy(data, held, held_count);
  const uint32_t total = held_count + size;
  const uint32_t final_bytes = convert_block(data, total, offset, direction, *zones);
  held_count = total - final_bytes;
  std::memcpy(held, data + final_bytes, held_count);
  offset += final_bytes;
  return {data, final_bytes};
}

ByteSpan BranchStream::finish() {
  const ByteSpan rest{held, held_count};
  offset += held_count;
  held_count = 0;
  return rest;
}

}  // namespace branchconv
