#!/usr/bin/env bash
# Runs test suites one after another and prints, at the end, how long each
# took and whether it passed, so the last thing on screen is the summary.
# Usage: run_suites.sh <jobs> <name> <build dir> <ctest regex or ""> [...]
# Every suite runs even when an earlier one failed; exit 1 if any failed.
set -uo pipefail

jobs=${1:?usage: run_suites.sh <jobs> <name> <build dir> <regex> ...}
shift
summary=()
status=0
while [ $# -ge 3 ]; do
  name=$1 dir=$2 regex=$3
  shift 3
  args=(--test-dir "$dir" -j "$jobs" --output-on-failure)
  [ -n "$regex" ] && args+=(-R "$regex")
  start=$(date +%s)
  ctest "${args[@]}"
  rc=$?
  took=$(($(date +%s) - start))
  verdict=passed
  if [ "$rc" != 0 ]; then verdict=FAILED; status=1; fi
  summary+=("$(printf '  %-8s %-7s %3d min %02d s' "$name" "$verdict" $((took / 60)) $((took % 60)))")
done
echo
echo "Test suites:"
printf '%s\n' "${summary[@]}"
exit "$status"
