#!/bin/sh
# The manual page must render without a single warning from the formatter.
set -eu
man=$1
page=$2
warnings=$(MANWIDTH=80 "$man" --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
