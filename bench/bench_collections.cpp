// The collection fast paths against the interpreter's own methods in the
// same VM: Array.map, Array.each and Fn.map over 10,000 Integers against
// the interpreter's Array#map (__original_map__: the runtime replaces map)
// and Array#each with the same block, and String.split over
// 10,000 CSV lines against the interpreter's split (__original_split__), and
// String#split through the runtime's wrapper against the same.
// Each figure is the best of a few rounds of ten passes; the Ruby around
// the calls is the same for both sides.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_ruby.h"
#include "rubyext/array_ext.h"
#include "rubyext/core_gems.h"
#include "rubyext/fn.h"
#include "rubyext/string_ext.h"

#include <mruby/compile.h>
#include <mruby/variable.h>

#include <stdio.h>

static const char setup_rb[] =
    "$list = (0...10_000).to_a\n"
    "$lines = Array.new(10_000) { |i| \"#{i},player#{i},#{i * 0.5},,tag#{i % 7},#{i * 3},x\" }\n"
    "def bench_interp_map(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = a.__original_map__ { |e| e }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_array_map(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = Array.map(a) { |e| e }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_fn_map(a)\n"
    "  r = nil; k = 0\n"
    "  while k < 10; r = Fn.map(a) { |e| e }; k += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_interp_each(a)\n"
    "  t = 0; k = 0\n"
    "  while k < 10; a.each { |e| t = e }; k += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_array_each(a)\n"
    "  t = 0; k = 0\n"
    "  while k < 10; Array.each(a) { |e| t = e }; k += 1; end\n"
    "  t\n"
    "end\n"
    "def bench_interp_split(lines)\n"
    "  r = nil; k = 0\n"
    "  while k < 10\n"
    "    i = 0; n = lines.size\n"
    "    while i < n; r = lines[i].__original_split__(','); i += 1; end\n"
    "    k += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_string_split(lines)\n"
    "  r = nil; k = 0; str = String\n"
    "  while k < 10\n"
    "    i = 0; n = lines.size\n"
    "    while i < n; r = str.split(lines[i], ','); i += 1; end\n"
    "    k += 1\n"
    "  end\n"
    "  r\n"
    "end\n"
    "def bench_wrapped_split(lines)\n"
    "  String.define_method(:split, FWX::Runtime::STRING_SPLIT)\n"
    "  r = nil; k = 0\n"
    "  while k < 10\n"
    "    i = 0; n = lines.size\n"
    "    while i < n; r = lines[i].split(','); i += 1; end\n"
    "    k += 1\n"
    "  end\n"
    "  String.alias_method(:split, :__original_split__)\n"
    "  r\n"
    "end\n";

// Elements (or lines) handled per call of a bench method.
static const double per_call = 10000.0 * 10;

static void report(const char *what, const char *base_name, double base, double fast)
{
    bench_report_against(14, what, per_call, base_name, base, fast);
}

int main()
{
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "Could not boot the VM\n");
        return 1;
    }
    ffi_init_fn(mrb);
    ffi_init_array_ext(mrb);
    ffi_init_string_ext(mrb);
    mrb_load_string(mrb, setup_rb);
    if (mrb->exc) {
        fprintf(stderr, "Benchmark set-up raised\n");
        return 1;
    }
    double interp_map = bench_best_call(mrb, "bench_interp_map", "$list", 7);
    report("Array.map", "Array#map", interp_map, bench_best_call(mrb, "bench_array_map", "$list", 7));
    report("Fn.map", "Array#map", interp_map, bench_best_call(mrb, "bench_fn_map", "$list", 7));
    report("Array.each", "Array#each", bench_best_call(mrb, "bench_interp_each", "$list", 7),
           bench_best_call(mrb, "bench_array_each", "$list", 7));
    double interp_split = bench_best_call(mrb, "bench_interp_split", "$lines", 7);
    report("String.split", "String#split", interp_split, bench_best_call(mrb, "bench_string_split", "$lines", 7));
    // What a game's "a,b".split(",") costs once the ready ticks have put
    // the wrapper in (a Ruby method forwarding its arguments).
    report("wrapped split", "String#split", interp_split, bench_best_call(mrb, "bench_wrapped_split", "$lines", 7));
    mrb_close(mrb);
    return 0;
}
