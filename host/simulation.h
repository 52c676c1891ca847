// The "simulation" thread: every tick of the game at a fixed 60 Hz, from the
// first tick to the quit, with all the Ruby that runs between start-up and
// shutdown.
#pragma once

#include "render/render_context.h"

// Thread body; returns 0 after setting simulation_finished.
int simulation_thread(void *render_context_pointer);
// Calls the runtime's windowevent_size_changed with the context's base
// size, window size, renderer output size, letterbox offsets, unsnapped
// scale, scale percent, HD scale and pixel density. Simulation thread (or
// whichever thread owns the VM); nothing without a VM. Saves and restores
// the GC arena; a raising handler is logged.
void notify_window_size_changed(render_context *rc);
