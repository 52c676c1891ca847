// The per-entity geometry functions against the same formula written inline
// in Ruby, measured in the same run: 100,000 calls each of distance,
// angle_to and inside_rect? on Hash points and rects. Each wrapped function
// is also timed through its body alone, so the ratio shows what the rescue
// wrapper itself costs. Each figure is the best of a few rounds.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_ruby.h"
#include "rubyext/core_gems.h"
#include "rubyext/geometry.h"
#include "rubyext/hash_ext.h"

#include <mruby/compile.h>

#include <stdio.h>

// Times geometry calls by running Ruby loops inside one mruby VM and comparing the loop times. The
// Ruby text defines one method per variant, each making N calls on shared global hashes and
// differing only in the work inside the loop. main opens the VM with this text, then report looks
// the methods up by name, times them through best_of and prints the ratios. The inner rect lies
// within the outer one (x 600 to 680 in 580 to 780, y 340 to 380 in 300 to 400), so the inline
// version evaluates all four comparisons instead of stopping early.
static const char setup_rb[] =
    "G = FWX::Geometry\n"
    "$a = {x: 100, y: 200}\n"
    "$b = {x: 340.5, y: 18}\n"
    "$inner = {x: 600, y: 340, w: 80, h: 40}\n"
    "$outer = {x: 580, y: 300, w: 200, h: 100}\n"
    "N = 100_000\n"
    "def distance_module\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N; r = G.distance(a, b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def distance_body\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N; r = G.__distance_unwrapped__(a, b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def distance_inline\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N; dx = b.x - a.x; dy = b.y - a.y; r = Math.sqrt(dx * dx + dy * dy); i += 1; end\n"
    "  r\n"
    "end\n"
    "def angle_to_module\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N; r = G.angle_to(a, b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def angle_to_body\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N; r = G.__angle_unwrapped__(a, b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def angle_to_inline\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N\n"
    "    r = (Math::PI + Math.atan2(a.y - b.y, a.x - b.x)) * (180 / Math::PI) % 360\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def angle_to_instance\n"
    "  i = 0; a = $a; b = $b; r = nil\n"
    "  while i < N; r = a.angle_to(b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def inside_module\n"
    "  i = 0; a = $inner; b = $outer; r = nil\n"
    "  while i < N; r = G.inside_rect?(a, b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def inside_body\n"
    "  i = 0; a = $inner; b = $outer; r = nil\n"
    "  while i < N; r = G.__inside_rect_unwrapped__?(a, b); i += 1; end\n"
    "  r\n"
    "end\n"
    "def inside_inline\n"
    "  i = 0; a = $inner; b = $outer; r = nil\n"
    "  while i < N\n"
    "    aw = a.w; ah = a.h; bw = b.w; bh = b.h\n"
    "    al = a.x - (a.anchor_x || 0) * aw; ab = a.y - (a.anchor_y || 0) * ah\n"
    "    bl = b.x - (b.anchor_x || 0) * bw; bb = b.y - (b.anchor_y || 0) * bh\n"
    "    r = al >= bl && al + aw <= bl + bw && ab >= bb && ab + ah <= bb + bh\n"
    "    i += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def inside_instance\n"
    "  i = 0; a = $inner; b = $outer; r = nil\n"
    "  while i < N; r = a.inside_rect?(b); i += 1; end\n"
    "  r\n"
    "end\n";

// Best time of a few calls of the Ruby method `name`; false when it raised.
static bool best_of(mrb_state *mrb, const char *name, double *best)
{
    bool raised = false;
    *best = bench_best_call(mrb, name, nullptr, 5, nullptr, &raised);
    return !raised;
}

// Times one function's variants and prints a single line. `instance` may be null when there is no
// instance form to time. Returns false, with nothing printed, as soon as one variant raises.
static bool report(mrb_state *mrb, const char *label, const char *module, const char *body, const char *inline_,
                   const char *instance)
{
    double m, b, in, ins = 0.0;
    // The || chain stops at the first variant that raised, so the divisions below only use times
    // from runs that completed.
    if (!best_of(mrb, module, &m) || !best_of(mrb, body, &b) || !best_of(mrb, inline_, &in) ||
        (instance && !best_of(mrb, instance, &ins))) {
        return false;
    }
    // Times are seconds for a whole loop, so 100000 here must stay equal to N in the Ruby text:
    // 0.02 s prints as 200 ns per call. Loop overhead is part of every figure. The last ratio is
    // wrapped over body: 30 ms against 20 ms prints 1.50x, and 1.00x would mean the wrapper costs
    // nothing.
    printf("%-13s %7.1f ns per call (inline: %6.1f ns), %.2fx the inline formula; the body alone %.2fx, "
           "so the wrapper adds %.2fx",
           label, m * 1e9 / 100000, in * 1e9 / 100000, m / in, b / in, m / b);
    if (instance) {
        printf("; as an instance method %.2fx", ins / in);
    }
    printf("\n");
    return true;
}

int main()
{
    mrb_state *mrb = bench_open_vm({ffi_init_geometry, ffi_init_hash_ext}, setup_rb);
    if (!mrb) {
        return 1;
    }
    // A failed report skips the later ones, but the VM is still closed and the exit status becomes
    // 1.
    bool ok = report(mrb, "distance", "distance_module", "distance_body", "distance_inline", nullptr) &&
              report(mrb, "angle_to", "angle_to_module", "angle_to_body", "angle_to_inline", "angle_to_instance") &&
              report(mrb, "inside_rect?", "inside_module", "inside_body", "inside_inline", "inside_instance");
    mrb_close(mrb);
    return ok ? 0 : 1;
}
