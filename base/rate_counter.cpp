// Events per second over a ring of eight windows (see rate_counter.h).

#include "base/rate_counter.h"

unsigned rate_counter_count(rate_counter *c, Uint32 now)
{
    if (!c->started) {
        c->started = true;
        c->window_start = now;
        return 0;
    }
    // Unsigned subtraction stays right when `now` wraps past zero.
    Uint32 delta = now - c->window_start;
    c->frames_since_start++;
    if (delta >= 125) {
        int i = c->ring_index;
        // The totals drop the window this slot held eight closings ago and gain the new one.
        c->total_ms += delta - c->ring_ms[i];
        c->total_frames += c->frames_since_start - c->ring_frames[i];
        c->ring_ms[i] = delta;
        c->ring_frames[i] = c->frames_since_start;
        c->window_start = now;
        c->frames_since_start = 0;
        c->ring_index = (i + 1) % 8;
        delta = 0;
    }
    if (c->total_ms == 0) {
        return 0;
    }
    // Events every 20 ms close the first window at 140 ms with 7 counted: 7 / 0.14 gives 50.
    Uint32 ms = c->total_ms + delta;
    return (unsigned)((c->frames_since_start + c->total_frames) / (ms / 1000.0) + 0.5);
}
