// The console's panel through the real VM boot and tick: what it draws into
// args.outputs.reserved (colours of log lines, positions at the end of the
// slide, the slide's alpha), the prompt's editing and word moves, Tab
// completion, the keys a tick hands it (delivered through the input bridge
// as the native event step does), scrolling and the wheel, the button menu,
// and the runtime's console button, activation help and completion names.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/vm_fixture.h"

#include "base/file_helpers.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// SDL key codes and the left control bit.
const int K_ENTER = 13, K_ESCAPE = 27, K_BACKSPACE = 8, K_TAB = 9, K_DELETE = 127, K_BACKTICK = 96;
// The values are SDL's: a key without a printable character is its scancode with bit 30 set, so
// Home is 1073741824 + 74. Printable keys are their own character code, which is why tests below
// can pass 'g' or 'v' straight to key().
const int K_HOME = 1073741898, K_END = 1073741901, K_PAGE_UP = 1073741899, K_PAGE_DOWN = 1073741902;
const int K_RIGHT = 1073741903, K_LEFT = 1073741904, K_DOWN = 1073741905, K_UP = 1073741906;
// Modifier masks go to key_down_raw and key_up_raw as plain integers next to the key code. The
// bare 64 in the paging test is the same bit as CTRL.
const int CTRL = 0x0040, ALT = 0x0100;

// Each test starts from a freshly booted game, two ticks in, with the console not yet opened.
// Tests act on the VM through vm->eval, mostly between ticks, and compare the inspected text of a
// Ruby value, so a string comes back with its quotes and an array with its brackets.
class ConsolePanel : public TickingVmTest {
protected:
    // The call below names VmGameDirTest, so a SetUp in the direct base TickingVmTest would not
    // run. This fixture writes its own main and does its own reboot instead. The main has to be
    // written before the reboot for the two ticks to run it.
    void SetUp() override
    {
        VmGameDirTest::SetUp();
        // The game's tick stores what it can see of keys and clicks in globals, because a later
        // eval cannot reach the tick's locals. Both are overwritten each tick, so they tell about
        // the latest tick and must be read before ticking again.
        put_main("def tick args\n  $game_keys = args.inputs.keyboard.key.values.flatten.uniq\n"
                 "  $game_click = args.inputs.mouse.click\nend\n");
        vm->reboot();
        more_ticks(2);
    }
    // Shown and slid all the way down.
    void open_console()
    {
        // The slide is over within 61 ticks. Tests that compare alphas or positions rely on a
        // progress of exactly 1, since both scale with it. A failed ASSERT here ends this helper
        // alone; the calling test is marked failed but goes on.
        vm->eval("$fwx.console.show");
        more_ticks(61);
        ASSERT_EQ(vm->eval("$fwx.console.slide_progress"), "1");
    }
    // One key pressed and released within a tick, as the event step hands
    // it over.
    void key(int code, int modifier = 0)
    {
        // Takes two ticks: the first runs with the key down, the second after its release, so the
        // next call finds the keyboard released. Count both when a test depends on how far the
        // slide or a scroll has come.
        std::string c = std::to_string(code), m = std::to_string(modifier);
        vm->eval("$fwx.key_down_raw(" + c + ", " + m + ")");
        more_ticks(1);
        vm->eval("$fwx.key_up_raw(" + c + ", " + m + ")");
        more_ticks(1);
    }
    // Sends a text event and no key event, so what arrives in the prompt comes from text input
    // alone. The console must be open to take it. ruby_quoted turns the text into a Ruby literal,
    // so quotes in it do not end the eval early.
    void type(const std::string &text)
    {
        vm->eval("$fwx.textinput(" + ruby_quoted(text) + ")");
        more_ticks(1);
    }
    // Gives the text and the cursor as one inspected array, such as ["abc", 3]. The cursor counts
    // the characters before it, so 3 is the end of "abc".
    std::string prompt_state() { return vm->eval("p = $fwx.console.prompt; [p.current_input_str, p.cursor_position]"); }
};

} // namespace

// Line colours: one drawn line per case, its label's colour and alpha.

TEST_F(ConsolePanel, EachLogLineTakesTheColourItsRulesGive)
{
    // At full slide the panel's own alpha factor is 1, so the alphas expected below are those of
    // the colour rules alone.
    open_console();
    // `line` is the raw log entry, `drawn` the label text to look for, and `rgba` the inspected
    // colour. The first two differ where a "!c!" level prefix is stripped before drawing.
    struct Case {
        const char *line;
        const char *drawn;
        const char *rgba;
    };
    const char *TEXT = "[232, 232, 232, 255]";
    const char *HEADER = "[94, 170, 248, 255]";
    const char *CODE = "[210, 168, 255, 255]";
    const char *ERROR = "[255, 80, 80, 255]";
    // The numbered groups follow the order in which the rules win, and several lines match more
    // than one. "* EXCEPTION: boom" starts like a header but is an error (4 before 6), "| it
    // failed |" holds an error word but is a table row (3 before 4), and "** :a_symbol" is code,
    // not a second-level header (1 before 6). Keep such overlapping lines when adding cases, as
    // they are what pins the order.
    const std::vector<Case> cases = {
        // Level prefixes.
        {"!c!0spam line", "spam line", "[160, 160, 160, 255]"},
        {"!c!1debug line", "debug line", "[0, 255, 0, 255]"},
        {"!c!3warn line", "warn line", "[255, 255, 0, 255]"},
        {"!c!4error line", "error line", ERROR},
        {"!c!5unfiltered line", "unfiltered line", "[0, 255, 255, 255]"},
        // Info goes by the markers, drawn without its prefix.
        {"!c!2* INFO: hello", "* INFO: hello", HEADER},
        {"!c!2all is well", "all is well", TEXT},
        // 1: code.
        {"** :a_symbol", "** :a_symbol", CODE},
        {"  #+begin_src ruby", "  #+begin_src ruby", CODE},
        {"#+end_src", "#+end_src", CODE},
        {":a => b", ":a => b", TEXT},
        {":a=>b", ":a=>b", TEXT},
        // 2: comment.
        {"  # a comment", "  # a comment", "[0, 200, 100, 255]"},
        {"#not a comment", "#not a comment", TEXT},
        // 3: a table row keeps the text colour whatever it holds.
        {"| it failed |", "| it failed |", TEXT},
        // 4: errors, unless the marker follows a ":".
        {"Something failed here", "Something failed here", ERROR},
        {"* EXCEPTION: boom", "* EXCEPTION: boom", ERROR},
        {"undefined method 'x' for nil", "undefined method 'x' for nil", ERROR},
        {"A Syntax Error in line 3", "A Syntax Error in line 3", ERROR},
        {"status :failed", "status :failed", TEXT},
        {"status :failed, then failed again", "status :failed, then failed again", ERROR},
        {"see OutputsDeprecated for the list", "see OutputsDeprecated for the list", TEXT},
        {"this is deprecated", "this is deprecated", ERROR},
        // 5: reload notices at half alpha.
        {"* INFO: =app/main.rb= reloaded.", "* INFO: =app/main.rb= reloaded.", "[232, 232, 232, 127]"},
        {"* INFO: Docs exported the pages.", "* INFO: Docs exported the pages.", "[232, 232, 232, 127]"},
        {"* INFO: loaded through ~require~.", "* INFO: loaded through ~require~.", "[232, 232, 232, 127]"},
        {"* INFO: x :reloaded", "* INFO: x :reloaded", HEADER},
        // 6: headers, unless the line names a .rb file.
        {"* First", "* First", HEADER},
        {"** Second", "** Second", "[216, 95, 135, 255]"},
        {"*** Third", "*** Third", "[214, 134, 214, 255]"},
        {"* Loading app/main.rb", "* Loading app/main.rb", TEXT},
        {"** app/tests.rb passed", "** app/tests.rb passed", TEXT},
        // 7, 8.
        {"==== banner", "==== banner", HEADER},
        {"plain words", "plain words", TEXT},
    };
    for (const Case &c : cases) {
        // The log is reduced to the one line, the archive emptied and the output cleared before a
        // direct render, so labels from the last tick or the last case cannot match. If the text
        // is not drawn exactly once, the eval returns the matching labels themselves, which fails
        // the comparison and shows them.
        std::string code = "c = $fwx.console; c.log.replace([" + ruby_quoted(c.line) +
                           "]); c.archived_log.clear; o = $fwx.args.outputs.reserved; o.clear; c.render($fwx.args); "
                           "l = o.select { |p| p[:text] == " +
                           ruby_quoted(c.drawn) + " }; l.length == 1 ? [l[0][:r], l[0][:g], l[0][:b], l[0][:a]] : l";
        EXPECT_EQ(vm->eval(code), c.rgba) << c.line;
    }
    // The archived log at half alpha, below a separator at a quarter.
    EXPECT_EQ(vm->eval("c = $fwx.console; c.log.replace(['new']); c.archived_log.replace(['!c!4old']); "
                       "o = $fwx.args.outputs.reserved; o.clear; c.render($fwx.args); "
                       "l = o.find { |p| p[:text] == 'old' }; s = o.select { |p| p[:primitive_marker] == :line && p[:y] == p[:y2] }; "
                       "[l[:r], l[:a], s.map { |p| p[:a] }]"),
              "[255, 127, [255, 63]]");
}

// A label's column is recovered as (x - 10) / letter width, 10 being the panel's left margin.
// Rounding absorbs the fraction of a letter, so the expectations are whole columns and do not
// depend on the font's real width.
TEST_F(ConsolePanel, ATableLineIsDrawnInColumnsOnTheLetterGrid)
{
    open_console();
    // The proportional font would push "12" right of "0" and "COUNT": each cell starts at its column.
    vm->eval("c = $fwx.console; c.log.replace(['PRIMITIVE          COUNT', 'sprites            12', "
             "'static_primitives  0', '  indented  x', 'one space only', 'trailing  ']); c.archived_log.clear; "
             "$o = $fwx.args.outputs.reserved; $o.clear; c.render($fwx.args); $w = c.font_style.letter_size[0]; "
             "def at(t); l = $o.find { |p| p[:text] == t }; l && ((l[:x] - 10) / $w).round; end");
    // The expected columns are the character positions in the source lines: "PRIMITIVE" is 9
    // characters plus 10 blanks, "sprites" 7 plus 12 and "static_primitives" 17 plus 2, so the
    // second cell starts at 19 in all three. In "  indented  x" the x comes after 2 + 8 + 2 = 12.
    // Trailing blanks are dropped, and the last check makes sure no label of blanks alone is
    // drawn.
    expect_ruby(*vm, {
                         {"[at('PRIMITIVE'), at('COUNT'), at('sprites'), at('12'), at('static_primitives'), at('0')]",
                          "[0, 19, 0, 19, 0, 19]"},
                         // Leading blanks stay with the first cell; a single blank splits nothing.
                         {"[at('  indented'), at('x'), at('one space only'), at('trailing')]", "[0, 12, 0, 0]"},
                         {"$o.any? { |p| p[:text].to_s.strip.empty? && p[:text] }", "false"},
                     });
}

// Columns count characters, and a box's rules meet its sides: each
// corner on the grid cell of the side below or above it.
TEST_F(ConsolePanel, ColumnsCountCharactersAndABoxsLinesAlign)
{
    open_console();
    // The first literal is split after \xa9 because a C++ hex escape takes as many hex digits as
    // follow, and the c of "cole" is one. In the other words the next letter is not a hex digit,
    // so they need no split.
    vm->eval("c = $fwx.console; c.log.replace(['ecole     10', '\xc3\xa9" "cole     20', 'a\xc3\xb1o\xc3\xb1o     30'] + "
             "FWX::Console::Prompt.candidates_table(%w[\xc3\xa9t\xc3\xa9 ab cd], 40).split(\"\\n\")); "
             "c.archived_log.clear; $o = $fwx.args.outputs.reserved; $o.clear; c.render($fwx.args); "
             "$w = c.font_style.letter_size[0]; "
             "def cols(t); $o.select { |p| p[:text] == t }.map { |l| ((l[:x] - 10) / $w).round }; end");
    // The longest name has 3 characters, so a cell is 3 + 4 = 7 wide: names start at 2, 9 and 16,
    // and the right side stands at 2 + 3 * 7 + 1 = 24, giving lines of 25 characters. Counting the
    // 5 bytes of the accented name would widen the cells to 9. The bar and the first name share
    // one label because a single blank does not split. The bound of 30 letters keeps the panel's
    // full-width lines out of the rule check.
    expect_ruby(*vm, {
        {"[cols('10'), cols('20'), cols('30')]", "[[10], [10], [10]]"},
        // Two rules and one row: the corners and the sides in the same two columns.
        {"[cols('+'), cols('|'), cols('| \xc3\xa9t\xc3\xa9')]", "[[0, 24, 0, 24], [24], [0]]"},
        {"[cols('ab'), cols('cd')]", "[[9], [16]]"},
        // Each rule is a line from its first corner to its last.
        {"ls = $o.select { |p| p[:primitive_marker] == :line && p[:y] == p[:y2] && p[:x] >= 10 && p[:x2] < 10 + 30 * $w }; "
         "ls.map { |l| [((l[:x] - 10) / $w).round, ((l[:x2] - 10) / $w - 0.5).round] }",
         "[[0, 24], [0, 24]]"},
        {"FWX::Console::Prompt.candidates_table(%w[\xc3\xa9t\xc3\xa9 ab cd], 40).split(\"\\n\").map { |l| FWX::TextHelpers.char_count(l) }.uniq",
         "[25]"},
    });
}

// The prompt.

// The panel at the end of the slide.

TEST_F(ConsolePanel, AtTheEndOfTheSlideThePanelFillsTheGridWithItsPartsInPlace)
{
    open_console();
    // The cursor is moved one step left, so it stands between b and c and its place must be the
    // width of "-> ab". Output is cleared before the render, so $o[0] and $o[1] are the first two
    // things this render drew. The globals and the lbl helper stay defined for the evals that
    // follow.
    vm->eval("c = $fwx.console; c.log.replace(['oldest', 'middle', 'newest']); c.archived_log.replace(['gone']); "
             "c.current_input_str = 'abc'; c.prompt.move_cursor_left; $fwx.args.outputs.reserved.clear; "
             "c.render($fwx.args); $o = $fwx.args.outputs.reserved; $lh = c.font_style.line_height_px; "
             "$fh = c.font_style.letter_size[1]; "
             "def lbl(t); $o.find { |p| p[:text] == t }; end");
    // Heights build up from the prompt at y 2. With lh the line height and a label's y at its top,
    // "newest" is at 2 + 3 lh, "middle" at 2 + 4 lh and "oldest" at 2 + 5 lh. The separator lies
    // at that same 2 + 5 lh, and the archived line's top is two lines higher, at 2 + 7 lh. Checks
    // are relative to $lh where they can be, so another font size moves both sides together.
    expect_ruby(*vm, {
        // Background first, over the whole grid, then the logo.
        {"s = $o[0]; [s[:primitive_marker], s[:x], s[:y], s[:w], s[:h], s[:r], s[:g], s[:b], s[:a]]",
         "[:solid, 0, 0, 1280, 720, 0, 0, 0, 255]"},
        {"s = $o[1]; [s[:path], s[:x], s[:y] == 602, s[:w], s[:h], s[:a]]", "[\"console-logo.png\", 20, true, 100, 100, 80]"},
        {"$o[1][:y] == $layout.rect(row: 0, col: 0)[:center_y] - 44", "true"},
        // The prompt at 10, 2 (a label's y is its top: one line up).
        {"l = lbl('-> abc'); [l[:x], l[:y] == 2 + $lh, l[:font], l[:size_enum], l[:r], l[:g], l[:b], l[:a]]",
         "[10, true, \"font.ttf\", -2, 232, 232, 232, 255]"},
        // The cursor: two lines half a pixel apart after "-> ab".
        {"c = $o.select { |p| p[:primitive_marker] == :line && p[:x] == p[:x2] }; "
         "w = $fwx.calcstringbox('-> ab', -2, 'font.ttf')[0].to_i; "
         "[c.length, c[0][:x] == 10 + w, c[1][:x] == 10 + w + 0.5, c.map { |p| [p[:y], p[:y2] == 2 + $fh + 4] }, "
         "c.map { |p| [p[:r], p[:g], p[:b]] }.uniq]",
         "[2, true, true, [[7, true], [7, true]], [[187, 21, 6]]]"},
        {"a = $o.find { |p| p[:primitive_marker] == :line && p[:x] == p[:x2] }[:a]; a >= 128 && a <= 256", "true"},
        // The line across, half a line under the newest entry.
        {"r = $o.find { |p| p[:primitive_marker] == :line && p[:y] == p[:y2] }; "
         "[r[:x], r[:x2], r[:y] == 2 + $lh * 1.5, r[:a]]",
         "[0, 1280, true, 255]"},
        {"[lbl('newest')[:y] == 2 + $lh * 2 + $lh, lbl('middle')[:y] == lbl('newest')[:y] + $lh, "
         "lbl('oldest')[:y] == lbl('middle')[:y] + $lh, lbl('newest')[:x]]",
         "[true, true, true, 10]"},
        // The separator, a line, then the archive.
        {"sep = $o.select { |p| p[:primitive_marker] == :line && p[:y] == p[:y2] }[1]; "
         "[sep[:y] == 2 + $lh * 5, lbl('gone')[:y] == sep[:y] + 2 * $lh]",
         "[true, true]"},
        // The hints, right-aligned, grey.
        {"['Press CTRL+g or ESCAPE to clear the prompt.', 'Press SHIFT+CTRL+r to hard reboot your game.', "
         "'Press CTRL+r to soft reset your game.'].map { |t| l = lbl(t); "
         "[l[:x], l[:y] - $lh, l[:alignment_enum], l[:r], l[:g], l[:b], l[:a]] }",
         "[[1270, 35.0, 2, 80, 80, 80, 255], [1270, 60.0, 2, 80, 80, 80, 255], [1270, 85.0, 2, 80, 80, 80, 255]]"},
        // Not scrolled back: no position shown.
        {"$o.any? { |p| p[:text].to_s.start_with?('[') }", "false"},
    });
    // Scrolled back: the position, right-aligned under the top; the log
    // from the entry that many lines back.
    EXPECT_EQ(vm->eval("c = $fwx.console; c.scroll_up_full; o = $fwx.args.outputs.reserved; o.clear; c.render($fwx.args); "
                       "l = o.find { |p| p[:text] == '[3/3]' }; [l[:x], l[:y] == 720 - 5, l[:alignment_enum], "
                       "o.any? { |p| p[:text] == 'newest' }, o.any? { |p| p[:text] == 'gone' }]"),
              "[1275, true, 2, false, true]");
    // __send__ reaches __scroll__ whatever its visibility. After the return to the bottom, an
    // offset of 2 skips the two newest entries, d and c, so drawing starts at b and goes up to a.
    // That is also the order in which the labels are emitted. The marker reads offset over log
    // length, here 2 of 4.
    EXPECT_EQ(vm->eval("c = $fwx.console; c.scroll_down_half; o = $fwx.args.outputs.reserved; o.clear; "
                       "c.log.replace(['a', 'b', 'c', 'd']); c.scroll_to_bottom; c.__send__(:__scroll__, 2); "
                       "c.render($fwx.args); [o.find { |p| p[:text] == '[2/4]' } != nil, "
                       "o.select { |p| %w[a b c d].include?(p[:text]) }.map { |p| p[:text] }]"),
              "[true, [\"b\", \"a\"]]");
}

// Covers how entries are stacked upwards: where drawing stops when the log is longer than the
// panel, and how much room a sprite entry takes among text lines.
TEST_F(ConsolePanel, TheLogIsDrawnUpToTheTopAndSpritesTakeTheirHeight)
{
    open_console();
    // The first entry's bottom is at 2 + 2 lh, and entries are drawn while their bottom is not
    // above 720. With a line height of 20 that is floor(678 / 20) + 1 = 34 labels, the last with
    // its bottom at 702. A sprite's y is its bottom edge and a label's y its top, so equal values
    // put the sprite directly on the line below it. The older text then starts after the sprite's
    // 40 and a gap of 10.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.log.replace((1..1000).map { |i| \"l#{i}\" }); o = $fwx.args.outputs.reserved; o.clear; "
         "c.render($fwx.args); ys = o.select { |p| p[:text].to_s.start_with?('l') }.map { |p| p[:y] }; "
         "lh = c.font_style.line_height_px; [ys.length == ((720 - 2 - 2 * lh) / lh).floor + 1, ys.max - lh <= 720, "
         "o.any? { |p| p[:text] == 'l1000' }, o.any? { |p| p[:text] == 'l1' }]",
         "[true, true, true, false]"},
        {"c = $fwx.console; c.log.replace(['older']); c.add_sprite({ path: 'pic.png', w: 30, h: 40, id: :p }); "
         "c.add_text('after'); o = $fwx.args.outputs.reserved; o.clear; c.render($fwx.args); "
         "lh = c.font_style.line_height_px; a = o.find { |p| p[:text] == 'after' }; s = o.find { |p| p[:path] == 'pic.png' }; "
         "b = o.find { |p| p[:text] == 'older' }; [s[:x], s[:w], s[:h], s[:y] == a[:y], b[:y] == a[:y] + 40 + 10 + lh]",
         "[10, 30, 40, true, true]"},
    });
}

// These checks read what the tick itself drew; there is no direct render here. Slide progress and
// output therefore belong to the same tick, and the expectations can be computed from the
// progress.
TEST_F(ConsolePanel, DuringTheSlideThePanelHangsFromTheTopAtItsAlpha)
{
    vm->eval("$fwx.console.show");
    // Ten ticks already bring the slide past half way, although the whole takes about sixty, so
    // progress is not linear. At a progress of 0.75 the panel's bottom would be at 720 - 540 =
    // 180, its alpha 191, the logo's alpha 60 and the logo's y 782, partly off the top.
    more_ticks(10);
    expect_ruby(*vm, {
        {"s = $fwx.console.slide_progress; o = $fwx.args.outputs.reserved; bg = o[0]; logo = o[1]; "
         "[s > 0.5 && s < 1, bg[:y] == 720 - 720 * s, bg[:a] == (255 * s).to_i, logo[:a] == (80 * s).to_i, "
         "logo[:y] == bg[:y] + 602]",
         "[true, true, true, true, true]"},
        {"s = $fwx.console.slide_progress; l = $fwx.args.outputs.reserved.find { |p| p[:text] == 'Press CTRL+r to soft "
         "reset your game.' }; l[:a] == (255 * s).to_i",
         "true"},
    });
    // Hidden again, it slides back up and then draws nothing.
    vm->eval("$fwx.console.hide");
    // Closing is seen at 30 ticks, under half way but still drawing, and again 31 ticks later. The
    // sum is the same 61 ticks that open_console() allows for the way down.
    more_ticks(30);
    EXPECT_EQ(vm->eval("s = $fwx.console.slide_progress; s > 0 && s < 0.5 && $fwx.args.outputs.reserved.length > 0"),
              "true");
    // At progress 0 the reserved output must be empty, not merely transparent, so a hidden console
    // leaves nothing behind in the game's output.
    more_ticks(31);
    EXPECT_EQ(vm->eval("[$fwx.console.slide_progress, $fwx.args.outputs.reserved.length]"), "[0, 0]");
}

// The ticks of the fixture and the three here run with the console untouched. Any primitive found
// would be one the console adds without having been opened.
TEST_F(ConsolePanel, NothingIsDrawnBeforeTheFirstToggle)
{
    more_ticks(3);
    EXPECT_EQ(vm->eval("$fwx.args.outputs.reserved.length"), "0");
}

// Prompt editing.

TEST_F(ConsolePanel, PromptEditsMoveTheCursorAndStayWithinTheText)
{
    // `steps` is Ruby run on the prompt p after a clear, so cases do not depend on one another.
    // `expected` is the resulting text and cursor.
    struct Case {
        const char *steps;
        const char *expected;
    };
    // The edges matter most: backspace at the start and delete at the end change nothing, cursor
    // moves stop at both ends, and inserting an empty string or nil is harmless. Assigning
    // current_input_str puts the cursor at the end, so '!' after 'set' gives "set!" and 4. In the
    // second case the cursor goes from 2 to 1, the b lands between a and c, and the cursor follows
    // it to 2.
    const std::vector<Case> cases = {
        {"p.insert('abc')", "[\"abc\", 3]"},
        {"p.insert('ac'); p.move_cursor_left; p.insert('b')", "[\"abc\", 2]"},
        {"p.insert('abc'); p.move_cursor_home; p.backspace", "[\"abc\", 0]"},
        {"p.insert('abc'); p.backspace", "[\"ab\", 2]"},
        {"p.insert('abc'); p.move_cursor_left; p.backspace", "[\"ac\", 1]"},
        {"p.insert('abc'); p.delete", "[\"abc\", 3]"},
        {"p.insert('abc'); p.move_cursor_home; p.delete", "[\"bc\", 0]"},
        {"p.insert('abc'); p.move_cursor_home; p.move_cursor_left; p.move_cursor_end; p.move_cursor_right",
         "[\"abc\", 3]"},
        {"p.insert('abc'); p.move_cursor_home; p.move_cursor_right; p.insert('XY')", "[\"aXYbc\", 3]"},
        {"p.current_input_str = 'set'; p.insert('!')", "[\"set!\", 4]"},
        {"p.insert(''); p.insert(nil)", "[\"\", 0]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm->eval(std::string("p = $fwx.console.prompt; p.clear; ") + c.steps +
                           "; [p.current_input_str, p.cursor_position]"),
                  c.expected)
            << c.steps;
    }
}

// Typed text is UTF-8: every editing key takes or steps over one whole
// character, never a byte of one.
TEST_F(ConsolePanel, EditingKeysTakeWholeUtf8Characters)
{
    // The sample has 4 characters of 2, 3, 3 and 4 bytes, 12 bytes in total, so a prompt that
    // counted or cut by bytes would show up in both the text and the cursor. It is kept in a Ruby
    // global for the cases to share.
    vm->eval("$s = '\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80'");
    struct Case {
        const char *steps;
        const char *expected;
    };
    // In the fifth case two moves left bring the cursor from 4 to 2, and backspace removes the
    // second character whole, leaving the cursor at 1. Five backspaces on four characters check
    // that the spare one does nothing. The word moves treat accented letters as part of the word:
    // in the eleven characters of the last two cases, the second word starts at 6.
    const std::vector<Case> cases = {
        {"p.insert($s)", "'\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80', 4"},
        {"p.insert($s); p.backspace", "'\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac', 3"},
        {"p.insert($s); p.move_cursor_home; p.delete", "'\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80', 0"},
        {"p.insert('\xc3\xa9'); p.move_cursor_left; p.insert('a')", "'a\xc3\xa9', 1"},
        {"p.insert($s); p.move_cursor_left; p.move_cursor_left; p.backspace", "'\xc3\xa9\xe6\x9c\xac\xf0\x9f\x98\x80', 1"},
        {"p.insert($s); p.move_cursor_home; p.move_cursor_right; p.move_cursor_right; p.delete",
         "'\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80', 2"},
        {"p.current_input_str = $s; p.move_cursor_end; p.move_cursor_right; p.insert('!')",
         "'\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80!', 5"},
        {"p.insert($s); 5.times { p.backspace }", "'', 0"},
        {"p.insert('h\xc3\xa9llo w\xc3\xb6rld'); p.move_cursor_left_word", "'h\xc3\xa9llo w\xc3\xb6rld', 6"},
        {"p.insert('h\xc3\xa9llo w\xc3\xb6rld'); p.move_cursor_home; p.move_cursor_right_word; p.insert('!')",
         "'h\xc3\xa9llo! w\xc3\xb6rld', 6"},
    };
    for (const Case &c : cases) {
        // The comparison is made inside Ruby and only its truth value returned, so the test does
        // not depend on how inspect writes characters outside ASCII. On failure the message gives
        // the bytes, where a broken character can be seen.
        EXPECT_EQ(vm->eval(std::string("p = $fwx.console.prompt; p.clear; ") + c.steps +
                           "; [p.current_input_str, p.cursor_position] == [" + c.expected + "]"),
                  "true")
            << c.steps << " -> " << vm->eval("p = $fwx.console.prompt; [p.current_input_str.bytes, p.cursor_position]");
    }
    // The cursor is drawn after the characters before it.
    EXPECT_EQ(vm->eval("p = $fwx.console.prompt; p.current_input_str = $s; p.move_cursor_left; p.move_cursor_left; "
                       "p.cursor_x_offset == $fwx.calcstringbox('-> \xc3\xa9\xe6\x97\xa5', -2, 'font.ttf')[0].to_i"),
              "true");
}

// A move ends at the next change between a word and a run of boundary characters. The underscore
// counts as a boundary, so bar_baz is two words.
TEST_F(ConsolePanel, WordMovesStopAtWordsAndRunsOfBoundaries)
{
    // From the end of 'foo.bar_baz(1)' at 14, moving left stops before ")", "1", "(", "baz", "_",
    // "bar", "." and "foo", then stays at 0. The second entry walks right over the text the first
    // one left, so their order matters. In the third, three blanks and the quote form one run from
    // 4 to 7, which a single move crosses from 8 to 4.
    expect_ruby(*vm, {
        {"p = $fwx.console.prompt; p.current_input_str = 'foo.bar_baz(1)'; "
         "(1..9).map { p.move_cursor_left_word; p.cursor_position }",
         "[13, 12, 11, 8, 7, 4, 3, 0, 0]"},
        {"p = $fwx.console.prompt; p.move_cursor_home; (1..9).map { p.move_cursor_right_word; p.cursor_position }",
         "[3, 4, 7, 8, 11, 12, 13, 14, 14]"},
        {"p = $fwx.console.prompt; p.current_input_str = 'puts   \"hi\"'; "
         "(1..4).map { p.move_cursor_left_word; p.cursor_position }",
         "[10, 8, 4, 0]"},
        {"FWX::Console::Prompt::WORD_LIMITER_CHARS.length", "35"},
    });
}

// The offset includes the "-> " in front of the text, so even at the start of the line it is not
// 0. Both sides are cut to whole pixels, and the measurement must use the prompt's own size, -2,
// and font.
TEST_F(ConsolePanel, TheCursorOffsetIsTheWidthOfThePromptAndTheTextBeforeIt)
{
    expect_ruby(*vm, {
        {"p = $fwx.console.prompt; p.current_input_str = 'hello'; p.move_cursor_left; p.move_cursor_left; "
         "p.cursor_x_offset == $fwx.calcstringbox('-> hel', -2, 'font.ttf')[0].to_i",
         "true"},
        {"p = $fwx.console.prompt; p.move_cursor_home; p.cursor_x_offset == $fwx.calcstringbox('-> ', -2, 'font.ttf')[0].to_i",
         "true"},
    });
}

TEST_F(ConsolePanel, TheChangedFlagIsSetInTheFirstTickAfterAnEdit)
{
    // The flag is updated by a tick and lasts for one: the edit is made between ticks, the first
    // tick raises the flag and the second lowers it. Code that reacts to it has to look in that
    // very tick.
    open_console();
    vm->eval("$fwx.console.prompt.insert('x')");
    more_ticks(1);
    EXPECT_EQ(vm->eval("p = $fwx.console.prompt; [p.last_input_str_changed, p.last_input_str]"), "[true, \"x\"]");
    more_ticks(1);
    EXPECT_EQ(vm->eval("$fwx.console.prompt.last_input_str_changed"), "false");
    // Moving the cursor changes nothing.
    vm->eval("$fwx.console.prompt.move_cursor_home");
    more_ticks(1);
    EXPECT_EQ(vm->eval("$fwx.console.prompt.last_input_str_changed"), "false");
}

// Tab completion.

TEST_F(ConsolePanel, TabOnArgsListsItsNamesAndFurtherTabsCycleThem)
{
    // A puts defined on this one prompt object catches the printed table in $printed. The first
    // Tab lists and leaves the text as typed; completing starts with the second.
    std::string printed = vm->eval(
        "$printed = []; p = $fwx.console.prompt; def p.puts(s); $printed << s; end; p.current_input_str = 'args.'; "
        "p.autocomplete; [p.current_input_str, $printed.length]");
    EXPECT_EQ(printed, "[\"args.\", 1]");
    std::string table = vm->eval("$printed[0]");
    // rfind with position 0 tests for a prefix. The heading is the typed text followed by two
    // dots, which after "args." reads as three.
    EXPECT_EQ(table.rfind("\"* AUTOCOMPLETE CANDIDATES: args...\\n+--", 0), 0u) << table;
    EXPECT_EQ(vm->eval("%w[inputs outputs fwx state geometry audio grid layout fn].reject { |n| "
                       "$printed[0].include?(\" #{n} \") }"),
              "[]");
    // The heading is dropped before measuring, since the width limit is that of the boxed table
    // below it.
    EXPECT_EQ(vm->eval("w = $fwx.console.console_text_width; $printed[0].lines.drop(1).all? { |l| l.chomp.length <= w }"),
              "true");
    // Nine names match, so ten Tabs run through them in order and the tenth comes back to the
    // first, "args.inputs". Completing replaces the last completion instead of appending to it.
    EXPECT_EQ(vm->eval("p = $fwx.console.prompt; (1..10).map { p.autocomplete; p.current_input_str }"),
              "[\"args.inputs\", \"args.outputs\", \"args.fwx\", \"args.state\", \"args.geometry\", \"args.audio\", "
              "\"args.grid\", \"args.layout\", \"args.fn\", \"args.inputs\"]");
    // Cycling printed nothing more; an edit starts over.
    EXPECT_EQ(vm->eval("p = $fwx.console.prompt; p.backspace; p.autocomplete; [$printed.length, p.current_input_str]"),
              "[2, \"args.input\"]");
    // The backspace turned "args.inputs" into "args.input" and so ended the cycle. The Tab before
    // this one listed afresh with "input" as the prefix, and this one completes it.
    EXPECT_EQ(vm->eval("p = $fwx.console.prompt; p.autocomplete; p.current_input_str"), "\"args.inputs\"");
}

TEST_F(ConsolePanel, CompletionFiltersByThePrefixShowsSettersAndBoxesNothing)
{
    // $thing supplies its own autocomplete_methods, which fixes the candidates and their order
    // whatever a plain object would offer. Of its three names, size must fall to the "sp" prefix.
    vm->eval("$printed = []; p = $fwx.console.prompt; def p.puts(s); $printed << s; end; "
             "$thing = Object.new; def $thing.autocomplete_methods; [:speed=, :speed, :size]; end");
    // A setter is listed as "speed=" but completed as "speed = ", ready for the value. With two
    // candidates the third Tab is back at the first. Where nothing matches, further Tabs leave the
    // text alone. The entry that makes $thing raise comes last because it replaces the method the
    // earlier entries use.
    expect_ruby(*vm, {
        {"p = $fwx.console.prompt; p.current_input_str = 'Nope.'; p.autocomplete; p.autocomplete; "
         "[$printed.last, p.current_input_str]",
         "[\"* AUTOCOMPLETE CANDIDATES: Nope...\\n+--------+\\n| (none) |\\n+--------+\", \"Nope.\"]"},
        {"p = $fwx.console.prompt; p.current_input_str = '$thing.sp'; p.autocomplete; "
         "(1..3).map { p.autocomplete; p.current_input_str }",
         "[\"$thing.speed = \", \"$thing.speed\", \"$thing.speed = \"]"},
        {"$printed.last == \"* AUTOCOMPLETE CANDIDATES: $thing.sp..\\n\" + "
         "FWX::Console::Prompt.candidates_table(%w[speed= speed], $fwx.console.console_text_width)",
         "true"},
        // Without a dot: the names of the console's own context.
        {"p = $fwx.console.prompt; p.current_input_str = 'wizar'; p.autocomplete; p.autocomplete; p.current_input_str",
         "\"wizards\""},
        // A receiver that raises on being listed.
        {"def $thing.autocomplete_methods; raise 'kaput'; end; p = $fwx.console.prompt; p.current_input_str = '$thing.'; "
         "p.autocomplete; $printed.last",
         "\"* BUG: Tab autocompletion failed. Let us know about this.\\nkaput\""},
    });
}

// Tab reads the receiver and runs nothing typed: only names, constants,
// "::" and dots are followed, through locals, globals, constants, keys and
// instance variables; anything else has no candidates.
TEST_F(ConsolePanel, TabRunsNothingAndReadsOnlyAReceiverOfNames)
{
    // Sets up a console local, seven, for the lookup of locals, and two nils as tripwires. Two of
    // the texts below would assign to counter or $probe if they were run.
    vm->eval("$printed = []; p = $fwx.console.prompt; def p.puts(s); $printed << s; end; "
             "FWX::ConsoleEvaluator.evaluate('seven = 7'); $fwx.args.state.counter = nil; $probe = nil");
    // The tail of an inspected string: \\n is a backslash and an n as Ruby prints them, and the
    // closing quote belongs to it.
    const std::string none = "\\n+--------+\\n| (none) |\\n+--------+\"";
    struct Case {
        const char *text;
        bool listed;  // some candidates (else the (none) box)
    };
    // What counts is the chain of names right before the last dot. "args.state.counter = ...;
    // args.state." is listed because its end is a plain chain, though the text before it assigns.
    // "args.state.counter.to_s." is not, since knowing its value would take a call. "exit 7." and
    // "exit." would end the program if Tab evaluated them.
    const std::vector<Case> cases = {
        {"exit 7.", false},
        {"exit.", false},
        {"args.state.counter = (args.state.counter || 0) + 1; args.state.", true},
        {"$probe = :ran; args.", true},
        {"foo(args).", false},
        {"args.state.counter.to_s.", false},
        {"[1].", false},
        {"'x'.", false},
        {"seven.", true},
        {"fwx.console.", true},
        {"$fwx.console.prompt.", true},
        {"FWX::Geometry.", true},
        {"FWX::Nope.", false},
        {"args.inputs.keyboard.", true},
        {"x = args.state.", true},
    };
    for (const Case &c : cases) {
        // Three Tabs go through listing as well as completing, so neither step may run the typed
        // text.
        std::string printed = vm->eval(std::string("p = $fwx.console.prompt; p.current_input_str = ") +
                                       ruby_quoted(c.text) + "; p.autocomplete; p.autocomplete; p.autocomplete; "
                                       "$printed.last");
        // True when the output ends in the (none) box, which must be exactly when the case is not
        // listed. The size test comes first so that the subtraction giving the start of the tail
        // cannot wrap below zero.
        EXPECT_EQ(printed.size() > none.size() && printed.compare(printed.size() - none.size(), none.size(), none) == 0,
                  !c.listed)
            << c.text << "\n" << printed;
    }
    EXPECT_EQ(vm->eval("[$fwx.args.state.counter, $probe]"), "[nil, nil]");
}

// A cell is the longest name plus 4, and the frame adds 4 more. For names up to 3 long, a width of
// 18 holds (18 - 4) / 7 = 2 columns and is filled exactly, while 40 has room for more than the
// three names need. A name too long for the width still gets one column, so the box may be wider
// than asked. The empty list has a fixed box.
TEST_F(ConsolePanel, TheCandidateTableHasAsManyColumnsAsFit)
{
    expect_ruby(*vm, {
        {"FWX::Console::Prompt.candidates_table(%w[a bb ccc], 40)",
         "\"+-----------------------+\\n| a      bb     ccc     |\\n+-----------------------+\""},
        {"FWX::Console::Prompt.candidates_table(%w[a bb ccc], 18)",
         "\"+----------------+\\n| a      bb      |\\n| ccc            |\\n+----------------+\""},
        {"FWX::Console::Prompt.candidates_table(%w[longname], 5)", "\"+--------------+\\n| longname     |\\n+--------------+\""},
        {"FWX::Console::Prompt.candidates_table([], 80)", "\"+--------+\\n| (none) |\\n+--------+\""},
    });
}

// Keys, as a tick hands them to the console.

TEST_F(ConsolePanel, TheBacktickTogglesAndTheGameSeesNoKeysWhileItIsOpen)
{
    // The game's main stores the keys it sees, so $game_keys tells whether the open console kept
    // them back.
    key(K_BACKTICK);
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
    // A letter arrives as two events, the key and its text. The prompt must take the text once,
    // and the game must see neither, nor the release that follows.
    vm->eval("$fwx.key_down_raw(97, 0); $fwx.textinput('a')");
    more_ticks(1);
    EXPECT_EQ(vm->eval("[$game_keys, $fwx.console.current_input_str]"), "[[], \"a\"]");
    vm->eval("$fwx.key_up_raw(97, 0)");
    more_ticks(1);
    EXPECT_EQ(vm->eval("$game_keys"), "[]");
    // The key that closes it types nothing and reaches neither.
    vm->eval("$fwx.key_down_raw(96, 0); $fwx.textinput('`')");
    // After this tick the prompt still holds just "a", so the backtick's text went neither into it
    // nor into args.inputs.text. The prompt's text outlives the closing.
    more_ticks(1);
    EXPECT_EQ(vm->eval("[$fwx.console.visible?, $game_keys, $fwx.console.current_input_str, $fwx.args.inputs.text]"),
              "[false, [], \"a\", []]");
    // The key pressed along with the release of the backtick must reach the game in the very next
    // tick: closing hands the keyboard back without delay.
    vm->eval("$fwx.key_up_raw(96, 0); $fwx.key_down_raw(98, 0)");
    more_ticks(1);
    EXPECT_EQ(vm->eval("$game_keys.include?(:b)"), "true");
}

TEST_F(ConsolePanel, EnterEvaluatesOnlyPastHalfTheSlide)
{
    // The command counts its own runs, so the test can tell not evaluated (nil), evaluated once
    // (1) and evaluated by more than one Enter (2 or more).
    vm->eval("$fwx.console.set_command_silent('$evaluated = (($evaluated || 0) + 1)')");
    // The opening key and Enter go down in the same tick, the earliest an Enter could be taken.
    // The prompt must keep its command.
    vm->eval("$fwx.key_down_raw(96, 0); $fwx.key_down_raw(13, 0)");
    more_ticks(1);
    vm->eval("$fwx.key_up_raw(96, 0); $fwx.key_up_raw(13, 0)");
    more_ticks(1);
    EXPECT_EQ(vm->eval("[$evaluated, $fwx.console.current_input_str.empty?]"), "[nil, false]");
    // Still under half way two ticks later.
    EXPECT_EQ(vm->eval("$fwx.console.slide_progress < 0.5"), "true");
    key(K_ENTER);
    EXPECT_EQ(vm->eval("$evaluated"), "nil");
    // Ten more ticks take the slide past half way. The Enter after that must give exactly 1, which
    // also shows that the two early ones were dropped, not kept for later.
    more_ticks(10);
    EXPECT_EQ(vm->eval("$fwx.console.slide_progress > 0.5"), "true");
    key(K_ENTER);
    // A successful Enter empties the prompt and puts the command at the front of the history.
    EXPECT_EQ(vm->eval("[$evaluated, $fwx.console.current_input_str, $fwx.console.history.first]"),
              "[1, \"\", \"$evaluated = (($evaluated || 0) + 1)\"]");
}

TEST_F(ConsolePanel, EditingKeysTable)
{
    open_console();
    struct Case {
        const char *text;  // typed first
        int code, modifier;
        const char *expected;  // [text, cursor]
    };
    // Control and Alt with Left do the same word move: from 7 in "foo.bar" to 4, after the dot.
    // Delete at the end changes nothing. Escape and control+g both clear the prompt.
    const std::vector<Case> cases = {
        {"abc", K_HOME, 0, "[\"abc\", 0]"},
        {"abc", K_LEFT, 0, "[\"abc\", 2]"},
        {"foo.bar", K_LEFT, CTRL, "[\"foo.bar\", 4]"},
        {"foo.bar", K_LEFT, ALT, "[\"foo.bar\", 4]"},
        {"abc", K_BACKSPACE, 0, "[\"ab\", 2]"},
        {"abc", K_DELETE, 0, "[\"abc\", 3]"},
        {"abc", K_ESCAPE, 0, "[\"\", 0]"},
        {"abc", 'g', CTRL, "[\"\", 0]"},
    };
    // The rows share one prompt, so each begins with a clear. The text is typed through the event
    // path and leaves the cursor at its end, where the key then acts.
    for (const Case &c : cases) {
        vm->eval("$fwx.console.prompt.clear");
        type(c.text);
        key(c.code, c.modifier);
        EXPECT_EQ(prompt_state(), c.expected) << c.text << " " << c.code;
    }
    // End after Home, Right after Home, ctrl+Right.
    vm->eval("$fwx.console.prompt.clear");
    // One continuous run, each check starting from the cursor the last one left: Home and Right
    // give 1, the word move stops before the dot at 3, and End goes to 7.
    type("foo.bar");
    key(K_HOME);
    key(K_RIGHT);
    EXPECT_EQ(prompt_state(), "[\"foo.bar\", 1]");
    key(K_RIGHT, CTRL);
    EXPECT_EQ(prompt_state(), "[\"foo.bar\", 3]");
    key(K_END);
    EXPECT_EQ(prompt_state(), "[\"foo.bar\", 7]");
    // Typed text goes in at the cursor.
    key(K_HOME);
    type("x");
    EXPECT_EQ(prompt_state(), "[\"xfoo.bar\", 1]");
}

TEST_F(ConsolePanel, PasteInsertsTheClipboardAtTheCursor)
{
    open_console();
    vm->eval("$fwx.ffi_misc.setclipboard('CLIP')");
    // Some video drivers have no working clipboard. Reading the text back first turns that case
    // into a skip, so a failure below means the paste itself.
    if (vm->eval("$fwx.ffi_misc.getclipboard") != "\"CLIP\"") {
        GTEST_SKIP() << "no clipboard under this video driver";
    }
    // With the cursor at 1, four pasted characters go between a and b and the cursor ends behind
    // them, at 5.
    type("ab");
    key(K_LEFT);
    key('v', CTRL);
    EXPECT_EQ(prompt_state(), "[\"aCLIPb\", 5]");
}

TEST_F(ConsolePanel, UpAndDownBrowseTheHistoryAndBringTheTypedLineBack)
{
    open_console();
    // Enter runs the command and adds it to the history, newest first, so Up meets "2 + 2" before
    // "1 + 1".
    for (const char *cmd : {"1 + 1", "2 + 2"}) {
        type(cmd);
        key(K_ENTER);
    }
    type("typed");
    key(K_UP);
    EXPECT_EQ(prompt_state(), "[\"2 + 2\", 5]");
    key(K_UP);
    EXPECT_EQ(prompt_state(), "[\"1 + 1\", 5]");
    // A third Up is past the oldest entry and must not be counted. Two Downs, not three, then lead
    // back through "2 + 2" to the unfinished line.
    key(K_UP);
    EXPECT_EQ(prompt_state(), "[\"1 + 1\", 5]");
    key(K_DOWN);
    key(K_DOWN);
    EXPECT_EQ(prompt_state(), "[\"typed\", 5]");
    // Escape leaves browsing: Down no longer brings anything back.
    key(K_UP);
    key(K_ESCAPE);
    key(K_DOWN);
    EXPECT_EQ(prompt_state(), "[\"\", 0]");
}

TEST_F(ConsolePanel, PagesAndHalfPagesMoveTheOffsetWithinTheLog)
{
    open_console();
    // The page size is computed here from the line height as the console does it, the whole lines
    // in the grid's height less 4, so the table holds for whatever font is loaded.
    vm->eval("c = $fwx.console; c.log.replace((1..100).map(&:to_s)); c.scroll_to_bottom; "
             "$page = (720 - 4).idiv(c.font_style.line_height_px)");
    int page = std::stoi(vm->eval("$page"));
    ASSERT_GT(page, 2);
    int half = page / 2;
    // `expected` is the offset after the step, in lines back from the newest entry. `release`
    // selects the other way of delivering b and f, with a different result.
    struct Case {
        int code, modifier;
        bool release;  // b or f with control released together
        int expected;
    };
    // Offsets carry over from row to row, so inserting or moving a row changes the ones after it.
    // With a page of 30 and a half of 15 they run 30, 45, 15, 0, 0, 15, 45, 15, 45, 75, 100, 100.
    // Control+b pressed on its own moves half a page, while b and control let go together move a
    // whole one. The last row expects the end of the log outright, which takes a page of at least
    // 23 lines.
    const std::vector<Case> cases = {
        {K_PAGE_UP, 0, false, page},
        {'u', CTRL, false, page + half},
        {K_PAGE_DOWN, 0, false, half},
        {'f', CTRL, false, 0},
        {'d', CTRL, false, 0},
        {'b', CTRL, false, half},
        {'b', CTRL, true, half + page},
        {'f', CTRL, true, half},
        {K_PAGE_UP, 0, false, std::min(100, half + page)},
        {K_PAGE_UP, 0, false, std::min(100, half + 2 * page)},
        {K_PAGE_UP, 0, false, std::min(100, half + 3 * page)},
        {K_PAGE_UP, 0, false, 100},
    };
    for (const Case &c : cases) {
        if (c.release) {
            std::string k = std::to_string(c.code);
            // Both releases are sent before the tick, so it sees them together. The letter's event
            // still carries the control bit and the one for the control key carries none.
            vm->eval("$fwx.key_up_raw(" + k + ", 64); $fwx.key_up_raw(1073742048, 0)");
            more_ticks(1);
        } else {
            key(c.code, c.modifier);
        }
        EXPECT_EQ(vm->eval("$fwx.console.log_offset"), std::to_string(c.expected)) << c.code << " " << c.release;
    }
}

// A page counts whole lines of the unrounded line height.
TEST_F(ConsolePanel, APageIsTheGridHeightOverTheUnroundedLineHeight)
{
    // The grid's 720 less 4 is 716, and 716 / 19.8 is 36.2, so a page is 36 lines; with the height
    // rounded to 20 it would be 35. Half a page adds 18 and gives 54. The height is set on the
    // font style directly to get a value where the two differ.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.log.replace((1..100).map(&:to_s)); "
         "c.font_style.instance_variable_set(:@line_height_px, 19.8); c.scroll_up_full; o = c.log_offset; "
         "c.scroll_up_half; [o, c.log_offset]",
         "[36, 54]"},
    });
}

TEST_F(ConsolePanel, OneWheelNotchScrolls13LinesOver13Ticks)
{
    open_console();
    // The wheel event comes before the first tick of the loop, so the first recorded offset
    // already shows one line of movement.
    vm->eval("c = $fwx.console; c.log.replace((1..100).map(&:to_s)); c.scroll_to_bottom; $offsets = []; "
             "$fwx.mouse_wheel(0, 1)");
    // The ticks are run from Ruby, 16 apart, in order to note the offset after each one. A batch
    // from more_ticks() would show the final offset alone.
    vm->eval("t = " + std::to_string(sdl_) + "; 20.times { $fwx.__sdl_tick__(t); t += 16; "
             "$offsets << $fwx.console.log_offset }");
    // The loop ran on its own copy of the clock. Moving sdl_ on by the same 320 keeps later ticks
    // from starting at a time already used.
    sdl_ += 16 * 20;
    EXPECT_EQ(vm->eval("$offsets"), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 13, 13, 13, 13, 13, 13]");
    // Down, stopped by a click after three lines.
    vm->eval("$fwx.mouse_wheel(0, -1)");
    // Three ticks bring the offset from 13 to 10. The click then clears the remaining inertia, and
    // five more ticks must not move the log.
    more_ticks(3);
    vm->eval("$fwx.mouse_button_pressed(1)");
    more_ticks(1);
    vm->eval("$fwx.mouse_button_up(1)");
    more_ticks(5);
    EXPECT_EQ(vm->eval("[$fwx.console.log_offset, $fwx.console.wheel_inertia]"), "[10, 0]");
}

// The menu.

TEST_F(ConsolePanel, TheMenuShowsItsButtonSetsAtTheirCells)
{
    open_console();
    // [text, row, col] of every border-boxed button drawn this tick.
    const std::string buttons =
        "o = $fwx.args.outputs.reserved; m = $layout.col_max_index; "
        "o.select { |p| p[:primitive_marker] == :border }.map { |b| "
        "t = o.select { |p| p[:size_enum] == -3 && p[:x] == b[:x] + b[:w] / 2 && p[:y] > b[:y] && p[:y] < b[:y] + b[:h] }"
        ".map { |p| p[:text] }.join(' '); "
        "r = (0..11).find { |row| $layout.rect(row: row, col: 0)[:y] == b[:y] }; "
        "c = (0..m).find { |col| $layout.rect(row: 0, col: col, w: 2)[:x] == b[:x] }; "
        "[t, r, m - c, b[:w] == $layout.rect(row: 0, col: 0, w: 2)[:w], b[:h] == $layout.rect(row: 0, col: 0)[:h]] }";
    // The third number counts columns back from the layout's last one, so the expectation does not
    // depend on how many there are. A button is two columns wide, which puts the one at 1 against
    // the right edge and its neighbours at 3, 5 and so on. Its caption is found as the size -3
    // labels centred within the box, joined by blanks.
    EXPECT_EQ(vm->eval(buttons), "[[\"show menu\", 0, 1, true, true]]");
    vm->eval("$fwx.console.menu.show_menu");
    more_ticks(1);
    EXPECT_EQ(vm->eval(buttons),
              "[[\"scroll up\", 0, 9, true, true], [\"scroll down\", 0, 7, true, true], [\"scroll end\", 0, 5, true, true], "
              "[\"close console\", 0, 3, true, true], [\"hide menu\", 0, 1, true, true], "
              "[\"record gameplay\", 1, 7, true, true], [\"start replay\", 1, 5, true, true], "
              "[\"framerate diagnostics\", 1, 3, true, true], [\"reset game\", 1, 1, true, true], "
              "[\"docs\", 2, 1, true, true], [\"itch wizard\", 2, 3, true, true]]");
    // Production swaps the set at the next tick even with the menu shown. Its six buttons leave
    // out the development ones, such as the reset, the docs and the itch wizard.
    vm->eval("$fwx.production = true");
    more_ticks(1);
    EXPECT_EQ(vm->eval(buttons),
              "[[\"start replay\", 0, 1, true, true], [\"record gameplay\", 0, 3, true, true], "
              "[\"close console\", 0, 5, true, true], [\"scroll up\", 1, 1, true, true], "
              "[\"scroll down\", 1, 3, true, true], [\"scroll end\", 1, 5, true, true]]");
    // A game's own button joins every set.
    vm->eval("$fwx.production = false; $fwx.console.menu.custom_buttons << { row: 3, col: 0, text: 'mine', "
             "action: -> { $mine = true } }");
    // The eleven development buttons plus the game's own make 12.
    more_ticks(1);
    EXPECT_EQ(vm->eval("$fwx.args.outputs.reserved.count { |p| p[:primitive_marker] == :border }"), "12");
    // Buttons: black, boxed in white, white text of size -3.
    EXPECT_EQ(vm->eval("o = $fwx.args.outputs.reserved; s = o.find { |p| p[:primitive_marker] == :solid && p[:w] < 200 }; "
                       "b = o.find { |p| p[:primitive_marker] == :border }; l = o.find { |p| p[:text] == 'docs' }; "
                       "[[s[:r], s[:g], s[:b], s[:a]], [b[:r], b[:g], b[:b]], [l[:r], l[:g], l[:b], l[:alignment_enum]]]"),
              "[[0, 0, 0, 255], [255, 255, 255], [255, 255, 255, 1]]");
}

TEST_F(ConsolePanel, AClickOnAButtonIsConsumedAndRunsItsAction)
{
    open_console();
    // Game coordinates of a button's centre, as the platform would send them.
    auto click = [&](const std::string &text) {
        // Buttons are placed with y growing upwards and the mouse reports it growing downwards,
        // hence 720 minus the centre. The button is looked up at each click because showing or
        // hiding the menu changes the set.
        std::string at = vm->eval(
            "b = $fwx.console.menu.buttons.find { |x| x[:text] == " + ruby_quoted(text) +
            " }; [b[:x] + b[:w] / 2, 720 - (b[:y] + b[:h] / 2)]");
        vm->eval("x, y = " + at + "; $fwx.mouse_move(x, y); $fwx.mouse_button_pressed(1)");
        more_ticks(1);
        // $game_click is read while the button is still down, right after the tick that handled
        // it. "nil" means the console kept the click from the game. The release and its tick let
        // the next click count as a new one.
        std::string seen = vm->eval("$game_click");
        vm->eval("$fwx.mouse_button_up(1)");
        more_ticks(1);
        return seen;
    };
    EXPECT_EQ(click("show menu"), "nil");
    EXPECT_EQ(vm->eval("$fwx.console.menu.shown?"), "true");
    // The log needs enough entries for a full half page, otherwise the offset would stop at its
    // end. The menu's "scroll up" moves by half a page.
    vm->eval("c = $fwx.console; c.log.replace((1..100).map(&:to_s)); c.scroll_to_bottom");
    click("scroll up");
    EXPECT_EQ(vm->eval("c = $fwx.console; c.log_offset == (720 - 4).idiv(c.font_style.line_height_px).idiv(2)"), "true");
    click("scroll end");
    EXPECT_EQ(vm->eval("$fwx.console.log_offset"), "0");
    click("hide menu");
    EXPECT_EQ(vm->eval("$fwx.console.menu.shown?"), "false");
    // A custom button may give x, y, w and h in place of a row and column. It is drawn and
    // clickable after the next tick.
    vm->eval("$fwx.console.menu.custom_buttons << { x: 600, y: 300, w: 50, h: 50, text: 'mine', action: -> { $mine = 1 } }");
    more_ticks(1);
    click("mine");
    EXPECT_EQ(vm->eval("$mine"), "1");
    click("show menu");
    // Closing from the menu also folds the menu away, so a reopened console starts with "show
    // menu" alone.
    click("close console");
    EXPECT_EQ(vm->eval("[$fwx.console.visible?, $fwx.console.menu.shown?]"), "[false, false]");
    // A click beside every button reaches the game.
    vm->eval("$fwx.console.show");
    more_ticks(61);
    // The point lies outside the buttons of the closed menu. The panel covers the whole grid here,
    // yet it holds back clicks on its buttons and no others.
    vm->eval("$fwx.mouse_move(300, 400); $fwx.mouse_button_pressed(1)");
    more_ticks(1);
    EXPECT_EQ(vm->eval("$game_click.nil?"), "false");
}

TEST_F(ConsolePanel, MenuActionsCallWhatTheyNameWhereItExists)
{
    vm->eval("$calls = []; r = Object.new; def r.start(*a, **k); $calls << [:start, a, k]; end; $recording = r; "
             "p = Object.new; def p.start(*a, **k); $calls << [:replay, a, k]; end; $replay = p; "
             "def $fwx.framerate_diagnostics; $calls << :diag; end; def $fwx.open_docs; $calls << :docs; end");
    // The arguments are part of the check: recording starts with 100, and the replay reads
    // "replay.txt" at speed 1. The order in $calls is the order of the runs.
    expect_ruby(*vm, {
        {"m = $fwx.console.menu; m.run(:record_gameplay); m.run(:start_replay); m.run(:framerate_diagnostics); "
         "m.run(:docs); $calls",
         "[[:start, [100], {}], [:replay, [\"replay.txt\"], {:speed=>1}], :diag, :docs]"},
        // The itch wizard button starts the wizard over.
        {"$calls = []; def ($wizards.itch).restart; $calls << :itch; end; $fwx.console.menu.run(:itch_wizard); $calls",
         "[:itch]"},
    });
}

// The runtime's console methods.

TEST_F(ConsolePanel, TheConsoleButtonSitsTopRightAndOpensTheConsole)
{
    // The button ends 5 short of the right edge (1225 + 50 = 1275) and touches the top (670 + 50 =
    // 720). equal? compares identity: repeated calls return one and the same object.
    expect_ruby(*vm, {
        {"b = $fwx.console_button_primitive; [b[:x], b[:y], b[:w], b[:h], b[:path], b[:a]]",
         "[1225, 670, 50, 50, \"console-logo.png\", 80]"},
        {"$fwx.console_button_primitive.equal?($fwx.console_button_primitive)", "true"},
    });
    // The click goes to the button's centre, 1250, 695, with y turned over for the mouse. No tick
    // follows: asking for the primitive is itself what notices the click, uses it up and opens the
    // console.
    vm->eval("$fwx.mouse_move(1250, 720 - 695); $fwx.mouse_button_pressed(1)");
    EXPECT_EQ(vm->eval("$fwx.console_button_primitive; [$fwx.args.inputs.mouse.click, $fwx.console.visible?]"),
              "[nil, true]");
    // There is no button to draw while the console is open, nor in production with the console
    // hidden again.
    EXPECT_EQ(vm->eval("$fwx.console_button_primitive"), "nil");
    vm->eval("$fwx.console.hide; $fwx.production = true");
    EXPECT_EQ(vm->eval("$fwx.console_button_primitive"), "nil");
}

TEST_F(ConsolePanel, TheActivationHelpIsLoggedOnceAtBootAndNotInProduction)
{
    // The text logged up to now is kept and the second call's output added, so the count of 1
    // covers the boot and the repeated request together.
    std::string log = take_log_text();
    vm->eval("$fwx.print_console_activation_help");
    log += take_log_text();
    EXPECT_EQ(count_of(log, "* INFO: Hello World!\nThis is the Fenwhistle Console.\n"), 1) << log;
    EXPECT_TRUE(contains(log, "Type \"docs\" and press the ENTER key")) << log;
    EXPECT_TRUE(contains(log, "This notification will not be displayed when you release your game (it only displays "
                              "during development)."))
        << log;
    // A runtime that runs without ticks logs nothing either.
    put_main("def tick args\nend\n");
    // A reboot is a new boot, which could print the help again, so the flag on the next line has
    // to be what prevents it.
    vm->reboot();
    vm->eval("$fwx.instance_variable_set(:@no_tick, true); $fwx.print_console_activation_help");
    EXPECT_FALSE(contains(take_log_text(), "Hello World!"));
    // A released game: the boot after a reboot logs nothing.
    put_main("def tick args\nend\n");
    vm->reboot();
    // Production is set after the reboot but before its first tick. The empty result therefore
    // covers the ticks as well as the direct call.
    vm->eval("$fwx.production = true");
    more_ticks(3);
    vm->eval("$fwx.print_console_activation_help");
    EXPECT_FALSE(contains(take_log_text(), "Hello World!"));
}

TEST_F(ConsolePanel, TheRuntimesCompletionNamesLeaveOutRetiredOnes)
{
    // Names in the Deprecated module are left out even if the runtime defines them itself:
    // show_console is listed at first and gone once the module declares it, while hide_console
    // stays. The second entry changes the class for the rest of this VM, so it has to follow the
    // first.
    expect_ruby(*vm, {
        {"n = $fwx.autocomplete_methods; [n.include?(:show_console), n.include?(:console_button_primitive), "
         "n.any? { |x| x.to_s.start_with?('__') }]",
         "[true, true, false]"},
        {"module FWX; class Runtime; module Deprecated; def show_console; end; def old_name_probe; end; end; "
         "include Deprecated; end; end; n = $fwx.autocomplete_methods; [n.include?(:old_name_probe), "
         "n.include?(:show_console), n.include?(:hide_console)]",
         "[false, false, true]"},
    });
}

TEST_F(ConsolePanel, TheBridgeReadsTheToggleKeysWithTheirAliases)
{
    // The comparison covers the order of the keys as well as their names.
    EXPECT_EQ(vm->eval("$fwx.console.toggle_keys"),
              "[:backtick!, :tilde!, :superscript_two!, :section_sign!, :section!, :ordinal_indicator!, :circumflex!, "
              ":caret!]");
}

TEST_F(ConsolePanel, ADisabledConsoleNotifiesOnceWhenAToggleKeyGoesDown)
{
    // notify! is replaced on the class by one that records its text. Two presses must leave a
    // single note, and the console has to stay hidden through both.
    vm->eval("$notes = []; class FWX::Runtime; def notify!(t); $notes << t; end; end; $fwx.disable_console");
    key(K_BACKTICK);
    key(K_BACKTICK);
    EXPECT_EQ(vm->eval("[$notes, $fwx.console.visible?]"),
              "[[\"Console is currently disabled (this message will not show up in a production build).\"], false]");
}

// End to end: the installed engine, headless.

namespace {

// Within `tolerance` on each channel.
bool near(const Rgba &c, const Rgba &want, int tolerance)
{
    // Alpha is left out of the comparison, so the caller's fourth channel has no effect here.
    return abs(c.r - want.r) <= tolerance && abs(c.g - want.g) <= tolerance && abs(c.b - want.b) <= tolerance;
}

// Runs the engine as a process and judges it by its files: the game writes its slide progress and
// the panel's bottom as text and takes a screenshot of the same moment.
TEST(ConsolePanelRun, ThePanelAndItsLogoAreDrawnOverTheGame)
{
    Install install("console_panel");
    GameRun run = install.run({"console_panel"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    // Part way down: the panel's black over the game's red at the slide's
    // alpha above its bottom, the game alone below it.
    double slide = 0, bottom = 0;
    ASSERT_EQ(sscanf(install.read("console_panel/sliding.txt").c_str(), "%lf %lf", &slide, &bottom), 2);
    // A progress below 0.5 keeps the panel's lower edge above row 360, so the rows 400 and 700
    // sampled further down show the game alone.
    ASSERT_GT(slide, 0.1);
    ASSERT_LT(slide, 0.5);
    Png png;
    ASSERT_TRUE(decode_png(install.path("console_panel/shots/sliding.png"), &png));
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // The game measures y from the bottom and the image counts rows from the top. With the bottom
    // at 540 the edge is row 180, the progress 0.25 and the alpha 63, and the game's red of 200
    // shows through the black as 200 * 192 / 255 = 150.
    unsigned edge = (unsigned)(720 - bottom);
    int alpha = (int)(255 * slide);
    Rgba blended{200 * (255 - alpha) / 255, 0, 0, 255};
    // Blended fills: within 2 of the exact blend.
    for (unsigned y : {edge / 2, edge - 3}) {
        // Samples stay three rows away from the edge on both sides, so a fractional edge position
        // does not decide the result.
        EXPECT_TRUE(near(png.at(900, y), blended, 2)) << png.at(900, y) << " at row " << y << ", want " << blended;
    }
    for (unsigned y : {edge + 3, 400u, 700u}) {
        EXPECT_EQ(png.at(900, y), (Rgba{200, 0, 0, 255})) << " at row " << y;
    }

    // At the end of the slide the opaque panel covers the game, and the
    // white logo at alpha 80 shows as grey 80 over it at 20, 602 (rows 18
    // to 117 from the top).
    ASSERT_EQ(sscanf(install.read("console_panel/open.txt").c_str(), "%lf %lf", &slide, &bottom), 2);
    // The end of the slide must be exactly 1, as a panel even slightly short of it would let some
    // of the game's red through.
    ASSERT_EQ(slide, 1);
    ASSERT_TRUE(decode_png(install.path("console_panel/shots/open.png"), &png));
    for (unsigned y : {200u, 400u, 700u}) {
        EXPECT_EQ(png.at(900, y), (Rgba{0, 0, 0, 255})) << " at row " << y;
    }
    // Three points across the logo, near two opposite corners and the middle, so a shifted or
    // wrongly sized logo misses at least one of them.
    for (auto p : std::vector<std::pair<unsigned, unsigned>>{{22, 20}, {70, 60}, {118, 115}}) {
        EXPECT_TRUE(near(png.at(p.first, p.second), (Rgba{80, 80, 80, 255}), 1))
            << png.at(p.first, p.second) << " at " << p.first << "," << p.second;
    }
    // Points 3 or 4 pixels outside the left, right, top and bottom edges, where the panel must
    // still be plain black.
    for (auto p : std::vector<std::pair<unsigned, unsigned>>{{17, 60}, {123, 60}, {70, 15}, {70, 121}}) {
        EXPECT_EQ(png.at(p.first, p.second), (Rgba{0, 0, 0, 255})) << " beside the logo at " << p.first << "," << p.second;
    }
}

// The same game is run twice, without and with --production, and reports its menu, labels and
// console button in modes.txt.
TEST(ConsolePanelRun, AReleasedGameHasTheProductionMenuNoConsoleButtonAndNoGreeting)
{
    // dev_set stops after "hidden_button=" because a whole primitive follows there, which is
    // checked separately. prod_set is the complete file, so nothing may come after its last nil.
    const std::string dev_set = "show menu\nlabels=show menu\nbutton=nil\nhidden_button=";
    const std::string prod_set = "start replay\nrecord gameplay\nclose console\nscroll up\nscroll down\nscroll end\n"
                                 "labels=start replay record gameplay close console scroll up scroll down scroll end\n"
                                 "button=nil\nhidden_button=nil\n";
    // Development.
    {
        Install install("console_modes");
        GameRun run = install.run({"console_modes"}, 60);
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        std::string modes = install.read("console_modes/modes.txt");
        EXPECT_EQ(modes.substr(0, dev_set.size()), dev_set) << modes;
        EXPECT_TRUE(contains(modes, "hidden_button={:x=>1225, :y=>670, :w=>50, :h=>50, :path=>\"console-logo.png\", "
                                    ":a=>80}"))
            << modes;
        std::string log = install.read("logs/console_modes.log");
        EXPECT_EQ(count_of(log, "* INFO: Hello World!"), 1) << log;
        EXPECT_EQ(count_of(log, "This is the Fenwhistle Console."), 1) << log;
    }
    // Production: the game's files and the log go to the preference
    // directory.
    {
        // A second install in its own scope, so files from the development run cannot satisfy the
        // checks. XDG_DATA_HOME and HOME both point into it, which keeps the game from writing to
        // the user's real directories.
        Install install("console_modes");
        GameRun run = install.run({"console_modes", "--production"}, 60,
                                  {"XDG_DATA_HOME=" + install.path("xdg"), "HOME=" + install.path("home")});
        ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(install.read("xdg/Console Modes Fixture/modes.txt"), prod_set);
        // "Production Build: yes" proves that this log belongs to a production run. Without it, a
        // missing greeting could just as well mean an empty log.
        std::string log = install.read("xdg/Console Modes Fixture/logs/console_modes.log");
        EXPECT_TRUE(contains(log, "Production Build: yes")) << log;
        EXPECT_FALSE(contains(log, "Hello World!")) << log;
    }
}

} // namespace
