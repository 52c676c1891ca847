// The accessibility emulation end to end: the installed engine runs a
// fixture game in a real X window on a private Xvfb display, xdotool presses
// the navigation keys, and the game's files show the focus moving, what was
// announced, the click an activation becomes and that the game saw none of
// the keys itself.

#include "support/e2e.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const GAME = "a11y_xvfb";

class XvfbA11y : public XvfbTest {
protected:
    XvfbA11y() : XvfbTest(GAME, 4700) {}
    std::string game_file(const std::string &name) const { return install_->read(std::string(GAME) + "/" + name); }
    // The game rewrites its files every tick: a read may catch one empty.
    std::string settled(const std::string &name) const
    {
        std::string text;
        wait_until(
            [&] {
                text = game_file(name);
                return !text.empty() && text.back() == '\n';
            },
            5);
        return text;
    }
    bool await_focus(const std::string &key)
    {
        bool ok = wait_until([&] { return settled("focus.txt") == key + "\n"; }, 20);
        EXPECT_TRUE(ok) << "focus " << game_file("focus.txt") << ", wanted " << key;
        return ok;
    }
    int current_tick() const { return atoi(settled("tick.txt").c_str()); }
};

} // namespace

TEST_F(XvfbA11y, KeysMoveTheFocusAndEnterClicksTheButtonWhileTheGameSeesNoKey)
{
    std::string wid = start_game("^A11y Emulation Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
    // No focus yet: Right takes the first element, then moves on from it.
    xdotool({"key", "Right"});
    ASSERT_TRUE(await_focus("second"));
    xdotool({"key", "shift+Down"});
    ASSERT_TRUE(await_focus("go"));
    // A key the emulation does not take (a, w, s and d are arrows too).
    xdotool({"key", "x"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_until([&] { return game_file("seen.txt").find("release=") != std::string::npos; }, 20))
        << game_file("seen.txt") << install_->read("logs/puts.log");

    // One line each: the activation, the press at the button's centre 5
    // ticks later, the release 5 after that; never a key.
    std::stringstream lines(game_file("seen.txt"));
    std::vector<std::pair<int, std::string>> seen;
    std::string line;
    while (std::getline(lines, line)) {
        size_t blank = line.find(' ');
        seen.push_back({atoi(line.c_str()), line.substr(blank + 1)});
    }
    ASSERT_EQ(seen.size(), 3u) << game_file("seen.txt");
    EXPECT_EQ(seen[0].second, "activated=go");
    EXPECT_EQ(seen[1].second, "click=200,250");
    EXPECT_EQ(seen[2].second, "release=200,250");
    EXPECT_EQ(seen[1].first - seen[0].first, 4) << "the activation's own tick count is the one before";
    EXPECT_EQ(seen[2].first - seen[1].first, 5);

    const std::string printed = install_->read("logs/puts.log");
    EXPECT_NE(printed.find("\nSecond\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nGo . Button.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(":activated_id=>\"go\"}"), std::string::npos) << printed;
    EXPECT_GT(current_tick(), 30);
}
