// Quitting, end to end: `exit` in a game and posted to the developer
// server's eval route is a quit request with its status that runs the normal
// shutdown; a quit that the game's shutdown hook holds ends within
// engine.quit_timeout with status 1 and a line naming the hook; an idle
// game ends at once with 0.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/live_game.h"
#include "support/net_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// What every normal shutdown leaves: the game's hook ran, the log was
// written out, the sound device was closed, no error was reported.
void expect_normal_shutdown(const Install &install, const std::string &out, const std::string &err,
                            const std::string &label)
{
    EXPECT_EQ(install.read("exit_game/shutdown.txt"), "shutdown after tick 10\n") << label << "\n" << out;
    std::string log = install.read("logs/exit_game.log");
    EXPECT_TRUE(contains(log, "* INFO: Quit requested (")) << label << "\n" << log;
    EXPECT_TRUE(contains(log, "exit_game shut down")) << label << "\n" << log;
    EXPECT_TRUE(contains(log, "Logging shutting down")) << label << "\n" << log;
    EXPECT_FALSE(contains(log, "Ruby exception")) << label << "\n" << log;
    EXPECT_FALSE(contains(log, "ending the process")) << label << "\n" << log;
    EXPECT_EQ(install.read("exit_game/errors/last.txt"), "") << label;
    EXPECT_FALSE(contains(err, "device not closed")) << label << "\n" << err;
}

} // namespace

TEST(Quit, ExitInTheGameRunsTheShutdownAndEndsWithItsStatus)
{
    struct Case {
        const char *code;
        int status;
        // Whether the tick went on after the exit (only where it was rescued
        // or came from the shutdown hook).
        bool tick_went_on;
        const char *rescued;
    };
    const std::vector<Case> cases = {
        {"exit 3", 3, false, ""},
        {"exit", 0, false, ""},
        {"exit true", 0, false, ""},
        {"exit false", 1, false, ""},
        {"exit!", 1, false, ""},
        {"exit!(4)", 4, false, ""},
        {"Kernel.exit(5)", 5, false, ""},
        {"exit 258", 2, false, ""},
        // A rescued exit still quits with its status; the tick goes on.
        {"begin; exit 6; rescue SystemExit => e; $fwx.write_file('rescued.txt', \"#{e.status} #{e.success?}\"); end",
         6, true, "6 false"},
        // exit in the shutdown hook sets the status of the quit under way.
        {"$shutdown_code = 'exit 7'; $fwx.request_quit", 7, true, ""},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put("exit_game/exit.rb", c.code);
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) { runs[i] = installs[i]->run({"exit_game"}, 60); });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << c.code;
        EXPECT_EQ(run.exit_code, c.status) << c.code << "\n" << run.out << run.err;
        expect_normal_shutdown(*installs[i], run.out, run.err, c.code);
        EXPECT_EQ(installs[i]->read("exit_game/after_exit.txt") != "", c.tick_went_on) << c.code;
        EXPECT_EQ(installs[i]->read("exit_game/rescued.txt"), c.rescued) << c.code;
    }
}

// The eval route answers, then the quit runs its course: the game's hook,
// the log, the status.
TEST(Quit, ExitPostedToTheEvalRouteIsAnsweredAndRunsTheShutdown)
{
    Install install("exit_game");
    // Never reached: the game waits for the request.
    install.put("exit_game/exit.rb", "$fwx.write_file('not_posted.txt', 'x')");
    install.put("exit_game/app/main.rb", install.read("exit_game/app/main.rb") +
                                             "def tick args\n"
                                             "  $fwx.write_file('ticking.txt', 'ticking') if Kernel.tick_count == 2\n"
                                             "end\n");
    uint16_t port = free_port();
    ASSERT_NE(port, 0);
    LiveGame game(install, {"exit_game", "--set", "webserver.enabled", "true", "--set", "webserver.port",
                            std::to_string(port)});
    ASSERT_TRUE(wait_for([&] { return install.read("exit_game/ticking.txt") != ""; }, 40)) << game.err();
    Curled answer = curl(port, "/whistle/eval/", json_post("{\"code\":\"exit 3\"}"));
    EXPECT_EQ(answer.code, 200);
    EXPECT_EQ(answer.body, "exit");
    EXPECT_EQ(game.wait_exit(30), 3) << game.err();
    std::string log = install.read("logs/exit_game.log");
    EXPECT_TRUE(contains(install.read("exit_game/shutdown.txt"), "shutdown after tick")) << log;
    EXPECT_TRUE(contains(log, "* INFO: Quit requested (")) << log;
    EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
    EXPECT_FALSE(contains(log, "ending the process")) << log;
    EXPECT_FALSE(contains(game.err(), "device not closed")) << game.err();
}

// A shutdown hook that never returns holds the quit only until
// engine.quit_timeout: SIGTERM, SIGINT and the game's own request alike.
TEST(Quit, AShutdownHookThatNeverReturnsEndsWithinTheTimeout)
{
    struct Case {
        int sig;
        const char *request;
    };
    const std::vector<Case> cases = {
        {SIGTERM, ""},
        {SIGINT, ""},
        {0, "$fwx.request_quit"},
        {0, "exit 4"},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        // The hook marks when it hangs: on a loaded machine the timeout
        // can run out before it got as far as its own line.
        installs.back()->put("exit_game/exit.rb",
                             std::string("$shutdown_code = \"$fwx.write_file('hanging.txt', 'x'); loop {}\"\n"
                                         "$fwx.write_file('shutdown_armed.txt', 'armed')\n") +
                                 c.request);
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        // The timeout is also the tick's: the tick that armed the hook has
        // this long to return after a signal on a loaded machine.
        std::vector<std::string> args = {"exit_game", "--set", "engine.quit_timeout", "4"};
        runs[i] = cases[i].sig ? installs[i]->run_and_signal(args, cases[i].sig, 0, "exit_game/shutdown_armed.txt")
                               : installs[i]->run(args, 60);
    });
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].sig);
        SCOPED_TRACE(cases[i].request);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        std::string log = installs[i]->read("logs/exit_game.log");
        const std::string said =
            "The game's shutdown(args) has not returned 4 second(s) after the request to quit: ending the process.";
        EXPECT_TRUE(contains(log, said)) << log;
        EXPECT_TRUE(contains(run.out, said)) << run.out;
        // What the hook logged before it hung reached the file.
        if (installs[i]->read("exit_game/hanging.txt") == "x") {
            EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
        }
        EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
        EXPECT_FALSE(contains(log, "The game's tick has not returned")) << log;
    }
}

// Nothing holds the quit of an idle game: it ends with 0 long before a
// generous timeout, through the normal shutdown.
TEST(Quit, AnIdleGameEndsAtOnceWithZero)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Install install("exit_game");
        GameRun run = install.run_and_signal({"exit_game", "--set", "engine.quit_timeout", "30"}, sig, 0,
                                             "exit_game/ticking.txt");
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        std::string log = install.read("logs/exit_game.log");
        EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
        EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
        EXPECT_FALSE(contains(log, "ending the process")) << log;
        EXPECT_FALSE(contains(run.err, "device not closed")) << run.err;
    }
}

// A standard output nobody reads (a paused pager, a parent that stopped
// reading) holds neither the quit nor memory: the game logs 64 KiB a tick
// into it, its memory stays put while that piles up, and a
// SIGTERM ends it through the normal shutdown, the log file holding every
// line. When the game's shutdown hook holds the quit as well, the watch
// still ends the process at its deadline, the line in the log file.
TEST(Quit, AStandardOutputNobodyReadsHoldsNeitherTheQuitNorMemory)
{
    struct Case {
        const char *shutdown_code;
        std::vector<std::string> switches;
        int status;
        const char *said;
    };
    const std::vector<Case> cases = {
        {"", {}, 0, ""},
        {"loop {}", {"--set", "engine.quit_timeout", "2"}, 1,
         "The game's shutdown(args) has not returned 2 second(s) after the request to quit: ending the process."},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("log_flood"));
        installs.back()->put("log_flood/shutdown.rb", c.shutdown_code);
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        std::vector<std::string> args = {"log_flood"};
        args.insert(args.end(), cases[i].switches.begin(), cases[i].switches.end());
        // A time limit no slowness reaches: the game logs at the disk's pace,
        // and under the thread sanitizer on two busy cores that is slow.
        runs[i] = installs[i]->run_with_stdout_unread(args, SIGTERM, "log_flood/flooded.txt",
                                                      {"log_flood/early.txt", "log_flood/flooded.txt"}, 280);
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.shutdown_code);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.err;
        EXPECT_EQ(run.exit_code, c.status) << run.err;
        EXPECT_EQ(installs[i]->read("log_flood/shutdown.txt"), "shut down");
        std::string log = installs[i]->read("logs/log_flood.log");
        if (*c.said) {
            // Ended at the deadline whatever the log's writers do: the
            // reason is in the log file, or on standard error when the
            // file's writer was still behind its backlog (a slow machine).
            EXPECT_EQ(lines_with(log, c.said).size() + lines_with(run.err, c.said).size(), 1u) << run.err;
        } else {
            EXPECT_TRUE(contains(log, "Logging shutting down")) << run.err;
            EXPECT_FALSE(contains(log, "ending the process")) << run.err;
            // Every line of the first 480 ticks reached the file.
            EXPECT_GE(lines_with(log, "- [Game] xxxxxxxx").size(), 480u * 64) << run.err;
        }
        // Some 19 MiB were logged between the marks, more than the log's
        // buffers may hold. (The sanitizers' quarantine of freed memory
        // grows the process by itself.)
        ASSERT_EQ(run.rss_kb_at_marks.size(), 2u);
        ASSERT_GT(run.rss_kb_at_marks[0], 0);
        ASSERT_GT(run.rss_kb_at_marks[1], 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(run.rss_kb_at_marks[1] - run.rss_kb_at_marks[0], log_memory_bound_kib())
            << run.rss_kb_at_marks[0] << " KiB, then " << run.rss_kb_at_marks[1] << " KiB";
#endif
    }
}

// engine.quit_timeout is whole seconds above 0, or -1 for no limit: any
// other text (0, a word, a fraction, nothing) is reported and the value in
// use kept, so the quit runs its course, the game's shutdown included.
TEST(Quit, AQuitTimeoutThatIsNotANumberIsReportedAndTheValueInUseKept)
{
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> env;
        const char *reported;
    };
    const std::vector<Case> cases = {
        {{"--set", "engine.quit_timeout", "0"}, {}, "value '0' is not a whole number of seconds above 0 (or -1 for "
                                                    "no limit). Keeping 600."},
        {{"--set", "engine.quit_timeout", "abc"}, {}, "value 'abc' is not a whole number of seconds above 0 (or -1 "
                                                      "for no limit). Keeping 600."},
        {{"--set", "engine.quit_timeout", "1.5"}, {}, "value '1.5' is not"},
        {{"--set", "engine.quit_timeout", ""}, {}, "value '' is not"},
        {{"--set", "engine.quit_timeout", "-2"}, {}, "value '-2' is not"},
        {{}, {"FWH_QUIT_TIMEOUT=soon"}, "value 'soon' is not a whole number of seconds above 0 (or -1 for no limit). "
                                        "Keeping 3."},
        {{"--set", "engine.quit_timeout", "-1"}, {}, ""},
        {{"--set", "engine.quit_timeout", " 40 "}, {}, ""},
        // Above a year the message names the limit; a year itself is
        // taken, and below -1 stays "not a whole number", however far.
        {{"--set", "engine.quit_timeout", "31536001"}, {}, "! [Engine] Cvar engine.quit_timeout value '31536001' is "
                                                           "above the limit of 31536000 seconds (a year; -1 for no "
                                                           "limit). Keeping 600."},
        {{"--set", "engine.quit_timeout", "99999999999999999999999"}, {},
         "value '99999999999999999999999' is above the limit of 31536000 seconds"},
        {{"--set", "engine.quit_timeout", "-99999999999999999999999"}, {},
         "value '-99999999999999999999999' is not a whole number of seconds above 0"},
        {{"--set", "engine.quit_timeout", "31536000"}, {}, ""},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (size_t i = 0; i < cases.size(); i++) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put("exit_game/exit.rb", "exit 9");
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        std::vector<std::string> args = {"exit_game"};
        args.insert(args.end(), cases[i].switches.begin(), cases[i].switches.end());
        runs[i] = installs[i]->run(args, 60, cases[i].env);
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.reported);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, 9) << run.out << run.err;
        expect_normal_shutdown(*installs[i], run.out, run.err, c.reported);
        std::string log = installs[i]->read("logs/exit_game.log");
        std::vector<std::string> reports = lines_with(log, "! [Engine] Cvar engine.quit_timeout ");
        if (*c.reported) {
            ASSERT_EQ(reports.size(), 1u) << log;
            EXPECT_TRUE(contains(reports[0], c.reported)) << reports[0];
        } else {
            EXPECT_TRUE(reports.empty()) << log;
        }
    }
}

// Once the game's shutdown hook has returned, the engine's own steps have a
// time of their own, and one that holds past it ends the process with the
// game's status: here saving the recording of a --record run behind a disk
// where that file's flush takes two minutes. Only that flush is slow, so
// everything up to the hook has the whole timeout however loaded the
// machine.
TEST(Quit, AnEngineStepAfterTheShutdownHookEndsWithTheGamesStatus)
{
    Install install("exit_game");
    install.put("exit_game/app/main.rb", "def tick args\n  exit 5 if Kernel.tick_count == 10\nend\n"
                                         "def shutdown args\n  puts 'exit_game shut down'\nend\n");
    GameRun run = install.run({"exit_game", "--record", "--set", "engine.quit_timeout", "20"}, 110,
                              {"LD_PRELOAD=" FWH_TEST_SLOW_SYNC, "FWH_TEST_SYNC_MS=120000",
                               "FWH_TEST_SYNC_PATH=last_replay", "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    std::string log = install.read("logs/exit_game.log");
    EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
    EXPECT_EQ(lines_with(log, "# [Engine] The shutdown has not finished 20 second(s) after the game's shutdown(args) "
                              "returned (the runtime's quit! was still running): ending the process with the "
                              "game's status.")
                  .size(),
              1u)
        << log;
    EXPECT_FALSE(contains(log, "! [Engine] The")) << log;
}

// exit is a quit with its status wherever it comes: at the top of main.rb,
// in a file main.rb requires, in an --eval file (with --no-tick too), in a
// test of a --test file. None of them is a failed load: nothing says so in
// the log and errors/last.txt is not written.
TEST(Quit, ExitWhileAFileLoadsIsAQuitNotAFailedLoad)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> switches;
        int status;
    };
    const std::string game_main = "def tick args\n  $fwx.write_file('ticked.txt', 'ticked')\nend\n";
    const std::vector<Case> cases = {
        {"top of main.rb", {{"app/main.rb", "exit 23\n" + game_main}}, {}, 23},
        {"required file", {{"app/main.rb", "require 'app/quit.rb'\n" + game_main}, {"app/quit.rb", "exit 24\n"}},
         {}, 24},
        {"eval file", {{"quit.rb", "exit 25\n"}}, {"--eval", "quit.rb"}, 25},
        {"eval file, no tick", {{"quit.rb", "exit 25\n"}}, {"--eval", "quit.rb", "--no-tick"}, 25},
        {"eval file with exit 0, no tick", {{"quit0.rb", "exit 0\n"}}, {"--eval", "quit0.rb", "--no-tick"}, 0},
        {"test file",
         {{"tests.rb", "def test_quits args, assert\n  assert.true! true\n  exit 26\nend\n"}},
         {"--test", "tests.rb"},
         26},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        for (const auto &f : c.files) {
            installs.back()->put("exit_game/" + f.first, f.second);
        }
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        std::vector<std::string> args = {"exit_game"};
        args.insert(args.end(), cases[i].switches.begin(), cases[i].switches.end());
        runs[i] = installs[i]->run(args);
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
        std::string log = installs[i]->read("logs/exit_game.log");
        EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
        for (const char *failure : {"Failed to load", "Exception while requiring", "failed to load", "Failed.",
                                    "Ruby exception", "EXCEPTION", "ending the process"}) {
            EXPECT_FALSE(contains(log, failure)) << failure << "\n" << log;
        }
        EXPECT_FALSE(path_exists(installs[i]->path("exit_game/errors/last.txt")))
            << installs[i]->read("exit_game/errors/last.txt");
    }
}

// abort logs its message and quits with 1 through the normal shutdown, as
// raise SystemExit quits with its status; at_exit blocks run at the quit,
// after the game's shutdown, the last registered first, an exit in one
// setting the status.
TEST(Quit, AbortRaisedSystemExitAndAtExitEndAsInRuby)
{
    struct Case {
        const char *code;
        int status;
        const char *logged;
        const char *at_exit;
    };
    const std::vector<Case> cases = {
        {"abort('the game gave up')", 1, "! [Game] the game gave up", ""},
        {"abort", 1, "", ""},
        {"raise SystemExit", 0, "", ""},
        {"raise SystemExit.new(4)", 4, "", ""},
        // A message alone is no status: 0, as in Ruby.
        {"raise SystemExit, 'bye'", 0, "", ""},
        {"raise SystemExit.new(false, 'bye')", 1, "", ""},
        // exit! leaves without the at_exit blocks; exit runs them.
        {"at_exit { $fwx.write_file('at_exit.txt', 'ran') }\nexit! 5", 5, "", ""},
        {"at_exit { $fwx.write_file('at_exit.txt', 'ran') }\nexit 5", 5, "", "ran"},
        {"begin; abort(5); rescue TypeError => e; $fwx.write_file('at_exit.txt', e.message); end; exit 2", 2, "",
         "no implicit conversion of Integer into String"},
        {"at_exit { $fwx.append_file('at_exit.txt', 'first ') }\n"
         "at_exit { $fwx.append_file('at_exit.txt', \"second(#{!$fwx.read_file('shutdown.txt').nil?}) \") }\n"
         "exit 3",
         3, "", "second(true) first "},
        {"at_exit { exit 12 }\nexit 3", 12, "", ""},
        {"at_exit { raise 'in at_exit' }\nat_exit { $fwx.write_file('at_exit.txt', 'ran') }\nexit 3", 3,
         "* EXCEPTION in an at_exit block: RuntimeError: in at_exit", "ran"},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put("exit_game/exit.rb", c.code);
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) { runs[i] = installs[i]->run({"exit_game"}); });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.code);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
        std::string log = installs[i]->read("logs/exit_game.log");
        EXPECT_EQ(installs[i]->read("exit_game/shutdown.txt"), "shutdown after tick 10\n") << log;
        EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
        EXPECT_FALSE(contains(log, "ending the process")) << log;
        EXPECT_EQ(installs[i]->read("exit_game/errors/last.txt"), "");
        if (*c.logged) {
            EXPECT_TRUE(contains(log, c.logged)) << log;
        }
        EXPECT_EQ(installs[i]->read("exit_game/at_exit.txt"), c.at_exit);
    }
}
