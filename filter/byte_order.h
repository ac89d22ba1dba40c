// Loads and stores in a rule's byte order, whatever the host's: little-
// endian for most rules, big-endian for the words of big-endian machines. Internal linkage, as
// everything the engines share: they are compiled with different instruction sets, and an inline
// function merged across them could run an instruction the host lacks.
#pragma once

#include <cstdint>
#include <cstring>

namespace branchconv {
namespace {

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void store_le32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline uint32_t load_be32(const uint8_t* p) {
  return __builtin_bswap32(load_le32(p));
}

inline void store_be32(uint8_t* p, uint32_t v) {
  store_le32(p, __builtin_bswap32(v));
}

}  // namespace
}  // namespace branchconv
