// The FFI module's boot: installs the `FFI` natives and the native fast paths
// of the data model into a freshly booted VM, and keeps what they share (the
// game and base directories, the VM generation). Runs on the thread
// that boots the VM.
#pragma once

#include <mruby.h>
#include <mruby/error.h>
#include <stdint.h>
#include <stddef.h>

struct render_context;

// Boot
// Keeps copies of `game_dir` (where the file natives write) and `base_dir`
// (their "root" variants; nullptr is kept as ""), advances the VM
// generation and installs the natives into `mrb`. Call once
// per VM boot, after the engine's image ran. Raises (longjmp) only when a
// class it extends is frozen; a failed copy keeps the previous directory.
void ffi_init(const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *rc);
// Frees the kept directories and stops a speech child still running
// (process shutdown).
void ffi_quit(void);

// Shared state
// The directories of the last ffi_init ("" before the first); owned here,
// valid until the next ffi_init or ffi_quit.
const char *ffi_game_dir(void);
const char *ffi_base_dir(void);
// The VM generation: a counter that every ffi_init advances (0 before the
// first), so no two boots share a value, however close together. Work
// started for an earlier VM compares its own stamp with this and leaves
// Ruby alone when they differ. Any thread.
uint32_t ffi_vm_generation(void);

// Names interned at the last ffi_init, for the XML reader ("strip!",
// "empty?") and the HTTP client (its three callbacks). Simulation thread.
struct ffi_names {
    mrb_sym strip_bang;
    mrb_sym empty_p;
    mrb_sym http_response_header;
    mrb_sym http_response_data;
    mrb_sym http_done;
};
const ffi_names *ffi_interned_names(void);
// The render context of the last ffi_init (nullptr when none was given).
render_context *ffi_render_context(void);

// FFI::CPtr
// The data type of FFI::CPtr objects ("CPtr"): a native pointer they never
// own, so releasing does nothing. DATA_PTR is nullptr after `FFI::CPtr.new`.
extern const struct mrb_data_type ffi_cptr_type;

// Helpers for the natives
// Runs `body(mrb, userdata)` under protection, then hands `memory` to
// `release` (SDL_free, PHYSFS_freeList ...) whether or not it raised; a raise
// then goes on. For natives that build Ruby values out of native memory that
// nothing else would free. The result of `body`.
mrb_value ffi_protect_and_free(mrb_state *mrb, mrb_protect_error_func *body, void *userdata,
                               void (*release)(void *), void *memory);
// Makes a Ruby String of `len` bytes of `text` and frees `text` with
// SDL_free in every case, even when making the String raises (the raise then
// goes on). `text` may be nullptr only with `len` 0.
mrb_value ffi_str_take(mrb_state *mrb, char *text, size_t len);
