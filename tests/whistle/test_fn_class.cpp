// FWX::Fn (args.fn, $fn) in the engine's VM: the variadic arithmetic and
// comparisons with their operator names, the array, logic and gsub
// functions, the pretty printer (key order, indentation, the 80-character
// collapse, the thrash counter, objects, entities, values that contain
// themselves) and the verbose outline.

#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks Ruby code by its printed form: each test boots its own VM on the fixture's game
// directory, evaluates snippets and compares the inspect text that comes back, with a raised
// exception arriving as "Class: message" text. Rows handed to one VM run in order and share its
// globals, so a later row may build on an earlier one, while nothing carries over from test to
// test. Tests that need the sample classes call setup first, and expected text with quotes or line
// breaks goes through q before it is compared.
class FnClass : public GameDirTest {};

// Adjacent literals join into one script, so the C++ comment inside never reaches Ruby. PPoint
// overrides to_s and inspect with 'pp' so that a printer leaning on either would show up at once.
// PBoom fails while its instance variables are being read, PHash is a Hash by inheritance only,
// and PSerial offers nothing but serialize. The closing "nil" is the value that setup checks.
const char setup_rb[] =
    "class PPoint\n"
    "  attr_accessor :label\n"
    "  def initialize; @x = 1; @name = 'p'; end\n"
    "  def area; end\n"
    "  def self.make; end\n"
    // Names the method list leaves out.
    "  def self.inherited(k); end\n"
    "  def to_s; 'pp'; end\n"
    "  def inspect; 'pp'; end\n"
    "end\n"
    "class PBoom\n"
    "  def instance_variables; raise 'boom'; end\n"
    "end\n"
    "class PHash < Hash; end\n"
    "module FWX; class PSerial; def serialize; { k: 1 }; end; end; end\n"
    "nil";

// Returns void because the ASSERT macros need it. A failed assertion leaves this helper only; the
// calling test carries on.
void setup(RubyVm &vm)
{
    // A mistake in the script would come back as exception text instead of "nil", so it is
    // reported here and not as a puzzling mismatch later.
    ASSERT_EQ(vm.eval(setup_rb), "nil");
}

// The inspect text of a Ruby String.
std::string q(const std::string &text)
{
    // Because eval answers with inspect text, a Ruby String comes back quoted and with its line
    // breaks escaped. The result is also a valid Ruby literal, which lets a test splice it into
    // code it evaluates.
    return ruby_inspected(text);
}

std::string x80()
{
    // A value this long pushes any hash that holds it over the collapse limit, which forces the
    // layout with one key per line.
    return std::string(80, 'x');
}

} // namespace

// Arithmetic ------------------------------------------------------------------

TEST_F(FnClass, ArithmeticSkipsFalsyRestartsOnArraysAndStopsAtInfinity)
{
    RubyVm vm(game_.path().c_str());
    // Nested arrays count as if their numbers stood in the flat list: sub([10, [3]], 2) is 10 - 3
    // - 2 = 5. A single number is applied to the neutral value, so sub(5) is 0 - 5, div(4) is 1 /
    // 4 = 0.25, and idiv(4) is the whole part of that, 0. With no numbers at all add gives 0, mul,
    // div and idiv give 1, but sub gives nil.
    expect_ruby(vm, {
                        {"FWX::Fn.add(1, nil, [2, [3]])", "6"},
                        {"FWX::Fn.add()", "0"},
                        {"FWX::Fn.add(false, 2, nil)", "2"},
                        {"FWX::Fn.add(1, Float::INFINITY)", "nil"},
                        {"FWX::Fn.add(1, Float::NAN)", "nil"},
                        {"FWX::Fn.add(1, [-Float::INFINITY])", "nil"},
                        {"FWX::Fn.add(1.5, 1)", "2.5"},
                        {"FWX::Fn.sub(5)", "-5"},
                        {"FWX::Fn.sub(10, 3, 2)", "5"},
                        {"FWX::Fn.sub()", "nil"},
                        {"FWX::Fn.sub(nil, false)", "nil"},
                        {"FWX::Fn.sub(nil, 4)", "-4"},
                        {"FWX::Fn.sub([10, [3]], 2)", "5"},
                        {"FWX::Fn.div(8, 2, 2)", "2.0"},
                        {"FWX::Fn.div(4)", "0.25"},
                        {"FWX::Fn.div(0)", "nil"},
                        {"FWX::Fn.div(3, 0)", "nil"},
                        {"FWX::Fn.div(3, 0.0)", "nil"},
                        {"FWX::Fn.div()", "1"},
                        {"FWX::Fn.div(nil)", "1"},
                        {"FWX::Fn.div(0, 4)", "0.0"},
                        {"FWX::Fn.div(9, [nil, 3])", "3.0"},
                        {"FWX::Fn.idiv(8, 2, 2)", "2"},
                        {"FWX::Fn.idiv(7, 2)", "3"},
                        {"FWX::Fn.idiv(4)", "0"},
                        {"FWX::Fn.idiv(1)", "1"},
                        {"FWX::Fn.idiv(0)", "nil"},
                        {"FWX::Fn.idiv(3, 0)", "nil"},
                        {"FWX::Fn.idiv()", "1"},
                        {"FWX::Fn.mul(2, 3, 4)", "24"},
                        {"FWX::Fn.mul(0)", "0"},
                        {"FWX::Fn.mul(5)", "5"},
                        {"FWX::Fn.mul(2, 0)", "0"},
                        {"FWX::Fn.mul(0, 2)", "0"},
                        {"FWX::Fn.mul()", "1"},
                        {"FWX::Fn.mul(2, nil, [3])", "6"},
                        // A later zero ends the call before the NaN is seen.
                        {"FWX::Fn.mul(2, 0, Float::NAN)", "0"},
                        {"FWX::Fn.mul(Float::NAN, 0)", "nil"},
                    });
}

TEST_F(FnClass, OperatorNamesForwardEveryArgument)
{
    RubyVm vm(game_.path().c_str());
    // Infix syntax passes a single right operand, so send is what lets these rows hand over
    // several. In the :>= row 2, 2 holds but the step down to 1 breaks the order, hence nil.
    expect_ruby(vm, {
                        {"FWX::Fn.send(:+, 1, 2)", "3"},
                        {"FWX::Fn.send(:+, 1, 2, 3, nil)", "6"},
                        {"FWX::Fn.send(:-, 5, 1, 1)", "3"},
                        {"FWX::Fn.send(:/, 8, 2)", "4.0"},
                        {"FWX::Fn.send(:*, 2, 5, 2)", "20"},
                        {"FWX::Fn.send(:<, 3, 2, 1)", "1"},
                        {"FWX::Fn.send(:<=, 1, 1)", "1"},
                        {"FWX::Fn.send(:>, 1, 2)", "2"},
                        {"FWX::Fn.send(:>=, 2, 2, 1)", "nil"},
                        {"FWX::Fn.send(:==, 1, 1, 1)", "true"},
                        {"FWX::Fn.send(:==, 1, 2)", "false"},
                        // args.fn and $fn are this class, not the native Fn.
                        {"[$args.fn.equal?(FWX::Fn), $fn.equal?(FWX::Fn), fn.equal?(::Fn), ::Fn.equal?(FWX::Fn)]",
                         "[true, true, true, false]"},
                    });
}

TEST_F(FnClass, ComparisonsGiveTheLastNumberOfAnOrderedList)
{
    RubyVm vm(game_.path().c_str());
    // Each number is compared with the one before it, so lt wants a falling list and gt a rising
    // one: lt(3, 2, 1) gives 1, lt(1, 2) gives nil. Falsy arguments drop out first, which makes
    // lt(nil, 3, false, 2) the same as lt(3, 2). A lone number is ordered by itself and comes
    // back. Infinity gives nil even where it would satisfy the order, as in gt(1,
    // Float::INFINITY).
    expect_ruby(vm, {
                        {"FWX::Fn.lt(3, 2, 1)", "1"},
                        {"FWX::Fn.lt(1, 2)", "nil"},
                        {"FWX::Fn.lt(2, 2)", "nil"},
                        {"FWX::Fn.lt()", "nil"},
                        {"FWX::Fn.lt(7)", "7"},
                        {"FWX::Fn.lt(nil, 3, false, 2)", "2"},
                        {"FWX::Fn.lt([3, [2]], 1)", "1"},
                        {"FWX::Fn.lt(3, Float::NAN)", "nil"},
                        {"FWX::Fn.lte(2, 2)", "2"},
                        {"FWX::Fn.lte(3, 2, 2)", "2"},
                        {"FWX::Fn.lte(1, 2)", "nil"},
                        {"FWX::Fn.gt(1, 2, 3)", "3"},
                        {"FWX::Fn.gt(2, 2)", "nil"},
                        {"FWX::Fn.gt(3, 2)", "nil"},
                        {"FWX::Fn.gt(1, Float::INFINITY)", "nil"},
                        {"FWX::Fn.gte(1, 1, 2)", "2"},
                        {"FWX::Fn.gte(2, 1)", "nil"},
                        {"FWX::Fn.gte()", "nil"},
                    });
}

TEST_F(FnClass, NothingIsRescued)
{
    RubyVm vm(game_.path().c_str());
    // What the interpreter (with the engine's method-missing report) raises.
    EXPECT_EQ(vm.eval("FWX::Fn.add(1, 'a')"), vm.eval("'a'.nan?"));
    // 5 is truthy, so it gets past the check that turns a nil function into a nil result and fails
    // only when it is converted to a block.
    EXPECT_EQ(vm.eval("FWX::Fn.amap([1], 5)"), "TypeError: can't convert Integer into Proc");
    // apply sends call to its function without converting it to a Proc, so the error differs from
    // amap's. Only the method name is looked for, which leaves the rest of the message free to
    // change.
    EXPECT_NE(vm.eval("FWX::Fn.apply([1], 5)").find(":call"), std::string::npos);
}

// Arrays, logic, text -----------------------------------------------------------

TEST_F(FnClass, ArrayFunctions)
{
    RubyVm vm(game_.path().c_str());
    // acopy is shallow: the outer array is new, the inner one is the same object. apply spreads
    // the array over the parameters, so [3, 1] gives 3 - 1 = 2. The areduce row with strings is
    // there because a sum cannot show the argument order: '' + 'a' + 'b' + 'c' gives "abc", while
    // swapped arguments would give "cba".
    expect_ruby(vm, {
                        {"a = [1, [2]]; c = FWX::Fn.acopy(a); [c, c.equal?(a), c[1].equal?(a[1])]",
                         "[[1, [2]], false, true]"},
                        {"FWX::Fn.aget(nil, 0)", "nil"},
                        {"FWX::Fn.aget([5, 6], nil)", "nil"},
                        {"FWX::Fn.aget([5, 6], 1)", "6"},
                        {"FWX::Fn.aget([5, 6], -1)", "6"},
                        {"FWX::Fn.aget([5, 6], 9)", "nil"},
                        {"FWX::Fn.alength(nil)", "nil"},
                        {"FWX::Fn.alength([1, nil])", "2"},
                        {"FWX::Fn.amap(nil, ->(e) { e })", "nil"},
                        {"FWX::Fn.amap([1, 2], nil)", "nil"},
                        {"FWX::Fn.amap([1, 2], ->(e) { e * 2 })", "[2, 4]"},
                        {"FWX::Fn.amap({ a: 1 }, proc { |k, v| [v, k] })", "[[1, :a]]"},
                        {"FWX::Fn.apply([3, 1], ->(a, b) { a - b })", "2"},
                        {"FWX::Fn.apply(nil, ->() { 1 })", "nil"},
                        {"FWX::Fn.apply([1], false)", "nil"},
                        {"FWX::Fn.areduce([1, 2, 3], 0, ->(e, agg) { agg + e })", "6"},
                        // The element comes first.
                        {"FWX::Fn.areduce(%w[a b c], '', ->(e, agg) { agg + e })", "\"abc\""},
                        {"FWX::Fn.areduce([], 5, ->(e, agg) { agg + e })", "5"},
                        {"FWX::Fn.array_hash(:a, 1, :b, 2)", "{:a=>1, :b=>2}"},
                        {"FWX::Fn.array_hash()", "{}"},
                    });
}

TEST_F(FnClass, LogicFunctions)
{
    RubyVm vm(game_.path().c_str());
    // A failing and gives nil even when the value that stopped it was false. Zero is truthy in
    // Ruby, so or(0, 1) stops at 0. eq? ignores falsy values only ahead of the first truthy one:
    // eq?(nil, 1, 1) is true but eq?(1, 1, nil) is false. eq_any? skips nothing, so a nil can
    // match a nil, and 1 matches 1.0 because the comparison is by value and not by type.
    expect_ruby(vm, {
                        {"FWX::Fn.and()", "true"},
                        {"FWX::Fn.and(1, nil, 2)", "nil"},
                        {"FWX::Fn.and(1, false)", "nil"},
                        {"FWX::Fn.and(1, 2)", "2"},
                        {"FWX::Fn.or(nil, false, 3)", "3"},
                        {"FWX::Fn.or(nil, false)", "nil"},
                        {"FWX::Fn.or()", "nil"},
                        {"FWX::Fn.or(0, 1)", "0"},
                        {"FWX::Fn.eq?(nil, 1, 1)", "true"},
                        {"FWX::Fn.eq?(1, 2)", "false"},
                        {"FWX::Fn.eq?(1, 1, 2)", "false"},
                        {"FWX::Fn.eq?(1, 1, nil)", "false"},
                        {"FWX::Fn.eq?()", "true"},
                        {"FWX::Fn.eq?(nil, false, :a)", "true"},
                        {"FWX::Fn.eq_any?(2, 1, 2)", "true"},
                        {"FWX::Fn.eq_any?(2, 1, 3)", "false"},
                        {"FWX::Fn.eq_any?(2)", "false"},
                        {"FWX::Fn.eq_any?(nil, 1, nil)", "true"},
                        {"FWX::Fn.eq_any?(1, 1.0)", "true"},
                    });
}

TEST_F(FnClass, GsubTakesPairsInOrder)
{
    RubyVm vm(game_.path().c_str());
    // The '+' pattern is matched as plain text and not as a regular expression. The 'b' after it
    // has no partner and changes nothing. In the running-result row 'abc' becomes 'bbc' and then
    // 'ccc'. Nested arrays are flattened before the pairs are formed, so a pair may come from any
    // depth.
    expect_ruby(vm, {
                        {"FWX::Fn.gsub('a+b', '+', ' ', 'b')", "\"a b\""},
                        {"FWX::Fn.gsub('abc')", "\"abc\""},
                        {"FWX::Fn.gsub('abc', 'a', 'x', 'c', 'y')", "\"xby\""},
                        // Each pair works on the running result.
                        {"FWX::Fn.gsub('abc', 'a', 'b', 'b', 'c')", "\"ccc\""},
                        {"FWX::Fn.gsub('abc', ['a', 'x', ['c', 'y']])", "\"xby\""},
                        {"FWX::Fn.gsub('abc', 'a', 'x', ['c', 'y'])", "\"xby\""},
                        {"FWX::Fn.gsub('a', [])", "\"a\""},
                    });
}

// Pretty printing ----------------------------------------------------------------

TEST_F(FnClass, SortKeysFollowThePreferenceThenTheText)
{
    RubyVm vm(game_.path().c_str());
    // The length and both ends of the list are pinned, so an added or removed key fails here. In
    // the sorting row :b is next to last in the preference, with only :blendmode_enum after it, so
    // :name and 'str' are placed by their text. Ruby cannot order a Symbol against a String
    // directly, which is why text is what gets compared.
    expect_ruby(vm, {
                        {"FWX::Fn::SORT_PREFERENCE.length", "40"},
                        {"FWX::Fn::SORT_PREFERENCE.first(5)", "[:Class, :type, :id, :entity_id, :x]"},
                        {"FWX::Fn::SORT_PREFERENCE.last(4)", "[:r, :g, :b, :blendmode_enum]"},
                        {"FWX::Fn.pretty_format_sort_keys([:name, :b, :x, :Class, 'str', :a, :angle_x, :angle])",
                         "[:Class, :x, :angle, :angle_x, :a, :b, :name, \"str\"]"},
                        {"FWX::Fn.pretty_format_sort_keys([])", "[]"},
                    });
}

TEST_F(FnClass, ShortHashesCollapseToOneLine)
{
    RubyVm vm(game_.path().c_str());
    // The two lengths differ by one character and sit on either side of the collapse limit: 69
    // still prints on one line, 70 breaks after the first entry.
    std::string x69(69, 'x');
    std::string x70(70, 'x');
    // Expected values are the raw printed text and go through q in the loop below, which keeps the
    // line breaks readable here.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"pf({ y: 2, x: 1, name: 'n' })", "\n{:x 1 :y 2 :name \"n\"}\n"},
        {"FWX::Fn.pretty_format(1.5)", "\n1.50\n"},
        {"FWX::Fn.pretty_format(nil)", "\nnil\n"},
        {"FWX::Fn.pretty_format(:a)", "\n:a\n"},
        {"FWX::Fn.pretty_format(5)", "\n5\n"},
        {"FWX::Fn.pretty_format('s')", "\ns\n"},
        {"FWX::Fn.pretty_format(true)", "\ntrue\n"},
        {"FWX::Fn.pretty_format(FWX::Fn)", "\nFWX::Fn\n"},
        {"FWX::Fn.pretty_format({})", "\n{}\n"},
        {"FWX::Fn.pretty_format([])", "\n[]\n"},
        // Bare inside arrays, quoted inside hashes; arrays never collapse by themselves.
        {"FWX::Fn.pretty_format(['a', :b, 1.5, nil])", "\n[a\n :b\n 1.50\n nil]\n"},
        {"FWX::Fn.pretty_format({ s: 'q', l: ['a', 2.25] })", "\n{:l [a 2.25] :s \"q\"}\n"},
        {"FWX::Fn.pretty_format({ 'k' => true, 3 => nil })", "\n{3 nil k true}\n"},
        // 79 characters without blanks collapse, 80 do not.
        {"FWX::Fn.pretty_format({ a: 1, b: 'x' * 69 })", "\n{:a 1 :b \"" + x69 + "\"}\n"},
        {"FWX::Fn.pretty_format({ a: 1, b: 'x' * 70 })", "\n{:a 1\n :b \"" + x70 + "\"}\n"},
        // An empty thrash counter is left out; a counting one is not.
        {"FWX::Fn.pretty_format({ x: 1, __thrash_count__: {} }) == FWX::Fn.pretty_format({ x: 1 })", "true"},
        {"FWX::Fn.pretty_format({ __thrash_count__: {} })", "\n{}\n"},
        {"FWX::Fn.pretty_format({ x: 1, __thrash_count__: { a: 1 } })", "\n{:x 1 :__thrash_count__ {:a 1}}\n"},
    };
    for (const auto &c : cases) {
        // A bare "true" marks a row whose comparison happens inside Ruby, where eval answers with
        // a boolean and not a quoted String. It cannot be confused with printing the value true,
        // since printed text has a line break on both sides.
        std::string expected = c.second == "true" ? "true" : q(c.second);
        EXPECT_EQ(vm.eval(c.first), expected) << c.first;
    }
}

TEST_F(FnClass, LongHashesPrintOneKeyPerLineUnderTheFirst)
{
    RubyVm vm(game_.path().c_str());
    std::string path = "sprites/" + std::string(72, 'a') + ".png";
    // The keys are given in reverse, so the x, y, w, h, path order in the result can only come
    // from the key sort. The path alone is 8 + 72 + 4 = 84 characters, enough to prevent the
    // collapse.
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_format({ path: 'sprites/' + 'a' * 72 + '.png', h: 4, w: 3, y: 2, x: 1 })"),
              q("\n{:x 1\n :y 2\n :w 3\n :h 4\n :path \"" + path + "\"}\n"));
    // A nested hash or array lines up under its own first entry.
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_format({ a: { b: 1, c: 'x' * 80 }, d: 1 })"),
              q("\n{:a {:b 1\n     :c \"" + x80() + "\"}\n :d 1}\n"));
    // A short array is pulled onto one line only when a hash around it collapses. Here the hash is
    // too long, so the 2 stands alone, five blanks in, which is the width of "{:a [".
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_format({ a: [1, 2], b: 'x' * 80 })"),
              q("\n{:a [1\n     2]\n :b \"" + x80() + "\"}\n"));
    // Collapsing is decided for each hash separately: {:k 1} stays on one line inside an outer
    // hash that does not. The inner array starts eight blanks in, the width of " :long [", and its
    // second element one further.
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_format({ long: [{ k: 1 }, [1, 2]], b: 'x' * 80 })"),
              q("\n{:b \"" + x80() + "\"\n :long [{:k 1}\n        [1\n         2]]}\n"));
    // The stack is handed back as it came.
    EXPECT_EQ(vm.eval("s = [2]; FWX::Fn.pretty_format_hash({ a: [1, { b: 2 }] }, s); s"), "[2]");
}

TEST_F(FnClass, ObjectsPrintTheirClassIvarsMethodsAndAttributes)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // :Class leads by preference, the rest follow by text, and '@' sorts before the capital
    // letters. The label accessors appear under :Attributes and not under :Methods, and the
    // class-level make is listed next to area. There is no :@label because the variable does not
    // exist until it is assigned.
    const std::string point = "{:Class :PPoint :@name \"p\" :@x 1 :Attributes [:label] :Methods [:area :make]}";
    EXPECT_EQ(vm.eval("pf(PPoint.new)"), q("\n" + point + "\n"));
    // The wrapped form has 74 characters without blanks, close to the limit. A few more methods or
    // longer names in PPoint would break it over several lines and fail this expectation.
    EXPECT_EQ(vm.eval("pf({ p: PPoint.new, k: 1 })"), q("\n{:k 1 :p " + point + "}\n"));
    EXPECT_EQ(vm.eval("pf([1, PPoint.new])"), q("\n[1\n " + point + "]\n"));
    EXPECT_EQ(vm.eval("o = PPoint.new; o.label = 'l'; pf(o).include?(':@label \"l\"')"), "true");
}

TEST_F(FnClass, AnOpenEntityPrintsItsHash)
{
    RubyVm vm(game_.path().c_str());
    // $e is a global so that the later rows see the entity made in the first.
    expect_ruby(vm, {
                        {"$e = FWX::OpenEntity.new; $e.score = 3; pf($e) == pf($e.as_hash)", "true"},
                        {"pf($e).include?(':score 3')", "true"},
                        {"pf($e).start_with?(\"\\n{:entity_id \")", "true"},
                    });
}

TEST_F(FnClass, AValueThatContainsItselfPrintsTheRepeatAsDots)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // What counts is the chain of values currently being printed, not every value seen before: s
    // sits under two separate branches and prints twice, while h inside h becomes dots. The last
    // two rows belong together. PBoom raises while $h is still on the chain, and if $h stayed
    // there the next print of it would show only dots. The strings behind c_str() live until this
    // whole call ends, so moving the rows into a table of pointers would leave them dangling.
    expect_ruby(vm, {
                        {"h = { a: 1 }; h[:me] = h; pf(h)", q("\n{:a 1 :me ...}\n").c_str()},
                        {"a = [1]; a << a; pf(a)", q("\n[1\n ...]\n").c_str()},
                        {"o = PPoint.new; o.label = o; pf(o).include?(':@label ...')", "true"},
                        {"e = FWX::OpenEntity.new; e.me = e; pf(e).include?(':@__attributes__ ...')", "true"},
                        // A value met twice, but not inside itself, prints both times.
                        {"s = { k: 1 }; pf({ a: s, b: [s] })", q("\n{:a {:k 1} :b [{:k 1}]}\n").c_str()},
                        {"h = { a: 1 }; h[:me] = h; FWX::Fn.pretty_format_verbose(h).include?(':value: ...')",
                         "true"},
                        // A failure part way leaves nothing behind on the path.
                        {"$h = { b: PBoom.new }; pf($h)", "RuntimeError: boom"},
                        {"[FWX::Fn.__pretty_path__, pf($h[:b] = 1) && pf($h)]", "[[], \"\\n{:b 1}\\n\"]"},
                    });
}

TEST_F(FnClass, PpPrintsThePrettyText)
{
    RubyVm vm(game_.path().c_str());
    // Drops what booting the VM logged, so that the messages read below come from pp.
    take_log_messages();
    vm.eval("pp({ y: 2, x: 1 })");
    std::vector<std::string> messages = take_log_messages();
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "\n{:x 1 :y 2}\n");
    EXPECT_EQ(vm.eval("pf({ y: 2, x: 1 })"), q("\n{:x 1 :y 2}\n"));
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_print({ a: 1 })"), "nil");
}

// Verbose printing ----------------------------------------------------------------

TEST_F(FnClass, VerboseOutlineOfNestedHashArrayAndEntity)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // A heading has one star more than its level, and its properties are indented one blank past
    // the stars. A container held by a key or index appears twice at the same depth: first as an
    // entry whose value is just "array" or "hash", then under its own heading, with its elements
    // one level deeper. The path grows along the way, from self to self[:a] to self[:a][1] to
    // self[:a][1][:b].
    const std::string nested = "* Hash (self)\n  :PROPERTIES:\n  :path: self\n  :length: 2\n  :END:\n"
                               "** :a\n   :PROPERTIES:\n   :path: self[:a]\n   :key: a\n   :value: array\n   :END:\n"
                               "** Array (self[:a])\n   :PROPERTIES:\n   :path: self[:a]\n   :length: 2\n   :END:\n"
                               "*** [0]\n    :PROPERTIES:\n    :path: self[:a][0]\n    :value: 1\n    :END:\n"
                               "*** [1]\n    :PROPERTIES:\n    :path: self[:a][1]\n    :value: hash\n    :END:\n"
                               "*** Hash (self[:a][1])\n    :PROPERTIES:\n    :path: self[:a][1]\n    :length: 1\n"
                               "    :END:\n"
                               "**** :b\n     :PROPERTIES:\n     :path: self[:a][1][:b]\n     :key: b\n"
                               "     :value: 2\n     :END:\n"
                               "** :c\n   :PROPERTIES:\n   :path: self[:c]\n   :key: c\n   :value: s\n   :END:\n";
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_format_verbose({ a: [1, { b: 2 }], c: 's' })"), q(nested));
    // These rows take the two stages apart. __object_to_org__ builds a tree of nodes in which
    // plain values are already text, so 1 becomes "1", and __org_s__ renders a node onto the
    // string it is given: level 1 gives two stars, and "x" turns into "x** leaf\n".
    expect_ruby(vm, {
                        {"FWX::Fn.__object_to_org__({ a: 1 })",
                         "{:path=>[:self], :path_s=>\"self\", :level=>0, :type=>:hash, :length=>1, :contents=>"
                         "[{:level=>1, :path=>[:self, :a], :path_s=>\"self[:a]\", :type=>:kvp, :key=>:a, "
                         ":contents=>\"1\"}]}"},
                        {"FWX::Fn.__object_to_org__(:z)", "{:level=>0, :type=>:string, :contents=>\"z\"}"},
                        {"FWX::Fn.__org_s__({ level: 1, type: :string, contents: 'leaf' }, String.new('x'))", "\"x** leaf\\n\""},
                        // An engine object answers with what it serializes.
                        {"FWX::Fn.pretty_format_verbose(FWX::PSerial.new) == FWX::Fn.pretty_format_verbose({ k: 1 })",
                         "true"},
                    });
    const std::string entity = "* Entity (self)\n  :PROPERTIES:\n  :path: self\n  :length: 3\n  :END:\n"
                               "** :entity_id\n";
    // Only the start is compared, since the text after it holds the entity's id. The outline is
    // kept in $t for the two checks that follow.
    EXPECT_EQ(vm.eval("e = FWX::OpenEntity.new; e.score = 3; $t = FWX::Fn.pretty_format_verbose(e); "
                      "$t.start_with?(" + q(entity) + ")"),
              "true");
    // Entity fields are addressed with a dot, self.score, where a hash key would read
    // self[:score].
    EXPECT_EQ(vm.eval("$t.include?(\"** :score\\n   :PROPERTIES:\\n   :path: self.score\\n   :key: score\\n"
                      "   :value: 3\\n   :END:\\n\")"),
              "true");
    // The third of the three counted entries is itself a hash, so it gets its own heading as
    // nested hashes do.
    EXPECT_EQ(vm.eval("$t.include?(\"** Hash (self.entity_keys_by_ref)\\n\")"), "true");
}

TEST_F(FnClass, VerboseRefusesAHashSubclass)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // The node's type is taken from the class name, giving :phash instead of :hash. Building the
    // tree still succeeds; it is the rendering that knows no such type and raises with the node's
    // inspect text, as the last row shows with a hand-made node. The nested row checks that the
    // path in the message points at the offending key.
    expect_ruby(vm, {
                        {"FWX::Fn.pretty_format_verbose(PHash.new)",
                         "RuntimeError: {:path=>[:self], :path_s=>\"self\", :level=>0, :type=>:phash, :length=>0, "
                         ":contents=>[]} not recognized."},
                        {"begin; FWX::Fn.pretty_format_verbose({ m: PHash.new }); rescue => e; "
                         "[e.class, e.message.end_with?(' not recognized.'), e.message.include?('self[:m]')]; end",
                         "[RuntimeError, true, true]"},
                        {"FWX::Fn.__org_s__({ level: 0, type: :other })",
                         "RuntimeError: {:level=>0, :type=>:other} not recognized."},
                    });
}

TEST_F(FnClass, PrettyPrintVerbosePrintsTheOutlineThenTheTextAndReturnsTheValue)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // Unlike pretty_print, which gives nil, this hands the value back, so it can be wrapped around
    // an expression.
    EXPECT_EQ(vm.eval("FWX::Fn.pretty_print_verbose([7])"), "[7]");
    std::vector<std::string> messages = take_log_messages();
    // The index below subtracts 2 from an unsigned size, which would wrap around to a huge number
    // if fewer messages had arrived.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], std::string("* Array (self)\n  :PROPERTIES:\n  :path: self\n  :length: 1\n"
                                                 "  :END:\n** [0]\n   :PROPERTIES:\n   :path: self[0]\n"
                                                 "   :value: 7\n   :END:\n"));
    EXPECT_EQ(messages.back(), "[7]");
}
