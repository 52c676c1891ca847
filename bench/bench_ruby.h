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

// One line comparing a Ruby method with the same arithmetic written inline:
// `calls` calls each, their rates per ms and the ratio of their times, the
// label `what` padded to `width`.
static inline void bench_report_against_inline(int width, const char *what, double calls, double inline_time,
                                               double call_time)
{
    printf("%-*s %9.0f per ms (inline arithmetic: %9.0f per ms), %.1fx the time of inline\n", width, what,
           calls / (call_time * 1e3), calls / (inline_time * 1e3), call_time / inline_time);
}

// One line comparing `fast` with the baseline `base_name` (`base`), each
// handling `per_call` elements per call: their rates per ms and the ratio of
// their times, the label `what` padded to `width`.
static inline void bench_report_against(int width, const char *what, double per_call, const char *base_name,
                                        double base, double fast)
{
    printf("%-*s %8.0f per ms (%s: %8.0f per ms), %.2fx the time of %s\n", width, what, per_call / (fast * 1e3),
           base_name, per_call / (base * 1e3), fast / base, base_name);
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
