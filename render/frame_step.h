// The main thread's frame step: polls platform events into an event batch
// for the simulation thread, interprets the queued scene streams (the older
// ones without showing them), draws the newest, presents, sleeps while the
// window is in the background, and keeps the render frame rate.
#pragma once

#include "render/render_context.h"

// Event batches
// Size of one raw platform event in an event batch.
enum { SDL_EVENT_RECORD_SIZE = 56 };
static_assert(sizeof(SDL_Event) == SDL_EVENT_RECORD_SIZE, "event batches carry 56-byte SDL events");
// Bytes before the first event: the 64-bit event count.
enum { SDL_EVENT_BATCH_HEADER = 8 };

// Frame step
// One turn of the render loop. When no new tick completed since the last
// turn that drew (and the application is in the foreground), sleeps 1 ms and
// returns 0. Otherwise queues the polled events as one batch (only when
// there is at least one), draws the queued scenes or the last one again
// (one-shot commands skipped; black when there never was a scene), presents
// and updates render_fps. Returns the number of older scenes interpreted
// without being shown. A nullptr context returns 0. Main thread only.
int draw_iteration(render_context *rc);

// Frees what SDL allocated inside an event (the name of a dropped file or
// text, the text of an extended editing event); for a batch nobody reads.
void frame_step_free_event_strings(SDL_Event *event);
