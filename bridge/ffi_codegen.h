// The compiler's code generation for Ruby: FWX::Codegen.dump prints the
// syntax tree and bytecode listing of a text without running it, and
// FWX::Codegen.eval_hash evaluates text that may hold nothing but literal
// data (saved game state), refusing every other node before anything runs.
#pragma once

#include <mruby.h>

// Boot
// Defines, in this order, FFI::Compiler with `dump_codegen` (deprecated: logs
// a warning on "Engine", then dumps) and FWX::Codegen (superclass Object)
// with the singleton methods `dump` and `eval_hash`; reopens FFI and FWX, or
// makes them. Call from ffi_init, once per VM boot, before
// ffi_init_outputs. Raises (longjmp) only when a class it extends is frozen.
void ffi_init_codegen(mrb_state *mrb);

