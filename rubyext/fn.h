// The top-level class `Fn`: class methods that walk an array with the least
// overhead, sending one method to a fixed receiver for every element or
// invoking a block through its `call`. (FWX::Fn, which is `args.fn`, is a
// different class, in the engine's Ruby.)
#pragma once

#include <mruby.h>

// Defines the class Fn (superclass Object) with the class methods
// each_send(array, receiver, name), each_with_index_send(array, receiver,
// name), each(array) { }, each_with_index(array) { } and map(array) { }.
// Each takes the array's length once and reads an element only when it
// reaches it (nil past the current end); all but map return nil. A first
// argument that is not an Array raises TypeError "~Fn::<method>~ expects an
// array, but received <to_s>." (the send variants also take nil, which
// makes no call). Interns `call` for the VM booted last: call once per VM
// boot, after the engine's image ran. Runs no Ruby; raises (longjmp) only
// when Fn exists and is frozen or is not a class.
void ffi_init_fn(mrb_state *mrb);
