// Event batches on the simulation thread: a 64-bit count, then that many
// 56-byte SDL events. A platform quit marks the tick's quit flag.
// TODO: raw event hashes for args.events[:raw] and the typed calls on
// FWX::Runtime::CBridge arrive with the event bridge and input dispatch.

#include "input/events.h"

static void deliver_event(game_state *gs, const SDL_Event &e)
{
    if (e.type == SDL_QUIT) {
        gs->controller_key_states[0][EVENTS_QUIT_SLOT] = 1;
    }
}

void events_deliver_batches(render_context *rc, game_state *gs)
{
    while (threadstream *batch = threadstreamqueue_takeitem(rc->event_queue)) {
        int64_t count = threadstream_can_read(batch, 8) ? threadstream_unpack_int64(batch) : 0;
        for (int64_t i = 0; i < count && threadstream_can_read(batch, sizeof(SDL_Event)); i++) {
            SDL_Event e;
            threadstream_unpack_raw(batch, &e, sizeof e);
            deliver_event(gs, e);
        }
        threadstream_free(batch);
    }
}
