// The advice on which rule helps a block: clear answers on built blocks and
// on real code, the estimate's counts, and every error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "advice_grid.h"
#include "advice_grid2.h"
#include "advice_riscv.h"
#include "branchconv/branchconv.h"
#include "dispatch.h"
#include "riscv_model.h"
#include "rule_table.h"
#include "rules/grid2/thumb_shape.h"
#include "s390x_model.h"
#include "test_data.h"
#include "thumb_model.h"

namespace branchconv {
namespace {

using testing::Bytes;

void put_le32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Filler without E8 or E9: bytes no x86 rule tests.
uint8_t filler_byte(std::mt19937& rng) {
  uint8_t b;
  do b = static_cast<uint8_t>(rng());
  while ((b & 0xFE) == 0xE8);
  return b;
}

// A CALL with displacement d at `at`, after one of four moves of an
// argument into place in the three bytes before it: calls to one function
// from many places repeat with the code before them, as a compressor's
// matches need. With `moved` false the filler before it stays; the move
// is drawn either way, so that both place the same calls.
void put_x86_call(Bytes& out, size_t at, uint32_t d, std::mt19937& rng, bool moved = true) {
  static constexpr uint8_t kMoves[4][3] = {
      {0x48, 0x89, 0xC7}, {0x48, 0x89, 0xDF}, {0x4C, 0x89, 0xE7}, {0x48, 0x8B, 0x3B}};
  const uint8_t* move = kMoves[rng() % 4];
  if (moved) std::copy(move, move + 3, out.begin() + static_cast<std::ptrdiff_t>(at - 3));
  out[at] = 0xE8;
  put_le32(out, at + 1, d);
}

// x86 code as the rules see it: a CALL every 8 to 23 bytes among filler.
// Each calls one of `targets` functions spread over the block, or, with
// `unlinked`, has the zero displacement of an object not yet linked; with
// `moved` false, no call has a move before it.
Bytes x86_calls(size_t length, int targets, bool unlinked, uint32_t seed, bool moved = true) {
  std::mt19937 rng(seed);
  Bytes out(length);
  for (auto& b : out) b = filler_byte(rng);
  for (size_t at = 16; at + 5 <= length; at += 8 + rng() % 16) {
    const uint32_t target = static_cast<uint32_t>((rng() % targets) * (length / targets));
    put_x86_call(out, at, unlinked ? 0u : target - static_cast<uint32_t>(at + 5), rng, moved);
  }
  return out;
}

// ARM64 code as its rule sees it: a BL every 2 to 5 words, each to one of
// `targets` functions, among words that are neither BL nor ADRP.
Bytes arm64_calls(size_t length, int targets, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(length);
  for (size_t at = 0; at + 4 <= length; at += 4) {
    uint32_t w;
    do w = static_cast<uint32_t>(rng());
    while ((w & 0xFC000000u) == 0x94000000u || (w & 0x9F000000u) == 0x90000000u);
    put_le32(out, at, w);
  }
  for (size_t at = 64; at + 4 <= length; at += 4 * (2 + rng() % 4)) {
    const uint32_t target = static_cast<uint32_t>((rng() % targets) * (length / targets)) & ~3u;
    put_le32(out, at, 0x94000000u | (((target - static_cast<uint32_t>(at)) >> 2) & 0x03FFFFFFu));
  }
  return out;
}

// The code of a word rule's machine as its rule sees it: a call every 2
// to 5 words from 72 KiB on, each to one of `targets` functions in the
// first 64 KiB, by the rule's class `which` (its field then lies in the
// band: ARM's B class calls backward beyond 1024 words), or by TOC pairs
// at each function's start for `which` = -1, all of one TOC; among words
// that no rule on the grid would list, in either byte order.
Bytes word_calls(int rule, int which, size_t length, int targets, uint32_t seed) {
  std::mt19937 rng(seed);
  const WordRule& words = *kRules[rule].rule.words;
  const bool big = words.order == ByteOrder::big;
  Bytes out(length);
  const auto put = [&out, big](size_t at, uint32_t w) {
    for (size_t b = 0; b < 4; ++b) out[at + b] = static_cast<uint8_t>(w >> (8 * (big ? 3 - b : b)));
  };
  const auto listed = [](uint32_t w) {
    for (int i = 0; i < kGridRules; ++i) {
      const GridTest t = grid_test(kRules[kGridRuleNumbers.of[i]].rule);
      const uint32_t v = t.order == ByteOrder::big ? __builtin_bswap32(w) : w;
      for (uint32_t c = 0; c < t.class_count; ++c) {
        if ((v & t.classes[c].mask) == t.classes[c].value) return true;
      }
      if (t.toc_pairs && ((v >> 16) == 0x3C4C || (v >> 16) == 0x3842)) return true;
    }
    return false;
  };
  for (size_t at = 0; at + 4 <= length; at += 4) {
    uint32_t w;
    do w = static_cast<uint32_t>(rng());
    while (listed(w));
    for (size_t b = 0; b < 4; ++b) out[at + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  const auto target = [&] { return static_cast<uint32_t>((rng() % targets) * (65536 / targets)); };
  if (which < 0) {
    constexpr uint32_t kToc = 0x00108000u;
    for (size_t f = 0; f < static_cast<size_t>(targets); ++f) {
      const auto at = static_cast<uint32_t>(f * (65536 / targets));
      const uint32_t off = kToc - at;
      put(at, 0x3C4C0000u | (((off + 0x8000u) >> 16) & 0xFFFFu));
      put(at + 4, 0x38420000u | (off & 0xFFFFu));
    }
    return out;
  }
  const WordClass& c = words.classes[which];
  for (size_t at = 72 * 1024; at + 4 <= length; at += 4 * (2 + rng() % 4)) {
    const uint32_t f = (target() - static_cast<uint32_t>(at)) >> 2;
    put(at, c.value | ((f * c.unit) & c.field));
  }
  return out;
}

// A RISC-V JAL of rd with the 20-bit offset field o (J-type: o[19] in bit
// 31, o[9:0] in 30:21, o[10] in 20, o[18:11] in 19:12).
uint32_t riscv_jal(uint32_t rd, uint32_t o) {
  return ((o >> 19) & 1u) << 31 | (o & 0x3FFu) << 21 | ((o >> 10) & 1u) << 20 |
         ((o >> 11) & 0xFFu) << 12 | rd << 7 | 0x6Fu;
}

// RISC-V code as its rule sees it: a call every 2 to 5 instructions to
// one of `targets` functions spread over the block, by JAL ra or, with
// `far`, by an AUIPC ra and JALR ra pair; with `unlinked`, each has the
// zero offset of an object not yet linked. Among them ADDs and 16-bit
// instructions, which the rule leaves, and the walk's positions run
// through the whole block.
Bytes riscv_calls(size_t length, int targets, bool far, bool unlinked, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(length, 0);
  const auto put16 = [&out](size_t at, uint32_t h) {
    out[at] = static_cast<uint8_t>(h);
    out[at + 1] = static_cast<uint8_t>(h >> 8);
  };
  size_t at = 0, until_call = 2;
  while (at + 8 <= length) {
    if (until_call-- > 0) {
      const auto w = static_cast<uint32_t>(rng());
      if (w % 3 == 0) {
        put16(at, (w >> 8) & ~3u);  // a 16-bit instruction: length bits other than 11
        at += 2;
      } else {
        put_le32(out, at, (w & ~0x7Fu) | 0x33u);  // an ADD or another OP
        at += 4;
      }
      continue;
    }
    until_call = 1 + rng() % 4;
    const auto target = static_cast<uint32_t>((rng() % targets) * (length / targets)) & ~1u;
    const uint32_t off = unlinked ? 0u : target - static_cast<uint32_t>(at);
    if (!far) {
      put_le32(out, at, riscv_jal(1, (off >> 1) & 0xFFFFFu));
      at += 4;
      continue;
    }
    put_le32(out, at, ((off + 0x800u) & 0xFFFFF000u) | 0x097u);  // AUIPC ra, hi
    put_le32(out, at + 4, (off & 0xFFFu) << 20 | 0x80E7u);       // JALR ra, lo(ra)
    at += 8;
  }
  return out;
}

void put_le16(Bytes& out, size_t at, uint32_t h) {
  out[at] = static_cast<uint8_t>(h);
  out[at + 1] = static_cast<uint8_t>(h >> 8);
}

// The two halfwords of a Thumb-2 BL (kind 0xD000), BLX (0xC000) or B.W
// (0x9000) with the 24-bit offset o, h1 in the low 16 bits.
uint32_t thumb_branch(uint32_t kind, uint32_t o) {
  uint32_t h1 = 0xF000u, h2 = kind;
  ThumbShape::scatter(o & 0xFFFFFFu, h1, h2);
  return h1 | h2 << 16;
}

// Halfwords dense in the pieces the rules on the 2-byte grid test: Thumb-2
// first halves and BL, BLX and B.W second halves (B.W's offsets often at
// its band's edges), s390x's first bytes with every x and operands whose
// top byte is 0x00 or 0xFF, so that matches overlap and straddle every
// group and stretch.
Bytes grid2_halves(std::mt19937& rng, size_t length) {
  Bytes out(length);
  const uint32_t edges[] = {0xEFFEFFu, 0xEFFF00u, 0xFFFEFFu, 0xFFFF00u, 0xFFFFFFu, 0xEFFEFEu};
  for (size_t at = 0; at + 2 <= length; at += 2) {
    const auto r = static_cast<uint32_t>(rng());
    switch (r % 8) {
      case 0:
        put_le16(out, at, 0xF000u | (r >> 8 & 0x7FFu));  // a Thumb-2 first half
        break;
      case 1:
        put_le16(out, at, (0x9000u + (r >> 8 & 3u) * 0x1000u) | (r >> 12 & 0x2FFFu));  // h2
        break;
      case 2:
        if (at + 4 <= length) {
          put_le32(out, at, thumb_branch(0x9000u, edges[(r >> 8) % 6]));
          at += 2;
        }
        break;
      case 3:  // an s390x first byte (C0, C2, C4, C6) and any x
        put_le16(out, at, (0xC0u + (r >> 8 & 3u) * 2u) | (r >> 16 & 0xFFu) << 8);
        break;
      case 4:  // an operand's top byte, in s390x's range or not
        put_le16(out, at, ((r >> 8) % 3 == 0 ? 0x01u : (r >> 8 & 1u) * 0xFFu) | (r & 0xFF00u));
        break;
      default:
        put_le16(out, at, r >> 8);
    }
  }
  if (length % 2 != 0) out[length - 1] = 0xF0;
  return out;
}

// A halfword that neither rule on the 2-byte grid looks at twice: no
// Thumb-2 first half, no s390x first byte.
uint32_t grid2_filler(std::mt19937& rng) {
  uint32_t h;
  do h = static_cast<uint32_t>(rng()) & 0xFFFFu;
  while ((h & 0xF800u) == 0xF000u || (h & 0xF9u) == 0xC0u);
  return h;
}

// Thumb-2 code as its rule sees it: a BL every 2 to 5 halfwords, to one of
// `targets` functions spread over the block, or with `unlinked` the offset
// of an object not yet linked (-2 halfwords: the addend -4 of its
// relocation), among other halfwords.
Bytes thumb_calls(size_t length, int targets, bool unlinked, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(length);
  for (size_t at = 0; at + 2 <= length; at += 2) put_le16(out, at, grid2_filler(rng));
  for (size_t at = 64; at + 4 <= length; at += 2 * (2 + rng() % 4)) {
    const auto target = static_cast<uint32_t>((rng() % targets) * (length / targets)) & ~1u;
    const uint32_t o = unlinked ? 0xFFFFFEu : (target - static_cast<uint32_t>(at + 4)) >> 1;
    put_le32(out, at, thumb_branch(0xD000u, o));
    at += 2;
  }
  return out;
}

// s390x code as its rule sees it: a BRASL %r14 every 8 to 20 bytes, to one
// of `targets` functions spread over the block, or with `unlinked` the
// zero operand of an object not yet linked, among other halfwords.
Bytes s390x_calls(size_t length, int targets, bool unlinked, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(length);
  for (size_t at = 0; at + 2 <= length; at += 2) put_le16(out, at, grid2_filler(rng));
  for (size_t at = 64; at + 6 <= length; at += 6 + 2 * (1 + rng() % 7)) {
    const auto target = static_cast<uint32_t>((rng() % targets) * (length / targets)) & ~1u;
    const int32_t halves =
        unlinked ? 0 : (static_cast<int32_t>(target) - static_cast<int32_t>(at)) / 2;
    out[at] = 0xC0;
    out[at + 1] = 0xE5;
    for (size_t b = 0; b < 4; ++b) {
      out[at + 2 + b] = static_cast<uint8_t>(static_cast<uint32_t>(halves) >> (24 - 8 * b));
    }
  }
  return out;
}

Bytes random_bytes(size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(length);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

branchconv_estimate estimate(const Bytes& block, branchconv_rule rule, uint64_t offset = 0) {
  branchconv_estimate e;
  std::memset(&e, 0xA5, sizeof e);
  EXPECT_EQ(branchconv_estimate_rule(block.data(), block.size(), offset, rule, &e), BRANCHCONV_OK);
  return e;
}

const char* name_of(int advice) {
  if (advice == BRANCHCONV_NO_RULE) return "none";
  const RuleEntry* entry = find_rule(advice);
  return entry != nullptr ? entry->name : "error";
}

struct ClearCase {
  const char* what;
  Bytes block;
  std::vector<int> answers;  // any of these is right
};

TEST(Advice, ClearBlocksGetTheirRule) {
  const std::vector<ClearCase> cases = {
      {"calls to 64 functions from all over 1 MiB",
       x86_calls(1 << 20, 64, false, 1),
       {BRANCHCONV_PLAIN, BRANCHCONV_ZONED}},
      {"calls to 16 functions in 64 KiB", x86_calls(1 << 16, 16, false, 2), {BRANCHCONV_PLAIN}},
      {"real x86-64 code", testing::x86_code(), {BRANCHCONV_PLAIN, BRANCHCONV_ZONED}},
      {"unlinked calls, every displacement zero",
       x86_calls(1 << 20, 1, true, 3),
       {BRANCHCONV_NO_RULE}},
      {"random bytes", random_bytes(1 << 20, 4), {BRANCHCONV_NO_RULE}},
      {"zeros", Bytes(1 << 20, 0), {BRANCHCONV_NO_RULE}},
      {"E8 00 00 00 00 over and over",
       [] {
         Bytes b(1 << 16);
         for (size_t i = 0; i < b.size(); ++i) b[i] = i % 5 == 0 ? 0xE8 : 0;
         return b;
       }(),
       {BRANCHCONV_NO_RULE}},
      {"BL to 64 functions from all over 1 MiB", arm64_calls(1 << 20, 64, 5), {BRANCHCONV_ARM64}},
      {"real aarch64 code", testing::aarch64_code(), {BRANCHCONV_ARM64}},
      {"ARM BL to 64 functions", word_calls(BRANCHCONV_ARM, 0, 1 << 20, 64, 6), {BRANCHCONV_ARM}},
      {"ARM B back to 64 functions",
       word_calls(BRANCHCONV_ARM, 1, 1 << 20, 64, 7),
       {BRANCHCONV_ARM}},
      {"PowerPC bl to 64 functions",
       word_calls(BRANCHCONV_PPC, 0, 1 << 20, 64, 8),
       {BRANCHCONV_PPC}},
      {"ppc64le bl to 64 functions",
       word_calls(BRANCHCONV_PPC64LE, 0, 1 << 20, 64, 9),
       {BRANCHCONV_PPC64LE}},
      {"ppc64le TOC pairs of 1024 functions",
       word_calls(BRANCHCONV_PPC64LE, -1, 1 << 20, 1024, 10),
       {BRANCHCONV_PPC64LE}},
      {"SPARC CALL to 64 functions",
       word_calls(BRANCHCONV_SPARC, 0, 1 << 20, 64, 11),
       {BRANCHCONV_SPARC}},
      {"real riscv64 code", testing::riscv64_code(), {BRANCHCONV_RISCV}},
      {"RISC-V JAL ra to 64 functions from all over 1 MiB",
       riscv_calls(1 << 20, 64, false, false, 19),
       {BRANCHCONV_RISCV}},
      {"RISC-V AUIPC and JALR pairs to 64 functions",
       riscv_calls(1 << 20, 64, true, false, 20),
       {BRANCHCONV_RISCV}},
      {"unlinked RISC-V calls, every offset zero",
       riscv_calls(1 << 20, 1, false, true, 21),
       {BRANCHCONV_NO_RULE}},
      {"unlinked RISC-V pairs, every offset zero",
       riscv_calls(1 << 20, 1, true, true, 22),
       {BRANCHCONV_NO_RULE}},
      {"real armhf code", testing::armhf_code(), {BRANCHCONV_THUMB}},
      {"Thumb-2 BL to 64 functions from all over 1 MiB",
       thumb_calls(1 << 20, 64, false, 27),
       {BRANCHCONV_THUMB}},
      {"unlinked Thumb-2 calls, every offset the addend's",
       thumb_calls(1 << 20, 1, true, 28),
       {BRANCHCONV_NO_RULE}},
      {"real s390x code", testing::s390x_code(), {BRANCHCONV_S390X}},
      {"s390x BRASL to 64 functions from all over 1 MiB",
       s390x_calls(1 << 20, 64, false, 29),
       {BRANCHCONV_S390X}},
      {"unlinked s390x calls, every operand zero",
       s390x_calls(1 << 20, 1, true, 30),
       {BRANCHCONV_NO_RULE}},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int got = branchconv_recommend(c.block.data(), c.block.size(), 0);
    EXPECT_NE(std::find(c.answers.begin(), c.answers.end(), got), c.answers.end())
        << "got " << name_of(got);
  }
}

TEST(Advice, EstimatesCountWhatRepeats) {
  const Bytes linked = x86_calls(1 << 20, 64, false, 1);
  const branchconv_estimate plain = estimate(linked, BRANCHCONV_PLAIN);
  // Every CALL converts, and all but the first to each function repeat.
  EXPECT_GT(plain.converted, 50000u);
  EXPECT_GT(plain.new_repeats, plain.converted * 9 / 10);
  EXPECT_LT(plain.lost_repeats, plain.converted / 20);
  EXPECT_GT(plain.saved_bytes, 0);
  // The counts are classes of what converts.
  EXPECT_LE(plain.new_repeats + plain.lost_repeats + plain.kept_repeats, plain.converted);
  EXPECT_EQ(plain.reserved[0] | plain.reserved[1], 0u);

  const Bytes unlinked = x86_calls(1 << 20, 1, true, 3);
  const branchconv_estimate lost = estimate(unlinked, BRANCHCONV_PLAIN);
  EXPECT_GT(lost.lost_repeats, lost.converted * 9 / 10);
  EXPECT_LT(lost.saved_bytes, 0);
  // The zoned rule keeps displacement 0 as it is.
  const branchconv_estimate kept = estimate(unlinked, BRANCHCONV_ZONED);
  EXPECT_EQ(kept.converted, 0u);
  EXPECT_EQ(kept.saved_bytes, 0);

  const Bytes arm64 = arm64_calls(1 << 20, 64, 5);
  const branchconv_estimate bl = estimate(arm64, BRANCHCONV_ARM64);
  // 75 000 calls in a MiB fill the set of seen values more than real code
  // does, and some new repeats pass for kept ones.
  EXPECT_GT(bl.new_repeats, bl.converted * 3 / 4);
  EXPECT_GT(bl.saved_bytes, 0);
  // The x86 rules find next to nothing there worth converting.
  EXPECT_LT(estimate(arm64, BRANCHCONV_PLAIN).saved_bytes, bl.saved_bytes / 100);
}

// An x86 value repeats only with the three bytes before its opcode, the
// run a compressor's match takes: the same calls to 64 functions, after
// argument moves that repeat and after filler that does not.
TEST(Advice, X86ValuesRepeatOnlyWithTheCodeBeforeThem) {
  for (const bool unlinked : {false, true}) {
    SCOPED_TRACE(unlinked ? "unlinked" : "linked");
    const Bytes moved = x86_calls(1 << 20, 64, unlinked, 61, true);
    const Bytes bare = x86_calls(1 << 20, 64, unlinked, 61, false);
    const branchconv_estimate with = estimate(moved, BRANCHCONV_PLAIN);
    const branchconv_estimate without = estimate(bare, BRANCHCONV_PLAIN);
    ASSERT_EQ(with.converted, without.converted);
    // Filler before a call makes about as many repeats as the set's
    // false ones, a fifth or so of 67 000 calls in a MiB.
    const uint64_t repeats = unlinked ? with.lost_repeats : with.new_repeats;
    const uint64_t bare_repeats = unlinked ? without.lost_repeats : without.new_repeats;
    EXPECT_GT(repeats, with.converted * 9 / 10);
    EXPECT_LT(bare_repeats, with.converted / 3);
    if (!unlinked) {
      EXPECT_EQ(branchconv_recommend(bare.data(), bare.size(), 0), BRANCHCONV_NO_RULE)
          << "saved " << without.saved_bytes;
    }
  }
}

// Words of every rule on the 4-byte grid (ARM64's and the word rules'),
// each in its rule's byte order: of each class, in its band, out of it and
// at its edges, and TOC pairs, whole and halves alone, among other words.
Bytes grid_words(std::mt19937& rng, size_t length) {
  Bytes out(length);
  const auto put = [&out](size_t at, uint32_t w, bool big) {
    for (size_t b = 0; b < 4 && at + b < out.size(); ++b) {
      out[at + b] = static_cast<uint8_t>(w >> (8 * (big ? 3 - b : b)));
    }
  };
  for (size_t at = 0; at < length; at += 4) {
    const GridTest test = grid_test(kRules[kGridRuleNumbers.of[rng() % kGridRules]].rule);
    const bool big = test.order == ByteOrder::big;
    uint32_t w = static_cast<uint32_t>(rng());
    const uint32_t pick = rng() % 8;
    if (pick < 5) {
      const WordClass& c = test.classes[pick % test.class_count];
      uint32_t field = w & c.field;
      if (pick == 3) field = c.base + ((rng() & 1) ? 0u : c.band) + (rng() % 3) * c.unit - c.unit;
      if (pick == 4) field = c.base + (w & c.band);
      w = c.value | (w & ~c.mask & ~c.field) | (field & c.field);
    } else if (pick == 5 && test.toc_pairs) {
      w = 0x3C4C0000u | (w & 0xFFFFu);
      if ((rng() & 3) != 0 && at + 4 < length) {
        put(at, w, big);
        at += 4;
        w = 0x38420000u | (static_cast<uint32_t>(rng()) & 0xFFFFu);
      }
    } else if (pick == 6 && test.toc_pairs) {
      w = 0x38420000u | (w & 0xFFFFu);
    }
    put(at, w, big);
  }
  return out;
}

// How many operands (x86), or words and TOC pairs (the rules on the grid),
// converting `block` at `offset` changes: what the estimate's `converted`
// must count. Away from offset 0 every operand, word or pair a rule
// converts changes.
uint64_t changed(const Bytes& block, uint64_t offset, branchconv_rule rule) {
  Bytes out = block;
  size_t final_length = 0;
  EXPECT_EQ(branchconv_convert_part(out.data(), out.size(), offset, BRANCHCONV_ENCODE, rule,
                                    &final_length),
            BRANCHCONV_OK);
  uint64_t count = 0;
  const Rule& r = kRules[rule].rule;
  // RISC-V's conversions are found by its walk, and those of the rules on
  // the 2-byte grid by their scans, which their models count.
  if (r.family == RuleFamily::riscv) return testing::riscv_conversions(block, offset);
  if (r.family == RuleFamily::grid2) {
    switch (r.halves->kind) {
      case Grid2Kind::thumb:
        return testing::thumb_conversions(block, offset);
      case Grid2Kind::s390x:
        return testing::s390x_conversions(block, offset);
    }
  }
  if (r.family != RuleFamily::x86) {
    const bool pairs = r.family == RuleFamily::word && r.words->toc_pairs;
    const bool big = r.family == RuleFamily::word && r.words->order == ByteOrder::big;
    const auto half = [&](size_t at) {  // the word's high 16 bits
      return big ? block[at] << 8 | block[at + 1] : block[at + 3] << 8 | block[at + 2];
    };
    for (size_t at = (0 - offset) & 3; at + 4 <= block.size(); at += 4) {
      const bool pair =
          pairs && half(at) == 0x3C4C && at + 8 <= block.size() && half(at + 4) == 0x3842;
      count += std::memcmp(&block[at], &out[at], pair ? 8 : 4) != 0;
      if (pair) at += 4;
    }
    return count;
  }
  // A converted operand's last byte is never an opcode, and an unconverted
  // one is as it was, so the tested opcodes are the same in both.
  for (size_t c = 0; c + 5 < block.size();) {
    if ((block[c] & 0xFE) != 0xE8) {
      ++c;
      continue;
    }
    count += std::memcmp(&block[c + 1], &out[c + 1], 4) != 0;
    c += 4;
  }
  return count;
}

TEST(Advice, ConvertedCountsWhatTheRuleChanges) {
  std::mt19937 rng(15);
  // Dense random bytes put opcodes and BL and ADRP words everywhere, and
  // grid_words every rule's words, on every edge of the scans' chunks and
  // stretches.
  const Bytes dense = testing::dense_random(rng, 3 * 4096 + 77);
  Bytes words = random_bytes(3 * 4096 + 77, 16);
  for (size_t at = 0; at + 4 <= words.size(); at += 4) {
    words[at + 3] = static_cast<uint8_t>(0x90 + rng() % 8);  // BL or ADRP, mostly
  }
  const Bytes every_rule = grid_words(rng, 3 * 4096 + 77);
  const Bytes x86 = testing::x86_code(), aarch64 = testing::aarch64_code();
  // RISC-V's walk, with instructions across the ends of the scan's groups
  // and stretches; in `shadows` each of those is an ADD whose second half
  // reads as a JAL ra, which a walk out of step would count, among true
  // calls.
  const Bytes riscv = testing::riscv64_code(),
              pairs = riscv_calls(3 * 4096 + 77, 8, true, false, 25);
  Bytes shadows(3 * 4096 + 77, 0);
  for (size_t at = 2; at + 4 <= shadows.size(); at += 4) {
    put_le32(shadows, at, at % 36 == 2 ? riscv_jal(1, static_cast<uint32_t>(at)) : 0x00EF0033u);
  }
  // The 2-byte grid's scans, on their machines' code and on matches dense
  // enough to overlap across every group and stretch.
  const Bytes armhf = testing::armhf_code(), s390x = testing::s390x_code(),
              halves = grid2_halves(rng, 3 * 4096 + 77);
  for (const Bytes* block :
       std::vector<const Bytes*>{&dense, &words, &every_rule, &x86, &aarch64, &riscv, &pairs,
                                 &shadows, &armhf, &s390x, &halves}) {
    for (uint64_t offset : {uint64_t{1} << 20, (uint64_t{1} << 20) + 1, (uint64_t{1} << 20) + 2}) {
      for (const RuleEntry& entry : kRules) {
        const auto rule = static_cast<branchconv_rule>(entry.number);
        SCOPED_TRACE(std::to_string(block->size()) + " bytes at " + std::to_string(offset) +
                     ", rule " + entry.name);
        // The part call tests an opcode only once the byte after its
        // operand is there; the estimate takes each whose operand is.
        const Bytes counted =
            entry.rule.family != RuleFamily::x86 ? *block : Bytes(block->begin(), block->end() - 1);
        EXPECT_EQ(estimate(counted, rule, offset).converted, changed(*block, offset, rule));
      }
    }
  }
}

// Each grid lister of the build lists what the portable one lists: of
// every rule, the same words in the same order, in stretches that start
// and end anywhere on the grid, ending off it too, so that every lane of
// each vector and every tail length is tested.
}  // namespace

void PrintTo(const GridLister* lister, std::ostream* os) {
  *os << lister->name;
}

namespace {

class GridListing : public ::testing::TestWithParam<const GridLister*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs_here()) GTEST_SKIP() << "this host lacks the lister's instruction sets";
  }
};

TEST_P(GridListing, ListsWhatThePortableListerLists) {
  const GridLister& portable = *(grid_listers().end() - 1);
  ASSERT_STREQ(portable.name, "portable");
  std::mt19937 rng(17);
  const Bytes x86 = testing::x86_code(), aarch64 = testing::aarch64_code();
  const struct {
    const char* what;
    Bytes block;
  } blocks[] = {
      {"every rule's words", grid_words(rng, kStretch + 256)},
      {"random bytes", random_bytes(kStretch + 256, 18)},
      {"x86-64 code", Bytes(x86.begin(), x86.begin() + kStretch + 256)},
      {"aarch64 code", Bytes(aarch64.begin(), aarch64.begin() + kStretch + 256)},
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (size_t n = kStretch - 70; n <= kStretch; ++n) lengths.push_back(n);
  static GridLists want, got;  // 10 KiB each
  for (const auto& b : blocks) {
    for (size_t start : {0, 4, 60, 128}) {
      for (size_t length : lengths) {
        SCOPED_TRACE(::testing::Message() << b.what << ", " << length << " bytes from " << start);
        portable.list(b.block.data(), start, start + length, want);
        GetParam()->list(b.block.data(), start, start + length, got);
        for (int i = 0; i < kGridRules; ++i) {
          SCOPED_TRACE(kRules[kGridRuleNumbers.of[i]].name);
          ASSERT_EQ(got.count[i], want.count[i]);
          for (size_t j = 0; j < want.count[i]; ++j) ASSERT_EQ(got.listed[i][j], want.listed[i][j]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryGridLister, GridListing, ::testing::ValuesIn([] {
                           std::vector<const GridLister*> listers;
                           for (const GridLister& lister : grid_listers()) {
                             listers.push_back(&lister);
                           }
                           return listers;
                         }()),
                         [](const auto& info) { return std::string(info.param->name); });

// Each RISC-V lister of the build lists what the portable one lists: the
// same halfwords in the same order, and the same carry for the next
// stretch, from a start on either side of an instruction (carry 0 or 1),
// over every length around a group of 64 halfwords and up to a stretch.
}  // namespace

void PrintTo(const RiscvLister* lister, std::ostream* os) {
  *os << lister->name;
}

namespace {

class RiscvListing : public ::testing::TestWithParam<const RiscvLister*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs_here()) GTEST_SKIP() << "this host lacks the lister's instruction sets";
  }
};

TEST_P(RiscvListing, ListsWhatThePortableListerLists) {
  const RiscvLister& portable = *(riscv_listers().end() - 1);
  ASSERT_STREQ(portable.name, "portable");
  const Bytes riscv = testing::riscv64_code(), x86 = testing::x86_code();
  const struct {
    const char* what;
    Bytes block;
  } blocks[] = {
      {"riscv64 code", Bytes(riscv.begin(), riscv.begin() + kStretch + 256)},
      {"RISC-V calls and pairs", riscv_calls(kStretch + 256, 8, true, false, 23)},
      {"random bytes", random_bytes(kStretch + 256, 24)},
      {"x86-64 code", Bytes(x86.begin(), x86.begin() + kStretch + 256)},
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (size_t n = kStretch - 130; n <= kStretch; ++n) lengths.push_back(n);
  uint16_t want[kRiscvListRoom], got[kRiscvListRoom];
  for (const auto& b : blocks) {
    for (size_t start : {0, 2, 126, 128}) {
      for (uint64_t carry : {0, 1}) {
        for (size_t length : lengths) {
          SCOPED_TRACE(::testing::Message() << b.what << ", " << length << " bytes from " << start
                                            << ", carry " << carry);
          uint64_t want_carry = carry, got_carry = carry;
          const size_t count =
              portable.list(b.block.data(), start, start + length, want_carry, want);
          ASSERT_EQ(GetParam()->list(b.block.data(), start, start + length, got_carry, got), count);
          ASSERT_EQ(got_carry, want_carry);
          for (size_t j = 0; j < count; ++j) ASSERT_EQ(got[j], want[j]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRiscvLister, RiscvListing, ::testing::ValuesIn([] {
                           std::vector<const RiscvLister*> listers;
                           for (const RiscvLister& lister : riscv_listers()) {
                             listers.push_back(&lister);
                           }
                           return listers;
                         }()),
                         [](const auto& info) { return std::string(info.param->name); });

// Each lister of the 2-byte grid lists what the portable one lists: of
// both rules, the same positions in the same order, over every length
// around a group of 64 halfwords and up to a stretch, and with the block
// ending at, before and after the stretch's end, so that every lane of
// each vector, every tail length and the halfword read past a group are
// tested.
}  // namespace

void PrintTo(const Grid2Lister* lister, std::ostream* os) {
  *os << lister->name;
}

namespace {

class Grid2Listing : public ::testing::TestWithParam<const Grid2Lister*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs_here()) GTEST_SKIP() << "this host lacks the lister's instruction sets";
  }
};

TEST_P(Grid2Listing, ListsWhatThePortableListerLists) {
  const Grid2Lister& portable = *(grid2_listers().end() - 1);
  ASSERT_STREQ(portable.name, "portable");
  std::mt19937 rng(26);
  const Bytes armhf = testing::armhf_code(), s390x = testing::s390x_code(),
              x86 = testing::x86_code();
  const struct {
    const char* what;
    Bytes block;
  } blocks[] = {
      {"armhf code", Bytes(armhf.begin(), armhf.begin() + kStretch + 256)},
      {"s390x code", Bytes(s390x.begin(), s390x.begin() + kStretch + 256)},
      {"the rules' halfwords, dense", grid2_halves(rng, kStretch + 256)},
      {"Thumb-2 first halves only", Bytes(kStretch + 256, 0xF0)},
      {"x86-64 code", Bytes(x86.begin(), x86.begin() + kStretch + 256)},
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (size_t n = kStretch - 130; n <= kStretch; ++n) lengths.push_back(n);
  static Grid2Lists want, got;  // 8 KiB each
  for (const auto& b : blocks) {
    for (size_t start : {0, 2, 126, 128}) {
      for (size_t length : lengths) {
        // The block ends where the stretch does, or up to 4 bytes after.
        for (size_t after : {0, 1, 2, 3, 4}) {
          SCOPED_TRACE(::testing::Message() << b.what << ", " << length << " bytes from " << start
                                            << ", block " << after << " bytes longer");
          const size_t stop = start + length, end = stop + after;
          portable.list(b.block.data(), start, stop, end, want);
          GetParam()->list(b.block.data(), start, stop, end, got);
          for (unsigned i = 0; i < kGrid2Lists; ++i) {
            SCOPED_TRACE(i == kThumbList ? "thumb" : "s390x");
            ASSERT_EQ(got.count[i], want.count[i]);
            for (size_t j = 0; j < want.count[i]; ++j) {
              ASSERT_EQ(got.listed[i][j], want.listed[i][j]);
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryGrid2Lister, Grid2Listing, ::testing::ValuesIn([] {
                           std::vector<const Grid2Lister*> listers;
                           for (const Grid2Lister& lister : grid2_listers()) {
                             listers.push_back(&lister);
                           }
                           return listers;
                         }()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST(Advice, RecommendationIsTheEstimatesBest) {
  std::vector<Bytes> blocks = {x86_calls(1 << 18, 32, false, 7),
                               x86_calls(1 << 18, 1, true, 8),
                               arm64_calls(1 << 18, 32, 9),
                               random_bytes(1 << 18, 10),
                               testing::x86_code(),
                               testing::aarch64_code()};
  // A mixed block: linked and unlinked x86 code beside ARM64 code.
  Bytes mixed = x86_calls(1 << 17, 16, false, 11);
  for (const Bytes& part : {x86_calls(1 << 17, 1, true, 12), arm64_calls(1 << 17, 16, 13)}) {
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  blocks.push_back(mixed);
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const Bytes& b = blocks[i];
    int best = BRANCHCONV_NO_RULE;
    int64_t most = 0;
    for (branchconv_rule rule : {BRANCHCONV_PLAIN, BRANCHCONV_ZONED, BRANCHCONV_ARM64}) {
      const int64_t saved = estimate(b, rule).saved_bytes;
      if (saved > most) {
        best = rule;
        most = saved;
      }
    }
    const int got = branchconv_recommend(b.data(), b.size(), 0);
    // The best estimate wins unless it is too small to be worth the risk.
    if (got == BRANCHCONV_NO_RULE) {
      EXPECT_LE(most, static_cast<int64_t>(b.size() / 4096));
    } else {
      EXPECT_EQ(got, best) << name_of(got) << " against " << name_of(best);
    }
  }
}

TEST(Advice, OffsetPlacesTheWordsOfTheArm64Grid) {
  const Bytes code = arm64_calls(1 << 18, 32, 14);
  // Off the grid by 0 or 4096 the words are the same; off by 2 they are
  // other words, none of them a BL.
  for (uint64_t offset : {uint64_t{0}, uint64_t{4096}, (uint64_t{1} << 40) + 12}) {
    EXPECT_EQ(branchconv_recommend(code.data(), code.size(), offset), BRANCHCONV_ARM64) << offset;
  }
  EXPECT_NE(branchconv_recommend(code.data(), code.size(), 2), BRANCHCONV_ARM64);
  EXPECT_LT(estimate(code, BRANCHCONV_ARM64, 2).converted,
            estimate(code, BRANCHCONV_ARM64, 0).converted / 10);
}

// The four counts of an estimate, to compare one block's with another's.
struct Counts {
  uint64_t converted, new_repeats, lost_repeats, kept_repeats;
  bool operator==(const Counts& o) const {
    return converted == o.converted && new_repeats == o.new_repeats &&
           lost_repeats == o.lost_repeats && kept_repeats == o.kept_repeats;
  }
};
Counts counts(const branchconv_estimate& e) {
  return {e.converted, e.new_repeats, e.lost_repeats, e.kept_repeats};
}
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "converted " << c.converted << ", new " << c.new_repeats << ", lost "
            << c.lost_repeats << ", kept " << c.kept_repeats;
}

constexpr uint32_t kBlWord = 0x94000000u;

// ADRP x<rd> with the page count `pages`, in [-2^17, 2^17).
uint32_t adrp(uint32_t rd, int32_t pages) {
  const auto imm = static_cast<uint32_t>(pages) & 0x1FFFFFu;
  return 0x90000000u | (imm & 3u) << 29 | (imm >> 2) << 5 | rd;
}

// Every whole word on the grid counts, the last one too: a BL alone in a
// block, the words of the scalar tail after the vector listing, those at
// a stretch's end, and with the grid off the block's start.
TEST(Advice, EveryArm64WordCountsToTheLastWholeOne) {
  for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{4093}}) {
    for (size_t length : {3, 4, 5, 7, 8, 64, 66, 68, 124, 4096, 4100, 4164, 2 * 4096 + 8}) {
      SCOPED_TRACE(::testing::Message() << length << " bytes at " << offset);
      const size_t first = (0 - offset) & 3;
      const uint64_t words = length < first ? 0 : (length - first) / 4;
      Bytes block(length, 0);
      for (size_t at = first; at + 4 <= length; at += 4) {
        put_le32(block, at, kBlWord | static_cast<uint32_t>(at * 5));
      }
      EXPECT_EQ(estimate(block, BRANCHCONV_ARM64, offset).converted, words);
    }
  }
}

// Every match of the 2-byte grid's rules counts to the last one the scan
// stands on: blocks of nothing but BLs (Thumb-2) or BRASLs (s390x), back to
// back, of every length around the vector listing's groups and a
// stretch's end, from either start phase; a match that the block's end
// cuts does not count.
TEST(Advice, EveryGrid2MatchCountsToTheLastWholeOne) {
  const struct {
    branchconv_rule rule;
    Bytes instruction;
  } rules[] = {{BRANCHCONV_THUMB, testing::hex("12 F0 34 D0")},
               {BRANCHCONV_S390X, testing::hex("C0 E5 00 00 12 34")}};
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 12; ++n) lengths.push_back(n);
  for (size_t n = 124; n <= 142; ++n) lengths.push_back(n);
  for (size_t n = 4090; n <= 4110; ++n) lengths.push_back(n);
  for (const auto& r : rules) {
    for (uint64_t offset : {uint64_t{0}, uint64_t{1}, uint64_t{4094}, uint64_t{4095}}) {
      for (size_t length : lengths) {
        SCOPED_TRACE(::testing::Message()
                     << kRules[r.rule].name << ", " << length << " bytes at " << offset);
        Bytes block(length, 0);
        const size_t first = offset & 1, span = r.instruction.size();
        size_t whole = 0;
        for (size_t at = first; at < length; at += span) {
          for (size_t b = 0; b < span && at + b < length; ++b) block[at + b] = r.instruction[b];
          whole += length - at >= span;
        }
        EXPECT_EQ(estimate(block, r.rule, offset).converted, whole);
      }
    }
  }
}

// Which words convert, at the edges of the ADRP range and beside it, in
// every place of a block: each lane of the vector listing and the scalar
// tail after it, which test the range each in their own way.
TEST(Advice, Arm64WordsConvertWithinTheRangeInEveryPlace) {
  const struct {
    const char* what;
    uint32_t word;
    uint64_t converts;
  } words[] = {
      {"ADRP, 2^17 - 1 pages", adrp(1, 0x1FFFF), 1},
      {"ADRP, 2^17 pages", adrp(1, 0x20000), 0},
      {"ADRP, -2^17 pages", adrp(1, -0x20000), 1},
      {"ADRP, -2^17 - 1 pages", adrp(1, -0x20001), 0},
      {"ADRP, 0 pages", adrp(1, 0), 1},
      {"BL, the last imm26", kBlWord | 0x03FFFFFFu, 1},
      {"B", 0x14000000u, 0},
      {"ADR", 0x10000000u, 0},
  };
  constexpr size_t kLength = 200;  // 3 listings of 16 words, then 2 in the tail
  for (const auto& w : words) {
    for (size_t at = 0; at + 4 <= kLength; at += 4) {
      SCOPED_TRACE(::testing::Message() << w.what << " at " << at);
      Bytes block(kLength, 0);
      put_le32(block, at, w.word);
      EXPECT_EQ(estimate(block, BRANCHCONV_ARM64).converted, w.converts);
    }
  }
}

// An ADRP's page is that of its stream offset, not of its place in the
// block: at an offset that is no multiple of 4096, two ADRPs to one page
// from two stream pages repeat once converted, and one word in two stream
// pages stops repeating. Each pair once with the second word last, in the
// scalar tail, and once followed by enough words for the vector listing.
TEST(Advice, AdrpPagesAreThoseOfTheStream) {
  const struct {
    const char* what;
    uint64_t offset;
    size_t second;     // the second word's place in the block; the first is at 0
    bool same_target;  // else the same word
    Counts expected;
  } cases[] = {
      {"one target from two stream pages", 2048, 2048, true, {2, 1, 0, 0}},
      {"one target from two stream pages, one word apart", 4092, 4, true, {2, 1, 0, 0}},
      {"one word in two stream pages", 2048, 2048, false, {2, 0, 1, 0}},
      {"one word in one stream page", 2048, 1024, false, {2, 0, 0, 1}},
      {"one word in one page", 0, 2048, false, {2, 0, 0, 1}},
  };
  constexpr int32_t kTarget = 700;  // a page count well inside the range
  for (const auto& c : cases) {
    for (size_t after : {size_t{0}, size_t{256}}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << after << " bytes after");
      Bytes block(c.second + 4 + after, 0);
      const auto page = [&](size_t at) { return static_cast<int32_t>((c.offset + at) >> 12); };
      put_le32(block, 0, adrp(3, kTarget - page(0)));
      put_le32(block, c.second,
               adrp(3, c.same_target ? kTarget - page(c.second) : kTarget - page(0)));
      EXPECT_EQ(counts(estimate(block, BRANCHCONV_ARM64, c.offset)), c.expected);
    }
  }
}

// Values seen in one MiB of a block are forgotten in the next: the same
// CALL operand or BL word again repeats within the MiB (a lost repeat) and
// not past it. The MiBs start at the block's start, or at the first word
// of the ARM64 grid.
TEST(Advice, SeenValuesAreForgottenEveryMiB) {
  constexpr size_t kMiB = size_t{1} << 20;
  const Bytes call = testing::hex("E8 00 00 10 00");  // 2^20: both x86 rules convert it
  const struct {
    branchconv_rule rule;
    uint64_t offset;
    size_t first, second;  // where the two copies go
    uint64_t lost;
  } cases[] = {
      {BRANCHCONV_PLAIN, 0, 0, kMiB - 8, 1},        {BRANCHCONV_PLAIN, 0, 0, kMiB, 0},
      {BRANCHCONV_ZONED, 0, 4096, kMiB - 5, 1},     {BRANCHCONV_ZONED, 0, 4096, kMiB + 64, 0},
      {BRANCHCONV_PLAIN, 0, kMiB, 2 * kMiB - 8, 1}, {BRANCHCONV_PLAIN, 0, kMiB, 2 * kMiB + 8, 0},
      {BRANCHCONV_ARM64, 0, 0, kMiB - 4, 1},        {BRANCHCONV_ARM64, 0, 0, kMiB, 0},
      {BRANCHCONV_ARM64, 1, 3, kMiB - 1, 1},        {BRANCHCONV_ARM64, 1, 3, kMiB + 3, 0},
      {BRANCHCONV_ARM64, 0, kMiB, 2 * kMiB - 4, 1}, {BRANCHCONV_ARM64, 0, kMiB, 2 * kMiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rule " << c.rule << " at " << c.offset << ": copies at "
                                      << c.first << " and " << c.second);
    Bytes block(c.second + 4096, 0);
    for (size_t at : {c.first, c.second}) {
      if (c.rule == BRANCHCONV_ARM64) {
        put_le32(block, at, kBlWord | 0x123456u);
      } else {
        std::copy(call.begin(), call.end(), block.begin() + static_cast<long>(at));
      }
    }
    EXPECT_EQ(counts(estimate(block, c.rule, c.offset)), (Counts{2, 0, c.lost, 0}));
  }
}

// x86 code of `length` bytes: a CALL every 8 to 23 bytes among filler,
// each far (to one of 4 functions beyond the block, which both x86 rules
// convert), or, one in `near_every`, near zero: to the function of its own
// 16 KiB (`near_calls`; the plain rule converts them into repeats, the
// zoned one leaves them) or with one of 8 small displacements that many
// operands share (the plain rule converts them out of their repeats, the
// zoned one leaves them).
Bytes near_and_far_calls(size_t length, size_t near_every, bool near_calls, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(length);
  for (auto& b : out) b = filler_byte(rng);
  for (size_t at = 16; at + 5 <= length; at += 8 + rng() % 16) {
    const auto next = static_cast<uint32_t>(at + 5);
    uint32_t d = (0x00800000u + 0x10000u * (rng() % 4)) - next;
    if (rng() % near_every == 0) {
      d = near_calls ? static_cast<uint32_t>((at & ~size_t{0x3FFF}) + 0x2000) - next
                     : 16 * (1 + rng() % 8);
    }
    put_x86_call(out, at, d, rng);
  }
  return out;
}

// Where the plain rule loses repeats near zero that the zoned rule keeps,
// the zoned one is named, even where plain makes half as many repeats of
// its own there; where it only gains there, plain is.
TEST(Advice, LostRepeatsTellThePlainRuleFromTheZonedOne) {
  const struct {
    const char* what;
    Bytes block;
    int answer;
  } cases[] = {
      {"plain loses repeats", near_and_far_calls(1 << 20, 3, false, 31), BRANCHCONV_ZONED},
      {"plain gains repeats", near_and_far_calls(1 << 20, 3, true, 32), BRANCHCONV_PLAIN},
      {"plain loses twice what it gains",
       [] {
         Bytes b = near_and_far_calls(1 << 19, 3, false, 33);
         const Bytes gains = near_and_far_calls(1 << 18, 3, true, 34);
         b.insert(b.end(), gains.begin(), gains.end());
         return b;
       }(),
       BRANCHCONV_ZONED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const branchconv_estimate plain = estimate(c.block, BRANCHCONV_PLAIN);
    const branchconv_estimate zoned = estimate(c.block, BRANCHCONV_ZONED);
    EXPECT_GT(zoned.new_repeats, zoned.converted / 2);  // the far calls
    EXPECT_EQ(branchconv_recommend(c.block.data(), c.block.size(), 0), c.answer)
        << "plain " << plain.saved_bytes << " (lost " << plain.lost_repeats << "), zoned "
        << zoned.saved_bytes << " (lost " << zoned.lost_repeats << ")";
  }
}

// A table of `records` records of 24 bytes, each an E8 (or, for ARM64, a
// BL word) whose operand counts on from the one before by 16 to 47, as
// relocation, symbol and unwind tables hold offsets; with `in_step` false,
// the same operands in records of 16 to 31 bytes (16 to 28 for ARM64, on
// its grid).
Bytes record_table(size_t records, bool arm64, bool in_step, uint32_t seed) {
  std::mt19937 values(seed), sizes(seed + 1), filler(seed + 2);
  Bytes out;
  uint32_t value = 0x00012340u;
  for (size_t i = 0; i < records; ++i) {
    value += 16 + values() % 32;
    const size_t size = in_step ? 24 : arm64 ? 16 + 4 * (sizes() % 4) : 16 + sizes() % 16;
    const size_t at = out.size();
    out.resize(at + size);
    for (size_t k = at; k < at + size; ++k) out[k] = filler_byte(filler);
    if (arm64) {
      for (size_t k = at; k + 4 <= at + size; k += 4) put_le32(out, k, 0x01020304u);
      put_le32(out, at, kBlWord | (value & 0x03FFFFFFu));
    } else {
      out[at] = 0xE8;
      put_le32(out, at + 1, value);
    }
  }
  return out;
}

// Operands in step with the two before them (the fields of records of one
// size) count as strided and cost: code whose rule is clear, followed by a
// table of records, keeps its rule while the table's operands are out of
// step and loses it while they are in step, for some size of the table.
TEST(Advice, RecordsInStepCostMoreThanTheSameOperandsOutOfStep) {
  const struct {
    const char* what;
    Bytes code;
    bool arm64;
    branchconv_rule rule;
  } cases[] = {{"x86", x86_calls(1 << 16, 4, false, 41), false, BRANCHCONV_PLAIN},
               {"ARM64", arm64_calls(1 << 16, 4, 42), true, BRANCHCONV_ARM64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool told_apart = false;
    for (size_t records = 256; records <= (size_t{1} << 15) && !told_apart; records += 256) {
      Bytes in_step = c.code, out_of_step = c.code;
      const Bytes a = record_table(records, c.arm64, true, 43);
      const Bytes b = record_table(records, c.arm64, false, 43);
      in_step.insert(in_step.end(), a.begin(), a.end());
      out_of_step.insert(out_of_step.end(), b.begin(), b.end());
      const branchconv_estimate e_in = estimate(in_step, c.rule);
      const branchconv_estimate e_out = estimate(out_of_step, c.rule);
      ASSERT_GE(e_in.strided, e_out.strided + records / 2) << records << " records";
      const int got_in = branchconv_recommend(in_step.data(), in_step.size(), 0);
      const int got_out = branchconv_recommend(out_of_step.data(), out_of_step.size(), 0);
      if (got_out == BRANCHCONV_NO_RULE) break;  // the table outweighs the code either way
      ASSERT_EQ(kRules[got_out].rule.family, kRules[c.rule].rule.family) << name_of(got_out);
      told_apart = got_in == BRANCHCONV_NO_RULE;
    }
    EXPECT_TRUE(told_apart) << "no size of the table whose order alone decides";
  }
}

// The step of the first two listed in a stretch is not known: three
// operands or words of one value, at one distance, at the start of every
// stretch of 4 KiB count the third alone as in step, in every stretch:
// the first two of each have no two before them.
TEST(Advice, OnlyTheThirdOfAStretchOnIsInStep) {
  constexpr size_t kStretchBytes = 4096, kStretches = 40;
  const struct {
    const char* what;
    uint8_t word[5];
    size_t size;
    branchconv_rule rule;
  } cases[] = {{"x86", {0xE8, 0, 0, 0, 0}, 5, BRANCHCONV_PLAIN},
               {"ARM64", {0, 0, 0, 0x94, 0}, 4, BRANCHCONV_ARM64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t in_stretch : {size_t{2}, size_t{3}}) {
      Bytes block(kStretchBytes * kStretches, 0);
      for (size_t s = 0; s < kStretches; ++s) {
        for (size_t k = 0; k < in_stretch; ++k) {
          std::memcpy(block.data() + s * kStretchBytes + 8 * k, c.word, c.size);
        }
      }
      const branchconv_estimate e = estimate(block, c.rule);
      ASSERT_EQ(e.converted, in_stretch * kStretches);
      EXPECT_EQ(e.strided, (in_stretch - 2) * kStretches) << in_stretch << " a stretch";
    }
  }
}

// A rule is recommended when its estimate is above its margin, a quarter
// byte for each operand or word it converts, at most length / 4096, and
// not at it. Each side of both bounds, a byte apart: the same calls,
// followed by zeros that change no count; and calls to one function with
// more and more calls to functions of their own, whose estimate falls
// while the margin grows.
TEST(Advice, RecommendedOnlyAboveTheMargin) {
  // Calls to one function, then `unique` calls each to a function of its
  // own, at irregular places: 64 bytes apart, give or take 8. Fewer x86
  // calls to the one function, whose repeats are worth more, so that the
  // estimate starts below 256.
  constexpr size_t kCalls = 64, kX86Calls = 48;
  const auto x86_core = [](size_t unique) {
    std::mt19937 rng(51);
    Bytes b(64 * (kX86Calls + unique + 1), 0);
    for (size_t i = 1; i <= kX86Calls + unique; ++i) {
      const size_t at = 64 * i + rng() % 16;
      b[at] = 0xE8;
      const uint32_t target =
          i <= kX86Calls ? 0x00200000u
                         : 0x00300000u + 4096 * static_cast<uint32_t>(i) + 16 * (rng() % 16);
      put_le32(b, at + 1, target - static_cast<uint32_t>(at + 5));
    }
    return b;
  };
  const auto arm64_core = [](size_t unique) {
    std::mt19937 rng(52);
    Bytes b(64 * (kCalls + unique + 1), 0);
    for (size_t i = 1; i <= kCalls + unique; ++i) {
      const size_t at = 64 * i + 4 * (rng() % 4);
      const uint32_t target = i <= kCalls
                                  ? 0x00200000u
                                  : 0x00300000u + 256 * static_cast<uint32_t>(i) + 4 * (rng() % 16);
      put_le32(b, at, kBlWord | ((target - static_cast<uint32_t>(at)) >> 2));
    }
    return b;
  };
  const auto padded = [](const Bytes& core, size_t length) {
    Bytes b = core;
    b.resize(length, 0);
    return b;
  };
  const struct {
    const char* what;
    Bytes (*core)(size_t);
    branchconv_rule rule;
  } cores[] = {{"x86 calls", +x86_core, BRANCHCONV_PLAIN},
               {"ARM64 calls", +arm64_core, BRANCHCONV_ARM64}};
  for (const auto& c : cores) {
    SCOPED_TRACE(c.what);
    // The conversions' bound, on 1 MiB: more calls of their own make the
    // estimate fall below a quarter byte a conversion, far below 256.
    bool above = false, below = false;
    size_t unique_at_margin = 0;
    for (size_t unique = 0; unique <= 4096 && !below; unique += 8) {
      const Bytes block = padded(c.core(unique), size_t{1} << 20);
      const branchconv_estimate e = estimate(block, c.rule);
      const int got = branchconv_recommend(block.data(), block.size(), 0);
      ASSERT_LT(e.saved_bytes, 256);
      if (e.saved_bytes > static_cast<int64_t>(e.converted / 4)) {
        above = true;
        EXPECT_EQ(kRules[got].rule.family, kRules[c.rule].rule.family) << unique;
      } else {
        below = true;
        unique_at_margin = unique;
        EXPECT_EQ(got, BRANCHCONV_NO_RULE) << unique;
        EXPECT_GT(e.saved_bytes, 0) << "the step is too coarse to test the margin";
      }
    }
    ASSERT_TRUE(above && below);
    // The length's bound: the first block past the conversions' bound,
    // whose estimate is still positive, and zeros after it.
    const Bytes core = c.core(unique_at_margin);
    const branchconv_estimate reference = estimate(padded(core, size_t{1} << 20), c.rule);
    const int64_t most = reference.saved_bytes;
    ASSERT_GT(most, 0);
    ASSERT_GT(static_cast<int64_t>(reference.converted / 4), most);
    const size_t at_margin = 4096 * static_cast<size_t>(most);
    ASSERT_GT(at_margin - 1, core.size());
    for (size_t length : {at_margin, at_margin - 1}) {
      SCOPED_TRACE(::testing::Message() << length << " bytes, estimate " << most);
      const Bytes block = padded(core, length);
      ASSERT_EQ(counts(estimate(block, c.rule)), counts(reference)) << "the zeros changed a count";
      const int got = branchconv_recommend(block.data(), block.size(), 0);
      if (length == at_margin) {
        EXPECT_EQ(got, BRANCHCONV_NO_RULE);
      } else {
        ASSERT_NE(got, BRANCHCONV_NO_RULE);
        EXPECT_EQ(kRules[got].rule.family, kRules[c.rule].rule.family) << name_of(got);
      }
    }
  }
}

TEST(Advice, EmptyAndShortBlocksAndErrors) {
  const uint8_t call[] = {0xE8, 0x10, 0x00, 0x00, 0x00, 0xE8, 0x10, 0x00, 0x00, 0x00};
  EXPECT_EQ(branchconv_recommend(nullptr, 0, 0), BRANCHCONV_NO_RULE);
  EXPECT_EQ(branchconv_recommend(call, 4, 0), BRANCHCONV_NO_RULE);
  EXPECT_EQ(branchconv_recommend(nullptr, 1, 0), BRANCHCONV_ERROR_NULL_POINTER);

  branchconv_estimate e;
  std::memset(&e, 0xA5, sizeof e);
  EXPECT_EQ(branchconv_estimate_rule(nullptr, 0, 0, BRANCHCONV_ZONED, &e), BRANCHCONV_OK);
  EXPECT_EQ(e.converted, 0u);
  EXPECT_EQ(e.saved_bytes, 0);
  // Opcodes count where the rule tests them: each with its whole operand
  // in the block, none in the three bytes after another.
  struct Counted {
    const char* bytes;
    uint64_t converted;
    branchconv_rule rule;
  };
  const Counted counted[] = {
      {"E8 10 00 00 00 E8 10 00 00 00", 2, BRANCHCONV_PLAIN},
      {"E8 E8 00 00 00 00 00 00", 1, BRANCHCONV_PLAIN},
      {"E8 00 00 E8 00 00 00 00 00", 1, BRANCHCONV_PLAIN},
      {"00 00 00 E8 10 00 00", 0, BRANCHCONV_PLAIN},
      {"E9 10 00 00 00 00 E8 00 00 FF", 1, BRANCHCONV_PLAIN},
      // The bounds of each side: the plain rule converts [-2^24, 2^24);
      // the zoned one keeps CALL's [-33937, 59331) as it is.
      {"E8 FF FF FF 00 00", 1, BRANCHCONV_PLAIN},
      {"E8 00 00 00 01 00", 0, BRANCHCONV_PLAIN},
      {"E8 00 00 00 FF 00", 1, BRANCHCONV_PLAIN},
      {"E8 FF FF FF FE 00", 0, BRANCHCONV_PLAIN},
      {"E8 6F 7B FF FF 00", 0, BRANCHCONV_ZONED},
      {"E8 6E 7B FF FF 00", 1, BRANCHCONV_ZONED},
      {"E8 C2 E7 00 00 00", 0, BRANCHCONV_ZONED},
      {"E8 C3 E7 00 00 00", 1, BRANCHCONV_ZONED},
  };
  for (const Counted& c : counted) {
    SCOPED_TRACE(c.bytes);
    const Bytes b = testing::hex(c.bytes);
    EXPECT_EQ(estimate(b, c.rule).converted, c.converted);
  }

  struct Error {
    const char* what;
    const uint8_t* data;
    size_t length;
    int rule;
    bool null_estimate;
    int expected;
  };
  const Error errors[] = {
      {"null data", nullptr, 1, BRANCHCONV_PLAIN, false, BRANCHCONV_ERROR_NULL_POINTER},
      {"null estimate", call, sizeof call, BRANCHCONV_PLAIN, true, BRANCHCONV_ERROR_NULL_POINTER},
      {"no rule is no rule", call, sizeof call, BRANCHCONV_NO_RULE, false,
       BRANCHCONV_ERROR_UNKNOWN_RULE},
      {"the first number no rule has", call, sizeof call, kRuleCount, false,
       BRANCHCONV_ERROR_UNKNOWN_RULE},
      {"rule -1", call, sizeof call, -1, false, BRANCHCONV_ERROR_UNKNOWN_RULE},
  };
  for (const Error& c : errors) {
    SCOPED_TRACE(c.what);
    std::memset(&e, 0xA5, sizeof e);
    branchconv_estimate untouched;
    std::memcpy(&untouched, &e, sizeof e);
    EXPECT_EQ(branchconv_estimate_rule(c.data, c.length, 0, static_cast<branchconv_rule>(c.rule),
                                       c.null_estimate ? nullptr : &e),
              c.expected);
    EXPECT_EQ(std::memcmp(&e, &untouched, sizeof e), 0);
  }
  EXPECT_STREQ(branchconv_error_string(BRANCHCONV_NO_RULE), "unknown error");
}

}  // namespace
}  // namespace branchconv
