#!/bin/sh
# Installs the build into a scratch prefix, builds two programs outside the
# project against the installed library (one through pkg-config, one through
# the CMake package), each linked shared and static, and checks that they
# give the programs' bytes for a real binary in every rule and direction.
set -eu
build=$1
consumer=$2
sample=$3
cc=${CONSUMER_CC:-cc}
readelf=${CONSUMER_READELF:-readelf}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name branchconv.pc)")/..

test -f "$prefix/include/branchconv/branchconv.h"
# Only the public header is installed.
test "$(find "$prefix/include" -type f | wc -l)" = 1 ||
  { echo "headers besides branchconv.h installed" >&2; exit 1; }

flags="-std=c99 -Wall -Wextra -Wpedantic -Werror ${CONSUMER_CFLAGS:-}"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
$cc $flags -o "$work/pc_shared" "$consumer/stream_file.c" $(pkg-config --cflags --libs branchconv) \
  -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046,SC2086
$cc $flags -o "$work/pc_static" "$consumer/stream_file.c" $(pkg-config --cflags branchconv) \
  "$libdir/libbranchconv.a"

set -- -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags"
if [ -n "${CONSUMER_TOOLCHAIN:-}" ]; then
  # A cross toolchain searches only the target's root, so it is shown the
  # package's directory itself.
  set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$CONSUMER_TOOLCHAIN" \
    -Dbranchconv_DIR="$(dirname "$(find "$prefix" -name branchconvConfig.cmake)")"
fi
cmake -S "$consumer" -B "$work/cmake" -G Ninja "$@" >/dev/null
cmake --build "$work/cmake" >/dev/null

# The shared builds must need the installed library's SONAME, the static
# ones no branchconv library at all.
needs() { "$readelf" -d "$1" | grep 'NEEDED' | grep -q "$2"; }
for program in "$work/pc_shared" "$work/cmake/stream_file_shared"; do
  needs "$program" 'libbranchconv\.so\.1' ||
    { echo "$program does not load libbranchconv.so.1" >&2; exit 1; }
done
for program in "$work/pc_static" "$work/cmake/stream_file_static"; do
  ! needs "$program" libbranchconv || { echo "$program loads the shared library" >&2; exit 1; }
done

# Every rule the build has, by its number, against its installed program.
while read -r rule _ name <&3; do
  tool=$prefix/bin/$name
  for mode in c d; do
    "$tool" "$mode" "$sample" "$work/expected"
    for program in "$work/pc_shared" "$work/pc_static" \
      "$work/cmake/stream_file_shared" "$work/cmake/stream_file_static"; do
      "$program" "$rule" "$mode" "$sample" "$work/got"
      cmp "$work/expected" "$work/got" ||
        { echo "$program $rule $mode differs from $tool" >&2; exit 1; }
    done
  done
done 3<"$build/rules.txt"
