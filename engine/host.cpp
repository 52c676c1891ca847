// Storage of the host's shared state (see host.h).

#include "engine/host.h"

threadstream *current_renderstream;
SDL_atomic_t simulation_finished;
SDL_atomic_t atomic_is_first_simulation_iteration;
SDL_atomic_t atomic_last_completed_global_tick_count;
SDL_atomic_t sleep_occurred_flag;
SDL_atomic_t wake_occurred_flag;
SDL_atomic_t atomic_resize_occurred;
SDL_atomic_t atomic_a11y_activation_occurred_at;
host_boot_texts host_boot;
