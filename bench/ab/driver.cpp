// Runs two builds of the AVX-512 pass one after the other in one process,
// swapping the order each round, on 1 MiB of data each, and prints each
// build's times and the median of the per-round ratios B/A. The two calls
// of a round lie a tenth of a millisecond apart, so the host's drift, which
// is slower, cancels out of the ratio.
//   ab [stage [decode [rounds]]]; DATA=file, NOOP=1 (no opcodes), ALLE8=1
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" uint32_t pass_a(uint8_t*, uint32_t, int, int);
extern "C" uint32_t pass_b(uint8_t*, uint32_t, int, int);

namespace {

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int stage = argc > 1 ? std::atoi(argv[1]) : 2;
  const int decode = argc > 2 ? std::atoi(argv[2]) : 0;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
  const uint32_t size = 1u << 20;
  std::vector<uint8_t> a(size);
  if (std::getenv("ALLE8")) {
    std::memset(a.data(), 0xE8, size);
  } else if (std::getenv("NOOP")) {
    uint32_t x = 1;
    for (auto& b : a) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(x >> 24);
      if ((b & 0xFE) == 0xE8) b = 0x90;
    }
  } else {
    const char* path =
        std::getenv("DATA") ? std::getenv("DATA") : "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> code((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (code.size() < 2 * size) {
      std::fprintf(stderr, "ab: %s is missing or under 2 MiB; set DATA\n", path);
      return 1;
    }
    std::memcpy(a.data(), code.data() + code.size() / 4, size);
  }
  std::vector<uint8_t> b = a;
  const auto run = [&](bool second) {
    const auto start = std::chrono::steady_clock::now();
    if (second) {
      pass_b(b.data(), size, stage, decode);
    } else {
      pass_a(a.data(), size, stage, decode);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (int i = 0; i < 50; ++i) {  // warm-up
    run(false);
    run(true);
  }
  std::vector<double> ta, tb, ratio;
  for (int i = 0; i < rounds; ++i) {
    const bool b_first = i & 1;
    const double first = run(b_first), second = run(!b_first);
    ta.push_back(b_first ? second : first);
    tb.push_back(b_first ? first : second);
    ratio.push_back(tb.back() / ta.back());
  }
  if (std::memcmp(a.data(), b.data(), size) != 0) std::printf("the two builds' outputs differ\n");
  std::printf(
      "stage %d %s: A min %.0f median %.0f ns | B min %.0f median %.0f ns | "
      "B/A median %.3f (quartiles %.3f-%.3f)\n",
      stage, decode ? "decode" : "encode", quantile(ta, 0), quantile(ta, 0.5), quantile(tb, 0),
      quantile(tb, 0.5), quantile(ratio, 0.5), quantile(ratio, 0.25), quantile(ratio, 0.75));
  return 0;
}
