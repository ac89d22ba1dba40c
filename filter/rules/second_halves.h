// The walk over 64 halfwords without a branch, shared by the rules on the
// 2-byte grid whose 32-bit instructions are stepped over whole (RISC-V's
// instructions, Thumb-2's matches); private to the filter.
#pragma once

#include <cstdint>

namespace branchconv {
namespace {

// Bit j of `starts` is set when halfword j begins a 32-bit instruction if
// the walk stands on it, and `carry` is 1 when halfword 0 is the second
// half of an instruction begun before. Returns the halfwords the walk steps
// over, the second halves; the walk stands on every other one. Sets `carry`
// for the next 64.
//
// A run of starts from halfword s on, s stood on, is stood on at s, s + 2,
// ... and stepped over at s + 1, s + 3, ... up to the halfword after the
// run. Adding each run's lowest bit clears exactly the runs that begin on
// an even halfword, which tells them from those that begin on an odd one.
// A second half starts nothing, so halfword 0 leaves the starts when it is
// one; every later second half is inside a run and read as such.
inline uint64_t second_halves(uint64_t starts, uint64_t& carry) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  const uint64_t stood = starts & ~carry;
  const uint64_t run_starts = stood & ~(stood << 1);
  const uint64_t even_runs = stood & ~(stood + (run_starts & kEven));
  const uint64_t odd_runs = stood & ~even_runs;
  const uint64_t second = carry | ((even_runs << 1) & ~kEven) | ((odd_runs << 1) & kEven);
  carry = (stood >> 63) & ~(second >> 63);
  return second;
}

}  // namespace
}  // namespace branchconv
