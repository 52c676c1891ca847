// Process-wide state of the host, shared by start-up, the simulation thread
// and the frame step: the scene stream being built, the flags that cross
// between the threads, and the texts handed to every VM boot.
#pragma once

#include "scene/threadstream.h"

#include <SDL.h>

// The scene stream natives pack into; nullptr outside a tick and outside the
// start-up boot, which makes packing natives do nothing.
extern threadstream *current_renderstream;

// Flags and counters between the main thread and the simulation thread.
extern SDL_atomic_t simulation_finished;
extern SDL_atomic_t atomic_is_first_simulation_iteration;
extern SDL_atomic_t atomic_last_completed_global_tick_count;
extern SDL_atomic_t sleep_occurred_flag;
extern SDL_atomic_t wake_occurred_flag;
extern SDL_atomic_t atomic_resize_occurred;
extern SDL_atomic_t atomic_a11y_activation_occurred_at;

// What start-up hands to the VM boot, kept for reboots.
struct host_boot_texts {
    const char *executable_path;
    const char *argument_line;
    const char *game_dir;
    const char *base_dir;
};
extern host_boot_texts host_boot;
