// Nil punning: arming nil as an open entity's nil read does, then calling
// the armed nil (its `+`, handed to the handler and counted), 100,000
// times, against 100,000 ordinary calls on nil (`nil.to_i`) in the same VM;
// arming alone, the cost of every nil read, is printed too.
// Arming now swaps what the handler sees; the figure for arming by defining
// the handler pair afresh each time (two closures and a method-cache flush
// per arming) is printed beside it. Each figure is the best of a few rounds.

#include "bench_ruby.h"

#include <stdio.h>

static const char setup_rb[] =
    "$h = {}\n"
    "$c = {}\n"
    "def bench_ordinary\n"
    "  i = 0; r = nil\n"
    "  while i < 100_000; r = nil.to_i; i += 1; end\n"
    "  r\n"
    "end\n"
    "def bench_arm_only\n"
    "  h = $h; c = $c; i = 0\n"
    "  while i < 100_000; nil.assign_method_missing(h, :score, c); i += 1; end\n"
    "  i\n"
    "end\n"
    "def bench_armed\n"
    "  h = $h; c = $c; i = 0\n"
    "  while i < 100_000\n"
    "    nil.assign_method_missing(h, :score, c)\n"
    "    nil + 1\n"
    "    c.clear\n"
    "    i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    // Arming as it was: the pair defined again on every read.
    "def bench_redefine(h, c)\n"
    "  NilClass.send(:define_method, :method_missing) do |m, *args, &block|\n"
    "    NilClassFalseClass.__armed_call__(self, h, :score, c, m, args, block)\n"
    "  end\n"
    "  NilClass.send(:define_method, :__check_thrash__!) do |m, args|\n"
    "    NilClassFalseClass.__armed_check__(self, h, :score, c, m, args)\n"
    "  end\n"
    "  $nil_class_method_missing_assigned = true\n"
    "end\n"
    "def bench_arm_redefined_only\n"
    "  h = $h; c = $c; i = 0\n"
    "  while i < 100_000; bench_redefine(h, c); i += 1; end\n"
    "  i\n"
    "end\n"
    "def bench_armed_redefined\n"
    "  h = $h; c = $c; i = 0\n"
    "  while i < 100_000\n"
    "    bench_redefine(h, c)\n"
    "    nil + 1\n"
    "    c.clear\n"
    "    i += 1\n"
    "  end\n"
    "  i\n"
    "end\n";

int main()
{
    mrb_state *mrb = bench_open_vm({}, setup_rb);
    if (!mrb) {
        return 1;
    }
    bool raised = false;
    double ordinary = bench_best_call(mrb, "bench_ordinary", nullptr, 5, nullptr, &raised);
    double arm_only = bench_best_call(mrb, "bench_arm_only", nullptr, 5, nullptr, &raised);
    double armed = bench_best_call(mrb, "bench_armed", nullptr, 5, nullptr, &raised);
    double arm_redefined = bench_best_call(mrb, "bench_arm_redefined_only", nullptr, 3, nullptr, &raised);
    double redefined = bench_best_call(mrb, "bench_armed_redefined", nullptr, 3, nullptr, &raised);
    mrb_close(mrb);
    if (raised) {
        return 1;
    }
    printf("nil punning, 100,000 each:\n");
    printf("  ordinary nil.to_i:          %8.2f ms\n", ordinary * 1e3);
    printf("  arm only:                   %8.2f ms  (%.1fx the ordinary calls)\n", arm_only * 1e3,
           arm_only / ordinary);
    printf("  arm + armed nil + 1:        %8.2f ms  (%.1fx the ordinary calls)\n", armed * 1e3, armed / ordinary);
    printf("  arm by redefining:          %8.2f ms  (%.1fx the swapping arming)\n", arm_redefined * 1e3,
           arm_redefined / arm_only);
    printf("  arm by redefining + call:   %8.2f ms  (%.1fx the swapping arming + call)\n", redefined * 1e3,
           redefined / armed);
    return 0;
}
