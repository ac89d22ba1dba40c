// The list of engines and the call of the one chosen. The portable kernels
// are with their rules (rules/), the others with their host's instruction
// sets (cpu/); engines that need instruction sets beyond the baseline build
// are compiled apart (cpu/x86/engines_*.cpp, declared in cpu/x86/engines.h)
// and listed only where built.
#include "dispatch.h"

#include "advice_grid.h"
#include "advice_grid2.h"
#include "advice_riscv.h"
#include "cpu/x86/engines.h"
#include "rules/arm64/word_rule.h"
#include "rules/grid2/grid2_engine.h"
#include "rules/riscv/riscv_rule.h"
#include "rules/word/word_rule.h"
#include "rules/x86/kernel_portable.h"

#if defined(__SSE2__)
#include "cpu/x86/advice_sse2.h"
#include "cpu/x86/x86_sse2.h"
#endif
// NEON is in every aarch64 build; its loads read words as the stream holds
// them only on little-endian hosts.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define BRANCHCONV_HAVE_NEON 1
#include "cpu/arm/arm64_neon.h"
#include "cpu/arm/grid2_neon.h"
#include "cpu/arm/riscv_neon.h"
#include "cpu/arm/word_neon.h"
#endif

namespace branchconv {
namespace {

bool always() {
  return true;
}

// Asked on every call rather than kept: a few loads of the processor
// model, and no state shared between threads or a guard from the C++
// runtime, which C programs linking the library do not have.
#if defined(BRANCHCONV_HAVE_AVX512)
bool host_has_avx512() {
  __builtin_cpu_init();  // harmless if already done; needed before main
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

#if defined(BRANCHCONV_HAVE_AVX2)
bool host_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

#if defined(__SSE2__)
uint32_t convert_block_sse2(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const ZoneTable& zones) {
  return convert_block_with<Sse2Kernel>(data, size, offset, direction, zones);
}
#endif

uint32_t convert_block_portable(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                                const ZoneTable& zones) {
  return convert_block_with<PortableKernel>(data, size, offset, direction, zones);
}

// Best first. A new engine goes above every engine it outruns on the hosts
// that run both; the portable engine stays last, as the one that runs
// everywhere.
constexpr Engine kEngines[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // 64-byte vectors, byte compress and gathers: x86-64 builds, on hosts
    // with AVX-512 F, BW and VBMI2, BMI1, BMI2 and POPCNT
    {"avx512", host_has_avx512, Avx512Engines::convert_block},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // 32-byte vectors and gathers: x86-64 builds, on hosts with AVX2, BMI1,
    // BMI2 and POPCNT
    {"avx2", host_has_avx2, Avx2Engines::convert_block},
#endif
#if defined(__SSE2__)
    // 16-byte vectors: x86 builds that target SSE2 (every x86-64 build)
    {"sse2", always, convert_block_sse2},
#endif
    // 64-bit words, any host
    {"portable", always, convert_block_portable},
};

template <Direction direction>
uint32_t scalar_words(uint8_t* data, uint32_t at, uint32_t size, uint32_t offset) {
  return convert_words_scalar<direction>(data, at, size, offset);
}

uint32_t convert_arm64_portable(uint8_t* data, uint32_t size, uint32_t offset,
                                Direction direction) {
  return direction == Direction::encode
             ? convert_arm64_block<Direction::encode, scalar_words<Direction::encode>>(data, size,
                                                                                       offset)
             : convert_arm64_block<Direction::decode, scalar_words<Direction::decode>>(data, size,
                                                                                       offset);
}

#if defined(BRANCHCONV_HAVE_NEON)
uint32_t convert_arm64_neon(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_arm64_block<Direction::encode, convert_words_neon<Direction::encode>>(
                   data, size, offset)
             : convert_arm64_block<Direction::decode, convert_words_neon<Direction::decode>>(
                   data, size, offset);
}
#endif

// Best first, as kEngines.
constexpr Arm64Engine kArm64Engines[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // sixteen words a vector, with mask registers and three-input logic:
    // hosts that run the x86 AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::convert_arm64},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // eight words a vector: x86-64 builds, on hosts with AVX2 (and the
    // BMI1, BMI2 and POPCNT the x86 AVX2 engine's build enables too)
    {"avx2", host_has_avx2, Avx2Engines::convert_arm64},
#endif
#if defined(BRANCHCONV_HAVE_NEON)
    // four words a vector: little-endian aarch64 builds
    {"neon", always, convert_arm64_neon},
#endif
    // a word at a time, any host
    {"portable", always, convert_arm64_portable},
};

uint32_t convert_words_portable(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                                const WordRule& rule) {
  return convert_words_with<ScalarWords>(data, size, offset, direction, rule);
}

#if defined(BRANCHCONV_HAVE_NEON)
uint32_t convert_words_neon(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const WordRule& rule) {
  return convert_words_with<NeonWords>(data, size, offset, direction, rule);
}
#endif

// Best first, as kEngines.
constexpr WordEngine kWordEngines[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // sixteen words a vector, with mask registers: hosts that run the x86
    // AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::convert_words},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // eight words a vector: hosts that run the x86 AVX2 engine
    {"avx2", host_has_avx2, Avx2Engines::convert_words},
#endif
#if defined(BRANCHCONV_HAVE_NEON)
    // four words a vector: little-endian aarch64 builds
    {"neon", always, convert_words_neon},
#endif
    // a word at a time, any host
    {"portable", always, convert_words_portable},
};

// Best first, as kEngines.
constexpr GridLister kGridListers[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // sixteen words a vector, a mask register a test: hosts that run the
    // x86 AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::list_grid},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // eight words a vector: hosts that run the x86 AVX2 engine
    {"avx2", host_has_avx2, Avx2Engines::list_grid},
#endif
#if defined(__SSE2__)
    // four words a vector: x86 builds that target SSE2
    {"sse2", always, list_grid_sse2},
#endif
    // a word at a time, any host
    {"portable", always, list_grid_portable},
};

// Best first, as kEngines.
constexpr RiscvLister kRiscvListers[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // 32 halfwords a compare into mask registers, the offsets compressed
    // into place: hosts that run the x86 AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::list_riscv},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // 16 halfwords a compare: hosts that run the x86 AVX2 engine
    {"avx2", host_has_avx2, Avx2Engines::list_riscv},
#endif
#if defined(__SSE2__)
    // 8 halfwords a compare: x86 builds that target SSE2
    {"sse2", always, list_riscv_sse2},
#endif
    // a halfword at a time, any host
    {"portable", always, list_riscv_portable},
};

// Best first, as kEngines.
constexpr Grid2Lister kGrid2Listers[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // 32 halfwords a compare into mask registers, the offsets compressed
    // into place: hosts that run the x86 AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::list_grid2},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // 16 halfwords a compare: hosts that run the x86 AVX2 engine
    {"avx2", host_has_avx2, Avx2Engines::list_grid2},
#endif
#if defined(__SSE2__)
    // 8 halfwords a compare: x86 builds that target SSE2
    {"sse2", always, list_grid2_sse2},
#endif
    // a halfword at a time, any host
    {"portable", always, list_grid2_portable},
};

uint32_t convert_riscv_portable(uint8_t* data, uint32_t size, uint32_t offset,
                                Direction direction) {
  return direction == Direction::encode
             ? convert_riscv_block<Direction::encode, walk_scalar<Direction::encode>>(data, size,
                                                                                      offset)
             : convert_riscv_block<Direction::decode, walk_scalar<Direction::decode>>(data, size,
                                                                                      offset);
}

#if defined(BRANCHCONV_HAVE_NEON)
uint32_t convert_riscv_neon(uint8_t* data, uint32_t size, uint32_t offset, Direction direction) {
  return direction == Direction::encode
             ? convert_riscv_block<Direction::encode, walk_groups<Direction::encode, NeonRiscv>>(
                   data, size, offset)
             : convert_riscv_block<Direction::decode, walk_groups<Direction::decode, NeonRiscv>>(
                   data, size, offset);
}
#endif

// Best first, as kEngines.
constexpr RiscvEngine kRiscvEngines[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // sixteen words a vector, with mask registers and masked stores: hosts
    // that run the x86 AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::convert_riscv},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // 32-byte vectors: hosts that run the x86 AVX2 engine
    {"avx2", host_has_avx2, Avx2Engines::convert_riscv},
#endif
#if defined(BRANCHCONV_HAVE_NEON)
    // 64 halfwords a group in 16-byte vectors: little-endian aarch64
    // builds
    {"neon", always, convert_riscv_neon},
#endif
    // an instruction at a time, any host
    {"portable", always, convert_riscv_portable},
};

uint32_t convert_grid2_portable(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                                const Grid2Rule& rule) {
  return convert_grid2_with<ListedScan<ScalarLister>>(data, size, offset, direction, rule);
}

#if defined(BRANCHCONV_HAVE_NEON)
uint32_t convert_grid2_neon(uint8_t* data, uint32_t size, uint32_t offset, Direction direction,
                            const Grid2Rule& rule) {
  return convert_grid2_with<ListedScan<NeonGrid2Lister>>(data, size, offset, direction, rule);
}
#endif

// Best first, as kEngines.
constexpr Grid2Engine kGrid2Engines[] = {
#if defined(BRANCHCONV_HAVE_AVX512)
    // 32 halfwords a compare, offsets compressed into place: hosts that run
    // the x86 AVX-512 engine
    {"avx512", host_has_avx512, Avx512Engines::convert_grid2},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // 16 halfwords a compare: hosts that run the x86 AVX2 engine
    {"avx2", host_has_avx2, Avx2Engines::convert_grid2},
#endif
#if defined(BRANCHCONV_HAVE_NEON)
    // 8 halfwords a compare: little-endian aarch64 builds
    {"neon", always, convert_grid2_neon},
#endif
    // a halfword at a time, any host
    {"portable", always, convert_grid2_portable},
};

}  // namespace

EngineListOf<Grid2Engine> grid2_engines() {
  return {kGrid2Engines, sizeof kGrid2Engines / sizeof kGrid2Engines[0]};
}

const Grid2Engine& best_grid2_engine() {
  for (const Grid2Engine& engine : grid2_engines()) {
    if (engine.runs_here()) return engine;
  }
  return kGrid2Engines[sizeof kGrid2Engines / sizeof kGrid2Engines[0] - 1];
}

uint32_t convert_block_grid2(uint8_t* data, uint32_t size, uint64_t stream_offset,
                             Direction direction, const Grid2Rule& rule,
                             const Grid2Engine& engine) {
  // Exact modulo 2^32, all that enters a result.
  return engine.convert(data, size, static_cast<uint32_t>(stream_offset), direction, rule);
}

EngineListOf<GridLister> grid_listers() {
  return {kGridListers, sizeof kGridListers / sizeof kGridListers[0]};
}

const GridLister& best_grid_lister() {
  for (const GridLister& lister : grid_listers()) {
    if (lister.runs_here()) return lister;
  }
  return kGridListers[sizeof kGridListers / sizeof kGridListers[0] - 1];
}

EngineListOf<Grid2Lister> grid2_listers() {
  return {kGrid2Listers, sizeof kGrid2Listers / sizeof kGrid2Listers[0]};
}

const Grid2Lister& best_grid2_lister() {
  for (const Grid2Lister& lister : grid2_listers()) {
    if (lister.runs_here()) return lister;
  }
  return kGrid2Listers[sizeof kGrid2Listers / sizeof kGrid2Listers[0] - 1];
}

EngineListOf<RiscvLister> riscv_listers() {
  return {kRiscvListers, sizeof kRiscvListers / sizeof kRiscvListers[0]};
}

const RiscvLister& best_riscv_lister() {
  for (const RiscvLister& lister : riscv_listers()) {
    if (lister.runs_here()) return lister;
  }
  return kRiscvListers[sizeof kRiscvListers / sizeof kRiscvListers[0] - 1];
}

EngineListOf<RiscvEngine> riscv_engines() {
  return {kRiscvEngines, sizeof kRiscvEngines / sizeof kRiscvEngines[0]};
}

const RiscvEngine& best_riscv_engine() {
  for (const RiscvEngine& engine : riscv_engines()) {
    if (engine.runs_here()) return engine;
  }
  return kRiscvEngines[sizeof kRiscvEngines / sizeof kRiscvEngines[0] - 1];
}

uint32_t convert_block_riscv(uint8_t* data, uint32_t size, uint64_t stream_offset,
                             Direction direction, const RiscvEngine& engine) {
  // Exact modulo 2^32, all that enters a result.
  return engine.convert(data, size, static_cast<uint32_t>(stream_offset), direction);
}

EngineListOf<Arm64Engine> arm64_engines() {
  return {kArm64Engines, sizeof kArm64Engines / sizeof kArm64Engines[0]};
}

const Arm64Engine& best_arm64_engine() {
  for (const Arm64Engine& engine : arm64_engines()) {
    if (engine.runs_here()) return engine;
  }
  return kArm64Engines[sizeof kArm64Engines / sizeof kArm64Engines[0] - 1];
}

uint32_t convert_block_arm64(uint8_t* data, uint32_t size, uint64_t stream_offset,
                             Direction direction, const Arm64Engine& engine) {
  // Exact modulo 2^30, all that enters a result.
  return engine.convert(data, size, static_cast<uint32_t>(stream_offset), direction);
}

EngineListOf<WordEngine> word_engines() {
  return {kWordEngines, sizeof kWordEngines / sizeof kWordEngines[0]};
}

const WordEngine& best_word_engine() {
  for (const WordEngine& engine : word_engines()) {
    if (engine.runs_here()) return engine;
  }
  return kWordEngines[sizeof kWordEngines / sizeof kWordEngines[0] - 1];
}

uint32_t convert_block_words(uint8_t* data, uint32_t size, uint64_t stream_offset,
                             Direction direction, const WordRule& rule, const WordEngine& engine) {
  // Exact modulo 2^32, all that enters a result.
  return engine.convert(data, size, static_cast<uint32_t>(stream_offset), direction, rule);
}

RuleEngine engine_for(const Rule& rule) {
  switch (rule.family) {
    case RuleFamily::x86:
      return {&best_engine(), nullptr, nullptr, nullptr, nullptr};
    case RuleFamily::arm64:
      return {nullptr, &best_arm64_engine(), nullptr, nullptr, nullptr};
    case RuleFamily::word:
      return {nullptr, nullptr, &best_word_engine(), nullptr, nullptr};
    case RuleFamily::riscv:
      return {nullptr, nullptr, nullptr, &best_riscv_engine(), nullptr};
    case RuleFamily::grid2:
      return {nullptr, nullptr, nullptr, nullptr, &best_grid2_engine()};
  }
  return {&best_engine(), nullptr, nullptr, nullptr, nullptr};
}

uint32_t convert_block(uint8_t* data, uint32_t size, uint64_t offset, Direction direction,
                       const Rule& rule) {
  const RuleEngine engine = engine_for(rule);
  switch (rule.family) {
    case RuleFamily::x86:
      return convert_block(data, size, offset, direction, *rule.zones, *engine.x86);
    case RuleFamily::arm64:
      return convert_block_arm64(data, size, offset, direction, *engine.arm64);
    case RuleFamily::word:
      return convert_block_words(data, size, offset, direction, *rule.words, *engine.word);
    case RuleFamily::riscv:
      return convert_block_riscv(data, size, offset, direction, *engine.riscv);
    case RuleFamily::grid2:
      return convert_block_grid2(data, size, offset, direction, *rule.halves, *engine.grid2);
  }
  return size;
}

EngineList engines() {
  return {kEngines, sizeof kEngines / sizeof kEngines[0]};
}

const Engine& best_engine() {
  for (const Engine& engine : engines()) {
    if (engine.runs_here()) return engine;
  }
  return kEngines[sizeof kEngines / sizeof kEngines[0] - 1];
}

uint32_t convert_block(uint8_t* data, uint32_t size, uint64_t stream_offset, Direction direction,
                       const ZoneTable& zones, const Engine& engine) {
  // Exact modulo 2^25, all that enters a result.
  return engine.convert(data, size, static_cast<uint32_t>(stream_offset), direction, zones);
}

}  // namespace branchconv
