// Bunnymark baselines and the engine's run of samples/bunnymark, side by
// side for 1,000, 10,000, 20,000 and 50,000 bunnies:
// - the floor: a plain program drawing the same sprites with the same SDL
//   renderer set up as the engine sets it up (a window fitted to the
//   display, drawing in 1280x720 logical units, nearest-neighbour scaling),
//   with the update loop in C, one frame every 1/60 s as the engine draws;
// - plain mruby: the sample's own update loop (app/bunnies.rb) run by our
//   mruby alone, pushing each bunny to an Array instead of drawing it;
// - the engine: the installed executable running a copy of the sample with
//   "--bunnies N", its stage timings and frame rate taken from
//   FWH_PERF_REPORT, its tick rate from the game's own report line and its
//   peak resident memory from the kernel.
// Each prints the median time per tick or frame over a fixed number of them,
// the best of three runs alternated with the others'.
// The floor and the engine run twice: with the software renderer on the
// dummy video driver, and, when xvfb-run is installed, with the OpenGL
// renderer (Mesa's, in software without a GPU) on an X server, where this
// program runs itself again under xvfb-run. The sample with one bunny gives
// the runtime's own Ruby per tick, as it runs and on warm caches. Then the sample's update loop
// with the engine's per-tick collection step, in mruby's default
// generational mode and in the engine VM's plain incremental one. Last, a
// 60-second run at 10,000 bunnies shows whether resident memory grows after
// the first 10 seconds.

#include "bench/bench_common.h"
#include "base/ruby_vm.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/gc.h>
#include <mruby/string.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <spawn.h>
#include <sys/resource.h>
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

const int COUNTS[] = {1000, 10000, 20000, 50000};
const int FRAMES = 120;
const int ENGINE_SECONDS = 5;
// The memory run: its length, its count, and when its first figure is read.
const int MEMORY_SECONDS = 60;
const int MEMORY_COUNT = 10000;
const double MEMORY_SETTLED_SECONDS = 10;
// How often the engine's resident memory is read during a run.
const Uint32 RSS_POLL_MS = 100;
// The argument under which this program draws the OpenGL rows on Xvfb.
const char OPENGL_CHILD_ARG[] = "--opengl-on-x";
// Simulations a tick in the one-sprite row's warm run.
const int ONE_SPRITE_SPEEDUP = 5;
// Runs of each collector mode.
const int GC_ROUNDS = 3;
// Alternated runs of the floor, the mruby baseline and the engine at each
// count of a renderer's table.
const int TABLE_ROUNDS = 3;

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
// Paced, each frame begins 1/60 s after the last, the thread sleeping in
// between as the engine's render thread does while it waits for a tick.
double floor_draw_ms(SDL_Renderer *renderer, SDL_Texture *texture, int count, bool paced)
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
        double end = bench_seconds();
        times.push_back((end - start) * 1000.0);
        if (paced) {
            double next = start + 1.0 / 60.0;
            while (next - bench_seconds() >= 0.002) {
                SDL_Delay(1);
            }
            while (next - bench_seconds() > 0) {
            }
        }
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

// One collector mode's figures over FRAMES ticks of the update loop, each
// followed by the collection step the engine runs once per tick.
struct GcRun {
    // The mean shows the collections that the median passes over.
    double median_ms = -1, mean_ms = 0;
    // The heap's most pages.
    size_t pages = 0;
};

GcRun gc_tick_run(const std::string &bunnies_rb, int count, bool engine_vm)
{
    GcRun r;
    mrb_state *mrb = engine_vm ? ruby_vm_open(nullptr) : mrb_open();
    if (!mrb) {
        return r;
    }
    std::string setup = bunnies_rb + "\n$list = Bunnies.spawn([], " + std::to_string(count) +
                        ")\n$out = []\n"
                        "def bench_step\n"
                        "  Bunnies.move($list)\n"
                        "  $out.clear\n"
                        "  $list.each { |b| $out << b }\n"
                        "  $out.length\n"
                        "end\n";
    mrb_load_string(mrb, setup.c_str());
    std::vector<double> times;
    double total = 0;
    for (int tick = 0; tick < FRAMES * 3 && !mrb->exc; tick++) {
        int ai = mrb_gc_arena_save(mrb);
        double start = bench_seconds();
        mrb_funcall(mrb, mrb_top_self(mrb), "bench_step", 0);
        mrb_incremental_gc(mrb);
        double ms = (bench_seconds() - start) * 1000.0;
        mrb_gc_arena_restore(mrb, ai);
        size_t pages = 0;
        for (mrb_heap_page *p = mrb->gc.heaps; p; p = p->next) {
            pages++;
        }
        r.pages = std::max(r.pages, pages);
        times.push_back(ms);
        total += ms;
    }
    if (mrb->exc) {
        mrb_print_error(mrb);
    } else {
        r.median_ms = median(times);
        r.mean_ms = total / (double)times.size();
    }
    mrb_close(mrb);
    return r;
}

struct EngineRun {
    bool ok = false;
    // Median ms of the stages, and the game's ticks per second.
    double tick = 0, pack = 0, draw = 0, present = 0, rate = 0;
    // The render thread's frames per second, from its mean frame period.
    double frames = 0;
    // Resident memory in kB: the peak, the first reading at least
    // MEMORY_SETTLED_SECONDS into the run, the last before the game's report
    // line and the most between those two (0 when the run was shorter).
    long peak_kb = 0, settled_kb = 0, end_kb = 0, most_after_settled_kb = 0;
};

double report_field(const std::string &report, const std::string &stage, const std::string &field)
{
    std::string key = "\n" + stage + " ";
    size_t line = ("\n" + report).find(key);
    if (line == std::string::npos) {
        return -1;
    }
    size_t end = report.find('\n', line);
    std::string text = report.substr(line, end == std::string::npos ? std::string::npos : end - line);
    size_t at = text.find(" " + field + "=");
    return at == std::string::npos ? -1 : atof(text.c_str() + at + field.size() + 2);
}

double report_value(const std::string &report, const std::string &stage)
{
    return report_field(report, stage, "median_ms");
}

// The process's resident memory in kB, 0 when it cannot be read.
long resident_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return 0;
}

// The update loop and the per-tick step under both collector modes.
void run_gc_modes(const std::string &sample)
{
    const std::string bunnies_rb = read_text(sample + "/app/bunnies.rb");
    printf("\nthe update loop plus the per-tick collection step in mruby alone, ms per tick over %d ticks "
           "(the best of %d alternated runs)\n",
           FRAMES * 3, GC_ROUNDS);
    printf("%8s | %-26s | %-26s | %9s\n", "", "generational (mruby's)", "incremental (the engine's)", "");
    printf("%8s | %8s %8s %8s | %8s %8s %8s | %9s\n", "bunnies", "median", "mean", "pages", "median", "mean",
           "pages", "mean gain");
    for (int count : {10000, 20000}) {
        // Alternated and the best of each kept: other load only slows a run.
        GcRun g, i;
        for (int round = 0; round < GC_ROUNDS; round++) {
            GcRun a = gc_tick_run(bunnies_rb, count, false), b = gc_tick_run(bunnies_rb, count, true);
            g = round == 0 || a.mean_ms < g.mean_ms ? a : g;
            i = round == 0 || b.mean_ms < i.mean_ms ? b : i;
        }
        printf("%8d | %8.3f %8.3f %8zu | %8.3f %8.3f %8zu | %8.2fx\n", count, g.median_ms, g.mean_ms, g.pages,
               i.median_ms, i.mean_ms, i.pages, i.mean_ms > 0 ? g.mean_ms / i.mean_ms : 0.0);
    }
    fflush(stdout);
}

extern "C" char **environ;

// Runs the installed engine on a copy of the sample in a scratch directory,
// so that nothing is written into the source tree.
// With a speedup above 1 the game runs that many simulations a tick, for as
// many game seconds more, so that the run takes as long.
EngineRun engine_run(const std::string &sample, int count, int seconds, int speedup = 1)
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
    // FWH_BENCH_DIST_DIR names another installation, to compare two builds.
    const char *dist = SDL_getenv("FWH_BENCH_DIST_DIR");
    std::string exe = std::string(dist && *dist ? dist : FWH_BENCH_DIST_DIR) + "/fenwhistle";
    std::string count_text = std::to_string(count), seconds_text = std::to_string(seconds * speedup),
                speedup_text = std::to_string(speedup);
    char *argv[] = {(char *)exe.c_str(),         (char *)game.c_str(),         (char *)"--bunnies",
                    (char *)count_text.c_str(),  (char *)"--seconds",          (char *)seconds_text.c_str(),
                    (char *)"--speedup",         (char *)speedup_text.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) == 0) {
        // Resident memory is read while the game runs, until it prints its
        // report line (quitting frees memory, which is not the game's use).
        double started = bench_seconds();
        bool reported = false;
        struct rusage usage;
        SDL_zero(usage);
        for (;;) {
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done != 0) {
                if (done == pid) {
                    r.peak_kb = usage.ru_maxrss;
                }
                break;
            }
            long rss = resident_kb(pid);
            reported = reported || read_text(out_path).find("bunnymark: ") != std::string::npos;
            if (rss > 0 && !reported) {
                r.end_kb = rss;
                if (bench_seconds() - started >= MEMORY_SETTLED_SECONDS) {
                    r.settled_kb = r.settled_kb ? r.settled_kb : rss;
                    r.most_after_settled_kb = std::max(r.most_after_settled_kb, rss);
                }
            }
            SDL_Delay(RSS_POLL_MS);
        }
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
        double frame_ms = report_field(report, "render_frame", "mean_ms");
        r.frames = frame_ms > 0 ? 1000.0 / frame_ms : 0;
    } else {
        fprintf(stderr, "engine run with %d bunnies failed (status %d):\n%s\n", count, status, out.c_str());
    }
    std::filesystem::remove_all(scratch, error);
    return r;
}

// The better figures of two engine runs: the lower stage times (interpreting
// and presenting from one run, as the render ratio adds them), the higher
// rates, and the higher peak memory.
EngineRun engine_best(const EngineRun &a, const EngineRun &b)
{
    if (!a.ok || !b.ok) {
        return a.ok ? a : b;
    }
    EngineRun r = a;
    r.tick = std::min(a.tick, b.tick);
    r.pack = std::min(a.pack, b.pack);
    if (b.draw + b.present < a.draw + a.present) {
        r.draw = b.draw;
        r.present = b.present;
    }
    r.rate = std::max(a.rate, b.rate);
    r.frames = std::max(a.frames, b.frames);
    r.peak_kb = std::max(a.peak_kb, b.peak_kb);
    return r;
}

struct Floor_setup {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    int window_w = 0, window_h = 0;
};

// The floor's window, renderer and bunny texture. The software renderer is
// asked for by name; otherwise the renderer is made as the engine makes it
// (accelerated with vsync, as its default settings ask), and the window is
// shown as the engine's is.
bool floor_setup(const std::string &sample, bool software, Floor_setup *f)
{
    int w = 0, h = 0, comp = 0;
    unsigned char *pixels = stbi_load((sample + "/sprites/bunny.png").c_str(), &w, &h, &comp, 4);
    engine_window_size(&f->window_w, &f->window_h);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    f->window = SDL_CreateWindow("bunnymark floor", 0, 0, f->window_w, f->window_h,
                                 software ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    if (f->window && software) {
        f->renderer = SDL_CreateRenderer(f->window, -1, SDL_RENDERER_SOFTWARE);
    } else if (f->window) {
        f->renderer = SDL_CreateRenderer(f->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        f->renderer = f->renderer ? f->renderer : SDL_CreateRenderer(f->window, -1, SDL_RENDERER_ACCELERATED);
        f->renderer = f->renderer ? f->renderer : SDL_CreateRenderer(f->window, -1, 0);
    }
    if (f->renderer) {
        SDL_RenderSetLogicalSize(f->renderer, 1280, 720);
    }
    f->texture = f->renderer ? SDL_CreateTexture(f->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                                 w, h)
                             : nullptr;
    if (!pixels || !f->texture) {
        fprintf(stderr, "bunnymark floor set-up failed: %s\n", pixels ? SDL_GetError() : "bunny.png");
        stbi_image_free(pixels);
        return false;
    }
    SDL_UpdateTexture(f->texture, nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(f->texture, SDL_BLENDMODE_BLEND);
    stbi_image_free(pixels);
    return true;
}

void floor_teardown(Floor_setup *f)
{
    SDL_DestroyTexture(f->texture);
    SDL_DestroyRenderer(f->renderer);
    SDL_DestroyWindow(f->window);
}

double mb(long kb)
{
    return (double)kb / 1024.0;
}

// One table: the floor and the engine at every count, with the mruby
// baseline for the software renderer.
void run_table(const std::string &sample, bool software)
{
    Floor_setup f;
    if (!floor_setup(sample, software, &f)) {
        return;
    }
    SDL_RendererInfo info;
    SDL_zero(info);
    SDL_GetRendererInfo(f.renderer, &info);
    const std::string bunnies_rb = read_text(sample + "/app/bunnies.rb");
    printf("\n%s renderer on the %s video driver; the floor and the engine draw 1280x720 units into a %dx%d "
           "window\n",
           info.name, SDL_GetCurrentVideoDriver(), f.window_w, f.window_h);
    printf("%8s %10s %10s | %10s %10s %10s %10s | %8s %8s %8s | %9s %9s\n", "bunnies", "floor", software ? "mruby" : "",
           "game ruby", "packing", "interpret", "present", "ticks/s", "frames/s", "peak MB", "render /",
           software ? "ruby /" : "");
    printf("%8s %10s %10s | %10s %10s %10s %10s | %8s %8s %8s | %9s %9s\n", "", "draw", software ? "update" : "", "",
           "", "", "", "", "", "", "floor", software ? "mruby" : "");
    int highest = 0;
    for (int count : COUNTS) {
        // Other load on the machine only slows a run, so each figure is the
        // best of alternated runs: the floor and the engine then meet the
        // same quiet moments.
        double floor_ms = 0, mruby_ms = 0;
        EngineRun e;
        for (int round = 0; round < TABLE_ROUNDS; round++) {
            double floor_round = floor_draw_ms(f.renderer, f.texture, count, true);
            floor_ms = round == 0 ? floor_round : std::min(floor_ms, floor_round);
            if (software) {
                double mruby_round = mruby_tick_ms(bunnies_rb, count);
                mruby_ms = round == 0 ? mruby_round : std::min(mruby_ms, mruby_round);
            }
            e = engine_best(e, engine_run(sample, count, ENGINE_SECONDS));
        }
        char mruby_text[32] = "";
        char ruby_ratio[32] = "";
        if (software) {
            snprintf(mruby_text, sizeof mruby_text, "%.3f", mruby_ms);
            snprintf(ruby_ratio, sizeof ruby_ratio, "%.2fx", e.tick / mruby_ms);
        }
        if (!e.ok) {
            printf("%8d %10.3f %10s | engine run failed\n", count, floor_ms, mruby_text);
            continue;
        }
        printf("%8d %10.3f %10s | %10.3f %10.3f %10.3f %10.3f | %8.1f %8.1f %8.1f | %8.2fx %9s\n", count, floor_ms,
               mruby_text, e.tick, e.pack, e.draw, e.present, e.rate, e.frames, mb(e.peak_kb),
               (e.draw + e.present) / floor_ms, ruby_ratio);
        // The runtime refuses a tick within 16 ms of the last one it took, so a
        // steady 60 Hz loop shows a little under 60.
        if (e.rate >= 57.5) {
            highest = count;
        }
    }
    printf("highest count holding 60 ticks a second: %d\n", highest);
    fflush(stdout);
    floor_teardown(&f);
}

// The path of an executable named `name` on PATH, or "".
std::string find_on_path(const char *name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Runs this program again under xvfb-run for the OpenGL table; its rows go
// straight to this program's output.
void run_opengl_table_on_x(void)
{
    std::string xvfb_run = find_on_path("xvfb-run");
    if (xvfb_run.empty()) {
        printf("\nno OpenGL table: xvfb-run is not installed\n");
        return;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        printf("\nno OpenGL table: cannot find this program's path\n");
        return;
    }
    self[n] = '\0';
    fflush(stdout);
    SDL_setenv("SDL_VIDEODRIVER", "x11", 1);
    SDL_setenv("SDL_RENDER_DRIVER", "opengl", 1);
    char *argv[] = {(char *)xvfb_run.c_str(), (char *)"-a", (char *)"-s", (char *)"-screen 0 1280x720x24", self,
                    (char *)OPENGL_CHILD_ARG, nullptr};
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, xvfb_run.c_str(), nullptr, nullptr, argv, environ) == 0) {
        waitpid(pid, &status, 0);
    }
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_setenv("SDL_RENDER_DRIVER", "software", 1);
    if (status != 0) {
        printf("the OpenGL table under xvfb-run ended with status %d\n", status);
    }
}

// The sample with a single bunny: the game's Ruby stage is then the
// runtime's own Ruby per tick (the tick chain, input ageing, outputs
// clearing, the collection step) around a tick that moves and draws one
// sprite, a solid and a label.
// The tick is the first work after the thread's sleep, so on a machine whose
// idle cores lose their caches (a virtual machine's, for one) most of its
// time is memory. The same work again within a tick is not: the game asks
// for several simulations a tick, and the extra time for each is the
// runtime's Ruby (and the one sprite's packing) on warm caches.
void run_one_sprite(const std::string &sample)
{
    EngineRun e, sped;
    for (int round = 0; round < TABLE_ROUNDS; round++) {
        e = engine_best(e, engine_run(sample, 1, ENGINE_SECONDS));
        sped = engine_best(sped, engine_run(sample, 1, ENGINE_SECONDS, ONE_SPRITE_SPEEDUP));
    }
    if (!e.ok || !sped.ok) {
        printf("\none-sprite run failed\n");
        return;
    }
    printf("\none sprite (the sample with 1 bunny, software renderer, headless, the best of %d runs): game ruby "
           "%.3f ms per tick (median), packing %.3f ms, %.1f ticks/s; at %d simulations a tick, %.3f ms a tick, so "
           "%.3f ms for each further simulation (warm caches)\n",
           TABLE_ROUNDS, e.tick, e.pack, e.rate, ONE_SPRITE_SPEEDUP, sped.tick,
           (sped.tick - e.tick) / (ONE_SPRITE_SPEEDUP - 1));
}

// The long run at one count, for resident memory after it settled.
void run_memory(const std::string &sample)
{
    EngineRun e = engine_run(sample, MEMORY_COUNT, MEMORY_SECONDS);
    if (!e.ok || e.settled_kb == 0) {
        printf("\nmemory run with %d bunnies failed\n", MEMORY_COUNT);
        return;
    }
    double growth = (double)(e.end_kb - e.settled_kb) * 100.0 / (double)e.settled_kb;
    printf("\nresident memory, %d bunnies for %d s (software renderer, headless): %.1f MB at %.0f s, %.1f MB at the "
           "end (%+.1f%%), at most %.1f MB in between; peak %.1f MB; %.1f ticks/s, %.1f frames/s\n",
           MEMORY_COUNT, MEMORY_SECONDS, mb(e.settled_kb), MEMORY_SETTLED_SECONDS, mb(e.end_kb), growth,
           mb(e.most_after_settled_kb), mb(e.peak_kb), e.rate, e.frames);
}

// The software floor at every count, drawn back to back and paced.
void run_floor_both_ways(const std::string &sample)
{
    Floor_setup f;
    if (!floor_setup(sample, true, &f)) {
        return;
    }
    for (int count : COUNTS) {
        for (int round = 0; round < TABLE_ROUNDS; round++) {
            double back_to_back = floor_draw_ms(f.renderer, f.texture, count, false);
            double paced = floor_draw_ms(f.renderer, f.texture, count, true);
            printf("%8d bunnies: %.3f ms back to back, %.3f ms paced\n", count, back_to_back, paced);
        }
    }
    floor_teardown(&f);
}

} // namespace

int main(int argc, char **argv)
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
    // Each of these runs one part alone: the software table, the collector
    // table, the one-sprite row, the memory run, the software floor drawn
    // back to back and paced, and the OpenGL table (this program run again
    // under xvfb-run).
    const struct {
        const char *name;
        void (*run)(const std::string &sample);
    } parts[] = {{"--software", [](const std::string &sample) { run_table(sample, true); }},
                 {"--gc", run_gc_modes}, {"--one-sprite", run_one_sprite}, {"--memory", run_memory},
                 {"--floor", run_floor_both_ways},
                 {OPENGL_CHILD_ARG, [](const std::string &sample) { run_table(sample, false); }}};
    for (const auto &part : parts) {
        if (argc > 1 && SDL_strcmp(argv[1], part.name) == 0) {
            part.run(sample);
            SDL_Quit();
            return 0;
        }
    }
    printf("bunnymark: median ms per tick or frame (baselines over %d ticks, the engine over a %d-second run),\n"
           "each the best of %d alternated runs; render / floor is the engine's interpreting plus presenting over\n"
           "the floor's drawing, one frame every 1/60 s as the engine's render thread draws\n",
           FRAMES, ENGINE_SECONDS, TABLE_ROUNDS);
    run_table(sample, true);
    run_one_sprite(sample);
    run_opengl_table_on_x();
    run_gc_modes(sample);
    run_memory(sample);
    SDL_Quit();
    return 0;
}
