// String.split and the String#split wrapper: the byte-wise rules as one
// table, called directly and through String#split once the runtime's ready
// ticks have defined the wrapper; separators handed back to the
// interpreter's own split; the TypeErrors; and a fixture game that splits
// while app/main.rb loads and again in tick.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct SplitCase {
    const char *text;  // a Ruby literal
    const char *args;  // the arguments after the text, as Ruby ("" for none)
    const char *expected;
};

// The engine's rules. Each row holds as String.split(text, args) and, once
// the wrapper is in, as text.split(args); each is Ruby's answer but where
// the separator is " " or none (no whitespace mode).
const std::vector<SplitCase> split_table = {
    {"\"a,b,c\"", "\",\"", "[\"a\", \"b\", \"c\"]"},
    {"\"a,,b\"", "\",\"", "[\"a\", \"\", \"b\"]"},
    {"\",a\"", "\",\"", "[\"\", \"a\"]"},
    {"\"a,,\"", "\",\"", "[\"a\"]"},
    {"\",\"", "\",\"", "[]"},
    {"\",,\"", "\",\"", "[]"},
    {"\"  a  b \"", "", "[\"\", \"\", \"a\", \"\", \"b\"]"},
    {"\"  a  b \"", "nil", "[\"\", \"\", \"a\", \"\", \"b\"]"},
    {"\"a,b,c\"", "\",\", 2", "[\"a\", \"b,c\"]"},
    {"\"a,b,c\"", "\",\", 1", "[\"a,b,c\"]"},
    {"\"a,b,c\"", "\",\", 0", "[\"a\", \"b\", \"c\"]"},
    {"\"a,b,c\"", "\",\", -1", "[\"a\", \"b\", \"c\"]"},
    {"\"a,b,\"", "\",\", 2", "[\"a\", \"b,\"]"},
    {"\"a,,\"", "\",\", 5", "[\"a\", \"\", \"\"]"},
    {"\"a,,\"", "\",\", -1", "[\"a\", \"\", \"\"]"},
    {"\"a,\"", "\",\", 1", "[\"a,\"]"},
    {"\",\"", "\",\", 1", "[\",\"]"},
    {"\",\"", "\",\", 2", "[\"\", \"\"]"},
    {"\"a,,b,,\"", "\",\", 3", "[\"a\", \"\", \"b,,\"]"},
    {"\"abc\"", "\"\", 2", "[\"a\", \"bc\"]"},
    {"\"abc\"", "\"\"", "[\"a\", \"b\", \"c\"]"},
    // A text without the separator is one equal String.
    {"\"a\"", "\",\"", "[\"a\"]"},
    {"\"abc\"", "\",\"", "[\"abc\"]"},
    // Further consequences of the same rules.
    {"\"\"", "\",\"", "[]"},
    {"\"\"", "\"\"", "[]"},
    {"\"\"", "\",\", 1", "[]"},
    {"\" \"", "", "[]"},
    {"\"a b\"", "nil, 1", "[\"a b\"]"},
    {"\"  a  b \"", "nil, 2", "[\"\", \" a  b \"]"},
    {"\"a,b\"", "\",\", nil", "[\"a\", \"b\"]"},
    {"\",a,b\"", "\",\", 100", "[\"\", \"a\", \"b\"]"},
    {"\"a,,b\"", "\",\", 2", "[\"a\", \",b\"]"},
    {"\"a\\tb\"", "", "[\"a\\tb\"]"},
    {"\"abc\"", "\"\", 1", "[\"abc\"]"},
    {"\"abc\"", "\"\", 3", "[\"a\", \"b\", \"c\"]"},
    {"\"abc\"", "\"\", 4", "[\"a\", \"b\", \"c\", \"\"]"},
    {"\"abc\"", "\"\", -1", "[\"a\", \"b\", \"c\", \"\"]"},
    {"\"a|b\"", "\"|\"", "[\"a\", \"b\"]"},
    // A limit gives at most that many fields, the last the rest of the
    // text; a negative one keeps the trailing empty fields, as Ruby does.
    {"\"1,2,,,\"", "\",\", -1", "[\"1\", \"2\", \"\", \"\", \"\"]"},
    {"\"a;b;\"", "\";\", 2", "[\"a\", \"b;\"]"},
    {"\",,\"", "\",\", 3", "[\"\", \"\", \"\"]"},
    {"\",,\"", "\",\", -1", "[\"\", \"\", \"\"]"},
    {"\"a,b,\"", "\",\", 5", "[\"a\", \"b\", \"\"]"},
    {"\"a,b,,\"", "\",\", 3", "[\"a\", \"b\", \",\"]"},
    {"\",a,,b,,\"", "\",\", -2", "[\"\", \"a\", \"\", \"b\", \"\", \"\"]"},
    {"\"a,b\"", "\",\", -1", "[\"a\", \"b\"]"},
    {"\"\"", "\",\", -1", "[]"},
    // " " is a plain separator under a limit too (the engine's rule).
    {"\"a b  c \"", "\" \", -1", "[\"a\", \"b\", \"\", \"c\", \"\"]"},
    {"\"a b  c \"", "nil, 3", "[\"a\", \"b\", \" c \"]"},
    // Bytes, not characters.
    {"\"\\xC3\\xA9\"", "\"\"", "[\"\\xc3\", \"\\xa9\"]"},
    // Separators of two or more bytes: the interpreter's own split.
    {"\"a--b----c\"", "\"--\"", "[\"a\", \"b\", \"\", \"c\"]"},
    {"\"a--b--c\"", "\"--\", 2", "[\"a\", \"b--c\"]"},
};

std::string split_call(const SplitCase &c)
{
    return std::string("String.split(") + c.text + (*c.args ? ", " : "") + c.args + ")";
}

std::string split_method(const SplitCase &c)
{
    return std::string(c.text) + ".split(" + c.args + ")";
}

void expect_split_table(RubyVm &vm, std::string (*form)(const SplitCase &))
{
    for (const SplitCase &c : split_table) {
        std::string code = form(c);
        EXPECT_EQ(vm.eval(code), c.expected) << "Ruby: " << code;
    }
}

} // namespace

TEST(StringExt, TheSplitTable)
{
    RubyVm vm;
    expect_split_table(vm, split_call);
}

TEST(StringExt, SplitDetails)
{
    RubyVm vm;
    expect_ruby(vm, {
        // Fields are new Strings, also a text without the separator.
        {"s = \"a\"; r = String.split(s, \",\"); [r[0] == s, r[0].equal?(s)]", "[true, false]"},
        {"s = \"a,b\"; r = String.split(s, \",\"); r[0] << \"x\"; s", "\"a,b\""},
        {"sep = \",\"; r = String.split(\",\", sep, 1); [r, r[0].equal?(sep)]", "[[\",\"], false]"},
        // Long fields.
        {"String.split(\"x\" * 1000 + \",y,\" + \"z\" * 300, \",\").map(&:size)", "[1000, 1, 300]"},
        {"String.split(\"a,\" * 2000, \",\").size", "2000"},
        {"String.split(\",\" * 300 + \"a\", \",\").size", "301"},
        // Two or more bytes give exactly what the interpreter's split gives.
        {"t = \"a--b----c--\"; String.split(t, \"--\") == t.__original_split__(\"--\")", "true"},
        {"t = \"a--b--c--d\"; String.split(t, \"--\", 3) == t.__original_split__(\"--\", 3)", "true"},
        {"t = \"x\\xC3\\xA9y\"; String.split(t, \"\\xC3\\xA9\") == t.__original_split__(\"\\xC3\\xA9\")", "true"},
        // The call's own argument count goes along: a nil limit is the
        // interpreter's to refuse.
        {"String.split(\"a--b\", \"--\", nil)", "TypeError: nil cannot be converted to Integer"},
        // A separator that is not a String goes there too.
        {"String.split(\"a1b\", 1)", "TypeError: expected String"},
        {"String.split(\"a1b\", :b)", "TypeError: expected String"},
        // What is not a String or a limit is refused.
        {"String.split(5, \",\")", "TypeError: ~String::split~ expects a string, but received 5."},
        {"String.split(nil)", "TypeError: ~String::split~ expects a string, but received ."},
        {"String.split(:abc, \",\")", "TypeError: ~String::split~ expects a string, but received abc."},
        {"String.split(\"a,b\", \",\", \"2\")",
         "TypeError: ~String::split~ expects an integer or nil as limit, but received 2."},
        {"String.split(\"a,b\", \",\", 2.0)",
         "TypeError: ~String::split~ expects an integer or nil as limit, but received 2.0."},
        {"String.split(\"a--b\", \"--\", \"2\")",
         "TypeError: ~String::split~ expects an integer or nil as limit, but received 2."},
        {"String.split", "ArgumentError: wrong number of arguments (given 0, expected 1..3)"},
        {"String.split(\"a\", \",\", 1, 2)", "ArgumentError: wrong number of arguments (given 4, expected 1..3)"},
        // A String subclass is a String.
        {"class StrExtSub < String; end; String.split(StrExtSub.new(\"a,b\"), \",\")", "[\"a\", \"b\"]"},
        // Results made along the way live through a collection.
        {"r = String.split(Array.new(3000) { |i| \"f#{i}\".ljust(30, '.') }.join(\",\"), \",\"); GC.start; "
         "[r.size, r[-1]]",
         "[3000, \"f2999.........................\"]"},
    });
}

TEST(StringExt, BeforeTheFirstReadyTickSplitIsTheInterpreters)
{
    RubyVm vm;
    expect_ruby(vm, {
        // The alias is made at image load, so a long separator works now.
        {"String.method_defined?(:__original_split__)", "true"},
        {"String.split(\"a--b\", \"--\")", "[\"a\", \"b\"]"},
        {"\"a  b\".split", "[\"a\", \"b\"]"},
        {"\"a  b\".split(\" \")", "[\"a\", \"b\"]"},
    });
}

class StringSplitWrapper : public GameDirTest {};

TEST_F(StringSplitWrapper, EveryReadyTickRoutesSplitThroughStringSplit)
{
    put_main("$at_load = \"a  b\".split\ndef tick args\n  $in_tick = \"a  b\".split\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    ASSERT_EQ(vm.eval("$fwx.load_status"), ":ready");
    expect_ruby(vm, {
        // main.rb's first load splits as the ticks do.
        {"$at_load", "[\"a\", \"\", \"b\"]"},
        {"$in_tick", "[\"a\", \"\", \"b\"]"},
        {"\"a  b\".split", "[\"a\", \"\", \"b\"]"},
        // The block of a split call is not passed on.
        {"n = 0; r = \"a b\".split(\" \") { n += 1 }; [r, n]", "[[\"a\", \"b\"], 0]"},
        // The interpreter's split stays reachable under the alias made once.
        {"\"a  b\".__original_split__", "[\"a\", \"b\"]"},
        {"\"a--b\".split(\"--\")", "[\"a\", \"b\"]"},
        {"\"a--b--c\".split(\"--\", 2)", "[\"a\", \"b--c\"]"},
        {"\"x\".split(1)", "TypeError: expected String"},
    });
    expect_split_table(vm, split_method);
    // A game's own String#split lasts until the next ready tick.
    vm.eval("class String; def split(*a); :mine; end; end");
    EXPECT_EQ(vm.eval("\"a b\".split"), ":mine");
    ticks(vm, 1, 2000);
    EXPECT_EQ(vm.eval("\"a,b\".split(\",\")"), "[\"a\", \"b\"]");
    EXPECT_EQ(vm.eval("\"a  b\".__original_split__"), "[\"a\", \"b\"]");
}

// The wrapper is defined again only when something took its place: a
// definition empties the interpreter's method cache, which every tick would
// otherwise pay for.
TEST_F(StringSplitWrapper, ReadyTicksDefineTheWrapperAgainOnlyWhenReplaced)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    vm.eval("$split_defs = 0\n"
            "String.singleton_class.define_method(:method_added) { |m| $split_defs += 1 if m == :split }");
    ticks(vm, 4);
    ASSERT_EQ(vm.eval("$fwx.load_status"), ":ready");
    EXPECT_EQ(vm.eval("$split_defs"), "1");
    EXPECT_EQ(vm.eval("String.__split_defined_as__?(FWX::Runtime::STRING_SPLIT)"), "true");
    // Another Proc, even of the same text, is not the wrapper.
    EXPECT_EQ(vm.eval("String.__split_defined_as__?(proc { |*args| String.split(self, *args) })"), "false");
    EXPECT_EQ(vm.eval("String.__split_defined_as__?(:no_proc)"), "false");
    struct Replacement {
        const char *how;
        const char *defs_after;
    };
    const Replacement replacements[] = {
        {"class String; def split(*a); :mine; end; end", "3"},
        {"String.define_method(:split) { |*a| :mine }", "5"},
        {"String.define_method(:split, FWX::Runtime::STRING_SPLIT.dup)", "6"},
    };
    int clock = 2000;
    for (const Replacement &r : replacements) {
        SCOPED_TRACE(r.how);
        vm.eval(r.how);
        ticks(vm, 1, clock += 1000);
        EXPECT_EQ(vm.eval("\"a  b\".split"), "[\"a\", \"\", \"b\"]");
        ticks(vm, 2, clock += 1000);
        EXPECT_EQ(vm.eval("$split_defs"), r.defs_after);
    }
    // A method of a module prepended to String comes first: the wrapper is
    // defined on every ready tick, as before, and the module's split wins.
    vm.eval("module MySplit; def split(*a); :prepended; end; end; String.prepend(MySplit)");
    ticks(vm, 2, clock += 1000);
    EXPECT_EQ(vm.eval("$split_defs"), "8");
    EXPECT_EQ(vm.eval("\"a b\".split"), ":prepended");
}

TEST_F(StringSplitWrapper, ALoadErrorShownTickAlsoInstallsIt)
{
    put_main("raise 'failed while loading'\ndef tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval("\"a  b\".split"), "[\"a\", \"b\"]");
    ticks(vm, 3);
    ASSERT_EQ(vm.eval("$fwx.load_status"), ":main_rb_load_error_shown");
    EXPECT_EQ(vm.eval("\"a  b\".split"), "[\"a\", \"\", \"b\"]");
}

TEST_F(StringSplitWrapper, TicksBeforeTheGameLoadsLeaveTheInterpretersSplit)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    // The first call is refused by the 16 ms gate: nothing is loaded yet.
    vm.eval("$fwx.__sdl_tick__(1000)");
    ASSERT_NE(vm.eval("$fwx.load_status"), ":ready");
    EXPECT_EQ(vm.eval("\"a  b\".split"), "[\"a\", \"b\"]");
}

TEST(StringSplitGame, SplitsWhileMainRbLoadsAndInTick)
{
    Install install("split_wrapper");
    GameRun run = install.run({"split_wrapper"}, 30);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Each line after its log prefix: "long separator at load: ..." holds
    // "at load: ..." too.
    EXPECT_NE(run.out.find("] at load: [\"a\", \"\", \"b\"]\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] long separator at load: [\"a\", \"b\"]\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] in tick: [\"a\", \"\", \"b\"]\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] long separator in tick: [\"a\", \"b\"]\n"), std::string::npos) << run.out;
}
