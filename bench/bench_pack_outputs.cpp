// Packing sprite Hashes into the scene stream: 10,000 and 50,000 Hashes
// with place, size, path and colour per tick, and as many of the bunny
// sample's (Float places, two keys that are no sprite field), read by the native sprite
// dispatch exactly as the output walk reads a collection, against a plain C
// loop writing the same records from C structs into the same stream. Each
// figure is the best of a few rounds; the ratio is the cost of reading Ruby.

#include "base/engine_symbols.h"
#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_common.h"
#include "rubyext/core_gems.h"
#include "scene/draw_pass.h"
#include "scene/pack_object.h"
#include "scene/renderstream.h"

#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

static const int ROUNDS = 7;

// `update` (Ruby, or nullptr) runs before each round, untimed.
static double best_ruby(mrb_state *mrb, mrb_value list, const char *update)
{
    double best = 1e9;
    for (int r = 0; r < ROUNDS; r++) {
        if (update) {
            mrb_load_string(mrb, update);
        }
        current_renderstream->write_length = 0;
        double t0 = bench_seconds();
        pack_sprite_list(mrb, list);
        double t = bench_seconds() - t0;
        best = t < best ? t : best;
    }
    return best;
}

static double best_plain(const draw_sprite_record *records, int n)
{
    double best = 1e9;
    for (int r = 0; r < ROUNDS; r++) {
        current_renderstream->write_length = 0;
        double t0 = bench_seconds();
        for (int i = 0; i < n; i++) {
            draw_pass_write_sprite(current_renderstream, &records[i]);
        }
        double t = bench_seconds() - t0;
        best = t < best ? t : best;
    }
    return best;
}

int main()
{
    SDL_Init(0);
    threadstream_init();
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "bench_pack_outputs: the VM could not be booted\n");
        return 1;
    }
    intern_engine_symbols(mrb);
    pack_object_init(mrb, nullptr);
    current_renderstream = threadstream_allocate();

    // The colour Hashes hold Integers only; the bunny Hashes are the
    // sample's, with Float places and velocities that are no sprite keys,
    // and before each round get new Floats (of the same values) as the
    // sample's update leaves them: spread over the heap, not yet read.
    struct Case {
        const char *name;
        const char *hash;
        bool floats;
        const char *update;
    };
    const Case cases[] = {
        {"sprite Hashes", "{x: i, y: i %% 720, w: 16, h: 16, path: 'sprites/bunny.png', r: 255, g: 128, b: 0, a: 255}",
         false, nullptr},
        {"bunny Hashes ", "{x: i * 0.5, y: (i %% 720) * 0.5, w: 26, h: 37, path: 'sprites/bunny.png', dx: 1.5, dy: -2.5}",
         true,
         "$sprites.each { |b| b[:x] = b[:x] + 0.0; b[:y] = b[:y] + 0.0; b[:dy] = b[:dy] - 0.0; "
         "b[:dx] = -(-b[:dx]) }; nil"},
    };
    for (const Case &c : cases) {
        for (int n : {10000, 50000}) {
            char format[256], code[512];
            snprintf(format, sizeof format, "$sprites = Array.new(%%d) { |i| %s }", c.hash);
            snprintf(code, sizeof code, format, n);
            mrb_value list = mrb_load_string(mrb, code);
            if (mrb->exc || !mrb_array_p(list)) {
                fprintf(stderr, "bench_pack_outputs: setup raised\n");
                return 1;
            }
            draw_sprite_record *records = (draw_sprite_record *)calloc((size_t)n, sizeof *records);
            for (int i = 0; i < n; i++) {
                draw_pass_sprite_defaults(&records[i]);
                records[i].path = {"sprites/bunny.png", 17};
                if (c.floats) {
                    records[i].x = (float)(i * 0.5);
                    records[i].y = (float)((i % 720) * 0.5);
                    records[i].w = 26;
                    records[i].h = 37;
                } else {
                    records[i].x = (float)i;
                    records[i].y = (float)(i % 720);
                    records[i].w = records[i].h = 16;
                    records[i].g = 128;
                    records[i].b = 0;
                }
            }
            // Warm the stream to its full size once.
            best_plain(records, n);
            double ruby = best_ruby(mrb, list, c.update);
            uint64_t ruby_bytes = current_renderstream->write_length;
            double plain = best_plain(records, n);
            uint64_t plain_bytes = current_renderstream->write_length;
            printf("pack %6d %s: %7.1f ns/sprite; plain C loop %6.1f ns/sprite; ratio %.2fx%s\n", n, c.name,
                   ruby * 1e9 / n, plain * 1e9 / n, ruby / plain, ruby_bytes == plain_bytes ? "" : " (bytes differ!)");
            free(records);
        }
    }
    threadstream_free(current_renderstream);
    current_renderstream = nullptr;
    mrb_close(mrb);
    threadstream_quit();
    SDL_Quit();
    return 0;
}
