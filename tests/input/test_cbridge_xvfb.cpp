// Typed input end to end: the installed engine runs a fixture game in a real
// X window on a private Xvfb display, xdotool types, moves, clicks and
// scrolls (US layout), and the game writes what args.inputs showed in each
// tick: keys down then held then up, typed text, the mouse in game
// coordinates, buttons, the wheel, window focus, and the platform quit;
// quick taps of a key; a quick Ctrl+S split across two ticks; the
// window-size notices a resize, a turn of the window and a reboot bring; and
// the Ctrl chord of every key with a name of several words.

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include "render/render_context.h"

#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <set>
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

// A file the game rewrites every tick, once a read finds it whole (a read
// may catch it empty).
std::string whole_line(const Install &install, const std::string &path)
{
    std::string text;
    wait_until(
        [&] {
            text = install.read(path);
            return !text.empty() && text.back() == '\n';
        },
        20);
    return text;
}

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
    int current_tick() const { return atoi(whole_line(*install_, std::string(GAME) + "/tick.txt").c_str()); }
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
        ASSERT_TRUE(wait_until([&] { return current_tick() >= before + n; }, 30));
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

namespace {

// Lines "<tick> word word ..." of a fixture's file.
std::vector<Line> tick_lines(const std::string &text)
{
    std::vector<Line> out;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            out.push_back({atoi(line.c_str()), line.substr(blank + 1)});
        }
    }
    return out;
}

bool has_word(const std::string &facts, const std::string &word)
{
    std::stringstream words(facts);
    std::string w;
    while (words >> w) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

class XvfbTaps : public XvfbTest {
protected:
    XvfbTaps() : XvfbTest("key_taps_xvfb", 4300) {}
    std::string game_file(const std::string &name) const { return install_->read("key_taps_xvfb/" + name); }
    // Ticks the game saw with key_down.a and with key_up.a so far.
    std::pair<int, int> counts() const
    {
        int down = -1, up = -1;
        if (sscanf(game_file("counts.txt").c_str(), "%d %d", &down, &up) != 2) {
            return {-1, -1};
        }
        return {down, up};
    }
};

} // namespace

// xdotool's key presses and releases 12 ms apart by default, so most of its
// taps fall between two ticks.
TEST_F(XvfbTaps, EachQuickTapIsDownInOneTickAndUpInALaterOne)
{
    std::string wid = start_game("^Key Taps Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
    for (int i = 1; i <= 10; i++) {
        xdotool({"key", "a"});
        ASSERT_TRUE(wait_until([&] { return counts().second >= i; }, 20))
            << "tap " << i << ":\n" << game_file("taps.txt");
    }
    EXPECT_EQ(counts(), std::make_pair(10, 10)) << game_file("taps.txt");

    // Down, then up in a later tick, tap after tap; never up before down.
    std::vector<Line> lines = tick_lines(game_file("taps.txt"));
    int downs = 0, ups = 0, within_one_tick = 0, down_tick = -1;
    for (size_t i = 0; i < lines.size(); i++) {
        const Line &l = lines[i];
        bool down = has_word(l.facts, "down"), up = has_word(l.facts, "up");
        SCOPED_TRACE(std::to_string(l.tick) + " " + l.facts);
        EXPECT_FALSE(down && up) << "each tap waited for the last one's release";
        if (down) {
            EXPECT_EQ(downs, ups) << "a second press before the release";
            downs++;
            down_tick = l.tick;
        }
        if (up) {
            ASSERT_EQ(ups + 1, downs) << "a release without its press";
            EXPECT_GT(l.tick, down_tick);
            ups++;
        }
        if (has_word(l.facts, "raw=press,release")) {
            // Both platform events came for this tick: the press is shown
            // now, the release in the next tick.
            within_one_tick++;
            EXPECT_TRUE(down);
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].tick, l.tick + 1);
            EXPECT_TRUE(has_word(lines[i + 1].facts, "up")) << lines[i + 1].facts;
        }
    }
    EXPECT_EQ(downs, 10);
    EXPECT_EQ(ups, 10);
    EXPECT_GT(within_one_tick, 0) << "no tap fell within one tick:\n" << game_file("taps.txt");
}

// Ctrl goes down in one tick; S down and up and Ctrl up all reach the next
// one together. The chord counts: the modifiers came with S's press, though
// Ctrl is neither down nor held by the time the game looks.
TEST_F(XvfbTaps, AQuickCtrlSCountsWhenItsKeysFallIntoTheTickAfterCtrl)
{
    std::string wid = start_game("^Key Taps Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
    auto chord_count = [&] { return atoi(game_file("chord_count.txt").c_str()); };
    // The index of the first line from `from` holding `word`, -1 for none yet.
    auto line_with = [&](const std::string &word, size_t from) {
        std::vector<Line> lines = tick_lines(game_file("chords.txt"));
        for (size_t i = from; i < lines.size(); i++) {
            if (lines[i].facts.find(word) != std::string::npos) {
                return (int)i;
            }
        }
        return -1;
    };
    const int PRESSES = 5;
    int split = 0;
    size_t from = 0;
    for (int i = 1; i <= PRESSES; i++) {
        SCOPED_TRACE("press " + std::to_string(i));
        xdotool({"keydown", "Control_L"});
        // The tick that shows Ctrl's press has run: what follows lands later.
        int pressed = -1;
        ASSERT_TRUE(wait_until([&] { return (pressed = line_with("ctrl_press", from)) >= 0; }, 20))
            << game_file("chords.txt");
        xdotool({"keydown", "--delay", "0", "s", "keyup", "--delay", "0", "s", "keyup", "--delay", "0", "Control_L"});
        int released = -1;
        ASSERT_TRUE(wait_until([&] { return (released = line_with("ctrl_release", (size_t)pressed)) >= 0; }, 20))
            << game_file("chords.txt");
        std::vector<Line> lines = tick_lines(game_file("chords.txt"));
        const Line &last = lines[(size_t)released];
        if (last.facts.find("raw=s_press,s_release,ctrl_release") != std::string::npos) {
            split++;
            EXPECT_TRUE(has_word(last.facts, "ctrl_s")) << last.tick << " " << last.facts;
            EXPECT_FALSE(has_word(last.facts, "control")) << last.tick << " " << last.facts;
        }
        ASSERT_TRUE(wait_until([&] { return chord_count() >= i; }, 20)) << game_file("chords.txt");
        from = (size_t)released + 1;
    }
    // Once each, never again in a later tick.
    int now = atoi(game_file("tick.txt").c_str());
    ASSERT_TRUE(wait_until([&] { return atoi(game_file("tick.txt").c_str()) >= now + 5; }, 30));
    EXPECT_EQ(chord_count(), PRESSES) << game_file("chords.txt");
    EXPECT_GT(split, 0) << "no chord fell into one tick:\n" << game_file("chords.txt");
}

// A chord answers only when every modifier it names is down: Ctrl+S makes
// ctrl_s true and ctrl_shift_s false, Ctrl+Shift+S makes both true.
TEST_F(XvfbTaps, AChordNeedsEveryModifierItNames)
{
    std::string wid = start_game("^Key Taps Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
    auto count = [&](const char *file) { return atoi(game_file(file).c_str()); };
    for (int i = 1; i <= 3; i++) {
        xdotool({"key", "ctrl+s"});
        ASSERT_TRUE(wait_until([&] { return count("chord_count.txt") >= i; }, 20)) << game_file("chords.txt");
    }
    // Ticks on, so that a late answer would have shown.
    int now = count("tick.txt");
    ASSERT_TRUE(wait_until([&] { return count("tick.txt") >= now + 5; }, 30));
    EXPECT_EQ(count("shift_chord_count.txt"), 0) << game_file("chords.txt");
    for (int i = 1; i <= 3; i++) {
        xdotool({"key", "ctrl+shift+s"});
        ASSERT_TRUE(wait_until([&] { return count("shift_chord_count.txt") >= i; }, 20)) << game_file("chords.txt");
        ASSERT_TRUE(wait_until([&] { return count("chord_count.txt") >= 3 + i; }, 20)) << game_file("chords.txt");
    }
    now = count("tick.txt");
    ASSERT_TRUE(wait_until([&] { return count("tick.txt") >= now + 5; }, 30));
    EXPECT_EQ(count("shift_chord_count.txt"), 3) << game_file("chords.txt");
    EXPECT_EQ(count("chord_count.txt"), 6) << game_file("chords.txt");
}

namespace {

// One line of sizes.txt.
struct Notice {
    int tick = -1;
    std::string boot;
    int orientation_w = 0, orientation_h = 0, window_w = 0, window_h = 0, out_w = 0, out_h = 0;
    int offset_x = 0, offset_y = 0, percent = 0;
    double native_scale = 0, render_scale = 0, high_dpi_scale = 0;
    std::string orientation, grid, flags;
};

class XvfbWindowSize : public XvfbTest {
protected:
    XvfbWindowSize() : XvfbTest("window_size_xvfb", 4400) {}
    std::string game_file(const std::string &name) const { return install_->read("window_size_xvfb/" + name); }
    // Lines written before the first notice (its values nil) are left out.
    std::vector<Notice> notices() const
    {
        std::vector<Notice> out;
        std::stringstream lines(game_file("sizes.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            Notice n;
            char boot[16], orientation[16], grid[32];
            int used = 0;
            if (sscanf(line.c_str(), "%d %15s %d %d %d %d %d %d %d %d %lf %d %lf %lf %15s %31s%n", &n.tick, boot,
                       &n.orientation_w, &n.orientation_h, &n.window_w, &n.window_h, &n.out_w, &n.out_h,
                       &n.offset_x, &n.offset_y, &n.native_scale, &n.percent, &n.render_scale, &n.high_dpi_scale,
                       orientation, grid, &used) == 16) {
                n.boot = boot;
                n.orientation = orientation;
                n.grid = grid;
                n.flags = line.substr(used);
                out.push_back(n);
            }
        }
        return out;
    }
    int current_tick() const { return atoi(game_file("tick.txt").c_str()); }
    // The first notice after `from` notices for a window of w x h (written
    // by a runtime booted as `boot`, when given).
    Notice await_window(int w, int h, size_t from, const std::string &boot = "")
    {
        Notice found;
        bool ok = wait_until(
            [&] {
                std::vector<Notice> all = notices();
                for (size_t i = from; i < all.size(); i++) {
                    if (all[i].window_w == w && all[i].window_h == h && (boot.empty() || all[i].boot == boot)) {
                        found = all[i];
                        return true;
                    }
                }
                return false;
            },
            20);
        EXPECT_TRUE(ok) << "no notice of " << w << "x" << h << " in:\n" << game_file("sizes.txt");
        return found;
    }
    // The notice's values are the render context's for this window (HD on,
    // the renderer's output the window's size, no maximum scale).
    void expect_sizes(const Notice &n, int w, int h, int base_w, int base_h)
    {
        render_hd_sizes hd = render_context_compute_hd_sizes(w, h, w, h, base_w, base_h, 0);
        EXPECT_EQ(n.orientation_w, base_w);
        EXPECT_EQ(n.orientation_h, base_h);
        EXPECT_EQ(n.window_w, hd.window_w);
        EXPECT_EQ(n.window_h, hd.window_h);
        EXPECT_EQ(n.out_w, hd.out_w);
        EXPECT_EQ(n.out_h, hd.out_h);
        EXPECT_EQ(n.offset_x, hd.letterbox_x);
        EXPECT_EQ(n.offset_y, hd.letterbox_y);
        EXPECT_NEAR(n.native_scale, hd.e, 1e-6);
        EXPECT_EQ(n.percent, hd.scale_percent);
        EXPECT_NEAR(n.render_scale, hd.s, 1e-6);
        EXPECT_NEAR(n.high_dpi_scale, hd.pixel_density, 1e-6);
    }
    void resize(const std::string &wid, int w, int h)
    {
        xdotool({"windowsize", "--sync", wid, std::to_string(w), std::to_string(h)});
    }
};

} // namespace

TEST_F(XvfbWindowSize, ResizesTurnsAndRebootsReachTheRuntimeWithTheNewSizes)
{
    std::string wid = start_game("^Window Size Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());

    // The first grid brings the window as it opened: the whole screen.
    Notice first = await_window(1280, 720, 0);
    EXPECT_EQ(first.boot, "first");
    expect_sizes(first, 1280, 720, 1280, 720);
    EXPECT_EQ(first.orientation + " " + first.grid, "landscape 1280x720");

    // A resize arrives in the ticks after it, letterboxed.
    size_t from = notices().size();
    int before = current_tick();
    resize(wid, 1000, 500);
    Notice wide = await_window(1000, 500, from);
    EXPECT_GE(wide.tick, before);
    expect_sizes(wide, 1000, 500, 1280, 720);
    EXPECT_GT(wide.offset_x, 0);
    EXPECT_EQ(wide.orientation + " " + wide.grid, "landscape 1280x720");
    EXPECT_EQ(wide.flags, " resized") << "no turn without a new orientation";

    // A window narrower than 0.8 of its height turns the game to portrait:
    // the runtime's orientation and logical size swap with it.
    from = notices().size();
    resize(wid, 500, 700);
    Notice tall = await_window(500, 700, from);
    expect_sizes(tall, 500, 700, 720, 1280);
    EXPECT_EQ(tall.orientation + " " + tall.grid, "portrait 720x1280");
    EXPECT_EQ(tall.flags, " resized turned");

    from = notices().size();
    resize(wid, 1280, 600);
    Notice back = await_window(1280, 600, from);
    expect_sizes(back, 1280, 600, 1280, 720);
    EXPECT_EQ(back.orientation + " " + back.grid, "landscape 1280x720");
    EXPECT_EQ(back.flags, " resized turned");

    // A reboot tells the new runtime the sizes at once (the window may
    // still send a size event or two for the last resize before that).
    from = notices().size();
    ASSERT_TRUE(install_->put("window_size_xvfb/reboot.txt", "1\n"));
    Notice rebooted = await_window(1280, 600, from, "rebooted");
    expect_sizes(rebooted, 1280, 600, 1280, 720);
    EXPECT_EQ(rebooted.orientation + " " + rebooted.grid, "landscape 1280x720");
}

namespace {

// Every key whose name has more than one word, and the X key that types it
// on the display's US layout.
struct TwoWordKey {
    const char *key, *keysym;
};

const TwoWordKey TWO_WORD_KEYS[] = {
    {"exclamation_point", "exclam"}, {"double_quotation_mark", "quotedbl"},
    {"single_quotation_mark", "apostrophe"}, {"open_round_brace", "parenleft"},
    {"close_round_brace", "parenright"}, {"forward_slash", "slash"}, {"less_than", "less"},
    {"greater_than", "greater"}, {"question_mark", "question"},
    {"open_square_brace", "bracketleft"}, {"back_slash", "backslash"}, {"close_square_brace", "bracketright"},
    {"open_curly_brace", "braceleft"}, {"close_curly_brace", "braceright"}, {"print_screen", "Print"}, {"scroll_lock", "Scroll_Lock"},
    {"page_up", "Prior"}, {"page_down", "Next"}, {"right_arrow", "Right"}, {"left_arrow", "Left"},
    {"down_arrow", "Down"}, {"up_arrow", "Up"}, {"kp_divide", "KP_Divide"}, {"kp_multiply", "KP_Multiply"},
    {"kp_minus", "KP_Subtract"}, {"kp_plus", "KP_Add"}, {"kp_enter", "KP_Enter"}, {"kp_one", "KP_1"},
    {"kp_two", "KP_2"}, {"kp_three", "KP_3"}, {"kp_four", "KP_4"}, {"kp_five", "KP_5"}, {"kp_six", "KP_6"},
    {"kp_seven", "KP_7"}, {"kp_eight", "KP_8"}, {"kp_nine", "KP_9"}, {"kp_zero", "KP_0"},
    {"kp_period", "KP_Decimal"}, {"kp_equals", "KP_Equal"}, {"shift_left", "Shift_L"},
    {"shift_right", "Shift_R"}, {"alt_left", "Alt_L"}, {"alt_right", "Alt_R"}, {"meta_left", "Super_L"},
    {"meta_right", "Super_R"}, {"ac_search", "XF86Search"}, {"ac_home", "XF86HomePage"},
    {"ac_back", "XF86Back"}, {"ac_forward", "XF86Forward"}, {"ac_bookmarks", "XF86Favorites"}, {"w_scancode", "w"},
    {"a_scancode", "a"}, {"s_scancode", "s"}, {"d_scancode", "d"},
    // The locks last; caps lock is pressed once more after its chord, to
    // turn it off.
    {"caps_lock", "Caps_Lock"}, {"num_lock", "Num_Lock"},
};
// A shifted character's key is down under its own name and its unshifted
// one's ("?" is question_mark and forward_slash).
const struct {
    const char *shifted, *unshifted;
} SHIFTED_KEYS[] = {
    {"double_quotation_mark", "single_quotation_mark"}, {"question_mark", "forward_slash"},
    {"open_curly_brace", "open_square_brace"}, {"close_curly_brace", "close_square_brace"},
};
// Keys the chord table leaves out, and why.
const char *const UNTYPED_KEYS[] = {
    // Not on a US keyboard.
    "superscript_two", "ordinal_indicator",
    // Ctrl's own keys.
    "control_left", "control_right",
    // No key of the display's keymap gives them.
    "ac_stop", "ac_refresh",
};
// Keys that xdotool may hold down with the one pressed (Shift for "!").
// An Alt or Meta key may show as both sides of its modifier.
const char *const MODIFIER_CHORDS[] = {"ctrl_shift_left", "ctrl_shift_right", "ctrl_control_left",
                                       "ctrl_control_right", "ctrl_alt_left", "ctrl_alt_right",
                                       "ctrl_meta_left", "ctrl_meta_right"};

class XvfbChords : public XvfbTest {
protected:
    XvfbChords() : XvfbTest("key_chords_xvfb", 4900) {}
    std::string game_file(const std::string &name) const { return install_->read("key_chords_xvfb/" + name); }
    // The chords of the latest tick, once the game has written a whole line.
    std::vector<std::string> now(int *tick) const
    {
        std::stringstream words(whole_line(*install_, "key_chords_xvfb/now.txt"));
        std::vector<std::string> out;
        std::string w;
        words >> *tick;
        while (words >> w) {
            out.push_back(w);
        }
        return out;
    }
    bool is_modifier_chord(const std::string &chord) const
    {
        for (const char *m : MODIFIER_CHORDS) {
            if (chord == m) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

// Ctrl with each key whose name has several words answers that chord, and
// no other: Ctrl+Up is ctrl_up_arrow, never ctrl_page_up.
TEST_F(XvfbChords, EveryTwoWordKeyAnswersItsOwnCtrlChord)
{
    std::string wid = start_game("^Key Chords Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
    // The table holds every such key the engine knows, but those it leaves out.
    std::set<std::string> listed;
    for (const auto &k : TWO_WORD_KEYS) {
        listed.insert(k.key);
    }
    for (const char *k : UNTYPED_KEYS) {
        listed.insert(k);
    }
    std::stringstream keys(game_file("keys.txt"));
    std::set<std::string> known;
    for (std::string k; std::getline(keys, k);) {
        known.insert(k);
    }
    EXPECT_EQ(known, listed);

    int tick = -1;
    // Caps Lock goes last: the press that turns it off again can reach the
    // game late on a loaded display, in the tick of the next key's chord.
    std::vector<TwoWordKey> order(std::begin(TWO_WORD_KEYS), std::end(TWO_WORD_KEYS));
    std::stable_partition(order.begin(), order.end(),
                          [](const TwoWordKey &k) { return std::string(k.key) != "caps_lock"; });
    for (const TwoWordKey &k : order) {
        const std::string chord = std::string("ctrl_") + k.key;
        std::string unshifted = chord;
        for (const auto &p : SHIFTED_KEYS) {
            if (std::string(p.shifted) == k.key) {
                unshifted = std::string("ctrl_") + p.unshifted;
            }
        }
        SCOPED_TRACE(chord);
        size_t from = tick_lines(game_file("chords.txt")).size();
        // A press the loaded display loses is made again, five times at most,
        // each after a tick with nothing pressed.
        bool answered = false;
        for (int attempt = 0; attempt < 5 && !answered; attempt++) {
            int quiet = -1;
            ASSERT_TRUE(wait_until([&] { return now(&quiet).empty(); }, 20)) << game_file("now.txt");
            ASSERT_TRUE(wait_until([&] { return now(&tick).empty() && tick > quiet; }, 20)) << game_file("now.txt");
            xdotool({"keydown", "Control_L"});
            xdotool({"keydown", k.keysym});
            // A chord of a character key holds for the tick of its press
            // only: looked for in the file of every tick's chords.
            answered = wait_until(
                [&] {
                    std::vector<Line> lines = tick_lines(game_file("chords.txt"));
                    for (size_t i = from; i < lines.size(); i++) {
                        if (has_word(lines[i].facts, chord)) {
                            return true;
                        }
                    }
                    return false;
                },
                10);
            xdotool({"keyup", k.keysym});
            xdotool({"keyup", "Control_L"});
            // Released: a tick with no chord at all.
            ASSERT_TRUE(wait_until([&] { return now(&tick).empty(); }, 20)) << game_file("now.txt");
        }
        EXPECT_TRUE(answered) << game_file("chords.txt");
        if (std::string(k.key) == "caps_lock") {
            xdotool({"key", k.keysym});
        }
        // Only its own chord (and the chords of modifiers pressed with it).
        std::vector<Line> lines = tick_lines(game_file("chords.txt"));
        for (size_t i = from; i < lines.size(); i++) {
            std::stringstream words(lines[i].facts);
            for (std::string w; words >> w;) {
                // xdotool presses Num Lock for a keypad digit.
                bool num_lock = w == "ctrl_num_lock" && chord.compare(0, 8, "ctrl_kp_") == 0;
                EXPECT_TRUE(w == chord || w == unshifted || num_lock || is_modifier_chord(w))
                    << lines[i].tick << " " << lines[i].facts;
            }
        }
    }
}
