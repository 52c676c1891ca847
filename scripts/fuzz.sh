#!/usr/bin/env bash
# Builds the fuzz targets with clang in a CMake build of their own and runs
# them for a fixed time each, under the address and undefined-behaviour
# sanitizers, from a seed corpus each target writes itself and the inputs
# that once found faults (tests/fuzz/corpus/<target>/).
# Usage:
#   scripts/fuzz.sh TARGET BUILD_DIR SECONDS [CORPUS_DIR]   one target
#   scripts/fuzz.sh all BUILD_DIR SECONDS                    every target, FWH_FUZZ_JOBS (3) at a time, niced
#   scripts/fuzz.sh build BUILD_DIR                          only builds every target
# The targets and their longest inputs are listed in tests/fuzz/targets.txt.
# Without CORPUS_DIR the corpus is a temporary directory, removed afterwards.
# FWH_FUZZ_NO_BUILD=1 runs what BUILD_DIR already holds. A crash leaves its
# input in BUILD_DIR (crash-*, leak-*, timeout-*) and fails the script; with
# `all`, each target's output goes to BUILD_DIR/logs/<target>.log.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
targets_file="$root/tests/fuzz/targets.txt"
target="${1:?target: a name of tests/fuzz/targets.txt, all or build}"
build="${2:?build directory}"

names() { awk '/^[a-z]/ { print $1 }' "$targets_file"; }
max_len_of() { awk -v t="$1" '$1 == t { print $2 }' "$targets_file"; }

build_targets() {
  CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${FWH_FUZZ_BUILD_JOBS:-2}" --target "$@" >/dev/null
}

if [ "$target" = build ]; then
  mapfile -t all < <(names)
  build_targets "${all[@]/#/fuzz_}"
  exit 0
fi

seconds="${3:?seconds}"

if [ "$target" = all ]; then
  if [ -z "${FWH_FUZZ_NO_BUILD:-}" ]; then
    "$0" build "$build"
  fi
  mkdir -p "$build/logs"
  jobs_max="${FWH_FUZZ_JOBS:-3}"
  declare -A pids
  for name in $(names); do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do
      wait -n || true
    done
    FWH_FUZZ_NO_BUILD=1 nice -n 10 "$0" "$name" "$build" "$seconds" >"$build/logs/$name.log" 2>&1 &
    pids[$name]=$!
  done
  failed=0
  for name in $(names); do
    if wait "${pids[$name]}"; then
      runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$name.log" | awk '{ print $2 }')"
      echo "fuzz_$name: clean for $seconds s (${runs:-?} inputs)"
    else
      echo "fuzz_$name: FAILED (see $build/logs/$name.log)"
      failed=1
    fi
  done
  exit "$failed"
fi

max_len="$(max_len_of "$target")"
if [ -z "$max_len" ]; then
  echo "unknown fuzz target: $target (one of: $(names | tr '\n' ' '))" >&2
  exit 2
fi
binary="$build/fuzz_$target"
if [ -z "${FWH_FUZZ_NO_BUILD:-}" ]; then
  build_targets "fuzz_$target"
fi

corpus="${4:-}"
if [ -z "$corpus" ]; then
  corpus="$(mktemp -d "${TMPDIR:-/tmp}/fwh-fuzz.XXXXXX")"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
FWH_FUZZ_WRITE_SEEDS="$corpus" "$binary"
# New inputs go to the first directory; the kept corpus is only read.
kept="$root/tests/fuzz/corpus/$target"
dirs=("$corpus")
if [ -d "$kept" ]; then
  dirs+=("$kept")
fi

"$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/" "${dirs[@]}"
