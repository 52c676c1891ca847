// The embedded VM as games see it: our mruby's build choices (Integer
// division, 64-bit integers, full-precision floats, byte strings, the gem
// list) and the engine's Ruby image.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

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
