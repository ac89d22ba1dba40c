// The AVX-512 engines of every rule family, and the advice's
// listings. Built with AVX-512 F, BW and VBMI2, BMI1, BMI2 and POPCNT
// enabled, and run only where the host has them.
#include "advice_avx512.h"
#include "arm64_avx512.h"
#include "grid2_avx512.h"
#include "riscv_avx512.h"
#include "word_avx512.h"
#include "x86_avx512.h"
// after the kernels
#include "engines_entry.h"

namespace branchconv {

struct Avx512Kernels {
  using X86 = Avx512Kernel;
  template <Direction direction>
  static constexpr auto arm64_words = convert_words_avx512<direction>;
  template <Direction direction, ByteOrder order, class Shape>
  using Words = Avx512Words<direction, order, Shape>;
  using GridLanes = Avx512GridLanes;
  using Grid2Groups = Avx512Grid2Groups;
  using Riscv = Avx512Riscv;
  using Grid2Scan = PairScan<Avx512Thumb, ListedScan<Avx512Grid2Lister>>;
};

template struct X86Engines<Avx512Kernels>;

}  // namespace branchconv
