// Timing Ruby methods in a benchmark's VM.
#pragma once

#include "bench_common.h"
#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "rubyext/core_gems.h"

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <stdio.h>

#include <initializer_list>

// A VM with the engine's image, the natives `inits` install, and the
// benchmark's own Ruby `setup_rb` loaded; nullptr (reported) on failure.
static inline mrb_state *bench_open_vm(std::initializer_list<void (*)(mrb_state *)> inits, const char *setup_rb)
{
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        mrb_value text = mrb && mrb->exc ? mrb_inspect(mrb, mrb_obj_value(mrb->exc)) : mrb_nil_value();
        fprintf(stderr, "Could not boot the VM: %s\n", mrb_string_p(text) ? RSTRING_PTR(text) : "no VM");
        return nullptr;
    }
    for (auto init : inits) {
        init(mrb);
    }
    mrb_load_string(mrb, setup_rb);
    if (mrb->exc) {
        fprintf(stderr, "Benchmark set-up raised\n");
        return nullptr;
    }
    return mrb;
}

// The best time in seconds of `rounds` calls of the top-level method `name`
// with the global variable `input` as its argument (none when nullptr). An
// exception is reported and cleared, and sets *raised (when given); when the
// last call answers an Integer, it goes to *result (when given).
static inline double bench_best_call(mrb_state *mrb, const char *name, const char *input, int rounds,
                                     mrb_int *result = nullptr, bool *raised = nullptr)
{
    mrb_value arg = input ? mrb_gv_get(mrb, mrb_intern_cstr(mrb, input)) : mrb_nil_value();
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    double best = 1e30;
    for (int round = 0; round < rounds; round++) {
        int ai = mrb_gc_arena_save(mrb);
        double t0 = bench_seconds();
        mrb_value r = mrb_funcall_argv(mrb, mrb_top_self(mrb), sym, input ? 1 : 0, &arg);
        double t = bench_seconds() - t0;
        if (mrb->exc) {
            fprintf(stderr, "%s raised\n", name);
            mrb->exc = nullptr;
            if (raised) {
                *raised = true;
            }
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
