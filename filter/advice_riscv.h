// The advice's listing of the instructions the RISC-V rule may convert:
// the halfwords its walk stands on that begin a JAL of ra or x0 or an
// AUIPC, found 64 halfwords at a time with the walk over their length bits
// done without a branch (second_halves, riscv_rule.h); the advice then
// tests and counts each (advice.cpp). Each listing engine (dispatch.h)
// lists the same halfwords, from the group kernels of the RISC-V engines
// where the host has them.
//
// Internal linkage for the functions, as everything the engines share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "advice_grid.h"
#include "rules/riscv/riscv_rule.h"

namespace branchconv {

// Room for the offsets listed in a stretch: a candidate is a 32-bit
// instruction's first half, so at most every other halfword, and a vector
// kernel's appends write up to 64 offsets past the count.
constexpr size_t kRiscvListRoom = kStretch / 4 + 64;

namespace {

// The group kernel of the portable listing, in the form of the RISC-V
// engines' (walk_groups): a halfword at a time.
struct PortableRiscvGroups {
  // Of the first `halves` halfwords at p, at most 64: those with both
  // length bits set, and the candidates.
  static void some(const uint8_t* p, size_t halves, uint64_t& starts, uint64_t& candidates) {
    starts = 0;
    candidates = 0;
    for (size_t j = 0; j < halves; ++j) {
      const uint32_t half = p[2 * j] | uint32_t{p[2 * j + 1]} << 8;
      starts |= static_cast<uint64_t>((half & 3u) == 3u) << j;
      candidates |= static_cast<uint64_t>(candidate(half)) << j;
    }
  }
  static void masks(const uint8_t* p, uint64_t& starts, uint64_t& jals, uint64_t& auipcs) {
    some(p, 64, starts, jals);  // the candidates together
    auipcs = 0;
  }
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    uint32_t count = 0;
    for (; listed != 0; listed &= listed - 1) {
      out[count++] =
          static_cast<uint16_t>(base + 2 * static_cast<uint32_t>(__builtin_ctzll(listed)));
    }
    return count;
  }
};

// Lists, as offsets from `start`, the candidates the walk stands on among
// the halfwords of data[start, stop): whole groups of 64 with `Groups`
// (masks(p, starts, jals, auipcs) and list(listed, base, out), as the
// RISC-V engines have them), the rest a halfword at a time. `carry` is 1
// when the halfword at `start` is the second half of an instruction begun
// before it, and is left so for the halfword at `stop` when the stretch is
// whole groups. Returns how many were listed.
template <class Groups>
inline size_t list_riscv_with(const uint8_t* data, size_t start, size_t stop,
                              uint64_t& carry_in_out, uint16_t* listed) {
  uint64_t carry = carry_in_out;  // in a register: the appends may alias it
  size_t count = 0;
  size_t base = start;
  for (; stop - base >= 128; base += 128) {
    uint64_t starts, jals, auipcs;
    Groups::masks(data + base, starts, jals, auipcs);
    const uint64_t stood = ~second_halves(starts, carry);
    count +=
        Groups::list((jals | auipcs) & stood, static_cast<uint32_t>(base - start), listed + count);
  }
  if (stop - base >= 2) {
    uint64_t starts, candidates;
    PortableRiscvGroups::some(data + base, (stop - base) / 2, starts, candidates);
    count += PortableRiscvGroups::list(candidates & ~second_halves(starts, carry),
                                       static_cast<uint32_t>(base - start), listed + count);
  }
  carry_in_out = carry;
  return count;
}

// The portable listing.
inline size_t list_riscv_portable(const uint8_t* data, size_t start, size_t stop, uint64_t& carry,
                                  uint16_t* listed) {
  return list_riscv_with<PortableRiscvGroups>(data, start, stop, carry, listed);
}

}  // namespace
}  // namespace branchconv
