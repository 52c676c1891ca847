// Controllers and players with SDL's virtual joysticks (no hardware): device
// events as SDL sends them, assignment to players, polling into key states
// and sticks, the runtime calls seen in Ruby, and the FFI::Misc natives.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/virtual_joysticks.h"
#include "support/vm_fixture.h"

#include "host/vm_boot.h"
#include "input/controllers.h"
#include "input/events.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every controller call of the runtime in `$calls`.
const char *const RECORDER = R"RUBY(
class FWX::Runtime
  %w[one two three four].each do |w|
    define_method("controller_#{w}_connected") { |name| ($calls ||= []) << [:"#{w}_connected", name] }
    define_method("controller_#{w}_disconnected") { ($calls ||= []) << :"#{w}_disconnected" }
  end
  def rawjoystick_connected(jid, name, guid)
    ($calls ||= []) << [:raw_connected, jid, name, guid.size]
  end
  def rawjoystick_disconnected(jid)
    ($calls ||= []) << [:raw_disconnected, jid]
  end
  def controller_key_down(player, slot)
    ($keys ||= []) << [:down, player, slot]
  end
  def controller_key_held(player, slot)
    ($keys ||= []) << [:held, player, slot]
  end
  def controller_key_up(player, slot)
    ($keys ||= []) << [:up, player, slot]
  end
  (1..4).each do |n|
    %w[left_analog_x left_analog_y right_analog_x right_analog_y].each do |m|
      define_method("#{m}_player_#{n}") { |v| ($sticks ||= []) << [:"#{m}_#{n}", v] }
    end
  end
  %w[left_controller_position right_controller_position headset_position].each do |m|
    define_method(m) { |*a| ($poses ||= []) << [m.to_sym, a] }
  end
end
nil
)RUBY";

// Runs controller code against a booted VM whose runtime methods are replaced by the recorder
// above, so a test can read back from Ruby what the native side called. The globals stay nil until
// a first call arrives, which is why some tests expect nil rather than an empty array.
class Controllers : public VirtualJoystickTest {
protected:
    void SetUp() override
    {
        VirtualJoystickTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before the VM is built on a half-prepared fixture.
        ASSERT_FALSE(HasFatalFailure());
        vm_ = new RubyVm(game_.path().c_str());
        // Evaluated after the boot because it reopens the runtime class and overrides its methods.
        // The script ends in nil, so any other result means it failed to load.
        ASSERT_EQ(vm_->eval(RECORDER), "nil");
        // Drops what the boot logged, so that a test sees messages from its own steps.
        take_log_messages();
    }
    void TearDown() override
    {
        // Players' controllers are closed first, while the VM and the virtual joysticks still
        // exist. The rest comes down in the reverse order of SetUp.
        controllers_quit();
        delete vm_;
        VirtualJoystickTest::TearDown();
    }

    // Starts null because TearDown also runs after a failed SetUp, where deleting a null pointer
    // does nothing.
    RubyVm *vm_ = nullptr;
};

using Slots = std::vector<int>;

} // namespace

// Four pads fill players 1 to 4 in the order they are attached. The fifth finds no free slot, and
// the test checks the log, SDL's own list of open controllers and the Ruby calls for it.
TEST_F(Controllers, PadsTakeTheFirstFreePlayerAndAFifthIsClosed)
{
    attach("Pad A");
    SDL_JoystickID b = attach("Pad B");
    SDL_JoystickID c = attach("Pad C");
    SDL_JoystickID d = attach("Pad D");
    SDL_JoystickID e = attach("Pad E");
    std::vector<std::string> log = take_log_messages();
    EXPECT_TRUE(logged(log, "  Assigned to: player 1"));
    EXPECT_TRUE(logged(log, "  Assigned to: player 4"));
    EXPECT_TRUE(logged(log, "  Device name: Pad B"));
    EXPECT_TRUE(logged(log, "No available controller slots, ignoring."));
    // SDL finds a controller by instance id only while it is open, so null shows that the surplus
    // pad was not left open without an owner.
    EXPECT_EQ(SDL_GameControllerFromInstanceID(e), nullptr);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(2)), b);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(4)), d);
    expect_ruby(*vm_, {{"$calls", "[[:one_connected, \"Pad A\"], [:two_connected, \"Pad B\"], "
                                  "[:three_connected, \"Pad C\"], [:four_connected, \"Pad D\"]]"}});
    (void)c;
}

// Slots are not shifted when one becomes free: with A on 1 and B on 2, unplugging A leaves B on 2,
// and C then takes 1 as the lowest free slot.
TEST_F(Controllers, UnpluggingFreesOnlyThatSlotAndTheNextPadTakesIt)
{
    SDL_JoystickID a = attach("Pad A");
    SDL_JoystickID b = attach("Pad B");
    // Forgets the two connect calls, so the list below starts with the disconnect.
    ASSERT_EQ(vm_->eval("$calls = nil"), "nil");
    take_log_messages();
    detach(a);
    std::vector<std::string> log = take_log_messages();
    // The pad's name is still known at this point although the device is already gone. An instance
    // that belongs to no player is logged as [unknown] instead.
    EXPECT_TRUE(logged(log, "Game controller disconnect: instance=" + std::to_string(a) + " (Pad A)"));
    EXPECT_TRUE(logged(log, "This was player one's controller."));
    EXPECT_TRUE(logged(log, "Joystick jid " + std::to_string(a) + " disconnected."));
    EXPECT_EQ(controllers_player(1), nullptr);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(2)), b);

    SDL_JoystickID c = attach("Pad C");
    EXPECT_EQ(SDL_JoystickInstanceID(pad(1)), c);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(2)), b);
    // SDL sends both a controller and a joystick removal for one unplugged pad, so Ruby gets the
    // player's disconnect followed by the raw one with the same id.
    std::string raw_gone = "[:raw_disconnected, " + std::to_string(a) + "]";
    std::string expected = "[:one_disconnected, " + raw_gone + ", [:one_connected, \"Pad C\"]]";
    expect_ruby(*vm_, {{"$calls", expected.c_str()}});
}

TEST_F(Controllers, RemovalOfAnUnknownInstanceIsLoggedOnly)
{
    SDL_Event e;
    // The event is built by hand and passed in directly, without SDL's queue, so the fields that
    // are not set below must be zero.
    SDL_zero(e);
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    // In a removal event this field is an instance id, whereas in a controller's added event it is
    // a device index.
    e.cdevice.which = 4242;
    controllers_device_event(&game, &e);
    std::vector<std::string> log = take_log_messages();
    EXPECT_TRUE(logged(log, "Game controller disconnect: instance=4242 ([unknown])"));
    expect_ruby(*vm_, {{"$calls", "nil"}});
}

// The comparison is strict on both sides: 20000 and -20000 press nothing, while 20001 and -20001
// do. SDL's vertical axis grows downwards, so a positive LEFTY is DOWN and a negative one is UP.
TEST_F(Controllers, SticksArePressedJustPastTheThresholdNotAtIt)
{
    attach("Pad");
    struct Case {
        SDL_GameControllerAxis axis;
        Sint16 value;
        Slots pressed;
    };
    const std::vector<Case> cases = {
        {SDL_CONTROLLER_AXIS_LEFTX, 20000, {}},
        {SDL_CONTROLLER_AXIS_LEFTX, 20001, {CONTROLLER_SLOT_RIGHT}},
        {SDL_CONTROLLER_AXIS_LEFTX, -20000, {}},
        {SDL_CONTROLLER_AXIS_LEFTX, -20001, {CONTROLLER_SLOT_LEFT}},
        {SDL_CONTROLLER_AXIS_LEFTX, 32767, {CONTROLLER_SLOT_RIGHT}},
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, {CONTROLLER_SLOT_LEFT}},
        {SDL_CONTROLLER_AXIS_LEFTY, 20000, {}},
        {SDL_CONTROLLER_AXIS_LEFTY, 20001, {CONTROLLER_SLOT_DOWN}},
        {SDL_CONTROLLER_AXIS_LEFTY, -20000, {}},
        {SDL_CONTROLLER_AXIS_LEFTY, -20001, {CONTROLLER_SLOT_UP}},
        // The right stick moves no key slot.
        {SDL_CONTROLLER_AXIS_RIGHTX, 32767, {}},
        {SDL_CONTROLLER_AXIS_RIGHTY, -32768, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("axis " + std::to_string(c.axis) + " at " + std::to_string(c.value));
        // Clears what the previous case left, since the check looks for slots in the DOWN state
        // and an old press would be counted with the new one.
        SDL_memset(game.controller_key_states, 0, sizeof game.controller_key_states);
        set_axis(1, c.axis, c.value);
        controllers_poll(&game, 1);
        EXPECT_EQ(slots_in(1, CONTROLLER_KEY_DOWN), c.pressed);
        // The stick value is stored as read, even below the threshold and for the right stick,
        // which presses no slot. The first index is the player number minus one.
        EXPECT_EQ(game.stick_axes[0][c.axis], c.value);
        // Centres this axis again, otherwise a case for another axis would still see this one
        // pushed.
        set_axis(1, c.axis, 0);
    }
}

TEST_F(Controllers, TriggersCountFrom20001)
{
    attach("Pad");
    for (SDL_GameControllerAxis axis : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
        int slot = axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? CONTROLLER_SLOT_L2 : CONTROLLER_SLOT_R2;
        // SDL rescales a trigger's raw range: find the raw readings that give
        // 20000 and 20001 and check the poll on either side.
        int seen_20000 = 0, seen_20001 = 0;
        // A raw range of -32768 to 32767 becomes 0 to 32767, so 20000 lies near raw 7232, well
        // inside the searched span. Neighbouring raw values can give the same reading, in which
        // case the check simply runs again until both readings have been seen.
        for (int raw = 6000; raw < 9000 && !(seen_20000 && seen_20001); raw++) {
            set_axis(1, axis, static_cast<Sint16>(raw));
            int value = SDL_GameControllerGetAxis(controllers_player(1), axis);
            if (value != 20000 && value != 20001) {
                continue;
            }
            SDL_memset(game.controller_key_states, 0, sizeof game.controller_key_states);
            controllers_poll(&game, 1);
            Slots expected = value == 20001 ? Slots{slot} : Slots{};
            EXPECT_EQ(slots_in(1, CONTROLLER_KEY_DOWN), expected) << "trigger reading " << value;
            (value == 20000 ? seen_20000 : seen_20001) = 1;
        }
        // Without this check the loop could end without polling at either reading and the test
        // would pass having compared nothing.
        EXPECT_TRUE(seen_20000 && seen_20001) << "no raw value gave the threshold readings";
        // The raw minimum is a released trigger. Raw 0 would still read as about half pressed.
        set_axis(1, axis, -32768);
        SDL_memset(game.controller_key_states, 0, sizeof game.controller_key_states);
        controllers_poll(&game, 1);
        EXPECT_EQ(slots_in(1, CONTROLLER_KEY_DOWN), Slots{});
    }
}

// A direction on the pad sets two slots, the plain one it shares with the left stick and a
// directional one of its own. The other mapped buttons set one slot, and the last two cases set
// none.
TEST_F(Controllers, EveryButtonSetsItsSlots)
{
    attach("Pad");
    struct Case {
        SDL_GameControllerButton button;
        Slots pressed;
    };
    // The plain numbers are the slot values that Ruby receives, for example 15 for A, so
    // renumbering a slot constant makes the test fail instead of moving along with it.
    const std::vector<Case> cases = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, {CONTROLLER_SLOT_UP, CONTROLLER_SLOT_DIRECTIONAL_UP}},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, {CONTROLLER_SLOT_DOWN, CONTROLLER_SLOT_DIRECTIONAL_DOWN}},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {CONTROLLER_SLOT_LEFT, CONTROLLER_SLOT_DIRECTIONAL_LEFT}},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, {CONTROLLER_SLOT_RIGHT, CONTROLLER_SLOT_DIRECTIONAL_RIGHT}},
        {SDL_CONTROLLER_BUTTON_A, {15}},
        {SDL_CONTROLLER_BUTTON_B, {14}},
        {SDL_CONTROLLER_BUTTON_X, {16}},
        {SDL_CONTROLLER_BUTTON_Y, {17}},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {18}},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, {19}},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, {20}},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, {21}},
        {SDL_CONTROLLER_BUTTON_START, {13}},
        {SDL_CONTROLLER_BUTTON_BACK, {28}},
        {SDL_CONTROLLER_BUTTON_GUIDE, {29}},
        {SDL_CONTROLLER_BUTTON_MISC1, {}},
        {SDL_CONTROLLER_BUTTON_PADDLE1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.button));
        SDL_memset(game.controller_key_states, 0, sizeof game.controller_key_states);
        set_button(1, c.button, true);
        controllers_poll(&game, 1);
        EXPECT_EQ(slots_in(1, CONTROLLER_KEY_DOWN), c.pressed);
        // Released before the next case, because the poll reads the pad's whole state and not just
        // the button that changed.
        set_button(1, c.button, false);
    }
}

TEST_F(Controllers, DpadDownIsBothDownsTheStickOnlyDown)
{
    attach("Pad");
    set_button(1, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    controllers_poll(&game, 1);
    EXPECT_EQ(slots_in(1, CONTROLLER_KEY_DOWN), (Slots{CONTROLLER_SLOT_DOWN, CONTROLLER_SLOT_DIRECTIONAL_DOWN}));
    set_button(1, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    // The first poll left both slots DOWN. They are cleared so that the second result comes from
    // the stick alone.
    SDL_memset(game.controller_key_states, 0, sizeof game.controller_key_states);
    set_axis(1, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    controllers_poll(&game, 1);
    EXPECT_EQ(slots_in(1, CONTROLLER_KEY_DOWN), (Slots{CONTROLLER_SLOT_DOWN}));
}

// The poll compares the pad with the stored state and sets DOWN or UP. The delivery reports a
// state to Ruby and then moves DOWN on to HELD and UP on to NONE.
TEST_F(Controllers, AKeyGoesDownHeldUpAndThenNone)
{
    attach("Pad");
    // One tick: key states reported, events, then the poll.
    auto tick = [&] {
        // Delivering before polling means that a change found by one tick's poll reaches Ruby in
        // the next tick. The press is polled in the first tick and reported as down in the second.
        controllers_deliver_key_states(&game);
        controllers_poll_and_deliver(&game);
    };
    set_button(1, SDL_CONTROLLER_BUTTON_A, true);
    tick();
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_DOWN);
    tick();
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_HELD);
    tick();
    // The release is polled after this tick's delivery, so Ruby gets one more held call first.
    // That gives down, held, held, up over six ticks, with nothing reported in the first and the
    // last.
    set_button(1, SDL_CONTROLLER_BUTTON_A, false);
    tick();
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_UP);
    tick();
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_NONE);
    tick();
    expect_ruby(*vm_, {{"$keys", "[[:down, 1, 15], [:held, 1, 15], [:held, 1, 15], [:up, 1, 15]]"}});
}

// No pad is attached, so player 3, at index 2, has no controller. The poll treats that as every
// button released, which keeps a key from staying held after an unplug.
TEST_F(Controllers, WithoutAControllerHeldKeysAreReleased)
{
    game.controller_key_states[2][CONTROLLER_SLOT_X] = CONTROLLER_KEY_HELD;
    game.controller_key_states[2][CONTROLLER_SLOT_Y] = CONTROLLER_KEY_DOWN;
    game.stick_axes[2][0] = 999;
    controllers_poll(&game, 3);
    EXPECT_EQ(game.controller_key_states[2][CONTROLLER_SLOT_X], CONTROLLER_KEY_UP);
    // A press that has not been reported yet is kept. The next delivery would report it and make
    // it HELD, and the poll after that would release it, so Ruby gets a down before the up.
    EXPECT_EQ(game.controller_key_states[2][CONTROLLER_SLOT_Y], CONTROLLER_KEY_DOWN);
    // The stick is zeroed as well, so the last position does not linger.
    EXPECT_EQ(game.stick_axes[2][0], 0);
    // Players outside 1-4 are ignored.
    controllers_poll(&game, 0);
    controllers_poll(&game, 5);
}

TEST_F(Controllers, TheQuitFlagIsNeverAControllerKey)
{
    attach("Pad");
    // The quit flag is kept in player 1's row of the key state table, so both the poll and the
    // delivery have to step over that slot. If either treated it as a key, the flag would change
    // or show up in $keys.
    game.controller_key_states[0][EVENTS_QUIT_SLOT] = 1;
    // Slot 5 of the other players is an ordinary slot of the state table.
    game.controller_key_states[1][5] = 3;
    // This delivery reports the 3 in player 2's slot as an up and resets it to 0. The second
    // delivery below then finds nothing more to report for it.
    controllers_deliver_key_states(&game);
    controllers_poll_and_deliver(&game);
    controllers_deliver_key_states(&game);
    EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 1);
    EXPECT_EQ(game.controller_key_states[1][5], 0);
    expect_ruby(*vm_, {{"$keys", "[[:up, 2, 5]]"}});
}

// Every player gets a different button and different stick values, so a mixed-up index in the poll
// or in the delivery shows as a wrong number in the lists below.
TEST_F(Controllers, FourPlayersArePolledAndReportedApart)
{
    const SDL_GameControllerButton buttons[4] = {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
                                                 SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y};
    for (int n = 1; n <= 4; n++) {
        attach(("Pad " + std::to_string(n)).c_str());
    }
    for (int n = 1; n <= 4; n++) {
        set_button(n, buttons[n - 1], true);
        // Player 3, for example, gets 3000, -300, 30 and -3 on the four axes.
        set_axis(n, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(1000 * n));
        set_axis(n, SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(-100 * n));
        set_axis(n, SDL_CONTROLLER_AXIS_RIGHTX, static_cast<Sint16>(10 * n));
        set_axis(n, SDL_CONTROLLER_AXIS_RIGHTY, static_cast<Sint16>(-n));
    }
    // This call sends the sticks and poses to Ruby but no keys. The presses wait in the state
    // table until the key states are delivered below.
    controllers_poll_and_deliver(&game);
    const int slots[4] = {CONTROLLER_SLOT_A, CONTROLLER_SLOT_B, CONTROLLER_SLOT_X, CONTROLLER_SLOT_Y};
    for (int n = 1; n <= 4; n++) {
        EXPECT_EQ(slots_in(n, CONTROLLER_KEY_DOWN), Slots{slots[n - 1]}) << "player " << n;
    }
    controllers_deliver_key_states(&game);
    // The order counts too: keys run by player, and sticks by player and then left x, left y,
    // right x, right y. The three poses arrive once per call, not once per player, with six zeros
    // each.
    expect_ruby(*vm_, {
                          {"$keys", "[[:down, 1, 15], [:down, 2, 14], [:down, 3, 16], [:down, 4, 17]]"},
                          {"$sticks",
                           "[[:left_analog_x_1, 1000], [:left_analog_y_1, -100], [:right_analog_x_1, 10], "
                           "[:right_analog_y_1, -1], "
                           "[:left_analog_x_2, 2000], [:left_analog_y_2, -200], [:right_analog_x_2, 20], "
                           "[:right_analog_y_2, -2], "
                           "[:left_analog_x_3, 3000], [:left_analog_y_3, -300], [:right_analog_x_3, 30], "
                           "[:right_analog_y_3, -3], "
                           "[:left_analog_x_4, 4000], [:left_analog_y_4, -400], [:right_analog_x_4, 40], "
                           "[:right_analog_y_4, -4]]"},
                          {"$poses",
                           "[[:left_controller_position, [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]], "
                           "[:right_controller_position, [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]], "
                           "[:headset_position, [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]]]"},
                      });
}

TEST_F(Controllers, ARuntimeWithoutTheInputMethodsGetsNoCalls)
{
    attach("Pad");
    // Undefining a method also hides any inherited one, so the runtime really does not respond to
    // these two names.
    ASSERT_EQ(vm_->eval("class FWX::Runtime; undef_method :left_analog_x_player_1; "
                        "undef_method :controller_key_down; end; nil"),
              "nil");
    take_log_messages();
    set_button(1, SDL_CONTROLLER_BUTTON_A, true);
    controllers_poll_and_deliver(&game);
    controllers_deliver_key_states(&game);
    // A missing method is skipped silently. Logging it would repeat the message on every tick.
    EXPECT_EQ(take_log_messages(), std::vector<std::string>{});
    // The state moves on from DOWN to HELD although there was no method to call, so the state
    // table does not depend on what the runtime defines.
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_HELD);
    // The first stick call is now left y, which shows that one missing method does not stop the
    // calls after it.
    expect_ruby(*vm_, {{"$sticks.first", "[:left_analog_y_1, 0]"}});
}

// At 0 pads go to players and other joysticks are opened raw. At 1 the pad is opened raw as well
// and gets no player. At -1 pads still go to players and other joysticks are left alone.
TEST_F(Controllers, ConfigUiModesDecideWhatIsOpenedRaw)
{
    struct Case {
        int mode;
        bool pad_gets_player;
        bool pad_opened_raw;
        bool joystick_opened_raw;
    };
    const std::vector<Case> cases = {
        {0, true, false, true},
        {1, false, true, true},
        {-1, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("controller.config_ui " + std::to_string(c.mode));
        // Stored before anything is attached, because the setting decides what happens when the
        // device event is handled.
        cvar_controller_config_ui.store(c.mode);
        ASSERT_EQ(vm_->eval("$calls = nil"), "nil");
        take_log_messages();
        SDL_JoystickID p = attach("Pad");
        SDL_JoystickID j = attach("Stick", false, 0x0ABC, 0x0DEF);
        std::vector<std::string> log = take_log_messages();
        EXPECT_EQ(controllers_player(1) != nullptr, c.pad_gets_player);
        // Each entry is cut to its name and id so that the closing bracket directly follows the
        // id. A search for id 1 then cannot match id 12. A nil $calls becomes an empty list.
        std::string calls = vm_->eval("$calls.to_a.map { |c| c[0..1] }");
        std::string pad_raw = "[:raw_connected, " + std::to_string(p) + "]";
        std::string stick_raw = "[:raw_connected, " + std::to_string(j) + "]";
        EXPECT_EQ(calls.find(pad_raw) != std::string::npos, c.pad_opened_raw) << calls;
        EXPECT_EQ(calls.find(stick_raw) != std::string::npos, c.joystick_opened_raw) << calls;
        if (c.joystick_opened_raw) {
            // The index is 1 because the pad attached just before is device 0. The ids are logged
            // in hex without leading zeros.
            EXPECT_TRUE(logged(log, "New non-controller joystick connected! idx=1 name='Stick' vendor=0xABC, "
                                    "product=0xDEF, ignore=false"));
            EXPECT_NE(SDL_JoystickFromInstanceID(j), nullptr);
        }
        if (c.mode < 0) {
            EXPECT_TRUE(logged(log, "New non-controller joystick connected, but cvar_controller_config_ui is set to "
                                    "not configure them. Ignoring."));
            EXPECT_EQ(SDL_JoystickFromInstanceID(j), nullptr);
        }
        detach(p);
        detach(j);
        // Both devices are gone and the slots are emptied, so the next mode starts with player 1
        // free and the same device indexes.
        controllers_quit();
    }
}

TEST_F(Controllers, TheIgnoredDeviceIsNeverOpened)
{
    // This pair of vendor and product ids is on the ignore list. The device is still logged, with
    // ignore=true, but it is neither opened nor reported to Ruby.
    SDL_JoystickID j = attach("Receiver", false, 0x046D, 0xC626);
    std::vector<std::string> log = take_log_messages();
    EXPECT_TRUE(logged(log, "New non-controller joystick connected! idx=0 name='Receiver' vendor=0x46D, "
                            "product=0xC626, ignore=true"));
    EXPECT_EQ(SDL_JoystickFromInstanceID(j), nullptr);
    expect_ruby(*vm_, {{"$calls", "nil"}});
}

TEST_F(Controllers, ARawJoystickIsReportedAndClosedFromRuby)
{
    SDL_JoystickID j = attach("Stick", false);
    // The last element is the length of the GUID text, which is 32 hex digits.
    std::string expected = "[[:raw_connected, " + std::to_string(j) + ", \"Stick\", 32]]";
    expect_ruby(*vm_, {{"$calls", expected.c_str()}});
    std::vector<std::string> log = take_log_messages();
    bool opened = false;
    for (const std::string &l : log) {
        // Compares just the start of the line, since the GUID that follows is not known here.
        opened = opened || l.rfind("Opened joystick 'Stick': idx=0 jid=" + std::to_string(j) + " guid='", 0) == 0;
    }
    EXPECT_TRUE(opened);
    ASSERT_NE(SDL_JoystickFromInstanceID(j), nullptr);
    std::string close = "FFI::Misc.new.close_raw_joystick(" + std::to_string(j) + ")";
    // Closing an id that is not open also returns nil and raises nothing.
    expect_ruby(*vm_, {{close.c_str(), "nil"}, {"FFI::Misc.new.close_raw_joystick(987654)", "nil"}});
    EXPECT_EQ(SDL_JoystickFromInstanceID(j), nullptr);
}

// A pad has a joystick id too, so Ruby can pass it to the raw close. The call returns nil as
// usual, and the player's controller has to stay open and attached.
TEST_F(Controllers, ClosingByJidNeverClosesAPlayersPad)
{
    SDL_JoystickID p = attach("Pad");
    std::string close = "FFI::Misc.new.close_raw_joystick(" + std::to_string(p) + ")";
    expect_ruby(*vm_, {{close.c_str(), "nil"}});
    ASSERT_NE(controllers_player(1), nullptr);
    EXPECT_TRUE(SDL_GameControllerGetAttached(controllers_player(1)));
}

// The stick starts out without a mapping and is opened raw. Adding a mapping for its GUID and then
// converting it by id makes it player 1's controller.
TEST_F(Controllers, AMappedRawJoystickBecomesOnePlayersController)
{
    SDL_JoystickID j = attach("Stick", false);
    ASSERT_EQ(controllers_player(1), nullptr);
    // Room for 32 hex digits and the terminating zero.
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(SDL_JoystickFromInstanceID(j)), guid, sizeof guid);
    std::string add = std::string("FFI::Misc.new.add_controller_config('") + guid +
                      ",Mapped Stick,a:b0,b:b1,x:b2,leftx:a0,lefty:a1,platform:Linux')";
    std::string convert = "FFI::Misc.new.convert_rawjoystick_to_controller(" + std::to_string(j) + ")";
    expect_ruby(*vm_, {{add.c_str(), "nil"}, {convert.c_str(), "nil"}});
    ASSERT_NE(controllers_player(1), nullptr);
    EXPECT_EQ(SDL_JoystickInstanceID(pad(1)), j);
    // SDL announces the newly mapped pad too: it keeps its one player.
    pump();
    EXPECT_EQ(controllers_player(2), nullptr);
    // The name now comes from the mapping and no longer from the device, which is called Stick.
    expect_ruby(*vm_, {{"$calls.last", "[:one_connected, \"Mapped Stick\"]"}});
    std::string file = read_file(vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE);
    // The text is stored as given, with one line break added.
    EXPECT_EQ(file, std::string(guid) + ",Mapped Stick,a:b0,b:b1,x:b2,leftx:a0,lefty:a1,platform:Linux\n");
}

TEST_F(Controllers, MappingsAreAppendedOneLineEach)
{
    const std::string path = vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE;
    const std::string first = "03000000aaaa00000100000000000000,One,a:b0,platform:Linux";
    const std::string second = "03000000bbbb00000200000000000000,Two,a:b1,platform:Linux";
    ASSERT_EQ(vm_->eval("FFI::Misc.new.add_controller_config('" + first + "')"), "nil");
    ASSERT_EQ(vm_->eval("FFI::Misc.new.add_controller_config('" + second + "')"), "nil");
    EXPECT_EQ(read_file(path), first + "\n" + second + "\n");
    // Besides being written to the file, the mapping is known to SDL at once, without a restart.
    char *m = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000aaaa00000100000000000000"));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(std::string(m).find(",One,a:b0"), std::string::npos);
    // SDL hands out a copy that the caller must free.
    SDL_free(m);
}

// The text is cut at the first line feed, carriage return or zero byte. What follows must reach
// neither the file nor SDL's own mappings.
TEST_F(Controllers, ALineBreakCutsTheMappingSoNoLineIsInjected)
{
    const std::string path = vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE;
    const std::string good = "03000000cccc00000300000000000000,Cut,a:b0,platform:Linux";
    struct Case {
        const char *tail;
    };
    // The doubled backslashes leave the escapes to Ruby, whose double-quoted string turns them
    // into the real control characters.
    const std::vector<Case> cases = {
        {"\\n03000000dddd00000400000000000000,Injected,a:b0,platform:Linux"},
        {"\\r\\n03000000dddd00000400000000000000,Injected,a:b0"},
        {"\\rrest"},
        {"\\0rest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        // The file is appended to, so it is removed before each case to leave exactly one line to
        // compare.
        remove(path.c_str());
        ASSERT_EQ(vm_->eval("FFI::Misc.new.add_controller_config(\"" + good + c.tail + "\")"), "nil");
        EXPECT_EQ(read_file(path), good + "\n");
    }
    char *m = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000dddd00000400000000000000"));
    EXPECT_EQ(m, nullptr);
    // The pointer is expected to be null here, which SDL_free accepts.
    SDL_free(m);
    // A text that is nothing but a line break adds an empty line only.
    remove(path.c_str());
    ASSERT_EQ(vm_->eval("FFI::Misc.new.add_controller_config(\"\\nx\")"), "nil");
    EXPECT_EQ(read_file(path), "\n");
}

TEST_F(Controllers, AMappingThatCannotBeWrittenIsLogged)
{
    // A directory where the file should be.
    ASSERT_TRUE(write_file(vm_->base_dir() + "/" CONTROLLERS_USER_MAPPING_FILE "/x", ""));
    take_log_messages();
    // The failure does not reach Ruby as an error. The call returns nil as it does on success, and
    // the log is the place where it shows.
    ASSERT_EQ(vm_->eval("FFI::Misc.new.add_controller_config('03000000eeee00000500000000000000,E,a:b0')"), "nil");
    bool logged_it = false;
    for (const std::string &l : take_log_messages()) {
        logged_it = logged_it || l.rfind("Could not append to " CONTROLLERS_USER_MAPPING_FILE ": ", 0) == 0;
    }
    EXPECT_TRUE(logged_it);
    // The native function does report the failure to its caller, as false.
    EXPECT_FALSE(controllers_add_mapping(vm_->base_dir().c_str(), "x", 1));
    // SDL keeps its last error text until it is replaced or cleared, so it is dropped here and
    // cannot be seen by a later test.
    SDL_ClearError();
}

// Player assignments are held on the native side, so replacing the Ruby side leaves them alone,
// and a button held across the reboot is still picked up by the next poll.
TEST_F(Controllers, AssignmentsSurviveARebootAndShutdownEmptiesTheSlots)
{
    attach("Pad");
    set_button(1, SDL_CONTROLLER_BUTTON_A, true);
    vm_->reboot();
    // The recorder's methods do not outlive the reboot and are defined again before anything is
    // delivered.
    ASSERT_EQ(vm_->eval(RECORDER), "nil");
    ASSERT_NE(controllers_player(1), nullptr);
    controllers_poll_and_deliver(&game);
    EXPECT_EQ(game.controller_key_states[0][CONTROLLER_SLOT_A], CONTROLLER_KEY_DOWN);
    controllers_quit();
    for (int n = 1; n <= 4; n++) {
        EXPECT_EQ(controllers_player(n), nullptr);
    }
}

// Runs a whole game in an installed directory instead of calling natives from a test VM. The file
// already holds one mapping, which must come through unchanged with the new line after it.
TEST(ControllersRun, AGameAppendsItsMappingToTheBaseDirectoryOneLineOnly)
{
    Install install("input_mappings");
    ASSERT_TRUE(install.put(CONTROLLERS_USER_MAPPING_FILE, "03000000dddd00000100000000000000,Kept,a:b0,platform:Linux,\n"));
    GameRun run = install.run({"input_mappings"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(install.read(CONTROLLERS_USER_MAPPING_FILE),
              "03000000dddd00000100000000000000,Kept,a:b0,platform:Linux,\n"
              "03000000ffff00000100000000000000,Fixture Pad,a:b0,platform:Linux,\n");
}

// A stick whose value is the one the runtime's method last took (as it
// keeps them in @__previous_sticks__) is not delivered again: that method
// would return at once. Any other value, or a kept value that is no
// Integer, still makes the call.
TEST_F(Controllers, AStickAtTheValueTheRuntimeLastTookIsNotDeliveredAgain)
{
    attach("Pad");
    // Three kinds of kept value: left x equals the coming reading, left y differs from it, and
    // right x is a Float that equals 7 but is no Integer. Right y has no entry at all.
    ASSERT_EQ(vm_->eval("$fwx.instance_variable_set(:@__previous_sticks__, "
                        "{ left_analog_x_player_1: 1000, left_analog_y_player_1: 5, right_analog_x_player_1: 7.0 }); "
                        "nil"),
              "nil");
    set_axis(1, SDL_CONTROLLER_AXIS_LEFTX, 1000);
    set_axis(1, SDL_CONTROLLER_AXIS_LEFTY, -100);
    set_axis(1, SDL_CONTROLLER_AXIS_RIGHTX, 7);
    controllers_poll_and_deliver(&game);
    expect_ruby(*vm_, {
                          {"$sticks.select { |n, _| n.to_s.end_with?('_1') }",
                           "[[:left_analog_y_1, -100], [:right_analog_x_1, 7], [:right_analog_y_1, 0]]"},
                          {"$sticks.size", "15"},
                      });
    // Without the table every stick is delivered.
    ASSERT_EQ(vm_->eval("$sticks = nil; $fwx.remove_instance_variable(:@__previous_sticks__); nil"), "nil");
    // The recorder's methods do not refill the table, so this time all 16 calls are made with the
    // same readings as before.
    controllers_poll_and_deliver(&game);
    expect_ruby(*vm_, {{"$sticks.size", "16"}});
}

namespace {

// Each tick of a recording or a replay adds what player 1's controller
// showed to $lines.
const char *const PAD_GAME = R"RUBY(
def tick args
  rec = $recording
  return unless rec.is_recording? || rec.is_replaying?

  c = args.inputs.controller_one
  ($lines ||= []) << [Kernel.tick_count, c.connected, c.name, c.key_down.a, c.key_held.a, c.key_up.a,
                      c.left_analog_x_raw, c.left_analog_y_raw, c.left_analog_x_perc, c.left_analog_y_perc]
end
)RUBY";

// The real runtime (no stand-ins), ticked as the simulation thread does:
// key states, device events, polling and sticks, then the Ruby tick.
class ControllerReplay : public VirtualJoystickTest {
protected:
    void SetUp() override
    {
        VirtualJoystickTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The game script has to be in place before the VM boots from this directory.
        put_main(PAD_GAME);
        vm_ = new RubyVm(game_.path().c_str());
    }
    void TearDown() override
    {
        controllers_quit();
        delete vm_;
        VirtualJoystickTest::TearDown();
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            // Reports what the previous tick's poll found, so a button pressed between two ticks
            // shows up in the game one tick later than a stick, which is delivered in the same
            // tick as its poll.
            controllers_deliver_key_states(&game);
            pump();
            controllers_poll_and_deliver(&game);
            vm_->eval("$fwx.__sdl_tick__(" + std::to_string(clock_) + "); nil");
            // The runtime gets a made-up clock instead of real time, so runs are repeatable: five
            // ticks pass 1000, 1016, 1032, 1048 and 1064.
            clock_ += 16;
        }
    }

    RubyVm *vm_ = nullptr;
    int clock_ = 1000;
};

} // namespace

// A recording made with a pad plugged in and its stick already pushed,
// replayed with no pad at all: every tick shows the same `connected`, name,
// button A and stick values as the live run.
TEST_F(ControllerReplay, AReplayShowsTheControllerAsTheRecordingDid)
{
    SDL_JoystickID jid = attach("Replay Pad");
    set_axis(1, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    // These ticks come before the recording, so the connection and the stick position are already
    // old news when it starts and $lines gets nothing yet.
    tick(5);
    ASSERT_EQ(vm_->eval("c = $args.inputs.controller_one; [c.connected, c.left_analog_x_raw]"), "[true, 20000]");

    ASSERT_EQ(vm_->eval("$recording.start 3; $recording.is_recording?"), "true");
    // The recorded ticks add up to 5 + 4 + 3 + 3 + 3 = 18, the number of lines expected below.
    tick(5);
    set_button(1, SDL_CONTROLLER_BUTTON_A, true);
    tick(4);
    set_button(1, SDL_CONTROLLER_BUTTON_A, false);
    tick(3);
    set_axis(1, SDL_CONTROLLER_AXIS_LEFTY, -15000);
    tick(3);
    set_axis(1, SDL_CONTROLLER_AXIS_LEFTX, 0);
    tick(3);
    ASSERT_EQ(vm_->eval("$recording.stop 'pad.txt'"), "true");
    // What showed before the first tick is recorded as at its start.
    std::string file = read_file(game_ / "pad.txt");
    EXPECT_TRUE(contains(file, "\n[:controller_one_connected, \"Replay Pad\", 0, 1, 2, -1]\n")) << file;
    EXPECT_TRUE(contains(file, "\n[:left_analog_x_player_1, 20000, 0, 1, 3, -1]\n")) << file;
    // Keeps the live lines and starts an empty list for the replay. The result is only the count,
    // while the lines stay in Ruby for the comparison at the end.
    std::string live = vm_->eval("$live = $lines; $lines = []; $live.length");
    ASSERT_EQ(live, "18");
    // The live run did see it all.
    EXPECT_EQ(vm_->eval("$live.map { |l| l[3] }.compact.length"), "1");
    EXPECT_EQ(vm_->eval("$live.first[1, 2] + $live.first[6, 2]"), "[true, \"Replay Pad\", 20000, 0]");

    // With the pad gone, anything the replay shows about a controller has to come from the file.
    detach(jid);
    tick(3);
    ASSERT_EQ(vm_->eval("$args.inputs.controller_one.connected"), "false");
    ASSERT_EQ(vm_->eval("$replay.start 'pad.txt'; $recording.is_replaying?"), "true");
    // More ticks than were recorded, so the replay runs out by itself. The surplus is cut off
    // below by taking the first 18 lines.
    tick(25);
    EXPECT_EQ(vm_->eval("$recording.is_replaying?"), "false");
    std::string replayed = vm_->eval("$lines.first(18)");
    // The lines include the tick count, so the replay has to show the same values at the same tick
    // numbers and not merely in the same order.
    EXPECT_EQ(replayed, vm_->eval("$live"));
}
