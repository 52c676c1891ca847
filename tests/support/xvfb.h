// Tests that need a real X display: a private Xvfb server started through
// xvfb-run for each test, children spawned with an argument vector in
// process groups of their own, xdotool to type and move, and the environment
// that points the engine at the display. Skips where the tools are missing.
#pragma once

#include "support/e2e.h"
#include "support/net_process.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

// True when `program` is an executable on $PATH.
bool on_path(const char *program);
// Our environment with `overrides` ("NAME=value") replacing same-named entries.
std::vector<std::string> environment_with(const std::vector<std::string> &overrides);

// A child in a process group of its own, standard input from /dev/null and
// its output (both streams) in `out_path`; killed with its group if still
// running when the object goes.
class Child {
public:
    Child(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &dir,
          const std::string &out_path);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t pid() const { return pid_; }
    // Waits up to `seconds`; the exit status, or -1 (killed, signalled or
    // still running at the limit, when the whole group is killed).
    int wait(double seconds);
    // Stops the whole group (the X server under xvfb-run included).
    void stop();

private:
    pid_t pid_ = 0;
    bool done_ = false;
};

// Polls until `ready()` or the time is up; the last answer.
template <typename F> bool wait_until(F ready, double seconds)
{
    return wait_for(ready, seconds, 0.01);
}

// An installation with the fixture game `game` and a private display; the
// test starts the game itself (in `game_`, deleted first at tear-down).
class XvfbTest : public ::testing::Test {
protected:
    // xvfb-run looks for a free display number from `first_display` on.
    XvfbTest(const char *game, int first_display) : game_name_(game), first_display_(first_display) {}
    void SetUp() override;
    void TearDown() override;
    // The environment for a child on the display: X11 video, software
    // rendering, no audio, no session bus.
    std::vector<std::string> x_env() const;
    // Runs xdotool with `args` on the display; its standard output.
    std::string xdotool(const std::vector<std::string> &args);
    // Starts the game in `game_` and waits for its ready.txt, then focuses
    // the window whose name matches `window_name` and puts the mouse at
    // (100, 200) in it; the window id, "" (with a failure) when any step
    // did not happen.
    std::string start_game(const std::string &window_name);
    // The same with `switches` after the game's folder on its command line,
    // and the mouse left where it is unless `place_mouse`.
    std::string start_game(const std::string &window_name, const std::vector<std::string> &switches,
                           bool place_mouse);

    Install *install_ = nullptr;
    Child *xvfb_ = nullptr;
    Child *game_ = nullptr;
    std::string display_, xauthority_;

private:
    const char *game_name_;
    int first_display_;
    pid_t waiter_ = 0;
};
