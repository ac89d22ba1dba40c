#include "advice.h"

#include <cstring>

#include "arm64/word_rule.h"
#include "byte_order.h"
#include "x86/block_core.h"

namespace branchconv {
namespace {

// Values seen so far, as one bit per hashed value: a value never inserted
// is taken as seen with a chance of about the fraction of bits set. 2^19
// bits hold the 40 000-odd operand values of a MiB of dense code with one
// false repeat in ten or fewer.
struct SeenSet {
  static constexpr unsigned kBits = 19;
  uint64_t words[(1u << kBits) / 64];

  void clear() { std::memset(words, 0, sizeof words); }

  // Whether `key` was inserted before (or collides with one that was);
  // inserts it.
  bool test_and_insert(uint64_t key) {
    const uint64_t h = (key * 0x9E3779B97F4A7C15ull) >> (64 - kBits);
    uint64_t& word = words[h >> 6];
    const uint64_t bit = uint64_t{1} << (h & 63);
    const bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
  }
};

// The keys of the sets kept apart in one SeenSet: a value with the set's
// number (and, for x86, the opcode) above its 32 bits.
enum SetNumber : uint64_t { kX86Old, kPlainNew, kZonedNew, kArm64Old, kArm64New };

inline uint64_t key(SetNumber set, uint32_t tag, uint32_t value) {
  return (static_cast<uint64_t>(set * 2 + tag) << 32) | value;
}

// The set is cleared every MiB, the block size the weights were fitted on,
// so that it stays sparse on long inputs: the estimate of a long block is
// about the sum of the estimates of its MiBs.
constexpr size_t kWindow = size_t{1} << 20;

void count(RuleFigures& figures, bool old_seen, bool new_seen) {
  ++figures.converted;
  figures.new_repeats += new_seen && !old_seen;
  figures.lost_repeats += old_seen && !new_seen;
  figures.kept_repeats += old_seen && new_seen;
}

// The first byte of each opcode in the 8 bytes of w, as bit 7 of its byte.
inline uint64_t opcode_bytes(uint64_t w) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t x = (w & 0xFEFEFEFEFEFEFEFEull) ^ 0xE8E8E8E8E8E8E8E8ull;
  // Exact per byte: no borrow crosses from one byte into the next.
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

X86Figures measure_x86(const uint8_t* data, size_t length, uint64_t offset) {
  X86Figures figures;
  if (length < 5) return figures;
  SeenSet seen;
  seen.clear();
  const ZoneBounds plain(kPlainZones), zoned(kZonedZones);
  // Opcodes are tested where the rule tests them: each with its whole
  // operand in the block, none in the three bytes after another.
  const size_t end = length - 4;
  size_t next = 0;
  size_t window_end = kWindow;
  auto candidate = [&](size_t c) {
    if (c < next) return;
    next = c + 4;
    if (c >= window_end) {
      seen.clear();
      window_end = c + kWindow;
    }
    const uint32_t op = data[c] & 1u;
    const uint32_t d = load_le32(data + c + 1);
    const auto position = static_cast<uint32_t>(offset + c + 5);
    const bool old_seen = seen.test_and_insert(key(kX86Old, op, d));
    const OpcodeBounds& p = plain.op[op];
    const uint32_t plain_new = converted_operand<Direction::encode>(d, position, p);
    const bool plain_seen = seen.test_and_insert(key(kPlainNew, op, plain_new));
    if (operand_converts(d, p)) count(figures.plain, old_seen, plain_seen);
    const OpcodeBounds& z = zoned.op[op];
    const uint32_t zoned_new = converted_operand<Direction::encode>(d, position, z);
    const bool zoned_seen = seen.test_and_insert(key(kZonedNew, op, zoned_new));
    if (operand_converts(d, z)) count(figures.zoned, old_seen, zoned_seen);
  };
  size_t base = 0;
  for (; base + 8 <= end; base += 8) {
    for (uint64_t found = opcode_bytes(load_le64(data + base)); found != 0; found &= found - 1) {
      candidate(base + (static_cast<unsigned>(__builtin_ctzll(found)) >> 3));
    }
  }
  for (; base < end; ++base) {
    if (is_opcode(data[base])) candidate(base);
  }
  return figures;
}

RuleFigures measure_arm64(const uint8_t* data, size_t length, uint64_t offset) {
  RuleFigures figures;
  SeenSet seen;
  seen.clear();
  size_t window_end = kWindow;
  for (size_t at = first_word(static_cast<uint32_t>(offset)); at + 4 <= length; at += 4) {
    const uint32_t w = load_le32(data + at);
    bool converts = (w & kBlMask) == kBl;
    if (!converts && (w & kAdrpMask) == kAdrp) {
      const uint32_t imm = ((w & kImmLo) >> 29) | ((w & kImmHi) >> 3);
      converts = ((imm + 0x20000u) & 0x1FFFFFu) < 0x40000u;
    }
    if (!converts) continue;
    if (at >= window_end) {
      seen.clear();
      window_end = at + kWindow;
    }
    const uint32_t moved = convert_word<Direction::encode>(w, static_cast<uint32_t>(offset + at));
    const bool old_seen = seen.test_and_insert(key(kArm64Old, 0, w));
    const bool new_seen = seen.test_and_insert(key(kArm64New, 0, moved));
    count(figures, old_seen, new_seen);
  }
  return figures;
}

int64_t expected_saving(const RuleFigures& f, RuleFamily family) {
  // Bytes saved per operand of each class, in 1/256 bytes, fitted to the
  // sizes xz -6 and zstd -19 give 1 MiB blocks of many kinds of data
  // (bench/advice-corpus.sh): a new repeat saves about 2.5 bytes of x86
  // code, 2 of ARM64; a lost one costs 2. An x86 operand whose old value
  // repeated costs a byte even where the new one repeats too (it was part
  // of a longer match), and one that repeats neither way changes nothing.
  struct Weights {
    int64_t new_repeat, lost_repeat, kept_repeat, neither;
  };
  constexpr Weights kX86{640, -512, -256, 0};
  constexpr Weights kArm64{512, -512, 0, 0};
  const Weights& w = family == RuleFamily::arm64 ? kArm64 : kX86;
  const int64_t sum = w.new_repeat * static_cast<int64_t>(f.new_repeats) +
                      w.lost_repeat * static_cast<int64_t>(f.lost_repeats) +
                      w.kept_repeat * static_cast<int64_t>(f.kept_repeats) +
                      w.neither * static_cast<int64_t>(f.neither());
  return sum / 256;
}

int64_t advice_margin(size_t length) {
  // A rule that changes a block changes how a compressor parses it, which
  // moves its size by more than the few operands it converts account for:
  // so little gain is not worth that risk.
  return static_cast<int64_t>(length >> 12);
}

int recommend(const uint8_t* data, size_t length, uint64_t offset) {
  const X86Figures x86 = measure_x86(data, length, offset);
  const int64_t saved[3] = {
      expected_saving(x86.plain, RuleFamily::x86), expected_saving(x86.zoned, RuleFamily::x86),
      expected_saving(measure_arm64(data, length, offset), RuleFamily::arm64)};
  int best = -1;
  int64_t best_saved = advice_margin(length);
  for (int rule = 0; rule < 3; ++rule) {
    if (saved[rule] > best_saved) {
      best = rule;
      best_saved = saved[rule];
    }
  }
  return best;
}

}  // namespace branchconv
