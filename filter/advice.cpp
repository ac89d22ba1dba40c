#include "advice.h"

#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "advice_grid.h"
#include "advice_grid2.h"
#include "advice_riscv.h"
#include "byte_order.h"
#include "dispatch.h"
#include "rules/arm64/word_rule.h"
#include "rules/grid2/s390x_shape.h"
#include "rules/grid2/thumb_shape.h"
#include "rules/riscv/riscv_rule.h"
#include "rules/word/word_rule.h"
#include "rules/x86/block_core.h"

namespace branchconv {
namespace {

// Values seen so far, as one bit per hashed value: a value never inserted
// is taken as seen with a chance of about the fraction of bits set. 2^19
// bits hold the 40 000-odd operand values of a MiB of dense code with one
// false repeat in ten or fewer; a shorter block uses as many bits as four
// per byte, so that its set is as sparse and is cleared as fast.
struct SeenSet {
  static constexpr unsigned kMostBits = 19;
  uint64_t words[(1u << kMostBits) / 64];
  unsigned bits = kMostBits;  // the set uses words[0, 2^bits / 64)

  // Empties the set and sizes it for `length` bytes.
  void clear(size_t length) {
    bits = 12;
    while (bits < kMostBits && (size_t{1} << bits) / 4 < length) ++bits;
    std::memset(words, 0, (size_t{1} << bits) / 8);
  }

  // 1 when `key` was inserted before (or collides with one that was), else
  // 0; inserts it.
  uint32_t test_and_insert(uint64_t key) {
    const uint64_t h = (key * 0x9E3779B97F4A7C15ull) >> (64 - bits);
    uint64_t& word = words[h >> 6];
    const uint64_t bit = h & 63;
    const auto seen = static_cast<uint32_t>((word >> bit) & 1u);
    word |= uint64_t{1} << bit;
    return seen;
  }
};

// The keys of the sets kept apart in one SeenSet: a value with the set's
// number (and, for x86, the opcode; for a word rule, whether a TOC pair)
// above its 32 bits. The old values of the x86 rules make one set, those
// of ARM64 another; the new values of each rule one more, and the old
// values of each word rule one more again (word_old_set).
enum OldSet : uint64_t { kX86Old, kArm64Old, kOldSets };

inline uint64_t key(uint64_t set, uint32_t tag, uint32_t value) {
  return ((set * 2 + tag) << 32) | value;
}

inline uint64_t new_set(int rule) {
  return kOldSets + static_cast<uint64_t>(rule);
}

// An x86 operand's key also holds the three bytes before its opcode: a
// value repeats only where the eight bytes from there on do, which a
// compressor takes as one match. A value alone repeats by chance in code
// as often as in a call to one function: near displacements (which the
// plain rule converts and the zoned one leaves) repeat as small numbers
// while the code around them differs.
inline uint64_t x86_key(uint64_t set, uint32_t op, uint32_t value, uint32_t before) {
  return uint64_t{before} << 40 | key(set, op, value);
}
static_assert((kOldSets + kRuleCount) * 2 < (1u << 8),
              "a set's number fits below the bytes before");

// The three bytes before data[at], the earliest lowest; zeros before the
// block.
inline uint32_t three_before(const uint8_t* data, size_t at) {
  if (at >= 3) return load_le32(data + at - 3) & 0xFFFFFFu;
  uint32_t before = 0;
  for (size_t i = 0; i < at; ++i) before |= uint32_t{data[i]} << (8 * (3 - at + i));
  return before;
}

// The x86 rules of the table, for the scan they share.
constexpr int count_family(RuleFamily family) {
  int count = 0;
  for (const RuleEntry& entry : kRules) count += entry.rule.family == family ? 1 : 0;
  return count;
}
constexpr int kX86Rules = count_family(RuleFamily::x86);

// Their numbers, in the table's order, and each one's bounds per opcode,
// known when compiled: the plain rule's fold away.
struct X86RuleNumbers {
  int of[kX86Rules];
};
constexpr X86RuleNumbers x86_rule_numbers() {
  X86RuleNumbers numbers{};
  int listed = 0;
  for (const RuleEntry& entry : kRules) {
    if (entry.rule.family == RuleFamily::x86) numbers.of[listed++] = entry.number;
  }
  return numbers;
}
constexpr X86RuleNumbers kX86RuleNumbers = x86_rule_numbers();

constexpr OpcodeBounds opcode_bounds(const ZoneTable& zones, int op) {
  const auto below = static_cast<uint32_t>(zones.zone_below[op]);
  const auto above = static_cast<uint32_t>(zones.zone_above[op]);
  return {below, above, 0u - 0x1000000u - below, above - 0x1000000u};
}
template <int I, int kOp>
inline constexpr OpcodeBounds kX86Bounds = opcode_bounds(*kRules[kX86RuleNumbers.of[I]].rule.zones,
                                                         kOp);

// The set is cleared every MiB, the block size the weights were fitted on,
// so that it stays sparse on long inputs: the estimate of a long block is
// about the sum of the estimates of its MiBs.
constexpr size_t kWindow = size_t{1} << 20;

// Bytes listed before the listed ones are counted (kStretch,
// advice_grid.h): the scan then runs without the counting's branches, and
// the counting without the scan's.
static_assert(kWindow % kStretch == 0 && kStretch % 64 == 0,
              "a window is whole stretches of chunks");

// Counts one operand or word of a rule, given as 0 or 1 each, without a
// branch: which of them convert and which repeat is unpredictable.
inline void count(RuleFigures& figures, uint32_t converts, uint32_t old_seen, uint32_t new_seen,
                  uint32_t in_step = 0) {
  figures.converted += converts;
  figures.strided += converts & in_step;
  figures.new_repeats += converts & new_seen & (old_seen ^ 1u);
  figures.lost_repeats += converts & old_seen & (new_seen ^ 1u);
  figures.kept_repeats += converts & old_seen & new_seen;
}

#if !defined(__SSE2__)
// The first byte of each opcode in the 8 bytes of w, as bit 7 of its byte.
inline uint64_t opcode_bytes(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t x = (w & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
  // Exact per byte: no borrow crosses from one byte into the next.
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Bit 7 of each byte of m (every other bit clear) as bits 0..7: each
// product term lands on its own bit, so none carries into another.
inline uint64_t gather_bits(uint64_t m) {
  return ((m >> 7) * 0x0102040810204080ull) >> 56;
}
#endif

// One bit per opcode among the 64 bytes at p, bit i for p[i].
inline uint64_t opcode_mask(const uint8_t* p) {
  uint64_t found = 0;
#if defined(__SSE2__)
  const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
  const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
  for (unsigned k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, fe), e8));
    found |= static_cast<uint64_t>(static_cast<uint32_t>(bits)) << (16 * k);
  }
#else
  for (unsigned k = 0; k < 8; ++k)
    found |= gather_bits(opcode_bytes(load_le64(p + 8 * k))) << (8 * k);
#endif
  return found;
}

// What an operand adds to a rule's StretchCounts, by its four 0-or-1
// facts: whether it converts (8), is in step (4), its old value was seen
// (2), its new one (1). The four classes (neither, new, lost, kept repeat)
// take fields 0-3 by the last two facts, strided field 4.
constexpr unsigned kFieldBits = 12;
struct CountEntries {
  uint64_t of[16];
};
constexpr CountEntries count_entries() {
  CountEntries e{};
  for (unsigned i = 8; i < 16; ++i) {
    e.of[i] =
        (uint64_t{1} << (kFieldBits * (i & 3))) | (uint64_t{(i >> 2) & 1} << (kFieldBits * 4));
  }
  return e;
}
constexpr CountEntries kCountEntries = count_entries();

// The counts of one rule over one stretch, as fields of one word: a
// stretch lists fewer than 2^12 operands, so no field carries into the
// next, and the counts of both x86 rules stay in registers beside the
// scan's state.
struct StretchCounts {
  static constexpr unsigned kBits = kFieldBits;
  static constexpr unsigned kStrided = 4;  // the field after the four classes
  static_assert(kStretch / 4 < (1u << kBits), "a field holds a stretch's operands");
  uint64_t fields = 0;

  // The index of an operand's entry but its `converts` fact, shared by
  // the rules: they differ only in what converts and in the new value.
  static uint32_t shared(uint32_t in_step, uint32_t old_seen) { return in_step * 4 + old_seen * 2; }
  void add(uint32_t converts, uint32_t shared_index, uint32_t new_seen) {
    fields += kCountEntries.of[converts * 8 + shared_index + new_seen];
  }
  uint64_t field(unsigned k) const { return (fields >> (kBits * k)) & ((1u << kBits) - 1); }
  void add_to(RuleFigures& figures) const {
    figures.new_repeats += field(1);
    figures.lost_repeats += field(2);
    figures.kept_repeats += field(3);
    figures.converted += field(0) + field(1) + field(2) + field(3);
    figures.strided += field(kStrided);
  }
};

// Counts the operand d of the opcode `op` (its low bit) for the I-th x86
// rule: whether it converts, and whether its new value was seen.
template <int I>
inline void count_x86(uint32_t op, uint32_t d, uint32_t before, uint32_t position,
                      uint32_t shared_index, SeenSet& seen, StretchCounts& counted) {
  constexpr int number = kX86RuleNumbers.of[I];
  const OpcodeBounds b = op != 0 ? kX86Bounds<I, 1> : kX86Bounds<I, 0>;
  const uint32_t moved = converted_operand<Direction::encode>(d, position, b);
  counted.add(operand_converts(d, b), shared_index,
              seen.test_and_insert(x86_key(new_set(number), op, moved, before)));
}

// Whether a listed operand or word is in step with the two listed before
// it in its stretch (RuleFigures::strided): `Step` carries the last one's
// place and value and the steps to them. Counted per listed one, not per
// byte, and without a branch; the caller clears it for the first two of
// a stretch, which have no two before them.
struct Step {
  uint32_t at = 0, gap = 0, value = 0, delta = 0;
  uint32_t next(uint32_t now_at, uint32_t now_value) {
    const uint32_t now_gap = now_at - at, now_delta = now_value - value;
    const uint32_t in_step =
        static_cast<uint32_t>(now_gap == gap) | static_cast<uint32_t>(now_delta == delta);
    at = now_at;
    gap = now_gap;
    value = now_value;
    delta = now_delta;
    return in_step;
  }
};

// Fills the figures of every x86 rule.
template <size_t... I>
void measure_x86(const uint8_t* data, size_t length, uint64_t offset, BlockFigures& figures,
                 std::index_sequence<I...>) {
  if (length < 5) return;
  SeenSet seen;
  // Counted apart from the figures, which could be where the set is for
  // all the compiler knows, so that the counts stay in registers.
  RuleFigures counted[kX86Rules];
  // Opcodes are tested where the rule tests them: each with its whole
  // operand in the block, none in the three bytes after another.
  const size_t end = length - 4;
  size_t next = 0;
  uint16_t listed[kStretch / 4 + 1];
  for (size_t start = 0; start < end; start += kStretch) {
    if (start % kWindow == 0) seen.clear(length - start);
    const size_t stop = end - start < kStretch ? end : start + kStretch;
    size_t count_listed = 0;
    for (size_t base = start; base < stop; base += 64) {
      // One bit per byte of 64: a chunk without opcodes, most of them in
      // data, costs one branch, and code one mispredicted exit a chunk.
      uint64_t found = 0;
      if (stop - base >= 64) {
        found = opcode_mask(data + base);
      } else {
        for (size_t i = base; i < stop; ++i) {
          found |= static_cast<uint64_t>(is_opcode(data[i])) << (i - base);
        }
      }
      for (; found != 0; found &= found - 1) {
        const size_t c = base + static_cast<unsigned>(__builtin_ctzll(found));
        const bool tested = c >= next;
        listed[count_listed] = static_cast<uint16_t>(c - start);
        count_listed += tested;
        next = tested ? c + 4 : next;
      }
    }
    // Few live values, so that the counts stay in registers: the
    // stretch's bytes and positions from its start, and the first two
    // listed apart, which cannot be in step.
    StretchCounts stretch[kX86Rules];
    Step step;
    const uint8_t* const bytes = data + start;
    const auto first_position = static_cast<uint32_t>(offset + start + 5);
    const auto count_at = [&](const uint16_t* at, uint32_t may_step) {
      const uint32_t c = *at;
      const uint32_t op = bytes[c] & 1u;
      const uint32_t d = load_le32(bytes + c + 1);
      const uint32_t before = three_before(data, start + c);
      const uint32_t old_seen = seen.test_and_insert(x86_key(kX86Old, op, d, before));
      const uint32_t shared = StretchCounts::shared(may_step & step.next(c, d), old_seen);
      (count_x86<static_cast<int>(I)>(op, d, before, first_position + c, shared, seen, stretch[I]),
       ...);
    };
    const uint16_t* const last = listed + count_listed;
    const uint16_t* at = listed;
    for (; at != last && at != listed + 2; ++at) count_at(at, 0);
    for (; at != last; ++at) count_at(at, 1);
    for (int i = 0; i < kX86Rules; ++i) stretch[i].add_to(counted[i]);
  }
  for (int i = 0; i < kX86Rules; ++i) figures.rules[kX86RuleNumbers.of[i]].add(counted[i]);
}

void measure_x86(const uint8_t* data, size_t length, uint64_t offset, BlockFigures& figures) {
  measure_x86(data, length, offset, figures, std::make_index_sequence<kX86Rules>{});
}

// Each word rule's old values make a set of their own, as its new values
// do: two rules may read one word, and a word read in either byte order
// may hold a value another rule meets.
inline uint64_t word_old_set(int rule) {
  return kOldSets + kRuleCount + static_cast<uint64_t>(rule);
}

// Counts the listed words of the I-th rule on the grid. A TOC pair counts
// as one: its old and new values are the 32-bit offsets the pair holds.
template <int I>
void count_grid(const uint8_t* data, size_t length, uint64_t offset, size_t start,
                const GridLists& lists, SeenSet& seen, RuleFigures& figures) {
  constexpr int number = kGridRuleNumbers.of[I];
  RuleFigures counted;  // in registers, as in measure_x86
  constexpr const Rule& rule = kRules[number].rule;
  Step step;  // ARM64's alone: the word rules' weights give it nothing
  for (size_t j = 0; j < lists.count[I]; ++j) {
    const size_t at = start + lists.listed[I][j];
    const auto p = static_cast<uint32_t>(offset + at);
    if constexpr (rule.family == RuleFamily::arm64) {
      const uint32_t w = load_le32(data + at);
      const uint32_t old_seen = seen.test_and_insert(key(kArm64Old, 0, w));
      count(counted, 1, old_seen,
            seen.test_and_insert(key(new_set(number), 0, convert_word<Direction::encode>(w, p))),
            static_cast<uint32_t>(j >= 2) & step.next(lists.listed[I][j], w));
    } else {
      constexpr const WordRule& words = *rule.words;
      const uint32_t w = load_word<words.order>(data + at);
      if (words.toc_pairs && is_toc_high(w)) {
        if (length - at < 8) continue;
        const uint32_t lo = load_word<words.order>(data + at + 4);
        if (!is_toc_low(lo)) continue;
        const uint32_t off =
            (w << 16) + static_cast<uint32_t>(static_cast<int32_t>(lo << 16) >> 16);
        const uint32_t old_seen = seen.test_and_insert(key(word_old_set(number), 1, off));
        count(counted, 1, old_seen, seen.test_and_insert(key(new_set(number), 1, off + p)));
        continue;
      }
      const uint32_t old_seen = seen.test_and_insert(key(word_old_set(number), 0, w));
      count(counted, 1, old_seen,
            seen.test_and_insert(
                key(new_set(number), 0, convert_class_word<Direction::encode>(w, p, words))));
    }
  }
  figures.add(counted);
}

// Fills the figures of every rule on the grid: ARM64's and the word
// rules'. One listing of each stretch serves them all, and one set holds
// what each rule's words were and become.
template <size_t... I>
void measure_grid(const uint8_t* data, size_t length, uint64_t offset, BlockFigures& figures,
                  std::index_sequence<I...>) {
  const size_t first = first_word_at(static_cast<uint32_t>(offset));
  if (length < first + 4) return;
  const GridLister& lister = best_grid_lister();
  SeenSet seen;
  GridLists lists;
  for (size_t start = first; start < length && length - start >= 4; start += kStretch) {
    if ((start - first) % kWindow == 0) seen.clear(length - start);
    const size_t stop = length - start < kStretch ? length : start + kStretch;
    lister.list(data, start, stop, lists);
    (count_grid<static_cast<int>(I)>(data, length, offset, start, lists, seen,
                                     figures.rules[kGridRuleNumbers.of[I]]),
     ...);
  }
}

void measure_grid(const uint8_t* data, size_t length, uint64_t offset, BlockFigures& figures) {
  measure_grid(data, length, offset, figures, GridRules{});
}

// The figures of the RISC-V rule: every JAL it converts, keyed by its word,
// and every AUIPC pair, by the offset it holds and the address it will
// hold. The walk lists the candidates it stands on, 64 halfwords at a time
// without a branch and with the host's vectors (advice_riscv.h); the
// counting then tests each.
RuleFigures measure_riscv(const uint8_t* data, size_t length, uint64_t offset) {
  RuleFigures figures;
  const size_t first = first_position(static_cast<uint32_t>(offset));
  if (length < first + 4) return figures;
  // This scan's own set: its keys need only differ from one another.
  constexpr uint64_t kOld = 0, kNew = 1;
  const RiscvLister& lister = best_riscv_lister();
  SeenSet seen;
  uint64_t carry = 0;
  uint16_t listed[kRiscvListRoom];
  for (size_t start = first; start < length && length - start >= 4; start += kStretch) {
    if ((start - first) % kWindow == 0) seen.clear(length - start);
    const size_t stop = length - start < kStretch ? length : start + kStretch;
    const size_t count_listed = lister.list(data, start, stop, carry, listed);
    for (size_t j = 0; j < count_listed; ++j) {
      const size_t at = start + listed[j];
      if (length - at < 4) break;  // no position is looked at there
      const auto p = static_cast<uint32_t>(offset + at);
      uint32_t w = load_le32(data + at);
      const uint32_t test = w & kJalTest;
      if (test == kJalRa || test == kJalX0) {
        // A jump outside the band stays, and counts nowhere.
        if (test == kJalX0 && !in_band(w)) continue;
        const uint32_t moved = convert_jal<Direction::encode>(w, p);
        const uint32_t old_seen = seen.test_and_insert(key(kOld, 0, w));
        count(figures, 1, old_seen, seen.test_and_insert(key(kNew, 0, moved)));
        continue;
      }
      if ((w & 0xF80u) == 0 || length - at < 8) continue;
      uint32_t w2 = load_le32(data + at + 4);
      const uint32_t kind = pair_kind(w, w2);
      if (kind == 0) continue;
      const uint32_t off = pair_offset(w, pair_lo(w2, kind));
      const uint32_t old_seen = seen.test_and_insert(key(kOld, 1, off));
      count(figures, 1, old_seen, seen.test_and_insert(key(kNew, 1, off + p)));
    }
  }
  return figures;
}

// The numbers of the rules on the 2-byte grid, by kind; -1 for a kind the
// table lacks.
struct Grid2RuleNumbers {
  int thumb = -1, s390x = -1;
};
constexpr Grid2RuleNumbers grid2_rule_numbers() {
  Grid2RuleNumbers numbers;
  for (const RuleEntry& entry : kRules) {
    if (entry.rule.family != RuleFamily::grid2) continue;
    switch (entry.rule.halves->kind) {
      case Grid2Kind::thumb:
        numbers.thumb = entry.number;
        break;
      case Grid2Kind::s390x:
        numbers.s390x = entry.number;
        break;
    }
  }
  return numbers;
}
constexpr Grid2RuleNumbers kGrid2RuleNumbers = grid2_rule_numbers();

// The keys of the 2-byte grid's scan, in a set of its own: the set's
// number above 16 bits of opcode (s390x's first two bytes) above the
// 32-bit value.
enum Grid2Set : uint64_t { kThumbOld, kThumbNew, kS390xOld, kS390xNew };
inline uint64_t grid2_key(Grid2Set set, uint32_t opcode, uint32_t value) {
  return uint64_t{set} << 48 | uint64_t{opcode} << 32 | value;
}

// Counts the Thumb-2 rule's conversions among the listed candidates of a
// stretch: the matches its scan stands on, from `next` on, each keyed by
// its two halfwords as they are and as ThumbShape converts them. A B.W
// outside its band is a match that stays, and counts nowhere.
void count_thumb(const uint8_t* data, uint64_t offset, size_t start, const Grid2Lists& lists,
                 size_t& next_in_out, SeenSet& seen, RuleFigures& figures) {
  RuleFigures counted;  // in registers, as in measure_x86
  size_t next = next_in_out;
  for (size_t j = 0; j < lists.count[kThumbList]; ++j) {
    const size_t c = start + lists.listed[kThumbList][j];
    if (c < next) continue;  // the second half of the match before
    next = c + ThumbShape::kSpan;
    const uint32_t w = load_le32(data + c);
    if ((w >> 16 & 0xD000u) == 0x9000u &&
        ((ThumbShape::gather(w & 0xFFFFu, w >> 16) + ThumbShape::kBandShift) & 0xFFFFFFu) >=
            (1u << 20)) {
      continue;
    }
    uint8_t moved[ThumbShape::kSpan];
    std::memcpy(moved, data + c, sizeof moved);
    ThumbShape::convert<Direction::encode>(moved, static_cast<uint32_t>(offset + c));
    const uint32_t old_seen = seen.test_and_insert(grid2_key(kThumbOld, 0, w));
    count(counted, 1, old_seen, seen.test_and_insert(grid2_key(kThumbNew, 0, load_le32(moved))));
  }
  next_in_out = next;
  figures.add(counted);
}

// Counts the s390x rule's conversions among the listed candidates of a
// stretch, as count_thumb does; each is keyed by its first two bytes and
// its operand, as it is and as S390xShape converts it.
void count_s390x(const uint8_t* data, size_t length, uint64_t offset, size_t start,
                 const Grid2Lists& lists, size_t& next_in_out, SeenSet& seen,
                 RuleFigures& figures) {
  RuleFigures counted;
  size_t next = next_in_out;
  for (size_t j = 0; j < lists.count[kS390xList]; ++j) {
    const size_t c = start + lists.listed[kS390xList][j];
    if (c < next) continue;
    if (length - c < S390xShape::kSpan) break;  // no position is looked at there
    uint8_t moved[S390xShape::kSpan];
    std::memcpy(moved, data + c, sizeof moved);
    if (!S390xShape::convert<Direction::encode>(moved, static_cast<uint32_t>(offset + c))) {
      continue;  // an x the rule does not list
    }
    next = c + S390xShape::kSpan;
    const uint32_t opcode = uint32_t{data[c]} << 8 | data[c + 1];
    const uint32_t old_seen =
        seen.test_and_insert(grid2_key(kS390xOld, opcode, load_be32(data + c + 2)));
    count(counted, 1, old_seen,
          seen.test_and_insert(grid2_key(kS390xNew, opcode, load_be32(moved + 2))));
  }
  next_in_out = next;
  figures.add(counted);
}

// The figures of the rules on the 2-byte grid (Thumb-2's and s390x's): one
// listing of each stretch serves both, and one set holds what each rule's
// matches were and become. Each rule's walk over its list stands where its
// scan would, carried from stretch to stretch.
void measure_grid2(const uint8_t* data, size_t length, uint64_t offset, BlockFigures& figures) {
  const size_t first = offset & 1u;  // the first even stream offset
  if (length < first + 4) return;
  const Grid2Lister& lister = best_grid2_lister();
  SeenSet seen;
  Grid2Lists lists;
  RuleFigures thumb, s390x;
  size_t thumb_next = first, s390x_next = first;
  for (size_t start = first; start < length && length - start >= 4; start += kStretch) {
    if ((start - first) % kWindow == 0) seen.clear(length - start);
    const size_t stop = length - start < kStretch ? length : start + kStretch;
    lister.list(data, start, stop, length, lists);
    count_thumb(data, offset, start, lists, thumb_next, seen, thumb);
    count_s390x(data, length, offset, start, lists, s390x_next, seen, s390x);
  }
  if (kGrid2RuleNumbers.thumb >= 0) figures.rules[kGrid2RuleNumbers.thumb] = thumb;
  if (kGrid2RuleNumbers.s390x >= 0) figures.rules[kGrid2RuleNumbers.s390x] = s390x;
}

}  // namespace

BlockFigures measure_rules(const uint8_t* data, size_t length, uint64_t offset) {
  BlockFigures figures;
  measure_x86(data, length, offset, figures);
  measure_grid(data, length, offset, figures);
  measure_grid2(data, length, offset, figures);
  for (const RuleEntry& entry : kRules) {
    switch (entry.rule.family) {
      case RuleFamily::x86:
      case RuleFamily::arm64:
      case RuleFamily::word:
      case RuleFamily::grid2:
        break;  // measured above, each family's rules all at once
      case RuleFamily::riscv:
        figures.rules[entry.number] = measure_riscv(data, length, offset);
        break;
    }
  }
  return figures;
}

RuleFigures measure_rule(const RuleEntry& rule, const uint8_t* data, size_t length,
                         uint64_t offset) {
  switch (rule.rule.family) {
    case RuleFamily::x86: {
      BlockFigures figures;
      measure_x86(data, length, offset, figures);
      return figures.rules[rule.number];
    }
    case RuleFamily::arm64:
    case RuleFamily::word: {
      BlockFigures figures;
      measure_grid(data, length, offset, figures);
      return figures.rules[rule.number];
    }
    case RuleFamily::riscv:
      return measure_riscv(data, length, offset);
    case RuleFamily::grid2: {
      BlockFigures figures;
      measure_grid2(data, length, offset, figures);
      return figures.rules[rule.number];
    }
  }
  return {};
}

int64_t expected_saving(const RuleFigures& f, RuleFamily family) {
  // Bytes saved per operand of each class, in 1/256 bytes, fitted to the
  // sizes xz -6 and zstd -19 give 1 MiB blocks of many kinds of data
  // (bench/advice-corpus.sh, bench/advice-fit.py): the least-squares fit of
  // each family's real saving (the mean of both compressors) to its counts.
  // x86's, whose repeats are of the operand with the three bytes before
  // its opcode (x86_key), were chosen on a grid near the fit for the most
  // blocks within 0.3% of the best, on the corpus and the
  // blocks of libLLVM-14 and of code built by gcc -O0 and clang -Os, with
  // each of those whole files getting its better x86 rule: a new repeat
  // saves 4.5 bytes, a lost one costs 5.5, a kept one 3 (tables whose rows
  // repeat whole either way, broken by the conversion), a converted
  // operand that repeats neither way a quarter byte, and one in step with
  // the two before it (strided) two bytes more. ARM64's were chosen the
  // same way, near the fit to
  // its libraries' blocks and to those of unstripped ones (libasan,
  // libgo), mostly debug info: a new repeat saves 2.5 bytes, a
  // lost one costs 4, a word that repeats neither way 2 and one in step a
  // byte more; in debug info and symbol tables every word converted costs
  // about 3.7 bytes, its matches broken, so those classes cost more than a
  // word of code alone would. The word rules' weights are the least-squares fit of
  // each rule's real saving to its counts on the blocks of their machines'
  // libraries, the four rules pooled, in quarter bytes: a new repeat saves
  // 2.5 bytes, a lost one costs 2.75, and a word that repeats neither way
  // costs 1.25, its relative field sharing more bits with its neighbours'
  // than its target does. Words that repeat both ways are too few to fit
  // and count as nothing. RISC-V's are fitted the same way to the blocks
  // of riscv64 libraries, linked and in static archives: a new repeat saves
  // 3 bytes, a lost one costs 2.5, and a conversion that repeats neither
  // way 0.75; repeats both ways fit no steady weight (halves of the blocks
  // disagree) and count as nothing. The 2-byte grid's rules share weights
  // fitted the same way to the blocks of armhf's and s390x's libraries,
  // linked and in static archives, both rules pooled: a new repeat saves
  // 2.75 bytes, a lost one costs 2.5, and a conversion that repeats neither
  // way 1.25; repeats both ways are too few to fit and count as nothing.
  // The strided count is ARM64's and x86's alone: the word rules' fit gives
  // it no steady weight, and their scan does not count it.
  struct Weights {
    int64_t new_repeat, lost_repeat, kept_repeat, neither, strided;
  };
  constexpr Weights kX86{1152, -1408, -768, -64, -512};
  constexpr Weights kArm64{640, -1024, 0, -512, -256};
  constexpr Weights kWords{640, -704, 0, -320, 0};
  constexpr Weights kRiscv{768, -640, 0, -192, 0};
  constexpr Weights kGrid2{704, -640, 0, -320, 0};
  Weights w{};
  switch (family) {
    case RuleFamily::x86:
      w = kX86;
      break;
    case RuleFamily::arm64:
      w = kArm64;
      break;
    case RuleFamily::word:
      w = kWords;
      break;
    case RuleFamily::riscv:
      w = kRiscv;
      break;
    case RuleFamily::grid2:
      w = kGrid2;
      break;
  }
  const int64_t sum = w.new_repeat * static_cast<int64_t>(f.new_repeats) +
                      w.lost_repeat * static_cast<int64_t>(f.lost_repeats) +
                      w.kept_repeat * static_cast<int64_t>(f.kept_repeats) +
                      w.neither * static_cast<int64_t>(f.neither()) +
                      w.strided * static_cast<int64_t>(f.strided);
  return sum / 256;
}

int64_t rule_margin(uint64_t converted, uint64_t length) {
  const uint64_t most = length >> 12;
  return static_cast<int64_t>(converted / 4 < most ? converted / 4 : most);
}

int best_rule(const int64_t (&saved)[kRuleCount], const uint64_t (&converted)[kRuleCount],
              uint64_t length) {
  // A rule that changes a block changes how a compressor parses it, which
  // moves its size by more than the few operands it converts account for:
  // so little gain is not worth that risk. The risk grows with what the
  // rule changes, up to a point: a rule that converts a few operands of a
  // block that compresses 10:1 or more moves its size by a few bytes only,
  // and that is 0.3% of it.
  int best = -1;
  int64_t most = 0;
  for (int rule = 0; rule < kRuleCount; ++rule) {
    const int64_t margin = rule_margin(converted[rule], length);
    if (saved[rule] > margin && (best < 0 || saved[rule] > most)) {
      best = rule;
      most = saved[rule];
    }
  }
  return best;
}

int recommend(const uint8_t* data, size_t length, uint64_t offset) {
  const BlockFigures figures = measure_rules(data, length, offset);
  int64_t saved[kRuleCount];
  uint64_t converted[kRuleCount];
  for (int rule = 0; rule < kRuleCount; ++rule) {
    saved[rule] = expected_saving(figures.rules[rule], kRules[rule].rule.family);
    converted[rule] = figures.rules[rule].converted;
  }
  return best_rule(saved, converted, length);
}

}  // namespace branchconv
