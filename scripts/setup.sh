#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the
# engine: Debian packages (with source entries for the mruby source package).
# Idempotent: packages already present are skipped; sudo only when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev
  libsdl2-dev libphysfs-dev libopenal-dev libopenal1 libstb-dev libcjson-dev
  zlib1g-dev liblodepng-dev libmpg123-dev libvorbis-dev libexpat1-dev libcurl4-openssl-dev
  libgtest-dev libssl-dev fonts-dejavu-core clang libclang-rt-14-dev
  fonts-liberation fonts-tiresias fonts-droid-fallback fonts-wqy-microhei
  ruby rake bison
  xvfb xauth xdotool python3 chromium chromium-driver
  curl wrk zip unzip
)

SUDO=()
if [ "$(id -u)" != 0 ]; then SUDO=(sudo); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Source entries for `apt-get source mruby`: a copy of the machine's own
# entries with the deb-src type, so no host name is written here.
need_src=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=1
fi

if [ "$need_src" = 1 ]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in *fenwhistle-deb-src*) continue;; esac
    sed -n 's/^Types: deb$/Types: deb-src/; p' "$f"
  done | "${SUDO[@]}" tee /etc/apt/sources.list.d/fenwhistle-deb-src.sources >/dev/null
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list |
      "${SUDO[@]}" tee /etc/apt/sources.list.d/fenwhistle-deb-src.list >/dev/null
  fi
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
