// The ARM64 rule on one word, and the block loop every ARM64 engine shares;
// private to the filter.
//
// The stream is 32-bit little-endian words on the grid of stream offsets
// p = 0 mod 4. A word whose four bytes are all in the stream converts on its
// own, with nothing carried from the words around it:
//   BL   (w & FC000000) = 94000000: imm26 moves by p >> 2, modulo 2^26;
//   ADRP (w & 9F000000) = 90000000, with the signed 21-bit page count imm
//        (immlo = bits 30:29 low, immhi = bits 23:5 high) in [-2^17, 2^17):
//        imm moves by p >> 12 and is wrapped back into [-2^17, 2^17)
//        modulo 2^18, every other bit kept;
// every other word stays. Both maps are one to one on the words they
// convert, and encode and decode undo each other.
//
// Only p mod 2^30 enters a result (p >> 2 modulo 2^26 and p >> 12 modulo
// 2^18), so the engines take offsets modulo 2^32, which is exact.
//
// A vector engine converts whole runs of words in its width and hands the
// rest to convert_words_scalar; like the x86 kernels, everything here has
// internal linkage so that no inline function built with one engine's
// instruction set is merged into another's.
#pragma once

#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "direction.h"

namespace branchconv {
namespace {

constexpr uint32_t kBlMask = 0xFC000000u, kBl = 0x94000000u, kBlImm = 0x03FFFFFFu;
constexpr uint32_t kAdrpMask = 0x9F000000u, kAdrp = 0x90000000u;
constexpr uint32_t kImmLo = 0x60000000u;  // bits 30:29, the page count's low 2 bits
constexpr uint32_t kImmHi = 0x00FFFFE0u;  // bits 23:5, its high 19 bits

// The word at stream offset p (modulo 2^32), converted.
template <Direction direction>
inline uint32_t convert_word(uint32_t w, uint32_t p) {
  if ((w & kBlMask) == kBl) {
    const uint32_t delta = p >> 2;
    const uint32_t i = direction == Direction::encode ? w + delta : w - delta;
    return kBl | (i & kBlImm);
  }
  if ((w & kAdrpMask) == kAdrp) {
    // The 21-bit page count as an unsigned pattern; it lies in [-2^17, 2^17)
    // exactly when adding 2^17 modulo 2^21 leaves it below 2^18.
    const uint32_t imm = ((w & kImmLo) >> 29) | ((w & kImmHi) >> 3);
    if (((imm + 0x20000u) & 0x1FFFFFu) >= 0x40000u) return w;
    const uint32_t delta = p >> 12;
    const uint32_t moved = direction == Direction::encode ? imm + delta : imm - delta;
    // wrap18, sign-extended to 21 bits: bits 20:18 copy bit 17.
    const uint32_t v = (((moved + 0x20000u) & 0x3FFFFu) - 0x20000u) & 0x1FFFFFu;
    return (w & ~(kImmLo | kImmHi)) | ((v & 3u) << 29) | ((v >> 2) << 5);
  }
  return w;
}

// Where the grid puts the first word of a block whose data[0] is at stream
// offset `offset`: the bytes before it end a word that began before the
// stream or the block, and are never converted here.
inline uint32_t first_word(uint32_t offset) {
  return (0u - offset) & 3u;
}

// Converts the words wholly inside data[at, size), `at` on the grid at
// stream offset offset + at, and returns where the first word not wholly
// inside begins.
template <Direction direction>
inline uint32_t convert_words_scalar(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  for (; size - at >= 4; at += 4) {
    store_le32(data + at, convert_word<direction>(load_le32(data + at), offset + at));
  }
  return at;
}

// The block conversion for an engine whose `Words` converts the whole words
// from a grid index on and returns where it stopped, as convert_words_scalar
// does. A block starts off the grid only where its stream began off it (the
// stream and the part call start every later block where a word begins), so
// the bytes before its first word belong to a word that is not wholly in
// the stream: they stay, and are final at once, with the words after them
// or, in a block that ends before its first word, on their own.
template <Direction direction, uint32_t (*Words)(uint8_t*, uint32_t, uint32_t, uint32_t)>
inline uint32_t convert_arm64_block(uint8_t* data, uint32_t size, uint32_t offset) {
  const uint32_t first = first_word(offset);
  if (size <= first) return size;
  return Words(data, first, size, offset);
}

}  // namespace
}  // namespace branchconv
