#!/usr/bin/env bash
# Lays out mruby's own test files for running them inside the engine's VM
# (tests/whistle/test_mruby_suite.cpp): test/ and every gem's test/ folder
# of our mruby source (patched as the engine builds it), then the patches
# in scripts/mruby/selftest/ that fix the suite's own helpers, as
# mruby_selftest.sh applies them.
# mruby_suite_tree.sh <mruby source> <out> <patch...>
set -euo pipefail

src=$1
out=$2
shift 2
rm -rf "$out"
mkdir -p "$out/mrbgems"
cp -r "$src/test" "$out/test"
for dir in "$src"/mrbgems/*/test; do
  gem=$(basename "$(dirname "$dir")")
  mkdir -p "$out/mrbgems/$gem"
  cp -r "$dir" "$out/mrbgems/$gem/test"
done
for p in "$@"; do
  patch -p1 -s -d "$out" -i "$(realpath "$p")"
done
