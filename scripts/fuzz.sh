#!/usr/bin/env bash
# Builds the scene stream fuzz target with clang in its own CMake build and
# runs it for a fixed time, from a seed corpus written by the target itself.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS [CORPUS_DIR]
# Without CORPUS_DIR the corpus is a temporary directory, removed afterwards.
# A crash leaves its input in BUILD_DIR (crash-*) and fails the script.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build directory}"
seconds="${2:?seconds}"
corpus="${3:-}"

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2 >/dev/null

if [ -z "$corpus" ]; then
  corpus="$(mktemp -d "${TMPDIR:-/tmp}/fwh-fuzz.XXXXXX")"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
FWH_FUZZ_WRITE_SEEDS="$corpus" "$build/fuzz_renderstream"

"$build/fuzz_renderstream" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/" "$corpus"
