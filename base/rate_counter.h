// Counting events per second over the last second: a current window that
// closes every 125 ms or more, and a ring of the last eight closed windows.
// The clock starts at the first event, so the rate is always events over
// the time they took (never over the time before the first one), and no
// rate is given until one whole window has been measured: two frames
// presented 5 ms apart are no rate of 200 a second. The
// simulation counts its ticks with one, the frame step its rendered frames
// with another. Not locked: one thread per counter.
#pragma once

#include <SDL.h>

struct rate_counter {
    Uint32 window_start;
    Uint32 frames_since_start;
    Uint32 ring_ms[8], ring_frames[8];
    int ring_index;
    Uint32 total_ms, total_frames;
    // Set by the first event, which opens the first window.
    bool started;
};

// Counts one event at `now` (SDL milliseconds) and returns the rate over the
// ring and the current window, rounded to the nearest whole number; 0 until
// the first window has closed (125 ms or more after the first event). A
// zeroed counter is ready to use.
unsigned rate_counter_count(rate_counter *c, Uint32 now);
