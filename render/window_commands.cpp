// Window commands: the window, orientation, scale-quality, HD, cursor and
// mouse-grab commands of the scene stream, which the interpreter hands over
// as it reads them. Main thread: SDL's window calls. Depends on the render
// context (sizes are updated after every change of the window), the cursor
// map and the game metadata cvars. Window commands do nothing without a
// window; the cursor and mouse commands act without one.

#include "render/window_commands.h"

#include "base/host_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/cursor.h"
#include "render/render_context.h"
#include "scene/renderstream.h"

#include <stdint.h>

// Carries out one scene-stream command per call. window_commands_run deals with the cursor and
// mouse opcodes itself and passes the rest to window_command, which needs a window. Commands that
// change the window's geometry or the drawing scale raise host.atomic_resize_occurred, and nearly
// all of them then refresh the render context's sizes; resized() does both. Settings are written
// as text into the game metadata cvars and read back from there.
static struct {
    // Kept between calls for log_limited; the invalid mouse grab message is its one user.
    int mouse_grab_log_counter;
} S;


// Rounds down to a fixed step: each row holds an upper limit and the scale used below it. 1.1 is
// not below 1.0 but is below 1.25, so it gives 1.0; 2.7 gives 2.5. Anything under 0.25, negative
// values included, gives 0.1, and 4 or more gives 4. The rows must stay in ascending order, since
// the first match wins.
static float snap_window_scale(float scale)
{
    static const float steps[][2] = {
        {0.25f, 0.1f}, {0.5f, 0.25f}, {0.75f, 0.5f}, {1.0f, 0.75f}, {1.25f, 1.0f}, {1.5f, 1.25f},
        {1.75f, 1.5f}, {2.0f, 1.75f}, {2.5f, 2.0f},  {3.0f, 2.5f},  {4.0f, 3.0f},
    };
    for (const auto &step : steps) {
        if (scale < step[0]) {
            return step[1];
        }
    }
    return 4.0f;
}

// Compares a private copy of the cvar's text, which has to be freed here. If no copy can be had
// the answer is false, so toggle_orientation would take the game as landscape and switch to
// portrait.
static bool metadata_is(const cvar_string *value, const char *text)
{
    char *copy = cvar_string_copy(value);
    bool same = copy && SDL_strcmp(copy, text) == 0;
    SDL_free(copy);
    return same;
}

static void centre_window(SDL_Window *window, int display)
{
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

// For use after the window or a scale setting has changed: render_context_update_sizes then works
// from the new state.
static void resized(render_context *rc)
{
    SDL_AtomicSet(&host.atomic_resize_occurred, 1);
    render_context_update_sizes(rc);
}

static void set_window_scale(render_context *rc, const renderstream_window_scale &c)
{
    int display = SDL_GetWindowDisplayIndex(rc->window);
    SDL_Rect bounds = {0, 0, 0, 0};
    // When the display or its bounds cannot be read, display 0 is used for centring. Bounds left
    // at 0 x 0 switch off the size limit in window_commands_scale_size.
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
        display = 0;
    }
    int w, h;
    // A refused size returns before the resize flag is raised, so a bad command leaves everything
    // unchanged.
    if (!window_commands_scale_size(c.scale, c.aspect_w, c.aspect_h, bounds.w, bounds.h, &w, &h)) {
        return;
    }
    SDL_AtomicSet(&host.atomic_resize_occurred, 1);
    SDL_SetWindowSize(rc->window, w, h);
    centre_window(rc->window, display);
    render_context_update_sizes(rc);
}

static void move_to_next_display(render_context *rc)
{
    int count = SDL_GetNumVideoDisplays();
    int current = SDL_GetWindowDisplayIndex(rc->window);
    // SDL reports a failure as a negative count, so this covers errors too and keeps the modulo
    // below from dividing by zero.
    if (count < 1) {
        return;
    }
    // Wraps round after the last display: with three displays, 2 leads to (2 + 1) % 3 = 0. An
    // unknown current display leads to 0.
    int next = current < 0 ? 0 : (current + 1) % count;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(next, &mode) == 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(rc->window, &w, &h);
        // If either side is too large, both are set to the display's mode: a 2560 x 1000 window
        // moving to a 1920 x 1080 display becomes 1920 x 1080. If the mode cannot be read, the
        // window keeps its size and is still moved.
        if (mode.w < w || mode.h < h) {
            SDL_SetWindowSize(rc->window, mode.w, mode.h);
        }
    }
    centre_window(rc->window, next);
    resized(rc);
}

// The order matters: the cvar is switched first, then the orientation is applied to the context,
// and only then are base_w and base_h read for the window. With `resize_window` false the window
// keeps its size and position, but the context's sizes are still refreshed.
static void toggle_orientation(render_context *rc, bool resize_window)
{
    bool portrait = metadata_is(&cvar_game_metadata_orientation_current, "portrait");
    cvar_set_forced("game_metadata.orientation_current", portrait ? "landscape" : "portrait");
    render_context_apply_orientation(rc);
    SDL_AtomicSet(&host.atomic_resize_occurred, 1);
    if (resize_window) {
        SDL_SetWindowSize(rc->window, rc->base_w, rc->base_h);
        int display = SDL_GetWindowDisplayIndex(rc->window);
        centre_window(rc->window, display < 0 ? 0 : display);
    }
    render_context_update_sizes(rc);
}

static void set_int_metadata(const char *name, int32_t value)
{
    // Large enough for any 32-bit value: -2147483648 takes 11 characters and the terminator.
    char text[16];
    SDL_snprintf(text, sizeof text, "%d", (int)value);
    cvar_set_forced(name, text);
}

static void set_scale_quality(int32_t quality)
{
    set_int_metadata("game_metadata.scale_quality", quality);
    SDL_AtomicSet(&host.atomic_resize_occurred, 1);
    // The hint follows the value the cvar holds after the write, not the argument. Values other
    // than 1 and 2 select "0", which is nearest-pixel sampling in SDL.
    int q = cvar_game_metadata_scale_quality.load();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, q == 2 ? "2" : q == 1 ? "1" : "0");
}

// Mode 0 frees the mouse, 1 confines it to the window and 2 turns on relative motion. Each mode
// also undoes the others, so modes can follow one another in any order. An invalid mode changes
// nothing.
static void set_mouse_grab(render_context *rc, int32_t mode)
{
    if (mode < 0 || mode > 2) {
        log_limited(&S.mouse_grab_log_counter, "Engine", LOG_LEVEL_ERROR,
                    "App tried to set an invalid mouse grab value of %d, ignoring", (int)mode);
        return;
    }
    if (mode == 2) {
        // Relative mode is set for the mouse as a whole, so it works without a window; just the
        // grab needs one.
        if (rc->window) {
            SDL_SetWindowGrab(rc->window, SDL_FALSE);
        }
        SDL_SetRelativeMouseMode(SDL_TRUE);
        return;
    }
    SDL_SetRelativeMouseMode(SDL_FALSE);
    if (rc->window) {
        SDL_SetWindowGrab(rc->window, mode == 1 ? SDL_TRUE : SDL_FALSE);
    }
}

// The match is exact and case-sensitive. -1 marks an unknown or NULL name, which is free for this
// because SDL's cursor ids start at 0.
static int system_cursor_of(const char *name)
{
    if (!name) {
        return -1;
    }
    if (SDL_strcmp(name, "arrow") == 0) {
        return SDL_SYSTEM_CURSOR_ARROW;
    }
    if (SDL_strcmp(name, "ibeam") == 0) {
        return SDL_SYSTEM_CURSOR_IBEAM;
    }
    if (SDL_strcmp(name, "wait") == 0) {
        return SDL_SYSTEM_CURSOR_WAIT;
    }
    if (SDL_strcmp(name, "hand") == 0) {
        return SDL_SYSTEM_CURSOR_HAND;
    }
    return -1;
}

// Commands that act on the window; nothing happens without one.
static void window_command(render_context *rc, const renderstream_command &c)
{
    if (!rc->window) {
        return;
    }
    switch (c.opcode) {
    case RENDERSTREAM_SET_FULLSCREEN:
        // The desktop variant covers the screen at its current resolution instead of changing the
        // video mode; 0 returns to a normal window.
        SDL_SetWindowFullscreen(rc->window, c.value != 0 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        break;
    case RENDERSTREAM_SET_WINDOW_SCALE: set_window_scale(rc, c.window_scale); break;
    case RENDERSTREAM_SET_WINDOW_TITLE:
        // A title without bytes becomes an empty one, so SDL is given a valid string.
        SDL_SetWindowTitle(rc->window, c.text.bytes ? c.text.bytes : "");
        break;
    case RENDERSTREAM_MOVE_TO_NEXT_DISPLAY: move_to_next_display(rc); break;
    case RENDERSTREAM_MAXIMIZE_WINDOW:
        SDL_MaximizeWindow(rc->window);
        resized(rc);
        break;
    case RENDERSTREAM_TOGGLE_ORIENTATION: toggle_orientation(rc, true); break;
    case RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE: toggle_orientation(rc, false); break;
    case RENDERSTREAM_SET_SCALE_QUALITY: set_scale_quality(c.value); break;
    case RENDERSTREAM_SET_HD_MAX_SCALE:
        set_int_metadata("game_metadata.hd_max_scale", c.value);
        resized(rc);
        break;
    case RENDERSTREAM_TOGGLE_HD_LETTERBOX:
        cvar_set_forced("game_metadata.hd_letterbox", cvar_game_metadata_hd_letterbox.load() ? "false" : "true");
        resized(rc);
        break;
    case RENDERSTREAM_SET_WINDOW_SIZE: {
        SDL_AtomicSet(&host.atomic_resize_occurred, 1);
        SDL_SetWindowSize(rc->window, c.pair.first, c.pair.second);
        // The display is asked for after the resize, so the window is centred on the display SDL
        // now assigns it to; on an error display 0 is used.
        int display = SDL_GetWindowDisplayIndex(rc->window);
        centre_window(rc->window, display < 0 ? 0 : display);
        render_context_update_sizes(rc);
        break;
    }
    case RENDERSTREAM_SET_WINDOW_POSITION:
        SDL_AtomicSet(&host.atomic_resize_occurred, 1);
        SDL_SetWindowPosition(rc->window, c.pair.first, c.pair.second);
        render_context_update_sizes(rc);
        break;
    case RENDERSTREAM_RAISE_WINDOW: SDL_RaiseWindow(rc->window); break;
    // Opcodes not listed here are ignored, including those window_commands_run passes on without
    // knowing them.
    default: break;
    }
}

void window_commands_run(render_context *rc, const renderstream_command &c)
{
    switch (c.opcode) {
    case RENDERSTREAM_SHOW_CURSOR: SDL_ShowCursor(c.value != 0 ? SDL_ENABLE : SDL_DISABLE); break;
    case RENDERSTREAM_SET_CURSOR:
        cursor_apply(lookup_cursor(rc, c.cursor.path.bytes, c.cursor.hot_x, c.cursor.hot_y));
        break;
    case RENDERSTREAM_SET_SYSTEM_CURSOR: {
        int id = system_cursor_of(c.text.bytes);
        // An unknown cursor name leaves the current cursor as it is.
        if (id >= 0) {
            cursor_apply(cursor_lookup_system(rc, id));
        }
        break;
    }
    case RENDERSTREAM_SET_MOUSE_GRAB: set_mouse_grab(rc, c.value); break;
    default: window_command(rc, c); break;
    }
}

// Works on plain numbers and writes the outputs only when it returns true. Scale 1.0 with aspect
// 16:9 gives 1280 x 720; scale 2.1 snaps to 2.0 and gives 2560 x 1440, which bounds of 1920 x 1080
// cut to 1920 x 1080.
bool window_commands_scale_size(float scale, int32_t aspect_w, int32_t aspect_h, int bounds_w, int bounds_h,
                                int *out_w, int *out_h)
{
    // A zero width would divide by zero below.
    if (aspect_w == 0) {
        return false;
    }
    float s = snap_window_scale(scale);
    int w = renderstream_trunc_int(1280.0f * s);
    // The aspect is worked out in whole numbers, 1280 / 16 * 9 = 720, before the scale is applied.
    // The 64-bit type keeps the product from overflowing for large aspect values.
    int h = renderstream_trunc_int((float)((int64_t)1280 / aspect_w * aspect_h) * s);
    // Each side is limited on its own, so the aspect is not kept when only one side exceeds the
    // display. A bound of 0 means unknown and sets no limit.
    if (bounds_w > 0 && w > bounds_w) {
        w = bounds_w;
    }
    if (bounds_h > 0 && h > bounds_h) {
        h = bounds_h;
    }
    // Catches negative aspect values, and an aspect height of 0, which would give a window without
    // area.
    if (w <= 0 || h <= 0) {
        return false;
    }
    *out_w = w;
    *out_h = h;
    return true;
}
