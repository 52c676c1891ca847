// Accessibility through the real VM boot and native ticks: the emulation's
// switches, navigation, announcements, activation and its click, input
// blanking, guidance, overlay and Ctrl+R rule; the platform activation's
// click; the export of the processed elements as scene command 21 in window
// points; speech off macOS.

#include "support/game_dir_test.h"
#include "support/render_fixture.h"
#include "support/vm_fixture.h"

#include "base/file_helpers.h"
#include "scene/renderstream.h"
#include "scene/threadstream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Keycodes and modifiers as the platform gives them.
const int kRight = 1073741903, kLeft = 1073741904, kDown = 1073741905, kUp = 1073741906;
const int kEnter = 13, kBackspace = 8, kM = 109, kI = 105, kR = 114, kA = 97;
const int kShift = 1073742049, kControl = 1073742048;
// The tests send a modified key as both parts: the modifier's own keycode goes down before the
// key, and this mask goes along as the second argument, as in press([kShift, kLeft], kShiftMod).
const int kShiftMod = 0x0001, kControlMod = 0x0040;
// Controller one's raw keys.
const int kPadRight = 4, kPadA = 15, kPadL3 = 20, kPadR3 = 21;

// The game: puts `$every_tick`'s entries into args.outputs.a11y each tick,
// runs `$plan[global tick]` and notes what it saw of the inputs.
const char *kMain = R"RUBY(
def tick args
  $every_tick.each { |id, e| args.outputs.a11y[id] = e }
  step = $plan[Kernel.global_tick_count]
  step.call(args) if step
  i = args.inputs
  m = i.mouse
  $seen << { g: Kernel.global_tick_count, t: args.state.tick_count,
             kd: i.keyboard.key_down.truthy_keys, kh: i.keyboard.key_held.truthy_keys,
             cd: i.controller_one.key_down.truthy_keys, ch: i.controller_one.key_held.truthy_keys,
             touch: i.touch.length, click: m.click ? [m.click.x, m.click.y] : nil, up: m.up ? true : nil,
             mouse: [m.x, m.y], a11y: i.a11y.dup }
end
)RUBY";

// Ruby helpers loaded once per boot. The globals are set before the closing step(2) because the
// game's tick calls each on $every_tick and would fail on nil. $plan maps a global tick to a proc
// run inside that tick. step drives the runtime with a made-up clock, 1000, 1016, 1032 and so on,
// and returns the global tick count after the last tick. press and pad take two ticks. The
// reopened notify! replaces the runtime's own, so messages are collected in $notes. The last nil
// is what boot() compares with.
const char *kPrelude = R"RUBY(
$plan = {}
$every_tick = {}
$seen = []
$notes = []
$sdl = 1000
def step(n = 1)
  n.times { $fwx.__sdl_tick__($sdl); $sdl += 16 }
  Kernel.global_tick_count
end
# Down before one tick, up before the next.
def press(codes, mod = 0)
  codes.each { |c| $fwx.key_down_raw(c, mod) }
  step
  codes.reverse.each { |c| $fwx.key_up_raw(c, mod) }
  step
end
def pad(key)
  $fwx.controller_key_down(1, key)
  step
  $fwx.controller_key_up(1, key)
  step
end
def emu
  $fwx.a11y_emulation
end
class FWX::Runtime
  def notify!(message, duration = 300)
    $notes << message
  end
end
step(2)
nil
)RUBY";

// Drives the emulation from Ruby: boot() writes the game and starts the VM, run() evaluates code
// that steps ticks, and printed() gives what was printed meanwhile. A test that boots more than
// once must drop vm, then call TearDown() and SetUp() before the next boot.
class A11y : public RenderFixture {
protected:
    // `a11y` is passed on to create(): the emulation tests leave it 0, while those on platform
    // activation and on the export pass 1. A failed ASSERT here leaves only this method; the
    // calling test goes on.
    void boot(int a11y = 0)
    {
        mkdir((dir / "app").c_str(), 0755);
        ASSERT_TRUE(write_file(dir / "app/main.rb", kMain));
        create(1, a11y);
        // A fatal failure inside create() returns from create() alone, so without this check the
        // VM would be booted on whatever context was left.
        ASSERT_FALSE(HasFatalFailure());
        vm.reset(new RubyVm(dir.path().c_str(), rc));
        // This also runs the game's first two ticks, so the load status asked for next is that of
        // a game already ticking.
        ASSERT_EQ(vm->eval(kPrelude), "nil");
        ASSERT_EQ(vm->eval("$fwx.load_status"), ":ready");
        // The first line printed comes with a hint of the runtime's own.
        vm->eval("puts 'booted'");
        // The text is dropped on purpose: the call moves the mark past the hint and the "booted"
        // line, so a test's first printed() starts clean.
        printed();
    }
    // The result is `inspect` text, so a Ruby string comes back with its quotes. An error comes
    // back as "ClassName: message" and fails nothing by itself; where the result is dropped, it
    // shows only in later expectations. Ruby locals last for one call, which is why values needed
    // later are kept in globals such as $before and $out_at.
    std::string run(const std::string &code) { return vm->eval(code); }
    // What the game printed since the last call.
    std::string printed()
    {
        std::string all = read_file(vm->base_dir() + "/logs/puts.log");
        // A new VM gets a new temporary base directory, so after a second boot the log can be
        // shorter than the old mark. The min keeps substr from throwing std::out_of_range then,
        // and the next line sets the mark to the new log's length.
        std::string out = all.substr(std::min(printed_, all.size()));
        printed_ = all.size();
        return out;
    }
    // Elements in two rows: a, b, c from left to right on top, the
    // button d below.
    void four_elements()
    {
        // y grows upwards, so the row at 500 lies above d at 200. The centre of d is x 100 + 200 /
        // 2 = 200 and y 200 + 60 / 2 = 230, the point where the click tests expect the pointer.
        // Nothing has the focus yet when this returns.
        run("$every_tick = {"
            "a: {x: 100, y: 500, w: 100, h: 40, a11y_text: 'Alpha', a11y_trait: :label},"
            "b: {x: 300, y: 500, w: 100, h: 40, a11y_text: 'Bravo', a11y_trait: :label},"
            "c: {x: 500, y: 500, w: 100, h: 40, a11y_text: 'Charlie', a11y_trait: :label},"
            "d: {x: 100, y: 200, w: 200, h: 60, a11y_text: 'Delta', a11y_trait: :button}}; "
            "$fwx.a11y_enable!; step(2)");
    }
    // How many bytes of puts.log printed() has already handed out. It belongs to the fixture
    // object, so it outlasts a reboot within one test.
    size_t printed_ = 0;
};

TEST_F(A11y, EnableAndDisableAreShownOnceEach)
{
    boot();
    // The cases share one VM and depend on their order: the second leaves the emulation on for the
    // third to switch off. Repeating a switch adds no second note, and the last case shows that
    // reset switches off without a note.
    expect_ruby(*vm, {
        {"[FWX.a11y_enabled?, emu.enabled?]", "[false, false]"},
        {"$fwx.a11y_enable!; $fwx.a11y_enable!; [$notes, FWX.a11y_enabled?]", "[[\"A11y Emulation: Enabled\"], true]"},
        {"$notes.clear; $fwx.a11y_disable!; $fwx.a11y_disable!; [$notes, FWX.a11y_enabled?]",
         "[[\"A11y Emulation: Disabled\"], false]"},
        {"FWX.a11y_enable!; r = emu.enabled?; emu.reset; $notes.clear; [r, emu.enabled?, $notes]", "[true, false, []]"},
    });
}

TEST_F(A11y, WithNoElementsTheGuidanceIsLoggedOnceAndTheGameSeesNoInputOfItsOwn)
{
    boot();
    // Discards what the boot logged, so that the count below covers only the ticks from the
    // enabling on.
    take_log_text();
    run("$fwx.a11y_enable!; step; $seen.clear; $before = [$fwx.args.inputs.mouse.x, $fwx.args.inputs.mouse.y]");
    // A key with no navigation meaning, a navigation key, a controller button, the mouse and a
    // finger all arrive before one tick, so a leak from one of these inputs would show in $seen.
    run("$fwx.key_down_raw(" + std::to_string(kA) + ", 0); $fwx.key_down_raw(" + std::to_string(kRight) +
        ", 0); $fwx.controller_key_down(1, " + std::to_string(kPadA) +
        "); $fwx.mouse_move(640, 360); $fwx.mouse_button_pressed(1); $fwx.finger_down(1, 10, 10); step; step(3)");
    const std::string log = take_log_text();
    // Five ticks have run without an element since the emulation was enabled, and the guidance may
    // still appear just once.
    EXPECT_EQ(count_of(log, "* INFO: A11y Emulation: No element to interact with."), 1) << log;
    const std::string guidance =
        "* INFO: A11y Emulation: No element to interact with.\n"
        "To create A11y nodes do:\n"
        "#+begin_src\n"
        "  args.outputs.a11y[:some_id] = {\n"
        "    a11y_text: \"voice over text\",\n"
        "    a11y_trait: :label, # or :button\n"
        "    x: ...,\n"
        "    y: ...,\n"
        "    w: ...,         # optional\n"
        "    h: ...,         # optional\n"
        "    size_enum: ..., # optional\n"
        "    font: ...       # optional\n"
        "  }\n"
        "#+end_src\n"
        "\n"
        "NOTES:\n"
        "- if w, h are not provided, then a11y_text will be used to compute these values\n"
        "- if size_enum is provided (and w or h is not provided), this value\n"
        "  will be used to compute the rect's w and h\n"
        "- if size_px is provided (and w or h is not provided), this will\n"
        "  take precedence over size_enum when computing the rect's w and h\n"
        "- if font is provided, this property will be used to compute the rect's w and h.\n";
    EXPECT_TRUE(contains(log, guidance)) << log;
    // uniq folds the recorded ticks into one row, so a single empty row proves that none of them
    // saw a key, touch or click.
    EXPECT_EQ(run("$seen.map { |s| [s[:kd], s[:kh], s[:cd], s[:ch], s[:touch], s[:click], s[:up]] }.uniq"),
              "[[[], [], [], [], 0, nil, nil]]");
    // The pointer's position stays.
    EXPECT_EQ(run("$seen.last[:mouse] != $before"), "true");
    // The right arrow was among the inputs, yet with nothing to focus it leaves no key, value or
    // action behind.
    EXPECT_EQ(run("[emu.current_element_key, emu.current_element_value, emu.current_action]"), "[nil, nil, nil]");
    // Off again, the game has its keys back.
    run("$fwx.a11y_disable!; $seen.clear; $fwx.key_down_raw(" + std::to_string(kA) + ", 0); step");
    EXPECT_EQ(run("$seen.last[:kd].include?(:a)"), "true");
}

TEST_F(A11y, TheNavigationKeysMoveTheFocusInReadingOrder)
{
    boot();
    four_elements();
    printed();
    // `input` is Ruby code to run, `focus` the id expected to hold the focus afterwards, and
    // `said` the exact text printed meanwhile, "" for silence.
    struct Step {
        std::string input;
        const char *focus;
        const char *said;
    };
    const std::string right = std::to_string(kRight), left = std::to_string(kLeft);
    const std::string shift = std::to_string(kShift), sm = std::to_string(kShiftMod);
    // The rows form one walk: each starts from the focus the row before left, so adding, removing
    // or moving a row changes what the later ones must expect. For example, the plain left from a
    // wraps back to d, and the shifted left after it then jumps to the first element, a.
    const std::vector<Step> steps = {
        // No focus: the first element takes it, then the move goes on.
        {("press([" + right + "])"), "b", "\nBravo\n"},
        {("press([" + right + "])"), "c", "\nCharlie\n"},
        // The end of a row leads to the next row down, the last to the top.
        {("press([" + right + "])"), "d", "\nDelta . Button.\n"},
        {("press([" + right + "])"), "a", "\nAlpha\n"},
        {("press([" + left + "])"), "d", "\nDelta . Button.\n"},
        {("press([" + shift + ", " + left + "], " + sm + ")"), "a", "\nAlpha\n"},
        {("press([" + shift + ", " + std::to_string(kDown) + "], " + sm + ")"), "d", "\nDelta . Button.\n"},
        {("press([" + shift + ", " + std::to_string(kUp) + "], " + sm + ")"), "a", "\nAlpha\n"},
        {("press([" + shift + ", " + right + "], " + sm + ")"), "d", "\nDelta . Button.\n"},
        {("press([" + std::to_string(kI) + "])"), "d", "\nDelta . Button.\n"},
        {("pad(" + std::to_string(kPadRight) + ")"), "a", "\nAlpha\n"},
        {("pad(" + std::to_string(kPadR3) + ")"), "d", "\nDelta . Button.\n"},
        {("pad(" + std::to_string(kPadL3) + ")"), "a", "\nAlpha\n"},
        // Up alone is no navigation key of the keyboard.
        {("press([" + std::to_string(kUp) + "])"), "a", ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.input);
        run(s.input);
        // The game gave its ids as symbols, but the emulation holds them as strings, hence the
        // quotes around the expected key.
        EXPECT_EQ(run("emu.current_element_key"), std::string("\"") + s.focus + "\"");
        // Reading also moves the mark, so this has to happen once per row or one row's speech
        // would be counted with the next.
        EXPECT_EQ(printed(), s.said);
    }
    // After each tick the focus holds the element reduced to these keys.
    EXPECT_EQ(run("emu.current_element_value"),
              "{:x=>100, :y=>500, :w=>100, :h=>40, :a11y_id=>\"a\", :a11y_text=>\"Alpha\", :a11y_trait=>\"label\"}");
}

TEST_F(A11y, AtTheEndsOfTheListTheMoveIsRefused)
{
    boot();
    // With four elements a move past the end wraps round, from d to a. With a single element it is
    // announced as refused instead, in either direction, and the focus stays.
    run("$every_tick = {only: {x: 10, y: 10, w: 50, h: 50, a11y_text: 'Only', a11y_trait: :label}}; "
        "$fwx.a11y_enable!; step(2)");
    printed();
    const std::string right = std::to_string(kRight), left = std::to_string(kLeft);
    // The first press takes the focus in the same tick; later presses start
    // from the focus kept across ticks.
    run("press([" + right + "])");
    EXPECT_EQ(printed(), "\nAlready at the end of the list.\n");
    run("press([" + right + "])");
    EXPECT_EQ(printed(), "\nAlready at the end of the list.\n");
    run("press([" + left + "])");
    EXPECT_EQ(printed(), "\nAlready at the beginning of the list.\n");
    EXPECT_EQ(run("emu.current_element_key"), "\"only\"");
}

TEST_F(A11y, ActivatingALabelAnnouncesItAndAButtonClicksAtItsCentre)
{
    boot();
    four_elements();
    // There is no focus yet, so this one press both takes a and activates it.
    run("press([" + std::to_string(kEnter) + "])");
    EXPECT_EQ(printed(), "\nAlpha . Label.\n");
    // $seen is cleared after the move to d, so $seen[0] is the tick that takes in Enter. With
    // activation at t0, that record has tick count t0 + 1. One tick plus step(12) gives 13
    // records, up to t0 + 13, enough to hold the click at t0 + 5 and the release at t0 + 10.
    run("press([" + std::to_string(kShift) + ", " + std::to_string(kDown) + "], " + std::to_string(kShiftMod) +
        "); printed = nil; $seen.clear; $fwx.key_down_raw(" + std::to_string(kEnter) + ", 0); step; "
        "$fwx.key_up_raw(" + std::to_string(kEnter) + ", 0); step(12)");
    printed();
    // Taken in before the tick's own count moved on.
    EXPECT_EQ(run("s = $seen[0]; a = s[:a11y]; [a.keys, a[:activated], a[:activated_id], "
                  "a[:activated_global_at] == a[:activated_global_at_raw], a[:activated_global_at] == s[:g] - 1, "
                  "a[:activated_at] == s[:t] - 1, s[:mouse]]"),
              "[[:activated, :activated_at, :activated_global_at, :activated_global_at_raw, :activated_id], "
              "true, \"d\", true, true, true, [200.0, 230.0]]");
    // Held for one tick only.
    EXPECT_EQ(run("$seen[1][:a11y]"), "{}");
    // Pressed 5 game ticks after the activation, released 5 after that.
    EXPECT_EQ(run("t0 = $seen[0][:a11y][:activated_at]; "
                  "$seen.select { |s| s[:click] }.map { |s| [s[:t] - t0, s[:click]] }"),
              "[[5, [200.0, 230.0]]]");
    // The expected list has one entry, so this checks that there is exactly one release as well as
    // when it comes.
    EXPECT_EQ(run("t0 = $seen[0][:a11y][:activated_at]; $seen.select { |s| s[:up] }.map { |s| s[:t] - t0 }"),
              "[10]");
}

TEST_F(A11y, TheActivationHashIsPrinted)
{
    boot();
    four_elements();
    run("press([" + std::to_string(kShift) + ", " + std::to_string(kDown) + "], " + std::to_string(kShiftMod) + ")");
    printed();
    // Activation by the controller takes the same path as Enter: the button d answers with its
    // activation hash.
    run("pad(" + std::to_string(kPadA) + ")");
    const std::string out = printed();
    // rfind from position 0 tests for a prefix. The tick numbers in the middle depend on how many
    // ticks ran before, so just the start and the end of the text are compared.
    EXPECT_EQ(out.rfind("{:activated=>true, :activated_at=>", 0), 0u) << out;
    EXPECT_TRUE(contains(out, ":activated_id=>\"d\"}\n")) << out;
}

TEST_F(A11y, BackspaceAndMTakeTheFocusAndDoNothingElse)
{
    for (int key : {kBackspace, kM}) {
        SCOPED_TRACE(key);
        boot();
        four_elements();
        printed();
        run("$seen.clear; press([" + std::to_string(key) + "])");
        EXPECT_EQ(run("[emu.current_element_key, $fwx.paused?, emu.enabled?]"), "[\"a\", false, true]");
        EXPECT_EQ(printed(), "");
        // press() takes two ticks, and the game's tick ran in both of them, so the key neither
        // paused nor held up the game.
        EXPECT_EQ(run("$seen.length"), "2");
        // The VM was booted with this fixture's directory and render context, so it is closed
        // while they still exist. The SetUp() that follows gives the next key a fresh fixture and,
        // after the last key, leaves one for the test framework's own TearDown().
        vm.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(A11y, WhileTheConsoleIsVisibleTheEmulationWaits)
{
    boot();
    four_elements();
    run("$fwx.show_console; press([" + std::to_string(kRight) + "])");
    EXPECT_EQ(run("[$fwx.console.visible?, emu.should_tick?, emu.current_element_key]"), "[true, false, nil]");
    run("$fwx.hide_console; step(70); press([" + std::to_string(kRight) + "])");
    // The answer is b, not c: the press made under the console took no focus, so this one starts
    // afresh, taking a and moving on.
    EXPECT_EQ(run("[emu.should_tick?, emu.current_element_key]"), "[true, \"b\"]");
}

TEST_F(A11y, AnUnknownActionIsRaised)
{
    boot();
    four_elements();
    // The action, key and value are set by hand and the internal step is called through send, so
    // the error is raised and caught inside this expression rather than in the middle of a tick.
    // The processed elements are looked up by string id.
    EXPECT_EQ(run("emu.current_action = :wave; emu.current_element_key = 'a'; "
                  "emu.current_element_value = $fwx.args.outputs.a11y_processed['a']; "
                  "begin; emu.send(:__act__); rescue RuntimeError => e; e.message; end"),
              "\"Unknown a11y_emulation action: wave\"");
}

TEST_F(A11y, APlatformActivationClicksOnlyWhenRecentAndOnAKnownElement)
{
    // `event` is Ruby source, so its tick count is worked out when the event is sent. `clicks`
    // lists the expected clicks as ticks since the activation and position, "[]" for none.
    struct Case {
        const char *name;
        const char *event;
        const char *clicks;
    };
    const std::vector<Case> cases = {
        {"29 ticks old", "{type: :a11y_activation_event, activated_id: 'd', activated_global_at: Kernel.global_tick_count - 29}",
         "[[5, [200.0, 230.0]]]"},
        {"30 ticks old", "{type: :a11y_activation_event, activated_id: 'd', activated_global_at: Kernel.global_tick_count - 30}",
         "[]"},
        {"29 ticks ahead", "{type: :a11y_activation_event, activated_id: 'd', activated_global_at: Kernel.global_tick_count + 29}",
         "[[5, [200.0, 230.0]]]"},
        {"30 ticks ahead", "{type: :a11y_activation_event, activated_id: 'd', activated_global_at: Kernel.global_tick_count + 30}",
         "[]"},
        {"unknown id", "{type: :a11y_activation_event, activated_id: 'zz', activated_global_at: Kernel.global_tick_count}",
         "[]"},
        {"no id", "{type: :a11y_activation_event, activated_global_at: Kernel.global_tick_count}", "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boot(1);
        // The emulation is never enabled here: the click has to come from the platform's event
        // alone.
        run("$every_tick = {d: {x: 100, y: 200, w: 200, h: 60, a11y_text: 'Delta', a11y_trait: :button}}; step(2)");
        // The event arrives before the tick; the tick's global count is one on.
        run("$seen.clear; $fwx.raw_event(" + std::string(c.event) + "); step(12)");
        // The game is told of the activation in every case, even where it is too old, too far
        // ahead or names no known element. Only the click depends on those checks.
        EXPECT_EQ(run("$seen[0][:a11y][:activated]"), "true");
        // The delay is counted from activated_at, which the event does not carry. That is why an
        // event 29 ticks old and one 29 ticks ahead both click at 5.
        EXPECT_EQ(run("t0 = $seen[0][:a11y][:activated_at]; "
                      "$seen.select { |s| s[:click] }.map { |s| [s[:t] - t0, s[:click]] }"),
                  c.clicks);
        vm.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(A11y, CtrlRSwitchesTheEmulationOffAndAQuickReEnableResets)
{
    // `after` is how many global ticks after Ctrl+R the emulation is enabled again, `enabled` its
    // state at the end, and `reset` whether the game must have started over.
    struct Case {
        int after;
        const char *enabled;
        bool reset;
    };
    // The two cases sit on either side of the limit. At 59 ticks the enabling turns into a reset,
    // which leaves the emulation off; at 60 it is an ordinary enabling and the game's count runs
    // on.
    for (const Case &c : {Case{59, "false", true}, Case{60, "true", false}}) {
        SCOPED_TRACE(c.after);
        boot();
        four_elements();
        run("step(5); $notes.clear");
        const std::string ticks_before = run("$fwx.__tick_count__");
        run("$fwx.key_down_raw(" + std::to_string(kControl) + ", " + std::to_string(kControlMod) +
            "); $fwx.key_down_raw(" + std::to_string(kR) + ", " + std::to_string(kControlMod) + "); step; "
            "$fwx.key_up_raw(" + std::to_string(kR) + ", 0); $fwx.key_up_raw(" + std::to_string(kControl) +
            ", 0); step");
        EXPECT_EQ(run("[emu.enabled?, $notes]"), "[false, [\"A11y Emulation: Disabled\"]]");
        // No reset: the game's tick count went on.
        EXPECT_EQ(run("$fwx.__tick_count__ > " + ticks_before), "true");
        // The enabling is planned from the tick the emulation itself recorded for Ctrl+R, not from
        // the current one, so the distance is exact. The two extra ticks let the effect of a reset
        // show in $seen.
        EXPECT_EQ(run("g = emu.ctrl_r_used_global_at; $plan[g + " + std::to_string(c.after) +
                      "] = proc { $fwx.a11y_enable! }; $seen.clear; step(" + std::to_string(c.after + 2) +
                      "); nil"),
                  "nil");
        EXPECT_EQ(run("emu.enabled?"), c.enabled);
        // A reset starts the game's tick count again on the next tick.
        EXPECT_EQ(run("t = $seen.map { |s| s[:t] }; t.each_cons(2).any? { |a, b| b < a }"), c.reset ? "true" : "false");
        // A reset also forgets when Ctrl+R was used, while an ordinary enabling leaves that tick
        // recorded.
        EXPECT_EQ(run("emu.ctrl_r_used_global_at.nil?"), c.reset ? "true" : "false");
        vm.reset();
        TearDown();
        SetUp();
    }
}

TEST_F(A11y, TheOverlayMarksEveryElementAndLabelsTheFocus)
{
    boot();
    four_elements();
    // The borders lie 2 units outside their elements: b at x 300 and width 100 gives x 298 and
    // width 104. The focused element has an opaque border and its id in front, then comes the
    // half-transparent border of every element, the focused one included.
    run("press([" + std::to_string(kRight) + "])");
    // The announcement's notification strip comes first: its solid, its text, the logo.
    EXPECT_EQ(run("r = $fwx.args.outputs.reserved; [r[0][:primitive_marker], r[1][:text], r[2][:path]]"),
              "[:solid, \"Bravo\", \"console-logo.png\"]");
    // The focus on label b: its id at its centre.
    EXPECT_EQ(run("$fwx.args.outputs.reserved.drop(3).map { |p| p.to_h }"),
              "[{:x=>298, :y=>498, :w=>104, :h=>44, :r=>255, :g=>0, :b=>0, :a=>255, :primitive_marker=>:border}, "
              "{:x=>351.0, :y=>519.0, :text=>\"b\", :anchor_x=>0.5, :anchor_y=>-0.5, :r=>255, :g=>255, :b=>255, "
              ":primitive_marker=>:label}, "
              "{:x=>350.0, :y=>520.0, :text=>\"b\", :anchor_x=>0.5, :anchor_y=>-0.5, :primitive_marker=>:label}, "
              "{:x=>98, :y=>498, :w=>104, :h=>44, :r=>255, :g=>0, :b=>0, :a=>128, :primitive_marker=>:border}, "
              "{:x=>298, :y=>498, :w=>104, :h=>44, :r=>255, :g=>0, :b=>0, :a=>128, :primitive_marker=>:border}, "
              "{:x=>498, :y=>498, :w=>104, :h=>44, :r=>255, :g=>0, :b=>0, :a=>128, :primitive_marker=>:border}, "
              "{:x=>98, :y=>198, :w=>204, :h=>64, :r=>255, :g=>0, :b=>0, :a=>128, :primitive_marker=>:border}]");
    // A button's id sits on its top edge.
    run("press([" + std::to_string(kShift) + ", " + std::to_string(kDown) + "], " + std::to_string(kShiftMod) + ")");
    // The id of d is centred at x 200 on the top edge, 200 + 60 = 260. A white copy one unit to
    // the right and one down, at 201 and 259, comes before it in the list so that the id is drawn
    // over it.
    EXPECT_EQ(run("$fwx.args.outputs.reserved.drop(3).select { |p| p[:text] }.map { |p| p.slice(:x, :y, :anchor_y) }"),
              "[{:x=>201.0, :y=>259, :anchor_y=>0}, {:x=>200.0, :y=>260, :anchor_y=>0}]");
}

TEST_F(A11y, ANotificationIsAnnouncedAndATargetTakesTheFocus)
{
    boot();
    four_elements();
    printed();
    // The notification is put out by $plan, not $every_tick, so it exists for the first of the two
    // ticks only and must be announced once, in quotes.
    run("$plan[Kernel.global_tick_count + 1] = proc { |args| args.outputs.a11y[:n] = "
        "{a11y_text: 'Saved', a11y_trait: :notification} }; step(2)");
    EXPECT_EQ(printed(), "\n\"Saved\".\n");
    // The target notification has no text of its own: what is spoken is the text of c, while the
    // notice collected in $notes is the target's id. The plan fires on the 100th tick, and
    // step(101) runs one more after it.
    run("$notes.clear; $plan[Kernel.global_tick_count + 100] = proc { |args| args.outputs.a11y[:t] = "
        "{a11y_notification_target: :c, a11y_trait: :notification} }; step(101)");
    EXPECT_EQ(printed(), "\nCharlie\n");
    EXPECT_EQ(run("[emu.current_element_key, $notes]"), "[\"c\", [\"c\"]]");
}

// Ticks one at a time, each into a fresh scene stream, and notes the
// accessibility records of every stream that carries command 21.
class A11yExport : public A11y {
protected:
    // One tick's export. `texts` holds, for the element at the same index, its id, text, trait and
    // notification target joined by "|", copied while the stream still exists, since ticks() frees
    // it before the next tick.
    struct Export {
        int global_tick;
        std::vector<renderstream_a11y_element> elements;
        std::vector<std::string> texts;
    };
    void TearDown() override
    {
        // The global is cleared before the stream is freed, so that it never points at freed
        // memory.
        current_renderstream = nullptr;
        threadstream_free(stream_);
        stream_ = nullptr;
        A11y::TearDown();
    }
    // Returns one entry for each accessibility command found, so the result is usually shorter
    // than `n`. Ticks run by a plain step before or after this have no scene stream set and are
    // not recorded.
    std::vector<Export> ticks(int n)
    {
        std::vector<Export> out;
        for (int i = 0; i < n; i++) {
            threadstream_free(stream_);
            stream_ = threadstream_allocate();
            renderstream_write_header(stream_);
            current_renderstream = stream_;
            // step returns the global tick count. If the Ruby code raised, the text would be no
            // number and std::stoi would throw, ending the test.
            int g = std::stoi(run("step"));
            current_renderstream = nullptr;
            EXPECT_TRUE(renderstream_read_header(stream_));
            for (;;) {
                // Reading the next command moves the offset past its contents too, so the start is
                // kept in order to come back for the records.
                size_t at = stream_->read_offset;
                renderstream_command cmd;
                if (renderstream_next_command(stream_, &cmd) != RENDERSTREAM_NEXT_COMMAND) {
                    break;
                }
                if (cmd.opcode != RENDERSTREAM_A11Y_ELEMENTS) {
                    continue;
                }
                size_t end = stream_->read_offset;
                // Goes back to just after the command's first four bytes, where the element count
                // is read, followed by the records in order. The saved end is restored afterwards
                // so the loop continues at the next command.
                stream_->read_offset = at + 4;
                Export e{g, {}, {}};
                int32_t count = 0;
                EXPECT_TRUE(renderstream_read_a11y_count(stream_, &count));
                for (int32_t k = 0; k < count; k++) {
                    renderstream_a11y_element el;
                    EXPECT_TRUE(renderstream_read_a11y_element(stream_, &el));
                    e.elements.push_back(el);
                    e.texts.push_back(text(el.id) + "|" + text(el.text) + "|" + text(el.trait) + "|" +
                                      text(el.notification_target));
                }
                stream_->read_offset = end;
                out.push_back(e);
            }
        }
        return out;
    }
    // Keeps a text that is absent, "(none)", apart from one that is present but empty, as the
    // notification target is in the records expected below.
    static std::string text(const renderstream_text &t) { return t.bytes ? std::string(t.bytes, t.length) : "(none)"; }
    threadstream *stream_ = nullptr;
};

TEST_F(A11yExport, RecordsAreInWindowPointsSortedTopDownEveryThirtyTicks)
{
    boot(1);
    // A 1280x720 window at one point per unit, no letterbox.
    run("$fwx.windowevent_size_changed(1280, 720, 1280, 720, 1280, 720, 0, 0, 1.0, 100, 1.0, 1.0)");
    // The newline in the first text must come out as a space, and a button's text gains its spoken
    // suffix, so the exported text differs from the given one.
    run("$every_tick = {low: {x: 10, y: 100, w: 30, h: 50, a11y_text: \"two\\nlines\", a11y_trait: :label},"
        " go: {x: 200, y: 600, w: 80, h: 40, a11y_text: 'Go', a11y_trait: :button},"
        " left: {x: 5, y: 600, w: 80, h: 40, a11y_text: 'Left', a11y_trait: :label}}");
    // Any 60 ticks in a row contain two multiples of 30, so 61 are enough for two exports wherever
    // the count stands.
    std::vector<Export> got = ticks(61);
    ASSERT_GE(got.size(), 2u);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].global_tick % 30, 0) << got[i].global_tick;
        if (i > 0) {
            EXPECT_EQ(got[i].global_tick - got[i - 1].global_tick, 30);
        }
    }
    const Export &e = got.back();
    ASSERT_EQ(e.elements.size(), 3u);
    // Sorted by the top edge measured from the window's top, then x.
    EXPECT_EQ(e.texts[0], "left|Left|label|");
    EXPECT_EQ(e.texts[1], "go|Go . Button.|button|");
    EXPECT_EQ(e.texts[2], "low|two lines|label|");
    // y is now measured downwards from the window's top to the element's top edge: 720 - 600 - 40
    // = 80 for the upper two and 720 - 100 - 50 = 570 for the lowest.
    const float want[3][4] = {{5, 80, 80, 40}, {200, 80, 80, 40}, {10, 570, 30, 50}};
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(e.elements[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(e.elements[i].y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(e.elements[i].w, want[i][2]) << i;
        EXPECT_FLOAT_EQ(e.elements[i].h, want[i][3]) << i;
    }
}

TEST_F(A11yExport, PointsFollowTheWindowsScaleAndLetterbox)
{
    boot(1);
    // Twice the pixels of the logical size in a window of half its points,
    // 100 pixels of letterbox on the left and 40 below.
    run("$fwx.windowevent_size_changed(1280, 720, 740, 400, 2760, 1520, 100, 40, 1.0, 100, 2.0, 1.0)");
    // At 2 pixels per unit, 2760 pixels are 1380 units, and the 100 pixels on the left are 50.
    // Those 1380 units span 740 points, so 138 units are 138 * 740 / 1380 = 74 points.
    expect_ruby(*vm, {
        {"g = $fwx.args.grid; [g.allscreen_w, g.allscreen_w_px, g.allscreen_w_pt, g.allscreen_offset_x]",
         "[1380, 2760, 740, 50]"},
        {"$fwx.a11y_logical_to_points(138).round(3)", "74.0"},
    });
    run("$every_tick = {e: {x: 0, y: 0, w: 138, h: 69, a11y_text: 'E', a11y_trait: :label}}");
    // Stops one tick short of a multiple of 30, so that the first of the two recorded ticks
    // exports and the second does not. From a count of 34 it steps 30 - 4 - 1 = 25 times, to 59.
    run("step(30 - Kernel.global_tick_count % 30 - 1)");
    std::vector<Export> got = ticks(2);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].elements.size(), 1u);
    const float k = 740.0f / 1380.0f;
    const renderstream_a11y_element &el = got[0].elements[0];
    EXPECT_NEAR(el.x, 50 * k, 1e-3);
    EXPECT_NEAR(el.w, 138 * k, 1e-3);
    EXPECT_NEAR(el.h, 69 * k, 1e-3);
    // The window is 1520 / 2 = 760 units high with 40 / 2 = 20 units of letterbox below, so the
    // top edge is 760 - 20 - 69 = 671 units from the top, before scaling to points.
    EXPECT_NEAR(el.y, 760 * k - 20 * k - 69 * k, 1e-3);
}

TEST_F(A11yExport, BeforeTheFirstSizeNoticeAUnitIsAPoint)
{
    boot(1);
    EXPECT_EQ(run("[$fwx.args.grid.allscreen_w, $fwx.a11y_logical_to_points(100)]"), "[nil, 100.0]");
    run("$every_tick = {e: {x: 10, y: 100, w: 30, h: 50, a11y_text: 'E', a11y_trait: :label}}; "
        "step(30 - Kernel.global_tick_count % 30 - 1)");
    std::vector<Export> got = ticks(2);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].elements.size(), 1u);
    EXPECT_FLOAT_EQ(got[0].elements[0].x, 10);
    // Without a size notice the height counted from is 720, which gives 570.
    EXPECT_FLOAT_EQ(got[0].elements[0].y, 720 - 100 - 50);
    EXPECT_EQ(run("$fwx.paused?"), "false");
}

TEST_F(A11yExport, ANotificationIsExportedInTheTickItIsOut)
{
    boot(1);
    // The tick for the notification is chosen in Ruby from the current count and read back below,
    // because the count after booting is not fixed here. It lies well within the 30 ticks that
    // follow.
    run("$every_tick = {b: {x: 0, y: 0, w: 10, h: 10, a11y_text: 'B', a11y_trait: :button}}; "
        "g = Kernel.global_tick_count; g += 1 while (g + 1) % 30 == 0 || g % 30 == 0; "
        "$out_at = g + 5; $plan[$out_at] = proc { |args| args.outputs.a11y[:n] = "
        "{a11y_text: 'Hi there', a11y_trait: :notification} }; nil");
    std::vector<Export> got = ticks(30);
    int out_at = std::stoi(run("$out_at"));
    bool seen = false;
    for (const Export &e : got) {
        // The notification brings on an export in its own tick; other exports still have to fall
        // on the 30-tick rhythm.
        if (e.global_tick == out_at) {
            seen = true;
            // An empty rect at the origin: the bottom of the window, so last.
            ASSERT_EQ(e.texts.size(), 2u);
            EXPECT_EQ(e.texts[0], "b|B . Button.|button|");
            EXPECT_EQ(e.texts[1], "n|Hi there|notification|");
            // With no height and y 0 its top edge is 720 - 0 - 0 = 720, below the 710 of the
            // button, which is 10 high.
            EXPECT_FLOAT_EQ(e.elements[1].y, 720);
        } else {
            EXPECT_EQ(e.global_tick % 30, 0) << e.global_tick;
        }
    }
    // Without this the test would also pass when no export came in that tick, since the loop would
    // then check only the regular ones.
    EXPECT_TRUE(seen);
}

TEST_F(A11y, SayOnlySpeaksOnMacOS)
{
    boot();
    printed();
    // Both ways of calling return nil and print the notice once per call. The expectation holds
    // for platforms other than macOS.
    EXPECT_EQ(run("[$fwx.say('x'), FWX.say('Wait... go.')]"), "[nil, nil]");
    EXPECT_EQ(printed(), "* INFO - A11y#say only supported on Mac (for now).\n"
                         "* INFO - A11y#say only supported on Mac (for now).\n");
}

} // namespace
