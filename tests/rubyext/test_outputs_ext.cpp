// The native acceptance of the outputs collections (resolved? and add_dwim)
// in the engine's VM: side by side with the Ruby it replaced, for every kind
// of value and collection, then the cases where the answer itself matters:
// errors and their texts, arity, the push counters, Arrays that change or
// contain themselves while they are added, and no Ruby call for a Hash.

#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The Ruby implementation the natives replaced (with the push it was
// reached through), included into a subclass of
// each collection so both run in one VM; `outcome` describes what a push
// did (the elements, where each came from, their markers, the counters) or
// what it raised.
const char kPrelude[] = R"RUBY(
module DwimReference
  def __push__(o)
    $perf_counter_outputs_push_count = ($perf_counter_outputs_push_count || 0) + 1
    return self if o.nil? || o == false

    if o.is_a?(Hash) || o.is_a?(Array) || !o.is_a?(Enumerable)
      add_dwim(o)
    else
      add_dwim(o.to_a)
    end
    self
  end

  def add_dwim(o)
    return self if o.nil?

    examined = o
    unless o.is_a?(Hash) || o.is_a?(Struct)
      return self if o.is_a?(ValueType)

      count = if o.is_a?(Array)
                o.length
              elsif o.is_a?(Enumerable)
                examined = o.to_a
                examined.length
              else
                1
              end
      return self if count == 0
    end

    if __reference_resolved__(examined)
      __append__(o)
    elsif examined.is_a?(Array)
      if examined.all? { |e| __reference_resolved__(e) }
        __append_all__(examined)
      elsif array_primitive?(examined)
        mark_and_id!(examined)
        __append__(examined)
      else
        examined.each { |e| add_dwim(e) }
      end
    elsif o.primitive_marker.nil? && !(o.respond_to?(:draw_override) || o.respond_to?(:text) ||
                                       o.respond_to?(:path) || o.respond_to?(:x))
      raise TypeError, "~#{o.class.name}~ does not look like a rendering primitive.\n\n" \
                       "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n" \
                       "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, or ~:border~.\n" \
                       "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n" \
                       "- Object must respond to ~:x~, ~:y~, and ~:text~.\n" \
                       "- Object must implement ~draw_override~.\n"
    else
      __append__(o)
    end
    self
  end

  def __reference_resolved__(o)
    return true if o.is_a?(Hash) || o.is_a?(FWX::OpenEntity) || o.is_a?(Struct)
    return true if o.class.method_defined?(:draw_override)

    marker = o.primitive_marker
    !marker.nil? && marker != :pending
  end
end

# No block here: a closure over this top-level code would outlive it.
module DwimReferencePush
  def <<(o)
    __push__(o)
  end
end

REFERENCE = {}
[FWX::OutputsArray, FWX::SolidsOutputsArray, FWX::SpritesOutputsArray, FWX::LabelsOutputsArray,
 FWX::LinesOutputsArray, FWX::BordersOutputsArray, FWX::StaticSpritesOutputsArray,
 FWX::PrimitivesOutputsArray, FWX::DebugOutputsArray].each do |k|
  r = Class.new(k)
  r.send(:include, DwimReference)
  # The debug collections' own << (watch labels) stays in front.
  r.send(:include, DwimReferencePush) unless k.include?(FWX::WatchLabels)
  REFERENCE[k] = r
end

class TwoHashes; include Enumerable; def each; yield({x: 1}); yield({x: 2}); end; end
class NoneAtAll; include Enumerable; def each; end; end
class FourNumbers; include Enumerable; def each; yield 1; yield 2; yield 3; yield 4; end; end
class MarkedSprites; include Enumerable; def each; yield [0, 0, 1, 1, 'p'].sprite; end; end
class OnlyX; def x; 1; end; end
class OnlyText; def text; 't'; end; end
class OnlyPath; def path; 'p'; end; end
class DrawsItself; def draw_override(ffi); end; end
class SaysSprite; def primitive_marker; :sprite; end; end
class SaysPending; def primitive_marker; :pending; end; end
class SaysFalse; def primitive_marker; false; end; end
class MissingX
  def respond_to_missing?(name, include_all = false)
    name == :x
  end
end
class Nothing; end
DwimPoint = Struct.new(:x, :y)
# Empties its list when asked for its kind.
class Shrinker
  def initialize(list); @list = list; end
  def primitive_marker; @list.clear; :sprite; end
end

def dwim_describe(e, v)
  where = if e.equal?(v)
            :self
          elsif v.is_a?(Array) && (i = v.index { |x| x.equal?(e) })
            i
          else
            :other
          end
  # A watch label names its collection's class, which differs by design.
  shown = if e.is_a?(Hash)
            e.reject { |k, _| k == :__watch_label_source__ }.inspect
          elsif e.is_a?(Array)
            e.inspect
          else
            e.class.name
          end
  [where, e.class.name, shown, e.primitive_marker]
end

def outcome(klass, how, make)
  FWX::WatchLabels.clear
  c = klass.new
  v = make.call
  $perf_counter_outputs_push_count = 0
  $perf_counter_primitive_is_array = 0
  begin
    r = how == :push ? (c << v) : c.add_dwim(v)
    [r.equal?(c), c.map { |e| dwim_describe(e, v) }, $perf_counter_outputs_push_count,
     $perf_counter_primitive_is_array]
  rescue Exception => e
    [e.class, e.message]
  end
end

def same_as_reference(klass, how, make)
  native = outcome(klass, how, make)
  reference = outcome(REFERENCE[klass], how, make)
  native == reference ? :same : [native, reference]
end
true
)RUBY";

// Value makers: each call builds fresh values, as marking changes Arrays.
const char *const kValues[] = {
    "nil", "false", "true", "5", "2.5", "'a'", ":s",
    "{}", "{x: 1}", "{text: 't'}", "{path: 'p'}", "{x3: 1}", "{x2: 1}",
    "{primitive_marker: :solid}", "{primitive_marker: :sprite, x: 1}", "{primitive_marker: :label}",
    "{primitive_marker: :line}", "{primitive_marker: :border}", "{primitive_marker: :pending}",
    "[]", "[nil]", "[nil, nil]", "[[], []]", "[1, 2, 3, 4]", "[10, 20, 30, 40, 255, 0, 0]",
    "[0, 0, 1, 1, 'p']", "[0, 0, 't']", "[[1, 2], [3, 4]]", "[[1, 2, 3], [4, 5]]", "[{x: 1}, [1, 2, 3]]",
    "[{x: 1}, {x: 2}]", "[[{x: 1}], [{x: 2}]]", "[[[0, 0, 1, 1], nil], {x: 3}]", "[[1, 2, 3, 4], [5, 6, 7, 8]]",
    "[{x: 1}, [1, 2, 3, 4]]", "[1, 2].point", "[1, 2, 3, 4].solid", "[0, 0, 't'].label",
    "[0, 0, 1, 1].border", "[[1, 2, 3, 4].solid, {x: 1}]", "[[0, 0, 1, 1].line, [1, 2].point]",
    "[:solid, 0, 0, 10, 10]", "[Nothing.new]", "[{x: 1}, Nothing.new]", "[OnlyX.new, SaysSprite.new]",
    "TwoHashes.new", "NoneAtAll.new", "FourNumbers.new", "MarkedSprites.new", "1..4",
    "DwimPoint.new(1, 2)", "FWX::OpenEntity.new", "OnlyX.new", "OnlyText.new", "OnlyPath.new",
    "DrawsItself.new", "o = Object.new; def o.draw_override(f); end; o", "SaysSprite.new", "SaysPending.new",
    "SaysFalse.new", "MissingX.new", "Nothing.new", "Object.new", "Class.new.new",
    "a = []; a << Shrinker.new(a) << {x: 1} << 5; a",
};

// Each name here must also be a key of REFERENCE in the prelude. same_as_reference looks the class
// up there, and a missing key gives nil, on which klass.new fails outside the begin of outcome, so
// the case reports an error instead of comparing anything.
const char *const kCollections[] = {
    "FWX::OutputsArray", "FWX::SolidsOutputsArray", "FWX::SpritesOutputsArray", "FWX::LabelsOutputsArray",
    "FWX::LinesOutputsArray", "FWX::BordersOutputsArray", "FWX::StaticSpritesOutputsArray",
    "FWX::PrimitivesOutputsArray", "FWX::DebugOutputsArray",
};

// Runs generated cases (the strings must outlive the RubyCase pointers).
void expect_ruby_strings(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    // The pointers are taken only now that the list of cases is complete. Taking them while it
    // still grows would be wrong: a vector that reallocates moves its strings, and a short string
    // keeps its characters inside the object, so its c_str() would change.
    std::vector<RubyCase> table;
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    expect_ruby(vm, table);
}

// GoogleTest builds a new fixture object for each TEST_F, so each test gets its own VM with the
// prelude loaded. A class defined by one test, such as SeenSprites, does not exist in the next.
class OutputsExt : public ::testing::Test {
protected:
    // The prelude's last expression is true, so this result means the whole script ran without
    // raising. A fatal failure in SetUp keeps GoogleTest from running the test body, which would
    // otherwise fail case after case for want of REFERENCE and the helper classes.
    void SetUp() override { ASSERT_EQ(vm_.eval(kPrelude), "true"); }
    // The cases of one test share this VM and run in order, so globals, constants and classes set
    // by one case are still there for those after it. Cases that read a global set it first.
    RubyVm vm_;
};

// The refusal text from just after the class name's closing tilde to the end. The tests put
// "TypeError: ~Nothing~" or the like in front and compare the whole text, so blanks and the final
// newline count. The reference in the prelude raises the same words, and a change of wording has
// to be made in both places.
const std::string kNotAPrimitive =
    " does not look like a rendering primitive.\n\n"
    "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
    "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, or "
    "~:border~.\n"
    "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
    "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
    "- Object must implement ~draw_override~.\n";

// A method's owner is the class or module that defines it, so this shows that sprites inherit both
// methods and the other tests really exercise the base collection's. PrimitivesOutputsArray gets a
// different resolved? from GenericOutputsArray, which is why a later test expects an error of its
// own from it.
TEST_F(OutputsExt, TheNativesAreInstalledOnTheBaseCollection)
{
    expect_ruby(vm_, {
        {"FWX::SpritesOutputsArray.instance_method(:add_dwim).owner", "FWX::OutputsArray"},
        {"FWX::SpritesOutputsArray.instance_method(:resolved?).owner", "FWX::OutputsArray"},
        {"FWX::PrimitivesOutputsArray.instance_method(:resolved?).owner", "FWX::GenericOutputsArray"},
    });
}

// Every value runs in nine collections and two ways of adding, so one new entry in kValues gives
// eighteen cases. A mismatch returns both outcomes as [native, reference] instead of :same, so the
// failure shows what each side did. The cases can share a VM because outcome clears the watch
// labels and sets both counters to 0 before each run.
TEST_F(OutputsExt, EveryValueIsAddedAsTheRubyImplementationAddedIt)
{
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char *collection : kCollections) {
        for (const char *value : kValues) {
            // The two ways differ in the reference. A push counts itself, stops at nil and false,
            // and turns an Enumerable that is neither Hash nor Array into an Array first; add_dwim
            // called directly skips that step, so its push counter stays 0.
            for (const char *how : {":push", ":add_dwim"}) {
                // For the value nil this gives "same_as_reference(FWX::OutputsArray, :push, -> {
                // nil })". The lambda lets each side build its own value, so a marker set by the
                // native run cannot reach the reference run, and it lets a value consist of
                // several statements, the last being the result.
                cases.push_back({std::string("same_as_reference(") + collection + ", " + how + ", -> { " + value +
                                     " })",
                                 ":same"});
            }
        }
    }
    expect_ruby_strings(vm_, cases);
}

// resolved? only classifies a value and adds nothing, so it is compared directly with
// __reference_resolved__, on the sprites collection alone. When a call raises, the exception's
// class stands in for the answer: both sides must raise the same class, but the texts are not
// compared here.
TEST_F(OutputsExt, ResolvedAnswersAsTheRubyImplementation)
{
    std::vector<std::pair<std::string, std::string>> cases;
    for (const char *value : kValues) {
        std::string make = std::string("make = -> { ") + value + " }; ";
        cases.push_back({make + "c = FWX::SpritesOutputsArray.new; r = REFERENCE[FWX::SpritesOutputsArray].new; "
                                "a = begin; c.resolved?(make.call); rescue Exception => e; e.class; end; "
                                "b = begin; r.__reference_resolved__(make.call); rescue Exception => e; e.class; end; "
                                "a == b ? :same : [a, b]",
                         ":same"});
    }
    expect_ruby_strings(vm_, cases);
}

// The answers themselves, for the cases a game meets most.
TEST_F(OutputsExt, ListsFlattenArraysOfValuesBecomeOnePrimitive)
{
    // Adding the same Hash again is no duplicate to be dropped: one push of h and one of [h, h]
    // make 3. SaysPending counts as unresolved, yet its marker is not nil, so it is accepted as a
    // plain object; MissingX is accepted because respond_to?(:x) goes through respond_to_missing?.
    // The add_dwim cases check that bare keywords arrive as one Hash and that a splatted
    // one-element Array is one argument.
    expect_ruby(vm_, {
        {"h = {x: 1}; c = FWX::SpritesOutputsArray.new; c << h; c << [h, h]; c.length", "3"},
        {"c = FWX::SpritesOutputsArray.new; c << [[{x: 1}], [[{x: 2}], [{x: 3}]]]; c", "[{:x=>1}, {:x=>2}, {:x=>3}]"},
        {"a = [1, 2, 3, 4]; b = [5, 6, 7, 8]; c = FWX::BordersOutputsArray.new; c << [a, b]; "
         "[c.length, c[0].equal?(a), c[1].equal?(b), a.primitive_marker, b.primitive_marker]",
         "[2, true, true, :border, :border]"},
        {"c = FWX::LinesOutputsArray.new; c << (1..4); [c.length, c[0], c[0].primitive_marker]",
         "[1, [1, 2, 3, 4], :line]"},
        {"c = FWX::SpritesOutputsArray.new; c << MissingX.new; c.length", "1"},
        {"c = FWX::SpritesOutputsArray.new; c << SaysPending.new; c.length", "1"},
        {"c = FWX::SpritesOutputsArray.new; c.add_dwim(x: 1, y: 2); c", "[{:x=>1, :y=>2}]"},
        {"c = FWX::SpritesOutputsArray.new; c.add_dwim(*[{x: 1}]); c", "[{:x=>1}]"},
    });
}

// The name in the message is that of the innermost refused element, not of the Array around it. In
// [[{x: 1}], [Nothing.new]] the first inner list is added before the second is looked at, so {x:
// 1} remains after the error.
TEST_F(OutputsExt, WhatCannotBeDrawnIsRefusedWithItsClassName)
{
    // The concatenated messages are temporaries, and their c_str() pointers stay valid only
    // because the whole table is part of this one call expression, which ends after expect_ruby
    // returns. Moving the table into a named variable would leave them dangling.
    expect_ruby(vm_, {
        {"FWX::SpritesOutputsArray.new << Nothing.new", ("TypeError: ~Nothing~" + kNotAPrimitive).c_str()},
        {"FWX::SolidsOutputsArray.new << [{x: 1}, Nothing.new]", ("TypeError: ~Nothing~" + kNotAPrimitive).c_str()},
        // An anonymous class has no name.
        {"FWX::SpritesOutputsArray.new << Class.new.new", ("TypeError: ~~" + kNotAPrimitive).c_str()},
        // What came before the refused element stays added.
        {"c = FWX::SpritesOutputsArray.new; begin; c << [[{x: 1}], [Nothing.new]]; rescue TypeError; end; c",
         "[{:x=>1}]"},
        {"c = FWX::SpritesOutputsArray.new.freeze; c << {x: 1}", "FrozenError: can't modify frozen FWX::SpritesOutputsArray"},
        {"begin; FWX::PrimitivesOutputsArray.new.resolved?(Nothing.new); rescue => e; e.class; end", "RuntimeError"},
    });
}

// Unlike push, which takes several values, add_dwim must reject a second one rather than ignore
// it. The count given is part of the expected text.
TEST_F(OutputsExt, BothNativesTakeExactlyOneArgument)
{
    expect_ruby(vm_, {
        {"FWX::SpritesOutputsArray.new.resolved?", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"FWX::SpritesOutputsArray.new.resolved?(1, 2)",
         "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"FWX::SpritesOutputsArray.new.add_dwim", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"FWX::SpritesOutputsArray.new.add_dwim({x: 1}, {x: 2})",
         "ArgumentError: wrong number of arguments (given 2, expected 1)"},
    });
}

TEST_F(OutputsExt, EachPushIsCountedOnceWhateverItFlattensTo)
{
    // In the first case the two uses of << count 2, the nil included, push counts 1 for each of
    // its two arguments, and add_dwim counts nothing: 4. The elements are 3 + 0 + 2 + 1 = 6. In
    // the second, the two bare Arrays account for the 2; the Array already marked solid and the
    // Hash add nothing. A nil counter starts from 0.
    expect_ruby(vm_, {
        {"$perf_counter_outputs_push_count = 0; c = FWX::SpritesOutputsArray.new; "
         "c << [[{x: 1}], [{x: 2}, [{x: 3}]]]; c << nil; c.push({x: 4}, {x: 5}); c.add_dwim({x: 6}); "
         "[$perf_counter_outputs_push_count, c.length]",
         "[4, 6]"},
        {"$perf_counter_primitive_is_array = 0; c = FWX::SolidsOutputsArray.new; "
         "c << [[1, 2, 3, 4], [5, 6, 7, 8]]; c << [1, 2, 3, 4].solid; c << {x: 1}; "
         "$perf_counter_primitive_is_array",
         "2"},
        {"$perf_counter_outputs_push_count = nil; FWX::SpritesOutputsArray.new << {x: 1}; "
         "$perf_counter_outputs_push_count",
         "1"},
        // A counter that is not an Integer is counted through its own +.
        {"$perf_counter_outputs_push_count = 1.5; FWX::SpritesOutputsArray.new << {x: 1}; "
         "$perf_counter_outputs_push_count",
         "2.5"},
    });
}

// Both << and push have to call add_dwim as an ordinary method, so that a subclass's override
// runs; calling the native directly would leave $seen empty. The nil push ends before add_dwim and
// so is missing from $seen.
TEST_F(OutputsExt, PushReachesACollectionsOwnAddDwim)
{
    expect_ruby(vm_, {
        {"$seen = []; class SeenSprites < FWX::SpritesOutputsArray; def add_dwim(o); $seen << o; super; end; "
         "end; c = SeenSprites.new; c << {x: 1}; c.push({x: 2}); c << nil; [$seen, c.length]",
         "[[{:x=>1}, {:x=>2}], 2]"},
    });
}

// A Hash, an entity or a Struct is taken on its type alone: not even its
// primitive_marker is asked.
TEST_F(OutputsExt, HashesEntitiesAndStructsAreTakenWithoutAskingThem)
{
    // The singleton primitive_marker raises, so a single call to it would turn the expected length
    // into an error. Each object is pushed both alone and inside an Array, since the elements of a
    // list are examined separately: 1 + 2, 1 + 1 and 1 + 2 elements.
    expect_ruby(vm_, {
        {"h = {x: 1}; def h.primitive_marker; raise 'asked'; end; c = FWX::SpritesOutputsArray.new; c << h; "
         "c << [h, h]; c.length",
         "3"},
        {"e = FWX::OpenEntity.new; def e.primitive_marker; raise 'asked'; end; c = FWX::SpritesOutputsArray.new; "
         "c << e; c << [e]; c.length",
         "2"},
        {"s = DwimPoint.new(1, 2); def s.primitive_marker; raise 'asked'; end; c = FWX::SpritesOutputsArray.new; "
         "c << s; c << [s, {x: 1}]; c.length",
         "3"},
    });
}

// An Array holding itself is refused with the interpreter's depth error
// instead of running the process out of stack, and the VM goes on.
TEST_F(OutputsExt, AnArrayThatContainsItselfRaisesAndTheVmGoesOn)
{
    // In the second case a is [{x: 1}, [a]], so each round adds {x: 1} again before going one
    // level deeper. How many are added depends on the depth limit, so only a length above 1 is
    // required. The push of {x: 2} after the rescue shows that the collection still works.
    expect_ruby(vm_, {
        {"a = []; a << a; FWX::SpritesOutputsArray.new << a", "SystemStackError: stack level too deep"},
        {"a = [{x: 1}]; b = [a]; a << b; c = FWX::SpritesOutputsArray.new; begin; c << a; rescue SystemStackError; "
         "end; c << {x: 2}; [c.last, c.length > 1]",
         "[{:x=>2}, true]"},
    });
}

// The list may change under the natives (a primitive_marker that empties
// it); they read its length again and never step past it.
TEST_F(OutputsExt, AListThatShrinksWhileItIsExaminedIsReadSafely)
{
    // In the first case the Shrinker empties the list while its first element is examined; nothing
    // examined was unresolved, and nothing is left to append. In the second, {x: 1} has already
    // passed when the list is emptied, but elements are appended only after the whole list is
    // examined, so it is not added either. Nothing.new is never reached, hence no TypeError.
    expect_ruby(vm_, {
        {"a = []; a << Shrinker.new(a) << {x: 1} << 5; c = FWX::SpritesOutputsArray.new; c << a; [c.length, a]",
         "[0, []]"},
        {"a = []; a << {x: 1} << Shrinker.new(a) << Nothing.new; c = FWX::SpritesOutputsArray.new; c << a; "
         "c.length",
         "0"},
    });
}

// Hash keys and marked Arrays survive a collection while the GC runs
// between pushes.
TEST_F(OutputsExt, PushedElementsSurviveGarbageCollection)
{
    // Each round adds one Array and one Hash that nothing but the collection refers to afterwards,
    // so 200 rounds give 400 elements, with round i at indexes 2i and 2i + 1. Index 399 is
    // therefore the Hash of round 199. The GC runs at i = 0, 50, 100 and 150, and once more before
    // the elements are read.
    expect_ruby(vm_, {
        {"c = FWX::SolidsOutputsArray.new; 200.times { |i| c << [[i, 0, 1, 1], [{x: i}]]; GC.start if i % 50 == 0 }; "
         "GC.start; [c.length, c[0].primitive_marker, c[1], c[399]]",
         "[400, :solid, {:x=>0}, {:x=>199}]"},
    });
}

} // namespace
