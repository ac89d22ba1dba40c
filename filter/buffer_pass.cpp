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

// The operand rule of convert_operand without data-dependent branches; all
// arithmetic is on unsigned patterns, so it wraps exactly as specified.
inline uint32_t convert_operand_fast(uint32_t d, uint32_t position, unsigned opcode_index,
                                     Direction direction, const ZoneTable& zones) {
  const auto below = static_cast<uint32_t>(zones.zone_below[opcode_index]);
  const auto above = static_cast<uint32_t>(zones.zone_above[opcode_index]);
  const bool low_side = d + below + 0x1000000u < 0x1000000u;  // -2^24 <= d + N < 0
  const bool high_side = d - above < 0x1000000u;              // 0 <= d - P < 2^24
  const uint32_t u = low_side ? d + below : d - above;
  const uint32_t moved = direction == Direction::encode ? u + position : u - position;
  const uint32_t v = ((moved + 0x1000000u) & 0x1FFFFFFu) - 0x1000000u;
  const uint32_t reopened = (v >> 31) ? v - below : v + above;
  return (low_side || high_side) ? reopened : d;
}

inline void convert_at(uint8_t* data, uint32_t index, uint32_t offset, Direction direction,
                       const ZoneTable& zones) {
  uint8_t* operand = data + index + 1;
  // The operand ends right before the next instruction, at index + 5.
  store_le32(operand, convert_operand_fast(load_le32(operand), offset + index + 5,
                                           data[index] & 1u, direction, zones));
}

inline bool is_opcode(uint8_t b) { return (b & 0xFEu) == 0xE8u; }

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

template <class Scan>
uint32_t convert_block_with(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  // A candidate at c is tested when byte c + 5 arrives.
  if (size < 6) return 0;
  const uint32_t limit = size - 5;
  uint32_t next = 0;  // smallest index that may still be tested
  uint32_t base = 0;
  // The masks are taken before the rewrites, which is safe: a rewritten
  // operand's last byte (the only one tested again) is 00, 01, FE or FF both
  // before and after, and the other three operand bytes are skipped.
  for (; base + 64 <= limit; base += 64) {
    uint64_t mask = Scan::mask64(data + base);
    if (next > base) mask &= ~uint64_t{0} << (next - base);  // next - base < 4
    while (mask != 0) {
      const auto k = static_cast<uint32_t>(__builtin_ctzll(mask));
      convert_at(data, base + k, offset, direction, zones);
      mask &= ~(uint64_t{0xF} << k);  // the skip of 4 after a candidate
      next = base + k + 4;
    }
  }
  uint32_t i = next > base ? next : base;
  while (i < limit) {
    if (is_opcode(data[i])) {
      convert_at(data, i, offset, direction, zones);
      i += 4;
    } else {
      ++i;
    }
  }
  return i;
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
