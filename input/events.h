// Delivery of the render thread's event batches to the Ruby side, on the
// simulation thread.
#pragma once

#include "engine/vm_boot.h"
#include "render/render_context.h"

// Slot of player 1's controller key states that a platform quit event sets;
// no controller key uses it.
enum { EVENTS_QUIT_SLOT = 5 };

// Takes every queued event batch in order, delivers its events and returns
// each stream to the free list. Never reads past a batch's written length.
void events_deliver_batches(render_context *rc, game_state *gs);
