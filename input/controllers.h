// Controllers and players: up to four game controllers assigned to players 1
// to 4 as they connect, polled once per tick into the players' key-slot
// states and stick axes, raw joysticks (no known mapping) opened for the
// controller configuration screen, and the FFI::Misc natives that close a
// raw joystick, add a mapping and turn a raw joystick into a controller.
// Simulation thread only (start-up and shutdown excepted); no locks.
#pragma once

#include "base/cvar.h"
#include "base/game_state.h"

#include <SDL.h>
#include <mruby.h>

// `controller.config_ui`: 0 opens only joysticks without a mapping as raw
// joysticks, 1 every joystick, -1 none. Registered at start-up.
extern cvar_int cvar_controller_config_ui;

// The file in the base directory that add_controller_config appends to.
#define CONTROLLERS_USER_MAPPING_FILE "user_controller_mappings.txt"

// Slot numbers of the controller key states (0 and 5 to 12 carry no key;
// slot 5 of player 1 is the tick's quit flag).
enum {
    CONTROLLER_SLOT_UP = 1,
    CONTROLLER_SLOT_DOWN = 2,
    CONTROLLER_SLOT_LEFT = 3,
    CONTROLLER_SLOT_RIGHT = 4,
    CONTROLLER_SLOT_START = 13,
    CONTROLLER_SLOT_B = 14,
    CONTROLLER_SLOT_A = 15,
    CONTROLLER_SLOT_X = 16,
    CONTROLLER_SLOT_Y = 17,
    CONTROLLER_SLOT_L1 = 18,
    CONTROLLER_SLOT_R1 = 19,
    CONTROLLER_SLOT_L3 = 20,
    CONTROLLER_SLOT_R3 = 21,
    CONTROLLER_SLOT_L2 = 22,
    CONTROLLER_SLOT_R2 = 23,
    CONTROLLER_SLOT_DIRECTIONAL_UP = 24,
    CONTROLLER_SLOT_DIRECTIONAL_DOWN = 25,
    CONTROLLER_SLOT_DIRECTIONAL_LEFT = 26,
    CONTROLLER_SLOT_DIRECTIONAL_RIGHT = 27,
    CONTROLLER_SLOT_SELECT = 28,
    CONTROLLER_SLOT_HOME = 29,
};

// Key-slot states.
enum { CONTROLLER_KEY_NONE = 0, CONTROLLER_KEY_DOWN = 1, CONTROLLER_KEY_HELD = 2, CONTROLLER_KEY_UP = 3 };

// Stick and trigger thresholds: a stick counts as pushed past +20000 or at
// -20001 and below; a trigger at 20001 or more (or -20001 or less).
enum { CONTROLLER_STICK_THRESHOLD = 20000, CONTROLLER_TRIGGER_THRESHOLD = 20001 };

// Device events
// Handles SDL_CONTROLLERDEVICEADDED / REMOVED and SDL_JOYDEVICEADDED /
// REMOVED: opens and assigns controllers, opens raw joysticks, tells the
// runtime of `gs` (`controller_one_connected` .. `rawjoystick_disconnected`)
// and logs each step on "Engine". Any other event type is ignored. Works
// without a VM (the runtime is then not told). Never raises.
void controllers_device_event(game_state *gs, const SDL_Event *event);
// Opens the game controller at `device_index` and gives it the first free
// player slot, telling the runtime. Returns the player (1-4), or 0 when it
// could not be opened (logged with SDL's text), every slot is taken or the
// controller already has a player (it is then closed again).
int controllers_open_game_controller(game_state *gs, int device_index);

// Per tick
// Reports every controller key state to the runtime (`controller_key_down`,
// `_held`, `_up` with player and slot), players 1-4 and slots 0-29 in
// order, advancing each after its call: down becomes held, held stays, up
// becomes none. Player 1's slot 5 (the quit flag) is neither reported nor
// advanced. Never raises.
void controllers_deliver_key_states(game_state *gs);
// Reads player `player`'s (1-4) controller into its key states and stick
// axes: a key pressed now goes to down unless held, a held key no longer
// pressed goes to up. Without a controller the axes are 0 and held keys go
// to up. Other players are ignored.
void controllers_poll(game_state *gs, int player);
// Polls players 1-4, then hands the runtime each player's four stick axes
// (`left_analog_x_player_1` ..) and the three poses (zeros in this build).
// A runtime method that is missing is skipped. Never raises.
void controllers_poll_and_deliver(game_state *gs);

// Players
// The controller of `player` (1-4), or nullptr (also for other numbers).
SDL_GameController *controllers_player(int player);
// Closes the four players' controllers and every raw joystick opened here,
// and empties the slots (shutdown).
void controllers_quit(void);

// Mappings
// Adds the engine's built-in mappings to SDL's (start-up, after the mapping
// files, so they win).
void controllers_add_builtin_mappings(void);

// FFI::Misc natives
// Installs `close_raw_joystick`, `add_controller_config` and
// `convert_rawjoystick_to_controller` on `misc` (FFI::Misc), and keeps a
// copy of `base_dir` (nullptr is kept as "") for `add_controller_config`;
// a failed copy keeps the previous one. Raises only when the class is
// frozen.
void controllers_init_ffi(mrb_state *mrb, struct RClass *misc, const char *base_dir);
// Adds `mapping` to SDL's controller mappings and appends it with "\n" to
// user_controller_mappings.txt below `base_dir`. The text is cut at its
// first line break (or NUL), so one call adds exactly one line. Returns
// false with SDL's error text when the file could not be written; the
// mapping is appended even when SDL refuses it (logged).
bool controllers_add_mapping(const char *base_dir, const char *mapping, size_t length);
