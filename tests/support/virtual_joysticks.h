// Controllers and joysticks without hardware: SDL's virtual joysticks,
// attached and detached as devices, their buttons, axes and hats set, and
// the device (and input) events SDL sends for them handed to the engine as
// the tick would. Each test starts with no controller assigned and
// controller.config_ui 0.
#pragma once

#include "support/game_dir_test.h"

#include <SDL.h>

#include <string>
#include <vector>

class VirtualJoystickTest : public GameDirTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Attaches a virtual joystick and hands SDL's events to dispatch().
    // Returns its instance id. A gamepad has every controller axis and
    // button; a raw joystick (gamepad false) has 6 axes, 16 buttons and
    // `hats` hats. SDL names a controller after the mapping of its USB id,
    // so each joystick gets a product id of its own unless one is given; two
    // raw joysticks with the same name, vendor and product share a GUID.
    SDL_JoystickID attach(const char *name, bool gamepad = true, Uint16 vendor = 0x1234, Uint16 product = 0,
                          int hats = 1);
    void detach(SDL_JoystickID jid);
    // Pumps SDL's events and hands each to dispatch().
    void pump();
    // Where pumped events go: the controllers' device handling by default.
    virtual void dispatch(const SDL_Event &e);

    // The virtual device behind player `n`'s controller.
    SDL_Joystick *pad(int n);
    void set_axis(int n, SDL_GameControllerAxis axis, Sint16 value);
    void set_button(int n, SDL_GameControllerButton button, bool down);

    // The open joystick with this instance id (a raw one, or a player's).
    static SDL_Joystick *joystick(SDL_JoystickID jid);
    // Sets a virtual joystick's input; pump() then delivers the change.
    void set_raw_axis(SDL_JoystickID jid, int axis, Sint16 value);
    void set_raw_button(SDL_JoystickID jid, int button, bool down);
    void set_raw_hat(SDL_JoystickID jid, int hat, Uint8 value);
    // The GUID text of an attached joystick (32 hexadecimal characters).
    static std::string guid_of(SDL_JoystickID jid);

    // Player `n`'s slots that are in state `state`.
    static std::vector<int> slots_in(int n, int state);
    static bool logged(const std::vector<std::string> &log, const std::string &line);

    int next_product_ = 0;
};
