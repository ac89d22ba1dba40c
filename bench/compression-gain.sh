#!/usr/bin/env bash
# What the filter gains in front of a compressor, on your own files: each
# FILE compressed by xz -9 and by zstd -19 as it is and after `c` of each
# converting program, as a Markdown table. Every filtered file is decoded
# and compared with the original first. Prints where a filter made the
# result larger. Needs xz and zstd; the programs are taken from
# BRANCHCONV_BIN (default: build/release beside this script, else PATH):
# every program of its rules.txt, or those PROGRAMS names (space-separated),
# or without either the programs of every rule found there or on PATH.
# XZ_FLAGS replaces -9 (for example -9e).
#   bench/compression-gain.sh FILE...
# Exit status: 0 when every filtered file decoded back to its original,
# 1 when one did not, 2 for a usage error or a missing tool.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 FILE..." >&2
  exit 2
fi
bin=${BRANCHCONV_BIN:-$(dirname "$0")/../build/release}
find_program() {
  if [ -x "$bin/$1" ]; then
    echo "$bin/$1"
  elif command -v "$1" >/dev/null; then
    command -v "$1"
  else
    echo "$0: $1 not found (build it, or set BRANCHCONV_BIN)" >&2
    exit 2
  fi
}
names=()
if [ -n "${PROGRAMS:-}" ]; then
  read -ra names <<<"$PROGRAMS"
elif [ -f "$bin/rules.txt" ]; then
  while read -r _ _ name; do names+=("$name"); done <"$bin/rules.txt"
else
  for name in branchconv branchconv-zoned branchconv-arm64 branchconv-arm branchconv-ppc \
    branchconv-ppc64le branchconv-sparc branchconv-riscv branchconv-thumb branchconv-s390x; do
    if [ -x "$bin/$name" ] || command -v "$name" >/dev/null; then names+=("$name"); fi
  done
fi
((${#names[@]})) || {
  echo "$0: no converting program found (build them, or set BRANCHCONV_BIN)" >&2
  exit 2
}
programs=()
for name in "${names[@]}"; do programs+=("$(find_program "$name")"); done
xz_flags=${XZ_FLAGS:--9}
for tool in xz zstd; do
  command -v "$tool" >/dev/null || {
    echo "$0: $tool not found" >&2
    exit 2
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Single-threaded on purpose: threads split the input and change the ratio.
compress() { # COMPRESSOR FILE -> compressed size in bytes
  case $1 in
    xz) xz "$xz_flags" -T1 -c -- "$2" | wc -c ;;
    zstd) zstd -19 -T1 -q -c -- "$2" | wc -c ;;
  esac
}

# "+8.1%" when the filtered size is smaller than the plain one.
gain() { # PLAIN FILTERED
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", a ? (a - b) * 100 / a : 0 }'
}

failed=0
worse=()
header="| file | raw bytes"
rule="|---|---:"
for compressor in "xz $xz_flags" "zstd -19"; do
  header+=" | $compressor"
  rule+="|---:"
  for name in "${names[@]}"; do
    header+=" | + $name"
    rule+="|---:"
  done
done
echo "$header |"
echo "$rule|"
for file in "$@"; do
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "$0: $file is not a readable file" >&2
    exit 2
  fi
  inputs=("$file")
  for program in "${programs[@]}"; do
    name=$(basename "$program")
    "$program" c "$file" "$work/$name" || {
      echo "$0: $name c failed on $file" >&2
      exit 1
    }
    if ! "$program" d "$work/$name" "$work/$name.back" || ! cmp -s "$file" "$work/$name.back"; then
      echo "$0: $name did not decode $file back to the original" >&2
      failed=1
    fi
    inputs+=("$work/$name")
  done
  # The compressions are independent; run them side by side, as many at a
  # time as there are processors (xz -9 takes 674 MiB each).
  jobs=()
  limit=$(nproc)
  for compressor in xz zstd; do
    for i in "${!inputs[@]}"; do
      if ((${#jobs[@]} >= limit)); then
        wait "${jobs[0]}" || {
          echo "$0: a compressor failed on $file" >&2
          exit 2
        }
        jobs=("${jobs[@]:1}")
      fi
      compress "$compressor" "${inputs[$i]}" >"$work/size.$compressor.$i" &
      jobs+=($!)
    done
  done
  for job in "${jobs[@]}"; do
    wait "$job" || {
      echo "$0: a compressor failed on $file" >&2
      exit 2
    }
  done
  row="| $(basename "$file") | $(stat -c %s "$file")"
  for compressor in xz zstd; do
    base=$(<"$work/size.$compressor.0")
    row+=" | $base"
    for ((i = 1; i < ${#inputs[@]}; ++i)); do
      size=$(<"$work/size.$compressor.$i")
      row+=" | $size ($(gain "$base" "$size"))"
      if ((size > base)); then
        worse+=("$(basename "${inputs[$i]}") made $file larger under $compressor by $((size - base)) bytes")
      fi
    done
  done
  echo "$row |"
done
for line in "${worse[@]+"${worse[@]}"}"; do
  echo "worse: $line"
done
exit "$failed"
