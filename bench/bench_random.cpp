// Drawing random numbers from Ruby: `rand` (Kernel) and `Random.rand`, both
// of which draw from `Random::DEFAULT`, against `Random#rand` on a generator
// held in a local, in the same VM and the same Ruby loop (a Float draw and
// an Integer draw each). Each figure is the best of a few rounds, less the
// cost of the same loop with no call, so the ratio is that of the calls.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_common.h"
#include "rubyext/core_gems.h"

#include <mruby/compile.h>

#include <stdio.h>

static const int ROUNDS = 9;
// Each side runs for about this long per round, whatever a call costs.
static const double ROUND_SECONDS = 0.05;

static const char setup_rb[] =
    "def bench_empty(n)\n"
    "  i = 0; t = 0\n"
    "  while i < n; t = i; i += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_instance(n)\n"
    "  r = Random.new(1); i = 0; t = 0\n"
    "  while i < n; t = r.rand; i += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_kernel(n)\n"
    "  i = 0; t = 0\n"
    "  while i < n; t = rand; i += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_class(n)\n"
    "  i = 0; t = 0\n"
    "  while i < n; t = Random.rand; i += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_instance_int(n)\n"
    "  r = Random.new(1); i = 0; t = 0\n"
    "  while i < n; t = r.rand(100); i += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_kernel_int(n)\n"
    "  i = 0; t = 0\n"
    "  while i < n; t = rand(100); i += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_class_int(n)\n"
    "  i = 0; t = 0\n"
    "  while i < n; t = Random.rand(100); i += 1; end\n"
    "  t\n"
    "end\n";

// Seconds for one run of the Ruby method `name` over `calls` draws.
static double run(mrb_state *mrb, mrb_sym sym, mrb_int calls)
{
    mrb_value n = mrb_int_value(mrb, calls);
    int ai = mrb_gc_arena_save(mrb);
    double t0 = bench_seconds();
    mrb_funcall_argv(mrb, mrb_top_self(mrb), sym, 1, &n);
    double t = bench_seconds() - t0;
    mrb_gc_arena_restore(mrb, ai);
    if (mrb->exc) {
        fprintf(stderr, "bench_random: %s raised\n", mrb_sym_name(mrb, sym));
        mrb->exc = nullptr;
    }
    return t;
}

// One side of the comparison: a Ruby method of setup_rb, the draws a
// round makes and its best seconds per draw so far.
struct side {
    const char *method;
    mrb_sym sym;
    mrb_int calls;
    double best;
};

// Sizes each side's rounds with a short trial, then runs the rounds in
// turn, every side once per round, so a burst of load elsewhere on the
// machine falls on all sides alike.
static void measure(mrb_state *mrb, side *sides, int count)
{
    for (int i = 0; i < count; i++) {
        side &s = sides[i];
        s.sym = mrb_intern_cstr(mrb, s.method);
        double trial = run(mrb, s.sym, 1000);
        s.calls = trial > 0 ? (mrb_int)(ROUND_SECONDS / (trial / 1000.0)) : 1000;
        s.calls = s.calls < 1000 ? 1000 : s.calls;
        s.best = 1e30;
    }
    for (int round = 0; round < ROUNDS; round++) {
        for (int i = 0; i < count; i++) {
            double t = run(mrb, sides[i].sym, sides[i].calls) / (double)sides[i].calls;
            sides[i].best = t < sides[i].best ? t : sides[i].best;
        }
    }
}

// Microseconds per draw of a side, the empty loop's pass taken out.
static double us(const side &s, const side &empty)
{
    double t = s.best - empty.best;
    return t > 0 ? t * 1e6 : 0.0;
}

static void report(const char *what, double instance, double kernel, double klass)
{
    printf("%-14s Random#rand %.4f us, rand %.4f us (%.2fx), Random.rand %.4f us (%.2fx)\n", what, instance,
           kernel, instance > 0 ? kernel / instance : 0.0, klass, instance > 0 ? klass / instance : 0.0);
}

int main()
{
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "bench_random: the VM could not be booted\n");
        return 1;
    }
    mrb_load_string(mrb, setup_rb);
    if (mrb->exc) {
        fprintf(stderr, "bench_random: set-up raised\n");
        return 1;
    }
    side sides[] = {
        {"bench_empty", 0, 0, 0},        {"bench_instance", 0, 0, 0},     {"bench_kernel", 0, 0, 0},
        {"bench_class", 0, 0, 0},        {"bench_instance_int", 0, 0, 0}, {"bench_kernel_int", 0, 0, 0},
        {"bench_class_int", 0, 0, 0},
    };
    measure(mrb, sides, (int)(sizeof sides / sizeof sides[0]));
    report("Float draw", us(sides[1], sides[0]), us(sides[2], sides[0]), us(sides[3], sides[0]));
    report("rand(100)", us(sides[4], sides[0]), us(sides[5], sides[0]), us(sides[6], sides[0]));
    mrb_close(mrb);
    return 0;
}
