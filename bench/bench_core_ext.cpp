// The runtime's replacements of Array#map, #reject and #map_with_index and
// Hash#merge against the interpreter's own methods, kept as
// __original_map__, __original_reject__ and __original_merge__, in the same
// VM: map, reject and map_with_index over 10,000 Integers, and 10,000
// merges of a small primitive Hash. For map, handing the block to the
// native Array.map is measured too: it is faster, but a `return` inside the
// block would then leave only the block, so Array#map keeps its Ruby loop.
// Each figure is the best of a few rounds of ten passes.

#include "bench_ruby.h"
#include "rubyext/array_ext.h"
#include "rubyext/hash_ext.h"

#include <stdio.h>

static const char setup_rb[] =
    "$list = (0...10_000).to_a\n"
    "$rects = Array.new(10_000) { |i| { x: i, y: i, w: 10, h: 10 } }\n"
    "class Array\n"
    "  def __bench_native_map__(&block)\n"
    "    return __original_map__ unless block\n"
    "    Array.map(self, &block)\n"
    "  end\n"
    "end\n"
    "def bench_original_map(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.__original_map__ { |e| e }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_map(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.map { |e| e }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_native_map(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.__bench_native_map__ { |e| e }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_original_reject(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.__original_reject__ { |e| (e & 1) == 1 }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_reject(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.reject { |e| (e & 1) == 1 }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_original_map_with_index(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.__original_map__.with_index { |e, i| i }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_map_with_index(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.map_with_index { |e, i| i }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_original_merge(rects)\n"
    "  r = nil; k = 0; extra = { r: 255, g: 0, b: 0 }\n"
    "  while k < 10\n"
    "    i = 0; n = rects.size\n"
    "    while i < n; r = rects[i].__original_merge__(extra); i += 1; end\n"
    "    k += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_merge(rects)\n"
    "  r = nil; k = 0; extra = { r: 255, g: 0, b: 0 }\n"
    "  while k < 10\n"
    "    i = 0; n = rects.size\n"
    "    while i < n; r = rects[i].merge(extra); i += 1; end\n"
    "    k += 1\n"
    "  end\n"
    "  r\n"
    "end\n";

// Elements (or merges) handled per call of a bench method.
static const double per_call = 10000.0 * 10;

static void report(const char *what, const char *base_name, double base, double fast)
{
    bench_report_against(16, what, per_call, base_name, base, fast);
}

int main()
{
    mrb_state *mrb = bench_open_vm({ffi_init_array_ext, ffi_init_hash_ext}, setup_rb);
    if (!mrb) {
        return 1;
    }
    double original_map = bench_best_call(mrb, "bench_original_map", "$list", 7);
    report("Array#map", "__original_map__", original_map, bench_best_call(mrb, "bench_map", "$list", 7));
    report("via Array.map", "__original_map__", original_map, bench_best_call(mrb, "bench_native_map", "$list", 7));
    report("Array#reject", "__original_reject__", bench_best_call(mrb, "bench_original_reject", "$list", 7),
           bench_best_call(mrb, "bench_reject", "$list", 7));
    report("map_with_index", "map.with_index", bench_best_call(mrb, "bench_original_map_with_index", "$list", 7),
           bench_best_call(mrb, "bench_map_with_index", "$list", 7));
    report("Hash#merge", "__original_merge__", bench_best_call(mrb, "bench_original_merge", "$rects", 7),
           bench_best_call(mrb, "bench_merge", "$rects", 7));
    mrb_close(mrb);
    return 0;
}
