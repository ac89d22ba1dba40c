// Throughput of the passes beside memcpy of the same buffer.
//
// Real code: BRANCHCONV_BENCH_DATA if set, else the largest of a few
// compiler binaries found on the machine, else this executable; read from a
// quarter into the file and repeated to the buffer size. Passes run in place over and over:
// converting an already converted buffer tests the same candidates again, so each iteration does
// the same work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "branch_filter.h"
#include "buffer_pass.h"

namespace branchconv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes& machine_code() {
  static const Bytes code = [] {
    if (const char* path = std::getenv("BRANCHCONV_BENCH_DATA")) return read_file(path);
    Bytes best;
    for (const char* path :
         {"/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", "/usr/lib/gcc/x86_64-linux-gnu/13/cc1plus",
          "/usr/lib/gcc/x86_64-linux-gnu/14/cc1plus", "/usr/lib/llvm-14/bin/clang"}) {
      Bytes candidate = read_file(path);
      if (candidate.size() > best.size()) best.swap(candidate);
    }
    return best.size() > (1u << 20) ? best : read_file("/proc/self/exe");
  }();
  return code;
}

enum class Data { code, all_e8, no_opcodes };

Bytes make_data(Data kind, size_t size) {
  Bytes out(size);
  if (kind == Data::all_e8) {
    std::memset(out.data(), 0xE8, size);
  } else if (kind == Data::no_opcodes) {
    std::mt19937 rng(1);
    for (auto& b : out) {
      b = static_cast<uint8_t>(rng());
      if ((b & 0xFE) == 0xE8) b = 0x90;
    }
  } else {
    // Start a quarter in, where a binary's code section usually is, rather
    // than in the headers, and wrap around.
    const Bytes& code = machine_code();
    for (size_t at = 0, from = code.size() / 4; at < size; from = 0) {
      const size_t n = std::min(code.size() - from, size - at);
      std::memcpy(out.data() + at, code.data() + from, n);
      at += n;
    }
  }
  return out;
}

void BM_Memcpy(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  const Bytes source = make_data(Data::code, size);
  Bytes target(size);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), size);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <Data kind, Direction direction>
void BM_Window(benchmark::State& state) {
  Bytes data = make_data(kind, static_cast<size_t>(state.range(0)));
  BranchFilter filter;
  for (auto _ : state) {
    window_pass(filter, direction, data.data(), static_cast<uint32_t>(data.size()), kZonedZones);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int kBest = -1;  // the engine the programs use on this host

template <Data kind, Direction direction, int engine_choice = kBest>
void BM_Buffer(benchmark::State& state) {
  const Engine engine = engine_choice == kBest ? best_engine() : static_cast<Engine>(engine_choice);
  if (!engine_available(engine)) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = make_data(kind, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, direction, kZonedZones,
                  engine);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kCached = 1 << 20;
constexpr int64_t kLarge = 32 << 20;
constexpr auto E = Direction::encode;
constexpr auto D = Direction::decode;

BENCHMARK(BM_Memcpy)->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Window<Data::code, E>)->Name("BM_EncodeWindow")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Buffer<Data::code, E>)->Name("BM_EncodeBuffer")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Buffer<Data::code, D>)->Name("BM_DecodeBuffer")->Arg(kCached)->Arg(kLarge);
// Each engine alone, for comparison.
constexpr int kPortable = static_cast<int>(Engine::portable);
constexpr int kSse2 = static_cast<int>(Engine::sse2);
BENCHMARK(BM_Buffer<Data::code, E, kPortable>)->Name("BM_EncodeBufferPortable")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::code, E, kSse2>)->Name("BM_EncodeBufferSse2")->Arg(kCached);
// Worst case: every byte an opcode; best case: none.
BENCHMARK(BM_Window<Data::all_e8, E>)->Name("BM_EncodeWindowAllE8")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::all_e8, E>)->Name("BM_EncodeBufferAllE8")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::all_e8, D>)->Name("BM_DecodeBufferAllE8")->Arg(kCached);
BENCHMARK(BM_Window<Data::no_opcodes, E>)->Name("BM_EncodeWindowNoOpcodes")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::no_opcodes, E>)->Name("BM_EncodeBufferNoOpcodes")->Arg(kCached);

}  // namespace
}  // namespace branchconv

BENCHMARK_MAIN();
