// Recording end to end: the installed engine runs a fixture game with
// --record in a real X window on a private Xvfb display, xdotool presses a
// key, and the game stops the recording itself; the replay file, its copy
// and the live backup are read back line by line. A replay starts with the
// mouse where the recording did, and live keys pressed during a replay
// reach the game neither as keys nor as scancode keys.

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const GAME = "recording_xvfb";

class XvfbRecording : public XvfbTest {
protected:
    XvfbRecording() : XvfbTest(GAME, 4600) {}
    std::string game_file(const std::string &name) const { return install_->read(std::string(GAME) + "/" + name); }
    int game_tick(const std::string &name) const
    {
        std::string text = game_file(name);
        return text.empty() ? -1 : atoi(text.c_str());
    }
    // Starts the game with `switches`, waits for its tick 30 and focuses the
    // window; the pointer is left where it is, so no motion is recorded.
    bool start(const std::vector<std::string> &switches)
    {
        return !start_game("^Recording Xvfb Fixture$", switches, false).empty();
    }
    // Ends the game that ran and removes the files it left that a next
    // run must not find.
    void forget_run()
    {
        delete game_;
        game_ = nullptr;
        for (const char *name : {"ready.txt", "stop_now.txt", "stopped.txt", "tick.txt", "down.txt", "up.txt",
                                 "scan_down.txt", "record_now.txt", "mouse_now.txt", "space_rec.txt",
                                 "space_rep.txt", "text_rec.txt", "text_rep.txt", "console_open.txt",
                                 "console_stopped.txt"}) {
            remove(install_->path(std::string(GAME) + "/" + name).c_str());
        }
    }
    void let_ticks_pass(int n)
    {
        int before = game_tick("tick.txt");
        EXPECT_TRUE(wait_until([&] { return game_tick("tick.txt") >= before + n; }, 30));
    }
    // Asks the game to stop its recording and waits for it to quit.
    int stop_and_wait()
    {
        EXPECT_TRUE(install_->put(std::string(GAME) + "/stop_now.txt", "now\n"));
        EXPECT_EQ(game_->wait(30), 0) << read_file(install_->path(".game-out"));
        return game_tick("stopped.txt");
    }
    void expect_header(const std::vector<std::string> &lines, int stopped_at, const char *seed)
    {
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "replay_version 2.1");
        EXPECT_EQ(lines[1], "stopped_at " + std::to_string(stopped_at));
        EXPECT_EQ(lines[2], std::string("seed ") + seed);
        EXPECT_TRUE(std::regex_match(lines[3], std::regex("recorded_at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}")))
            << lines[3];
    }
};

// An entry line: name, values, order and tick.
struct Entry {
    std::string head; // "[:name, values..., " up to the order
    int order;
    int tick;
};

bool parse_entry(const std::string &line, Entry *out)
{
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("(\\[.*, )(\\d+), (-?\\d+)\\]"))) {
        return false;
    }
    out->head = m[1];
    out->order = atoi(m[2].str().c_str());
    out->tick = atoi(m[3].str().c_str());
    return true;
}

} // namespace

TEST_F(XvfbRecording, APressOfAIsRecordedAsItsFiveCallsWithTheirTicks)
{
    ASSERT_TRUE(start({"--record", "--seed", "7"}));
    let_ticks_pass(3);
    std::vector<std::string> backup = lines_of(game_file("replay.temp.txt"));
    ASSERT_EQ(backup.size(), 5u) << game_file("replay.temp.txt");
    EXPECT_EQ(backup[0], "replay_version 2.1");
    EXPECT_EQ(backup[1], "stopped_at -1");
    EXPECT_EQ(backup[2], "seed 7");

    xdotool({"keydown", "a"});
    ASSERT_TRUE(wait_until([&] { return game_tick("down.txt") >= 0; }, 20));
    // The backup grows as the input arrives.
    EXPECT_TRUE(wait_until([&] { return lines_of(game_file("replay.temp.txt")).size() == 8; }, 30))
        << game_file("replay.temp.txt");
    let_ticks_pass(5);
    xdotool({"keyup", "a"});
    ASSERT_TRUE(wait_until([&] { return game_tick("up.txt") >= 0; }, 20));
    EXPECT_TRUE(wait_until([&] { return lines_of(game_file("replay.temp.txt")).size() == 10; }, 30))
        << game_file("replay.temp.txt");
    let_ticks_pass(3);
    int stopped = stop_and_wait();
    ASSERT_GT(stopped, 0);

    std::string text = game_file("r.txt");
    std::vector<std::string> lines = lines_of(text);
    expect_header(lines, stopped, "7");
    ASSERT_EQ(lines.size(), 10u) << text;
    EXPECT_EQ(game_file("last_replay.txt"), text);
    EXPECT_TRUE(lines[4].rfind("[:mouse_position, ", 0) == 0) << lines[4];

    // Seen by the game in the tick after the one they were recorded in.
    int down = game_tick("down.txt");
    int up = game_tick("up.txt");
    struct Expected {
        const char *head;
        int tick;
    };
    const std::vector<Expected> expected = {
        {"[:key_down_raw, 97, 0, 2, ", down - 1}, {"[:scancode_down_raw, 4, 0, 2, ", down - 1},
        {"[:textinput, \"a\", 0, 1, ", -1},      {"[:key_up_raw, 97, 0, 2, ", up - 1},
        {"[:scancode_up_raw, 4, 0, 2, ", up - 1},
    };
    for (size_t i = 0; i < expected.size(); i++) {
        Entry e;
        ASSERT_TRUE(parse_entry(lines[5 + i], &e)) << lines[5 + i];
        EXPECT_EQ(e.head, expected[i].head) << lines[5 + i];
        EXPECT_EQ(e.order, int(i) + 2) << lines[5 + i];
        if (expected[i].tick >= 0) {
            EXPECT_EQ(e.tick, expected[i].tick) << lines[5 + i];
        } else {
            // The text comes with the key's down, at the latest before its up.
            EXPECT_GE(e.tick, down - 1) << lines[5 + i];
            EXPECT_LE(e.tick, up - 1) << lines[5 + i];
        }
    }
    // The backup holds the same entries under its live header.
    backup = lines_of(game_file("replay.temp.txt"));
    ASSERT_EQ(backup.size(), 10u);
    EXPECT_EQ(backup[1], "stopped_at -1");
    for (size_t i = 4; i < 10; i++) {
        EXPECT_EQ(backup[i], lines[i]);
    }
}

TEST_F(XvfbRecording, NoInputGivesTheHeaderAndThePointerAloneAndNoSeedGivesOneHundred)
{
    ASSERT_TRUE(start({"--record"}));
    let_ticks_pass(5);
    int stopped = stop_and_wait();
    ASSERT_GT(stopped, 0);
    std::string text = game_file("r.txt");
    std::vector<std::string> lines = lines_of(text);
    expect_header(lines, stopped, "100");
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_TRUE(lines[4].rfind("[:mouse_position, ", 0) == 0) << lines[4];
    EXPECT_EQ(game_file("last_replay.txt"), text);
}

// The pointer rests in the window before the recording starts and never
// moves during it; the replay runs with the pointer elsewhere. Each of the
// ticks 0 to 40 shows the mouse where the live run had it.
TEST_F(XvfbRecording, AReplayStartsWithTheMouseWhereTheRecordingDid)
{
    ASSERT_TRUE(start({}));
    std::string wid = xdotool({"search", "--name", "^Recording Xvfb Fixture$"});
    wid = wid.substr(0, wid.find('\n'));
    std::string before = game_file("mouse_now.txt");
    xdotool({"mousemove", "--window", wid, "--sync", "500", "300"});
    ASSERT_TRUE(wait_until(
        [&] {
            std::string now = game_file("mouse_now.txt");
            return !now.empty() && now != before && now != "0,0\n";
        },
        20));
    let_ticks_pass(3);
    ASSERT_TRUE(install_->put(std::string(GAME) + "/record_now.txt", "now\n"));
    ASSERT_TRUE(wait_until([&] { return lines_of(game_file("mouse_rec.txt")).size() >= 41; }, 30))
        << game_file("mouse_rec.txt");
    ASSERT_GT(stop_and_wait(), 0);
    std::vector<std::string> live = lines_of(game_file("mouse_rec.txt"));
    ASSERT_GE(live.size(), 41u);
    live.resize(41);
    EXPECT_EQ(live[0].rfind("0 ", 0), 0u) << live[0];
    EXPECT_NE(live[0], "0 0,0") << game_file("mouse_rec.txt");
    forget_run();

    // Elsewhere, before the replaying window appears.
    xdotool({"mousemove", "--sync", "40", "40"});
    ASSERT_TRUE(start({"--replay", "r.txt"}));
    ASSERT_TRUE(wait_until([&] { return lines_of(game_file("mouse_rep.txt")).size() >= 41; }, 30))
        << game_file("mouse_rep.txt");
    std::vector<std::string> replayed = lines_of(game_file("mouse_rep.txt"));
    replayed.resize(41);
    EXPECT_EQ(replayed, live) << game_file("mouse_rep.txt");
}

// A replay of nothing, with `a` pressed live three times: the game gets
// neither the key nor its scancode key, though the same presses reach it
// when nothing replays.
TEST_F(XvfbRecording, LiveKeysDuringAReplayGiveTheGameNoKey)
{
    ASSERT_TRUE(install_->put(std::string(GAME) + "/quiet.txt",
                              "replay_version 2.1\nstopped_at 3000\nseed 5\nrecorded_at 2026-01-01 00:00:00 +0000\n"));
    ASSERT_TRUE(start({"--replay", "quiet.txt"}));
    for (int i = 0; i < 3; i++) {
        xdotool({"key", "a"});
        let_ticks_pass(3);
    }
    let_ticks_pass(10);
    EXPECT_EQ(game_file("down.txt"), "");
    EXPECT_EQ(game_file("scan_down.txt"), "");
    EXPECT_GT(stop_and_wait(), 0);
    forget_run();

    ASSERT_TRUE(start({}));
    xdotool({"key", "a"});
    EXPECT_TRUE(wait_until([&] { return !game_file("scan_down.txt").empty(); }, 20));
    EXPECT_TRUE(wait_until([&] { return !game_file("down.txt").empty(); }, 20));
}

// What the console took never reaches a replay. Space is pressed, then
// again with the console key (`together`: in the same tick when the two
// events arrive together, else in the next), or the console key alone some
// ticks later; the recording is stopped from the console (its prompt holds
// the stop command). The replay counts as many Space presses as the live
// game did and hands the game no text it never got (the console key's own
// character).
class XvfbConsoleRecording : public XvfbRecording {
protected:
    void record_and_replay(bool together)
    {
        ASSERT_TRUE(install_->put(std::string(GAME) + "/quit_after_replay.txt", "yes\n"));
        ASSERT_TRUE(start({"--record", "--seed", "3"}));
        // A loaded display can lose a press: each is given again (the
        // console key alone) until the game shows it.
        auto press_until = [&](const std::vector<std::string> &first, const char *again, const char *file) {
            for (int i = 0; i < 4; i++) {
                xdotool(i == 0 ? first : std::vector<std::string>{"key", again});
                if (wait_until([&] { return !game_file(file).empty(); }, 15)) {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(press_until({"key", "space"}, "space", "space_rec.txt"));
        ASSERT_EQ(game_file("space_rec.txt"), "1\n");
        let_ticks_pass(3);
        const std::vector<std::string> console_key =
            together ? std::vector<std::string>{"keydown", "space", "keydown", "grave", "keyup", "space", "keyup", "grave"}
                     : std::vector<std::string>{"key", "grave"};
        ASSERT_TRUE(press_until(console_key, "grave", "console_open.txt")) << read_file(install_->path(".game-out"));
        let_ticks_pass(10);
        // The console's prompt holds the stop command since the start.
        ASSERT_TRUE(press_until({"key", "Return"}, "Return", "console_stopped.txt"))
            << read_file(install_->path(".game-out"));
        ASSERT_EQ(game_->wait(60), 0) << read_file(install_->path(".game-out"));
        const std::string live_spaces = game_file("space_rec.txt");
        const std::string live_text = game_file("text_rec.txt");
        const std::string recording = game_file("replay.txt");
        ASSERT_FALSE(recording.empty()) << read_file(install_->path(".game-out"));
        EXPECT_EQ(recording.find("\"`\""), std::string::npos) << recording;
        forget_run();

        ASSERT_TRUE(start({"--replay", "replay.txt"}));
        ASSERT_EQ(game_->wait(60), 0) << read_file(install_->path(".game-out"));
        EXPECT_EQ(game_file("space_rep.txt"), live_spaces) << recording;
        EXPECT_EQ(game_file("text_rep.txt"), live_text) << recording;
        EXPECT_EQ(game_file("text_rep.txt").find("`"), std::string::npos) << game_file("text_rep.txt");
    }
};

TEST_F(XvfbConsoleRecording, SpaceWithTheConsoleKeyIsReplayedAsTheGameGotIt)
{
    record_and_replay(true);
}

TEST_F(XvfbConsoleRecording, TheConsoleKeysOwnCharacterIsNotReplayed)
{
    record_and_replay(false);
}
