#!/bin/sh
# Configures and builds tests/embedding, a project that pulls the filter in
# from source, with GoogleTest and Google Benchmark hidden from it: neither
# the tests nor the benchmarks may be configured there. Its two C programs
# must then give the bytes of this build's programs for a real binary, in
# every rule and both directions.
#   embedding_check.sh SOURCE PROJECT BUILD SAMPLE
# BUILD is this build's directory, with its programs and rules.txt.
set -eu
source=$1
project=$2
programs=$3
sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

set -- -DBRANCHCONV_SOURCE_DIR="$source" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
[ -z "${CONSUMER_CC:-}" ] || set -- "$@" -DCMAKE_C_COMPILER="$CONSUMER_CC"
[ -z "${CONSUMER_CXX:-}" ] || set -- "$@" -DCMAKE_CXX_COMPILER="$CONSUMER_CXX"
[ -z "${CONSUMER_TOOLCHAIN:-}" ] || set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$CONSUMER_TOOLCHAIN"
build=$work/build
cmake -S "$project" -B "$build" -G Ninja "$@" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
for part in tests bench; do
  test ! -e "$build/branchconv/$part" ||
    { echo "an embedded build configures $part by default" >&2; exit 1; }
done
cmake --build "$build" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }

while read -r rule _ name <&3; do
  tool=$programs/$name
  for mode in c d; do
    "$tool" "$mode" "$sample" "$work/expected"
    for program in "$build/stream_file_shared" "$build/stream_file_static"; do
      "$program" "$rule" "$mode" "$sample" "$work/got"
      cmp "$work/expected" "$work/got" ||
        { echo "$program $rule $mode differs from $tool" >&2; exit 1; }
    done
  done
done 3<"$programs/rules.txt"
