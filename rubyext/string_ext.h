// String fast path: `String.split(text, separator, limit)`, the byte-wise
// split that every `String#split` of the game and the runtime goes through
// once the runtime's first ready tick has run.
#pragma once

#include <mruby.h>

// Installs the class method String.split(text, separator = nil, limit = nil).
// A nil separator is the one-byte " " (not a white-space mode); "" splits
// by bytes; a one-byte separator splits by the engine's rules (empty fields
// kept except at the end, a separator in the last byte never counted
// against the limit); a longer separator, or one that is not a String, is
// handed to `text.__original_split__` with the call's own arguments. A text
// that is not a String raises TypeError "~String::split~ expects a string,
// but received <to_s>.", a limit that is neither an Integer nor nil
// TypeError "~String::split~ expects an integer or nil as limit, but
// received <to_s>.". Interns `__original_split__` for the VM booted last:
// call once per VM boot, after the engine's image ran. Runs no Ruby;
// raises (longjmp) only when String is frozen.
void ffi_init_string_ext(mrb_state *mrb);
