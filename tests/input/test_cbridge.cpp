// Typed input dispatch through the real path: SDL events packed into event
// batches as the render thread writes them, delivered by the event bridge
// on this thread with a booted VM, and args.inputs read back in Ruby.

#include "support/event_batch_test.h"
#include "support/game_dir_test.h"
#include "support/render_view_test.h"
#include "support/vm_fixture.h"

#include "base/log.h"
#include "host/simulation.h"
#include "host/vm_boot.h"
#include "input/cbridge.h"
#include "input/events.h"
#include "render/render_context.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Window events with this id count as the engine's own; the focus test uses WINDOW_ID + 1 for a
// window that is not.
enum { WINDOW_ID = 7 };

// The base fixture supplies the render context and the batch delivery, and this class fills in
// what the dispatch reads from the context. Tests build events with the helpers below, hand them
// to deliver in one batch, and then read both the native state and args.inputs.
class CBridge : public EventBatchTest {
protected:
    void SetUp() override
    {
        EventBatchTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a context that may not be set up.
        ASSERT_FALSE(HasFatalFailure());
        // The fields the dispatch reads besides the queue: window, scale and
        // sizes.
        rc_->window_id = WINDOW_ID;
        rc_->hd_scale = 1.0f;
        rc_->native_w = 1280;
        rc_->native_h = 720;
        // Both focus flags start at 1, so that a loss of focus is visible as a change.
        SDL_AtomicSet(&rc_->keyboard_focus, 1);
        SDL_AtomicSet(&rc_->mouse_focus, 1);
    }
};

// The key code and the scancode are separate arguments, so a test can imitate a layout where a
// letter sits on another key. The pressed state follows from the event type.
SDL_Event key(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod)
{
    SDL_Event e = event_of(type);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event text_input(const char *s)
{
    SDL_Event e = event_of(SDL_TEXTINPUT);
    // strncpy fills the rest of the array with zeros. A string as long as the array would get no
    // terminator, so the text test builds that case by hand.
    strncpy(e.text.text, s, sizeof e.text.text);
    return e;
}

// A `which` of 0 stands for a real mouse in these tests; SDL_TOUCH_MOUSEID marks motion that SDL
// made up from a touch.
SDL_Event motion(Uint32 which, Sint32 x, Sint32 y, Sint32 xrel, Sint32 yrel)
{
    SDL_Event e = event_of(SDL_MOUSEMOTION);
    e.motion.which = which;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    return e;
}

SDL_Event mouse_button(Uint32 type, Uint32 which, Uint8 b)
{
    SDL_Event e = event_of(type);
    e.button.which = which;
    e.button.button = b;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

// The direction says whether the platform reports flipped scrolling; the amounts are passed on as
// given.
SDL_Event wheel(Uint32 which, Sint32 x, Sint32 y, Uint32 direction)
{
    SDL_Event e = event_of(SDL_MOUSEWHEEL);
    e.wheel.which = which;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    return e;
}

SDL_Event window(Uint32 id, Uint8 what)
{
    SDL_Event e = event_of(SDL_WINDOWEVENT);
    e.window.windowID = id;
    e.window.event = what;
    return e;
}

// SDL gives finger positions as fractions of the window from 0 to 1, not in pixels.
SDL_Event finger(Uint32 type, SDL_TouchID touch, SDL_FingerID id, float x, float y)
{
    SDL_Event e = event_of(type);
    e.tfinger.touchId = touch;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

} // namespace

TEST_F(CBridge, KeysReachTheKeyboardByKeyCodeAndScancode)
{
    RubyVm vm(game_.path().c_str());
    // The "1" is sent with only the shift modifier set and no key event for shift itself. The
    // keyboard must still report one, exclamation_point and shift.
    deliver({key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_Q, KMOD_NONE), key(SDL_KEYDOWN, SDLK_1, SDL_SCANCODE_1, KMOD_LSHIFT),
             key(SDL_KEYDOWN, SDLK_F5, SDL_SCANCODE_F5, KMOD_NONE)});
    // The F5 code in the list is its scancode with SDL's bit 30 set: 1073741824 + 62 = 1073741886.
    // The other two are the plain characters, 97 for "a" and 49 for "1".
    expect_ruby(vm, {
                        // "a" on a layout where it sits on the q key: the scancode names the place.
                        {"d = $args.inputs.keyboard.key_down; [d.a, d.q, d.a_scancode, d.w_scancode]", "[-1, nil, nil, nil]"},
                        {"d = $args.inputs.keyboard.key_down; [d.exclamation_point, d.one, d.shift, d.f5]",
                         "[-1, -1, -1, -1]"},
                        {"$args.inputs.keyboard.key_down.keycodes", "{97=>-1, 49=>-1, 1073741886=>-1}"},
                        {"$args.events[:raw].map { |e| e[:type] }", "[:key_down, :key_down, :key_down]"},
                    });
    // For W the code and the scancode agree, so both names answer, while the release of "a"
    // carries its character and code into key_up.
    deliver({key(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W, KMOD_NONE), key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_Q, KMOD_NONE)});
    expect_ruby(vm, {
                        {"d = $args.inputs.keyboard.key_down; [d.w, d.w_scancode]", "[-1, -1]"},
                        {"u = $args.inputs.keyboard.key_up; [u.a, u.raw_key, u.char]", "[-1, 97, \"a\"]"},
                        {"$args.inputs.last_active", ":keyboard"},
                    });
}

TEST_F(CBridge, TextArrivesAsTyped)
{
    RubyVm vm(game_.path().c_str());
    SDL_Event full = event_of(SDL_TEXTINPUT);
    // Fills all 32 bytes and leaves no terminator, so the reader must stop at the end of the
    // array.
    memset(full.text.text, 'x', sizeof full.text.text);
    deliver({text_input("h\xc3\xa9"), text_input(""), full});
    // Sizes are in bytes: "h" takes one and the accented letter two, which makes 3. The empty text
    // still arrives as an entry of its own.
    expect_ruby(vm, {{"$args.inputs.text.map(&:size)", "[3, 0, 32]"}, {"$args.inputs.text[0]", "\"h\\xc3\\xa9\""}});
}

TEST_F(CBridge, MousePositionGoesThroughTheScaleAndLetterboxToGameCoordinates)
{
    RubyVm vm(game_.path().c_str());
    // The e fields are the window position the event carries; x and y are the logical position
    // expected from it.
    struct Case {
        float scale;
        int lx, ly;
        int ex, ey;
        int x, y;
    };
    // y is 1-based from the top, then turned up by the grid (720 - y).
    const std::vector<Case> cases = {
        {1.0f, 0, 0, 0, 0, 0, 1},         {1.0f, 0, 0, 1279, 719, 1279, 720},
        {2.0f, 40, 30, 140, 90, 50, 31},  {2.0f, 40, 30, 41, 31, 0, 1},
        {1.5f, 0, 96, 100, 96, 66, 1},    {1.0f, 0, 96, 10, 20, 10, -75},
    };
    // Worked through for scale 2 and letterbox 40, 30: x is (140 - 40) / 2 = 50 and y is (90 - 30)
    // / 2 + 1 = 31, which Ruby sees as 720 - 31 = 689. Fractions are dropped, as 100 / 1.5 gives
    // 66. A position inside the bars is not clamped: 20 - 96 + 1 = -75.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ex) + "," + std::to_string(c.ey));
        ScopedRenderView view;
        view.view.hd_scale = c.scale;
        view.view.letterbox_x = c.lx;
        view.view.letterbox_y = c.ly;
        view.apply();
        int x = 0, y = 0;
        // The conversion is checked by itself first and then through a delivered event, so a
        // failure shows which of the two is wrong.
        cbridge_mouse_to_logical(render_view_current(), c.ex, c.ey, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        deliver({motion(0, c.ex, c.ey, 2, 3)});
        EXPECT_EQ(vm.eval("[$args.inputs.mouse.x, $args.inputs.mouse.y]"),
                  "[" + std::to_string(c.x) + ", " + std::to_string(720 - c.y) + "]");
        cbridge_mouse_state last = cbridge_last_mouse();
        EXPECT_EQ(last.x, c.x);
        EXPECT_EQ(last.y, c.y);
        // The relative motion stays 2 and 3 at every scale, so only the position is converted.
        EXPECT_EQ(last.xrel, 2);
        EXPECT_EQ(last.yrel, 3);
    }
}

TEST_F(CBridge, ButtonsAndWheelFromTouchGiveRawHashesButNoTypedCalls)
{
    RubyVm vm(game_.path().c_str());
    // The first motion comes from the real mouse and sets 300, 200, which Ruby sees as y = 720 -
    // 201 = 519. The three touch events after it must not move the pointer, press a button or turn
    // the wheel.
    deliver({motion(0, 300, 200, 0, 0), motion(SDL_TOUCH_MOUSEID, 10, 10, 1, 1),
             mouse_button(SDL_MOUSEBUTTONDOWN, SDL_TOUCH_MOUSEID, SDL_BUTTON_LEFT),
             wheel(SDL_TOUCH_MOUSEID, 0, 4, SDL_MOUSEWHEEL_NORMAL)});
    // All four events are in the raw list, so the touch ones are held back from the typed calls
    // only.
    expect_ruby(vm, {
                        {"m = $args.inputs.mouse; [m.x, m.y, m.click, m.wheel, m.button_bits]", "[300, 519, nil, nil, 0]"},
                        {"$args.events[:raw].size", "4"},
                    });
    cbridge_mouse_state last = cbridge_last_mouse();
    EXPECT_EQ(last.x, 300);
    // X2 is pressed and released within the batch, which leaves just the left button in
    // button_bits. The two wheel events add up: x is 0 - 2 = -2 and y is 1 + 1 = 2, so the flipped
    // direction does not turn the amounts round.
    deliver({mouse_button(SDL_MOUSEBUTTONDOWN, 0, SDL_BUTTON_LEFT), mouse_button(SDL_MOUSEBUTTONDOWN, 0, SDL_BUTTON_X2),
             mouse_button(SDL_MOUSEBUTTONUP, 0, SDL_BUTTON_X2), wheel(0, 0, 1, SDL_MOUSEWHEEL_NORMAL),
             wheel(0, -2, 1, SDL_MOUSEWHEEL_FLIPPED)});
    expect_ruby(vm, {
                        {"m = $args.inputs.mouse; [m.click.point, m.button_bits, m.buttons.x2.up.x]",
                         "[{:x=>300, :y=>519, :w=>0, :h=>0}, 1, 300]"},
                        {"$args.inputs.mouse.wheel.values_at(:x, :y, :inverted)", "[-2, 2, false]"},
                    });
}

TEST_F(CBridge, FocusFollowsOnlyTheEnginesWindow)
{
    RubyVm vm(game_.path().c_str());
    // A loss of focus in another window must leave the native flags at 1.
    deliver({window(WINDOW_ID + 1, SDL_WINDOWEVENT_FOCUS_LOST), window(WINDOW_ID + 1, SDL_WINDOWEVENT_LEAVE)});
    EXPECT_EQ(SDL_AtomicGet(&rc_->keyboard_focus), 1);
    EXPECT_EQ(SDL_AtomicGet(&rc_->mouse_focus), 1);
    // Ruby's own focus values start out false, while the fixture set the native ones to 1, so the
    // two sides differ until the first event for the engine's window.
    EXPECT_EQ(vm.eval("[$args.inputs.keyboard.has_focus, $args.inputs.mouse.has_focus]"), "[false, false]");
    struct Step {
        Uint8 event;
        int keyboard, mouse;
        const char *ruby;
    };
    // The steps build on each other, so their order matters. Gained and lost change just the
    // keyboard, enter and leave just the mouse, and a move of the window changes neither.
    const std::vector<Step> steps = {
        {SDL_WINDOWEVENT_FOCUS_GAINED, 1, 1, "[true, false]"}, {SDL_WINDOWEVENT_ENTER, 1, 1, "[true, true]"},
        {SDL_WINDOWEVENT_FOCUS_LOST, 0, 1, "[false, true]"},   {SDL_WINDOWEVENT_LEAVE, 0, 0, "[false, false]"},
        {SDL_WINDOWEVENT_MOVED, 0, 0, "[false, false]"},       {SDL_WINDOWEVENT_ENTER, 0, 1, "[false, true]"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(static_cast<int>(s.event));
        // Each step is a batch of its own, so the state can be read after every single event.
        deliver({window(WINDOW_ID, s.event)});
        EXPECT_EQ(SDL_AtomicGet(&rc_->keyboard_focus), s.keyboard);
        EXPECT_EQ(SDL_AtomicGet(&rc_->mouse_focus), s.mouse);
        EXPECT_EQ(vm.eval("[$args.inputs.keyboard.has_focus, $args.inputs.mouse.has_focus]"), s.ruby);
    }
}

TEST_F(CBridge, FingersGetSerialsAndTheMouseTouchIsIgnored)
{
    RubyVm vm(game_.path().c_str());
    // The middle finger is one SDL made up from the mouse. It is dropped before it gets a serial,
    // so finger 101 receives 2 and not 3.
    deliver({finger(SDL_FINGERDOWN, 1, 100, 0.25f, 0.5f), finger(SDL_FINGERDOWN, SDL_MOUSE_TOUCHID, 5, 0.1f, 0.1f),
             finger(SDL_FINGERDOWN, 1, 101, 0.75f, 0.25f)});
    EXPECT_EQ(cbridge_touch_count(), 2);
    ASSERT_NE(cbridge_find_touch(1, 100), nullptr);
    EXPECT_EQ(cbridge_find_touch(1, 100)->serial, 1);
    EXPECT_EQ(cbridge_find_touch(1, 101)->serial, 2);
    EXPECT_EQ(cbridge_find_touch(SDL_MOUSE_TOUCHID, 5), nullptr);
    // Newest first.
    EXPECT_EQ(cbridge_touch_points()->serial, 2);
    // Positions are scaled to the 1280 by 720 grid with y turned up: 0.75 * 1280 = 960 and 720 -
    // 0.25 * 720 = 540. Fingers do not get the extra 1 that mouse positions have.
    expect_ruby(vm, {
                        {"$args.inputs.touch.keys", "[1, 2]"},
                        {"t = $args.inputs.touch[1]; [t.x, t.y, t.touch_order]", "[320, 360, 0]"},
                        {"t = $args.inputs.touch[2]; [t.x, t.y, t.touch_order]", "[960, 540, 1]"},
                        {"$args.inputs.finger_two.equal?($args.inputs.touch[2])", "true"},
                        // The first finger pressed the left button.
                        {"$args.inputs.mouse.button_left", "true"},
                    });
    // Motion of the unknown finger 999 and the second release of finger 100 must both do nothing,
    // so one touch remains and not none.
    deliver({finger(SDL_FINGERMOTION, 1, 100, 0.5f, 0.5f), finger(SDL_FINGERMOTION, 1, 999, 0.5f, 0.5f),
             finger(SDL_FINGERUP, 1, 100, 0.5f, 0.5f), finger(SDL_FINGERUP, 1, 100, 0.5f, 0.5f)});
    EXPECT_EQ(cbridge_touch_count(), 1);
    // The remaining finger keeps its serial and does not move up to become finger_one.
    expect_ruby(vm, {
                        {"$args.inputs.touch.keys", "[2]"},
                        {"$args.inputs.finger_one", "nil"},
                    });
    // With the last finger gone, the left button that the first finger pressed must be up as well.
    deliver({finger(SDL_FINGERUP, 1, 101, 0.0f, 0.0f)});
    EXPECT_EQ(cbridge_touch_count(), 0);
    EXPECT_EQ(vm.eval("[$args.inputs.touch.size, $args.inputs.mouse.button_left]"), "[0, false]");
    // A negative counter starts again at 1.
    cbridge_touch_serial_set(-5);
    // The counter was set to -5, yet the new touch gets 1, so serials are kept positive.
    deliver({finger(SDL_FINGERDOWN, 2, 1, 0.0f, 0.0f)});
    EXPECT_EQ(cbridge_touch_points()->serial, 1);
}

TEST_F(CBridge, RawJoysticksGoToTheControllerConfiguration)
{
    RubyVm vm(game_.path().c_str());
    // Replaces the three handlers with ones that record their arguments, so the test sees exactly
    // what is passed. The closing nil gives the eval a plain result to compare.
    ASSERT_EQ(vm.eval("$seen = []\n"
                      "class FWX::Controller::Config\n"
                      "  def rawjoystick_axis(*a); $seen << [:axis, *a]; end\n"
                      "  def rawjoystick_hat(*a); $seen << [:hat, *a]; end\n"
                      "  def rawjoystick_button(*a); $seen << [:button, *a]; end\n"
                      "end\nnil"),
              "nil");
    SDL_Event axis = event_of(SDL_JOYAXISMOTION);
    axis.jaxis.which = 3;
    axis.jaxis.axis = 1;
    axis.jaxis.value = -32768;
    SDL_Event hat = event_of(SDL_JOYHATMOTION);
    hat.jhat.which = 3;
    hat.jhat.hat = 0;
    // The hat value is a set of bits, and left (8) with up (1) arrives in Ruby as 9.
    hat.jhat.value = SDL_HAT_LEFTUP;
    SDL_Event down = event_of(SDL_JOYBUTTONDOWN);
    down.jbutton.which = 4;
    down.jbutton.button = 2;
    down.jbutton.state = SDL_PRESSED;
    // Copied from the press, so only the type and the state differ between the two events.
    SDL_Event up = down;
    up.type = SDL_JOYBUTTONUP;
    up.jbutton.state = SDL_RELEASED;
    deliver({axis, hat, down, up});
    // Values pass through unscaled, the button state turns into true or false, and the calls come
    // in the order of the batch even across two joysticks.
    EXPECT_EQ(vm.eval("$seen"), "[[:axis, 3, 1, -32768], [:hat, 3, 0, 9], [:button, 4, 2, true], [:button, 4, 2, false]]");
}

TEST_F(CBridge, QuitSetsTheQuitSlotEvenWithoutAVm)
{
    {
        RubyVm vm(game_.path().c_str());
        deliver({event_of(SDL_QUIT)});
        EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 1);
        // Quit has no typed entry among the raw events; it shows up as :unknown and takes effect
        // through the slot.
        EXPECT_EQ(vm.eval("$args.events[:raw].map { |e| e[:type] }"), "[:unknown]");
    }
    vm_boot_close();
    // The slot is still 1 from the first part, so without this reset the check below would pass
    // even if the event were ignored.
    game.controller_key_states[0][EVENTS_QUIT_SLOT] = 0;
    // Without a VM the native side must still follow the events: the quit slot, the focus flag and
    // the list of touches are all updated.
    deliver({event_of(SDL_QUIT), window(WINDOW_ID, SDL_WINDOWEVENT_FOCUS_LOST), finger(SDL_FINGERDOWN, 1, 1, 0, 0)});
    EXPECT_EQ(game.controller_key_states[0][EVENTS_QUIT_SLOT], 1);
    EXPECT_EQ(SDL_AtomicGet(&rc_->keyboard_focus), 0);
    EXPECT_EQ(cbridge_touch_count(), 1);
}

TEST_F(CBridge, ARaisingHandlerIsLoggedAndTheNextEventsStillArrive)
{
    RubyVm vm(game_.path().c_str());
    // The replacement handler refuses just "boom", so the texts before and after it show whether
    // the batch goes on.
    ASSERT_EQ(vm.eval("class FWX::Runtime\n"
                      "  def textinput(str, sender = false)\n"
                      "    raise ArgumentError, 'text refused' if str == 'boom'\n"
                      "    args.inputs.text << str\n"
                      "  end\n"
                      "end\nnil"),
              "nil");
    log_free_entries(log_take_entries());
    // The arena index must be the same after the batch. A handler call that left objects in the
    // arena, even one that raised, would keep them alive and let the arena grow with the events.
    int before = mrb_gc_arena_save(vm.mrb());
    deliver({text_input("one"), text_input("boom"), text_input("two")});
    EXPECT_EQ(mrb_gc_arena_save(vm.mrb()), before);
    EXPECT_EQ(vm.eval("$args.inputs.text"), "[\"one\", \"two\"]");
    bool logged = false;
    for (const std::string &m : take_log_messages()) {
        logged = logged || m.find("text refused") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(CBridge, WithoutAContextPositionsAreUnscaledAndWindowAndFingerEventsIgnored)
{
    RubyVm vm(game_.path().c_str());
    SDL_Event m = motion(0, 12, 34, 0, 0);
    // Dispatches directly with a null context, so there is no scale, window id or size to go by.
    cbridge_dispatch_event(nullptr, &m, &game);
    SDL_Event w = window(0, SDL_WINDOWEVENT_FOCUS_GAINED);
    cbridge_dispatch_event(nullptr, &w, &game);
    SDL_Event f = finger(SDL_FINGERDOWN, 1, 1, 0.5f, 0.5f);
    cbridge_dispatch_event(nullptr, &f, &game);
    // The mouse position is taken at scale 1: 34 becomes 35 counted from 1, and 720 - 35 = 685.
    // The focus and finger events leave no trace, since both depend on the context.
    expect_ruby(vm, {{"[$args.inputs.mouse.x, $args.inputs.mouse.y, $args.inputs.keyboard.has_focus, "
                      "$args.inputs.touch.size]",
                      "[12, 685, false, 0]"}});
}

TEST_F(CBridge, TheWindowSizeNoticeHandsTheRuntimeTheContextsSizesInOrder)
{
    {
        RubyVm vm(game_.path().c_str());
        // Kept as one string because it is evaluated twice, before the first notice, when every
        // value is nil, and after it.
        const char *const values = "[$fwx.orientation_w, $fwx.orientation_h, $fwx.window_w, $fwx.window_h, "
                                   "$fwx.allscreen_w_px, $fwx.allscreen_h_px, $fwx.allscreen_offset_x_px, "
                                   "$fwx.allscreen_offset_y_px, $fwx.native_scale, $fwx.texture_scale_enum, "
                                   "$fwx.render_scale, $fwx.high_dpi_scale]";
        EXPECT_EQ(vm.eval(values), "[nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil]");
        // Every field different, the floats exact in binary, published by
        // the main thread as a resize would.
        ScopedRenderView view;
        // A reference to the scoped view's own struct, so later changes go through it, but they
        // count only once they are published again.
        render_view &v = view.view;
        v.base_w = 1280;
        v.base_h = 720;
        v.window_w = 1000;
        v.window_h = 600;
        v.native_w = 2000;
        v.native_h = 1200;
        v.letterbox_x = 40;
        v.letterbox_y = 3;
        v.unsnapped_scale = 1.5625f;
        v.scale_percent = 150;
        v.hd_scale = 1.5f;
        v.pixel_density = 2.0f;
        // The vertical letterbox of 3 is not what centring would give, (1200 - 720 * 1.5) / 2 =
        // 60. The notice has to hand over the published values and not work them out again.
        render_view_publish(&v);
        // As with the input events, the notice must leave the arena index where it was.
        int before = mrb_gc_arena_save(vm.mrb());
        notify_window_size_changed(rc_);
        EXPECT_EQ(mrb_gc_arena_save(vm.mrb()), before);
        // The expected list follows the order of the names above, and since the values differ, two
        // swapped arguments would show. The base size is still landscape, so only the resize is
        // flagged, not a change of orientation.
        expect_ruby(vm, {
                            {values, "[1280, 720, 1000, 600, 2000, 1200, 40, 3, 1.5625, 150, 1.5, 2.0]"},
                            {"[$fwx.native_scale.class, $fwx.texture_scale_enum.class]", "[Float, Integer]"},
                            {"[$args.events[:resize_occurred], $args.events[:orientation_changed], $fwx.orientation]",
                             "[true, nil, :landscape]"},
                        });
        // A portrait base size turns the runtime.
        v.base_w = 720;
        v.base_h = 1280;
        render_view_publish(&v);
        notify_window_size_changed(rc_);
        // The new base size must reach the logical size and the grid as well, not just the
        // orientation name.
        expect_ruby(vm, {
                            {"[$fwx.orientation, $fwx.logical_width, $fwx.logical_height, $args.grid.w, $args.grid.h]",
                             "[:portrait, 720, 1280, 720, 1280]"},
                            {"[$args.events[:orientation_changed], $args.grid.orientation_changed]", "[true, true]"},
                        });
    }
    // Without a VM (or a context) there is no one to tell.
    vm_boot_close();
    // There is nothing to compare here; returning from both calls without a crash is the whole
    // check.
    notify_window_size_changed(rc_);
    notify_window_size_changed(nullptr);
}
