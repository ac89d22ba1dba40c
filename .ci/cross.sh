#!/usr/bin/env bash
# Cross builds for the hosts the filter must give the same bytes on: builds
# the project with Debian's cross compilers (warnings as errors), runs the
# whole test suite under qemu user-mode emulation, then converts real x86
# programs of this machine with every target's build and compares the
# results byte for byte with the native release build's. Run from .ci/run
# after the native builds; as root, since it installs packages and
# registers the emulators with binfmt_misc, which it leaves as it found it.
#   .ci/cross.sh [TARGET...]   (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# TARGET is a toolchain triple, optionally with +sse2: the same triple with
# the compiler told to target SSE2, which Debian's i686 compiler does not by
# default. Each default target adds what no other covers: i686+sse2 the x86
# engines on a 32-bit host (and the i386 ABI, x87 arithmetic), armhf 32-bit
# portable paths (every rule's engine there is the portable one), aarch64
# the NEON engines, s390x big-endian order, riscv64 its own host. Plain
# i686 builds only the portable engines, which armhf runs on the same word
# size, with the ABI that i686+sse2 has: it can still be named.
all_targets=(i686-linux-gnu+sse2 aarch64-linux-gnu arm-linux-gnueabihf
  s390x-linux-gnu riscv64-linux-gnu)
if (($#)); then targets=("$@"); else targets=("${all_targets[@]}"); fi

qemu_arch() {
  case $1 in
    i686-*) echo i386 ;;
    arm-*) echo arm ;;
    *) echo "${1%%-*}" ;;
  esac
}

# Engines whose tests must run, not skip, on each target, besides the
# portable one: picked by what the compiler targets. The x86 rule's (and
# the advice's listings of both grids') first, then the ARM64 rule's; the word
# rules' and the RISC-V rule's have NEON where the ARM64 rule has it.
engines_run() {
  case $1 in
    *+sse2) echo sse2 ;;
    *) echo "" ;;
  esac
}
arm64_engines_run() {
  case $1 in
    aarch64-*) echo neon ;;
    *) echo "" ;;
  esac
}
word_engines_run() {
  arm64_engines_run "$1"
}
# The RISC-V tests also run the vector engines' loop with a kernel that only
# lists, on every host.
riscv_engines_run() {
  echo "list_only_kernel $(arm64_engines_run "$1")"
}
# The rules on the 2-byte grid: NEON where the ARM64 rule has it (armhf is
# 32-bit ARM, which builds none).
grid2_engines_run() {
  arm64_engines_run "$1"
}

# check_engines TARGET SUITE RUNS: the engines of the parameterised test
# suite SUITE (as ctest names its tests, SUITE.<Test>/<engine>) come from
# the build's own list: the portable one and those in RUNS must have passed
# and none skipped; any other listed engine must not have passed.
check_engines() {
  local target=$1 suite=$2 runs=$3 engine
  local -a listed
  mapfile -t listed < <(sed -n "s|.*$suite\.[A-Za-z0-9_]*/\([a-z0-9_]*\) .*|\1|p" \
    "$dir/ctest.log" | grep -vx window | sort -u)
  for engine in portable $runs; do
    case " ${listed[*]} " in
      *" $engine "*) ;;
      *)
        echo "$target: the $engine engine of $suite is missing from a build that targets it"
        exit 1
        ;;
    esac
  done
  for engine in "${listed[@]}"; do
    case " portable $runs " in
      *" $engine "*)
        if grep -q "$suite\..*/$engine .*Skipped" "$dir/ctest.log" ||
          ! grep -q "$suite\..*/$engine .* Passed" "$dir/ctest.log"; then
          echo "$target: the $engine engine of $suite did not run on a target that has it"
          exit 1
        fi
        ;;
      *)
        if grep -q "$suite\..*/$engine .* Passed" "$dir/ctest.log"; then
          echo "$target: the $engine engine of $suite ran on a target without it"
          exit 1
        fi
        ;;
    esac
  done
}

# The tests that stream more than 2^31 bytes take about two minutes a host
# under qemu. What they guard (offsets and counts past 32 bits, size_t and
# long of either width) is the host's word size and byte order, not its
# instruction set: they run on armhf for 32-bit and on s390x for 64-bit
# big-endian, and natively for 64-bit little-endian; elsewhere they are left
# out.
large_streams='^(Programs/CommandLine\.StreamsPast2To31BytesConvertAndComeBack/.*|CApi\.StreamGoesOnPast2To31BytesWithTheWindowsBytes|CApi\.OneCallOnMoreThan2To31Bytes)$'
streams_past_2to31() {
  case $1 in
    arm-linux-gnueabihf | s390x-linux-gnu) echo yes ;;
    *) echo no ;;
  esac
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.0f", b - a }'; }

# binfmt_misc is the machine's, not this run's: installing qemu and
# binfmt-support registers handlers there, and the run enables some and
# registers one. What was registered, each entry's enabled or disabled
# state, the whole table's state and whether it was mounted are recorded
# first and put back on exit, however the run ends.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_mounted=yes
binfmt_recorded=no
declare -A binfmt_before=()
binfmt_entries() {
  local entry
  for entry in "$binfmt"/*; do
    case ${entry##*/} in register | status) ;; *) echo "${entry##*/}" ;; esac
  done
}
# Hex as the registration's \x escapes.
escaped() {
  local hex=$1 out=''
  while [ -n "$hex" ]; do
    out+="\\x${hex:0:2}"
    hex=${hex:2}
  done
  echo "$out"
}
# An entry from what its file showed: the file gives every field the
# registration takes, the magic and mask in hex.
binfmt_register() {
  local name=$1 interpreter='' flags='' offset='' magic='' mask='' extension='' key value
  while read -r key value; do
    case $key in
      interpreter) interpreter=$value ;;
      flags:) flags=$value ;;
      offset) offset=$value ;;
      magic) magic=$(escaped "$value") ;;
      mask) mask=$(escaped "$value") ;;
      extension) extension=${value#.} ;;
    esac
  done < <(tail -n +2 <<<"$2")
  if [ -n "$extension" ]; then
    printf '%s' ":$name:E::$extension::$interpreter:$flags" >"$binfmt/register"
  else
    printf '%s' ":$name:M:$offset:$magic:$mask:$interpreter:$flags" >"$binfmt/register"
  fi
}
binfmt_restore() {
  set +e
  local name state
  if [ "$binfmt_recorded" = yes ]; then
    for name in $(binfmt_entries); do
      [ -n "${binfmt_before[$name]+set}" ] || echo -1 >"$binfmt/$name"
    done
    for name in "${!binfmt_before[@]}"; do
      state=${binfmt_before[$name]}
      if [ ! -e "$binfmt/$name" ] || [ "$(tail -n +2 "$binfmt/$name")" != "${state#*$'\n'}" ]; then
        [ -e "$binfmt/$name" ] && echo -1 >"$binfmt/$name"
        binfmt_register "$name" "$state"
      fi
      case $state in enabled*) echo 1 ;; *) echo 0 ;; esac >"$binfmt/$name"
    done
    case $binfmt_status in enabled) echo 1 ;; *) echo 0 ;; esac >"$binfmt/status"
  fi
  [ "$binfmt_mounted" = yes ] || umount "$binfmt"
}
trap binfmt_restore EXIT
if ! mountpoint -q "$binfmt"; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
  binfmt_mounted=no
fi
binfmt_status=$(cat "$binfmt/status")
for name in $(binfmt_entries); do binfmt_before[$name]=$(cat "$binfmt/$name"); done
binfmt_recorded=yes

# Packages: a cross compiler and qemu per triple, binfmt tools, GoogleTest's
# sources to build for each target.
start=$(now)
need=()
for target in "${targets[@]}"; do
  triple=${target%+*}
  command -v "$triple-g++" >/dev/null || need+=("g++-$triple")
  command -v "qemu-$(qemu_arch "$triple")" >/dev/null || need+=(qemu-user)
done
# The aarch64 sample comes with the aarch64 cross compiler, those of the
# word rules' machines with their C++ libraries.
[ -f /usr/aarch64-linux-gnu/lib/libstdc++.so.6 ] || need+=(g++-aarch64-linux-gnu)
for pair in arm-linux-gnueabi:armel powerpc-linux-gnu:powerpc powerpc64le-linux-gnu:ppc64el \
  sparc64-linux-gnu:sparc64; do
  [ -f "/usr/${pair%:*}/lib/libstdc++.so.6" ] || need+=("libstdc++6-${pair#*:}-cross")
done
command -v qemu-aarch64-static >/dev/null || need+=(qemu-user-static)
command -v update-binfmts >/dev/null || need+=(binfmt-support)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if ((${#need[@]})); then
  mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
  echo "installing: ${need[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi
install_time=$(since "$start")

# The tests start the target programs with posix_spawn and from shell
# scripts, so the kernel must hand them to qemu. Debian registers no
# emulator for 32-bit x86 on an x86-64 machine, where the kernel might run
# such programs itself; one is registered here for the run.
i386_entry=$binfmt/branchconv-qemu-i386
for target in "${targets[@]}"; do
  arch=$(qemu_arch "${target%+*}")
  entry=$binfmt/qemu-$arch
  if [ -e "$entry" ]; then
    [ "$(head -n 1 "$entry")" = enabled ] || echo 1 >"$entry"
  elif [ "$arch" != i386 ]; then
    update-binfmts --enable "qemu-$arch"
  elif [ ! -e "$i386_entry" ]; then
    # ELF, 32-bit, little-endian, executable or shared object, machine 3.
    printf '%s' ':branchconv-qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      >"$binfmt/register"
  fi
done

# The native build's outputs are the reference.
built=yes
[ -f build/release/rules.txt ] || built=no
programs=()
if [ "$built" = yes ]; then
  while read -r _ _ program; do programs+=("$program"); done <build/release/rules.txt
fi
for program in "${programs[@]}" branchconv-assess; do [ -x "build/release/$program" ] || built=no; done
if [ "$built" = no ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
fi
# The converting programs, one per rule of the table of rules.
programs=()
while read -r _ _ program; do programs+=("$program"); done <build/release/rules.txt
# x86 code, and aarch64 code: the fixture and the cross toolchain's C++
# library, which the packages above installed; 256 KiB of the code of
# each word rule's machine, from its C++ library, in one file; and the
# riscv64, armhf and s390x fixtures.
mkdir -p build/cross
for triple in arm-linux-gnueabi powerpc-linux-gnu powerpc64le-linux-gnu sparc64-linux-gnu; do
  dd if="$(readlink -f "/usr/$triple/lib/libstdc++.so.6")" bs=64K skip=16 count=4 status=none
done >build/cross/word-machines.bin
samples=(tests/fixtures/x86-64-code.bin "$(readlink -f /bin/bash)" tests/fixtures/aarch64-code.bin
  "$(readlink -f /usr/aarch64-linux-gnu/lib/libstdc++.so.6)" build/cross/word-machines.bin
  tests/fixtures/riscv64-code.bin tests/fixtures/armhf-code.bin tests/fixtures/s390x-code.bin)
cc1plus=$(g++ -print-prog-name=cc1plus)
[ -f "$cc1plus" ] && samples+=("$(readlink -f "$cc1plus")")
reference=build/cross/reference
rm -rf "$reference"
mkdir -p "$reference"
for i in "${!samples[@]}"; do
  for program in "${programs[@]}"; do
    build/release/$program c "${samples[$i]}" "$reference/$i.$program.c"
    build/release/$program d "${samples[$i]}" "$reference/$i.$program.d"
  done
done
# The advice too, counts and all, per 64 KiB block: every host's scans
# must find what the native build's vector scans find.
build/release/branchconv-assess -v -b 64K "${samples[@]}" >"$reference/advice"

jobs=$(nproc)
summary=()
compared=0
for target in "${targets[@]}"; do
  triple=${target%+*}
  arch=$(qemu_arch "$triple")
  dir=build/cross/$target
  toolchain=$root/cmake/toolchains/$triple.cmake
  flags=
  [ "$target" = "${target%+sse2}" ] || flags=-msse2
  echo "== $target"

  # GoogleTest for the target, once per triple.
  start=$(now)
  gtest=build/cross/gtest-$triple
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "build/cross/googletest-$triple" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
      -DCMAKE_INSTALL_PREFIX="$root/$gtest" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
    cmake --build "build/cross/googletest-$triple" -j "$jobs" >/dev/null
    cmake --install "build/cross/googletest-$triple" >/dev/null
  fi
  gtest_time=$(since "$start")

  start=$(now)
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" -DBRANCHCONV_WERROR=ON \
    -DBRANCHCONV_BENCH=OFF -DGTest_DIR="$root/$gtest/lib/cmake/GTest" >/dev/null
  cmake --build "$dir" -j "$jobs"
  build_time=$(since "$start")

  # Target programs started through binfmt_misc by the tests and scripts
  # take the target's loader and C library from here (see the toolchain).
  export QEMU_LD_PREFIX=/usr/$triple QEMU_SET_ENV=LD_LIBRARY_PATH=/usr/$triple/lib
  start=$(now)
  exclude=()
  [ "$(streams_past_2to31 "$target")" = yes ] || exclude=(-E "$large_streams")
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure \
    --no-tests=error "${exclude[@]}" | tee "$dir/ctest.log" | grep -Ev ' Passed |\*\*\*Skipped |^ *Start +[0-9]' || true
  grep -q '^100% tests passed' "$dir/ctest.log" || {
    echo "$target: tests failed"
    exit 1
  }
  check_engines "$target" EveryEngine/BlockConversion "$(engines_run "$target")"
  check_engines "$target" EveryArm64Engine/Arm64Conversion "$(arm64_engines_run "$target")"
  check_engines "$target" EveryWordEngine/WordConversion "$(word_engines_run "$target")"
  check_engines "$target" EveryGridLister/GridListing "$(engines_run "$target")"
  check_engines "$target" EveryGrid2Lister/Grid2Listing "$(engines_run "$target")"
  check_engines "$target" EveryRiscvEngine/RiscvConversion "$(riscv_engines_run "$target")"
  check_engines "$target" EveryGrid2Engine/ThumbConversion "$(grid2_engines_run "$target")"
  check_engines "$target" EveryGrid2Engine/S390xConversion "$(grid2_engines_run "$target")"
  ctest_time=$(since "$start")

  start=$(now)
  out=$dir/identity
  rm -rf "$out"
  mkdir -p "$out"
  for i in "${!samples[@]}"; do
    for program in "${programs[@]}"; do
      "$dir/$program" c "${samples[$i]}" "$out/c"
      "$dir/$program" d "$out/c" "$out/back"
      "$dir/$program" d "${samples[$i]}" "$out/d"
      cmp "$out/c" "$reference/$i.$program.c"
      cmp "$out/back" "${samples[$i]}"
      cmp "$out/d" "$reference/$i.$program.d"
      compared=$((compared + 3))
    done
  done
  "$dir/branchconv-assess" -v -b 64K "${samples[@]}" >"$out/advice"
  cmp "$out/advice" "$reference/advice"
  compared=$((compared + 1))
  unset QEMU_LD_PREFIX QEMU_SET_ENV
  rm -rf "$out"
  identity_time=$(since "$start")
  summary+=("$(printf '%-22s %6s %6s %6s %6s' "$target" "$gtest_time" "$build_time" \
    "$ctest_time" "$identity_time")")
done

echo "== cross builds: seconds per step (packages installed in ${install_time}s; $jobs jobs)"
printf '%-22s %6s %6s %6s %6s\n' target gtest build ctest bytes
printf '%s\n' "${summary[@]}"
echo "byte-identical to the native build: $compared comparisons on ${#samples[@]} files of x86, aarch64, the word rules' machines, riscv64, armhf and s390x"
