// The word rules: ARM, PowerPC (both byte orders) and SPARC, one kind of
// rule on one parameterised engine per host; private to the filter.
//
// The stream is 32-bit words, in the rule's byte order, on the grid of
// stream offsets p = 0 mod 4. A word whose four bytes are all in the stream
// is tested against each class of the rule, first match first: a word of a
// class has (w & mask) == value, and its field, contiguous bits that the
// mask never covers, moves by p >> 2 within a band of 2^k values of the
// field, which the move maps onto itself, so that decoding sees the same
// band test:
//   u = (f - base) mod 2^width; in the band when u < 2^k;
//   u' = (u +- (p >> 2)) mod 2^k; f' = (u' + base) mod 2^width.
// A band of the whole field (base 0, k the width) is the field moved
// modulo 2^width; a band that starts below zero is a signed range (SPARC's
// CALL within +-2^22 words; ARM's backward B beyond 1024 words). A
// rule may also convert PowerPC's TOC pairs (ppc64le): a word whose high
// half is 0x3C4C (addis r2,r12,hi) followed by one whose high half is 0x3842
// (addi r2,r2,lo), together the 32-bit value off = (hi << 16) + sext(lo),
// which moves by p modulo 2^32 and is split back as the pair of
// instructions splits an address. The second word of a pair is an addi,
// which starts no pair and is no class's, so the pairs need no state: each
// addis looks at the word after it.
//
// Only p mod 2^32 enters a result (a band has at most 2^30 values, and a
// pair moves by p modulo 2^32), so the engines take offsets modulo 2^32.
//
// All in place: the fields, bands and bases below are given as the bits
// they occupy in the word, and `unit` is the field's lowest bit, so no
// engine shifts a field out of its word and back.
#pragma once

#include <cstdint>

#include "byte_order.h"
#include "direction.h"

namespace branchconv {

enum class ByteOrder : uint8_t { little, big };

struct WordClass {
  uint32_t mask;   // a word of the class has (w & mask) == value
  uint32_t value;  //
  uint32_t field;  // the field's bits; none of them in mask
  uint32_t band;   // the band's bits: the field's low k bits
  uint32_t base;   // where the band starts, as a field pattern in place
  uint32_t unit;   // the field's lowest bit: a move by d adds d * unit
};

struct WordRule {
  ByteOrder order;
  uint32_t class_count;  // 1 or 2
  WordClass classes[2];  // tested in order; the first that matches converts
  bool toc_pairs;        // the addis r2,r12 / addi r2,r2 pairs convert too
};

// A class of its field's `width` bits from bit `shift`, moving within the
// band of 2^k values from the signed (or, for the whole field, unsigned)
// field value `start`.
constexpr WordClass word_class(uint32_t mask, uint32_t value, unsigned shift, unsigned width,
                               unsigned k, int64_t start) {
  const uint32_t field_bits = width == 32 ? ~0u : ((1u << width) - 1u);
  const uint32_t band_bits = k == 32 ? ~0u : ((1u << k) - 1u);
  return {mask,
          value,
          field_bits << shift,
          band_bits << shift,
          (static_cast<uint32_t>(start) & field_bits) << shift,
          1u << shift};
}

// Whether the classes are what the engines rely on: a field of contiguous
// bits that the test never reads, a band of its low bits, a base inside
// it, and classes no word belongs to twice.
constexpr bool well_formed(const WordRule& rule) {
  if (rule.class_count < 1 || rule.class_count > 2) return false;
  for (uint32_t i = 0; i < rule.class_count; ++i) {
    const WordClass& c = rule.classes[i];
    if ((c.mask & c.field) != 0 || (c.value & ~c.mask) != 0) return false;
    if (c.unit == 0 || (c.unit & (c.unit - 1)) != 0) return false;
    // Contiguous from `unit` up: field + unit is a power of two (or wraps to 0).
    const uint32_t top = c.field + c.unit;
    if ((c.field & (c.unit - 1)) != 0 || (top & (top - 1)) != 0) return false;
    const uint32_t band_top = c.band + c.unit;
    if ((c.band & ~c.field) != 0 || (c.band & (c.unit - 1)) != 0 || (c.band & c.unit) == 0 ||
        (band_top & (band_top - 1)) != 0) {
      return false;
    }
    if ((c.base & ~c.field) != 0) return false;
  }
  if (rule.class_count == 2) {
    const WordClass& a = rule.classes[0];
    const WordClass& b = rule.classes[1];
    // Disjoint: the two tests disagree on a bit both read.
    if (((a.value ^ b.value) & a.mask & b.mask) == 0) return false;
  }
  return true;
}

// 32-bit ARM: BL, condition always, its imm24 modulo 2^24; B, condition
// always, backward beyond 1024 words: its imm24 read as signed within
// [-2^21 - 1024, -1024), moved within that band.
inline constexpr WordRule kArmWords{
    ByteOrder::little,
    2,
    {word_class(0xFF000000u, 0xEB000000u, 0, 24, 24, 0),
     word_class(0xFF000000u, 0xEA000000u, 0, 24, 21, -(int64_t{1} << 21) - 1024)},
    false};

// PowerPC, big-endian: bl (opcode 18 with LK set, AA clear), its 24-bit
// word count in bits 2-25 modulo 2^24.
inline constexpr WordRule kPpcWords{
    ByteOrder::big, 1, {word_class(0xFC000003u, 0x48000001u, 2, 24, 24, 0), {}}, false};

// 64-bit PowerPC, little-endian: bl as above, and the TOC pairs.
inline constexpr WordRule kPpc64leWords{
    ByteOrder::little, 1, {word_class(0xFC000003u, 0x48000001u, 2, 24, 24, 0), {}}, true};

// SPARC: CALL, its 30-bit word count read as signed within [-2^22, 2^22),
// moved within that range modulo 2^23.
inline constexpr WordRule kSparcWords{
    ByteOrder::big,
    1,
    {word_class(0xC0000000u, 0x40000000u, 0, 30, 23, -(int64_t{1} << 22)), {}},
    false};

static_assert(well_formed(kArmWords) && well_formed(kPpcWords) && well_formed(kPpc64leWords) &&
                  well_formed(kSparcWords),
              "the word rules are what the engines rely on");

namespace {

// The TOC pair's halves: addis r2,r12,hi and addi r2,r2,lo.
constexpr uint32_t kTocHigh = 0x3C4C0000u, kTocLow = 0x38420000u, kHalf = 0xFFFF0000u;

// Whether a word of class c has its field in the band.
inline bool in_band(uint32_t w, const WordClass& c) {
  return ((w - c.base) & c.field & (c.field ^ c.band)) == 0;
}

// A word of class c moved by d words, or w itself when its field lies
// outside the band; w must be of the class.
template <Direction direction>
inline uint32_t move_in_band(uint32_t w, const WordClass& c, uint32_t d) {
  if (!in_band(w, c)) return w;
  const uint32_t u = (w - c.base) & c.field;
  const uint32_t step = d * c.unit;
  const uint32_t moved = (direction == Direction::encode ? u + step : u - step) & c.band;
  return (w & ~c.field) | ((moved + c.base) & c.field);
}

// The word at stream offset p (modulo 2^32), converted by its class; a
// TOC pair is not a class and is left to convert_pair.
template <Direction direction>
inline uint32_t convert_class_word(uint32_t w, uint32_t p, const WordRule& rule) {
  for (uint32_t i = 0; i < rule.class_count; ++i) {
    const WordClass& c = rule.classes[i];
    if ((w & c.mask) == c.value) return move_in_band<direction>(w, c, p >> 2);
  }
  return w;
}

// Whether a class of `rule` converts w (a TOC pair is not a class).
inline bool class_converts(uint32_t w, const WordRule& rule) {
  for (uint32_t i = 0; i < rule.class_count; ++i) {
    const WordClass& c = rule.classes[i];
    if ((w & c.mask) == c.value) return in_band(w, c);
  }
  return false;
}

inline bool is_toc_high(uint32_t w) {
  return (w & kHalf) == kTocHigh;
}

inline bool is_toc_low(uint32_t w) {
  return (w & kHalf) == kTocLow;
}

// The pair hi at p, lo at p + 4, moved by p.
template <Direction direction>
inline void convert_pair(uint32_t& hi, uint32_t& lo, uint32_t p) {
  const uint32_t off = (hi << 16) + static_cast<uint32_t>(static_cast<int32_t>(lo << 16) >> 16);
  const uint32_t a = direction == Direction::encode ? off + p : off - p;
  hi = (hi & kHalf) | (((a + 0x8000u) >> 16) & 0xFFFFu);
  lo = (lo & kHalf) | (a & 0xFFFFu);
}

template <ByteOrder order>
inline uint32_t load_word(const uint8_t* p) {
  return order == ByteOrder::little ? load_le32(p) : load_be32(p);
}

template <ByteOrder order>
inline void store_word(uint8_t* p, uint32_t w) {
  if (order == ByteOrder::little) {
    store_le32(p, w);
  } else {
    store_be32(p, w);
  }
}

// Whether a class moves its whole field (base 0, the band all of it): the
// engines then need no band test.
constexpr bool full_band(const WordClass& c) {
  return c.band == c.field && c.base == 0;
}

// What the engines specialise on, known from the rule before a block is
// converted: how many classes, which of them move their whole field, and
// whether TOC pairs convert.
template <uint32_t Classes, bool Full0, bool Full1, bool Pairs>
struct WordShape {
  static constexpr uint32_t classes = Classes;
  static constexpr bool full0 = Full0;
  static constexpr bool full1 = Full1;
  static constexpr bool pairs = Pairs;
};

// A word of class c moved by d words; `full` as full_band(c) says.
template <Direction direction, bool full>
inline uint32_t move_class_word(uint32_t w, const WordClass& c, uint32_t d) {
  if (full) {
    const uint32_t step = d * c.unit;
    const uint32_t moved = direction == Direction::encode ? w + step : w - step;
    return (w & ~c.field) | (moved & c.field);
  }
  return move_in_band<direction>(w, c, d);
}

// convert_class_word for a rule of the shape.
template <Direction direction, class Shape>
inline uint32_t convert_shaped_word(uint32_t w, uint32_t p, const WordRule& rule) {
  const WordClass& c0 = rule.classes[0];
  if ((w & c0.mask) == c0.value) return move_class_word<direction, Shape::full0>(w, c0, p >> 2);
  if (Shape::classes == 2) {
    const WordClass& c1 = rule.classes[1];
    if ((w & c1.mask) == c1.value) return move_class_word<direction, Shape::full1>(w, c1, p >> 2);
  }
  return w;
}

// Converts the words wholly inside data[at, size), `at` on the grid at
// stream offset offset + at, and returns where the first word not final
// begins: the first not wholly inside, or an addis whose partner is not.
template <Direction direction, ByteOrder order, class Shape>
inline uint32_t convert_shaped_words_scalar(uint8_t* data, uint32_t at, uint32_t size,
                                            uint32_t offset, const WordRule& rule) {
  for (; size - at >= 4; at += 4) {
    uint32_t w = load_word<order>(data + at);
    if (Shape::pairs && is_toc_high(w)) {
      if (size - at < 8) return at;
      uint32_t lo = load_word<order>(data + at + 4);
      if (is_toc_low(lo)) {
        convert_pair<direction>(w, lo, offset + at);
        store_word<order>(data + at, w);
        store_word<order>(data + at + 4, lo);
        at += 4;
      }
      continue;
    }
    store_word<order>(data + at, convert_shaped_word<direction, Shape>(w, offset + at, rule));
  }
  return at;
}

// The pair whose addis is at data[at], if data[at + 4] holds its addi,
// converted in place; the caller knows that both words are in the block.
template <Direction direction, ByteOrder order>
inline void convert_pair_at(uint8_t* data, uint32_t at, uint32_t offset) {
  uint32_t hi = load_word<order>(data + at);
  uint32_t lo = load_word<order>(data + at + 4);
  if (!is_toc_low(lo)) return;
  convert_pair<direction>(hi, lo, offset + at);
  store_word<order>(data + at, hi);
  store_word<order>(data + at + 4, lo);
}

// Where the grid puts the first word of a block whose data[0] is at stream
// offset `offset`, as for ARM64: the bytes before it end a word that began
// before the stream, and stay.
inline uint32_t first_word_at(uint32_t offset) {
  return (0u - offset) & 3u;
}

// The block conversion for an engine whose `Words` converts from a grid
// index on and returns where it stopped, as convert_shaped_words_scalar
// does.
template <Direction direction, ByteOrder order,
          uint32_t (*Words)(uint8_t*, uint32_t, uint32_t, uint32_t, const WordRule&)>
inline uint32_t convert_word_block(uint8_t* data, uint32_t size, uint32_t offset,
                                   const WordRule& rule) {
  const uint32_t first = first_word_at(offset);
  if (size <= first) return size;
  return Words(data, first, size, offset, rule);
}

// A word engine's entry, from its `Words`: a template over the direction,
// the byte order and the shape whose run() converts as
// convert_shaped_words_scalar does. Each rule runs the instance of its
// shape.
template <template <Direction, ByteOrder, class> class Words, Direction d, ByteOrder o, class Shape>
uint32_t run_shaped(uint8_t* data, uint32_t size, uint32_t offset, const WordRule& rule) {
  return convert_word_block<d, o, Words<d, o, Shape>::run>(data, size, offset, rule);
}

template <template <Direction, ByteOrder, class> class Words, Direction d, ByteOrder o, uint32_t C,
          bool P>
uint32_t run_fields(uint8_t* data, uint32_t size, uint32_t offset, const WordRule& rule) {
  const bool f0 = full_band(rule.classes[0]);
  if constexpr (C == 1) {
    return f0 ? run_shaped<Words, d, o, WordShape<1, true, false, P>>(data, size, offset, rule)
              : run_shaped<Words, d, o, WordShape<1, false, false, P>>(data, size, offset, rule);
  } else {
    const bool f1 = full_band(rule.classes[1]);
    if (f0) {
      return f1 ? run_shaped<Words, d, o, WordShape<2, true, true, P>>(data, size, offset, rule)
                : run_shaped<Words, d, o, WordShape<2, true, false, P>>(data, size, offset, rule);
    }
    return f1 ? run_shaped<Words, d, o, WordShape<2, false, true, P>>(data, size, offset, rule)
              : run_shaped<Words, d, o, WordShape<2, false, false, P>>(data, size, offset, rule);
  }
}

template <template <Direction, ByteOrder, class> class Words, Direction d, ByteOrder o>
uint32_t run_ordered(uint8_t* data, uint32_t size, uint32_t offset, const WordRule& rule) {
  if (rule.class_count == 2) {
    return rule.toc_pairs ? run_fields<Words, d, o, 2, true>(data, size, offset, rule)
                          : run_fields<Words, d, o, 2, false>(data, size, offset, rule);
  }
  return rule.toc_pairs ? run_fields<Words, d, o, 1, true>(data, size, offset, rule)
                        : run_fields<Words, d, o, 1, false>(data, size, offset, rule);
}

template <template <Direction, ByteOrder, class> class Words>
uint32_t convert_words_with(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const WordRule& rule) {
  constexpr Direction E = Direction::encode, D = Direction::decode;
  constexpr ByteOrder L = ByteOrder::little, B = ByteOrder::big;
  if (rule.order == L) {
    return direction == E ? run_ordered<Words, E, L>(data, size, offset, rule)
                          : run_ordered<Words, D, L>(data, size, offset, rule);
  }
  return direction == E ? run_ordered<Words, E, B>(data, size, offset, rule)
                        : run_ordered<Words, D, B>(data, size, offset, rule);
}

// The portable engine's words.
template <Direction direction, ByteOrder order, class Shape>
struct ScalarWords {
  static uint32_t run(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset,
                      const WordRule& rule) {
    return convert_shaped_words_scalar<direction, order, Shape>(data, at, size, offset, rule);
  }
};

}  // namespace
}  // namespace branchconv
