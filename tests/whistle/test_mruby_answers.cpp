// Answers of the interpreter itself that a game meets, mended in the mruby
// the engine builds, run in the engine's VM against the answer Ruby gives:
// Integer comparison past 2**53 (sort, min, max, minmax), Struct keys of a
// big Hash, Float formats, keywords given to yield, respond_to_missing?
// reached with super, Hash#to_h with a block, $! in a rescue, public_send,
// block_given? in a method with keyword parameters, the compiler's limits
// and the arity texts; then Hash filters with a one-parameter block, div
// by a Float, Float steps, Integer roundings to negative digits, exact
// Integer and Float comparison and NaN, format's signs, widths and %c,
// exception: false, <=> of every object and the texts of failed
// comparisons, SystemExit's arguments, pop(n) and sort_by!. A row's answer
// is Ruby's, but where the text is the interpreter's own wording (noted at
// the row). Last, fixture games run by the real executable.

#include "support/e2e.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Definitions the rows share, made once per VM.
const char setup_rb[] =
    // Neighbours past 2**53, which a double cannot tell apart.
    "$a = 1700000000123456789; $b = 1700000000123456790\n"
    "Cell = Struct.new(:x, :y)\n"
    "Spot = Struct.new(:x, :y)\n"
    "def grid_of(n); g = {}; n.times { |i| g[Cell.new(i, 0)] = i }; g; end\n"
    "def yk; yield(damage: 3); end\n"
    "def yk2; yield 1, 2, damage: 4; end\n"
    "def yk3(*r); yield(*r, k: 5); end\n"
    "def yk4(h); yield(**h); end\n"
    "def yk5; yield({ damage: 6 }); end\n"
    "def yk6; yield 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, k: 1; end\n"
    "def yk7(&b); yield 5, k: 1; end\n"
    "class Finder\n"
    "  def respond_to_missing?(name, include_private = false) = name.to_s.start_with?('x') || super\n"
    "end\n"
    "class Hidden\n"
    "  private def respond_to_missing?(name, include_private = false) = name == :zz\n"
    "end\n"
    "class Vault\n"
    "  def open; 1; end\n"
    "  def add(a, b = 2, k: 3); a + b + k + (block_given? ? yield : 0); end\n"
    "  private def secret; 2; end\n"
    "end\n"
    "class Ghost\n"
    "  def method_missing(name, *args); [name, args]; end\n"
    "  private def hid; :hid; end\n"
    "end\n"
    "def rescued_in_method; raise 'm'; rescue; $!.message; end\n"
    "def returns_from_rescue; begin; raise 'r'; rescue; return 5; end; end\n"
    "def retries; n = 0; begin; n += 1; raise 'r' if n < 4; rescue; retry; end; [n, $!]; end\n"
    "def kw_block(a, k: 3); block_given? ? yield : a + k; end\n"
    "def kw_inner(k: 1); [1].map { block_given? }; end\n"
    "def opt(a, b = 1); end\n"
    "def rest(a, *r); end\n"
    "def around(a, b = 1, c = 2, d); end\n"
    "def pair(a, b); end\n"
    "def keyed(a, k: 1); end\n"
    // Source text of `n` lines, each one assignment of two new Strings.
    "def literal_lines(n); (1..n).map { |i| \"v = ['s#{i}', 't#{i}']\" }.join(\"\\n\"); end\n"
    "def local_lines(n); (1..n).map { |i| \"a#{i} = #{i}\" }.join(\"\\n\"); end\n";

void setup(RubyVm &vm)
{
    ASSERT_EQ(vm.eval(std::string(setup_rb) + "nil"), "nil");
}

} // namespace

// Two Integers past 2**53 compare as Integers: neighbours are not equal,
// so what <=> orders comes out right.
TEST(MrubyAnswers, IntegerCompareIsExactPastTwoToThe53)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"$a <=> $b", "-1"},
                        {"$b <=> $a", "1"},
                        {"$a <=> 1700000000123456789", "0"},
                        {"[$b, $a].sort", "[1700000000123456789, 1700000000123456790]"},
                        {"[$b, $a].min", "1700000000123456789"},
                        {"[$b, $a].max", "1700000000123456790"},
                        {"[$b, $a].minmax", "[1700000000123456789, 1700000000123456790]"},
                        {"[$b, $a].sort { |x, y| x <=> y }", "[1700000000123456789, 1700000000123456790]"},
                        {"[$b, $a].min_by { |v| v }", "1700000000123456789"},
                        {"[$a, $b].sort_by { |v| -v }", "[1700000000123456790, 1700000000123456789]"},
                        {"$b.clamp($a, $a)", "1700000000123456789"},
                        {"$a.between?($a, $b) && !$b.between?($a, $a)", "true"},
                        // Integers too big to be stored inline.
                        {"(2**62) <=> (2**62 + 1)", "-1"},
                        {"-(2**62) <=> 2**62", "-1"},
                        {"[2**62 + 1, 2**62].minmax", "[4611686018427387904, 4611686018427387905]"},
                        // A Float on either side compares as before.
                        {"1 <=> 1.5", "-1"},
                        {"2.5 <=> 2", "1"},
                        {"[3, 1.5, 2].sort", "[1.5, 2, 3]"},
                        {"1 <=> 'a'", "nil"},
                    });
}

// Equal Structs hash alike, so a Hash of any size finds a Struct key made
// again with the same values (a small Hash compares every key, a big one
// looks up by hash).
TEST(MrubyAnswers, EqualStructsKeyAHashOfAnySize)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"Cell.new(7, 0).hash == Cell.new(7, 0).hash", "true"},
                        {"Cell.new(7, 0).hash == Cell.new(0, 7).hash", "false"},
                        {"Cell.new(7, 0).hash.is_a?(Integer)", "true"},
                        {"grid_of(16)[Cell.new(7, 0)]", "7"},
                        {"grid_of(17)[Cell.new(7, 0)]", "7"},
                        {"grid_of(20)[Cell.new(7, 0)]", "7"},
                        {"grid_of(1000)[Cell.new(999, 0)]", "999"},
                        {"grid_of(20).key?(Cell.new(19, 0))", "true"},
                        {"grid_of(20)[Cell.new(7, 1)]", "nil"},
                        // Another Struct class with the same members and values is another key.
                        {"grid_of(20)[Spot.new(7, 0)]", "nil"},
                        {"Cell.new(1, 2).eql?(Spot.new(1, 2))", "false"},
                        // A member that is itself a Struct, a String, an Array.
                        {"g = {}; 20.times { |i| g[Cell.new(Cell.new(i, 'a'), [i])] = i }; g[Cell.new(Cell.new(5, 'a'), [5])]",
                         "5"},
                        {"g = grid_of(20); c = Cell.new(3, 0); g.delete(c); [g.size, g[c]]", "[19, nil]"},
                        {"grid_of(20).keys.uniq.size", "20"},
                        {"[Cell.new(1, 2), Cell.new(1, 2), Cell.new(2, 1)].uniq.size", "2"},
                    });
}

// Float formats are C's printf's: a sign and zero padding keep every
// digit, digits past the shortest form are the double's own, and an exact
// tie rounds to even.
TEST(MrubyAnswers, FloatFormatsAreCsPrintfs)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"format('%05.1f', -0.5)", "\"-00.5\""},
                        {"'%+08.3f' % 3.14159", "\"+003.142\""},
                        {"'%08.3e' % -3.14159", "\"-3.142e+00\""},
                        {"'% 06.1f' % 2.5", "\" 002.5\""},
                        {"'%-8.2f|' % -1.5", "\"-1.50   |\""},
                        {"'%+.1f' % 0.0", "\"+0.0\""},
                        {"'%05.1f' % -0.0", "\"-00.0\""},
                        {"'%07.2f' % -12.375", "\"-012.38\""},
                        {"format('%.20f', 0.1)", "\"0.10000000000000000555\""},
                        {"'%.17g' % 0.1", "\"0.10000000000000001\""},
                        {"'%.30f' % 1e-10", "\"0.000000000100000000000000003643\""},
                        {"'%.2f' % 0.125", "\"0.12\""},
                        {"'%.2f' % 0.375", "\"0.38\""},
                        {"'%.0f' % 0.5", "\"0\""},
                        {"'%.0f' % 1.5", "\"2\""},
                        {"'%.0f' % 2.5", "\"2\""},
                        {"'%.3e' % 1e300", "\"1.000e+300\""},
                        {"'%e' % 0.0", "\"0.000000e+00\""},
                        {"'%g' % 1e-5", "\"1e-05\""},
                        {"'%g' % 123456789.0", "\"1.23457e+08\""},
                        {"'%G' % 1e-10", "\"1E-10\""},
                        {"'%#.3g' % 1.0", "\"1.00\""},
                        {"'%#.0f' % 3.0", "\"3.\""},
                        {"'%f' % 1e20", "\"100000000000000000000.000000\""},
                        {"('%f' % 1e308).size", "316"},
                        {"('%.400f' % 1e-300).size", "402"},
                        {"'%10.4f|' % Math::PI", "\"    3.1416|\""},
                        {"'%*.*f' % [8, 2, -1.005]", "\"   -1.00\""},
                        {"'%.1f' % 3", "\"3.0\""},
                        {"'%s and %.2f' % ['pi', Math::PI]", "\"pi and 3.14\""},
                        {"format('%<v>.3f', v: 2.0 / 3)", "\"0.667\""},
                        // Inf and NaN keep their own path.
                        {"'%5.1f' % Float::INFINITY", "\"  Inf\""},
                        {"'%-6f|' % -Float::INFINITY", "\"-Inf  |\""},
                        {"'%f' % Float::NAN", "\"NaN\""},
                    });
}

// Keywords given to yield reach a block's keyword parameters, as a call's
// do; a block without them still gets a Hash.
TEST(MrubyAnswers, YieldPassesKeywordsToTheBlock)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"yk { |damage:| damage }", "3"},
                        {"yk { |damage: 0| damage }", "3"},
                        {"yk { |h| h }", "{:damage=>3}"},
                        {"yk { |**kw| kw }", "{:damage=>3}"},
                        {"yk { |a, damage: 0| [a, damage] }", "[nil, 3]"},
                        {"yk2 { |a, b, damage:| [a, b, damage] }", "[1, 2, 4]"},
                        {"yk3(1, 2) { |*a, k:| [a, k] }", "[[1, 2], 5]"},
                        {"yk4({ damage: 9 }) { |damage:| damage }", "9"},
                        {"yk5 { |h| h }", "{:damage=>6}"},
                        {"yk6 { |*a, k: 0| [a.size, k] }", "[15, 1]"},
                        {"yk7 { |a, k: 9| [a, k] }", "[5, 1]"},
                        {"yk7(&lambda { |a, k:| [a, k] })", "[5, 1]"},
                        // The interpreter names the keyword without its colon.
                        {"yk { |dmg:| dmg }", "ArgumentError: missing keyword: dmg"},
                        {"[1, 2].each_with_object([]) { |v, acc| acc << v }", "[1, 2]"},
                    });
}

// A method with keyword parameters called without keywords knows whether
// it was given a block.
TEST(MrubyAnswers, KeywordMethodsFindTheirBlock)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"kw_block(1)", "4"},
                        {"kw_block(1, k: 5)", "6"},
                        {"kw_block(1) { 9 }", "9"},
                        {"kw_block(1, k: 5) { 9 }", "9"},
                        {"kw_inner", "[false]"},
                        {"kw_inner { }", "[true]"},
                        {"kw_inner(k: 2)", "[false]"},
                        {"Vault.new.add(1)", "6"},
                        {"Vault.new.add(1) { 10 }", "16"},
                    });
}

// Every object has a private respond_to_missing? answering false, which an
// override reaches with super; respond_to? asks one of any visibility.
TEST(MrubyAnswers, RespondToMissingEndsInFalse)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"Finder.new.respond_to?(:xyz)", "true"},
                        {"Finder.new.respond_to?(:abc)", "false"},
                        {"Finder.new.respond_to?(:abc, true)", "false"},
                        {"Finder.new.respond_to?(:to_s)", "true"},
                        {"Hidden.new.respond_to?(:zz)", "true"},
                        {"Hidden.new.respond_to?(:yy)", "false"},
                        {"Object.new.respond_to?(:respond_to_missing?)", "false"},
                        {"Object.new.respond_to?(:respond_to_missing?, true)", "true"},
                        {"Object.new.send(:respond_to_missing?, :a, false)", "false"},
                        {"begin; Object.new.respond_to_missing?(:a, false); rescue NoMethodError => e; e.name; end",
                         ":respond_to_missing?"},
                        {"Object.new.respond_to?(:nothing_here)", "false"},
                    });
}

TEST(MrubyAnswers, HashToHTakesABlock)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"{ a: 1, b: 2 }.to_h { |k, v| [v, k] }", "{1=>:a, 2=>:b}"},
                        {"{ a: 1, b: 2 }.to_h { |k, v| [k.to_s, v * 10] }", "{\"a\"=>10, \"b\"=>20}"},
                        {"{}.to_h { |k, v| [v, k] }", "{}"},
                        {"{ a: 1 }.to_h { 1 }", "TypeError: wrong element type Integer (expected array)"},
                        {"{ a: 1 }.to_h { [1, 2, 3] }",
                         "ArgumentError: element has wrong array length (expected 2, was 3)"},
                        {"h = { a: 1 }; h.to_h.equal?(h)", "true"},
                        {"h = { a: 1 }; h.to_h { |k, v| [k, v] }.equal?(h)", "false"},
                        {"h = { a: 1 }; h.to_h { |k, v| [k, v + 1] }; h", "{:a=>1}"},
                    });
}

// $! is the exception while a rescue clause runs, and what it was before
// once the clause is left, whichever way.
TEST(MrubyAnswers, RescueSetsTheErrorGlobal)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        // The interpreter's own message for Integer("x").
                        {"Integer('x') rescue $!", "invalid string for number(\"x\") (ArgumentError)"},
                        {"(Integer('x') rescue $!.message)", "\"invalid string for number(\\\"x\\\")\""},
                        {"(Integer('x') rescue $!.class)", "ArgumentError"},
                        {"begin; raise 'boom'; rescue; $!.message; end", "\"boom\""},
                        {"begin; raise 'boom'; rescue => e; $!.equal?(e); end", "true"},
                        {"begin; raise 'boom'; rescue; end; $!", "nil"},
                        {"x = begin; raise 'a'; rescue => e; e.message; end; [x, $!]", "[\"a\", nil]"},
                        {"r = []; begin; begin; raise 'in'; rescue; r << $!.message; end; r << $!; raise 'out'; "
                         "rescue; r << $!.message; end; r",
                         "[\"in\", nil, \"out\"]"},
                        {"r = []; begin; raise 'a'; rescue; begin; raise 'b'; rescue; r << $!.message; end; "
                         "r << $!.message; end; r << $!",
                         "[\"b\", \"a\", nil]"},
                        // No clause matches: the exception goes on, $! with it.
                        {"begin; begin; raise 'x'; rescue ArgumentError; end; rescue => e; [e.message, $!.message]; "
                         "end",
                         "[\"x\", \"x\"]"},
                        {"begin; begin; raise 'x'; rescue ArgumentError; end; rescue; end; $!", "nil"},
                        // Left by a raise, break, next, return or retry.
                        {"begin; begin; raise 'a'; rescue; raise 'b'; end; rescue; $!.message; end", "\"b\""},
                        {"begin; begin; raise 'a'; rescue; raise 'b'; end; rescue; end; $!", "nil"},
                        {"i = 0; while i < 3; i += 1; begin; raise 'w'; rescue; break; end; end; [i, $!]", "[1, nil]"},
                        {"[1].each { begin; raise 'n'; rescue; next; end }; $!", "nil"},
                        {"[returns_from_rescue, $!]", "[5, nil]"},
                        {"retries", "[4, nil]"},
                        {"rescued_in_method", "\"m\""},
                        // A rescue's value where an expression needs it.
                        {"[1, (raise 'a' rescue 5), 3]", "[1, 5, 3]"},
                        {"a = 10; b = (Integer('x') rescue 7); a + b", "17"},
                        {"[(begin; 1; rescue; 2; else; 3; end), (begin; raise 'a'; rescue; 2; else; 3; end)]", "[3, 2]"},
                        {"begin; raise 'z'; rescue TypeError, RuntimeError => e; [e.message, $!.message]; end",
                         "[\"z\", \"z\"]"},
                        {"(begin; raise 'z'; rescue; end)", "nil"},
                        {"begin; raise 'q'; rescue; [1, 2].map { |v| begin; raise \"in#{v}\"; rescue; $!.message; end } + "
                         "[$!.message]; end",
                         "[\"in1\", \"in2\", \"q\"]"},
                    });
}

// public_send calls public methods; a private one is missed, as a call on
// another receiver misses it, and method_missing hears of it.
TEST(MrubyAnswers, PublicSendRefusesPrivateMethods)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"Vault.new.public_send(:open)", "1"},
                        {"Vault.new.public_send('open')", "1"},
                        {"Vault.new.public_send(:add, 1)", "6"},
                        {"Vault.new.public_send(:add, 1, 4, k: 10) { 100 }", "115"},
                        {"args = [:add, 1, 4]; Vault.new.public_send(*args)", "8"},
                        {"Vault.new.send(:secret)", "2"},
                        {"begin; Vault.new.public_send(:secret); rescue NoMethodError => e; [e.class, e.name]; end",
                         "[NoMethodError, :secret]"},
                        {"begin; Vault.new.public_send(*[:secret]); rescue NoMethodError => e; e.name; end", ":secret"},
                        {"begin; Vault.new.public_send(:nope); rescue NoMethodError => e; e.name; end", ":nope"},
                        {"begin; Vault.new.public_send(:puts, 1); rescue NoMethodError => e; e.name; end", ":puts"},
                        // Called from C (Method#call) as well.
                        {"Vault.new.method(:public_send).call(:open)", "1"},
                        {"begin; Vault.new.method(:public_send).call(:secret); rescue NoMethodError => e; e.name; end",
                         ":secret"},
                        {"Ghost.new.public_send(:boo, 1)", "[:boo, [1]]"},
                        {"Ghost.new.public_send(:hid)", "[:hid, []]"},
                        {"Ghost.new.public_send(:puts, 1)", "[:puts, [1]]"},
                        {"Ghost.new.send(:hid)", ":hid"},
                        {"begin; Vault.new.public_send; rescue ArgumentError => e; e.class; end", "ArgumentError"},
                        // An open entity: a property read, as a plain call is.
                        {"s = FWX::OpenEntity.new; s.score = 5; [s.public_send(:score), s.send(:score)]", "[5, 5]"},
                        {"s = FWX::OpenEntity.new; s.public_send(:hp=, 3); s.hp", "3"},
                        {"FWX::OpenEntity.new.public_send(:never_set)", "nil"},
                        {"s = FWX::OpenEntity.new; s.exit = 4; s.public_send(:exit)", "4"},
                        {"$fwx.args.state.level = 5; $fwx.args.state.public_send(:level)", "5"},
                    });
}

// The compiler's limits, met by eval, say the limit (Ruby has neither); a
// file's require says the same (the game below).
TEST(MrubyAnswers, CompileLimitsSayTheLimit)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"eval(literal_lines(32768))",
                         "ScriptError: (eval):32768: too many literals: one method, block or file's top level holds "
                         "at most 65535 Strings, Floats and large Integers"},
                        {"eval(local_lines(254) + \"\\na254\")", "254"},
                        {"eval(local_lines(255))",
                         "ScriptError: (eval):255: too many local variables: one method, block or file's top level "
                         "holds at most 254, its parameters included"},
                        {"eval(\"def many(p)\\n\" + local_lines(254) + \"\\nend\")",
                         "ScriptError: (eval):255: too many local variables: one method, block or file's top level "
                         "holds at most 254, its parameters included"},
                    });
}

// An arity error gives the range of counts, as Ruby does; the engine's
// mruby puts the method's name before it.
TEST(MrubyAnswers, ArityErrorsGiveTheRange)
{
    RubyVm vm;
    setup(vm);
    expect_ruby(vm, {
                        {"opt(1, 2, 3)", "ArgumentError: 'opt': wrong number of arguments (given 3, expected 1..2)"},
                        {"opt", "ArgumentError: 'opt': wrong number of arguments (given 0, expected 1..2)"},
                        {"rest", "ArgumentError: 'rest': wrong number of arguments (given 0, expected 1+)"},
                        {"around(1)", "ArgumentError: 'around': wrong number of arguments (given 1, expected 2..4)"},
                        {"around(1, 2, 3, 4, 5)",
                         "ArgumentError: 'around': wrong number of arguments (given 5, expected 2..4)"},
                        {"pair(1)", "ArgumentError: 'pair': wrong number of arguments (given 1, expected 2)"},
                        {"keyed(1, 2)", "ArgumentError: 'keyed': wrong number of arguments (given 2, expected 1)"},
                        {"->(a, b = 2) {}.call", "ArgumentError: wrong number of arguments (given 0, expected 1..2)"},
                        {"->(a, *r) {}.call", "ArgumentError: wrong number of arguments (given 0, expected 1+)"},
                        {"[opt(1), opt(1, 2), rest(1, 2, 3), around(1, 2, 3)]", "[nil, nil, nil, nil]"},
                    });
}

// Hash's select, filter, reject, their bang forms and keep_if yield the key
// and the value: a one-parameter block gets the key.
TEST(MrubyAnswers, HashFiltersYieldKeyAndValue)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"{a: 1, b: 2}.select { |k| k == :a }", "{:a=>1}"},
                        {"{a: 1, b: 2}.filter { |k| k == :a }", "{:a=>1}"},
                        {"{a: 1, b: 2}.reject { |k| k == :a }", "{:b=>2}"},
                        {"h = {a: 1, b: 2}; [h.select! { |k| k == :a }, h]", "[{:a=>1}, {:a=>1}]"},
                        {"h = {a: 1, b: 2}; [h.reject! { |k| k == :a }, h]", "[{:b=>2}, {:b=>2}]"},
                        {"h = {a: 1, b: 2}; [h.keep_if { |k| k == :a }, h]", "[{:a=>1}, {:a=>1}]"},
                        {"h = {a: 1, b: 2}; [h.filter! { |k| k == :a }, h]", "[{:a=>1}, {:a=>1}]"},
                        {"h = {a: 1, b: 2}; [h.delete_if { |k| k == :a }, h]", "[{:b=>2}, {:b=>2}]"},
                        {"{a: 1, b: 2}.select { |k, v| v > 1 }", "{:b=>2}"},
                        {"{a: 1, b: 2}.reject { |_, v| v > 1 }", "{:a=>1}"},
                        {"{a: 1, b: 2}.select { |*a| a == [:a, 1] }", "{:a=>1}"},
                        {"{a: 1}.select.to_a", "[[:a, 1]]"},
                    });
}

// div with a Float divisor floors the quotient; the divisor is not cut to
// an Integer first.
TEST(MrubyAnswers, DivFloorsTheQuotientOfAFloatDivisor)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"7.div(2.5)", "2"},
                        {"-7.div(2.5)", "-3"},
                        {"4.div(0.5)", "8"},
                        {"1.div(0.1)", "10"},
                        {"7.0.div(0.5)", "14"},
                        {"7.5.div(2)", "3"},
                        {"-7.5.div(2)", "-4"},
                        {"7.div(2)", "3"},
                        {"-7.div(2)", "-4"},
                        {"7.div(0.0)", "ZeroDivisionError: divided by 0"},
                        {"7.0.div(0)", "ZeroDivisionError: divided by 0"},
                        {"Float::NAN.div(2)", "FloatDomainError: NaN"},
                        {"7.div(\"a\")", "TypeError: String can't be coerced into Integer"},
                    });
}

// A Float step computes each value as start + n * step, and none passes
// the end.
TEST(MrubyAnswers, FloatStepsComputeEachValue)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"0.0.step(0.3, 0.1).to_a", "[0.0, 0.1, 0.2, 0.3]"},
                        {"1.0.step(2.0, 0.1).to_a.last", "2.0"},
                        {"1.0.step(2.0, 0.1).to_a.size", "11"},
                        {"a = []; 0.0.step(1.0, 0.1) { |x| a << x }; a", "[0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, 0.7000000000000001, 0.8, 0.9, 1.0]"},
                        {"1.step(2, 0.5).to_a", "[1.0, 1.5, 2.0]"},
                        {"1.0.step(0.0, -0.25).to_a", "[1.0, 0.75, 0.5, 0.25, 0.0]"},
                        {"0.step(1.0, 0.3).to_a", "[0.0, 0.3, 0.6, 0.8999999999999999]"},
                        {"1.0.step(3).to_a", "[1.0, 2.0, 3.0]"},
                        {"0.0.step(0.35, 0.1).to_a", "[0.0, 0.1, 0.2, 0.30000000000000004]"},
                        {"10.0.step(9.0, -0.1).to_a.last", "9.0"},
                        {"1.0.step(5.0, Float::INFINITY).to_a", "[1.0]"},
                        {"1.0.step(0.0, 0.5).to_a", "[]"},
                        {"1.step(3).to_a", "[1, 2, 3]"},
                        {"1.0.step(nil, 0.5).first(3)", "[1.0, 1.5, 2.0]"},
                    });
}

// Integer floor, ceil and truncate with negative digits round to a power
// of ten.
TEST(MrubyAnswers, IntegerRoundingsTakeNegativeDigits)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"1234.floor(-2)", "1200"},
                        {"-1234.floor(-2)", "-1300"},
                        {"1234.ceil(-2)", "1300"},
                        {"-1234.ceil(-2)", "-1200"},
                        {"1234.truncate(-2)", "1200"},
                        {"-1234.truncate(-2)", "-1200"},
                        {"1200.ceil(-2)", "1200"},
                        {"1234.floor(-10)", "0"},
                        {"1234.ceil(-10)", "10000000000"},
                        {"-1234.floor(-10)", "-10000000000"},
                        {"1234.floor(2)", "1234"},
                        {"1234.floor", "1234"},
                        {"0.floor(-2)", "0"},
                        {"1234.floor(-1.5)", "1230"},
                        {"1234.floor(\"a\")", "TypeError: no implicit conversion of String into Integer"},
                        {"1234.floor(nil)", "TypeError: no implicit conversion from nil to integer"},
                    });
}

// Integers and Floats compare exactly, past 2**53 too; NaN equals nothing
// (the same object is still included, as in Ruby).
TEST(MrubyAnswers, NumbersCompareExactlyAndNanEqualsNothing)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"x = 0.0 / 0.0; [x == x, x != x, x.equal?(x), [x] == [x], [x].include?(x)]", "[false, true, true, true, true]"},
                        {"x = Float::NAN; [x < 1, x > 1, x <= x, 1 < x, 1 >= x, x <=> 1, 1 <=> x, x <=> x]", "[false, false, false, false, false, nil, nil, nil]"},
                        {"[(2**53 + 1) == (2**53).to_f, (2**53 + 1) <=> (2**53).to_f, (2**53).to_f <=> (2**53 + 1)]", "[false, 1, -1]"},
                        {"[(2**53).to_f == 2**53 + 1, 2**53 + 1 > (2**53).to_f, (2**53).to_f < 2**53 + 1]", "[false, true, true]"},
                        {"[2**62 == 2.0**62, 2**62 < 2.0**63, 2**62 <=> 1e300, -(2**62) <=> -1e300]", "[true, true, -1, 1]"},
                        {"[1 == 1.0, 1 <=> 1.5, 2.5 > 2, 3 >= 3.0, [3, 1.5, 2].sort]", "[true, -1, true, true, [1.5, 2, 3]]"},
                    });
}

// format: a '+' or ' ' flag writes a negative's sign in every base, the ".."
// of a negative counts in its width, and %c writes a code point as UTF-8.
TEST(MrubyAnswers, FormatWritesSignsWidthsAndCharacters)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"\"%+x\" % -255", "\"-ff\""},
                        {"\"% x\" % -255", "\"-ff\""},
                        {"\"%x\" % -255", "\"..f01\""},
                        {"\"%9x\" % -255", "\"    ..f01\""},
                        {"\"%-9x|\" % -255", "\"..f01    |\""},
                        {"\"%09x\" % -255", "\"..fffff01\""},
                        {"\"%+o\" % -8", "\"-10\""},
                        {"\"%o\" % -8", "\"..70\""},
                        {"\"%b\" % -5", "\"..1011\""},
                        {"\"%+b\" % -5", "\"-101\""},
                        {"\"% b\" % 5", "\" 101\""},
                        {"\"%+x\" % 255", "\"+ff\""},
                        {"\"%#x\" % -255", "\"0x..f01\""},
                        {"\"%#+x\" % -255", "\"-0xff\""},
                        {"\"%.5x\" % -255", "\"..f01\""},
                        {"\"%8.5x\" % -255", "\"   ..f01\""},
                        {"\"%+08x\" % -255", "\"-00000ff\""},
                        {"\"%+X\" % -255", "\"-FF\""},
                        {"\"%#b\" % -5", "\"0b..1011\""},
                        {"\"%+x\" % 0", "\"+0\""},
                        {"\"%3x\" % -1", "\"..f\""},
                        {"\"%x\" % -256", "\"..f00\""},
                        {"\"%5d\" % -5", "\"   -5\""},
                        {"format(\"%c\", 0x263A).bytes", "[226, 152, 186]"},
                        {"format(\"%c\", 200).bytes", "[195, 136]"},
                        {"format(\"%c\", 65)", "\"A\""},
                        {"format(\"%c\", 0x1F600).bytes", "[240, 159, 152, 128]"},
                        {"format(\"%c\", 0x110000)", "ArgumentError: invalid character"},
                        {"format(\"%3c|\", 66)", "\"  B|\""},
                    });
}

// Integer() and Float() answer nil for exception: false (the messages of a
// failed conversion are the interpreter's own).
TEST(MrubyAnswers, IntegerAndFloatTakeExceptionFalse)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"Integer(\"0x1A\", exception: false)", "26"},
                        {"Integer(\"zz\", exception: false)", "nil"},
                        {"Integer(nil, exception: false)", "nil"},
                        {"Integer(\"12\", 8, exception: false)", "10"},
                        {"Integer(\"0x1A\")", "26"},
                        {"Integer(\"zz\", exception: true)", "ArgumentError: invalid string for number(\"zz\")"},
                        {"Float(\"abc\", exception: false)", "nil"},
                        {"Float(\"1.5\", exception: false)", "1.5"},
                        {"Float(nil, exception: false)", "nil"},
                        {"Float(\"abc\")", "ArgumentError: invalid string for float(\"abc\")"},
                    });
}

// Every object answers <=>; a comparison that fails is an ArgumentError
// naming both values as Ruby does (where Ruby's own methods differ in the
// order they name them, the rows keep ones that agree).
TEST(MrubyAnswers, EveryObjectComparesAndFailuresSayWhat)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"[3, nil].max", "ArgumentError: comparison of Integer with nil failed"},
                        {"[nil, 3].max", "ArgumentError: comparison of NilClass with 3 failed"},
                        {"[3, nil].min", "ArgumentError: comparison of Integer with nil failed"},
                        {"[3, :a].max", "ArgumentError: comparison of Integer with :a failed"},
                        {"[3, nil].minmax", "ArgumentError: comparison of Integer with nil failed"},
                        {"[3, \"a\"].sort", "ArgumentError: comparison of Integer with String failed"},
                        {"[nil, 3].sort", "ArgumentError: comparison of NilClass with 3 failed"},
                        {"[1, 2, :a].sort", "ArgumentError: comparison of Integer with :a failed"},
                        {"[3, 1].sort { nil }", "ArgumentError: comparison of Integer with 1 failed"},
                        {"[3, 1].max { nil }", "ArgumentError: comparison of Integer with 3 failed"},
                        {"[3, nil, 1].sort_by { |v| v }", "ArgumentError: comparison of NilClass with 1 failed"},
                        {"[[2, :b], [1, :a], [2, :a]].sort_by { |v| v[0] }", "[[1, :a], [2, :b], [2, :a]]"},
                        {"nil <=> nil", "0"},
                        {"nil <=> 1", "nil"},
                        {"true <=> true", "0"},
                        {"true <=> false", "nil"},
                        {"Object.new <=> 1", "nil"},
                        {"o = Object.new; o <=> o", "0"},
                        {":a <=> \"a\"", "nil"},
                        {"1 < nil", "ArgumentError: comparison of Integer with nil failed"},
                    });
}

// SystemExit's status and message are read as Ruby reads them.
TEST(MrubyAnswers, SystemExitTakesRubysArguments)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"begin; raise SystemExit, \"bye\"; rescue SystemExit => e; [e.status, e.message, e.success?]; end", "[0, \"bye\", true]"},
                        {"begin; raise SystemExit; rescue SystemExit => e; [e.status, e.message]; end", "[0, \"SystemExit\"]"},
                        {"[SystemExit.new(3).status, SystemExit.new(true).status, SystemExit.new(false).status, SystemExit.new(2, \"m\").message]", "[3, 0, 1, \"m\"]"},
                    });
}

// pop(n) and sort_by!.
TEST(MrubyAnswers, ArrayPopTakesACountAndSortByBang)
{
    RubyVm vm;
    expect_ruby(vm, {
                        {"[1, 2, 3].pop(2)", "[2, 3]"},
                        {"a = [1, 2, 3]; a.pop(5); a", "[]"},
                        {"a = [1, 2, 3]; [a.pop(0), a]", "[[], [1, 2, 3]]"},
                        {"a = [1, 2, 3]; [a.pop, a]", "[3, [1, 2]]"},
                        {"[1].pop(-1)", "ArgumentError: negative array size"},
                        {"[].pop(2)", "[]"},
                        {"a = [3, 1, 2]; a.sort_by! { |v| -v }; a", "[3, 2, 1]"},
                        {"a = [3, 1, 2]; a.sort_by!.class", "Enumerator"},
                    });
}

// Through the real executable: a game that sorts big Integers, keys a
// 20-entry Hash by Structs, formats a negative Float zero-padded and
// requires a file past the limit of local variables.
TEST(MrubyAnswersGame, SortsKeysAndFormatsAsRubyDoes)
{
    Install install("mruby_answers");
    GameRun run = install.run({"mruby_answers"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("sorted: [1700000000123456789, 1700000000123456790, 1700000000123456791]\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("minmax: [1700000000123456789, 1700000000123456790]\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cell 7: 7\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cells found: 20\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("formatted: -00.5 -012.25\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("limit: app/many_locals.rb:256: too many local variables: one method, block or file's "
                           "top level holds at most 254, its parameters included\n"),
              std::string::npos)
        << run.out;
}

// Through the real executable: a game meets the answers above, and the
// engine's split, entities and inspect, as Ruby gives them.
TEST(MrubyAnswersGame, AGameGetsRubysAnswersOfTheThirdRound)
{
    Install install("ruby_answers_third");
    GameRun run = install.run({"ruby_answers_third"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char *line : {"select: {:a=>1}\n", "div: 2 -3 8\n", "step: [0.0, 0.1, 0.2, 0.3]\n", "floor: 1200\n",
                             "format: -ff \"    ..f01\"\n", "split: [\"1\", \"2\", \"\", \"\", \"\"]\n",
                             "respond_to: [true, false, true]\n", "cycle: true\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
}
