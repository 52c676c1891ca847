// Typed input dispatch: one platform event becomes the runtime calls that
// fold it into args.inputs. Simulation thread only, with the Ruby VM; the
// method names come from engine_syms (interned at every boot). The finger
// list survives VM boots; its records are SDL allocations.

#include "input/cbridge.h"

#include "base/engine_symbols.h"
#include "base/ruby_call.h"
#include "input/controllers.h"
#include "input/events.h"

#include <mruby/string.h>

#include <string.h>

// Static storage starts out zeroed, so before any event the last motion is all zeros, the finger
// list is empty and the first serial handed out is 1. No lock guards it, so it must stay on one
// thread.
static struct {
    cbridge_mouse_state last_mouse;
    // Fingers down, newest first, and the last serial handed out.
    touch_point *touch_points;
    // Not reset when fingers lift or the list is freed, so a new finger does not take over the
    // serial of one that has just gone.
    int touch_serial;
} S;

// Argument block for build_text. It borrows the event's characters, so the event must outlive the
// protected call; mrb_str_new makes its own copy.
struct text_build {
    const char *text;
    size_t max;
};

// Creating a String can raise when memory runs out, so this runs as the body of ruby_call_protect
// and is not called directly. strnlen stops at the array size, so text that fills the array
// without a NUL is not read past its end.
static mrb_value build_text(mrb_state *mrb, void *userdata)
{
    text_build *b = static_cast<text_build *>(userdata);
    return mrb_str_new(mrb, b->text, static_cast<mrb_int>(strnlen(b->text, b->max)));
}

static mrb_value int_value(mrb_state *mrb, int64_t v)
{
    return mrb_int_value(mrb, static_cast<mrb_int>(v));
}

// The VM pointer is tested first: without a VM the runtime value means nothing. A VM whose runtime
// is still nil also counts as not ready.
static bool has_runtime(const game_state *gs)
{
    return gs->mrb && !mrb_nil_p(gs->runtime);
}

// Needs has_runtime to have been checked, since gs->mrb is used untested. The method's return
// value is dropped.
static void call(game_state *gs, mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    ruby_call(gs->mrb, gs->runtime, method, argc, argv);
}

static void call_int2(game_state *gs, mrb_sym method, int64_t a, int64_t b)
{
    mrb_value argv[2] = {int_value(gs->mrb, a), int_value(gs->mrb, b)};
    call(gs, method, 2, argv);
}

static void call_int3(game_state *gs, mrb_sym method, int64_t a, int64_t b, int64_t c)
{
    mrb_value argv[3] = {int_value(gs->mrb, a), int_value(gs->mrb, b), int_value(gs->mrb, c)};
    call(gs, method, 3, argv);
}

// The result is used as a divisor, so a zero, negative or NaN scale falls back to 1.
static float scale_of(const render_view *v)
{
    return v->hd_scale > 0.0f ? v->hd_scale : 1.0f;
}

// With scale 2, letterbox_x 100 and letterbox_y 0, window point (500, 300) gives x = 250 - 50 =
// 200 and y = 150 - 0 + 1 = 151. Truncation goes toward zero, so ex = 99 gives -0.5 and lands on
// 0; points further into the bar come out negative, as nothing is clamped.
void cbridge_mouse_to_logical(const render_view *v, int ex, int ey, int *x, int *y)
{
    float s = scale_of(v);
    float lx = static_cast<float>(v->letterbox_x);
    float ly = static_cast<float>(v->letterbox_y);
    *x = static_cast<int>(static_cast<float>(ex) / s - lx / s);
    *y = static_cast<int>(static_cast<float>(ey) / s - ly / s + 1.0f);
}

// The fraction covers the whole native size, bars included, so the bar is taken off afterwards.
// With native_w 1480, letterbox_x 100 and scale 2, fx = 0.5 gives 740 / 2 - 50 = 320, the middle
// of a 640 wide logical area.
void cbridge_touch_to_logical(const render_view *v, float fx, float fy, int *x, int *y)
{
    float s = scale_of(v);
    float w = static_cast<float>(v->native_w);
    float h = static_cast<float>(v->native_h);
    float lx = static_cast<float>(v->letterbox_x);
    float ly = static_cast<float>(v->letterbox_y);
    *x = static_cast<int>((w * fx) / s - lx / s);
    *y = static_cast<int>((h * fy) / s - ly / s);
}

cbridge_mouse_state cbridge_last_mouse(void)
{
    return S.last_mouse;
}

// Both ids must match, as a finger id is only meaningful together with its touch device. The
// search starts at the newest record.
touch_point *cbridge_find_touch(SDL_TouchID touch_id, SDL_FingerID finger_id)
{
    for (touch_point *t = S.touch_points; t; t = t->next) {
        if (t->touch_id == touch_id && t->finger_id == finger_id) {
            return t;
        }
    }
    return nullptr;
}

const touch_point *cbridge_touch_points(void)
{
    return S.touch_points;
}

void cbridge_touch_serial_set(int serial)
{
    S.touch_serial = serial;
}

int cbridge_touch_count(void)
{
    int n = 0;
    for (const touch_point *t = S.touch_points; t; t = t->next) {
        n++;
    }
    return n;
}

void cbridge_touch_points_free(void)
{
    touch_point *t = S.touch_points;
    while (t) {
        // Read before the free, because the link lives inside the record being released.
        touch_point *next = t->next;
        SDL_free(t);
        t = next;
    }
    S.touch_points = nullptr;
}

// Frees the record as well as unlinking it, so callers must copy what they still need from it
// first.
static void unlink_touch(touch_point *t)
{
    // No predecessor means this is the head, so the list itself has to move on to the next record.
    if (t->prev) {
        t->prev->next = t->next;
    } else {
        S.touch_points = t->next;
    }
    if (t->next) {
        t->next->prev = t->prev;
    }
    SDL_free(t);
}

// A new finger at the head of the list; nullptr when out of memory.
static touch_point *add_touch(SDL_TouchID touch_id, SDL_FingerID finger_id)
{
    touch_point *t = static_cast<touch_point *>(SDL_malloc(sizeof(touch_point)));
    if (!t) {
        return nullptr;
    }
    // A negative last serial restarts at 1; otherwise the next number is used, so 41 is followed
    // by 42.
    S.touch_serial = S.touch_serial < 0 ? 1 : S.touch_serial + 1;
    t->touch_id = touch_id;
    t->finger_id = finger_id;
    t->serial = S.touch_serial;
    t->prev = nullptr;
    t->next = S.touch_points;
    if (t->next) {
        t->next->prev = t;
    }
    S.touch_points = t;
    return t;
}

static void window_event(render_shared *rc, const SDL_WindowEvent &w, game_state *gs)
{
    // Focus changes of other windows must not touch this window's flags.
    if (!rc || w.windowID != rc->window_id) {
        return;
    }
    SDL_atomic_t *flag = nullptr;
    mrb_sym method = 0;
    bool gained = false;
    switch (w.event) {
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_LEAVE:
        flag = &rc->mouse_focus;
        method = engine_syms.window_mouse_focus_changed;
        gained = w.event == SDL_WINDOWEVENT_ENTER;
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        flag = &rc->keyboard_focus;
        method = engine_syms.window_keyboard_focus_changed;
        gained = w.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        break;
    default:
        return;
    }
    // Stored before and regardless of the Ruby call, so the flag is right even while no runtime
    // exists.
    SDL_AtomicSet(flag, gained ? 1 : 0);
    if (has_runtime(gs)) {
        mrb_value arg = mrb_bool_value(gained);
        call(gs, method, 1, &arg);
    }
}

// The list is updated whether or not a runtime exists, so fingers held across a reboot are still
// known afterwards. Ruby sees only the serial, never the platform's ids.
static void finger_event(render_shared *rc, const SDL_TouchFingerEvent &f, Uint32 type, game_state *gs)
{
    if (!rc || f.touchId == SDL_MOUSE_TOUCHID) {
        return;
    }
    touch_point *t = nullptr;
    if (type == SDL_FINGERDOWN) {
        t = add_touch(f.touchId, f.fingerId);
    } else {
        t = cbridge_find_touch(f.touchId, f.fingerId);
    }
    // Either memory ran out on a press, or a move or lift came for a finger not on the list. A
    // press dropped here leaves no record, so its later moves and lift are dropped too.
    if (!t) {
        return;
    }
    // Copied now because unlink_touch frees the record before the call is made.
    int serial = t->serial;
    if (type == SDL_FINGERUP) {
        unlink_touch(t);
        if (has_runtime(gs)) {
            mrb_value arg = int_value(gs->mrb, serial);
            call(gs, engine_syms.finger_up, 1, &arg);
        }
        return;
    }
    if (has_runtime(gs)) {
        int x, y;
        cbridge_touch_to_logical(render_view_current(), f.x, f.y, &x, &y);
        call_int3(gs, type == SDL_FINGERDOWN ? engine_syms.finger_down : engine_syms.finger_move, serial, x, y);
    }
}

static void dispatch(render_shared *rc, const SDL_Event &e, game_state *gs)
{
    bool vm = has_runtime(gs);
    mrb_state *mrb = gs->mrb;
    switch (e.type) {
    case SDL_QUIT:
        // Needs no VM: the request is left in the key state table, not sent as a call.
        gs->controller_key_states[0][EVENTS_QUIT_SLOT] = 1;
        break;
    case SDL_WINDOWEVENT:
        window_event(rc, e.window, gs);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (vm) {
            bool down = e.type == SDL_KEYDOWN;
            // Each key event makes two calls, first by key code and then by scancode, both with
            // the same modifiers.
            call_int2(gs, down ? engine_syms.key_down_raw : engine_syms.key_up_raw, e.key.keysym.sym,
                      e.key.keysym.mod);
            call_int2(gs, down ? engine_syms.scancode_down_raw : engine_syms.scancode_up_raw,
                      static_cast<Uint32>(e.key.keysym.scancode), e.key.keysym.mod);
        }
        break;
    case SDL_TEXTINPUT:
        if (vm) {
            text_build b = {e.text.text, sizeof e.text.text};
            bool raised = false;
            mrb_value text = ruby_call_protect(mrb, build_text, &b, &raised);
            // After an exception there is no String to pass on, so the event is dropped.
            if (!raised) {
                call(gs, engine_syms.textinput, 1, &text);
            }
        }
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID) {
            int x, y;
            cbridge_mouse_to_logical(render_view_current(), e.motion.x, e.motion.y, &x, &y);
            // Recorded before the runtime check, so motion during a boot still updates the last
            // known position.
            S.last_mouse = {x, y, e.motion.xrel, e.motion.yrel};
            if (vm) {
                mrb_value argv[4] = {int_value(mrb, x), int_value(mrb, y), int_value(mrb, e.motion.xrel),
                                     int_value(mrb, e.motion.yrel)};
                call(gs, engine_syms.mouse_move_relative, 4, argv);
            }
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (vm && e.button.which != SDL_TOUCH_MOUSEID) {
            mrb_value arg = int_value(mrb, e.button.button);
            call(gs, e.type == SDL_MOUSEBUTTONDOWN ? engine_syms.mouse_button_pressed : engine_syms.mouse_button_up,
                 1, &arg);
        }
        break;
    case SDL_MOUSEWHEEL:
        if (vm && e.wheel.which != SDL_TOUCH_MOUSEID) {
            mrb_value argv[3] = {int_value(mrb, e.wheel.x), int_value(mrb, e.wheel.y),
                                 mrb_bool_value(e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)};
            call(gs, engine_syms.mouse_wheel, 3, argv);
        }
        break;
    case SDL_JOYAXISMOTION:
        if (vm) {
            call_int3(gs, engine_syms.rawjoystick_axis, e.jaxis.which, e.jaxis.axis, e.jaxis.value);
        }
        break;
    case SDL_JOYHATMOTION:
        if (vm) {
            call_int3(gs, engine_syms.rawjoystick_hat, e.jhat.which, e.jhat.hat, e.jhat.value);
        }
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (vm) {
            // Pressed or released is taken from the event's state field, not from its type.
            mrb_value argv[3] = {int_value(mrb, e.jbutton.which), int_value(mrb, e.jbutton.button),
                                 mrb_bool_value(e.jbutton.state == SDL_PRESSED)};
            call(gs, engine_syms.rawjoystick_button, 3, argv);
        }
        break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        // Forwarded without a runtime check, unlike the raw joystick input above.
        controllers_device_event(gs, &e);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        finger_event(rc, e.tfinger, e.type, gs);
        break;
    default:
        break;
    }
}

void cbridge_dispatch_event(render_shared *rc, const SDL_Event *event, game_state *gs)
{
    if (!event || !gs) {
        return;
    }
    // Values made for the calls are held in the GC arena. Restoring the index after each event
    // lets them be collected, instead of piling up over a long batch.
    int ai = gs->mrb ? mrb_gc_arena_save(gs->mrb) : 0;
    dispatch(rc, *event, gs);
    if (gs->mrb) {
        mrb_gc_arena_restore(gs->mrb, ai);
    }
}
