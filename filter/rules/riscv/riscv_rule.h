// The RISC-V rule: a walk over the instructions by their length bits, its
// conversions, and the block loop every RISC-V engine shares; private to the
// filter.
//
// The walk's positions are even stream offsets p, from the stream's first
// even one up, one instruction at a time; w is the little-endian word at p.
// At each position with at least 4 bytes of the stream from it:
//   (w & 3) != 3: a 16-bit instruction, the next position is p + 2;
//   JAL ra, (w & 0xFFF) == 0x0EF: its 20-bit offset o (w[31] << 19 |
//     w[19:12] << 11 | w[20] << 10 | w[30:21]) moves by p >> 1 modulo 2^20;
//   JAL x0, (w & 0xFFF) == 0x06F, whose o read as signed lies in
//     [-2^18 - 256, -256): i = o + 2^18 + 256 moves by p >> 1 modulo 2^18,
//     and o becomes i - 2^18 - 256, back in that band;
//   AUIPC rd, (w & 0x7F) == 0x17 with rd = w[11:7] != 0, and at p + 4, with
//     8 bytes of the stream from p, a partner w2 that reads rd (w2[19:15])
//     and is a JALR, an ADDI, an integer load (funct3 other than 7), a
//     floating-point load or store (funct3 2 or 3) or an integer store
//     (funct3 0 to 3): a pair. Encoding adds p to the offset
//     (w & 0xFFFFF000) + sext12(lo) and stores the address a plainly, its
//     high 20 bits in w and its low 12 in the partner's lo; decoding takes
//     a = high | lo, subtracts p, and splits the offset back as the
//     instructions split it (high part rounded by 0x800). The next position
//     is p + 8;
//   anything else: the next position is p + 4, the word unchanged.
// Every test reads bits that no conversion changes (the length bits,
// opcodes, rd, funct3, rs1), but for the band of JAL x0, which maps onto
// itself; a converted span is skipped whole, and no partner is a JAL or an
// AUIPC. So decoding walks the positions encoding walked, decides the same
// and undoes each conversion.
//
// Only p modulo 2^32 enters a result (p >> 1 modulo 2^20 and 2^18, a pair's
// p modulo 2^32), so the engines take offsets modulo 2^32, which is exact.
//
// The walk never steps past a block's end: at a position it cannot yet
// decide (fewer than 4 bytes of the block from it, or an AUIPC that may pair
// with fewer than 8) it stops, and that position is the block's first byte
// not final. The held bytes (at most 7) are presented again at the front of
// the next block, which therefore starts at a position of the walk; a block
// at an odd offset starts a stream, whose first position is one byte in.
// The walk's position is thus always where the held bytes begin, and the
// streams and the part call carry it with no state of their own.
//
// Everything here has internal linkage, as for the other rules' engines.
#pragma once

#include <cstdint>

#include "byte_order.h"
#include "direction.h"
#include "rules/second_halves.h"

namespace branchconv {
namespace {

constexpr uint32_t kJalRa = 0x0EFu, kJalX0 = 0x06Fu, kJalTest = 0xFFFu;
constexpr uint32_t kAuipc = 0x17u, kOpcode = 0x7Fu;
// The band of JAL x0 as o + kBandShift modulo 2^20 below 2^18.
constexpr uint32_t kBandShift = (1u << 18) + 256u;

// The J-type offset o of w, as its 20-bit pattern.
inline uint32_t jal_offset(uint32_t w) {
  return (w >> 31) << 19 | ((w >> 12) & 0xFFu) << 11 | ((w >> 20) & 1u) << 10 |
         ((w >> 21) & 0x3FFu);
}

// w with o (its low 20 bits) put back in the bits jal_offset reads.
inline uint32_t with_jal_offset(uint32_t w, uint32_t o) {
  return (w & 0xFFFu) | ((o >> 19) & 1u) << 31 | ((o >> 11) & 0xFFu) << 12 |
         ((o >> 10) & 1u) << 20 | (o & 0x3FFu) << 21;
}

// Whether a JAL x0 word's o lies in the band.
inline bool in_band(uint32_t w) {
  return ((jal_offset(w) + kBandShift) & 0xFFFFFu) < (1u << 18);
}

// A JAL ra or JAL x0 word at stream offset p (modulo 2^32), converted; w
// must be one of the two.
template <Direction direction>
inline uint32_t convert_jal(uint32_t w, uint32_t p) {
  const uint32_t o = jal_offset(w);
  const uint32_t d = p >> 1;
  if ((w & kJalTest) == kJalRa) {
    return with_jal_offset(w, direction == Direction::encode ? o + d : o - d);
  }
  if (!in_band(w)) return w;
  const uint32_t i = (o + kBandShift) & 0xFFFFFu;
  const uint32_t moved = (direction == Direction::encode ? i + d : i - d) & 0x3FFFFu;
  return with_jal_offset(w, moved - kBandShift);
}

// The partner's kind: 0 when w2 pairs with no AUIPC, 1 when its lo is
// w2[31:20] (JALR, ADDI, loads), 2 when it is w2[31:25] << 5 | w2[11:7]
// (stores). A table by opcode and funct3, bit funct3 of the opcode's row.
inline uint32_t partner_kind(uint32_t w2) {
  const uint32_t f3 = (w2 >> 12) & 7u;
  switch (w2 & kOpcode) {
    case 0x67u:  // JALR
    case 0x13u:  // ADDI
      return f3 == 0 ? 1u : 0u;
    case 0x03u:  // integer loads
      return f3 != 7 ? 1u : 0u;
    case 0x07u:  // floating-point loads
      return f3 == 2 || f3 == 3 ? 1u : 0u;
    case 0x23u:  // integer stores
      return f3 <= 3 ? 2u : 0u;
    case 0x27u:  // floating-point stores
      return f3 == 2 || f3 == 3 ? 2u : 0u;
    default:
      return 0u;
  }
}

// The 12-bit lo of a partner of partner_kind `kind`.
inline uint32_t pair_lo(uint32_t w2, uint32_t kind) {
  return kind == 1 ? w2 >> 20 : (w2 >> 25) << 5 | ((w2 >> 7) & 31u);
}

// The offset an encoded pair's AUIPC hi and lo hold: hi's upper 20 bits
// plus lo read as signed.
inline uint32_t pair_offset(uint32_t hi, uint32_t lo) {
  return (hi & 0xFFFFF000u) + ((lo ^ 0x800u) - 0x800u);
}

// The pair (hi, an AUIPC, and lo's instruction, whose partner_kind is
// `kind`) at stream offset p, converted in place.
template <Direction direction>
inline void convert_pair(uint32_t& hi, uint32_t& lo_word, uint32_t kind, uint32_t p) {
  const uint32_t lo = pair_lo(lo_word, kind);
  uint32_t high, low;
  if (direction == Direction::encode) {
    const uint32_t off = pair_offset(hi, lo);
    const uint32_t a = off + p;
    high = a & 0xFFFFF000u;
    low = a & 0xFFFu;
  } else {
    const uint32_t off = ((hi & 0xFFFFF000u) | lo) - p;
    high = (off + 0x800u) & 0xFFFFF000u;
    low = off & 0xFFFu;
  }
  hi = (hi & 0xFFFu) | high;
  lo_word = kind == 1 ? (lo_word & 0x000FFFFFu) | low << 20
                      : (lo_word & 0x01FFF07Fu) | (low >> 5) << 25 | (low & 31u) << 7;
}

// partner_kind of w2 for the AUIPC w, whose rd is not x0: 0 unless w2 reads
// that rd.
inline uint32_t pair_kind(uint32_t w, uint32_t w2) {
  return ((w2 >> 15) & 31u) == ((w >> 7) & 31u) ? partner_kind(w2) : 0u;
}

// The instruction at data[at], a position of the walk at stream offset
// offset + at with at least 4 bytes of the block from it, decided and
// converted; returns the next position, or `at` itself for an AUIPC that
// may pair and whose partner is not wholly in the block.
template <Direction direction>
inline uint32_t step(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  uint32_t w = load_le32(data + at);
  if ((w & 3u) != 3u) return at + 2;
  const uint32_t test = w & kJalTest;
  if (test == kJalRa || test == kJalX0) {
    store_le32(data + at, convert_jal<direction>(w, offset + at));
    return at + 4;
  }
  if ((w & kOpcode) != kAuipc || (w & 0xF80u) == 0) return at + 4;
  if (size - at < 8) return at;
  uint32_t w2 = load_le32(data + at + 4);
  const uint32_t kind = pair_kind(w, w2);
  if (kind == 0) return at + 4;
  convert_pair<direction>(w, w2, kind, offset + at);
  store_le32(data + at, w);
  store_le32(data + at + 4, w2);
  return at + 8;
}

// Walks data[at, size) from the position `at` (stream offset offset + at),
// converting as it goes, and returns where it stopped: the first position
// it could not decide, the block's first byte not final.
template <Direction direction>
inline uint32_t walk_scalar(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  while (size - at >= 4) {
    const uint32_t next = step<direction>(data, at, size, offset);
    if (next == at) break;
    at = next;
  }
  return at;
}

// Whether a halfword may begin an instruction the rule converts: a JAL of
// ra or x0 (their low 12 bits differ only in bit 7) or an AUIPC.
inline bool candidate(uint32_t half) {
  return (half & 0xF7Fu) == kJalX0 || (half & kOpcode) == kAuipc;
}

// The funct3 values each partner kind allows, a bit each, by opcode bits
// 6:2 (the low two are tested apart): rows 0 (0x03, integer loads), 1
// (0x07, floating-point loads), 4 (0x13, ADDI) and 25 (0x67, JALR) have an
// I-type lo; 8 (0x23, integer stores) and 9 (0x27, floating-point stores)
// a store's.
constexpr uint8_t kPartnerFunct3[2][32] = {
    {0x7F, 0x0C, 0, 0, 0x01, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0,
     0,    0,    0, 0, 0,    0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0x0C, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0}};

// kPartnerFunct3 for vector lookups: a row's I-type funct3 values in bits
// 0-7 and a store's in bits 8-15.
struct PartnerRows {
  uint32_t row[32];
};
constexpr PartnerRows partner_rows() {
  PartnerRows rows{};
  for (unsigned r = 0; r < 32; ++r) {
    rows.row[r] = kPartnerFunct3[0][r] | uint32_t{kPartnerFunct3[1][r]} << 8;
  }
  return rows;
}
alignas(64) constexpr PartnerRows kPartnerRows = partner_rows();

// partner_kind without a branch, by kPartnerFunct3.
inline uint32_t partner_kind_table(uint32_t w2) {
  const uint32_t row = (w2 >> 2) & 31u, f3 = (w2 >> 12) & 7u;
  const uint32_t whole = static_cast<uint32_t>((w2 & 3u) == 3u);
  return (((kPartnerFunct3[0][row] >> f3) & whole) | ((kPartnerFunct3[1][row] >> f3) & whole)
                                                         << 1) &
         3u;
}

// All ones when `b`, else zero: the selections below are masks, so that
// the compiler keeps them free of branches.
inline uint32_t all_if(bool b) {
  return 0u - static_cast<uint32_t>(b);
}

inline uint32_t pick(uint32_t mask, uint32_t a, uint32_t b) {
  return (a & mask) | (b & ~mask);
}

// The JAL ra or JAL x0 at q, at stream offset p, converted without a
// branch: JAL ra moves o modulo 2^20, JAL x0 its i modulo 2^18 within the
// band, and one outside it is stored as it was.
template <Direction direction>
inline void convert_jal_at(uint8_t* q, uint32_t p) {
  const uint32_t w = load_le32(q);
  const uint32_t d = p >> 1;
  const uint32_t ra = all_if((w & kJalTest) == kJalRa);
  const uint32_t shift = kBandShift & ~ra, field = 0x3FFFFu | (0xC0000u & ra);
  const uint32_t i = (jal_offset(w) + shift) & 0xFFFFFu;
  const uint32_t moved = ((direction == Direction::encode ? i + d : i - d) & field) - shift;
  store_le32(q, pick(ra | all_if(i < (1u << 18)), with_jal_offset(w, moved), w));
}

// The AUIPC at q, at stream offset p with 8 bytes of the block from it,
// converted with its partner when it is a pair, without a branch: both
// words are stored whatever they became. The AUIPCs go after the JALs, so
// a JAL after an AUIPC that is no pair is stored back as converted.
template <Direction direction>
inline void convert_auipc_at(uint8_t* q, uint32_t p) {
  const uint32_t w = load_le32(q), w2 = load_le32(q + 4);
  const uint32_t reads = all_if(((w & 0xF80u) != 0) & (((w2 >> 15) & 31u) == ((w >> 7) & 31u)));
  const uint32_t kind = partner_kind_table(w2) & reads;
  const uint32_t store = all_if((kind & 2u) != 0), pair = all_if(kind != 0);
  const uint32_t lo = pick(store, (w2 >> 25) << 5 | ((w2 >> 7) & 31u), w2 >> 20);
  uint32_t high, low;
  if (direction == Direction::encode) {
    high = pair_offset(w, lo) + p;
    low = high & 0xFFFu;
  } else {
    const uint32_t off = ((w & 0xFFFFF000u) | (lo & 0xFFFu)) - p;
    high = off + 0x800u;
    low = off & 0xFFFu;
  }
  const uint32_t lo_word = pick(store, (w2 & 0x01FFF07Fu) | (low >> 5) << 25 | (low & 31u) << 7,
                                (w2 & 0x000FFFFFu) | low << 20);
  store_le32(q, pick(pair, (w & 0xFFFu) | (high & 0xFFFFF000u), w));
  store_le32(q + 4, pick(pair, lo_word, w2));
}

// Whether a Kernel of walk_groups converts its lists itself: it has
// convert_jals<direction>(q, listed, count, p) and likewise convert_auipcs,
// which convert the `count` instructions at q + listed[j], at stream offset
// p + listed[j] (modulo 2^32), as convert_jal_at and convert_auipc_at do.
// Each may read the list up to a vector past `count` (walk_groups leaves
// that room) and must take none of those offsets. A Kernel without them
// has its lists converted one instruction at a time.
template <class Kernel, class = void>
struct ConvertsLists {
  static constexpr bool value = false;
};
template <class Kernel>
struct ConvertsLists<Kernel, decltype(void(&Kernel::template convert_jals<Direction::encode>),
                                      void(&Kernel::template convert_auipcs<Direction::encode>))> {
  static constexpr bool value = true;
};

// The loop of the vector engines, from the position `at`: stretches of
// groups of 64 halfwords (128 bytes), each with 8 bytes after it in the
// block so that every instruction listed in it, a pair's partner too, is
// whole. Kernel::masks(p, starts, jals, auipcs) gives a group's halfwords
// with both length bits set, and those whose low 12 bits are a JAL ra's or
// a JAL x0's, and whose low 7 an AUIPC's; Kernel::list(listed, base, out)
// appends to out the offsets base + 2j of the listed halfwords j in order,
// and returns how many. The walk lists a stretch's JALs and AUIPCs that it
// stands on, apart; then the JALs convert, each its own 4 bytes, then the
// AUIPCs, each 8 (by the Kernel when ConvertsLists, else one at a time).
// Listed instructions never overlap, and a partner is never listed, so the
// conversions within each list may go in any order or together; a JAL
// after an AUIPC that is no pair converts first, and the AUIPC's store,
// if any, writes back the converted word. A stretch's last ones write at
// most 6 bytes into the next, the rest of an instruction whose length bits
// and opcode stay, or a second half, which the walk steps over whatever it
// holds. The rest of the block goes to walk_scalar from where the walk
// stands.
template <Direction direction, class Kernel>
inline uint32_t walk_groups(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  constexpr uint32_t kRoom = 128 + 8, kStretchGroups = 32;
  uint64_t carry = 0;
  // One vector of offsets past the most, for the appends of whole vectors
  // and the conversions' reads of whole vectors.
  alignas(64) uint16_t jals[kStretchGroups * 64 + 64], auipcs[kStretchGroups * 64 + 64];
  while (size - at >= kRoom) {
    uint32_t jal_count = 0, auipc_count = 0, groups = 0;
    for (; groups < kStretchGroups && size - at - 128 * groups >= kRoom; ++groups) {
      uint64_t starts, jal, auipc;
      const uint32_t base = 128 * groups;
      Kernel::masks(data + at + base, starts, jal, auipc);
      const uint64_t stood = ~second_halves(starts, carry);
      jal_count += Kernel::list(jal & stood, base, jals + jal_count);
      auipc_count += Kernel::list(auipc & stood, base, auipcs + auipc_count);
    }
    uint8_t* const q = data + at;
    if constexpr (ConvertsLists<Kernel>::value) {
      Kernel::template convert_jals<direction>(q, jals, jal_count, offset + at);
      Kernel::template convert_auipcs<direction>(q, auipcs, auipc_count, offset + at);
    } else {
      for (uint32_t j = 0; j < jal_count; ++j) {
        convert_jal_at<direction>(q + jals[j], offset + at + jals[j]);
      }
      for (uint32_t j = 0; j < auipc_count; ++j) {
        convert_auipc_at<direction>(q + auipcs[j], offset + at + auipcs[j]);
      }
    }
    at += 128 * groups;
  }
  return walk_scalar<direction>(data, at + 2 * static_cast<uint32_t>(carry), size, offset);
}

// The walk's first position in a block whose data[0] is at stream offset
// `offset`: 0, or 1 for a stream begun at an odd offset, whose first byte is
// no instruction's start and stays.
inline uint32_t first_position(uint32_t offset) {
  return offset & 1u;
}

// The block conversion for an engine whose `Walk` converts from a position
// on and returns where it stopped, as walk_scalar does.
template <Direction direction, uint32_t (*Walk)(uint8_t*, uint32_t, uint32_t, uint32_t)>
inline uint32_t convert_riscv_block(uint8_t* data, uint32_t size, uint32_t offset) {
  const uint32_t first = first_position(offset);
  if (size <= first) return size;
  return Walk(data, first, size, offset);
}

}  // namespace
}  // namespace branchconv
