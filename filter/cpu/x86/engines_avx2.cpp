// The AVX2 engines of every rule family, and the advice's listings.
// Built with AVX2, BMI1, BMI2 and POPCNT enabled, and run only where the
// host has them.
#include "advice_avx2.h"
#include "advice_riscv.h"
#include "arm64_avx2.h"
#include "engines.h"
#include "grid2_avx2.h"
#include "riscv_avx2.h"
#include "rules/grid2/grid2_engine.h"
#include "word_avx2.h"
#include "x86_avx2.h"

namespace branchconv {

uint32_t convert_block_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  return convert_block_with<Avx2Kernel>(data, size, offset, direction, zones);
}

uint32_t convert_arm64_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_arm64_block<Direction::encode, convert_words_avx2<Direction::encode>>(
                   data, size, offset)
             : convert_arm64_block<Direction::decode, convert_words_avx2<Direction::decode>>(
                   data, size, offset);
}

uint32_t convert_words_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const WordRule& rule) {
  return convert_words_with<Avx2Words>(data, size, offset, direction, rule);
}

void list_grid_avx2(const uint8_t* data, size_t start, size_t stop, GridLists& lists) {
  list_grid_with<Avx2GridLanes>(data, start, stop, lists, GridRules{});
}

void list_grid2_avx2(const uint8_t* data, size_t start, size_t stop, size_t length,
                     Grid2Lists& lists) {
  list_grid2_with<Avx2Grid2Groups>(data, start, stop, length, lists);
}

size_t list_riscv_avx2(const uint8_t* data, size_t start, size_t stop, uint64_t& carry,
                       uint16_t* listed) {
  return list_riscv_with<Avx2Riscv>(data, start, stop, carry, listed);
}

uint32_t convert_riscv_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_riscv_block<Direction::encode, walk_groups<Direction::encode, Avx2Riscv>>(
                   data, size, offset)
             : convert_riscv_block<Direction::decode, walk_groups<Direction::decode, Avx2Riscv>>(
                   data, size, offset);
}

uint32_t convert_grid2_avx2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const Grid2Rule& rule) {
  return convert_grid2_with<PairScan<Avx2Thumb, ListedScan<Avx2Grid2Lister>>>(data, size, offset,
                                                                              direction, rule);
}

}  // namespace branchconv
