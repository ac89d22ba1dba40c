#!/bin/sh
# Installs the build into a scratch prefix and checks that the programs
# and their manual pages land where users and `man` look, and that the
# installed programs work from there, on CODE, a sample of x86 code: the
# converters round-trip it, and branchconv-assess reports it in one line.
#   install_check.sh BUILD CODE
set -eu
build=$1
code=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
rules=0
while read -r _ _ program <&3; do
  rules=$((rules + 1))
  test -x "$prefix/bin/$program" || { echo "missing bin/$program" >&2; exit 1; }
  test -s "$prefix/share/man/man1/$program.1" || { echo "missing man1/$program.1" >&2; exit 1; }
  "$prefix/bin/$program" c "$code" "$prefix/encoded"
  "$prefix/bin/$program" d "$prefix/encoded" "$prefix/decoded"
  cmp "$code" "$prefix/decoded"
  ! cmp -s "$code" "$prefix/encoded" || { echo "$program changed nothing" >&2; exit 1; }
done 3<"$build/rules.txt"
test -x "$prefix/bin/branchconv-assess" || { echo "missing bin/branchconv-assess" >&2; exit 1; }
test -s "$prefix/share/man/man1/branchconv-assess.1" ||
  { echo "missing man1/branchconv-assess.1" >&2; exit 1; }
"$prefix/bin/branchconv-assess" "$code" >"$prefix/report"
# PROGRAM, the name and an estimate per rule, whatever the estimates are.
awk -F '\t' -v name="$code" -v rules="$rules" 'NF != 2 + rules || $2 != name { bad = 1 }
  END { exit bad || NR != 1 }' \
  "$prefix/report" || { echo "branchconv-assess reported:" >&2; cat "$prefix/report" >&2; exit 1; }
