// The synchronisation of args.audio with the audio module: one pass starts a
// source for every new entry (a file path, [channels, rate, samples] or
// [channels, rate, callable]), pushes every known entry's parameters into
// its source, writes the play time back, removes finished one-shots, strips
// finished loops of `cptr` so that the next pass starts them again (a
// looping file or static sound loops inside the device and so finishes only
// once `looping` is cleared), and stops every source no entry holds. Simulation thread, with the VM it was
// initialised in; no Ruby value is kept from one pass to the next.
#pragma once

#include "audio/audio.h"

#include <mruby.h>

// Boot
// Interns the entry keys in `mrb`, finds FFI::CPtr (ffi_init ran before) and
// defines FWX::Runtime#update_simulation_audio_state (no arguments; one pass
// with the receiver's `audio`, nil; a pass raising lets its exception go on
// to the caller once the pass is closed). Call once per VM boot; raises
// (longjmp) only when FFI::CPtr is missing or memory runs out.
void audio_hash_init(mrb_state *mrb, struct RClass *runtime_class);

// Passes
// One pass over the runtime's `audio` (game.mrb, game.runtime) under
// protection: an exception (a frozen args.audio, a key whose `hash`
// raises) is logged on "Engine" and ends the pass, the sources it did not
// reach keep playing. Nothing without a VM; a pass entered while one runs
// does nothing. Saves and restores the GC arena.
void sync_audio_state(void);
// Fills the parameter fields of `record` from the Hash `entry`: x, y, z and
// playtime (Integer or Float, else 0.0), gain and pitch (nil 1.0, Integer or
// Float, else 0.0), looping and paused (truthiness) and, for kind 2, the
// callable (element 2 of `input`, or of `path` when `input` is nil, when
// that is an Array of 3 or more; else nil) into `callback_object`. Reads no
// default of the Hash; raises only when `mrb` is not the VM of the last boot
// and has no FFI::CPtr.
void audio_hash_read_params(mrb_state *mrb, mrb_value entry, audio_source *record);
// The kind-2 callback: `user_data` points at the boxed callable. Outside a
// pass, for nil or an object whose class has no `call`, and when `call`
// raises (logged) or gives no Array or an empty one, nullptr: the stream
// ends. Else `*count` numbers (Integer or Float, else 0.0) in memory from
// SDL_malloc, which the audio module frees.
float *audio_hash_procedural_callback(void *user_data, int *count);
