// Bunnymark baselines and the engine's run of samples/bunnymark, side by
// side for 1,000, 10,000 and 50,000 bunnies:
// - the floor: a plain program drawing the same sprites with the same SDL
//   renderer (software, dummy video driver) set up as the engine sets it up
//   (a window fitted to the display, drawing in 1280x720 logical units,
//   nearest-neighbour scaling), with the update loop in C;
// - plain mruby: the sample's own update loop (app/bunnies.rb) run by our
//   mruby alone, pushing each bunny to an Array instead of drawing it;
// - the engine: the installed executable running a copy of the sample with
//   "--bunnies N", headless, its stage timings taken from FWH_PERF_REPORT
//   and its tick rate from the game's own report line.
// Each prints the median time per tick or frame over a fixed number of them.

#include "bench/bench_common.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int COUNTS[] = {1000, 10000, 50000};
const int FRAMES = 120;
const int ENGINE_SECONDS = 5;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Bunny {
    float x, y, dx, dy;
};

// The same steps as app/bunnies.rb, in C.
struct Floor {
    unsigned long seed = 12345;
    float unit()
    {
        seed = (seed * 1103515245UL + 12345UL) % 2147483648UL;
        return (float)seed / 2147483648.0f;
    }
    void move(std::vector<Bunny> &bunnies)
    {
        const float max_x = 1280 - 26, max_y = 720 - 37;
        for (Bunny &b : bunnies) {
            float x = b.x + b.dx, y = b.y + b.dy, dy = b.dy - 0.5f;
            if (x > max_x) {
                b.dx = -b.dx;
                x = max_x;
            } else if (x < 0) {
                b.dx = -b.dx;
                x = 0;
            }
            if (y < 0) {
                dy = -dy * 0.85f;
                y = 0;
                if (unit() > 0.5f) {
                    dy += unit() * 6;
                }
            } else if (y > max_y) {
                dy = 0;
                y = max_y;
            }
            b.x = x;
            b.y = y;
            b.dy = dy;
        }
    }
};

// Median milliseconds of clearing, drawing every bunny and presenting.
double floor_draw_ms(SDL_Renderer *renderer, SDL_Texture *texture, int count)
{
    Floor f;
    std::vector<Bunny> bunnies((size_t)count);
    for (Bunny &b : bunnies) {
        b = {0, 720 - 37, f.unit() * 8 + 1, f.unit() * -5};
    }
    std::vector<double> times;
    for (int frame = 0; frame < FRAMES; frame++) {
        f.move(bunnies);
        double start = bench_seconds();
        SDL_SetRenderDrawColor(renderer, 60, 120, 170, 255);
        SDL_RenderClear(renderer);
        for (const Bunny &b : bunnies) {
            // y up in game coordinates, down in the renderer's.
            SDL_FRect dst = {b.x, 720 - b.y - 37, 26, 37};
            SDL_RenderCopyF(renderer, texture, nullptr, &dst);
        }
        SDL_RenderPresent(renderer);
        times.push_back((bench_seconds() - start) * 1000.0);
    }
    return median(times);
}

// The engine's window for a 1280x720 game: the largest of that shape that
// fits the display (1024x576 on the dummy driver's 1024x768).
void engine_window_size(int *w, int *h)
{
    *w = 1280;
    *h = 720;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        if (*w >= bounds.w) {
            *h = (int)((float)bounds.w / ((float)*w / (float)*h));
            *w = bounds.w;
        }
        if (*h >= bounds.h) {
            *w = (int)((float)bounds.h / ((float)*h / (float)*w));
            *h = bounds.h;
        }
    }
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Median milliseconds of one tick of the sample's update loop in mruby
// alone: move every bunny, then push each to a fresh Array.
double mruby_tick_ms(const std::string &bunnies_rb, int count)
{
    mrb_state *mrb = mrb_open();
    if (!mrb) {
        return -1;
    }
    std::string setup = bunnies_rb +
                        "\n$list = Bunnies.spawn([], " + std::to_string(count) +
                        ")\n"
                        "def bench_step\n"
                        "  Bunnies.move($list)\n"
                        "  out = []\n"
                        "  $list.each { |b| out << b }\n"
                        "  out.length\n"
                        "end\n";
    mrb_load_string(mrb, setup.c_str());
    std::vector<double> times;
    for (int tick = 0; tick < FRAMES && !mrb->exc; tick++) {
        int ai = mrb_gc_arena_save(mrb);
        double start = bench_seconds();
        mrb_funcall(mrb, mrb_top_self(mrb), "bench_step", 0);
        times.push_back((bench_seconds() - start) * 1000.0);
        mrb_gc_arena_restore(mrb, ai);
    }
    double result = mrb->exc ? -1 : median(times);
    if (mrb->exc) {
        mrb_print_error(mrb);
    }
    mrb_close(mrb);
    return result;
}

struct EngineRun {
    bool ok = false;
    // Median ms of the stages, and the game's ticks per second.
    double tick = 0, pack = 0, draw = 0, present = 0, rate = 0;
};

double report_value(const std::string &report, const std::string &stage)
{
    size_t at = report.find(stage + " median_ms=");
    return at == std::string::npos ? -1 : atof(report.c_str() + at + stage.size() + 11);
}

extern "C" char **environ;

// Runs the installed engine on a copy of the sample in a scratch directory,
// so that nothing is written into the source tree.
EngineRun engine_run(const std::string &sample, int count, int seconds)
{
    EngineRun r;
    char scratch[] = "/tmp/fwh-bunnymark-XXXXXX";
    if (!mkdtemp(scratch)) {
        return r;
    }
    std::string game = std::string(scratch) + "/bunnymark";
    std::string report_path = std::string(scratch) + "/perf.txt";
    std::string out_path = std::string(scratch) + "/out.txt";
    std::error_code error;
    std::filesystem::copy(sample, game, std::filesystem::copy_options::recursive, error);
    if (error) {
        fprintf(stderr, "could not copy %s: %s\n", sample.c_str(), error.message().c_str());
        return r;
    }
    SDL_setenv("FWH_PERF_REPORT", report_path.c_str(), 1);
    std::string exe = FWH_BENCH_DIST_DIR "/fenwhistle";
    std::string count_text = std::to_string(count), seconds_text = std::to_string(seconds);
    char *argv[] = {(char *)exe.c_str(), (char *)game.c_str(), (char *)"--bunnies", (char *)count_text.c_str(),
                    (char *)"--seconds", (char *)seconds_text.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    SDL_setenv("FWH_PERF_REPORT", "", 1);
    std::string report = read_text(report_path), out = read_text(out_path);
    size_t line = out.find("bunnymark: ");
    size_t rate_at = line == std::string::npos ? line : out.find(" bunnies, ", line);
    if (status == 0 && rate_at != std::string::npos) {
        r.ok = true;
        r.rate = atof(out.c_str() + rate_at + 10);
        r.tick = report_value(report, "tick");
        r.pack = report_value(report, "pack");
        r.draw = report_value(report, "render_draw");
        r.present = report_value(report, "render_present");
    } else {
        fprintf(stderr, "engine run with %d bunnies failed (status %d):\n%s\n", count, status, out.c_str());
    }
    std::filesystem::remove_all(scratch, error);
    return r;
}

} // namespace

int main(int, char **)
{
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_setenv("SDL_RENDER_DRIVER", "software", 0);
    // The engine opens an audio device; headless, OpenAL Soft's null one.
    SDL_setenv("ALSOFT_DRIVERS", "null", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    const std::string sample = FWH_BENCH_SAMPLES_DIR "/bunnymark";
    int w = 0, h = 0, comp = 0;
    unsigned char *pixels = stbi_load((sample + "/sprites/bunny.png").c_str(), &w, &h, &comp, 4);
    int window_w = 0, window_h = 0;
    engine_window_size(&window_w, &window_h);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    SDL_Window *window = SDL_CreateWindow("bunnymark floor", 0, 0, window_w, window_h, SDL_WINDOW_HIDDEN);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (renderer) {
        SDL_RenderSetLogicalSize(renderer, 1280, 720);
    }
    SDL_Texture *texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h) : nullptr;
    if (!pixels || !texture) {
        fprintf(stderr, "bunnymark floor set-up failed: %s\n", pixels ? SDL_GetError() : "bunny.png");
        return 1;
    }
    SDL_UpdateTexture(texture, nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    stbi_image_free(pixels);
    const std::string bunnies_rb = read_text(sample + "/app/bunnies.rb");

    printf("bunnymark: median ms per tick (baselines over %d ticks, the engine over a %d-second run);\n"
           "the floor and the engine draw 1280x720 units into a %dx%d window\n",
           FRAMES, ENGINE_SECONDS, window_w, window_h);
    printf("%8s %10s %10s | %10s %10s %10s %10s %8s | %12s %12s\n", "bunnies", "floor", "mruby", "game ruby",
           "packing", "interpret", "present", "ticks/s", "pack+draw /", "ruby /");
    printf("%8s %10s %10s | %10s %10s %10s %10s %8s | %12s %12s\n", "", "draw", "update", "", "", "", "", "",
           "floor", "mruby");
    int highest = 0;
    for (int count : COUNTS) {
        double floor_ms = floor_draw_ms(renderer, texture, count);
        double mruby_ms = mruby_tick_ms(bunnies_rb, count);
        EngineRun e = engine_run(sample, count, ENGINE_SECONDS);
        if (!e.ok) {
            printf("%8d %10.3f %10.3f | engine run failed\n", count, floor_ms, mruby_ms);
            continue;
        }
        printf("%8d %10.3f %10.3f | %10.3f %10.3f %10.3f %10.3f %8.1f | %11.2fx %11.2fx\n", count, floor_ms,
               mruby_ms, e.tick, e.pack, e.draw, e.present, e.rate, (e.pack + e.draw + e.present) / floor_ms, e.tick / mruby_ms);
        // The runtime refuses a tick within 16 ms of the last one it took, so a
        // steady 60 Hz loop shows a little under 60.
        if (e.rate >= 57.5) {
            highest = count;
        }
    }
    printf("highest count holding 60 ticks a second: %d\n", highest);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
