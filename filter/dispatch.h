// The dispatcher: the engines of this build for each rule family, the
// choice of one for this host, and the block conversion that runs it.
//
// Every x86 path produces exactly the bytes of pushing the stream through
// the byte-at-a-time reference model (BranchFilter, in the test support)
// and draining it; an engine scans a block at a time for E8/E9 and rewrites
// the operands in place, with no eight-byte delay. Every ARM64 path
// produces the bytes of its word-wise model (arm64_model.h, in the test
// support), every RISC-V path those of its model (riscv_model.h), and every
// path of a 2-byte-grid rule those of its rule's model (thumb_model.h, ...).
#pragma once

#include <cstddef>
#include <cstdint>

#include "direction.h"
#include "rule.h"
#include "rules/x86/zone_table.h"

namespace branchconv {

// How a block is scanned for opcodes: one kernel run through the block
// pipeline (rules/x86/block_core.h). Every engine gives the same bytes.
struct Engine {
  const char* name;  // lower case; the tests and benchmarks are named after it
  // Whether this host has the instruction sets the engine was built with.
  bool (*runs_here)();
  // convert_block with this engine, handed the low 32 bits of the offset.
  uint32_t (*convert)(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                      const ZoneTable& zones);
};

// The engines of this build, best first: exactly those whose instruction
// sets the compiler could target. The choice of engine, the tests, the
// fuzzer and the benchmarks all take them from here, so a listed engine is
// chosen where it runs and tested everywhere.
template <class E>
struct EngineListOf {
  const E* first;
  size_t count;
  const E* begin() const { return first; }
  const E* end() const { return first + count; }
};
using EngineList = EngineListOf<Engine>;
EngineList engines();

// The first engine of the list that runs on this host; the portable one,
// last in the list, runs everywhere.
const Engine& best_engine();

// Tests every candidate at index c of data[0, size) with c + 5 < size, that
// is, every opcode whose window test falls inside the block, and rewrites
// its operand in place. data[0] is at stream offset `offset` and must be an
// index the window may test (the start of a stream, or a value this function
// returned). Returns the index of the first byte that a later block could
// still see tested: bytes before it are final, bytes from it on are not.
// `size` is below 2^31, which the engines' 32-bit index arithmetic relies on;
// longer buffers go through in several blocks (convert_blocks, stream.h).
// Only `offset` modulo 2^25 enters any result (see convert_at in
// block_core.h), so the engines are handed its low 32 bits, which is exact
// for any offset. `engine` must run on this host.
uint32_t convert_block(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                       const ZoneTable& zones, const Engine& engine = best_engine());

// An engine of the ARM64 rule (rules/arm64/word_rule.h): every one gives the same
// bytes.
struct Arm64Engine {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // convert_block_arm64 with this engine, handed the low 32 bits of the
  // offset.
  uint32_t (*convert)(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
};

// The ARM64 engines of this build, best first, as engines() lists the x86
// ones; the portable one, last, runs everywhere.
EngineListOf<Arm64Engine> arm64_engines();
const Arm64Engine& best_arm64_engine();

// Converts every word of the ARM64 rule that lies wholly in data[0, size),
// data[0] being at stream offset `offset`, and returns the index of the
// first byte not final: where the first word not wholly inside begins, or
// `size` when the block holds no whole word and ends before the grid's
// first word (bytes before it belong to a word that began before the
// stream). `size` is below 2^31, as for convert_block; only `offset`
// modulo 2^30 enters a result, so the engines get its low 32 bits. `engine`
// must run on this host.
uint32_t convert_block_arm64(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                             const Arm64Engine& engine = best_arm64_engine());

// An engine of the word rules (rules/word/word_rule.h): one parameterised
// engine per host instruction set serves every word rule, in either byte
// order, and every one gives the same bytes.
struct WordEngine {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // convert_block_words with this engine, handed the low 32 bits of the
  // offset.
  uint32_t (*convert)(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                      const WordRule& rule);
};

// The word engines of this build, best first; the portable one, last, runs
// everywhere.
EngineListOf<WordEngine> word_engines();
const WordEngine& best_word_engine();

// Converts every word of `rule` that lies wholly in data[0, size), and
// every TOC pair of which both words do, data[0] being at stream offset
// `offset`, and returns the index of the first byte not final: where the
// first word not wholly inside begins, or an addis whose partner is not,
// or `size` when the block holds no whole word and ends before the grid's
// first word. As for convert_block_arm64, `size` is below 2^31; only
// `offset` modulo 2^32 enters a result. `engine` must run on this host.
uint32_t convert_block_words(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                             const WordRule& rule, const WordEngine& engine = best_word_engine());

// A listing engine of the advice's grid pass (advice_grid.h): every one
// lists the same words.
struct GridLists;
struct GridLister {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // Lists the candidates of every rule on the grid among the words of
  // data[start, stop), `start` on the grid and stop - start at most
  // kStretch, as offsets from `start`.
  void (*list)(const uint8_t* data, size_t start, size_t stop, GridLists& lists);
};

// The grid listers of this build, best first; the portable one, last, runs
// everywhere.
EngineListOf<GridLister> grid_listers();
const GridLister& best_grid_lister();

// A listing engine of the advice's RISC-V scan (advice_riscv.h): every one
// lists the same halfwords.
struct RiscvLister {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // Lists, as offsets from `start`, the halfwords of data[start, stop)
  // that the RISC-V walk stands on and that begin a JAL of ra or x0 or an
  // AUIPC; `start` is even from the walk's first position, stop - start at
  // most kStretch, and `listed` has room for kRiscvListRoom. `carry` is 1
  // when the halfword at `start` is the second half of an instruction
  // begun before, and is set so for `stop` when stop - start is a multiple
  // of 128. Returns how many were listed.
  size_t (*list)(const uint8_t* data, size_t start, size_t stop, uint64_t& carry, uint16_t* listed);
};

// The RISC-V listers of this build, best first; the portable one, last,
// runs everywhere.
EngineListOf<RiscvLister> riscv_listers();
const RiscvLister& best_riscv_lister();

// A listing engine of the advice's scan of the 2-byte grid
// (advice_grid2.h): every one lists the same positions.
struct Grid2Lists;
struct Grid2Lister {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // Lists, as offsets from `start`, each rule's candidates among the
  // positions of data[start, stop) with 4 bytes of data[0, length) from
  // them; `start` is even from the scan's first position and stop - start
  // at most kStretch.
  void (*list)(const uint8_t* data, size_t start, size_t stop, size_t length, Grid2Lists& lists);
};

// The 2-byte grid's listers of this build, best first; the portable one,
// last, runs everywhere.
EngineListOf<Grid2Lister> grid2_listers();
const Grid2Lister& best_grid2_lister();

// An engine of the RISC-V rule (rules/riscv/riscv_rule.h): every one gives
// the same bytes.
struct RiscvEngine {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // convert_block_riscv with this engine, handed the low 32 bits of the
  // offset.
  uint32_t (*convert)(uint8_t* data, uint32_t size, uint32_t offset, Direction direction);
};

// The RISC-V engines of this build, best first; the portable one, last,
// runs everywhere.
EngineListOf<RiscvEngine> riscv_engines();
const RiscvEngine& best_riscv_engine();

// Walks the RISC-V instructions of data[0, size), data[0] being at stream
// offset `offset` and at a position of the walk (or `offset` odd: the start
// of a stream, whose first position is data[1]), converting each that the
// rule converts, and returns the index of the first byte not final: the
// position the walk stopped at, with fewer than 4 bytes of the block from
// it or an AUIPC that may pair with fewer than 8, or `size` for a block of
// one byte at an odd offset. The walk never steps past the block's end, so
// the next block, which starts there, starts at the walk's position. As for
// convert_block_arm64, `size` is below 2^31; only `offset` modulo 2^32
// enters a result. `engine` must run on this host.
uint32_t convert_block_riscv(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                             const RiscvEngine& engine = best_riscv_engine());

// An engine of the rules on the 2-byte grid (rules/grid2/skip_scan.h): one
// engine per host instruction set serves every such rule, its shape chosen
// by the rule's kind, and every one gives the same bytes.
struct Grid2Engine {
  const char* name;  // lower case, as for Engine
  bool (*runs_here)();
  // convert_block_grid2 with this engine, handed the low 32 bits of the
  // offset.
  uint32_t (*convert)(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                      const Grid2Rule& rule);
};

// The 2-byte-grid engines of this build, best first; the portable one,
// last, runs everywhere.
EngineListOf<Grid2Engine> grid2_engines();
const Grid2Engine& best_grid2_engine();

// Scans the positions of `rule` in data[0, size), data[0] being at stream
// offset `offset` and at a position of the scan (or `offset` odd: the start
// of a stream, whose first position is data[1]), converting each match, and
// returns the index of the first byte not final: the first position with
// fewer than the shape's span of bytes of the block from it, or `size` for
// a block of one byte at an odd offset. The scan never steps past the
// block's end, so the next block, which starts there, starts at the scan's
// position. As for convert_block_arm64, `size` is below 2^31; only `offset`
// modulo 2^32 enters a result. `engine` must run on this host.
uint32_t convert_block_grid2(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                             const Grid2Rule& rule,
                             const Grid2Engine& engine = best_grid2_engine());

// The engine the conversion of `rule` runs: the best of the rule's family,
// the other families' left null. Engines differ in speed, not in bytes, so
// this is how the tests see the choice.
struct RuleEngine {
  const Engine* x86;
  const Arm64Engine* arm64;
  const WordEngine* word;
  const RiscvEngine* riscv;
  const Grid2Engine* grid2;
};
RuleEngine engine_for(const Rule& rule);

// The conversion of `rule` with engine_for(rule): what the streams and the
// C interface call.
uint32_t convert_block(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                       const Rule& rule);

}  // namespace branchconv
