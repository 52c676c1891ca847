// The native top-level Fn in the booted VM: its five class methods, what
// they return, the calls they make (no block attached), a receiver without
// the method, arrays that grow or shrink under the calls, and the
// TypeErrors for what is not an array.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>

// A receiver that records every call to rec.
static const char recorder[] = "o = Object.new; o.instance_variable_set(:@got, []); "
                               "def o.rec(*a, &b); @got << a + [block_given?]; :answer; end; ";

TEST(Fn, TheClassAndItsMethods)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Fn.class", "Class"},
        {"Fn.superclass", "Object"},
        {"Fn.equal?(FWX::Fn)", "false"},
        {"Fn.singleton_methods(false).sort", "[:each, :each_send, :each_with_index, :each_with_index_send, :map]"},
    });
}

TEST(Fn, BlockVariants)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Fn.map([1, 2, 3]) { |e| e * 2 }", "[2, 4, 6]"},
        {"a = [1]; Fn.map(a) { |e| e }.equal?(a)", "false"},
        {"s = []; [Fn.each([1, 2]) { |e| s << e; :ignored }, s]", "[nil, [1, 2]]"},
        {"s = []; [Fn.each_with_index([:a, :b]) { |e, i| s << [e, i]; :ignored }, s]", "[nil, [[:a, 0], [:b, 1]]]"},
        // An empty array: nothing is called.
        {"Fn.map([]) { raise 'ran' }", "[]"},
        {"Fn.each([]) { raise 'ran' }", "nil"},
        {"Fn.each_with_index([]) { raise 'ran' }", "nil"},
        // The block is invoked through its call method, with exactly e (and i).
        {"pr = proc { |e| :block }; def pr.call(*a); a; end; Fn.map([1, [2, 3]], &pr)", "[[1], [[2, 3]]]"},
        {"$fn_calls = []; pr = proc { }; def pr.call(*a); $fn_calls << a; end; Fn.each_with_index([:x], &pr); "
         "$fn_calls",
         "[[:x, 0]]"},
        {"Fn.map([1, -2], &:abs)", "[1, 2]"},
        {"Fn.map([1]) { raise KeyError, 'mine' }", "KeyError: mine"},
        // Without a block, call goes to nil; with nothing to visit, no call.
        {"Fn.each([])", "nil"},
        {"Fn.map([])", "[]"},
    });
}

TEST(Fn, WithoutABlockTheFirstElementSendsCallToNil)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"begin; nil.call(1); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :call method missing on ~NilClass~.\\n\"]"},
        {"begin; Fn.each([1]); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :call method missing on ~NilClass~.\\n\"]"},
        {"begin; Fn.each_with_index([1]); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :call method missing on ~NilClass~.\\n\"]"},
        {"begin; Fn.map([1, 2]); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :call method missing on ~NilClass~.\\n\"]"},
        // The missing-method handling of nil is what runs.
        {"class NilClass; def method_missing(name, *a); [name, a]; end; end; Fn.map([1, 2])",
         "[[:call, [1]], [:call, [2]]]"},
    });
}

TEST(Fn, SendVariants)
{
    RubyVm vm;
    std::string r = recorder;
    expect_ruby(vm, {
        {(r + "[Fn.each_send([1, 2], o, :rec), o.instance_variable_get(:@got)]").c_str(),
         "[nil, [[1, false], [2, false]]]"},
        {(r + "Fn.each_with_index_send([:a], o, \"rec\"); o.instance_variable_get(:@got)").c_str(),
         "[[:a, 0, false]]"},
        {(r + "Fn.each_with_index_send([:a, :b], o, :rec)").c_str(), "nil"},
        // The calls carry no block even when the native got one.
        {(r + "Fn.each_send([1], o, :rec) { }; o.instance_variable_get(:@got)").c_str(), "[[1, false]]"},
        // nil makes no call; an empty array neither.
        {"o = Object.new; def o.m(*a); raise 'called'; end; Fn.each_send(nil, o, :m)", "nil"},
        {"o = Object.new; def o.m(*a); raise 'called'; end; Fn.each_with_index_send(nil, o, :m)", "nil"},
        {"o = Object.new; def o.m(*a); raise 'called'; end; Fn.each_send([], o, :m)", "nil"},
        {"Fn.each_send([1], Object.new, 5)", "TypeError: 5 is not a symbol nor a string"},
        // A receiver without the method: its missing-method handling runs
        // at the first element, which raises and ends the walk.
        {"class FnMissing; attr_reader :n; def method_missing(name, *a); @n = (@n || 0) + 1; "
         "raise \"missing #{name} #{a}\"; end; end; "
         "c = FnMissing.new; begin; Fn.each_send([1, 2, 3], c, :zap); rescue => e; [e.message, c.n]; end",
         "[\"missing zap [1]\", 1]"},
        {"begin; Fn.each_send([1, 2], Object.new, :zap); rescue => e; "
         "[e.class, e.message.lines[1].start_with?('Undefined method zap for #<Object:')]; end",
         "[NoMethodError, true]"},
        // A missing-method handler that answers is called once per element.
        {"class FnAnswers; attr_reader :seen; def method_missing(name, *a); (@seen ||= []) << [name, a]; end; end; "
         "c = FnAnswers.new; Fn.each_with_index_send([:p, :q], c, :zip); c.seen",
         "[[:zip, [:p, 0]], [:zip, [:q, 1]]]"},
    });
}

TEST(Fn, ArraysThatGrowOrShrinkUnderTheCalls)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"a = [1, 2]; Fn.map(a) { |e| a << e; e }", "[1, 2]"},
        {"a = [1]; s = []; Fn.each(a) { |e| s << e; a << 5 }; [s, a]", "[[1], [1, 5]]"},
        {"a = [1]; s = []; Fn.each_with_index(a) { |e, i| s << i; a << 5 }; s", "[0]"},
        {"a = [1, 2]; o = Object.new; o.define_singleton_method(:m) { |e| a << e }; Fn.each_send(a, o, :m); a",
         "[1, 2, 1, 2]"},
        {"a = [1, 2, 3]; Fn.map(a) { |e| a.clear; e }", "[1, nil, nil]"},
        {"a = [1, 2, 3]; s = []; Fn.each(a) { |e| s << e; a.pop }; s", "[1, 2, nil]"},
        {"a = [1, 2, 3]; o = Object.new; s = []; o.define_singleton_method(:m) { |e, i| s << [e, i]; a.clear }; "
         "Fn.each_with_index_send(a, o, :m); s",
         "[[1, 0], [nil, 1], [nil, 2]]"},
        {"r = Fn.map((1..3000).to_a) { |i| GC.start if i % 1000 == 0; \"v#{i}\".ljust(30, '.') }; "
         "[r.size, r[0], r[-1]]",
         "[3000, \"v1............................\", \"v3000.........................\"]"},
    });
}

TEST(Fn, WhatIsNotAnArrayRaisesTypeError)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Fn.map(5) { raise 'ran' }", "TypeError: ~Fn::map~ expects an array, but received 5."},
        {"Fn.each(nil) { raise 'ran' }", "TypeError: ~Fn::each~ expects an array, but received ."},
        {"Fn.each_with_index({a: 1}) { }", "TypeError: ~Fn::each_with_index~ expects an array, but received {:a=>1}."},
        {"Fn.map(\"abc\")", "TypeError: ~Fn::map~ expects an array, but received abc."},
        {"Fn.each_send(5, Object.new, :m)", "TypeError: ~Fn::each_send~ expects an array or nil, but received 5."},
        {"Fn.each_with_index_send(:s, Object.new, :m)",
         "TypeError: ~Fn::each_with_index_send~ expects an array or nil, but received s."},
        {"Fn.each_send([1], Object.new)", "ArgumentError: wrong number of arguments (given 2, expected 3)"},
    });
}
