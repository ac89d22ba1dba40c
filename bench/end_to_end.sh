#!/usr/bin/env bash
# Wall time of both directions against `cat in > out` on tmpfs, and peak
# resident memory, for one large file (default: the largest compiler binary
# found). Needs hyperfine, python3 and GNU time.
#   bench/end_to_end.sh [BUILD_DIR] [FILE]
set -euo pipefail
build=${1:-build/release}
file=${2:-}
if [ -z "$file" ]; then
  file=$(ls -S /usr/lib/gcc/x86_64-linux-gnu/*/cc1plus /usr/lib/llvm-*/bin/clang 2>/dev/null | head -n 1)
fi
dir=$(mktemp -d /dev/shm/branchconv-e2e.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$file" "$dir/in"
"$build/branchconv" c "$dir/in" "$dir/enc"
echo "file: $file ($(stat -c %s "$dir/in") bytes)"

hyperfine --style none -w 10 -r "${RUNS:-100}" --export-json "$dir/times.json" \
  "cat $dir/in > $dir/out" \
  "$build/branchconv c $dir/in $dir/out" \
  "$build/branchconv d $dir/enc $dir/out" >/dev/null
python3 - "$dir/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for label, r in zip(["cat in > out", "branchconv c", "branchconv d"], results):
    print(f"{label:>14}  median {r['median'] * 1e3:6.1f} ms  {r['median'] / base:.2f}x cat")
PY

for mode in c d; do
  src=$dir/in
  [ "$mode" = d ] && src=$dir/enc
  /usr/bin/time -f "branchconv $mode peak resident memory: %M KiB" "$build/branchconv" "$mode" "$src" "$dir/out"
done
