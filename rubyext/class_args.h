// Helpers shared by the native extensions: the argument checks of the
// class-method fast paths (Array.map(ary), Hash.select(hash), Fn.each(ary)
// ...), whose first argument stands where a receiver would, and the lookup
// of the engine's own classes they install methods on.
#pragma once

#include <mruby.h>

// The class or module named `name` directly under `outer`, or nullptr when
// there is none (an image without it) or the constant holds something else.
struct RClass *rubyext_class_under(mrb_state *mrb, struct RClass *outer, const char *name);

// Raises TypeError "~Owner::label~ expects <noun>, but received <value>."
mrb_noreturn void rubyext_expects(mrb_state *mrb, const char *owner, const char *label, const char *noun,
                                  mrb_value value);
// The first argument, which must be of `type` (else rubyext_expects with
// `noun`), and the block, nil when none was given.
mrb_value rubyext_class_args(mrb_state *mrb, const char *owner, const char *label, enum mrb_vtype type,
                             const char *noun, mrb_value *block);
