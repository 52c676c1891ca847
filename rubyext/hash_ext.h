// Hash-backed primitives: every Hash answers `h.x` / `h.x = 5` as reads and
// writes of the Symbol key :x. Common keys get native accessors at boot; any
// other name gets an accessor defined on Hash the first time it is used.
#pragma once

#include <mruby.h>

// Installs on the VM's Hash: the native getters and setters of the 46 common
// keys (plus x1, y1 and tick, which serve :x, :y and :s), the instance
// methods __get_hash_property__ and __set_hash_property__, and a
// method_missing that defines accessors at first use (the previous
// method_missing stays reachable as __original_method_missing__); and the
// class methods Hash.merge(hash, other) { |key, mine, theirs| } (a copy of
// hash's class), Hash.merge! (into hash, returned), Hash.find_all/select
// (an Array of [key, value] pairs; to_enum without a block), Hash.all? and
// Hash.any? (a block needed once the hash has an entry). These visit a
// snapshot of the keys and look values up as they go; a first argument, or
// other hash, that is not a Hash raises TypeError "~Hash::<label>~ expects
// a hash, but received <to_s>.".
// Re-interns the process-wide key table, so the accessors always serve the
// VM booted last: call once per VM boot, after the engine's image ran, with
// one VM open at a time. Runs no Ruby; raises (longjmp) only when Hash
// itself is frozen.
void ffi_init_hash_ext(mrb_state *mrb);
