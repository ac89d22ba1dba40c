// The x86-64 engines that need instruction sets beyond the baseline build:
// each instruction set's engines, of every rule family, are built into one
// translation unit of their own with it (engines_*.cpp), and called by the
// dispatcher only where the build has them (BRANCHCONV_HAVE_*) and the host
// runs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "direction.h"
#include "rules/grid2/grid2_rule.h"
#include "rules/word/word_rule.h"
#include "rules/x86/zone_table.h"

namespace branchconv {

struct GridLists;
struct Grid2Lists;

// One instruction set's entry points, of every rule family, over the
// set's kernels `Kernels`: defined once (engines_entry.h) and instantiated
// in the set's own file (engines_avx2.cpp, engines_avx512.cpp).
template <class Kernels>
struct X86Engines {
  // The x86 rules: what convert_block returns.
  static uint32_t convert_block(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                                const ZoneTable& zones);
  // The ARM64 rule: what convert_block_arm64 returns.
  static uint32_t convert_arm64(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
  // The word rules: what convert_block_words returns.
  static uint32_t convert_words(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                                const WordRule& rule);
  // The advice's grid listing: what list_grid_portable (advice_grid.h)
  // lists.
  static void list_grid(const uint8_t* data, size_t start, size_t stop, GridLists& lists);
  // The advice's listing of the 2-byte grid: what list_grid2_portable
  // (advice_grid2.h) lists.
  static void list_grid2(const uint8_t* data, size_t start, size_t stop, size_t length,
                         Grid2Lists& lists);
  // The advice's RISC-V listing: what list_riscv_portable (advice_riscv.h)
  // lists.
  static size_t list_riscv(const uint8_t* data, size_t start, size_t stop, uint64_t& carry,
                           uint16_t* listed);
  // The RISC-V rule: what convert_block_riscv returns.
  static uint32_t convert_riscv(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
  // The rules on the 2-byte grid: what convert_block_grid2 returns.
  static uint32_t convert_grid2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                                const Grid2Rule& rule);
};

// AVX2 with BMI1, BMI2 and POPCNT; AVX-512 F, BW and VBMI2 with them.
struct Avx2Kernels;
struct Avx512Kernels;
extern template struct X86Engines<Avx2Kernels>;
extern template struct X86Engines<Avx512Kernels>;
using Avx2Engines = X86Engines<Avx2Kernels>;
using Avx512Engines = X86Engines<Avx512Kernels>;

}  // namespace branchconv
