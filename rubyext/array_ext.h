// Array fast paths: class methods that take the array first
// (`Array.map(list) { |e| ... }`, `Array.reject!(list) { ... }` ...) and
// `Enumerable.find_all`/`select` over an Array. Each walks the array with a
// plain index loop and yields to the block directly: no enumerator, no
// per-element dispatch.
#pragma once

#include <mruby.h>

// Installs on Array the class methods map, map!, map_with_index, each,
// each_with_index, reject, reject!, find_all and select (one native),
// select!, compact, compact!, filter_map, flat_map, all?, any? and
// transpose. Each takes the array's length once and reads an element only
// when the loop reaches it (nil past the current end). A first argument
// that is not an Array raises TypeError "~Array::<label>~ expects an array,
// but received <to_s>." before anything else; a missing block raises
// ArgumentError "no block given". Interns the names it and
// ffi_init_enumerable_ext use, for the VM booted last: call once per VM
// boot, after the engine's image ran. Runs no Ruby; raises (longjmp) only
// when Array is frozen.
void ffi_init_array_ext(mrb_state *mrb);

// Installs `Enumerable.find_all` and `Enumerable.select` (one native): the
// elements of an Array for which the block's `call` is truthy, re-reading
// the array's length before every step; without a block, the array's
// `to_enum`. A first argument that is not an Array raises TypeError
// "~Enumerable::select~ expects an array, but received <to_s>.". Call after
// ffi_init_array_ext, on the same VM. Runs no Ruby; raises (longjmp) only
// when Enumerable is frozen.
void ffi_init_enumerable_ext(mrb_state *mrb);
