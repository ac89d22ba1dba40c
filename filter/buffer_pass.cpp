// The dispatcher: which engines this build and this host have, and the
// call of the one chosen. The kernels are in kernel_*.h, the pipeline
// that runs them in block_core.h.
#include "buffer_pass.h"

#include <cstring>

#include "engines.h"
#include "kernel_portable.h"

#if defined(__SSE2__)
#include "kernel_sse2.h"
#endif

namespace branchconv {

bool engine_available(Engine engine) {
  switch (engine) {
    case Engine::portable:
      return true;
    case Engine::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Engine::avx2:
#if defined(BRANCHCONV_HAVE_AVX2)
      __builtin_cpu_init();  // harmless if already done; needed before main
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case Engine::avx512:
#if defined(BRANCHCONV_HAVE_AVX512)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

// Asked on every call rather than kept: a few loads of the processor
// model, and no state shared between threads or a guard from the C++
// runtime, which C programs linking the library do not have.
Engine best_engine() {
  return engine_available(Engine::avx512) ? Engine::avx512
         : engine_available(Engine::avx2) ? Engine::avx2
         : engine_available(Engine::sse2) ? Engine::sse2
                                          : Engine::portable;
}

uint32_t convert_block(uint8_t* data, uint32_t size, uint64_t stream_offset, Direction direction,
                       const ZoneTable& zones, Engine engine) {
  const auto offset = static_cast<uint32_t>(stream_offset);  // exact modulo 2^25
  switch (engine) {
#if defined(BRANCHCONV_HAVE_AVX2)
    case Engine::avx2:
      return convert_block_avx2(data, size, offset, direction, zones);
#endif
#if defined(BRANCHCONV_HAVE_AVX512)
    case Engine::avx512:
      return convert_block_avx512(data, size, offset, direction, zones);
#endif
#if defined(__SSE2__)
    case Engine::sse2:
      return convert_block_with<Sse2Kernel>(data, size, offset, direction, zones);
#endif
    default:
      return convert_block_with<PortableKernel>(data, size, offset, direction, zones);
  }
}

ByteSpan BranchStream::push(uint8_t* block, uint32_t size) {
  uint8_t* data = block - held_count;
  std::memcpy(data, held, held_count);
  const uint32_t total = held_count + size;
  const uint32_t final_bytes = convert_block(data, total, offset, direction, *zones);
  held_count = total - final_bytes;
  std::memcpy(held, data + final_bytes, held_count);
  offset += final_bytes;
  return {data, final_bytes};
}

ByteSpan BranchStream::finish() {
  const ByteSpan rest{held, held_count};
  offset += held_count;
  held_count = 0;
  return rest;
}

}  // namespace branchconv
