// The entry points of an x86-64 instruction set's engines (X86Engines,
// engines.h), written once over the set's kernels. Only the set's own file
// (engines_*.cpp) includes this, after its kernels, and instantiates them
// there: that file alone is built with the set enabled, so no code of the
// set lands where the host may lack it.
#pragma once

#include "advice_grid.h"
#include "advice_grid2.h"
#include "advice_riscv.h"
#include "engines.h"
#include "rules/arm64/word_rule.h"
#include "rules/grid2/grid2_engine.h"
#include "rules/riscv/riscv_rule.h"
#include "rules/word/word_rule.h"
#include "rules/x86/block_core.h"

namespace branchconv {

// `Kernels` names each rule family's kernel of the set: X86 (block_core.h),
// the ARM64 word loop arm64_words<direction>, Words, GridLanes, Grid2Groups,
// Riscv and Grid2Scan.
template <class Kernels>
uint32_t X86Engines<Kernels>::convert_block(uint8_t* data, uint32_t size, uint32_t offset,
                                            Direction direction, const ZoneTable& zones) {
  return convert_block_with<typename Kernels::X86>(data, size, offset, direction, zones);
}

template <class Kernels>
uint32_t X86Engines<Kernels>::convert_arm64(uint8_t* data, uint32_t size, uint32_t offset,
                                            Direction direction) {
  constexpr Direction e = Direction::encode, d = Direction::decode;
  return direction == e
             ? convert_arm64_block<e, Kernels::template arm64_words<e>>(data, size, offset)
             : convert_arm64_block<d, Kernels::template arm64_words<d>>(data, size, offset);
}

template <class Kernels>
uint32_t X86Engines<Kernels>::convert_words(uint8_t* data, uint32_t size, uint32_t offset,
                                            Direction direction, const WordRule& rule) {
  return convert_words_with<Kernels::template Words>(data, size, offset, direction, rule);
}

template <class Kernels>
void X86Engines<Kernels>::list_grid(const uint8_t* data, size_t start, size_t stop,
                                    GridLists& lists) {
  list_grid_with<typename Kernels::GridLanes>(data, start, stop, lists, GridRules{});
}

template <class Kernels>
void X86Engines<Kernels>::list_grid2(const uint8_t* data, size_t start, size_t stop, size_t length,
                                     Grid2Lists& lists) {
  list_grid2_with<typename Kernels::Grid2Groups>(data, start, stop, length, lists);
}

template <class Kernels>
size_t X86Engines<Kernels>::list_riscv(const uint8_t* data, size_t start, size_t stop,
                                       uint64_t& carry, uint16_t* listed) {
  return list_riscv_with<typename Kernels::Riscv>(data, start, stop, carry, listed);
}

template <class Kernels>
uint32_t X86Engines<Kernels>::convert_riscv(uint8_t* data, uint32_t size, uint32_t offset,
                                            Direction direction) {
  using Riscv = typename Kernels::Riscv;
  constexpr Direction e = Direction::encode, d = Direction::decode;
  return direction == e ? convert_riscv_block<e, walk_groups<e, Riscv>>(data, size, offset)
                        : convert_riscv_block<d, walk_groups<d, Riscv>>(data, size, offset);
}

template <class Kernels>
uint32_t X86Engines<Kernels>::convert_grid2(uint8_t* data, uint32_t size, uint32_t offset,
                                            Direction direction, const Grid2Rule& rule) {
  return convert_grid2_with<typename Kernels::Grid2Scan>(data, size, offset, direction, rule);
}

}  // namespace branchconv
