// Boot of the Ruby VM: a fresh VM with the engine's gems, the embedded
// whistle image run in it, every native installed, the engine's names
// interned, the single runtime object created and the cvars mirrored into
// `$cvars`. Start-up boots on the main thread; a reboot asked for by the
// runtime boots again on the simulation thread. The VM and game_state are
// touched only by the thread that booted.
#pragma once

#include <mruby.h>

#include <stdint.h>

struct render_context;

enum {
    GAME_PLAYER_COUNT = 4,
    GAME_KEY_SLOT_COUNT = 30,
    GAME_STICK_AXIS_COUNT = 4,
};

// The engine's state for the Ruby side (one per process: `game`).
struct game_state {
    // Per player 0 none, 1 down, 2 held, 3 up; zeroed at every boot.
    int controller_key_states[GAME_PLAYER_COUNT][GAME_KEY_SLOT_COUNT];
    // Kept across boots.
    int stick_axes[GAME_PLAYER_COUNT][GAME_STICK_AXIS_COUNT];
    // The current VM, or nullptr.
    mrb_state *mrb;
    // The `FWX::Runtime` object and its `ffi_draw` (nil until created).
    mrb_value runtime;
    mrb_value ffi_draw;
    struct RClass *open_entity_class;
    struct RClass *strict_entity_class;
    struct RClass *attr_sprite_module;
    struct RClass *top_level_outputs_class;
    struct RClass *runtime_class;
    // The argument line and executable path as Ruby Strings.
    mrb_value argument_line;
    mrb_value executable_path;
    // `game_metadata.deployment` when the runtime was created.
    int production;
    // "__sdl_tick__".
    mrb_sym sym_sdl_tick;
};

extern game_state game;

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
bool boot_ruby_vm_image(const uint8_t *image, render_context *rc, const char *exe_path, const char *argument_line,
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
