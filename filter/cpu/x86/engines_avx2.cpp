// The AVX2 engines of every rule family, and the advice's listings.
// Built with AVX2, BMI1, BMI2 and POPCNT enabled, and run only where the
// host has them.
#include "advice_avx2.h"
#include "arm64_avx2.h"
#include "grid2_avx2.h"
#include "riscv_avx2.h"
#include "word_avx2.h"
#include "x86_avx2.h"
// after the kernels
#include "engines_entry.h"

namespace branchconv {

struct Avx2Kernels {
  using X86 = Avx2Kernel;
  template <Direction direction>
  static constexpr auto arm64_words = convert_words_avx2<direction>;
  template <Direction direction, ByteOrder order, class Shape>
  using Words = Avx2Words<direction, order, Shape>;
  using GridLanes = Avx2GridLanes;
  using Grid2Groups = Avx2Grid2Groups;
  using Riscv = Avx2Riscv;
  using Grid2Scan = PairScan<Avx2Thumb, ListedScan<Avx2Grid2Lister>>;
};

template struct X86Engines<Avx2Kernels>;

}  // namespace branchconv
