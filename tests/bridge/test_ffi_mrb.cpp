// MRB#eval and MRB#parse through a booted VM: running text at top level,
// exceptions and syntax errors reaching the caller, text read up to its
// first NUL, the parser's error lines and their limits, and the runtime's
// syntax check going through MRB#parse.

#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FfiMrb : public GameDirTest {};

} // namespace

TEST_F(FfiMrb, EvalRunsTextAtTopLevelAndReturnsNil)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$fwx.ffi_mrb.eval(\"$z = 5\")", "nil"},
                        {"$z", "5"},
                        {"$fwx.ffi_mrb.eval(\"40 + 2\")", "nil"},
                        // Top level: self is the main object, methods land on Object.
                        {"MRB.new.eval(\"$evaled_self = self.to_s; def evaled_top; :top; end\"); $evaled_self",
                         "\"main\""},
                        {"evaled_top", ":top"},
                        {"Object.new.send(:evaled_top)", ":top"},
                        {"MRB.new.eval(\"class EvaledClass; end\"); EvaledClass.name", "\"EvaledClass\""},
                        {"MRB.new.eval(\"\")", "nil"},
                    });
}

TEST_F(FfiMrb, EvalLetsExceptionsAndSyntaxErrorsReachTheCaller)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"MRB.new.eval(\"raise 'boom'\")", "RuntimeError: boom"},
                        {"MRB.new.eval(\"raise ArgumentError, 'bad'\")", "ArgumentError: bad"},
                        {"MRB.new.eval(\"$before = 1; nothing_called_this\"); :ran",
                         "NoMethodError: * ERROR:\nUndefined method nothing_called_this for main.\n\n"},
                        {"$before", "1"},
                        {"MRB.new.eval(\"1 +\")", "SyntaxError: line 1: syntax error, unexpected $end"},
                        {"MRB.new.eval(\"$half = 1\ndef\")", "SyntaxError: line 2: syntax error, unexpected $end"},
                        // A text that does not parse runs nothing of itself.
                        {"$half", "nil"},
                        {"begin; MRB.new.eval(\"raise 'boom'\"); rescue => e; [e.class, e.message]; end",
                         "[RuntimeError, \"boom\"]"},
                        {"MRB.new.eval(5)", "TypeError: Integer cannot be converted to String"},
                        {"MRB.new.eval(nil)", "TypeError: nil cannot be converted to String"},
                        {"MRB.new.eval", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
                        // The VM goes on as before.
                        {"MRB.new.eval(\"$after = :ok\"); $after", ":ok"},
                    });
}

TEST_F(FfiMrb, EvalAndParseReadTextUpToTheFirstNul)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"MRB.new.eval(\"$y = 1\\0$y = 2\"); $y", "1"},
                        {"MRB.new.eval(\"$w = 3\\0 raise 'after the NUL'\"); $w", "3"},
                        {"MRB.new.eval(\"\\0raise 'x'\")", "nil"},
                        {"MRB.new.parse(\"x = 1\\0 def\")", "\"Syntax OK\""},
                        {"MRB.new.parse(\"def\\0 end\").start_with?('line 1:')", "true"},
                    });
}

TEST_F(FfiMrb, ManyRaisingAndBrokenEvalsLeaveNothingBehind)
{
    // Each call makes its own compile context: a leak or a lost arena slot
    // shows under the sanitizer build and in the arena index.
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"m = MRB.new; 300.times { |i| begin; m.eval(i.even? ? \"raise 'x'\" : \"1 +\"); "
                         "rescue Exception; end; m.parse('def'); m.parse('1'); }; :done",
                         ":done"},
                        {"m = MRB.new; 300.times { |i| m.eval(\"$count = #{i}\") }; $count", "299"},
                    });
}

TEST_F(FfiMrb, ParseAnswersSyntaxOkOrTheParserErrorLines)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"MRB.new.parse(\"x = 1\")", "\"Syntax OK\""},
                        {"MRB.new.parse(\"\")", "\"Syntax OK\""},
                        {"MRB.new.parse(\"def a; end\")", "\"Syntax OK\""},
                        {"MRB.new.parse(\"def\")", "\"line 1:3: syntax error, unexpected $end\\n\""},
                        {"MRB.new.parse(\"x = 1\ny = (2 +\n\")",
                         "\"line 3:0: syntax error, unexpected $end\\n\""},
                        {"r = MRB.new.parse(\"def\"); [r.start_with?('line '), r.end_with?(\"\\n\"), "
                         "r.include?(\"\\0\")]",
                         "[true, true, false]"},
                        // Parsed, never run.
                        {"MRB.new.parse(\"$parsed = 1\"); $parsed", "nil"},
                        {"MRB.new.parse(5)", "TypeError: Integer cannot be converted to String"},
                        {"MRB.new.parse", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
                    });
}

TEST_F(FfiMrb, ParseKeepsTenErrorsAndCutsLongLines)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        // Every bad byte is an error of its own; the parser keeps ten.
                        {"r = MRB.new.parse(\"\\x01\" * 12); [r.lines.size, r.lines.last]",
                         "[10, \"line 1:10: Invalid char in expression: 0x01\\n\"]"},
                        {"MRB.new.parse(\"\\x01\" * 12).lines.first",
                         "\"line 1:1: Invalid char in expression: 0x01\\n\""},
                        {"MRB.new.parse(\"\\x01\" * 3).lines.size", "3"},
                        // A heredoc delimiter of 201 characters makes a 262-character
                        // line: cut to 254, its line end kept.
                        {"r = MRB.new.parse(\"<<\" + 'A' * 201 + \"\\n\"); [r.length, r.end_with?(\"\\n\"), "
                         "r.start_with?('line '), r.include?('A' * 150), r.count(\"\\n\")]",
                         "[254, true, true, true, 1]"},
                    });
}

TEST_F(FfiMrb, TheRuntimesSyntaxCheckIsMrbParse)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$fwx.send(:__syntax_check__, 'x = 1')", "\"Syntax OK\""},
                        {"$fwx.send(:__syntax_check__, 'def') == MRB.new.parse('def')", "true"},
                        {"$fwx.respond_to?(:_parse_ruby_source, true)", "false"},
                    });
}
