#!/usr/bin/env bash
# Builds the engine's mruby from Debian's mruby source package with our
# build_config.rb and patches, into build/mruby/. The result is cached: a
# second run with the same config, patches and script does nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${MRUBY_OUT:-$root/build/mruby}
conf=$root/scripts/mruby/build_config.rb
patches=$root/scripts/mruby/patches

key=$(cat "$0" "$conf" "$patches"/*.patch | sha256sum | cut -c1-16)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$key" ] &&
   [ -x "$out/build/host/bin/mrbc" ] && [ -f "$out/build/host/lib/libmruby.a" ]; then
  exit 0
fi

echo "mruby: building into $out"
rm -rf "$out"
mkdir -p "$out/pkg"
(
  cd "$out/pkg"
  # dpkg-source applies Debian's own patches on extraction.
  apt-get source -qq --download-only mruby 2>&1 | grep -v 'unsandboxed' || true
  dsc=$(ls mruby_*.dsc | head -n 1)
  dpkg-source -x --skip-patches "$dsc" "$out/src" >/dev/null 2>&1 || dpkg-source -x "$dsc" "$out/src" >/dev/null
)
(
  cd "$out/src"
  if [ -f debian/patches/series ] && [ ! -d .pc ]; then
    while read -r p; do
      case "$p" in ''|'#'*) continue;; esac
      patch -p1 -s < "debian/patches/$p"
    done < debian/patches/series
  fi
  for p in "$patches"/*.patch; do
    patch -p1 -s < "$p"
  done
  MRUBY_CONFIG="$conf" MRUBY_BUILD_DIR="$out/build" rake -j"$(nproc)" all >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log"; echo "mruby: build failed (see $out/build.log)"; exit 1; }
)
echo "$key" > "$out/stamp"
