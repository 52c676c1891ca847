// The developer console through the real VM boot: its log (level prefixes,
// wrapping, the repeat count, the cap, the archive), colours, the prompt's
// history on disk, evaluation of commands with locals kept between them,
// toasts, show and hide, its own failures; end to end, a running game's
// console commands, toasts and saved history.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/file_helpers.h"
#include "base/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <physfs.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Fixture for the console inside a VM that can be ticked. The cases of one expect_ruby call share
// that VM and build on each other: a line added by one case is still in the log for the next, so
// their order can't be changed freely.
class Console : public TickingVmTest {
protected:
    // The logs are read from the VM's base directory, which is where the console's output and its
    // saved history are looked for throughout these tests.
    std::string root_file(const std::string &rel) { return read_file(vm->base_dir() + "/" + rel); }
    // Runs the console's command `cmd` the way Enter does; answers what it
    // printed (the new text of logs/puts.log).
    std::string run_command(const std::string &cmd)
    {
        // The log grows across commands, so its size is noted first and the text past that point
        // belongs to this command.
        size_t before = root_file("logs/puts.log").size();
        // ruby_quoted lets a command carry quotes, backslashes and line feeds without breaking the
        // Ruby line around it. The final nil makes the answer predictable: an exception that
        // escaped the console would show up here as some other text.
        std::string r = vm->eval("$fwx.console.current_input_str = " + ruby_quoted(cmd) +
                                 "; $fwx.console.eval_the_set_command; nil");
        EXPECT_EQ(r, "nil") << cmd;
        return root_file("logs/puts.log").substr(before);
    }
    // Boots again on a game that ticks, so the global tick count moves.
    void start_game(const std::string &main = "def tick args\nend\n")
    {
        // The main file is written before the reboot so that the new boot finds it. Whatever a
        // test set on the console earlier belongs to the VM before the reboot, so tests call this
        // first and set up afterwards.
        put_main(main);
        vm->reboot();
        more_ticks(2);
    }
};

} // namespace

TEST_F(Console, StartsWithItsInitialStateAndColours)
{
    // The log starts with one line of its own, which is why later tests skip the first entry or
    // expect it in the archive. shown_at is -1 while the console has not been shown yet, a value
    // no tick count takes.
    expect_ruby(*vm, {
        {"c = $fwx.console; [c.log, c.archived_log, c.max_log_lines, c.max_history]", "[[\"Console ready.\"], [], 1000, 5000]"},
        {"c = $fwx.console; [c.logo, c.animation_duration, c.shown_at, c.toast_ids, c.visible?, c.hidden?]",
         "[\"console-logo.png\", 60, -1, [], false, true]"},
        {"$console.equal?($fwx.console)", "true"},
        {"$fwx.console.slide_progress", "0"},
        {"c = $fwx.console; [c.text_color.to_a, c.error_color.to_a, c.header_color.to_a, c.background_color.to_a]",
         "[[232, 232, 232, 255], [255, 80, 80, 255], [94, 170, 248, 255], [0, 0, 0, 255]]"},
        {"f = $fwx.console.font_style; [f.font, f.size_enum, f.line_height]", "[\"font.ttf\", -2, 1.1]"},
        {"$fwx.console.console_toggle_keys",
         "[:backtick, :tilde, :superscript_two, :section_sign, :ordinal_indicator, :circumflex]"},
    });
}

// Each toggle key down opens the console, also when set under its alias or
// its own name (circumflex is caret); other keys, a key held or a falsy
// value do not. A key state of another class is asked key by key.
TEST_F(Console, EveryToggleKeyDownIsSeenAndNoOtherKey)
{
    // The key state is cleared before each key, or the first one set would answer for those after
    // it. In the third case a different key is down, a toggle key is set to false and another is
    // merely held, and none of them counts. The last case replaces the key state with an object
    // that answers nil to anything but tilde, so the answer true can come only from asking it for
    // the keys by name.
    expect_ruby(*vm, {
        {"kd = $args.inputs.keyboard.key_down; c = $fwx.console; "
         "c.console_toggle_keys.map { |k| kd.clear; kd.send(:set, [k]); c.console_toggle_key_down?($args) }",
         "[true, true, true, true, true, true]"},
        {"kd = $args.inputs.keyboard.key_down; c = $fwx.console; "
         "[:caret, :section].map { |k| kd.clear; kd.send(:\"#{k}=\", 3); c.console_toggle_key_down?($args) }",
         "[true, true]"},
        {"k = $args.inputs.keyboard; c = $fwx.console; k.key_down.clear; k.key_down.a = 1; k.key_down.tilde = false; "
         "k.key_held.backtick = 2; r = c.console_toggle_key_down?($args); k.key_down.clear; k.key_held.clear; r",
         "false"},
        {"class ToggleKeys; def tilde; 1; end; def method_missing(*); nil; end; "
         "def respond_to_missing?(*); true; end; end; a = Struct.new(:inputs).new(Struct.new(:keyboard).new("
         "Struct.new(:key_down).new(ToggleKeys.new))); $fwx.console.console_toggle_key_down?(a)",
         "true"},
    });
}

TEST_F(Console, ARepeatedMessageCollapsesIntoOneCopyWithItsCount)
{
    // A message is compared as a whole, not line by line: "a\nb" added three times leaves one "a"
    // and puts the count on its last line, "b (3)". Another message in between ends the run, so
    // the next "a\nb" is written out again without a count. The level prefix stays in front and
    // the count goes behind, as in "!c!4x (2)".
    expect_ruby(*vm, {
        {"c = $fwx.console; c.add_text('before'); 3.times { c.add_text(\"a\\nb\") }; c.log", "[\"Console ready.\", \"before\", \"a\", \"b (3)\"]"},
        {"c = $fwx.console; c.add_text('other'); c.add_text(\"a\\nb\"); c.log.last(3)", "[\"other\", \"a\", \"b\"]"},
        {"c = $fwx.console; c.add_text('x', 4); c.add_text('x', 4); c.log.last", "\"!c!4x (2)\""},
    });
}

TEST_F(Console, LevelsPrefixTheLinesAndAreClamped)
{
    // The prefix is "!c!" and one digit, so 42 at level 1 reads "!c!142". Level 9 is brought down
    // to 5, which keeps the level to a single digit. Without a level there is no prefix. A text
    // that already begins with "!c!3" ends up with "!c!2".
    expect_ruby(*vm, {
        {"c = $fwx.console; c.add_text('err', 4); c.log.last", "\"!c!4err\""},
        {"c = $fwx.console; c.add_text('loud', 9); c.log.last", "\"!c!5loud\""},
        {"c = $fwx.console; c.add_text('plain'); c.log.last", "\"plain\""},
        {"c = $fwx.console; c.add_text('!c!3warned'); c.log.last", "\"!c!2warned\""},
        {"c = $fwx.console; c.add_text(42, 1); c.log.last", "\"!c!142\""},
    });
}

TEST_F(Console, AnErrorLogEntryReachesTheLogWithItsPrefix)
{
    // The entry goes in through the runtime's log, not through add_text, and the 4 must arrive as
    // the same prefix that add_text gives for level 4.
    vm->eval("$fwx.new_log_entry(4, 0, 'Game', 'it broke')");
    EXPECT_EQ(vm->eval("$fwx.console.log.last"), "\"!c!4it broke\"");
}

TEST_F(Console, ALongLineWrapsToTheTextWidth)
{
    // In the first case w / 2 words of five characters make about two and a half widths, so the
    // text has to wrap, and the second case shows that no word was cut. For a width of 82 the
    // third case has 16 words, 79 characters but 111 bytes with the accents: counted in bytes it
    // would take two lines. In the last case a line holds (82 + 1) / 3 = 27 words, 80 characters,
    // and 82 words need four lines.
    expect_ruby(*vm, {
        {"c = $fwx.console; w = c.console_text_width; c.add_text(('word ' * (w / 2)).strip); "
         "c.log.length > 2 && c.log.drop(1).all? { |l| l.length <= w }",
         "true"},
        {"c = $fwx.console; c.log.drop(1).join(' ').split.uniq", "[\"word\"]"},
        // The width counts characters: a line of two-byte words fills the
        // same cells as one of ASCII words, and is wrapped where it is.
        {"c = $fwx.console; w = c.console_text_width; words = w.idiv(5); n = c.log.length; "
         "c.add_text(('\u00e9t\u00e9! ' * words).strip); c.add_text(('ete! ' * words).strip); "
         "c.log[n..-1].map { |l| FWX::TextHelpers.char_count(l) } == [words * 5 - 1] * 2",
         "true"},
        {"c = $fwx.console; w = c.console_text_width; n = c.log.length; c.add_text(('\u65e5\u672c ' * w).strip); "
         "lines = c.log[n..-1]; per_line = (w + 1).idiv(3); "
         "[lines.length == (w.to_f / per_line).ceil, lines[0..-2].all? { |l| FWX::TextHelpers.char_count(l) == per_line * 3 - 1 }]",
         "[true, true]"},
    });
}

// The text width is kept once worked out, so it is set to nil after the letter size is changed to
// have it computed again. Rounding the letter width down before dividing would give more
// characters than fit on the line.
TEST_F(Console, TheTextWidthDividesByTheWholeLetterWidth)
{
    // A 15.28-pixel letter fits 82 times into 1280 less 20, not 84 (1260 / 15).
    expect_ruby(*vm, {
        {"c = $fwx.console; f = c.instance_variable_get(:@font_style); "
         "f.instance_variable_set(:@letter_size, [15.28, 30]); c.instance_variable_set(:@console_text_width, nil); "
         "[$fwx.logical_width, c.console_text_width]",
         "[1280, 82]"},
        {"c = $fwx.console; f = c.instance_variable_get(:@font_style); "
         "f.instance_variable_set(:@letter_size, [15, 30]); c.instance_variable_set(:@console_text_width, nil); "
         "c.console_text_width",
         "84"},
    });
}

TEST_F(Console, TheLogPeaksAt1001LinesKeepingTheNewest)
{
    // max_log_lines is 1000, yet the log settles one above it. Of the 1500 lines, 499 to 1499 are
    // left, which is 1001, and the starting line has gone with the oldest ones.
    expect_ruby(*vm, {
        {"c = $fwx.console; 1500.times { |i| c.add_text(\"line #{i}\") }; [c.log.length, c.log.first, c.log.last]",
         "[1001, \"line 499\", \"line 1499\"]"},
    });
}

TEST_F(Console, HidingArchivesTheLogAndClearEmptiesBoth)
{
    // Hiding moves the log to the archive in order and forgets the reason for showing. clear
    // empties the log, the archive and the prompt. Its return value marks a silent result: typed
    // as a command, clear prints no "=>" line, as the test of printed results shows.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.show; c.add_text('kept'); c.hide; [c.log, c.archived_log, c.hidden?, c.show_reason]",
         "[[], [\"Console ready.\", \"kept\"], true, nil]"},
        {"c = $fwx.console; c.add_text('more'); c.current_input_str = 'typed'; [c.clear, c.log, c.archived_log, c.current_input_str]",
         "[:console_silent_eval, [], [], \"\"]"},
    });
}

TEST_F(Console, SpritesReplaceTheLastSpriteWithTheSameId)
{
    // The second sprite has the id of the first and takes its place, so the log holds one sprite,
    // not two. A sprite without an id gets one made from its path, and it is written into the
    // caller's own Hash: h is the Hash that was passed in, and it has an id afterwards.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.add_sprite({ path: 'a.png', w: 2, h: 2, id: :s }); "
         "c.add_sprite({ path: 'b.png', w: 2, h: 2, id: :s }); c.log.select { |e| e.is_a?(Hash) }.map { |h| h[:path] }",
         "[\"b.png\"]"},
        {"c = $fwx.console; h = { path: 'p.png', w: 1, h: 1 }; c.add_sprite(h); h[:id].to_s.start_with?('id_p.png_')", "true"},
    });
}

TEST_F(Console, QueuedPrimitivesAndClearsWaitForTheirTickWhileShown)
{
    // The global tick count has to move for this test, so a game that ticks is booted first.
    start_game();
    // One primitive is due three ticks from now, and the other has no time and is due at once.
    // Both go through the queue, so even the second is looked for only after a tick has run.
    vm->eval("c = $fwx.console; c.show; c.add_primitive('later', global_at: Kernel.global_tick_count + 3); "
             "c.add_primitive({ path: 'q.png', w: 1, h: 1, id: :q })");
    // One tick is enough for the primitive without a time, but not for the one due in three.
    more_ticks(1);
    EXPECT_EQ(vm->eval("$fwx.console.log.include?('later')"), "false");
    EXPECT_EQ(vm->eval("$fwx.console.log.any? { |e| e.is_a?(Hash) && e[:id] == :q }"), "true");
    more_ticks(4);
    EXPECT_EQ(vm->eval("$fwx.console.log.include?('later')"), "true");
    // A clear can be queued for a tick as well. It is due in two ticks, and the test runs three to
    // be past it.
    vm->eval("$fwx.console.clear_logs(global_at: Kernel.global_tick_count + 2)");
    more_ticks(3);
    EXPECT_EQ(vm->eval("$fwx.console.log.include?('later')"), "false");
}

TEST_F(Console, ColourWritersTakeThreeFormsAndRejectTheRest)
{
    // An Array, a Hash and a Color are taken, and a missing alpha becomes 255. Anything else
    // raises with an example of correct use, and so does an Array of two numbers, though an Array
    // is a valid form. mult_alpha scales the alpha alone: 200 times 0.5 gives 100, and the other
    // three parts stay.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.text_color = [1, 2, 3]; c.text_color.to_a", "[1, 2, 3, 255]"},
        {"c = $fwx.console; c.warn_color = { r: 4, g: 5, b: 6 }; c.warn_color.to_h", "{:r=>4, :g=>5, :b=>6, :a=>255}"},
        {"c = $fwx.console; c.code_color = FWX::Console::Color.new([7, 8, 9, 10]); c.code_color.to_a", "[7, 8, 9, 10]"},
        {"begin; $fwx.console.text_color = 5; rescue => e; e.message.lines.first; end",
         "\"* ERROR: Invalid argument 5 for ~Console#text_color=~\\n\""},
        {"begin; $fwx.console.spam_color = [1, 2]; rescue => e; e.message.include?('#+begin_src'); end", "true"},
        {"FWX::Console::Color.new([10, 20, 30, 200]).mult_alpha(0.5).to_a", "[10, 20, 30, 100]"},
        {"FWX::Console::Color.new([1, 2, 3]).to_s", "\"FWX::Console::Color {:r=>1, :g=>2, :b=>3, :a=>255}\""},
    });
}

TEST_F(Console, RenamedMethodsRaiseTheirText)
{
    // The old names still answer, but with an exception that gives the new name, so a game that
    // uses one learns what to call instead.
    expect_ruby(*vm, {
        {"begin; $fwx.console.addtext('x'); rescue => e; e.message; end",
         "\"* ERROR: ~Console#addtext~ has been renamed to Console#add_text.\\n\""},
        {"begin; $fwx.console.addsprite({}); rescue => e; e.message; end",
         "\"* ERROR: ~Console#addsprite~ has been renamed to Console#add_sprite.\\n\""},
    });
}

// The prompt and its history.

TEST_F(Console, TwoSetsInOneTickKeepTheFirstTextAndRecordTheSecond)
{
    // No tick runs between the evaluations up to the history file check, so they count as the same
    // tick.
    start_game();
    // The first text holds the prompt for the rest of the tick, and the second goes into the
    // history where it can be fetched. Setting "second" again adds no second copy.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.set_command('first'); c.set_command('second'); [c.current_input_str, c.history.first, c.visible?]",
         "[\"first\", \"second\", true]"},
        {"c = $fwx.console; c.set_command('second'); c.history.count('second')", "1"},
    });
    // The recorded command is on disk at once, with no quit or explicit save. "first" is not
    // there, since it went to the prompt.
    EXPECT_EQ(root_file("logs/console_history.txt"), "second\n");
    // Once a tick has passed, the prompt is free to be set again. Within that new tick a further
    // set needs force to replace the text, which the "forced" case shows.
    more_ticks(1);
    EXPECT_EQ(vm->eval("c = $fwx.console; c.set_command_silent('third'); c.current_input_str"), "\"third\"");
    EXPECT_EQ(vm->eval("c = $fwx.console; c.set_command_extended(command: 'forced', force: true); c.current_input_str"),
              "\"forced\"");
    // The prompt was already set in this tick, so "x" lands at the head of the history, with the
    // two given entries behind it in their order.
    EXPECT_EQ(vm->eval("c = $fwx.console; c.set_command_with_history_silent('x', ['h1', 'h2']); c.history.first(3)"),
              "[\"x\", \"h1\", \"h2\"]");
}

TEST_F(Console, LoadingTheHistoryDropsRepeatsAndBlankLinesAndBrowsingShowsCopies)
{
    // The directory has to exist before the file can be written into it. An error from mkdir is
    // not checked here, since the assertion on the write would catch it.
    mkdir((game_ / "logs").c_str(), 0755);
    ASSERT_TRUE(write_file(game_ / "logs/console_history.txt", "one\n\ntwo\none\n   \nthree\n"));
    // The file runs from oldest to newest and the history the other way round. "one" stands in the
    // file twice and keeps its newer place, between three and two. Two steps back from "typed"
    // reach "one". Changing the prompt's String in place must not reach the history, which is why
    // "!" is appended with << before both are compared. Going forward again brings back what was
    // typed before browsing began.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.load_history; c.history", "[\"three\", \"one\", \"two\"]"},
        {"c = $fwx.console; c.current_input_str = 'typed'; c.history_back; c.history_back; s = c.current_input_str; "
         "s << '!'; [s, c.history[1]]",
         "[\"one!\", \"one\"]"},
        {"c = $fwx.console; c.history_forward; c.history_forward; c.current_input_str", "\"typed\""},
    });
}

TEST_F(Console, ALongHistoryFileKeepsTheNewest5000)
{
    // 6000 lines are 1000 more than the history holds, so cmd 0 to cmd 999 have to go.
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text += "cmd " + std::to_string(i) + "\n";
    }
    mkdir((game_ / "logs").c_str(), 0755);
    ASSERT_TRUE(write_file(game_ / "logs/console_history.txt", text));
    EXPECT_EQ(vm->eval("c = $fwx.console; c.load_history; [c.history.length, c.history.first, c.history.last]"),
              "[5000, \"cmd 5999\", \"cmd 1000\"]");
    // Saving writes the oldest line first again. Each line is nine characters with its line feed,
    // so nine characters from either end give the first and the last command.
    vm->eval("$fwx.console.save_history");
    std::string saved = root_file("logs/console_history.txt");
    EXPECT_EQ(saved.substr(0, 9), "cmd 1000\n");
    EXPECT_EQ(saved.substr(saved.size() - 9), "cmd 5999\n");
}

// A command of several lines is saved with its later lines marked, and
// comes back whole: Up and Enter after a restart run all of it.
TEST_F(Console, AMultiLineCommandComesBackFromTheHistoryWhole)
{
    // As in the engine, what is written under the root reads back.
    ASSERT_NE(PHYSFS_mount(vm->base_dir().c_str(), nullptr, 0), 0);
    // The newest entry has four lines, one of them empty and one indented by two blanks, to show
    // that neither is lost on the way through the file.
    vm->eval("c = $fwx.console; c.history.unshift('one'); c.history.unshift(\"# set it\\n$hx = 5\\n\\n  $hy = 6\"); "
             "c.save_history");
    // A tab marks a line that continues the command above it. The empty line becomes a lone tab,
    // so it can't be mistaken for a blank line, which loading would drop, and the two blanks of
    // the indent follow their tab unchanged.
    EXPECT_EQ(root_file("logs/console_history.txt"), "one\n# set it\n\t$hx = 5\n\t\n\t  $hy = 6\n");
    // Running the command after the load sets both variables, so the lines came back as one entry.
    // If they had been split, one step back would have fetched just a single line of it.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.load_history; c.history", "[\"# set it\\n$hx = 5\\n\\n  $hy = 6\", \"one\"]"},
        {"c = $fwx.console; c.prompt.clear; c.history_back; c.eval_the_set_command; [$hx, $hy]", "[5, 6]"},
    });
}

// Another game run from the same folder saved its commands since this one
// read the file: saving keeps them, older than this game's own.
TEST_F(Console, SavingKeepsWhatAnotherGameSavedMeanwhile)
{
    ASSERT_NE(PHYSFS_mount(vm->base_dir().c_str(), nullptr, 0), 0);
    const std::string file = vm->base_dir() + "/logs/console_history.txt";
    mkdir((vm->base_dir() + "/logs").c_str(), 0755);
    ASSERT_TRUE(write_file(file, "old\n"));
    // From here this game's history is "mine" and "old", and it hasn't saved yet.
    vm->eval("c = $fwx.console; c.load_history; c.history.unshift('mine')");
    // The file is replaced behind the console's back, as another running game would do it. It now
    // has two lines that this game never read.
    ASSERT_TRUE(write_file(file, "old\ntheirs 1\ntheirs 2\n"));
    // Quitting saves, which is where the two histories are put together.
    vm->eval("$fwx.quit!");
    // The foreign lines go to the front of the file as the oldest, in their own order. "old" is in
    // both histories and is written once, with this game's own commands.
    EXPECT_EQ(root_file("logs/console_history.txt"), "theirs 1\ntheirs 2\nold\nmine\n");
    EXPECT_EQ(vm->eval("c = $fwx.console; c.load_history; c.history"), "[\"mine\", \"old\", \"theirs 2\", \"theirs 1\"]");
}

TEST_F(Console, AMissingHistoryFileStartsEmpty)
{
    EXPECT_EQ(vm->eval("c = $fwx.console; c.load_history; c.history"), "[]");
}

TEST_F(Console, QuittingSavesTheHistory)
{
    // unshift puts a command at the newest end of the history, so "newest" is the last line of the
    // file.
    vm->eval("c = $fwx.console; c.history.unshift('older'); c.history.unshift('newest'); $fwx.quit!");
    EXPECT_EQ(root_file("logs/console_history.txt"), "older\nnewest\n");
}

TEST_F(Console, SystemCommandsOpenPathsWithoutRunningAnything)
{
    // The platform is set by hand so that the three answers can be checked on any machine.
    vm->eval("$fwx.instance_variable_set(:@platform, 'Linux')");
    // The path ends up inside a double-quoted Ruby String in the prompt, where a quote would end
    // the String and "#{" would run code. Percent-encoding turns both into plain characters: the
    // quote becomes %22 and "#{1}" becomes %23%7B1%7D. The command is left in the prompt for the
    // developer to run, and the console isn't opened for it.
    expect_ruby(*vm, {
        {"$fwx.console.system_command", "\"openurl\""},
        {"c = $fwx.console; c.set_system_command('/tmp/a b/x\";`rm`#{1}.txt'); [c.current_input_str, c.visible?]",
         "[\"$fwx.openurl \\\"file:///tmp/a%20b/x%22%3B%60rm%60%23%7B1%7D.txt\\\"\", false]"},
    });
    vm->eval("$fwx.instance_variable_set(:@platform, 'Mac OS X')");
    EXPECT_EQ(vm->eval("$fwx.console.system_command"), "\"open\"");
    vm->eval("$fwx.instance_variable_set(:@platform, 'Windows')");
    EXPECT_EQ(vm->eval("$fwx.console.system_command"), "\"start\"");
}

// Evaluation.

TEST_F(Console, LocalsSurviveBetweenCommandsAndAfterARaise)
{
    // Locals are saved even when the command raises part of the way through: yy was assigned
    // before the raise, so the next command reads 7 and gives 14. args, fwx and state are the same
    // objects as the globals, not copies. A command that can't be parsed raises SyntaxError to the
    // caller.
    expect_ruby(*vm, {
        {"FWX::ConsoleEvaluator.evaluate('zz = 41')", "41"},
        {"FWX::ConsoleEvaluator.evaluate('zz + 1')", "42"},
        {"begin; FWX::ConsoleEvaluator.evaluate(\"yy = 7\\nraise 'no'\"); rescue => e; e.message; end", "\"no\""},
        {"FWX::ConsoleEvaluator.evaluate('yy * 2')", "14"},
        {"FWX::ConsoleEvaluator.evaluate('[args.equal?($args), fwx.equal?($fwx), state.equal?($state)]')",
         "[true, true, true]"},
        {"begin; FWX::ConsoleEvaluator.evaluate('1 +'); rescue SyntaxError => e; :syntax; end", ":syntax"},
    });
}

TEST_F(Console, ARaisingCommandReportsItsOwnLineHoweverManyLocalsThereAre)
{
    // Each command saves more locals; the error's line stays the command's own.
    const char *const where = "begin; FWX::ConsoleEvaluator.evaluate(%s); rescue => e; "
                              "e.backtrace.find { |l| l.include?('(eval)') }.to_s.split(':')[0, 2].join(':'); end";
    // The third command runs with l1 saved from the second and sets l2 and l3 itself. If the saved
    // locals were put in front as lines of their own, the reported line would drift with their
    // number. The first two parts of the back trace entry are the file and the line, "(eval):1".
    for (const char *cmd : {"'raise \"a\"'", "'l1 = 1; raise \"b\"'", "'l2 = 2; l3 = 3; raise \"c\"'"}) {
        char code[512];
        snprintf(code, sizeof code, where, cmd);
        EXPECT_EQ(vm->eval(code), "\"(eval):1\"") << cmd;
    }
    char code[512];
    // The raise is on the command's second line, so the report must say 2. This rules out an
    // answer that is 1 whatever the command looks like.
    snprintf(code, sizeof code, where, "\"x = 1\\nraise 'second'\"");
    EXPECT_EQ(vm->eval(code), "\"(eval):2\"");
    // The sum 1 + 2 + 3 proves that the locals really were kept, without which the line check
    // above would show nothing.
    EXPECT_EQ(vm->eval("FWX::ConsoleEvaluator.evaluate('l1 + l2 + l3')"), "6");
}

TEST_F(Console, CommandsPrintByTheirResult)
{
    struct Case {
        const char *cmd;
        const char *printed;
    };
    // A command is echoed after "->" and its result follows after "=>", nil included. clear is
    // echoed but prints no result, a raise prints its message instead, and a command of blanks
    // prints nothing, not even the echo. The publish command, with or without "./", gets an
    // explanation in place of an evaluation.
    const std::vector<Case> cases = {
        {"nil", "-> nil\n=> nil\n"},
        {"1 + 2", "-> 1 + 2\n=> 3\n"},
        {"'s'", "-> 's'\n=> \"s\"\n"},
        {"clear", "-> clear\n"},
        {"raise 'kaput'", "-> raise 'kaput'\n* EXCEPTION: kaput\n"},
        {"fenwhistle-publish x", "-> fenwhistle-publish x\n* INFO:\nIt looks like you are trying to publish your game. "
                                 "The fenwhistle-publish\ncommand must be run from your terminal (not the Fenwhistle "
                                 "Console).\n\n"},
        {"./fenwhistle-publish --x", "-> ./fenwhistle-publish --x\n* INFO:\nIt looks like you are trying to publish "
                                     "your game. The fenwhistle-publish\ncommand must be run from your terminal (not "
                                     "the Fenwhistle Console).\n\n"},
        {"   ", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run_command(c.cmd), c.printed) << c.cmd;
    }
    EXPECT_EQ(vm->eval("$published"), "nil");
    // The publish words stand inside a String here, so the line is ordinary Ruby and is evaluated.
    // The notice depends on what the command begins with, not on the words turning up in it.
    EXPECT_EQ(run_command("$x = 5; 'fenwhistle-publish'"), "-> $x = 5; 'fenwhistle-publish'\n=> \"fenwhistle-publish\"\n");
    // After a command has run, the prompt is empty, and the command is both the newest history
    // entry and the last command.
    EXPECT_EQ(vm->eval("c = $fwx.console; [c.history.first, c.last_command, c.last_command_errored, c.current_input_str]"),
              "[\"$x = 5; 'fenwhistle-publish'\", \"$x = 5; 'fenwhistle-publish'\", false, \"\"]");
    // The error flag was false after the command before, so true here comes from this raise.
    run_command("raise 'again'");
    EXPECT_EQ(vm->eval("$fwx.console.last_command_errored"), "true");
}

TEST_F(Console, AnArityErrorNamesTheMethod)
{
    // The method is named in front of the message, which says what was wrong but not where.
    EXPECT_EQ(run_command("def zwo(a, b); end; zwo(1)"),
              "-> def zwo(a, b); end; zwo(1)\n* EXCEPTION: 'zwo': wrong number of arguments (given 1, expected 2)\n");
}

TEST_F(Console, QuitWordsRequestTheQuit)
{
    for (const char *word : {"quit", ":wq", ":q!", ":q", ":wqa"}) {
        // The request is taken back before each word, or the first word to work would make the
        // rest of the loop pass.
        vm->eval("$fwx.instance_variable_set(:@quit_requested, false)");
        run_command(word);
        EXPECT_EQ(vm->eval("$fwx.instance_variable_get(:@quit_requested)"), "true") << word;
    }
}

// exit typed at the console is the quit it asks for, with its status: no
// exception report, no back trace.
TEST_F(Console, ExitIsAQuitNotAnException)
{
    struct Case {
        const char *cmd;
        const char *status;
    };
    // exit, exit! and a SystemExit raised by hand take the same way out. exit! has no argument
    // here and gives the status 1.
    const std::vector<Case> cases = {
        {"exit 21", "21"},
        {"raise SystemExit.new(22)", "22"},
        {"exit!", "1"},
    };
    for (const Case &c : cases) {
        vm->eval("$fwx.instance_variable_set(:@quit_requested, false)");
        // The echo is the whole output: no result line and no exception line follow it.
        EXPECT_EQ(run_command(c.cmd), std::string("-> ") + c.cmd + "\n") << c.cmd;
        EXPECT_EQ(vm->eval("[$fwx.instance_variable_get(:@quit_requested), $fwx.console.last_command_errored]"),
                  "[true, false]")
            << c.cmd;
        EXPECT_EQ(vm->eval("$fwx.ffi_misc.exit_status"), c.status) << c.cmd;
    }
    // The last case left the status at 1. It is set back to 0 so that it doesn't outlive the test.
    vm->eval("$fwx.ffi_misc.exit_status = 0");
}

TEST_F(Console, DocsSearchIsTriedOnlyForArityErrors)
{
    // The search is handed an ArgumentError made by hand with the text of a real arity error. The
    // call answers nil and has the side effect of marking the last command as failed.
    expect_ruby(*vm, {
        {"Kernel.__docs_search_results__('zyzzogeton')", "\"* No results found.\""},
        {"$fwx.console.try_search_docs(ArgumentError.new(\"'two': wrong number of arguments (given 1, expected 2)\"))",
         "nil"},
        {"$fwx.console.last_command_errored", "true"},
    });
}

// Toasts.

TEST_F(Console, ToastsShowPrintAndIgnoreASecondOrARepeatedId)
{
    // A toast ends after a number of ticks, so the test needs a game that ticks.
    start_game();
    size_t before = root_file("logs/puts.log").size();
    EXPECT_EQ(vm->eval("$fwx.toast(:t1, 'hello')"), "nil");
    EXPECT_EQ(root_file("logs/puts.log").substr(before), "* TOAST: :t1\n** hello\n");
    // The toast fills the prompt with the command that hides the console, so Enter is enough to
    // dismiss it. A toast that comes while another is up is dropped and its id is not recorded,
    // which leaves :t2 usable later on. An id that is no Symbol raises with the expected
    // arguments.
    expect_ruby(*vm, {
        {"c = $fwx.console; [c.visible?, c.show_reason, c.currently_toasting?, c.current_input_str, c.toast_ids]",
         "[true, :toast, true, \"$fwx.console.hide\", [:t1]]"},
        {"c = $fwx.console; c.log.last(2)", "[\"* toast :t1\", \"** hello\"]"},
        {"c = $fwx.console; c.toast(:t2, 'ignored'); c.toast_ids", "[:t1]"},
        {"begin; $fwx.console.toast('t3', 'x'); rescue => e; e.message.include?('toast id, *messages'); end", "true"},
    });
    // Up for 5 seconds plus a second for its one line.
    more_ticks(60 * 6 - 2);
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
    more_ticks(3);
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "false");
    // :t1 has been shown and stays used after the console hides. :t2 was dropped earlier without
    // being recorded, so it shows now.
    EXPECT_EQ(vm->eval("c = $fwx.console; c.toast(:t1, 'again'); c.visible?"), "false");
    EXPECT_EQ(vm->eval("c = $fwx.console; c.toast(:t2, 'now'); c.visible?"), "true");
}

TEST_F(Console, AReloadedFileFreesTheToastIdsAlsoWhileHidden)
{
    start_game();
    // The toast is shown and hidden at once, so the console is hidden when the reload comes.
    vm->eval("$fwx.console.toast(:t1, 'first'); $fwx.console.hide");
    EXPECT_EQ(vm->eval("c = $fwx.console; c.toast(:t1, 'again'); c.visible?"), "false");
    // Adding a name to the list of reloaded files stands in for a real reload. The tick after it
    // is when the console notices.
    vm->eval("$fwx.files_reloaded << 'app/main.rb'");
    more_ticks(1);
    EXPECT_EQ(vm->eval("c = $fwx.console; c.toast(:t1, 'after the reload'); [c.visible?, c.log.last]"),
              "[true, \"** after the reload\"]");
    // While it shows, a reload ends the toast's time and frees its id.
    vm->eval("$fwx.files_reloaded << 'app/other.rb'");
    more_ticks(1);
    EXPECT_EQ(vm->eval("c = $fwx.console; [c.toast_ids, c.currently_toasting?]"), "[[], false]");
}

TEST_F(Console, PermaToastsStayUpForTenMinutes)
{
    start_game();
    vm->eval("$fwx.console.perma_toast(:long, 'stays')");
    // 600 ticks are ten seconds, well past the 360 or so after which an ordinary toast of one line
    // has gone.
    more_ticks(60 * 10);
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
}

// Show, hide and the console's own failures.

TEST_F(Console, ShowHideToggleDisableAndEnable)
{
    // Showing records the reason and the tick. Disabling the console makes a later show do
    // nothing, and it also switches off the reset by key. The reset is switched on again with a
    // call of its own next to enable_console!, after which showing works as before.
    expect_ruby(*vm, {
        {"c = $fwx.console; c.show(:why); [c.visible?, c.show_reason, c.toggled_at == Kernel.global_tick_count]",
         "[true, :why, true]"},
        {"c = $fwx.console; c.toggle; c.visible?", "false"},
        {"$fwx.show_console; $fwx.console.visible?", "true"},
        {"$fwx.hide_console; $fwx.console.visible?", "false"},
        {"$fwx.disable_console; $fwx.show_console; [$fwx.console.visible?, $fwx.instance_variable_get(:@reset_via_ctrl_r)]",
         "[false, false]"},
        {"$fwx.enable_console!; $fwx.enable_reset_via_ctrl_r; $fwx.show_console; [$fwx.console.visible?, "
         "$fwx.instance_variable_get(:@reset_via_ctrl_r)]",
         "[true, true]"},
    });
}

TEST_F(Console, TheSlideEasesInOverASecond)
{
    start_game();
    vm->eval("$fwx.console.show");
    EXPECT_EQ(vm->eval("$fwx.console.ready?"), "false");
    // Halfway through the 60 ticks of the animation the progress is already above one half, so the
    // slide is faster at its start than at its end.
    more_ticks(30);
    EXPECT_EQ(vm->eval("p = $fwx.console.slide_progress; p > 0.5 && p < 1"), "true");
    // With these the count is 61 ticks, one past the animation's duration, and the console is
    // ready.
    more_ticks(31);
    EXPECT_EQ(vm->eval("$fwx.console.ready?"), "true");
}

// Enter and text typed in one tick arrive as separate lists: the command
// run is the text typed before the Enter, and what came after it waits in
// the prompt for the next.
TEST_F(Console, TextTypedAfterAnEnterOfTheSameTickIsTheNextCommand)
{
    struct Case {
        std::vector<std::string> events;
        const char *ran;
        const char *left;
    };
    // Key code 13 is Enter. In the second case Enter meets an empty prompt, so nothing is printed,
    // and the "x" typed after it stays. In the third case "2" runs alone while "3" and "4" wait:
    // joining the texts first would have run 234.
    const Case cases[] = {
        {{"textinput('1')", "textinput('+')", "textinput('1')", "key_down_raw(13, 0)"}, "-> 1+1\n=> 2\n", ""},
        {{"key_down_raw(13, 0)", "textinput('x')"}, "", "x"},
        {{"textinput('2')", "key_down_raw(13, 0)", "textinput('3')", "textinput('4')"}, "-> 2\n=> 2\n", "34"},
        // Without an Enter every text goes in, in order.
        {{"textinput('5')", "textinput('6')"}, "", "56"},
    };
    start_game();
    vm->eval("$fwx.console.show");
    // The console has to finish sliding in before the first case types into it, and the slide
    // takes 60 ticks.
    more_ticks(61);
    for (const Case &c : cases) {
        std::string events;
        for (const std::string &e : c.events) {
            // The events are joined into one evaluation, so they reach the runtime without a tick
            // between them.
            events += "$fwx." + e + "; ";
        }
        SCOPED_TRACE(events);
        // The text a case leaves over would otherwise be put in front of what the next case types.
        vm->eval("$fwx.console.prompt.clear");
        size_t before = root_file("logs/puts.log").size();
        vm->eval(events + "nil");
        more_ticks(1);
        // Enter is released, with a tick for the release to be taken in, so that the next case's
        // Enter is a new press.
        vm->eval("$fwx.key_up_raw(13, 0)");
        more_ticks(1);
        EXPECT_EQ(root_file("logs/puts.log").substr(before), c.ran);
        EXPECT_EQ(vm->eval("$fwx.console.current_input_str"), ruby_quoted(c.left));
    }
}

TEST_F(Console, AFailingQueuedPrimitiveDisablesTheConsoleAndTheGameRunsOn)
{
    // The game counts its own ticks, which is how the test can tell that it keeps running after
    // the console fails.
    put_main("$ticks = 0\ndef tick args\n  $ticks += 1\nend\n");
    vm->reboot();
    more_ticks(3);
    // The object raises when it is turned into text. That happens when the queue is worked through
    // in a tick, so this evaluation itself succeeds.
    vm->eval("o = Object.new; def o.to_s; raise 'bad to_s'; end; $fwx.console.show; $fwx.console.add_primitive(o)");
    std::string before = vm->eval("$ticks");
    more_ticks(3);
    // The console is both disabled and hidden, so the failure can't repeat on the next tick and
    // the screen is free for the game.
    EXPECT_EQ(vm->eval("c = $fwx.console; [c.disabled?, c.visible?]"), "[true, false]");
    EXPECT_NE(vm->eval("$ticks"), before);
    EXPECT_TRUE(contains(take_log_text(), "* FATAL: The FWX::Console console threw an unhandled exception"));
    // Showing the console again has no effect, since it is still disabled.
    EXPECT_EQ(vm->eval("c = $fwx.console; c.show; c.visible?"), "false");
}

TEST_F(Console, AConsoleShownForAGameExceptionHidesOnceTheGameRuns)
{
    // The game raises in its second tick alone. The count has moved on by the time it is resumed,
    // so it doesn't fail again at once.
    put_main("$ticks = 0\ndef tick args\n  $ticks += 1\n  raise 'boom' if $ticks == 2\nend\n");
    vm->reboot();
    more_ticks(6);
    // The prompt is filled with a reset command, so the developer can restart the game with Enter.
    EXPECT_EQ(vm->eval("c = $fwx.console; [c.visible?, c.show_reason, c.current_input_str.start_with?('$fwx.reset')]"),
              "[true, :exception, true]");
    // The game is resumed without touching the console, which has to hide by itself because its
    // reason, the exception, is over.
    vm->eval("$fwx.unpause!");
    more_ticks(2);
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "false");
}

// End to end.

namespace {

TEST(ConsoleRun, CommandsToastsAndTheHistoryOfARunningGame)
{
    Install install;
    // The commands set in tick 1 are recorded but not run. In tick 80 the same commands are
    // evaluated, and a primitive that raises is queued behind them, which disables the console. In
    // tick 90 quit is still evaluated and ends the run, so running a command doesn't depend on the
    // console being enabled.
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  c = args.fwx.console\n"
                "  t = Kernel.tick_count\n"
                "  if t == 1\n"
                "    $fwx.toast(:t1, 'hello')\n"
                "    c.set_command('zz = 41')\n"
                "    c.set_command('zz + 1')\n"
                "  end\n"
                "  if t == 80\n"
                "    c.current_input_str = 'zz = 41'; c.eval_the_set_command\n"
                "    c.current_input_str = 'zz + 1'; c.eval_the_set_command\n"
                "    c.current_input_str = 'fenwhistle-publish x'; c.eval_the_set_command\n"
                "    o = Object.new; def o.to_s; raise 'bad to_s'; end\n"
                "    c.add_primitive(o)\n"
                "  end\n"
                "  $alive = t\n"
                "  if t == 90\n"
                "    c.current_input_str = 'quit'; c.eval_the_set_command\n"
                "  end\n"
                "end\n");
    GameRun run = install.run({}, 30);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "* TOAST: :t1")) << run.out;
    EXPECT_TRUE(contains(run.out, "** hello")) << run.out;
    EXPECT_TRUE(contains(run.out, "* FATAL: The FWX::Console console threw an unhandled exception")) << run.out;
    std::string puts_log = install.read("logs/puts.log");
    // 42 needs the local zz of the command before, so this also shows that locals are kept in a
    // real run.
    EXPECT_TRUE(contains(puts_log, "-> zz + 1\n=> 42\n")) << puts_log;
    EXPECT_TRUE(contains(puts_log, "-> fenwhistle-publish x\n* INFO:\nIt looks like you are trying to publish"))
        << puts_log;
    std::string history = install.read("logs/console_history.txt");
    // The toast set the prompt first in tick 1, so both set commands went
    // to the history; each evaluated command went in front.
    EXPECT_EQ(history, "zz = 41\nzz + 1\nzz = 41\nzz + 1\nfenwhistle-publish x\nquit\n") << history;

    // The next run starts with that history, repeats removed.
    install.put("mygame/app/main.rb", "def tick args\n  puts \"H=#{args.fwx.console.history.inspect}\"\n  $fwx.request_quit\nend\n");
    // This game prints its history and asks to quit from its first tick. The six saved lines come
    // back as four, newest first.
    GameRun again = install.run({}, 30);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_TRUE(contains(again.out, "H=[\"quit\", \"fenwhistle-publish x\", \"zz + 1\", \"zz = 41\"]")) << again.out;
}

} // namespace
// A reset resumes the game itself; the console it hides does not resume a
// game paused again after it.
TEST_F(Console, APauseAfterAResetThatHidTheConsoleStays)
{
    // The main file doesn't parse, so the game is paused and the console is showing because of the
    // exception.
    start_game("def tick args\n  if\nend\n");
    more_ticks(3);
    ASSERT_EQ(vm->eval("[$fwx.paused?, $fwx.console.visible?, $fwx.console.show_reason]"), "[true, true, :exception]");
    // Both calls are made in one evaluation, with no tick between them. The pause is therefore
    // already in place when the console's hiding is dealt with in the next tick, and it must not
    // be undone there.
    vm->eval("$fwx.reset; $fwx.pause!");
    more_ticks(2);
    EXPECT_EQ(vm->eval("[$fwx.paused?, $fwx.console.visible?]"), "[true, false]");
    // Closing the console by hand still resumes the game.
    vm->eval("$fwx.console.show(:exception)");
    more_ticks(1);
    vm->eval("$fwx.console.hide");
    more_ticks(1);
    EXPECT_EQ(vm->eval("$fwx.paused?"), "false");
}

namespace {

// What the README says to type at the console works as it says, and the
// texts a developer is shown name files and places that exist.
TEST(ConsoleRun, TheReadmesDocsCommandsWorkAndTheTextsNameRealFiles)
{
    // The install is given a fixture game by name. It types the documented commands and writes the
    // texts to a file for the checks below.
    Install install("console_texts");
    GameRun run = install.run({"console_texts"}, 30);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string puts_log = install.read("logs/puts.log");
    EXPECT_TRUE(contains(puts_log, "-> docs_classes\n=>\n* DOCS: Documented classes\n")) << puts_log;
    EXPECT_TRUE(contains(puts_log, "- ~FWX::Args.docs~\n")) << puts_log;
    EXPECT_TRUE(contains(puts_log, "-> docs_search \"tick_count\"\n")) << puts_log;
    EXPECT_FALSE(contains(puts_log, "* EXCEPTION")) << puts_log;
    EXPECT_TRUE(contains(puts_log, "matches(s) found in DOCS for ~distance~ (see above).")) << puts_log;
    EXPECT_TRUE(contains(puts_log, "The search results above has been seen in logs/puts.log and "
                                   "docs/search_results.txt.\n"))
        << puts_log;
    EXPECT_FALSE(contains(puts_log, "puts.txt")) << puts_log;

    std::string texts = install.read("console_texts/texts.txt");
    // An empty text would let the two checks for absent words below pass without having looked at
    // anything.
    ASSERT_NE(texts, "");
    EXPECT_TRUE(contains(texts, "Write to the Console and to =logs/puts.log=;")) << texts;
    EXPECT_TRUE(contains(texts, "=whistle/runtime/framerate.rb= in the engine's source tree.")) << texts;
    EXPECT_FALSE(contains(texts, "puts.txt")) << texts;
    EXPECT_FALSE(contains(texts, "docs/oss")) << texts;
}

} // namespace

// A command that logs more than a tick's worth of lines: those go to the
// log file and standard output only, and the console shows the command and
// says where its lines went; a shorter command shows as before.
TEST(ConsoleRun, ACommandThatLogsMoreThanATicksWorthSaysWhereItsLinesWent)
{
    Install install;
    // The two commands run three ticks apart, so each has a tick's allowance of lines to itself.
    // The console's log is written out three ticks after the second one, when both have been dealt
    // with.
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  c = args.fwx.console\n"
                "  if Kernel.tick_count == 3\n"
                "    c.current_input_str = '150.times { |i| puts \"many #{i}\" }'; c.eval_the_set_command\n"
                "  end\n"
                "  if Kernel.tick_count == 6\n"
                "    c.current_input_str = '3.times { |i| puts \"few #{i}\" }'; c.eval_the_set_command\n"
                "  end\n"
                "  if Kernel.tick_count == 9\n"
                "    $fwx.write_file('console.txt', c.log.join(\"\\n\"))\n"
                "    $fwx.request_quit\n"
                "  end\n"
                "end\n");
    GameRun run = install.run({}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string shown = install.read("mygame/console.txt");
    EXPECT_TRUE(contains(shown, "-> 150.times { |i| puts \"many #{i}\" }")) << shown;
    // The note, wrapped to the console's width: the 150 lines and the command's own.
    EXPECT_TRUE(contains(shown, "* INFO: 151 log line(s) of this command are not shown here: more than 100 in one"))
        << shown;
    EXPECT_TRUE(contains(shown, "logs/mygame.log and to standard output.")) << shown;
    // The short command follows the long one, so its lines also show that the suppression ends
    // with the tick and does not last.
    EXPECT_TRUE(contains(shown, "-> 3.times { |i| puts \"few #{i}\" }")) << shown;
    EXPECT_TRUE(contains(shown, "few 2")) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n') < 200, true);
    // Every line is in the log file.
    std::string log = install.read("logs/mygame.log");
    // The first and the last line of the long command are looked for, so a log cut short at either
    // end would be noticed.
    for (const char *line : {"many 0\n", "many 149\n", "few 2\n"}) {
        EXPECT_TRUE(contains(log, line)) << line;
    }
}

// A SystemExit the command raises itself quits with its status, as exit does.
TEST(ConsoleRun, ASystemExitRaisedAtTheConsoleQuitsWithItsStatus)
{
    Install install;
    // The quit in tick 200 is a way out in case the command doesn't end the game: the run then
    // still finishes, but not with the status 63 that the test expects.
    install.put("mygame/app/main.rb", "def tick args\n"
                                      "  if Kernel.tick_count == 3\n"
                                      "    c = args.fwx.console\n"
                                      "    c.current_input_str = 'raise SystemExit.new(63)'; c.eval_the_set_command\n"
                                      "  end\n"
                                      "  $fwx.request_quit if Kernel.tick_count == 200\n"
                                      "end\n");
    GameRun run = install.run({}, 60);
    EXPECT_EQ(run.exit_code, 63) << run.out;
}
