// Pushing 10,000 sprite Hashes a tick, as a bunnymark does: one by one with
// `args.outputs.sprites << h` against `a << h` on a plain Array in the same
// VM, then the whole list in one `<<` against Array#concat. The collection's
// previous acceptance, all in Ruby, runs beside the natives (a subclass
// carrying it) to show what they save. Each figure is the best of a few ticks; the
// Ruby loop around the pushes is the same for every side.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_common.h"
#include "rubyext/core_gems.h"
#include "rubyext/outputs_ext.h"

#include <mruby/compile.h>
#include <mruby/variable.h>

#include <stdio.h>

// Measures what it costs to add 10,000 Hashes to a sprite collection, singly and as one list,
// against a plain Array. RubyAcceptance is included in a subclass, so its << hides the inherited
// one, while $native uses the parent class directly. A single Hash goes through __push__ and
// add_dwim to __append__; a list that is not itself resolved but whose elements all are goes to
// __append_all__ in one step. Each bench method clears its collection first and answers its
// length, which best_of checks before it trusts a time. main takes all the times of a group before
// printing, because the lines share a baseline.
static const char setup_rb[] =
    "module RubyAcceptance\n"
    "  def __push__(o)\n"
    "    $perf_counter_outputs_push_count = ($perf_counter_outputs_push_count || 0) + 1\n"
    "    return self if o.nil? || o == false\n"
    "    if o.is_a?(Hash) || o.is_a?(Array) || !o.is_a?(Enumerable)\n"
    "      add_dwim(o)\n"
    "    else\n"
    "      add_dwim(o.to_a)\n"
    "    end\n"
    "    self\n"
    "  end\n"
    "  def <<(o)\n"
    "    __push__(o)\n"
    "  end\n"
    "  def add_dwim(o)\n"
    "    return self if o.nil?\n"
    "    examined = o\n"
    "    unless o.is_a?(Hash) || o.is_a?(Struct)\n"
    "      return self if o.is_a?(ValueType)\n"
    "      count = if o.is_a?(Array)\n"
    "                o.length\n"
    "              elsif o.is_a?(Enumerable)\n"
    "                examined = o.to_a\n"
    "                examined.length\n"
    "              else\n"
    "                1\n"
    "              end\n"
    "      return self if count == 0\n"
    "    end\n"
    "    if __ruby_resolved__(examined)\n"
    "      __append__(o)\n"
    "    elsif examined.is_a?(Array)\n"
    "      if examined.all? { |e| __ruby_resolved__(e) }\n"
    "        __append_all__(examined)\n"
    "      elsif array_primitive?(examined)\n"
    "        mark_and_id!(examined)\n"
    "        __append__(examined)\n"
    "      else\n"
    "        examined.each { |e| add_dwim(e) }\n"
    "      end\n"
    "    else\n"
    "      __append__(o)\n"
    "    end\n"
    "    self\n"
    "  end\n"
    "  def __ruby_resolved__(o)\n"
    "    return true if o.is_a?(Hash) || o.is_a?(FWX::OpenEntity) || o.is_a?(Struct)\n"
    "    return true if o.class.method_defined?(:draw_override)\n"
    "    marker = o.primitive_marker\n"
    "    !marker.nil? && marker != :pending\n"
    "  end\n"
    "end\n"
    "class RubySprites < FWX::SpritesOutputsArray\n"
    "  include RubyAcceptance\n"
    "end\n"
    "$hs = Array.new(10_000) { |i| {x: i % 1254, y: i % 683, w: 26, h: 37, path: 'sprites/bunny.png'} }\n"
    "$native = FWX::SpritesOutputsArray.new\n"
    "$ruby = RubySprites.new\n"
    "$plain = []\n"
    "def bench_push(c)\n"
    "  c.clear\n"
    "  hs = $hs; i = 0; n = hs.size\n"
    "  while i < n\n"
    "    c << hs[i]; i += 1\n"
    "  end\n"
    "  c.length\n"
    "end\n"
    "def bench_list(c)\n"
    "  c.clear\n"
    "  c << $hs\n"
    "  c.length\n"
    "end\n"
    "def bench_concat(c)\n"
    "  c.clear\n"
    "  c.concat($hs)\n"
    "  c.length\n"
    "end\n";

// Must match the size of $hs in the Ruby set-up and the length best_of expects, or the printed
// rates are wrong.
static const double pushes = 10000.0;

// Best time of a few calls of the Ruby method `name` on the global `target`.
static double best_of(mrb_state *mrb, const char *name, const char *target)
{
    // The collection and the method's symbol are looked up once, ahead of the rounds, so neither
    // look-up is part of a measured time.
    mrb_value c = mrb_gv_get(mrb, mrb_intern_cstr(mrb, target));
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    double best = 1e30;
    // The smallest of 31 times is kept, so rounds slowed by garbage collection or other load on
    // the machine drop out as long as one round runs undisturbed.
    for (int round = 0; round < 31; round++) {
        // Values handed back to C stay in mruby's GC arena until it is restored; without the save
        // and restore, every round would leave more objects alive.
        int ai = mrb_gc_arena_save(mrb);
        double t0 = bench_seconds();
        mrb_value n = mrb_funcall_argv(mrb, mrb_top_self(mrb), sym, 1, &c);
        double t = bench_seconds() - t0;
        mrb_gc_arena_restore(mrb, ai);
        // The exception is cleared so that it is not still pending when the next measurement calls
        // into the VM. The 0.0 returned here marks a failed measurement, not a time.
        if (mrb->exc) {
            fprintf(stderr, "%s(%s) raised\n", name, target);
            mrb->exc = nullptr;
            return 0.0;
        }
        // A round counts only if the collection ends with exactly 10,000 elements. A list stored
        // as a single element, for example, would answer 1 and be rejected instead of looking very
        // fast.
        if (!mrb_integer_p(n) || mrb_integer(n) != 10000) {
            fprintf(stderr, "%s(%s) did not add 10,000 elements\n", name, target);
            return 0.0;
        }
        if (t < best) {
            best = t;
        }
    }
    return best;
}

static void report(const char *what, double t, double base, const char *base_name)
{
    // Times arrive in seconds: t = 0.002 with base = 0.001 prints 2.000 ms per tick, 5000 per ms
    // and 2.00x.
    printf("%-34s %8.3f ms per tick, %8.0f per ms, %.2fx the time of %s\n", what, t * 1e3, pushes / (t * 1e3),
           t / base, base_name);
}

int main()
{
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "Could not boot the VM\n");
        return 1;
    }
    // Has to come before the set-up script, which subclasses and instantiates
    // FWX::SpritesOutputsArray.
    ffi_init_outputs(mrb);
    mrb_load_string(mrb, setup_rb);
    // mrb_load_string does not stop the C code when the script raises; the error is left in
    // mrb->exc and has to be checked here.
    if (mrb->exc) {
        fprintf(stderr, "Benchmark set-up raised\n");
        return 1;
    }
    printf("10,000 sprite Hashes pushed one by one:\n");
    // All three collections receive the same Hash objects from $hs, so the times differ by the <<
    // each class provides and not by the data.
    double plain = best_of(mrb, "bench_push", "$plain");
    double native = best_of(mrb, "bench_push", "$native");
    double ruby = best_of(mrb, "bench_push", "$ruby");
    // The baseline is reported against itself and so reads 1.00x.
    report("Array#<<", plain, plain, "Array#<<");
    report("outputs.sprites << (native)", native, plain, "Array#<<");
    report("outputs.sprites << (all Ruby)", ruby, plain, "Array#<<");
    // Below 1 means the native side is faster: 0.25x is a quarter of the Ruby time.
    printf("%-34s %.2fx the time of the all-Ruby acceptance\n", "native", native / ruby);

    printf("The same 10,000 Hashes as one list:\n");
    // $plain still holds the Hashes of the earlier runs, but bench_concat clears it at the start
    // of each round. Array needs a method of its own here, since << with a list would add it as
    // one element.
    double concat = best_of(mrb, "bench_concat", "$plain");
    double native_list = best_of(mrb, "bench_list", "$native");
    double ruby_list = best_of(mrb, "bench_list", "$ruby");
    report("Array#concat", concat, concat, "Array#concat");
    report("outputs.sprites << list (native)", native_list, concat, "Array#concat");
    report("outputs.sprites << list (all Ruby)", ruby_list, concat, "Array#concat");
    printf("%-34s %.2fx the time of the all-Ruby acceptance\n", "native", native_list / ruby_list);
    mrb_close(mrb);
    return 0;
}
