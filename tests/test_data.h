// Shared inputs for the tests: byte strings, random streams, real code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace branchconv::testing {

using Bytes = std::vector<uint8_t>;

// "E8 00 FF" -> {0xE8, 0x00, 0xFF}
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Random bytes drawn mostly from the values that matter to the filter:
// opcodes, and the top bytes of in-range operands.
inline Bytes dense_random(std::mt19937& rng, size_t length) {
  static const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0x01, 0xFE, 0xFF};
  std::uniform_int_distribution<int> pick(0, 7);
  std::uniform_int_distribution<int> any(0, 255);
  Bytes out(length);
  for (auto& b : out) {
    const int k = pick(rng);
    b = k < 6 ? alphabet[k] : static_cast<uint8_t>(any(rng));
  }
  return out;
}

// Real x86-64 machine code, the same on every host: the committed fixture
// (tests/fixtures/README.md says how it was made). Ends the test program
// when the fixture is missing or short, since callers cut and repeat it.
inline Bytes x86_code() {
  std::ifstream in(BRANCHCONV_X86_CODE, std::ios::binary);
  Bytes code(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (code.size() != 65536) {
    std::fprintf(stderr, "cannot read the 64 KiB fixture %s\n", BRANCHCONV_X86_CODE);
    std::abort();
  }
  return code;
}

// Real aarch64 machine code, the committed fixture beside the x86 one.
inline Bytes aarch64_code() {
  std::ifstream in(BRANCHCONV_AARCH64_CODE, std::ios::binary);
  Bytes code(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (code.size() != 65536) {
    std::fprintf(stderr, "cannot read the 64 KiB fixture %s\n", BRANCHCONV_AARCH64_CODE);
    std::abort();
  }
  return code;
}

// Real riscv64 machine code (with 16-bit instructions), the committed
// fixture beside the others.
inline Bytes riscv64_code() {
  std::ifstream in(BRANCHCONV_RISCV64_CODE, std::ios::binary);
  Bytes code(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (code.size() != 65536) {
    std::fprintf(stderr, "cannot read the 64 KiB fixture %s\n", BRANCHCONV_RISCV64_CODE);
    std::abort();
  }
  return code;
}

// Real Thumb-2 machine code (armhf), the committed fixture beside the
// others.
inline Bytes armhf_code() {
  std::ifstream in(BRANCHCONV_ARMHF_CODE, std::ios::binary);
  Bytes code(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (code.size() != 65536) {
    std::fprintf(stderr, "cannot read the 64 KiB fixture %s\n", BRANCHCONV_ARMHF_CODE);
    std::abort();
  }
  return code;
}

// Real s390x machine code (big-endian), the committed fixture beside the
// others.
inline Bytes s390x_code() {
  std::ifstream in(BRANCHCONV_S390X_CODE, std::ios::binary);
  Bytes code(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  if (code.size() != 65536) {
    std::fprintf(stderr, "cannot read the 64 KiB fixture %s\n", BRANCHCONV_S390X_CODE);
    std::abort();
  }
  return code;
}

// Multi-megabyte real code with calls in every block: the x86 fixture
// repeated to 3 MiB and 5 bytes, past several blocks of any size up to
// 1 MiB and ending off all of them.
inline Bytes large_x86_code() {
  Bytes code = x86_code();
  while (code.size() < 3 * 1024 * 1024 + 5) code.insert(code.end(), code.begin(), code.end());
  code.resize(3 * 1024 * 1024 + 5);
  return code;
}

// Stream offsets where a conversion that lost a bit of its offset would
// show: a few either side of 2^24, 2^25, 2^31, 2^32 and 2^33. Only the
// offset modulo 2^25 enters a result, and the ones just below a power have
// bit 24 set, so cutting an offset to its low 24 bits changes their bytes.
inline const std::vector<uint64_t>& large_start_offsets() {
  static const std::vector<uint64_t> offsets = [] {
    std::vector<uint64_t> out;
    for (int power : {24, 25, 31, 32, 33}) {
      for (int delta : {-6, -5, -1, 0, 1, 4}) out.push_back((uint64_t{1} << power) + delta);
    }
    return out;
  }();
  return offsets;
}

// Ways to cut a stream into calls: the `fixed` sets, then `random` sets of
// `length` chunk sizes each, mostly 0, 1 or short ones and some of up to
// `longest` bytes. Each random set ends with a 1, so that every set makes
// progress.
inline std::vector<std::vector<size_t>> cut_sets(std::mt19937& rng,
                                                 std::vector<std::vector<size_t>> fixed, int random,
                                                 int length, size_t longest) {
  for (int i = 0; i < random; ++i) {
    std::vector<size_t> cuts;
    for (int j = 0; j < length; ++j) {
      const int kind = static_cast<int>(rng() % 4);
      cuts.push_back(kind == 0 ? 0 : kind == 1 ? 1 : rng() % (kind == 2 ? 16 : longest));
    }
    cuts.push_back(1);
    fixed.push_back(cuts);
  }
  return fixed;
}

}  // namespace branchconv::testing
