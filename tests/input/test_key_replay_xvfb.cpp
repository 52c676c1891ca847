// A replay gives the game the keys the live run had, tick by tick: the
// installed engine records a fixture game in a real X window on a private
// Xvfb display while xdotool types fast (3 ms between keys, so several keys
// go down and up within one tick) and opens and closes the console; the
// game writes one line per tick of its key sets and text, live and in the
// replay, and the two are compared tick for tick. A recording stopped after
// console typing ends at its stop; one stopped from the console ends where
// that console typing began.

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

const char *const GAME = "key_replay_xvfb";
const char *const ALPHABET = "abcdefghijklmnopqrstuvwxyz";

class XvfbKeyReplay : public XvfbTest {
protected:
    XvfbKeyReplay() : XvfbTest(GAME, 6000) {}
    std::string game_file(const std::string &name) const { return install_->read(std::string(GAME) + "/" + name); }
    int game_tick(const std::string &name) const
    {
        std::string text = game_file(name);
        return text.empty() ? -1 : atoi(text.c_str());
    }
    std::string game_out() const { return read_file(install_->path(".game-out")); }
    // Starts the game with `switches`, waits for its tick 30 and focuses
    // its window.
    bool start(const std::vector<std::string> &switches)
    {
        return !start_game("^Key Replay Xvfb Fixture$", switches, false).empty();
    }
    // Has the game stop its recording and waits for it to quit; the tick of
    // the stop.
    int stop_from_game()
    {
        EXPECT_TRUE(install_->put(std::string(GAME) + "/stop_now.txt", "now\n"));
        EXPECT_EQ(game_->wait(60), 0) << game_out();
        return game_tick("stopped.txt");
    }
    void let_ticks_pass(int n)
    {
        int before = game_tick("tick.txt");
        EXPECT_TRUE(wait_until([&] { return game_tick("tick.txt") >= before + n; }, 60));
    }
    void type_fast(const std::string &text) { xdotool({"type", "--delay", "3", text}); }
    // The ticks that showed the console opened or closed, in order: the
    // lines of console.txt as (open, tick).
    std::vector<std::pair<bool, int>> console_changes() const
    {
        std::vector<std::pair<bool, int>> changes;
        for (const std::string &line : lines_of(game_file("console.txt"))) {
            bool open = line.rfind("open ", 0) == 0;
            changes.push_back({open, atoi(line.c_str() + (open ? 5 : 7))});
        }
        return changes;
    }
    // Types `text` (holding the console key), then presses the console key
    // alone until the game has seen `changes` console changes in all: a
    // loaded display may lose a key.
    bool type_until(const std::string &text, size_t changes)
    {
        type_fast(text);
        for (int i = 0; i < 4; i++) {
            if (wait_until([&] { return console_changes().size() >= changes; }, 15)) {
                return console_changes().size() == changes;
            }
            xdotool({"key", "grave"});
        }
        return false;
    }
    // Opens the console by typing `before` and the console key fast, types
    // `at_console` and Return into it and closes it the same way, `after`
    // following the console key.
    void console_typing(const std::string &before, const std::string &at_console, const std::string &after)
    {
        size_t changes = console_changes().size();
        ASSERT_TRUE(type_until(before + "`", changes + 1)) << game_out();
        let_ticks_pass(20);
        type_fast(at_console);
        xdotool({"key", "Return"});
        let_ticks_pass(10);
        ASSERT_TRUE(type_until("`" + after, changes + 2)) << game_out();
    }
    // Replays r.txt to its end; the key lines the replay wrote.
    std::vector<std::string> replay()
    {
        for (const char *name : {"ready.txt", "stop_now.txt", "tick.txt"}) {
            remove(install_->path(std::string(GAME) + "/" + name).c_str());
        }
        if (!start({"--replay", "r.txt"})) {
            return {};
        }
        EXPECT_EQ(game_->wait(120), 0) << game_out();
        return lines_of(game_file("keys_rep.txt"));
    }
    // The recording's header says it stopped at `stopped_at`; the replay
    // shows the live lines of ticks 0 to `stopped_at`, line for line.
    void expect_replayed_as_live(int stopped_at)
    {
        std::string recording = game_file("r.txt");
        std::vector<std::string> header = lines_of(recording);
        ASSERT_GE(header.size(), 2u) << recording;
        EXPECT_EQ(header[1], "stopped_at " + std::to_string(stopped_at)) << recording;
        std::vector<std::string> live = lines_of(game_file("keys_rec.txt"));
        ASSERT_GT(live.size(), size_t(stopped_at)) << game_file("keys_rec.txt");
        live.resize(size_t(stopped_at) + 1);
        std::vector<std::string> replayed = replay();
        ASSERT_EQ(replayed.size(), live.size()) << game_file("keys_rep.txt");
        for (size_t i = 0; i < live.size(); i++) {
            EXPECT_EQ(replayed[i], live[i]) << "tick " << i << " of\n" << recording;
        }
    }
};

} // namespace

// Fast typing, then the console opened straight after fast typing, typed
// into and closed with more keys following the console key, then fast
// typing again; then the console opened once more and closed by a console
// key held for some ticks. The game stops the recording. Keys pressed and
// released in one tick, the releases still due as the console opened, the
// keys after it, and the console key's release that comes after it closed
// the console all replay as the live game had them.
TEST_F(XvfbKeyReplay, FastTypingReplaysTheLiveKeySetsTickForTick)
{
    ASSERT_TRUE(start({"--record", "--seed", "11"}));
    let_ticks_pass(5);
    type_fast(ALPHABET);
    let_ticks_pass(10);
    console_typing("qwertyuiop", "1+1", "asdfghjkl");
    let_ticks_pass(10);
    type_fast(ALPHABET);
    let_ticks_pass(10);
    ASSERT_TRUE(type_until("`", 3)) << game_out();
    let_ticks_pass(10);
    xdotool({"keydown", "grave"});
    ASSERT_TRUE(wait_until([&] { return console_changes().size() == 4; }, 60)) << game_file("console.txt");
    let_ticks_pass(3);
    xdotool({"keyup", "grave"});
    // The live game sees the console key's late release. A busy machine
    // can hand it over ticks later: the stop waits for it, or the
    // recording would end before the input it is about.
    const int closed_at = console_changes().back().second;
    auto released_since = [&](int from) {
        std::vector<std::string> live = lines_of(game_file("keys_rec.txt"));
        for (size_t t = size_t(from); t < live.size(); t++) {
            if (live[t].find(" up=[:backtick]") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return released_since(closed_at); }, 60)) << game_file("keys_rec.txt");
    let_ticks_pass(10);
    int stopped = stop_from_game();
    std::vector<std::pair<bool, int>> changes = console_changes();
    ASSERT_EQ(changes.size(), 4u) << game_file("console.txt");
    ASSERT_GT(stopped, changes[3].second);
    expect_replayed_as_live(stopped);
}

// Console typing, closed, then ticks without input: the game's stop ends
// the recording in the tick of the stop, not where the typing began.
TEST_F(XvfbKeyReplay, ARecordingStoppedAfterConsoleTypingEndsAtItsStop)
{
    ASSERT_TRUE(start({"--record", "--seed", "12"}));
    let_ticks_pass(5);
    console_typing("", "1+1", "");
    let_ticks_pass(40);
    int stopped = stop_from_game();
    std::vector<std::pair<bool, int>> changes = console_changes();
    ASSERT_EQ(changes.size(), 2u) << game_file("console.txt");
    ASSERT_GT(stopped, changes[1].second + 30);
    expect_replayed_as_live(stopped);
}

// A console session during the recording, then another one that types the
// stop: the recording ends where that last console typing began (in the
// tick before the first that showed the console open), and replays as
// live to there.
TEST_F(XvfbKeyReplay, ARecordingStoppedFromTheConsoleEndsWhereThatConsoleTypingBegan)
{
    ASSERT_TRUE(start({"--record", "--seed", "13"}));
    let_ticks_pass(5);
    console_typing("zxcv", "1+1", "bnm");
    let_ticks_pass(30);
    ASSERT_TRUE(type_until("`", 3)) << game_out();
    let_ticks_pass(20);
    type_fast("$recording.stop 'r.txt'");
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return !game_file("console_stopped.txt").empty(); }, 60)) << game_out();
    ASSERT_EQ(game_->wait(60), 0) << game_out();
    std::vector<std::pair<bool, int>> changes = console_changes();
    ASSERT_GE(changes.size(), 3u) << game_file("console.txt");
    ASSERT_TRUE(changes[2].first);
    expect_replayed_as_live(changes[2].second - 1);
}
