// Layout#rect, called for each interface element every tick, against the
// same cell arithmetic written inline, in the same VM: 100,000 rects with no
// options and with a few (row, col, w, h and a dx). Each figure is the best
// of a few rounds.

#include "bench_ruby.h"

#include <stdio.h>

static const char setup_rb[] =
    "$l = FWX::Layout.new(1280, 720, 16, 9, :landscape)\n"
    "def bench_inline_plain(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n\n"
    "    x = 0 + 18 + 52 * 0; y = 0 + 720 - 47 - 52 * 1 + 1; w = 48; h = 48\n"
    "    r = { x: x, y: y, w: w, h: h, center_x: x + w / 2, center_y: y + h / 2, "
    "center: { x: x + w / 2, y: y + h / 2 } }\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_rect_plain(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = $l.rect; i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_inline_options(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n\n"
    "    row = i % 12; col = i % 24\n"
    "    x = 0 + 18 + 52 * col + 3; y = 0 + 720 - 47 - 52 * (row + 1) + 1; w = 4 + 48 * 2; h = 48\n"
    "    r = { x: x, y: y, w: w, h: h, center_x: x + w / 2, center_y: y + h / 2, "
    "center: { x: x + w / 2, y: y + h / 2 } }\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_rect_options(n)\n"
    "  r = nil; i = 0\n"
    "  while i < n; r = $l.rect(row: i % 12, col: i % 24, w: 2, h: 1, dx: 3); i += 1; end\n"
    "  r\n"
    "end\n"
    "$many = 100_000\n";

static void report(const char *what, double calls, double inline_time, double call_time)
{
    bench_report_against_inline(18, what, calls, inline_time, call_time);
}

int main()
{
    mrb_state *mrb = bench_open_vm({}, setup_rb);
    if (!mrb) {
        return 1;
    }
    report("rect, no options", 100000.0, bench_best_call(mrb, "bench_inline_plain", "$many", 5),
           bench_best_call(mrb, "bench_rect_plain", "$many", 5));
    report("rect, a few", 100000.0, bench_best_call(mrb, "bench_inline_options", "$many", 5),
           bench_best_call(mrb, "bench_rect_options", "$many", 5));
    mrb_close(mrb);
    return 0;
}
