// The advice's listings with 16-byte SSE2 vectors, for every x86-64 build
// and 32-bit x86 builds that target SSE2: the grid listing (advice_grid.h)
// on four words at a time, and the RISC-V listing (advice_riscv.h) and the
// 2-byte grid's (advice_grid2.h) on eight halfwords a compare. SSE2 has no byte shuffle, so a
// big-endian rule's words are swapped by halves and then by bytes.
#pragma once

#include <emmintrin.h>

#include "advice_grid.h"
#include "advice_grid2.h"
#include "advice_riscv.h"

namespace branchconv {
namespace {

struct Sse2GridLanes {
  using Reg = __m128i;
  using Mask = __m128i;
  static constexpr unsigned kWords = 4;
  static Reg k(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static Reg load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Reg swap(Reg v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  }
  static Mask none() { return _mm_setzero_si128(); }
  static Mask match(Reg w, uint32_t mask, uint32_t value) {
    return _mm_cmpeq_epi32(_mm_and_si128(w, k(mask)), k(value));
  }
  static Mask in_band(Mask m, Reg w, uint32_t base, uint32_t outside) {
    const __m128i off = _mm_and_si128(_mm_sub_epi32(w, k(base)), k(outside));
    return _mm_and_si128(m, _mm_cmpeq_epi32(off, _mm_setzero_si128()));
  }
  static Mask either(Mask a, Mask b) { return _mm_or_si128(a, b); }
  static uint32_t bits(Mask m) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m)));
  }
};

inline void list_grid_sse2(const uint8_t* data, size_t start, size_t stop, GridLists& lists) {
  list_grid_with<Sse2GridLanes>(data, start, stop, lists, GridRules{});
}

// The RISC-V listing's group kernel: the candidates of 64 halfwords, JALs
// and AUIPCs together (in `jals`; `auipcs` none), since the listing takes
// them together, and each compare's halfwords packed to bytes for their
// signs.
struct Sse2RiscvGroups {
  static void masks(const uint8_t* p, uint64_t& starts, uint64_t& jals, uint64_t& auipcs) {
    const __m128i three = _mm_set1_epi16(3);
    const __m128i jal_mask = _mm_set1_epi16(0xF7F), jal = _mm_set1_epi16(kJalX0);
    const __m128i opcode = _mm_set1_epi16(kOpcode), auipc = _mm_set1_epi16(kAuipc);
    const auto bits = [](__m128i a, __m128i b) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))));
    };
    starts = jals = auipcs = 0;
    for (unsigned k = 0; k < 4; ++k) {
      __m128i s[2], c[2];
      for (unsigned i = 0; i < 2; ++i) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * k + 16 * i));
        s[i] = _mm_cmpeq_epi16(_mm_and_si128(h, three), three);
        c[i] = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(h, jal_mask), jal),
                            _mm_cmpeq_epi16(_mm_and_si128(h, opcode), auipc));
      }
      starts |= bits(s[0], s[1]) << (16 * k);
      jals |= bits(c[0], c[1]) << (16 * k);
    }
  }
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    return PortableRiscvGroups::list(listed, base, out);
  }
};

inline size_t list_riscv_sse2(const uint8_t* data, size_t start, size_t stop, uint64_t& carry,
                              uint16_t* listed) {
  return list_riscv_with<Sse2RiscvGroups>(data, start, stop, carry, listed);
}

// The 2-byte grid's listing's group kernel: each rule's candidates of 64
// positions, from the halfwords at them (h1) and after them (h2, loaded 2
// bytes on), each compare's halfwords packed to bytes for their signs.
struct Sse2Grid2Groups {
  static void masks(const uint8_t* p, uint64_t& thumb, uint64_t& s390x) {
    const auto k = [](uint32_t v) { return _mm_set1_epi16(static_cast<short>(v)); };
    const auto is = [](__m128i v, __m128i mask, __m128i value) {
      return _mm_cmpeq_epi16(_mm_and_si128(v, mask), value);
    };
    const auto bits = [](__m128i a, __m128i b) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))));
    };
    thumb = s390x = 0;
    for (unsigned g = 0; g < 4; ++g) {
      __m128i t[2], s[2];
      for (unsigned i = 0; i < 2; ++i) {
        const uint8_t* q = p + 32 * g + 16 * i;
        const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i h2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
        t[i] =
            _mm_and_si128(is(h1, k(ThumbShape::kCandidateMask), k(ThumbShape::kCandidateValue)),
                          _mm_or_si128(is(h2, k(0xC000), k(0xC000)), is(h2, k(0xD000), k(0x9000))));
        s[i] = _mm_and_si128(is(h1, k(S390xShape::kCandidateMask), k(S390xShape::kCandidateValue)),
                             is(_mm_add_epi16(h2, k(1)), k(0x00FE), _mm_setzero_si128()));
      }
      thumb |= bits(t[0], t[1]) << (16 * g);
      s390x |= bits(s[0], s[1]) << (16 * g);
    }
  }
  static uint32_t list(uint64_t listed, uint32_t base, uint16_t* out) {
    return PortableGrid2Groups::list(listed, base, out);
  }
};

inline void list_grid2_sse2(const uint8_t* data, size_t start, size_t stop, size_t length,
                            Grid2Lists& lists) {
  list_grid2_with<Sse2Grid2Groups>(data, start, stop, length, lists);
}

}  // namespace
}  // namespace branchconv
