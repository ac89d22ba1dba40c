// For every input, on both x86 rules and in both directions:
//   each engine of the build that runs here == the byte-wise window,
//   the stream cut into block sizes drawn from the input == the window,
//   the C interface, one-shot and streamed in cuts drawn from the input
//   (empty and one-byte chunks among them) == the window,
//   the C part call, from a stream offset and in cuts both drawn from the
//   input == the window started at that offset,
//   the other direction undoes the window's result.
// and the same for every other rule of the table against its model, each
// engine of its family from offset 0 and from the drawn offset; each grid
// lister of the advice (of the 4-byte grid, RISC-V's and the 2-byte grid's)
// lists what the portable one lists, and the advice
// agrees with its estimates. Any mismatch aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "advice.h"
#include "advice_grid.h"
#include "advice_grid2.h"
#include "advice_riscv.h"
#include "arm64_model.h"
#include "branchconv/branchconv.h"
#include "dispatch.h"
#include "harness.h"
#include "rule_table.h"

namespace {

using branchconv::Arm64Engine;
using branchconv::BranchFilter;
using branchconv::Direction;
using branchconv::Engine;
using branchconv::Grid2Engine;
using branchconv::RiscvEngine;
using branchconv::Rule;
using branchconv::RuleFamily;
using branchconv::WordEngine;
using branchconv::ZoneTable;
using branchconv::testing::Bytes;
using branchconv::testing::c_direction;
using branchconv::testing::c_rule;
using branchconv::testing::Driven;

void require(bool ok) {
  if (!ok) std::abort();
}

Bytes checked(const Driven& got) {
  require(got.broken.empty());
  return got.bytes;
}

// The model over `input` in place as the stream's bytes from `offset` on;
// the filter must end as it started, empty.
Bytes window(Direction d, const Bytes& input, const ZoneTable& zones, uint64_t offset = 0) {
  BranchFilter filter;
  filter.start_at(offset);
  Bytes out = branchconv::testing::run_window(filter, d, input, zones);
  require(filter.position == 0 && filter.empty_mask == 0xFF);
  return out;
}

Bytes engine(const Engine& e, Direction d, const Bytes& input, const ZoneTable& zones) {
  Bytes out = input;
  branchconv::convert_block(out.data(), static_cast<uint32_t>(out.size()), 0, d, zones, e);
  return out;
}

Bytes word_engine(const WordEngine& e, Direction d, const Bytes& input, uint64_t offset,
                  const branchconv::WordRule& rule) {
  Bytes out = input;
  branchconv::convert_block_words(out.data(), static_cast<uint32_t>(out.size()), offset, d, rule,
                                  e);
  return out;
}

Bytes arm64_engine(const Arm64Engine& e, Direction d, const Bytes& input, uint64_t offset) {
  Bytes out = input;
  branchconv::convert_block_arm64(out.data(), static_cast<uint32_t>(out.size()), offset, d, e);
  return out;
}

Bytes riscv_engine(const RiscvEngine& e, Direction d, const Bytes& input, uint64_t offset) {
  Bytes out = input;
  branchconv::convert_block_riscv(out.data(), static_cast<uint32_t>(out.size()), offset, d, e);
  return out;
}

Bytes grid2_engine(const Grid2Engine& e, Direction d, const Bytes& input, uint64_t offset,
                   const branchconv::Grid2Rule& rule) {
  Bytes out = input;
  branchconv::convert_block_grid2(out.data(), static_cast<uint32_t>(out.size()), offset, d, rule,
                                  e);
  return out;
}

// Cut sizes from a small generator seeded by the input's first bytes, so
// the fuzzer steers them too: `step` advances the generator and returns the
// next size, until the sizes cover `length` bytes.
template <class Step>
std::vector<size_t> cuts_for(size_t length, Step step) {
  std::vector<size_t> cuts;
  for (size_t total = 0; total < length; total += cuts.back()) cuts.push_back(step());
  return cuts;
}

// The internal stream in blocks of 1 to 2^k bytes, k drawn from the seed.
Bytes stream(Direction d, const Bytes& input, const Rule& rule, uint32_t seed) {
  const uint32_t max_block = 1u << (seed % 13);
  const auto cuts = cuts_for(input.size(), [&] {
    seed = seed * 1103515245u + 12345u;
    return size_t{1} + (seed >> 8) % max_block;
  });
  return checked(branchconv::testing::drive_stream(d, input, rule, cuts));
}

Bytes c_one_shot(Direction d, const Bytes& input, const Rule& rule) {
  Bytes out = input;
  require(branchconv_convert(out.data(), out.size(), c_direction(d), c_rule(rule)) == 0);
  return out;
}

// Chunks of 0 to 2^k bytes, k drawn from the seed, through the C stream.
Bytes c_stream(Direction d, const Bytes& input, const Rule& rule, uint32_t seed) {
  const uint32_t max_block = 1u << ((seed >> 4) % 12);
  const auto cuts = cuts_for(input.size(), [&] {
    seed = seed * 1664525u + 1013904223u;
    return size_t{(seed >> 8) % (max_block + 1)};
  });
  return checked(branchconv::testing::drive_c_stream(c_direction(d), c_rule(rule), input, cuts));
}

// A stream offset drawn from the input's bytes 4 to 11: mostly a few bytes
// from a power of two between 2^8 and 2^39 (where a lost bit of the offset
// shows), else any value below 2^62, which no stream passes the end of.
uint64_t start_offset(const uint8_t* data, size_t size) {
  uint64_t raw = 0;
  for (size_t i = 4; i < size && i < 12; ++i) raw |= uint64_t{data[i]} << (8 * (i - 4));
  if ((raw & 3) == 3) return raw >> 2;
  const auto delta = static_cast<int8_t>(raw >> 8);
  return (uint64_t{1} << (8 + (raw >> 2) % 32)) + static_cast<uint64_t>(int64_t{delta});
}

// The part call from `offset` on, each call given the bytes the one before
// left not final and then a cut of 0 to 2^k input bytes, k and the cuts
// drawn from the seed.
Bytes c_parts(Direction d, const Bytes& input, const Rule& rule, uint64_t offset, uint32_t seed) {
  const uint32_t max_cut = 1u << ((seed >> 8) % 12);
  const auto cuts = cuts_for(input.size(), [&] {
    seed = seed * 22695477u + 1u;
    return size_t{(seed >> 8) % (max_cut + 1)};
  });
  return checked(
      branchconv::testing::drive_c_parts(c_direction(d), c_rule(rule), input, offset, cuts));
}

}  // namespace

// The rule's model, from stream offset `start` on.
Bytes model(Direction d, const Bytes& input, const Rule& rule, uint64_t start) {
  const Bytes expected = branchconv::testing::window_model(d, input, rule, start);
  require(expected.size() == input.size());
  return expected;
}

// Every engine of the rule's family that runs here gives the model's bytes,
// from the start and from `offset`, and the best one undoes them.
void check_engines(const Rule& rule, Direction d, const Bytes& input, uint64_t offset) {
  const Direction back = branchconv::testing::opposite(d);
  switch (rule.family) {
    case RuleFamily::x86: {
      // The window's pass in place, which must leave it empty, as the model.
      const Bytes expected = window(d, input, *rule.zones);
      for (const Engine& e : branchconv::engines()) {
        if (e.runs_here()) require(engine(e, d, input, *rule.zones) == expected);
      }
      require(engine(branchconv::best_engine(), back, expected, *rule.zones) == input);
      break;
    }
    case RuleFamily::arm64: {
      const Bytes expected = model(d, input, rule, 0);
      const Bytes expected_at_offset = model(d, input, rule, offset);
      for (const Arm64Engine& e : branchconv::arm64_engines()) {
        if (!e.runs_here()) continue;
        require(arm64_engine(e, d, input, 0) == expected);
        require(arm64_engine(e, d, input, offset) == expected_at_offset);
      }
      require(arm64_engine(branchconv::best_arm64_engine(), back, expected, 0) == input);
      break;
    }
    case RuleFamily::word: {
      const Bytes expected = model(d, input, rule, 0);
      const Bytes expected_at_offset = model(d, input, rule, offset);
      for (const WordEngine& e : branchconv::word_engines()) {
        if (!e.runs_here()) continue;
        require(word_engine(e, d, input, 0, *rule.words) == expected);
        require(word_engine(e, d, input, offset, *rule.words) == expected_at_offset);
      }
      require(word_engine(branchconv::best_word_engine(), back, expected, 0, *rule.words) == input);
      break;
    }
    case RuleFamily::riscv: {
      const Bytes expected = model(d, input, rule, 0);
      const Bytes expected_at_offset = model(d, input, rule, offset);
      for (const RiscvEngine& e : branchconv::riscv_engines()) {
        if (!e.runs_here()) continue;
        require(riscv_engine(e, d, input, 0) == expected);
        require(riscv_engine(e, d, input, offset) == expected_at_offset);
      }
      require(riscv_engine(branchconv::best_riscv_engine(), back, expected, 0) == input);
      break;
    }
    case RuleFamily::grid2: {
      const Bytes expected = model(d, input, rule, 0);
      const Bytes expected_at_offset = model(d, input, rule, offset);
      for (const Grid2Engine& e : branchconv::grid2_engines()) {
        if (!e.runs_here()) continue;
        require(grid2_engine(e, d, input, 0, *rule.halves) == expected);
        require(grid2_engine(e, d, input, offset, *rule.halves) == expected_at_offset);
      }
      require(grid2_engine(branchconv::best_grid2_engine(), back, expected, 0, *rule.halves) ==
              input);
      break;
    }
  }
}

// Every grid lister that runs here lists what the portable one lists, in
// the stretches the advice lists from the offset's first word.
void check_grid_listers(const Bytes& input, uint64_t offset) {
  static branchconv::GridLists want, got;
  const branchconv::GridLister& portable = *(branchconv::grid_listers().end() - 1);
  const size_t first = (0 - offset) & 3;
  for (size_t start = first; start + 4 <= input.size(); start += branchconv::kStretch) {
    const size_t stop = std::min(input.size(), start + branchconv::kStretch);
    portable.list(input.data(), start, stop, want);
    for (const branchconv::GridLister& lister : branchconv::grid_listers()) {
      if (!lister.runs_here()) continue;
      lister.list(input.data(), start, stop, got);
      for (int i = 0; i < branchconv::kGridRules; ++i) {
        require(got.count[i] == want.count[i]);
        for (size_t j = 0; j < want.count[i]; ++j) require(got.listed[i][j] == want.listed[i][j]);
      }
    }
  }
}

// Every RISC-V lister that runs here lists what the portable one lists, in
// the stretches the advice lists from the walk's first position, carrying
// the walk from one to the next.
void check_riscv_listers(const Bytes& input, uint64_t offset) {
  const branchconv::RiscvLister& portable = *(branchconv::riscv_listers().end() - 1);
  uint16_t want[branchconv::kRiscvListRoom], got[branchconv::kRiscvListRoom];
  for (const branchconv::RiscvLister& lister : branchconv::riscv_listers()) {
    if (!lister.runs_here()) continue;
    uint64_t want_carry = 0, got_carry = 0;
    for (size_t start = offset & 1; start + 4 <= input.size(); start += branchconv::kStretch) {
      const size_t stop = std::min(input.size(), start + branchconv::kStretch);
      const size_t count = portable.list(input.data(), start, stop, want_carry, want);
      require(lister.list(input.data(), start, stop, got_carry, got) == count);
      require(got_carry == want_carry);
      for (size_t j = 0; j < count; ++j) require(got[j] == want[j]);
    }
  }
}

// Every lister of the 2-byte grid that runs here lists what the portable
// one lists, in the stretches the advice lists from the scan's first
// position, the block ending at the input's end.
void check_grid2_listers(const Bytes& input, uint64_t offset) {
  static branchconv::Grid2Lists want, got;
  const branchconv::Grid2Lister& portable = *(branchconv::grid2_listers().end() - 1);
  for (size_t start = offset & 1; start + 4 <= input.size(); start += branchconv::kStretch) {
    const size_t stop = std::min(input.size(), start + branchconv::kStretch);
    portable.list(input.data(), start, stop, input.size(), want);
    for (const branchconv::Grid2Lister& lister : branchconv::grid2_listers()) {
      if (!lister.runs_here()) continue;
      lister.list(input.data(), start, stop, input.size(), got);
      for (unsigned i = 0; i < branchconv::kGrid2Lists; ++i) {
        require(got.count[i] == want.count[i]);
        for (size_t j = 0; j < want.count[i]; ++j) require(got.listed[i][j] == want.listed[i][j]);
      }
    }
  }
}

// The advice only reads the input (the sanitizers watch every read), its
// classes never count more than converts, and it names the rule with the
// best estimate among those above their margin, or none.
void check_advice(const Bytes& input, uint64_t offset) {
  int best = BRANCHCONV_NO_RULE;
  int64_t most = 0;
  for (const branchconv::RuleEntry& entry : branchconv::kRules) {
    const auto rule = static_cast<branchconv_rule>(entry.number);
    branchconv_estimate e;
    require(branchconv_estimate_rule(input.data(), input.size(), offset, rule, &e) ==
            BRANCHCONV_OK);
    require(e.new_repeats + e.lost_repeats + e.kept_repeats <= e.converted);
    require(e.converted <= input.size() / 4 + 1);
    const int64_t margin = branchconv::rule_margin(e.converted, input.size());
    if (e.saved_bytes > margin && (best == BRANCHCONV_NO_RULE || e.saved_bytes > most)) {
      best = rule;
      most = e.saved_bytes;
    }
  }
  require(branchconv_recommend(input.data(), input.size(), offset) == best);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const Bytes input(data, data + size);
  // Little-endian whatever the host, so an input is cut the same everywhere.
  uint32_t seed = 0;
  for (size_t i = 0; i < size && i < 4; ++i) seed |= uint32_t{data[i]} << (8 * i);
  const uint64_t offset = start_offset(data, size);
  for (const branchconv::RuleEntry& entry : branchconv::kRules) {
    const Rule& rule = entry.rule;
    for (Direction d : {Direction::encode, Direction::decode}) {
      check_engines(rule, d, input, offset);
      const Bytes expected = model(d, input, rule, 0);
      require(stream(d, input, rule, seed) == expected);
      require(c_one_shot(d, input, rule) == expected);
      require(c_stream(d, input, rule, seed) == expected);
      require(c_parts(d, input, rule, offset, seed) == model(d, input, rule, offset));
      require(model(branchconv::testing::opposite(d), expected, rule, 0) == input);
    }
  }
  check_grid_listers(input, offset);
  check_riscv_listers(input, offset);
  check_grid2_listers(input, offset);
  check_advice(input, offset);
  return 0;
}
