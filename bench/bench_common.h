// Timing helpers shared by the benchmarks.
#pragma once

#include <SDL.h>

// Seconds since an arbitrary start, from SDL's performance counter.
static inline double bench_seconds(void)
{
    return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency();
}
