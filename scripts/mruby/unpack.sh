# Sourced by build_mruby.sh and mruby_selftest.sh: Debian's mruby source
# package unpacked with Debian's own patches, then ours.
#
# mruby_unpack <out> <reuse> <patch...>: puts the source package in <out>/pkg
# (copied from the directory <reuse> when it holds one, else downloaded with
# apt-get source), unpacks it into <out>/src and applies Debian's patches
# (when dpkg-source did not) and then each <patch> in order.
mruby_unpack() {
  local out=$1 reuse=$2
  shift 2
  mkdir -p "$out/pkg"
  (
    cd "$out/pkg"
    if [ -n "$reuse" ] && ls "$reuse"/mruby_*.dsc >/dev/null 2>&1; then
      cp "$reuse"/mruby_* .
    else
      apt-get source -qq --download-only mruby 2>&1 | grep -v 'unsandboxed' || true
    fi
    local dsc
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
    for p in "$@"; do
      patch -p1 -s < "$p"
    done
  )
}
