#!/usr/bin/env bash
# Runs mruby's own test suite (test/t/*.rb and the gems' test/*.rb) against
# our mruby: Debian's mruby source package, our build_config.rb with
# enable_test, our patches, and the patches in scripts/mruby/selftest/ that
# fix the suite's own helpers. The test binary is cached in build/mruby-test/
# (MRUBY_TEST_OUT), keyed like build_mruby.sh; a second run only runs it.
# Fails on any failed, crashed or warned test except the expected
# differences below, and also when one of those no longer fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${MRUBY_TEST_OUT:-$root/build/mruby-test}
conf=$root/scripts/mruby/build_config.rb
patches=$root/scripts/mruby/patches
test_patches=$root/scripts/mruby/selftest
# The engine's own mruby build, whose downloaded source package is reused.
engine_pkg=${MRUBY_OUT:-$root/build/mruby}/pkg

# Tests that pin what our patches change on purpose, by the name mrbtest
# reports them under.
expected=(
  # Integer / Integer gives a Float (0001); these expect it to truncate.
  "Integer#/ [15.2.8.3.4] (core)"
  "Numeric#/ [15.2.8.3.4] (core)"
  # Hash's filters yield the key and the value, as Ruby's do (0044); these
  # give them a one-parameter lambda, which Ruby refuses too.
  "Hash#reject (core)"
  "Hash#select (core)"
  "Hash#reject! (core)"
  "Hash#select! (core)"
)

mkdir -p "$(dirname "$out")"
# One build at a time: a release and another checkout's run may share it.
exec 9>"$out.lock"
flock 9

# shellcheck source=mruby/unpack.sh
. "$root/scripts/mruby/unpack.sh"

key=$(cat "$0" "$root/scripts/mruby/unpack.sh" "$conf" "$patches"/*.patch "$test_patches"/*.patch |
  sha256sum | cut -c1-16)
mrbtest=$out/build/host/bin/mrbtest
if [ ! -f "$out/stamp" ] || [ "$(cat "$out/stamp")" != "$key" ] || [ ! -x "$mrbtest" ]; then
  echo "mruby selftest: building into $out"
  rm -rf "$out"
  mruby_unpack "$out" "$engine_pkg" "$patches"/*.patch "$test_patches"/*.patch
  (
    cd "$out/src"
    # Our config as it is, plus the test binary, with the compiler's debug
    # info on as the engine compiles its Ruby, so the back-trace tests run.
    cat > "$out/test_config.rb" <<EOF
load "$conf"
MRuby.targets["host"].enable_test
MRuby.targets["host"].mrbc.compile_options = "-g " + MRuby.targets["host"].mrbc.compile_options
EOF
    # Niced: under ctest it builds beside the other tests.
    MRUBY_CONFIG="$out/test_config.rb" MRUBY_BUILD_DIR="$out/build" nice -n 10 rake -j"$(nproc)" test:build \
      >"$out/build.log" 2>&1 || {
      tail -n 40 "$out/build.log"; echo "mruby selftest: build failed (see $out/build.log)"; exit 1; }
  )
  echo "$key" > "$out/stamp"
fi

log=$out/test.log
# mrbtest exits non-zero on any failure; the report below decides.
(cd "$out/src" && "$mrbtest" </dev/null >"$log" 2>&1) || true

count() { sed -n "s/^ *$1: *\([0-9][0-9]*\)$/\1/p" "$log" | tail -n 1; }
total=$(count Total)
ok=$(count OK)
ko=$(count KO)
crash=$(count Crash)
warn=$(count Warning)
skip=$(count Skip)
if [ -z "$total" ] || [ -z "$ok" ] || [ -z "$ko" ] || [ -z "$crash" ]; then
  cat "$log"
  echo "mruby selftest: mrbtest did not finish (see $log)"
  exit 1
fi

# Each failed, crashed or warned test starts a line of its own: "Fail: name",
# "Warn: name => ..." or "SomeError: name => message".
mapfile -t failed < <(grep -E '^[A-Z][A-Za-z0-9_:]*: ' "$log" |
  grep -vE '^(Skip|Warning): ' |
  sed -E 's/^[A-Za-z0-9_:]+: //; s/ => .*( \((core|mrbgems: [^)]*)\))$/\1/')

status=0
for name in "${failed[@]}"; do
  known=0
  for e in "${expected[@]}"; do
    if [ "$name" = "$e" ]; then known=1; fi
  done
  if [ "$known" = 0 ]; then
    echo "mruby selftest: unexpected failure: $name"
    status=1
  fi
done
for e in "${expected[@]}"; do
  seen=0
  for name in "${failed[@]}"; do
    if [ "$name" = "$e" ]; then seen=1; fi
  done
  if [ "$seen" = 0 ]; then
    echo "mruby selftest: expected difference no longer fails: $e"
    status=1
  fi
done
# The counts back the names: a failure whose report line was not recognised
# still fails the run.
if [ $((ko + crash + ${warn:-0})) != "${#failed[@]}" ]; then
  echo "mruby selftest: $((ko + crash + ${warn:-0})) failures counted, ${#failed[@]} named"
  status=1
fi
if [ "$status" != 0 ]; then
  sed -n '/^[A-Z][A-Za-z0-9_:]*: /,$p' "$log" | grep -v '^ *(unknown):0' | head -n 200
fi
echo "mruby selftest: $ok passed, $((ko + crash + ${warn:-0})) failed (${#expected[@]} expected), ${skip:-0} skipped, of $total"
exit "$status"
