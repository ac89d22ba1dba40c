#!/usr/bin/env bash
# bench/compression-gain.sh on real x86 code, and on stand-ins that lose the
# input or make it incompressible, which the report must catch.
#   compression_gain_check.sh SCRIPT BUILD CODE
set -euo pipefail
script=$1
build=$2
code=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect() { # WHAT CONDITION...
  local what=$1
  shift
  "$@" || {
    echo "FAILED: $what" >&2
    cat "$work/out" >&2
    exit 1
  }
}

name=$(basename "$code")
BRANCHCONV_BIN=$build "$script" "$code" "$script" >"$work/out"
expect "a row per file" test "$(grep -c "^| \\($name\\|compression-gain.sh\\) |" "$work/out")" = 2
expect "the filter shrinks x86 code under xz" \
  grep -q "^| $name | [0-9]* | [0-9]* | [0-9]* (+[1-9]" "$work/out"

# Stand-ins for every program of the build, as its rules.txt lists them.
names=()
while read -r _ _ name; do names+=("$name"); done <"$build/rules.txt"

# A stand-in whose decoding does not give back the input.
mkdir "$work/lossy"
cp "$build/rules.txt" "$work/lossy/"
for name in "${names[@]}"; do
  printf '#!/bin/sh\nif [ "$1" = c ]; then cp "$2" "$3"; else printf x >"$3"; fi\n' \
    >"$work/lossy/$name"
  chmod +x "$work/lossy/$name"
done
status=0
BRANCHCONV_BIN=$work/lossy "$script" "$script" >"$work/out" 2>&1 || status=$?
expect "a lossy filter gives status 1" test "$status" = 1
expect "a lossy filter is named" grep -q 'did not decode' "$work/out"

# A stand-in that encodes into noise (and decodes from a copy kept aside).
mkdir "$work/noisy"
cp "$build/rules.txt" "$work/noisy/"
for name in "${names[@]}"; do
  printf '#!/bin/sh\nif [ "$1" = c ]; then head -c "$(stat -c %%s "$2")" /dev/urandom >"$3"; cp "$2" "$3.kept"; else cp "$2.kept" "$3"; fi\n' \
    >"$work/noisy/$name"
  chmod +x "$work/noisy/$name"
done
BRANCHCONV_BIN=$work/noisy "$script" "$script" >"$work/out"
expect "every worse result is reported" test "$(grep -c '^worse: ' "$work/out")" = $((2 * ${#names[@]}))
