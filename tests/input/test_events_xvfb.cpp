// Platform events end to end: the installed engine runs a fixture game in a
// real X window on a private Xvfb display, xdotool types, moves, clicks and
// scrolls (US layout, NumLock off), and the game writes each raw event hash
// it saw in args.events[:raw], with its tick, to a file.

#include "support/e2e.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char *const GAME = "input_xvfb";

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool on_path(const char *program)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Our environment with `overrides` ("NAME=value") replacing same-named entries.
std::vector<std::string> environment_with(const std::vector<std::string> &overrides)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &o : overrides) {
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// A child in a process group of its own, with its output in files.
class Child {
public:
    Child(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &dir,
          const std::string &out_path)
    {
        std::vector<std::string> a = args;
        std::vector<char *> argv;
        for (std::string &s : a) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> e = env;
        std::vector<char *> envp;
        for (std::string &s : e) {
            envp.push_back(s.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (!dir.empty()) {
            posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            pid_ = 0;
            ADD_FAILURE() << "could not start " << args[0] << ": " << strerror(rc);
        }
    }
    ~Child()
    {
        if (pid_ > 0 && !done_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits up to `seconds`; the exit status, or -1 (killed, signalled or
    // still running at the limit, when the whole group is killed).
    int wait(double seconds)
    {
        if (pid_ <= 0) {
            return -1;
        }
        double deadline = now_seconds() + seconds;
        int status = 0;
        for (;;) {
            pid_t w = waitpid(pid_, &status, WNOHANG);
            if (w == pid_) {
                break;
            }
            if (w < 0 && errno != EINTR) {
                return -1;
            }
            if (now_seconds() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                done_ = true;
                return -1;
            }
            usleep(5000);
        }
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Stops the whole group (the X server under xvfb-run included).
    void stop()
    {
        if (pid_ > 0 && !done_) {
            kill(-pid_, SIGTERM);
            if (wait(5) < 0 && !done_) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            done_ = true;
        }
    }

private:
    pid_t pid_ = 0;
    bool done_ = false;
};

// Polls until `ready()` or the time is up.
template <typename F> bool wait_until(F ready, double seconds)
{
    double deadline = now_seconds() + seconds;
    while (now_seconds() < deadline) {
        if (ready()) {
            return true;
        }
        usleep(10000);
    }
    return ready();
}

struct Seen {
    int tick;
    std::string hash;
};

class XvfbEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_path("xvfb-run") || !on_path("Xvfb") || !on_path("xdotool")) {
            GTEST_SKIP() << "Xvfb (xvfb-run) or xdotool is not installed: the X11 end-to-end input test needs both";
        }
        install_ = new Install(GAME);
        // A private display: xvfb-run finds a free number from one of ours,
        // then the child writes where it is and waits.
        std::string where = install_->path(".display");
        std::string number = std::to_string(100 + getpid() % 4000);
        xvfb_ = new Child({"xvfb-run", "-a", "-n", number, "-s", "-screen 0 1280x720x24 -nolisten tcp", "sh", "-c",
                           "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" $$ > \"$1.tmp\" && "
                           "mv \"$1.tmp\" \"$1\" && exec sleep 300",
                           "sh", where},
                          environment_with({}), "", install_->path(".xvfb-out"));
        ASSERT_TRUE(wait_until([&] { return path_exists(where); }, 30))
            << "Xvfb did not start: " << read_file(install_->path(".xvfb-out"));
        std::stringstream lines(read_file(where));
        std::getline(lines, display_);
        std::getline(lines, xauthority_);
        std::string waiter;
        std::getline(lines, waiter);
        waiter_ = atoi(waiter.c_str());
        ASSERT_FALSE(display_.empty());
    }
    void TearDown() override
    {
        delete game_;
        if (xvfb_) {
            // Ending the waiting command lets xvfb-run stop its server and
            // remove its files; the group is killed only if that hangs.
            if (waiter_ > 0) {
                kill(waiter_, SIGTERM);
                xvfb_->wait(10);
            }
            xvfb_->stop();
        }
        delete xvfb_;
        delete install_;
    }

    std::vector<std::string> x_env() const
    {
        // The screen saver left alone and no session bus: SDL's X11 video
        // then opens no D-Bus connection, whose library never frees its
        // buffers.
        std::vector<std::string> env = {"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_, "SDL_VIDEODRIVER=x11",
                                        "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null",
                                        "SDL_VIDEO_ALLOW_SCREENSAVER=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        // In the sanitizer build the X11 extension libraries that SDL loads
        // and unloads leave blocks the leak checker cannot attribute; the
        // engine's own leaks are checked by the headless end-to-end runs.
#if defined(__SANITIZE_ADDRESS__)
        const char *asan = getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                      "detect_leaks=0");
#endif
        return environment_with(env);
    }
    // Runs xdotool with `args`; its standard output.
    std::string xdotool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = install_->path(".xdotool-out");
        Child c(argv, x_env(), "", out);
        EXPECT_EQ(c.wait(20), 0) << "xdotool failed: " << read_file(out);
        return read_file(out);
    }
    std::vector<Seen> seen() const
    {
        std::vector<Seen> out;
        std::stringstream lines(install_->read(std::string(GAME) + "/events.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            size_t blank = line.find(' ');
            if (blank != std::string::npos) {
                out.push_back({atoi(line.c_str()), line.substr(blank + 1)});
            }
        }
        return out;
    }
    int current_tick() const { return atoi(install_->read(std::string(GAME) + "/tick.txt").c_str()); }
    // The events after the first `from` whose hash contains `needle`.
    std::vector<Seen> matching(const std::string &needle, size_t from = 0) const
    {
        std::vector<Seen> all = seen(), out;
        for (size_t i = from; i < all.size(); i++) {
            if (all[i].hash.find(needle) != std::string::npos) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    // Waits until `count` hashes containing `needle` arrived after event
    // `from`; returns them.
    std::vector<Seen> await(const std::string &needle, size_t count, size_t from)
    {
        std::vector<Seen> got;
        bool ok = wait_until(
            [&] {
                got = matching(needle, from);
                return got.size() >= count;
            },
            20);
        EXPECT_TRUE(ok) << "no " << needle << " in:\n" << install_->read(std::string(GAME) + "/events.txt");
        return got;
    }

    Install *install_ = nullptr;
    Child *xvfb_ = nullptr;
    Child *game_ = nullptr;
    std::string display_, xauthority_;
    pid_t waiter_ = 0;
};

} // namespace

TEST_F(XvfbEvents, KeysTextMouseAndWheelGiveTheirRawHashesInTheNextTicks)
{
    game_ = new Child({install_->path("fenwhistle"), GAME}, x_env(), install_->dir(), install_->path(".game-out"));
    ASSERT_TRUE(wait_until([&] { return path_exists(install_->path(std::string(GAME) + "/ready.txt")); }, 60))
        << read_file(install_->path(".game-out"));
    std::string wid = xdotool({"search", "--sync", "--name", "^Input Xvfb Fixture$"});
    wid = wid.substr(0, wid.find('\n'));
    ASSERT_FALSE(wid.empty());
    xdotool({"windowfocus", "--sync", wid});
    xdotool({"mousemove", "--window", wid, "--sync", "100", "200"});
    await(":x=>100, :y=>200", 1, 0);

    // Each step: the tick before the input, the input, then the hashes it
    // gave, which must arrive in a later tick, once each.
    struct Step {
        std::vector<std::string> command;
        std::vector<std::string> hashes;
    };
    const std::vector<Step> steps = {
        {{"keydown", "a"},
         {"{:type_enum=>768, :type=>:key_down, :state=>1, :repeat=>0, :keysym=>{:scancode=>4, :sym=>97, :mod=>0}}",
          "{:type_enum=>771, :type=>:text_input, :text=>\"a\"}"}},
        {{"keyup", "a"},
         {"{:type_enum=>769, :type=>:key_up, :state=>0, :repeat=>0, :keysym=>{:scancode=>4, :sym=>97, :mod=>0}}"}},
        {{"mousemove", "--window", wid, "--sync", "110", "190"},
         {"{:type_enum=>1024, :type=>:mouse_motion, :which=>0, :x=>110, :y=>190, :xrel=>10, :yrel=>-10}"}},
        {{"click", "1"},
         {"{:type_enum=>1025, :type=>:mouse_button, :x=>110, :y=>190, :clicks=>1, :state=>1, :which=>0, :button=>1}",
          "{:type_enum=>1026, :type=>:mouse_button, :x=>110, :y=>190, :clicks=>1, :state=>0, :which=>0, :button=>1}"}},
        {{"click", "4"},
         {"{:type_enum=>1027, :type=>:mouse_wheel, :which=>0, :x=>0, :y=>1, :direction=>0, :precise_x=>0.0, "
          ":precise_y=>1.0}"}},
    };
    int previous_tick = -1;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.command[0] + " " + step.command[1]);
        size_t from = seen().size();
        int before = current_tick();
        // Let a few ticks pass so that steps never share a tick.
        ASSERT_TRUE(wait_until([&] { return current_tick() >= before + 3; }, 10));
        before = current_tick();
        xdotool(step.command);
        std::vector<Seen> got = await(step.hashes.back(), 1, from);
        ASSERT_FALSE(got.empty());
        std::vector<Seen> after = seen();
        after.erase(after.begin(), after.begin() + static_cast<long>(from));
        for (const std::string &hash : step.hashes) {
            int count = 0;
            for (const Seen &s : after) {
                if (s.hash == hash) {
                    count++;
                    EXPECT_GT(s.tick, before);
                    EXPECT_GT(s.tick, previous_tick);
                    // Delivered within half a second of the input.
                    EXPECT_LE(s.tick, before + 30);
                }
            }
            EXPECT_EQ(count, 1) << hash << " among:\n" << install_->read(std::string(GAME) + "/events.txt");
        }
        previous_tick = got.back().tick;
    }
    // A key press and the text it typed come from one poll: one tick.
    std::vector<Seen> down = matching(":type=>:key_down");
    std::vector<Seen> text = matching(":type=>:text_input");
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(down[0].tick, text[0].tick);

    // Window events (shown, exposed, focus) are raw hashes of their type.
    EXPECT_FALSE(matching("{:type_enum=>512, :type=>:unknown}").empty());

    // The platform quit (SIGTERM becomes SDL's quit event) reaches the game
    // in its last tick, and the engine then ends normally.
    kill(game_->pid(), SIGTERM);
    EXPECT_EQ(game_->wait(30), 0) << read_file(install_->path(".game-out"));
    std::vector<Seen> all = seen();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().hash, "{:type_enum=>256, :type=>:unknown}");
    EXPECT_EQ(all.back().tick, current_tick());
}
