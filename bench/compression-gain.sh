#!/usr/bin/env bash
# What the filter gains in front of a compressor, on your own files: each
# FILE compressed by xz -9 and by zstd -19 as it is, after `branchconv c`,
# after `branchconv-zoned c` and after `branchconv-arm64 c`, as a Markdown
# table. Every filtered file
# is decoded and compared with the original first. Prints where a filter
# made the result larger. Needs xz and zstd; the programs are taken from
# BRANCHCONV_BIN (default: build/release beside this script, else PATH).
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
plain=$(find_program branchconv)
zoned=$(find_program branchconv-zoned)
arm64=$(find_program branchconv-arm64)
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
    xz) xz -9 -T1 -c -- "$2" | wc -c ;;
    zstd) zstd -19 -T1 -q -c -- "$2" | wc -c ;;
  esac
}

# "+8.1%" when the filtered size is smaller than the plain one.
gain() { # PLAIN FILTERED
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", a ? (a - b) * 100 / a : 0 }'
}

failed=0
worse=()
echo "| file | raw bytes | xz -9 | + branchconv | + branchconv-zoned | + branchconv-arm64 | zstd -19 | + branchconv | + branchconv-zoned | + branchconv-arm64 |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for file in "$@"; do
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "$0: $file is not a readable file" >&2
    exit 2
  fi
  inputs=("$file")
  for program in "$plain" "$zoned" "$arm64"; do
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
  # The eight compressions are independent; run them side by side.
  jobs=()
  for compressor in xz zstd; do
    for i in 0 1 2 3; do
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
    for i in 1 2 3; do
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
