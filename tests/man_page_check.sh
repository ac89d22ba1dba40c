#!/bin/sh
# Each manual page must render without a single warning from the formatter.
#   man_page_check.sh MAN PAGE...
set -eu
man=$1
shift
status=0
for page in "$@"; do
  test -s "$page" || { echo "$page: missing or empty" >&2; status=1; continue; }
  warnings=$(MANWIDTH=80 "$man" --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings" >&2
    status=1
  fi
done
exit $status
