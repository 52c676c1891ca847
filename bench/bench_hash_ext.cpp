// Hash accessors (h.x, h.x = v) against the same reads and writes written
// h[:x] and h[:x] = v in the same VM, on 100,000 hashes with x, y, w, h;
// also a name defined at first use (speed), and reads against h.size, the
// cheapest native method call. Each figure is the best of a few rounds; the
// Ruby loop around the accesses is the same for every side.

#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bench_ruby.h"
#include "rubyext/core_gems.h"
#include "rubyext/hash_ext.h"

#include <mruby/compile.h>
#include <mruby/variable.h>

#include <stdio.h>

static const char setup_rb[] =
    "$hs = Array.new(100_000) { |i| {x: i, y: i, w: 1, h: 2, speed: 3} }\n"
    "$hs[0].speed; $hs[0].speed = 3\n"
    "def bench_index_read(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h[:x]; t = h[:y]; t = h[:w]; t = h[:h]; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_accessor_read(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h.x; t = h.y; t = h.w; t = h.h; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_size_call(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h.size; t = h.size; t = h.size; t = h.size; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_index_write(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h[:x] = i; h[:y] = i; h[:w] = i; h[:h] = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    "def bench_accessor_write(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h.x = i; h.y = i; h.w = i; h.h = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    "def bench_index_read_speed(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h[:speed]; t = h[:speed]; t = h[:speed]; t = h[:speed]; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_dynamic_read(a)\n"
    "  i = 0; n = a.size; t = 0\n"
    "  while i < n\n"
    "    h = a[i]; t = h.speed; t = h.speed; t = h.speed; t = h.speed; i += 1\n"
    "  end\n"
    "  t\n"
    "end\n"
    "def bench_index_write_speed(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h[:speed] = i; h[:speed] = i; h[:speed] = i; h[:speed] = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n"
    "def bench_dynamic_write(a)\n"
    "  i = 0; n = a.size\n"
    "  while i < n\n"
    "    h = a[i]; h.speed = i; h.speed = i; h.speed = i; h.speed = i; i += 1\n"
    "  end\n"
    "  i\n"
    "end\n";

static const double accesses = 100000.0 * 4;

static void report(const char *what, double base, double native)
{
    printf("%-22s %8.0f per ms (Hash#[]: %8.0f per ms), %.2fx the time of []\n", what,
           accesses / (native * 1e3), accesses / (base * 1e3), native / base);
}

int main()
{
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "Could not boot the VM\n");
        return 1;
    }
    ffi_init_hash_ext(mrb);
    mrb_load_string(mrb, setup_rb);
    if (mrb->exc) {
        fprintf(stderr, "Benchmark set-up raised\n");
        return 1;
    }
    double index_read = bench_best_call(mrb, "bench_index_read", "$hs", 7);
    double accessor_read = bench_best_call(mrb, "bench_accessor_read", "$hs", 7);
    report("native read x,y,w,h", index_read, accessor_read);
    // h[:x] is a VM opcode that reads the hash without a method call, so
    // reads are also set against the cheapest native method call there is.
    double size_call = bench_best_call(mrb, "bench_size_call", "$hs", 7);
    printf("%-22s %8.0f per ms, %.2fx the time of h.size (a bare native call)\n", "native read x,y,w,h",
           accesses / (accessor_read * 1e3), accessor_read / size_call);
    report("native write x,y,w,h", bench_best_call(mrb, "bench_index_write", "$hs", 7), bench_best_call(mrb, "bench_accessor_write", "$hs", 7));
    report("dynamic read speed", bench_best_call(mrb, "bench_index_read_speed", "$hs", 7), bench_best_call(mrb, "bench_dynamic_read", "$hs", 7));
    report("dynamic write speed", bench_best_call(mrb, "bench_index_write_speed", "$hs", 7), bench_best_call(mrb, "bench_dynamic_write", "$hs", 7));
    mrb_close(mrb);
    return 0;
}
