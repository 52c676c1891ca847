// The FFI module's boot: installs the `FFI` natives and the native fast paths
// of the data model into a freshly booted VM, and keeps what they share (the
// game and base directories, the VM generation stamp). Runs on the thread
// that boots the VM.
#pragma once

#include <mruby.h>
#include <stdint.h>

struct render_context;

// Boot
// Keeps copies of `game_dir` (where the file natives write) and `base_dir`
// (their "root" variants; nullptr is kept as ""), stamps SDL's millisecond
// clock as the VM generation and installs the natives into `mrb`. Call once
// per VM boot, after the engine's image ran. Raises (longjmp) only when a
// class it extends is frozen; a failed copy keeps the previous directory.
void ffi_init(const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *rc);
// Frees the kept directories (process shutdown).
void ffi_quit(void);

// Shared state
// The directories of the last ffi_init ("" before the first); owned here,
// valid until the next ffi_init or ffi_quit.
const char *ffi_game_dir(void);
const char *ffi_base_dir(void);
// SDL's millisecond clock at the last ffi_init: work started for an earlier
// VM compares its own stamp with this and leaves Ruby alone when older. Any
// thread.
uint32_t ffi_vm_generation(void);
