// What the main thread and the simulation thread share besides the render
// view: the queue of event batches, the window's ids, and single ints that
// each side reads and writes atomically (focus, the grid flags, the tick
// counts, the render frame rate). The render context carries it as its
// base, so the simulation side (packers, input dispatch) reads these
// through this header and never through the render context.
#pragma once

#include "scene/threadstream.h"

#include <SDL.h>

struct render_shared {
    // Main thread to simulation thread: batches of platform events.
    ThreadStreamQueue *event_queue;
    Uint32 window_id;
    // SDL_USEREVENT code of an accessibility activation.
    Uint32 a11y_event_type;
    // Written by the simulation thread from window events; 1 at creation.
    SDL_atomic_t keyboard_focus;
    SDL_atomic_t mouse_focus;
    // 1 once a set-grid command was carried out.
    SDL_atomic_t grid_set;
    // 1 when the grid origin is the centre of the canvas.
    SDL_atomic_t grid_centred;
    // Render frames per second, read by the simulation thread.
    SDL_atomic_t render_fps;
    // Set by size updates and set-grid; the simulation thread reports the
    // sizes and clears it.
    SDL_atomic_t sizes_changed;
    // Written by the simulation thread: the runtime's tick counts after the
    // last tick; -1 at creation.
    SDL_atomic_t tick_count;
    SDL_atomic_t global_tick_count;
};
