// Typed input end to end: the installed engine runs a fixture game in a real
// X window on a private Xvfb display, xdotool types, moves, clicks and
// scrolls (US layout), and the game writes what args.inputs showed in each
// tick: keys down then held then up, typed text, the mouse in game
// coordinates, buttons, the wheel, window focus, and the platform quit.

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const GAME = "cbridge_xvfb";

// One line of typed.txt: the tick and its facts.
struct Line {
    int tick;
    std::string facts;
};

class XvfbTyped : public XvfbTest {
protected:
    XvfbTyped() : XvfbTest(GAME, 4200) {}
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
};

} // namespace

TEST_F(XvfbTyped, KeysTextMouseWheelFocusAndQuitReachArgsInputs)
{
    std::string wid = start_game("^Typed Input Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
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
