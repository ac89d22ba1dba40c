#!/usr/bin/env bash
# Compares two builds of branchconv-bench on a host whose speed drifts: both
# run at the same moment, each pinned to its own core (swapped every
# round), so that a slow stretch slows both; prints for each row the median
# of the per-round time ratios NEW/OLD, their range, and each build's
# fastest time. Needs taskset (util-linux) and python3.
#   bench/compare.sh OLD_BENCH NEW_BENCH [FILTER] [ROUNDS]
set -euo pipefail
old=$1
new=$2
filter=${3:-'BM_(En|De)codeBuffer/1048576'}
rounds=${4:-16}
read -r -a cores <<<"${COMPARE_CORES:-2 6}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

run() {  # core binary output
  taskset -c "$1" "$2" --benchmark_filter="$filter" --benchmark_min_time=0.2 \
    --benchmark_format=csv 2>/dev/null | grep '^"BM' >"$3" || true
}

for ((i = 1; i <= rounds; i++)); do
  a=${cores[0]} b=${cores[1]}
  ((i % 2 == 0)) && a=${cores[1]} b=${cores[0]}
  run "$a" "$old" "$dir/old.$i" &
  run "$b" "$new" "$dir/new.$i" &
  wait
done

python3 - "$dir" "$rounds" <<'PY'
import collections, statistics, sys

directory, rounds = sys.argv[1], int(sys.argv[2])

def times(path):
    # CSV columns: name, iterations, real_time, cpu_time, ...; skipped rows
    # have no time.
    rows = {}
    for line in open(path):
        fields = line.split(",")
        try:
            rows[fields[0].strip('"')] = float(fields[3])
        except (IndexError, ValueError):
            pass
    return rows

ratios = collections.defaultdict(list)
fastest = collections.defaultdict(lambda: [float("inf"), float("inf")])
for i in range(1, rounds + 1):
    old, new = times(f"{directory}/old.{i}"), times(f"{directory}/new.{i}")
    for name in old.keys() & new.keys():
        ratios[name].append(new[name] / old[name])
        fastest[name][0] = min(fastest[name][0], old[name])
        fastest[name][1] = min(fastest[name][1], new[name])
print(f"{'row':44} {'old ns':>11} {'new ns':>11}  new/old median (range)")
for name in sorted(ratios):
    r = sorted(ratios[name])
    print(f"{name:44} {fastest[name][0]:11.0f} {fastest[name][1]:11.0f}  "
          f"{statistics.median(r):.3f} ({r[0]:.3f}-{r[-1]:.3f})")
PY
