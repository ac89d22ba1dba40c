#!/usr/bin/env bash
# Wall time of both directions against `cat in > out` on tmpfs, and peak
# resident memory, for whole files (default: the largest compiler binary
# found). Where the heap puts the pass's block follows the lengths of the
# arguments, so each file is also run with output names of several lengths
# (NAMES); the program is started as `branchconv` whatever its path, so the
# names alone set the lengths. All commands of a file run in turn, round
# after round (RUNS rounds), so that the host's drift slows them alike.
# Needs python3 and GNU time.
#   bench/end_to_end.sh [BUILD_DIR] [FILE...]
set -euo pipefail
build=$(realpath "${1:-build/release}")
shift || true
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=("$(ls -S /usr/lib/gcc/x86_64-linux-gnu/*/cc1plus /usr/lib/llvm-*/bin/clang 2>/dev/null | head -n 1)")
fi
dir=$(mktemp -d /dev/shm/branchconv-e2e.XXXXXX)
trap 'rm -rf "$dir"' EXIT

for file in "${files[@]}"; do
  rm -f "$dir"/*
  cp "$file" "$dir/in"
  "$build/branchconv" c "$dir/in" "$dir/enc"
  echo "file: $file ($(stat -c %s "$dir/in") bytes)"
  python3 - "$build/branchconv" "$dir" "${RUNS:-30}" "${NAMES:-1 16 24 40 56 72 88 104}" <<'PY'
import os, statistics, subprocess, sys, time

program, work, rounds, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
os.chdir(work)

def cat():
    with open("out", "wb") as out:
        subprocess.run(["cat", "in"], stdout=out, check=True)

def convert(mode, source, target):
    return lambda: subprocess.run(["branchconv", mode, source, target], executable=program, check=True)

commands = [("cat in > out", cat)]
for n in names:
    target = "o" + "x" * (int(n) - 1)
    commands.append((f"c {n}", convert("c", "in", target)))
    commands.append((f"d {n}", convert("d", "enc", target)))
times = {label: [] for label, _ in commands}
for r in range(rounds + 2):  # the first two rounds warm up
    for label, run in commands:
        start = time.perf_counter()
        run()
        if r >= 2:
            times[label].append(time.perf_counter() - start)
median = {label: statistics.median(t) for label, t in times.items()}
base = median["cat in > out"]
print(f"  cat in > out: median {base * 1e3:.1f} ms")
print("  output name length   c: median, x cat     d: median, x cat")
for n in names:
    c, d = median[f"c {n}"], median[f"d {n}"]
    print(f"  {n:>18}   {c * 1e3:7.1f} ms {c / base:5.2f}x   {d * 1e3:7.1f} ms {d / base:5.2f}x")
for mode in "cd":
    row = [median[f"{mode} {n}"] for n in names]
    print(f"  {mode}: slowest name length {max(row) / min(row):.2f}x the fastest")
PY
done

for mode in c d; do
  src=$dir/in
  [ "$mode" = d ] && src=$dir/enc
  /usr/bin/time -f "branchconv $mode peak resident memory: %M KiB" "$build/branchconv" "$mode" "$src" "$dir/out"
done
