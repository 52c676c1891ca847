// Replays end to end: the installed engine runs a fixture game headless
// (dummy video) with --replay and a replay file written by hand in the
// documented line format (tests/replay_files.md), or one an earlier
// --record run saved at quit; the game writes what args.inputs showed and
// a random number in each replayed tick.

#include "support/e2e.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const GAME = "replay_game";

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

struct Tick {
    int tick;
    std::string facts; // the line less its tick and random number
    std::string line;
};

std::vector<Tick> ticks_of(const std::string &text)
{
    std::vector<Tick> out;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream words(line);
        Tick t;
        std::string random;
        words >> t.tick >> random;
        std::getline(words, t.facts);
        t.line = line;
        out.push_back(t);
    }
    return out;
}

// The ticks whose facts include `fact`.
std::vector<int> ticks_with(const std::vector<Tick> &ticks, const std::string &fact)
{
    std::vector<int> out;
    for (const Tick &t : ticks) {
        std::stringstream words(t.facts);
        std::string w;
        while (words >> w) {
            if (w == fact) {
                out.push_back(t.tick);
            }
        }
    }
    return out;
}

const char *const HEADER = "replay_version 2.1\nstopped_at 30\nseed 5\nrecorded_at 2026-01-02 03:04:05 +0000\n";

struct ReplayRun {
    GameRun run;
    std::vector<Tick> ticks;
};

ReplayRun replay(Install &install, const std::string &file_text, const std::vector<std::string> &extra = {})
{
    EXPECT_TRUE(install.put(std::string(GAME) + "/r.txt", file_text));
    std::vector<std::string> args = {GAME, "--replay", "r.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    ReplayRun r;
    r.run = install.run(args, 60);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    r.ticks = ticks_of(install.read(std::string(GAME) + "/replayed.txt"));
    return r;
}

} // namespace

TEST(Replay, AKeyIsDownOnceThenHeldAndUpFiveTicksLaterAndTheReplayCompletes)
{
    Install install(GAME);
    ReplayRun r = replay(install, std::string(HEADER) + "[:key_down_raw, 97, 0, 2, 1, 10]\n"
                                                  "[:scancode_down_raw, 4, 0, 2, 2, 10]\n"
                                                  "[:textinput, \"a\", 0, 1, 3, 10]\n"
                                                  "[:key_up_raw, 97, 0, 2, 4, 15]\n"
                                                  "[:scancode_up_raw, 4, 0, 2, 5, 15]\n");
    std::vector<int> down = ticks_with(r.ticks, "down_a");
    std::vector<int> held = ticks_with(r.ticks, "held_a");
    std::vector<int> up = ticks_with(r.ticks, "up_a");
    ASSERT_EQ(down.size(), 1u) << install.read(std::string(GAME) + "/replayed.txt");
    ASSERT_EQ(up.size(), 1u);
    // Recorded after tick 10: seen in tick 11, as it was live.
    EXPECT_EQ(down[0], 11);
    EXPECT_EQ(ticks_with(r.ticks, "text=a"), down);
    EXPECT_EQ(up[0], down[0] + 5);
    EXPECT_EQ(held, (std::vector<int>{12, 13, 14, 15}));
    // Every tick up to the stop ran, then the game quit.
    ASSERT_FALSE(r.ticks.empty());
    EXPECT_EQ(r.ticks.front().tick, 0);
    EXPECT_EQ(r.ticks.back().tick, 30);
    EXPECT_EQ(r.ticks.size(), 31u);
    EXPECT_TRUE(contains(r.run.out, "Replay started =r.txt= speed: 1.")) << r.run.out;
    EXPECT_TRUE(contains(r.run.out, "Replay completed [r.txt]. To rerun, bring up the Console and press enter."))
        << r.run.out;
}

TEST(Replay, ClicksControllersShiftedKeysAndVersionTwoZeroWasdReachTheGame)
{
    struct Case {
        const char *name;
        const char *version;
        std::string entries;
        std::vector<std::string> facts; // each seen in tick 6, in this order
    };
    const std::vector<Case> cases = {
        // The pointer as the event bridge reports it, y down.
        {"click", "2.1", "[:mouse_move, 300, 200, 2, 1, 5]\n[:mouse_button_pressed, 1, 0, 1, 2, 5]\n",
         {"click=300,520", "button_left"}},
        {"player three", "2.1", "[:key_down_player_three, 15, 0, 1, 1, 5]\n", {"p3_a"}},
        {"shift then 1", "2.1",
         "[:key_down_raw, 1073742049, 1, 2, 1, 4]\n[:key_down_raw, 49, 1, 2, 2, 5]\n"
         "[:textinput, \"!\", 0, 1, 3, 5]\n",
         {"bang", "text=!"}},
        {"2.0 w", "2.0", "[:key_down_raw, 119, 0, 2, 1, 5]\n", {"down_w", "down_w_scancode"}},
        {"2.1 w", "2.1", "[:key_down_raw, 119, 0, 2, 1, 5]\n", {"down_w"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Install install(GAME);
        std::string text = std::string("replay_version ") + c.version +
                           "\nstopped_at 12\nseed 3\nrecorded_at 2026-01-02 03:04:05 +0000\n" + c.entries;
        ReplayRun r = replay(install, text);
        ASSERT_GE(r.ticks.size(), 7u) << install.read(std::string(GAME) + "/replayed.txt");
        std::string expected;
        for (const std::string &f : c.facts) {
            expected += " " + f;
        }
        EXPECT_EQ(r.ticks[6].facts, expected) << r.ticks[6].line;
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(r.ticks[i].facts, "") << r.ticks[i].line;
        }
        if (std::string(c.name) == "player three") {
            EXPECT_TRUE(ticks_with(r.ticks, "p1_a").empty());
        }
        if (std::string(c.name) == "2.1 w") {
            EXPECT_TRUE(ticks_with(r.ticks, "down_w_scancode").empty());
        }
    }
}

TEST(Replay, SpeedsAreClampedToOneToSixty)
{
    struct Case {
        const char *speed;
        const char *shown;
    };
    for (const Case &c : {Case{"100", "60"}, Case{"0", "1"}, Case{"4", "4"}}) {
        SCOPED_TRACE(c.speed);
        Install install(GAME);
        ReplayRun r = replay(install, std::string(HEADER) + "[:key_down_raw, 97, 0, 2, 1, 10]\n", {"--speed", c.speed});
        EXPECT_TRUE(contains(r.run.out, std::string("Replay started =r.txt= speed: ") + c.shown + ". ("))
            << r.run.out;
        EXPECT_TRUE(contains(r.run.out, "Replay completed [r.txt].")) << r.run.out;
        // The game still sees every tick once, whatever the speed.
        EXPECT_EQ(r.ticks.size(), 31u);
        EXPECT_EQ(ticks_with(r.ticks, "down_a"), std::vector<int>{11});
    }
}

TEST(Replay, TheRandomNumbersAfterTheResetAreTheRecordedRunsOnes)
{
    Install install(GAME);
    // The recording quits at its tick 40, which saves it.
    GameRun rec = install.run({GAME, "--record", "--seed", "7"}, 60);
    ASSERT_FALSE(rec.timed_out);
    ASSERT_EQ(rec.exit_code, 0) << rec.err;
    std::string saved;
    DIR *d = opendir(install.path(GAME).c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        if (std::regex_match(std::string(e->d_name), std::regex("replay_\\d{10}\\.txt"))) {
            saved = e->d_name;
        }
    }
    closedir(d);
    ASSERT_FALSE(saved.empty()) << rec.out;
    std::string text = install.read(std::string(GAME) + "/" + saved);
    EXPECT_TRUE(contains(text, "replay_version 2.1\nstopped_at 40\nseed 7\nrecorded_at ")) << text;
    std::vector<Tick> recorded = ticks_of(install.read(std::string(GAME) + "/recorded.txt"));
    ASSERT_EQ(recorded.size(), 41u);

    GameRun rep = install.run({GAME, "--replay", saved}, 60);
    ASSERT_FALSE(rep.timed_out);
    ASSERT_EQ(rep.exit_code, 0) << rep.err;
    std::vector<Tick> replayed = ticks_of(install.read(std::string(GAME) + "/replayed.txt"));
    ASSERT_EQ(replayed.size(), recorded.size()) << rep.out;
    for (size_t i = 0; i < recorded.size(); i++) {
        EXPECT_EQ(replayed[i].line, recorded[i].line);
    }
}

TEST(Replay, AMalformedFileIsRefusedAndTheGameRunsOnWithoutIt)
{
    struct Case {
        const char *text;
        const char *logged;
    };
    const std::vector<Case> cases = {
        {"replay_version 1.0\n", "The replay file r.txt is not compatible with this version of Fenwhistle Playkit."},
        {"replay_version 2.1\ngarbage\n", "Replay data seems corrupt. I don't know how to parse garbage."},
        {"replay_version 2.1\n[:request_quit, 0, 0, 0, 1, 3]\n",
         "Replay data seems corrupt. I don't know how to parse [:request_quit, 0, 0, 0, 1, 3]."},
        // Files the reader once let through, to fail after the game's reset.
        {"replay_version 2.1\nstopped_at 20\nseed 1\n[:key_down_raw, 97, 0, 3, 1, 3]\n",
         "Unable able to parse replay entry [:key_down_raw, 97, 0, 3, 1, 3]. Expected a value count of 2 for "
         "key_down_raw."},
        {"replay_version 2.1\nstopped_at 9223372036854775807\nseed 1\n",
         "Unable able to parse replay header stopped_at 9223372036854775807."},
        {"replay_version 2.1\nstopped_at 20\nseed 1\n[:key_down_raw, \"a\", 0, 2, 1, 3]\n",
         "Unable able to parse replay entry [:key_down_raw, \"a\", 0, 2, 1, 3]. Expected value 1 of key_down_raw to "
         "be an Integer."},
        // Corrupt files once taken silently: a last line cut short, no seed.
        {"replay_version 2.1\nstopped_at 40\nseed 1\n[:key_down_raw, 98, 0, 2, 5, 3",
         "Unable able to parse replay entry [:key_down_raw, 98, 0, 2, 5, 3. Expected it to end with ]: the file "
         "looks cut short."},
        {"replay_version 2.1\nstopped_at 40\n[:key_down_raw, 98, 0, 2, 5, 35]\n",
         "Unable able to parse replay file r.txt. It has no seed line"},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>(GAME));
        ASSERT_TRUE(installs.back()->put(std::string(GAME) + "/r.txt", c.text));
    }
    // The refusal is logged and the game runs on without the replay, to its
    // own quit after 600 ticks.
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) { runs[i] = installs[i]->run({GAME, "--replay", "r.txt"}, 280); });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.text);
        const GameRun &r = runs[i];
        const Install &install = *installs[i];
        ASSERT_FALSE(r.timed_out) << r.out << r.err;
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string said = std::string("* ERROR: Replay file =r.txt= was refused: ") + c.logged;
        size_t first = r.out.find(said);
        EXPECT_NE(first, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(said, first + 1), std::string::npos) << r.out;
        EXPECT_TRUE(contains(r.out, " Nothing was replayed.")) << r.out;
        // Never raised into the tick: nothing paused the game.
        EXPECT_EQ(install.read(std::string(GAME) + "/errors/last.txt"), "");
        EXPECT_EQ(install.read(std::string(GAME) + "/replayed.txt"), "");
    }
}

// A recording of typed text holding commas, brackets, quotes, a backslash,
// a tab and letters past ASCII, and of a controller whose name holds a
// comma, made by the real executable; its replay hands the game each text
// and the name exactly as they were.
TEST(Replay, TypedTextAndControllerNamesReplayExactly)
{
    Install install("replay_text");
    GameRun record = install.run({"replay_text", "--record", "--seed", "4"}, 60);
    ASSERT_FALSE(record.timed_out) << record.out;
    ASSERT_EQ(record.exit_code, 0) << record.out << record.err;
    const std::string file = install.read("replay_text/r.txt");
    ASSERT_FALSE(file.empty()) << record.out;
    GameRun replay = install.run({"replay_text", "--replay", "r.txt"}, 60);
    ASSERT_FALSE(replay.timed_out) << replay.out;
    ASSERT_EQ(replay.exit_code, 0) << replay.out << replay.err;
    EXPECT_EQ(install.read("replay_text/replayed.txt"),
              "a,b\n[x]\nsay \"hi\"\nback\\slash\ncaf\xc3\xa9\n\xe6\x97\xa5\xe6\x9c\xac\ntab\tin\n#{x}\n , ] [ \"\n"
              "controller Pad, X [wired]\n")
        << file;
}

// A replay the game starts itself at a speed that is not a whole number
// runs at its whole part and completes: the tick chain once called
// 1.5.times every tick, and the replay never began.
TEST(Replay, AReplayStartedAtSpeedTwoAndAHalfRunsAtTwoAndCompletes)
{
    Install install(GAME);
    const std::string main = std::string(GAME) + "/app/main.rb";
    const std::string game = install.read(main);
    ASSERT_FALSE(game.empty());
    ASSERT_TRUE(install.put(main, game + "\nalias recorded_tick tick\n"
                                         "def tick args\n"
                                         "  $fwx.start_replay('r.txt', speed: 2.5) if Kernel.global_tick_count == 5\n"
                                         "  recorded_tick args\n"
                                         "end\n"));
    ASSERT_TRUE(install.put(std::string(GAME) + "/r.txt", std::string(HEADER) + "[:key_down_raw, 97, 0, 2, 1, 10]\n"
                                                                                 "[:key_up_raw, 97, 0, 2, 2, 15]\n"));
    GameRun run = install.run({GAME}, 60);
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "Replay started =r.txt= speed: 2.")) << run.out;
    EXPECT_TRUE(contains(run.out, "Replay completed [r.txt].")) << run.out;
    EXPECT_FALSE(contains(run.out, "NoMethodError")) << run.out;
    EXPECT_EQ(install.read(std::string(GAME) + "/errors/last.txt"), "");
    std::vector<Tick> ticks = ticks_of(install.read(std::string(GAME) + "/replayed.txt"));
    EXPECT_EQ(ticks_with(ticks, "down_a"), (std::vector<int>{11}));
    EXPECT_EQ(ticks_with(ticks, "up_a"), (std::vector<int>{16}));
}
