// State of the host that crosses between the main thread and the simulation
// thread, plus the texts start-up hands to every VM boot. One per process:
// `host`. The flags are SDL atomics, read and written with SDL_AtomicGet and
// SDL_AtomicSet; the boot texts are written once before the simulation
// thread starts and only read after.
#pragma once

#include <SDL.h>

// What start-up hands to the VM boot, kept for reboots.
struct host_boot_texts {
    const char *executable_path;
    const char *argument_line;
    const char *game_dir;
    const char *base_dir;
};

struct host_state {
    // Set by the simulation thread as it ends.
    SDL_atomic_t simulation_finished;
    // 1 until the first tick has run.
    SDL_atomic_t atomic_is_first_simulation_iteration;
    // The global tick count of the last tick whose scene was queued.
    SDL_atomic_t atomic_last_completed_global_tick_count;
    // The machine went to sleep / woke; the simulation clears them.
    SDL_atomic_t sleep_occurred_flag;
    SDL_atomic_t wake_occurred_flag;
    // The window changed size; the simulation tells the game and clears it.
    SDL_atomic_t atomic_resize_occurred;
    // Global tick at which the accessibility shortcut was pressed, 0 none.
    SDL_atomic_t atomic_a11y_activation_occurred_at;
    // The process's exit status once it ends normally (0 unless the game's
    // runtime set one, as the test switch does when a test failed).
    SDL_atomic_t exit_status;
    // Set by the main thread when it first sees a platform quit request
    // (SIGTERM, SIGINT, the window closed); the quit watch ends the process
    // when the quit is held past engine.quit_timeout.
    SDL_atomic_t quit_requested;
    host_boot_texts boot;
};

extern host_state host;
