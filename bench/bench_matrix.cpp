// Matrix.mul against the same work in Ruby, in the same VM: 100,000
// products of a Vec4 by a Mat4 (the matrix applied to the vector), the Ruby
// version reading the same Hash entries and building a new Vec4 of Floats.
// Each figure is the best of a few rounds.

#include "bench_ruby.h"
#include "rubyext/matrix.h"

#include <stdio.h>

static const char setup_rb[] =
    "$v = Matrix.vec4(1.0, 2.0, 3.0, 4.0)\n"
    "$m = Matrix.mat4(0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5, 7.0, 7.5, 8.0)\n"
    "def ruby_mul(v, m)\n"
    "  x = v[:x]; y = v[:y]; z = v[:z]; w = v[:w]\n"
    "  r = Vec4.new\n"
    "  row = m[0]; r[:x] = row[:x] * x + row[:y] * y + row[:z] * z + row[:w] * w\n"
    "  row = m[1]; r[:y] = row[:x] * x + row[:y] * y + row[:z] * z + row[:w] * w\n"
    "  row = m[2]; r[:z] = row[:x] * x + row[:y] * y + row[:z] * z + row[:w] * w\n"
    "  row = m[3]; r[:w] = row[:x] * x + row[:y] * y + row[:z] * z + row[:w] * w\n"
    "  r\n"
    "end\n"
    "def bench_native(v)\n"
    "  m = $m; i = 0\n"
    "  while i < 100_000; Matrix.mul(v, m); i += 1; end\n"
    "  i\n"
    "end\n"
    "def bench_ruby(v)\n"
    "  m = $m; i = 0\n"
    "  while i < 100_000; ruby_mul(v, m); i += 1; end\n"
    "  i\n"
    "end\n"
    "def bench_same\n"
    "  Matrix.mul($v, $m) == ruby_mul($v, $m) ? 1 : 0\n"
    "end\n";

static const double products = 100000.0;

int main()
{
    mrb_state *mrb = bench_open_vm({ffi_init_matrix}, setup_rb);
    if (!mrb) {
        return 1;
    }
    mrb_int same = 0;
    bench_best_call(mrb, "bench_same", nullptr, 1, &same);
    if (same != 1) {
        fprintf(stderr, "Matrix.mul and the Ruby product disagree\n");
        mrb_close(mrb);
        return 1;
    }
    double ruby = bench_best_call(mrb, "bench_ruby", "$v", 7);
    double native = bench_best_call(mrb, "bench_native", "$v", 7);
    printf("Matrix.mul(vec4, mat4) %8.0f per ms (Ruby: %8.0f per ms), %.2fx the time of Ruby\n",
           products / (native * 1e3), products / (ruby * 1e3), native / ruby);
    mrb_close(mrb);
    return 0;
}
