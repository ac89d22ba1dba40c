#!/usr/bin/env bash
# How good branchconv-assess's advice is, by trial compression.
#
# Cuts 1 MiB blocks from many kinds of data a Debian machine holds, encodes
# each block with every converting program of the build, compresses the
# block and each encoding with xz -6 and zstd -19, and compares the
# smallest of them with the one the advice picks for the block.
#
#   bench/advice-corpus.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR holds the programs (build/release) and rules.txt, the build's
# list of rules (number, name, program), which gives the programs and
# their order. WORK_DIR (default /tmp/advice-corpus) keeps the streams cut
# from and blocks.tsv: a header line, then one line per block:
#   kind index xz:none xz:RULE... zstd:none zstd:RULE... advice RULE...
# the compressed sizes, the program the advice names and, per rule, its
# estimate as `branchconv-assess -v` gives it (name=saved:converted:new:lost:kept).
# BLOCKS (default 40) is the most blocks taken from one kind, spread evenly
# over its stream; JOBS (default: every core) the blocks compressed at once;
# SET=other takes kinds of files the weights were not fitted to, SET=whole
# the blocks of three whole unstripped libraries, and
# KINDS="a b ..." only the kinds named. ADVICE_ONLY=1 keeps the compressed
# sizes of WORK_DIR/blocks.tsv (made by the same rules) and asks only the
# advice anew, for each of its blocks: what trying other weights needs.
# A kind whose files the machine lacks is left out and named. Prints per kind
# and compressor how many blocks there were, how often the advice was within
# 0.3% of the best of them and how often more than 0.3% worse than leaving
# the block alone, the bytes the advice and the best saved, and how often
# the advice named each program.
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-/tmp/advice-corpus}
blocks_per_kind=${BLOCKS:-40}
jobs=${JOBS:-$(nproc)}
for tool in xz zstd od; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool" >&2; exit 1; }
done
[[ -f $build/rules.txt ]] || { echo "$0: $build/rules.txt is missing" >&2; exit 1; }
rules=() programs=()
while read -r _ name program; do
  rules+=("$name")
  programs+=("$program")
done <"$build/rules.txt"
for program in "${programs[@]}" branchconv-assess; do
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
    # The word rules' machines: 32-bit ARM code (armel, not Thumb), PowerPC
    # of both sizes and byte orders, SPARC; and RISC-V's.
    armel) elf_files 2800 /usr/arm-linux-gnueabi/lib ;;
    powerpc) elf_files 0014 /usr/powerpc-linux-gnu/lib ;;
    powerpc64) elf_files 0015 /usr/powerpc64-linux-gnu/lib ;;
    ppc64el) elf_files 1500 /usr/powerpc64le-linux-gnu/lib ;;
    sparc64) elf_files 002b /usr/sparc64-linux-gnu/lib /usr/sparc64-linux-gnu/lib64 ;;
    riscv64) elf_files f300 /usr/riscv64-linux-gnu/lib ;;
    static-x86-64)
      find /usr/lib/x86_64-linux-gnu /usr/lib/gcc/x86_64-linux-gnu -name '*.a' -type f \
        -size +64k 2>/dev/null | sort ;;
    # riscv64 objects not yet linked (libc6-dev-riscv64-cross,
    # libstdc++-12-dev-riscv64-cross): calls whose offsets are all still zero.
    static-riscv64)
      find /usr/riscv64-linux-gnu/lib /usr/lib/gcc-cross/riscv64-linux-gnu -name '*.a' -type f \
        -size +64k 2>/dev/null | sort ;;
    # armhf's and s390x's objects not yet linked (libc6-dev-*-cross): Thumb-2
    # calls whose offsets still hold only the addend, s390x's all zero.
    static-armhf)
      find /usr/arm-linux-gnueabihf/lib /usr/lib/gcc-cross/arm-linux-gnueabihf -name '*.a' \
        -type f -size +64k 2>/dev/null | sort ;;
    static-s390x)
      find /usr/s390x-linux-gnu/lib /usr/lib/gcc-cross/s390x-linux-gnu -name '*.a' -type f \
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
    # Whole unstripped libraries, code beside debug info and tables
    # (SET=whole, BLOCKS=200 for all their blocks): libasan8-arm64-cross,
    # libgo21-arm64-cross, libllvm14.
    whole-asan-a64) ls /usr/aarch64-linux-gnu/lib/libasan.so.8.0.0 2>/dev/null ;;
    whole-go-a64) ls /usr/aarch64-linux-gnu/lib/libgo.so.21.0.0 2>/dev/null ;;
    whole-llvm-x86) ls /usr/lib/x86_64-linux-gnu/libLLVM-14.so.1 2>/dev/null ;;
    # This project's tests built by gcc -O0 and by clang -Os, whose code
    # calls few functions from far: CODE_BUILDS (default /tmp/advice-builds)
    # holds gcc-O0 and clang-Os, made by
    #   cmake -S . -B CODE_BUILDS/gcc-O0 -G Ninja -DCMAKE_CXX_FLAGS=-O0
    #   CXX=clang++ cmake -S . -B CODE_BUILDS/clang-Os -G Ninja -DCMAKE_CXX_FLAGS=-Os
    # and ninja -C DIR branchconv-tests in each.
    whole-O0-x86) ls "${CODE_BUILDS:-/tmp/advice-builds}/gcc-O0/tests/branchconv-tests" 2>/dev/null ;;
    whole-Os-x86) ls "${CODE_BUILDS:-/tmp/advice-builds}/clang-Os/tests/branchconv-tests" 2>/dev/null ;;
  esac
}
# SET=calibration (the default) is what the weights were fitted to;
# SET=other is files they never saw.
if [[ ${SET:-calibration} == other ]]; then
  kinds=(x86-64-other static-rust static-aarch64 python-source java-lib)
elif [[ ${SET:-} == whole ]]; then
  kinds=(whole-asan-a64 whole-go-a64 whole-llvm-x86 whole-O0-x86 whole-Os-x86)
else
  kinds=(x86-64 i686 pe-dll aarch64 armhf s390x armel powerpc powerpc64 ppc64el sparc64 riscv64
    static-x86-64 static-riscv64 static-armhf static-s390x icu-data text compressed
    python-bytecode java-modules)
fi
# KINDS="a b" takes only those kinds of the set.
if [[ -n ${KINDS:-} ]]; then
  read -r -a wanted <<<"$KINDS"
  for kind in "${wanted[@]}"; do
    [[ " ${kinds[*]} " == *" $kind "* ]] || { echo "$0: no kind $kind in the set" >&2; exit 1; }
  done
  kinds=("${wanted[@]}")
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
  local variants=(none) name program
  while read -r _ name program; do
    "$build/$program" c "$dir/none" "$dir/$name"
    variants+=("$name")
  done <"$build/rules.txt"
  local sizes=()
  for variant in "${variants[@]}"; do sizes+=("$(xz -6 -c "$dir/$variant" | wc -c)"); done
  for variant in "${variants[@]}"; do sizes+=("$(zstd -19 -q -c "$dir/$variant" | wc -c)"); done
  local advice
  advice=$("$build/branchconv-assess" -v "$dir/none" | cut -f1,3-)
  printf '%s\t%s\t%s\t%s\n' "$kind" "$index" "$(IFS=$'\t'; echo "${sizes[*]}")" "$advice"
  rm -rf "$dir"
}
export -f block_job

# The sizes of an earlier run's line, with the advice of this build.
advice_job() {
  local line=$1 build=$2 work=$3 sizes=$4
  local kind index
  IFS=$'\t' read -r kind index _ <<<"$line"
  local advice
  advice=$(dd if="$work/streams/$kind" bs=1M skip="$index" count=1 status=none |
    "$build/branchconv-assess" -v - | cut -f1,3-)
  printf '%s\t%s\n' "$(cut -f1-$((2 + sizes)) <<<"$line")" "$advice"
}
export -f advice_job

tsv=$work/blocks.tsv
if [[ ${ADVICE_ONLY:-} == 1 ]]; then
  [[ -s $tsv ]] || { echo "$0: ADVICE_ONLY needs $tsv" >&2; exit 1; }
  sizes=$((2 * (${#rules[@]} + 1)))
  header=$(head -1 "$tsv")
  fields=(advice "${rules[@]}")
  [[ $(cut -f$((3 + sizes))- <<<"$header") == "$(IFS=$'\t'; echo "${fields[*]}")" ]] ||
    { echo "$0: $tsv was made by other rules" >&2; exit 1; }
  tail -n +2 "$tsv" | tr '\n' '\0' |
    xargs -0 -P "$jobs" -n 1 bash -c 'advice_job "$0" "'"$build"'" "'"$work"'" '"$sizes" \
      >"$tsv.new"
  { echo "$header"; sort -k1,1 -k2,2n "$tsv.new"; } >"$tsv"
  rm -f "$tsv.new"
else
  for kind in "${kinds[@]}"; do
    [[ " ${missing[*]} " == *" $kind "* ]] && continue
    count=$(($(stat -c %s "$work/streams/$kind") >> 20))
    take=$((count < blocks_per_kind ? count : blocks_per_kind))
    for ((i = 0; i < take; ++i)); do echo "$kind $((i * count / take))"; done
  done | xargs -P "$jobs" -n 2 bash -c 'block_job "$0" "$1" "'"$build"'" "'"$work"'"' >"$tsv.new"
  {
    header=(kind index xz:none)
    for name in "${rules[@]}"; do header+=("xz:$name"); done
    header+=(zstd:none)
    for name in "${rules[@]}"; do header+=("zstd:$name"); done
    header+=(advice "${rules[@]}")
    (IFS=$'\t'; echo "${header[*]}")
    sort -k1,1 -k2,2n "$tsv.new"
  } >"$tsv"
  rm -f "$tsv.new"
fi

[[ ${#missing[@]} -eq 0 ]] || echo "left out, the machine lacks their files: ${missing[*]}"
# Each variant's sizes follow the index, none first, then the rules in the
# order of rules.txt; the advice names a program, or none.
awk -F'\t' -v programs="${programs[*]}" '
  BEGIN {
    variants = split(programs, program, " ") + 1
    column["none"] = 0
    for (v = 1; v < variants; ++v) column[program[v]] = v
    advice_at = 3 + 2 * variants
  }
  NR == 1 { for (v = 1; v < variants; ++v) name[v] = substr($(3 + v), 4); name[0] = "none"; next }
  function add(key, kind, base) {
    best = $(base)
    for (v = 1; v < variants; ++v) if ($(base + v) < best) best = $(base + v)
    got = $(base + column[$(advice_at)])
    n[key]++
    near[key] += got <= best * 1.003
    worse[key] += got > $(base) * 1.003
    saved[key] += $(base) - got
    most[key] += $(base) - best
    total[key] += $(base)
    kinds[kind] = 1
  }
  {
    add($1 " xz", $1, 3)
    add($1 " zstd", $1, 3 + variants)
    add("all xz", "", 3)
    add("all zstd", "", 3 + variants)
    named[$1 " " column[$(advice_at)]]++
    named["all " column[$(advice_at)]]++
  }
  END {
    printf "%-16s %-5s %6s %12s %12s %10s %10s  %s\n", "kind", "comp", "blocks", \
      "near best", "worse >0.3%", "advice %", "best %", "advice named"
    for (kind in kinds) if (kind != "") order[++k] = kind
    n_kinds = k
    for (i = 1; i <= n_kinds; ++i) for (j = i + 1; j <= n_kinds; ++j) \
      if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
    order[++n_kinds] = "all"
    for (i = 1; i <= n_kinds; ++i) for (c = 0; c < 2; ++c) {
      key = order[i] (c ? " zstd" : " xz")
      list = ""
      if (!c) for (v = 0; v < variants; ++v) if (named[order[i] " " v]) \
        list = list (list == "" ? "" : " ") name[v] ":" named[order[i] " " v]
      printf "%-16s %-5s %6d %11.1f%% %11.1f%% %+9.2f%% %+9.2f%%  %s\n", order[i], \
        (c ? "zstd" : "xz"), n[key], 100 * near[key] / n[key], 100 * worse[key] / n[key], \
        100 * saved[key] / total[key], 100 * most[key] / total[key], list
    }
  }' "$tsv"
