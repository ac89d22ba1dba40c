// The list of engines and the call of the one chosen. The kernels are in
// kernel_*.h, the pipeline that runs them in block_core.h; engines that
// need instruction sets beyond the baseline build are compiled apart
// (engine_*.cpp, declared in engines.h) and listed only where built.
#include "dispatch.h"

#include "engines.h"
#include "kernel_portable.h"

#if defined(__SSE2__)
#include "kernel_sse2.h"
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
    {"avx512", host_has_avx512, convert_block_avx512},
#endif
#if defined(BRANCHCONV_HAVE_AVX2)
    // 32-byte vectors and gathers: x86-64 builds, on hosts with AVX2, BMI1,
    // BMI2 and POPCNT
    {"avx2", host_has_avx2, convert_block_avx2},
#endif
#if defined(__SSE2__)
    // 16-byte vectors: x86 builds that target SSE2 (every x86-64 build)
    {"sse2", always, convert_block_sse2},
#endif
    // 64-bit words, any host
    {"portable", always, convert_block_portable},
};

}  // namespace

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
