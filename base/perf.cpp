// Perf: sample rings per stage, sorted only when the report is written.
// The rings hold the newest samples; the mean is over those kept.

#include "base/perf.h"

#include <SDL.h>

#include <algorithm>
#include <stdio.h>

namespace {

// About a minute of ticks; older samples are overwritten.
const int PERF_SAMPLES = 4096;

// Indexed by perf_stage, so the order must follow the enum. These names begin the report's lines.
const char *const stage_names[PERF_STAGE_COUNT] = {"tick", "pack", "render_draw", "render_present",
                                                    "render_frame"};

struct perf_ring {
    double ms[PERF_SAMPLES];
    // Samples ever added, not those kept. Modulo PERF_SAMPLES it is the next slot: sample 4097
    // overwrites slot 0.
    uint64_t count;
    // perf_mark's previous stamp; 0 before the first mark.
    uint64_t last_mark;
};

// Both pointers are set or both are null; a non-null `rings` is what switches timing on.
struct {
    char *report_path;
    perf_ring *rings;
} P;

} // namespace

void perf_init(void)
{
    const char *path = SDL_getenv("FWH_PERF_REPORT");
    if (!path || !*path || P.rings) {
        return;
    }
    // Zeroed memory gives each ring a count of 0 and no previous mark.
    P.rings = (perf_ring *)SDL_calloc(PERF_STAGE_COUNT, sizeof(perf_ring));
    P.report_path = P.rings ? SDL_strdup(path) : nullptr;
    if (!P.report_path) {
        SDL_free(P.rings);
        P.rings = nullptr;
    }
}

bool perf_enabled(void)
{
    return P.rings != nullptr;
}

uint64_t perf_start(void)
{
    return P.rings ? SDL_GetPerformanceCounter() : 0;
}

static void add_sample(perf_stage stage, uint64_t start, uint64_t end)
{
    double ms = (double)(end - start) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    perf_ring &r = P.rings[stage];
    r.ms[r.count % PERF_SAMPLES] = ms;
    r.count++;
}

void perf_stop(perf_stage stage, uint64_t start)
{
    // A zero `start` was taken while timings were off, so there is no interval to measure.
    if (!P.rings || start == 0 || stage < 0 || stage >= PERF_STAGE_COUNT) {
        return;
    }
    add_sample(stage, start, SDL_GetPerformanceCounter());
}

void perf_mark(perf_stage stage)
{
    if (!P.rings || stage < 0 || stage >= PERF_STAGE_COUNT) {
        return;
    }
    uint64_t now = SDL_GetPerformanceCounter();
    perf_ring &r = P.rings[stage];
    if (r.last_mark != 0) {
        add_sample(stage, r.last_mark, now);
    }
    r.last_mark = now;
}

void perf_quit(void)
{
    if (!P.rings) {
        return;
    }
    FILE *f = fopen(P.report_path, "w");
    if (f) {
        for (int s = 0; s < PERF_STAGE_COUNT; s++) {
            perf_ring &r = P.rings[s];
            int n = (int)std::min<uint64_t>(r.count, PERF_SAMPLES);
            // Sorting in place loses the age order, which is harmless because the rings are freed
            // below.
            std::sort(r.ms, r.ms + n);
            double sum = 0;
            for (int i = 0; i < n; i++) {
                sum += r.ms[i];
            }
            // With n = 10 the median is element 5 and the 90th percentile element 9. `count` may
            // exceed the samples behind the other figures.
            fprintf(f, "%s median_ms=%.4f p90_ms=%.4f count=%llu mean_ms=%.4f\n", stage_names[s],
                    n ? r.ms[n / 2] : 0.0, n ? r.ms[(n * 9) / 10] : 0.0, (unsigned long long)r.count,
                    n ? sum / n : 0.0);
        }
        fclose(f);
    }
    SDL_free(P.report_path);
    SDL_free(P.rings);
    P.report_path = nullptr;
    P.rings = nullptr;
}
