// The per-sprite Numeric and Easing calls against the same arithmetic
// written inline, in the same VM: 100,000 frame indexes of a repeating
// animation (start.frame_index and the keyword form Numeric.frame_index)
// and clamps, and 10,000 eases (with
// a curve) and smooth_start curves. Each figure is the best of a few rounds.

#include "bench_ruby.h"

#include <stdio.h>

// Times Ruby methods in pairs, one calling an engine method and the other spelling out the same
// arithmetic in its loop, and prints how much longer the calls take. The Ruby source defines the
// pairs and the loop counts $many and $few. main loads it into one VM, times both sides of a pair
// with the same count and hands the two times to report. Kernel.tick_count is set to 30 before any
// timing because the inline ease reads it: for i = 15, x is (30 + 15) / 60.0 = 0.75 and r is
// 0.5625.
static const char setup_rb[] =
    // The one-time cost warning of Easing.ease goes out before the timing.
    "Kernel.tick_count = 30\n"
    "0.ease(60, :quad)\n"
    "def bench_frame_index_inline(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n\n"
    "    e = i - 0; len = 5 * 4\n"
    "    r = e < len ? (e / 5.0).floor % 4 : ((e - len) / 5.0).floor % 4\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_frame_index(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = 0.frame_index(4, 5, true, i); i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_frame_index_keywords(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n\n"
    "    r = Numeric.frame_index(start_at: 0, count: 4, hold_for: 5, repeat: true, tick_count: i)\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_clamp_inline(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = i < 10 ? 10 : (i > 90_000 ? 90_000 : i); i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_clamp(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = i.clamp(10, 90_000); i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_ease_inline(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n\n"
    "    s = -(i % 60); x = (Kernel.tick_count - s) / 60.0\n"
    "    x = 0 if x < 0; x = 1 if x > 1\n"
    "    r = x * x\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_ease(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = (-(i % 60)).ease(60, :quad); i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_smooth_start_inline(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n\n"
    "    perc = (i % 60) / 60.0\n"
    "    perc = 0 if perc < 0; perc = 1 if perc > 1\n"
    "    r = 0 + perc**2 * (1 - 0)\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_smooth_start(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = Easing.smooth_start(start_at: 0, duration: 60, tick_count: i % 60, power: 2); i += 1; end\n"
    "  r\n"
    "end\n"
    "$many = 100_000\n"
    "$few = 10_000\n";

static void report(const char *what, double calls, double inline_time, double call_time)
{
    // Rates come out per millisecond: 100,000 calls in 0.020 s print as 5,000 per ms.
    bench_report_against_inline(14, what, calls, inline_time, call_time);
}

int main()
{
    // The empty list means no natives beyond those bench_open_vm installs itself. On failure it
    // has already printed a message, so main only returns 1.
    mrb_state *mrb = bench_open_vm({}, setup_rb);
    if (!mrb) {
        return 1;
    }
    // The count given here must equal the global passed to the Ruby methods, since the rate is
    // worked out from this number and not from what the loop did.
    report("frame_index", 100000.0, bench_best_call(mrb, "bench_frame_index_inline", "$many", 5),
           bench_best_call(mrb, "bench_frame_index", "$many", 5));
    // The inline side is timed again rather than reused, so both times of this line are taken
    // close together.
    report("keyword form", 100000.0, bench_best_call(mrb, "bench_frame_index_inline", "$many", 5),
           bench_best_call(mrb, "bench_frame_index_keywords", "$many", 5));
    report("clamp", 100000.0, bench_best_call(mrb, "bench_clamp_inline", "$many", 5),
           bench_best_call(mrb, "bench_clamp", "$many", 5));
    // $few goes with 10,000 here; leaving $many in place would make the printed rates ten times
    // too low.
    report("ease", 10000.0, bench_best_call(mrb, "bench_ease_inline", "$few", 5),
           bench_best_call(mrb, "bench_ease", "$few", 5));
    report("smooth_start", 10000.0, bench_best_call(mrb, "bench_smooth_start_inline", "$few", 5),
           bench_best_call(mrb, "bench_smooth_start", "$few", 5));
    mrb_close(mrb);
    return 0;
}
