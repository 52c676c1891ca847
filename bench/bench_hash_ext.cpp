// Hash accessors (h.x, h.x = v) against the same reads and writes written
// h[:x] and h[:x] = v in the same VM, on 100,000 hashes with x, y, w, h;
// also a name defined at first use (speed), and reads against h.size, the
// cheapest native method call. Each figure is the best of a few rounds; the
// Ruby loop around the accesses is the same for every side.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_common.h"
#include "rubyext/core_gems.h"
#include "rubyext/hash_ext.h"

#include <mruby/compile.h>
#include <mruby/variable.h>

#include <stdio.h>

static const char setup_rb[] =
    "$hs = Array.new(100_000) { |i| {x: i, y: i, w: 1, h: 2, speed: 3} }\n"
    "$hs[0].speed; $hs[0].speed = 3\n"
    "def bench_index_read(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h[:x]; t = h[:y]; t = h[:w]; t = h[:h]; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_accessor_read(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h.x; t = h.y; t = h.w; t = h.h; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_size_call(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h.size; t = h.size; t = h.size; t = h.size; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_index_write(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h[:x] = i; h[:y] = i; h[:w] = i; h[:h] = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    "def bench_accessor_write(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h.x = i; h.y = i; h.w = i; h.h = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    "def bench_index_read_speed(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h[:speed]; t = h[:speed]; t = h[:speed]; t = h[:speed]; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_dynamic_read(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h.speed; t = h.speed; t = h.speed; t = h.speed; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_index_write_speed(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h[:speed] = i; h[:speed] = i; h[:speed] = i; h[:speed] = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    "def bench_dynamic_write(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h.speed = i; h.speed = i; h.speed = i; h.speed = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n";

static const double accesses = 100000.0 * 4;

// Best time of a few calls of the Ruby method `name` on $hs.
static double best_of(mrb_state *mrb, const char *name)
{
    mrb_value hs = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$hs"));
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    double best = 1e30;
    for (int round = 0; round < 7; round++) {
        int ai = mrb_gc_arena_save(mrb);
        double t0 = bench_seconds();
        mrb_funcall_argv(mrb, mrb_top_self(mrb), sym, 1, &hs);
        double t = bench_seconds() - t0;
        mrb_gc_arena_restore(mrb, ai);
        if (mrb->exc) {
            fprintf(stderr, "%s raised\n", name);
            mrb->exc = nullptr;
        }
        if (t < best) {
            best = t;
        }
    }
    return best;
}

static void report(const char *what, double base, double native)
{
    printf("%-22s %8.0f per ms (Hash#[]: %8.0f per ms), %.2fx the time of []\n", what,
           accesses / (native * 1e3), accesses / (base * 1e3), native / base);
}

int main()
{
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "Could not boot the VM\n");
        return 1;
    }
    ffi_init_hash_ext(mrb);
    mrb_load_string(mrb, setup_rb);
    if (mrb->exc) {
        fprintf(stderr, "Benchmark set-up raised\n");
        return 1;
    }
    double index_read = best_of(mrb, "bench_index_read");
    double accessor_read = best_of(mrb, "bench_accessor_read");
    report("native read x,y,w,h", index_read, accessor_read);
    // h[:x] is a VM opcode that reads the hash without a method call, so
    // reads are also set against the cheapest native method call there is.
    double size_call = best_of(mrb, "bench_size_call");
    printf("%-22s %8.0f per ms, %.2fx the time of h.size (a bare native call)\n", "native read x,y,w,h",
           accesses / (accessor_read * 1e3), accessor_read / size_call);
    report("native write x,y,w,h", best_of(mrb, "bench_index_write"), best_of(mrb, "bench_accessor_write"));
    report("dynamic read speed", best_of(mrb, "bench_index_read_speed"), best_of(mrb, "bench_dynamic_read"));
    report("dynamic write speed", best_of(mrb, "bench_index_write_speed"), best_of(mrb, "bench_dynamic_write"));
    mrb_close(mrb);
    return 0;
}
