#!/usr/bin/env bash
# Builds one fuzz target with clang in its own CMake build and runs it for a
# fixed time, from a seed corpus written by the target itself.
# Usage: scripts/fuzz.sh TARGET BUILD_DIR SECONDS [CORPUS_DIR]
# TARGET is renderstream (the scene stream readers), xml (the XML reader and
# its Ruby tree), json (the JSON conversion) or httpserver (the developer
# server's head scan and cutting) or sound (the WAV, Ogg Vorbis and MP3
# decoders).
# Without CORPUS_DIR the corpus is a temporary directory, removed afterwards.
# A crash leaves its input in BUILD_DIR (crash-*) and fails the script.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?target: renderstream, xml, json, httpserver or sound}"
build="${2:?build directory}"
seconds="${3:?seconds}"
corpus="${4:-}"

case "$target" in
  renderstream) max_len=4096 ;;
  xml|json) max_len=16384 ;;
  httpserver) max_len=4096 ;;
  sound) max_len=16384 ;;
  *) echo "unknown fuzz target: $target (renderstream, xml, json, httpserver or sound)" >&2; exit 2 ;;
esac
binary="$build/fuzz_$target"

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 2 --target "fuzz_$target" >/dev/null

if [ -z "$corpus" ]; then
  corpus="$(mktemp -d "${TMPDIR:-/tmp}/fwh-fuzz.XXXXXX")"
  trap 'rm -rf "$corpus"' EXIT
fi
mkdir -p "$corpus"
FWH_FUZZ_WRITE_SEEDS="$corpus" "$binary"

"$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/" "$corpus"
