#!/usr/bin/env bash
# run_fuzz.sh TARGET CORPUS SECONDS [extra libFuzzer flags]
# Runs one fuzz target for SECONDS on its corpus. New inputs go to a temporary folder (the corpus
# in the repository stays as it is); a crash leaves its input in the current folder and fails.
set -euo pipefail
target="$1" corpus="$2" seconds="$3"
shift 3
found="$(mktemp -d)"
trap 'rm -rf "$found"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
exec nice -n 19 "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$@" "$found" "$corpus"
