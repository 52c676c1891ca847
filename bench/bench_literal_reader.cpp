// Reading saved state: FWX::Codegen.eval_hash over the inspect text of a
// state of 50,000 entries (Symbols of every shape, Strings with escapes,
// Floats, Integers, nested Hashes), against Hash#inspect writing that text
// in the same VM; and the pass that quotes Symbols for the parser over the
// same text, against the fast read. Each figure is the best of a few rounds.

#include "bench_ruby.h"
#include "bridge/ffi_codegen.h"
#include "bridge/literal_reader.h"

#include <stdio.h>

static const char setup_rb[] =
    "syms = %w[a a? b! c= <=> && $1 $_x @iv [] ==].map(&:to_sym)\n"
    "$value = (0...50_000).map do |i|\n"
    "  { syms[i % syms.size] => [i, i * 0.5, \"s#{i}\\n\\\"q\\\"\", nil, true], k: { :\"x y\" => -i } }\n"
    "end\n"
    "$text = $value.inspect\n"
    "def bench_write(v)\n"
    "  v.inspect.bytesize\n"
    "end\n"
    "def bench_read(t)\n"
    "  FWX::Codegen.eval_hash(t).size\n"
    "end\n";

int main()
{
    mrb_state *mrb = bench_open_vm({ffi_init_codegen}, setup_rb);
    if (!mrb) {
        return 1;
    }
    bool raised = false;
    mrb_int read = 0;
    double write = bench_best_call(mrb, "bench_write", "$value", 3, nullptr, &raised);
    double fast = bench_best_call(mrb, "bench_read", "$text", 5, &read, &raised);
    mrb_value text = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$text"));
    double pass = 1e30;
    int depth = 0;
    bool quoted = false;
    for (int round = 0; round < 5; round++) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value out;
        double t0 = bench_seconds();
        quoted = literal_quote_symbols(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), &out, &depth);
        double t = bench_seconds() - t0;
        mrb_gc_arena_restore(mrb, ai);
        pass = t < pass ? t : pass;
    }
    double bytes = (double)RSTRING_LEN(text);
    mrb_close(mrb);
    if (raised || read != 50000 || !quoted || depth != 3) {
        fprintf(stderr, "The save did not read back\n");
        return 1;
    }
    printf("literal reader, a save of 50,000 entries (%.1f MB):\n", bytes / 1e6);
    bench_report_against(36, "  eval_hash (fast reader), bytes:", bytes, "inspect writing it", write, fast);
    bench_report_against(36, "  quoting pass for the parser, bytes:", bytes, "the fast reader", fast, pass);
    return 0;
}
