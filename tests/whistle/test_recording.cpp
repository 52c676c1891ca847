// Recording and replay in a booted VM on a temporary game: input calls made
// as the event bridge makes them between ticks, the files a recording
// writes, replay files parsed (and refused), replays staged tick by tick
// with the game seeing the same input and random numbers as the recorded
// run, the console-facing errors, the debounces and the runtime's calls.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <dirent.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Writes one line per game tick into $lines while $collect is set: the tick,
// a random number, and what args.inputs showed.
const char *const OBSERVER = R"(
$lines = []
def tick args
  i = args.inputs
  kb = i.keyboard
  m = i.mouse
  f = [Kernel.tick_count, rand(1_000_000)]
  f << 'down_a' if kb.key_down.a
  f << 'held_a' if kb.key_held.a
  f << 'up_a' if kb.key_up.a
  f << 'down_a_scancode' if kb.key_down.a_scancode
  f << 'down_w_scancode' if kb.key_down.w_scancode
  f << 'down_w' if kb.key_down.w
  f << 'down_b' if kb.key_down.b
  f << 'bang' if kb.key_down.exclamation_point
  f << "text=#{i.text.join}" unless i.text.empty?
  f << "click=#{m.click.x.to_f},#{m.click.y.to_f}" if m.click
  f << 'left' if m.button_left
  f << "wheel=#{m.wheel[:x].to_f},#{m.wheel[:y].to_f}" if m.wheel
  f << 'p3_a' if i.controller_three.key_down.a
  f << 'p1_a' if i.controller_one.key_down.a
  f << "lx3=#{i.controller_three.left_analog_x_raw}" if i.controller_three.left_analog_x_raw != 0
  $lines << f.join(' ') if $collect
end
)";

class Recording : public GameDirTest {
protected:
    void TearDown() override
    {
        vm_.reset();
        GameDirTest::TearDown();
    }
    // Boots the game (with `switches` on its command line) and runs it to
    // its first game tick.
    RubyVm &boot(const std::string &main = OBSERVER, const std::string &switches = "")
    {
        put_main(main);
        vm_ = std::make_unique<RubyVm>(game_.path().c_str());
        if (!switches.empty()) {
            vm_->reboot("./fenwhistle", ("./fenwhistle mygame " + switches + " ").c_str());
        }
        tick(3);
        take_log_text();
        return *vm_;
    }
    // Native ticks 16 ms apart; the log they wrote.
    std::string tick(int n = 1)
    {
        GameDirTest::ticks(*vm_, n, sdl_);
        sdl_ += 16 * n;
        return take_log_text();
    }
    std::string eval(const std::string &code) { return vm_->eval(code); }
    std::string game_file(const std::string &name)
    {
        bool ok = false;
        std::string text = read_file(game_ / name, &ok);
        return ok ? text : "";
    }
    void put_game_file(const std::string &name, const std::string &text)
    {
        ASSERT_TRUE(write_file(game_ / name, text));
    }
    // Ticks until the replay is over (at most `limit`); the log.
    std::string tick_while_replaying(int limit = 400)
    {
        std::string log;
        for (int i = 0; i < limit && eval("$recording.is_replaying?") == "true"; i++) {
            log += tick();
        }
        EXPECT_EQ(eval("$recording.is_replaying?"), "false") << "still replaying after " << limit << " ticks";
        return log;
    }
    // Keeps the game's $lines so far as the recorded run's ($recorded); the
    // lines joined.
    std::string keep_recorded_lines()
    {
        eval("$recorded = $lines.dup");
        return eval("$lines.join(\"\\n\")");
    }
    // Ten ticks on, replays `file` to its end: the game's lines begin with
    // the recorded run's.
    void expect_replay_shows_the_recorded_lines(const std::string &file, const std::string &recorded)
    {
        tick(10);
        eval("$lines = []");
        ASSERT_EQ(eval("$replay.start '" + file + "'"), "true");
        tick_while_replaying();
        EXPECT_EQ(eval("$lines.first($recorded.length) == $recorded"), "true")
            << "recorded:\n" << recorded << "\nreplayed:\n" << eval("$lines.join(\"\\n\")");
    }
    // The game's $lines, one per tick.
    std::vector<std::string> game_lines()
    {
        eval("$fwx.write_file('lines.txt', $lines.join(\"\\n\"))");
        return lines_from(game_file("lines.txt"));
    }
    std::vector<std::string> lines_from(const std::string &text)
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    std::unique_ptr<RubyVm> vm_;
    int sdl_ = 1000;
};

const char *const KEY_A_REPLAY = "replay_version 2.1\n"
                                 "stopped_at 20\n"
                                 "seed 11\n"
                                 "recorded_at 2026-01-02 03:04:05 +0000\n"
                                 "[:key_down_raw, 97, 0, 2, 1, 4]\n"
                                 "[:scancode_down_raw, 4, 0, 2, 2, 4]\n"
                                 "[:textinput, \"a\", 0, 1, 3, 4]\n"
                                 "[:key_up_raw, 97, 0, 2, 4, 9]\n"
                                 "[:scancode_up_raw, 4, 0, 2, 5, 9]\n";

TEST_F(Recording, ARecordingWritesItsFileTheCopyAndTheLiveBackup)
{
    boot();
    eval("$fwx.start_recording(7)");
    EXPECT_EQ(game_file("replay.temp.txt").rfind("replay_version 2.1\nstopped_at -1\nseed 7\nrecorded_at ", 0), 0u)
        << game_file("replay.temp.txt");
    // The header and where the pointer is (no mouse event yet: at the
    // game's origin, the window's bottom-left corner).
    EXPECT_EQ(lines_from(game_file("replay.temp.txt")).size(), 5u);
    EXPECT_EQ(lines_from(game_file("replay.temp.txt"))[4], "[:mouse_position, 0, 720, 2, 1, -1]");
    tick(3);
    eval("$fwx.key_down_raw(97, 0); $fwx.scancode_down_raw(4, 0); $fwx.textinput('a')");
    // Each entry reaches the backup as it is recorded.
    EXPECT_EQ(lines_from(game_file("replay.temp.txt")).size(), 8u);
    tick(4);
    eval("$fwx.key_up_raw(97, 0); $fwx.scancode_up_raw(4, 0)");
    tick(2);
    EXPECT_EQ(eval("Kernel.tick_count"), "8");
    EXPECT_EQ(eval("$recording.stop 'r.txt'"), "true");

    std::string text = game_file("r.txt");
    std::vector<std::string> lines = lines_from(text);
    ASSERT_EQ(lines.size(), 10u) << text;
    EXPECT_EQ(lines[0], "replay_version 2.1");
    EXPECT_EQ(lines[1], "stopped_at 8");
    EXPECT_EQ(lines[2], "seed 7");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("recorded_at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}")))
        << lines[3];
    const std::vector<std::string> entries = {
        "[:mouse_position, 0, 720, 2, 1, -1]", "[:key_down_raw, 97, 0, 2, 2, 2]",
        "[:scancode_down_raw, 4, 0, 2, 3, 2]", "[:textinput, \"a\", 0, 1, 4, 2]",
        "[:key_up_raw, 97, 0, 2, 5, 6]",      "[:scancode_up_raw, 4, 0, 2, 6, 6]",
    };
    for (size_t i = 0; i < entries.size(); i++) {
        EXPECT_EQ(lines[4 + i], entries[i]);
    }
    EXPECT_EQ(game_file("last_replay.txt"), text);
    std::string backup = game_file("replay.temp.txt");
    for (const std::string &e : entries) {
        EXPECT_NE(backup.find(e + "\n"), std::string::npos) << e;
    }
    EXPECT_EQ(eval("[$recording.is_recording?, $recording.input_history, $recording.recording_recently_completed?]"),
              "[false, [], true]");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "The recording has been saved successfully at r.txt.")) << log;
    // The game folder lies outside the base directory: named by its path.
    EXPECT_TRUE(contains(log, "You can run the replay later on startup using: ./fenwhistle " + game_.path() +
                                  " --replay r.txt"))
        << log;
    EXPECT_EQ(eval("$console.current_input_str"), "\"$replay.start 'r.txt', speed: 1\"");
}

TEST_F(Recording, NoInputGivesTheHeaderAndThePointerAloneAndTheSeedIsTheRandomSeed)
{
    boot();
    eval("$fwx.mouse_move(300, 200); $recording.start_recording(rng_seed: 42)");
    tick(5);
    EXPECT_EQ(eval("$recording.stop 'empty.txt'"), "true");
    std::vector<std::string> lines = lines_from(game_file("empty.txt"));
    ASSERT_EQ(lines.size(), 5u) << game_file("empty.txt");
    EXPECT_EQ(lines[4], "[:mouse_position, 300, 200, 2, 1, -1]");
    EXPECT_EQ(lines[1], "stopped_at 4");
    EXPECT_EQ(lines[2], "seed 42");
    EXPECT_EQ(eval("[$fwx.rng_seed, $fwx.seed]"), "[42, 42]");
    // Without a live backup, no backup is written.
    eval("$recording.start_recording(3, live_backup: false); $fwx.key_down_raw(98, 0)");
    std::string backup = game_file("replay.temp.txt");
    EXPECT_EQ(backup.find("seed 3"), std::string::npos) << backup;
    eval("$recording.cancel");
}

TEST_F(Recording, TheConsoleToggleKeysPressesAndConsoleTypingAreNotRecorded)
{
    boot();
    eval("$fwx.start_recording(1)");
    tick();
    // The presses of the toggle keys (backtick and the section sign) are
    // left out. Releases reach the game and are kept, the enter's that ran
    // the start command among them.
    eval("$fwx.key_up_raw(13, 0); $fwx.key_down_raw(96, 0); $fwx.key_down_raw(167, 0); $fwx.key_down_raw(120, 0)");
    eval("$fwx.key_down_raw(13, 0)");
    EXPECT_EQ(eval("$recording.input_history.map { |e| [e[0], e[1]] }"),
              "[[:mouse_position, 0], [:key_up_raw, 13], [:key_down_raw, 120], [:key_down_raw, 13]]");
    tick(3);
    // The toggle key opened the console in that tick, which took the keys
    // of the tick from the game: they are dropped, the tick's emptying of
    // the game's keyboard is kept, and the recording ends where they came.
    // Typing into the console is not the game's either.
    EXPECT_EQ(eval("$console.visible?"), "true");
    EXPECT_EQ(eval("$recording.input_history.map { |e| e[0..1] + e[-1..-1] }"),
              "[[:mouse_position, 0, -1], [:console_took_keyboard, 0, 0]]");
    eval("$fwx.key_down_raw(115, 0); $fwx.textinput('s')");
    tick(4);
    EXPECT_EQ(eval("$recording.input_history.length"), "2");
    eval("$recording.stop 'cut.txt'");
    EXPECT_EQ(lines_from(game_file("cut.txt"))[1], "stopped_at 0");
    // What the replay never reaches, from the stop's tick on, is not written.
    EXPECT_EQ(lines_from(game_file("cut.txt")).size(), 5u) << game_file("cut.txt");
}

// Writes one line per game tick into $lines while $collect is set: the tick
// and the sorted key sets.
const char *const KEY_SETS = R"(
$lines = []
def tick args
  kb = args.inputs.keyboard
  sets = [kb.key_down, kb.key_up, kb.key_held].map { |s| s.truthy_keys.sort }
  $lines << "#{Kernel.tick_count} #{sets} #{args.inputs.text}" if $collect
end
)";

// The console empties the game's keyboard as it opens: a key held and the
// release of a tap still due are gone for the live game, and so for its
// replay; the console key's release after it closed the console reaches
// the game and its replay. A stop once the console is closed ends the
// recording at the stop; a stop while it is open, where it opened.
TEST_F(Recording, TheKeysTheConsoleTookReplayAsTheLiveGameHadThem)
{
    boot(KEY_SETS);
    eval("$collect = true; $fwx.start_recording(7)");
    tick(2);
    // a held, and a tap of b whose release is due in the next tick.
    eval("$fwx.key_down_raw(97, 0)");
    tick(3);
    eval("$fwx.key_down_raw(98, 0); $fwx.key_up_raw(98, 0)");
    tick();
    eval("$fwx.key_down_raw(96, 0); $fwx.textinput('`')");
    tick(2);
    ASSERT_EQ(eval("$console.visible?"), "true");
    eval("$fwx.key_up_raw(97, 0); $fwx.textinput('1')");
    tick(2);
    eval("$fwx.key_down_raw(96, 0); $fwx.textinput('`')");
    tick();
    ASSERT_EQ(eval("$console.visible?"), "false");
    eval("$fwx.key_up_raw(96, 0)");
    tick(2);
    eval("$fwx.key_down_raw(97, 0)");
    tick(2);
    eval("$fwx.key_up_raw(97, 0)");
    tick(3);
    EXPECT_EQ(eval("Kernel.tick_count"), "17");
    ASSERT_EQ(eval("$recording.stop 'ck.txt'"), "true");
    std::string file = game_file("ck.txt");
    EXPECT_EQ(lines_from(file)[1], "stopped_at 17") << file;
    EXPECT_TRUE(contains(file, "[:console_took_keyboard, 0, 0, 0, 6, 5]\n")) << file;
    EXPECT_EQ(file.find("\"`\""), std::string::npos) << file;
    std::string recorded = keep_recorded_lines();
    // Live: b's release never showed, a was let go of inside the console,
    // the console key's late release showed.
    EXPECT_TRUE(contains(recorded, "5 [[:b], [], [:a]] []")) << recorded;
    EXPECT_TRUE(contains(recorded, "6 [[], [], []] []")) << recorded;
    EXPECT_TRUE(contains(recorded, "[[], [:backtick], []]")) << recorded;

    expect_replay_shows_the_recorded_lines("ck.txt", recorded);

    // Stopped while the console is open: where it opened.
    tick(10);
    eval("$fwx.start_recording(8)");
    tick(4);
    eval("$fwx.key_down_raw(97, 0)");
    tick(2);
    eval("$fwx.key_down_raw(96, 0)");
    tick(5);
    ASSERT_EQ(eval("$console.visible?"), "true");
    ASSERT_EQ(eval("$recording.stop 'open.txt'"), "true");
    file = game_file("open.txt");
    EXPECT_EQ(lines_from(file)[1], "stopped_at 5") << file;
    EXPECT_FALSE(contains(file, "console_took_keyboard")) << file;
}

// Keys of a tick the console did not take stay: a press before the
// console opens, in a tick of its own, is replayed.
TEST_F(Recording, KeysBeforeTheConsoleOpensStay)
{
    boot();
    eval("$fwx.start_recording(1)");
    tick();
    eval("$fwx.key_down_raw(120, 0); $fwx.textinput('x')");
    tick(2);
    eval("$fwx.key_down_raw(96, 0); $fwx.textinput('`')");
    tick(2);
    EXPECT_EQ(eval("$console.visible?"), "true");
    EXPECT_EQ(eval("$recording.input_history.map { |e| [e[0], e[1]] }"),
              "[[:mouse_position, 0], [:key_down_raw, 120], [:textinput, \"x\"], [:console_took_keyboard, 0]]");
    // The live backup says the same.
    EXPECT_EQ(lines_from(game_file("replay.temp.txt")).size(), 8u) << game_file("replay.temp.txt");
    EXPECT_EQ(game_file("replay.temp.txt").find("\"`\""), std::string::npos) << game_file("replay.temp.txt");
}

TEST_F(Recording, ConsoleFacingErrorsLogAndChangeNothing)
{
    boot();
    struct Case {
        const char *setup;
        const char *call;
        const char *logged;
        const char *command; // the console's command afterwards, or ""
    };
    const std::vector<Case> cases = {
        {"", "$recording.start", "* ERROR:\nTo start recording, you must provide an integer value to\nseed random "
                                 "number generation.\n",
         "\"$recording.start rng_seed: 100\""},
        {"", "$recording.start 'seven'", "you must provide an integer value", "\"$recording.start rng_seed: 100\""},
        {"$recording.start 5", "$recording.start 6",
         "* ERROR:\nYou are already recording, first cancel (or stop) the current recording.\n",
         "\"$recording.cancel\""},
        {"$recording.start 5", "$recording.stop",
         "* ERROR:\nTo please specify a file name when calling:\n$recording.stop FILE_NAME\n\nIf you do NOT want to "
         "save the recording, call:\n$recording.cancel\n",
         ""},
        {"", "$recording.stop 'x.txt'",
         "You are not currently recording. Use start_recording(seed_number) to start recording.", ""},
        {"", "$recording.start_replay", "* ERROR:\nPlease provide a file name to $recording.start.\n",
         "\"$replay.start 'replay.txt', speed: 1\""},
        {"", "$recording.stop_replay",
         "* ERROR:\nNo replay is currently running. Call ~$replay.start FILE_NAME, speed: 1~ to start a replay.\n",
         "\"$replay.start 'replay.txt', speed: 1\""},
        {"$recording.start 5", "$recording.start_replay 'k.txt'",
         "* ERROR:\nYou are currently recording, first stop (or cancel) the recording.\n", ""},
        {"$recording.start_replay 'k.txt'", "$recording.start 5",
         "* ERROR:\nYou are currently replaying a recording, first stop the replay.\n", ""},
    };
    put_game_file("k.txt", KEY_A_REPLAY);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        eval(c.setup);
        tick(8);
        std::string before = eval("[$recording.is_recording?, $recording.is_replaying?, $recording.seed_number]");
        take_log_text();
        eval(c.call);
        EXPECT_TRUE(contains(take_log_text(), c.logged)) << c.logged;
        EXPECT_EQ(eval("[$recording.is_recording?, $recording.is_replaying?, $recording.seed_number]"), before);
        if (*c.command) {
            EXPECT_EQ(eval("$console.current_input_str"), c.command);
        }
        eval("$recording.cancel if $recording.is_recording?; $recording.stop_replay if $recording.is_replaying?");
        eval("$console.hide");
    }
    // A file that cannot be written keeps the recording running.
    eval("$recording.start 5");
    take_log_text();
    EXPECT_EQ(eval("$recording.stop '../outside.txt'"), "false");
    EXPECT_TRUE(contains(take_log_text(), "The recording could not be saved at ../outside.txt."));
    EXPECT_EQ(eval("$recording.is_recording?"), "true");
    EXPECT_EQ(eval("$recording.stop 'inside.txt'"), "true");
}

TEST_F(Recording, MalformedReplayFilesAreRefusedBeforeAnythingChanges)
{
    boot();
    struct Case {
        const char *text;
        const char *error;
    };
    const std::string header = "replay_version 2.1\nstopped_at 10\nseed 1\nrecorded_at now\n";
    const std::vector<Case> cases = {
        {"replay_version 1.0\nstopped_at 10\n",
         "RuntimeError: The replay file bad.txt is not compatible with this version of Fenwhistle Playkit. Please "
         "recreate the replay (sorry)."},
        {"", "RuntimeError: The replay file bad.txt is not compatible"},
        {"garbage\n", "RuntimeError: The replay file bad.txt is not compatible"},
        {"replay_version 2.1\ngarbage\n",
         "RuntimeError: Replay data seems corrupt. I don't know how to parse garbage."},
        // A line cut short is refused, even where its commas would still
        // count six values (the tick 35 cut to 3).
        {"[:textinput, \"a\", 0, 1, 1\n",
         "RuntimeError: Unable able to parse replay entry [:textinput, \"a\", 0, 1, 1. Expected it to end with ]: the "
         "file looks cut short."},
        {"[:key_down_raw, 97, 0, 2, 1, 3]\n[:key_down_raw, 98, 0, 2, 5, 3",
         "RuntimeError: Unable able to parse replay entry [:key_down_raw, 98, 0, 2, 5, 3. Expected it to end with ]"},
        // Without its seed a replay would be another game.
        {"replay_version 2.1\nstopped_at 10\nrecorded_at now\n[:key_down_raw, 97, 0, 2, 1, 3]\n",
         "RuntimeError: Unable able to parse replay file bad.txt. It has no seed line: the replay would be a "
         "different game from the one recorded."},
        // A line that does not read as one literal is cut at its commas.
        {"[:textinput, \"a\" \"b\", 0, 1, 1, 3, 4]\n",
         "RuntimeError: Unable able to parse replay entry [:textinput, \"a\" \"b\", 0, 1, 1, 3, 4]. Expected 6 or 7 "
         "values."},
        {"[:key_down_raw, 97, 0, 2, 1]\n", "RuntimeError: Unable able to parse replay entry"},
        {"[:mouse_wheel, 0, 1, 3, 1]\n",
         "RuntimeError: Unable to parse replay entry [:mouse_wheel, 0, 1, 3, 1]. Expected 6 or 7 values for "
         "mouse_wheel."},
        // Only the calls a recording keeps may be named.
        {"[:request_quit, 0, 0, 0, 1, 3]\n",
         "RuntimeError: Replay data seems corrupt. I don't know how to parse [:request_quit, 0, 0, 0, 1, 3]."},
        {"[:reboot, 0, 0, 0, 1, 3]\n", "RuntimeError: Replay data seems corrupt."},
        {"[:instance_eval, \"exit\", 0, 1, 1, 3]\n", "RuntimeError: Replay data seems corrupt."},
        {"[:key_down_raw, 97, 0, 9, 1, 3]\n", "RuntimeError: Replay data seems corrupt."},
        {"[:key_down_raw, 97, 0, 2, :x, 3]\n", "RuntimeError: Replay data seems corrupt."},
        // Each entry is checked against the call it names, and the header's
        // numbers against what a replay can reach.
        {"[:key_down_raw, 97, 0, 3, 1, 3]\n",
         "RuntimeError: Unable able to parse replay entry [:key_down_raw, 97, 0, 3, 1, 3]. Expected a value count "
         "of 2 for key_down_raw."},
        {"[:textinput, \"a\", 0, 2, 1, 3]\n",
         "RuntimeError: Unable able to parse replay entry [:textinput, \"a\", 0, 2, 1, 3]. Expected a value count of "
         "1 for textinput."},
        {"[:mouse_button_pressed, 1, 0, 0, 1, 3]\n", "RuntimeError: Unable able to parse replay entry "
                                                     "[:mouse_button_pressed, 1, 0, 0, 1, 3]. Expected a value count of 1"},
        {"[:finger_down, 1, 2, 3, 2, 1, 3]\n", "RuntimeError: Unable able to parse replay entry [:finger_down, 1, 2, 3, "
                                               "2, 1, 3]. Expected a value count of 3 for finger_down."},
        {"[:key_down_raw, \"a\", 0, 2, 1, 3]\n",
         "RuntimeError: Unable able to parse replay entry [:key_down_raw, \"a\", 0, 2, 1, 3]. Expected value 1 of "
         "key_down_raw to be an Integer."},
        {"[:key_up_raw, 97.5, 0, 2, 1, 3]\n", "RuntimeError: Unable able to parse replay entry [:key_up_raw, 97.5, 0, 2, "
                                              "1, 3]. Expected value 1 of key_up_raw to be an Integer."},
        {"[:scancode_down_raw, 4, 1e400, 2, 1, 3]\n", "RuntimeError: Unable able to parse replay entry "
                                                      "[:scancode_down_raw, 4, 1e400, 2, 1, 3]. Expected value 2 of "
                                                      "scancode_down_raw to be an Integer."},
        {"[:key_down_raw, 4294967296, 0, 2, 1, 3]\n", "RuntimeError: Unable able to parse replay entry "
                                                      "[:key_down_raw, 4294967296, 0, 2, 1, 3]. Expected value 1"},
        {"[:textinput, 5, 0, 1, 1, 3]\n", "RuntimeError: Unable able to parse replay entry [:textinput, 5, 0, 1, 1, 3]. "
                                          "Expected value 1 of textinput to be a String."},
        {"[:mouse_move, 1, true, 2, 1, 3]\n", "RuntimeError: Unable able to parse replay entry [:mouse_move, 1, true, 2, "
                                              "1, 3]. Expected value 2 of mouse_move to be a finite number."},
        {"[:mouse_wheel, 1, 2, 3, 3, 1, 3]\n", "RuntimeError: Unable able to parse replay entry [:mouse_wheel, 1, 2, 3, "
                                               "3, 1, 3]. Expected value 3 of mouse_wheel to be true, false or nil."},
        {"[:finger_down, 1, :s, false, 3, 1, 2]\n", "RuntimeError: Unable able to parse replay entry [:finger_down, 1, "
                                                    ":s, false, 3, 1, 2]. Expected value 2 of finger_down to be a "
                                                    "finite number."},
        {"[:key_down_player_one, 7, 0, 1, 1, 3]\n", "RuntimeError: Unable able to parse replay entry "
                                                    "[:key_down_player_one, 7, 0, 1, 1, 3]. Expected value 1 of "
                                                    "key_down_player_one to be a controller key slot."},
        {"[:left_analog_x_player_2, :up, 0, 1, 1, 3]\n", "RuntimeError: Unable able to parse replay entry "
                                                         "[:left_analog_x_player_2, :up, 0, 1, 1, 3]. Expected value 1 "
                                                         "of left_analog_x_player_2 to be an Integer."},
        {"[:key_down_raw, 97, 0, 2, 1, 9223372036854775807]\n",
         "RuntimeError: Unable able to parse replay entry [:key_down_raw, 97, 0, 2, 1, 9223372036854775807]. Expected "
         "its order to be a whole number from 0 to 9007199254740992 and its tick a whole number from -1 to "
         "2147483647."},
        {"[:key_down_raw, 97, 0, 2, -4, 3]\n", "RuntimeError: Unable able to parse replay entry [:key_down_raw, 97, 0, "
                                               "2, -4, 3]. Expected its order to be a whole number from 0"},
        {"[:key_down_raw, 97, 0, 2, 1, 2.5]\n", "RuntimeError: Unable able to parse replay entry [:key_down_raw, 97, 0, "
                                                "2, 1, 2.5]. Expected its order to be a whole number from 0 to 9007199254740992 and its tick a whole number from -1"},
        {"replay_version 2.1\nstopped_at 9223372036854775807\nseed 1\n",
         "RuntimeError: Unable able to parse replay header stopped_at 9223372036854775807. Expected stopped_at to be "
         "-1 or a tick from 0 to 2147483647."},
        {"replay_version 2.1\nstopped_at -2\n", "RuntimeError: Unable able to parse replay header stopped_at -2."},
        {"replay_version 2.1\nstopped_at 1e3\n", "RuntimeError: Unable able to parse replay header stopped_at 1e3."},
        {"replay_version 2.1\nstopped_at 10\nseed x\n",
         "RuntimeError: Unable able to parse replay header seed x. Expected seed to be an Integer."},
        {"replay_version 2.1\nseed 99999999999999999999\n",
         "RuntimeError: Unable able to parse replay header seed 99999999999999999999."},
        // Numbers an Integer cannot hold, and a version 2.0 key code that
        // is not finite, are corrupt data rather than other errors.
        {"[:key_down_raw, 97, 0, 2, 1e30, 3]\n", "RuntimeError: Unable able to parse replay entry"},
        {"[:key_down_raw, 97, 0, 2, 1, 1733333333333333333333333333333333333333]\n",
         "RuntimeError: Unable able to parse replay entry"},
        {"replay_version 2.1\nseed 99999999999999999999999\n",
         "RuntimeError: Unable able to parse replay header seed 99999999999999999999999."},
        {"replay_version 2.1\nstopped_at 99999999999999999999999\n",
         "RuntimeError: Unable able to parse replay header stopped_at"},
    };
    eval("$state.marker = 'kept'");
    tick(8);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        if (text.rfind("replay_version", 0) != 0 && text.rfind("garbage", 0) != 0 && !text.empty()) {
            text = header + text;
        }
        put_game_file("bad.txt", text);
        std::string tick_before = eval("Kernel.tick_count");
        take_log_text();
        // Refused with the reason in the log, never raised into the tick.
        EXPECT_EQ(eval("$recording.start_replay 'bad.txt'"), "false");
        std::string log = take_log_text();
        const std::string why = std::string(c.error).substr(strlen("RuntimeError: "));
        EXPECT_TRUE(contains(log, "* ERROR: Replay file =bad.txt= was refused: " + why)) << log;
        EXPECT_TRUE(contains(log, " Nothing was replayed.")) << log;
        EXPECT_EQ(eval("[$recording.is_replaying?, $replay_data, $state.marker, $fwx.simulation_speed]"),
                  "[false, nil, \"kept\", 1]");
        EXPECT_EQ(eval("Kernel.tick_count"), tick_before);
    }
    // A file that cannot be read.
    EXPECT_EQ(eval("$recording.start_replay 'missing.txt'"), "false");
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
    // Input at or after the stop is never reached: the replay runs and
    // says what it leaves out.
    put_game_file("late.txt", header + "[:key_down_raw, 97, 0, 2, 1, 3]\n[:key_down_raw, 98, 0, 2, 2, 10]\n"
                                       "[:key_up_raw, 98, 0, 2, 3, 12]\n[:textinput, \"b\", 0, 1, 4, 12]\n");
    take_log_text();
    EXPECT_EQ(eval("$recording.start_replay 'late.txt'"), "true");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* WARNING: Replay file =late.txt= holds 3 input(s) at or after its stopped_at 10 (the "
                              "first at tick 10). The replay ends at tick 10, so they are not replayed."))
        << log;
    EXPECT_EQ(eval("$recording.is_replaying?"), "true");
    eval("$recording.stop_replay; $recording.clear_replay_stopped_at!");
    // A file within its stop says nothing of the kind.
    put_game_file("fits.txt", header + "[:key_down_raw, 97, 0, 2, 1, 9]\n");
    EXPECT_EQ(eval("$recording.start_replay 'fits.txt'"), "true");
    EXPECT_FALSE(contains(take_log_text(), "WARNING"));
    eval("$recording.stop_replay");
}

TEST_F(Recording, ReplayFilesParseIntoEntriesPerStagingTick)
{
    boot();
    const std::vector<RubyCase> cases = {
        // Values: Strings lose their quotes, Symbols their colons, the
        // booleans stay, anything else becomes a Float.
        {"d = $recording.parse_replay(\"replay_version 2.1\\nstopped_at 9\\nseed 3\\nrecorded_at a b\\n"
         "[:textinput, \\\"hi\\\", 0, 1, 2, 5]\\n[:mouse_wheel, 1, -2, true, 3, 1, 5]\\n"
         "[:mouse_move, 10, 20, 2, 3, 6]\\n\", 'f'); [d[:seed], d[:stopped_at], d[:recorded_at], d[:input_history]]",
         "[3, 9, \"a b\", {4=>[{:id=>1, :name=>:mouse_wheel, :value_1=>1.0, :value_2=>-2.0, :value_3=>true, "
         ":value_count=>3}, {:id=>2, :name=>:textinput, :value_1=>\"hi\", :value_2=>0.0, :value_3=>nil, "
         ":value_count=>1}], 5=>[{:id=>3, :name=>:mouse_move, :value_1=>10.0, :value_2=>20.0, :value_3=>nil, "
         ":value_count=>2}]}]"},
        {"$recording.parse_replay(\"replay_version 2.1\\n[:mouse_wheel, 1, 2, 3, 1, 2]\\n\", 'f')"
         "[:input_history][1][0][:value_3]",
         "nil"},
        {"$recording.parse_replay(\"replay_version 2.1\\n[:mouse_wheel, 1, 2, false, 3, 1, 2]\\n\", 'f')"
         "[:input_history][1][0].values_at(:value_1, :value_2, :value_3)",
         "[1.0, 2.0, false]"},
        {"$recording.send(:__parse_value__, ':s')", ":s"},
        // Version 2.0 files give WASD keys their scancode twins.
        {"$recording.parse_replay(\"replay_version 2.0\\n[:key_down_raw, 119, 0, 2, 1, 3]\\n"
         "[:key_up_raw, 100, 0, 2, 2, 4]\\n[:key_down_raw, 98, 0, 2, 3, 4]\\n\", 'f')[:input_history]"
         ".map { |t, es| [t, es.map { |e| [e[:name], e[:value_1], e[:id]] }] }",
         "[[2, [[:key_down_raw, 119.0, 1], [:scancode_down_raw, 26.0, 1]]], [3, [[:key_up_raw, 100.0, 2], "
         "[:scancode_up_raw, 7.0, 2], [:key_down_raw, 98.0, 3]]]]"},
        {"$recording.parse_replay(\"replay_version 2.1\\n[:key_down_raw, 119, 0, 2, 1, 3]\\n\", 'f')"
         "[:input_history][2].length",
         "1"},
        // A key code no Integer holds is refused, not given a twin.
        {"begin; $recording.parse_replay(\"replay_version 2.0\\n[:key_down_raw, 1733333333333333333333333, 0, 2, 1, "
         "3]\\n\", 'f'); rescue => e; e.message[0, 38]; end",
         "\"Unable able to parse replay entry [:ke\""},
        // Entries of a tick are in the order they were recorded.
        {"$recording.parse_replay(\"replay_version 2.1\\n[:key_up_raw, 1, 0, 2, 7, 3]\\n"
         "[:key_down_raw, 2, 0, 2, 5, 3]\\n\\n[:textinput, \\\"x\\\", 0, 1, 6, 3]\\n\", 'f')[:input_history][2]"
         ".map { |e| e[:id] }",
         "[5, 6, 7]"},
        {"$recording.parse_replay(\"replay_version 2.1\\n\", 'f')[:stopped_at]", "-1"},
    };
    expect_ruby(*vm_, cases);
}

// Each entry is read back as the literal its line was written as: typed
// text holding commas, brackets, quotes, backslashes or any bytes, and a
// controller name with a comma, come back exactly; numbers as Floats, as
// they always have.
TEST_F(Recording, EntriesReadBackAsTheLiteralsTheyWereWrittenAs)
{
    boot();
    const char *const texts[] = {"a,b", "[x]", "say \"hi\"", "back\\slash", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
                                 "tab\tin", "#{x}", " , ] [ \"", "\xff", "::", "nil"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const std::string quoted = ruby_quoted(text);
        EXPECT_EQ(eval("$e = [:textinput, " + quoted + ", 0, 1, 7, 3]; $d = $recording.parse_replay("
                       "\"replay_version 2.1\\n#{$e.inspect}\\n\", 'f'); $d[:input_history][2][0][:value_1] == " +
                       quoted),
                  "true");
    }
    expect_ruby(*vm_, {
                          {"$recording.parse_replay(\"replay_version 2.1\\n\" + [:controller_one_connected, "
                           "'Pad, X [wired]', 0, 1, 2, 4].inspect, 'f')[:input_history][3][0]"
                           ".values_at(:name, :value_1, :value_2, :value_count)",
                           "[:controller_one_connected, \"Pad, X [wired]\", 0.0, 1]"},
                      });
    // Recorded through the engine and read back by a replay.
    eval("$fwx.start_recording(2)");
    tick(2);
    eval("$fwx.textinput('x, [y] \"z\" caf\xc3\xa9')");
    tick(2);
    EXPECT_EQ(eval("$recording.stop('t.txt'); $d = $recording.parse_replay($fwx.read_file('t.txt'), 't'); "
                   "$d[:input_history].values.flatten.map { |e| e[:value_1] } == ['x, [y] \"z\" caf\xc3\xa9']"),
              "true")
        << game_file("t.txt");
}

TEST_F(Recording, AReplayedKeyIsDownOnceThenHeldAndUpFiveTicksAfterItsDown)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    tick(10);
    eval("$collect = true");
    EXPECT_EQ(eval("$replay.start 'k.txt'"), "true");
    std::string log = tick_while_replaying();
    EXPECT_TRUE(contains(log, "Replay completed [k.txt]. To rerun, bring up the Console and press enter.")) << log;
    EXPECT_EQ(eval("$recording.replay_completed_successfully?"), "true");
    std::vector<std::string> lines = game_lines();
    int down = -1, up = -1, held = 0;
    for (const std::string &l : lines) {
        int t = atoi(l.c_str());
        if (contains(l, "down_a ")) {
            EXPECT_EQ(down, -1) << "down twice";
            down = t;
            EXPECT_TRUE(contains(l, "text=a")) << l;
            EXPECT_TRUE(contains(l, "down_a_scancode")) << l;
        }
        if (contains(l, "held_a")) {
            held++;
        }
        if (contains(l, "up_a")) {
            up = t;
        }
    }
    // Recorded after game tick 4: seen in tick 5, as it was live.
    EXPECT_EQ(down, 5);
    EXPECT_EQ(up, down + 5);
    EXPECT_EQ(held, 4);
    // The game ran ticks 0 to 20 (stopped_at), then was reset.
    EXPECT_EQ(atoi(lines[20].c_str()), 20) << lines[20];
    EXPECT_EQ(atoi(lines[21].c_str()), 0) << lines[21];
    EXPECT_EQ(eval("[$replay_data, $fwx.simulation_speed, $console.current_input_str]"),
              "[nil, 1, \"$replay.start 'k.txt', speed: 1\"]");
}

TEST_F(Recording, AReplaySeesTheRecordedRunsInputAndRandomNumbers)
{
    boot();
    tick(5);
    eval("$collect = true; $lines = []; $fwx.start_recording(7)");
    tick(2);
    // A click, as the event bridge makes one: the pointer moves, the button
    // goes down, then up.
    eval("$fwx.mouse_move_relative(300, 200, 3, 4); $fwx.mouse_button_pressed(1)");
    tick(2);
    eval("$fwx.mouse_button_up(1); $fwx.mouse_wheel(0, 2, false)");
    tick();
    // Player 3's a button, and its stick.
    eval("$fwx.controller_key_down(3, 15); $fwx.left_analog_x_player_3(20000)");
    tick();
    eval("$fwx.controller_key_up(3, 15)");
    tick();
    eval("$fwx.left_analog_x_player_3(0)");
    // Shift, then 1.
    eval("$fwx.key_down_raw(1073742049, 1); $fwx.scancode_down_raw(225, 1)");
    tick();
    eval("$fwx.key_down_raw(49, 1); $fwx.textinput('!')");
    tick();
    eval("$fwx.key_up_raw(49, 1); $fwx.key_up_raw(1073742049, 0)");
    tick(4);
    ASSERT_EQ(eval("$recording.stop 'rt.txt'"), "true");
    std::string recorded = keep_recorded_lines();
    EXPECT_TRUE(contains(recorded, "click=")) << recorded;
    EXPECT_TRUE(contains(recorded, "p3_a")) << recorded;
    EXPECT_TRUE(contains(recorded, "bang")) << recorded;
    EXPECT_TRUE(contains(recorded, "wheel=0.0,2.0")) << recorded;
    EXPECT_TRUE(contains(recorded, "lx3=20000")) << recorded;
    std::string file = game_file("rt.txt");
    EXPECT_TRUE(contains(file, "[:key_down_player_three, 15, 0, 1, ")) << file;
    EXPECT_TRUE(contains(file, "[:mouse_move, 300, 200, 2, ")) << file;
    EXPECT_TRUE(contains(file, "[:mouse_wheel, 0, 2, false, 3, ")) << file;

    expect_replay_shows_the_recorded_lines("rt.txt", recorded);
    // The pointer is where it was: the same game coordinates.
    EXPECT_TRUE(contains(eval("$lines.join(' ')"), "left")) << eval("$lines");
}

TEST_F(Recording, ReplayedFloatsReachTheInputModelAsIntegers)
{
    boot();
    tick(3);
    const std::vector<RubyCase> cases = {
        {"$fwx.scancode_down_raw(4.0, 0.0); $args.inputs.keyboard.key_down.a_scancode.nil?", "false"},
        {"$fwx.key_down_raw(98.0, 0.0); [$args.inputs.keyboard.key_down.b.nil?, "
         "$args.inputs.keyboard.key_down.keycodes.keys]",
         "[false, [98]]"},
        {"$fwx.mouse_button_pressed(3.0); $args.inputs.mouse.button_right", "true"},
        {"$fwx.mouse_button_up(3.0); $args.inputs.mouse.button_right", "false"},
        {"$fwx.finger_down(2.0, 10, 20); $fwx.finger_move(2.0, 30, 40); $args.inputs.touch.keys", "[2]"},
        {"$fwx.finger_up(2.0); $args.inputs.touch.keys", "[]"},
        {"$fwx.left_analog_x_player_2(12000.0); $args.inputs.controller_two.left_analog_x_raw", "12000"},
    };
    expect_ruby(*vm_, cases);
}

TEST_F(Recording, ReplaySpeedsAreClampedAndShownClamped)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    struct Case {
        const char *speed;
        const char *speed_after;
    };
    // A speed that is not a whole number runs its whole part: the tick
    // chain runs that many simulations a tick.
    for (const Case &c : {Case{"100", "60"}, Case{"0", "1"}, Case{"-4", "1"}, Case{"7", "7"}, Case{"60", "60"},
                          Case{"2.5", "2"}, Case{"1.9", "1"}, Case{"60.5", "60"}, Case{"1e300", "60"},
                          Case{"0.0 / 0.0", "1"}, Case{"-1.0 / 0.0", "1"}}) {
        SCOPED_TRACE(c.speed);
        tick(10);
        take_log_text();
        EXPECT_EQ(eval(std::string("$replay.start 'k.txt', speed: ") + c.speed), "true");
        EXPECT_EQ(eval("$fwx.simulation_speed"), c.speed_after);
        std::string log = take_log_text();
        EXPECT_TRUE(contains(log, std::string("Replay started =k.txt= speed: ") + c.speed_after + ". (")) << log;
        std::string ticked = tick(3);
        EXPECT_FALSE(contains(ticked, "Error")) << ticked;
        eval("$replay.stop");
        EXPECT_EQ(eval("$fwx.simulation_speed"), "1");
    }
}

TEST_F(Recording, AReplayCountsDownItsLastSecondsOncePerSecond)
{
    boot();
    put_game_file("long.txt", "replay_version 2.1\nstopped_at 300\nseed 1\nrecorded_at x\n");
    tick(10);
    eval("$replay.start 'long.txt'");
    std::string log = tick(121);
    std::smatch m;
    std::vector<int> seconds;
    std::string rest = log;
    while (std::regex_search(rest, m, std::regex("Replay ends in (\\d+) second\\(s\\)\\. \\((\\d+)\\)"))) {
        seconds.push_back(atoi(m[1].str().c_str()));
        EXPECT_EQ(atoi(m[2].str().c_str()) % 60, 0) << m[0];
        rest = m.suffix();
    }
    ASSERT_EQ(seconds.size(), 2u) << log;
    EXPECT_EQ(seconds[0], seconds[1] + 1);
    EXPECT_GE(seconds[1], 1);
    EXPECT_LE(seconds[0], 5);
    // A backup that never stopped (-1) counts nothing down and never ends.
    eval("$replay.stop");
    put_game_file("live.txt", "replay_version 2.1\nstopped_at -1\nseed 1\nrecorded_at x\n");
    tick(10);
    eval("$replay.start 'live.txt'");
    log = tick(130);
    EXPECT_FALSE(contains(log, "Replay ends in")) << log;
    EXPECT_EQ(eval("$recording.is_replaying?"), "true");
}

TEST_F(Recording, ASecondStartWithinFiveTicksOfAStopIsIgnored)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    tick(10);
    EXPECT_EQ(eval("$replay.start 'k.txt'"), "true");
    tick(2);
    eval("$replay.stop");
    EXPECT_EQ(eval("$recording.replay_recently_stopped?"), "true");
    EXPECT_EQ(eval("$replay.start 'k.txt'"), "nil");
    tick(3);
    EXPECT_EQ(eval("$replay.start 'k.txt'"), "nil");
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
    tick(3);
    EXPECT_EQ(eval("$recording.replay_recently_stopped?"), "false");
    EXPECT_EQ(eval("$replay.start 'k.txt'"), "true");
    EXPECT_EQ(eval("$recording.replay_recently_started?"), "true");
    eval("$recording.clear_replay_stopped_at!");
    EXPECT_EQ(eval("$recording.replay_stopped_at"), "nil");
}

TEST_F(Recording, LiveInputIsIgnoredDuringAReplayButToggleKeysAndControlRStopIt)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    struct Case {
        const char *live;
        const char *replaying_after;
    };
    const std::vector<Case> cases = {
        {"$fwx.key_down_raw(98, 0)", "true"},
        {"$fwx.key_up_raw(98, 0); $fwx.textinput('b'); $fwx.mouse_button_pressed(1)", "true"},
        {"$fwx.mouse_move_relative(5, 5, 1, 1); $fwx.mouse_wheel(0, 1); $fwx.controller_key_down(1, 15)", "true"},
        {"$fwx.key_down_raw(114, 0)", "true"},    // r alone
        {"$fwx.key_down_raw(114, 128)", "true"},  // right control + r
        {"$fwx.key_down_raw(114, 64)", "false"},  // left control + r
        {"$fwx.key_down_raw(96, 0)", "false"},    // backtick
        {"$fwx.key_down_raw(96, 1)", "false"},    // tilde
        {"$fwx.key_down_raw(167, 0)", "false"},   // section sign
        {"$fwx.key_down_raw(94, 0)", "false"},    // circumflex
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.live);
        tick(10);
        ASSERT_EQ(eval("$replay.start 'k.txt'"), "true");
        tick(1);
        eval(c.live);
        EXPECT_EQ(eval("$recording.is_replaying?"), c.replaying_after);
        if (std::string(c.replaying_after) == "true") {
            EXPECT_EQ(eval("i = $args.inputs; [i.keyboard.key_down.b, i.text, i.mouse.button_left, "
                           "i.mouse.wheel, i.controller_one.key_down.a]"),
                      "[nil, [], false, nil, nil]");
            eval("$replay.stop");
        } else {
            // The key that stopped the replay then counts as pressed.
            EXPECT_EQ(eval("$args.inputs.keyboard.key_down.keycodes.keys.length"), "1");
        }
        eval("$console.hide");
    }
}

TEST_F(Recording, TheCompletionCallbackTheTickCallbacksAndAQueuedReplay)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    tick(10);
    eval("$ticks_seen = []; $speeds = []; $completed = nil\n"
         "$recording.on_replay_tick { |args| $ticks_seen << args.state.tick_count; $speeds << $fwx.simulation_speed }\n"
         "$recording.on_replay_completed_successfully { |args| $completed = args.class }");
    eval("$recording.replay_next_tick('k.txt', speed: 200) { |args| ($block_ticks ||= 0); $block_ticks += 1 }");
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO - Replay queued for next tick for file_name: =k.txt=, speed: ~200~.\n** Caller\n"))
        << log;
    // At 60 ticks per frame the whole replay runs in the next frame.
    log = tick();
    EXPECT_EQ(eval("[$recording.is_replaying?, $speeds.uniq, $fwx.simulation_speed]"), "[false, [60], 1]");
    EXPECT_TRUE(contains(log, "Checking callback provided by ~FWX.recording.on_replay_completed_successfully(&block)~."))
        << log;
    EXPECT_TRUE(contains(log, "Callback found. Invoking ~callback.call(args)~.")) << log;
    EXPECT_EQ(eval("$completed"), "FWX::Args");
    EXPECT_EQ(eval("$ticks_seen.first(3)"), "[0, 1, 2]");
    EXPECT_EQ(eval("$ticks_seen.length == $block_ticks"), "true");
    EXPECT_EQ(eval("$recording.replay_completed_at.is_a?(Integer)"), "true");

    // A raising callback is reported and raised again; the replay is over.
    tick(10);
    eval("$recording.on_replay_completed_successfully { |args| raise 'callback broke' }");
    eval("$replay.start 'k.txt', speed: 30");
    log = tick_while_replaying();
    EXPECT_TRUE(contains(log, "* ERROR: Exception was raised when on_replay_completed_successfully's callback was "
                              "invoked."))
        << log;
    EXPECT_TRUE(contains(game_file("errors/last.txt"), "callback broke")) << game_file("errors/last.txt");
    EXPECT_EQ(eval("[$recording.is_replaying?, $replay_data]"), "[false, nil]");
}

TEST_F(Recording, WithoutACallbackTheCompletionSaysSo)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    tick(10);
    eval("$replay.start 'k.txt'");
    std::string log = tick_while_replaying(60);
    EXPECT_TRUE(contains(log, "No callback found.")) << log;
    EXPECT_EQ(eval("$recording.replay_recently_completed?"), "true");
    tick(6);
    EXPECT_EQ(eval("$recording.replay_recently_completed?"), "false");
}

TEST_F(Recording, ResetAndReplay)
{
    boot("$in_tick = nil\ndef tick args\n  $in_tick&.call\nend\n");
    put_game_file("k.txt", "replay_version 2.1\nstopped_at 900\nseed 1\nrecorded_at x\n");
    // Not before global tick 60.
    EXPECT_EQ(eval("$fwx.reset_and_replay('k.txt')"), "nil");
    tick(70);
    // Inside the game's tick it raises, once.
    eval("$errs = []; $in_tick = -> { begin; $fwx.reset_and_replay('k.txt'); rescue => e; $errs << e.message; end }");
    tick(3);
    eval("$in_tick = nil");
    EXPECT_EQ(eval("$errs.length"), "1");
    EXPECT_EQ(eval("$errs[0].start_with?(\"* ERROR: Can't call reset_and_replay inside tick.\\n\")"), "true");
    // Not while recording.
    eval("$recording.start 4");
    EXPECT_EQ(eval("$fwx.reset_and_replay('k.txt')"), "nil");
    eval("$recording.cancel");
    tick(10);
    eval("$fwx.reset_and_replay('k.txt', speed: 2)");
    tick();
    EXPECT_EQ(eval("[$recording.is_replaying?, $recording.replay_file_name, $fwx.simulation_speed]"),
              "[true, \"k.txt\", 2]");
    // A running replay that has been going a while is stopped and queued
    // again; the new one starts at once.
    tick(10);
    eval("$fwx.reset_and_replay('k.txt')");
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
    tick();
    EXPECT_EQ(eval("[$recording.is_replaying?, $recording.replay_recently_started?]"), "[true, true]");
    // In production it does nothing unless forced.
    eval("$replay.stop; $fwx.production = true");
    tick(10);
    EXPECT_EQ(eval("$fwx.reset_and_replay('k.txt')"), "nil");
    tick();
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
    eval("$fwx.production = false");
}

TEST_F(Recording, TheReplayPointerIsDrawnAroundTheMouseAndAClickRingGrows)
{
    boot();
    put_game_file("click.txt", "replay_version 2.1\nstopped_at 40\nseed 1\nrecorded_at x\n"
                               "[:mouse_move, 640, 360, 2, 1, 3]\n[:mouse_button_pressed, 1, 0, 1, 2, 5]\n");
    tick(10);
    EXPECT_EQ(eval("$fwx.render_replay_mouse"), "nil");
    eval("$replay.start 'click.txt'");
    tick(5);
    // The "Replay started" notification shares the reserved outputs: the
    // pointer is its borders.
    const std::string pointer = "$args.outputs.reserved.select { |b| b[:primitive_marker] == :border }";
    std::string reserved = pointer + ".map { |b| [b[:x], b[:y], b[:w], b[:h], b[:r], b[:a]] }";
    // Integers, as the live run had them.
    EXPECT_EQ(eval("m = $args.inputs.mouse; [m.x, m.y]"), "[640, 360]");
    EXPECT_EQ(eval(reserved), "[[635.0, 355.0, 10, 10, 0, 255], [634.0, 354.0, 12, 12, 255, 255]]");
    EXPECT_EQ(eval("$args.outputs.reserved.map(&:primitive_marker).uniq"), "[:solid, :label, :sprite, :border]");
    tick(2);
    // The click's tick and a few after: four borders, the rings growing
    // and fading.
    std::string sizes = pointer + ".map { |b| b[:w].round(2) }";
    std::string first = eval(sizes);
    tick(3);
    std::string later = eval(sizes);
    EXPECT_EQ(eval(pointer + ".length"), "4") << later;
    EXPECT_NE(first, later);
    EXPECT_EQ(eval("r = " + pointer + "; r[2][:w] < 40 && r[3][:w] < 42 && r[2][:a] < 255"), "true");
    tick(20);
    EXPECT_EQ(eval(pointer + ".length"), "2");
}

TEST_F(Recording, EveryResetReseedsTheRandomNumbers)
{
    boot("def tick args\nend\n");
    tick(3);
    const std::vector<RubyCase> cases = {
        {"$fwx.set_rng(5); a = [rand, rand]; srand(5); a == [rand, rand]", "true"},
        {"$fwx.set_rng(nil); $fwx.rng_seed", "5"},
        {"$fwx.__reset__(nil, seed: 9); a = rand(1000); srand(9); [$fwx.rng_seed, a == rand(1000)]", "[9, true]"},
    };
    expect_ruby(*vm_, cases);
    EXPECT_TRUE(contains(take_log_text(), "RNG seed has been set to 9."));
    // Every later reset draws the same numbers again.
    tick();
    eval("$fwx.__reset__; $a = rand(1_000_000)");
    tick();
    EXPECT_EQ(eval("$fwx.__reset__; $a == rand(1_000_000)"), "true");
}

TEST_F(Recording, QuittingSavesACommandLineRecording)
{
    boot(OBSERVER, "--record --seed 9");
    tick(3);
    eval("$fwx.key_down_raw(120, 0)");
    tick(2);
    EXPECT_EQ(eval("[$recording.is_recording?, $recording.seed_number]"), "[true, 9]");
    eval("$fwx.quit!");
    EXPECT_EQ(eval("$recording.is_recording?"), "false");
    std::string found;
    DIR *d = opendir(game_.path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (std::regex_match(name, std::regex("replay_\\d{10}\\.txt"))) {
            found = name;
        }
    }
    closedir(d);
    ASSERT_FALSE(found.empty());
    std::string text = game_file(found);
    EXPECT_TRUE(contains(text, "seed 9\n")) << text;
    EXPECT_TRUE(contains(text, "[:mouse_position, 0, 720, 2, 1, -1]\n[:key_down_raw, 120, 0, 2, 2, ")) << text;

    // A recording started from the console is not saved at quit.
    boot();
    eval("$recording.start 3");
    eval("$fwx.quit!");
    EXPECT_EQ(eval("$recording.is_recording?"), "true");
}

TEST_F(Recording, TheRuntimesCallsForwardToTheRecording)
{
    boot();
    put_game_file("k.txt", KEY_A_REPLAY);
    tick(10);
    eval("$console.show");
    eval("$fwx.start_recording(12)");
    EXPECT_EQ(eval("[$recording.is_recording?, $recording.seed_number, $console.visible?]"), "[true, 12, false]");
    eval("$fwx.cancel_recording");
    EXPECT_EQ(eval("$recording.is_recording?"), "false");
    tick(10);
    eval("$console.show");
    EXPECT_EQ(eval("$fwx.start_replay('k.txt', speed: 3)"), "true");
    EXPECT_EQ(eval("[$recording.is_replaying?, $fwx.simulation_speed, $console.visible?, $fwx.rng_seed]"),
              "[true, 3, false, 11]");
    eval("$fwx.stop_replay");
    tick(10);
    // The default file is the last recording.
    eval("$fwx.start_recording(2)");
    tick(2);
    eval("$fwx.stop_recording('two.txt')");
    tick(10);
    EXPECT_EQ(eval("$fwx.start_replay"), "true");
    EXPECT_EQ(eval("[$recording.replay_file_name, $fwx.simulation_speed]"), "[\"last_replay.txt\", 1]");
    eval("FWX::Replay.stop");
    EXPECT_EQ(eval("$recording.is_replaying?"), "false");
}

} // namespace

// What the recording and replay pages say of a stop holds: stopping a
// replay or a recording resets the game, and the pages say so.
TEST_F(Recording, StoppingAReplayOrARecordingResetsTheGameAsThePagesSay)
{
    boot();
    put_game_file("fits.txt", "replay_version 2.1\nstopped_at 300\nseed 1\nrecorded_at now\n"
                              "[:key_down_raw, 97, 0, 2, 1, 9]\n");
    EXPECT_EQ(eval("$recording.start_replay 'fits.txt'"), "true");
    tick(3);
    eval("$fwx.args.state.marker = 'during the replay'");
    eval("$recording.stop_replay");
    tick(2);
    EXPECT_EQ(eval("$fwx.args.state.marker"), "nil");

    eval("$recording.clear_replay_stopped_at!; $recording.start_recording 5");
    tick(3);
    eval("$fwx.args.state.marker = 'recorded'");
    EXPECT_EQ(eval("$fwx.stop_recording 'r.txt'"), "true");
    tick(2);
    EXPECT_EQ(eval("$fwx.args.state.marker"), "nil");

    std::string pages = eval("FWX::Recording.docs_replay + FWX::Recording.docs_record");
    for (const char *said : {"early and resets the game, as the end of a replay does",
                             "resets the game, as ~$fwx.stop_recording~ does", "~playtime~",
                             "does not exist. Nothing was replayed."}) {
        EXPECT_TRUE(contains(pages, said)) << said << "\n" << pages;
    }
    EXPECT_FALSE(contains(pages, "runs on from where")) << pages;
}
