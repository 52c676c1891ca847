// The runtime's additions to Hash, Array, String and Symbol, run in the
// engine's VM: Hash kinds, edges, merges, copies and pretty text, the
// deprecated kind readers and their warning; Array's replaced map, reject
// and +, product, 2D maps, sums and the removed names' texts; String
// wrapping, indenting, padding and line anchors; Symbol's text questions;
// raise_with_caller; and the guarded aliases, which survive loading the
// sources again.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Adds a suite name and nothing else to GameDirTest. The tests construct their own RubyVm on
// game_.path() as a local, so the Ruby globals and classes that one test defines are gone when its
// VM goes out of scope.
class CoreExt : public GameDirTest {};

// Climbs two levels from the games directory that the build passes in, so it works as long as that
// directory lies two levels below the folder holding whistle/. The caller checks for an empty
// result, because an empty source would still evaluate without an error.
std::string engine_source(const char *name)
{
    // The macro's text becomes a std::string first, because the + operators that follow need a
    // string object on the left and cannot join plain character pointers.
    return read_file(std::string(FWH_TEST_GAMES_DIR) + "/../../whistle/" + name);
}

// The log message that holds `needle`, or "" when none does.
std::string message_with(const std::vector<std::string> &messages, const std::string &needle)
{
    // The earliest match wins when several messages hold the needle. The tests also compare the
    // result with "" to show that nothing was logged, so the empty answer has to keep meaning "no
    // match".
    for (const std::string &m : messages) {
        if (contains(m, needle)) {
            return m;
        }
    }
    return "";
}

// Without a newline, find gives npos and substr then returns the whole text. A message that was
// not found ("") therefore gives "", and the comparison fails with readable output instead of
// throwing.
std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// Starts with "RuntimeError: " because eval answers an uncaught exception as its class, a colon
// and its message. The lone "5" is the refused operand, so the text fits `[1] + 5` and no other
// operand. Two tests share it: the one for + and the one that loads the sources again.
const std::string kPlusInteger =
    "RuntimeError: * ERROR:\n"
    "Integer doesn't look like an Array.\n"
    "\n"
    "5\n"
    "\n"
    "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) Integer). Did you mean "
    "to use << instead of :+? The :<< function adds a single item, while the :+ function adds multiple items and "
    "expects an Array.\n"
    "\n";

// Kept as a std::string at namespace scope so that the pointer from c_str() stays valid while the
// case list that holds it is in use.
const std::string kAnyIntersectsRect = "RuntimeError: * ERROR:\n"
                                       "~Array#any_intersects_rect?~ (with an \"s\") has been removed.\n"
                                       "Use ~Array#any_intersect_rect?~ instead (remove the \"s\").\n"
                                       "\n"
                                       "* NOTE:\n"
                                       "Ruby's naming convention is to *never* include the \"s\" for\n"
                                       "interrogative method names (methods that end with a ?). It\n"
                                       "doesn't sound grammatically correct, but that has been the\n"
                                       "rule for a long time (and why intersects_rect? has been deprecated).\n";

// The message itself begins with a newline, so the first line of the answer is just the class
// name. The test of the other removed names depends on the same shape when it cuts out the second
// line.
const std::string kSolidBang = "RuntimeError: \n"
                               "* INFO: ~Array#solid!~ isn't supported.\n"
                               "~Array~ does not support the new ~solid!~ function. You'll need to convert this "
                               "array to a ~Hash~ first.\n"
                               "Here's an example of how you'd perform this conversion:\n"
                               "#+begin_src ruby\n"
                               "  def tick args\n"
                               "    args.outputs.primitives << [100, 100, 80, 80, 255, 0, 0].solid!\n"
                               "  end\n"
                               "#+end_src\n"
                               "#+begin_src ruby\n"
                               "  def tick args\n"
                               "    args.outputs.primitives << { x: 100, y: 100, w: 80, h: 80, r: 255, g: 0, b: 0 "
                               "}.solid!\n"
                               "  end\n"
                               "#+end_src\n";

} // namespace

// Hash

TEST_F(CoreExt, HashPrimitiveMarkerComesFromItsKeysInOrder)
{
    RubyVm vm(game_.path().c_str());
    // The cases fix a precedence among the keys: text before path, path before x3 and x2, x3
    // before x2. In `{ x2: 1, x3: 1 }` x2 was inserted first and the answer is still :solid, so
    // the order of the checks decides and not the order of insertion.
    expect_ruby(vm, {
        {"{ text: 'a', path: 'p' }.primitive_marker", ":label"},
        {"{ path: 'p', x3: 1, x2: 1 }.primitive_marker", ":sprite"},
        {"{ x2: 1, x3: 1 }.primitive_marker", ":solid"},
        {"{ x2: 1 }.primitive_marker", ":line"},
        {"{ primitive_marker: :sprite, text: 'a' }.primitive_marker", ":sprite"},
        // An explicit marker wins even when it is nil.
        {"{ primitive_marker: nil, text: 'a' }.primitive_marker", "nil"},
        {"{ x: 1 }.primitive_marker", "nil"},
        {"{}.primitive_marker", "nil"},
    });
}

TEST_F(CoreExt, HashKindsMarkInPlaceOrMakeANewHash)
{
    RubyVm vm(game_.path().c_str());
    // The bang forms change the receiver and return it, while the to_ forms leave it alone. That
    // is why border!, line! and sprite! on one h give :sprite three times: the array holds the
    // same Hash three times, and its marker is read after the last call. Passing nil as the extra
    // keys counts as passing none.
    expect_ruby(vm, {
        {"h = { x: 1 }; [h.label!.equal?(h), h]", "[true, {:x=>1, :primitive_marker=>:label}]"},
        {"h = { x: 1 }; [h.solid!(r: 5).equal?(h), h]", "[true, {:x=>1, :primitive_marker=>:solid, :r=>5}]"},
        {"h = { x: 1 }; [h.border!, h.line!, h.sprite!].map(&:primitive_marker)", "[:sprite, :sprite, :sprite]"},
        {"h = { x: 1 }; l = h.to_label; [l, h, l.equal?(h)]",
         "[{:x=>1, :primitive_marker=>:label}, {:x=>1}, false]"},
        {"{ x: 1 }.to_sprite(path: 'p')", "{:x=>1, :primitive_marker=>:sprite, :path=>\"p\"}"},
        {"{ x: 1 }.to_solid(nil)", "{:x=>1, :primitive_marker=>:solid}"},
        // extra's marker wins: it is merged last.
        {"{ x: 1 }.to_border(primitive_marker: :line).primitive_marker", ":line"},
        {"[{}.to_solid, {}.to_border, {}.to_line].map(&:primitive_marker)", "[:solid, :border, :line]"},
        {"h = {}; [h.serialize, h.to_hash, h.as_hash].all? { |o| o.equal?(h) }", "true"},
        {"h = { a: 1 }; [h.clear!.equal?(h), h]", "[true, {}]"},
    });
}

TEST_F(CoreExt, HashEdgesAndRects)
{
    RubyVm vm(game_.path().c_str());
    // A stored key beats the computed edge, so right is 99 although x + w is 15, and a missing
    // operand gives nil rather than an error. anchor_rect moves the origin back by a share of the
    // size: 10 - 0.5 * 4 = 8.0 and 20 - 0.5 * 8 = 16.0, in a new Hash. For rect, x and y alone do
    // not count as a rectangle.
    expect_ruby(vm, {
        {"{ x: 10, w: 5 }.right", "15"},
        {"{ x: 10 }.right", "nil"},
        {"{ x: 10, w: 5, right: 99 }.right", "99"},
        {"{ y: 3, h: 4 }.top", "7"},
        {"{ y: 3 }.top", "nil"},
        {"{ x: 4 }.left", "4"},
        {"{ w: 4 }.left", "nil"},
        {"{ left: 1, x: 4 }.left", "1"},
        {"{ y: 6 }.bottom", "6"},
        {"{}.bottom", "nil"},
        {"{ x: 10, y: 20, w: 4, h: 8 }.anchor_rect(0.5, 0.5)", "{:x=>8.0, :y=>16.0, :w=>4, :h=>8}"},
        {"h = { x: 10, y: 20, w: 4, h: 8 }; h.anchor_rect(1, 0); h", "{:x=>10, :y=>20, :w=>4, :h=>8}"},
        {"{ x: 1, y: 2 }.rect_shift_right(3)", "{:x=>4, :y=>2}"},
        {"{ x: 1, y: 2 }.rect_shift_up(3)", "{:x=>1, :y=>5}"},
        {"{ rect: :r, w: 1 }.rect", ":r"},
        {"h = { h: 1 }; h.rect.equal?(h)", "true"},
        {"{ x: 1, y: 1 }.rect", "nil"},
    });
}

TEST_F(CoreExt, HashMergeTakesAnythingAnsweringAsHash)
{
    RubyVm vm(game_.path().c_str());
    // A plain Object with a single added method: it is no Hash, so a merge can succeed only by
    // asking it for as_hash. It sits in a global so that the cases evaluated afterwards can reach
    // it.
    vm.eval("$o = Object.new; def $o.as_hash; { b: 2 }; end");
    // The block receives the key, the receiver's value and the other value, so 1 + 5 gives 6. `<<`
    // merges into its left side and `>>` into its right side, and both return the Hash they
    // changed. The two TypeError texts differ, which shows whether the replacement or the
    // interpreter's own merge did the refusing.
    expect_ruby(vm, {
        {"{ a: 1 }.merge($o)", "{:a=>1, :b=>2}"},
        {"h = { a: 1 }; [h.merge!($o).equal?(h), h]", "[true, {:a=>1, :b=>2}]"},
        {"{ a: 1 }.merge(a: 2, c: 3)", "{:a=>2, :c=>3}"},
        {"{ a: 1, b: 1 }.merge({ b: 5 }) { |k, mine, theirs| mine + theirs }", "{:a=>1, :b=>6}"},
        {"{ b: 1 }.merge($o) { |k, mine, theirs| [k, mine, theirs] }", "{:b=>[:b, 1, 2]}"},
        {"h = { a: 1 }; h.merge(b: 2); h", "{:a=>1}"},
        {"begin; { a: 1 }.merge(5); rescue => e; [e.class, e.message.lines.first]; end",
         "[TypeError, \"no implicit conversion of Integer into Hash\"]"},
        {"h = { a: 1 }; [(h << { b: 2 }).equal?(h), h]", "[true, {:a=>1, :b=>2}]"},
        {"o = { z: 0 }; [({ a: 1 } >> o).equal?(o), o]", "[true, {:z=>0, :a=>1}]"},
        // The interpreter's merge stays reachable and still refuses non-Hashes.
        {"{ a: 1 }.__original_merge__(5)", "TypeError: Hash required (Integer given)"},
    });
}

TEST_F(CoreExt, HashIntoAHashLetsTheReceiverWin)
{
    RubyVm vm(game_.path().c_str());
    // The key order of the result shows how it is built: o's entries come first (b, c), then the
    // receiver's are laid over them, so b turns from 9 into 2 in its old place and a is appended.
    // The argument stays as it was.
    expect_ruby(vm, {
        {"o = { b: 9, c: 3 }; r = { a: 1, b: 2 }.into(o); [r, o, r.equal?(o)]",
         "[{:b=>2, :c=>3, :a=>1}, {:b=>9, :c=>3}, false]"},
    });
}

TEST_F(CoreExt, HashCopyIsDeep)
{
    RubyVm vm(game_.path().c_str());
    // Covers a Hash inside an Array inside a Hash, a String value and an Array used as a key. The
    // originals stay in globals because the cases compare object identity, which a printed value
    // cannot show.
    vm.eval("$s = 'text'; $k = [1]; $h = { a: [1, { b: [2] }], c: { d: $s }, $k => 1 }; $c = $h.copy");
    // The order matters: `$c == $h` has to run before the case that appends 3 to the copy's inner
    // array, since the two differ from then on. `keys[2]` relies on insertion order, where $k
    // comes after :a and :c. Copying an instance of a subclass gives a plain Hash.
    expect_ruby(vm, {
        {"$c == $h", "true"},
        {"[$c.equal?($h), $c[:a].equal?($h[:a]), $c[:a][1].equal?($h[:a][1]), "
         "$c[:a][1][:b].equal?($h[:a][1][:b]), $c[:c].equal?($h[:c])]",
         "[false, false, false, false, false]"},
        // Keys are copied too; values that are not collections are shared.
        {"$c.keys[2] == $k && !$c.keys[2].equal?($k)", "true"},
        {"$c[:c][:d].equal?($s)", "true"},
        {"$c[:a][1][:b] << 3; $h[:a][1][:b]", "[2]"},
        {"class SubHash < Hash; end; s = SubHash.new; s[:a] = 1; s.copy.class", "Hash"},
        {"[[1, [2]], { a: 1 }].copy", "[[1, [2]], {:a=>1}]"},
        {"a = [[1]]; a.copy[0].equal?(a[0])", "false"},
    });
}

TEST_F(CoreExt, HashPrettyFormat)
{
    RubyVm vm(game_.path().c_str());
    // The answers are inspected Strings, so `\\n` here stands for the two characters that inspect
    // prints for one newline. The first pair is indented by two pad characters and the later ones
    // by four; with '-' as the pad, the nested pair has ten dashes before it and its closing brace
    // eight.
    expect_ruby(vm, {
        {"{ a: 1 }.pretty_format", "\"{\\n  :a => 1\\n}\""},
        {"Hash.pretty_format({ a: 1 })", "\"{\\n  :a => 1\\n}\""},
        {"Hash.pretty_format({ 'k' => 'v', 1 => nil, s: :t, f: false })",
         "\"{\\n  \\\"k\\\" => \\\"v\\\",\\n    1 => nil,\\n    :s => :t,\\n    :f => false\\n}\""},
        {"{ a: { b: 1 } }.pretty_format('-')", "\"{\\n--:a => {\\n----------:b => 1\\n--------}\\n}\""},
        {"{}.pretty_format", "\"{\\n\\n}\""},
    });
}

TEST_F(CoreExt, HashMapAndEach2d)
{
    RubyVm vm(game_.path().c_str());
    // An outer value of nil or false is passed over, so b adds no rows and `{ a: false }` maps to
    // an empty Array without running the block. each_2d hands its block the same triples, but here
    // its own value is [], which is why the triples are collected in r.
    expect_ruby(vm, {
        {"{ a: { x: 1, y: 2 }, b: nil, c: { z: 3 } }.map_2d { |k, ik, iv| [k, ik, iv] }",
         "[[:a, :x, 1], [:a, :y, 2], [:c, :z, 3]]"},
        {"{ a: false }.map_2d { |*a| a }", "[]"},
        {"r = []; [{ a: { x: 1 }, b: { y: 2 } }.each_2d { |k, ik, iv| r << [k, ik, iv] }, r]",
         "[[], [[:a, :x, 1], [:b, :y, 2]]]"},
    });
}

TEST_F(CoreExt, DeprecatedKindReadersKeepDataOrMarkWithOneWarning)
{
    RubyVm vm(game_.path().c_str());
    // Drops whatever the boot logged, so that the searches below see the messages of the calls
    // under test and no others.
    take_log_messages();
    // When the Hash holds a key of that name, the reader gives back its value and logs nothing.
    // The key's presence decides, as the stored nil shows.
    EXPECT_EQ(vm.eval("{ solid: 3 }.solid"), "3");
    EXPECT_EQ(vm.eval("{ label: nil }.label"), "nil");
    EXPECT_EQ(message_with(take_log_messages(), "deprecated"), "");

    // Without the key the reader acts like solid!: it marks the receiver itself and returns it,
    // this time with the warning.
    EXPECT_EQ(vm.eval("h = { x: 1 }; [h.solid.equal?(h), h]"), "[true, {:x=>1, :primitive_marker=>:solid}]");
    // Taken once and kept, because two searches need the same messages and a second take would no
    // longer return them.
    std::vector<std::string> logged = take_log_messages();
    std::string warning = message_with(logged, "~Hash#solid~");
    EXPECT_EQ(first_line(warning),
              "* WARNING: ~Hash#solid~ is deprecated becuase it's poorly named. Use ~Hash#solid!~ instead.");
    // The warning also names the calling place, so fixed fragments are looked for instead of
    // comparing the whole text. "*** (test):" is the frame of the evaluated code.
    for (const char *part : {"** Option 1: ~:solid! &OPTIONAL additional_keys_to_merge~\n",
                             "** Option 2: ~:to_solid &OPTIONAL additional_keys_to_merge~\n"
                             "This will return a new ~Hash~ leaving the original *untouched*.\n"
                             "** Caller:\n"
                             "If you decide to fix this error now, you can run ~Log.reset~ to invalidate this "
                             "warning\nand be notified of other places you're using this function.\n*** ",
                             "#+begin_src ruby\n", "**** Before\n", "**** After\n", "*** (test):"}) {
        EXPECT_TRUE(contains(warning, part)) << part << "\nin\n" << warning;
    }
    EXPECT_NE(message_with(logged, "[Message ID: [:consider_solid!]]"), "");

    // Once per name: a second Hash is marked without a second warning.
    EXPECT_EQ(vm.eval("{ y: 1 }.solid.primitive_marker"), ":solid");
    EXPECT_EQ(message_with(take_log_messages(), "deprecated"), "");
    // The once-only rule holds for each kind separately: solid has already warned by now, and the
    // first use of sprite still does.
    EXPECT_EQ(vm.eval("{ y: 1 }.sprite.primitive_marker"), ":sprite");
    EXPECT_EQ(first_line(message_with(take_log_messages(), "deprecated")),
              "* WARNING: ~Hash#sprite~ is deprecated becuase it's poorly named. Use ~Hash#sprite!~ instead.");
    // The module is expected in two places, among the ancestors of Hash for its instances and on
    // the Hash object itself for calls made on the class.
    EXPECT_EQ(vm.eval("[Hash.include?(HashDeprecated), Hash.is_a?(HashDeprecated)]"),
              "[true, true]");
}

// Array

TEST_F(CoreExt, ArrayMapAndRejectRunTheirOwnLoop)
{
    RubyVm vm(game_.path().c_str());
    // Trace of `a.map { |e| a.pop; e }` on [1, 2, 3]: index 0 reads 1 and 3 is popped, index 1
    // reads 2 and 2 is popped, index 2 is now past the end and reads nil. break and return inside
    // a block have to leave the loop at once, with their value as the result. Without a block an
    // Enumerator comes back. reject_false drops nil as well as false.
    expect_ruby(vm, {
        {"[1, 2, 3].map { |e| e * 2 }", "[2, 4, 6]"},
        {"[[1, 2], [3, 4]].map { |a, b| a + b }", "[3, 7]"},
        {"%w[a b].map(&:upcase)", "[\"A\", \"B\"]"},
        // The length is taken once: a shrinking array reads nil past its end,
        // a growing one is not walked further.
        {"a = [1, 2, 3]; a.map { |e| a.pop; e }", "[1, 2, nil]"},
        {"a = [1, 2]; a.map { |e| a << 0; e }", "[1, 2]"},
        {"[1, 2, 3].map { |x| break 7 if x == 2; x }", "7"},
        {"def leave_map; [1, 2, 3].map { |x| return 9 if x == 2; x }; end; leave_map", "9"},
        {"[1, 2].map.class", "Enumerator"},
        {"[1, 2].map.with_index(1) { |e, i| e * i }", "[1, 4]"},
        {"[1, nil, 2, false].reject { |e| !e }", "[1, 2]"},
        {"a = [1, 2, 3]; a.reject { |e| a.pop; false }", "[1, 2, nil]"},
        {"def leave_reject; [1, 2].reject { return :out }; end; leave_reject", ":out"},
        {"[1, 2, 3].reject.class", "Enumerator"},
        {"[1, 2, 3].reject.each { |e| e == 2 }", "[1, 3]"},
        {"[1, 2, 3].__original_reject__ { |e| e == 1 }", "[2, 3]"},
        {"Array.reject_nil([1, nil, false])", "[1, false]"},
        {"Array.reject_falsey([1, nil, false])", "[1]"},
        {"[nil, 1].reject_nil", "[1]"},
        {"[false, nil, 1].reject_false", "[1]"},
        {"[false, nil, 1].reject_falsey", "[1]"},
        {"%w[a b].map_with_index { |e, i| \"#{e}#{i}\" }", "[\"a0\", \"b1\"]"},
        {"%w[a b].map_with_index(1).each { |e, i| \"#{e}#{i}\" }", "[\"a1\", \"b2\"]"},
        {"a = [1, 2, 3]; a.map_with_index { |e, i| a.pop; [e, i] }", "[[1, 0], [2, 1], [nil, 2]]"},
    });
}

TEST_F(CoreExt, ArrayPlusTakesEnumerablesAndRefusesTheRest)
{
    RubyVm vm(game_.path().c_str());
    // The right side is walked as an enumerable, so a Hash contributes its pairs and `{ a: 2 }`
    // arrives as [:a, 2]. The receiver is not modified. For nil just the first two lines are
    // compared, enough to see the class name in the message.
    expect_ruby(vm, {
        {"[1] + [2, 3]", "[1, 2, 3]"},
        {"[1] + (2..4)", "[1, 2, 3, 4]"},
        {"[1] + { a: 2 }", "[1, [:a, 2]]"},
        {"a = [1]; a + [2]; a", "[1]"},
        {"[1] + 5", kPlusInteger.c_str()},
        {"begin; [1] + nil; rescue => e; e.message.lines[0..1].join; end",
         "\"* ERROR:\\nNilClass doesn't look like an Array.\\n\""},
        {"[1].__original_add__([2])", "[1, 2]"},
    });
}

TEST_F(CoreExt, ArrayProduct)
{
    RubyVm vm(game_.path().c_str());
    // Without an argument the array is paired with itself. A block also gets the last element of
    // each array, so the first call for [1, 2] and [3, 4] yields 1, 3, 2, 4. Block results are
    // flattened completely: `[[x, [y]]]` ends up as the bare numbers 1, 3, 2, 3.
    expect_ruby(vm, {
        {"[1, 2].product([3])", "[[1, 3], [2, 3]]"},
        {"[1, 2].product", "[[1, 1], [1, 2], [2, 1], [2, 2]]"},
        {"[1, 2].product(3..4)", "[[1, 3], [1, 4], [2, 3], [2, 4]]"},
        {"[1, 2].product([3, 4]) { |x, y, la, lo| [x, y, la, lo] }",
         "[1, 3, 2, 4, 1, 4, 2, 4, 2, 3, 2, 4, 2, 4, 2, 4]"},
        {"[1, 2].product([3]) { |x, y| [[x, [y]]] }", "[1, 3, 2, 3]"},
        {"[1, 2].product { |x, y| x * y }", "[1, 2, 2, 4]"},
        {"[].product([1])", "[]"},
        // Two or more others: the interpreter's product of all of them.
        {"[1, 2].product([3], [4, 5])", "[[1, 3, 4], [1, 3, 5], [2, 3, 4], [2, 3, 5]]"},
    });
}

TEST_F(CoreExt, ArrayTwoDimensionalMapsSumsAndSmallHelpers)
{
    RubyVm vm(game_.path().c_str());
    // In the push and pop case the array grows to [0, 1, 2], then loses 2 and 0. The result names
    // a twice and both places show [1], because they are one object printed after the pops. An odd
    // count leaves a short last pair, [5]. The 2D maps pass row, column and value.
    expect_ruby(vm, {
        {"[[1, 2], [3]].map_2d { |i, j, v| [i, j, v] }", "[[0, 0, 1], [0, 1, 2], [1, 0, 3]]"},
        {"[[1, 2], [3, 4]].filter_map_2d { |i, j, v| v if v % 2 == 0 }", "[2, 4]"},
        {"[[nil, false]].filter_map_2d { |i, j, v| v }", "[]"},
        {"[1, 2, 3].sum", "6"},
        {"[1, 2, 3].sum { |x| x * 2 }", "12"},
        {"[].sum", "0"},
        {"[1.5, 2].sum", "3.5"},
        {"[].sample", "nil"},
        {"[4].sample", "4"},
        {"[1, 2, 3].rest", "[2, 3]"},
        {"[1].rest", "[]"},
        {"[1, 2, 3].second", "2"},
        {"[1, 2, 3].third", "3"},
        {"[1].third", "nil"},
        {"[1, 2].include_any?(5, 2)", "true"},
        {"[1, 2].include_any?(5, 6)", "false"},
        {"[1, 2].include_any?", "false"},
        {"[1, 2, 3, 4, 5].to_a_pairs", "[[1, 2], [3, 4], [5]]"},
        {"[[:a, 1], [:b, 2]].pairs_to_hash", "{:a=>1, :b=>2}"},
        {"a = []; a.serialize.equal?(a)", "true"},
        {"a = [1]; a.push_back(2); a.push_front(0); [a, a.pop_back, a.pop_front, a]", "[[1], 2, 0, [1]]"},
        {"[{ x: 0, y: 0, w: 10, h: 10 }, { x: 50, y: 50, w: 1, h: 1 }].any_intersect_rect?({ x: 5, y: 5, w: 1, h: 1 })",
         "true"},
        {"[{ x: 50, y: 50, w: 1, h: 1 }].any_intersect_rect?({ x: 5, y: 5, w: 1, h: 1 })", "false"},
    });
}

TEST_F(CoreExt, ArrayRemovedNamesRaiseTheirGuidance)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"[].any_intersects_rect?({ x: 0, y: 0, w: 1, h: 1 })", kAnyIntersectsRect.c_str()},
        {"[1].solid!", kSolidBang.c_str()},
    });
    for (const char *name : {"triangle", "sprite", "label", "line", "border"}) {
        std::string got = vm.eval(std::string("[1].") + name + "!(r: 1)");
        // "RuntimeError: " is 14 characters long, so the message's leading newline is at index 14
        // and the star at 15. Searching from 16 skips that newline and finds the end of the second
        // line.
        EXPECT_EQ(got.substr(0, got.find('\n', 16)),
                  std::string("RuntimeError: \n* INFO: ~Array#") + name + "!~ isn't supported.")
            << got;
        EXPECT_TRUE(contains(got, std::string("~Array~ does not support the new ~") + name + "!~ function.")) << got;
        // Two code samples are expected in the guidance, one with the Array form and one with the
        // Hash form.
        EXPECT_EQ(count_of(got, "#+begin_src ruby\n"), 2) << got;
    }
}

TEST_F(CoreExt, ArrayValueOfTheMixinForwardsToAtAfterOneWarning)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // Array's own native value answers first; the mixin's is reached through it.
    EXPECT_EQ(vm.eval("ArrayDeprecated.instance_method(:value).bind([7, 8]).call(1)"), "8");
    std::string warning = message_with(take_log_messages(), "~Array#value~");
    EXPECT_EQ(warning, "* WARNING:\n~Array#value~ has been deprecated. Use ~Array#at~.");
    EXPECT_EQ(vm.eval("ArrayDeprecated.instance_method(:value).bind([7, 8]).call(0)"), "7");
    EXPECT_EQ(message_with(take_log_messages(), "~Array#value~"), "");
    EXPECT_EQ(vm.eval("Array.include?(ArrayDeprecated) && Array.include?(FWX::Primitive::ConversionCapabilities)"),
              "true");
}

// String and Symbol

TEST_F(CoreExt, StringLineAnchors)
{
    RubyVm vm(game_.path().c_str());
    // For n lines the anchors start at 1 - n / 2.0 and rise by 1: three lines give 1 - 1.5 = -0.5,
    // then 0.5 and 1.5. The count is made an integer first, so 2.9 counts as 2 and '3' as 3.
    expect_ruby(vm, {
        {"String.line_anchors(0)", "[]"},
        {"String.line_anchors(1)", "[0.5]"},
        {"String.line_anchors(2)", "[0.0, 1.0]"},
        {"String.line_anchors(3)", "[-0.5, 0.5, 1.5]"},
        {"String.line_anchors(4)", "[-1.0, 0.0, 1.0, 2.0]"},
        {"String.line_anchors(5)", "[-1.5, -0.5, 0.5, 1.5, 2.5]"},
        {"String.line_anchors(2.9)", "[0.0, 1.0]"},
        {"String.line_anchors('3')", "[-0.5, 0.5, 1.5]"},
    });
}

TEST_F(CoreExt, StringWrappedLines)
{
    RubyVm vm(game_.path().c_str());
    // The limit does not count the newline added to each line: "abcd efgh" has 9 characters and
    // fits at 9. At 10, "aaa bbb" stays alone because adding " ccc" would make 11. 'a  b  c'
    // splits into a, "", b, "", c; at 4 "a  b" is full, so the second empty word opens the next
    // line and gives " c". wrap joins the lines without a final newline.
    expect_ruby(vm, {
        // 30 characters at 10: lines of at most 10, the 13-letter word whole.
        {"'aaa bbb ccc ddddddddddddd eeee'.length", "30"},
        {"'aaa bbb ccc ddddddddddddd eeee'.wrapped_lines(10)",
         "[\"aaa bbb\\n\", \"ccc\\n\", \"ddddddddddddd\\n\", \"eeee\\n\"]"},
        {"String.wrapped_lines('aaa bbb ccc ddddddddddddd eeee', 10)",
         "[\"aaa bbb\\n\", \"ccc\\n\", \"ddddddddddddd\\n\", \"eeee\\n\"]"},
        // Runs of spaces give empty words, each taking its own space.
        {"'ab  cd'.wrapped_lines(3)", "[\"ab \\n\", \"cd\\n\"]"},
        {"'a  b  c'.wrapped_lines(4)", "[\"a  b\\n\", \" c\\n\"]"},
        {"'abcd efgh'.wrapped_lines(9)", "[\"abcd efgh\\n\"]"},
        {"\"hi  \\n  there\".wrapped_lines(10)", "[\"hi\\n\", \"  there\\n\"]"},
        {"\"\\n\".wrapped_lines(4)", "[\"\\n\"]"},
        {"''.wrapped_lines(4)", "[]"},
        {"'aaa bbb ccc'.wrap(5)", "\"aaa\\nbbb\\nccc\""},
    });
}

TEST_F(CoreExt, StringIndentingAndPadding)
{
    RubyVm vm(game_.path().c_str());
    // By default one level is two spaces, so indent(2) puts four in front, while '-' gives one
    // dash per level and the padding option adds one space. A negative level counts as zero.
    // indent_lines leaves the first line as it is. A fill longer than the gap is cut: 'ab' fills
    // two places and rjust gives "aba".
    expect_ruby(vm, {
        {"\"a\\nb\".indent(2)", "\"    a\\n    b\""},
        {"\"a\\nb\\n\".indent(1, indent_char: '-', pad_line_with_space: true)", "\"- a\\n- b\\n\""},
        {"\"a\\nb\".indent(-3)", "\"a\\nb\""},
        {"\"a\\nb\".indent(0, pad_line_with_space: true)", "\" a\\n b\""},
        {"''.indent(2)", "\"\""},
        {"\"a\\nb\\nc\".indent_lines(2, '-')", "\"a\\n--b\\n--c\""},
        {"\"a\\nb\".indent_lines(3)", "\"a\\n   b\""},
        {"'a'.ljust(3, 'ab')", "\"aab\""},
        {"'a'.rjust(3, 'ab')", "\"aba\""},
        {"'a'.ljust(3)", "\"a  \""},
        {"'a'.rjust(3)", "\"  a\""},
        {"'abc'.ljust(2, 'x')", "\"abc\""},
        {"'abc'.rjust(3, 'x')", "\"abc\""},
        {"'x'.ljust(3, '')", "ArgumentError: zero width padding"},
        {"'x'.rjust(3, '')", "ArgumentError: zero width padding"},
        // The interpreter's, still reachable.
        {"'a'.__original_ljust__(3, 'ab')", "\"aab\""},
        {"'a'.__original_rjust__(3, 'ab')", "\"aba\""},
    });
}

TEST_F(CoreExt, StringCharactersAndSmallHelpers)
{
    RubyVm vm(game_.path().c_str());
    // char_byte answers the first byte and not the character, so the two-byte "\xC3\xA9" gives
    // 0xC3 = 195. In the ltrim! case dup is needed because rtrim! then changes the same String,
    // and l would otherwise show "a" too.
    expect_ruby(vm, {
        {"''.char_byte", "nil"},
        {"'A'.char_byte", "65"},
        {"\"\\xC3\\xA9\".char_byte", "195"},
        {"'ac'.insert_character_at(1, 'b')", "\"abc\""},
        {"'abc'.excluding_character_at(1)", "\"ac\""},
        {"'abc'.excluding_last_character", "\"ab\""},
        {"'a'.excluding_last_character", "\"\""},
        {"''.excluding_last_character", "\"\""},
        {"['go!'.end_with_bang?, 'go'.end_with_bang?, ''.end_with_bang?]", "[true, false, false]"},
        {"['go!'.without_ending_bang, 'go'.without_ending_bang]", "[\"go\", \"go\"]"},
        {"[\"a\\nb\".multiline?, 'ab'.multiline?]", "[true, false]"},
        {"'a'.quote", "\"\\\"a\\\"\""},
        {"['  a '.trim, '  a '.ltrim, '  a '.rtrim]", "[\"a\", \"a \", \"  a\"]"},
        {"s = ' a '; [s.trim!, s]", "[\"a\", \"a\"]"},
        {"s = ' a '; l = s.ltrim!.dup; r = s.rtrim!; [l, r, s]", "[\"a \", \"a\", \"a\"]"},
        {"s = 'a'; s.serialize.equal?(s)", "true"},
        // strip always answers a new String.
        {"s = 'a'; t = s.strip; [t, t.equal?(s)]", "[\"a\", false]"},
        {"\"\\t a \\n\".strip", "\"a\""},
        {"class SubString < String; end; SubString.new(' a ').strip.class", "String"},
    });
}

TEST_F(CoreExt, SymbolAnswersForItsName)
{
    RubyVm vm(game_.path().c_str());
    // gsub on a Symbol answers a String, whereas without_ending_bang stays a Symbol, with or
    // without a bang to remove.
    expect_ruby(vm, {
        {":ab.gsub('a', 'x')", "\"xb\""},
        {":ab.gsub('a') { 'y' }", "\"yb\""},
        {"[:abc.include?('b'), :abc.include?('z')]", "[true, false]"},
        {"[:abc.start_with?('ab'), :abc.end_with?('bc'), :abc.end_with?('ab')]", "[true, true, false]"},
        {"[:go!.end_with_bang?, :go.end_with_bang?]", "[true, false]"},
        {"[:go!.without_ending_bang, :go.without_ending_bang]", "[:go, :go]"},
        {"[:a.copy, 'b'.copy]", "[:a, \"b\"]"},
    });
}

// Object

TEST_F(CoreExt, RaiseWithCallerLogsTheInnerExceptionFirst)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    EXPECT_EQ(vm.eval("raise_with_caller('boom')"), "RuntimeError: boom");
    // An inner exception of nil is treated like a missing one: the message is raised and no INNER
    // entry is logged.
    EXPECT_EQ(vm.eval("raise_with_caller('boom', nil)"), "RuntimeError: boom");
    EXPECT_EQ(message_with(take_log_messages(), "INNER"), "");
    // The exception object that is passed in is raised itself, so its class survives, while the
    // rescued one can be seen only in the log.
    EXPECT_EQ(vm.eval("begin; raise 'inner'; rescue => e; raise_with_caller(ArgumentError.new('outer'), e); end"),
              "ArgumentError: outer");
    std::string inner = message_with(take_log_messages(), "INNER");
    EXPECT_EQ(first_line(inner), "* INNER EXCEPTION: RuntimeError: inner");
    EXPECT_TRUE(contains(inner, "\n** (test):")) << inner;
}

// Loading again

TEST_F(CoreExt, LoadingTheSourcesAgainKeepsTheInterpretersOwnMethods)
{
    RubyVm vm(game_.path().c_str());
    // Evaluates each source whole on top of the runtime that already booted. The trailing
    // `:loaded` gives a fixed last value, so a load that raises shows its error text instead.
    for (const char *name : {"hash_deprecated.rb", "hash.rb", "array.rb", "string.rb", "symbol.rb", "object.rb"}) {
        std::string source = engine_source(name);
        // An empty source would leave just `:loaded` to evaluate and the check below would pass
        // without having loaded anything.
        ASSERT_FALSE(source.empty()) << name;
        EXPECT_EQ(vm.eval(source + "\n:loaded"), ":loaded") << name;
    }
    vm.eval("$o = Object.new; def $o.as_hash; { b: 2 }; end");
    // An alias taken a second time would name the replacement, and a replacement that hands on to
    // it would then call itself without end. The cases therefore go through both paths, the
    // replaced behaviour and the parts left to the interpreter, such as map without a block or
    // product with two arguments.
    expect_ruby(vm, {
        // Each alias still names the interpreter's method, not its replacement.
        {"{ a: 1 }.merge($o)", "{:a=>1, :b=>2}"},
        {"{ a: 1 }.merge!($o)", "{:a=>1, :b=>2}"},
        {"{ a: 1 }.__original_merge__(5)", "TypeError: Hash required (Integer given)"},
        {"[1, 2].map.class", "Enumerator"},
        {"[1, 2].map.with_index { |e, i| e + i }", "[1, 3]"},
        {"[1] + (2..3)", "[1, 2, 3]"},
        {"[1] + 5", kPlusInteger.c_str()},
        {"[1].product([2], [3])", "[[1, 2, 3]]"},
        {"' a '.strip", "\"a\""},
        {"'a'.__original_ljust__(3, 'ab')", "\"aab\""},
    });
}
