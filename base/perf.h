// Perf: per-tick and per-frame timings of the engine's own stages (the game's
// Ruby, output packing, the renderer's interpreting and presenting) and the
// render thread's frame period, kept only when the environment variable
// FWH_PERF_REPORT names a file. At shutdown the median, the 90th percentile,
// the count and the mean of each stage are written there, one line a stage;
// the benchmarks read it. Each stage is written by one thread only
// (simulation or main).
#pragma once

#include <stdint.h>

enum perf_stage {
    // The runtime's tick (__sdl_tick__, the game's tick within it) and the
    // GC step after it.
    PERF_TICK,
    // Packing args.outputs into the scene stream, after the tick.
    PERF_PACK,
    // Interpreting a new scene (main thread). Renderers may only queue the
    // drawing here and carry it out when presenting.
    PERF_RENDER_DRAW,
    // Presenting the frame of a new scene (main thread).
    PERF_RENDER_PRESENT,
    // From one presented frame of a new scene to the next (main thread):
    // 1000 / its mean is the render thread's frame rate.
    PERF_RENDER_FRAME,
    PERF_STAGE_COUNT,
};

// Reads FWH_PERF_REPORT; when unset every other call does nothing.
void perf_init(void);
// True while timings are kept.
bool perf_enabled(void);
// A performance-counter stamp, 0 when timings are off.
uint64_t perf_start(void);
// Adds the time since `start` (from perf_start) to the stage.
void perf_stop(perf_stage stage, uint64_t start);
// Adds the time since the stage's previous mark; the first mark only starts
// the clock.
void perf_mark(perf_stage stage);
// Writes the report (when enabled) and forgets every sample.
void perf_quit(void);
