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
        installs.back()->put("exit_game/exit.rb", std::string("$shutdown_code = 'loop {}'\n"
                                                              "$fwx.write_file('shutdown_armed.txt', 'armed')\n") +
                                                      c.request);
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        std::vector<std::string> args = {"exit_game", "--set", "engine.quit_timeout", "1"};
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
            "The game's shutdown(args) has not returned 1 second(s) after the request to quit: ending the process.";
        EXPECT_TRUE(contains(log, said)) << log;
        EXPECT_TRUE(contains(run.out, said)) << run.out;
        EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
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
