// Platform events end to end: the installed engine runs a fixture game in a
// real X window on a private Xvfb display, xdotool types, moves, clicks and
// scrolls (US layout, NumLock off), and the game writes each raw event hash
// it saw in args.events[:raw], with its tick, to a file.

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

const char *const GAME = "input_xvfb";

struct Seen {
    int tick;
    std::string hash;
};

class XvfbEvents : public XvfbTest {
protected:
    XvfbEvents() : XvfbTest(GAME, 100) {}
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
};

} // namespace

TEST_F(XvfbEvents, KeysTextMouseAndWheelGiveTheirRawHashesInTheNextTicks)
{
    std::string wid = start_game("^Input Xvfb Fixture$");
    ASSERT_FALSE(wid.empty());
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
        ASSERT_TRUE(wait_until([&] { return current_tick() >= before + 3; }, 30));
        before = current_tick();
        xdotool(step.command);
        // Once xdotool has returned the input is the X server's: from
        // there it reaches the game within half a second of ticks. (A
        // loaded machine may take longer to run xdotool itself.)
        int sent = current_tick();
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
                    EXPECT_LE(s.tick, sent + 30);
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

    // The platform quit (SIGTERM becomes SDL's quit event) ends the engine
    // normally at the end of the tick that delivered it. The game writes it
    // in that, its last, tick, or from its shutdown hook when the runtime
    // refused the tick (a catch-up tick on a loaded machine): once, last.
    kill(game_->pid(), SIGTERM);
    EXPECT_EQ(game_->wait(30), 0) << read_file(install_->path(".game-out"));
    std::vector<Seen> all = seen();
    ASSERT_FALSE(all.empty());
    std::vector<Seen> quits = matching("{:type_enum=>256, :type=>:unknown}");
    ASSERT_EQ(quits.size(), 1u) << install_->read(std::string(GAME) + "/events.txt");
    EXPECT_EQ(all.back().hash, quits[0].hash);
    EXPECT_EQ(all.back().tick, current_tick());
}
