#!/usr/bin/env bash
# Checks that the source folders keep their layers, from their #include lines.
# The folders in LAYERS are in order; each includes only from those before it:
#   base/      the ground every module stands on: includes no other folder;
#   scene/     the scene stream and what the simulation may read of the
#              renderer (the render view, render_shared), never render/;
#   render/    draws what the scene stream says: never includes mruby;
#   input/     reads the render view, never the render context;
#   host/      the composition root: nothing outside it includes it;
# and bridge/ffi and input/controllers do not include each other.
# Usage: check_layers.sh [root]. Prints every broken rule; exit 1 if any.
set -uo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
status=0

# includes: "file:line:header" for each project #include in the layer
# folders, read once: the rules below only filter it.
includes() {
  local files
  files=$(find "${LAYERS[@]}" \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  grep -HnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' $files 2>/dev/null |
    sed -E 's/#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"]/\1/; s/:[[:space:]]+/:/'
}

# refuse <what> <pattern> <paths...>: every include of a header matching
# the extended regex <pattern> from a file under <paths> (a folder or a
# file) breaks the rule <what>.
refuse() {
  local what=$1 pattern=$2
  shift 2
  local found
  found=$(printf '%s\n' "$all" | awk -F: -v p="$pattern" -v paths="$*" '
    BEGIN { n = split(paths, from, " ") }
    $3 ~ p { for (i = 1; i <= n; i++) if ($1 == from[i] || index($1, from[i] "/") == 1) { print; next } }')
  if [ -n "$found" ]; then
    echo "$what:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
}

LAYERS=(base scene render rubyext bridge input audio devtools host)
all=$(includes)
for ((i = 0; i < ${#LAYERS[@]} - 1; i++)); do
  higher=$(IFS='|'; echo "${LAYERS[*]:i+1}")
  refuse "${LAYERS[i]}/ includes a higher folder" "^($higher)/" "${LAYERS[i]}"
done
refuse "render/ includes mruby" '^mruby(/|\.h)' render
refuse "input/ includes the render context" '^render/render_context\.h$' input
refuse "bridge/ffi includes input/controllers" '^input/controllers\.h$' bridge/ffi.cpp bridge/ffi.h
refuse "input/controllers includes bridge/ffi" '^bridge/ffi\.h$' input/controllers.cpp input/controllers.h

exit $status
