// The embedded VM as games see it: our mruby's build choices (Integer
// division, 64-bit integers, full-precision floats, byte strings, the gem
// list) and the engine's Ruby image.

#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <mruby/compile.h>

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
