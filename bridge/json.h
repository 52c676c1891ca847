// JSON: text parsed by cJSON and converted to plain Ruby values, and
// FFI::Misc's parse_json natives. Simulation thread.
#pragma once

#include <mruby.h>

// Converts the first JSON value in `text` (NUL-terminated; anything after
// the value is ignored): objects become Hashes with String keys (a repeated
// key keeps its last value), arrays Arrays, strings UTF-8 Strings, numbers
// Integers when integral and within signed 64 bits, else Floats (cJSON keeps
// doubles, so integers beyond 2^53 come back rounded). Returns nil when the
// text does not parse, nests deeper than cJSON allows, or is `null`. Frees
// cJSON's tree before a raise (out of memory) goes on.
mrb_value json_to_ruby(mrb_state *mrb, const char *text);

// Installs FFI::Misc#parse_json_file ("z") and #parse_json ("z") on `misc`,
// in that order. Once per VM boot, from ffi_init_misc.
void ffi_init_misc_json(mrb_state *mrb, struct RClass *misc);
