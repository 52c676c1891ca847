// Typed input end to end: the installed engine runs a fixture game in a real
// X window on a private Xvfb display, xdotool types, moves, clicks and
// scrolls (US layout), and the game writes what args.inputs showed in each
// tick: keys down then held then up, typed text, the mouse in game
// coordinates, buttons, the wheel, window focus, and the platform quit.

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

const char *const GAME = "cbridge_xvfb";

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

// One line of typed.txt: the tick and its facts.
struct Line {
    int tick;
    std::string facts;
};

class XvfbTyped : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!on_path("xvfb-run") || !on_path("Xvfb") || !on_path("xdotool")) {
            GTEST_SKIP() << "Xvfb (xvfb-run) or xdotool is not installed: the X11 end-to-end input test needs both";
        }
        install_ = new Install(GAME);
        std::string where = install_->path(".display");
        std::string number = std::to_string(4200 + getpid() % 4000);
        xvfb_ = new Child({"xvfb-run", "-a", "-n", number, "-s", "-screen 0 1280x720x24 -nolisten tcp", "sh", "-c",
                           "printf '%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" "
                           "&& exec sleep 300",
                           "sh", where},
                          environment_with({}), "", install_->path(".xvfb-out"));
        ASSERT_TRUE(wait_until([&] { return path_exists(where); }, 30))
            << "Xvfb did not start: " << read_file(install_->path(".xvfb-out"));
        std::stringstream lines(read_file(where));
        std::getline(lines, display_);
        std::getline(lines, xauthority_);
        ASSERT_FALSE(display_.empty());
    }
    void TearDown() override
    {
        delete game_;
        if (xvfb_) {
            xvfb_->stop();
        }
        delete xvfb_;
        delete install_;
    }

    std::vector<std::string> x_env() const
    {
        std::vector<std::string> env = {"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_, "SDL_VIDEODRIVER=x11",
                                        "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null",
                                        "SDL_VIDEO_ALLOW_SCREENSAVER=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        // The X11 extension libraries SDL loads and unloads leave blocks
        // the leak checker cannot attribute; the headless runs check ours.
#if defined(__SANITIZE_ADDRESS__)
        const char *asan = getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                      "detect_leaks=0");
#endif
        return environment_with(env);
    }
    std::string xdotool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = install_->path(".xdotool-out");
        Child c(argv, x_env(), "", out);
        EXPECT_EQ(c.wait(20), 0) << "xdotool failed: " << read_file(out);
        return read_file(out);
    }
    std::string game_file(const std::string &name) const { return install_->read(std::string(GAME) + "/" + name); }
    std::vector<Line> lines() const
    {
        std::vector<Line> out;
        std::stringstream text(game_file("typed.txt"));
        std::string line;
        while (std::getline(text, line)) {
            size_t blank = line.find(' ');
            if (blank != std::string::npos) {
                out.push_back({atoi(line.c_str()), line.substr(blank + 1)});
            }
        }
        return out;
    }
    // The game rewrites the file every tick: a read may catch it empty.
    int current_tick() const
    {
        std::string text;
        wait_until(
            [&] {
                text = game_file("tick.txt");
                return !text.empty() && text.back() == '\n';
            },
            5);
        return atoi(text.c_str());
    }
    // The ticks (after line `from`) whose facts include the word `fact`.
    std::vector<int> ticks_with(const std::string &fact, size_t from = 0) const
    {
        std::vector<int> out;
        std::vector<Line> all = lines();
        for (size_t i = from; i < all.size(); i++) {
            std::stringstream words(all[i].facts);
            std::string w;
            while (words >> w) {
                if (w == fact) {
                    out.push_back(all[i].tick);
                }
            }
        }
        return out;
    }
    bool await(const std::string &fact, size_t from = 0)
    {
        bool ok = wait_until([&] { return !ticks_with(fact, from).empty(); }, 20);
        EXPECT_TRUE(ok) << "no " << fact << " in:\n" << game_file("typed.txt");
        return ok;
    }
    void let_ticks_pass(int n)
    {
        int before = current_tick();
        ASSERT_TRUE(wait_until([&] { return current_tick() >= before + n; }, 10));
    }

    Install *install_ = nullptr;
    Child *xvfb_ = nullptr;
    Child *game_ = nullptr;
    std::string display_, xauthority_;
};

} // namespace

TEST_F(XvfbTyped, KeysTextMouseWheelFocusAndQuitReachArgsInputs)
{
    game_ = new Child({install_->path("fenwhistle"), GAME}, x_env(), install_->dir(), install_->path(".game-out"));
    ASSERT_TRUE(wait_until([&] { return path_exists(install_->path(std::string(GAME) + "/ready.txt")); }, 60))
        << read_file(install_->path(".game-out"));
    std::string wid = xdotool({"search", "--sync", "--name", "^Typed Input Xvfb Fixture$"});
    wid = wid.substr(0, wid.find('\n'));
    ASSERT_FALSE(wid.empty());
    xdotool({"windowfocus", "--sync", wid});
    xdotool({"mousemove", "--window", wid, "--sync", "100", "200"});
    EXPECT_TRUE(wait_until([&] { return game_file("focus.txt") == "true true\n"; }, 20)) << game_file("focus.txt");
    let_ticks_pass(3);

    // A key: down in one tick (with the text it typed), held from the next
    // until released, up in the tick of the release.
    size_t from = lines().size();
    xdotool({"keydown", "a"});
    ASSERT_TRUE(await("down_a", from));
    let_ticks_pass(5);
    xdotool({"keyup", "a"});
    ASSERT_TRUE(await("up_a", from));
    std::vector<int> down = ticks_with("down_a", from);
    std::vector<int> held = ticks_with("held_a", from);
    std::vector<int> up = ticks_with("up_a", from);
    ASSERT_EQ(down.size(), 1u) << game_file("typed.txt");
    ASSERT_EQ(up.size(), 1u) << game_file("typed.txt");
    ASSERT_GE(held.size(), 4u) << game_file("typed.txt");
    EXPECT_EQ(ticks_with("text=a", from), down);
    EXPECT_EQ(held.front(), down[0] + 1);
    for (size_t i = 1; i < held.size(); i++) {
        EXPECT_EQ(held[i], held[i - 1] + 1) << "held in every tick";
    }
    EXPECT_GT(up[0], held.back());

    // The mouse in game coordinates: the window's pixels through the
    // renderer's logical size, y turned up.
    std::string geometry = xdotool({"getwindowgeometry", wid});
    int w = 0, h = 0;
    size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h), 2) << geometry;
    ASSERT_GT(w, 0);
    from = lines().size();
    let_ticks_pass(3);
    xdotool({"mousemove", "--window", wid, "--sync", "320", "180"});
    std::string moved = "moved=" + std::to_string(320 * 1280 / w) + "," + std::to_string(720 - (180 * 720 / h + 1));
    EXPECT_TRUE(await(moved, from)) << "window " << w << "x" << h;

    // A click: press and release points, then a wheel notch up.
    from = lines().size();
    xdotool({"click", "1"});
    std::string point = std::to_string(320 * 1280 / w) + "," + std::to_string(720 - (180 * 720 / h + 1));
    EXPECT_TRUE(await("click=" + point, from));
    EXPECT_TRUE(await("release=" + point, from));
    from = lines().size();
    let_ticks_pass(3);
    xdotool({"click", "4"});
    EXPECT_TRUE(await("wheel=0,1", from));

    // Focus goes with the window and comes back with it.
    xdotool({"windowunmap", "--sync", wid});
    EXPECT_TRUE(wait_until([&] { return game_file("focus.txt").rfind("false ", 0) == 0; }, 20))
        << game_file("focus.txt");
    xdotool({"windowmap", "--sync", wid});
    xdotool({"windowfocus", "--sync", wid});
    EXPECT_TRUE(wait_until([&] { return game_file("focus.txt").rfind("true ", 0) == 0; }, 20))
        << game_file("focus.txt");

    // A window of another shape letterboxes the canvas: the centre of the
    // window is still the centre of the game.
    xdotool({"windowsize", "--sync", wid, "1280", "600"});
    let_ticks_pass(5);
    from = lines().size();
    xdotool({"mousemove", "--window", wid, "--sync", "640", "300"});
    int mx = -1, my = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<Line> all = lines();
            for (size_t i = from; i < all.size(); i++) {
                size_t m = all[i].facts.find("moved=");
                if (m != std::string::npos && sscanf(all[i].facts.c_str() + m, "moved=%d,%d", &mx, &my) == 2) {
                    return true;
                }
            }
            return false;
        },
        20))
        << game_file("typed.txt");
    // Within a unit: SDL maps the window point to the canvas in floats.
    EXPECT_LE(abs(mx - 640), 1) << mx;
    EXPECT_LE(abs(my - 359), 1) << my;

    // The platform quit (SIGTERM becomes SDL's quit event) ends the game
    // loop although the game never asked to quit.
    kill(game_->pid(), SIGTERM);
    EXPECT_EQ(game_->wait(30), 0) << read_file(install_->path(".game-out"));
    std::string shutdown = game_file("shutdown.txt");
    EXPECT_NE(shutdown.find(" false\n"), std::string::npos) << shutdown;
}
