// Quitting against what the process is started with and sent, end to end: a
// standard descriptor closed at start, SIGHUP, a storm of signals over the
// shutdown, signals to a quit with no limit, a quit timeout past its limit,
// a quit held by a tick or a shutdown hook named as such, a screenshot in
// the tick that calls exit, and a fatal request whose standard error nobody
// reads.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/net_process.h"
#include "support/png_pixels.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace
{

// How the engine's standard descriptors are set up: files in the
// installation, one of them closed, or standard output and error on one
// pipe that nobody reads.
enum class Descriptors { FILES, CLOSE_0, CLOSE_1, CLOSE_2, ONE_UNREAD_PIPE };

// The engine started in an installation, in a process group of its own;
// killed with its group at the end if still running.
class Engine {
public:
    Engine(const Install &install, const std::vector<std::string> &args, Descriptors how,
           const std::vector<std::string> &env = environment_with({}))
        : out_path_(install.path(".engine-stdout")), err_path_(install.path(".engine-stderr"))
    {
        std::vector<std::string> argv_s = {install.path("fenwhistle")};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv = spawn_vector(argv_s);
        std::vector<std::string> env_s = env;
        std::vector<char *> envp = spawn_vector(env_s);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int unread[2] = {-1, -1};
        if (how == Descriptors::ONE_UNREAD_PIPE && pipe2(unread, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "could not make a pipe: " << strerror(errno);
        }
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (how == Descriptors::ONE_UNREAD_PIPE) {
            posix_spawn_file_actions_adddup2(&fa, unread[1], 1);
            posix_spawn_file_actions_adddup2(&fa, unread[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (how == Descriptors::CLOSE_0 || how == Descriptors::CLOSE_1 || how == Descriptors::CLOSE_2) {
            posix_spawn_file_actions_addclose(&fa, (int)how - (int)Descriptors::CLOSE_0);
        }
        posix_spawn_file_actions_addchdir_np(&fa, install.dir().c_str());
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (unread[1] >= 0) {
            close(unread[1]);
        }
        // The read end stays open, unread, until the engine has ended.
        unread_ = unread[0];
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << "could not start the engine: " << strerror(rc);
        }
    }
    ~Engine()
    {
        if (pid_ > 0 && !reaped_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (unread_ >= 0) {
            close(unread_);
        }
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    pid_t pid() const { return pid_; }
    // Whether it has ended, without reaping it (so its pid stays its own).
    bool ended() const
    {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        return pid_ <= 0 || reaped_ ||
               (waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
    }
    // Its exit status once it ended within `seconds` (reaped then), else -1;
    // `signal` gets the signal that ended it, if one did.
    int wait_exit(double seconds, int *signal = nullptr)
    {
        if (!reaped_ && wait_for([&] { return ended(); }, seconds, 0.005) && pid_ > 0) {
            waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        if (signal) {
            *signal = reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
        }
        return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    int unread_ = -1;
    std::string out_path_, err_path_;
};

// Where descriptor `fd` of process `pid` leads ("" when it is closed).
std::string descriptor_target(pid_t pid, int fd)
{
    char target[512];
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, (size_t)n) : "";
}

// Whether `sig` sent to process `pid` still waits for a thread to take it.
bool signal_pending(pid_t pid, int sig)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("ShdPnd:");
    return at != std::string::npos && (strtoull(status.c_str() + at + 7, nullptr, 16) >> (sig - 1)) & 1;
}

// A log file the engine wrote out in full.
void expect_whole_log(const std::string &log)
{
    EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
    EXPECT_FALSE(contains(log, "ending the process")) << log;
}

} // namespace

// Started with standard input, output or error closed, the engine runs as
// with them open: under the dummy driver the closed number would go to a
// socket of SDL's, into which the log would write, so the test sees where
// it leads while the game runs.
TEST(QuitSignals, AClosedStandardDescriptorIsOpenedOnDevNull)
{
    const std::vector<Descriptors> cases = {Descriptors::CLOSE_0, Descriptors::CLOSE_1, Descriptors::CLOSE_2};
    std::vector<std::unique_ptr<Install>> installs;
    for (size_t i = 0; i < cases.size(); i++) {
        installs.push_back(std::make_unique<Install>("exit_game"));
    }
    side_by_side(cases.size(), [&](size_t i) {
        int fd = (int)cases[i] - (int)Descriptors::CLOSE_0;
        SCOPED_TRACE(fd);
        const Install &install = *installs[i];
        Engine engine(install, {"exit_game"}, cases[i]);
        ASSERT_TRUE(wait_for([&] { return install.read("exit_game/ticking.txt") != "" || engine.ended(); }, 60));
        EXPECT_EQ(descriptor_target(engine.pid(), fd), "/dev/null");
        kill(engine.pid(), SIGTERM);
        EXPECT_EQ(engine.wait_exit(60), 0) << engine.out() << engine.err();
        EXPECT_TRUE(contains(install.read("exit_game/shutdown.txt"), "shutdown after tick ")) << engine.err();
        std::string log = install.read("logs/exit_game.log");
        EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
        expect_whole_log(log);
    });
}

// Under X11 a closed standard output went to the display connection, whose
// library ended the process when the log's lines arrived in it.
class QuitSignalsXvfb : public XvfbTest {
protected:
    QuitSignalsXvfb() : XvfbTest("exit_game", 5600) {}
};

TEST_F(QuitSignalsXvfb, AClosedStandardOutputUnderX11Quits)
{
    install_->put("exit_game/exit.rb", "exit 0");
    Engine engine(*install_, {"exit_game"}, Descriptors::CLOSE_1, x_env());
    int signal = 0;
    EXPECT_EQ(engine.wait_exit(90, &signal), 0) << "signal " << signal << "\n" << engine.err();
    EXPECT_EQ(install_->read("exit_game/shutdown.txt"), "shutdown after tick 10\n");
    std::string log = install_->read("logs/exit_game.log");
    EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
    expect_whole_log(log);
}

// Closing the terminal (SIGHUP) is a request to quit as SIGTERM is: the
// game's shutdown and its at_exit blocks run, the log is written out, the
// status is 0.
TEST(QuitSignals, SighupQuitsAsSigtermDoes)
{
    const std::vector<int> cases = {SIGHUP, SIGTERM};
    std::vector<std::unique_ptr<Install>> installs;
    for (size_t i = 0; i < cases.size(); i++) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put("exit_game/exit.rb", "at_exit { $fwx.write_file('at_exit.txt', 'ran') }\n"
                                                  "$fwx.write_file('armed.txt', 'armed')\n");
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        runs[i] = installs[i]->run_and_signal({"exit_game"}, cases[i], 0, "exit_game/armed.txt");
    });
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(strsignal(cases[i]));
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_TRUE(contains(installs[i]->read("exit_game/shutdown.txt"), "shutdown after tick "));
        EXPECT_EQ(installs[i]->read("exit_game/at_exit.txt"), "ran");
        std::string log = installs[i]->read("logs/exit_game.log");
        EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
        expect_whole_log(log);
    }
}

// SIGTERM and SIGINT every 2 ms over a shutdown hook of a second and
// everything after it, to the process's end: no signal replaces the
// status of the game's exit, in any of the runs.
TEST(QuitSignals, ASignalStormOverTheShutdownKeepsTheGamesStatus)
{
    const size_t RUNS = 6;
    std::vector<std::unique_ptr<Install>> installs;
    for (size_t i = 0; i < RUNS; i++) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put("exit_game/exit.rb",
                             "$shutdown_code = 't = Time.now; loop { break if Time.now - t >= 1 }'\nexit 9\n");
    }
    std::vector<int> statuses(RUNS, -1), signals(RUNS, 0), sent(RUNS, 0);
    std::vector<std::string> errs(RUNS);
    side_by_side(RUNS, [&](size_t i) {
        const Install &install = *installs[i];
        Engine engine(install, {"exit_game"}, Descriptors::FILES);
        ASSERT_TRUE(wait_for([&] { return install.read("exit_game/shutdown.txt") != "" || engine.ended(); }, 60));
        // Until the process has ended (a zombie keeps its pid its own).
        while (!engine.ended()) {
            kill(engine.pid(), sent[i] % 2 ? SIGINT : SIGTERM);
            sent[i]++;
            usleep(2000);
        }
        statuses[i] = engine.wait_exit(60, &signals[i]);
        errs[i] = engine.err();
    });
    for (size_t i = 0; i < RUNS; i++) {
        SCOPED_TRACE(i);
        EXPECT_GT(sent[i], 10);
        EXPECT_EQ(signals[i], 0);
        EXPECT_EQ(statuses[i], 9) << errs[i];
        std::string log = installs[i]->read("logs/exit_game.log");
        EXPECT_TRUE(contains(log, "exit_game shut down")) << log;
        expect_whole_log(log);
    }
}

// With no limit on the quit, the signals that follow the request do
// nothing: the first of them is answered once with a line that says so and
// how to end the process, while the game's shutdown hook still holds it.
TEST(QuitSignals, SignalsToAQuitWithNoLimitAreAnsweredOnce)
{
    Install install("exit_game");
    install.put("exit_game/exit.rb", "$shutdown_code = 'loop {}'\nexit 4\n");
    Engine engine(install, {"exit_game", "--set", "engine.quit_timeout", "-1"}, Descriptors::FILES);
    ASSERT_TRUE(wait_for([&] { return install.read("exit_game/shutdown.txt") != "" || engine.ended(); }, 60));
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT}) {
        kill(engine.pid(), sig);
        EXPECT_TRUE(wait_for([&] { return !signal_pending(engine.pid(), sig) || engine.ended(); }, 30));
        ASSERT_FALSE(engine.ended()) << strsignal(sig) << " ended it\n" << engine.err();
    }
    const std::string said = "# [Engine] Cvar engine.quit_timeout is -1, so the quit waits for the game with no "
                             "limit: further SIGTERM, SIGINT and SIGHUP do nothing (SIGKILL ends the process at "
                             "once).";
    ASSERT_TRUE(wait_for([&] { return contains(install.read("logs/exit_game.log"), said); }, 60))
        << install.read("logs/exit_game.log") << engine.err();
    EXPECT_TRUE(wait_for([&] { return contains(engine.out(), said); }, 60)) << engine.out();
    EXPECT_FALSE(engine.ended());
    EXPECT_EQ(lines_with(install.read("logs/exit_game.log"), "quit_timeout").size(), 1u);
    EXPECT_EQ(lines_with(engine.out(), "quit_timeout").size(), 1u);
}

// What holds a quit past engine.quit_timeout is named: a tick stuck since
// before the request, a tick stuck that began after it (the one that
// carries a signal's request to the game), and the game's shutdown hook,
// with or without a screenshot still to write behind it.
TEST(QuitSignals, AHeldQuitNamesWhatHoldsIt)
{
    struct Case {
        const char *name;
        const char *main_rb;
        // Signalled once the game has written armed.txt; the game then
        // waits for signalled.txt.
        bool signalled;
        const char *said;
    };
    const std::string tick_said =
        "The game's tick has not returned 4 second(s) after the request to quit: ending the process.";
    const std::string hook_said =
        "The game's shutdown(args) has not returned 4 second(s) after the request to quit: ending the process.";
    const char *const spin_until_signalled = "    $fwx.write_file('armed.txt', 'armed')\n"
                                             "    t = Time.now\n"
                                             "    loop { break if $fwx.read_file('signalled.txt') && "
                                             "Time.now - t > 0.05 }\n";
    const std::string stuck_after =
        std::string("def tick args\n"
                    "  if Kernel.tick_count == 10\n") +
        spin_until_signalled +
        "  end\n"
        "  loop {} if Kernel.tick_count > 10\n"
        "end\n";
    const std::string stuck_before = std::string("def tick args\n"
                                                 "  return unless Kernel.tick_count == 10\n") +
                                     spin_until_signalled + "  loop {}\nend\n";
    const std::string slow_hook = "def shutdown args\n  $fwx.write_file('shutdown.txt', 'shut down')\n  loop {}\nend\n";
    const std::string shot = "  args.outputs.solids << { x: 10, y: 20, w: 50, h: 30, r: 255, g: 0, b: 0 }\n"
                             "  args.outputs.screenshots << { x: 20, y: 25, w: 10, h: 10, path: 'shot.png', a: 255 }\n";
    const std::string exit_with_shot =
        "def tick args\n  return unless Kernel.tick_count == 10\n" + shot + "  exit 3\nend\n" + slow_hook;
    const std::string signal_with_shot = std::string("def tick args\n") + shot +
                                         "  if Kernel.tick_count == 10\n" + spin_until_signalled + "  end\nend\n" +
                                         slow_hook;
    const std::vector<Case> cases = {
        {"tick stuck after a signal", stuck_after.c_str(), true, tick_said.c_str()},
        {"tick stuck before a signal", stuck_before.c_str(), true, tick_said.c_str()},
        {"shutdown after exit with a screenshot", exit_with_shot.c_str(), false, hook_said.c_str()},
        {"shutdown after a signal with a screenshot", signal_with_shot.c_str(), true, hook_said.c_str()},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put("exit_game/app/main.rb", c.main_rb);
    }
    std::vector<int> statuses(cases.size(), -1);
    std::vector<std::string> outs(cases.size()), errs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        const Install &install = *installs[i];
        Engine engine(install, {"exit_game", "--set", "engine.quit_timeout", "4"}, Descriptors::FILES);
        if (cases[i].signalled) {
            ASSERT_TRUE(wait_for([&] { return install.read("exit_game/armed.txt") != "" || engine.ended(); }, 60));
            kill(engine.pid(), SIGTERM);
            // The game goes on once a thread of the engine has taken the
            // signal: the request is made before the next tick begins.
            EXPECT_TRUE(wait_for([&] { return !signal_pending(engine.pid(), SIGTERM); }, 30));
            install.put("exit_game/signalled.txt", "signalled");
        }
        statuses[i] = engine.wait_exit(90);
        outs[i] = engine.out();
        errs[i] = engine.err();
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statuses[i], 1) << outs[i] << errs[i];
        std::string log = installs[i]->read("logs/exit_game.log");
        // In the log file, or on standard error when the file's writer was
        // still held (a starved machine); on standard output either way.
        EXPECT_EQ(lines_with(log, c.said).size() + lines_with(errs[i], c.said).size(), 1u) << log << errs[i];
        EXPECT_EQ(lines_with(outs[i], c.said).size(), 1u) << outs[i];
        EXPECT_FALSE(contains(outs[i], "has not cleared")) << outs[i];
        EXPECT_FALSE(contains(outs[i], "has not reached")) << outs[i];
    }
}

// A screenshot asked for in the tick that calls exit is written as one
// asked for in the tick that calls request_quit is.
TEST(QuitSignals, ExitWritesTheScreenshotOfItsTick)
{
    struct Case {
        const char *quit;
        int status;
    };
    const std::vector<Case> cases = {{"exit", 0}, {"exit 5", 5}, {"$fwx.request_quit", 0}};
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("exit_game"));
        installs.back()->put(
            "exit_game/exit.rb",
            std::string("args.outputs.solids << { x: 10, y: 20, w: 50, h: 30, r: 255, g: 0, b: 0 }\n"
                        "args.outputs.screenshots << { x: 20, y: 25, w: 10, h: 10, path: 'shot.png', a: 255 }\n") +
                c.quit + "\n");
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) { runs[i] = installs[i]->run({"exit_game"}, 60); });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.quit);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.exit_code, c.status) << run.out << run.err;
        Png png;
        ASSERT_TRUE(decode_png(installs[i]->path("exit_game/shot.png"), &png)) << run.out;
        ASSERT_EQ(png.w, 10u);
        ASSERT_EQ(png.h, 10u);
        // An opaque fill: exact.
        for (unsigned y = 0; y < png.h; y++) {
            for (unsigned x = 0; x < png.w; x++) {
                ASSERT_EQ(png.at(x, y), (Rgba{255, 0, 0, 255})) << x << "," << y;
            }
        }
        expect_whole_log(installs[i]->read("logs/exit_game.log"));
    }
}

// A fatal request ends the process with 1 though standard output and error
// share a pipe nobody reads, which the game's log has filled: its line to
// standard error goes as far as the pipe takes it in time.
TEST(QuitSignals, AFatalRequestEndsThoughStandardErrorIsNotRead)
{
    Install install("fatal_flood");
    Engine engine(install, {"fatal_flood"}, Descriptors::ONE_UNREAD_PIPE);
    EXPECT_EQ(engine.wait_exit(60), 1);
    EXPECT_EQ(install.read("fatal_flood/flooded.txt"), "flooded");
    std::string log = install.read("logs/fatal_flood.log");
    EXPECT_EQ(lines_with(log, "FatalError: the game gave up").size(), 1u);
    EXPECT_TRUE(contains(log, "Logging shutting down"));
}
