// The object extensions run in the engine's VM: defaults, let, into and
// associate, Hash arithmetic refused, the method-missing report (Arrays,
// Hashes through their native handler, open entities, nil, plain objects),
// help and docs texts, the attribute registry and AttrFWX, raise_immediately,
// the completion lists, the exception report's rules, and nil punning armed
// directly: counts, warnings, the limit, assignments and the handler a
// disarm leaves behind.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs Ruby snippets in an engine VM and compares each result's inspect text, or "Class: message"
// when the snippet raises, with an expected string. Free helpers build the long method-missing
// report and search strings and log messages. Each test builds its own RubyVm on the fixture's
// game directory; the rows and evals after that share the VM, so classes, globals such as $h and
// $c and the armed state of nil carry from row to row, and row order matters. Tests that need game
// code write it with put_main before the VM is built and run ticks before checking. Where log text
// is counted or must be absent, take_log_messages is called first to drop earlier output.
class ObjectExt : public GameDirTest {};

// The method-missing report as raised (the fixture's "Class: message").
std::string report(const std::string &klass, const std::string &inspect, const std::string &name,
                   const std::string &args, const std::string &classes)
{
    // The five newlines after the second inspect marker are where suggestions go. When there are
    // some, two newlines stand before them and three after, as the ToolProbe row in
    // DeveloperToolsAnswerOnceTheyLoad spells out; with none the five run together. Comparison is
    // exact, so a changed newline here fails each row built on this helper.
    std::string text = "NoMethodError: * ERROR - :" + name + " method missing on ~" + klass + "~.\n\n" +
                       "#+begin_src ~" + klass + "#inspect~\n" + inspect + "\n#+end_src ~" + klass +
                       "#inspect~\n\n\n\n\nThe method named\n  :" + name + "\n";
    // args is the inspect text of the argument Array, such as "[1, 2]", and an empty string stands
    // for a call without arguments, which drops the whole section. For foo(1) the text runs
    // ":foo", "with args", "  [1]", "doesn't exist on".
    if (!args.empty()) {
        text += "with args\n  " + args + "\n";
    }
    // Without suggestions there is nothing above to point at.
    return text + "doesn't exist on " + classes + ".";
}

// Gives the first message that holds the needle, or "" when none does, so callers test for
// presence by comparing with "". It returns a copy because callers pass the result of
// take_log_messages() directly, and that temporary vector is gone once the full expression ends.
std::string message_with(const std::vector<std::string> &messages, const std::string &needle)
{
    for (const std::string &m : messages) {
        if (contains(m, needle)) {
            return m;
        }
    }
    return "";
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    // compare clamps the length to what text holds, so a text shorter than the prefix compares
    // unequal and needs no size check of its own.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &text, const std::string &suffix)
{
    // The size check has to come first: with a suffix longer than the text the unsigned
    // subtraction would wrap, and compare throws out_of_range for a start beyond the end.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Defaults and small helpers

TEST_F(ObjectExt, DefaultsLetIntoAndAssociate)
{
    RubyVm vm(game_.path().c_str());
    // The _or_default family answers the receiver, converted where the name asks for it, and
    // otherwise the argument or the kind's own default: 2.5.i_or_default is 2,
    // 'a'.numeric_or_default is 0, and nil.numeric_or_default(7) is 7. The fast_rand rows can only
    // test a property: on 1 each value times 100 must lie within 1e-9 of a whole number, so
    // results come in steps of 0.01, while on nil only the range from 0 up to but not including 1
    // is checked.
    expect_ruby(vm, {
        {"[nil.serialize, false.serialize]", "[\"nil\", \"nil\"]"},
        {"[3.numeric_or_default, 'a'.numeric_or_default, nil.numeric_or_default(7)]", "[3, 0, 7]"},
        {"[3.f_or_default, 2.5.i_or_default, :a.f_or_default(1.5), nil.i_or_default]", "[3.0, 2, 1.5, 0]"},
        {"[3.s_or_default, nil.s_or_default, false.s_or_default('x'), :a.s_or_default]",
         "[\"3\", \"\", \"x\", \"a\"]"},
        {"3.let { |x| x * 2 }", "6"},
        {"[1].into([0])", "[0, [1]]"},
        {"5.into([])", "[5]"},
        {"o = Object.new; o.ivar!(:hp, 3); [o.ivar(:hp), o.instance_variable_get(:@hp)]", "[3, 3]"},
        {"Object.new.hmap(a: 1)", "{:a=>1}"},
        {"[Object.new.id, Object.new.comment, Object.new.xrepl, 1.primitive_marker]", "[nil, nil, nil, nil]"},
        {"o = Object.new; o.metadata_object_id == o.object_id", "true"},
        {"[Object.new.fn, 1.fn, nil.fn].uniq == [::Fn]", "true"},
        {"module FWX; def self.__fn_probe__; Object.new.fn; end; end; FWX.__fn_probe__.equal?(::Fn)", "true"},
        {"[nil.__supports_ivars__?, false.__supports_ivars__?, 1.__supports_ivars__?]", "[false, false, true]"},
        {"[nil.__fwx_ruby_source_files__, 1.__fwx_ruby_source_files__]",
         "[[], [\"object.rb\", \"layout.rb\", \"layout_juiced.rb\", \"whistle.rb\"]]"},
        {"1.__fwx_ruby_string_contains_source_file_path__?('whistle/object.rb:12')", "true"},
        {"1.__caller_to_org__('Where', ['a:1', 'b:2'])", "\"* Where\\n** a:1\\n** b:2\""},
        {"v = 20.times.map { 1.fast_rand }; "
         "v.all? { |x| x >= 0 && x <= 1 && ((x * 100) - (x * 100).round).abs < 1e-9 }",
         "true"},
        {"x = nil.fast_rand; x >= 0 && x < 1", "true"},
        {"Object.new.serialize", "nil"},
        {"String.serialize", "\"String\""},
        {"Object.new.pretty_format({ a: 1 })", "\"\\n{:a 1}\\n\""},
    });
    // Calling let without its block raises with a usage example in the message. Just the opening
    // and the source block marker are compared, so the example's body may change freely.
    std::string let = vm.eval("3.let");
    EXPECT_TRUE(starts_with(let, "RuntimeError: * ERROR: Object#let needs a block. Here's an example of how to use "
                                 "let:\n"))
        << let;
    EXPECT_TRUE(contains(let, "#+begin_src ruby")) << let;
}

// The rows the Hash extensions left for these: associate reports through
// raise_immediately, into a non-Hash pushes the Hash.
TEST_F(ObjectExt, HashAssociateAndIntoANonHash)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // associate merges into a result and, given a block, answers the block's value instead. The
    // into row checks with equal? that the very list passed in comes back with the Hash appended,
    // not a copy. With 5 as argument the TypeError class survives, but its message is replaced by
    // the report naming value, type, method and args.
    expect_ruby(vm, {
        {"{ a: 1 }.associate(b: 2)", "{:a=>1, :b=>2}"},
        {"{ a: 1 }.associate", "{:a=>1}"},
        {"{ a: 1 }.associate(b: 2) { |h| h.keys }", "[:a, :b]"},
        {"l = [0]; r = { a: 1 }.into(l); [r.equal?(l), l]", "[true, [0, {:a=>1}]]"},
        {"{ a: 1 }.associate(5)",
         "TypeError: * ERROR:\n~Hash#associate~ failed.\n** value: {:a=>1}\n** type: Hash\n"
         "** method: :associate\n** args: [5]\n** docs: $fwx.docs.associate"},
    });
    // The inner failure's own text is printed first.
    EXPECT_NE(message_with(take_log_messages(), "no implicit conversion of Integer into Hash"), "");
}

TEST_F(ObjectExt, HashArithmeticIsRefused)
{
    RubyVm vm(game_.path().c_str());
    // The error text carries the receiver's inspect and class, so it has to match exactly. The
    // send row passes no operand at all and must still give this NoMethodError, not an
    // ArgumentError about the count.
    expect_ruby(vm, {
        {"{ a: 1 } + { b: 2 }", "NoMethodError: Undefined method `+' for {:a=>1}:Hash"},
        {"{ a: 1 } - { a: 1 }", "NoMethodError: Undefined method `-' for {:a=>1}:Hash"},
        {"{ a: 1 } * 2", "NoMethodError: Undefined method `*' for {:a=>1}:Hash"},
        {"{} / 2", "NoMethodError: Undefined method `/' for {}:Hash"},
        {"{ a: 1 }.send(:+)", "NoMethodError: Undefined method `+' for {:a=>1}:Hash"},
        // Vectors bring their own.
        {"(Vec2.new.merge!(x: 1, y: 2) + Vec2.new.merge!(x: 3, y: 4)).class", "Vec2"},
    });
}

// The method-missing chain

TEST_F(ObjectExt, AMissingMethodGivesTheReport)
{
    RubyVm vm(game_.path().c_str());
    // The c_str() pointers come from temporary strings, which live until the whole expect_ruby
    // statement has finished. Moving the rows into a variable declared beforehand would leave
    // those pointers dangling. The class list at the end of a report leaves out Object and Kernel
    // for ordinary instances, so MmProbe shows up alone. MmProbe is defined in one row and used
    // again in the last.
    expect_ruby(vm, {
        {"[].foo", report("Array", "[]", "foo", "", "[Array, Enumerable]").c_str()},
        {"[].foo(1)", report("Array", "[]", "foo", "[1]", "[Array, Enumerable]").c_str()},
        {"[1, :a].foo(2, 'b')", report("Array", "[1, :a]", "foo", "[2, \"b\"]", "[Array, Enumerable]").c_str()},
        // A Hash goes through its native handler to the same report.
        {"{}.alive?", report("Hash", "{}", "alive?", "", "[Hash, Enumerable]").c_str()},
        {"{ a: 1 }.speed(1, 2)", report("Hash", "{:a=>1}", "speed", "[1, 2]", "[Hash, Enumerable]").c_str()},
        // And an open entity through its own.
        {"FWX::OpenEntity.new.paused?",
         report("FWX::OpenEntity", "{:entity_id=>1, :entity_keys_by_ref=>{}}", "paused?", "", "[FWX::OpenEntity]")
             .c_str()},
        {"3.foo", report("Integer", "3", "foo", "", "[Integer, Numeric, ValueType, Comparable]").c_str()},
        {"Kernel.foo", report("Module", "Kernel", "foo", "", "[Kernel]").c_str()},
        // Calls on nil end up at NIL, whose report is about nil.
        {"NIL.foo(2)", report("NilClass", "nil", "foo", "[2]", "[NilClass]").c_str()},
        {"class MmProbe; def inspect; '#<MmProbe>'; end; end; MmProbe.new.bar(1)",
         report("MmProbe", "#<MmProbe>", "bar", "[1]", "[MmProbe]").c_str()},
        // A failing inspect is named in the report instead.
        {"class MmBadInspect; def inspect; raise 'no text'; end; end; MmBadInspect.new.bar",
         report("MmBadInspect", "Failed to inspect: no text", "bar", "", "[MmBadInspect]").c_str()},
        // An inspect that meets a missing method itself gets the plain error.
        {"class MmSelfInspect; def inspect; zork; end; end; MmSelfInspect.new.bar",
         report("MmSelfInspect", "Failed to inspect: undefined method 'zork'", "bar", "", "[MmSelfInspect]")
             .c_str()},
        {"[MmProbe.new.better_class_hierarchy_information, NIL.better_class_hierarchy_information]",
         "[[MmProbe], [NilClass]]"},
    });
    // A bare Object gets a shorter text than other classes. Its inspect contains an address that
    // differs between runs, so only the beginning and the end around it can be compared.
    std::string plain = vm.eval("Object.new.foo");
    EXPECT_TRUE(starts_with(plain, "NoMethodError: * ERROR:\nUndefined method foo for #<Object:")) << plain;
    EXPECT_TRUE(ends_with(plain, ">.\n\n")) << plain;
    // The name args gets the same text with a hint appended, since calling it on an object
    // suggests a method that lacks the parameter.
    std::string args = vm.eval("Object.new.args");
    EXPECT_TRUE(starts_with(args, "NoMethodError: * ERROR:\nUndefined method args for #<Object:")) << args;
    EXPECT_TRUE(ends_with(args, ">. Did you forget to pass in args as a parameter?\n\n")) << args;
    // The top-level object inspects as plain main, without an address, which allows an exact
    // comparison here.
    EXPECT_EQ(vm.eval("self.foo"), "NoMethodError: * ERROR:\nUndefined method foo for main.\n\n");
    // Multiplying a plain Object raises a RuntimeError that explains the construct and names the
    // class; it does not go through the missing-method texts above.
    std::string times = vm.eval("Object.new * [1]");
    EXPECT_TRUE(starts_with(times, "RuntimeError: * ERROR:\nYou attempted to do multiplication on Object. This "
                                   "construct\n"))
        << times;
    EXPECT_TRUE(contains(times, "** Class: Object")) << times;
}

// The developer tools are asked through their objects: empty text while
// they are missing, theirs once they answer.
TEST_F(ObjectExt, DeveloperToolsAnswerOnceTheyLoad)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // The rows stub tools into this VM, and the stubs stay for the rows after them. The grep stub
    // builds its answer from the prefix, name, delimiter and take it is handed, so the lines "***
    // :zap2" and "*** :zap3 20" show what the caller passes, 20 being the take. $fn is set to nil
    // inside one row only and put back before that row ends.
    expect_ruby(vm, {
        {"class ToolProbe; def inspect; 'tp'; end; end; "
         "def $fwx.grep_did_you_mean(o, name, prefix, delimiter, take:); "
         "\"#{prefix}:#{name}2#{delimiter}#{prefix}:#{name}3 #{take}\"; end; ToolProbe.new.zap",
         "NoMethodError: * ERROR - :zap method missing on ~ToolProbe~.\n\n#+begin_src ~ToolProbe#inspect~\ntp\n"
         "#+end_src ~ToolProbe#inspect~\n\n** Did you mean?\n*** :zap2\n*** :zap3 20\n\n\nThe method named\n"
         "  :zap\ndoesn't exist on [ToolProbe].\n\n(suggestions above)"},
        {"keep = $fn; $fn = nil; r = [Object.new.pretty_format(1), Object.new.pretty_print(1)]; $fn = keep; r",
         "[\"\", \"\"]"},
        {"class FWX::Fn; def self.pretty_format(o); \"<#{o}>\"; end; end; Object.new.pf(1)", "\"<1>\""},
        {"module FWX; class Help; def self.serialization_implementation_help(k); \"* INFO: #{k} help\"; end; end; "
         "end; [ToolProbe.new.serialize, ToolProbe.new.serialize, FWX::OpenEntity.new.serialize]",
         "[nil, nil, nil]"},
        // A repl block runs in a fresh container holding args and an assert.
        {"repl_silent { $seen = [self.class, args.equal?($args), assert.class] }; $seen",
         "[BareDefinitionsContainer, true, FWX::Assert]"},
        {"class FWX::Assert; end; repl_silent { $seen = assert.class }; $seen", "FWX::Assert"},
        {"repl { $ran = true }; $ran", "true"},
    });
    // Three serialize calls ran above, two on ToolProbe and one on an open entity, and one help
    // message is expected in all: a class gets its help once, however often it is asked. Each log
    // message containing "help" adds one, so another row that logs the word would upset the count.
    int helps = 0;
    for (const std::string &m : take_log_messages()) {
        helps += contains(m, "help");
        // The total alone would not tell which class the single message was for, so an open
        // entity's help is ruled out by name.
        EXPECT_FALSE(contains(m, "FWX::OpenEntity help")) << m;
    }
    EXPECT_EQ(helps, 1);
}

TEST_F(ObjectExt, DocumentationNamesAndHelp)
{
    RubyVm vm(game_.path().c_str());
    // A doc_ call is answered by the matching docs_ method, so doc_walk gives docs_walk's text,
    // and docs_run, defined on the class, is reached from an instance as well. DocsProbe has no
    // docs method of its own, hence the error heading from both the instance and the class; the
    // rest of that text is left unchecked by taking the first line.
    expect_ruby(vm, {
        {"Object.new.help", "\"\\nType $fwx.help into the console.\\n\""},
        {"class DocsProbe; def docs_walk; 'walk text'; end; def self.docs_run; 'run text'; end; end; "
         "DocsProbe.new.doc_walk",
         "\"walk text\""},
        {"DocsProbe.new.docs_run", "\"run text\""},
        {"DocsProbe.new.doc.lines.first", "\"* ERROR: DocsProbe does not have any documentation.\\n\""},
        {"DocsProbe.docs.lines.first", "\"* ERROR: DocsProbe does not have any documentation.\\n\""},
    });
    // eval gives the inspect form of a String, so the expected text starts with a quote and its
    // newlines are escaped. HelpProbe defines two methods but only jump is listed: names wrapped
    // in double underscores are left out.
    std::string help = vm.eval("class HelpProbe; def jump; end; def __hidden__; end; end; HelpProbe.new.help");
    EXPECT_TRUE(starts_with(help, "\"\\nCustomized help is not available for type [HelpProbe]. But, here are a "
                                  "list of methods that are available to invoke:\\n\\njump\\n\\nIf the methods "
                                  "above don't provide you what you need"))
        << help;
    // The completion list applies the same filter as the help text, so __hidden__ is absent here
    // too.
    EXPECT_EQ(vm.eval("HelpProbe.new.autocomplete_methods"), "[:jump]");
}

TEST_F(ObjectExt, CompletionListsAndContracts)
{
    RubyVm vm(game_.path().c_str());
    // The completion list is a fixed one: 210 names without duplicates, with the entries at 0,
    // 100, 109, 150 and the end pinned. An insertion, removal or reordering shifts at least one of
    // these, so an intended change means updating the numbers together. In the contract rows a bad
    // argument such as 5 does not raise; the error is handed back under :exception.
    expect_ruby(vm, {
        {"l = 1.__object_methods__; [l.length, l.uniq.length, l.first, l.last]",
         "[210, 210, :define_singleton_method, :log_error]"},
        {"l = 1.__object_methods__; [l[100], l[150], l.index(:\"`\")]", "[:===, :log_important, 109]"},
        {"class ContractProbe; def a; end; end; ContractProbe.new.__help_contract_implementation__([:a, :b])",
         "{:contract_methods=>[:a, :b], :implemented_methods=>[:a], :not_implemented_methods=>[:b], "
         ":all_methods_implemented=>false, :exception=>nil}"},
        {"ContractProbe.new.__help_contract_implementation__(5)[:exception].class", "NoMethodError"},
        {"ContractProbe.new.__help_contract_implementation([:a])[:all_methods_implemented]", "true"},
    });
    // The name without trailing underscores still answers, but logs this warning. Nothing cleared
    // the log beforehand, which does no harm because the check only asks whether such a message
    // exists.
    EXPECT_NE(message_with(take_log_messages(), "* WARNING: ~__help_contract_implementation~ is deprecated use "
                                                "~__help_contract_implementation__~."),
              "");
}

// Classes

TEST_F(ObjectExt, AttrRegistryAndAliasOnce)
{
    RubyVm vm(game_.path().c_str());
    // attr records names per class in order of first declaration: a, b and then a, c gives [:a,
    // :b, :c], with the second a ignored. A subclass starts its own list, so AttrChild reports
    // only :d and the parent's list stays as it was. In the last row method_defined? proves that
    // the skipped alias was really never created.
    expect_ruby(vm, {
        {"class AttrProbe; attr :a, :b; attr :a, :c; end; AttrProbe.attributes", "[:a, :b, :c]"},
        {"o = AttrProbe.new; o.a = 1; o.c = 3; [o.a, o.b, o.c]", "[1, nil, 3]"},
        {"[Class.new.attributes, Object.attributes]", "[[], []]"},
        {"class AttrChild < AttrProbe; attr :d; end; [AttrChild.attributes, AttrProbe.attributes]",
         "[[:d], [:a, :b, :c]]"},
        {"Class.new.defaults_alias_method_once", "{:new_method_name=>:original_method, :target_method_name=>:method}"},
        {"class AliasProbe; def hop; 1; end; alias_method_once(new_method_name: :hop2, target_method_name: :hop); "
         "end; AliasProbe.new.hop2",
         "1"},
        // A name FWX::Outputs already has is left alone.
        {"class AliasProbe; alias_method_once(new_method_name: :solids, target_method_name: :hop); end; "
         "[FWX::Outputs.method_defined?(:solids), AliasProbe.method_defined?(:solids)]",
         "[true, false]"},
    });
}

TEST_F(ObjectExt, AttrFWXHandsAClassThePartsOfArgs)
{
    RubyVm vm(game_.path().c_str());
    // The rows form a sequence around $o. The first reads grid, the second can therefore drop args
    // and still get the same grid, and the third sets args again before new_entity is called. Both
    // tick counts are -1 because no tick has run in this VM. Calling attr_fwx on an instance
    // includes the module into its class, and the ancestors row checks that it appears there
    // exactly once.
    expect_ruby(vm, {
        {"class FwxProbe; attr_fwx; end; $o = FwxProbe.new; o = $o; o.args = $args; "
         "[o.grid.equal?($args.grid), o.state.equal?($args.state), o.keyboard.equal?($args.inputs.keyboard), "
         "o.outputs.equal?($args.outputs), o.fwx.equal?($fwx), o.tick_count, o.global_tick_count]",
         "[true, true, true, true, true, -1, -1]"},
        // Kept from the first read on.
        {"$g = $o.grid; $o.args = nil; $o.grid.equal?($g)", "true"},
        {"$o.args = $args; $o.new_entity(:ball, r: 3).r", "3"},
        {"class FwxInstance; end; FwxInstance.new.attr_fwx; FwxInstance.include?(AttrFWX)", "true"},
        {"FwxProbe.ancestors.count(AttrFWX)", "1"},
    });
}

// Reports

TEST_F(ObjectExt, RaiseImmediatelyPrintsAndRaisesTheSameClass)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // The raised exception keeps the class it was given, while its message is replaced by the
    // report. Everything after the method name becomes the args line, so :fit, 3, :a reads as
    // method :fit with args [3, :a].
    EXPECT_EQ(vm.eval("[1, 2].raise_immediately(ArgumentError.new(\"wrong count  \\n\"), :fit, 3, :a)"),
              "ArgumentError: * ERROR:\n~Array#fit~ failed.\n** value: [1, 2]\n** type: Array\n** method: :fit\n"
              "** args: [3, :a]\n** docs: $fwx.docs.fit");
    // The original text is missing from the raised message, so the log is the only place where the
    // actual cause can be read.
    EXPECT_NE(message_with(take_log_messages(), "wrong count"), "");
    // With nil in place of an exception there is no class to keep, and the report is raised as a
    // RuntimeError.
    EXPECT_TRUE(starts_with(vm.eval("nil.raise_immediately(nil, :x)"), "RuntimeError: * ERROR:\n~NilClass#x~"));
    // An exception class that cannot take a message gives a RuntimeError.
    EXPECT_TRUE(starts_with(vm.eval("class OddError < StandardError; def initialize(a, b); end; end; "
                                    "1.raise_immediately(OddError.allocate, :x)"),
                            "RuntimeError: * ERROR:\n~Integer#x~"));
    // Array primitives report through it.
    std::string shift = vm.eval("[nil, 0, 1, 1].rect_shift_right(1)");
    // A nil in the rectangle's first slot makes the shift itself fail with a NoMethodError. That
    // class is kept, and the text names the primitive and its argument, not the inner operator
    // that failed.
    EXPECT_TRUE(starts_with(shift, "NoMethodError: * ERROR:\n~Array#rect_shift_right~ failed.\n")) << shift;
    EXPECT_TRUE(contains(shift, "** args: [1]\n")) << shift;
}

TEST_F(ObjectExt, BacktraceToOrg)
{
    RubyVm vm(game_.path().c_str());
    // An exception that was created but never raised has no backtrace and gives an empty string,
    // without even the heading. A raised one gives the heading followed by one "*** " entry per
    // line, with no newline at the end, so callers can append to it directly.
    expect_ruby(vm, {
        {"RuntimeError.new('x').__backtrace_to_org__", "\"\""},
        {"begin; raise 'x'; rescue => e; t = e.__backtrace_to_org__; "
         "[t.lines.first, t.lines[1].start_with?('*** '), t == t.strip]; end",
         "[\"** Backtrace:\\n\", true, true]"},
    });
}

// Each rule of the exception report a fixture reaches, with the text logged
// under the global tick.
TEST_F(ObjectExt, ExceptionReportRules)
{
    RubyVm vm(game_.path().c_str());
    // boom raises and rescues its own error so that the returned exception carries a backtrace.
    // The rows below that use RuntimeError.new or TypeError.new directly have none, which is why
    // their expected texts contain no Backtrace section.
    vm.eval("def boom(text); raise text; rescue => e; e; end");
    take_log_messages();
    // (e) from the runtime, one line: the exception and its backtrace.
    std::string e = vm.eval("$fwx.__pretty_print_exception__(boom('bad thing'))");
    // This compares the inspect form of the returned text, with a leading quote and escaped
    // newlines; the logged copy below is raw, so its newlines are real.
    EXPECT_TRUE(starts_with(e, "\"* EXCEPTION: RuntimeError: bad thing\\n** Backtrace:\\n*** ")) << e;
    std::string logged = message_with(take_log_messages(), "bad thing");
    EXPECT_TRUE(starts_with(logged, "* EXCEPTION: RuntimeError: bad thing\n** Backtrace:\n*** ")) << logged;
    // The logged copy ends with the global tick in parentheses, which is still -1 because this
    // test runs no tick.
    EXPECT_TRUE(ends_with(logged, " (-1)")) << logged;
    // (f) from another object, or a text of several lines.
    std::string f = vm.eval("Object.new.__pretty_print_exception__(boom('bad'))");
    // Reported through a plain object, the text moves the exception below the heading and adds a
    // line with the reporter's class, here Object. Reported through FWX, as in the next check, it
    // has no such line.
    EXPECT_TRUE(starts_with(f, "\"* EXCEPTION:\\nRuntimeError: bad\\nObject\\n** Backtrace:\\n")) << f;
    std::string f2 = vm.eval("FWX.__pretty_print_exception__(boom(\"two\\nlines\"))");
    EXPECT_TRUE(starts_with(f2, "\"* EXCEPTION:\\nRuntimeError: two\\nlines\\n** Backtrace:\\n")) << f2;
    // Rows that set runtime state have to undo it, or later rows would meet the wrong rule. The
    // reload row empties the history again, and the row after it proves that the same exception
    // then reads as a plain one. In the reset row the reset is put at tick 10: a failure at tick
    // 11 is blamed on it, one at tick 12 no longer is, and the global tick goes back to -1 at the
    // end.
    expect_ruby(vm, {
        // (c) an inner exception.
        {"Object.new.__pretty_print_exception__(RuntimeError.new('outer'), ArgumentError.new('inner'))",
         "\"* EXCEPTION:\\nRuntimeError: outer\\n* INNER EXCEPTION: ArgumentError: inner\\n\\nObject\""},
        // (b) rand given a Range.
        {"$fwx.__pretty_print_exception__(TypeError.new(\"can't convert Range to Integer\"))",
         "\"* EXCEPTION POSSIBLY CAUSED BY CALLING ~rand~ with ~Range~ parameter: Use ~Numeric.rand~ instead.\\n"
         "#+begin_src\\n  # instead of\\n  rand(-10..10)\\n  # use\\n  Numeric.rand(-10..10)\\n#+end_src\\n\\n"
         "* EXCEPTION THROWN:\\nTypeError: can't convert Range to Integer\""},
        // (a) an unknown constant while a reload is pending.
        {"$fwx.reload_list_history = { 'app/b.rb' => { current: { event: :reload_queued } } }; "
         "t = $fwx.__pretty_print_exception__(boom('uninitialized constant Foo')); "
         "$fwx.reload_list_history = {}; t.lines.first",
         "\"* RELOAD EXCEPTION: ~require~ order might not be valid (or require statement may be missing).\\n\""},
        {"$fwx.__pretty_print_exception__(boom('uninitialized constant Foo')).lines.first",
         "\"* EXCEPTION: RuntimeError: uninitialized constant Foo\\n\""},
        // (d) just after a reset made inside a tick.
        {"$fwx.instance_variable_set(:@last_reset_global_at, 10); $fwx.instance_variable_set(:@last_reset_caller, "
         "['main.rb:3']); Kernel.global_tick_count = 11; t = $fwx.__pretty_print_exception__(boom('x')); "
         "Kernel.global_tick_count = 12; t2 = $fwx.__pretty_print_exception__(boom('x')); "
         "Kernel.global_tick_count = -1; [t.lines.first, t.end_with?(\"* EXCEPTION THROWN:\\nRuntimeError: x\"), "
         "t2.lines.first]",
         "[\"* EXCEPTION POSSIBLY CAUSED BY CALLING ~fwx.reset~: maybe use ~$fwx.reset_next_tick~ instead.\\n\", "
         "true, \"* EXCEPTION: RuntimeError: x\\n\"]"},
        // The runtime's first last-reset of 0 is no reset inside a tick.
        {"$fwx.instance_variable_set(:@last_reset_global_at, 0); $fwx.instance_variable_set(:@last_reset_caller, "
         "nil); Kernel.global_tick_count = 1; t = $fwx.__pretty_print_exception__(boom('x')); "
         "Kernel.global_tick_count = -1; t.lines.first",
         "\"* EXCEPTION: RuntimeError: x\\n\""},
    });
}

// Open entities and Hashes read their own id and comment, though every
// object answers both with nil.
// A report shows a message's first 64 KiB, ending on a whole character,
// and says how much was cut; a message of that size or less is whole.
TEST_F(ObjectExt, AReportShowsTheFirst64KiBOfAHugeMessageAndSaysHowMuchWasCut)
{
    RubyVm vm(game_.path().c_str());
    // The sizes sit right at the limit: 65536 bytes stay whole, 65537 lose one. In the third row
    // 65535 bytes of y are followed by two three-byte characters, 65541 in all; the first of them
    // would fill bytes 65535 to 65537 and cross the limit, so the cut moves back to 65535 and 6
    // bytes go. The last row sends 5000000 bytes through the full report, cutting 4934464, and the
    // bound of 70000 leaves room for the heading and the notice.
    expect_ruby(vm, {
        {"FWX::ObjectExt.report_message(RuntimeError.new('y' * 65536)) == 'y' * 65536", "true"},
        {"t = FWX::ObjectExt.report_message(RuntimeError.new('y' * 65537)); "
         "[t.byteslice(0, 65536) == 'y' * 65536, t.byteslice(65536, 200)]",
         "[true, \"\\n** The message is 65537 bytes long: the first 65536 are shown, 1 were cut.\"]"},
        // A three-byte character across the limit is left out whole.
        {"t = FWX::ObjectExt.report_message(RuntimeError.new('y' * 65535 + \"\\u20ac\" * 2)); "
         "[t.index(\"\\n** The message\"), t.lines.last]",
         "[65535, \"** The message is 65541 bytes long: the first 65535 are shown, 6 were cut.\"]"},
        {"t = $fwx.__pretty_print_exception__(RuntimeError.new('z' * 5_000_000)); [t.bytesize < 70_000, "
         "t.include?('** The message is 5000000 bytes long: the first 65536 are shown, 4934464 were cut.')]",
         "[true, true]"},
    });
}

TEST_F(ObjectExt, OpenEntitiesKeepIdAndCommentProperties)
{
    RubyVm vm(game_.path().c_str());
    // Every object has id and comment methods, so a read of these names never reaches
    // method_missing. Entities therefore need methods of their own that look up the stored
    // property, and the owner row checks that id is defined on FWX::OpenEntity itself. An unset
    // property still reads as nil.
    expect_ruby(vm, {
        {"e = FWX::OpenEntity.new; e.id = 5; e.comment = 'hi'; [e.id, e.comment]", "[5, \"hi\"]"},
        {"FWX::OpenEntity.new.id", "nil"},
        {"$args.state.id = 7; $args.state.id", "7"},
        {"FWX::OpenEntity.instance_method(:id).owner", "FWX::OpenEntity"},
        {"FWX::OpenEntity.new.id.nil? && Object.new.id.nil?", "true"},
        // Hashes too.
        {"h = { comment: 'x', id: 3 }; [h.comment, h.id, {}.comment]", "[\"x\", 3, nil]"},
    });
}

// Nil punning, armed directly as an open entity's nil read arms it.
TEST_F(ObjectExt, ArmedNilCountsWarnsAndStopsAtTheLimit)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // Arming names the Hash the nil was read from, the property and a Hash of counts. An operator
    // called on the armed nil answers nil and adds one to its count in $c. Each row arms again
    // with the same $c, so the count goes on across the rows of this test.
    expect_ruby(vm, {
        {"$h = {}; $c = {}; nil.assign_method_missing($h, :score, $c); nil + 1", "nil"},
        {"$c", "{:+=>1}"},
    });
    EXPECT_TRUE(take_log_messages().empty());
    expect_ruby(vm, {
        {"2.times.map { nil.assign_method_missing($h, :score, $c); nil + 1 }", "[nil, nil]"},
    });
    // These were calls two and three, and both stay silent; the warning starts with the fourth.
    EXPECT_TRUE(take_log_messages().empty());
    EXPECT_EQ(vm.eval("nil.assign_method_missing($h, :score, $c); nil + 1"), "nil");
    std::vector<std::string> fourth = take_log_messages();
    // This has to be an ASSERT because the next lines read fourth[0], which does not exist if
    // nothing was logged.
    ASSERT_EQ(fourth.size(), 1u);
    EXPECT_TRUE(starts_with(fourth[0], "* WARNING: Method invocation on a nil value detected.\n")) << fourth[0];
    EXPECT_TRUE(contains(fourth[0], "~+~ was invoked on ~score~ within args.state")) << fourth[0];
    // The fifth call still answers nil and the sixth raises. The raising call is counted too, so
    // $c stands at 6. After that nil is no longer armed, and the last row has to arm it again
    // before minus starts its own count at 1.
    expect_ruby(vm, {
        {"nil.assign_method_missing($h, :score, $c); nil + 1", "nil"},
        {"nil.assign_method_missing($h, :score, $c); begin; nil + 1; rescue => e; e.message.lines[0, 2]; end",
         "[\"* ERROR:\\n\", \"The method ~+~ was invoked on ~score~ within args.state, but ~score~ has\\n\"]"},
        {"$c", "{:+=>6}"},
        // The limit disarmed: nil fails as nil.
        {"$nil_class_method_missing_assigned", "false"},
        // Other operators count apart.
        {"nil.assign_method_missing($h, :score, $c); nil - 1; $c", "{:+=>6, :-=>1}"},
    });
    // The generic "invoked on nil" warning never comes for the operators.
    for (const std::string &m : take_log_messages()) {
        EXPECT_FALSE(contains(m, "* Warning: Method invoked on nil.")) << m;
    }
}

TEST_F(ObjectExt, ArmedNilIndexersAreNeverCounted)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // Three arguments keep these calls away from the one-argument checks further down. Both
    // indexers get an entry in $c that stays at 0 however often they are called, so the limit that
    // stops plus at six never applies. The second key in the expected text is :[]= followed by its
    // arrow, which inspect runs together as :[]==>0.
    expect_ruby(vm, {
        {"$h = {}; $c = {}; 8.times.map { nil.assign_method_missing($h, :items, $c); nil[1, 2, 3] }.uniq", "[nil]"},
        {"8.times { nil.assign_method_missing($h, :items, $c); nil.send(:[]=, 1, 2, 3) }; $c", "{:[]=>0, :[]==>0}"},
    });
    // Eight reads and eight stores make 16 calls. The first of each kind creates its zero entry
    // without a warning, which leaves 7 + 7 = 14 generic warnings.
    int generic = 0;
    for (const std::string &m : take_log_messages()) {
        EXPECT_FALSE(contains(m, "Method invocation on a nil value detected")) << m;
        generic += contains(m, "* Warning: Method invoked on nil.");
    }
    // Set up at 0 by the first call, so each later one warns.
    EXPECT_EQ(generic, 14);
    // With a single argument the kind of index decides. A Symbol raises a RuntimeError whose
    // advice is built from the property and the key, here items and a, while an Integer gives the
    // ordinary report on nil.
    expect_ruby(vm, {
        {"nil.assign_method_missing($h, :items, $c); nil[:a].class",
         "RuntimeError: * ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.\n"
         "The parent of ~[:a]~, the property ~items~, is nil. Either give it a value first:\n"
         "#+begin_src\n  args.state.items ||= {}\n#+end_src\n"
         "or read the value through a property instead of the indexer:\n"
         "#+begin_src\n  args.state.items.a\n#+end_src"},
        {"nil.assign_method_missing($h, :items, $c); nil[0]",
         report("NilClass", "nil", "[]", "[0]", "[NilClass]").c_str()},
    });
    // The loop above took the log already, so this message can only come from the two rows just
    // run.
    EXPECT_NE(message_with(take_log_messages(), "* ERROR: Ambiguous indexor invocation."), "");
}

TEST_F(ObjectExt, ArmedNilStoresAssignmentsAndAutoInitializes)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // An assignment on the armed nil is stored in the Hash it was read from. The first row needs
    // to show $h as well, since a Ruby assignment expression has the value of its right side
    // whatever the method answers. Reading a property instead puts a new open entity at
    // $h[:player], and x on it is nil.
    expect_ruby(vm, {
        {"$h = {}; $c = {}; nil.assign_method_missing($h, :score, $c); [(nil.score = 5), $h]",
         "[5, {:score=>5}]"},
        {"nil.assign_method_missing($h, :player, $c); nil.x; [$h[:player].class, $h[:player].x]",
         "[FWX::OpenEntity, nil]"},
    });
    // A property that holds a value is not the read's nil any more: the
    // call fails as on any nil, and the arming is gone.
    expect_ruby(vm, {
        {"$h[:name] = 'bob'; nil.assign_method_missing($h, :name, $c); nil.upcase",
         report("NilClass", "nil", "upcase", "", "[NilClass]").c_str()},
        {"$nil_class_method_missing_assigned", "false"},
    });
    // Creating the entity on the fly still works, but has to leave this deprecation notice in the
    // log.
    EXPECT_NE(message_with(take_log_messages(), "auto-initialization of ~nil~ properties on ~args.state~ is "
                                                "deprecated."),
              "");
}

TEST_F(ObjectExt, ADisarmLeavesTheForwardingHandler)
{
    RubyVm vm(game_.path().c_str());
    // unassign_method_missing answers nil when nothing was armed and false when it has just
    // disarmed, so calling it twice is harmless and the two cases can be told apart. Disarming
    // does not remove the handler: method_missing is still owned by NilClass, and it passes name,
    // arguments and block on to the usual report. The call to false.bar ends in that same report,
    // worded for NilClass.
    expect_ruby(vm, {
        {"nil.unassign_method_missing", "nil"},
        {"$h = {}; $c = {}; nil.assign_method_missing($h, :score, $c); $nil_class_method_missing_assigned", "true"},
        {"nil.unassign_method_missing", "false"},
        {"[nil.unassign_method_missing, $nil_class_method_missing_assigned]", "[nil, false]"},
        {"nil.foo", report("NilClass", "nil", "foo", "", "[NilClass]").c_str()},
        {"nil.foo(1) { }", report("NilClass", "nil", "foo", "[1]", "[NilClass]").c_str()},
        {"NilClass.instance_method(:method_missing).owner", "NilClass"},
        // false arms its own class.
        {"false.assign_method_missing($h, :flag, $c); false.flag = 2; false.unassign_method_missing; $h",
         "{:flag=>2}"},
        {"false.bar", report("NilClass", "nil", "bar", "", "[NilClass]").c_str()},
    });
}

// Arming swaps what the handler sees; it defines nothing after the first.
TEST_F(ObjectExt, ArmingAgainAllocatesAlmostNothing)
{
    RubyVm vm(game_.path().c_str());
    // The first arming is done before measuring because it is the one that defines the handler.
    // Garbage collection is off during the loop so that freed objects cannot hide new ones. A
    // hundred rounds may add fewer than 20 live objects, so even one object left per round would
    // fail the check.
    expect_ruby(vm, {
        {"def ext_live; c = ObjectSpace.count_objects; c[:TOTAL] - c[:FREE]; end; "
         "$h = {}; $c = {}; nil.assign_method_missing($h, :s, $c); m = NilClass.instance_method(:method_missing); "
         "GC.start; GC.disable; before = ext_live; "
         "100.times { nil.assign_method_missing($h, :s, $c); nil.unassign_method_missing }; "
         "grown = ext_live - before; GC.enable; grown < 20",
         "true"},
    });
}

// A game's nil reads: counts carry over ticks, the 6th raises.
TEST_F(ObjectExt, PunningCountsCarryOverTicks)
{
    // The game rescues inside its own tick, so a raise is recorded and the following ticks still
    // run. It keeps the second line of the message because the first is just the "* ERROR:"
    // heading.
    put_main("$seen = []\n"
             "def tick args\n"
             "  $seen << (args.state.score + 1)\n"
             "rescue => e\n"
             "  $seen << e.message.lines[1].strip\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 8);
    // Each run of the game's tick adds exactly one entry to $seen, so the six expected entries
    // also show that ticks(vm, 8) runs it six times: five nils, then the error text. The counts
    // live in the state under :__thrash_count__, which is how they last from one tick to the next.
    expect_ruby(vm, {
        {"$seen", "[nil, nil, nil, nil, nil, \"The method ~+~ was invoked on ~score~ within args.state, but "
                  "~score~ has\"]"},
        {"$fwx.args.state.as_hash[:__thrash_count__]", "{:+=>6}"},
    });
}

// An armed nil is the read's that made it only: a property given a value
// since, a later tick and the console get the ordinary report on nil.
TEST_F(ObjectExt, AnArmedNilHoldsForItsOwnReadOnly)
{
    // try turns a raise into its first line, so the remaining statements of that tick still run.
    // Tick 0 reads x as nil and gives it a value in the same statement; an unrelated nil must then
    // fail normally. Tick 2 makes legitimate use of armed nils. Tick 3 reads a property and does
    // nothing with it, so tick 4 can check that the arming did not outlast its tick. Tick 5 does
    // the same to set up the console row.
    put_main("$seen = []\n"
             "def try\n"
             "  yield\n"
             "rescue => e\n"
             "  e.message.lines[0].strip\n"
             "end\n"
             "def tick args\n"
             "  args.state.x ||= -5 if args.tick_count == 0\n"
             "  $seen << try { v = nil; v.abs } if args.tick_count == 0\n"
             "  $seen << try { v = nil; v.abs } if args.tick_count == 1\n"
             "  $seen << try { args.state.never_set.to_s } if args.tick_count == 2\n"
             "  $seen << try { args.state.score + 1 } if args.tick_count == 2\n"
             "  $seen << try { args.state.player.y ||= 7 } if args.tick_count == 2\n"
             "  args.state.unread if args.tick_count == 3\n"
             "  $seen << try { nil.abs } if args.tick_count == 4\n"
             "  args.state.unread if args.tick_count == 5\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 8);
    const std::string on_nil = "\"* ERROR - :abs method missing on ~NilClass~.\"";
    // In order, the entries come from tick 0, tick 1, the three tries of tick 2 and tick 4; ticks
    // 3 and 5 record nothing. The pieces are written with their quotes because the row compares
    // the Array's inspect text.
    const std::string seen = "[" + on_nil + ", " + on_nil + ", \"\", nil, 7, " + on_nil + "]";
    expect_ruby(vm, {
        {"$seen", seen.c_str()},
        {"$fwx.args.state.x", "-5"},
        {"$fwx.args.state.player.y", "7"},
        // The console after a tick that read a nil property.
        {"begin; FWX::ConsoleEvaluator.evaluate('nil.foo'); rescue => e; e.message.lines[0].strip; end",
         "\"* ERROR - :foo method missing on ~NilClass~.\""},
    });
}

// Our mruby keeps method visibility: a private method is missed by a call
// on any receiver but self (method_missing gets it), respond_to? leaves it
// out unless asked, send still reaches it; a top-level def is private, and
// so are Kernel's functions, while Kernel.rand and Object's public methods
// answer as before.
TEST_F(ObjectExt, PrivateMethodsAreMissedByCallsOnAnotherReceiver)
{
    // The helper is defined at the top level of the game's main so that the rows can test how
    // visible such a method is from other objects.
    put_main("def top_level_helper\n  :top\nend\n"
             "def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 2);
    // PrivV's method_missing returns what it was given, so a result starting with :missing means
    // the call was refused and :p means the method ran. An explicit self as receiver still counts
    // as a call on self. The rows reopen the class and later make priv public, so the rows that
    // expect it to be missed have to stay above that one. PrivW and PrivX show that visibility
    // belongs to each class's own entry: hiding pub in one does not bind a subclass that defines
    // it again.
    expect_ruby(vm, {
        {"class PrivV; def pub; priv; end; def priv; :p; end; private :priv; def via_self; self.priv; end; "
         "def method_missing(n, *a); [:missing, n, a]; end; end; PrivV.new.pub",
         ":p"},
        {"PrivV.new.via_self", ":p"},
        {"PrivV.new.priv(1)", "[:missing, :priv, [1]]"},
        {"[PrivV.new.respond_to?(:priv), PrivV.new.respond_to?(:priv, true), PrivV.new.send(:priv)]",
         "[false, true, :p]"},
        {"PrivV.new.instance_eval { priv }", ":p"},
        {"class PrivV; public :priv; end; PrivV.new.priv", ":p"},
        {"class PrivV; private; def later; :l; end; end; PrivV.new.later", ":l"},
        {"class PrivV; private :nope; end", "NameError: undefined method 'nope' for PrivV"},
        // A subclass's own public definition is public.
        {"class PrivW < PrivV; private :pub; end; class PrivX < PrivW; def pub; :x; end; end; PrivX.new.pub",
         ":x"},
        {"PrivW.new.pub", "[:missing, :pub, []]"},
        // The game's top-level def and Kernel's functions.
        {"[Object.new.respond_to?(:top_level_helper), $top_level.respond_to?(:top_level_helper, true), "
         "$top_level.send(:top_level_helper)]",
         "[false, true, :top]"},
        {"[Object.new.respond_to?(:exit), Object.new.respond_to?(:puts), Object.new.respond_to?(:log), "
         "Object.new.respond_to?(:rand)]",
         "[false, false, true, false]"},
        {"[Kernel.rand(1), Kernel.eval('1 + 1'), rand(1), format('%d', 3)]", "[0, 2, 0, \"3\"]"},
        {"o = Object.new; [o.class, o.respond_to?(:inspect), o.respond_to?(:dup), o.respond_to?(:object_id), "
         "o.respond_to?(:hash), o.frozen?, o.respond_to?(:serialize)]",
         "[Object, true, true, true, true, false, true]"},
        {"begin; 5.exit; rescue => e; e.message.lines[0].strip; end",
         "\"private method `exit' called for 5:Integer\""},
    });
}

// Kernel's functions stay module functions: each answers on Kernel itself,
// while another receiver still misses it.
TEST_F(ObjectExt, KernelsPrivateFunctionsAnswerOnKernel)
{
    RubyVm vm(game_.path().c_str());
    // The first row collects names an object has, private ones included, that Kernel itself fails
    // to answer, and expects none. Names an object lacks altogether slip through this filter; the
    // next test covers those. The calls that follow use arguments that neither block nor loop on:
    // sleep gets 0, and the loop breaks with 5, which becomes its value.
    expect_ruby(vm, {
                        {"Kernel::PRIVATE_FUNCTIONS.select { |n| Object.new.respond_to?(n, true) && "
                         "!Kernel.respond_to?(n) }",
                         "[]"},
                        {"[Kernel.puts('kp'), Kernel.p(1), Kernel.print(''), Kernel.sleep(0), "
                         "Kernel.loop { break 5 }, Kernel.format('%02d', 3)]",
                         "[nil, 1, nil, 0, 5, \"03\"]"},
                        {"[Kernel.global_variables.include?(:$stdout), Kernel.local_variables.class]",
                         "[true, Array]"},
                        {"[Object.new.respond_to?(:puts), Object.new.respond_to?(:loop)]", "[false, false]"},
                    });
}

// Kernel::PRIVATE_FUNCTIONS lists only what answers: abort and at_exit
// among them, names the engine does not define (fork, binding) not.
TEST_F(ObjectExt, KernelsPrivateFunctionsAreTheOnesThatAnswer)
{
    RubyVm vm(game_.path().c_str());
    // Passing true to respond_to? counts private methods, so the first row finds any listed name
    // that no object has. abort and at_exit are only called with bad arguments: each must raise
    // before doing its work, so the test process is not ended and no exit hook is left behind.
    expect_ruby(vm, {
                        {"Kernel::PRIVATE_FUNCTIONS.reject { |n| Object.new.respond_to?(n, true) }", "[]"},
                        {"%i[abort at_exit exit require].map { |n| Kernel::PRIVATE_FUNCTIONS.include?(n) }",
                         "[true, true, true, true]"},
                        {"%i[fork binding].map { |n| Kernel::PRIVATE_FUNCTIONS.include?(n) }", "[false, false]"},
                        {"[Object.new.respond_to?(:abort), Kernel.respond_to?(:abort), Kernel.respond_to?(:at_exit)]",
                         "[false, true, true]"},
                        {"begin; at_exit; rescue ArgumentError => e; e.message; end", "\"called without a block\""},
                        {"begin; abort(3); rescue TypeError => e; e.message; end",
                         "\"no implicit conversion of Integer into String\""},
                    });
}

// attr_reader, attr_writer and attr_accessor answer the names they
// defined, so private and protected take them.
TEST_F(ObjectExt, AttrMethodsAnswerTheNamesTheyDefined)
{
    RubyVm vm(game_.path().c_str());
    // Names come back as Symbols, a String argument included, and an accessor gives reader and
    // writer side by side for each name. Since private takes that Array, the declarations can be
    // chained. Inside AttrP the private writers are called through self, which is allowed, and z
    // is read as @z because it has no reader, giving 1 + 2 + 3 = 6.
    expect_ruby(vm, {
                        {"class AttrA; $r = [attr_reader(:a, 'b'), attr_writer(:c), attr_accessor(:d, :e)]; end; $r",
                         "[[:a, :b], [:c=], [:d, :d=, :e, :e=]]"},
                        {"class AttrP; private attr_accessor :x; private attr_reader :y; private attr_writer :z; "
                         "def initialize; self.x = 1; @y = 2; self.z = 3; end; def sum; x + y + @z; end; end; "
                         "AttrP.new.sum",
                         "6"},
                        {"o = AttrP.new; [o.respond_to?(:x), o.respond_to?(:x=), o.respond_to?(:y), "
                         "o.respond_to?(:z=), o.respond_to?(:x, true)]",
                         "[false, false, false, false, true]"},
                        {"begin; AttrP.new.x; rescue NoMethodError => e; e.name; end", ":x"},
                    });
}

// A missing method reaches the caller as a NoMethodError with the name,
// the arguments and the receiver; its text is the engine's report.
TEST_F(ObjectExt, AMissingMethodRaisesANoMethodError)
{
    RubyVm vm(game_.path().c_str());
    // nme runs a block and returns class, name, args, receiver class and first message line of the
    // NoMethodError it raises. It answers :none if nothing is raised, and it rescues no other
    // class, so a different error fails the row under its own name.
    vm.eval("class NmeP; def priv; end; private :priv; end; "
            "class NmeS; def method_missing(n, *a); n == :mine ? :mine : super; end; end; "
            "def nme(&b); b.call; :none; rescue NoMethodError => e; "
            "[e.class, e.name, e.args, e.receiver.class, e.message.lines[0].strip]; end");
    // The plain Object row has just "* ERROR:" as its first line because that class gets the
    // shorter report. For the private method the message holds the receiver's address, so its text
    // is checked by its start and only the first four items are compared whole. NmeS handles one
    // name and passes the rest on with super, which must still give a NoMethodError carrying the
    // original name.
    expect_ruby(vm, {
                        {"nme { nil.foo }", "[NoMethodError, :foo, [], NilClass, \"* ERROR - :foo method missing on "
                                             "~NilClass~.\"]"},
                        {"nme { 5.bar(1, 2) }", "[NoMethodError, :bar, [1, 2], Integer, \"* ERROR - :bar method "
                                                "missing on ~Integer~.\"]"},
                        {"nme { [].qux }", "[NoMethodError, :qux, [], Array, \"* ERROR - :qux method missing on "
                                           "~Array~.\"]"},
                        {"nme { Object.new.zap }", "[NoMethodError, :zap, [], Object, \"* ERROR:\"]"},
                        {"r = nme { NmeP.new.priv }; r[0..3] + [r[4].start_with?(\"private method `priv' called "
                         "for #<NmeP\")]",
                         "[NoMethodError, :priv, [], NmeP, true]"},
                        {"[NmeS.new.mine, nme { NmeS.new.other }[0..1]]", "[:mine, [NoMethodError, :other]]"},
                        // rescue => e and StandardError catch it as before.
                        {"begin; nil.foo; rescue => e; e.is_a?(StandardError); end", "true"},
                        {"begin; raise NameError, 'x'; rescue NameError => e; e.receiver; end",
                         "ArgumentError: no receiver is available"},
                    });
}
