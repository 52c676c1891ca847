// Boot of the Ruby VM: a fresh VM with the engine's gems, the embedded
// whistle image run in it, every native installed, the engine's names
// interned, the single runtime object created and the cvars mirrored into
// `$cvars`. Start-up boots on the main thread; a reboot asked for by the
// runtime boots again on the simulation thread. The VM and the game state
// are touched only by the thread that booted.
#pragma once

#include "base/game_state.h"

#include <mruby.h>

#include <stdint.h>

struct render_context;

// Boot
// Closes the previous VM, opens a fresh one and boots it (image, natives,
// names, runtime, cvars, top-level `tick`). Returns false with SDL's error
// text set when the VM cannot be opened, the image raised (its message) or
// the runtime's constructor raised (its message); the exception's backtrace
// is logged on "Engine" and no VM is left open. `rc` may be nullptr.
bool boot_ruby_vm(render_context *rc, const char *exe_path, const char *argument_line, const char *game_dir,
                  const char *base_dir);
// boot_ruby_vm with another bytecode image in place of the embedded one
// (tests of the boot's failure paths).
bool vm_boot_with_image(const uint8_t *image, render_context *rc, const char *exe_path, const char *argument_line,
                        const char *game_dir, const char *base_dir);
// Closes the VM (if any) and removes the cvar hook; the stick axes stay.
void vm_boot_close(void);
// Hands the current VM to the caller without closing it: the cvar hook goes
// and game_state forgets the VM, so the next boot leaves it open. Returns it
// (nullptr when none); close with mrb_close. For tests that keep several VMs.
mrb_state *vm_boot_detach(void);

// Steps of the boot (exposed for the boot's tests)
// Interns "__sdl_tick__", zeroes the controller key states, makes the two
// Strings and looks up the runtime classes. Raises (longjmp) when one of
// the classes is missing.
void game_pre_init(game_state *gs, const char *exe_path, const char *argument_line);
// Creates the runtime with the given base size and flags, keeps it and its
// `ffi_draw`, then installs the cvar hook (publishing every cvar). Returns
// false with SDL's error text (the exception's message) when the
// constructor raised. Never raises.
bool game_init(game_state *gs, int logical_width, int logical_height, int landscape, int a11y_enabled);
// The cvar registration hook: `$cvars[name] = FWXCvar.new(name, description,
// type_name)` in the VM of `gs`. Does nothing when there is no VM, `$cvars`
// is not a Hash, `FWXCvar` is missing or `type` is not 1-5; an exception is
// logged and cleared. Never raises.
void cvar_publish_to_ruby(game_state *gs, const char *name, const char *description, int type);
