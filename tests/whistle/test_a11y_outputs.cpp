// args.outputs.a11y through the real VM boot and native ticks: what is
// processed with accessibility off and on, measured labels and normalised
// rects, the write-backs into the game's own entries, the notification
// queue's release timing, the entry errors and their reporting in and out
// of production.

#include "support/render_fixture.h"
#include "support/vm_fixture.h"

#include "base/file_helpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The game: at each global tick it applies what `$plan` holds for it (an
// entry Hash per id, copied, or a Proc given args).
const char *kMain = R"RUBY(
def tick args
  $every_tick.each { |id, e| args.outputs.a11y[id] = e }
  step = $plan[Kernel.global_tick_count]
  if step.is_a?(Proc)
    step.call(args)
  elsif step
    step.each { |id, e| args.outputs.a11y[id] = e.dup }
  end
end
)RUBY";

// Evaluated after each boot: `run_until` ticks the engine and notes, after
// each tick, every notification exported; the notification strip records.
const char *kPrelude = R"RUBY(
$plan = {}
$every_tick = {}
$released = []
$notes = []
def run_until(g)
  $sdl ||= 1000
  guard = 0
  while Kernel.global_tick_count < g && (guard += 1) < 10000
    $fwx.__sdl_tick__($sdl)
    $sdl += 16
    $fwx.args.outputs.a11y_processed.each do |id, e|
      $released << [Kernel.global_tick_count, id] if e[:a11y_trait] == 'notification'
    end
  end
  Kernel.global_tick_count
end
class FWX::Runtime
  def notify!(message, duration = 300)
    $notes << message
  end
end
nil
)RUBY";

// Each test calls `boot` once, and `boot` hands over to `start`, which loads the Ruby helpers and
// ticks the game up to tick 1. From then on the tests talk to the engine through `run`, filling
// `$plan` and `$every_tick` and reading back globals. Hashes in `$every_tick` are assigned without
// a copy, so write-backs show in them, while `$plan` entries go in as a `dup`.
class A11yOutputs : public RenderFixture {
protected:
    // Boots on the game with a context that has accessibility on or off.
    void boot(int a11y, bool production = false)
    {
        // Forced before the context and the VM are made, so the whole boot already runs with the
        // deployment value in place.
        if (production) {
            force("game_metadata.deployment", "true");
        }
        // The result is not checked here: without the directory, `write_file` on the next line
        // fails and its assertion reports it.
        mkdir((dir / "app").c_str(), 0755);
        ASSERT_TRUE(write_file(dir / "app/main.rb", kMain));
        create(1, a11y);
        // A fatal assertion inside a helper only returns from that helper. This check stops `boot`
        // as well, before a VM is built on a context that was not made properly.
        ASSERT_FALSE(HasFatalFailure());
        // Comes last because the VM is given both the game directory and `rc`: `main.rb` must be
        // written and the context created by now.
        vm.reset(new RubyVm(dir.path().c_str(), rc));
        start();
    }
    // The prelude, then ticks until the game runs.
    void start()
    {
        // The prelude ends in a bare `nil`, so this result means it was evaluated through to its
        // last line.
        ASSERT_EQ(vm->eval(kPrelude), "nil");
        // `run_until` returns the tick count it reached. Getting "1" shows that the count started
        // below 1 and that the loop ended by its target and not by its guard of 10000 rounds.
        ASSERT_EQ(vm->eval("$sdl = 1000; run_until(1)"), "1");
    }
    // Results come back as text, which is why expectations are strings such as "nil", "[]" or
    // "[0.0, 0.0]".
    std::string run(const std::string &code) { return vm->eval(code); }
    // `s` as a Ruby String literal.
    static std::string quoted(const std::string &s)
    {
        // Builds a double-quoted literal, so whatever Ruby would interpret inside one has to be
        // escaped. For example, the three characters a"b become "a\"b" with the outer quotes.
        std::string out = "\"";
        for (char c : s) {
            // A line break becomes backslash and n, which keeps the literal on one line and turns
            // back into a line break when Ruby reads it.
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            // `#` is escaped along with the quote and the backslash because `#{`, `#$` and `#@`
            // start an interpolation in a double-quoted String.
            if (c == '"' || c == '\\' || c == '#') {
                out += '\\';
            }
            out += c;
        }
        return out + "\"";
    }
};

TEST_F(A11yOutputs, WithAccessibilityOffEntriesAreDiscardedEveryTick)
{
    boot(0);
    // The rows share one VM, and later ones read what earlier ones left: the third looks at the
    // `:t` entry that the second put into `$every_tick`. The one-word notification planned for
    // tick 5 has until tick 40 to show up, so a merely delayed release would be noticed. The last
    // row calls `tick_a11y` directly, without an engine tick around it.
    expect_ruby(*vm, {
        {"FWX.a11y_enabled?", "false"},
        {"$every_tick[:t] = {x: 1, y: 2, w: 3, h: 4, a11y_text: 'a', a11y_trait: :label}; "
         "$plan[5] = {n: {a11y_text: 'hello', a11y_trait: :notification}}; run_until(40); "
         "o = $fwx.args.outputs; [o.a11y_processed, o.a11y_notification_queue, $released]",
         "[{}, [], []]"},
        // Untouched: nothing was written back into the game's entry.
        {"$every_tick[:t].key?(:a11y_id)", "false"},
        {"o = $fwx.args.outputs; o.a11y[:x] = {a11y_text: 'b', a11y_trait: :button, x: 1, y: 1}; "
         "o.tick_a11y; [o.a11y, o.a11y_processed]",
         "[{}, {}]"},
    });
}

TEST_F(A11yOutputs, LabelsAreMeasuredAndHangBelowTheirY)
{
    boot(1);
    // The expected sizes are measured with `font_box`, so the test goes no further without a font.
    ASSERT_NE(rc->default_font, nullptr);
    EXPECT_EQ(run("FWX.a11y_enabled?"), "true");
    // The entries differ in what they leave open. `title`, `lines` and `big` give no size,
    // `only_w` gives half of one, and `fixed` gives both. `anchored` sets anchor_x 0.5 and
    // anchor_y 0, so its centre must stay at x 100 and its bottom edge at y 400, where a label
    // without anchors would hang below 400.
    run("$every_tick = {title: {x: 10, y: 700, a11y_text: 'Hello', a11y_trait: :label},"
        " lines: {x: 0, y: 300, a11y_text: \"ab\\nlonger line\\ncd\", a11y_trait: 'label'},"
        " only_w: {x: 0, y: 100, w: 500, a11y_text: 'Wide', a11y_trait: :label},"
        " big: {x: 0, y: 50, a11y_text: 'Hello', a11y_trait: :label, size_px: 40},"
        " fixed: {x: 5, y: 6, w: 70, h: 80, a11y_text: 'Sized', a11y_trait: :label},"
        " anchored: {x: 100, y: 400, a11y_text: 'Hello', a11y_trait: :label, anchor_x: 0.5, anchor_y: 0}}; "
        "run_until(3)");
    // The expected text is "[w, h]" rounded to three places, in the same form as the Ruby results
    // below. The entry gives no size, so 22 is the size the label must fall back to.
    const std::string hello = font_box("Hello", 22);
    const std::string p = "$fwx.args.outputs.a11y_processed";
    // The game stored the entry under `:title`, but processed entries are looked up by String.
    EXPECT_EQ(run("e = " + p + "['title']; [e[:w], e[:h]].map { |v| v.round(3) }"), hello);
    // Guards the comparison above: two failed measurements would both be zero and still be equal.
    EXPECT_NE(hello, "[0.0, 0.0]");
    // Its top edge is y: the rect lies below it, the centre half-way.
    EXPECT_EQ(run("e = " + p + "['title']; [e[:x], (e[:y] + e[:h]).round(3), e[:center][:x] == 10 + e[:w] / 2, "
                  "e[:center][:y] == e[:y] + e[:h] / 2]"),
              "[10.0, 700.0, true, true]");
    // The longest line gives the width; one line's height.
    EXPECT_EQ(run("e = " + p + "['lines']; [e[:w], e[:h]].map { |v| v.round(3) }"), font_box("longer line", 22));
    // A w without h is measured all the same, and the measurement gives both.
    EXPECT_EQ(run("e = " + p + "['only_w']; [e[:w], e[:h]].map { |v| v.round(3) }"), font_box("Wide", 22));
    // A pixel size is handed on to the measurement.
    EXPECT_EQ(run("e = " + p + "['big']; [[e[:w], e[:h]] == $fwx.calcstringbox('Hello', size_px: 40), e[:h] > " + p +
                  "['title'][:h]]"),
              "[true, true]");
    // With w and h both given, nothing is measured and y is not moved down by the height. The
    // centre is 5 + 70 / 2 = 40 and 6 + 80 / 2 = 46.
    EXPECT_EQ(run(p + "['fixed'].slice(:x, :y, :w, :h, :center)"),
              "{:x=>5, :y=>6, :w=>70, :h=>80, :center=>{:x=>40.0, :y=>46.0}}");
    // Anchors the game gave win over the label's defaults.
    EXPECT_EQ(run("e = " + p + "['anchored']; [(e[:x] + e[:w] / 2).round(3), e[:y]]"), "[100.0, 400.0]");
}

TEST_F(A11yOutputs, ButtonsGetTheirNormalisedRectAndTheGameSeesItsEntryFilledIn)
{
    boot(1);
    // The Hashes are kept in globals so that they can be inspected after the ticks. Every tick is
    // handed the same objects, so from the second tick on the entries already carry what the first
    // one wrote. The Integer key, the hidden entry and the nil entry check which elements get
    // through and under which name.
    run("$button = {x: 100, y: 200, w: 50, h: 20, anchor_x: 0.5, anchor_y: 0.5, a11y_text: :Go, a11y_trait: :button};"
        " $label = {x: 1, y: 2, w: nil, h: 30, a11y_text: nil, a11y_trait: :label};"
        " $hidden = {x: 1, y: 2, w: 3, h: 4, a11y_text: 'h', a11y_trait: :label, a11y_hidden: true};"
        " $every_tick = {go: $button, 7 => $label, hid: $hidden, gone: nil}; $first = run_until(3); run_until(6)");
    // The anchors of 0.5 move the button's corner to 100 - 25 = 75 and 200 - 10 = 190, which
    // leaves the centre at 100, 200. `start` stopped at tick 1, so the entries first appear at
    // tick 2, and that value must survive the run to tick 6. In the label, the nil `w` is removed
    // and the nil text becomes an empty String.
    expect_ruby(*vm, {
        {"$fwx.args.outputs.a11y_processed['go']",
         "{:x=>75.0, :y=>190.0, :w=>50, :h=>20, :center=>{:x=>100.0, :y=>200.0}, :a11y_id=>\"go\", "
         ":a11y_text=>\"Go\", :a11y_trait=>\"button\", :a11y_notification_target=>\"\", "
         ":a11y_notification_debounce=>0, :a11y_created_global_at=>2}"},
        {"$fwx.args.outputs.a11y_processed.keys", "[\"go\", \"7\"]"},
        // Written into the game's own Hash, the first tick's creation kept.
        {"$button.slice(:a11y_id, :a11y_trait, :a11y_text, :a11y_notification_target, "
         ":a11y_notification_debounce, :a11y_created_global_at, :a11y_hidden)",
         "{:a11y_id=>\"go\", :a11y_trait=>\"button\", :a11y_text=>\"Go\", :a11y_notification_target=>\"\", "
         ":a11y_notification_debounce=>0, :a11y_created_global_at=>2, :a11y_hidden=>false}"},
        {"[$label.key?(:w), $label[:a11y_text], $label[:a11y_id], $hidden[:a11y_hidden]]",
         "[false, \"\", \"7\", true]"},
        {"$fwx.args.outputs.a11y", "{}"},
        {"[$fwx.args.outputs.a11y_pending_notifications?, $fwx.args.outputs.a11y_notification_queue]", "[false, []]"},
    });
}

// One scenario for the release timing, run in a freshly rebooted VM so that its tick numbers count
// from the boot.
struct ReleaseCase {
    const char *name;
    // Ruby run before the ticks: fills $plan (and $every_tick).
    const char *plan;
    // Must lie beyond the last expected release, because the queue is also checked to be empty at
    // the end.
    int until;
    // [global tick, id] of every notification exported.
    const char *released;
};

TEST_F(A11yOutputs, NotificationsAreReleasedOneAtATimeWithAPauseAfterEach)
{
    // Supplied at every tick, so the button exists as a target whenever a notification naming
    // `:btn` comes up. It ends in a semicolon and a space, so a plan can be appended directly.
    const char *button = "$every_tick = {btn: {x: 0, y: 0, w: 10, h: 10, a11y_text: 'B', a11y_trait: :button}}; ";
    // In the first case `a` leaves at 100 and blocks until 100 + 120 = 220, `b` then blocks until
    // 250, and `c`, queued at 230, waits for that. An activation sets the next release to 60 ticks
    // later: at 110 it moves `y` from 130 to 170. A target does not wait for a running pause: `n`
    // leaves at 150 although `t1` holds until 220, then blocks until 270. `t9` is not due before
    // 102 + 200 = 302, so the purge passes it by.
    const std::vector<ReleaseCase> cases = {
        // Four words hold the next release for 4 x 30 ticks, one word for 30.
        {"four words, then one",
         "$plan[100] = {a: {a11y_text: 'one two three four', a11y_trait: :notification}, "
         "b: {a11y_text: 'five', a11y_trait: :notification}}; "
         "$plan[230] = {c: {a11y_text: 'six', a11y_trait: :notification}}",
         300, "[[100, \"a\"], [220, \"b\"], [250, \"c\"]]"},
        // Several due at the same tick go out in the order they were queued.
        {"same tick, queue order",
         "$plan[20] = {z: {a11y_text: 'z', a11y_trait: :notification}, "
         "y: {a11y_text: 'y', a11y_trait: :notification}, x: {a11y_text: 'x', a11y_trait: :notification}}",
         200, "[[20, \"z\"], [50, \"y\"], [80, \"x\"]]"},
        {"targeted holds 120 ticks", "PLAN_BUTTON"
         "$plan[100] = {n: {a11y_notification_target: :btn, a11y_trait: :notification}}; "
         "$plan[101] = {t: {a11y_text: 'after', a11y_trait: :notification}}",
         300, "[[100, \"n\"], [220, \"t\"]]"},
        {"debounce", "$plan[10] = {d: {a11y_text: 'wait', a11y_trait: :notification, a11y_notification_debounce: 30}}",
         100, "[[40, \"d\"]]"},
        // The debounced one was queued first, the other is due earlier.
        {"earliest due first",
         "$plan[10] = {late: {a11y_text: 'late', a11y_trait: :notification, a11y_notification_debounce: 50}, "
         "soon: {a11y_text: 'soon', a11y_trait: :notification}}",
         100, "[[10, \"soon\"], [60, \"late\"]]"},
        {"activation at the same tick",
         "$plan[100] = proc { |args| args.inputs.a11y[:activated] = true; "
         "args.outputs.a11y[:x] = {a11y_text: 'x', a11y_trait: :notification} }",
         300, "[[160, \"x\"]]"},
        {"activation during a pause",
         "$plan[100] = {x: {a11y_text: 'x', a11y_trait: :notification}}; "
         "$plan[105] = {y: {a11y_text: 'y', a11y_trait: :notification}}; "
         "$plan[110] = proc { |args| args.inputs.a11y[:activated] = true }",
         300, "[[100, \"x\"], [170, \"y\"]]"},
        // The due texts are dropped; the one queued with the target stays.
        {"a target purges the due texts", "PLAN_BUTTON"
         "$plan[100] = {t1: {a11y_text: 'one two three four', a11y_trait: :notification}}; "
         "$plan[101] = {t2: {a11y_text: 'two', a11y_trait: :notification}}; "
         "$plan[102] = {t9: {a11y_text: 'later', a11y_trait: :notification, a11y_notification_debounce: 200}}; "
         "$plan[150] = {n: {a11y_notification_target: :btn, a11y_trait: :notification}, "
         "t3: {a11y_text: 'three', a11y_trait: :notification}}",
         400, "[[100, \"t1\"], [150, \"n\"], [270, \"t3\"], [302, \"t9\"]]"},
        {"clearing the queue",
         "$plan[100] = {t1: {a11y_text: 'one two three four', a11y_trait: :notification}}; "
         "$plan[101] = {t2: {a11y_text: 'two', a11y_trait: :notification}}; "
         "$plan[150] = proc { |args| $pending = [args.outputs.a11y_pending_notifications?]; "
         "args.outputs.a11y_clear_pending_notifications!; $pending << args.outputs.a11y_pending_notifications? }; "
         "$plan[160] = {t3: {a11y_text: 'three', a11y_trait: :notification}}",
         300, "[[100, \"t1\"], [160, \"t3\"]]"},
        // Nothing released, the release tick unchanged: the next goes out
        // one tick later.
        {"missing target",
         "$plan[100] = {n: {a11y_notification_target: :nope, a11y_trait: :notification}, "
         "t: {a11y_text: 'text', a11y_trait: :notification}}",
         200, "[[101, \"t\"]]"},
    };
    boot(1);
    for (const ReleaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Plans use absolute ticks and `$released` accumulates, so each case needs the count and
        // the globals reset. `start` must follow, since it defines `run_until` and the empty
        // tables again.
        vm->reboot();
        start();
        std::string plan = c.plan;
        const std::string marker = "PLAN_BUTTON";
        // Tests for a prefix only. In the table the marker is a separate literal that the compiler
        // joins to the plan text after it.
        if (plan.compare(0, marker.size(), marker) == 0) {
            plan = button + plan.substr(marker.size());
        }
        // The trailing `nil` hides the value of the last assignment, a Hash or a Proc, so that one
        // expected result fits all plans.
        EXPECT_EQ(run(plan + "; nil"), "nil");
        // Confirms that the run got as far as planned, so an empty or short `$released` cannot
        // come from ticks that never ran.
        EXPECT_EQ(run("run_until(" + std::to_string(c.until) + ")"), std::to_string(c.until));
        EXPECT_EQ(run("$released"), c.released);
        EXPECT_EQ(run("$fwx.args.outputs.a11y_notification_queue"), "[]");
    }
}

TEST_F(A11yOutputs, PendingNotificationsAndTheMissingTargetWarning)
{
    boot(1);
    // `t1` leaves at 100 and would hold until 220, so `t2` is still waiting when the Proc clears
    // the queue at 150. That leaves nothing ahead of the target notification at 200. `$notes` is
    // emptied so that only messages from these ticks are compared.
    run("$plan[100] = {t1: {a11y_text: 'one two three four', a11y_trait: :notification}}; "
        "$plan[101] = {t2: {a11y_text: 'two', a11y_trait: :notification}}; "
        "$plan[150] = proc { |args| $pending = [args.outputs.a11y_pending_notifications?]; "
        "args.outputs.a11y_clear_pending_notifications!; $pending << args.outputs.a11y_pending_notifications? }; "
        "$plan[200] = {n: {a11y_notification_target: :nope, a11y_trait: :notification}}; "
        "$notes = []; run_until(99)");
    EXPECT_EQ(run("$fwx.args.outputs.a11y_pending_notifications?"), "false");
    run("run_until(100)");
    // Released this tick: pending although the queue is empty.
    EXPECT_EQ(run("o = $fwx.args.outputs; [o.a11y_pending_notifications?, o.a11y_notification_queue.length]"),
              "[true, 0]");
    // Inside the pause after `t1`, with `t2` queued at 101 and not yet released.
    run("run_until(120)");
    EXPECT_EQ(run("o = $fwx.args.outputs; [o.a11y_pending_notifications?, o.a11y_notification_queue.length]"),
              "[true, 1]");
    run("run_until(200)");
    // Both values were taken inside the tick at 150, so clearing takes effect at once and not at
    // the next tick.
    EXPECT_EQ(run("$pending"), "[true, false]");
    // Set to the tick by the target's arrival, not moved by the skip.
    EXPECT_EQ(run("[$notes, $fwx.args.outputs.a11y_notification_at]"),
              "[[\"A11y Notification Warning: A11y Notification Target does not exist: nope. Skipping.\"], 200]");
}

// One invalid set of entries and the report it must produce.
struct ErrorCase {
    const char *name;
    // The entries put into args.outputs.a11y before tick_a11y.
    const char *entries;
    // Compared as a prefix of the raised message, so a case may stop after the first sentence and
    // leave out the printed Hash.
    const char *message;
};

TEST_F(A11yOutputs, InvalidEntriesAreReportedWithTheirTexts)
{
    boot(1);
    // Where the printed entry is compared in full, `a11y_created_global_at: 0` is given, because
    // the filled-in value would depend on the current tick. The print lists the game's keys first,
    // in their order, and then the ones added. The case with both target and text brings a valid
    // button `b`, so its error is about the combination and not about a missing target. A false
    // `h` counts as not set.
    const std::vector<ErrorCase> cases = {
        {"empty key", "{'' => {x: 1, y: 2, w: 3, h: 4, a11y_text: 'hi', a11y_trait: :label, a11y_created_global_at: 0}}",
         "* ERROR: A11y invalid for . The key must be of type Symbol or String and have a length greater than "
         "zero.\n{:x=>1, :y=>2, :w=>3, :h=>4, :a11y_text=>\"hi\", :a11y_trait=>\"label\", :a11y_created_global_at=>0, "
         ":a11y_id=>\"\", :a11y_notification_target=>\"\", :a11y_notification_debounce=>0, :a11y_hidden=>false}\n"},
        {"empty Symbol key", "{:'' => {x: 1, y: 2, w: 3, h: 4, a11y_text: 'hi', a11y_trait: :label}}",
         "* ERROR: A11y invalid for . The key must be of type Symbol or String"},
        {"unknown trait", "{odd: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'hi', a11y_trait: :slider, a11y_created_global_at: 0}}",
         "* ERROR: A11y invalid for odd. ~:a11y_trait~ must be either ~:label~, :notification, or ~:button~.\n"
         "{:x=>1, :y=>2, :w=>3, :h=>4, :a11y_text=>\"hi\", :a11y_trait=>\"slider\", :a11y_created_global_at=>0, "
         ":a11y_id=>\"odd\", :a11y_notification_target=>\"\", :a11y_notification_debounce=>0, :a11y_hidden=>false}\n"},
        {"no trait", "{bare: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'hi'}}",
         "* ERROR: A11y invalid for bare. ~:a11y_trait~ must be either"},
        {"notification without target or text", "{n: {a11y_trait: :notification, a11y_created_global_at: 0}}",
         "* ERROR: A11y invalid for n. ~:a11y_notification_target~ must be set or ~:a11y_text~ must be set.\n"
         "{:a11y_trait=>\"notification\", :a11y_created_global_at=>0, :a11y_id=>\"n\", :a11y_notification_target=>\"\", "
         ":a11y_text=>\"\", :a11y_notification_debounce=>0, :a11y_hidden=>false}\n"},
        {"notification with target and text",
         "{b: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'B', a11y_trait: :button}, "
         "n: {a11y_trait: :notification, a11y_text: 'say', a11y_notification_target: :b, a11y_created_global_at: 0}}",
         "* ERROR: A11y invalid for n. ~:a11y_notification_target~ and ~:a11y_text~ cannot both be set.\n"
         "{:a11y_trait=>\"notification\", :a11y_text=>\"say\", :a11y_notification_target=>\"b\", "
         ":a11y_created_global_at=>0, :a11y_id=>\"n\", :a11y_notification_debounce=>0, :a11y_hidden=>false}\n"},
        {"button without w", "{go: {x: 1, y: 2, h: 4, a11y_text: 'Go', a11y_trait: :button, a11y_created_global_at: 0}}",
         "* ERROR: A11y invalid for go. ~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~.\n"
         "{:x=>1, :y=>2, :h=>4, :a11y_text=>\"Go\", :a11y_trait=>\"button\", :a11y_created_global_at=>0, "
         ":a11y_id=>\"go\", :a11y_notification_target=>\"\", "
         ":a11y_notification_debounce=>0, :a11y_hidden=>false}\n"},
        {"button with a false h", "{go: {x: 1, y: 2, w: 3, h: false, a11y_text: 'Go', a11y_trait: :button}}",
         "* ERROR: A11y invalid for go. ~:w~ and ~:h~ must be set for a ~:a11y_trait~ with value of ~:button~.\n"},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed `tick_a11y` leaves its entries in place, so they are cleared first or they
        // would be reported again with the next case. The direct call lets the rescue here receive
        // the error. `$msg` is `:none` if nothing was raised, and is printed when the comparison
        // fails.
        EXPECT_EQ(run("o = $fwx.args.outputs; o.a11y_clear_pending_notifications!; o.a11y.clear; "
                      "o.a11y.merge!(" + std::string(c.entries) + "); "
                      "$msg = begin; o.tick_a11y; :none; rescue RuntimeError => e; e.message; end; "
                      "$msg.start_with?(" + quoted(c.message) + ")"),
                  "true")
            << run("$msg");
        // Left for the game to look at after the report.
        EXPECT_NE(run("$fwx.args.outputs.a11y"), "{}");
        // `b` is the valid button of the target-and-text case; apart from it, no entry may have
        // been processed.
        EXPECT_EQ(run("$fwx.args.outputs.a11y_processed.keys - ['b']"), "[]");
    }
    EXPECT_EQ(run("$fwx.args.outputs.a11y_notification_queue"), "[]");
}

TEST_F(A11yOutputs, AllErrorsOfATickAreRaisedTogetherAndTheValidElementsKept)
{
    boot(1);
    // Each error is a header line followed by the printed entry, so the message is split into
    // lines and only the headers are kept. Their first 30 characters end exactly after "bad1" or
    // "bad2". The processed keys are Strings, while the game's table still holds its Symbols,
    // including the valid `:ok`.
    EXPECT_EQ(run("o = $fwx.args.outputs; "
                  "o.a11y.merge!(ok: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'fine', a11y_trait: :label}, "
                  "bad1: {x: 1, y: 2, a11y_text: 'B', a11y_trait: :button}, "
                  "bad2: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'x', a11y_trait: :thing}); "
                  "m = begin; o.tick_a11y; rescue RuntimeError => e; e.message; end; "
                  "[m.split(\"\\n\").select { |l| l.start_with?('* ERROR') }.map { |l| l[0, 30] }, "
                  "o.a11y_processed.keys, o.a11y.keys]"),
              "[[\"* ERROR: A11y invalid for bad1\", \"* ERROR: A11y invalid for bad2\"], [\"ok\"], "
              "[:ok, :bad1, :bad2]]");
}

TEST_F(A11yOutputs, InProductionInvalidEntriesAreOnlyLeftOut)
{
    boot(1, true);
    // Checks that the forced deployment value has reached the engine; without it the calls below
    // would raise.
    EXPECT_EQ(run("$fwx.production?"), "true");
    // There is no rescue around `tick_a11y`, so getting the Array back shows that it returned
    // normally. Unlike after a raised error, the game's table is emptied here, invalid entries
    // included.
    EXPECT_EQ(run("o = $fwx.args.outputs; "
                  "o.a11y.merge!(ok: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'fine', a11y_trait: :label}, "
                  "go: {x: 1, y: 2, h: 4, a11y_text: 'Go', a11y_trait: :button}, '' => {a11y_trait: :label}); "
                  "o.tick_a11y; [o.a11y_processed.keys, o.a11y]"),
              "[[\"ok\"], {}]");
    // Through the ticks as well: the game is not stopped.
    run("$every_tick = {go: {x: 1, y: 2, a11y_text: 'Go', a11y_trait: :button}, "
        "ok: {x: 1, y: 2, w: 3, h: 4, a11y_text: 'fine', a11y_trait: :label}}; run_until(10)");
    // `go` comes before `ok` in the table, so finding `ok` shows that an invalid entry does not
    // end the processing of those after it.
    EXPECT_EQ(run("$fwx.args.outputs.a11y_processed.keys"), "[\"ok\"]");
}

TEST_F(A11yOutputs, ANotificationWithTargetAndTextIsDequeuedThenDropped)
{
    boot(1);
    // The target exists, so only the combination with a text is wrong. The Proc reads the queue
    // right after the assignment, when the entry has not been queued yet, hence the 0. Redefining
    // `unhandled_exception` collects the error raised during the tick, and the run can go on to
    // tick 60.
    run("$every_tick = {btn: {x: 0, y: 0, w: 10, h: 10, a11y_text: 'B', a11y_trait: :button}}; "
        "$plan[50] = proc { |args| args.outputs.a11y[:n] = {a11y_notification_target: :btn, a11y_text: 'both', "
        "a11y_trait: :notification}; $queue_at_50 = args.outputs.a11y_notification_queue.length }; "
        "$errors = []; def unhandled_exception(args, e); $errors << e.message; end; "
        "run_until(60)");
    // The notification is gone from the queue without having been exported.
    EXPECT_EQ(run("[$queue_at_50, $fwx.args.outputs.a11y_notification_queue, $released]"), "[0, [], []]");
    // One error in all, although the game ran ten more ticks after the entry was added: it is
    // reported once and not tried again.
    EXPECT_EQ(run("[$errors.length, $errors[0].to_s.start_with?('* ERROR: A11y invalid for n. "
                  "~:a11y_notification_target~ and ~:a11y_text~ cannot both be set.')]"),
              "[1, true]");
}

} // namespace
