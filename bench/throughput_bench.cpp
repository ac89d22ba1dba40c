// Throughput of the passes beside memcpy of the same buffer.
//
// Real code: BRANCHCONV_BENCH_DATA if set, else the largest of a few
// compiler binaries found on the machine, else this executable; read from a
// quarter into the file and repeated to the buffer size. Real aarch64 code
// for the ARM64 rule: BRANCHCONV_BENCH_ARM64_DATA if set, else the aarch64
// cross toolchain's C++ library, else the tests' 64 KiB fixture, repeated; for the RISC-V rule
// likewise BRANCHCONV_BENCH_RISCV_DATA, riscv64's C++ library or its fixture, and for the Thumb-2
// rule BRANCHCONV_BENCH_THUMB_DATA, armhf's C++ library or its fixture (for the s390x rule
// BRANCHCONV_BENCH_S390X_DATA, s390x's C++ library or its fixture). Passes run in place
// over and over: converting an already converted buffer tests the same candidates again, so each
// iteration does the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "branch_filter.h"
#include "branchconv/branchconv.h"
#include "dispatch.h"
#include "rule_table.h"
#include "stream.h"

namespace branchconv {

#if defined(BRANCHCONV_BENCH_AVX512_STAGES)
// The AVX-512 engine's encoding with the zoned rule stopped after the scan
// (0), after the listing (1), or not at all (2), from stages_avx512.cpp.
uint32_t avx512_stage(uint8_t* data, uint32_t size, int stop);
#endif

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

const Bytes& aarch64_code() {
  static const Bytes code = [] {
    if (const char* path = std::getenv("BRANCHCONV_BENCH_ARM64_DATA")) return read_file(path);
    Bytes library = read_file("/usr/aarch64-linux-gnu/lib/libstdc++.so.6");
    return library.size() > (1u << 20) ? library : read_file(BRANCHCONV_BENCH_AARCH64_FIXTURE);
  }();
  return code;
}

// Real riscv64 code: BRANCHCONV_BENCH_RISCV_DATA if set, else the C++
// library of Debian's riscv64 cross packages, else the tests' fixture;
// repeated to `size`.
Bytes riscv_code(size_t size) {
  static const Bytes code = [] {
    if (const char* path = std::getenv("BRANCHCONV_BENCH_RISCV_DATA")) return read_file(path);
    Bytes library = read_file("/usr/riscv64-linux-gnu/lib/libstdc++.so.6");
    return library.size() > (1u << 20) ? library : read_file(BRANCHCONV_BENCH_RISCV64_FIXTURE);
  }();
  Bytes out(size);
  for (size_t at = 0; at < size && !code.empty(); at += code.size()) {
    std::memcpy(out.data() + at, code.data(), std::min(code.size(), size - at));
  }
  return out;
}

// Real code of a rule on the 2-byte grid: its variable's file if set, else
// its machine's C++ library from Debian's cross packages, else the tests'
// fixture; repeated to `size`.
Bytes grid2_code(const Grid2Rule& rule, size_t size) {
  struct Source {
    const char* variable;
    const char* library;
    const char* fixture;
  };
  const auto source = [](Grid2Kind kind) -> Source {
    switch (kind) {
      case Grid2Kind::thumb:
        return {"BRANCHCONV_BENCH_THUMB_DATA", "/usr/arm-linux-gnueabihf/lib/libstdc++.so.6",
                BRANCHCONV_BENCH_ARMHF_FIXTURE};
      case Grid2Kind::s390x:
        return {"BRANCHCONV_BENCH_S390X_DATA", "/usr/s390x-linux-gnu/lib/libstdc++.so.6",
                BRANCHCONV_BENCH_S390X_FIXTURE};
    }
    return {"", "", ""};
  };
  const Source from = source(rule.kind);
  Bytes code;
  if (const char* path = std::getenv(from.variable)) {
    code = read_file(path);
  } else {
    code = read_file(from.library);
    if (code.size() <= (1u << 20)) code = read_file(from.fixture);
  }
  Bytes out(size);
  for (size_t at = 0; at < size && !code.empty(); at += code.size()) {
    std::memcpy(out.data() + at, code.data(), std::min(code.size(), size - at));
  }
  return out;
}

enum class Data { code, all_e8, no_opcodes, aarch64, riscv };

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
  } else if (kind == Data::riscv) {
    return riscv_code(size);
  } else if (kind == Data::aarch64) {
    const Bytes& code = aarch64_code();
    for (size_t at = 0; at < size; at += code.size()) {
      std::memcpy(out.data() + at, code.data(), std::min(code.size(), size - at));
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

// The block pass with `engine`.
template <Data kind, Direction direction>
void BM_BufferWith(benchmark::State& state, const Engine* engine) {
  if (!engine->runs_here()) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = make_data(kind, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    convert_block(data.data(), static_cast<uint32_t>(data.size()), 0, direction, kZonedZones,
                  *engine);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The block pass with the best engine on this host, the one the programs use.
template <Data kind, Direction direction>
void BM_Buffer(benchmark::State& state) {
  BM_BufferWith<kind, direction>(state, &best_engine());
}

// The ARM64 rule's block pass with `engine`, on aarch64 code.
template <Direction direction>
void BM_Arm64With(benchmark::State& state, const Arm64Engine* engine) {
  if (!engine->runs_here()) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = make_data(Data::aarch64, static_cast<size_t>(state.range(0)));
  if (data.empty() || aarch64_code().empty()) {
    state.SkipWithError("no aarch64 code to read");
    return;
  }
  for (auto _ : state) {
    convert_block_arm64(data.data(), static_cast<uint32_t>(data.size()), 0, direction, *engine);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Code of a word rule's machine: BRANCHCONV_BENCH_<NAME>_DATA if set (NAME
// the rule's name in capitals), else that machine's C++ library from
// Debian's cross packages, else the tests' aarch64 fixture; repeated.
Bytes word_rule_code(const RuleEntry& rule, size_t size) {
  std::string variable = "BRANCHCONV_BENCH_";
  for (const char* c = rule.name; *c != '\0'; ++c) {
    variable += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
  }
  variable += "_DATA";
  const std::string name = rule.name;
  const char* library = name == "arm"       ? "/usr/arm-linux-gnueabi/lib/libstdc++.so.6"
                        : name == "ppc"     ? "/usr/powerpc-linux-gnu/lib/libstdc++.so.6"
                        : name == "ppc64le" ? "/usr/powerpc64le-linux-gnu/lib/libstdc++.so.6"
                        : name == "sparc"   ? "/usr/sparc64-linux-gnu/lib/libstdc++.so.6"
                                            : "";
  Bytes code;
  if (const char* path = std::getenv(variable.c_str())) code = read_file(path);
  if (code.empty()) code = read_file(library);
  if (code.size() < (1u << 20)) code = read_file(BRANCHCONV_BENCH_AARCH64_FIXTURE);
  Bytes out(size);
  for (size_t at = 0; at < size && !code.empty(); at += code.size()) {
    std::memcpy(out.data() + at, code.data(), std::min(code.size(), size - at));
  }
  return out;
}

template <Direction direction>
void BM_WordsWith(benchmark::State& state, const WordEngine* engine, const RuleEntry* rule) {
  if (!engine->runs_here()) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = word_rule_code(*rule, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    convert_block_words(data.data(), static_cast<uint32_t>(data.size()), 0, direction,
                        *rule->rule.words, *engine);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <Direction direction>
void BM_RiscvWith(benchmark::State& state, const RiscvEngine* engine) {
  if (!engine->runs_here()) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = riscv_code(static_cast<size_t>(state.range(0)));
  if (data.empty() || data[0] == 0) {
    state.SkipWithError("no riscv64 code to read");
    return;
  }
  for (auto _ : state) {
    convert_block_riscv(data.data(), static_cast<uint32_t>(data.size()), 0, direction, *engine);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <Direction direction>
void BM_Grid2With(benchmark::State& state, const Grid2Engine* engine, const RuleEntry* rule) {
  if (!engine->runs_here()) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = grid2_code(*rule->rule.halves, static_cast<size_t>(state.range(0)));
  if (data.empty() || data[0] == 0) {
    state.SkipWithError("no code of the rule's machine to read");
    return;
  }
  for (auto _ : state) {
    convert_block_grid2(data.data(), static_cast<uint32_t>(data.size()), 0, direction,
                        *rule->rule.halves, *engine);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <Direction direction>
void BM_Arm64(benchmark::State& state) {
  BM_Arm64With<direction>(state, &best_arm64_engine());
}

// The internal stream as the file pass runs it: each 64 KiB chunk copied
// into a block with headroom (as a read would), then converted there.
template <Direction direction>
void BM_Stream(benchmark::State& state) {
  constexpr uint32_t kChunk = 64 * 1024;
  const Bytes input = make_data(Data::code, static_cast<size_t>(state.range(0)));
  Bytes buffer(BranchStream::kHeadroom + kChunk);
  uint8_t* const block = buffer.data() + BranchStream::kHeadroom;
  for (auto _ : state) {
    BranchStream stream(direction, kZonedZones);
    size_t written = 0;
    for (size_t at = 0; at < input.size(); at += kChunk) {
      const auto size = static_cast<uint32_t>(std::min<size_t>(kChunk, input.size() - at));
      std::memcpy(block, input.data() + at, size);
      written += stream.push(block, size).size;
      benchmark::DoNotOptimize(block);
    }
    written += stream.finish().size;
    if (written != input.size()) {
      state.SkipWithError("stream lost bytes");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The C interface, one-shot in place: what the internal pass costs plus
// its argument checks.
template <branchconv_direction direction>
void BM_CApiConvert(benchmark::State& state) {
  Bytes data = make_data(Data::code, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (branchconv_convert(data.data(), data.size(), direction, BRANCHCONV_ZONED) != 0) {
      state.SkipWithError("convert failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The advice on a block: every rule's estimate and the choice among them,
// as an archiver would ask it of each block before filtering.
template <Data kind>
void BM_Recommend(benchmark::State& state) {
  const Bytes data = make_data(kind, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    const int advice = branchconv_recommend(data.data(), data.size(), 0);
    if (advice < 0) {
      state.SkipWithError("recommend failed");
      break;
    }
    benchmark::DoNotOptimize(advice);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The C part call as an archiver runs it on its own block buffer: 64 KiB
// parts in place, each starting at the first byte the one before left not
// final; to set beside BM_CApiConvert on the same data.
template <branchconv_direction direction>
void BM_CApiParts(benchmark::State& state) {
  constexpr size_t kPart = 64 * 1024;
  Bytes data = make_data(Data::code, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t at = 0;
    while (data.size() - at > kPart) {
      size_t final_length = 0;
      branchconv_convert_part(data.data() + at, kPart, at, direction, BRANCHCONV_ZONED,
                              &final_length);
      at += final_length;
    }
    size_t final_length = 0;
    if (branchconv_convert_part(data.data() + at, data.size() - at, at, direction, BRANCHCONV_ZONED,
                                &final_length) != 0) {
      state.SkipWithError("part call failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The C stream as a library caller runs it after a decompressor: 64 KiB
// chunks in, the result gathered in one output buffer.
template <branchconv_direction direction>
void BM_CApiStream(benchmark::State& state) {
  constexpr size_t kChunk = 64 * 1024;
  const Bytes input = make_data(Data::code, static_cast<size_t>(state.range(0)));
  Bytes output(input.size() + BRANCHCONV_STREAM_SLACK);
  for (auto _ : state) {
    branchconv_stream stream;
    branchconv_stream_init(&stream, direction, BRANCHCONV_ZONED);
    size_t written = 0;
    for (size_t at = 0; at < input.size(); at += kChunk) {
      const size_t size = std::min(kChunk, input.size() - at);
      written +=
          branchconv_stream_update(&stream, input.data() + at, size, output.data() + written);
    }
    written += branchconv_stream_finish(&stream, output.data() + written);
    if (written != input.size()) {
      state.SkipWithError("stream lost bytes");
      break;
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

#if defined(BRANCHCONV_BENCH_AVX512_STAGES)
// The AVX-512 engine stopped after the scan, after the listing, or not at
// all: the differences between the rows are what each stage costs.
template <Data kind, int stop>
void BM_Avx512Stage(benchmark::State& state) {
  const auto listed = engines();
  const auto avx512 = std::find_if(listed.begin(), listed.end(),
                                   [](const Engine& e) { return std::string(e.name) == "avx512"; });
  if (avx512 == listed.end() || !avx512->runs_here()) {
    state.SkipWithError("engine not available on this host");
    return;
  }
  Bytes data = make_data(kind, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(avx512_stage(data.data(), static_cast<uint32_t>(data.size()), stop));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
#endif

constexpr int64_t kCached = 1 << 20;
constexpr int64_t kLarge = 32 << 20;
constexpr auto E = Direction::encode;
constexpr auto D = Direction::decode;

BENCHMARK(BM_Memcpy)->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Window<Data::code, E>)->Name("BM_EncodeWindow")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Buffer<Data::code, E>)->Name("BM_EncodeBuffer")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Buffer<Data::code, D>)->Name("BM_DecodeBuffer")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Stream<D>)->Name("BM_DecodeStream")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Stream<E>)->Name("BM_EncodeStream")->Arg(kCached);
BENCHMARK(BM_CApiConvert<BRANCHCONV_DECODE>)->Name("BM_CApiDecode")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_CApiParts<BRANCHCONV_DECODE>)->Name("BM_CApiDecodeParts")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_CApiConvert<BRANCHCONV_ENCODE>)->Name("BM_CApiEncode")->Arg(kCached);
BENCHMARK(BM_CApiParts<BRANCHCONV_ENCODE>)->Name("BM_CApiEncodeParts")->Arg(kCached);
BENCHMARK(BM_CApiStream<BRANCHCONV_DECODE>)->Name("BM_CApiDecodeStream")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_CApiStream<BRANCHCONV_ENCODE>)->Name("BM_CApiEncodeStream")->Arg(kCached);
BENCHMARK(BM_Recommend<Data::code>)->Name("BM_Recommend")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Recommend<Data::aarch64>)->Name("BM_RecommendArm64Code")->Arg(kCached);
BENCHMARK(BM_Recommend<Data::no_opcodes>)->Name("BM_RecommendNoOpcodes")->Arg(kCached);
BENCHMARK(BM_Recommend<Data::riscv>)->Name("BM_RecommendRiscvCode")->Arg(kCached);
BENCHMARK(BM_Arm64<E>)->Name("BM_Arm64EncodeBuffer")->Arg(kCached)->Arg(kLarge);
BENCHMARK(BM_Arm64<D>)->Name("BM_Arm64DecodeBuffer")->Arg(kCached)->Arg(kLarge);
// Worst case: every byte an opcode; best case: none.
BENCHMARK(BM_Window<Data::all_e8, E>)->Name("BM_EncodeWindowAllE8")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::all_e8, E>)->Name("BM_EncodeBufferAllE8")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::all_e8, D>)->Name("BM_DecodeBufferAllE8")->Arg(kCached);
BENCHMARK(BM_Window<Data::no_opcodes, E>)->Name("BM_EncodeWindowNoOpcodes")->Arg(kCached);
BENCHMARK(BM_Buffer<Data::no_opcodes, E>)->Name("BM_EncodeBufferNoOpcodes")->Arg(kCached);

#if defined(BRANCHCONV_BENCH_AVX512_STAGES)
BENCHMARK(BM_Avx512Stage<Data::code, 0>)->Name("BM_Avx512ScanOnly")->Arg(kCached);
BENCHMARK(BM_Avx512Stage<Data::code, 1>)->Name("BM_Avx512ScanList")->Arg(kCached);
BENCHMARK(BM_Avx512Stage<Data::code, 2>)->Name("BM_Avx512All")->Arg(kCached);
BENCHMARK(BM_Avx512Stage<Data::no_opcodes, 0>)->Name("BM_Avx512ScanOnlyNoOpcodes")->Arg(kCached);
BENCHMARK(BM_Avx512Stage<Data::no_opcodes, 2>)->Name("BM_Avx512AllNoOpcodes")->Arg(kCached);
#endif

// Each engine of the build alone, for comparison: encoding and decoding
// code, and encoding data without opcodes, at 1 MiB.
void register_engine_rows() {
  for (const Engine& engine : engines()) {
    std::string name = engine.name;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    benchmark::RegisterBenchmark(("BM_EncodeBuffer" + name).c_str(), BM_BufferWith<Data::code, E>,
                                 &engine)
        ->Arg(kCached);
    benchmark::RegisterBenchmark(("BM_DecodeBuffer" + name).c_str(), BM_BufferWith<Data::code, D>,
                                 &engine)
        ->Arg(kCached);
    benchmark::RegisterBenchmark(("BM_EncodeBufferNoOpcodes" + name).c_str(),
                                 BM_BufferWith<Data::no_opcodes, E>, &engine)
        ->Arg(kCached);
  }
}

// Each ARM64 engine alone, on aarch64 code, in cache and not.
void register_arm64_engine_rows() {
  for (const Arm64Engine& engine : arm64_engines()) {
    std::string name = engine.name;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    benchmark::RegisterBenchmark(("BM_Arm64EncodeBuffer" + name).c_str(), BM_Arm64With<E>, &engine)
        ->Arg(kCached)
        ->Arg(kLarge);
    benchmark::RegisterBenchmark(("BM_Arm64DecodeBuffer" + name).c_str(), BM_Arm64With<D>, &engine)
        ->Arg(kCached);
  }
}

// Each word engine with each word rule, on that rule's machine code, in
// cache and not.
void register_word_engine_rows() {
  for (const RuleEntry& rule : kRules) {
    if (rule.rule.family != RuleFamily::word) continue;
    std::string rule_name = rule.name;
    rule_name[0] = static_cast<char>(rule_name[0] - 'a' + 'A');
    for (const WordEngine& engine : word_engines()) {
      std::string name = engine.name;
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      benchmark::RegisterBenchmark(("BM_" + rule_name + "EncodeBuffer" + name).c_str(),
                                   BM_WordsWith<E>, &engine, &rule)
          ->Arg(kCached)
          ->Arg(kLarge);
      benchmark::RegisterBenchmark(("BM_" + rule_name + "DecodeBuffer" + name).c_str(),
                                   BM_WordsWith<D>, &engine, &rule)
          ->Arg(kCached);
    }
  }
}

// Each RISC-V engine alone, on riscv64 code, in cache and not.
void register_riscv_engine_rows() {
  for (const RiscvEngine& engine : riscv_engines()) {
    std::string name = engine.name;
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    benchmark::RegisterBenchmark(("BM_RiscvEncodeBuffer" + name).c_str(), BM_RiscvWith<E>, &engine)
        ->Arg(kCached)
        ->Arg(kLarge);
    benchmark::RegisterBenchmark(("BM_RiscvDecodeBuffer" + name).c_str(), BM_RiscvWith<D>, &engine)
        ->Arg(kCached);
  }
}

// Each 2-byte-grid engine with each rule of the family, on that rule's
// machine code, in cache and not.
void register_grid2_engine_rows() {
  for (const RuleEntry& rule : kRules) {
    if (rule.rule.family != RuleFamily::grid2) continue;
    std::string rule_name = rule.name;
    rule_name[0] = static_cast<char>(rule_name[0] - 'a' + 'A');
    for (const Grid2Engine& engine : grid2_engines()) {
      std::string name = engine.name;
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      benchmark::RegisterBenchmark(("BM_" + rule_name + "EncodeBuffer" + name).c_str(),
                                   BM_Grid2With<E>, &engine, &rule)
          ->Arg(kCached)
          ->Arg(kLarge);
      benchmark::RegisterBenchmark(("BM_" + rule_name + "DecodeBuffer" + name).c_str(),
                                   BM_Grid2With<D>, &engine, &rule)
          ->Arg(kCached)
          ->Arg(kLarge);
    }
  }
}

}  // namespace
}  // namespace branchconv

int main(int argc, char** argv) {
  branchconv::register_engine_rows();
  branchconv::register_arm64_engine_rows();
  branchconv::register_word_engine_rows();
  branchconv::register_riscv_engine_rows();
  branchconv::register_grid2_engine_rows();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
