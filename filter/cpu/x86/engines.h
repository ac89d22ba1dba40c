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

// The x86 rules: each returns what convert_block returns.
uint32_t convert_block_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones);
uint32_t convert_block_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const ZoneTable& zones);

// The ARM64 rule: each returns what convert_block_arm64 returns.
uint32_t convert_arm64_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
uint32_t convert_arm64_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);

// The word rules: each returns what convert_block_words returns.
uint32_t convert_words_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const WordRule& rule);
uint32_t convert_words_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const WordRule& rule);

// The advice's grid listing: each lists what list_grid_portable
// (advice_grid.h) lists.
struct GridLists;
void list_grid_avx2(const uint8_t* data, size_t start, size_t stop, GridLists& lists);
void list_grid_avx512(const uint8_t* data, size_t start, size_t stop, GridLists& lists);

// The advice's RISC-V listing: each lists what list_riscv_portable
// (advice_riscv.h) lists.
size_t list_riscv_avx2(const uint8_t* data, size_t start, size_t stop, uint64_t& carry,
                       uint16_t* listed);
size_t list_riscv_avx512(const uint8_t* data, size_t start, size_t stop, uint64_t& carry,
                         uint16_t* listed);

// The advice's listing of the 2-byte grid: each lists what
// list_grid2_portable (advice_grid2.h) lists.
struct Grid2Lists;
void list_grid2_avx2(const uint8_t* data, size_t start, size_t stop, size_t length,
                     Grid2Lists& lists);
void list_grid2_avx512(const uint8_t* data, size_t start, size_t stop, size_t length,
                       Grid2Lists& lists);

// The RISC-V rule: each returns what convert_block_riscv returns.
uint32_t convert_riscv_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
uint32_t convert_riscv_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);

// The rules on the 2-byte grid: each returns what convert_block_grid2
// returns.
uint32_t convert_grid2_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const Grid2Rule& rule);
uint32_t convert_grid2_avx512(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                              const Grid2Rule& rule);

}  // namespace branchconv
