// Font atlas under a label drawn every frame, as the scene interpreter draws
// one (glyphs cached at the logical and at the physical size, the width
// from the glyph records and kerning, one copy per glyph), into SDL's
// software renderer on the dummy video driver. Two labels, each on a fresh
// atlas of the engine's font.ttf:
//   fixed:   size 20 every frame (the baseline);
//   varying: size 20 + sin(t * 0.05) * 10, t the frame number, so that
//            nearly every frame asks for sizes never seen before.
// Frames run back to back; each window of 1,800 frames (30 seconds at 60
// frames a second) prints the median and 90th percentile time to draw the
// label and the process's resident memory, and the end prints the varying
// label's last median against the fixed label's and how far memory grew.
//   bench_fontatlas [frames]     (default 18000: five minutes of frames)

#include "render/fontatlas.h"

#include "bench_common.h"

#include <SDL.h>
#include <physfs.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#ifndef FWH_BENCH_DIST_DIR
#define FWH_BENCH_DIST_DIR "build/dist"
#endif

enum { WINDOW_FRAMES = 1800 };

static const char *const LABEL = "Score: 12345  Lives: 3  AV Wa";

static double resident_mb(void)
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(f);
    }
    return (double)resident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// One label as the interpreter draws it: logical size, then physical size
// (the dummy display letterboxes 1280x720 to 1024x576, a scale of 0.8).
static void draw_label(SDL_Renderer *r, fontatlas *font, const Uint32 *cps, int n, float size)
{
    fontatlas_cacheglyphs(font, cps, n, size);
    float width = 0;
    for (int i = 0; i < n; i++) {
        const fontatlas_glyph *g = fontatlas_find_glyph(font, cps[i], size);
        if (g) {
            width += g->advance + (i + 1 < n ? fontatlas_kerning(font, cps[i], cps[i + 1], size) : 0.0f);
        }
    }
    float px = size * 0.8f;
    fontatlas_cacheglyphs(font, cps, n, px);
    int line = 0;
    fontatlas_calcstringrect(font, "", nullptr, &line, px);
    float pen = 400 - width * 0.4f, baseline = 300 + truncf(font->ascent * fontatlas_scale(font, size)) * 0.8f;
    for (int i = 0; i < n; i++) {
        const fontatlas_glyph *g = fontatlas_find_glyph(font, cps[i], px);
        if (!g) {
            continue;
        }
        if (g->texture) {
            SDL_Rect src = {g->x, g->y, g->w, g->h};
            SDL_FRect dst = {pen + g->x0, baseline + g->y0 - line, (float)g->w, (float)g->h};
            SDL_SetTextureColorMod(g->texture, 255, 255, 255);
            SDL_RenderCopyF(r, g->texture, &src, &dst);
        }
        pen += g->advance + (i + 1 < n ? fontatlas_kerning(font, cps[i], cps[i + 1], px) : 0.0f);
    }
}

struct run_result {
    double last_median_ms, start_mb, end_mb;
};

static run_result run(const char *name, SDL_Renderer *r, int frames, bool varying)
{
    fontatlas *font = fontatlas_new(r, "font.ttf");
    if (!font) {
        fprintf(stderr, "no font: %s\n", SDL_GetError());
        exit(1);
    }
    std::vector<Uint32> cps;
    for (const char *p = LABEL; *p;) {
        cps.push_back(utf8codepoint(&p));
    }
    run_result out = {0, resident_mb(), 0};
    printf("%-8s %8s %10s %10s %10s\n", name, "frames", "median ms", "p90 ms", "RSS MB");
    std::vector<double> window;
    for (int t = 0; t < frames; t++) {
        float size = varying ? (float)(20 + sin(t * 0.05) * 10) : 20.0f;
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        double t0 = bench_seconds();
        draw_label(r, font, cps.data(), (int)cps.size(), size);
        SDL_RenderFlush(r);
        window.push_back((bench_seconds() - t0) * 1000.0);
        SDL_RenderPresent(r);
        if ((int)window.size() == WINDOW_FRAMES || t + 1 == frames) {
            std::sort(window.begin(), window.end());
            double median = window[window.size() / 2], p90 = window[window.size() * 9 / 10];
            printf("%-8s %8d %10.3f %10.3f %10.1f\n", "", t + 1, median, p90, resident_mb());
            out.last_median_ms = median;
            window.clear();
        }
    }
    out.end_mb = resident_mb();
    fontatlas_delete(font);
    return out;
}

int main(int argc, char **argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 18000;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !PHYSFS_init(argv[0]) || !PHYSFS_mount(FWH_BENCH_DIST_DIR, "/", 1)) {
        fprintf(stderr, "set-up failed: %s / %s\n", SDL_GetError(), PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return 1;
    }
    SDL_Window *w = SDL_CreateWindow("bench", 0, 0, 1024, 576, 0);
    SDL_Renderer *r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!r) {
        fprintf(stderr, "no renderer: %s\n", SDL_GetError());
        return 1;
    }
    run_result fixed = run("fixed", r, frames, false);
    run_result varying = run("varying", r, frames, true);
    printf("varying / fixed label, median draw time of the last window: %.2f (%.3f ms / %.3f ms)\n",
           varying.last_median_ms / fixed.last_median_ms, varying.last_median_ms, fixed.last_median_ms);
    printf("resident memory growth over the run: fixed %+.1f MB, varying %+.1f MB\n", fixed.end_mb - fixed.start_mb,
           varying.end_mb - varying.start_mb);
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    PHYSFS_deinit();
    SDL_Quit();
    return 0;
}
