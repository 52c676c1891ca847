// Array primitives and the attribute mixins, run in the engine's VM: marking
// an Array with a kind, its positional readers and writers, flattening,
// the switches that refuse or report Array primitives, list conversion and
// the error texts of unsupported readers.

#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fixture adds nothing of its own: game_ comes from GameDirTest, and each test builds its own
// RubyVm on that directory. Globals, classes and marked arrays set up by one row can therefore be
// used by the later rows of the same test.
class Primitives : public GameDirTest {};

// The text quotes the reader that was called, the marking method it needed and the array as
// inspected, so this constant fits only ~x~ on [1, 2]. Reading x has to mark the array first, and
// that is what a frozen array refuses.
const std::string kFrozenX = "FrozenError: * ERROR:\n"
                             "The primitive function ~x~ was invoked on array [1, 2], which\n"
                             "required the invocation of ~mark_as_point!~ (this function dynamically\n"
                             "adds the ~x~ helper function). This invocation failed because\n"
                             "the array is frozen (at some point before this exception, ~Array#freeze~\n"
                             "was invoked on this ~Array~ instance).\n"
                             "\n"
                             "Here's how you can resolve this issue:\n"
                             "\n"
                             "- Call ~mark_as_point!~ before freezing the array.\n"
                             "\n"
                             "OR\n"
                             "\n"
                             "- Convert the array to a ~Hash~ (primitive functions are not dynamically\n"
                             "  added to ~Hash~ and can safely be frozen).\n";

// The setters for size_enum and alignment_enum raise the same text, so one constant serves both
// rows. A caught exception is compared as its class name, a colon, a space and the message.
const std::string kNoEnums = "RuntimeError: * ERROR:\n"
                             "It doesn't look like this label is structured in such a way that allows for text_size.\n"
                             "\n";

// The last line is the inspected array, so every row compared with this constant must use exactly
// [1, 2, 3, 4].
const std::string kRefused = "RuntimeError: * ERROR: Usage of array primitives has been disallowed.\n"
                             "Setting ~args.state = {}~ within ~boot~ disabled the ability to create\n"
                             "array primitives (in addition to disabling nil punning/OpenEntity). Convert\n"
                             "the following to a Hash or class-based primitive:\n"
                             "[1, 2, 3, 4]\n";

// All kinds keep x and y in elements 0 and 1, but later positions depend on the kind. A solid has
// r, g, b, a in 4 to 7, while a sprite has path in 4, angle in 5, and alpha in 6 ahead of r, g, b
// in 7 to 9. Code that treats the two colour orders as equal would read alpha as red.
TEST_F(Primitives, EachKindReadsItsElementsByPosition)
{
    RubyVm vm(game_.path().c_str());
    // Each row is a Ruby snippet and the inspected form of its last value. In the long sprite row
    // every value from element 5 on equals its index, so the expected numbers are the positions
    // themselves: tile_x is 10 and source_x is 18. The rows that assign angle_x and z also show
    // the array, because a Ruby assignment yields its right-hand side even when nothing is stored.
    // A missing width counts as 0 in sums, so right of [1, 2] is 1 + 0 = 1.
    expect_ruby(vm, {
        {"s = [10, 20, 30, 40].solid; [s.x, s.y, s.w, s.h, s.r, s.g, s.b, s.a, s.primitive_marker]",
         "[10, 20, 30, 40, nil, nil, nil, nil, :solid]"},
        {"s = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11].solid; [s.r, s.g, s.b, s.a, s.blendmode_enum, s.anchor_x, "
         "s.anchor_y]",
         "[5, 6, 7, 8, 9, 10, 11]"},
        {"b = [1, 2, 3, 4, 5].border; [b.w, b.r, b.primitive_marker]", "[3, 5, :border]"},
        // A String in element 4 is a sprite's path: the colour reads as opaque black.
        {"s = [0, 0, 10, 10, 'path'].solid; [s.r, s.g, s.b, s.a]", "[0, 0, 0, 255]"},
        {"s = [0, 0, 32, 32, 'sprites/square/blue.png', 45, 128].sprite; [s.angle, s.a, s.r, s.path, "
         "s.primitive_marker]",
         "[45, 128, nil, \"sprites/square/blue.png\", :sprite]"},
        {"s = ([0, 0, 8, 8, 'p'] + (5..24).to_a).sprite; [s.a, s.r, s.g, s.b, s.tile_x, s.tile_h, "
         "s.flip_horizontally, s.angle_anchor_y, s.source_x, s.source_h, s.blendmode_enum, s.anchor_x, s.anchor_y]",
         "[6, 7, 8, 9, 10, 13, 14, 17, 18, 21, 22, 23, 24]"},
        {"s = [0, 0, 8, 8, 'p'].sprite; [s.angle_x, s.angle_y, (s.angle_x = 3), s]",
         "[0, 0, 3, [0, 0, 8, 8, \"p\"]]"},
        {"l = [0, 0, 100, 100, 255, 0, 0].line; [l.x2, l.y2, l.r, l.g, l.blendmode_enum, l.w, l.h, "
         "l.primitive_marker]",
         "[100, 100, 255, 0, nil, nil, nil, :line]"},
        // Widths and heights of missing elements read 0.
        {"r = [1, 2].rect; [r.w, r.h, r.right, r.top, r.primitive_marker]", "[0, 0, 1, 2, :pending]"},
        {"[0, 0, 30, 40].width", "30"},
        {"[0, 0, 30, 40].height", "40"},
        {"p = [1, 2].point; [p.x, p.y, p.z, p.left, p.bottom, p.primitive_marker]", "[1, 2, 0, 1, 2, :pending]"},
        {"a = [1, 2]; [(a.z = 5), a]", "[5, [1, 2]]"},
        {"[5, 6, 7, 8].rect.rect", "[5, 6, 7, 8]"},
        {"[5, 6, 7, 8].point.point", "[5, 6]"},
    });
}

// The length of a label decides what elements 3 and 4 mean. With 4, 5 or 14 elements they hold
// size and alignment and the colour starts at 5; with 6 or 7 elements the colour starts at 3 and
// there is no room for the enums. In that form the enum readers answer 0 and the setters raise,
// since a write would overwrite a colour.
TEST_F(Primitives, LabelsStoreTheirEnumsOnlyAtSomeLengths)
{
    RubyVm vm(game_.path().c_str());
    // Setting r on the five-element label writes index 5, one past the end, so the array grows
    // from [1, 2, "t", 9, 4] to [1, 2, "t", 9, 4, 7]. The answer of defines_enums? has three
    // values: true for 4 elements, false for 6, and nil when there is nothing after the text. In
    // to_hash an alpha that was never given leaves its key out instead of storing nil.
    expect_ruby(vm, {
        // Seven elements: x, y, text, r, g, b, a.
        {"l = [1, 2, 't', 3, 4, 5, 6].label; [l.text, l.size_enum, l.alignment_enum, l.r, l.g, l.b, l.a]",
         "[\"t\", 0, 0, 3, 4, 5, 6]"},
        {"[1, 2, 't', 3, 4, 5, 6].label.size_enum = 1", kNoEnums.c_str()},
        {"[1, 2, 't'].label.alignment_enum = 1", kNoEnums.c_str()},
        // Five elements: x, y, text, size, alignment.
        {"l = [1, 2, 't', 3, 4].label; [l.size_enum, l.alignment_enum, l.r]", "[3, 4, nil]"},
        {"l = [1, 2, 't', 3, 4, 5, 6, 7, 8, 'f', 1, 2, 0.5, 0.25].label; [l.r, l.g, l.b, l.a, l.font, "
         "l.vertical_alignment_enum, l.blendmode_enum, l.anchor_x, l.anchor_y]",
         "[5, 6, 7, 8, \"f\", 1, 2, 0.5, 0.25]"},
        {"l = [1, 2, 't', 3, 4].label; l.size_enum = 9; l.r = 7; l", "[1, 2, \"t\", 9, 4, 7]"},
        {"[3, 4, 't', 6].label.defines_enums?", "true"},
        {"[3, 4, 't'].label.defines_enums?", "nil"},
        {"[3, 4, 't', 1, 2, 3].label.defines_enums?", "false"},
        {"[1, 2, 't'].label.w", "RuntimeError: Labels do not support :w."},
        {"[1, 2, 't'].label.h", "RuntimeError: Labels do not support :h."},
        {"h = [1, 2, 't'].label.to_hash; [h.key?(:a), h[:text], h[:z], h[:primitive_marker], h.keys.length]",
         "[false, \"t\", 0, :label, 15]"},
    });
}

// Marks add up on one object and the latest kind decides how an element is read. After label, text
// of [10, 20, 30, 40] is element 2, so it reads 30 although the same element was the width of the
// sprite.
TEST_F(Primitives, MarkingAccumulatesAndTheLastKindAnswers)
{
    RubyVm vm(game_.path().c_str());
    // A name shared by several kinds, such as w, only leads to :pending, while text, path and x2
    // settle the kind at once. The pending state shows in primitive_marker alone: to_hash on a
    // point or rect still writes :point or :rect. Both merge and associate build a Hash from the
    // readers and then apply the given keys; associate also yields that Hash to the block, so
    // :seen comes last.
    expect_ruby(vm, {
        {"a = [10, 20, 30, 40].solid; a.sprite; [a.primitive_marker, a.path]", "[:sprite, nil]"},
        {"a = [10, 20, 30, 40].sprite; a.label; [a.primitive_marker, a.text]", "[:label, 30]"},
        // The same object is marked in place, never copied.
        {"a = [1, 2, 3, 4]; a.solid.equal?(a)", "true"},
        {"[1, 2, 3, 4].solid.is_a?(FWX::Primitive::Color)", "true"},
        // A reader on a plain Array marks it with the kind that owns the name.
        {"a = [1, 2, 3, 4]; a.w; a.primitive_marker", ":pending"},
        {"a = [1, 2, 't']; a.text; a.primitive_marker", ":label"},
        {"a = [1, 2, 3, 4, 'p']; a.path; a.primitive_marker", ":sprite"},
        {"a = [1, 2, 3, 4]; a.x2; [a.primitive_marker, a.x2]", "[:line, 3]"},
        {"[1, 2, 3, 4].primitive_marker", "nil"},
        {"a = [1, 2, 3, 4].solid; a.merge(r: 9)",
         "{:x=>1, :y=>2, :z=>0, :w=>3, :h=>4, :r=>9, :g=>nil, :b=>nil, :a=>nil, :blendmode_enum=>nil, "
         ":anchor_x=>nil, :anchor_y=>nil, :primitive_marker=>:solid}"},
        {"[1, 2].point.to_hash", "{:x=>1, :y=>2, :z=>0, :w=>0, :h=>0, :primitive_marker=>:point}"},
        {"[1, 2, 3, 4].rect.to_hash", "{:x=>1, :y=>2, :w=>3, :h=>4, :primitive_marker=>:rect}"},
        {"[1, 2].point.associate(z: 3) { |h| h[:seen] = true }",
         "{:x=>1, :y=>2, :z=>3, :w=>0, :h=>0, :primitive_marker=>:point, :seen=>true}"},
    });
}

// Positional readers need a flat array, so the first mark splices nested arrays and the values of
// hashes into the receiver itself. Later marks skip this step, which is why [3] appended after
// point survives solid.
TEST_F(Primitives, MarkingFlattensNestedArraysAndHashesInPlace)
{
    RubyVm vm(game_.path().c_str());
    // The rect_shift family returns the four moved numbers followed by the remaining elements as
    // one nested array, empty when there are none. Marking the result dissolves that tail: [5, 0,
    // 10, 10, []] becomes [5, 0, 10, 10]. Centring divides as floats, so a width of 10 inside 100
    // gives (100 - 10) / 2 = 45.0.
    expect_ruby(vm, {
        {"a = [[1, 2], 3]; [a.x, a]", "[1, [1, 2, 3]]"},
        {"a = [[10, 20], [30, 40], 'p']; a.sprite; [a, a.w, a.path]", "[[10, 20, 30, 40, \"p\"], 30, \"p\"]"},
        {"a = [{x: 1, y: 2}, 3, 4]; a.solid; a", "[1, 2, 3, 4]"},
        // Marking twice examines and flattens only once.
        {"a = [1, 2].point; a << [3]; a.solid; a", "[1, 2, [3]]"},
        {"[0, 0, 10, 10].rect_shift_right(5)", "[5, 0, 10, 10, []]"},
        {"a = [0, 0, 10, 10].rect_shift_right(5); a.solid; [a.x, a]", "[5, [5, 0, 10, 10]]"},
        {"[0, 0, 10, 10, 'p'].rect_shift_up(3)", "[0, 3, 10, 10, [\"p\"]]"},
        {"[0, 0, 10, 10].rect_shift_left(2)", "[-2, 0, 10, 10, []]"},
        {"[0, 0, 10, 10].rect_shift(1, 2)", "[1, 2, 10, 10, []]"},
        {"[0, 0, 10, 10].center_inside_rect([0, 0, 100, 50])", "[45.0, 20.0, 10, 10]"},
        {"[1, 1, 10, 10, 'p'].center_inside_rect({x: 0, y: 0, w: 100, h: 50})", "[46.0, 21.0, 10, 10, \"p\"]"},
    });
}

// A list of arrays and hashes is converted element by element and the receiver is returned. An
// array holding bare values counts as a single primitive and is wrapped in place, so [0, 0, 'a']
// becomes [[0, 0, "a"]].
TEST_F(Primitives, ListConversionMarksEachElementOrTheWholeArray)
{
    RubyVm vm(game_.path().c_str());
    // Hashes in the list are left as the same objects. The nested [[5, 6, 7, 8]] is flattened by
    // its own mark, and the nil row shows that wrapping and flattening combine while nil is kept
    // as an element. A frozen outer array raises even though its inner array is not frozen.
    expect_ruby(vm, {
        {"a = [[0, 0, 10, 10], [5, 5, 10, 10]]; r = a.solids; [r.equal?(a), a, a.map(&:primitive_marker)]",
         "[true, [[0, 0, 10, 10], [5, 5, 10, 10]], [:solid, :solid]]"},
        {"a = [[0, 0, 10, 10, 255, 0, 0]]; a.solids; [a.length, a[0].r]", "[1, 255]"},
        {"a = [0, 0, 'a']; a.labels; [a, a[0].primitive_marker, a[0].text]", "[[[0, 0, \"a\"]], :label, \"a\"]"},
        {"a = [[1, 2, 3, 4], [[5, 6, 7, 8]]]; a.borders; a.map(&:primitive_marker)", "[:border, :border]"},
        {"h = {x: 1}; a = [h, [1, 2, 3, 4]]; a.sprites; [a[0].equal?(h), a[1].primitive_marker]",
         "[true, :sprite]"},
        {"a = [nil, [0, 0, 5, 5], 3.0]; a.lines; a", "[[nil, 0, 0, 5, 5, 3.0]]"},
        {"[[1, 2, 3, 4]].freeze.solids",
         "FrozenError: * ERROR:\n"
         "The primitive function ~solids~ was invoked on array [[1, 2, 3, 4]], which\n"
         "required the invocation of ~mark_as_solid!~ (this function dynamically\n"
         "adds the ~solids~ helper function). This invocation failed because\n"
         "the array is frozen (at some point before this exception, ~Array#freeze~\n"
         "was invoked on this ~Array~ instance).\n"
         "\n"
         "Here's how you can resolve this issue:\n"
         "\n"
         "- Call ~mark_as_solid!~ before freezing the array.\n"
         "\n"
         "OR\n"
         "\n"
         "- Convert the array to a ~Hash~ (primitive functions are not dynamically\n"
         "  added to ~Hash~ and can safely be frozen).\n"},
    });
}

TEST_F(Primitives, UnsupportedReadersRaiseTheirTexts)
{
    RubyVm vm(game_.path().c_str());
    // This is the part of the message that follows the method name. It is pasted into a
    // double-quoted Ruby string below, so it must hold no double quote and no interpolation
    // sequence; its line breaks go in as real ones.
    const std::string triangle_tail = " is not supported, use a ~Hash~.\n"
                                      "~Arrays~ do not support the ability to be interacted with as if it were a "
                                      "triangle. Use a ~Hash~ instead.\n"
                                      "\n"
                                      "Example:\n"
                                      "#+begin_src\n";
    // The snippet is kept in a named string because the row below takes only its c_str() pointer,
    // which has to stay valid while expect_ruby runs.
    const std::string x3 = "begin; [1, 2, 3, 4].x3; rescue => e; [e.class, e.message.start_with?(\"* ERROR: ~Array#x3~" +
                           triangle_tail + "\"), e.message.end_with?(\"end\\n#+end_src\\n\")]; end";
    // Reading z on a frozen array still raises FrozenError, but with the plain message instead of
    // the long help text that x gives. The ambiguity error lists only kinds that own the name:
    // five for a, with rect and point added for to_hash. The half-size readers raise on marked and
    // unmarked arrays alike.
    expect_ruby(vm, {
        {x3.c_str(), "[RuntimeError, true, true]"},
        {"begin; [1, 2, 3, 4].source_y3 = 1; rescue => e; e.message.lines[0]; end",
         "\"* ERROR: ~Array#source_y3=~ is not supported, use a ~Hash~.\\n\""},
        {"begin; [1, 2].y3; rescue => e; e.message.include?('path: \"sprites/square/blue.png\"'); end", "true"},
        {"[1, 2].freeze.x", kFrozenX.c_str()},
        // Constant readers report the frozen Array as Ruby would.
        {"begin; [1, 2].freeze.z; rescue => e; [e.class, e.message.start_with?('* ERROR')]; end",
         "[FrozenError, false]"},
        {"[1, 2, 3, 4].a",
         "RuntimeError: * ERROR:\n"
         "The invocation of :a is ambiguous on [1, 2, 3, 4] [Array, Enumerable].\n"
         "\n"
         "You need first tell me what kind of primitive you're trying to create:\n"
         "\n"
         "self.solid.a\nself.label.a\nself.sprite.a\nself.line.a\nself.border.a\n\n"},
        {"begin; [1, 2, 3, 4].to_hash; rescue => e; e.message.end_with?(\"self.border.to_hash\\n"
         "self.rect.to_hash\\nself.point.to_hash\\n\\n\"); end",
         "true"},
        {"[1, 2, 3, 4].rect.w_half", "RuntimeError: rect.w_half has been deprecated. Use rect.w.half instead."},
        {"[1, 2, 3, 4].height_half", "RuntimeError: rect.height_half has been deprecated. Use rect.h.half instead."},
    });
}

// The switch is checked when an array is marked, not when it is read. A plain x is refused because
// it would have to mark first, while an array marked earlier keeps working.
TEST_F(Primitives, DisablingArrayPrimitivesRefusesNewMarks)
{
    RubyVm vm(game_.path().c_str());
    // Row order matters: $old has to be marked before the flag is set in the same snippet, and the
    // last row clears the flag to show that marking works again at once. The list conversion wraps
    // the refusal in its own message, so the inspected element ends the text with one extra line
    // break.
    expect_ruby(vm, {
        {"$old = [1, 2, 3, 4].solid; $disable_array_primitives = true; nil", "nil"},
        {"[1, 2, 3, 4].solid", kRefused.c_str()},
        {"[1, 2, 3, 4].x", kRefused.c_str()},
        {"[1, 2, 3, 4].mark_as_sprite!", kRefused.c_str()},
        // An Array marked before goes on answering its readers.
        {"[$old.x, $old.w, $old.primitive_marker]", "[1, 3, :solid]"},
        // A list conversion names the element it could not convert.
        {"begin; [[1, 2, 3, 4]].solids; rescue => e; [e.class, e.message.lines[0..2].join, "
         "e.message.include?(\"\\nrespond to  ALL the methods required for that specific marker:\\n\"), "
         "e.message.end_with?(\"the following to a Hash or class-based primitive:\\n[1, 2, 3, 4]\\n\\n\")]; end",
         "[RuntimeError, \"* ERROR:\\nArray#solids\\nFailed to convert [Array, Enumerable] to a primitive.\\n\", "
         "true, true]"},
        {"$disable_array_primitives = false; [1, 2, 3, 4].solid.x", "1"},
    });
}

TEST_F(Primitives, WarningReportsEachCallSiteOnce)
{
    RubyVm vm(game_.path().c_str());
    // Three passes of the loop share one call site and count once; the embedded line break puts
    // the point call on a separate line, giving 2. The lookup starts as nil, so the first report
    // has to create it. The flag is cleared before the snippet ends, but the lookup stays in its
    // global for the next row to examine.
    expect_ruby(vm, {
        {"$warn_array_primitives = true; $warn_array_primitives_caller_lookup = nil; "
         "3.times { [1, 2, 3, 4].solid }\n[1, 2].point\n"
         "n = $warn_array_primitives_caller_lookup.length; $warn_array_primitives = false; n",
         "2"},
        {"$warn_array_primitives_caller_lookup.values.all? { |v| v.is_a?(Array) && !v.empty? }", "true"},
        // Off, nothing is recorded.
        {"$warn_array_primitives_caller_lookup = {}; [5, 6].point; $warn_array_primitives_caller_lookup", "{}"},
    });
}

TEST_F(Primitives, AHashInsideAnArrayPrimitiveIsReportedOnce)
{
    RubyVm vm(game_.path().c_str());
    // The result is dropped on purpose: messages logged up to here must not be counted with those
    // of the snippet.
    take_log_messages();
    // Two arrays of different kinds contain a Hash, so the single report expected below covers the
    // whole run and not each array or kind. Both are still flattened.
    EXPECT_EQ(vm.eval("a = [{x: 1, y: 2}, 3, 4].solid; b = [0, {w: 5, h: 6}].sprite; [a, b]"),
              "[[1, 2, 3, 4], [0, 5, 6]]");
    std::string log;
    for (const std::string &m : take_log_messages()) {
        // The line break keeps neighbouring messages apart, so the searched sentence cannot arise
        // from the end of one and the start of the next.
        log += m + "\n";
    }
    const std::string head = "Array primitive that contains hashes was detected.";
    size_t first = log.find(head);
    // The test has to stop here when nothing was found: npos + 1 wraps to 0, and the next search
    // would start over from the beginning and pass.
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(head, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("to perform a full audit of your codebase."), std::string::npos) << log;
}

// An explicit :primitive_marker wins over everything. Otherwise the keys are tested in a fixed
// precedence: text before path, and x3 before x2, so {x2: 1, x3: 2} is a :solid and not a :line.
// Position alone decides nothing and gives nil.
TEST_F(Primitives, HashesAnswerTheirMarkerFromTheirKeys)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"{text: 'a', path: 'p'}.primitive_marker", ":label"},
        {"{path: 'p'}.primitive_marker", ":sprite"},
        {"{x2: 1, x3: 2}.primitive_marker", ":solid"},
        {"{x2: 1}.primitive_marker", ":line"},
        {"{primitive_marker: :sprite, text: 't'}.primitive_marker", ":sprite"},
        {"{x: 1}.primitive_marker", "nil"},
        {"Object.new.primitive_marker", "nil"},
        {"5.is_a?(ValueType) && 'a'.is_a?(ValueType) && :a.is_a?(ValueType) && true.is_a?(ValueType)", "true"},
        {"nil.is_a?(ValueType)", "false"},
    });
}

// The mixins compute edges from the stored values: with x 5, y 6, w 10 and h 20, right is 15 and
// top is 26. The names x1 and y1 share storage with x and y, so writing either pair changes both.
TEST_F(Primitives, AttributeMixinsKeepTheirValuesInInstanceVariables)
{
    RubyVm vm(game_.path().c_str());
    // PrimSprite is defined in the first row and reused by the next two, so that row must stay
    // first. PrimRect never sets its variables, and right still comes to 7 + 3 = 10 through its
    // methods. Calling attr_sprite on an instance makes that object answer :sprite. In a module
    // body, attr_line includes the mixin into that module and leaves Module itself untouched.
    expect_ruby(vm, {
        {"class PrimSprite; attr_sprite; end; s = PrimSprite.new; s.x = 5; s.y = 6; s.w = 10; s.h = 20; "
         "[s.primitive_marker, s.sprite.equal?(s), s.left, s.right, s.top, s.bottom, s.instance_variable_get(:@w)]",
         "[:sprite, true, 5, 15, 26, 6, 10]"},
        {"s = PrimSprite.new; s.x1 = 3; s.y1 = 4; [s.x, s.y, s.x1, s.y1]", "[3, 4, 3, 4]"},
        {"PrimSprite.new.respond_to?(:scale_quality_enum=) && PrimSprite.new.respond_to?(:a3)", "true"},
        {"(AttrSprite.instance_methods(false) & [:x, :blendmode, :source_x3, :r2]).length", "4"},
        {"class PrimLine; attr_line; end; l = PrimLine.new; l.x1 = 1; l.y1 = 2; l.x2 = 3; "
         "[l.primitive_marker, l.line.equal?(l), l.x, l.y, l.x2]",
         "[:line, true, 1, 2, 3]"},
        {"class PrimLabel; attr_label; end; l = PrimLabel.new; l.text = 'hi'; l.size_px = 30; "
         "[l.primitive_marker, l.text, l.size_px]",
         "[nil, \"hi\", 30]"},
        // Methods stand in where the instance variable is nil.
        {"class PrimRect; attr_rect; def x; 7; end; def w; 3; end; end; r = PrimRect.new; [r.left, r.right]",
         "[7, 10]"},
        {"class PrimLater; end; o = PrimLater.new; o.attr_sprite; [o.primitive_marker, o.attr_sprite]",
         "[:sprite, nil]"},
        {"module PrimMixin; attr_line; end; [PrimMixin.include?(AttrLine), Module.include?(AttrLine)]",
         "[true, false]"},
    });
}

}  // namespace
