// The engine's state for the Ruby side: the current VM, the runtime object
// and the classes the natives create, and the controller states the input
// module keeps for the game. One per process: `game`. Touched only by the
// thread that runs the VM (the main thread while booting, then the
// simulation thread).
#pragma once

#include <mruby.h>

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
