// The platform event bridge on the simulation thread: the render thread's
// event batches are read in order and every event becomes a raw event Hash
// for `args.events[:raw]`.
#pragma once

#include "base/game_state.h"
#include "scene/render_shared.h"

#include <SDL.h>
#include <mruby.h>

// Slot of player 1's controller key states that a platform quit event sets;
// no controller key uses it.
enum { EVENTS_QUIT_SLOT = 5 };

// Boot
// Interns the event kinds, hash keys and the `raw_event` method name in
// `mrb`. Run on every VM boot; the names belong to that VM. Never raises
// except on out-of-memory.
void events_init(mrb_state *mrb);

// Delivery
// Builds the raw event Hash of `event` and hands it to the runtime's
// `raw_event`. Does nothing without a VM or runtime. `rc` may be nullptr
// (no event then counts as an accessibility activation). Saves and restores
// the GC arena; never raises: a Ruby exception is logged and cleared.
void events_process_raw(render_shared *rc, const SDL_Event *event, game_state *gs);
// Takes every queued event batch in order, delivers each event (raw Hash,
// then the typed dispatch of input/cbridge.h) and returns each stream to
// the free list. Never reads past a batch's written length.
// The dropped text a drop event carries is freed once delivered.
void events_deliver_batches(render_shared *rc, game_state *gs);
