// The Array class methods and Enumerable.find_all/select as games call them
// in the booted VM: results, the TypeError and "no block given" texts, the
// snapshot length against blocks that grow or shrink the array, in-place
// variants left half done by a raising block, and values that only the
// loop holds while the GC runs.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Runs generated cases (the strings must outlive the RubyCase pointers).
static void expect_ruby_strings(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    std::vector<RubyCase> table;
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    expect_ruby(vm, table);
}

struct ArrayMethod {
    const char *name;
    const char *label;
    bool block;
};

static const ArrayMethod array_methods[] = {
    {"map", "map", true},
    {"map!", "map!", true},
    {"map_with_index", "map_with_index", true},
    {"each", "each", true},
    {"each_with_index", "each_with_index", true},
    {"reject", "reject", true},
    {"reject!", "reject!", true},
    {"find_all", "select", true},
    {"select", "select", true},
    {"select!", "select!", true},
    {"compact", "compact", false},
    {"compact!", "compact!", false},
    {"filter_map", "filter_map", true},
    {"flat_map", "flat_map", true},
    {"all?", "all?", true},
    {"any?", "any?", true},
    {"transpose", "transpose", false},
};

TEST(ArrayExt, ANonArrayRaisesTypeErrorNamingTheLabelBeforeAnythingElse)
{
    RubyVm vm;
    std::vector<std::pair<std::string, std::string>> cases;
    for (const ArrayMethod &m : array_methods) {
        std::string call = std::string("Array.") + m.name;
        std::string text = std::string("TypeError: ~Array::") + m.label + "~ expects an array, but received ";
        cases.push_back({call + "(nil) { raise 'ran' }", text + "."});
        cases.push_back({call + "(5) { raise 'ran' }", text + "5."});
        cases.push_back({call + "({a: 1}) { raise 'ran' }", text + "{:a=>1}."});
        cases.push_back({call + "(:sym) { raise 'ran' }", text + "sym."});
        // The type is checked before the block is asked for.
        cases.push_back({call + "(\"s\")", text + "s."});
        if (m.block) {
            cases.push_back({call + "([1])", "ArgumentError: no block given"});
            cases.push_back({call + "([])", "ArgumentError: no block given"});
        }
    }
    expect_ruby_strings(vm, cases);
    expect_ruby(vm, {
        {"Array.find_all(nil) {}", "TypeError: ~Array::select~ expects an array, but received ."},
        {"Array.each_with_index(3) {}", "TypeError: ~Array::each_with_index~ expects an array, but received 3."},
        // Subclasses of Array count.
        {"class ArrExtSub < Array; end; Array.map(ArrExtSub[1, 2]) { |e| e * 3 }", "[3, 6]"},
        {"Array.compact(ArrExtSub[nil, 1])", "[1]"},
        // Wrong counts are the VM's.
        {"Array.map { }", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"Array.compact([1], 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
    });
}

TEST(ArrayExt, Results)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Array.map([1, 2, 3]) { |e| e * 2 }", "[2, 4, 6]"},
        {"Array.map([]) { raise 'ran' }", "[]"},
        {"a = [1, 2]; Array.map(a) { |e| e }.equal?(a)", "false"},
        {"a = [1, 2]; [Array.map!(a) { |e| e * 10 }.equal?(a), a]", "[true, [10, 20]]"},
        {"Array.map_with_index([:a, :b]) { |e, i| [e, i] }", "[[:a, 0], [:b, 1]]"},
        {"s = []; [Array.each([1, 2]) { |e| s << e; :ignored }, s]", "[nil, [1, 2]]"},
        {"s = []; [Array.each_with_index([:a, :b]) { |e, i| s << i }, s]", "[nil, [0, 1]]"},
        {"Array.reject([1, 2, 3, 4]) { |e| e % 2 == 0 }", "[1, 3]"},
        {"a = [1, 2, 3, 4]; [Array.reject!(a) { |e| e % 2 == 0 }.equal?(a), a]", "[true, [1, 3]]"},
        {"a = [1, 2]; Array.reject!(a) { false }.equal?(a)", "true"},
        {"a = [1, 2]; Array.reject!(a) { false }; a", "[1, 2]"},
        {"a = [1, 2]; [Array.select!(a) { true }.equal?(a), a]", "[true, [1, 2]]"},
        {"Array.find_all([1, 2, 3, 4]) { |e| e > 2 }", "[3, 4]"},
        {"Array.select([1, nil, false, 0]) { |e| e }", "[1, 0]"},
        {"a = [1, 2, 3, 4]; Array.select!(a) { |e| e % 2 == 1 }; a", "[1, 3]"},
        // Truthy is anything but nil and false.
        {"Array.select([1, 2, 3]) { |e| e == 2 ? nil : 0 }", "[1, 3]"},
        {"Array.compact([1, nil, false, nil, 2])", "[1, false, 2]"},
        {"a = [nil]; Array.compact(a).equal?(a)", "false"},
        {"a = [nil, 1, nil, false]; [Array.compact!(a).equal?(a), a]", "[true, [1, false]]"},
        {"a = [1]; Array.compact!(a).equal?(a)", "true"},
        {"Array.filter_map([1, 2, 3, 4]) { |e| e % 2 == 0 ? e * 10 : (e == 1 ? nil : false) }", "[20, 40]"},
        {"Array.filter_map([1, 2]) { |e| e }", "[1, 2]"},
        {"Array.flat_map([1, 2]) { |e| [e, [e]] }", "[1, [1], 2, [2]]"},
        {"Array.flat_map([1, 2]) { [] }", "[]"},
        {"Array.flat_map([1]) { 1 }",
         "TypeError: ~Array::flat_map~ expects a block that returns an array, but received 1."},
        {"Array.flat_map([1]) { nil }",
         "TypeError: ~Array::flat_map~ expects a block that returns an array, but received ."},
        {"Array.all?([]) { false }", "true"},
        {"Array.any?([]) { true }", "false"},
        {"Array.all?([1, 2]) { |e| e }", "true"},
        {"Array.any?([nil, false]) { |e| e }", "false"},
        {"n = 0; [Array.all?([1, nil, 3]) { |e| n += 1; e }, n]", "[false, 2]"},
        {"n = 0; [Array.any?([nil, 2, 3]) { |e| n += 1; e }, n]", "[true, 2]"},
        // The block gets exactly the arguments listed.
        {"Array.map([[1, 2]]) { |*a| a }", "[[[1, 2]]]"},
        {"Array.map_with_index([[1, 2]]) { |*a| a }", "[[[1, 2], 0]]"},
        {"s = []; Array.each_with_index([:a]) { |*a| s << a }; s", "[[:a, 0]]"},
        // A method as the block.
        {"Array.map([1, -2], &:abs)", "[1, 2]"},
        // The instance methods stay the interpreter's.
        {"[1, 2, 3].select { |e| e != 2 }", "[1, 3]"},
        {"[1, nil].compact", "[1]"},
    });
}

TEST(ArrayExt, Transpose)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Array.transpose([[1, 2], [3, 4], [5, 6]])", "[[1, 3, 5], [2, 4, 6]]"},
        {"Array.transpose([[1, 2, 3]])", "[[1], [2], [3]]"},
        {"Array.transpose([])", "[]"},
        {"Array.transpose([[], []])", "[]"},
        {"Array.transpose([[1, 2], 5])",
         "TypeError: ~Array::transpose~ expects all elements to be arrays, but received 5."},
        {"Array.transpose([nil])", "TypeError: ~Array::transpose~ expects all elements to be arrays, but received ."},
        {"Array.transpose([[1], [1, 2]])",
         "IndexError: ~Array::transpose~ expects all elements to have the same length."},
        // The first element that fails decides.
        {"Array.transpose([[1], [1, 2], 5])",
         "IndexError: ~Array::transpose~ expects all elements to have the same length."},
        {"Array.transpose([[1], 5, [1, 2]])",
         "TypeError: ~Array::transpose~ expects all elements to be arrays, but received 5."},
        {"a = [[1, 2]]; r = Array.transpose(a); [r, a]", "[[[1], [2]], [[1, 2]]]"},
    });
}

TEST(ArrayExt, BlocksThatGrowOrShrinkTheArray)
{
    RubyVm vm;
    expect_ruby(vm, {
        // Appended elements are not visited; map makes n results.
        {"a = [1, 2, 3]; s = []; Array.each(a) { |e| s << e; a << e * 10 }; [s, a.size]", "[[1, 2, 3], 6]"},
        {"a = [1, 2]; Array.map(a) { |e| a << e; e }", "[1, 2]"},
        {"a = [1, 2]; Array.map_with_index(a) { |e, i| a << e; i }", "[0, 1]"},
        {"a = [1, 2]; Array.select(a) { |e| a << e; true }", "[1, 2]"},
        // map! and the filters in place set the length at the end.
        {"a = [1, 2]; Array.map!(a) { |e| a << 9; e * 2 }", "[2, 4]"},
        {"a = [1, 2]; Array.reject!(a) { |e| a << 9; false }", "[1, 2]"},
        // Past the current end an element reads as nil, and nothing breaks.
        {"a = [1, 2, 3, 4]; s = []; Array.each(a) { |e| s << e; a.clear if e == 1 }; s", "[1, nil, nil, nil]"},
        {"a = [1, 2, 3]; Array.map(a) { |e| a.clear; e }", "[1, nil, nil]"},
        {"a = [1, 2, 3]; Array.each_with_index(a) { |e, i| a.pop }; a", "[]"},
        {"a = [1, 2, 3, 4]; Array.reject!(a) { |e| (a.pop; a.pop) if e == 1; false }", "[1, 2, nil, nil]"},
        {"a = [1, 2, 3, 4]; Array.select!(a) { |e| a.shift if e == 1; true }", "[1, 3, 4, nil]"},
        {"a = [1, nil, 3]; Array.compact!(a)", "[1, 3]"},
        {"a = [1, 2, 3]; Array.filter_map(a) { |e| a.clear; e }", "[1]"},
        {"a = [[1], [2], [3]]; Array.flat_map(a) { |e| a.pop; e || [] }", "[1, 2]"},
        {"a = [1, 2, 3]; Array.all?(a) { |e| a.clear; e.nil? || e == 1 }", "true"},
        // A block that replaces the array's contents is read afresh.
        {"a = [1, 2, 3]; Array.map(a) { |e| a.replace([7, 8, 9]) if e == 1; e }", "[1, 8, 9]"},
    });
}

TEST(ArrayExt, ARaisingBlockLeavesAnInPlaceChangeHalfDone)
{
    RubyVm vm;
    expect_ruby(vm, {
        // The kept elements written so far, and the old length.
        {"a = [1, 2, 3, 4, 5]; begin; Array.reject!(a) { |e| raise 'x' if e == 4; e % 2 == 1 }; rescue; end; a",
         "[2, 2, 3, 4, 5]"},
        {"a = [1, 2, 3, 4, 5]; begin; Array.select!(a) { |e| raise 'x' if e == 4; e % 2 == 0 }; rescue; end; a",
         "[2, 2, 3, 4, 5]"},
        {"a = [1, 2, 3]; begin; Array.map!(a) { |e| raise 'x' if e == 3; e * 10 }; rescue; end; a", "[10, 20, 3]"},
        // The block's error goes on unchanged.
        {"Array.each([1]) { raise IndexError, 'mine' }", "IndexError: mine"},
        {"Array.reject!([1]) { raise ArgumentError, 'mine' }", "ArgumentError: mine"},
        // Frozen arrays are refused before any block runs.
        {"n = 0; begin; Array.map!([1].freeze) { n += 1 }; rescue FrozenError => e; [e.message, n]; end",
         "[\"can't modify frozen Array\", 0]"},
        {"Array.compact!([nil].freeze)", "FrozenError: can't modify frozen Array"},
        {"Array.reject!([].freeze) { }", "FrozenError: can't modify frozen Array"},
        // The non-"!" variants leave a frozen array alone and work.
        {"Array.map([1].freeze) { |e| e + 1 }", "[2]"},
        // break leaves the loop without harm.
        {"a = [1, 2, 3]; s = []; Array.each(a) { |e| s << e; break if e == 2 }; s", "[1, 2]"},
    });
}

// A return in a block given to one of these returns from the method around
// it, as it does from a block given to Array#each, running the ensure
// clauses between; the VM's frames are the same after it as before.
TEST(ArrayExt, AReturnInTheBlockReturnsFromTheMethod)
{
    RubyVm vm;
    std::vector<std::pair<std::string, std::string>> cases;
    int n = 0;
    for (const ArrayMethod &m : array_methods) {
        if (!m.block) {
            continue;
        }
        std::string name = "ar_each_" + std::to_string(n++);
        cases.push_back({"def " + name + "; Array." + m.name + "([1, 2]) { return :left }; :stayed; end; " + name,
                         ":left"});
    }
    for (const char *m : {"find_all", "select"}) {
        std::string name = std::string("ar_enum_") + m;
        cases.push_back({"def " + name + "; Enumerable." + m + "([1, 2]) { return :left }; :stayed; end; " + name,
                         ":left"});
    }
    expect_ruby_strings(vm, cases);
    expect_ruby(vm, {
        {"def ar_first_even(a); Array.each(a) { |x| return x if x.even? }; :none; end; "
         "[ar_first_even([1, 4, 6]), ar_first_even([1, 3])]",
         "[4, :none]"},
        {"def ar_two; Array.map([1]) { return 1, 2 }; end; ar_two", "[1, 2]"},
        // Ensure clauses in the block and in the method run, in that order.
        {"def ar_ensure(log); begin; Array.each([1]) { begin; return :r; ensure; log << :block; end }; "
         "ensure; log << :method; end; end; log = []; [ar_ensure(log), log]",
         "[:r, [:block, :method]]"},
        // Through two C functions, and through Ruby iterators on either side.
        {"def ar_nested; Array.each([1, 2]) { |x| Array.map([3, 4]) { |y| return [x, y] if y == 4 } }; :no; end; "
         "ar_nested",
         "[1, 4]"},
        {"def ar_ruby_outside; [1].each { Array.each([2]) { |y| return y } }; :no; end; ar_ruby_outside", "2"},
        {"def ar_ruby_inside; Array.each([1]) { |x| [5].each { |y| return x + y } }; :no; end; ar_ruby_inside",
         "6"},
        // The caller goes on as usual, and no frame is left behind.
        {"def ar_first(a); Array.each(a) { |x| return x }; end; def ar_depth; caller.size; end; "
         "before = ar_depth; 1000.times { ar_first([7]) }; [ar_first([8]) + 1, ar_depth == before]",
         "[9, true]"},
        {"def ar_rescued; begin; Array.each([1]) { return :r }; rescue Exception; :rescued; end; end; ar_rescued",
         ":r"},
        // A lambda's return stays in the lambda; a proc whose method has
        // returned has nowhere to go.
        {"def ar_lambda; Array.each([1], &lambda { |x| return 9 }); :after; end; ar_lambda", ":after"},
        {"def ar_orphan; proc { |x| return 1 }; end; pr = ar_orphan; Array.each([1], &pr)",
         "LocalJumpError: unexpected return"},
    });
}

TEST(ArrayExt, ValuesOnlyTheLoopHoldsSurviveTheGarbageCollector)
{
    RubyVm vm;
    expect_ruby(vm, {
        // The block drops the array's and its own reference to the element,
        // then collects: the element kept is still whole.
        {"a = Array.new(3) { |i| \"e#{i}\".ljust(40, '.') }; "
         "Array.select!(a) { |e| if a.size == 3; a.clear; e = nil; GC.start; end; true }; a",
         "[\"e0......................................\", nil, nil]"},
        {"a = Array.new(3) { |i| \"e#{i}\".ljust(40, '.') }; "
         "r = Array.select(a) { |e| a.clear; e = nil; GC.start; true }; r",
         "[\"e0......................................\", nil, nil]"},
        {"a = Array.new(3) { |i| \"e#{i}\".ljust(40, '.') }; "
         "r = Array.reject(a) { |e| a.clear; e = nil; GC.start; false }; r",
         "[\"e0......................................\", nil, nil]"},
        // Results made so far live through collections in later blocks.
        {"r = Array.map((1..3000).to_a) { |i| GC.start if i % 1000 == 0; \"v#{i}\".ljust(30, '.') }; "
         "[r.size, r[0], r[-1]]",
         "[3000, \"v1............................\", \"v3000.........................\"]"},
        {"r = Array.filter_map((1..2000).to_a) { |i| GC.start if i % 500 == 0; i % 2 == 1 && \"o#{i}\".ljust(30) }; "
         "[r.size, r[0].strip, r[-1].strip]",
         "[1000, \"o1\", \"o1999\"]"},
        {"r = Array.flat_map((1..1000).to_a) { |i| GC.start if i % 250 == 0; [\"f#{i}\".ljust(30)] }; "
         "[r.size, r[-1].strip]",
         "[1000, \"f1000\"]"},
        {"r = Array.transpose(Array.new(500) { |i| [\"a#{i}\".ljust(30), i] }); GC.start; [r[0][-1].strip, r[1][-1]]",
         "[\"a499\", 499]"},
    });
}

TEST(ArrayExt, EnumerableFindAllCallsTheBlocksCallAndRereadsTheLength)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"Enumerable.find_all([1, 2, 3, 4]) { |e| e % 2 == 0 }", "[2, 4]"},
        {"Enumerable.select([1, nil, false, 2]) { |e| e }", "[1, 2]"},
        {"Enumerable.select([]) { raise 'ran' }", "[]"},
        {"a = [1]; Enumerable.select(a) { true }.equal?(a)", "false"},
        // The block is invoked through its call method.
        {"pr = proc { |e| false }; def pr.call(e); e > 1; end; Enumerable.select([1, 2, 3], &pr)", "[2, 3]"},
        // The length is read before every step: appended elements are visited...
        {"a = [1, 2]; Enumerable.find_all(a) { |e| a << 3 if a.size < 3; true }", "[1, 2, 3]"},
        // ...and a shortened array ends the walk.
        {"a = [1, 2, 3]; Enumerable.find_all(a) { |e| a.pop; true }", "[1, 2]"},
        {"Enumerable.find_all([1, 2]).class", "Enumerator"},
        {"Enumerable.select([1, 2]).to_a", "[1, 2]"},
        {"Enumerable.find_all(5) { }", "TypeError: ~Enumerable::select~ expects an array, but received 5."},
        {"Enumerable.select(nil)", "TypeError: ~Enumerable::select~ expects an array, but received ."},
        {"Enumerable.select({a: 1}) { }", "TypeError: ~Enumerable::select~ expects an array, but received {:a=>1}."},
        {"Enumerable.select([1]) { raise KeyError, 'mine' }", "KeyError: mine"},
        {"a = Array.new(3) { |i| \"e#{i}\".ljust(40, '.') }; "
         "Enumerable.select(a) { |e| a.clear; e = nil; GC.start; true }",
         "[\"e0......................................\"]"},
        // Modules that include Enumerable keep their instance methods.
        {"(1..4).select { |e| e > 2 }", "[3, 4]"},
        {"{a: 1, b: 2}.select { |k, v| v > 1 }", "{:b=>2}"},
    });
}

TEST(ArrayExt, InstalledOncePerBoot)
{
    RubyVm vm;
    const char *names = "[:map, :map!, :map_with_index, :each, :each_with_index, :reject, :reject!, :find_all, "
                        ":select, :select!, :compact, :compact!, :filter_map, :flat_map, :all?, :any?, "
                        ":transpose].all? { |m| Array.singleton_methods.include?(m) }";
    expect_ruby(vm, {{names, "true"}, {"(Enumerable.singleton_methods & [:find_all, :select]).sort", "[:find_all, :select]"}});
    vm.reboot();
    expect_ruby(vm, {{names, "true"}, {"Array.map([1]) { |e| e + 1 }", "[2]"}});
}
