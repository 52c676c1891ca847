// The executable end to end: `version`, the command line, finding and
// mounting the game, production mode and the write directory, the identity
// lines in the log, and the start-up failure path.

#include "support/e2e.h"
#include "support/game_dir_test.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

static const char *const SWITCH_FIRST_MESSAGE =
    "Startup failure!:\nThe game directory must be provided as the first argument to ./fenwhistle if you want to "
    "use switches.\n";

// A start-up failure ends with status 1 and its own message, never through
// the crash handler (which also exits with 1).
static void expect_startup_failure(const GameRun &run, const std::string &message, const std::string &label)
{
    EXPECT_EQ(run.exit_code, 1) << label;
    EXPECT_EQ(run.signal, 0) << label;
    EXPECT_FALSE(contains(run.err, "Error: signal")) << label << "\n" << run.err;
    EXPECT_TRUE(contains(run.err, message)) << label << "\n" << run.err;
}

TEST(Host, VersionPrintsTheVersionAndExits)
{
    Install install;
    for (const char *arg : {"version", "--version", "-version"}) {
        GameRun run = install.run({arg}, 60);
        EXPECT_EQ(run.exit_code, 0) << arg;
        EXPECT_EQ(run.out, "6.43\n") << arg;
        EXPECT_EQ(run.err, "") << arg;
    }
}

TEST(Host, VersionWinsAnywhereAfterTheProgramPath)
{
    Install install;
    for (const std::vector<std::string> &args : {std::vector<std::string>{"mygame", "version"},
                                                 std::vector<std::string>{"--fullscreen", "---version"}}) {
        GameRun run = install.run(args, 60);
        EXPECT_EQ(run.exit_code, 0) << args[0];
        EXPECT_EQ(run.out, "6.43\n") << args[0];
    }
}

TEST(Host, InstallationHoldsTheExecutableFontAndSampleGame)
{
    Install install;
    for (const char *rel : {"fenwhistle", "font.ttf", "mygame/app/main.rb", "mygame/metadata/game_metadata.txt",
                            "mygame/metadata/cvars.txt"}) {
        EXPECT_TRUE(path_exists(install.path(rel))) << rel;
    }
    // A TrueType font begins with the sfnt version 1.0.
    EXPECT_EQ(install.read("font.ttf").substr(0, 4), std::string("\0\1\0\0", 4));
}

TEST(Host, SwitchBeforeTheGameDirectoryStopsStartUp)
{
    Install install;
    GameRun run = install.run({"--fullscreen", "mygame"}, 60);
    expect_startup_failure(run, SWITCH_FIRST_MESSAGE, "--fullscreen mygame");
}

// Failures at early and late steps: before the file system is up, before
// video, at mounting, and after the render context exists.
TEST(Host, StartupFailuresAtEveryStepExitWithTheirMessage)
{
    Install install("minimal");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--windowed", "mygame"}, {}, SWITCH_FIRST_MESSAGE},
        {{"minimal"}, {"SDL_VIDEODRIVER=nosuchdriver"},
         "Startup failure!:\nSDL_Init(SDL_INIT_VIDEO) failed: nosuchdriver not available\n"},
        {{"no_such_game"}, {}, "Startup failure!:\nCouldn't mount 'no_such_game' directory: "},
        {{"minimal"}, {"ALSOFT_DRIVERS=nosuchdriver"}, "Startup failure!:\nCouldn't initialize audio\n"},
    };
    for (const Case &c : cases) {
        GameRun run = install.run(c.args, 60, c.env);
        expect_startup_failure(run, c.message, c.args[0] + (c.env.empty() ? "" : " " + c.env[0]));
    }
}

TEST(Host, SwitchesAfterTheGameDirectoryAreAccepted)
{
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    // "--eval puts 1" names a file that does not exist, which ends a run
    // without ticks with status 1.
    const std::vector<Case> cases = {
        {{"minimal", "--fullscreen"}, 0},
        {{"minimal", "--set", "a"}, 0},
        {{"minimal", "--set"}, 0},
        {{"minimal", "-psn_0_123", "--windowed", "--no-tick", "--eval", "puts 1"}, 1},
        {{"minimal", "other_folder_ignored"}, 0},
    };
    // Side by side, each in an installation of its own.
    std::vector<std::unique_ptr<Install>> installs;
    for (size_t i = 0; i < cases.size(); i++) {
        installs.push_back(std::make_unique<Install>("minimal"));
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) { runs[i] = installs[i]->run(cases[i].args, 60); });
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_FALSE(runs[i].timed_out) << cases[i].args.back();
        EXPECT_EQ(runs[i].exit_code, cases[i].exit_code) << cases[i].args.back() << "\n" << runs[i].err;
    }
}

TEST(Host, LogsTheGameIdentityInOrder)
{
    Install install("minimal");
    GameRun run = install.run({"minimal"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/minimal.log");
    const char *expected[] = {
        "Process Working Directory: ",
        "Game Dir: minimal",
        "Game ID: minimal",
        "Game Title: Minimal Game",
        "Game Version: 1.2",
        "Game Package ID: org.fixtures.minimal",
        "Game Developer ID: fixtures",
        "Game Developer Title: Fixture Studio",
        "Production Build: no",
        "Remote Hotload: no",
        "Janitor is using ",
        "Logging shutting down",
    };
    size_t at = 0;
    for (const char *line : expected) {
        size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        if (found != std::string::npos) {
            at = found;
        }
    }
}

static const char *const QUITTING_MAIN = "def tick args\n  $fwx.request_quit\nend\n";

TEST(Host, WithoutAGameArgumentTheInstallationsMygameRuns)
{
    Install install;
    install.put("mygame/app/main.rb", QUITTING_MAIN);
    GameRun run = install.run({}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/mygame.log");
    std::vector<std::string> dir = lines_with(log, "Game Dir: ");
    ASSERT_EQ(dir.size(), 1u) << log;
    EXPECT_TRUE(contains(dir[0], install.dir()) && contains(dir[0], "/mygame")) << dir[0];
}

TEST(Host, AnInstallationHoldingAppIsTheGameItself)
{
    Install install;
    install.put("app/main.rb", QUITTING_MAIN);
    install.put("metadata/game_metadata.txt", "devid=d\ndevtitle=D\ngameid=rootgame\ngametitle=Root\nversion=1\n");
    GameRun run = install.run({}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/rootgame.log");
    EXPECT_TRUE(contains(log, "Game Dir: (null)")) << log;
}

// PhysicsFS derives the preference directory from the game title alone on
// Linux: $XDG_DATA_HOME/<gametitle>/.
TEST(Host, ProductionMarkerMovesTheWriteDirectoryToThePreferenceDirectory)
{
    Install install("minimal");
    install.put("minimal/metadata/fenwhistle_production_build", "1");
    std::string xdg = install.path("xdg");
    GameRun run = install.run({"minimal"}, 60, {"XDG_DATA_HOME=" + xdg, "HOME=" + install.path("home")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("xdg/Minimal Game/logs/minimal.log");
    EXPECT_TRUE(contains(log, "Production Build: yes")) << log;
    EXPECT_FALSE(contains(log, "Process Working Directory")) << log;
    EXPECT_FALSE(path_exists(install.path("logs/minimal.log")));
}

TEST(Host, EmptyProductionMarkerIsNotProduction)
{
    Install install("minimal");
    install.put("minimal/metadata/fenwhistle_production_build", "");
    install.put("minimal/metadata/fenwhistle_remote_hotload", "http://127.0.0.1:9001\n");
    GameRun run = install.run({"minimal"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/minimal.log");
    EXPECT_TRUE(contains(log, "Production Build: no")) << log;
    EXPECT_TRUE(contains(log, "Remote Hotload: yes")) << log;
}

TEST(Host, ProductionSwitchSelectsProduction)
{
    Install install("minimal");
    std::string xdg = install.path("xdg");
    GameRun run = install.run({"minimal", "--production"}, 60, {"XDG_DATA_HOME=" + xdg, "HOME=" + install.path("home")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(install.read("xdg/Minimal Game/logs/minimal.log"), "Production Build: yes"));
}

TEST(Host, ProductionTitlesCannotLeaveTheUsersDataDirectory)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../escaped", "xdg/.._.._escaped/logs/t.log"},
        {"..", "xdg/_../logs/t.log"},
        {"a/b", "xdg/a_b/logs/t.log"},
    };
    for (const auto &c : cases) {
        Install install("minimal");
        install.put("minimal/metadata/game_metadata.txt",
                    "devid=d\ndevtitle=../up\ngameid=t\ngametitle=" + c.first + "\nversion=1\n");
        GameRun run = install.run({"minimal", "--production"}, 60,
                                  {"XDG_DATA_HOME=" + install.path("home/xdg"), "HOME=" + install.path("home")});
        ASSERT_EQ(run.exit_code, 0) << c.first << run.err;
        EXPECT_TRUE(path_exists(install.path("home/" + c.second))) << c.first;
        EXPECT_FALSE(path_exists(install.path("escaped"))) << c.first;
        EXPECT_FALSE(path_exists(install.path("home/escaped"))) << c.first;
    }
}

TEST(Host, StorePublishingKeysStopTheProcess)
{
    Install install("steam_keys");
    GameRun run = install.run({"steam_keys"}, 60);
    EXPECT_EQ(run.exit_code, 1);
    std::string all = run.out + run.err;
    EXPECT_TRUE(contains(all, "Steam publishing details in game_metadata.txt line 3!")) << all;
    EXPECT_TRUE(contains(all, "This info must be in steam_metadata.txt or they will be published with your game!"));
    EXPECT_TRUE(contains(all, "Quitting now so you know to FIX THIS RIGHT NOW."));
}

TEST(Host, MissingGameDirectoryIsAStartupFailure)
{
    Install install;
    GameRun run = install.run({"no_such_game"}, 60);
    expect_startup_failure(run, "Startup failure!:\nCouldn't mount 'no_such_game' directory: ", "no_such_game");
}

// A failure before the write directory is chosen still leaves its log
// where the installation's logs go, in place of an earlier run's log of
// the same name; the other files there stay.
TEST(Host, AFailureBeforeTheWriteDirectoryIsChosenWritesItsLog)
{
    struct Case {
        std::vector<std::string> args;
        std::string log;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"no_such_game"},
         "logs/hello-SDL.log",
         {"! [Engine] Startup failure! Couldn't mount 'no_such_game' directory: not found"}},
        {{"no_such_game", "--production"},
         "logs/hello-SDL.log",
         {"! [Engine] Startup failure! Couldn't mount 'no_such_game' directory: not found"}},
        {{"steam_keys"},
         "logs/steam_keys.log",
         {"! [Engine] Steam publishing details in game_metadata.txt line 3!",
          "! [Engine] This info must be in steam_metadata.txt or they will be published with your game!",
          "! [Engine] Quitting now so you know to FIX THIS RIGHT NOW."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        Install install("steam_keys");
        install.put(c.log, "an earlier run that went well\n");
        install.put("logs/other.log", "kept\n");
        GameRun run = install.run(c.args, 60);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::string log = install.read(c.log);
        EXPECT_FALSE(contains(log, "an earlier run")) << log;
        EXPECT_FALSE(contains(log, "Failed to open logfile")) << log;
        for (const std::string &line : c.lines) {
            EXPECT_TRUE(contains(log, "\n" + line + "\n")) << line << "\n" << log;
        }
        EXPECT_TRUE(contains(log, "* [Engine] Logging shutting down")) << log;
        EXPECT_EQ(install.read("logs/other.log"), "kept\n");
        EXPECT_FALSE(contains(run.out + run.err, "Failed to open logfile")) << run.out << run.err;
    }
}

TEST(Host, CvarFilesOverrideTheSetSwitch)
{
    Install install("minimal");
    install.put("minimal/metadata/cvars.txt", "log.filename = from_cvars.log\n");
    GameRun run = install.run({"minimal", "--set", "log.filename", "from_switch.log"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(path_exists(install.path("logs/from_cvars.log")));
    EXPECT_FALSE(path_exists(install.path("logs/from_switch.log")));

    install.put("user_cvars.txt", "log.filename = from_user.log\n");
    run = install.run({"minimal", "--set", "log.filename", "from_switch.log"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(path_exists(install.path("logs/from_user.log")));
}

TEST(Host, OverlongArgumentLineLeavesOutTheRest)
{
    Install install("minimal");
    std::string big(700, 'y');
    GameRun run = install.run({"minimal", std::string(300, 'x'), big, "z"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "will not be sent over: " + std::string(300, 'x') + "."));
    EXPECT_TRUE(contains(run.err, "WARNING: ARGV is too long. The following argument will not be sent over: " + big +
                                      "."))
        << run.err;
    EXPECT_TRUE(contains(run.err, "WARNING: ARGV is too long. The following argument will not be sent over: z."));
}

TEST(Host, TicksRunSixtyTimesASecondOnTheWallClock)
{
    Install install("tick_counter");
    GameRun run = install.run({"tick_counter"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> lines = lines_with(run.out, "ticks: ");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    int ticks = std::stoi(lines[0].substr(lines[0].find(": ") + 2));
    // Five seconds at 60 Hz: never faster, and a loaded machine still runs
    // well over half the ticks (the exact rate is the benchmark's to show).
    EXPECT_GE(ticks, 150);
    EXPECT_LE(ticks, 315);
}

// Render targets named by multi-megabyte Strings, in a game whose tick
// leaves megabytes of garbage in a few large Arrays: resident memory at
// tick 120 is about what it was at tick 30 (each tick adds 8 MB of garbage,
// 720 MB in those ticks if nothing collected it).
TEST(Host, MemoryStaysBoundedWithLargeRenderTargetNamesAndLargeGarbage)
{
    Install install("render_target_names");
    GameRun run = install.run_sampling_memory(
        {"render_target_names"}, {"render_target_names/mark_30.txt", "render_target_names/mark_120.txt"}, 180);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_EQ(run.rss_kb_at_marks.size(), 2u);
    long at_30 = run.rss_kb_at_marks[0], at_120 = run.rss_kb_at_marks[1];
    ASSERT_GT(at_30, 0);
    ASSERT_GT(at_120, 0);
    EXPECT_LT(at_120, at_30 + 250 * 1024) << at_30 << " KiB at tick 30, " << at_120 << " KiB at tick 120";
    // The thread sanitizer's shadow memory multiplies the process's own.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peak_rss_kb, 800 * 1024);
#endif
}

// Written by the forever game once it ticks; signals wait for it.
static const char *const FOREVER_TICKING = "forever/ticking.txt";

TEST(Host, SigtermEndsTheProcessCleanly)
{
    Install install("forever");
    GameRun run = install.run_and_signal({"forever"}, SIGTERM, 0, FOREVER_TICKING);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "running")) << run.out;
    std::string log = install.read("logs/forever.log");
    EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
}

// A tick that never returns holds the quit request: after
// engine.quit_timeout seconds (3 by default, FWH_QUIT_TIMEOUT's when set)
// the log is written and the process ends with 1, for SIGTERM and SIGINT
// alike. The game runs on one core, where its spinning tick starves the
// other threads as a loaded machine does: the reason still reaches
// standard output. (Not under the sanitizers, whose thread start-up on one
// shared core can take longer than the whole run.)
TEST(Host, AQuitRequestEndsAGameWhoseTickNeverReturns)
{
    // The game inherits the affinity it is started with; ours is put back
    // however the test ends.
    struct OneCore {
        cpu_set_t before;
        bool pinned = false;
        OneCore()
        {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
            return;
#endif
            if (sched_getaffinity(0, sizeof before, &before) != 0) {
                return;
            }
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
                if (CPU_ISSET(cpu, &before)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            pinned = sched_setaffinity(0, sizeof one, &one) == 0;
        }
        ~OneCore()
        {
            if (pinned) {
                sched_setaffinity(0, sizeof before, &before);
            }
        }
    } one_core;
    struct Case {
        int sig;
        std::vector<std::string> switches;
        const char *seconds;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {SIGTERM, {"--set", "engine.quit_timeout", "1"}, "1", {}},
        {SIGINT, {"--set", "engine.quit_timeout", "1"}, "1", {}},
        // The built-in default, with the harness's own cleared.
        {SIGTERM, {}, "3", {"FWH_QUIT_TIMEOUT="}},
        {SIGTERM, {}, "2", {"FWH_QUIT_TIMEOUT=2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        SCOPED_TRACE(c.seconds);
        Install install("stuck_tick");
        std::vector<std::string> args = {"stuck_tick"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        GameRun run = install.run_and_signal(args, c.sig, 0, "stuck_tick/stuck.txt", 40, c.env);
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "stuck")) << run.out;
        std::string log = install.read("logs/stuck_tick.log");
        const std::string said = std::string("The game's tick has not returned ") + c.seconds +
                                 " second(s) after the request to quit: ending the process.";
        // The reason reaches standard output, and the log file unless the
        // file's writer was still held (a starved sanitizer build on one
        // core), when standard error has it instead.
        EXPECT_TRUE(contains(run.out, said)) << run.out << "\nThe log:\n" << log << "\nStandard error:\n" << run.err;
        EXPECT_TRUE(contains(run.out, "Logging shutting down")) << run.out;
        if (contains(log, said)) {
            EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
        } else {
            EXPECT_TRUE(contains(run.err, said)) << "The log:\n" << log << "\nStandard error:\n" << run.err;
        }
    }
}

TEST(Host, SegmentationFaultPrintsTheSignalAndExitsWithOne)
{
    Install install("forever");
    GameRun run = install.run_and_signal({"forever"}, SIGSEGV, 0, FOREVER_TICKING);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "Error: signal 11:\n")) << run.err;
}

TEST(Host, ASyntaxErrorInTheGameIsReportedAndTheEngineKeepsRunning)
{
    Install install("forever");
    install.put("forever/app/main.rb", "def tick args\n  if\nend\n");
    // The game cannot write a marker: the report is the condition.
    GameRun run = install.run_and_signal({"forever"}, SIGTERM, 0, "forever/errors/last.txt");
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The first load reports it as the game's exception, with its place.
    std::string report = install.read("forever/errors/last.txt");
    EXPECT_TRUE(contains(report, "line ")) << run.out << run.err << report;
}
