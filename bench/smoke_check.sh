#!/bin/sh
# Runs every benchmark once, to keep the benchmarks building and running and
# their own checks of what they convert passing; the times mean nothing. A
# benchmark that reports an error fails the run, except for an engine that
# this host's processor lacks.
#   smoke_check.sh BENCH_PROGRAM RESULT_FILE
set -eu
bench=$1
result=$2
skip='engine not available on this host'

listed=$("$bench" --benchmark_list_tests=true | wc -l)
"$bench" --benchmark_min_time=0.000001 --benchmark_format=json >"$result"
# The JSON writer puts each field on a line of its own, the name first.
awk -v skip="$skip" -v listed="$listed" '
  /^ *"name": / { name = $0; sub(/^ *"name": "/, "", name); sub(/",$/, "", name) }
  /^ *"run_type": / { ran++ }
  /^ *"error_message": / {
    message = $0; sub(/^ *"error_message": "/, "", message); sub(/",?$/, "", message)
    if (message == skip) { skipped++; next }
    printf "%s: %s\n", name, message; failed++
  }
  END {
    if (ran == 0 || ran != listed) {
      printf "%d benchmarks listed, %d results\n", listed, ran; exit 1
    }
    printf "%d benchmarks ran once, %d skipped (engine not on this host), %d failed\n",
      ran - skipped - failed, skipped + 0, failed + 0
    exit (failed > 0)
  }' "$result"
