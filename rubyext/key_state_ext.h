// Key state fast path: the per-tick clearing of the keyboard's and the
// controllers' key states.
#pragma once

#include <mruby.h>

// Installs FWX::KeyStateClearing#__remove_listed_ivars__(table): removes
// every instance variable of self whose name is a key of the Hash `table`
// with a truthy value, and returns nil. A frozen receiver with such a
// variable raises FrozenError, a table that is not a Hash TypeError. Does
// nothing when the engine's image has no FWX::KeyStateClearing. Call once
// per VM boot, after the image ran.
void ffi_init_key_state_ext(mrb_state *mrb);
