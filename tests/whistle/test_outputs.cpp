// The outputs collections in the engine's VM: what `<<`, `push` and
// `concat` accept and how, the generic collections' refusals, background
// colours, render targets, watch labels, the deprecated assignments, and
// through real ticks the per-tick clearing and the pass list.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs Ruby snippets in an engine VM and compares the printed result, or the class and message of
// the error raised, with an expected string. The Outputs tests hand expect_ruby a table of snippet
// and answer; globals and classes that one row defines serve later rows, so the rows depend on
// their order. The OutputsTicks tests instead write a main.rb, drive it with ticks and read back
// what the game recorded in $seen, which shows what the clearing between ticks leaves. The last
// test runs a whole game and checks pixels of its screenshot.
class Outputs : public GameDirTest {};

// The full text expected when a bare Object.new is pushed: the error class, a colon, then the
// message. The ~Object~ in its first sentence is the class of the pushed value, so a row that
// pushes an instance of another class could not reuse this constant unchanged.
const std::string kNotAPrimitive =
    "TypeError: ~Object~ does not look like a rendering primitive.\n\n"
    "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
    "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, or "
    "~:border~.\n"
    "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
    "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
    "- Object must implement ~draw_override~.\n";

// An Array is either one primitive or a wrapper whose members are added one by one, and the rows
// pin which is which. [[1, 2], [3, 4]] is one solid and is stored flattened as [1, 2, 3, 4], while
// [[{x: 1}], [{x: 2}]] is unwrapped down to its two hashes. In [[[0, 0, 1, 1], nil], {x: 3}] the
// nil is dropped at the inner level, which leaves a length of 2.
TEST_F(Outputs, PushingSkipsNothingValuesAndAcceptsPrimitives)
{
    RubyVm vm(game_.path().c_str());
    // The equal? checks matter as much as the lengths: a pushed Hash, flat Array or entity is
    // stored as the same object, so a game that keeps a reference still holds what is drawn. In
    // the counter row, three pushes count 3 although the nil is not stored, and only [1, 2, 3, 4]
    // raises the array count, to 1.
    expect_ruby(vm, {
        {"c = FWX::SpritesOutputsArray.new; c << nil; c << false; c << 5; c << 'a'; c << :s; c << []; "
         "c.push(nil, 2.5); c.length",
         "0"},
        {"h1 = {x: 1}; h2 = {x: 2}; c = FWX::SpritesOutputsArray.new; c << [h1, h2]; "
         "[c.length, c[0].equal?(h1), c[1].equal?(h2)]",
         "[2, true, true]"},
        // An Array of numbers is one primitive, marked with the collection's kind.
        {"a = [10, 20, 30, 40, 255, 0, 0]; c = FWX::SolidsOutputsArray.new; c << a; "
         "[c.length, c[0].equal?(a), a.primitive_marker, a.r]",
         "[1, true, :solid, 255]"},
        {"[[FWX::SolidsOutputsArray, [0, 0, 1, 1]], [FWX::StaticSolidsOutputsArray, [0, 0, 1, 1]], "
         "[FWX::SpritesOutputsArray, [0, 0, 1, 1, 'p']], [FWX::StaticSpritesOutputsArray, [0, 0, 1, 1, 'p']], "
         "[FWX::LabelsOutputsArray, [0, 0, 't']], [FWX::StaticLabelsOutputsArray, [0, 0, 't']], "
         "[FWX::LinesOutputsArray, [0, 0, 1, 1]], [FWX::StaticLinesOutputsArray, [0, 0, 1, 1]], "
         "[FWX::BordersOutputsArray, [0, 0, 1, 1]], [FWX::StaticBordersOutputsArray, [0, 0, 1, 1]]]"
         ".map { |k, a| (k.new << a).length == 1 ? a.primitive_marker : :missing }",
         "[:solid, :solid, :sprite, :sprite, :label, :label, :line, :line, :border, :border]"},
        {"c = FWX::SolidsOutputsArray.new; c << [[1, 2], [3, 4]]; [c.length, c[0], c[0].primitive_marker]",
         "[1, [1, 2, 3, 4], :solid]"},
        {"c = FWX::SolidsOutputsArray.new; c << [[{x: 1}], [{x: 2}]]; c", "[{:x=>1}, {:x=>2}]"},
        {"c = FWX::SolidsOutputsArray.new; c << [[[0, 0, 1, 1], nil], {x: 3}]; [c.length, c[0].primitive_marker]",
         "[2, :solid]"},
        // An Array already marked goes in as it is, whatever the collection.
        {"a = [0, 0, 't'].label; c = FWX::SolidsOutputsArray.new; c << a; [c.length, a.primitive_marker]",
         "[1, :label]"},
        {"class TwoHashes; include Enumerable; def each; yield({x: 1}); yield({x: 2}); end; end; "
         "c = FWX::SpritesOutputsArray.new; c << TwoHashes.new; c",
         "[{:x=>1}, {:x=>2}]"},
        {"o = Object.new; def o.x; 1; end; c = FWX::SpritesOutputsArray.new; c << o; c.length", "1"},
        {"FWX::SpritesOutputsArray.new << Object.new", kNotAPrimitive.c_str()},
        {"class DrawsItself; def draw_override(ffi); end; end; c = FWX::SpritesOutputsArray.new; "
         "c << DrawsItself.new; [c.length, c.resolved?(DrawsItself.new)]",
         "[1, true]"},
        {"OutPoint = Struct.new(:x, :y); c = FWX::SpritesOutputsArray.new; c << OutPoint.new(1, 2); c.length", "1"},
        {"e = FWX::OpenEntity.new; c = FWX::SpritesOutputsArray.new; c << e; c[0].equal?(e)", "true"},
        {"c = FWX::SolidsOutputsArray.new; c.push({x: 1}, [0, 0, 1, 1]).length", "2"},
        {"c = FWX::SolidsOutputsArray.new; r = c.concat([[0, 0, 1, 1], nil, {x: 1}]); "
         "[r.equal?(c), c.length, c[0].primitive_marker]",
         "[true, 2, :solid]"},
        {"c = FWX::SolidsOutputsArray.new; (c << {x: 1}).equal?(c)", "true"},
        {"FWX::SolidsOutputsArray.new + [1]",
         "RuntimeError: * ERROR:\n"
         "~+~ is not supported on an outputs collection: it builds a new Array that is never drawn.\n"
         "Use ~<<~ to add primitives (an Array of primitives adds each of them).\n"},
        {"FWX::OutputsArray.new << [1, 2, 3, 4]",
         "RuntimeError: OutputsArray is an abstract class and must be derived. mark_method must be overridden too."},
        {"$perf_counter_outputs_push_count = 0; $perf_counter_primitive_is_array = 0; "
         "c = FWX::SolidsOutputsArray.new; c << nil; c << [1, 2, 3, 4]; c << {x: 1}; "
         "[$perf_counter_outputs_push_count, $perf_counter_primitive_is_array]",
         "[3, 1]"},
    });
}

// resolved? answers true for a value that can go in as it stands. A marker alone is not enough:
// [1, 2].point answers false where [1, 2, 3, 4].solid answers true, and a plain Array is false
// because it has yet to be marked.
TEST_F(Outputs, ResolvedTellsWhatIsDrawnAsItIs)
{
    RubyVm vm(game_.path().c_str());
    // array_primitive? is the question behind the unwrapping: true means the Array is one
    // primitive, false that its members are separate. [[1, 2], [3, 4]] is therefore true, matching
    // the flattened solid in the push test, and two hashes are false. The two rows that call a
    // method without its argument rescue the error and compare only its class, which keeps the
    // wording of the message out of the test.
    expect_ruby(vm, {
        {"c = FWX::SolidsOutputsArray.new; [c.resolved?({}), c.resolved?(FWX::OpenEntity.new), "
         "c.resolved?([1, 2].point), c.resolved?([1, 2, 3, 4].solid), c.resolved?([1, 2]), c.resolved?(5)]",
         "[true, true, false, true, false, false]"},
        {"begin; FWX::SolidsOutputsArray.new.resolved?; rescue ArgumentError => e; e.class; end", "ArgumentError"},
        {"begin; FWX::SolidsOutputsArray.new.add_dwim; rescue ArgumentError => e; e.class; end", "ArgumentError"},
        {"c = FWX::SolidsOutputsArray.new; [c.array_primitive?([1, 2]), c.array_primitive?([{x: 1}, {x: 2}]), "
         "c.array_primitive?([[1, 2], [3, 4]]), c.array_primitive?([{x: 1}, [1, 2, 3]]), "
         "c.array_primitive?([[1, 2, 3], [4, 5]])]",
         "[true, false, true, true, false]"},
    });
}

// The typed collections can mark a bare Array with their own kind, but these hold mixed kinds and
// have nothing to mark it with, so an unmarked Array raises instead of being guessed at. For an
// Array led by a symbol the advice drops that symbol: [:solid, 0, 0, 10, 10] becomes [0, 0, 10,
// 10].solid and its siblings.
TEST_F(Outputs, GenericCollectionsTakeOnlyArraysThatSayTheirKind)
{
    RubyVm vm(game_.path().c_str());
    // A Hash is taken without a marker, and {path: 'p'} then reports :sprite while {x: 1} reports
    // nil. The missing kind is an error only when resolved? is asked about such a Hash, so pushing
    // {x: 1} succeeds and resolved?({x: 1}) raises. The last row shows that << on the outputs
    // object itself lands in its primitives collection.
    expect_ruby(vm, {
        {"FWX::PrimitivesOutputsArray.new << [1, 2, 3, 4]",
         "RuntimeError: * ERROR:\n"
         "Cannot add [1, 2, 3, 4] to outputs.(primitives|debug|reserved).\n"
         "\n"
         "Auto-guessing the primitive has been deprecated. You need to mark [1, 2, 3, 4] explicitly as a "
         "primitive. To do so, do one of the following:\n"
         "\n"
         "[1, 2, 3, 4].solid\n[1, 2, 3, 4].label\n[1, 2, 3, 4].sprite\n[1, 2, 3, 4].line\n[1, 2, 3, 4].border\n"
         "\n"},
        {"FWX::ReservedOutputsArray.new << [:solid, 0, 0, 10, 10]",
         "RuntimeError: * ERROR:\n"
         "Cannot add [:solid, 0, 0, 10, 10] to outputs.(primitives|debug|reserved).\n"
         "\n"
         "The symbol marker has been deprecated. You need to remove the symbol and instead do the following:\n"
         "\n"
         "[0, 0, 10, 10].solid\n[0, 0, 10, 10].label\n[0, 0, 10, 10].sprite\n[0, 0, 10, 10].line\n"
         "[0, 0, 10, 10].border\n"
         "\n"},
        {"c = FWX::StaticPrimitivesOutputsArray.new; c << [1, 2, 3, 4].solid; c << {x: 1}; "
         "c << [[0, 0, 1, 1].border, {path: 'p'}]; c.map(&:primitive_marker)",
         "[:solid, nil, :border, :sprite]"},
        {"begin; FWX::PrimitivesOutputsArray.new.resolved?({x: 1}); rescue => e; "
         "e.message.end_with?(\"\\n\\nI don't know how to use the above Hash with SDL's FFI. Please\\n"
         "add a method on the object called ~primitive_marker~ that\\n"
         "returns :solid, :sprite, :label, :line, or :border. If the object\\n"
         "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\\n\\n\"); end",
         "true"},
        {"FWX::PrimitivesOutputsArray.new.resolved?({path: 'p'})", "true"},
        {"o = FWX::Outputs.new(args: $args); o << {x: 1}; o << [1, 2, 3, 4].solid; o.primitives.length", "2"},
    });
}

// The setter stores an Array of its own: a Hash becomes its r, g, b values, nil entries are
// dropped, so [1, nil, 3, 4] is kept as [1, 3, 4], and a later mine << 8 does not reach the stored
// colour. Assigning nil or false changes nothing, which is why [5, 6, 7] is still there
// afterwards.
TEST_F(Outputs, BackgroundColourTakesAHashOrAnArrayAndLeavesTheGamesOwnAlone)
{
    RubyVm vm(game_.path().c_str());
    // The rows look at the instance variable because the reader answers [0, 0, 0] in this VM,
    // where no game has been loaded, even while [9, 9, 9, 9] is stored. The long error message is
    // compared by its beginning and its end only. For a render target the message must name
    // args.outputs[:bgtarget], so that the game's author can see which assignment failed.
    expect_ruby(vm, {
        {"$bo = FWX::Outputs.new(args: $args); $bo.background_color = {r: 10, g: 20, b: 30}; "
         "$bo.instance_variable_get(:@background_color)",
         "[10, 20, 30]"},
        {"BG = [1, nil, 3, 4].freeze; $bo.background_color = BG; [BG, $bo.instance_variable_get(:@background_color)]",
         "[[1, nil, 3, 4], [1, 3, 4]]"},
        {"mine = [5, 6, 7]; $bo.background_color = mine; mine << 8; $bo.instance_variable_get(:@background_color)",
         "[5, 6, 7]"},
        {"$bo.background_color = nil; $bo.background_color = false; $bo.instance_variable_get(:@background_color)",
         "[5, 6, 7]"},
        {"$bo.set(background_color: [9, 9, 9, 9]).equal?($bo)", "true"},
        {"$bo.instance_variable_get(:@background_color)", "[9, 9, 9, 9]"},
        // Until the game has loaded the packer is told black, three entries.
        {"$bo.background_color", "[0, 0, 0]"},
        {"begin; $bo.background_color = 5; rescue => e; [e.class, e.message.start_with?(\"* ERROR: Failed to set "
         "background_color for Output.\\nThe ~value~ sent to\\n\\n  args.outputs.background_color=\\n\\nlooks "
         "invalid\\n\\n  5 (Integer)\\n\\n~Outputs#background_color must be an ~Array~ with three or four values "
         "representing the background color's rgba. For example:\\n\\n#+begin_src\\n  "
         "args.outputs.background_color = [255, 0, 0] # red background\\n#+end_src\\n\\n\"), "
         "e.message.end_with?(\"\\n\\n\")]; end",
         "[RuntimeError, true, true]"},
        {"begin; $args.outputs[:bgtarget].background_color = :red; rescue => e; "
         "e.message.include?(\"  args.outputs[:bgtarget].background_color=\\n\"); end",
         "true"},
        // The screen compares colours without their alpha.
        {"t = FWXTopLevelOutputs.new(args: $args); t.background_color = [1, 2, 3, 4]; "
         "t.instance_variable_get(:@background_color_hash)",
         "{:r=>1, :g=>2, :b=>3, :a=>nil}"},
    });
}

// Asking for a target by name creates it on first use and queues it as a pass. The symbol :glow
// and the string 'glow' reach the same object through all three accessors, and the pass list holds
// it once however often it is asked for. It is queued but not yet ready, since nothing has been
// rendered.
TEST_F(Outputs, RenderTargetsArePassesWithTheirOwnDefaults)
{
    RubyVm vm(game_.path().c_str());
    // A new target starts at the screen's 1280 by 720 with a fully transparent background, alpha
    // 0, so what lies behind its sprite shows through. Sizes written through w, h, width, height
    // or set must also appear in data. The $fwx readers accept a nil pass and answer nil, 0, 0 and
    // false, so they can be called without a check first.
    expect_ruby(vm, {
        {"$rt = $args.outputs[:glow]; [$rt.class, $rt.target, $rt.width, $rt.height, $rt.transient, "
         "$rt.clear_before_render, $rt.instance_variable_get(:@background_color)]",
         "[FWX::RenderTargetOutputs, \"glow\", 1280, 720, true, true, [255, 255, 255, 0]]"},
        {"[$args.outputs[:glow].equal?($rt), $args.outputs.render_target('glow').equal?($rt), "
         "$args.render_target(:glow).equal?($rt), $args.passes.count { |p| p.equal?($rt) }]",
         "[true, true, true, 1]"},
        {"$rt.w = 100; $rt.height = 50; [$rt.w, $rt.h, $rt.data[:w], $rt.data[:h]]", "[100, 50, 100, 50]"},
        {"$rt.set(w: 20, h: 30, background_color: [1, 2, 3], clear_before_render: false); "
         "[$rt.data[:w], $rt.data[:h], $rt.clear_before_render, $rt.instance_variable_get(:@background_color)]",
         "[20, 30, false, [1, 2, 3]]"},
        {"$rt.set(clear_before_render: nil).clear_before_render", "false"},
        {"$args.outputs.render_targets.queued?(:glow) && !$args.outputs.render_targets.ready?(:glow)", "true"},
        {"$args.outputs.transient!.transient", "true"},
        {"$fwx.target($rt)", "\"glow\""},
        {"[$fwx.target(nil), $fwx.render_width(nil), $fwx.render_height(nil), $fwx.render_transient(nil)]",
         "[nil, 0, 0, false]"},
        {"[$fwx.render_width($rt), $fwx.render_height($rt), $fwx.render_transient($rt)]", "[20, 30, true]"},
    });
}

// Each line of a pushed String becomes two primitives, the background sprite first and the label
// after it, so the text ends up on top. "one\ntwo" thus gives a length of 4 but a label count of
// 2. A trailing newline counts as well: "a\n" makes a second label with empty text.
TEST_F(Outputs, WatchLabelsStackFromTheTopLeftOverTheirBackgrounds)
{
    RubyVm vm(game_.path().c_str());
    // The stacking position lives in FWX::WatchLabels and not in the collection, so rows that
    // start a new layout call clear first; without it their labels would continue below those of
    // earlier rows. The rows that read $d need the first row's labels. Note the orders: prefab
    // returns the label and then the background, the reverse of how they are stored. A size_px of
    // 30 comes back as size_enum 4 with the original key removed, and a background with its own
    // primitive_marker does not get the default :solid path.
    expect_ruby(vm, {
        {"FWX::WatchLabels.clear; $d = FWX::DebugOutputsArray.new; ($d << \"one\\ntwo\").equal?($d)", "true"},
        {"[$d.length, $d.map(&:primitive_marker), $d[1][:text], $d[3][:text], FWX::WatchLabels.watch_label_count]",
         "[4, [:sprite, :label, :sprite, :label], \"one\", \"two\", 2]"},
        {"b, l = $d[0], $d[1]; [l[:x], b[:x], l[:y] - b[:y], b[:w] > 4, l[:size_enum], l[:anchor_y], "
         "l[:__watch_label_source__], b[:path], b[:a], b[:r]]",
         "[1, 0, 2, true, -3, 0, \"FWX::DebugOutputsArray\", :solid, 200, 255]"},
        // Each label sits one background height below the one before.
        {"b = $d[0]; [$d[1][:y] == 720 - b[:h], $d[3][:y] == 720 - 2 * b[:h]]", "[true, true]"},
        {"FWX::WatchLabels.watch_primitives.length", "4"},
        {"FWX::WatchLabels.clear; d = FWX::DebugOutputsArray.new; d << \"a\\n\"; d.map { |e| e[:text] }.compact",
         "[\"a\", \"\"]"},
        // A full column starts the next one at the top again.
        {"FWX::WatchLabels.clear; d = FWX::DebugOutputsArray.new; 80.times { |i| d << \"line #{i}\" }; "
         "labels = d.select { |e| e[:text] }; second = labels.find { |l| l[:x] > 1 }; "
         "[second.nil?, second && second[:y] == labels[0][:y]]",
         "[false, true]"},
        {"FWX::WatchLabels.clear; l, b = FWX::WatchLabels.prefab(sender: $d, string: 'x', label_style: {size_px: 30}, "
         "background_style: {r: 1}); [l[:size_enum], l.key?(:size_px), l[:anchor_y], b[:path], b[:r]]",
         "[4, false, 0, :solid, 1]"},
        {"FWX::WatchLabels.clear; l, b = FWX::WatchLabels.prefab(sender: $d, string: 'x', "
         "background_style: {primitive_marker: :border}); [b.key?(:path), b[:primitive_marker]]",
         "[false, :border]"},
        {"class WatchMe; def initialize; @a = 1; @b = 'x'; end; end; FWX::WatchLabels.clear; "
         "d = FWX::DebugOutputsArray.new; d.watch_ivars(WatchMe.new); d.map { |e| e[:text] }.compact.sort",
         "[\"@a: 1\", \"@b: x\"]"},
        {"class WatchAttrs; def self.attributes; [:hp]; end; def hp; 3; end; end; FWX::WatchLabels.clear; "
         "d = FWX::DebugOutputsArray.new; d.watch_attrs(WatchAttrs.new); d.watch_attrs(Object.new); "
         "d.watch_ivars(nil); d.map { |e| e[:text] }.compact",
         "[\"hp: 3\"]"},
        {"FWX::WatchLabels.clear; d = FWX::DebugOutputsArray.new; d.watch(nil); d.watch_fps; "
         "t = d.map { |e| e[:text] }.compact; [t[0], t[1].start_with?('FPS: ')]",
         "[\"nil\", true]"},
        {"FWX::WatchLabels.clear; r = FWX::ReservedOutputsArray.new; r.push('x', {x: 1}); r.length", "3"},
        // The static twins do not make labels: a String is a value, not drawn.
        {"c = FWX::StaticDebugOutputsArray.new; c << 'x'; c.length", "0"},
        {"FWX::WatchLabels.clear; o = FWX::Outputs.new(args: $args); o.watch('hi'); o.debug.length", "2"},
    });
}

// The collections are fixed objects that games fill with <<, so replacing one raises and the
// message names the property that was assigned. The constructor makes the same complaint for a
// missing args and for one of the wrong class, such as 5.
TEST_F(Outputs, ReassigningACollectionAndRenamedPropertiesRaise)
{
    RubyVm vm(game_.path().c_str());
    // In the loop over setters the block returns false if an assignment goes through, and it
    // rescues RuntimeError alone. A setter that did not exist would raise NoMethodError, which is
    // not a RuntimeError, so the row would fail rather than count it as a proper refusal.
    expect_ruby(vm, {
        {"$args.outputs.solids = []",
         "RuntimeError: * ERROR:\nThe solids property on outputs no longer supports\n"
         "reassignment. Please use the << operator instead. Or if you need to\n"
         "clear it use the .clear method instead.\n\n"},
        {"begin; $args.outputs.static_triangles = []; rescue => e; e.message.lines[1]; end",
         "\"The static_triangles property on outputs no longer supports\\n\""},
        {"[:sprites=, :lines=, :labels=, :borders=, :primitives=, :reserved=, :static_solids=, :static_sprites=, "
         ":static_lines=, :static_labels=, :static_borders=, :static_primitives=, :static_reserved=]"
         ".all? { |m| begin; $args.outputs.send(m, []); false; rescue RuntimeError; true; end }",
         "true"},
        {"$args.outputs.static_background_color",
         "RuntimeError: * ERROR:\nThe property outputs.static_background_color has been renamed.\n"
         "Use outputs.background_color instead.\n\n"},
        {"$args.outputs.static_background_color = [1, 2, 3]",
         "RuntimeError: * ERROR:\nThe property outputs.static_background_color= has been renamed.\n"
         "Use outputs.background_color= instead.\n\n"},
        {"FWX::Outputs.new",
         "RuntimeError: Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args."},
        {"FWX::Outputs.new(args: 5)",
         "RuntimeError: Outputs.new must pass in an :args named-parameter that is non-nil and is_a? Args."},
    });
}

// Two levels of clearing are told apart on one object: clear_non_static empties solids but leaves
// the one static solid, giving [0, 1], and clear then empties the static collections too,
// static_debug included. The list of serialize keys is exact and ordered, and debug and reserved
// are not in it.
TEST_F(Outputs, ClearEmptiesStaticCollectionsAndSerializeListsThem)
{
    RubyVm vm(game_.path().c_str());
    // The slow motion row sets a counter on the shared $fwx and must put it back to nil before it
    // ends. Left at 2, the next row's clear_draw_primitives would keep the solid and its first 0
    // would turn into 1. That next row also shows that a fresh outputs object has its size only
    // once tick has run.
    expect_ruby(vm, {
        {"o = FWX::Outputs.new(args: $args); o.static_solids << [0, 0, 1, 1]; o.solids << {x: 1}; "
         "o.static_debug << {x: 1, primitive_marker: :solid}; o.clear_non_static; "
         "a = [o.solids.length, o.static_solids.length]; o.clear; a + [o.static_solids.length, "
         "o.static_debug.length]",
         "[0, 1, 0, 0]"},
        {"o = FWX::Outputs.new(args: $args); o.sprites << {x: 1}; o.serialize.keys",
         "[:solids, :sprites, :lines, :labels, :sounds, :borders, :primitives, :static_solids, :static_borders, "
         ":static_sprites, :static_lines, :static_labels, :static_primitives]"},
        {"o = FWX::Outputs.new(args: $args); o.sprites << {x: 1}; o.serialize[:sprites]", "[{:x=>1}]"},
        {"o = FWX::Outputs.new(args: $args); o.a11y[:a] = 1; o.a11y_notification_queue << 1; o.reset; "
         "[o.a11y, o.a11y_notification_queue]",
         "[{}, []]"},
        // While slow motion skips ticks, the last frame's primitives stay; the
        // engine's own reserved ones go.
        {"o = FWX::Outputs.new(args: $args); o.solids << {x: 1}; o.reserved << {x: 1, primitive_marker: :solid}; "
         "$fwx.instance_variable_set(:@slowmo_factor_debounce, 2); $fwx.clear_draw_primitives(o); "
         "$fwx.instance_variable_set(:@slowmo_factor_debounce, nil); [o.solids.length, o.reserved.length, o.width]",
         "[1, 0, nil]"},
        {"o = FWX::Outputs.new(args: $args); o.solids << {x: 1}; $fwx.clear_draw_primitives(o); o.tick; "
         "[o.solids.length, o.width, o.height, o.target]",
         "[0, 1280, 720, nil]"},
    });
}

// Real ticks: the game fills the outputs, the tick chain clears them.
class OutputsTicks : public GameDirTest {};

// The game records the collections before it writes to them, so a row in $seen shows what the
// previous tick left behind. Tick 0 fills everything; tick 1 then finds only the static solid and
// the screenshot request, with the background back at its default [230, 230, 230, 255]. The clear
// in tick 2 comes after the recording and is first seen in tick 3, where the static count drops to
// 0.
TEST_F(OutputsTicks, NonStaticCollectionsLastOneTickStaticOnesUntilCleared)
{
    // The columns of a row are the tick, solids, static_solids, debug, reserved, screenshots, the
    // stored background and the width. The width is nil throughout because the screen has no size
    // while the game's tick runs; it is set again afterwards.
    put_main("$seen = []\n"
             "def tick args\n"
             "  o = args.outputs\n"
             "  t = args.state.tick_count\n"
             "  $seen << [t, o.solids.length, o.static_solids.length, o.debug.length, o.reserved.length,\n"
             "            o.screenshots.length, o.instance_variable_get(:@background_color), o.width]\n"
             "  if t == 0\n"
             "    o.static_solids << [0, 0, 10, 10]\n"
             "    o.solids << { x: 1, y: 1, w: 2, h: 2 }\n"
             "    o.labels << [0, 0, 'hi']\n"
             "    o.background_color = [1, 2, 3]\n"
             "    o.debug << 'hello'\n"
             "    o.reserved << { x: 1, primitive_marker: :solid }\n"
             "    o.screenshots << { x: 0, y: 0, w: 10, h: 10, path: 'shot.png' }\n"
             "  end\n"
             "  o.clear if t == 2\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    // The first call is refused and the second boots: four game ticks.
    ticks(vm, 6);
    // Tick 0's screenshot request survives the clearing before tick 1.
    EXPECT_EQ(vm.eval("$seen"), "[[0, 0, 0, 0, 0, 0, [230, 230, 230, 255], nil], "
                                "[1, 0, 1, 0, 0, 1, [230, 230, 230, 255], nil], "
                                "[2, 0, 1, 0, 0, 0, [230, 230, 230, 255], nil], "
                                "[3, 0, 0, 0, 0, 0, [230, 230, 230, 255], nil]]");
    // After the tick the screen is the one pass, with its size back.
    EXPECT_EQ(vm.eval("p = $fwx.passes; [p.length, p[0].equal?($args.outputs), p[0].width, p[0].height, "
                      "$fwx.target(p[0])]"),
              "[1, true, 1280, 720, nil]");
    // Now that a game has loaded, the reader gives the stored colour with all four entries, not
    // the black of an unloaded engine.
    EXPECT_EQ(vm.eval("$args.outputs.background_color"), "[230, 230, 230, 255]");
}

// A render target keeps its size from tick to tick but loses its non-static sprites, and it is a
// pass only in ticks where the game asks for it. Tick 1 finds 64 by 1999 with no sprites and lists
// glow and other; tick 2 touches no target, so its list is empty.
TEST_F(OutputsTicks, ARenderTargetIsAPassBeforeTheScreenAndKeepsItsSize)
{
    // The height is set twice, to 2000 and then 1999, both above the 1600 that the warning
    // mentions, so the log can show that the second one is not reported again. In tick 1 merely
    // reading the size of :glow is enough to queue it for that tick.
    put_main("$seen = []\n"
             "def tick args\n"
             "  t = args.state.tick_count\n"
             "  if t == 0\n"
             "    args.outputs[:glow].w = 64\n"
             "    args.outputs[:glow].h = 2000\n"
             "    args.outputs[:glow].h = 1999\n"
             "    args.outputs[:glow].sprites << [0, 0, 8, 8, 'p']\n"
             "  elsif t == 1\n"
             "    $seen << [args.outputs[:glow].width, args.outputs[:glow].height, args.outputs[:glow].sprites.length]\n"
             "    args.outputs[:other]\n"
             "  end\n"
             "  $seen << $fwx.passes.map { |p| $fwx.target(p) }\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    // As in the test above, the first two calls go to the refusal and the boot, so three calls run
    // tick 0 only.
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("$fwx.passes.map { |p| [$fwx.target(p), p.width, p.height, p.transient] }"),
              "[[\"glow\", 64, 1999, true], [nil, 1280, 720, nil]]");
    // These two calls run game ticks 1 and 2.
    ticks(vm, 2, 2000);
    // During a tick the screen is not yet in the list; it is appended last.
    EXPECT_EQ(vm.eval("$seen"), "[[\"glow\"], [64, 1999, 0], [\"glow\", \"other\"], []]");
    // The log may split a message into lines: count the one line that names
    // the size.
    std::string log = take_log_text();
    const std::string line = "The render target named ~glow~ has a height of 2000 pixels. This size is larger 1600";
    size_t first = log.find(line);
    // This has to stop the test. With no match first is npos, and first + 1 wraps round to 0, so
    // the search below would again find nothing and pass for the wrong reason.
    ASSERT_NE(first, std::string::npos) << log;
    // A second match would mean that the warning was logged more than once for this height.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("* WARNING: Render target size is above what Android can render."), std::string::npos);
    EXPECT_EQ(log.find("has a height of 1999"), std::string::npos);
}

}  // namespace

// End to end: the engine's own loop packs what the collections hold, the
// renderer draws it, and a screenshot shows it.
namespace {

// The shapes sit side by side with gaps between them, so one pixel can stand for one shape. All
// but the static solid are added again every tick, because they last for one tick. The screenshot
// is taken at tick 10, long after the static solid was added, and the game quits from tick 20,
// which leaves ticks for the file to be written.
const char *kArraysGame =
    "def tick args\n"
    "  n = args.tick_count\n"
    "  args.outputs.background_color = { r: 10, g: 20, b: 30 }\n"
    "  args.outputs.solids << [10, 20, 50, 30, 255, 0, 0]\n"
    "  args.outputs.primitives << [100, 20, 50, 30, 0, 255, 0].solid\n"
    "  args.outputs.static_solids << [200, 20, 50, 30, 0, 0, 255] if n == 0\n"
    "  args.outputs.borders << [[300, 20], [50, 30], 255, 255, 0]\n"
    "  args.outputs.lines << [400, 50, 500, 50, 255, 0, 255]\n"
    "  args.outputs.debug << 'watch me'\n"
    "  rt = args.outputs[:rt]\n"
    "  rt.w = 100\n"
    "  rt.h = 100\n"
    "  rt.background_color = [0, 255, 255, 255]\n"
    "  args.outputs.sprites << [600, 20, 40, 40, :rt]\n"
    "  if n == 10\n"
    "    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shots/arrays.png', a: 255 }\n"
    "  end\n"
    "  $fwx.request_quit if n >= 20\n"
    "end\n";

// Unlike the tests above, this one uses no fixture and no VM of its own: the game runs from an
// install and the results are its exit code and the PNG it leaves in its own directory.
TEST(OutputsRun, ArrayPrimitivesTheBackgroundAndARenderTargetReachTheScreen)
{
    Install install;
    ASSERT_TRUE(install.put("arrays/app/main.rb", kArraysGame));
    GameRun run = install.run({"arrays"}, 60);
    // The game's output is attached to the failure, since a Ruby error in the game would otherwise
    // show up only as a bad exit code.
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Png png;
    ASSERT_TRUE(decode_png(install.path("arrays/shots/arrays.png"), &png)) << run.out;
    // The size must be right before any pixel is read, because the rows below are worked out from
    // a height of 720.
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Opaque fills are exact; rows count from the top (y 20 .. 49 is rows 670 .. 699).
    const Rgba background{10, 20, 30, 255};
    // No shape covers this point, so it shows the colour given as a Hash without alpha, drawn
    // opaque.
    EXPECT_EQ(png.at(640, 400), background);
    EXPECT_EQ(png.at(35, 685), (Rgba{255, 0, 0, 255}));
    // The red solid begins at x 10, so x 9 is the last column outside it; a fill shifted or
    // widened by one pixel to the left fails here.
    EXPECT_EQ(png.at(9, 685), background);
    EXPECT_EQ(png.at(125, 685), (Rgba{0, 255, 0, 255}));
    // The static solid was added on tick 0 only and is still drawn on tick 10.
    EXPECT_EQ(png.at(225, 685), (Rgba{0, 0, 255, 255}));
    // The border, from nested pairs: its left edge, and its inside left clear.
    EXPECT_EQ(png.at(300, 685), (Rgba{255, 255, 0, 255}));
    // Column 325 is the middle of the border's 300 to 349, so a border drawn as a filled rectangle
    // would show yellow here.
    EXPECT_EQ(png.at(325, 685), background);
    // The line at y 50 is looked for in row 720 - 50 = 670, at the middle of its length. A fill
    // whose lowest pixel is y 50 would start one row higher, at 669.
    EXPECT_EQ(png.at(450, 670), (Rgba{255, 0, 255, 255}));
    // The render target, cleared to its own colour and drawn as a sprite.
    EXPECT_EQ(png.at(620, 680), (Rgba{0, 255, 255, 255}));
    // The watch label's light background at the top left (blended: loose).
    Rgba watch = png.at(3, 4);
    // The label's background has red 255 and alpha 200, so over a red of 10 it blends to about
    // 202. The limit of 150 leaves room for rounding and text, yet stays far above the bare
    // background.
    EXPECT_GT(watch.r, 150) << watch;
    // The bare background has a blue of only 30, so this also fails if the label is not drawn.
    EXPECT_GT(watch.b, 150) << watch;
}

} // namespace
