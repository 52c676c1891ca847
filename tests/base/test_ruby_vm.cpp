// The embedded VM as games see it: our mruby's build choices (Integer
// division, 64-bit integers, full-precision floats and their text, byte
// strings, the gem list, mruby's library under our division) and the
// engine's Ruby image.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/ruby_vm.h"

#include <gtest/gtest.h>

#include <mruby/compile.h>

#include <malloc.h>

#include <string>

TEST(RubyVm, IntegerDivisionGivesAFloat)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"7 / 2", "3.5"},
        {"a = 7; b = 2; a / b", "3.5"},
        {"-7 / 2", "-3.5"},
        {"6 / 3", "2.0"},
        {"(6 / 3).class", "Float"},
        {"1 / 0", "Infinity"},
        {"-1 / 0", "-Infinity"},
        {"(0 / 0).nan?", "true"},
        {"x = 0; 5 / x", "Infinity"},
        {"7.send(:/, 2)", "3.5"},
        {"7.method(:/).call(2)", "3.5"},
        {"[10, 4].inject(:/)", "2.5"},
        {"7.div(2)", "3"},
        {"(-7).div(2)", "-4"},
        {"7 % 2", "1"},
        {"7.0 / 2", "3.5"},
        {"7 / 2.0", "3.5"},
        {"(7 / 2).to_i", "3"},
        {"7.divmod(2)", "[3, 1]"},
        {"1.div(0)", "ZeroDivisionError: divided by 0"},
    });
}

// Float#to_s and #inspect write the fewest digits that read back as the same
// Float (state saved as text loads unchanged), read back both by the parser
// and by String#to_f, and compared bit for bit so -0.0 keeps its sign.
// mruby's layout stays: fixed notation for decimal exponents -4 to 14,
// otherwise one digit, a fraction and a two-digit-or-more exponent.
TEST(RubyVm, FloatToSReadsBackAsTheSameFloat)
{
    struct FloatCase {
        const char *value;
        const char *text;
    };
    const FloatCase cases[] = {
        {"0.1 + 0.2", "0.30000000000000004"},
        {"1 / 3.0", "0.3333333333333333"},
        {"2 / 3", "0.6666666666666666"},
        {"Math.sqrt(0.5)", "0.7071067811865476"},
        {"Random.new(5489).rand", "0.8147236920927473"},
        {"2.5", "2.5"},
        {"0.0", "0.0"},
        {"-0.0", "-0.0"},
        {"100.0", "100.0"},
        {"-3.25", "-3.25"},
        {"123456789.123456789", "123456789.12345679"},
        {"1e14", "100000000000000.0"},
        {"1e14 + 0.5", "100000000000000.5"},
        {"1e15", "1.0e+15"},
        {"1e16", "1.0e+16"},
        {"2.0 ** 53 + 2", "9.007199254740994e+15"},
        {"1e20", "1.0e+20"},
        {"-1e20", "-1.0e+20"},
        {"1e23", "1.0e+23"},
        {"0.0001", "0.0001"},
        {"0.00012345", "0.00012345"},
        {"1e-5", "1.0e-05"},
        {"1e-7", "1.0e-07"},
        {"-1.5e-300", "-1.5e-300"},
        // Powers of two, whose shortest text lies above the nearest decimal
        // of the same length.
        {"2.0 ** -44", "5.684341886080802e-14"},
        {"2.0 ** -24", "5.960464477539063e-08"},
        {"Float::MAX", "1.7976931348623157e+308"},
        {"-Float::MAX", "-1.7976931348623157e+308"},
        // The smallest normal Float, then subnormal ones.
        {"Float::MIN", "2.2250738585072014e-308"},
        {"Float::MIN * 2.0 ** -52", "5.0e-324"},
        {"Float::MIN * 2.0 ** -52 * 3", "1.5e-323"},
    };
    RubyVm vm;
    for (const FloatCase &c : cases) {
        std::string code = std::string("x = (") + c.value +
                           "); s = x.to_s; b = [x].pack('G'); "
                           "[s, x.inspect == s, [eval(s)].pack('G') == b, [s.to_f].pack('G') == b]";
        EXPECT_EQ(vm.eval(code), std::string("[\"") + c.text + "\", true, true, true]") << "Ruby: " << c.value;
    }
    expect_ruby(vm, {
        {"(1.0 / 0).to_s", "\"Infinity\""},
        {"(-1.0 / 0).to_s", "\"-Infinity\""},
        {"(0.0 / 0).to_s", "\"NaN\""},
        {"(1.0 / 0).inspect", "\"Infinity\""},
    });
}

// Every way a Float becomes text without an explicit format goes through
// Float#to_s or #inspect; formats with a precision keep their own digits.
TEST(RubyVm, FloatTextPaths)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"\"#{0.1 + 0.2}\"", "\"0.30000000000000004\""},
        {"'x' + (1 / 3.0).to_s", "\"x0.3333333333333333\""},
        {"[0.1 + 0.2, 1e20]", "[0.30000000000000004, 1.0e+20]"},
        {"[0.1 + 0.2, 1e20].to_s", "\"[0.30000000000000004, 1.0e+20]\""},
        {"{a: 1 / 3.0}.to_s", "\"{:a=>0.3333333333333333}\""},
        {"[0.1 + 0.2, 2.5].join(' ')", "\"0.30000000000000004 2.5\""},
        {"format('%s %p', 0.1 + 0.2, 1 / 3.0)", "\"0.30000000000000004 0.3333333333333333\""},
        {"format('%.3f', 0.1 + 0.2)", "\"0.300\""},
        {"format('%.10f', 1 / 3.0)", "\"0.3333333333\""},
        {"format('%f', 1 / 3.0)", "\"0.333333\""},
        {"format('%.2e', 12345.678)", "\"1.23e+04\""},
        {"format('%g', 0.1 + 0.2)", "\"0.3\""},
        {"format('%g', 1e20)", "\"1e+20\""},
        {"(0.1 + 0.2).round(2).to_s", "\"0.3\""},
    });
    // Kernel#p writes inspect, puts writes to_s; both land in logs/puts.log.
    EXPECT_EQ(vm.eval("p 0.1 + 0.2, 1e20; puts 1 / 3.0, -0.0; nil"), "nil");
    std::string puts_log = read_file(vm.base_dir() + "/logs/puts.log");
    EXPECT_NE(puts_log.find("0.30000000000000004\n1.0e+20\n0.3333333333333333\n-0.0\n"), std::string::npos)
        << puts_log;
}

// mruby's own Ruby library divides Integers as it means to under our
// Integer `/`, which gives a Float.
TEST(RubyVm, MrubyLibraryDividesIntegers)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"'hello'.center(20)", "\"       hello        \""},
        {"'hello'.center(20).size", "20"},
        {"'hello'.center(20, '123')", "\"1231231hello12312312\""},
        {"'hello'.center(6, '*')", "\"hello*\""},
        {"'ab'.center(7, 'xy')", "\"xyabxyx\""},
        {"'hello'.center(4)", "\"hello\""},
        // The interpreter's own paddings, kept beside the runtime's.
        {"'hello'.__original_ljust__(20, '1234')", "\"hello123412341234123\""},
        {"'hello'.__original_rjust__(20, '1234')", "\"123412341234123hello\""},
        {"'hello'.ljust(8).size", "8"},
        {"'hello'.rjust(8)", "\"   hello\""},
        // A pad longer than the text fills the whole width.
        {"'a'.__original_ljust__(5, 'abc')", "\"aabca\""},
        {"'a'.__original_rjust__(5, 'abc')", "\"abcaa\""},
        {"'hello'.ljust(4)", "\"hello\""},
        {"'x'.ljust(3, '')", "ArgumentError: zero width padding"},
        {"'x'.center(3, '')", "ArgumentError: zero width padding"},
        {"[1, 2].product([3, 4], [5, 6])",
         "[[1, 3, 5], [1, 3, 6], [1, 4, 5], [1, 4, 6], [2, 3, 5], [2, 3, 6], [2, 4, 5], [2, 4, 6]]"},
        {"[1, 2, 3].product([4, 5], [6, 7]).flatten.map(&:class).uniq", "[Integer]"},
        {"r = []; [1, 2].product([3], [4, 5]) { |g| r << g }; r", "[[1, 3, 4], [1, 3, 5], [2, 3, 4], [2, 3, 5]]"},
        {"[1, 3, 5, 7, 9].bsearch { |x| x >= 6 }", "7"},
        {"[1, 3, 5, 7, 9].bsearch_index { |x| x >= 6 }", "3"},
        {"(1..40).to_a.reverse.sort { |a, b| a <=> b } == (1..40).to_a", "true"},
    });
}

TEST(RubyVm, BuildChoices)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"2 ** 62", "4611686018427387904"},
        {"9007199254740993.0 == 9007199254740992.0", "true"},
        {"0.1 + 0.2 == 0.3", "false"},
        {"1.0e300 * 10", "1.0e+301"},
        {"\"h\\xC3\\xA9\".length", "3"},
        {"Object.const_defined?(:Random)", "true"},
        {"Object.const_defined?(:Time)", "true"},
        {"'%05.1f' % 3.14159", "\"003.1\""},
        {"Struct.new(:a).new(1).a", "1"},
        {"eval('1 + 1')", "2"},
        {"Fiber.new { Fiber.yield 5 }.resume", "5"},
        {"(1..3).each_slice(2).to_a", "[[1, 2], [3]]"},
        {"[1].pack('N')", "\"\\x00\\x00\\x00\\x01\""},
        {"raise ArgumentError, 'boom'", "ArgumentError: boom"},
        // method_missing receives every argument, however the call was made.
        {"o = Object.new; def o.method_missing(n, *a, **k); [n, a, k]; end; o.send(:foo, 1, 2)",
         "[:foo, [1, 2], {}]"},
        {"o = Object.new; def o.method_missing(n, *a, **k); [n, a, k]; end; o.foo(b: 1)", "[:foo, [], {:b=>1}]"},
        {"o = Object.new; def o.method_missing(n, *a); [n, a]; end; o.send(:foo=, 5)", "[:foo=, [5]]"},
        {"1 +", "SyntaxError: line 3: syntax error, unexpected ')'"},
    });
}

TEST(RubyVm, TheEngineImageIsLoaded)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"FWX::VERSION", "\"6.43\""},
    });
}

// Blocks made by top-level code outlive the load that made them: a later
// load that grows the VM stack (deep recursion) and collects garbage must
// find their variables intact, and a later load's own variables must not
// show through them. Each eval is a separate top-level load.
TEST(RubyVm, TopLevelBlocksKeepTheirVariablesAcrossLoads)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"x = 1; y = 2; $keep = -> { x + y }; nil", "nil"},
        {"a = 1; b = 2; self.class.send(:define_method, :kept_sum) { a + b }; nil", "nil"},
        {"p1 = 10; p2 = 20; p3 = 30; [$keep.call, kept_sum]", "[3, 3]"},
        {"def deep(n); n == 0 ? 0 : deep(n - 1) + 1; end; deep(400); GC.start; $keep.call", "3"},
        {"deep(450); GC.start; [$keep.call, kept_sum]", "[3, 3]"},
        // The block still writes its own variable.
        {"n = 0; $bump = -> { n += 1 }; nil", "nil"},
        {"deep(400); GC.start; $bump.call; $bump.call", "2"},
    });
}

class RubyVmLoader : public GameDirTest {};

// The same through the engine's own file loader.
TEST_F(RubyVmLoader, BlocksOfALoadedFileKeepTheirVariables)
{
    ASSERT_TRUE(write_file(game_ / "app/main.rb", "def tick args\nend\n"));
    ASSERT_TRUE(write_file(game_ / "app/keep.rb",
                           "x = 1\ny = 2\n$keep = -> { x + y }\n"
                           "self.class.send(:define_method, :kept_sum) { x + y }\n"));
    ASSERT_TRUE(write_file(game_ / "app/deep.rb",
                           "def deep(n); n == 0 ? 0 : deep(n - 1) + 1; end\ndeep(400)\nGC.start\n"));
    RubyVm vm(game_.path().c_str());
    ticks(vm, 1);
    EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@reload_list) << 'app/keep.rb'; "
                      "$fwx.reload_requested_ruby_files_synchronously; $keep.call"),
              "3");
    EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@reload_list) << 'app/deep.rb'; "
                      "$fwx.reload_requested_ruby_files_synchronously; [$keep.call, kept_sum]"),
              "[3, 3]");
    EXPECT_EQ(vm.eval("deep(400); GC.start; [$keep.call, kept_sum]"), "[3, 3]");
}

// The same in a bare VM through mrb_load_string, and through one compile
// context kept across loads, whose top-level variables carry over.
TEST(RubyVm, TopLevelBlocksOfABareVmKeepTheirVariables)
{
    mrb_state *mrb = mrb_open();
    ASSERT_NE(mrb, nullptr);
    mrb_load_string(mrb, "x = 1; y = 2; $keep = -> { x + y }");
    mrb_value v = mrb_load_string(mrb, "def deep(n); n == 0 ? 0 : deep(n - 1) + 1; end; deep(400); GC.start; "
                                       "$keep.call");
    ASSERT_EQ(mrb->exc, nullptr);
    ASSERT_TRUE(mrb_integer_p(v));
    EXPECT_EQ(mrb_integer(v), 3);

    mrbc_context *cxt = mrbc_context_new(mrb);
    mrb_load_string_cxt(mrb, "a = 1; b = 2; $kept = -> { a + b }", cxt);
    v = mrb_load_string_cxt(mrb, "deep(400); GC.start; (a + b) * 10 + $kept.call", cxt);
    mrbc_context_free(mrb, cxt);
    ASSERT_EQ(mrb->exc, nullptr);
    ASSERT_TRUE(mrb_integer_p(v));
    EXPECT_EQ(mrb_integer(v), 33);
    mrb_close(mrb);
}

// Integers too big to store inline (beyond 2**61 with word boxing) live on
// the heap; the VM's comparison operators must read their values.
TEST(RubyVm, BigIntegersCompareByValue)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"(2**62) == (2**62)", "true"},
        {"(2**62) != (2**62) + 1", "true"},
        {"[2**62 < 2**62 + 1, 2**62 + 1 > 2**62, 2**62 <= 2**62, -(2**62) >= -(2**62)]",
         "[true, true, true, true]"},
        {"[2**62 > 1.5, 1.5 < 2**62, (2**62) == 4611686018427387904.0]", "[true, true, true]"},
        {"[(2**62) == 2**61, 2**61 < 2**62]", "[false, true]"},
    });
}

// Lookups by a Symbol or an inline Integer compare words; every other key,
// and every key stored beside them, must still find exactly what eql? finds,
// in small Hashes and in ones past 16 pairs, with deleted pairs among them.
TEST(RubyVm, HashLookupsFindWhatEqlFinds)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"h = {1 => :int, 1.0 => :float, :a => :sym, 'a' => :str}; [h[1], h[1.0], h[:a], h['a'], h[2], h[:b]]",
         "[:int, :float, :sym, :str, nil, nil]"},
        {"h = {2**62 => :big, -(2**62) => :neg}; [h[2**62], h[-(2**62)], h[2**61], h[(2**62).to_f]]",
         "[:big, :neg, nil, nil]"},
        {"h = {nil => 0, true => 1, false => 2}; [h[nil], h[true], h[false]]", "[0, 1, 2]"},
        {"h = {}; 40.times { |i| h[i] = i; h[:\"k#{i}\"] = -i }; h.delete(3); h.delete(:k5); "
         "[h[2], h[3], h[:k4], h[:k5], h[39], h[:k39], h.size]",
         "[2, nil, -4, nil, 39, -39, 78]"},
        {"h = {a: 1, b: 2, c: 3}; h.delete(:b); h[:d] = 4; h[:b] = 5; [h[:a], h[:b], h[:c], h[:d], h.keys]",
         "[1, 5, 3, 4, [:a, :c, :d, :b]]"},
        {"h = {a: 1}; h[:a] = 2; h[:a] += 1; [h, h.size]", "[{:a=>3}, 1]"},
        {"h = {a: 1, 7 => 2, b: 3}; h.delete(:a); h.delete(7); [h[:a], h[7], h.key?(:a), h.delete(:a), h[:b], h.size]",
         "[nil, nil, false, nil, 3, 1]"},
        {"h = {}; h[1] = :x; h[1.0] = :y; h[2**62] = :z; h[2**62] = :w; [h.size, h[1], h[1.0], h[2**62]]",
         "[3, :x, :y, :w]"},
        {"k = [1]; h = {k => :arr}; [h[[1]], h.key?([1])]", "[:arr, true]"},
        {"h = Hash.new(5); h[:a] = 1; g = Hash.new { |_, k| [k] }; g[3] = 0; [h[:a], h[:b], h[7], g[3], g[:c], g[4]]",
         "[1, 5, 5, 0, [:c], [4]]"},
        {"h = {}; [h[:a], h[0]]", "[nil, nil]"},
    });
}

// `h[k] = v` skips the method call only while Hash#[]= is the built-in one.
TEST(RubyVm, HashIndexAssignmentHonoursOverridesAndFreezing)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"h = {}; r = (h[:a] = 7); [r, h]", "[7, {:a=>7}]"},
        {"class LoudHash < Hash; def []=(k, v); super(k, v * 2); end; end; "
         "h = LoudHash.new; h[:a] = 2; h.store(:b, 2); [h[:a], h[:b]]",
         "[4, 2]"},
        {"class QuietHash < Hash; end; h = QuietHash.new; h[:a] = 1; h", "{:a=>1}"},
        {"h = {}; def h.[]=(k, v); super(k, :seen); end; h[:a] = 1; g = {}; g[:a] = 1; [h, g]",
         "[{:a=>:seen}, {:a=>1}]"},
        {"h = {a: 1}.freeze; begin; h[:a] = 2; rescue => e; e.class; end", "FrozenError"},
        {"s = 'key'; h = {}; h[s] = 1; s << '!'; [h['key'], h.keys.first.frozen?]", "[1, true]"},
        {"class Hash; alias_method :old_aset, :[]=; def []=(k, v); old_aset(k, [v]); end; end; "
         "h = {}; h[:a] = 1; class Hash; alias_method :[]=, :old_aset; end; h[:b] = 2; h",
         "{:a=>[1], :b=>2}"},
        // a key held already gets its new value in place, order and size kept
        {"h = {a: 1, 7 => 2, 'a' => 3}; h[:a] = 4; h[7] = 5; h['a'] = 6; h[:b] = 7; h[:a] = 8; [h, h.size]",
         "[{:a=>8, 7=>5, \"a\"=>6, :b=>7}, 4]"},
        {"h = {a: 1, b: 2}; h.delete(:a); h[:a] = 3; h[:b] = 4; [h, h.keys]", "[{:b=>4, :a=>3}, [:b, :a]]"},
        // values written in place survive the collections the loop drives
        {"h = {a: 0, b: 1}; bad = 0; 5000.times { |i| h[:a] = \"v#{i}\"; h[:b] = [i]; 40.times { [i, i] }; "
         "bad += 1 unless h[:a] == \"v#{i}\" && h[:b] == [i] }; GC.start; [bad, h[:a], h[:b], h.size]",
         "[0, \"v4999\", [4999], 2]"},
    });
}

// The engine's collector is the incremental one: it keeps heap pages whose
// objects all died for new objects, and a full collection gives them back.
// Heap pages come from malloc; the allocator's count of bytes in use shows
// them (ObjectSpace's counts run a full collection first).
TEST(RubyVm, DeadHeapPagesAreKeptUntilAFullCollection)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator keeps no counts of its own in mallinfo2";
#endif
    RubyVm vm;
    const size_t MB = 1024 * 1024;
    auto in_use = [] { return (size_t)mallinfo2().uordblks; };
    ASSERT_EQ(vm.eval("GC.generational_mode = false; GC.start; GC.generational_mode"), "false");
    size_t base = in_use();
    vm.eval("$floats = Array.new(200_000) { |i| i * 0.5 }; nil");
    size_t grown = in_use();
    ASSERT_GT(grown, base + 5 * MB);
    // Enough short-lived Floats for several incremental cycles once the
    // 200,000 are garbage.
    vm.eval("$floats = nil; 3000.times { Array.new(100) { |i| i * 0.5 } }; nil");
    EXPECT_GT(in_use() + MB, grown);
    // A page whose objects all die in a sweep is given back by the next
    // full collection.
    vm.eval("GC.start; GC.start; nil");
    EXPECT_LT(in_use(), grown - 5 * MB);
}

// A few large objects a tick do not hurry the incremental steps: the tick's
// collection counts the bytes the VM holds and collects in full once they
// have grown past twice what the last full collection left (and 64 MiB).
TEST(RubyVm, TickCollectionAnswersToTheBytesHeld)
{
    RubyVm vm;
    const size_t MB = 1024 * 1024;
    vm.eval("GC.start; nil");
    ruby_vm_tick_gc(vm.mrb());
    size_t base = ruby_vm_bytes(vm.mrb());
    ASSERT_GT(base, 0u);
    // Twenty garbage Arrays of 8 MB each: twenty objects.
    vm.eval("20.times { Array.new(1_000_000, 0) }; nil");
    EXPECT_GT(ruby_vm_bytes(vm.mrb()), base + 100 * MB);
    ruby_vm_tick_gc(vm.mrb());
    EXPECT_LT(ruby_vm_bytes(vm.mrb()), base + 20 * MB);
    // Below the growth floor a tick's collection is one step, which leaves
    // a young garbage String in place.
    vm.eval("$keep = 'x' * (8 * 1024 * 1024); nil");
    size_t held = ruby_vm_bytes(vm.mrb());
    vm.eval("$keep = nil");
    ruby_vm_tick_gc(vm.mrb());
    EXPECT_GT(ruby_vm_bytes(vm.mrb()) + MB, held);
    // A VM of plain mrb_open has no counts: 0, and a step.
    mrb_state *plain = mrb_open();
    EXPECT_EQ(ruby_vm_bytes(plain), 0u);
    ruby_vm_tick_gc(plain);
    mrb_close(plain);
}

// Constant lookups are cached while nothing that decides them changes:
// each case reads a constant, changes what it should find, and reads again.
TEST(RubyVm, ConstantLookupsSeeEveryChange)
{
    RubyVm vm;
    expect_ruby(vm, {
        // the game loop's case: a module's constant read in its singleton method
        {"module CkA; V = 1; def self.v; V; end; end; a = 3.times.map { CkA.v }; "
         "CkA.send(:remove_const, :V); CkA.const_set(:V, 2); [a, CkA.v]",
         "[[1, 1, 1], 2]"},
        {"CkTop = 1; def ck_top; CkTop; end; a = ck_top; Object.send(:remove_const, :CkTop); CkTop = 5; [a, ck_top]",
         "[1, 5]"},
        {"module CkGone; def self.g; CK_GONE; end; end; CK_GONE = 1; a = CkGone.g; "
         "Object.send(:remove_const, :CK_GONE); begin; CkGone.g; rescue NameError => e; [a, e.class]; end",
         "[1, NameError]"},
        {"module CkMiss; V = 1; def self.v; V; end; def self.const_missing(n); :missing; end; end; "
         "a = CkMiss.v; CkMiss.send(:remove_const, :V); [a, CkMiss.v, CkMiss.v]",
         "[1, :missing, :missing]"},
        // a nearer definition, in the class or in a module put in between
        {"class CkP; K = :p; end; class CkC < CkP; def k; K; end; end; o = CkC.new; a = [o.k, o.k]; "
         "class CkC; K = :c; end; [a, o.k]",
         "[[:p, :p], :c]"},
        {"module CkMx; Z = :mod; end; class CkBase; Z = :base; end; class CkD < CkBase; def z; Z; end; end; "
         "a = [CkD.new.z, CkD.new.z]; class CkD; include CkMx; end; [a, CkD.new.z]",
         "[[:base, :base], :mod]"},
        {"module CkPx; Y = :pre; end; class CkE; def y; Y; end; end; class CkE; Y = :own; end; "
         "a = CkE.new.y; class CkE; prepend CkPx; end; [a, CkE.new.y]",
         "[:own, :own]"},
        // qualified lookups
        {"module CkQ; V = 1; end; f = -> { CkQ::V }; a = [f.call, f.call]; CkQ.send(:remove_const, :V); "
         "CkQ.const_set(:V, 3); [a, f.call]",
         "[[1, 1], 3]"},
        {"r = (1..300).map { |i| k = Class.new { const_set(:V, i); def v; self.class::V; end }; "
         "GC.start if i % 50 == 0; k.new.v }; r == (1..300).to_a",
         "true"},
        // classes freed, and new ones (of other ancestry) made where they were
        {"class CkBa; V = :a; end; class CkBb; V = :b; end; "
         "r = (0...400).map { |i| base = i.even? ? CkBa : CkBb; k = Class.new(base); v = k::V; "
         "GC.start if i % 3 == 0; v == base::V }; r.all?",
         "true"},
        // a class's own variables beside its constants
        {"module CkIv; C = 1; @n = 0; def self.f; @n += 1; C; end; end; [5.times.map { CkIv.f }, CkIv.f]",
         "[[1, 1, 1, 1, 1], 1]"},
        // methods of one class whose lexical scopes differ
        {"module CkO1; W = :o1; class ::CkSame; def a; W; end; end; end; "
         "module CkO2; W = :o2; class ::CkSame; def b; W; end; end; end; "
         "o = CkSame.new; [o.a, o.b, o.a, o.b]",
         "[:o1, :o2, :o1, :o2]"},
        // blocks deep in a class nested in modules, and a class that comes
        // twice in its own lexical scope
        {"module CkN1; U = 1; module CkN2; class CkN3; def f; [1].map { [2].map { U }.first }.first; end; end; "
         "end; end; o = CkN1::CkN2::CkN3.new; a = [o.f, o.f]; CkN1::CkN2.const_set(:U, 2); [a, o.f]",
         "[[1, 1], 2]"},
        {"class CkS; module CkT; X = :t; class ::CkS; def h; [1].map { X }.first; end; end; end; end; "
         "o = CkS.new; a = [o.h, o.h]; CkS.const_set(:X, :s); [a, o.h]",
         "[[:t, :t], :s]"},
        // one method body read from different lexical scopes
        {"module CkL1; W = :l1; def self.w; [1].map { W }.first; end; end; "
         "module CkL2; W = :l2; def self.w; [1].map { W }.first; end; end; [CkL1.w, CkL2.w, CkL1.w, CkL2.w]",
         "[:l1, :l2, :l1, :l2]"},
    });
}

// One block read under other classes (class_eval, instance_exec) finds, with
// every lookup made before, what it finds as the first lookup of a new VM.
TEST(RubyVm, ConstantLookupsOfOneBlockUnderOtherClasses)
{
    const std::string setup = "module CkG1; W = :g1; end; class CkG2; W = :g2; end; W = :top; "
                              "$b = proc { W }; module CkG1; $b1 = proc { W }; end; "
                              "class CkG2; $b2 = proc { W }; end; class CkHost; end; nil";
    const char *reads[] = {
        "CkG1.class_eval(&$b)",          "CkG2.class_eval(&$b)",           "$b.call",
        "CkG1.instance_exec(&$b)",       "CkG2.new.instance_exec(&$b)",    "Object.new.instance_eval(&$b)",
        "CkG2.class_eval { [1].map { W } }.first",
        "CkHost.class_eval(&$b1)",       "CkHost.class_eval(&$b2)",        "CkHost.new.instance_exec(&$b1)",
        "CkHost.new.instance_exec(&$b2)", "[$b1.call, $b2.call]",
    };
    std::vector<std::string> cold;
    for (const char *read : reads) {
        RubyVm fresh;
        fresh.eval(setup);
        cold.push_back(fresh.eval(read));
    }
    RubyVm warm;
    warm.eval(setup);
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < cold.size(); i++) {
            EXPECT_EQ(warm.eval(reads[i]), cold[i]) << reads[i] << " in round " << round;
        }
    }
}

// Float results are heap objects made on the collector's fast path: they
// must be frozen Floats of their value and stay alive through incremental
// and full collections while referenced.
TEST(RubyVm, FloatResultsSurviveCollections)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"a = Array.new(50_000) { |i| i * 0.5 }; 200.times { Array.new(1000) { |i| i * 0.25 } }; GC.start; "
         "[a[12345], a.sum, a.all? { |f| f.class == Float }]",
         "[6172.5, 624987500.0, true]"},
        {"f = 1.5 + 1; [f, f.class, f.frozen?, (f * 2).frozen?, f.equal?(2.5)]", "[2.5, Float, true, true, false]"},
        {"x = 0.0; 100_000.times { x += 0.125 }; x", "12500.0"},
    });
}

// The VM picks each operation's path by the types of both operands, so every
// mix of small and big Integers, Floats and other values must take its own.
TEST(RubyVm, OperationsOnEveryMixOfOperandTypes)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"[1 + 2, 1 + 2.5, 2.5 + 1, 2.5 + 0.5, 7 - 2.5, 1.5 * 2, \"a\" + \"b\"]",
         "[3, 3.5, 3.5, 3.0, 4.5, 3.0, \"ab\"]"},
        {"b = 2**62; [b.class, b + 1 - b, b - 0.5 <= b, b * 1.0 == b.to_f, 1.0 * b == b.to_f, b > 2.5, 2.5 < b]",
         "[Integer, 1, true, true, true, true, true]"},
        {"[1 < 2.5, 2.5 > 1, 3 >= 3.0, 3.0 <= 3, 2 > 1, 1.5 < 1.25]", "[true, true, true, true, true, false]"},
        {"[:a == :a, nil == false, true == true, 1 == 1.0, 2**62 == 2**62]", "[true, false, true, true, true]"},
        {"[nil, false, true, 1, 2**62, 1.5, :s, \"s\", [], {}, 1..2, Object].map(&:class)",
         "[NilClass, FalseClass, TrueClass, Integer, Integer, Float, Symbol, String, Array, Hash, Range, Class]"},
        {"[(nil + 1 rescue :no_method), (1 + nil rescue :type), (1.5 < nil rescue :type), (:a < 1 rescue :no_method)]",
         "[:no_method, :type, :type, :no_method]"},
        {"o = Object.new; def o.<(x); [:lt, x]; end; def o.+(x); [:plus, x]; end; [o < 1, o + 2.5]",
         "[[:lt, 1], [:plus, 2.5]]"},
    });
}

// Symbols compare by identity, with and without a call; a game's own
// Symbol#== still takes over.
TEST(RubyVm, SymbolsAreEqualOnlyToThemselves)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"a = :play; b = :pause; [a == :play, a == b, a != b, a == 'play', a.send(:==, :play), a.equal?(:play)]",
         "[true, false, true, false, true, true]"},
        {"[:a, :b].include?(:b) && [:a, :b].index(:b) == 1 && { k: 1 }.key(1) == :k", "true"},
        {"[:a.eql?(:a), :a <=> :b, :a.hash == :a.hash]", "[true, -1, true]"},
        {"class Symbol; alias __eq_before__ ==; def ==(o); (o.is_a?(String) && o == 'any') || __eq_before__(o); end; end; "
         "r = [:x == 'any', :x == :x, :x == :y]; class Symbol; alias == __eq_before__; end; r",
         "[true, true, false]"},
    });
}

// A return in a block leaves the method around it through every ensure
// clause on the way, the method's own among them, whether the block was
// called by a Ruby iterator or by a C function (instance_exec).
TEST(RubyVm, AReturnInABlockRunsTheEnsureClausesOfItsMethod)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"def rb_ens(l); begin; [1].each { return :r }; ensure; l << :method; end; end; l = []; [rb_ens(l), l]",
         "[:r, [:method]]"},
        {"def rb_ens2(l); begin; begin; [1].each { |x| begin; return :r; ensure; l << :block; end }; "
         "ensure; l << :inner; end; ensure; l << :outer; end; end; l = []; [rb_ens2(l), l]",
         "[:r, [:block, :inner, :outer]]"},
        {"def rb_ens_c(l); begin; instance_exec { return :c }; :no; ensure; l << :method; end; end; "
         "l = []; [rb_ens_c(l), l]",
         "[:c, [:method]]"},
        // What an ensure clause does itself wins, as after any return.
        {"def rb_ens_ret; begin; [1].each { return :r }; ensure; return :e; end; end; [rb_ens_ret, rb_ens_ret]",
         "[:e, :e]"},
        {"def rb_ens_raise; begin; [1].each { return :r }; ensure; raise 'from ensure'; end; end; "
         "begin; rb_ens_raise; rescue => e; [e.message, [1].map { |x| x + 1 }]; end",
         "[\"from ensure\", [2]]"},
        {"def rb_plain(l); [1].each { return :r }; ensure; l << :def_ensure; end; l = []; [rb_plain(l), l]",
         "[:r, [:def_ensure]]"},
    });
}

// Method lookups are cached, the methods a class does not have as well: each
// case looks a method up, changes what it should find, and looks again.
TEST(RubyVm, MethodLookupsSeeEveryChange)
{
    RubyVm vm;
    expect_ruby(vm, {
        // a removed method is gone for objects that had called it
        {"class McA; def f; 1; end; end; o = McA.new; a = [o.f, o.f, o.respond_to?(:f)]; "
         "class McA; remove_method :f; end; [a, o.respond_to?(:f), begin; o.f; rescue StandardError; :raised; end]",
         "[[1, 1, true], false, :raised]"},
        {"class McB; def f; :b; end; end; class McC < McB; def f; :c; end; end; o = McC.new; a = [o.f, o.f]; "
         "class McC; remove_method :f; end; [a, o.f]",
         "[[:c, :c], :b]"},
        {"class McU; def f; 1; end; end; o = McU.new; a = [o.f, o.respond_to?(:f)]; "
         "class McU; undef_method :f; end; [a, o.respond_to?(:f)]",
         "[[1, true], false]"},
        // a method that was missing appears, wherever it is defined
        {"class McD; end; o = McD.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; "
         "class McD; def g; end; end; [a, o.respond_to?(:g)]",
         "[[false, false], true]"},
        {"class McE; end; class McF < McE; end; o = McF.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; "
         "class McE; def g; end; end; [a, o.respond_to?(:g)]",
         "[[false, false], true]"},
        {"module McM; end; class McG; include McM; end; o = McG.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; "
         "module McM; def g; :m; end; end; [a, o.g]",
         "[[false, false], :m]"},
        {"module McN; def g; :n; end; end; class McH; end; o = McH.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; "
         "class McH; include McN; end; [a, o.g]",
         "[[false, false], :n]"},
        {"module McP; def g; :p; end; end; class McI; end; o = McI.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; "
         "o.extend(McP); [a, o.g, McI.new.respond_to?(:g)]",
         "[[false, false], :p, false]"},
        {"class McJ; end; o = McJ.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; def o.g; :s; end; "
         "[a, o.g, McJ.new.respond_to?(:g)]",
         "[[false, false], :s, false]"},
        {"class McK; end; o = McK.new; a = [o.respond_to?(:g), o.respond_to?(:g)]; "
         "McK.define_method(:g) { :d }; McK.send(:alias_method, :h, :g); [a, o.g, o.h]",
         "[[false, false], :d, :d]"},
        // missing methods keep reaching method_missing
        {"class McL; def method_missing(n, *a); n == :g ? :mm : super; end; "
         "def respond_to_missing?(n, p = false); n == :g; end; end; o = McL.new; "
         "[o.g, o.g, o.respond_to?(:g), o.respond_to?(:h)]",
         "[:mm, :mm, true, false]"},
        // classes freed and new ones made where they were
        {"r = (1..300).map { |i| k = Class.new; k.define_method(:v) { i } if i.even?; "
         "GC.start if i % 50 == 0; k.new.respond_to?(:v) == i.even? }; r.all?",
         "true"},
    });
}

// Array's own length and size are read without a call; a class or an object
// with its own still gets it, and so do the loops of Array's iterators.
TEST(RubyVm, ArrayLengthHonoursOverrides)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"a = [1, 2, 3]; [a.length, a.size, [].length, (a << 4).size]", "[3, 3, 0, 4]"},
        {"class McArr < Array; def length; 2; end; end; s = McArr.new([5, 6, 7]); r = []; s.each { |x| r << x }; "
         "[s.length, s.size, r]",
         "[2, 3, [5, 6]]"},
        {"class McPlain < Array; end; [McPlain.new([1, 2]).length, McPlain.new([1]).size]", "[2, 1]"},
        {"a = [1, 2, 3]; def a.size; 9; end; [a.size, a.length, [1].size]", "[9, 3, 1]"},
        {"class Array; alias_method :mc_old_length, :length; def length; mc_old_length * 10; end; end; "
         "r = [[1, 2].length]; class Array; alias_method :length, :mc_old_length; end; r << [1, 2].length; r",
         "[20, 2]"},
        // an Array that grows or shrinks while it is walked
        {"a = [1, 2, 3]; r = []; a.each { |x| r << x; a << x + 10 if x < 3 }; r", "[1, 2, 3, 11, 12]"},
        {"a = [1, 2, 3, 4]; r = []; a.each { |x| r << x; a.pop }; r", "[1, 2]"},
        {"a = [1, 2]; begin; a.length(1); rescue ArgumentError => e; e.class; end", "ArgumentError"},
    });
}
