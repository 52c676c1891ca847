// Key state fast paths: the per-tick clearing and listing of the keyboard's
// and the controllers' key states, whose keys are instance variables.
#pragma once

#include <mruby.h>

// Installs three methods of FWX::KeyStateVariables, each taking a Hash `table`
// from instance variable names (a table that is not a Hash raises
// TypeError):
// - __remove_listed_ivars__(table) removes every instance variable of self
//   that the table maps to a truthy value, and returns nil; a frozen
//   receiver with such a variable raises FrozenError;
// - __truthy_listed_ivars__(table) returns, in the order of
//   `instance_variables`, what the table maps each instance variable to,
//   for those whose value and mapping are both truthy;
// - __truthy_listed_ivar__?(table) answers whether there is one such
//   variable, without making the list.
// Does nothing when the engine's image has no FWX::KeyStateVariables.
// Also installs FWX::Controller#__ageing_idle__?, true when the runtime's
// per-tick ageing of the controller would change nothing (no direction
// down or held, no button down or up, its remembered vectors nil), false
// for a subclass or a singleton. Call once per VM boot, after the image ran.
void ffi_init_key_state_ext(mrb_state *mrb);
