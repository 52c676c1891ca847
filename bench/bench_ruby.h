// Timing Ruby methods in a benchmark's VM.
#pragma once

#include "bench_common.h"

#include <mruby.h>
#include <mruby/variable.h>

#include <stdio.h>

// The best time in seconds of `rounds` calls of the top-level method `name`
// with the global variable `input` as its argument. An exception is
// reported and cleared; when the last call answers an Integer, it goes to
// *result (when given).
static inline double bench_best_call(mrb_state *mrb, const char *name, const char *input, int rounds,
                                     mrb_int *result = nullptr)
{
    mrb_value arg = mrb_gv_get(mrb, mrb_intern_cstr(mrb, input));
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    double best = 1e30;
    for (int round = 0; round < rounds; round++) {
        int ai = mrb_gc_arena_save(mrb);
        double t0 = bench_seconds();
        mrb_value r = mrb_funcall_argv(mrb, mrb_top_self(mrb), sym, 1, &arg);
        double t = bench_seconds() - t0;
        if (mrb->exc) {
            fprintf(stderr, "%s raised\n", name);
            mrb->exc = nullptr;
        } else if (result && mrb_integer_p(r)) {
            *result = mrb_integer(r);
        }
        mrb_gc_arena_restore(mrb, ai);
        if (t < best) {
            best = t;
        }
    }
    return best;
}
