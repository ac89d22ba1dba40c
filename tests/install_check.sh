#!/bin/sh
# Installs the build into a scratch prefix and checks that the programs
# and their manual pages land where users and `man` look, and that the
# installed programs work from there, on CODE, a sample of x86 code.
#   install_check.sh BUILD CODE
set -eu
build=$1
code=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in branchconv branchconv-zoned branchconv-arm64; do
  test -x "$prefix/bin/$program" || { echo "missing bin/$program" >&2; exit 1; }
  test -s "$prefix/share/man/man1/$program.1" || { echo "missing man1/$program.1" >&2; exit 1; }
  "$prefix/bin/$program" c "$code" "$prefix/encoded"
  "$prefix/bin/$program" d "$prefix/encoded" "$prefix/decoded"
  cmp "$code" "$prefix/decoded"
  ! cmp -s "$code" "$prefix/encoded" || { echo "$program changed nothing" >&2; exit 1; }
done
