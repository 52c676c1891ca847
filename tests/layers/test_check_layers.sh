#!/usr/bin/env bash
# The layer check over this tree passes, and over small broken trees it
# fails naming the file and the header that break a layer.
set -uo pipefail

check=${1:?usage: test_check_layers.sh <check_layers.sh> <source root>}
source_root=${2:?}
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(bash "$check" "$source_root" 2>&1) || fail "the source tree breaks a layer:"$'\n'"$out"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# file | its #include line | what the report must say ("" = must pass)
cases=(
  'base/cvar.cpp|#include "render/texture_map.h"|base/cvar.cpp:1:render/texture_map.h'
  'base/log.h|#  include <scene/threadstream.h>|base/log.h:1:scene/threadstream.h'
  'base/vfs.cpp|#include "host/vm_boot.h"|base/vfs.cpp:1:host/vm_boot.h'
  'render/frame_step.cpp|#include <mruby.h>|render/frame_step.cpp:1:mruby.h'
  'render/cursor.cpp|#include <mruby/string.h>|render/cursor.cpp:1:mruby/string.h'
  'render/texture_map.cpp|#include "input/cbridge.h"|render/texture_map.cpp:1:input/cbridge.h'
  'scene/pack_object.cpp|#include "render/render_context.h"|scene/pack_object.cpp:1:render/render_context.h'
  'input/events.h|#include "render/render_context.h"|input/events.h:1:render/render_context.h'
  'bridge/ffi.cpp|#include "host/simulation.h"|bridge/ffi.cpp:1:host/simulation.h'
  'bridge/ffi.cpp|#include "input/controllers.h"|bridge/ffi.cpp:1:input/controllers.h'
  'input/controllers.cpp|#include "bridge/ffi.h"|input/controllers.cpp:1:bridge/ffi.h'
  'scene/pack_outputs.cpp|#include "bridge/ffi_draw.h"|scene/pack_outputs.cpp:1:bridge/ffi_draw.h'
  'scene/render_view.h|#include "render/texture_map.h"|scene/render_view.h:1:render/texture_map.h'
  'audio/audio.cpp|#include "devtools/reload.h"|audio/audio.cpp:1:devtools/reload.h'
  'rubyext/hash_ext.cpp|#include "input/events.h"|rubyext/hash_ext.cpp:1:input/events.h'
  'input/events.cpp|#include "bridge/ffi_misc.h"|'
  'audio/audio.cpp|#include "bridge/ffi.h"|'
  'base/cvar.cpp|#include "base/log.h"|'
  'base/ruby_call.cpp|#include <mruby.h>|'
  'render/frame_step.cpp|#include "scene/renderstream.h"|'
  'host/main.cpp|#include "render/render_context.h"|'
  'bridge/ffi_misc.cpp|#include "render/render_context.h"|'
  'base/log.cpp|// #include "render/texture_map.h" (a comment)|'
)

for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  root="$tmp/case"
  rm -rf "$root"
  mkdir -p "$root/$(dirname "$file")"
  printf '%s\n' "$line" >"$root/$file"
  out=$(bash "$check" "$root" 2>&1)
  status=$?
  if [ -z "$expected" ]; then
    [ "$status" = 0 ] || fail "$file with '$line' should pass, got $status:"$'\n'"$out"
  else
    [ "$status" = 1 ] || fail "$file with '$line' should fail with 1, got $status"
    grep -qF "  $expected" <<<"$out" || fail "$file with '$line': report lacks '$expected':"$'\n'"$out"
  fi
done

[ "$failures" = 0 ] && echo "all layer cases hold"
exit $((failures > 0))
