/*
 * Tests the filter that converts branch operands in a byte stream, first as a whole and then its
 * arithmetic alone. Bytes are pushed one at a time and come out eight pushes later; draining then
 * hands out what is left and finally returns -1, which puts the filter back to its default state.
 * Several tests compare the whole state with a default filter, because a filter may be reused only
 * once that reset has happened. The last test skips the stream and calls the operand rule directly
 * at the limits of its ranges.
 */
#include "branch_filter.h"

#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "stream_cases.h"
#include "test_data.h"

namespace branchconv {
namespace {

using testing::Bytes;

}  // namespace

// The comparisons and the printer stay outside the unnamed namespace because GoogleTest's
// templates find them by argument-dependent lookup, which does not look through an unnamed
// namespace. A field left out here would go unchecked by every reset test below.
bool operator==(const BranchFilter& a, const BranchFilter& b) {
  return a.recent == b.recent && a.older == b.older && a.position == b.position &&
         a.next_check == b.next_check && a.empty_mask == b.empty_mask;
}
bool operator!=(const BranchFilter& a, const BranchFilter& b) {
  return !(a == b);
}
// The int{} around the mask makes it print as a number, not a character.
void PrintTo(const BranchFilter& f, std::ostream* os) {
  *os << std::hex << "{recent " << f.recent << ", older " << f.older << ", position " << f.position
      << ", next_check " << f.next_check << ", empty_mask " << int{f.empty_mask} << "}";
}

namespace {

using testing::hex;
using testing::run_window;
using testing::to_hex;

TEST(Wrap25, ReducesModulo2To25IntoSignedRange) {
  struct Case {
    uint32_t in;
    int32_t out;
  };
  // The low 25 bits are kept and bit 24 is the sign: 0x01000000 has only that bit, so it becomes
  // -0x1000000, while 0x80000005 loses its top bit and gives 5.
  const Case cases[] = {
      {0, 0},          {0x00FFFFFF, 0x00FFFFFF}, {0x01000000, -0x1000000}, {0x01FFFFFF, -1},
      {0x02000000, 0}, {0xFFFFFFFF, -1},         {0xFF000000, -0x1000000}, {0xFEFFFFFF, 0x00FFFFFF},
      {0x80000005, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(wrap25(c.in), c.out);
  }
}

TEST(BranchFilter, ConvertsExactlyTheOperandsTheWindowTests) {
  for (const auto& c : testing::stream_cases()) {
    SCOPED_TRACE(c.why);
    BranchFilter filter;
    EXPECT_EQ(to_hex(run_window(filter, c.direction, hex(c.input), *c.zones)), c.expected);
    // Draining to the end must leave nothing behind, whatever the stream held.
    EXPECT_EQ(filter, BranchFilter{});
  }
}

TEST(BranchFilter, FillsAndDrainsAShortStream) {
  BranchFilter filter;
  // Each push shifts a zero into the mask from below, so a set bit marks a slot still empty.
  const uint8_t expected_masks[] = {0xFE, 0xFC, 0xF8};
  const uint8_t input[] = {0x11, 0x22, 0x33};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(filter.push_encode(input[i], kPlainZones), -1);
    EXPECT_EQ(filter.empty_mask, expected_masks[i]);
  }
  // The newest byte enters at the top and older ones move down, leaving the lowest byte still
  // empty.
  EXPECT_EQ(filter.recent, 0x33221100u);
  EXPECT_EQ(filter.drain(), 0x11);  // skips the five empty slots first
  // Empty slots advance the position too: 3 pushes, 5 skipped slots and 1 byte handed out make 9.
  EXPECT_EQ(filter.position, 9u);
  EXPECT_EQ(filter.drain(), 0x22);
  EXPECT_EQ(filter.drain(), 0x33);
  // Handing out the last byte does not reset the filter; only the further call that returns -1
  // does.
  EXPECT_NE(filter, BranchFilter{});
  EXPECT_EQ(filter.drain(), -1);
  EXPECT_EQ(filter, BranchFilter{});
}

TEST(BranchFilter, DrainOfEmptyFilterOnlyResets) {
  BranchFilter filter;
  EXPECT_EQ(filter.drain(), -1);
  EXPECT_EQ(filter, BranchFilter{});
  EXPECT_EQ(filter.next_check, 5u);
  EXPECT_EQ(filter.empty_mask, 0xFF);
}

TEST(BranchFilter, OutputTrailsInputByEightBytes) {
  BranchFilter filter;
  Bytes out;
  for (int i = 0; i < 20; ++i) {
    const int byte = filter.push_decode(static_cast<uint8_t>(i + 1), kPlainZones);
    // Push i returns the byte of push i - 8, whose value is i - 7: push 8 gives back the 1 of push
    // 0.
    EXPECT_EQ(byte, i < 8 ? -1 : i - 7) << "push " << i;
    EXPECT_EQ(filter.position, static_cast<uint32_t>(i + 1));
  }
  for (int byte = filter.drain(); byte >= 0; byte = filter.drain()) {
    out.push_back(static_cast<uint8_t>(byte));
  }
  // Of 20 bytes, 12 came out during the pushes, so 13 to 20 remain.
  EXPECT_EQ(to_hex(out), "0D 0E 0F 10 11 12 13 14");
  EXPECT_EQ(filter, BranchFilter{});
}

TEST(BranchFilter, ConsecutivePassesOnOneFilterMatchFreshFilters) {
  std::mt19937 rng(7);
  BranchFilter shared;
  for (int pass = 0; pass < 20; ++pass) {
    SCOPED_TRACE(pass);
    const Bytes input = testing::dense_random(rng, 1 + pass * 13);
    const auto direction = pass % 2 ? Direction::decode : Direction::encode;
    // Direction and rule change at different rates, so the shared filter passes through all four
    // combinations and would show state carried from one into another.
    const ZoneTable& zones = pass % 3 ? kZonedZones : kPlainZones;
    BranchFilter fresh;
    EXPECT_EQ(run_window(shared, direction, input, zones),
              run_window(fresh, direction, input, zones));
    EXPECT_EQ(shared, BranchFilter{});
  }
}

// The test-only start: hand-checked streams at large offsets, each starting
// with a candidate, so that the first byte must be the first one tested.
TEST(BranchFilter, StartsAtAStreamOffset) {
  // A converted operand gains the offset just past the branch, wrapped to 25 bits. In the first
  // case 2^24 + 5 wraps to -0xFFFFFB, stored as 05 00 00 FF; in the last the opcode is at 2^25 -
  // 6, so adding 5 gives -1.
  const struct {
    uint64_t at;
    Direction direction;
    const char* input;
    const char* expected;
  } cases[] = {
      {uint64_t{1} << 24, Direction::encode, "E8 00 00 00 00 90 90", "E8 05 00 00 FF 90 90"},
      {(uint64_t{1} << 33) - 3, Direction::encode, "E8 00 00 00 00 90 90", "E8 02 00 00 00 90 90"},
      {(uint64_t{1} << 32) + 7, Direction::decode, "E8 0C 00 00 00 90 90", "E8 00 00 00 00 90 90"},
      {(uint64_t{1} << 25) - 7, Direction::encode, "90 E9 00 00 00 00 90", "90 E9 FF FF FF FF 90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    BranchFilter filter;
    filter.start_at(c.at);
    EXPECT_EQ(to_hex(run_window(filter, c.direction, hex(c.input), kPlainZones)), c.expected);
  }
}

// Starting at n is the stream after n bytes that hide nothing.
TEST(BranchFilter, StartAtEqualsAPrefixWithoutOpcodes) {
  std::mt19937 rng(11);
  const Bytes input = testing::dense_random(rng, 300);
  for (uint32_t n = 0; n < 70; ++n) {
    SCOPED_TRACE(n);
    // An opcode in the prefix could claim the first input bytes as its operand, and the two runs
    // would then differ.
    Bytes prefixed(n, 0x90);
    prefixed.insert(prefixed.end(), input.begin(), input.end());
    BranchFilter fresh, started;
    started.start_at(n);
    const Bytes whole = run_window(fresh, Direction::encode, prefixed, kZonedZones);
    EXPECT_EQ(run_window(started, Direction::encode, input, kZonedZones),
              Bytes(whole.begin() + n, whole.end()));
  }
}

// Operand rule alone, at the edges of each opcode's convertible set.
TEST(ConvertOperand, EdgesOfTheConvertibleSetAndInverse) {
  const ZoneTable* tables[] = {&kPlainZones, &kZonedZones};
  // 0x1FFFFFF and 0x2000000 lie on either side of the 25-bit wrap.
  const uint32_t positions[] = {0, 5, 123456, 0x1FFFFFF, 0x2000000, 0x7FFFFFFF};
  for (const ZoneTable* zones : tables) {
    for (unsigned op = 0; op < 2; ++op) {
      const int64_t n = zones->zone_below[op];
      const int64_t p = zones->zone_above[op];
      struct Edge {
        int64_t d;
        bool converts;
      };
      // Two ranges of 2^24 values convert: one ending at -n - 1, one starting at p. With both
      // widths 0 they meet, so -n and p - 1 convert as well; otherwise those two fall in the gap
      // between them.
      const Edge edges[] = {
          {-(1 << 24) - n - 1, false},
          {-(1 << 24) - n, true},
          {-n - 1, true},
          {-n, n == 0},
          {p - 1, p == 0},
          {p, true},
          {p + (1 << 24) - 1, true},
          {p + (1 << 24), false},
          {INT32_MIN, false},
          {INT32_MAX, false},
      };
      for (const auto& e : edges) {
        for (uint32_t pos : positions) {
          SCOPED_TRACE(::testing::Message() << "zoned=" << (zones == &kZonedZones) << " op=" << op
                                            << " d=" << e.d << " pos=" << pos);
          const auto d = static_cast<uint32_t>(static_cast<int32_t>(e.d));
          const uint32_t enc = convert_operand(d, pos, op, Direction::encode, *zones);
          const uint32_t dec = convert_operand(d, pos, op, Direction::decode, *zones);
          if (!e.converts) {
            // Both directions must leave the same operands alone, or decoding would alter one that
            // encoding had passed over.
            EXPECT_EQ(enc, d);
            EXPECT_EQ(dec, d);
            continue;
          }
          EXPECT_EQ(convert_operand(enc, pos, op, Direction::decode, *zones), d);
          EXPECT_EQ(convert_operand(dec, pos, op, Direction::encode, *zones), d);
          // A converted operand's last byte can never look like an opcode.
          for (uint32_t v : {enc, dec}) {
            const int32_t s = static_cast<int32_t>(v);
            // Results stay inside the convertible set, so the opposite direction makes the same
            // choice and can undo them.
            EXPECT_TRUE((s >= -(1 << 24) - n && s < -n) || (s >= p && s < p + (1 << 24))) << s;
            // The shift drops the lowest bit of the top byte, so one comparison covers both E8 and
            // E9.
            EXPECT_NE(v >> 25, 0x74u);
          }
          if (pos == 0) {
            EXPECT_EQ(enc, d);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace branchconv
