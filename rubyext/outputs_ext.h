// Natives of the outputs collections (FWX::OutputsArray): how an element a
// game pushes is accepted, flattened or refused. They run for every
// primitive pushed, so a Hash, an entity or a Struct is taken without any
// Ruby call.
#pragma once

#include <mruby.h>

// Installs on FWX::OutputsArray `resolved?(o)` (true when o is drawn as it
// is) and `add_dwim(o)` (adds o, flattening lists and marking Arrays of
// values; returns the collection), replacing any Ruby definitions of them.
// Looks up FWX, Struct, FWX::OpenEntity, Enumerable and ValueType, and
// interns the names the natives call, for the VM booted last: call once
// per VM boot, after the engine's image ran, with one VM open at a time.
// Does nothing when the image defines no FWX::OutputsArray. Runs no Ruby;
// raises (longjmp) only when the class is frozen.
void ffi_init_outputs(mrb_state *mrb);
