// The controller configuration screen driven the way a player drives it: SDL
// virtual joysticks whose buttons, hats and axis sweeps reach the runtime
// through the typed dispatch, tick by tick, with the keys of the keyboard;
// the bindings it takes, the mapping it saves and the controller it makes,
// the fades, what it draws, and when it must not show. One end-to-end run
// takes a screenshot of the screen with its picture.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"
#include "support/virtual_joysticks.h"
#include "support/vm_fixture.h"

#include "input/cbridge.h"
#include "input/controllers.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char *const GAME = "$game_ticks = 0\n"
                         "def tick args\n"
                         "  $game_ticks += 1\n"
                         "end\n";

// Key codes of the three keys the screen answers.
const int KEY_ESCAPE = 27;
const int KEY_BACKSPACE = 8;
const int KEY_SPACE = 32;

// The texts drawn this tick, as "text@x,y" (one per line).
const char *const DRAWN_TEXTS = "$fwx.args.outputs.reserved.select { |p| p.is_a?(Hash) && p[:text] }"
                                ".map { |p| \"#{p[:text]}@#{p[:x]},#{p[:y]}\" }.join(\"\\n\")";

// The mapping a full configuration gives: every stick as one axis.
const char *const FULL_ENTRIES = "a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,leftstick:b4,rightx:a2,righty:a3,"
                                 "rightstick:b5,leftshoulder:b6,lefttrigger:+a4,rightshoulder:b7,"
                                 "righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,back:b8,"
                                 "guide:b9,start:b10";

class ControllerConfig : public VirtualJoystickTest {
protected:
    void SetUp() override
    {
        VirtualJoystickTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        put_main(GAME);
        vm_ = new RubyVm(game_.path().c_str());
        for (int i = 0; i < 20 && ruby("$game_ticks") != "1"; i++) {
            tick();
        }
        ASSERT_EQ(ruby("$game_ticks"), "1") << "the game never ticked";
    }
    void TearDown() override
    {
        controllers_quit();
        delete vm_;
        VirtualJoystickTest::TearDown();
    }
    // Joystick input reaches the runtime as the tick loop hands it over.
    void dispatch(const SDL_Event &e) override { cbridge_dispatch_event(nullptr, &e, &game); }

    std::string ruby(const std::string &code) { return vm_->eval(code); }
    // One tick: the pending joystick events, then the runtime's tick.
    void tick()
    {
        pump();
        vm_->eval("$fwx.__sdl_tick__(" + std::to_string(sdl_) + ")");
        sdl_ += 16;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            tick();
        }
    }
    // A key pressed before a tick and released after it.
    void key(int code)
    {
        ruby("$fwx.key_down_raw(" + std::to_string(code) + ", 0)");
        tick();
        ruby("$fwx.key_up_raw(" + std::to_string(code) + ", 0)");
        tick();
    }
    void press(SDL_JoystickID j, int button)
    {
        set_raw_button(j, button, true);
        tick();
        set_raw_button(j, button, false);
        tick();
    }
    void hat(SDL_JoystickID j, int h, Uint8 value)
    {
        set_raw_hat(j, h, value);
        tick();
        set_raw_hat(j, h, SDL_HAT_CENTERED);
        tick();
    }
    // The stick goes out to `peak` in four steps, a tick each, and comes back
    // to `back` in four more.
    void sweep(SDL_JoystickID j, int axis, int peak, int back = 0)
    {
        for (int k = 1; k <= 4; k++) {
            set_raw_axis(j, axis, static_cast<Sint16>(peak * k / 4));
            tick();
        }
        for (int k = 1; k <= 4; k++) {
            set_raw_axis(j, axis, static_cast<Sint16>(peak + (back - peak) * k / 4));
            tick();
        }
    }
    std::string config(const std::string &expr) { return ruby("$fwx.controller_config." + expr); }
    // Ticks until the screen is steady (faded in), at most 200.
    void until_steady()
    {
        for (int i = 0; i < 200 && config("fading") != "0"; i++) {
            tick();
        }
        ASSERT_EQ(config("fading"), "0");
    }
    // Ticks until no joystick is being configured, at most 200.
    void until_gone()
    {
        for (int i = 0; i < 200 && config("target") != "nil"; i++) {
            tick();
        }
        ASSERT_EQ(config("target"), "nil");
    }
    // A raw joystick connected and its screen faded in.
    SDL_JoystickID target(const char *name = "My,Pad", Uint16 product = 0)
    {
        SDL_JoystickID j = attach(name, false, 0x1234, product);
        tick();
        EXPECT_EQ(config("target.to_a[0]"), std::to_string(j));
        until_steady();
        return j;
    }
    // Binds all 25 parts: buttons, both sticks as axes 0 to 3, triggers on
    // axes 4 and 5 and the d-pad on hat 0.
    void configure_all(SDL_JoystickID j)
    {
        for (int b = 0; b < 4; b++) {
            press(j, b);
        }
        sweep(j, 0, -32768);
        sweep(j, 0, 32767);
        sweep(j, 1, -32768);
        sweep(j, 1, 32767);
        press(j, 4);
        sweep(j, 2, -32768);
        sweep(j, 2, 32767);
        sweep(j, 3, -32768);
        sweep(j, 3, 32767);
        press(j, 5);
        press(j, 6);
        sweep(j, 4, 32767);
        press(j, 7);
        sweep(j, 5, 32767);
        hat(j, 0, SDL_HAT_UP);
        hat(j, 0, SDL_HAT_RIGHT);
        hat(j, 0, SDL_HAT_DOWN);
        hat(j, 0, SDL_HAT_LEFT);
        press(j, 8);
        press(j, 9);
        press(j, 10);
    }

    RubyVm *vm_ = nullptr;
    int sdl_ = 1000;
};

} // namespace

TEST_F(ControllerConfig, TheSameButtonBindsOnlyTheFirstPart)
{
    SDL_JoystickID j = target();
    press(j, 3);
    EXPECT_EQ(config("bindings"), "{0=>\"b3\"}");
    EXPECT_EQ(config("current_part"), "1");
    // Part 1 waits for another input.
    press(j, 3);
    EXPECT_EQ(config("bindings"), "{0=>\"b3\"}");
    EXPECT_EQ(config("current_part"), "1");
    press(j, 2);
    EXPECT_EQ(config("bindings"), "{0=>\"b3\", 1=>\"b2\"}");
    EXPECT_EQ(config("used_bindings"), "{\"b3\"=>0, \"b2\"=>1}");
}

TEST_F(ControllerConfig, AnAxisBindsItsHalfAfterASweepOutAndBack)
{
    SDL_JoystickID j = target();
    struct Case {
        int axis;
        int peak;
        int back;
        const char *bindings;
    };
    // The cases run in order on one configuration, each on an axis of its
    // own; a part bound moves the next case on to the next part. Each axis
    // is first seen at 100, where its sweeps start.
    const std::vector<Case> cases = {
        {0, 32767, 0, "{0=>\"+a0\"}"},
        // Turned back at 15000, or 15999 from the start: not far enough.
        {1, 15000, 0, "{0=>\"+a0\"}"},
        {1, 16099, 0, "{0=>\"+a0\"}"},
        {2, -32768, 0, "{0=>\"+a0\", 1=>\"-a2\"}"},
        // Far enough, but held 11900 from the start: not back yet.
        {3, 32767, 12000, "{0=>\"+a0\", 1=>\"-a2\"}"},
        // Back within 10000 from there.
        {3, 12000, 9000, "{0=>\"+a0\", 1=>\"-a2\", 2=>\"+a3\"}"},
        // Exactly 16000 out and exactly 10000 back count.
        {4, 16100, 0, "{0=>\"+a0\", 1=>\"-a2\", 2=>\"+a3\", 3=>\"+a4\"}"},
        {5, -20000, -9900, "{0=>\"+a0\", 1=>\"-a2\", 2=>\"+a3\", 3=>\"+a4\", 4=>\"-a5\"}"},
    };
    std::vector<bool> seen(6, false);
    for (const Case &c : cases) {
        SCOPED_TRACE("axis " + std::to_string(c.axis) + " to " + std::to_string(c.peak) + " and back to " +
                     std::to_string(c.back));
        if (!seen[c.axis]) {
            set_raw_axis(j, c.axis, 100);
            tick();
            seen[c.axis] = true;
        }
        sweep(j, c.axis, c.peak, c.back);
        EXPECT_EQ(config("bindings"), c.bindings) << config("joystick_state");
    }
}

TEST_F(ControllerConfig, ASweepRefusedForATakenHalfLeavesTheOtherHalfFree)
{
    SDL_JoystickID j = target();
    sweep(j, 0, -32768);
    EXPECT_EQ(config("bindings"), "{0=>\"-a0\"}");
    // The same half again is refused; the push the other way still binds.
    sweep(j, 0, -32768);
    EXPECT_EQ(config("current_part"), "1");
    sweep(j, 0, 32767);
    EXPECT_EQ(config("bindings"), "{0=>\"-a0\", 1=>\"+a0\"}");
}

TEST_F(ControllerConfig, AHatBindsItsDirection)
{
    SDL_JoystickID j = target();
    hat(j, 0, SDL_HAT_DOWN);
    EXPECT_EQ(config("bindings"), "{0=>\"h0.4\"}");
    // Centring it again binds nothing.
    EXPECT_EQ(config("current_part"), "1");
    hat(j, 0, SDL_HAT_LEFT);
    EXPECT_EQ(config("bindings"), "{0=>\"h0.4\", 1=>\"h0.8\"}");
}

TEST_F(ControllerConfig, TheTwoHalvesOfAStickMakeOneAxisEitherWayRound)
{
    struct Case {
        int minus_peak;
        int plus_peak;
        const char *entry;
    };
    const std::vector<Case> cases = {
        {-32768, 32767, "leftx:a0"},
        {32767, -32768, "leftx:a0~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        SDL_JoystickID j = target();
        // Space skips the four face buttons.
        for (int i = 0; i < 4; i++) {
            key(KEY_SPACE);
        }
        ASSERT_EQ(config("current_part"), "4");
        EXPECT_EQ(config("bindings"), "{}");
        sweep(j, 0, c.minus_peak);
        sweep(j, 0, c.plus_peak);
        std::string mapping = ruby("$fwx.controller_config.build_binding_string");
        EXPECT_EQ(mapping, "\"" + guid_of(j) + ",My Pad,platform:Linux," + c.entry + "\"");
        detach(j);
        until_gone();
    }
}

TEST_F(ControllerConfig, BackspaceForgetsThePreviousBindingAndReturnsToIt)
{
    SDL_JoystickID j = target();
    // Nothing before the first part.
    key(KEY_BACKSPACE);
    EXPECT_EQ(config("current_part"), "0");
    press(j, 0);
    press(j, 1);
    ASSERT_EQ(config("current_part"), "2");
    key(KEY_BACKSPACE);
    EXPECT_EQ(config("current_part"), "1");
    EXPECT_EQ(config("bindings"), "{0=>\"b0\"}");
    EXPECT_EQ(config("used_bindings"), "{\"b0\"=>0}");
    // The forgotten button is free again.
    press(j, 1);
    EXPECT_EQ(config("bindings"), "{0=>\"b0\", 1=>\"b1\"}");
}

TEST_F(ControllerConfig, MappingStringsMergeOnlyTheTwoHalvesOfOneAxis)
{
    struct Case {
        const char *bindings;
        const char *entries;
    };
    const std::vector<Case> cases = {
        {"{4=>'-a0', 5=>'+a0'}", "leftx:a0"},
        {"{4=>'+a0', 5=>'-a0'}", "leftx:a0~"},
        {"{6=>'-a1', 7=>'+a1', 11=>'+a3', 12=>'-a3'}", "lefty:a1,righty:a3~"},
        // Halves of two axes, or an axis and a button, stay apart.
        {"{4=>'-a0', 5=>'+a1'}", "-leftx:-a0,+leftx:+a1"},
        {"{4=>'-a0', 5=>'b3'}", "-leftx:-a0,+leftx:b3"},
        {"{4=>'-a0', 5=>'-a0'}", "-leftx:-a0,+leftx:-a0"},
        {"{5=>'+a0'}", "+leftx:+a0"},
        // A plus part is never merged with the part after it.
        {"{5=>'+a0', 6=>'-a0'}", "+leftx:+a0,-lefty:-a0"},
        {"{0=>'b0', 20=>'h0.4', 24=>'b9'}", "a:b0,dpdown:h0.4,start:b9"},
        {"{}", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bindings);
        std::string code = std::string("cc = FWX::Controller::Config.new($fwx); ") +
                           "cc.instance_variable_set(:@target, [3, { name: 'P', guid: 'G' }]); " +
                           "cc.instance_variable_set(:@bindings, " + c.bindings + "); cc.build_binding_string";
        EXPECT_EQ(ruby(code), std::string("\"G,P,platform:Linux,") + c.entries + "\"");
    }
}

TEST_F(ControllerConfig, ANamesCommasAndLineBreaksBecomeBlanks)
{
    struct Case {
        const char *name;
        const char *shown;
    };
    const std::vector<Case> cases = {
        {"My,Pad", "My Pad"},
        {"Two\\nLines\\r", "Two Lines "},
        {"a,b\\r\\nc", "a b  c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        std::string code = std::string("cc = FWX::Controller::Config.new($fwx); ") +
                           "cc.instance_variable_set(:@target, [3, { name: \"" + c.name + "\", guid: 'G' }]); " +
                           "cc.instance_variable_set(:@bindings, { 0 => 'b0' }); cc.build_binding_string";
        EXPECT_EQ(ruby(code), std::string("\"G,") + c.shown + ",platform:Linux,a:b0\"");
    }
}

TEST_F(ControllerConfig, SavingWritesOneLineAndMakesEveryPadOfTheKindAController)
{
    // Two pads of one kind (same name, vendor and product: one GUID) and a
    // third of another.
    SDL_JoystickID j = target("My,Pad", 0x7777);
    SDL_JoystickID twin = attach("My,Pad", false, 0x1234, 0x7777);
    SDL_JoystickID other = attach("Other", false, 0x1234, 0x7778);
    ASSERT_EQ(guid_of(twin), guid_of(j));
    ASSERT_NE(guid_of(other), guid_of(j));
    configure_all(j);
    ASSERT_EQ(config("playing_around"), "true");
    EXPECT_EQ(ruby("$game_ticks"), "1");
    key(KEY_SPACE);

    std::string line = guid_of(j) + ",My Pad,platform:Linux," + FULL_ENTRIES;
    EXPECT_EQ(read_file(vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE), line + "\n");
    char *m = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid_of(j).c_str()));
    ASSERT_NE(m, nullptr);
    std::string mapping(m);
    SDL_free(m);
    EXPECT_NE(mapping.find(",My Pad,"), std::string::npos) << mapping;
    EXPECT_NE(mapping.find("leftx:a0"), std::string::npos) << mapping;
    ASSERT_NE(controllers_player(1), nullptr);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(1)), j);
    ASSERT_NE(controllers_player(2), nullptr);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(2)), twin);
    EXPECT_EQ(controllers_player(3), nullptr);
    EXPECT_EQ(config("target[0]"), "-1");
    EXPECT_EQ(config("fading"), "-1");
    EXPECT_EQ(ruby("$fwx.args.inputs.controller_one.connected"), "true");
    EXPECT_EQ(ruby("$fwx.args.inputs.controller_one.name"), "\"My Pad\"");

    // The player's controller works as one: its mapped A button.
    until_gone();
    set_button(1, SDL_CONTROLLER_BUTTON_A, true);
    controllers_poll(&game, 1);
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_DOWN);

    // The twin is not asked about again; the other pad is.
    tick();
    EXPECT_EQ(config("target.to_a[0]"), std::to_string(other));
    EXPECT_EQ(config("raw_joysticks"), "{}");
}

TEST_F(ControllerConfig, TheScreenShowsInsteadOfTheGameWithItsTexts)
{
    struct Case {
        bool production;
        bool hint;
    };
    for (const Case &c : std::vector<Case>{{false, true}, {true, false}}) {
        SCOPED_TRACE(c.production ? "production" : "development");
        ruby(std::string("$fwx.production = ") + (c.production ? "true" : "false"));
        SDL_JoystickID j = target();
        std::string before = ruby("$game_ticks");
        tick();
        EXPECT_EQ(ruby("$game_ticks"), before);
        std::string texts = ruby(DRAWN_TEXTS);
        EXPECT_TRUE(contains(texts, "My,Pad@640,700")) << texts;
        EXPECT_TRUE(contains(texts, "We don't recognize this controller, so tell us about it!@640,650")) << texts;
        EXPECT_TRUE(contains(texts, "Please press the A button.@640,575")) << texts;
        EXPECT_TRUE(contains(texts, "[ESCAPE]: Ignore controller, [BACKSPACE]: Go back one button, [SPACE]: Skip "
                                    "this button@640,90"))
            << texts;
        EXPECT_EQ(contains(texts, "(You can disable this screen with $fwx.disable_controller_config at the top of "
                                  "main.rb)@640,60"),
                  c.hint)
            << texts;
        // The picture over a white screen, and the part's highlight.
        EXPECT_EQ(ruby("$fwx.args.outputs.reserved.select { |p| p[:path] }.map { |p| [p[:path], p[:w], p[:h]] }"),
                  "[[\"fenwhistle-controller.png\", 1280, 720]]");
        EXPECT_EQ(ruby("$fwx.args.outputs.reserved.select { |p| p[:primitive_marker] == :border }"
                       ".map { |p| [p[:x], p[:y], p[:w], p[:h], p[:r]] }"),
                  "[[919, 282, 41, 41, 255], [918, 281, 43, 43, 255], [917, 280, 45, 45, 255]]");
        press(j, 0);
        EXPECT_TRUE(contains(ruby(DRAWN_TEXTS), "Please press the B button.@640,575"));
        detach(j);
        until_gone();
    }
}

TEST_F(ControllerConfig, TheFadesTakeNinetyTicksAndThePartWaitsForThem)
{
    SDL_JoystickID j = attach("My,Pad", false);
    tick();
    ASSERT_EQ(config("fading"), "1");
    // Fading in: the picture only, and joystick input ignored.
    EXPECT_FALSE(contains(ruby(DRAWN_TEXTS), "Please press"));
    press(j, 0);
    EXPECT_EQ(config("bindings"), "{}");
    std::string alpha = ruby("$fwx.args.outputs.reserved.find { |p| p[:path] }[:a]");
    EXPECT_GT(std::stoi(alpha), 0);
    EXPECT_LT(std::stoi(alpha), 255);
    int steady_after = 3;
    while (config("fading") != "0" && steady_after < 200) {
        tick();
        steady_after++;
    }
    EXPECT_GE(steady_after, 89);
    EXPECT_LE(steady_after, 92);
    EXPECT_TRUE(contains(ruby(DRAWN_TEXTS), "Please press the A button."));

    // Escape fades out over as long, then the joystick is closed.
    key(KEY_ESCAPE);
    ASSERT_EQ(config("fading"), "-1");
    EXPECT_FALSE(contains(ruby(DRAWN_TEXTS), "We don't recognize"));
    int gone_after = 2;
    while (config("target") != "nil" && gone_after < 200) {
        tick();
        gone_after++;
    }
    EXPECT_GE(gone_after, 89);
    EXPECT_LE(gone_after, 92);
    EXPECT_EQ(joystick(j), nullptr);
    // The game runs again.
    std::string before = ruby("$game_ticks");
    tick();
    EXPECT_EQ(ruby("$game_ticks"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(ruby(DRAWN_TEXTS), "\"\"");
    // The engine's own fades give the game's developer no easing advice.
    EXPECT_FALSE(contains(take_log_text(), "Easing::ease"));
}

TEST_F(ControllerConfig, ThePartHighlightPulses)
{
    target();
    std::vector<int> seen;
    for (int i = 0; i < 60; i++) {
        tick();
        seen.push_back(std::stoi(ruby("$fwx.args.outputs.reserved.find { |p| p[:primitive_marker] == :border }[:a]")));
    }
    // Up by 10 to 255, then down by 10 to 0, then up again.
    for (size_t i = 1; i < seen.size(); i++) {
        int step = seen[i] - seen[i - 1];
        EXPECT_TRUE(step == 10 || step == -10 || seen[i] == 255 || seen[i] == 0)
            << seen[i - 1] << " then " << seen[i];
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), 255), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 5), seen.end());
}

TEST_F(ControllerConfig, TheTryOutLightsUpWhatIsPressedAndEscapeStartsAgain)
{
    SDL_JoystickID j = target();
    configure_all(j);
    ASSERT_EQ(config("playing_around"), "true");
    tick();
    std::string texts = ruby(DRAWN_TEXTS);
    EXPECT_TRUE(contains(texts, "Now play around with the controller, and make sure it feels right!@640,650")) << texts;
    EXPECT_TRUE(contains(texts, "[ESCAPE]: Reconfigure, [SPACE]: Save this configuration@640,90")) << texts;
    EXPECT_FALSE(contains(texts, "Please press")) << texts;
    const char *lit = "$fwx.args.outputs.reserved.select { |p| p[:primitive_marker] == :border && p[:w] == 41 }"
                      ".map { |p| [p[:x], p[:y]] }";
    EXPECT_EQ(ruby(lit), "[]");
    // B (button 1), the left stick pushed left, and the d-pad down.
    set_raw_button(j, 1, true);
    set_raw_axis(j, 0, -20000);
    set_raw_hat(j, 0, SDL_HAT_DOWN);
    tick();
    EXPECT_EQ(ruby(lit), "[[433, 246], [318, 280], [960, 323]]");
    // Within 16000 of the middle the stick lights nothing.
    set_raw_axis(j, 0, -15999);
    set_raw_button(j, 1, false);
    set_raw_hat(j, 0, SDL_HAT_CENTERED);
    tick();
    EXPECT_EQ(ruby(lit), "[]");
    // Nothing is bound in the try-out.
    EXPECT_EQ(config("bindings.size"), "25");

    key(KEY_ESCAPE);
    EXPECT_EQ(config("playing_around"), "false");
    EXPECT_EQ(config("current_part"), "0");
    EXPECT_EQ(config("bindings"), "{}");
    EXPECT_TRUE(contains(ruby(DRAWN_TEXTS), "Please press the A button."));
    press(j, 5);
    EXPECT_EQ(config("bindings"), "{0=>\"b5\"}");
}

TEST_F(ControllerConfig, SkippingTheLastPartLeadsToTheTryOut)
{
    target();
    for (int i = 0; i < 25; i++) {
        key(KEY_SPACE);
    }
    EXPECT_EQ(config("playing_around"), "true");
    EXPECT_EQ(config("bindings"), "{}");
    // The skip's own space did not save.
    EXPECT_FALSE(path_exists(vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE));
    EXPECT_TRUE(contains(ruby(DRAWN_TEXTS), "Now play around"));
}

TEST_F(ControllerConfig, DisconnectingTheTargetFadesTheScreenOut)
{
    struct Case {
        const char *phase;
        bool try_out;
    };
    for (const Case &c : std::vector<Case>{{"configuring", false}, {"trying out", true}}) {
        SCOPED_TRACE(c.phase);
        SDL_JoystickID j = target();
        if (c.try_out) {
            configure_all(j);
            ASSERT_EQ(config("playing_around"), "true");
        }
        detach(j);
        EXPECT_EQ(config("target[0]"), "nil");
        EXPECT_EQ(config("fading"), "-1");
        EXPECT_EQ(config("playing_around"), "false");
        // The fade's first frame is still whole; the second is fading.
        ticks(2);
        EXPECT_FALSE(contains(ruby(DRAWN_TEXTS), "Please press"));
        until_gone();
        std::string before = ruby("$game_ticks");
        tick();
        EXPECT_EQ(ruby("$game_ticks"), std::to_string(std::stoi(before) + 1));
        EXPECT_FALSE(path_exists(vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE));
    }
}

TEST_F(ControllerConfig, DisabledTheScreenNeverShowsAndTheJoystickStaysOpen)
{
    ruby("$fwx.disable_controller_config!");
    SDL_JoystickID j = attach("My,Pad", false);
    std::string before = ruby("$game_ticks");
    ticks(120);
    EXPECT_EQ(ruby("$game_ticks"), std::to_string(std::stoi(before) + 120));
    EXPECT_EQ(ruby(DRAWN_TEXTS), "\"\"");
    EXPECT_EQ(config("target"), "nil");
    EXPECT_NE(joystick(j), nullptr);
    EXPECT_EQ(config("disabled"), "true");

    // Enabled again, the waiting joystick is asked about.
    ruby("FWX.enable_controller_config");
    tick();
    EXPECT_EQ(config("target.to_a[0]"), std::to_string(j));
    until_steady();
    // Disabled while it shows: the game runs again at once.
    ruby("$fwx.disable_controller_config");
    before = ruby("$game_ticks");
    tick();
    EXPECT_EQ(ruby("$game_ticks"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(ruby(DRAWN_TEXTS), "\"\"");
    EXPECT_NE(joystick(j), nullptr);
}

TEST_F(ControllerConfig, NeverOnMobilePlatformsOrASteamDeck)
{
    for (const char *platform : {"iOS", "Android", "Steam Deck"}) {
        SCOPED_TRACE(platform);
        ruby(std::string("$fwx.instance_variable_set(:@platform, '") + platform + "')");
        SDL_JoystickID j = attach("My,Pad", false);
        std::string before = ruby("$game_ticks");
        ticks(5);
        EXPECT_EQ(ruby("$game_ticks"), std::to_string(std::stoi(before) + 5));
        EXPECT_EQ(config("target"), "nil");
        EXPECT_EQ(ruby(DRAWN_TEXTS), "\"\"");
        detach(j);
    }
}

TEST_F(ControllerConfig, NotBeforeTheGamesFirstTickAndNotStuckByAReset)
{
    // A second VM with the joystick already waiting when the game loads.
    delete vm_;
    vm_ = nullptr;
    controllers_quit();
    vm_ = new RubyVm(game_.path().c_str());
    SDL_JoystickID j = attach("My,Pad", false);
    for (int i = 0; i < 20 && ruby("$game_ticks") != "1"; i++) {
        tick();
        EXPECT_EQ(config("target"), "nil") << "before the game's first tick";
    }
    ASSERT_EQ(ruby("$game_ticks"), "1");
    tick();
    EXPECT_EQ(config("target.to_a[0]"), std::to_string(j));
    EXPECT_EQ(ruby("$game_ticks"), "1");
    until_steady();

    // A reset puts the tick count back: the screen returns once the count
    // is not negative again, rather than holding the game forever.
    ruby("Kernel.tick_count = -1");
    ticks(2);
    EXPECT_EQ(ruby("Kernel.tick_count"), "0");
    EXPECT_TRUE(contains(ruby(DRAWN_TEXTS), "Please press the A button."));
}

TEST_F(ControllerConfig, AResizeResetsTheLayout)
{
    ruby("$resets = 0; $fwx.args.layout.define_singleton_method(:reset) { $resets += 1 }");
    // Without the screen a resize is the resize notice's alone.
    ruby("$fwx.args.events[:resize_occurred] = true");
    tick();
    EXPECT_EQ(ruby("$resets"), "0");
    target();
    ruby("$fwx.args.events[:resize_occurred] = true");
    tick();
    tick();
    EXPECT_EQ(ruby("$resets"), "1");
}

TEST_F(ControllerConfig, OnlyTheTargetsInputCountsAndBadIdsAreIgnored)
{
    SDL_JoystickID j = target();
    SDL_JoystickID other = attach("Other", false);
    press(other, 0);
    EXPECT_EQ(config("bindings"), "{}");
    press(j, 0);
    EXPECT_EQ(config("bindings"), "{0=>\"b0\"}");
    // A negative id is never waited for.
    EXPECT_EQ(ruby("$fwx.rawjoystick_connected(-4, 'Ghost', 'abc'); $fwx.controller_config.raw_joysticks.keys"),
              "[" + std::to_string(other) + "]");
}

TEST(ControllerConfigRun, TheScreenDrawsThePictureOfAPad)
{
    Install install("controller_config");
    ASSERT_FALSE(read_file(install.path("fenwhistle-controller.png")).empty()) << "the picture is not installed";
    GameRun run = install.run({"controller_config"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Png png;
    ASSERT_TRUE(decode_png(install.path("controller_config/shots/config.png"), &png));
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Around the pad: the screen's white.
    EXPECT_EQ(png.at(40, 40), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(png.at(1240, 690), (Rgba{255, 255, 255, 255}));
    // Each control under its highlight (x + 20, 720 - y - 21 is its middle
    // on the picture, rows counted from the top): the four face buttons in
    // their colours, beside their letters.
    struct Spot {
        unsigned x, y;
        const char *what;
        bool (*is)(const Rgba &);
    };
    const std::vector<Spot> spots = {
        {919 + 20 + 13, 720 - 282 - 21, "A green", [](const Rgba &c) { return c.g > 140 && c.r < 110; }},
        {960 + 20 + 13, 720 - 323 - 21, "B red", [](const Rgba &c) { return c.r > 180 && c.g < 110; }},
        {878 + 20 + 13, 720 - 323 - 21, "X blue", [](const Rgba &c) { return c.b > 170 && c.r < 110; }},
        {919 + 20 + 13, 720 - 365 - 21, "Y yellow", [](const Rgba &c) { return c.r > 200 && c.b < 110; }},
        // The d-pad's dark centre and the middle of a stick.
        {338, 720 - 322 - 21 + 12, "d-pad", [](const Rgba &c) { return c.r < 90 && c.g < 90; }},
        {486, 720 - 246 - 21, "left stick", [](const Rgba &c) { return c.r > 200; }},
        // The body between the sticks.
        {640, 720 - 260, "body", [](const Rgba &c) { return c.r > 190 && c.r < 240 && c.b > c.r; }},
    };
    for (const Spot &s : spots) {
        Rgba c = png.at(s.x, s.y);
        EXPECT_TRUE(s.is(c)) << s.what << " at " << s.x << "," << s.y << ": " << c;
    }
    // The A button's highlight: red on its top edge, row 720 - 282 - 41.
    Rgba edge = png.at(930, 720 - 282 - 41);
    EXPECT_TRUE(edge.r > 200 && edge.g < 120) << edge;
    // The name, in black, above the pad.
    int ink = 0;
    for (unsigned y = 5; y < 40; y++) {
        for (unsigned x = 500; x < 780; x++) {
            ink += png.at(x, y).r < 80;
        }
    }
    EXPECT_GT(ink, 30);
}
