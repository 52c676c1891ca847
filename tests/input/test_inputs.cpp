// The input model through the real VM boot and the runtime's own tick
// chain: CBridge calls are made between native ticks as the event phase
// makes them, and a probe in the game's tick reads args.inputs as the game
// sees it.

#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// `step { calls }` makes the calls, runs one native tick and answers what
// the probe returned in the game's tick.
const char *const MAIN_RB = "$frames = []\n"
                            "$probe = nil\n"
                            "$t = 1000\n"
                            "def tick args\n"
                            "  $frames << ($probe ? $probe.call(args) : nil)\n"
                            "end\n";

// The clock goes up by 16 so that each native tick gets a later time than the last. $frames is
// emptied first: if the runtime refuses the tick and the game does not run, step answers nil and
// not the frame of an earlier tick.
const char *const HELPERS = "def step\n"
                            "  yield if block_given?\n"
                            "  $t += 16\n"
                            "  $frames.clear\n"
                            "  $fwx.__sdl_tick__($t)\n"
                            "  $frames.last\n"
                            "end\n"
                            "def kb; $args.inputs.keyboard; end\n"
                            "def mouse; $args.inputs.mouse; end\n"
                            "nil";

// Boots one VM per test on a game whose tick only runs the probe, and leaves it just before tick
// 0. Tests then alternate between bridge calls and native ticks, so the tick numbers in their
// expected rows count the steps taken since SetUp.
class Inputs : public GameDirTest {
protected:
    void SetUp() override
    {
        GameDirTest::SetUp();
        // The main file has to be in place before the VM starts, because the game is loaded from
        // that directory by the second native tick below.
        put_main(MAIN_RB);
        ASSERT_FALSE(HasFatalFailure());
        vm_ = new RubyVm(game_.path().c_str());
        // The first call is refused, the second loads and boots the game.
        ASSERT_EQ(vm_->eval("$fwx.__sdl_tick__(1000); $fwx.__sdl_tick__(1016); $fwx.load_status"), ":ready");
        // Loading the game ran its main file, which set $t to 1000, but the last native tick was
        // given 1016. The clock is set to match, so the first step passes 1032.
        ASSERT_EQ(vm_->eval("$t = 1016\n" + std::string(HELPERS)), "nil");
        // The tick that loads the game does not run its tick method. The count is still -1, so the
        // first step is tick 0 and a key press made for it is stamped -1.
        ASSERT_EQ(vm_->eval("Kernel.tick_count"), "-1");
    }
    void TearDown() override
    {
        // The VM goes before the base class tears down the game directory it was started on.
        delete vm_;
        GameDirTest::TearDown();
    }
    RubyVm &vm() { return *vm_; }

    // Null until SetUp gets that far, so the delete in TearDown does nothing when SetUp returned
    // early.
    RubyVm *vm_ = nullptr;
};

// Shared by the keyboard cases: what the game sees of "a".
const char *const PROBE_A = "$probe = ->(a) { k = a.inputs.keyboard\n"
                            "  [Kernel.tick_count, k.key_down.a, k.key_held.a, k.key_up.a] }; nil";

} // namespace

// A press is stamped with the count at the time of the call, one less than the tick that sees it.
// When it turns into a hold it gets the count of that tick: pressed at -1, seen down in tick 0,
// held with 0 from tick 1. The release called before tick 3 is stamped 2 in the same way. The
// platform's repeat in tick 2 changes nothing, so the hold keeps its 0.
TEST_F(Inputs, AKeyIsDownOneTickHeldFromTheNextUpWhenReleasedThenCleared)
{
    ASSERT_EQ(vm().eval(PROBE_A), "nil");
    expect_ruby(vm(), {
                          // Pressed before tick 0 (stamped with the tick count then, -1).
                          {"step { $fwx.key_down_raw(97, 0); $fwx.scancode_down_raw(4, 0) }", "[0, -1, nil, nil]"},
                          {"step", "[1, nil, 0, nil]"},
                          // A platform key repeat does not make it down again.
                          {"step { $fwx.key_down_raw(97, 0) }", "[2, nil, 0, nil]"},
                          {"kb.key_repeat.a", "nil"},
                          {"step { $fwx.key_up_raw(97, 0); $fwx.scancode_up_raw(4, 0) }", "[3, nil, nil, 2]"},
                          {"step", "[4, nil, nil, nil]"},
                          {"kb.key_held.a_scancode", "nil"},
                          {"kb.key_held.keycodes", "{}"},
                      });
}

// A tap quicker than a tick: pressed and released between two ticks. The
// calls come in the order the event bridge makes them for the platform's
// key events.
const char *const TAPS = "def press(k, s, m = 0); $fwx.key_down_raw(k, m); $fwx.scancode_down_raw(s, m); end\n"
                         "def release(k, s, m = 0); $fwx.key_up_raw(k, m); $fwx.scancode_up_raw(s, m); end\n"
                         "def tap(k = 97, s = 4, m = 0); press(k, s, m); release(k, s, m); end\n"
                         "$probe = ->(a) { k = a.inputs.keyboard\n"
                         "  [Kernel.tick_count, k.key_down.truthy_keys, k.key_held.truthy_keys, "
                         "k.key_up.truthy_keys] }; nil";

// A press and its release made between the same two ticks would cancel out before the game saw
// either. So the press shows in the coming tick and the release waits one more, with its stamp
// moved on as if it had been called then.
TEST_F(Inputs, ATapWithinOneTickIsDownInThatTickAndUpInTheNext)
{
    ASSERT_EQ(vm().eval(TAPS), "nil");
    // The key code hashes are copied with dup so that the frame keeps what the game saw, even if
    // the keyboard changes them before step returns.
    ASSERT_EQ(vm().eval("$codes = ->(a) { k = a.inputs.keyboard\n"
                        "  [k.key_down.keycodes.dup, k.key_held.keycodes.dup, k.key_up.keycodes.dup, k.key_up.raw_key, "
                        "k.key_up.char, k.key_up.a] }; nil"),
              "nil");
    // Tapped for tick 3, the code reads {97=>2} in key_down and {97=>3} in key_up one tick later.
    // Unlike the named states, a held key code keeps the stamp of its press: 5 in both tick 6 and
    // tick 7. The parallel assignment swaps the probes in one go, and the last row puts the first
    // one back.
    expect_ruby(vm(), {
                          {"step { tap }", "[0, [:a, :a_scancode], [], []]"},
                          // Up in the next tick, stamped as a release arriving then; never held.
                          {"step", "[1, [], [], [:a, :a_scancode]]"},
                          {"step", "[2, [], [], []]"},
                          // The key codes, char and raw key of the release wait with it.
                          {"$probe, $saved = $codes, $probe; step { tap }", "[{97=>2}, {}, {}, nil, nil, nil]"},
                          {"step", "[{}, {}, {97=>3}, 97, \"a\", 3]"},
                          {"step", "[{}, {}, {}, nil, nil, nil]"},
                          // A press held over ticks is as before: the release comes in its own tick.
                          {"step { press(97, 4) }", "[{97=>5}, {}, {}, nil, nil, nil]"},
                          {"step", "[{}, {97=>5}, {}, nil, nil, nil]"},
                          {"step { release(97, 4) }", "[{}, {}, {97=>7}, 97, \"a\", 7]"},
                          {"$probe = $saved; step", "[9, [], [], []]"},
                      });
}

// A key has one down state and one waiting release, which decides how taps combine. Taps in
// neighbouring ticks overlap, so tick 1 shows the second press beside the first release.
TEST_F(Inputs, TapsInARowAndPressesAgainAfterATap)
{
    ASSERT_EQ(vm().eval(TAPS), "nil");
    // Two taps for tick 4 fold into one press and one release. In the tick 6 case the new press
    // cancels the waiting release: tick 7 shows the key held and not up, and the key goes up only
    // with the real release before tick 9.
    expect_ruby(vm(), {
                          // A tap in each of two ticks: the second's press and the
                          // first's release are seen together, its release next.
                          {"step { tap }", "[0, [:a, :a_scancode], [], []]"},
                          {"step { tap }", "[1, [:a, :a_scancode], [], [:a, :a_scancode]]"},
                          {"step", "[2, [], [], [:a, :a_scancode]]"},
                          {"step", "[3, [], [], []]"},
                          // Two taps in one tick are one press and one release.
                          {"step { tap; tap }", "[4, [:a, :a_scancode], [], []]"},
                          {"step", "[5, [], [], [:a, :a_scancode]]"},
                          // Tapped, then pressed again and kept down: down, then held
                          // until its real release.
                          {"step { tap; press(97, 4) }", "[6, [:a, :a_scancode], [], []]"},
                          {"step", "[7, [], [:a, :a_scancode], []]"},
                          {"step", "[8, [], [:a, :a_scancode], []]"},
                          {"step { release(97, 4) }", "[9, [], [], [:a, :a_scancode]]"},
                          {"step", "[10, [], [], []]"},
                          {"kb.key_held.keycodes", "{}"},
                      });
}

// A held key let go of and pressed again between two ticks (a loaded
// machine brings both in one batch) is pressed again: down in that tick,
// held from the next, never lost as a repeat of the old press.
TEST_F(Inputs, AHeldKeyReleasedAndPressedAgainBetweenTwoTicksIsPressedAgain)
{
    ASSERT_EQ(vm().eval(TAPS), "nil");
    // After the release and new press before tick 2 the held code carries stamp 1, that of the
    // second press, not the -1 of the first. In the chord rows ctrl_s is true only in a tick where
    // S goes down, so it is false while S stays held and true again after S is let go of and
    // pressed. The last row reads the keyboard after the native tick, when the key that was down
    // in it has already moved to key_held.
    expect_ruby(vm(), {
                          {"step { press(97, 4) }", "[0, [:a, :a_scancode], [], []]"},
                          {"step", "[1, [], [:a, :a_scancode], []]"},
                          {"step { release(97, 4); press(97, 4) }", "[2, [:a, :a_scancode], [], []]"},
                          {"step", "[3, [], [:a, :a_scancode], []]"},
                          {"kb.key_held.keycodes", "{97=>1}"},
                          {"step { release(97, 4) }", "[4, [], [], [:a, :a_scancode]]"},
                          {"step", "[5, [], [], []]"},
                          // Let go of, pressed and let go of again: a tap.
                          {"step { press(97, 4) }", "[6, [:a, :a_scancode], [], []]"},
                          {"step", "[7, [], [:a, :a_scancode], []]"},
                          {"step { release(97, 4); tap }", "[8, [:a, :a_scancode], [], []]"},
                          {"step", "[9, [], [], [:a, :a_scancode]]"},
                          {"step", "[10, [], [], []]"},
                          // With Ctrl held, a chord each time.
                          {"$probe = ->(a) { a.inputs.keyboard.ctrl_s }; step { press(1073742048, 224, 64) }", "false"},
                          {"step { press(115, 22, 64) }", "true"},
                          {"step", "false"},
                          {"step { release(115, 22, 64); press(115, 22, 64) }", "true"},
                          {"kb.key_held.keycodes.keys.sort", "[115, 1073742048]"},
                      });
}

// The release is held back only for a key whose press is new since the last tick. A key that was
// already held goes up at once, even when a platform repeat came just before the release.
TEST_F(Inputs, TapsBesideHeldKeysAndModifiers)
{
    ASSERT_EQ(vm().eval(TAPS), "nil");
    // The key code 49 with shift gives both :one and :exclamation_point, and both must go up
    // together or one name would stay stuck. D shows the repeat case: pressed for tick 4, held in
    // 5, then repeat and release before 6 make it up in tick 6. In the last rows Control is
    // pressed and stays held while the tap inside it is down in tick 8 and up in tick 9.
    expect_ruby(vm(), {
                          // Shift held, "1" tapped: its shifted and unshifted names
                          // are down, then up; shift stays held.
                          {"step { press(1073742049, 225, 1) }", "[0, [:shift, :shift_left], [], []]"},
                          {"step { tap(49, 30, 1) }", "[1, [:one, :exclamation_point], [:shift, :shift_left], []]"},
                          {"step", "[2, [], [:shift, :shift_left], [:one, :exclamation_point]]"},
                          {"step { release(1073742049, 225) }", "[3, [], [], [:shift, :shift_left]]"},
                          // A held key released in the same tick as its platform
                          // repeat is up at once, as any release of a held key.
                          {"step { press(100, 7) }", "[4, [:d, :d_scancode], [], []]"},
                          {"step { press(100, 7) }", "[5, [], [:d, :d_scancode], []]"},
                          {"step { press(100, 7); release(100, 7) }", "[6, [], [], [:d, :d_scancode]]"},
                          {"step", "[7, [], [], []]"},
                          {"kb.key_held.keycodes", "{}"},
                          // Control pressed and "a" tapped within it in one tick.
                          {"step { press(1073742048, 224, 0x40); tap(97, 4, 0x40) }",
                           "[8, [:a, :control, :control_left, :a_scancode], [], []]"},
                          {"step", "[9, [], [:control, :control_left], [:a, :a_scancode]]"},
                          {"step { release(1073742048, 224) }", "[10, [], [], [:control, :control_left]]"},
                      });
}

// The waiting release must go with the keyboard state it belongs to. Otherwise the game would see
// a key go up that, after the clear, it never saw go down. Both ways of dropping the state are
// tried: clearing the inputs and putting a new keyboard in place.
TEST_F(Inputs, ClearingTheKeyboardForgetsAWaitingRelease)
{
    ASSERT_EQ(vm().eval(TAPS), "nil");
    expect_ruby(vm(), {
                          {"step { tap }", "[0, [:a, :a_scancode], [], []]"},
                          {"$args.inputs.clear; step", "[1, [], [], []]"},
                          {"step { tap }", "[2, [:a, :a_scancode], [], []]"},
                          {"$args.inputs.keyboard = FWX::Keyboard.new; step", "[3, [], [], []]"},
                      });
}

TEST_F(Inputs, AWindowSizeNoticeIsKeptOnTheRuntimeAndTurnsItWithTheOrientation)
{
    // The notice helper passes twelve arguments and makes the pixel size twice the window size, so
    // a 1000 by 500 window must be stored as 2000 by 1000 pixels. The layout's reset is replaced
    // on that one object by a counter. The comparison with true turns a missing orientation flag
    // into false.
    ASSERT_EQ(vm().eval("$probe = ->(a) { e = a.events\n"
                        "  [e[:resize_occurred], e[:orientation_changed] == true, $fwx.orientation, a.grid.w, a.grid.h, "
                        "$fwx.window_w, $fwx.render_scale] }\n"
                        "def notice(w, h, ww = 1280, wh = 720); "
                        "$fwx.windowevent_size_changed(w, h, ww, wh, ww * 2, wh * 2, 4, 6, 1.25, 200, 1.0, 2.0); end\n"
                        "$resets = 0\n"
                        "def $layout.reset; $resets += 1; end; nil"),
              "nil");
    // The resize flag lasts one tick, while sizes and scales stay until the next notice. The
    // orientation counts as changed only when it differs from the one before: the second portrait
    // notice resizes the window but leaves that flag false. Each of the four notices resets the
    // layout once, changed or not, hence 1 after the first and 4 at the end. A call with two
    // arguments is refused with an ArgumentError.
    expect_ruby(vm(), {
                          // A resize: the events say so for one tick, the values stay.
                          {"step { notice(1280, 720, 1000, 500) }", "[true, false, :landscape, 1280, 720, 1000, 1.0]"},
                          {"[$fwx.orientation_w, $fwx.orientation_h, $fwx.window_h, $fwx.allscreen_w_px, "
                           "$fwx.allscreen_h_px, $fwx.allscreen_offset_x_px, $fwx.allscreen_offset_y_px, "
                           "$fwx.native_scale, $fwx.texture_scale_enum, $fwx.high_dpi_scale]",
                           "[1280, 720, 500, 2000, 1000, 4, 6, 1.25, 200, 2.0]"},
                          {"step", "[false, false, :landscape, 1280, 720, 1000, 1.0]"},
                          {"$resets", "1"},
                          // A portrait canvas swaps the orientation and the logical size once.
                          {"step { notice(720, 1280, 500, 700) }", "[true, true, :portrait, 720, 1280, 500, 1.0]"},
                          // The layout turns with the grid.
                          {"[$fwx.logical_width, $fwx.logical_height, $args.layout.serialize[:w]]", "[720, 1280, 720]"},
                          {"step { notice(720, 1280, 600, 800) }", "[true, false, :portrait, 720, 1280, 600, 1.0]"},
                          {"step { notice(1280, 720) }", "[true, true, :landscape, 1280, 720, 1280, 1.0]"},
                          {"step", "[false, false, :landscape, 1280, 720, 1280, 1.0]"},
                          {"$resets", "4"},
                          {"begin; $fwx.windowevent_size_changed(1280, 720); rescue ArgumentError => e; e.class; end",
                           "ArgumentError"},
                      });
}

TEST_F(Inputs, KeyStateQueriesAndTheKeyLists)
{
    // The plain reader k.a answers for a key that is down or held, while key_down? looks at the
    // down state alone. Reading both in one tick shows the stamp pass from one to the other.
    ASSERT_EQ(vm().eval("$probe = ->(a) { k = a.inputs.keyboard\n"
                        "  [k.key_down?(:a), k.key_down_or_held?(:a), k.key[:down], k.a, k.ctrl_a, k.shift_a] }; nil"),
              "nil");
    // In tick 1 key_down? is nil but k.a gives 0, the stamp of the hold. The names are told apart
    // by whether they are a key: control_left is one and gives its stamp 3, shift_left is one that
    // is not pressed and gives nil, and ctrl_left is read as Ctrl with Left and gives false.
    expect_ruby(vm(), {
                          {"step { $fwx.key_down_raw(97, 0) }", "[-1, -1, [:a], -1, false, false]"},
                          {"step", "[nil, 0, [], 0, false, false]"},
                          {"step { $fwx.key_up_raw(97, 0) }", "[nil, nil, [], nil, false, false]"},
                          // Control held, then a pressed.
                          {"step { $fwx.key_down_raw(1073742048, 0x40) }", "[nil, nil, [:control, :control_left], nil, false, false]"},
                          {"step { $fwx.key_down_raw(97, 0x40) }", "[3, 3, [:a], 3, true, false]"},
                          {"kb.key_held.char", "\"a\""},
                          // A modifier's own side name is that key, not a shortcut.
                          {"[kb.control_left, kb.ctrl_left, kb.shift_left]", "[3, false, nil]"},
                          {"kb.serialize.keys", "[:key_up, :key_held, :key_down, :has_focus]"},
                      });
}

// A chord counts by the modifiers that came with its key's press: Ctrl
// pressed one tick, S down and both released before the next, is Ctrl+S in
// that next tick (and in no later one); S pressed without the modifier bit
// is not, though Ctrl is held; and a key_down the game sets itself is read
// by the key states alone.
TEST_F(Inputs, AChordCountsByTheModifiersThatCameWithItsKeysPress)
{
    // Ctrl and control are two spellings of one chord, so the first two values go together. The
    // last value tells a tick in which S did not go down from one in which it did but the chord
    // failed.
    ASSERT_EQ(vm().eval("$probe = ->(a) { k = a.inputs.keyboard\n"
                        "  [k.ctrl_s, k.control_s, k.shift_s, k.alt_s, k.key_down.s ? true : false] }; nil"),
              "nil");
    // The row of a tick in which S is not down: no chord holds, whichever modifiers are pressed.
    const char *const none = "[false, false, false, false, false]";
    // Both keys are released before the tick, so the key states alone no longer show Ctrl; the
    // modifiers kept from the press of S do. 0x81 is 0x80 for right Ctrl plus 0x01 for left Shift,
    // so ctrl_s and shift_s are both true, and 0x100 is left Alt. When S comes with modifiers 0
    // the key states are asked instead, and with Ctrl held ctrl_s is still true. After kb.clear no
    // press modifiers may remain, or they would count for a later press.
    expect_ruby(vm(), {
                          {"step { $fwx.key_down_raw(1073742048, 0x40) }", none},
                          {"step { $fwx.key_down_raw(115, 0x40); $fwx.key_up_raw(115, 0x40); "
                           "$fwx.key_up_raw(1073742048, 0) }",
                           "[true, true, false, false, true]"},
                          {"step", none},
                          // Set by the game in a later tick, S brought no modifiers with it.
                          {"kb.key_down.s = 99; r = [kb.ctrl_s, kb.shift_s]; kb.key_down.clear_key(:s); r",
                           "[false, false]"},
                          // Right Ctrl and Shift with one press.
                          {"step { $fwx.key_down_raw(1073742052, 0x80); $fwx.key_down_raw(1073742049, 0x81) }", none},
                          {"step { $fwx.key_down_raw(115, 0x81); $fwx.key_up_raw(115, 0x81); "
                           "$fwx.key_up_raw(1073742052, 0x01); $fwx.key_up_raw(1073742049, 0) }",
                           "[true, true, true, false, true]"},
                          {"step", none},
                          {"step { $fwx.key_down_raw(1073742050, 0x100) }", none},
                          {"step { $fwx.key_down_raw(115, 0x100); $fwx.key_up_raw(115, 0x100); "
                           "$fwx.key_up_raw(1073742050, 0) }",
                           "[false, false, false, true, true]"},
                          {"step", none},
                          // Ctrl held while S went down without the bit: the key states decide.
                          {"step { $fwx.key_down_raw(1073742048, 0x40) }", none},
                          {"step { $fwx.key_down_raw(115, 0) }", "[true, true, false, false, true]"},
                          {"step { $fwx.key_up_raw(115, 0); $fwx.key_up_raw(1073742048, 0) }", none},
                          {"step", none},
                          {"kb.clear; kb.__press_modifiers__", "{}"},
                      });
}

// The shift bit in the press is enough: no shift key event is sent here, yet shift reads as down
// with the same stamp. Games can ask for the key by the sign on it or by the sign shift gives.
TEST_F(Inputs, ShiftAddsTheShiftedAndTheUnshiftedNames)
{
    ASSERT_EQ(vm().eval("$probe = ->(a) { d = a.inputs.keyboard.key_down\n"
                        "  [d.exclamation_point, d.one, d.shift, d.char] }; nil"),
              "nil");
    // The release carries the shift bit as well, but must not report shift as up, since the key
    // let go of was only the 1. The last row checks this by reading key_up straight after the
    // calls, with no tick in between: both names of the key are there and :shift is not.
    expect_ruby(vm(), {
                          {"step { $fwx.key_down_raw(49, 1) }", "[-1, -1, -1, \"!\"]"},
                          // Released with shift still down: the key's names only.
                          {"step { $fwx.key_up_raw(49, 1) }", "[nil, nil, nil, nil]"},
                          {"$frames.clear; $fwx.key_down_raw(49, 1); $fwx.key_up_raw(49, 1); "
                           "kb.key_up.truthy_keys",
                           "[:one, :exclamation_point]"},
                      });
}

// The names of the key come first and those of its modifiers after them. With shift, sdl_to_key
// gives the shifted name alone, so 49 is :exclamation_point without :one; the unshifted name seen
// in the key states is added elsewhere.
TEST_F(Inputs, KeyNamesFromTheKeyCodeAndModifier)
{
    // Keys without a character have SDL's scancode bit 0x40000000 set: F1 is that plus 58.
    // Duplicates are kept: left Ctrl with 0x140 gives :control once for the key and once for the
    // modifier. 0x0241 is 0x001 + 0x040 + 0x200 and gives a side name followed by the plain name
    // for each bit. A code without an entry gives nil, not an empty list. The difference of the
    // two name lists must be empty, or a press could produce a name the key states cannot store.
    expect_ruby(vm(), {
                          {"FWX::KeyboardKeys.sdl_to_key(97, 0)", "[:a]"},
                          {"FWX::KeyboardKeys.sdl_to_key(97, 2)", "[:a, :shift]"},
                          {"FWX::KeyboardKeys.sdl_to_key(49, 1)", "[:exclamation_point, :shift]"},
                          {"FWX::KeyboardKeys.sdl_to_key(61, 1)", "[:plus, :shift]"},
                          {"FWX::KeyboardKeys.sdl_to_key(1073741882, 0)", "[:f1]"},
                          {"FWX::KeyboardKeys.sdl_to_key(1073741903, 0x400)", "[:right_arrow, :meta]"},
                          {"FWX::KeyboardKeys.sdl_to_key(1073742048, 0x140)", "[:control_left, :control, :alt, :control]"},
                          {"FWX::KeyboardKeys.sdl_to_key(1073742094, 0)", "[:ac_back]"},
                          {"FWX::KeyboardKeys.sdl_to_key(127, 0)", "[:delete]"},
                          {"FWX::KeyboardKeys.sdl_to_key(13, 0)", "[:enter]"},
                          {"FWX::KeyboardKeys.sdl_to_key(178, 0)", "[:superscript_two]"},
                          {"FWX::KeyboardKeys.sdl_to_key(-5, 0)", "nil"},
                          {"FWX::KeyboardKeys.sdl_to_key(233, 0)", "nil"},
                          {"FWX::KeyboardKeys.sdl_to_key(1073741924, 0)", "nil"},
                          {"FWX::KeyboardKeys.char_with_shift(47, 1)", "\"?\""},
                          {"FWX::KeyboardKeys.char_with_shift(122, 2)", "\"Z\""},
                          {"FWX::KeyboardKeys.char_with_shift(167, 0)", "\"\\xc2\\xa7\""},
                          {"FWX::KeyboardKeys.sdl_modifier_key_methods(0x0241)",
                           "[:shift_left, :shift, :control_left, :control, :alt_right, :alt]"},
                          {"FWX::KeyboardKeys.sdl_modifier_key?(1073742048)", "true"},
                          {"FWX::KeyboardKeys.sdl_modifier_key?(1073741903)", "false"},
                          // Every name a table entry gives is a key the states answer.
                          {"FWX::KeyboardKeys.char_to_method_hash.values.flatten.uniq - FWX::KeyboardKeys.new.all",
                           "[]"},
                          {"FWX::KeyboardKeys.shift_char_to_char_hash[:question_mark]", ":forward_slash"},
                          {"FWX::KeyboardKeys.char_to_shift_char_hash[:forward_slash]", ":question_mark"},
                      });
}

TEST_F(Inputs, AliasesAnswerForTheirKeys)
{
    // No tick runs in this test, so all five presses stay in key_down for the reads below. They
    // are left Ctrl, right Alt, minus, left arrow and page up.
    ASSERT_EQ(vm().eval("$fwx.key_down_raw(1073742048, 0x40); $fwx.key_down_raw(1073742054, 0x240); "
                        "$fwx.key_down_raw(45, 0x240); $fwx.key_down_raw(1073741904, 0x240); "
                        "$fwx.key_down_raw(1073741899, 0x240); nil"),
              "nil");
    // Values are turned into true or false because only the key behind the alias matters, not its
    // stamp. A name ending in ! reads the key and then forgets it: get([:space!, :space]) gives 7
    // and then nil, so the order of the names counts. The same goes for all?([:a!, :b]), which is
    // true but leaves k.a nil.
    expect_ruby(vm(), {
                          {"d = kb.key_down; [d.ctrl, d.left_control, d.left_ctrl, d.control_left].map { |v| !!v }",
                           "[true, true, true, true]"},
                          {"d = kb.key_down; [d.option, d.right_alt, d.option_right, d.right_option, d.alt_right]"
                           ".map { |v| !!v }",
                           "[true, true, true, true, true]"},
                          {"d = kb.key_down; [d.minus, d.dash, d.hyphen].map { |v| !!v }", "[true, true, true]"},
                          {"d = kb.key_down; [d.left, d.left_arrow, d.pageup, d.page_up].map { |v| !!v }",
                           "[true, true, true, true]"},
                          {"d = kb.key_down; [d.right, d.command, d.right_shift, d.break].map { |v| !!v }",
                           "[false, false, false, false]"},
                          {"!!kb.key_down?(:ctrl)", "true"},
                          {"FWX::KeyboardKeys.aliases[:option]", ":alt"},
                          {"FWX::KeyboardKeys.aliases[:break]", ":pause"},
                          // Setting through an alias sets the key.
                          {"k = FWX::KeyboardKeys.new; k.capslock = 5; k.set([:numlock], 6); [k.caps_lock, k.num_lock]",
                           "[5, 6]"},
                          {"k = FWX::KeyboardKeys.new; k.set(:space, 7); [k.get([:space!, :space]), k.space]",
                           "[[[:space!, 7], [:space, nil]], nil]"},
                          {"k = FWX::KeyboardKeys.new; k.space = 9; [k.space!, k.space!, k.space]", "[9, nil, nil]"},
                          {"k = FWX::KeyboardKeys.new; k.set([:a, :b], 1); [k.all?([:a, :b]), k.any?([:c]), "
                           "k.all?([:a!, :b]), k.a]",
                           "[true, false, true, nil]"},
                      });
}

// A misspelt key raises instead of reading as not pressed, which would hide the mistake. The
// suggestions are the keys whose first two letters match.
TEST_F(Inputs, AnUnknownKeyNameRaisesWithTheKeysThatShareItsFirstTwoLetters)
{
    // The doubled backslashes are meant: expect_ruby compares with Ruby's inspect text, in which a
    // line break shows as a backslash and an n.
    const char *const tail = "There is no key on the keyboard called :spaceship. Did you mean :space?.\\n"
                             "Full list of available keys =:points_up:=.\\n";
    // Inspect puts quotes around a string, so the expected text needs them too. The variable must
    // live until expect_ruby has returned, since its c_str() is passed on.
    std::string expected_tail = std::string("\"") + tail + "\"";
    // The first row cuts 18 characters: 8 for the heading, 1 for the line break and 9 for the
    // entry of :a. For ctrl_spaceship the prefix is taken off first, so the message names
    // :spaceship. The unknown :f13 shares "f1" with four keys, each listed with its raw code, and
    // :qqq shares its start with none, so the question is left out altogether.
    expect_ruby(vm(), {
                          {"begin; kb.key_down.spaceship; rescue RuntimeError => e; e.message[0, 18]; end",
                           "\"* ERROR:\\n** :a \\\"a\\\"\""},
                          {"begin; kb.key_held.spaceship; rescue RuntimeError => e; "
                           "e.message[e.message.index('There is')..-1]; end",
                           expected_tail.c_str()},
                          // The keyboard's own shortcut names reach the same error.
                          {"begin; kb.spaceship; rescue RuntimeError => e; e.message.include?(':spaceship. Did'); end",
                           "true"},
                          {"begin; kb.ctrl_spaceship; rescue RuntimeError => e; e.message.include?(':spaceship. Did'); "
                           "end",
                           "true"},
                          {"begin; kb.key_down.f13; rescue RuntimeError => e; "
                           "e.message[e.message.index('Did you')..e.message.index('?.')]; end",
                           "\"Did you mean :f1 (raw_key == 1073741882), :f10 (raw_key == 1073741891), "
                           ":f11 (raw_key == 1073741892), :f12 (raw_key == 1073741893)?\""},
                          // No key shares the first two letters: no "Did you mean" at all.
                          {"begin; kb.key_down.qqq; rescue RuntimeError => e; "
                           "e.message[e.message.index('There is')..-1]; end",
                           "\"There is no key on the keyboard called :qqq.\\nFull list of available keys "
                           "=:points_up:=.\\n\""},
                          {"e = begin; kb.key_down.spaceship; rescue RuntimeError => x; x; end; e.message.include?(\"** :f1 raw_key == "
                           "1073741882\\n\")",
                           "true"},
                          {"begin; FWX::KeyboardKeys.new.set([' '], 1); rescue RuntimeError => e; "
                           "e.message.lines[0..1].join; end",
                           "\"* ERROR:\\nAttempted to set the a key on the Fenwhistle FWX's Keyboard data\\n\""},
                      });
}

// Opposite keys do not cancel to 0: the direction already in force stays until its key is
// released. So the right arrow has no effect while left is held, and takes over when left goes up.
TEST_F(Inputs, KeyboardDirectionsKeepTheLastWhenBothArePressed)
{
    ASSERT_EQ(vm().eval("$probe = ->(a) { i = a.inputs\n"
                        "  [i.keyboard.directional_vector, i.left_right, i.up_down, i.directional_angle] }; nil"),
              "nil");
    // Two directions at once are scaled to length 1, so x and y are 1 / sqrt(2) = 0.7071 and the
    // angle is 45. With no direction the vector and the angle are nil, but left_right and up_down
    // are 0 and can be used in sums. The last row is read after the native tick, when the key has
    // moved on: held is true and down is false.
    expect_ruby(vm(), {
                          {"step { $fwx.key_down_raw(1073741904, 0) }", "[{:x=>-1, :y=>0}, -1, 0, 180.0]"},
                          {"step { $fwx.key_down_raw(1073741903, 0) }", "[{:x=>-1, :y=>0}, -1, 0, 180.0]"},
                          {"step { $fwx.key_up_raw(1073741904, 0) }", "[{:x=>1, :y=>0}, 1, 0, 0.0]"},
                          {"step { $fwx.key_down_raw(1073741906, 0) }",
                           "[{:x=>0.7071067811865476, :y=>0.7071067811865476}, 1, 1, 45.0]"},
                          {"step { $fwx.key_up_raw(1073741906, 0); $fwx.key_up_raw(1073741903, 0) }",
                           "[nil, 0, 0, nil]"},
                          // The layout-independent movement keys count too.
                          {"step { $fwx.scancode_down_raw(22, 0) }", "[{:x=>0, :y=>-1}, 0, -1, -90.0]"},
                          {"[$args.inputs.down, $args.inputs.key_held.down, $args.inputs.key_down.down].map { |v| !!v }",
                           "[true, true, false]"},
                      });
}

// Controller stamps differ from the keyboard's: a button pressed before tick 0 is stamped 0, the
// tick that sees it, not -1. The caller also has to report a hold itself through
// controller_key_held.
TEST_F(Inputs, ControllerKeysGoDownHeldAndUpInTheTicksTheGameSees)
{
    ASSERT_EQ(vm().eval("$probe = ->(a) { c = a.inputs.controller_one\n"
                        "  [Kernel.tick_count, c.key_down.a, c.key_held.a, c.key_up.a, c.a] }; nil"),
              "nil");
    // The second held call in a row keeps the stamp 1, so the length of a hold can be worked out
    // from it. The button's plain reader follows down and held and is nil once it is up. An
    // unknown raw key raises a KeyError from the lookup, and an unknown event name raises an error
    // that names the player, the key and the event.
    expect_ruby(vm(), {
                          {"step { $fwx.controller_key_down(1, 15) }", "[0, 0, nil, nil, 0]"},
                          {"step { $fwx.controller_key_held(1, 15) }", "[1, nil, 1, nil, 1]"},
                          {"step { $fwx.controller_key_held(1, 15) }", "[2, nil, 1, nil, 1]"},
                          {"step { $fwx.controller_key_up(1, 15) }", "[3, nil, nil, 3, nil]"},
                          {"step", "[4, nil, nil, nil, nil]"},
                          {"$args.inputs.last_active", ":controller"},
                          {"begin; $fwx.controller_key_down(1, 5); rescue KeyError => e; e.class; end", "KeyError"},
                          {"begin; $fwx.controller_key_event(2, 15, :key_pressed); rescue RuntimeError => e; "
                           "e.message; end",
                           "\"  * ERROR:\\n  Layout#set_key failed for player_num: 2, raw_key: 15, event: "
                           "key_pressed.\\n\\n\""},
                          {"FWX::Runtime::CBridge::RAW_CONTROLLER_KEY_LOOKUP.values_at(1, 13, 14, 15, 22, 27, 29)",
                           "[:up, :start, :b, :a, :l2, :directional_right, :home]"},
                      });
}

// The same change can be made through a method that takes the player number and through one named
// after the player. Both are mixed here in one step, so a call that reached the wrong controller
// would show up in another pair.
TEST_F(Inputs, FourControllersAreIndependent)
{
    ASSERT_EQ(vm().eval("$probe = ->(a) { a.inputs.controllers.map { |c| [c.key_down.truthy_keys, "
                        "c.key_held.truthy_keys] } }; nil"),
              "nil");
    // The down states of the first step are gone in the second, and only player three, who reports
    // a hold, still shows a key. The names are indexed from 1, so a nil fills place 0 of the list.
    // Disconnecting a controller while controllers were the last active input makes the keyboard
    // the active one, so the game is not left waiting on a pad that is gone.
    expect_ruby(vm(), {
                          {"step { $fwx.key_down_player_three(15); $fwx.controller_key_down(2, 26); "
                           "$fwx.key_down_player_four(13) }",
                           "[[[], []], [[:directional_left], []], [[:a], []], [[:start], []]]"},
                          {"step { $fwx.key_held_player_three(15); $fwx.controller_key_up(2, 26); "
                           "$fwx.key_up_player_four(13); $fwx.key_down_player_one(1) }",
                           "[[[:up], []], [[], []], [[], [:a]], [[], []]]"},
                          {"[1, 2, 3, 4].map { |n| $args.inputs.controllers[n - 1].equal?("
                           "$args.inputs.send([nil, :controller_one, :controller_two, :controller_three, "
                           ":controller_four][n])) }",
                           "[true, true, true, true]"},
                          {"$fwx.controller_three_connected('Pad C'); $fwx.controller_two_connected('Pad B'); "
                           "$args.inputs.controllers.map { |c| [c.connected, c.name] }",
                           "[[false, \"\"], [true, \"Pad B\"], [true, \"Pad C\"], [false, \"\"]]"},
                          {"$args.inputs.last_active = :controller; $fwx.controller_two_disconnected; "
                           "[$args.inputs.controller_two.connected, $args.inputs.last_active]",
                           "[false, :keyboard]"},
                      });
}

TEST_F(Inputs, ControllerDirectionsAndTheKeyboardFirst)
{
    // The last value asks controller one directly. That shows that its own direction is untouched
    // when the combined inputs follow the keyboard.
    ASSERT_EQ(vm().eval("$probe = ->(a) { i = a.inputs\n"
                        "  [i.directional_vector, i.left_right, i.up_down, i.left_right_directional, "
                        "i.controller_one.directional_angle] }; nil"),
              "nil");
    // Each d-pad direction is sent as two raw keys, such as 25 and 2 for down, so both slots are
    // set. Down and right together give -45 degrees. When the left arrow is pressed the whole
    // vector becomes {x: -1, y: 0}: the two sources are not added up, while the controller still
    // reports -45.
    expect_ruby(vm(), {
                          // The d-pad sets both the plain and the directional slot.
                          {"step { $fwx.controller_key_down(1, 25); $fwx.controller_key_down(1, 2) }",
                           "[{:x=>0, :y=>-1}, 0, -1, 0, -90.0]"},
                          {"step { $fwx.controller_key_held(1, 25); $fwx.controller_key_held(1, 2); "
                           "$fwx.controller_key_down(1, 4); $fwx.controller_key_down(1, 27) }",
                           "[{:x=>0.7071067811865476, :y=>-0.7071067811865476}, 1, -1, 1, -45.0]"},
                          // The keyboard wins while it has a direction.
                          {"step { $fwx.controller_key_held(1, 25); $fwx.controller_key_held(1, 2); "
                           "$fwx.controller_key_held(1, 4); $fwx.controller_key_held(1, 27); "
                           "$fwx.key_down_raw(1073741904, 0) }",
                           "[{:x=>-1, :y=>0}, -1, 0, -1, -45.0]"},
                          {"[$args.inputs.key_held.left_right, $args.inputs.key_held.up_down]", "[-1, 0]"},
                      });
}

// A stick can report the same position many times. Only a value that differs from the last one is
// recorded and stored, so a recording does not fill up with repeats.
TEST_F(Inputs, SticksTakeTheDeadZoneAndReachTheModelOncePerValue)
{
    ASSERT_EQ(vm().eval("$entries = []\n"
                        "rec = Object.new\n"
                        "def rec.record_input_history(*a); $entries << a[0, 2]; end\n"
                        "$fwx.instance_variable_set(:@recording, rec); nil"),
              "nil");
    // 20000 / 32767 is 0.61 after rounding, and y is turned round so that up is positive. The
    // angle 58.62 comes from the rounded shares 1.0 and 0.61; the raw values would give 58.60.
    // 3600 is stored as 0, but the repeat check remembers it, so sending it twice adds one entry,
    // the third. For player two 5000.0 and 5000.9 both count as 5000 and are dropped, and 6000.5
    // is taken as 6000. Without a threshold a raw value of 1 already makes the stick active.
    expect_ruby(vm(), {
                          {"$fwx.left_analog_x_player_1(20000); $fwx.left_analog_x_player_1(20000); "
                           "c = $args.inputs.controller_one; [c.left_analog_x_raw, c.left_analog_x_perc]",
                           "[20000, 0.61]"},
                          {"$entries", "[[:left_analog_x_player_1, 20000]]"},
                          {"$fwx.left_analog_y_player_1(-32767); c = $args.inputs.controller_one; "
                           "[c.left_analog_y_raw, c.left_analog_y_perc, c.left_analog_angle.round(2)]",
                           "[32767, 1.0, 58.62]"},
                          // Inside the dead zone: stored as 0, but remembered.
                          {"$fwx.left_analog_x_player_1(3600); $fwx.left_analog_x_player_1(3600); "
                           "[$args.inputs.controller_one.left_analog_x_raw, $entries.size]",
                           "[0, 3]"},
                          // a Float is taken as its Integer part, so one equal to the last value is no change
                          {"$fwx.left_analog_x_player_2(5000); $fwx.left_analog_x_player_2(5000.0); "
                           "$fwx.left_analog_x_player_2(5000.9); n = $entries.size; $fwx.left_analog_x_player_2(6000.5); "
                           "[n, $entries.size, $entries.last, $args.inputs.controller_two.left_analog_x_raw]",
                           "[4, 5, [:left_analog_x_player_2, 6000], 6000]"},
                          // nil is a stick at rest: 0 is stored and remembered, so a 0 that follows
                          // is no change.
                          {"$fwx.right_analog_y_player_3(12000); n = $entries.size; "
                           "r = $fwx.right_analog_y_player_3(nil); $fwx.right_analog_y_player_3(0); "
                           "c = $args.inputs.controller_three; "
                           "[r, $entries.size - n, $entries.last, c.right_analog_y_raw, c.right_analog_y_perc, "
                           "$fwx.__cb_stick_values__[:right_analog_y_player_3]]",
                           "[nil, 1, [:right_analog_y_player_3, 0], 0, 0.0, 0]"},
                          {"$fwx.right_analog_x_player_4(-9000); c = $args.inputs.controller_four; "
                           "[c.right_analog_x_raw, c.right_analog_x_perc, $args.inputs.controller_three.right_analog_x_raw]",
                           "[-9000, -0.27, 0]"},
                          {"c = FWX::Controller.new; c.left_analog_x_raw = 1; c.left_analog_x_perc = 0.3; "
                           "c.left_analog_y_perc = 0.3; [c.left_analog_active?(threshold_perc: 0.5), "
                           "(c.left_analog_x_perc = 0.6; c.left_analog_active?(threshold_perc: 0.5)), "
                           "c.left_analog_active?, c.right_analog_active?, c.right_analog_angle]",
                           "[false, true, true, false, nil]"},
                          {"$fwx.left_controller_position(1.0, 2.0, 3.0, 4.0, 5.0, 6.0); "
                           "$args.inputs.controller_one.left_hand",
                           "{:position=>{:x=>1.0, :y=>2.0, :z=>3.0}, :orientation=>{:x=>4.0, :y=>5.0, :z=>6.0}}"},
                      });
}

// Mouse calls arrive with y counted from the top, while the game counts it from the bottom of a
// 720 high canvas: 101 becomes 720 - 101 = 619.
TEST_F(Inputs, MouseMotionInGameCoordinates)
{
    // Normally the relative motion is worked out from the stored positions: 90 - 100 = -10 and 609
    // - 619 = -10. The motion in the call is ignored, so 3 and 4 do not appear in the first row.
    // With the grab at 2 it is the other way round: the call's 5 and 6 are used, with y turned to
    // -6. A tick ends the movement but leaves the position where it was.
    expect_ruby(vm(), {
                          {"$fwx.mouse_move_relative(100, 101, 3, 4); [mouse.x, mouse.y, mouse.relative_x, "
                           "mouse.relative_y, mouse.moved.point]",
                           "[100, 619, 100, 619, {:x=>100, :y=>619, :w=>0, :h=>0}]"},
                          {"$fwx.mouse_move_relative(90, 111, -10, 10); [mouse.previous_x, mouse.previous_y, "
                           "mouse.relative_x, mouse.relative_y, mouse.buttons.right.x]",
                           "[100, 619, -10, -10, 90]"},
                          // Relative mode takes the event's motion, y turned up.
                          {"$fwx.instance_variable_set(:@mouse_grab, 2); $fwx.mouse_move_relative(90, 111, 5, 6); "
                           "[mouse.relative_x, mouse.relative_y]",
                           "[5, -6]"},
                          {"$args.inputs.last_active", ":mouse"},
                          {"step; [mouse.moved, mouse.relative_x, mouse.x, mouse.y]", "[nil, 0, 90, 609]"},
                      });
}

TEST_F(Inputs, AClickIsDownOneTickThenHeldAndBufferedAcrossTicks)
{
    // Position and stamps are read from the press, hold and release records one by one, since each
    // of them is there only in its own phase and is nil otherwise.
    ASSERT_EQ(vm().eval("$probe = ->(a) { m = a.inputs.mouse\n"
                        "  [m.click && m.click.point.values_at(:x, :y), m.held && m.held.created_at, "
                        "m.up && m.up.x, m.buffered_click && m.buffered_click.x, !!m.buffered_held, "
                        "m.button_left] }; nil"),
              "nil");
    // The pointer is placed before the first step, so the click has a known spot: 720 - 100 = 620
    // in game coordinates.
    ASSERT_EQ(vm().eval("$fwx.mouse_move_relative(200, 100, 0, 0); nil"), "nil");
    // The hold is stamped 0 after the press seen in tick 0, so in tick 12 its duration is 12. A
    // release 4 away from the press still gives a buffered click, one 96 away does not. When press
    // and release come before the same tick, the game sees the click and the release together, and
    // button_left is already false. This differs from a key tap, whose release waits for the next
    // tick. The second hold is stamped 16, the tick in which its press was seen.
    expect_ruby(vm(), {
                          {"step { $fwx.mouse_button_pressed(1) }", "[[200, 620], nil, nil, nil, false, true]"},
                          {"$args.inputs.finger_left", "{:x=>200, :y=>620, :w=>1, :h=>1}"},
                          // Held from the next tick, stamped with the tick after the press.
                          {"step", "[nil, 0, nil, nil, false, true]"},
                          {"10.times { step }; step", "[nil, 0, nil, nil, true, true]"},
                          {"$frames.clear; m = mouse; [m.held_duration, m.buffered_held.x, m.key_held.left.x]",
                           "[12, 200, 200]"},
                          // Released near the press: a buffered click in that tick.
                          {"step { $fwx.mouse_move_relative(204, 100, 0, 0); $fwx.mouse_button_up(1) }",
                           "[nil, nil, 204, 204, false, false]"},
                          {"$args.inputs.finger_left", "nil"},
                          {"step", "[nil, nil, nil, nil, false, false]"},
                          // Pressed and released in one tick.
                          {"step { $fwx.mouse_button_pressed(1); $fwx.mouse_button_up(1) }",
                           "[[204, 620], nil, 204, 204, false, false]"},
                          // Released far from the press: no buffered click.
                          {"step { $fwx.mouse_button_pressed(1) }", "[[204, 620], nil, nil, nil, false, true]"},
                          {"step { $fwx.mouse_move_relative(300, 100, 0, 0) }", "[nil, 16, nil, nil, false, true]"},
                          {"step", "[nil, 16, nil, nil, true, true]"},
                          {"step { $fwx.mouse_button_up(1) }", "[nil, nil, 300, nil, false, false]"},
                      });
}

// Button n is bit n - 1 of button_bits: 3 gives 4 and 5 gives 16, so both together are 20, and
// releasing 3 leaves 16.
TEST_F(Inputs, OtherButtonsBitsAndTheWheel)
{
    ASSERT_EQ(vm().eval("$probe = ->(a) { m = a.inputs.mouse\n"
                        "  [m.button_bits, m.button_right, !!m.right, !!m.key_down.right, m.wheel && "
                        "m.wheel.values_at(:x, :y, :inverted), a.inputs.pinch_zoom] }; nil"),
              "nil");
    // Wheel calls made before one tick are added up: 1 and 2 give y = 3, and the pinch zoom is 25
    // per step, here 75. Both are gone in the next tick. The right button is still pressed in the
    // second row but no longer in key_down. Button 7 adds 64 to the remaining 16, which makes 80,
    // and button 0 adds nothing.
    expect_ruby(vm(), {
                          {"step { $fwx.mouse_button_pressed(3); $fwx.mouse_wheel(0, 1, false); "
                           "$fwx.mouse_wheel(1, 2, false) }",
                           "[4, true, true, true, [1, 3, false], 75]"},
                          {"step { $fwx.mouse_button_pressed(5) }", "[20, true, true, false, nil, 0]"},
                          {"step { $fwx.mouse_button_up(3); $fwx.mouse_wheel(0, -1, true) }",
                           "[16, false, false, false, [0, -1, true], -25]"},
                          {"mouse.buttons.map(&:id)", "[:left, :middle, :right, :x1, :x2]"},
                          // Button numbers past the five are counted in the bits only.
                          {"$fwx.mouse_button_pressed(7); $fwx.mouse_button_pressed(0); mouse.button_bits", "80"},
                      });
}

TEST_F(Inputs, TextFocusAndTheRawEventsLastOneTick)
{
    // Text and accessibility data are copied because they last only one tick, and the probe's
    // answer is read after that tick is over.
    ASSERT_EQ(vm().eval("$probe = ->(a) { [a.inputs.text.dup, a.inputs.keyboard.has_focus, "
                        "a.inputs.mouse.has_focus, a.events[:raw].size, a.inputs.a11y.dup] }; nil"),
              "nil");
    // Text pieces stay separate entries in the order they came. Focus is a lasting state: the
    // keyboard keeps it in the second step without a new call, until the third takes it away. For
    // an activation the event's own time is kept as :activated_global_at_raw, while the two other
    // times are stamped by the runtime, and the next tick starts empty again.
    expect_ruby(vm(), {
                          {"step { $fwx.textinput('h\xc3\xa9'); $fwx.textinput('!'); "
                           "$fwx.window_keyboard_focus_changed(true); $fwx.raw_event({type: :unknown}) }",
                           "[[\"h\\xc3\\xa9\", \"!\"], true, false, 1, {}]"},
                          {"step { $fwx.window_mouse_focus_changed(true); "
                           "$fwx.raw_event({type: :a11y_activation_event, activated_id: 'b', activated_global_at: 7}) }",
                           "[[], true, true, 1, {:activated=>true, :activated_at=>0, :activated_global_at=>0, "
                           ":activated_global_at_raw=>7, :activated_id=>\"b\"}]"},
                          {"step { $fwx.window_keyboard_focus_changed(false) }", "[[], false, true, 0, {}]"},
                      });
}

TEST_F(Inputs, RecordingHooksAndTheReplayGuard)
{
    // The recorder is a bare object with just the methods these calls need. $replaying stands in
    // for a running replay, and stop_replay leaves a mark in $entries so that its place in the
    // order can be checked.
    ASSERT_EQ(vm().eval("$entries = []\n"
                        "rec = Object.new\n"
                        "def rec.record_input_history(*a); $entries << a; end\n"
                        "def rec.record_input_history_3_params(*a); $entries << a; end\n"
                        "def rec.is_replaying?; $replaying; end\n"
                        "def rec.stop_replay; $replaying = false; $entries << :stopped; end\n"
                        "$fwx.instance_variable_set(:@recording, rec); $replaying = false; nil"),
              "nil");
    // Short calls are padded: one value is followed by 0 and by the number of values actually
    // given. A controller call is stored under the method named after its player, and a mouse move
    // without its relative motion. During a replay live calls change nothing and are not recorded,
    // or they would mix with the replayed ones; the same calls marked :replay get through. Left
    // Ctrl with R is the exception: it stops the replay before the press is handled, so the press
    // then counts as live.
    expect_ruby(vm(), {
                          {"$fwx.key_down_raw(97, 0); $fwx.mouse_wheel(1, 2, true); $fwx.controller_key_down(3, 15); "
                           "$fwx.mouse_move_relative(10, 20, 1, 1); $fwx.textinput('x'); $entries",
                           "[[:key_down_raw, 97, 0, 2, true], [:mouse_wheel, 1, 2, true, false], "
                           "[:key_down_player_three, 15, 0, 1, false], [:mouse_move, 10, 20, 2, false], "
                           "[:textinput, \"x\", 0, 1, false]]"},
                          // While replaying, live calls are ignored; the replay's are taken.
                          {"$entries.clear; $replaying = true; step; "
                           "[$fwx.key_down_raw(98, 0), $fwx.mouse_button_pressed(1), $fwx.textinput('y'), "
                           "$fwx.controller_key_down(1, 15), $fwx.left_analog_x_player_2(30000)]; "
                           "[$entries, kb.key_down.b, mouse.click, $args.inputs.text, "
                           "$args.inputs.controller_two.left_analog_x_raw]",
                           "[[], nil, nil, [], 0]"},
                          {"$fwx.key_down_raw(98, 0, :replay); $fwx.textinput('z', :replay); "
                           "[!!kb.key_down.b, $args.inputs.text]",
                           "[true, [\"z\"]]"},
                          // Left control + r stops the replay and is then a key press.
                          {"$entries.clear; $fwx.key_down_raw(114, 64); [$replaying, $entries.first, !!kb.key_down.r]",
                           "[false, :stopped, true]"},
                      });
}

// The pointer is still where it was after a clear, so its position is kept (y = 720 - 20 = 700)
// while keys, buttons, clicks and the pinch zoom are dropped. A game that clears its inputs would
// otherwise see the mouse jump.
TEST_F(Inputs, ClearForgetsTheMomentButKeepsThePointer)
{
    expect_ruby(vm(), {
                          {"$fwx.mouse_move_relative(10, 20, 0, 0); $fwx.key_down_raw(97, 0); "
                           "$fwx.controller_key_held(1, 15); $fwx.mouse_button_pressed(1); $args.inputs.pinch_zoom = 3; "
                           "$args.inputs.clear; i = $args.inputs; "
                           "[kb.key_down.a, i.controller_one.key_held.a, mouse.click, mouse.x, mouse.y, i.pinch_zoom, "
                           "i.application_control]",
                           "[nil, nil, nil, 10, 700, 0, {:key_down=>{}, :key_up=>{}}]"},
                          {"$args.inputs.touch_center.equal?($args.inputs.mouse_touch)", "true"},
                      });
}

// The check runs at the moment of the include, so a class has to define its direction readers
// first. That is why attr_accessor stands before include in the second class; the first one has no
// readers and raises at once.
TEST_F(Inputs, DirectionalHelpersForAnyClassThatAnswersTheDirections)
{
    // Down and left together point to (-1, -1). Scaled to length 1 that is -0.7071 on both axes,
    // at an angle of -135 degrees.
    expect_ruby(vm(), {
                          {"begin; Class.new { include FWX::DirectionalInputHelperMethods }; rescue RuntimeError => e; "
                           "e.message.lines[0..1].join; end",
                           "\"* ERROR\\nThe FWX::DirectionalKeys module should only be included in objects that "
                           "respond to the following api hierarchy:\\n\""},
                          {"k = Class.new { attr_accessor :up, :down, :left, :right, :key_held, :key_down\n"
                           "  include FWX::DirectionalInputHelperMethods }.new\n"
                           "k.down = true; k.left = true; [k.directional_vector, k.left_right, k.up_down, "
                           "k.directional_angle]",
                           "[{:x=>-0.7071067811865476, :y=>-0.7071067811865476}, -1, -1, -135.0]"},
                      });
}

// The key lists are compared in order, because an export that loses or renames an entry breaks
// whatever reads it. The stick angle is asked for with key?, which also holds when its value is
// nil.
TEST_F(Inputs, EverythingSerializesForTheStateExport)
{
    expect_ruby(vm(), {
                          {"$fwx.key_down_raw(97, 0); $fwx.mouse_button_pressed(1); $args.inputs.serialize.keys",
                           "[:controller_one, :controller_two, :controller_three, :controller_four, :keyboard, "
                           ":mouse, :text, :touch, :last_active, :locale]"},
                          {"$args.inputs.keyboard.key_down.serialize[:truthy_keys]", "[:a]"},
                          {"$args.inputs.mouse.serialize.keys", "[:click, :down, :up, :x, :y, :moved, :moved_at, :has_focus]"},
                          {"$args.inputs.controller_one.serialize.key?(:left_analog_angle)", "true"},
                          {"$args.serialize.key?(:inputs)", "true"},
                      });
}

// Simulated points are already in game coordinates, so y comes back as given and is not turned
// over as it is for platform calls.
TEST_F(Inputs, SimulatedClicksPressHoldAndMoveOnInTheirTicks)
{
    ASSERT_EQ(vm().eval("$probe = ->(a) { m = a.inputs.mouse\n"
                        "  [Kernel.tick_count, m.click && m.click.point.values_at(:x, :y), m.up && m.up.x] }; nil"),
              "nil");
    // A point may be a pair or a hash. The first click falls in tick 0 and is released 7 ticks
    // later; the next starts 30 ticks after that, in tick 37, and ends in tick 44. The 46 steps
    // are just enough to see both, and frames with neither a click nor a release are filtered out.
    expect_ruby(vm(), {
                          {"$fwx.simulate_mouse_clicks([[10, 20], { x: 30, y: 40 }]); "
                           "(0..45).map { step }.select { |f| f[1] || f[2] }",
                           "[[0, [10, 20], nil], [7, nil, 10], [37, [30, 40], nil], [44, nil, 30]]"},
                      });
}

// A key state answers its set keys in the order of the key names whatever
// order they were set in, forgets them all on clear, and reads the same
// through its readers, truthy_keys and serialize before and after.
TEST_F(Inputs, KeyStatesListSetKeysInNameOrderAndForgetThemOnClear)
{
    // Keys set to false or nil are not listed, so :r and :g are missing. After clear the one value
    // left in the keyboard's serialize is its empty list of set keys; a controller's has none. The
    // table passed to the private helpers decides what they touch: an entry marked false is
    // neither removed nor counted, and a variable whose label is nil is not listed. Clearing
    // therefore leaves @mine alone, but removes @b although it holds false, so that no defined
    // variable stays behind.
    expect_ruby(vm(), {
                          {"$k = FWX::KeyboardKeys.new; $k.z = 3; $k.a = 1; $k.f12 = 2; $k.set(:enter); "
                           "$k.set(:r, false); $k.set(:g, nil); $k.truthy_keys",
                           "[:a, :z, :enter, :f12]"},
                          {"$k.truthy_keys == FWX::KeyboardKeys::KEYS.select { |n| $k.send(n) }", "true"},
                          {"$k.set(:layout_letter); $k.truthy_keys.last", ":layout_letter"},
                          {"$k.serialize.count { |_, v| v }", "5"},
                          {"$k.clear; [$k.truthy_keys, $k.a, $k.z, $k.enter, $k.serialize.values.compact]",
                           "[[], nil, nil, nil, [[]]]"},
                          {"$k.a = 5; $k.clear; $k.b = 1; $k.truthy_keys", "[:b]"},
                          {"$c = FWX::Controller::Keys.new; $c.r3 = 1; $c.up = 2; $c.dpad_left = 3; $c.truthy_keys",
                           "[:up, :r3, :directional_left]"},
                          {"$c.truthy_keys == FWX::Controller::Keys::LABELS.select { |l| $c.send(l) }", "true"},
                          {"$c.clear; [$c.truthy_keys, $c.up, $c.serialize.values.compact]", "[[], nil, []]"},
                          {"$c.activate(:a); $c.truthy_keys", "[:a]"},
                          // clearing removes the keys and nothing else
                          {"k = FWX::KeyboardKeys.new; k.instance_variable_set(:@mine, 1); k.a = 1; k.b = false; "
                           "k.clear; [k.instance_variable_get(:@mine), k.instance_variable_defined?(:@a), "
                           "k.instance_variable_defined?(:@b), k.keycodes]",
                           "[1, false, false, {}]"},
                          {"k = FWX::KeyboardKeys.new; k.send(:__remove_listed_ivars__, {:@a => false, :@b => true}); "
                           "k.a = 1; k.b = 2; k.send(:__remove_listed_ivars__, {:@a => false, :@b => true}); [k.a, k.b]",
                           "[1, nil]"},
                          // the set keys are listed in the order of instance_variables (which
                          // follows the interpreter's variable table, not always the order they
                          // were set), then sorted
                          {"c = FWX::Controller::Keys.new; c.x = 1; c.a = 1; "
                           "[c.send(:__truthy_listed_ivars__, FWX::Controller::Keys::LABEL_OF_IVAR) == "
                           "c.instance_variables.map { |v| FWX::Controller::Keys::LABEL_OF_IVAR[v] }.compact, "
                           "c.truthy_keys]",
                           "[true, [:a, :x]]"},
                          {"k = FWX::KeyboardKeys.new; k.instance_variable_set(:@zz, 1); k.b = 2; k.a = false; "
                           "k.send(:__truthy_listed_ivars__, {:@b => :bee, :@a => :ay, :@zz => nil})",
                           "[:bee]"},
                          // a frozen key state raises only when it has a key to lose
                          {"c = FWX::Controller::Keys.new; c.a = 1; c.freeze; "
                           "[FWX::Controller::Keys.new.freeze.send(:__remove_listed_ivars__, {:@a => true}), "
                           "begin; c.send(:__remove_listed_ivars__, {:@a => true}); rescue FrozenError; :frozen; end, c.a]",
                           "[nil, :frozen, 1]"},
                          {"begin; FWX::KeyboardKeys.new.send(:__remove_listed_ivars__, [:@a]); rescue TypeError; :type; end",
                           ":type"},
                          // whether one listed key is set, without the list
                          {"k = FWX::KeyboardKeys.new; t = {:@a => true, :@b => true, :@c => false}; k.c = 1; "
                           "r = [k.__truthy_listed_ivar__?(t)]; k.a = false; r << k.__truthy_listed_ivar__?(t); "
                           "k.b = 2; r << k.__truthy_listed_ivar__?(t)",
                           "[false, false, true]"},
                      });
}

// The runtime skips ageing a controller when __ageing_idle__? says the
// ageing would change nothing. For each state the answer is checked, and
// so is the claim: the ageing (as the runtime runs it) leaves every
// instance variable of the controller and its key states as it was.
TEST_F(Inputs, AControllerIsPassedOverOnlyWhenAgeingItWouldChangeNothing)
{
    // age makes the changes the runtime would make, and vars takes a sorted picture of the
    // controller and its three key states. claim checks both directions: an idle controller must
    // come out unchanged, and one said not to be idle must really change. A needless "not idle"
    // therefore fails too. fresh ages a new controller once, so that the remembered vectors exist
    // before a case begins.
    ASSERT_EQ(vm().eval("def age(c); c.last_directional_vector = c.directional_vector; h = c.key_held; "
                        "h.last_directional_vector = h.directional_vector; c.key_down.clear; c.key_up.clear; end\n"
                        "def vars(c); [c, c.key_down, c.key_held, c.key_up].map { |o| "
                        "o.instance_variables.sort.map { |v| [v, o.instance_variable_get(v)] } }; end\n"
                        "def fresh; c = FWX::Controller.new; age(c); c; end\n"
                        "def claim(c); idle = c.__ageing_idle__?; before = vars(c); age(c); "
                        "[idle, idle ? vars(c) == before : vars(c) != before]; end; nil"),
              "nil");
    // Ageing copies the current direction into the remembered one, so a held :left differs from
    // the nil kept before and is not idle, while a held :a has no direction and is. Setting
    // key_down.b to nil still defines a variable, which clear would remove. For a subclass, a
    // controller with its own directional_vector or a foreign key state object the answer is
    // simply false: ageing such a one needlessly costs little, but skipping it wrongly would leave
    // stale state.
    expect_ruby(vm(), {
                          // never aged: the remembered vectors are not there yet
                          {"claim(FWX::Controller.new)", "[false, true]"},
                          {"claim(fresh)", "[true, true]"},
                          // a held button that is no direction ages to itself
                          {"c = fresh; c.key_held.a = 5; claim(c)", "[true, true]"},
                          {"c = fresh; c.key_held.left = 5; claim(c)", "[false, true]"},
                          {"c = fresh; c.key_down.a = 5; claim(c)", "[false, true]"},
                          {"c = fresh; c.key_up.start = 5; claim(c)", "[false, true]"},
                          {"c = fresh; c.key_down.up = 5; claim(c)", "[false, true]"},
                          // a button variable that is there, even nil, is removed by clear
                          {"c = fresh; c.key_down.b = nil; claim(c)", "[false, true]"},
                          {"c = fresh; c.last_directional_vector = { x: 1, y: 0 }; claim(c)", "[false, true]"},
                          {"c = fresh; c.key_held.last_directional_vector = { x: 1, y: 0 }; claim(c)",
                           "[false, true]"},
                          // another object's vectors may come from elsewhere
                          {"class AgeingSub < FWX::Controller; end; c = AgeingSub.new; age(c); c.__ageing_idle__?",
                           "false"},
                          {"c = fresh; def c.directional_vector; { x: 1, y: 0 }; end; c.__ageing_idle__?", "false"},
                          {"c = fresh; c.key_up = Object.new; c.__ageing_idle__?", "false"},
                          // the game's controllers are idle after a tick without input
                          {"step; step; $args.inputs.controllers.map(&:__ageing_idle__?)", "[true, true, true, true]"},
                      });
}
