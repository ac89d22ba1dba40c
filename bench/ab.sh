#!/usr/bin/env bash
# Compares the AVX-512 block pass of two source trees in one process (see
# bench/ab/driver.cpp): finer than compare.sh for changes of a few percent,
# as both builds run on the same core a moment apart. Where a build's code
# lands shifts its time by a few percent, so the comparison runs twice with
# the builds' places swapped, and the estimate is the geometric mean of
# NEW/OLD from the two. Each tree's own bench/ab/pass.cpp is built against
# that tree's filter, so trees that name the pipeline differently compare
# too; the instruction sets are the engine's, from this tree's
# cmake/target_checks.cmake. Needs g++ and an AVX-512 host.
#   bench/ab.sh OLD_TREE NEW_TREE [stage [decode [rounds]]]
set -euo pipefail
here=$(cd "$(dirname "$0")/ab" && pwd)
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
isa=$(sed -n 's/^set(BRANCHCONV_AVX512_FLAGS \(.*\))$/\1/p' "$here/../../cmake/target_checks.cmake")
[ -n "$isa" ] || { echo "ab: no BRANCHCONV_AVX512_FLAGS in cmake/target_checks.cmake" >&2; exit 1; }
flags="-O3 -DNDEBUG -std=c++17 -Wall -Wextra -Wpedantic $isa"
build() {  # tree-for-A tree-for-B binary
  g++ $flags -I"$1/filter" -DPASS_NAME=pass_a -c "$1/bench/ab/pass.cpp" -o "$dir/a.o"
  g++ $flags -I"$2/filter" -DPASS_NAME=pass_b -c "$2/bench/ab/pass.cpp" -o "$dir/b.o"
  g++ -O2 -std=c++17 -Wall -Wextra "$here/driver.cpp" "$dir/a.o" "$dir/b.o" -o "$3"
}
build "$old" "$new" "$dir/old_new"
build "$new" "$old" "$dir/new_old"
first=$(taskset -c "${AB_CORE:-4}" "$dir/old_new" "$@")
second=$(taskset -c "${AB_CORE:-4}" "$dir/new_old" "$@")
echo "A = old, B = new: $first"
echo "A = new, B = old: $second"
python3 - "$first" "$second" <<'PY'
import re, sys
ratios = [float(re.search(r"B/A median ([0-9.]+)", line).group(1)) for line in sys.argv[1:]]
print(f"new/old: {(ratios[0] / ratios[1]) ** 0.5:.3f}")
PY
