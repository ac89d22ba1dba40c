#!/usr/bin/env bash
# How good branchconv-assess's advice is, by trial compression.
#
# Cuts 1 MiB blocks from many kinds of data a Debian machine holds, encodes
# each block with the three programs, compresses the block and its three
# encodings with xz -6 and zstd -19, and compares the smallest of the four
# with the one the advice picks for the block.
#
#   bench/advice-corpus.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR holds the programs (build/release). WORK_DIR (default
# /tmp/advice-corpus) keeps the streams cut from and blocks.tsv, one line
# per block:
#   kind index xz(none plain zoned arm64) zstd(none plain zoned arm64) advice estimates
# BLOCKS (default 40) is the most blocks taken from one kind, spread evenly
# over its stream; JOBS (default: every core) the blocks compressed at once;
# SET=other takes kinds of files the weights were not fitted to.
# A kind whose files the machine lacks is left out and named. Prints per kind
# and compressor how many blocks there were, how often the advice was within
# 0.3% of the best of the four and how often more than 0.3% worse than
# leaving the block alone, and the bytes the advice and the best saved.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-/tmp/advice-corpus}
blocks_per_kind=${BLOCKS:-40}
jobs=${JOBS:-$(nproc)}
for tool in xz zstd od; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool" >&2; exit 1; }
done
for program in branchconv branchconv-zoned branchconv-arm64 branchconv-assess; do
  [[ -x $build/$program ]] || { echo "$0: $build/$program is missing" >&2; exit 1; }
done
mkdir -p "$work/streams"

# ELF files for one machine (e_machine as its two bytes stand in the file:
# little-endian, but for big-endian machines such as s390x).
elf_files() {
  local machine=$1
  shift
  find "$@" -maxdepth 1 -type f -size +16k 2>/dev/null | sort | while read -r f; do
    [[ $(od -An -tx1 -N4 "$f" 2>/dev/null | tr -d ' ') == 7f454c46 ]] || continue
    [[ $(od -An -tx1 -j18 -N2 "$f" | tr -d ' ') == "$machine" ]] && echo "$f"
  done
}

# The files of each kind, in a fixed order.
kind_files() {
  case $1 in
    x86-64) elf_files 3e00 /usr/bin /usr/sbin /usr/lib/x86_64-linux-gnu /usr/libexec ;;
    i686) elf_files 0300 /usr/i686-linux-gnu/lib /usr/lib/i386-linux-gnu ;;
    pe-dll)
      find /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/gcc/x86_64-w64-mingw32 \
        /usr/x86_64-w64-mingw32 /usr/i686-w64-mingw32 -name '*.dll' -type f -size +16k \
        2>/dev/null | sort ;;
    aarch64) elf_files b700 /usr/aarch64-linux-gnu/lib ;;
    armhf) elf_files 2800 /usr/arm-linux-gnueabihf/lib ;;
    s390x) elf_files 0016 /usr/s390x-linux-gnu/lib ;;
    static-x86-64)
      find /usr/lib/x86_64-linux-gnu /usr/lib/gcc/x86_64-linux-gnu -name '*.a' -type f \
        -size +64k 2>/dev/null | sort ;;
    icu-data) find /usr/lib/x86_64-linux-gnu -name 'libicudata.so.*' -type f | sort | head -1 ;;
    text)
      find /usr/include /usr/share/perl -type f \( -name '*.h' -o -name '*.pm' -o -name '*.pod' \) \
        2>/dev/null | sort ;;
    compressed)
      find /usr/share/doc /usr/share/man /usr/share/java -type f \
        \( -name '*.gz' -o -name '*.jar' -o -name '*.xz' \) 2>/dev/null | sort ;;
    python-bytecode) find /usr/lib/python3* -name '*.pyc' -type f 2>/dev/null | sort ;;
    java-modules) find /usr/lib/jvm -path '*/lib/modules' -type f 2>/dev/null | sort | head -1 ;;
    # Files the weights were not fitted to (SET=other).
    x86-64-other)
      elf_files 3e00 /usr/lib/gcc/x86_64-linux-gnu/12 /usr/local/cuda/bin
      find /root/.rustup/toolchains -path '*stable*' -name 'librustc_driver-*.so' 2>/dev/null | sort ;;
    static-rust)
      find /root/.rustup/toolchains -path '*stable*/x86_64-unknown-linux-gnu/lib/*.rlib' \
        2>/dev/null | sort ;;
    static-aarch64)
      find /usr/lib/gcc-cross/aarch64-linux-gnu/12 /usr/aarch64-linux-gnu/lib -maxdepth 1 \
        -name '*.a' -type f 2>/dev/null | sort ;;
    python-source) find /usr/lib/python3.11 -maxdepth 1 -name '*.py' -type f | sort ;;
    java-lib)
      find /usr/lib/jvm/java-17-openjdk-amd64/lib -maxdepth 2 -name '*.so' -type f 2>/dev/null |
        sort ;;
  esac
}
# SET=calibration (the default) is what the weights were fitted to;
# SET=other is files they never saw.
if [[ ${SET:-calibration} == other ]]; then
  kinds=(x86-64-other static-rust static-aarch64 python-source java-lib)
else
  kinds=(x86-64 i686 pe-dll aarch64 armhf s390x static-x86-64 icu-data text compressed
    python-bytecode java-modules)
fi

# Each kind's files one after another, as an archiver would see them, up
# to 512 MiB.
missing=()
for kind in "${kinds[@]}"; do
  stream=$work/streams/$kind
  if [[ ! -s $stream ]]; then
    kind_files "$kind" | tr '\n' '\0' | xargs -0r cat 2>/dev/null | head -c $((512 << 20)) \
      >"$stream" || true
  fi
  [[ $(stat -c %s "$stream") -ge $((1 << 20)) ]] || missing+=("$kind")
done

block_job() {
  local kind=$1 index=$2 build=$3 work=$4
  local dir
  dir=$(mktemp -d "$work/job.XXXXXX")
  dd if="$work/streams/$kind" of="$dir/none" bs=1M skip="$index" count=1 status=none
  "$build/branchconv" c "$dir/none" "$dir/plain"
  "$build/branchconv-zoned" c "$dir/none" "$dir/zoned"
  "$build/branchconv-arm64" c "$dir/none" "$dir/arm64"
  local sizes=()
  for variant in none plain zoned arm64; do sizes+=("$(xz -6 -c "$dir/$variant" | wc -c)"); done
  for variant in none plain zoned arm64; do
    sizes+=("$(zstd -19 -q -c "$dir/$variant" | wc -c)")
  done
  local advice
  advice=$("$build/branchconv-assess" -v "$dir/none" | cut -f1,3-)
  printf '%s\t%s\t%s\t%s\n' "$kind" "$index" "$(IFS=$'\t'; echo "${sizes[*]}")" "$advice"
  rm -rf "$dir"
}
export -f block_job

tsv=$work/blocks.tsv
for kind in "${kinds[@]}"; do
  [[ " ${missing[*]} " == *" $kind "* ]] && continue
  count=$(($(stat -c %s "$work/streams/$kind") >> 20))
  take=$((count < blocks_per_kind ? count : blocks_per_kind))
  for ((i = 0; i < take; ++i)); do echo "$kind $((i * count / take))"; done
done | xargs -P "$jobs" -n 2 bash -c 'block_job "$0" "$1" "'"$build"'" "'"$work"'"' >"$tsv.new"
sort -k1,1 -k2,2n "$tsv.new" >"$tsv" && rm -f "$tsv.new"

[[ ${#missing[@]} -eq 0 ]] || echo "left out, the machine lacks their files: ${missing[*]}"
# The advice's column among the four: none, plain, zoned, arm64.
awk -F'\t' '
  function column(advice) {
    return advice == "branchconv" ? 1 : advice == "branchconv-zoned" ? 2 : \
           advice == "branchconv-arm64" ? 3 : 0
  }
  function add(key, kind, base) {
    best = $(base)
    for (v = 1; v < 4; ++v) if ($(base + v) < best) best = $(base + v)
    got = $(base + column($11))
    n[key]++
    near[key] += got <= best * 1.003
    worse[key] += got > $(base) * 1.003
    saved[key] += $(base) - got
    most[key] += $(base) - best
    total[key] += $(base)
    kinds[kind] = 1
  }
  { add($1 " xz", $1, 3); add($1 " zstd", $1, 7); add("all xz", "", 3); add("all zstd", "", 7) }
  END {
    printf "%-16s %-5s %6s %12s %12s %10s %10s\n", "kind", "comp", "blocks", \
      "near best", "worse >0.3%", "advice %", "best %"
    for (kind in kinds) if (kind != "") order[++k] = kind
    n_kinds = k
    for (i = 1; i <= n_kinds; ++i) for (j = i + 1; j <= n_kinds; ++j) \
      if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
    order[++n_kinds] = "all"
    for (i = 1; i <= n_kinds; ++i) for (c = 0; c < 2; ++c) {
      key = order[i] (c ? " zstd" : " xz")
      printf "%-16s %-5s %6d %11.1f%% %11.1f%% %+9.2f%% %+9.2f%%\n", order[i], \
        (c ? "zstd" : "xz"), n[key], 100 * near[key] / n[key], 100 * worse[key] / n[key], \
        100 * saved[key] / total[key], 100 * most[key] / total[key]
    }
  }' "$tsv"
