// The collision natives against baselines measured in the same run:
// 1,000,000 intersect_rect? calls from Ruby against a plain C loop doing the
// same test; find_all_intersect_rect of one rect over 1,000 against a Ruby
// loop of intersect_rect?; find_collisions of 1,000 random rects against a
// native all-pairs scan, and of 1,000 coincident zero-size rects;
// each_intersect_rect of 500 by 500 against a native all-pairs scan. Rects
// are Hashes with x, y, w, h; find_collisions is also timed on objects with
// x, y, w, h readers, whose identity hashing keeps the cost of the result's
// Hash keys out of the figure. Each figure is the best of a few rounds.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_ruby.h"
#include "rubyext/core_gems.h"
#include "rubyext/geometry.h"
#include "rubyext/hash_ext.h"

#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include <stdio.h>

#include <vector>

// The script builds the inputs as globals, and the bench methods loop over them and return a count
// that main prints beside the native scan's. The generator starts from a fixed seed, so every run
// gets the same rects: 7 steps to 1282168116, which makes the first x 1076. Its products stay
// below 2^62 and need 64-bit Integers. bench_intersect and bench_each ignore their argument and
// use globals of their own.
static const char setup_rb[] =
    "G = FWX::Geometry\n"
    "$seed = 7\n"
    "def rnd(n); $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed % n; end\n"
    "$one = {x: 600, y: 340, w: 80, h: 40}\n"
    "$other = {x: 620, y: 350, w: 80, h: 40}\n"
    "$rects = Array.new(1000) { {x: rnd(1280), y: rnd(720), w: 4 + rnd(40), h: 4 + rnd(40)} }\n"
    "$zeros = Array.new(1000) { |i| {x: 5, y: 5, w: 0, h: 0, id: i} }\n"
    "class Box\n"
    "  attr_reader :x, :y, :w, :h\n"
    "  def initialize(r); @x = r[:x]; @y = r[:y]; @w = r[:w]; @h = r[:h]; end\n"
    "end\n"
    "$boxes = $rects.map { |r| Box.new(r) }\n"
    "$zero_boxes = $zeros.map { |r| Box.new(r) }\n"
    "$a500 = $rects[0, 500]\n"
    "$b500 = $rects[500, 500]\n"
    "def bench_intersect(r)\n"
    "  i = 0; a = $one; b = $other\n"
    "  while i < 1_000_000; G.intersect_rect?(a, b); i += 1; end\n"
    "  i\n"
    "end\n"
    "def bench_find_all(r)\n"
    "  k = 0; out = nil\n"
    "  while k < 100; out = G.find_all_intersect_rect($one, r); k += 1; end\n"
    "  out.size\n"
    "end\n"
    "def bench_ruby_find_all(r)\n"
    "  k = 0; out = nil\n"
    "  while k < 100\n"
    "    out = []; i = 0; n = r.size; one = $one\n"
    "    while i < n; e = r[i]; out << e if !e.equal?(one) && G.intersect_rect?(one, e); i += 1; end\n"
    "    k += 1\n"
    "  end\n"
    "  out.size\n"
    "end\n"
    "def bench_collisions(r)\n"
    "  k = 0; out = nil\n"
    "  while k < 10; out = G.find_collisions(r); k += 1; end\n"
    "  out.size\n"
    "end\n"
    "def bench_each(r)\n"
    "  k = 0; n = 0\n"
    "  while k < 10; G.each_intersect_rect($a500, $b500) { |a, b| n += 1 }; k += 1; end\n"
    "  n\n"
    "end\n";

// Plain floats copied out of the VM before timing starts, so the native baselines pay for no Hash
// lookups.
struct bench_rect {
    float x, y, w, h;
};

// The key must be present and hold a number: whatever is not an Integer is read as a Float with no
// further check.
static float hash_float(mrb_state *mrb, mrb_value h, const char *key)
{
    mrb_value v = mrb_hash_get(mrb, h, mrb_symbol_value(mrb_intern_cstr(mrb, key)));
    return mrb_integer_p(v) ? (float)mrb_integer(v) : (float)mrb_float(v);
}

// The global must hold an Array of Hashes; the Box lists have no keys to look up. The result is a
// copy in the same order, so index i here is element i in Ruby.
static std::vector<bench_rect> read_rects(mrb_state *mrb, const char *global)
{
    mrb_value list = mrb_gv_get(mrb, mrb_intern_cstr(mrb, global));
    std::vector<bench_rect> out;
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        mrb_value h = RARRAY_PTR(list)[i];
        out.push_back({hash_float(mrb, h, "x"), hash_float(mrb, h, "y"), hash_float(mrb, h, "w"),
                       hash_float(mrb, h, "h")});
    }
    return out;
}

// The tolerance test of intersect_rect?, without anchors.
static bool overlap_tolerance(const bench_rect &a, const bench_rect &b, float t)
{
    // Both rects give up t at each edge, so they must share at least 2t on both axes. With t =
    // 0.1, a spanning 0 to 10 and b starting at 10 miss, as 10.1 > 9.9; b starting at 9.5 passes,
    // as 9.6 is not above 9.9.
    return !(b.x + t > a.x + a.w - t || a.x + t > b.x + b.w - t || b.y + t > a.y + a.h - t ||
             a.y + t > b.y + b.h - t);
}

// The closed test of the native tree.
static bool overlap_closed(const bench_rect &a, const bench_rect &b)
{
    // Touching edges count: 0 to 10 and 10 to 20 overlap, since 10 > 10 is false. Two zero-size
    // rects at the same point overlap too, which the tolerance test would reject.
    return !(a.x > b.x + b.w || b.x > a.x + a.w || a.y > b.y + b.h || b.y > a.y + a.h);
}

static volatile int bench_sink;

// Needs at least two entries in $rects, as the first two form the pair tested. They are read
// before the clock starts, and only the loop is timed.
static double c_intersect_loop(mrb_state *mrb)
{
    bench_rect pair[2];
    std::vector<bench_rect> one = read_rects(mrb, "$rects");
    pair[0] = one[0];
    pair[1] = one[1];
    // Larger than any real time, so the first round always replaces it. The minimum is kept
    // because interruptions can only make a round slower.
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        double t0 = bench_seconds();
        int hits = 0;
        for (int i = 0; i < 1000000; i++) {
            // Through the volatile sink, so the test is not hoisted.
            bench_sink = i;
            // The low bit of i swaps the operands: even passes test pair[0] against pair[1], odd
            // ones pair[1] against pair[0].
            hits += overlap_tolerance(pair[bench_sink & 1], pair[(bench_sink + 1) & 1], 0.1f);
        }
        double t = bench_seconds() - t0;
        bench_sink = hits;
        if (t < best) {
            best = t;
        }
    }
    return best;
}

// For each rect the first other one it overlaps, as find_collisions finds,
// by testing every pair: `rounds` passes.
static double c_all_pairs_first(const std::vector<bench_rect> &r, int rounds, int *found)
{
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        double t0 = bench_seconds();
        int n = 0;
        for (int k = 0; k < rounds; k++) {
            // Reset on each pass, so the count reported is that of one pass, as the Ruby side
            // returns the size of its last result only.
            n = 0;
            for (size_t i = 0; i < r.size(); i++) {
                for (size_t j = 0; j < r.size(); j++) {
                    // Without i != j each rect would find itself, as the closed test accepts a
                    // rect against itself.
                    if (i != j && overlap_closed(r[i], r[j])) {
                        n++;
                        // One partner is enough, so a rect adds at most one to n. On the
                        // coincident rects this makes the scan very cheap: rect 0 stops at j = 1
                        // and the others at j = 0, about 1,000 tests instead of a million.
                        break;
                    }
                }
            }
        }
        double t = bench_seconds() - t0;
        *found = n;
        if (t < best) {
            best = t;
        }
    }
    return best;
}

// Unlike c_all_pairs_first this has no early exit: each pass tests every rect of a against every
// rect of b, 250,000 tests for 500 by 500, and counts all the hits.
static double c_all_pairs(const std::vector<bench_rect> &a, const std::vector<bench_rect> &b, int rounds, int *pairs)
{
    double best = 1e30;
    for (int round = 0; round < 5; round++) {
        double t0 = bench_seconds();
        int n = 0;
        for (int k = 0; k < rounds; k++) {
            n = 0;
            for (const bench_rect &p : a) {
                for (const bench_rect &s : b) {
                    n += overlap_closed(p, s);
                }
            }
        }
        double t = bench_seconds() - t0;
        *pairs = n;
        if (t < best) {
            best = t;
        }
    }
    return best;
}

int main()
{
    mrb_state *mrb = bench_open_vm({ffi_init_geometry, ffi_init_hash_ext}, setup_rb);
    if (!mrb) {
        return 1;
    }

    double ruby = bench_best_call(mrb, "bench_intersect", "$rects", 5, nullptr);
    double c = c_intersect_loop(mrb);
    // Both loops make 1e6 tests, so dividing by the time in milliseconds gives tests per ms: 0.05
    // s is 50 ms, or 20,000 per ms.
    printf("intersect_rect?       %9.0f per ms (C loop: %9.0f per ms), %.1fx the time of the C loop\n",
           1e6 / (ruby * 1e3), 1e6 / (c * 1e3), ruby / c);

    mrb_int hits = 0;
    double native = bench_best_call(mrb, "bench_find_all", "$rects", 5, &hits);
    double loop = bench_best_call(mrb, "bench_ruby_find_all", "$rects", 5, nullptr);
    // Both Ruby methods repeat the search 100 times per call, hence the division by 100; the hits
    // are those of the last search.
    printf("find_all 1 x 1000     %9.2f ms per call (Ruby loop of intersect_rect?: %.2f ms), %.2fx the time of "
           "the loop; %lld hits\n",
           native * 1e3 / 100, loop * 1e3 / 100, native / loop, (long long)hits);

    std::vector<bench_rect> rects = read_rects(mrb, "$rects");
    int found = 0;
    mrb_int collided = 0;
    native = bench_best_call(mrb, "bench_collisions", "$rects", 5, &collided);
    // The 10 rounds match the ten passes in bench_collisions, so the ratio compares equal work;
    // change one and the other must follow, with the divisors below.
    double scan = c_all_pairs_first(rects, 10, &found);
    printf("find_collisions 1000  %9.3f ms per call (native all-pairs scan: %.3f ms), %.2fx the time of the scan; "
           "%lld collide (scan: %d)\n",
           native * 1e3 / 10, scan * 1e3 / 10, native / scan, (long long)collided, found);

    // The boxes carry the same coordinates as $rects, so the scan timed above still serves as
    // their baseline.
    native = bench_best_call(mrb, "bench_collisions", "$boxes", 5, &collided);
    printf("  the same as objects %9.3f ms per call, %.2fx the time of the scan; %lld collide\n", native * 1e3 / 10,
           native / scan, (long long)collided);

    std::vector<bench_rect> zeros = read_rects(mrb, "$zeros");
    native = bench_best_call(mrb, "bench_collisions", "$zeros", 5, &collided);
    // Replaces the scan time of the random rects, so both zero-size reports must come after this
    // line.
    scan = c_all_pairs_first(zeros, 10, &found);
    printf("find_collisions 1000 coincident zero-size %9.3f ms per call (native all-pairs scan: %.3f ms), %.2fx "
           "the time of the scan; %lld collide\n",
           native * 1e3 / 10, scan * 1e3 / 10, native / scan, (long long)collided);
    native = bench_best_call(mrb, "bench_collisions", "$zero_boxes", 5, &collided);
    printf("  the same as objects %9.3f ms per call, %.2fx the time of the scan; %lld collide\n", native * 1e3 / 10,
           native / scan, (long long)collided);

    // The same halves as $a500 and $b500 in the script, so the two pair counts can be compared.
    std::vector<bench_rect> a500(rects.begin(), rects.begin() + 500);
    std::vector<bench_rect> b500(rects.begin() + 500, rects.end());
    mrb_int yields = 0;
    native = bench_best_call(mrb, "bench_each", "$rects", 5, &yields);
    int pairs = 0;
    scan = c_all_pairs(a500, b500, 10, &pairs);
    // The block's counter runs on through all ten calls while the scan reports a single pass, so
    // the yields are divided by 10 before they are set against `pairs`.
    printf("each_intersect_rect 500 x 500 %9.3f ms per call (native all-pairs scan, no yields: %.3f ms), %.2fx the "
           "time of the scan; %lld pairs yielded (scan: %d)\n",
           native * 1e3 / 10, scan * 1e3 / 10, native / scan, (long long)(yields / 10), pairs);
    mrb_close(mrb);
    return 0;
}
