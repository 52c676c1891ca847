// The "simulation" thread: every tick of the game at a fixed 60 Hz, from the
// first tick to the quit, with all the Ruby that runs between start-up and
// shutdown.
#pragma once

#include "render/render_context.h"

// Thread body; returns 0 after setting simulation_finished.
int simulation_thread(void *render_context_pointer);
