// Bunnymark baselines and the engine's run of samples/bunnymark, side by
// side for 1,000, 10,000 and 50,000 bunnies:
// - the floor: a plain program drawing the same sprites with the same SDL
//   renderer (software, dummy video driver), with the update loop in C;
// - plain mruby: the sample's own update loop (app/bunnies.rb) run by our
//   mruby alone, pushing each bunny to an Array instead of drawing it.
// Each prints the median time per tick or frame over a fixed number of them.

#include "bench/bench_common.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int COUNTS[] = {1000, 10000, 50000};
const int FRAMES = 120;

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

} // namespace

int main(int, char **)
{
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_setenv("SDL_RENDER_DRIVER", "software", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    const std::string sample = FWH_BENCH_SAMPLES_DIR "/bunnymark";
    int w = 0, h = 0, comp = 0;
    unsigned char *pixels = stbi_load((sample + "/sprites/bunny.png").c_str(), &w, &h, &comp, 4);
    SDL_Window *window = SDL_CreateWindow("bunnymark floor", 0, 0, 1280, 720, SDL_WINDOW_HIDDEN);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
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

    printf("bunnymark (median ms per tick over %d)\n", FRAMES);
    printf("%8s %12s %12s\n", "bunnies", "floor draw", "plain mruby");
    for (int count : COUNTS) {
        double floor_ms = floor_draw_ms(renderer, texture, count);
        double mruby_ms = mruby_tick_ms(bunnies_rb, count);
        printf("%8d %12.3f %12.3f\n", count, floor_ms, mruby_ms);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
