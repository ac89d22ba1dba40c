#!/bin/sh
# The shared library exports the branchconv_ functions and nothing else.
set -eu
nm=$1
library=$2
symbols=$("$nm" -D --defined-only "$library" | awk '{ print $3 }')
test -n "$symbols" || { echo "no symbols exported" >&2; exit 1; }
others=$(printf '%s\n' "$symbols" | grep -v '^branchconv_' || true)
if [ -n "$others" ]; then
  echo "exported outside the branchconv_ prefix:" >&2
  printf '%s\n' "$others" >&2
  exit 1
fi
for name in branchconv_version branchconv_version_number branchconv_error_string branchconv_rule_name \
  branchconv_convert branchconv_convert_part branchconv_stream_init branchconv_stream_update \
  branchconv_stream_finish branchconv_stream_status; do
  printf '%s\n' "$symbols" | grep -qx "$name" || { echo "missing $name" >&2; exit 1; }
done
