#include "word_model.h"

#include <cstdio>
#include <cstdlib>

#include "branchconv/branchconv.h"
#include "model_bits.h"

namespace branchconv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

using model::mod;
using model::signed_field;

uint32_t load(const Bytes& b, size_t k, bool big) {
  return model::load(b, k, 4, big);
}

void store(Bytes& b, size_t k, uint32_t w, bool big) {
  model::store(b, k, 4, big, w);
}

// branchconv-arm: BL (cond always) moves its imm24 by p >> 2 modulo 2^24;
// B (cond always) whose imm24, signed, lies in [-2^21 - 1024, -1024)
// moves within that band modulo 2^21.
uint32_t arm_word(uint32_t w, uint64_t p, int64_t sign) {
  const auto d = static_cast<int64_t>(p >> 2);
  if ((w & 0xFF000000u) == 0xEB000000u) {
    return 0xEB000000u | static_cast<uint32_t>(mod(int64_t{w & 0xFFFFFFu} + sign * d, 24));
  }
  if ((w & 0xFF000000u) == 0xEA000000u) {
    const int64_t v = signed_field(w, 24);
    const int64_t low = -(int64_t{1} << 21) - 1024;
    if (v < low || v >= -1024) return w;
    const int64_t i = mod(v - low + sign * d, 21);
    return 0xEA000000u | static_cast<uint32_t>(mod(i + low, 24));
  }
  return w;
}

// branchconv-ppc and the bl of branchconv-ppc64le: bits 2-25 move by
// p >> 2 modulo 2^24.
uint32_t ppc_word(uint32_t w, uint64_t p, int64_t sign) {
  if ((w & 0xFC000003u) != 0x48000001u) return w;
  const int64_t field = (w >> 2) & 0xFFFFFFu;
  const auto moved = static_cast<uint32_t>(mod(field + sign * static_cast<int64_t>(p >> 2), 24));
  return (w & 0xFC000003u) | (moved << 2);
}

// branchconv-sparc: CALL whose 30-bit field, signed, lies in [-2^22, 2^22)
// becomes wrap23 of it moved by p >> 2.
uint32_t sparc_word(uint32_t w, uint64_t p, int64_t sign) {
  if ((w & 0xC0000000u) != 0x40000000u) return w;
  const int64_t v = signed_field(w, 30);
  const int64_t half = int64_t{1} << 22;
  if (v < -half || v >= half) return w;
  const int64_t wrapped = mod(v + sign * static_cast<int64_t>(p >> 2) + half, 23) - half;
  return 0x40000000u | (static_cast<uint32_t>(wrapped) & 0x3FFFFFFFu);
}

}  // namespace

bool has_word_model(int rule) {
  return rule == BRANCHCONV_ARM || rule == BRANCHCONV_PPC || rule == BRANCHCONV_PPC64LE ||
         rule == BRANCHCONV_SPARC;
}

Bytes word_model(int rule, Direction direction, const Bytes& input, uint64_t start) {
  if (!has_word_model(rule)) {
    std::fprintf(stderr, "word model: no model of rule %d\n", rule);
    std::abort();
  }
  const int64_t sign = direction == Direction::encode ? 1 : -1;
  const bool big = rule == BRANCHCONV_PPC || rule == BRANCHCONV_SPARC;
  Bytes out = input;
  for (size_t k = 0; k + 4 <= out.size(); ++k) {
    const uint64_t p = start + k;
    if (p % 4 != 0) continue;
    const uint32_t w = load(out, k, big);
    if (rule == BRANCHCONV_PPC64LE && (w >> 16) == 0x3C4C && k + 8 <= out.size()) {
      const uint32_t w2 = load(out, k + 4, big);
      if ((w2 >> 16) == 0x3842) {
        // off = (w << 16) + sext16(lo), moved by p, both modulo 2^32.
        const int64_t off = mod(int64_t{w & 0xFFFFu} * 65536 + signed_field(w2, 16), 32);
        const int64_t a = mod(off + sign * static_cast<int64_t>(p % (uint64_t{1} << 32)), 32);
        const auto high = static_cast<uint32_t>(((a + 0x8000) >> 16) & 0xFFFF);
        store(out, k, (w & 0xFFFF0000u) | high, big);
        store(out, k + 4, (w2 & 0xFFFF0000u) | static_cast<uint32_t>(a & 0xFFFF), big);
        k += 7;  // the next word looked at is the one at p + 8
        continue;
      }
    }
    uint32_t converted = w;
    switch (rule) {
      case BRANCHCONV_ARM:
        converted = arm_word(w, p, sign);
        break;
      case BRANCHCONV_PPC:
      case BRANCHCONV_PPC64LE:
        converted = ppc_word(w, p, sign);
        break;
      case BRANCHCONV_SPARC:
        converted = sparc_word(w, p, sign);
        break;
      default:
        break;
    }
    store(out, k, converted, big);
  }
  return out;
}

}  // namespace branchconv::testing
