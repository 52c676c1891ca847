// FWX::Codegen and FFI::Compiler through a booted VM: eval_hash returning
// literal data and refusing every other node before anything runs (side
// effects checked), its two readers giving the same Symbols, its parse
// errors (too deep ones included) and argument checks, and a hand-edited
// save loaded by the engine; dump printing the tree and listing without
// running the code, and the deprecated dump_codegen with its warning.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/log.h"
#include "bridge/literal_reader.h"

#include <gtest/gtest.h>
#include <mruby/variable.h>
#include <mruby/string.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class FfiCodegen : public GameDirTest {
protected:
    // Puts `text` byte for byte into the global $text.
    static void set_text(RubyVm &vm, const std::string &text)
    {
        mrb_state *mrb = vm.mrb();
        int ai = mrb_gc_arena_save(mrb);
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$text"), mrb_str_new(mrb, text.data(), (mrb_int)text.size()));
        mrb_gc_arena_restore(mrb, ai);
    }
    // The fast reader's own value of $text, in $fast; false (and $fast nil)
    // when it gives the text up to the parser.
    static bool fast_read(RubyVm &vm)
    {
        mrb_state *mrb = vm.mrb();
        int ai = mrb_gc_arena_save(mrb);
        mrb_value text = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$text"));
        mrb_value value = mrb_nil_value();
        bool read = literal_read(mrb, RSTRING_PTR(text), (size_t)RSTRING_LEN(text), &value);
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$fast"), read ? value : mrb_nil_value());
        mrb_gc_arena_restore(mrb, ai);
        return read;
    }
    // $text's value as the fast reader reads it, read again through the
    // parser after what only the parser takes: a comment after it, a
    // single-quoted String or a hex number beside it. "same" when each gives
    // the fast reader's value.
    static std::string parser_reading(RubyVm &vm)
    {
        return vm.eval("v = [FWX::Codegen.eval_hash($text + \"\n# parser\"), "
                       "FWX::Codegen.eval_hash(\"[\" + $text + \", 'x']\")[0], "
                       "FWX::Codegen.eval_hash(\"{k: \" + $text + \", h: 0x10}\")[:k]]; "
                       "v.all? { |x| x == $fast && x.inspect == $fast.inspect } ? 'same' : v");
    }
};

// Sends one file descriptor (standard output or error) to a file until
// `finish`, which gives what was written.
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd)
    {
        fflush(stdout);
        fflush(stderr);
        saved_ = dup(fd_);
        int out = open((dir_ / "capture").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, fd_);
        close(out);
    }
    ~FdCapture() { finish(); }
    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stdout);
            fflush(stderr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        return read_file(dir_ / "capture");
    }

private:
    TempDir dir_;
    int fd_;
    int saved_ = -1;
};

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

const char *DISALLOWED = "RuntimeError: * EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\n"
                         "Encountered disallowed node of type: ";

} // namespace

TEST_F(FfiCodegen, EvalHashReturnsLiteralData)
{
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"{a: 1, 'b' => [-1, 2.5, nil, true, false], c: {}}", "{:a=>1, \"b\"=>[-1, 2.5, nil, true, false], :c=>{}}"},
        {"[]", "[]"},
        {"\"x\"", "\"x\""},
        {"-3", "-3"},
        {"-2.5", "-2.5"},
        {"[{a: [{b: [1, {c: []}]}]}, [{}, [{d: -0.0}]]]", "[{:a=>[{:b=>[1, {:c=>[]}]}]}, [{}, [{:d=>-0.0}]]]"},
        {"", "nil"},
        {"  \n# only a comment\n", "nil"},
        // Keys that need quotes are plain symbols, so their inspect text loads back.
        {"{\"a b\": 1}", "{:\"a b\"=>1}"},
        {"{:\"a b\"=>1}", "{:\"a b\"=>1}"},
        {"{:a? => :b!, :c= => :[]}", "{:a?=>:b!, :c==>:[]}"},
        // Integers past the inline range come back as they were written.
        {"[4611686018427387904, -4611686018427387905]", "[4611686018427387904, -4611686018427387905]"},
        {"'single #{not interpolated}'", "\"single \\#{not interpolated}\""},
        {"\"esc\\n\\t\\u00e9\\x41\"", "\"esc\\n\\t\\xc3\\xa9A\""},
        {"[1_000, 0x10, 1e3, -1.5e-3]", "[1000, 16, 1000.0, -0.0015]"},
        // The value of the last statement.
        {"1\n[2]\n{z: 3}", "{:z=>3}"},
        {"(1)", "1"},
        // The special Floats, as Float#inspect writes them and by their constants.
        {"[Infinity, -Infinity, NaN]", "[Infinity, -Infinity, NaN]"},
        {"{a: [Float::INFINITY, -Float::INFINITY, Float::NAN]}", "{:a=>[Infinity, -Infinity, NaN]}"},
        {"{Infinity => :NaN, \"NaN\" => -NaN}", "{Infinity=>:NaN, \"NaN\"=>NaN}"},
    };
    // Each text as it stands (most are read by the one-pass reader) and
    // after a comment, which only the parser takes: both give the same.
    for (const Case &c : cases) {
        for (const char *prefix : {"", "# through the parser\n"}) {
            set_text(vm, std::string(prefix) + c.text);
            EXPECT_EQ(vm.eval("FWX::Codegen.eval_hash($text)"), c.expected) << prefix << c.text;
        }
    }
    // They load back as the Floats themselves.
    EXPECT_EQ(vm.eval("v = FWX::Codegen.eval_hash([Float::INFINITY, -Float::INFINITY, Float::NAN].inspect); "
                      "[v[0] == Float::INFINITY, v[1] == -Float::INFINITY, v[2].nan?, v.map(&:class).uniq]"),
              "[true, true, true, [Float]]");
    // What saved state writes loads back equal.
    EXPECT_EQ(vm.eval("h = {:\"a b\"=>1, \"s\"=>\"q\\\"\\\\\\n\", f: -0.5, big: 2**61, n: nil, l: [[], {}], "
                      ":\"=\" => 1, :\"9x\" => 2}; FWX::Codegen.eval_hash(h.inspect) == h"),
              "true");
}

// The parser misread Symbols that inspect writes (:$1 as :"1", :$_x as
// :$xx) and refused others (:&&, {:<=>1}) that the fast reader takes: a
// text that the fast reader reads gives the same value when the parser has
// to read it.
TEST_F(FfiCodegen, EvalHashReadsSymbolsAsTheFastReaderDoes)
{
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *text;
        const char *expected;
    };
    const Case cases[] = {
        {"[:$1, :$9, :$10]", "[:$1, :$9, :$10]"},
        {"{:who=>:$_x, :note=>\"edited\"}", "{:who=>:$_x, :note=>\"edited\"}"},
        {"[:&&, :||, :$-a, :$-_, :$_, :$__]", "[:&&, :||, :$-a, :$-_, :$_, :$__]"},
        {"[{:a?=>1}, {:<=>1}, {:*=>1}, {:!=>1}]", "[{:a?=>1}, {:<=>1}, {:*=>1}, {:!=>1}]"},
        // The longest name that a delimiter follows: :<=> then =>, :== then =>.
        {"{:<=>=>1, :===>2, :====>3, :!==>4, :>==>5, :a==>6, :[]==>7, :<<=>8}",
         "{:<=>=>1, :===>2, :====>3, :!==>4, :>==>5, :a==>6, :[]==>7, :<<=>8}"},
        {"{:-@=>1, :+@=>2, :~=>3, :%=>4, :/=>5, :^=>6, :&=>7, :|=>8, :**=>9, :>>=>10, :=~=>11, :!~=>12, "
         ":`=>13, :[]=>14, :>=>15, :<=>16, :-=>17, :+=>18}",
         "{:-@=>1, :+@=>2, :~=>3, :%=>4, :/=>5, :^=>6, :&=>7, :|=>8, :**=>9, :>>=>10, :=~=>11, :!~=>12, "
         ":`=>13, :[]=>14, :>=>15, :<=>16, :-=>17, :+=>18}"},
        {"[:$~, :$*, :$$, :$?, :$!, :$@, :$/, :$\\, :$;, :$,, :$., :$=, :$:, :$<, :$>, :$\", :$&, :$`, :$', :$+, "
         ":$0]",
         "[:$~, :$*, :$$, :$?, :$!, :$@, :$/, :$\\, :$;, :$,, :$., :$=, :$:, :$<, :$>, :$\", :$&, :$`, :$', :$+, "
         ":$0]"},
        {"{:$;=>1, :$,=>2, :$\"=>3, :$:=>4}", "{:$;=>1, :$,=>2, :$\"=>3, :$:=>4}"},
        {"[:@a, :@@b, :$a1, :A, :Ab, :_, :a_1?, :b!, :nil, :if, :self, :__END__]",
         "[:@a, :@@b, :$a1, :A, :Ab, :_, :a_1?, :b!, :nil, :if, :self, :__END__]"},
        {"{a: :$1, b: :<=>, c: :a?, \"d\" => :&&}", "{:a=>:$1, :b=>:<=>, :c=>:a?, \"d\"=>:&&}"},
        {"{:a? =>\n :b!,\n :c= => :[]=,\n :$1 => [:$2]}", "{:a?=>:b!, :c==>:[]=, :$1=>[:$2]}"},
        {"[:\"a b\", :\"9\", :\"A?\", :\"\", :\"$-ab\", :\"$1a\", :\"\\\"\", :\"#x\"]",
         "[:\"a b\", :\"9\", :\"A?\", :\"\", :\"$-ab\", :\"$1a\", :\"\\\"\", :\"#x\"]"},
        // What looks like a Symbol inside a String is the String's.
        {"[\"x :$1 :&& '\", :$1, \"\\\" :$2\"]", "[\"x :$1 :&& '\", :$1, \"\\\" :$2\"]"},
        {"[[[:$1]], {:$2=>{:$3=>[]}}]", "[[[:$1]], {:$2=>{:$3=>[]}}]"},
    };
    for (const Case &c : cases) {
        set_text(vm, c.text);
        ASSERT_TRUE(fast_read(vm)) << c.text;
        EXPECT_EQ(vm.eval("$fast"), c.expected) << c.text;
        EXPECT_EQ(parser_reading(vm), "\"same\"") << c.text;
    }
    // Every Symbol of every shape, as inspect writes it, in every place a
    // save puts one.
    EXPECT_EQ(vm.eval("names = %w[a a? a! a= A Ab _ _a a1 @a @@a $a $_ $_x $__ $-a $-_ $-1 $0 $1 $9 $10 $12a "
                      "&& || & | ^ ~ + - * / % ** ! != !~ == === =~ < > <= >= <=> << >> [] []= +@ -@ ` nil if "
                      "self BEGIN __END__ __FILE__] + \"~*$?!@/\\\\;,.=:<>\\\"&`'+\".chars.map { |c| \"$#{c}\" }; "
                      "$texts = names.map(&:to_sym).flat_map { |s| i = s.inspect; "
                      "[\"[#{i}]\", \"{#{i}=>#{i}}\", \"{#{i} => 1}\", \"{a: #{i}}\", \"[#{i},#{i}]\", "
                      "\"{#{i}=>[#{i}, {#{i}=>#{i}}]}\", \"[#{i}, 1]\", \"{#{i}=>-1.5}\"] }; $texts.size > 500"),
              "true");
    int count = std::stoi(vm.eval("$texts.size"));
    for (int i = 0; i < count; i++) {
        vm.eval("$text = $texts[" + std::to_string(i) + "]");
        std::string text = vm.eval("$text");
        ASSERT_TRUE(fast_read(vm)) << text;
        EXPECT_EQ(parser_reading(vm), "\"same\"") << text;
    }
}

// The pass before the parser puts in quotes the Symbols that are not plain
// names, where it can tell a Symbol from the inside of a String or comment;
// elsewhere it leaves the text as it is. It counts the nesting either way.
TEST_F(FfiCodegen, TheQuotingPassQuotesOnlySymbolsItCanTellApart)
{
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *text;
        const char *quoted; // nullptr: left as it is
        int depth;
    };
    const Case cases[] = {
        {"[:$1, 'a :$2', \"b :$3\\\" :$4\"]", "[:\"$1\", 'a :$2', \"b :$3\\\" :$4\"]", 1},
        {"# :$1 :&&\n{a: :$1, \"b\": :&&, 'c': :a?}", "# :$1 :&&\n{a: :\"$1\", \"b\": :\"&&\", 'c': :\"a?\"}", 1},
        {"{:<=>1, :a?=>2, :$\"=>:$\\}", "{:\"<\"=>1, :\"a?\"=>2, :\"$\\\"\"=>:\"$\\\\\"}", 1},
        {"[[{:x=>(:$-a)}], Float::INFINITY, 0x1f]", "[[{:x=>(:\"$-a\")}], Float::INFINITY, 0x1f]", 4},
        {"[:a, :B, :_c, :nil, :\"$1\", 'x']", nullptr, 1},
        {"[?a, :$1]", nullptr, 1},
        {"[%w[a], :$1]", nullptr, 2},
        {"[\"#{1}\", :$1]", nullptr, 1},
        {"[/a/, :$1]", nullptr, 1},
        {"[<<~X, :$1]\nx\nX\n", nullptr, 1},
        {"=begin\n:$1\n=end\n[:$1]", nullptr, 1},
        {"[$a, :$1]", nullptr, 1},
        {"[:$1 :$2]", nullptr, 1},
        {"[\"unclosed :$1]", nullptr, 1},
        {"[[[:$1, 'x'", "[[[:\"$1\", 'x'", 3},
    };
    mrb_state *mrb = vm.mrb();
    for (const Case &c : cases) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value out = mrb_nil_value();
        int depth = -1;
        bool quoted = literal_quote_symbols(mrb, c.text, strlen(c.text), &out, &depth);
        EXPECT_EQ(quoted, c.quoted != nullptr) << c.text;
        if (quoted && c.quoted) {
            EXPECT_EQ(std::string(RSTRING_PTR(out), (size_t)RSTRING_LEN(out)), c.quoted) << c.text;
        }
        EXPECT_EQ(depth, c.depth) << c.text;
        mrb_gc_arena_restore(mrb, ai);
    }
}

// Random values of every literal kind, Symbols of any bytes among them,
// as inspect writes them: the parser reads each text as the fast reader
// does (mruby's parser alone differed on 828 of 20,000).
TEST_F(FfiCodegen, RandomValuesReadTheSameThroughBothReaders)
{
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval(R"RUBY(
      $r = Random.new(7)
      chars = ('a'..'z').to_a + ('A'..'Z').to_a + %w[_ 0 1 9 ? ! = $ @ - + * / % < > & | ^ ~ ` [ ] " \\ ; , . : '] +
              [' ', "\n", '#', '{', '}']
      ops = %w[&& || <=> == === =~ ! != !~ < > <= >= << >> [] []= + - * ** / % & | ^ ~ ` +@ -@ a? a! a= nil if
               $-a $_x $1 $10 @a @@a]
      word = ->(n) { Array.new(1 + $r.rand(n)) { chars[$r.rand(chars.size)] }.join }
      sym = -> { [word.call(4), '$' + word.call(3), ops[$r.rand(ops.size)], '@' + word.call(3)][$r.rand(4)].to_sym }
      value = lambda do |d|
        case $r.rand(d > 3 ? 5 : 8)
        when 0 then sym.call
        when 1 then $r.rand(2001) - 1000
        when 2 then ($r.rand - 0.5) * 10.0**($r.rand(26) - 5)
        when 3 then word.call(4)
        when 4 then [nil, true, false][$r.rand(3)]
        when 5, 6 then Array.new($r.rand(4)) { value.call(d + 1) }
        else Array.new($r.rand(4)) { [$r.rand(2) == 0 ? sym.call : value.call(d + 1), value.call(d + 1)] }.to_h
        end
      end
      read = lambda do |t, &part|
        v = FWX::Codegen.eval_hash(t)
        (part ? part.call(v) : v).inspect
      rescue StandardError => e
        e.message
      end
      Array.new(3000) { value.call(0).inspect }.reject do |t|
        fast = read.call(t)
        fast == read.call("#{t}\n# parser") && fast == read.call("[#{t}, 'x']") { |v| v[0] }
      end.first(5)
    )RUBY"),
              "[]");
}

// Where the parser does the reading the fast reader cannot follow, a
// hand-edited save with a single-quoted String reads its Symbols as written.
TEST_F(FfiCodegen, HandEditedSavesReadTheirSymbolsAsWritten)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"FWX::Codegen.eval_hash(\"{:who=>:$_x, :note=>'edited'}\")",
                         "{:who=>:$_x, :note=>\"edited\"}"},
                        {"FWX::Codegen.eval_hash(\"[:$1, :$9, :$10, 'a', 0x1f, Float::INFINITY]\")",
                         "[:$1, :$9, :$10, \"a\", 31, Infinity]"},
                        {"FWX::Codegen.eval_hash(\"# edited\\n{:<=>1, :a?=>2, 'x' => :&&}\")",
                         "{:<=>1, :a?=>2, \"x\"=>:&&}"},
                        {"FWX::Codegen.eval_hash(\"(:$1)\")", ":$1"},
                        {"FWX::Codegen.eval_hash(\"[:$1; :$2]\")", "RuntimeError: * EXCEPTION: Invalid hash.\n"
                         "line 1:7: syntax error, unexpected symbol, expecting ']'\n"},
                        // Symbols in Strings and comments stay as they were.
                        {"FWX::Codegen.eval_hash(\"['a :$1', \\\"b :&&\\\", :$1] # :$2\")",
                         "[\"a :$1\", \"b :&&\", :$1]"},
                        {"FWX::Codegen.eval_hash(\"{'a': :$1, \\\"b\\\": :$2, c: :$3}\")",
                         "{:a=>:$1, :b=>:$2, :c=>:$3}"},
                        // Text the quoting cannot follow is read as it stands.
                        {"FWX::Codegen.eval_hash(\"[%w[:$1], :$2]\")",
                         "RuntimeError: * EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\n"
                         "Encountered disallowed node of type: NODE_WORDS (87)"},
                        {"FWX::Codegen.eval_hash('[\"#{1}\", :$1]')",
                         "RuntimeError: * EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\n"
                         "Encountered disallowed node of type: NODE_DSTR (53)"},
                        {"FWX::Codegen.eval_hash(\"[:$1, $a]\")",
                         "RuntimeError: * EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\n"
                         "Encountered disallowed node of type: NODE_GVAR (39)"},
                        // Refused as before: what is not a Symbol inspect writes.
                        {"FWX::Codegen.eval_hash(\"[:a=1, 'x']\")", "RuntimeError: * EXCEPTION: Invalid hash.\n"
                         "line 1:5: syntax error, unexpected integer literal, expecting ']'\n"},
                        {"$fwx.deserialize_state(\"{:entity_id=>1, :who=>:$_x, :note=>'edited'}\").who", ":$_x"},
                    });
}

// Through the engine: a hand-edited save that only the parser reads loads
// its Symbols as written (mruby's parser read :$_x as :$xx and refused
// :&&, so load_state raised into the tick), and a save of 2,000 entities
// inside each other is refused as too deep (it said "memory exhausted").
TEST(EvalHashInTheEngine, AHandEditedSaveLoadsItsSymbolsAndADeepOneIsTooDeep)
{
    Install install("save_symbols");
    GameRun run = install.run({"save_symbols"}, 120);
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(install.read("save_symbols/results.txt"),
              "who=:$_x\nnote=\"edited by hand\"\nmarks=true\nops=true\nmask=31\n"
              "deep=\"Failed to eval: * EXCEPTION: Invalid hash.\\nThe text is nested 4000 levels deep (Arrays "
              "and Hashes inside each other), too deep to read.\\n\"\n")
        << run.out;
}

TEST_F(FfiCodegen, EvalHashRefusesEveryOtherNodeAndRunsNothing)
{
    RubyVm vm(game_.path().c_str());
    TempDir outside;
    const std::string touched = outside / "touched";
    struct Case {
        const char *text;
        const char *node;
    };
    // TOUCHED stands for a file that must not come to exist; $ran must stay nil.
    const Case cases[] = {
        {"\"#{$ran = 1}\"", "NODE_DSTR (53)"},
        {"a.b", "NODE_CALL (26)"},
        {"{a: File.open('TOUCHED', 'w')}", "NODE_CALL (26)"},
        {"Foo", "NODE_CONST (41)"},
        {"1..2", "NODE_DOT2 (76)"},
        {"a = 1", "NODE_ASGN (21)"},
        {"system('x')", "NODE_FCALL (28)"},
        {"-x", "NODE_NEGATE (49)"},
        {"-(system('x'))", "NODE_NEGATE (49)"},
        {"-(1)", "NODE_NEGATE (49)"},
        {"-($ran = 1)", "NODE_NEGATE (49)"},
        {"-2 ** 2", "NODE_NEGATE (49)"},
        {":\"a#{$ran = 1}\"", "NODE_DSYM (84)"},
        {"`touch TOUCHED`", "NODE_XSTR (54)"},
        {"<<~DOC\n#{$ran = 1}\nDOC\n", "NODE_HEREDOC (85)"},
        {"$ran = 1", "NODE_ASGN (21)"},
        {"{a: $ran = 2}", "NODE_ASGN (21)"},
        {"[1].each { $ran = 1 }", "NODE_CALL (26)"},
        {"lambda { $ran = 1 }", "NODE_FCALL (28)"},
        {"-> { $ran = 1 }", "NODE_LAMBDA (50)"},
        {"[1, *($ran = [2])]", "NODE_SPLAT (63)"},
        {"$ran = 1 if true", "NODE_IF (3)"},
        {"{a: /x/}", "NODE_REGX (56)"},
        {"%w[a b]", "NODE_WORDS (87)"},
        // Literals before the refused statement do not run either.
        {"{a: 1}\n$ran = 1", "NODE_ASGN (21)"},
        {"[File.open('TOUCHED', 'w'), $ran = 1]", "NODE_CALL (26)"},
        {"{k: [1, {j: \"#{$ran = 3}\"}]}", "NODE_DSTR (53)"},
        {"{$ran => 1}", "NODE_GVAR (39)"},
        // Only Float's own two constants, and only these two words, pass.
        {"Float::MAX", "NODE_COLON2 (74)"},
        {"File::INFINITY", "NODE_COLON2 (74)"},
        {"Kernel::NaN", "NODE_COLON2 (74)"},
        {"::Float::INFINITY", "NODE_COLON2 (74)"},
        {"Float", "NODE_CONST (41)"},
        {"Inf", "NODE_CONST (41)"},
        {"[INFINITY, NAN]", "NODE_CONST (41)"},
        {"-Float", "NODE_NEGATE (49)"},
        {"Infinity.x", "NODE_CALL (26)"},
    };
    for (const Case &c : cases) {
        set_text(vm, replace_all(c.text, "TOUCHED", touched));
        EXPECT_EQ(vm.eval("FWX::Codegen.eval_hash($text)"), std::string(DISALLOWED) + c.node) << c.text;
        EXPECT_EQ(vm.eval("$ran"), "nil") << c.text;
        EXPECT_FALSE(path_exists(touched)) << c.text;
    }
    // The same texts run for real do have their effects.
    set_text(vm, "File.open('" + touched + "', 'w') { |f| f.write('x') }; $ran = 1");
    EXPECT_EQ(vm.eval("MRB.new.eval($text); $ran"), "1");
    EXPECT_TRUE(path_exists(touched));
}

TEST_F(FfiCodegen, EvalHashReportsTextThatDoesNotParse)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"FWX::Codegen.eval_hash('{a: 1')",
                         "RuntimeError: * EXCEPTION: Invalid hash.\n"
                         "line 1:5: syntax error, unexpected $end, expecting '}'\n"},
                        {"begin; FWX::Codegen.eval_hash('{a: 1'); rescue => e; "
                         "e.message.start_with?(\"* EXCEPTION: Invalid hash.\\nline \"); end",
                         "true"},
                        // The header comes once per kept error.
                        {"begin; FWX::Codegen.eval_hash(\"\\x01\\x01\\x01\"); rescue => e; "
                         "[e.message.lines.count(\"* EXCEPTION: Invalid hash.\\n\"), e.message.lines.size]; end",
                         "[3, 6]"},
                        {"begin; FWX::Codegen.eval_hash(\"\\x01\" * 12); rescue => e; "
                         "e.message.lines.count(\"* EXCEPTION: Invalid hash.\\n\"); end",
                         "10"},
                        // Nesting past the parser's stack is refused as too deep, not
                        // as memory exhausted, and not a crash.
                        {"FWX::Codegen.eval_hash('[' * 100000)",
                         "RuntimeError: * EXCEPTION: Invalid hash.\nThe text is nested 100000 levels deep (Arrays "
                         "and Hashes inside each other), too deep to read.\n"},
                        {"FWX::Codegen.eval_hash('[' * 20000 + ']' * 20000)",
                         "RuntimeError: * EXCEPTION: Invalid hash.\nThe text is nested 20000 levels deep (Arrays "
                         "and Hashes inside each other), too deep to read.\n"},
                        // 2,000 entities inside each other, each a Hash holding an Array.
                        {"FWX::Codegen.eval_hash('{:entity_id=>1, :x=>1.5, :v=>[' * 2000 + ']}' * 2000)",
                         "RuntimeError: * EXCEPTION: Invalid hash.\nThe text is nested 4000 levels deep (Arrays "
                         "and Hashes inside each other), too deep to read.\n"},
                        {"FWX::Codegen.eval_hash(\"# :$1 'x'\\n\" + '{a: ' * 5000 + '1' + '}' * 5000)",
                         "RuntimeError: * EXCEPTION: Invalid hash.\nThe text is nested 5000 levels deep (Arrays "
                         "and Hashes inside each other), too deep to read.\n"},
                        // Deep nesting the parser's stack holds still loads.
                        {"v = FWX::Codegen.eval_hash('[' * 9000 + ':$1' + ']' * 9000); 8999.times { v = v[0] }; v",
                         "[:$1]"},
                        {"v = FWX::Codegen.eval_hash('{:$1=>' * 3000 + '1' + '}' * 3000); "
                         "2999.times { v = v.values[0] }; v",
                         "{:$1=>1}"},
                        {"FWX::Codegen.eval_hash('[' * 200 + ']' * 200).flatten", "[]"},
                        // Nothing is compiled: data nested deeper than the compiler's
                        // registers reach loads, read at once or through the parser.
                        {"FWX::Codegen.eval_hash('[' * 300 + ']' * 300).flatten", "[]"},
                        {"FWX::Codegen.eval_hash('#\n' + '[' * 300 + ']' * 300).flatten", "[]"},
                        {"h = FWX::Codegen.eval_hash('{a: ' * 300 + '1' + '}' * 300); "
                         "300.times { h = h[:a] }; h",
                         "1"},
                        {"h = FWX::Codegen.eval_hash('#\n' + '{a: ' * 300 + '1' + '}' * 300); "
                         "300.times { h = h[:a] }; h",
                         "1"},
                        {"FWX::Codegen.eval_hash('[[1]]')", "[[1]]"},
                    });
}

// mruby indexes a unit's literal pool with 16 bits: past 65,535 distinct
// Strings, Floats or big Integers compiled code loaded the wrong ones.
// Saved state is never compiled, so any number of them comes back exact.
TEST_F(FfiCodegen, EvalHashReadsAnyNumberOfDistinctLiterals)
{
    RubyVm vm(game_.path().c_str());
    const char *values[] = {
        "(0...70_000).map { |i| i + 0.5 }",
        "(0...65_536).map { |i| \"s#{i}\" }",
        "(0...70_000).map { |i| 3_000_000_000 + i }",
        "(0...70_000).map { |i| { \"k#{i}\" => [i * 1.25, -(2**40) - i] } }",
    };
    for (const char *value : values) {
        EXPECT_EQ(vm.eval(std::string("v = ") + value + "; FWX::Codegen.eval_hash(v.inspect) == v"), "true") << value;
    }
    // The parser's path builds its values from the tree: no pool there either.
    EXPECT_EQ(vm.eval(std::string("v = ") + values[0] + "; FWX::Codegen.eval_hash('#\n' + v.inspect) == v"), "true");
    // A String longer than any 16-bit length.
    EXPECT_EQ(vm.eval("s = \"q\\\"\" * 40_000; FWX::Codegen.eval_hash([s].inspect) == [s]"), "true");
}

// Source with more distinct literals than the pool can index is refused
// when it is compiled, never run with the wrong ones.
TEST_F(FfiCodegen, EvalOfTooManyLiteralsRaises)
{
    RubyVm vm(game_.path().c_str());
    const char *sources[] = {
        "'$r = [' + (0...35_000).map { |i| \"'x#{i}', #{i}.5\" }.join(',') + '].size'",
        "'$r = [' + (0...70_000).map { |i| (2**40 + i).to_s }.join(',') + '].last'",
    };
    for (const char *source : sources) {
        EXPECT_EQ(vm.eval(std::string("$r = nil; begin; MRB.new.eval(") + source +
                          "); :ran; rescue ScriptError => e; "
                          "[e.message.end_with?(\"too many literals: one method, block or file's top level holds "
                          "at most 65535 Strings, Floats and large Integers\"), $r]; end"),
                  "[true, nil]")
            << source;
    }
    // Just under the limit, the code runs and its literals are right.
    EXPECT_EQ(vm.eval("MRB.new.eval('$r = [' + (0...65_000).map { |i| \"#{i}.5\" }.join(',') + ']'); "
                      "$r.each_with_index.all? { |f, i| f == i + 0.5 }"),
              "true");
}

TEST_F(FfiCodegen, EvalHashChecksItsArgument)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"FWX::Codegen.eval_hash", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
                        {"FWX::Codegen.eval_hash('1', '2')",
                         "ArgumentError: wrong number of arguments (given 2, expected 1)"},
                        {"FWX::Codegen.eval_hash(5)", "TypeError: Integer cannot be converted to String"},
                        {"FWX::Codegen.eval_hash(:sym)", "TypeError: Symbol cannot be converted to String"},
                        // The whole text counts: a NUL does not hide what follows it.
                        {"FWX::Codegen.eval_hash(\"{a: 1}\\0$ran = 1\")", "ArgumentError: string contains null byte"},
                        {"FWX::Codegen.eval_hash(\"\\0\")", "ArgumentError: string contains null byte"},
                        {"$ran", "nil"},
                    });
}

TEST_F(FfiCodegen, TheClassesAreDefinedWhereTheRuntimeLooks)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"[FFI::Compiler.superclass, FWX::Codegen.superclass]", "[Object, Object]"},
                        {"(FWX::Codegen.singleton_methods & [:dump, :eval_hash]).sort", "[:dump, :eval_hash]"},
                        {"FFI::Compiler.instance_methods(false)", "[:dump_codegen]"},
                    });
}

TEST_F(FfiCodegen, DumpPrintsTheTreeAndListingAndRunsNothing)
{
    RubyVm vm(game_.path().c_str());
    std::string out;
    std::string result;
    {
        FdCapture capture(STDOUT_FILENO);
        result = vm.eval("FWX::Codegen.dump(\"def dumped_method\n  $ran = [1, 2].map { |x| x * 2 }\nend\n"
                         "$ran = :top\")");
        out = capture.finish();
    }
    EXPECT_EQ(result, "nil");
    // The tree, then the listing of the top unit and of each nested one.
    EXPECT_TRUE(contains(out, "NODE_SCOPE")) << out;
    EXPECT_TRUE(contains(out, "NODE_DEF")) << out;
    EXPECT_TRUE(contains(out, "dumped_method")) << out;
    EXPECT_LT(out.find("NODE_DEF"), out.find("irep 0x")) << out;
    EXPECT_TRUE(contains(out, "DEF\t\tR1\t:dumped_method")) << out;
    EXPECT_TRUE(contains(out, "SENDB\t\tR2\t:map")) << out;
    EXPECT_TRUE(contains(out, "MUL\t\tR3\tR4")) << out;
    EXPECT_EQ(count_of(out, "irep 0x"), 3) << out;
    expect_ruby(vm, {
                        {"respond_to?(:dumped_method, true)", "false"},
                        {"$ran", "nil"},
                        {"FWX::Codegen.dump(5)", "TypeError: Integer cannot be converted to String"},
                        {"FWX::Codegen.dump(\"1\\0 2\")", "ArgumentError: string contains null byte"},
                    });
}

TEST_F(FfiCodegen, DumpOfBrokenTextGivesTheErrorLinesAndAnEmptyListing)
{
    RubyVm vm(game_.path().c_str());
    std::string out;
    std::string err;
    std::string result;
    {
        FdCapture capture_err(STDERR_FILENO);
        FdCapture capture_out(STDOUT_FILENO);
        result = vm.eval("FWX::Codegen.dump(\"$ran = 1\ndef\")");
        out = capture_out.finish();
        err = capture_err.finish();
    }
    EXPECT_EQ(result, "nil");
    EXPECT_TRUE(contains(err, "line 2:3: syntax error, unexpected $end\n")) << err;
    EXPECT_FALSE(contains(out, "NODE_")) << out;
    EXPECT_EQ(count_of(out, "irep 0x"), 1) << out;
    EXPECT_TRUE(contains(out, "LOADNIL\tR1")) << out;
    EXPECT_FALSE(contains(out, "SETGV")) << out;
    EXPECT_EQ(vm.eval("$ran"), "nil");
}

TEST_F(FfiCodegen, DumpCodegenWarnsOnEngineThenDumps)
{
    RubyVm vm(game_.path().c_str());
    log_free_entries(log_take_entries());
    std::string out;
    std::string result;
    {
        FdCapture capture(STDOUT_FILENO);
        result = vm.eval("FFI::Compiler.new.dump_codegen(\"def old_dumped; end\")");
        out = capture.finish();
    }
    EXPECT_EQ(result, "nil");
    EXPECT_TRUE(contains(out, "NODE_DEF")) << out;
    EXPECT_TRUE(contains(out, "DEF\t\tR1\t:old_dumped")) << out;
    EXPECT_EQ(vm.eval("respond_to?(:old_dumped, true)"), "false");
    std::vector<std::string> lines;
    log_entry *list = log_take_entries();
    for (log_entry *e = list; e; e = e->next) {
        lines.push_back(std::string(e->subsystem) + "|" + std::to_string(e->level) + "|" + e->message);
    }
    log_free_entries(list);
    std::vector<std::string> expected = {
        "Engine|3|* WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use ~FWX::Codegen.dump~ instead."};
    EXPECT_EQ(lines, expected);
}
