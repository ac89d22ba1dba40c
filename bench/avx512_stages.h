// The AVX-512 kernel stopped after a stage of the block pipeline, for the
// benchmarks' breakdown of where its time goes: each is the kernel with
// the members after that stage replaced, run through the same pipeline,
// so the shipped pipeline carries nothing for them. Only for files built
// with the engine's instruction sets.
#pragma once

#include "cpu/x86/x86_avx512.h"

namespace branchconv {
namespace {

// Where the stages leave their work, so that the compiler keeps it.
struct StageSink {
  uint64_t value = 0;
};
inline StageSink stage_sink;

// The scan alone: each chunk's mask is folded into the sink and reported
// empty, so nothing is listed or converted; the group test still runs.
struct Avx512ScanOnly : Avx512Kernel {
  static uint64_t mask64(const uint8_t* p) {
    stage_sink.value ^= Avx512Kernel::mask64(p);
    return 0;
  }
  static uint32_t append_found(const uint8_t*, Cursor, uint16_t*) { return 0; }
  static uint32_t append_indices(const uint8_t*, uint64_t, Cursor, uint16_t*) { return 0; }
};

// The scan and the listing: a span's list is folded into the sink instead
// of converted.
struct Avx512ScanList : Avx512Kernel {
  template <Direction direction>
  static void convert_list(uint8_t*, const uint16_t* tested, uint32_t count, uint32_t,
                           const ZoneBounds&) {
    if (count != 0) stage_sink.value += tested[count / 2];
  }
};

// Encodes data[0, size) with the zoned rule, stopped after the scan
// (stop 0), after the listing (1), or not at all (2); returns a value that
// depends on the work done.
inline uint32_t run_avx512_stage(uint8_t* data, uint32_t size, int stop, Direction direction) {
  stage_sink.value = 0;
  uint32_t done;
  switch (stop) {
    case 0:
      done = convert_block_with<Avx512ScanOnly>(data, size, 0, direction, kZonedZones);
      break;
    case 1:
      done = convert_block_with<Avx512ScanList>(data, size, 0, direction, kZonedZones);
      break;
    default:
      done = convert_block_with<Avx512Kernel>(data, size, 0, direction, kZonedZones);
      break;
  }
  return done ^ static_cast<uint32_t>(stage_sink.value ^ (stage_sink.value >> 32));
}

}  // namespace
}  // namespace branchconv
