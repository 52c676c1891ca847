// Typed input dispatch on the simulation thread: each platform event of a
// batch, after its raw event Hash, becomes the typed calls on the runtime
// (`key_down_raw`, `mouse_move_relative`, `finger_down` ...) with plain
// Integer, Float, String and boolean arguments. Also keeps the fingers
// currently down and the last mouse motion for the
// runtime's reboot.
#pragma once

#include "base/game_state.h"
#include "scene/render_shared.h"
#include "scene/render_view.h"

#include <SDL.h>

// One finger down, newest first on the list of fingers down.
struct touch_point {
    SDL_TouchID touch_id;
    SDL_FingerID finger_id;
    int serial;
    touch_point *prev;
    touch_point *next;
};

// The last mouse motion: logical position (top-left origin) and relative
// motion as the event gave it.
struct cbridge_mouse_state {
    int x, y, xrel, yrel;
};

// Dispatch
// Makes the typed calls for `event` on the runtime of `gs`: keys, text,
// mouse, wheel, raw joysticks, fingers and window focus (the window events
// only for `rc`'s window); controller and joystick device events go to the
// controllers module; a platform quit sets player 1's quit slot. Events the
// platform synthesised from touch (mouse) or from the mouse (touch) get no
// call. The focus flags and finger list are kept even without a VM. `rc`
// may be nullptr: window and finger events are then ignored and positions
// are not scaled. Saves and restores the GC arena; never raises: a Ruby
// exception is logged and cleared.
void cbridge_dispatch_event(render_shared *rc, const SDL_Event *event, game_state *gs);

// Mouse
// The last mouse motion dispatched (zeros before the first).
cbridge_mouse_state cbridge_last_mouse(void);
// Window coordinates to logical ones (top-left origin), through the HD
// scale and the letterbox: x = ex/s - lx/s and y = ey/s - ly/s + 1, in
// single precision, truncated toward zero; `view` is the tick's render view.
void cbridge_mouse_to_logical(const render_view *view, int ex, int ey, int *x, int *y);
// Normalised finger coordinates (0..1) to logical ones through the native
// size, HD scale and letterbox (no +1 on y), truncated toward zero.
void cbridge_touch_to_logical(const render_view *view, float fx, float fy, int *x, int *y);

// Fingers
// The finger down with these ids, or nullptr.
touch_point *cbridge_find_touch(SDL_TouchID touch_id, SDL_FingerID finger_id);
// The newest finger down (the head of the list), or nullptr.
const touch_point *cbridge_touch_points(void);
// The number of fingers down.
int cbridge_touch_count(void);
// Frees every finger record (shutdown and test fixtures).
void cbridge_touch_points_free(void);
// Sets the last serial handed out (tests of the serial's wrap).
void cbridge_touch_serial_set(int serial);
