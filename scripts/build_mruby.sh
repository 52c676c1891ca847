#!/usr/bin/env bash
# Builds the engine's mruby from Debian's mruby source package with our
# build_config.rb and patches, into build/mruby/. The result is cached: a
# second run with the same config, patches and script does nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${MRUBY_OUT:-$root/build/mruby}
conf=$root/scripts/mruby/build_config.rb
patches=$root/scripts/mruby/patches

# shellcheck source=mruby/unpack.sh
. "$root/scripts/mruby/unpack.sh"

key=$(cat "$0" "$root/scripts/mruby/unpack.sh" "$conf" "$patches"/*.patch | sha256sum | cut -c1-16)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$key" ] &&
   [ -x "$out/build/host/bin/mrbc" ] && [ -f "$out/build/host/lib/libmruby.a" ]; then
  exit 0
fi

echo "mruby: building into $out"
rm -rf "$out"
mruby_unpack "$out" "" "$patches"/*.patch
(
  cd "$out/src"
  MRUBY_CONFIG="$conf" MRUBY_BUILD_DIR="$out/build" rake -j"$(nproc)" all >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log"; echo "mruby: build failed (see $out/build.log)"; exit 1; }
)
echo "$key" > "$out/stamp"
