// Answers of the engine's own library that games compare with Ruby's: the
// paddings (and their TypeErrors), inspect of a cycle through an object,
// entities' respond_to?, to_h, attributes and ==, attr, a missing constant's receiver, a private method called
// from outside, the backtrace of a missing method, reflection kept to
// visibility, merge of what is no Hash, reject's enumerator and Symbol's
// several prefixes. Each row is a snippet with the answer Ruby 3.1 gives,
// except where a comment names the engine's own rule. Then the same through
// the real executable: a game's first load and its hot reload split alike,
// and e.backtrace.first of a missing method is the game's own line.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RubyAnswers : public GameDirTest {};

TEST_F(RubyAnswers, PaddingsAnswerANewStringOfTheWidthAskedFor)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        // A String already wide enough is copied: changing the answer leaves
        // the receiver alone.
        {"name = 'Player'; cell = name.ljust(3); cell << '!'; name", "\"Player\""},
        {"name = 'Player'; cell = name.rjust(3); cell << '!'; name", "\"Player\""},
        {"name = 'Player'; name.ljust(6).equal?(name)", "false"},
        {"class PadString < String; end; PadString.new('abc').ljust(2).class", "String"},
        // A pad of several characters is cut at the width.
        {"'hi'.ljust(5, 'ab')", "\"hiaba\""},
        {"'7'.rjust(4, '-=')", "\"-=-7\""},
        {"'a'.ljust(3, 'ab')", "\"aab\""},
        {"'a'.rjust(3, 'ab')", "\"aba\""},
        {"['abc'.ljust(7, 'xy').length, 'abc'.rjust(8, 'xyz').length]", "[7, 8]"},
        {"'ab'.ljust(9, 'abc')", "\"ababcabca\""},
        {"'x'.ljust(4)", "\"x   \""},
        {"'x'.ljust(3, '')", "ArgumentError: zero width padding"},
    });
}

TEST_F(RubyAnswers, PaddingsRefuseWhatIsNoWidthOrPadWithTypeError)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"'ab'.rjust(3, 1)", "TypeError: no implicit conversion of Integer into String"},
        {"'ab'.ljust('5')", "TypeError: no implicit conversion of String into Integer"},
        {"'ab'.ljust(nil)", "TypeError: no implicit conversion from nil to integer"},
        {"'ab'.rjust(3, nil)", "TypeError: no implicit conversion of nil into String"},
        {"'ab'.ljust(4.9, '-')", "\"ab--\""},
        {"'ab'.rjust(4, 'xy')", "\"xyab\""},
    });
}

// One inspect finds a cycle that runs through an object's instance
// variables, as Ruby does; a value met twice without a cycle is written
// out each time.
TEST_F(RubyAnswers, InspectCutsACycleThroughAnObject)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("class Holder; def initialize(x); @x = x; end; end; nil");
    expect_ruby(vm, {
        {"l = [{x: 1}]; l << Holder.new(l); s = l.inspect; [s.start_with?('[{:x=>1}, #<Holder:'), "
         "s.end_with?(' @x=[...]>]')]",
         "[true, true]"},
        {"h = {a: 1}; h[:me] = Holder.new(h); s = h.inspect; [s.start_with?('{:a=>1, :me=>#<Holder:'), "
         "s.end_with?(' @x={...}>}')]",
         "[true, true]"},
        {"l = [{x: 1}]; l << Holder.new(l); s = l.to_s; [s.start_with?('[{:x=>1}, #<Holder:'), "
         "s.end_with?(' @x=[...]>]')]",
         "[true, true]"},
        {"a = [1]; [a, a].inspect", "\"[[1], [1]]\""},
        {"a = []; a << a; a.inspect", "\"[[...]]\""},
        {"h = {}; h[:h] = h; h.to_s", "\"{:h=>{...}}\""},
        {"[Holder.new([1, [2]]).inspect.end_with?(' @x=[1, [2]]>'), [1, 2].inspect]", "[true, \"[1, 2]\"]"},
        // An inspect that raised leaves the next one whole.
        {"class BadInspect; def inspect; raise 'no'; end; end; begin; [BadInspect.new].inspect; rescue; end; "
         "a = [1]; [a, a].inspect",
         "\"[[1], [1]]\""},
    });
}

// Entities answer respond_to? for their own properties: the accessors
// are shared, defined by whichever entity read a property first.
TEST_F(RubyAnswers, EntitiesAnswerForTheirOwnProperties)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"e = $fwx.args.state.new_entity(:thing, hp: 3); e.respond_to?(:hp)", "true"},
        {"e = $fwx.args.state.new_entity(:thing, hp: 3); e.hp; $fwx.args.state.new_entity(:rock).respond_to?(:hp)",
         "false"},
        {"s = $fwx.args.state; s.score = 5; [s.respond_to?(:score), s.respond_to?(:score=)]", "[true, true]"},
        {"$fwx.args.state.respond_to?(:never_set_here)", "false"},
        {"e = $fwx.args.state.new_entity(:thing, hp: 3); [e.respond_to?(:as_hash), e.respond_to?(:x=)]",
         "[true, false]"},
        {"e = $fwx.args.state.new_entity(:thing, hp: 3); e.to_h", "{:hp=>3}"},
        {"e = $fwx.args.state.new_entity(:thing, hp: 3); e.to_h { |k, v| [k.to_s, v * 2] }", "{\"hp\"=>6}"},
        {"e = $fwx.args.state.new_entity(:thing, hp: 3, mp: 4); [e.attributes, e.attributes.values.sum]",
         "[{:hp=>3, :mp=>4}, 7]"},
        {"e = $fwx.args.state.new_entity(:thing, hp: 3); [e == e, e == e.dup, e == e.entity_id]",
         "[true, false, true]"},
    });
}

TEST_F(RubyAnswers, AttrAnswersTheNamesItDefined)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        // The engine's attr defines a writer as well (Ruby's only the
        // reader): it answers both names, so `private attr` loads.
        {"class AttrSpeed; $r = (private attr :speed); end; $r", "[:speed, :speed=]"},
        {"class AttrSpeed2; private attr :speed; def initialize; @speed = 4; end; def get; speed; end; end; "
         "[AttrSpeed2.new.get, AttrSpeed2.new.respond_to?(:speed), AttrSpeed2.attributes]",
         "[4, false, [:speed]]"},
        {"class AttrTwo; $r = attr(:a, 'b'); end; $r", "[:a, :a=, :b, :b=]"},
    });
}

TEST_F(RubyAnswers, AMissingConstantNamesWhereItWasLookedFor)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"begin; Zork; rescue NameError => e; [e.receiver, e.name, e.message, e.class]; end",
         "[Object, :Zork, \"uninitialized constant Zork\", NameError]"},
        {"begin; Math::Zork; rescue NameError => e; [e.receiver, e.message]; end",
         "[Math, \"uninitialized constant Math::Zork\"]"},
        {"begin; Object.const_get(:Zork); rescue NameError => e; e.receiver; end", "Object"},
        {"module ConstHome; def self.look; Zork; end; end; begin; ConstHome.look; rescue NameError => e; "
         "[e.receiver, e.message]; end",
         "[ConstHome, \"uninitialized constant ConstHome::Zork\"]"},
        // A missing method's receiver is the object it was sent to.
        {"o = Object.new; begin; o.zork; rescue NoMethodError => e; e.receiver.equal?(o); end", "true"},
        {"begin; [1].zork; rescue NoMethodError => e; e.receiver; end", "[1]"},
        // A NameError made by hand has none, as in Ruby.
        {"NameError.new('x').receiver", "ArgumentError: no receiver is available"},
        {"Object.const_defined?(:Zork)", "false"},
    });
}

TEST_F(RubyAnswers, APrivateMethodCalledFromOutsideIsReportedAsPrivate)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("class Vault; private def secret; 1; end; def open; secret; end; end; nil");
    expect_ruby(vm, {
        {"begin; Vault.new.secret; rescue NoMethodError => e; [e.name, e.args, e.receiver.class]; end",
         "[:secret, [], Vault]"},
        {"begin; Vault.new.secret; rescue NoMethodError => e; e.message.start_with?(\"private method `secret' called "
         "for #<Vault\"); end",
         "true"},
        {"begin; Vault.new.secret(2); rescue NoMethodError => e; e.args; end", "[2]"},
        {"Vault.new.open", "1"},
        // Kernel's functions and a file's top-level methods are private too.
        {"begin; 5.puts; rescue NoMethodError => e; e.message.lines.first; end",
         "\"private method `puts' called for 5:Integer\\n\""},
        {"def top_helper; 3; end; begin; 'a'.top_helper; rescue NoMethodError => e; e.message.lines.first; end",
         "\"private method `top_helper' called for \\\"a\\\":String\\n\""},
        {"begin; nil.puts; rescue NoMethodError => e; e.message.lines.first; end",
         "\"private method `puts' called for nil:NilClass\\n\""},
    });
    // The report says so and suggests no other name.
    std::string report = vm.eval("begin; Vault.new.secret; rescue NoMethodError => e; e.message; end");
    EXPECT_TRUE(contains(report, "* ERROR - :secret is a private method of ~Vault~.")) << report;
    EXPECT_TRUE(contains(report, "public :secret")) << report;
    EXPECT_FALSE(contains(report, "Did you mean")) << report;
    EXPECT_FALSE(contains(report, "doesn't exist")) << report;
    // A name that is missing still gets the method-missing report.
    std::string missing = vm.eval("begin; Vault.new.secrett; rescue NoMethodError => e; e.message; end");
    EXPECT_TRUE(contains(missing, "* ERROR - :secrett method missing on ~Vault~.")) << missing;
}

TEST_F(RubyAnswers, AMissingMethodsBacktraceBeginsAtTheCallersLine)
{
    RubyVm vm(game_.path().c_str());
    // The fixture's first line wraps the code: the code's own lines are
    // counted from 2.
    expect_ruby(vm, {
        {"begin\n  [1].zork\nrescue NoMethodError => e\n  e.backtrace.first\nend", "\"(test):3\""},
        {"begin\n  Object.new.zork\nrescue NoMethodError => e\n  e.backtrace.first\nend", "\"(test):3\""},
        {"class Vault2; private def secret; end; end\nbegin\n  Vault2.new.secret\nrescue NoMethodError => e\n"
         "  e.backtrace.first\nend",
         "\"(test):4\""},
        {"def deep_call\n  5.zork\nend\nbegin\n  deep_call\nrescue NoMethodError => e\n  e.backtrace.first(2)\nend",
         "[\"(test):3:in deep_call\", \"(test):6\"]"},
        {"begin\n  Zork\nrescue NameError => e\n  e.backtrace.first\nend", "\"(test):3\""},
        // None of the engine's method-missing frames is left anywhere.
        {"begin; [1].zork; rescue NoMethodError => e; e.backtrace.any? { |l| l.include?('method_missing') || "
         "l.include?('object.rb') }; end",
         "false"},
        // A game's own method_missing stays in the trace.
        {"class OwnMissing\n  def method_missing(name, *args)\n    super\n  end\nend\nbegin\n  OwnMissing.new.zork\n"
         "rescue NoMethodError => e\n  e.backtrace.first(2)\nend",
         "[\"(test):4:in method_missing\", \"(test):8\"]"},
    });
}

TEST_F(RubyAnswers, ReflectionAgreesWithTheVisibilityKept)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("class Refl; def pub; end; private def priv; end; end; class ReflKid < Refl; public :priv; "
            "private :pub; end; nil");
    expect_ruby(vm, {
        {"Refl.instance_methods(false)", "[:pub]"},
        {"[Refl.method_defined?(:priv), Refl.method_defined?(:pub), Refl.method_defined?(:nothing)]",
         "[false, true, false]"},
        {"r = Refl.new; [r.public_methods.include?(:priv), r.methods.include?(:priv), r.methods.include?(:pub)]",
         "[false, false, true]"},
        {"r = Refl.new; [r.private_methods.include?(:priv), r.private_methods.include?(:pub)]", "[true, false]"},
        // A subclass that changes a method's visibility hides its parent's.
        {"k = ReflKid.new; [k.methods.include?(:pub), k.methods.include?(:priv), k.private_methods.include?(:pub)]",
         "[false, true, true]"},
        {"[ReflKid.instance_methods.include?(:pub), ReflKid.method_defined?(:priv)]", "[false, true]"},
        {"[Object.new.methods.include?(:puts), Object.new.private_methods.include?(:puts)]", "[false, true]"},
        {"def tick_like2; end; [Object.new.methods.include?(:tick_like2), Object.method_defined?(:tick_like2), "
         "Object.new.respond_to?(:tick_like2)]",
         "[false, false, false]"},
        {"[Refl.private_instance_methods(false), ReflKid.private_instance_methods(false)]", "[[:priv], [:pub]]"},
        {"[Refl.private_instance_methods.include?(:puts), Refl.instance_methods.include?(:puts)]", "[true, false]"},
        {"def top_level_one; end; Object.private_instance_methods(false).include?(:top_level_one)", "true"},
        {"Object.new.protected_methods", "[]"},
        {"o = Object.new; def o.single; end; o.singleton_methods", "[:single]"},
    });
}

TEST_F(RubyAnswers, MergeRefusesWhatIsNoHash)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("$o = Object.new; def $o.as_hash; { b: 2 }; end");
    expect_ruby(vm, {
        {"{ a: 1 }.merge(nil)", "TypeError: no implicit conversion of nil into Hash"},
        {"{ a: 1 }.merge!(nil)", "TypeError: no implicit conversion of nil into Hash"},
        {"{ a: 1 }.merge(5)", "TypeError: no implicit conversion of Integer into Hash"},
        {"{ a: 1 }.merge('s')", "TypeError: no implicit conversion of String into Hash"},
        {"{ a: 1 }.merge(false)", "TypeError: no implicit conversion of false into Hash"},
        {"h = { a: 1 }; begin; h.merge!(nil); rescue TypeError; end; h", "{:a=>1}"},
        // What answers as_hash merges as that Hash (the engine's rule).
        {"{ a: 1 }.merge($o)", "{:a=>1, :b=>2}"},
        {"{ a: 1 }.merge({ a: 2 }) { |k, x, y| x + y }", "{:a=>3}"},
    });
}

TEST_F(RubyAnswers, RejectsEnumeratorAndSymbolsSeveralPrefixes)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"[1, 2].reject.inspect", "\"#<Enumerator: [1, 2]:reject>\""},
        {"[1, 2, 3].reject.with_index { |e, i| i == 0 }", "[2, 3]"},
        {"[1, 2, 3].reject.each { |e| e == 2 }", "[1, 3]"},
        {"[:abc.start_with?('x', 'a'), :abc.end_with?('q', 'bc'), :abc.start_with?('x', 'y')]",
         "[true, true, false]"},
        {"[:abc.start_with?('ab'), :abc.end_with?]", "[true, false]"},
    });
}

// The real executable. The game's first load records a split and rewrites
// its own main.rb until the hot reload has loaded it again (the file's time
// may have a resolution of a second, so it is written more than once),
// then reports what a game prints and quits.
const char *const kAnswersMain = R"RUBY($loads = ($loads || 0) + 1
$splits = ($splits || []) + ["a b  c".split]

def report_missing
  [1, 2].shuffle_all
rescue NoMethodError => e
  e.backtrace.first
end

def report_constant
  Zork
rescue NameError => e
  "#{e.receiver} #{e.backtrace.first}"
end

def tick args
  if $loads < 2
    if Kernel.tick_count > 5000
      $fwx.write_file('answers.txt', 'no reload')
      $fwx.request_quit
    elsif Kernel.tick_count % 30 == 0
      $fwx.write_file('app/main.rb', $fwx.read_file('app/main.rb'))
    end
    return
  end
  lines = [report_missing, report_constant, $splits.inspect, "a b  c".split.inspect]
  $fwx.write_file('answers.txt', lines.join("\n"))
  $fwx.request_quit
end
)RUBY";

TEST(RubyAnswersRun, AGameSeesItsOwnLineAndOneSplitAnswer)
{
    Install install;
    install.put("mygame/app/main.rb", kAnswersMain);
    GameRun run = install.run({}, 180);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string answers = install.read("mygame/answers.txt");
    EXPECT_EQ(answers, "app/main.rb:5:in report_missing\n"
                       "Object app/main.rb:11:in report_constant\n"
                       "[[\"a\", \"b\", \"\", \"c\"], [\"a\", \"b\", \"\", \"c\"]]\n"
                       "[\"a\", \"b\", \"\", \"c\"]");
}

}  // namespace
