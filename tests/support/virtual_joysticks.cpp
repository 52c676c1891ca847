// Set-up, tear-down and device helpers of VirtualJoystickTest.

#include "support/virtual_joysticks.h"

#include "base/game_state.h"
#include "input/controllers.h"

#include <algorithm>

// Feeds the engine's controller code with SDL virtual devices in place of hardware. attach() and
// detach() change the device list and then call pump(), which passes the queued SDL events through
// dispatch() to the engine and its `game` state. set_axis() and set_button() address a player's
// controller, counted from 1, while the raw variants address a joystick by instance id. Set-up
// starts from zeroed key states, so slots_in() shows only what the test caused.
void VirtualJoystickTest::SetUp()
{
    GameDirTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    cvar_controller_config_ui.store(0);
    SDL_SetHint(SDL_HINT_ACCELEROMETER_AS_JOYSTICK, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_memset(game.controller_key_states, 0, sizeof game.controller_key_states);
}

void VirtualJoystickTest::TearDown()
{
    controllers_quit();
    cvar_controller_config_ui.store(0);
    GameDirTest::TearDown();
}

SDL_JoystickID VirtualJoystickTest::attach(const char *name, bool gamepad, Uint16 vendor, Uint16 product, int hats)
{
    // Product 0 asks for a generated id, counted upwards from 0x5600, so devices attached without
    // one do not share a product id.
    if (!product) {
        product = static_cast<Uint16>(0x5600 + next_product_++);
    }
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    // A gamepad gets one axis and one button for each that SDL's controller API names, and `hats`
    // is ignored; other devices get 6 axes, 16 buttons and the hats asked for.
    d.naxes = gamepad ? SDL_CONTROLLER_AXIS_MAX : 6;
    d.nbuttons = gamepad ? SDL_CONTROLLER_BUTTON_MAX : 16;
    d.nhats = static_cast<Uint16>(gamepad ? 0 : hats);
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = name;
    int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    // The index is only a place in the current device list and shifts as devices come and go; the
    // instance id stays with the device, so callers get that.
    SDL_JoystickID jid = SDL_JoystickGetDeviceInstanceID(index);
    pump();
    return jid;
}

void VirtualJoystickTest::detach(SDL_JoystickID jid)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        // Detaching needs the present index, so the id is looked up anew each time.
        if (SDL_JoystickGetDeviceInstanceID(i) == jid) {
            ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0) << SDL_GetError();
        }
    }
    pump();
}

void VirtualJoystickTest::pump()
{
    SDL_PumpEvents();
    SDL_Event e;
    // Takes events off the queue one by one until it is empty, so events that a dispatch adds are
    // handled in the same call.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        dispatch(e);
    }
}

void VirtualJoystickTest::dispatch(const SDL_Event &e)
{
    controllers_device_event(&game, &e);
}

SDL_Joystick *VirtualJoystickTest::pad(int n)
{
    SDL_GameController *c = controllers_player(n);
    // EXPECT records the failure but carries on, hence the null check below.
    EXPECT_NE(c, nullptr) << "player " << n;
    return c ? SDL_GameControllerGetJoystick(c) : nullptr;
}

void VirtualJoystickTest::set_axis(int n, SDL_GameControllerAxis axis, Sint16 value)
{
    // The controller's axis number serves directly as the joystick's, since attach() gives
    // gamepads their axes in that number.
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(pad(n), axis, value), 0) << SDL_GetError();
    // Makes SDL take over the new value now. Resulting events wait in the queue until pump() hands
    // them on.
    SDL_GameControllerUpdate();
}

void VirtualJoystickTest::set_button(int n, SDL_GameControllerButton button, bool down)
{
    ASSERT_EQ(SDL_JoystickSetVirtualButton(pad(n), button, down ? 1 : 0), 0) << SDL_GetError();
    SDL_GameControllerUpdate();
}

SDL_Joystick *VirtualJoystickTest::joystick(SDL_JoystickID jid)
{
    // SDL finds only opened joysticks this way; one that is attached but not open gives null,
    // which the raw setters check for.
    return SDL_JoystickFromInstanceID(jid);
}

void VirtualJoystickTest::set_raw_axis(SDL_JoystickID jid, int axis, Sint16 value)
{
    ASSERT_NE(joystick(jid), nullptr) << "joystick " << jid << " is not open";
    // There is no update here, unlike in set_axis(): the value shows up at SDL's next joystick
    // update, which pumping events normally brings.
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick(jid), axis, value), 0) << SDL_GetError();
}

void VirtualJoystickTest::set_raw_button(SDL_JoystickID jid, int button, bool down)
{
    ASSERT_NE(joystick(jid), nullptr) << "joystick " << jid << " is not open";
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick(jid), button, down ? 1 : 0), 0) << SDL_GetError();
}

void VirtualJoystickTest::set_raw_hat(SDL_JoystickID jid, int hat, Uint8 value)
{
    ASSERT_NE(joystick(jid), nullptr) << "joystick " << jid << " is not open";
    ASSERT_EQ(SDL_JoystickSetVirtualHat(joystick(jid), hat, value), 0) << SDL_GetError();
}

std::string VirtualJoystickTest::guid_of(SDL_JoystickID jid)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == jid) {
            // A GUID is 16 bytes, so 32 hex digits and the terminating null.
            char guid[33];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
            return guid;
        }
    }
    return "";
}

std::vector<int> VirtualJoystickTest::slots_in(int n, int state)
{
    std::vector<int> out;
    for (int s = 0; s < GAME_KEY_SLOT_COUNT; s++) {
        // Players count from 1 and rows from 0, so `n` must be at least 1. The slots come out in
        // ascending order.
        if (game.controller_key_states[n - 1][s] == state) {
            out.push_back(s);
        }
    }
    return out;
}

bool VirtualJoystickTest::logged(const std::vector<std::string> &log, const std::string &line)
{
    // Matches a whole log entry; a part of one is not enough.
    return std::find(log.begin(), log.end(), line) != log.end();
}
