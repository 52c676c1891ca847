// The main thread's frame step: polls platform events into an event batch
// for the simulation thread, takes the queued scene streams and draws the
// newest, presents, and keeps the render frame rate.
#pragma once

#include "render/render_context.h"

// Size of one raw platform event in an event batch.
enum { SDL_EVENT_RECORD_SIZE = 56 };
static_assert(sizeof(SDL_Event) == SDL_EVENT_RECORD_SIZE, "event batches carry 56-byte SDL events");

// One render iteration; sleeps 1 ms and returns when no new tick completed.
void draw_iteration(render_context *rc);
