// Xvfb, child processes and xdotool for the tests on a real X display.

#include "support/xvfb.h"

#include "support/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <sstream>

extern char **environ;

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

Child::Child(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &dir,
             const std::string &out_path)
{
    std::vector<std::string> a = args;
    std::vector<char *> argv = spawn_vector(a);
    std::vector<std::string> e = env;
    std::vector<char *> envp = spawn_vector(e);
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

Child::~Child()
{
    if (pid_ > 0 && !done_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Child::wait(double seconds)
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

void Child::stop()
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

void XvfbTest::SetUp()
{
    if (!on_path("xvfb-run") || !on_path("Xvfb") || !on_path("xdotool")) {
        GTEST_SKIP() << "Xvfb (xvfb-run) or xdotool is not installed: the X11 end-to-end input test needs both";
    }
    install_ = new Install(game_name_);
    // A private display: xvfb-run finds a free number from one of ours,
    // then the child writes where it is and its own pid, and waits. The
    // server repeats no keys (-r): on a loaded machine a key's release can
    // reach it after the repeat delay, and the repeats would then stand in
    // the way of the next key.
    std::string where = install_->path(".display");
    std::string number = std::to_string(first_display_ + getpid() % 4000);
    xvfb_ = new Child({"xvfb-run", "-a", "-n", number, "-s", "-screen 0 1280x720x24 -nolisten tcp -r", "sh", "-c",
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

void XvfbTest::TearDown()
{
    delete game_;
    game_ = nullptr;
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
    xvfb_ = nullptr;
    delete install_;
    install_ = nullptr;
}

std::vector<std::string> XvfbTest::x_env() const
{
    // The screen saver left alone and no session bus: SDL's X11 video then
    // opens no D-Bus connection, whose library never frees its buffers.
    std::vector<std::string> env = {"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_, "SDL_VIDEODRIVER=x11",
                                    "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null",
                                    "SDL_VIDEO_ALLOW_SCREENSAVER=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    // In the sanitizer build the X11 extension libraries that SDL loads and
    // unloads leave blocks the leak checker cannot attribute; the engine's
    // own leaks are checked by the headless end-to-end runs.
#if defined(__SANITIZE_ADDRESS__)
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
#endif
    return environment_with(env);
}

std::string XvfbTest::xdotool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = install_->path(".xdotool-out");
    Child c(argv, x_env(), "", out);
    EXPECT_EQ(c.wait(20), 0) << "xdotool failed: " << read_file(out);
    return read_file(out);
}

std::string XvfbTest::start_game(const std::string &window_name)
{
    return start_game(window_name, {}, true);
}

std::string XvfbTest::start_game(const std::string &window_name, const std::vector<std::string> &switches,
                                 bool place_mouse)
{
    std::string game = game_name_;
    std::vector<std::string> args = {install_->path("fenwhistle"), game};
    args.insert(args.end(), switches.begin(), switches.end());
    delete game_;
    game_ = new Child(args, x_env(), install_->dir(), install_->path(".game-out"));
    bool ready = wait_until([&] { return path_exists(install_->path(game + "/ready.txt")); }, 60);
    EXPECT_TRUE(ready) << read_file(install_->path(".game-out"));
    if (!ready) {
        return "";
    }
    std::string wid = xdotool({"search", "--sync", "--name", window_name});
    wid = wid.substr(0, wid.find('\n'));
    EXPECT_FALSE(wid.empty()) << "no window named " << window_name;
    if (wid.empty()) {
        return "";
    }
    xdotool({"windowfocus", "--sync", wid});
    if (place_mouse) {
        xdotool({"mousemove", "--window", wid, "--sync", "100", "200"});
    }
    return wid;
}
