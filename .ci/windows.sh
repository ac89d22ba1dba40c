#!/usr/bin/env bash
# The Windows build: cross-builds the programs, the DLL and the libraries
# with Debian's MinGW-w64 compilers (warnings as errors), runs the unit
# tests under Wine, and checks that both programs convert real x86 code to
# the native build's bytes. Wine keeps its state in a scratch prefix, so
# nothing outside it is touched. Run from .ci/run after the native builds,
# as root, since it installs packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine wine64)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

work=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/wine WINEDEBUG=-all
# One server for the whole run, ended by the trap: by default it exits a
# few seconds after its last program, and a program started as it goes
# loses its connection ("recvmsg: Connection reset by peer") and fails.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1

toolchain=$root/cmake/toolchains/x86_64-w64-mingw32.cmake
jobs=$(nproc)
dir=build/windows
gtest=$dir/gtest
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$dir/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
    -DCMAKE_INSTALL_PREFIX="$root/$gtest" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$dir/googletest" -j "$jobs" >/dev/null
  cmake --install "$dir/googletest" >/dev/null
fi

cmake -S . -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DBRANCHCONV_WERROR=ON -DBRANCHCONV_BENCH=OFF -DGTest_DIR="$root/$gtest/lib/cmake/GTest" >/dev/null
cmake --build "$dir/build" -j "$jobs"
# The converting programs, one per rule of the build's table of rules.
programs=()
while read -r _ _ program; do programs+=("$program"); done <"$dir/build/rules.txt"

# What the programs and the DLL need of Windows: only its own DLLs.
built=()
for program in "${programs[@]}" branchconv-assess; do built+=("$dir/build/$program.exe"); done
for file in "${built[@]}" "$dir/build/libbranchconv.dll"; do
  others=$(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }' |
    grep -viE '^(kernel32|msvcrt|shell32)\.dll$' || true)
  [ -z "$others" ] || {
    echo "$file needs $others"
    exit 1
  }
done
exports=$(x86_64-w64-mingw32-objdump -p "$dir/build/libbranchconv.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }')
others=$(printf '%s\n' "$exports" | grep -v '^branchconv_' || true)
[ -n "$exports" ] && [ -z "$others" ] || {
  echo "the DLL exports: $exports"
  exit 1
}

# The whole GoogleTest suite under Wine, the command-line tests starting
# the programs with CreateProcess (cases only POSIX has skip and say why).
# The shell-script checks of the install and the consumers expect ELF
# files; the checks above and the comparisons below stand in for them.
# Wine now and then fails to start a test's process, which then ends at
# once with no output; a failed test runs again, up to three times in all.
# The command-line tests run with the first program of the table only: what
# is Windows' own there (paths, pipes, handles, the console, streams past
# 2^31 bytes with a 32-bit long) lies in the file passes, which every
# program shares; each rule's bytes are checked by its unit tests here, by
# every program's tests natively, and by the comparisons below on every
# program built for Windows. Under Wine each of those tests costs seconds.
later_programs=$(awk 'NR > 1 { printf "%s%s", sep, $2; sep = "|" }' "$dir/build/rules.txt")
ctest --test-dir "$dir/build" -j "$jobs" --output-on-failure --no-tests=error --repeat until-pass:3 \
  -E "^(install_layout|library_install_and_consumers|embedded_by_add_subdirectory|shared_library_exports_only_its_api|compression_gain_report)\$|^Programs/CommandLine\\.[A-Za-z0-9_]+/($later_programs)( |\$)" |
  tee "$dir/ctest.log" | grep -Ev ' Passed |\*\*\*Skipped |^ *Start +[0-9]' || true
grep -q '^100% tests passed' "$dir/ctest.log" || {
  echo "windows: tests failed"
  exit 1
}

# Every converting program, both directions, on real x86 and aarch64 code,
# against the native build.
if [ ! -x build/release/branchconv ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release
fi
samples=(tests/fixtures/x86-64-code.bin "$dir/build/libbranchconv.dll"
  tests/fixtures/aarch64-code.bin)
compared=0 reports=0
for sample in "${samples[@]}"; do
  for program in "${programs[@]}"; do
    for mode in c d; do
      build/release/$program "$mode" "$sample" "$work/expected"
      wine "$dir/build/$program.exe" "$mode" "$sample" "$work/got"
      cmp "$work/expected" "$work/got"
      compared=$((compared + 1))
    done
  done
  # The advice and its figures, all of the report but the name.
  cmp <(build/release/branchconv-assess -v "$sample" | cut -f1,3-) \
    <(wine "$dir/build/branchconv-assess.exe" -v "$sample" | cut -f1,3-)
  reports=$((reports + 1))
done
# And per 64 KiB block, names and all.
build/release/branchconv-assess -v -b 64K "${samples[@]}" >"$work/expected"
wine "$dir/build/branchconv-assess.exe" -v -b 64K "${samples[@]}" >"$work/got"
cmp "$work/expected" "$work/got"
reports=$((reports + 1))
# The installed layout, and C programs linked against the DLL through its
# import library and against the static library, as users link them.
prefix=$work/prefix
cmake --install "$dir/build" --prefix "$prefix" >/dev/null
installed=()
for program in "${programs[@]}" branchconv-assess; do installed+=("bin/$program.exe"); done
for file in "${installed[@]}" bin/libbranchconv.dll \
  lib/libbranchconv.dll.a lib/libbranchconv.a include/branchconv/branchconv.h; do
  [ -f "$prefix/$file" ] || {
    echo "windows: $file not installed"
    exit 1
  }
done
# The ways users link: the static library with no define; the import
# library with none, calling through its thunks; the import library with
# BRANCHCONV_DLL, calling through the import table; the same with the
# user's own BRANCHCONV_API, which the header keeps; both as pkg-config
# gives them, where --static adds BRANCHCONV_STATIC to BRANCHCONV_DLL and
# must win, and as the CMake package's two targets give them. For each,
# what the compiled calls name (a function, or its import table entry) and
# whether the program loads the DLL.
flags="-std=c99 -Wall -Wextra -Wpedantic -Werror"
cc="x86_64-w64-mingw32-gcc-posix $flags -I$prefix/include"
pc() { PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config "$@" branchconv; }
cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_C_FLAGS="$flags" \
  -Dbranchconv_DIR="$(dirname "$(find "$prefix" -name branchconvConfig.cmake)")" >/dev/null
cmake --build "$work/cmake" >/dev/null
consumers=(static thunks imports own_mark pc_static pc_dll cmake_static cmake_dll)
for consumer in "${consumers[@]}"; do
  define=() link=(-L"$prefix/lib" -lbranchconv) target=
  case $consumer in
    static) want="calls branchconv_stream_init, loads the DLL: no"
      link=(-static "$prefix/lib/libbranchconv.a") ;;
    thunks) want="calls branchconv_stream_init, loads the DLL: yes" ;;
    imports) want="calls __imp_branchconv_stream_init, loads the DLL: yes"
      define=(-DBRANCHCONV_DLL) ;;
    own_mark) want="calls branchconv_stream_init, loads the DLL: yes"
      define=(-DBRANCHCONV_DLL -DBRANCHCONV_API=) ;;
    pc_static) want="calls branchconv_stream_init, loads the DLL: no"
      read -ra define <<<"$(pc --static --cflags)"
      link=(-static "$prefix/lib/libbranchconv.a") ;;
    pc_dll) want="calls __imp_branchconv_stream_init, loads the DLL: yes"
      read -ra define <<<"$(pc --cflags)"
      read -ra link <<<"$(pc --libs)" ;;
    cmake_static) want="calls branchconv_stream_init, loads the DLL: no"
      target=stream_file_static ;;
    cmake_dll) want="calls __imp_branchconv_stream_init, loads the DLL: yes"
      target=stream_file_shared ;;
  esac
  object=$work/$consumer.o
  if [ -n "$target" ]; then
    object=$work/cmake/CMakeFiles/$target.dir/stream_file.c.obj
    cp "$work/cmake/$target.exe" "$prefix/bin/$consumer.exe"
  else
    $cc "${define[@]}" -c tests/consumer/stream_file.c -o "$object"
    $cc "$object" "${link[@]}" -o "$prefix/bin/$consumer.exe"
  fi
  # Whole outputs, not grep -q: that would leave the tool writing to a
  # closed pipe, which pipefail turns into a failure.
  calls=$(x86_64-w64-mingw32-nm -u "$object")
  calls=$(printf '%s\n' "$calls" | awk '$2 ~ /^(__imp_)?branchconv_stream_init$/ { print $2 }')
  imports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/$consumer.exe")
  loads=no
  [[ $imports == *"DLL Name: libbranchconv.dll"* ]] && loads=yes
  got="calls $calls, loads the DLL: $loads"
  [ "$got" = "$want" ] || {
    echo "windows: the $consumer consumer $got, not $want"
    exit 1
  }
  echo "windows: the $consumer consumer links and $got"
done
# Every rule by its number, on x86 and aarch64 code in one file.
cat tests/fixtures/x86-64-code.bin tests/fixtures/aarch64-code.bin >"$work/mixed"
while read -r rule _ program <&3; do
  for mode in c d; do
    build/release/$program "$mode" "$work/mixed" "$work/expected"
    for consumer in "${consumers[@]}"; do
      wine "$prefix/bin/$consumer.exe" "$rule" "$mode" "$work/mixed" "$work/got"
      cmp "$work/expected" "$work/got"
      compared=$((compared + 1))
    done
  done
done 3<"$dir/build/rules.txt"
echo "windows: unit tests passed under Wine; $compared conversions byte-identical to the native build, $reports reports the same"
