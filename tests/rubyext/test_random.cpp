// The engine's Ruby Random, run in the engine's VM. Its sequence must match
// MT19937 exactly (a replay reseeds and expects the recorded numbers), so
// the expected values come from the published reference outputs and from
// the C++ library's std::mt19937, an independent implementation.

#include "base/ruby_vm.h"
#include "rubyext/ruby_random.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

static std::string join(const std::vector<uint64_t> &values)
{
    std::string text = "[";
    for (size_t i = 0; i < values.size(); i++) {
        text += (i ? ", " : "") + std::to_string(values[i]);
    }
    return text + "]";
}

// The first `count` outputs of MT19937 seeded with `seed` (init_genrand).
static std::vector<uint64_t> reference_outputs(uint32_t seed, int count)
{
    std::mt19937 gen(seed);
    std::vector<uint64_t> out;
    for (int i = 0; i < count; i++) {
        out.push_back(gen());
    }
    return out;
}

TEST(Random, PublishedReferenceOutputs)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"r = Random.new(5489); Array.new(10) { r.rand(2**32) }",
         "[3499211612, 581869302, 3890346734, 3586334585, 545404204, 4161255391, 3922919429, "
         "949333985, 2715962298, 1323567403]"},
        // The 10000th output for the default seed, as the C++ standard fixes it.
        {"r = Random.new(5489); 9999.times { r.rand(2**32) }; r.rand(2**32)", "4123659995"},
        // Past 2**32 the bound is applied in 64 bits: the output itself.
        {"Random.new(5489).rand(2**40)", "3499211612"},
    });
}

TEST(Random, SeedsMatchTheReferenceGenerator)
{
    RubyVm vm;
    struct Seed {
        const char *ruby;
        uint32_t low32;
    };
    const Seed seeds[] = {
        {"0", 0u},
        {"1", 1u},
        {"42", 42u},
        {"4294967295", 4294967295u},
        // Only the low 32 bits reach the state.
        {"2**32 + 7", 7u},
        {"2**40 + 123", 123u},
        {"-5", 5u},
        {"7.9", 7u},
        {"-7.9", 7u},
    };
    for (const Seed &s : seeds) {
        std::string code = "r = Random.new(" + std::string(s.ruby) + "); Array.new(700) { r.rand(2**32) }";
        // 700 outputs cross one regeneration of the 624-word state.
        EXPECT_EQ(vm.eval(code), join(reference_outputs(s.low32, 700))) << "seed " << s.ruby;
    }
}

TEST(Random, FloatDraws)
{
    RubyVm vm;
    std::vector<uint64_t> ref = reference_outputs(5489, 3);
    // The Float derivation r * (1 / (2**32 - 1)), checked against the same
    // arithmetic on the reference outputs.
    for (size_t i = 0; i < ref.size(); i++) {
        double expected = (double)ref[i] * (1.0 / 4294967295.0);
        char literal[40];
        snprintf(literal, sizeof literal, "%.17g", expected);
        // Inspect rounds to 15 digits; a 17-digit literal compares every bit.
        std::string code = "r = Random.new(5489); " + std::to_string(i) + ".times { r.rand }; r.rand == " + literal;
        EXPECT_EQ(vm.eval(code), "true") << code;
    }
    expect_ruby(vm, {
        {"Random.new(5489).rand == 3499211612 * (1.0 / 4294967295)", "true"},
        {"Random.new(5489).rand(0) == Random.new(5489).rand", "true"},
        {"Random.new(5489).rand(nil) == Random.new(5489).rand", "true"},
        {"Random.new(5489).rand(0.5).class", "Float"},
        {"r = Random.new(3); Array.new(1000) { r.rand }.all? { |f| f >= 0 && f <= 1 }", "true"},
    });
}

TEST(Random, RandArgumentForms)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"r = Random.new(3); Array.new(50) { r.rand(1) }.uniq", "[0]"},
        {"Random.new(5489).rand(100)", "12"},
        {"r = Random.new(5489); Array.new(3) { r.rand(1000) }", "[612, 302, 734]"},
        {"Random.new(9).rand(2.9) == Random.new(9).rand(2)", "true"},
        {"Random.new(9).rand(2.9).class", "Integer"},
        {"Random.new(5489).rand(-100)", "12"},
        {"Random.new(-5).rand(100) == Random.new(5).rand(100)", "true"},
        {"r = Random.new(8); Array.new(200) { r.rand(6) }.uniq.sort", "[0, 1, 2, 3, 4, 5]"},
        {"Random.new(1).rand('x')", "TypeError: can't convert String to Integer"},
        {"Random.new(1).rand(true)", "TypeError: can't convert true to Integer"},
        {"Random.new(1).rand(:a)", "TypeError: can't convert Symbol to Integer"},
        {"Random.new(1).rand([1])", "TypeError: can't convert Array to Integer"},
        {"Random.new(1).rand(1.0 / 0)", "FloatDomainError: Infinity"},
        {"Random.new(1).rand(0.0 / 0)", "FloatDomainError: NaN"},
        {"Random.new(1).rand(1e30)", "RangeError: number (1.0e+30) too big for integer"},
        {"Random.new(1).rand(1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 0..1)"},
    });
}

TEST(Random, SeedArguments)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Random.new('x')", "TypeError: can't convert String to Integer"},
        {"Random.new(nil).srand.class", "Integer"},
        {"Random.new(false)", "TypeError: can't convert false to Integer"},
        {"Random.new(1.0 / 0)", "FloatDomainError: Infinity"},
        {"Random.new(1e30)", "RangeError: number (1.0e+30) too big for integer"},
        {"Random.new(-5).srand", "5"},
        {"Random.new(7.9).srand", "7"},
        {"Random.new(1).srand('x')", "TypeError: can't convert String to Integer"},
        // A failed re-initialisation leaves the old state in place.
        {"r = Random.new(5489); (r.send(:initialize, 'x') rescue nil); r.rand(2**32)", "3499211612"},
        {"r = Random.new(1); r.send(:initialize, 5489); r.rand(2**32)", "3499211612"},
    });
}

// The most negative Integer has no positive counterpart in 64 bits: its
// magnitude is taken in unsigned arithmetic (low 32 bits 0, as for 2**63)
// and recorded as given.
TEST(Random, MostNegativeSeed)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Random.new(-9223372036854775807 - 1).rand(2**32) == Random.new(0).rand(2**32)", "true"},
        {"Random.new(-9223372036854775807 - 1).srand", "-9223372036854775808"},
        {"r = Random.new(1); r.srand(-9223372036854775807 - 1); r.srand", "-9223372036854775808"},
        {"Random.new(5489).rand(-9223372036854775807 - 1)", "3499211612"},
        {"Random.new(9223372036854775807).rand(2**32) == Random.new(4294967295).rand(2**32)", "true"},
    });
}

TEST(Random, SrandReturnsThePreviousSeed)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"srand(42); srand(7)", "42"},
        {"srand(7); srand", "7"},
        {"Random.srand(11); Random.srand(12)", "11"},
        {"r = Random.new(1); r.srand(2)", "1"},
        {"r = Random.new(1); r.srand(2); r.srand(3)", "2"},
        {"srand(42); rand(2**32) == Random.new(42).rand(2**32)", "true"},
        {"srand(5489); Array.new(3) { rand(2**32) }", "[3499211612, 581869302, 3890346734]"},
        {"Random.srand(5489); Random.rand(2**32)", "3499211612"},
        {"srand(5489); rand == 3499211612 * (1.0 / 4294967295)", "true"},
        // Reseeding restarts the sequence.
        {"r = Random.new(5489); r.rand; r.srand(5489); r.rand(2**32)", "3499211612"},
        {"srand(1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 0..1)"},
    });
}

// A seed from the clock: the current time in seconds plus one output.
TEST(Random, ClockSeeds)
{
    RubyVm vm;
    expect_ruby(vm, {
        // A new generator's output comes from the default-seeded state: 3499211612.
        {"d = Random.new.srand - Time.now.to_i; d >= 3499211612 - 5 && d <= 3499211612", "true"},
        {"d = Random.new(nil).srand - Time.now.to_i; d >= 3499211612 - 5 && d <= 3499211612", "true"},
        // A seeded generator contributes its own next output.
        {"r = Random.new(42); n = Random.new(42).rand(2**32); r.srand(nil); d = r.srand - Time.now.to_i; "
         "d >= n - 5 && d <= n",
         "true"},
        {"r = Random.new(1); r.srand(nil); s = r.srand; s >= Time.now.to_i - 5", "true"},
        {"srand; s = srand(3); s.is_a?(Integer) && s > 0", "true"},
        {"Random::DEFAULT.srand.is_a?(Integer)", "true"},
    });
}

TEST(Random, DefaultGenerator)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Random::DEFAULT.class", "Random"},
        {"Random::DEFAULT.srand(11); Random.rand(2**32) == Random.new(11).rand(2**32)", "true"},
        {"Random::DEFAULT.srand(11); rand(2**32) == Random.new(11).rand(2**32)", "true"},
        {"srand(3); Random::DEFAULT.rand(2**32) == Random.new(3).rand(2**32)", "true"},
        {"Kernel.rand(1)", "0"},
        {"Object.new.send(:rand, 1)", "0"},
        {"rand(1)", "0"},
        {"rand.class", "Float"},
        {"rand('x')", "TypeError: can't convert String to Integer"},
        // DEFAULT is looked up at every call.
        {"Random.send(:remove_const, :DEFAULT); Random.const_set(:DEFAULT, Random.new(5489)); "
         "rand(2**32)",
         "3499211612"},
        {"Random.send(:remove_const, :DEFAULT); Random.const_set(:DEFAULT, 5); rand",
         "TypeError: wrong argument type Integer (expected Data)"},
    });
}

TEST(Random, RandomMustBeAClass)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"R = Random; Object.send(:remove_const, :Random); Random = 5; rand",
         "TypeError: constant look-up for non class/module"},
        {"srand(1)", "TypeError: constant look-up for non class/module"},
        {"[1, 2].shuffle", "TypeError: constant look-up for non class/module"},
        {"[1, 2].shuffle(R.new(1)).size", "2"},
    });
}

TEST(Random, Bytes)
{
    RubyVm vm;
    // 3499211612 is 0xD091BB5C, 581869302 is 0x22AE9EF6: low byte first.
    expect_ruby(vm, {
        {"Random.new(5489).bytes(5).bytes", "[92, 187, 145, 208, 246]"},
        {"Random.new(5489).bytes(0)", "\"\""},
        {"Random.new(5489).bytes(9).bytesize", "9"},
        {"r = Random.new(5489); r.bytes(5); r.rand(2**32)", "3890346734"},
        {"r = Random.new(5489); r.bytes(4); r.rand(2**32)", "581869302"},
        {"Random.new(1).bytes(-1)", "ArgumentError: negative string size (or size too big)"},
        {"Random.srand(5489); Random.bytes(4).bytes", "[92, 187, 145, 208]"},
    });
}

// Fisher-Yates from the top, j = output mod i, run with the reference
// generator.
static std::string reference_shuffle(uint32_t seed, int n)
{
    std::mt19937 gen(seed);
    std::vector<uint64_t> a;
    for (int i = 1; i <= n; i++) {
        a.push_back((uint64_t)i);
    }
    for (int i = n; i >= 2; i--) {
        uint32_t j = gen() % (uint32_t)i;
        std::swap(a[i - 1], a[j]);
    }
    return join(a);
}

TEST(Random, ShuffleMatchesTheReferenceGenerator)
{
    RubyVm vm;
    for (uint32_t seed : {1u, 42u, 5489u}) {
        std::string s = std::to_string(seed);
        EXPECT_EQ(vm.eval("(1..10).to_a.shuffle(Random.new(" + s + "))"), reference_shuffle(seed, 10));
        EXPECT_EQ(vm.eval("a = (1..10).to_a; a.shuffle!(Random.new(" + s + ")); a"),
                  reference_shuffle(seed, 10));
        EXPECT_EQ(vm.eval("srand(" + s + "); (1..10).to_a.shuffle"), reference_shuffle(seed, 10));
        EXPECT_EQ(vm.eval("srand(" + s + "); a = (1..700).to_a; a.shuffle!; a"),
                  reference_shuffle(seed, 700));
    }
}

TEST(Random, Shuffle)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"a = [1, 2, 3]; a.shuffle!(Random.new(1)).equal?(a)", "true"},
        {"a = [1, 2, 3]; b = a.shuffle(Random.new(1)); [a, b.equal?(a), b.sort]",
         "[[1, 2, 3], false, [1, 2, 3]]"},
        {"[1, 2, 3].freeze.shuffle(Random.new(1)).sort", "[1, 2, 3]"},
        {"[1, 2, 3].freeze.shuffle!", "FrozenError: can't modify frozen Array"},
        {"[1, 2, 3].freeze.shuffle!(Random.new(1))", "FrozenError: can't modify frozen Array"},
        {"[1].freeze.shuffle!", "[1]"},
        {"[].shuffle!", "[]"},
        {"[].shuffle", "[]"},
        // Fewer than two elements: nothing is drawn and the argument is not looked at.
        {"r = Random.new(5489); [1].shuffle!(r); [].shuffle(r); r.rand(2**32)", "3499211612"},
        {"[1].shuffle!(5)", "[1]"},
        {"r = Random.new(5489); [1, 2].shuffle!(r); r.rand(2**32)", "581869302"},
        {"[1, 2].shuffle!(5)", "TypeError: wrong argument type Integer (expected Data)"},
        {"[1, 2].shuffle(Object.new)", "TypeError: wrong argument type Object (expected Data)"},
        {"[1, 2].shuffle(Time.gm(2020))",
         "TypeError: wrong argument type Time (expected $mrb_i_mt_state)"},
        {"[1, 2].shuffle(nil)", "TypeError: wrong argument type nil (expected Data)"},
        {"a = (1..20).to_a; a.shuffle(Random.new(4)) == a.shuffle(Random.new(4))", "true"},
        {"a = (1..20).to_a; a.shuffle(Random.new(4)) == a.shuffle(Random.new(5))", "false"},
        {"[1, 2].shuffle(Random.new(1), 2)",
         "ArgumentError: wrong number of arguments (given 2, expected 0..1)"},
    });
}

TEST(Random, Sample)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"[].sample", "nil"},
        {"[1].sample", "1"},
        {"[1, 2, 3].sample(5).sort", "[1, 2, 3]"},
        {"[1, 2, 3].sample(3, Random.new(9)).sort", "[1, 2, 3]"},
        {"[1, 2].sample(-1)", "ArgumentError: negative sample number"},
        {"[1, 2].sample(0)", "[]"},
        {"[].sample(3)", "[]"},
        // One output is drawn and discarded first: the second output chooses.
        // 3499211612 % 4 is 0, 581869302 % 4 is 2.
        {"srand(5489); [:a, :b, :c, :d].sample", ":c"},
        // 3499211612 % 3 is 2, 581869302 % 3 is 0.
        {"srand(5489); [:a, :b, :c].sample", ":a"},
        // Indexes 2, then 2 again (3890346734 % 4) is redrawn: 3586334585 % 4 is 1.
        {"[10, 20, 30, 40].sample(2, Random.new(5489))", "[30, 20]"},
        {"[10, 20, 30, 40].sample(1, Random.new(5489))", "[30]"},
        // Empty and one-element Arrays still draw the discarded output.
        {"r = Random.new(5489); [].sample(2, r); r.rand(2**32)", "581869302"},
        {"srand(5489); [].sample; [7].sample; rand(2**32)", "3890346734"},
        {"a = (1..30).to_a; a.sample(10, Random.new(6)) == a.sample(10, Random.new(6))", "true"},
        {"a = (1..30).to_a; a.sample(30, Random.new(6)).sort == a", "true"},
        {"a = (1..30).to_a; a.sample(12, Random.new(6)).uniq.size", "12"},
        {"[1, 2].sample(1, 5)", "TypeError: wrong argument type Integer (expected Data)"},
        {"[1, 2].sample('x')", "TypeError: String cannot be converted to Integer"},
        {"[1, 2].sample(1, Random.new(1), 3)",
         "ArgumentError: wrong number of arguments (given 3, expected 0..2)"},
    });
}

// Sample without a count against the reference generator, many seeds.
TEST(Random, SampleMatchesTheReferenceGenerator)
{
    RubyVm vm;
    std::string got = vm.eval("a = (0..6).to_a; (1..50).map { |s| srand(s); a.sample }");
    std::vector<uint64_t> expected;
    for (uint32_t s = 1; s <= 50; s++) {
        std::mt19937 gen(s);
        gen();
        expected.push_back(gen() % 7);
    }
    EXPECT_EQ(got, join(expected));
}

TEST(Random, SameSeedSameSequences)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"run = ->(g) { [g.rand(1000), g.rand, (1..9).to_a.shuffle(g), (1..9).to_a.sample(4, g), "
         "g.bytes(6)] }; run.(Random.new(77)) == run.(Random.new(77))",
         "true"},
        {"srand(77); a = [rand(1000), (1..9).to_a.shuffle, (1..9).to_a.sample]; "
         "srand(77); a == [rand(1000), (1..9).to_a.shuffle, (1..9).to_a.sample]",
         "true"},
    });
}

TEST(Random, Uninitialized)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Random.allocate.rand", "TypeError: uninitialized Random (expected $mrb_i_mt_state)"},
        {"Random.allocate.send(:initialize, 5489).rand(2**32)", "3499211612"},
    });
}

// Every VM open installs its own default generator.
TEST(Random, EachVmHasItsOwnDefault)
{
    RubyVm first;
    RubyVm second;
    first.eval("srand(5489)");
    second.eval("srand(5489)");
    EXPECT_EQ(first.eval("rand(2**32)"), "3499211612");
    EXPECT_EQ(first.eval("rand(2**32)"), "581869302");
    EXPECT_EQ(second.eval("rand(2**32)"), "3499211612");
}

// `rand` and `Random.rand` draw from `Random::DEFAULT`: after `srand(n)` they
// give exactly the numbers of `Random.new(n)` and of the reference
// generator, Integer and Float draws alike, and share one sequence.
TEST(Random, DefaultDrawsFollowTheSeededSequence)
{
    RubyVm vm;
    struct Seed {
        const char *ruby;
        uint32_t low32;
    };
    const Seed seeds[] = {{"0", 0u}, {"1", 1u}, {"42", 42u}, {"5489", 5489u}, {"2**32 + 7", 7u}, {"-9", 9u}};
    for (const Seed &s : seeds) {
        std::string seed = s.ruby;
        // 700 draws cross one regeneration of the state.
        std::string expected = join(reference_outputs(s.low32, 700));
        EXPECT_EQ(vm.eval("srand(" + seed + "); Array.new(700) { rand(2**32) }"), expected) << seed;
        EXPECT_EQ(vm.eval("Random.srand(" + seed + "); Array.new(700) { Random.rand(2**32) }"), expected) << seed;
        // The three ways of drawing from the default take turns in one sequence.
        EXPECT_EQ(vm.eval("srand(" + seed + "); Array.new(700) { |i| i % 3 == 0 ? rand(2**32) : "
                          "i % 3 == 1 ? Random.rand(2**32) : Random::DEFAULT.rand(2**32) }"),
                  expected)
            << seed;
        EXPECT_EQ(vm.eval("srand(" + seed + "); a = Array.new(700) { rand }; r = Random.new(" + seed +
                          "); a == Array.new(700) { r.rand }"),
                  "true")
            << seed;
        EXPECT_EQ(vm.eval("srand(" + seed + "); a = Array.new(700) { |i| Random.rand(i % 2 == 0 ? 6 : nil) }; r = "
                          "Random.new(" + seed + "); a == Array.new(700) { |i| r.rand(i % 2 == 0 ? 6 : nil) }"),
                  "true")
            << seed;
    }
}

// The default is found afresh at every call, however many calls came
// before: a new `Random::DEFAULT`, or a new constant `Random` holding one,
// takes over at once for rand, srand, shuffle and sample.
TEST(Random, DefaultRebindingTakesOverAtOnce)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"1000.times { rand; Random.rand }; Random.send(:remove_const, :DEFAULT); "
         "Random.const_set(:DEFAULT, Random.new(5489)); [rand(2**32), Random.rand(2**32)]",
         "[3499211612, 581869302]"},
        {"d = Random::DEFAULT; srand(5489); Random.send(:remove_const, :DEFAULT); "
         "Random.const_set(:DEFAULT, Random.new(1)); Random.send(:remove_const, :DEFAULT); "
         "Random.const_set(:DEFAULT, d); rand(2**32)",
         "3499211612"},
        {"Random.send(:remove_const, :DEFAULT); Random.const_set(:DEFAULT, Random.new(5489)); "
         "[:a, :b, :c, :d].sample",
         ":c"},
        {"Random.send(:remove_const, :DEFAULT); Random.const_set(:DEFAULT, Class.new(Random).new(5489)); "
         "rand(2**32)",
         "3499211612"},
        // `Random` itself rebound to a module with its own DEFAULT.
        {"R = Random; 500.times { rand }; M = Module.new; M.const_set(:DEFAULT, R.new(5489)); "
         "Object.send(:remove_const, :Random); Object.const_set(:Random, M); "
         "[rand(2**32), M::DEFAULT.rand(2**32), rand(2**32)]",
         "[3499211612, 581869302, 3890346734]"},
        {"srand(42); a = Random::DEFAULT.rand(2**32); [a == R.new(42).rand(2**32), (1..10).to_a.shuffle.size]",
         "[true, 10]"},
        {"Object.send(:remove_const, :Random); Random = 5; rand",
         "TypeError: constant look-up for non class/module"},
        {"Object.send(:remove_const, :Random); Object.const_set(:Random, R); srand(5489); rand(2**32)",
         "3499211612"},
        {"Random.send(:remove_const, :DEFAULT); rand", "NameError: uninitialized constant Random::DEFAULT"},
    });
}

// A second VM whose symbol table differs from the fixture's: `Random` and
// `DEFAULT` have other symbols there, so a name kept from one VM would
// find the wrong constant in the other.
static int extra_symbols;

static void install_after_extra_symbols(mrb_state *mrb)
{
    char name[32];
    for (int i = 0; i < extra_symbols; i++) {
        snprintf(name, sizeof name, "extra_%d", i);
        mrb_intern_cstr(mrb, name);
    }
    mrb_fenwhistle_random_gem_init(mrb);
}

// `(code).inspect` in a bare VM; "raised" when it raised.
static std::string bare_eval(mrb_state *mrb, const std::string &code)
{
    int ai = mrb_gc_arena_save(mrb);
    mrb_value v = mrb_load_string(mrb, ("(" + code + ").inspect").c_str());
    std::string text = "raised";
    if (!mrb->exc && mrb_string_p(v)) {
        text.assign(RSTRING_PTR(v), RSTRING_LEN(v));
    }
    mrb->exc = nullptr;
    mrb_gc_arena_restore(mrb, ai);
    return text;
}

TEST(Random, VmsWithOtherSymbolTables)
{
    RubyVm vm;
    std::vector<uint64_t> a = reference_outputs(5489, 4);
    std::vector<uint64_t> b = reference_outputs(42, 4);
    vm.eval("srand(5489)");
    size_t next = 0;
    for (int extra : {3000, 700}) {
        extra_symbols = extra;
        mrb_state *other = ruby_vm_open(install_after_extra_symbols);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(mrb_intern_lit(other, "Random"), mrb_intern_lit(vm.mrb(), "Random"));
        ASSERT_NE(mrb_intern_lit(other, "DEFAULT"), mrb_intern_lit(vm.mrb(), "DEFAULT"));
        bare_eval(other, "srand(42)");
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(vm.eval("rand(2**32)"), std::to_string(a[next++]));
            EXPECT_EQ(bare_eval(other, "Random.rand(2**32)"), std::to_string(b[2 * i]));
            EXPECT_EQ(bare_eval(other, "rand(2**32)"), std::to_string(b[2 * i + 1]));
        }
        EXPECT_EQ(bare_eval(other, "Random.send(:remove_const, :DEFAULT); "
                                   "Random.const_set(:DEFAULT, Random.new(5489)); rand(2**32)"),
                  std::to_string(a[0]));
        // Closed and replaced: the next VM may take the same address.
        mrb_close(other);
    }
    EXPECT_EQ(vm.eval("srand(5489); [:a, :b, :c, :d].sample"), ":c");
}

// The engine boots on the main thread and ticks on the simulation thread:
// drawing from a VM on a thread other than the one that opened it.
TEST(Random, DrawsOnAnotherThread)
{
    RubyVm vm;
    std::vector<uint64_t> ref = reference_outputs(5489, 4);
    vm.eval("srand(5489)");
    std::string drawn;
    std::thread worker([&] { drawn = vm.eval("[rand(2**32), Random.rand(2**32), [0, 1].shuffle.size]"); });
    worker.join();
    EXPECT_EQ(drawn, "[" + std::to_string(ref[0]) + ", " + std::to_string(ref[1]) + ", 2]");
    EXPECT_EQ(vm.eval("rand(2**32)"), std::to_string(ref[3]));
}
