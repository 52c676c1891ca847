// Perf: sample rings per stage, sorted only when the report is written.

#include "base/perf.h"

#include <SDL.h>

#include <algorithm>
#include <stdio.h>

namespace {

// About a minute of ticks; older samples are overwritten.
const int PERF_SAMPLES = 4096;

const char *const stage_names[PERF_STAGE_COUNT] = {"tick", "pack", "render_draw", "render_present"};

struct perf_ring {
    double ms[PERF_SAMPLES];
    uint64_t count;
};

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

void perf_stop(perf_stage stage, uint64_t start)
{
    if (!P.rings || start == 0 || stage < 0 || stage >= PERF_STAGE_COUNT) {
        return;
    }
    double ms = (double)(SDL_GetPerformanceCounter() - start) * 1000.0 / (double)SDL_GetPerformanceFrequency();
    perf_ring &r = P.rings[stage];
    r.ms[r.count % PERF_SAMPLES] = ms;
    r.count++;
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
            std::sort(r.ms, r.ms + n);
            fprintf(f, "%s median_ms=%.4f p90_ms=%.4f count=%llu\n", stage_names[s], n ? r.ms[n / 2] : 0.0,
                    n ? r.ms[(n * 9) / 10] : 0.0, (unsigned long long)r.count);
        }
        fclose(f);
    }
    SDL_free(P.report_path);
    SDL_free(P.rings);
    P.report_path = nullptr;
    P.rings = nullptr;
}
