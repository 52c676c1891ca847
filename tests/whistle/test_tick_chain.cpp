// The runtime's tick chain through the real VM boot: the 16 ms gate, the
// game's first load, boot and tick order, the load-error states, exception
// reports, scheduled callbacks, the state settled after boot, slow motion,
// reset, quit and the FWX module forwarding.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "host/vm_boot.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class TickChain : public TickClockTest {};

TEST_F(TickChain, TheGateRefusesTheFirstCallAndCallsWithin16MsOfTheLastAccepted)
{
    put_main("$ticks = 0\ndef tick args\n  $ticks += 1\nend\n");
    RubyVm vm(game_.path().c_str());
    struct Step {
        int sdl_tick;
        int too_early_count;
        const char *load_status;
    };
    // The first call only counts as too early; 15 ms after an accepted call
    // is refused, 16 ms accepted.
    const std::vector<Step> steps = {
        {1000, 1, ":fenwhistle_started"}, {1015, 2, ":fenwhistle_started"}, {1016, 2, ":ready"},
        {1031, 3, ":ready"},              {1032, 3, ":ready"},             {1032, 4, ":ready"},
        {1100, 4, ":ready"},
    };
    for (const Step &s : steps) {
        vm.eval("$fwx.__sdl_tick__(" + std::to_string(s.sdl_tick) + ")");
        EXPECT_EQ(vm.eval("$fwx.__sdl_tick_too_early_count__"), std::to_string(s.too_early_count))
            << "at " << s.sdl_tick;
        EXPECT_EQ(vm.eval("$fwx.load_status"), s.load_status) << "at " << s.sdl_tick;
    }
    // Accepted: 1016 (load and boot), 1032 and 1100 (game ticks 0 and 1).
    EXPECT_EQ(vm.eval("$ticks"), "2");
    EXPECT_EQ(vm.eval("$fwx.sdl_tick"), "1100");
}

TEST_F(TickChain, TheFirstTickAfterARebootIsRefusedAgain)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("$fwx.__sdl_tick_too_early_count__"), "1");
    vm.reboot();
    vm.eval("$fwx.__sdl_tick__(5000)");
    EXPECT_EQ(vm.eval("$fwx.__sdl_tick_too_early_count__"), "1");
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":fenwhistle_started");
}

TEST_F(TickChain, BootRunsOnceBeforeTheFirstTickWhichSeesTickCountZero)
{
    put_main("$calls = []\n"
             "def boot args\n  $calls << [:boot, $fwx.__tick_count__, $fwx.__global_tick_count__]\nend\n"
             "def tick args\n  $calls << [:tick, args.state.tick_count, $fwx.__global_tick_count__]\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 4);
    EXPECT_EQ(vm.eval("$calls"), "[[:boot, -1, -1], [:tick, 0, 0], [:tick, 1, 1]]");
    EXPECT_EQ(vm.eval("$fwx.inside_tick?"), "false");
}

TEST_F(TickChain, ARaisingTickIsReportedPausesTheGameAndLaterTicksSkipIt)
{
    put_main("$ticks = 0\ndef tick args\n  $ticks += 1\n  raise 'boom in tick' if $ticks == 2\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 6);
    EXPECT_EQ(vm.eval("$ticks"), "2");
    EXPECT_EQ(vm.eval("$fwx.paused?"), "true");
    EXPECT_EQ(vm.eval("$fwx.last_tick_exception_global_at"), "1");
    EXPECT_EQ(vm.eval("$fwx.inside_tick?"), "false");
    bool ok = false;
    std::string last = read_file(game_ / "errors/last.txt", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(contains(last, "boom in tick")) << last;
    std::string state = read_file(vm.base_dir() + "/logs/exceptions/current.txt", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(contains(state, "# * EXCEPTION: RuntimeError: boom in tick\n# ** Backtrace:\n")) << state;
    EXPECT_TRUE(contains(state, "\n\nGame State:\n")) << state;
    EXPECT_TRUE(read_file(vm.base_dir() + "/logs/exceptions/game_state_1.txt", &ok) == state && ok);
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO - Game state and exception will be written to "
                              "logs/exceptions/game_state_1.txt and logs/exceptions/current.txt."))
        << log;
    EXPECT_TRUE(contains(log, "  global_tick_count: 1\n")) << log;
    EXPECT_TRUE(contains(log, "  tick_count: 1\n")) << log;
    // Unpausing resumes the game.
    vm.eval("$fwx.unpause!");
    ticks(vm, 1, 2000);
    EXPECT_EQ(vm.eval("$ticks"), "3");
}

// The console's prepared command: the reset, or the command after
// "** docs: " in the exception's own message, to the end of its line.
TEST_F(TickChain, TheConsoleCommandAfterAnExceptionIsTheResetOrTheMessagesDocsHint)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    vm.eval("def report(e); $fwx.console.instance_variable_set(:@command_set_at, nil); "
            "$fwx.pretty_print_exception_and_export!(e); $fwx.console.current_input_str; end; "
            "def raised(text); raise text; rescue => e; e; end; nil");
    expect_ruby(vm, {
        {"report(raised('plain boom')) == \"$fwx.reset seed: #{$fwx.seed}\"", "true"},
        {"report(raised(\"bad\\n** docs: $fwx.docs_foo\"))", "\"$fwx.docs_foo\""},
        // Never the back trace, nor a later line of the message.
        {"report(raised(\"** docs: $fwx.docs_foo  \\n** more\\nlines\"))", "\"$fwx.docs_foo\""},
        {"e = raised(\"x ** docs: $fwx.docs_bar\"); [e.backtrace.empty?, report(e)]", "[false, \"$fwx.docs_bar\"]"},
        // An empty hint keeps the reset.
        {"report(raised(\"** docs:   \\nrest\")) == \"$fwx.reset seed: #{$fwx.seed}\"", "true"},
        // The engine's own reports end in their docs call.
        {"report(begin; 5.shift_left('a'); rescue => e; e; end)", "\"$fwx.docs.shift_left\""},
    });
}

// The developer server's routes answer first after the game's tick, paused
// or not, through tick_api.
TEST_F(TickChain, TickApiIsTheFirstStepAfterTheGamesTick)
{
    put_main("def tick args\n  $order << :tick if $order\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 3);
    vm.eval("class << $fwx\n"
            "  def tick_api; $order << :tick_api; super; end\n"
            "  def check_framerate; $order << :check_framerate; super; end\n"
            "end\n"
            "api = Object.new; def api.tick(args); $order << [:api, args.equal?($args)]; end\n"
            "$fwx.instance_variable_set(:@api, api); nil");
    expect_ruby(vm, {
        {"FWX::Runtime.method_defined?(:tick_api)", "true"},
        {"$order = []; $fwx.tick_api; $order", "[:tick_api, [:api, true]]"},
    });
    vm.eval("$order = []");
    more_ticks(vm, 1);
    EXPECT_EQ(vm.eval("$order"), "[:tick, :tick_api, [:api, true], :check_framerate]");
    vm.eval("$fwx.pause!; $order = []");
    more_ticks(vm, 1);
    EXPECT_EQ(vm.eval("$order"), "[:tick_api, [:api, true], :check_framerate]");
}

TEST_F(TickChain, TheGamesOwnHandlerReceivesTheException)
{
    put_main("$seen = []\n"
             "def tick args\n  raise ArgumentError, 'bad' if args.state.tick_count == 0\nend\n"
             "def unhandled_exception args, e\n  $seen << [args.class, e.class, e.message]\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 4);
    EXPECT_EQ(vm.eval("$seen"), "[[FWX::Args, ArgumentError, \"bad\"]]");
    EXPECT_EQ(vm.eval("$fwx.paused?"), "false");
}

TEST_F(TickChain, AHandlerThatRaisesIsReportedByTheRuntimeInstead)
{
    put_main("def tick args\n  raise 'first'\nend\n"
             "def unhandled_exception args, e\n  raise 'handler broke'\nend\n");
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(ticks(vm, 3), "nil");
    EXPECT_EQ(vm.eval("$fwx.paused?"), "true");
    EXPECT_TRUE(contains(read_file(game_ / "errors/last.txt"), "handler broke"));
}

TEST_F(TickChain, LoadFailuresAreShownOnceAndTheEngineKeepsTicking)
{
    struct Case {
        const char *main_rb; // nullptr: no app/main.rb
        const char *error_part;
    };
    const std::vector<Case> cases = {
        {"def tick args\n  if\nend\n", "line "},
        {"raise 'failed while loading'\ndef tick args\nend\n", "failed while loading"},
        {nullptr, "app/main.rb not found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error_part);
        std::remove((game_ / "app/main.rb").c_str());
        std::remove((game_ / "errors/last.txt").c_str());
        if (c.main_rb) {
            put_main(c.main_rb);
        }
        RubyVm vm(game_.path().c_str());
        ticks(vm, 2);
        EXPECT_EQ(vm.eval("$fwx.load_status"), ":main_rb_load_error_shown");
        EXPECT_EQ(vm.eval("$fwx.paused?"), "true");
        EXPECT_TRUE(contains(read_file(game_ / "errors/last.txt"), c.error_part))
            << read_file(game_ / "errors/last.txt");
        // Reported once; the global tick count goes on, the game's does not.
        std::remove((game_ / "errors/last.txt").c_str());
        ticks(vm, 3, 3000);
        EXPECT_EQ(vm.eval("$fwx.load_status"), ":main_rb_load_error_shown");
        EXPECT_EQ(vm.eval("$fwx.__global_tick_count__"), "2");
        EXPECT_EQ(vm.eval("$fwx.__tick_count__"), "-1");
        bool ok = true;
        read_file(game_ / "errors/last.txt", &ok);
        EXPECT_FALSE(ok);
    }
}

TEST_F(TickChain, ScheduledCallbacksRunAtTheirTickCount)
{
    put_main("$seen = []\n"
             "def boot args\n"
             "  $fwx.on_tick_count(1) { |a| $seen << [:one_arg, a.class, $fwx.__tick_count__] }\n"
             "  $fwx.on_tick_count(1) { $seen << [:no_arg, $fwx.__tick_count__] }\n"
             "  $fwx.schedule_callback(3) { $seen << [:three] }\n"
             "end\n"
             "def tick args\n"
             "  $past = $fwx.on_tick_count(0) { $seen << [:never] } if args.state.tick_count == 2\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 7);
    EXPECT_EQ(vm.eval("$seen"), "[[:one_arg, FWX::Args, 1], [:no_arg, 1], [:three]]");
    EXPECT_EQ(vm.eval("$past"), "nil");
    EXPECT_EQ(vm.eval("$fwx.scheduled_callbacks"), "{}");
}

TEST_F(TickChain, OnTickCountInThePastPrintsTheIgnoredNotice)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 4); // game tick count 1
    EXPECT_EQ(vm.eval("$printed = []; $fwx.define_singleton_method(:puts) { |s| $printed << s }; "
                      "$fwx.on_tick_count(1) { }"),
              "nil");
    std::string printed = vm.eval("$printed[0]");
    EXPECT_TRUE(contains(printed, "* INFO - ~on_tick_count~ has been ignored.\\n"
                                  "You invoked ~on_tick_count~ with 1 which has already passed "
                                  "(Kernel.tick_count: 1).\\n** Backtrace\\n"))
        << printed;
    EXPECT_EQ(vm.eval("$fwx.scheduled_callbacks"), "{}");
}

TEST_F(TickChain, TheStateAfterBootIsSettledByItsKind)
{
    struct Case {
        const char *boot_body;
        const char *state_class;
        bool hash;
        const char *log_part;
    };
    const std::vector<Case> cases = {
        {"args.state = nil", "Hash", true,
         "* INFO - ~args.state~ was initialized to ~nil~. This experimental behavior has been changed.\n"
         "~args.state~ will be initialized to an empty ~Hash~ instead.\n** Migration instructions:"},
        {"args.state = { a: 1 }", "Hash", true,
         "* INFO - ~args.state~ was initialized to ~Hash~ during ~boot~. ~nil~ punning has been disabled."},
        {"args.state = 5", "FWX::OpenEntity", false,
         "* WARNING - ~args.state~ was initialized to something other than ~Hash~ during ~boot~. "
         "Ignoring initialization and using ~OpenEntity~.\nYou may only do:\n#+begin_src\n"},
        {"nil", "FWX::OpenEntity", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.boot_body);
        put_main(std::string("def boot args\n  ") + c.boot_body +
                 "\nend\ndef tick args\n  $seen = args.state.tick_count\nend\n");
        take_log_text();
        RubyVm vm(game_.path().c_str());
        ticks(vm, 3);
        EXPECT_EQ(vm.eval("$fwx.args.state.class"), c.state_class);
        EXPECT_EQ(vm.eval("$fwx.__state_assigned_to_hash_on_boot__"), c.hash ? "true" : "false");
        EXPECT_EQ(vm.eval("$seen"), "0");
        std::string log = take_log_text();
        if (c.log_part) {
            EXPECT_TRUE(contains(log, c.log_part)) << log;
        }
    }
}

TEST_F(TickChain, SlowMotionRunsTheGameEveryFactorPlusOneTicksAndEnds)
{
    // The game asks for slow motion in its first three ticks.
    put_main("$runs = []\n"
             "def tick args\n"
             "  $runs << $fwx.sdl_tick\n"
             "  args.fwx.slowmo! 2 if $runs.length <= 3\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    take_log_text();
    // Accepted ticks from 1016; the game's first tick runs at 1032.
    ticks(vm, 14);
    EXPECT_EQ(vm.eval("$runs"), "[1032, 1080, 1128, 1176, 1192, 1208]");
    EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@slowmo_factor)"), "1");
    std::string log = take_log_text();
    // Asked three times, announced once.
    const std::string announced = "Simulation loop slowed down to 30 fps. ~args.fwx.slowmo! 2~";
    size_t first = log.find(announced);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(announced, first + 1), std::string::npos) << log;
}

TEST_F(TickChain, SlowmoAndSpeedupFactorsAreWholeNumbersOfAtLeastOne)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    const std::vector<RubyCase> cases = {
        {"$fwx.slowmo!(0); $fwx.instance_variable_get(:@slowmo_factor)", "1"},
        {"$fwx.slowmo!(3.7); $fwx.instance_variable_get(:@slowmo_factor)", "3"},
        {"$fwx.slowdown!(1); $fwx.instance_variable_get(:@slowmo_factor)", "1"},
        {"$fwx.speedup!(-2); $fwx.instance_variable_get(:@speedup_factor)", "1"},
        {"$fwx.speedup!(3); $fwx.speedup!(3); $fwx.instance_variable_get(:@speedup_factor)", "3"},
    };
    expect_ruby(vm, cases);
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "~def tick args~ SlowMo factor has been set to normal speed.")) << log;
    const std::string announced = "Simulation loop sped up by 3x. ~args.fwx.speedup! 3~";
    size_t first = log.find(announced);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(announced, first + 1), std::string::npos) << log;
}

TEST_F(TickChain, ResetIsIgnoredAtTickZeroAndRunsOncePerTick)
{
    put_main("$resets = 0\n$results = []\n"
             "def reset args\n  $resets += 1\nend\n"
             "def tick args\n"
             "  $results << $fwx.reset if args.state.tick_count == 0\n"
             "  if args.state.tick_count == 2 && $resets == 0\n    $fwx.reset\n    $fwx.reset\n  end\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 5);
    EXPECT_EQ(vm.eval("$results"), "[nil]");
    EXPECT_EQ(vm.eval("$resets"), "1");
    EXPECT_EQ(vm.eval("$fwx.last_reset_global_at"), "2");
    EXPECT_EQ(vm.eval("$fwx.last_reset_caller.empty?"), "false");
}

// A reset empties the state in place and numbers it anew, sets both
// tick counts of the game back, forgets strict types, and restarts entity
// ids; the game's own reset hook runs (here one without parameters).
TEST_F(TickChain, AResetGivesTheStateCountsAndEntityIdsOfAFreshStart)
{
    put_main("$game_resets = 0\n"
             "def reset\n  $game_resets += 1\nend\n"
             "def tick args\n"
             "  args.state.score ||= 0\n  args.state.score += 1\n"
             "  args.state.player ||= args.state.new_entity(:player)\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    const std::string same_keys = "$fwx.args.state.as_hash.keys == " + vm.eval("$fwx.args.state.as_hash.keys");
    more_ticks(vm, 6);
    expect_ruby(vm, {
        {"[Kernel.tick_count, $fwx.args.state.score, $fwx.args.state.player.entity_id]", "[3, 4, 1]"},
        {"$fwx.args.state.new_entity_strict(:rock, hp: 1); FWX::Entity.strict_entities.keys", "[:rock]"},
        {"$before = [$fwx.args.state.entity_id, $fwx.args.state.object_id, Kernel.global_tick_count]; "
         "$fwx.reset; $game_resets",
         "1"},
        {same_keys.c_str(), "true"},
        {"$fwx.args.state.score", "nil"},
        {"$fwx.args.state.player", "nil"},
        {"[Kernel.tick_count, $fwx.args.state.tick_count, $fwx.args.tick_count]", "[-1, -1, -1]"},
        {"Kernel.global_tick_count == $before[2]", "true"},
        {"$fwx.args.state.entity_id.is_a?(Integer) && $fwx.args.state.entity_id != $before[0]", "true"},
        {"$fwx.args.state.object_id == $before[1]", "true"},
        {"$fwx.args.state.as_hash[:entity_keys_by_ref]", "{}"},
        {"$state.equal?($fwx.args.state)", "true"},
        {"FWX::Entity.strict_entities", "{}"},
        {"[$warn_array_primitives, $warn_array_primitives_caller_lookup]", "[false, {}]"},
    });
    // The next tick is the game's first again; new entities count from 1.
    more_ticks(vm, 1);
    expect_ruby(vm, {
        {"[Kernel.tick_count, Kernel.global_tick_count == $before[2] + 1]", "[0, true]"},
        {"[$fwx.args.state.score, $fwx.args.state.player.entity_id]", "[1, 1]"},
    });
}

TEST_F(TickChain, AResetOfAHashStateReplacesIt)
{
    put_main("def boot args\n  args.state = {}\nend\n"
             "def tick args\n  args.state[:score] = (args.state[:score] || 0) + 1\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 5);
    expect_ruby(vm, {
        {"$old = $fwx.args.state; $old[:score]", "3"},
        {"$fwx.reset; $fwx.args.state", "{:tick_count=>-1}"},
        {"[$fwx.args.state.equal?($old), $state.equal?($fwx.args.state)]", "[false, true]"},
    });
    more_ticks(vm, 1);
    EXPECT_EQ(vm.eval("$fwx.args.state"), "{:tick_count=>0, :score=>1}");
}

// Everything else a game may have changed goes back too: what it drew,
// its sounds and events, keys held, the cursor, the pause, the console, the
// grid origin it chose at boot, callbacks, the 30 fps pin and the frame
// rate average; the seed is the one asked for.
TEST_F(TickChain, AResetUndoesOutputsInputsCursorPauseConsoleAndGridOrigin)
{
    put_main("def boot args\n  args.grid.origin_center!\nend\ndef tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 4);
    EXPECT_EQ(vm.eval("$fwx.args.grid.origin_name"), ":center");
    vm.eval("a = $fwx.args; o = a.outputs\n"
            "o.static_solids << { x: 1, y: 1, w: 1, h: 1 }; o.solids << { x: 2, y: 2, w: 1, h: 1 }\n"
            "o.static_labels << { x: 0, y: 0, text: 'hi' }; o.sprites << { x: 0, y: 0, w: 1, h: 1, path: 'p.png' }\n"
            "a.render_target(:mini).solids << { x: 0, y: 0, w: 1, h: 1 }; a.pixel_array(:px)\n"
            "a.audio[:music] = { input: 'sounds/x.ogg' }; a.events[:raw] << :event\n"
            "k = a.inputs.keyboard; k.key_down.set(:a); k.key_held.set(:b); k.key_up.set(:c)\n"
            "$fwx.hide_cursor; a.grid.origin_bottom_left!\n"
            "$fwx.schedule_callback(100) { $late = true }\n"
            "$fwx.instance_variable_set(:@pin_to_30_fps, true); "
            "$fwx.instance_variable_set(:@framerate_pin_grace_period, 5)\n"
            "$fwx.instance_variable_set(:@tick_speed_count, 99)\n"
            "$console_calls = []; c = $fwx.console; $toasts = [:saved]\n"
            "def c.hide; $console_calls << :hide; end\n"
            "def c.toast_ids; $toasts; end\n"
            "$grid_calls = []; d = a.grid.ffi_draw; def d.set_grid(*v); $grid_calls << v; end\n"
            "$fwx.pause!");
    ASSERT_EQ(vm.eval("[$fwx.args.passes.length, $fwx.args.render_targets.length, $fwx.cursor_shown?]"),
              "[2, 1, false]");
    std::string reset_at = vm.eval("$fwx.last_reset_global_at");
    EXPECT_EQ(vm.eval("$fwx.reset(nil, seed: 77)"), "nil");
    expect_ruby(vm, {
        {"o = $fwx.args.outputs; [o.static_solids, o.solids, o.static_labels, o.sprites].map(&:length)",
         "[0, 0, 0, 0]"},
        {"a = $fwx.args; [a.passes.length, a.render_targets.length, a.pixel_arrays.length]", "[0, 0, 0]"},
        {"[$fwx.args.audio.length, $fwx.args.events[:raw]]", "[0, []]"},
        {"k = $fwx.args.inputs.keyboard; [k.key_down.a, k.key_held.b, k.key_up.c]", "[nil, nil, nil]"},
        {"$fwx.cursor_shown?", "true"},
        {"$fwx.paused?", "false"},
        {"[$console_calls, $toasts]", "[[:hide], []]"},
        {"[$fwx.args.grid.origin_name, $grid_calls]", "[:center, [[640.0, 360.0, -1.0]]]"},
        // The game's callback is gone; what waits is the frame-rate restart
        // that the reset's unpause schedules 30 ticks on.
        {"$fwx.scheduled_callbacks.keys", "[29]"},
        {"[:@pin_to_30_fps, :@framerate_pin_grace_period].map { |v| $fwx.instance_variable_get(v) }",
         "[nil, nil]"},
        {"$fwx.instance_variable_get(:@tick_speed_count)", "10"},
        {"$fwx.seed", "77"},
    });
    // Called from outside the game's tick: no reset time or caller noted.
    EXPECT_EQ(vm.eval("$fwx.last_reset_global_at"), reset_at);
    more_ticks(vm, 120);
    EXPECT_EQ(vm.eval("$late"), "nil");
}

TEST_F(TickChain, AGridThatStayedBottomLeftIsMovedBackThereByAReset)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 4);
    vm.eval("$grid_calls = []; d = $fwx.args.grid.ffi_draw; def d.set_grid(*v); $grid_calls << v; end");
    expect_ruby(vm, {
        {"g = $fwx.args.grid; g.origin_center!; [g.origin_name, g.origin_center?, FWX::Grid.origin_center?]",
         "[:center, true, true]"},
        {"$fwx.args.grid.origin_center!", "nil"},
        {"$fwx.reset; [$fwx.args.grid.origin_name, FWX::Grid.origin_name]", "[:bottom_left, :bottom_left]"},
        {"$grid_calls", "[[640.0, 360.0, -1.0], [0.0, 720, -1.0]]"},
    });
}

TEST_F(TickChain, QuitShutdownRebootAndForwarding)
{
    put_main("def tick args\n  $fwx.request_quit\nend\n"
             "def shutdown args\n  $shut = args.class\nend\n");
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval("$fwx.reboot"), "nil"); // before the first global tick
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("$fwx.quit_requested?"), "true");
    EXPECT_TRUE(contains(take_log_text(), "* INFO: Quit requested (0)."));
    vm.eval("$fwx.quit");
    EXPECT_EQ(vm.eval("$shut"), "FWX::Args");
    EXPECT_EQ(vm.eval("FWX.quit_requested?"), "true");
    EXPECT_EQ(vm.eval("FWX.singleton_methods.include?(:quit_requested?)"), "true");
    EXPECT_EQ(vm.eval("FWX.parse_cli_argument('fenwhistle --a 1', :a)"), "\"1\"");
    EXPECT_TRUE(contains(vm.eval("FWX.no_such_thing_here"),
                         "NoMethodError: * ERROR - :no_such_thing_here method missing on ~Module~."));
    EXPECT_EQ(vm.eval("$fwx.reboot; $fwx.reboot_requested"), "true");
}

} // namespace

// End to end: the engine's own loop boots the game, runs its ticks, writes
// the report of a raising tick, keeps running paused, and calls shutdown.
namespace {

TEST(TickChainRun, AGameBootsTicksReportsItsExceptionAndShutsDown)
{
    Install install("lifecycle");
    GameRun run = install.run_and_signal({"lifecycle"}, SIGTERM, 0.5, "lifecycle/errors/last.txt");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "- [Game] boot at -1\n- [Game] tick 0\n- [Game] tick 1\n- [Game] tick 2\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "tick 3")) << run.out;
    EXPECT_TRUE(contains(run.out, "shutdown")) << run.out;
    EXPECT_TRUE(contains(install.read("lifecycle/errors/last.txt"), "lifecycle boom"));
}

// The prompt holds the docs command of the game's exception, not the back
// trace printed after it.
TEST(TickChainRun, AnExceptionsDocsHintIsTheConsoleCommand)
{
    Install install("docs_hint");
    GameRun run = install.run_and_signal({"docs_hint"}, SIGTERM, 0.5, "docs_hint/errors/last.txt");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string last = install.read("docs_hint/errors/last.txt");
    // The printed report goes on past the hint with the back trace.
    EXPECT_TRUE(contains(last, "** docs: $fwx.docs_tick_count")) << last;
    EXPECT_TRUE(contains(last, "fail_with_hint")) << last;
    EXPECT_EQ(install.read("docs_hint/console_command.txt"), "$fwx.docs_tick_count") << run.out;
}

TEST(TickChainRun, AGameThatResetsItselfStartsOverAsFromAFreshStart)
{
    Install install("reset_game");
    GameRun run = install.run({"reset_game"}, 30);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string keys = "[:entity_id, :entity_keys_by_ref, :tick_count]";
    EXPECT_EQ(install.read("reset_game/result.txt"),
              "fresh 0 0 " + keys + " [1, 2]\n"
              "before 5 5 60 1 1\n"
              "reset -1 5 -1 nil nil 0 0 " + keys + "\n"
              "fresh 0 6 " + keys + " [1, 2]\n"
              "then 0 6 10 1\n"
              "then 1 7 20 1\n");
    EXPECT_TRUE(contains(run.out, "? [Engine] ~reset~ has been invoked (5).\n")) << run.out;
}

// A 50 MB message pauses the game with a report of its first 64 KiB: the
// log, errors/last.txt and the state export stay small, and so does the
// process (the whole message used to be copied some 130 times over).
TEST(TickChainRun, AHugeMessageIsReportedCutAndThePeakMemoryStaysBounded)
{
    Install install;
    install.put("huge/app/main.rb", "def tick args\n  raise 'y' * 50_000_000 if args.state.tick_count == 5\nend\n");
    GameRun run = install.run_and_signal({"huge"}, SIGTERM, 0.5, "huge/errors/last.txt");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string cut = "** The message is 50000000 bytes long: the first 65536 are shown, 49934464 were cut.";
    std::string last = install.read("huge/errors/last.txt");
    EXPECT_LT(last.size(), 70000u);
    EXPECT_TRUE(contains(last, "RuntimeError: yyyy")) << last.substr(0, 100);
    EXPECT_TRUE(contains(last, cut + "\n** Backtrace:\n")) << last.substr(65000);
    std::string log = install.read("logs/hello-SDL.log");
    EXPECT_LT(log.size(), 200000u);
    EXPECT_EQ(count_of(log, cut), 1) << log.substr(0, 3000);
    EXPECT_LT(install.read("logs/exceptions/current.txt").size(), 200000u);
    ASSERT_GT(run.peak_rss_kb, 0);
    // The thread sanitizer's shadow memory multiplies the process's own.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peak_rss_kb, 1024L * 1024) << "peak resident KiB";
#endif
}

// A game whose respond_to? or is_a? raises breaks the full report: the
// exception is reported plainly, once, the game stays paused, the log
// stays small while the engine's own tick keeps meeting the broken method,
// and a SIGTERM still ends it cleanly.
// The method counts the ticks it was called in (by the engine's clock: a
// broken is_a? stops the tick count before it moves) and leaves a mark at 300.
TEST(TickChainRun, WhenTheReportItselfFailsOnePlainReportIsLoggedAndTheGamePauses)
{
    for (const char *method : {"respond_to?", "is_a?"}) {
        SCOPED_TRACE(method);
        Install install;
        install.put("hostile/app/main.rb",
                    std::string("$ticks_seen = {}\n"
                                "def tick args\n"
                                "  $ticks = args.state.tick_count\n"
                                "  return unless args.state.tick_count == 10\n"
                                "  Object.alias_method(:__builtin__, :") + method + ")\n"
                    "  Object.define_method(:" + method + ") do |*a|\n"
                    "    return __builtin__(*a) if $marking\n"
                    "    $ticks_seen[$fwx.sdl_tick] = true\n"
                    "    if $ticks_seen.size == 300\n"
                    "      $marking = true\n"
                    "      $fwx.write_file('ticks_300.txt', $ticks.to_s)\n"
                    "      $marking = false\n"
                    "    end\n"
                    "    raise 'the game broke " + method + "'\n"
                    "  end\n"
                    "  raise 'original boom'\n"
                    "end\n");
        GameRun run = install.run_and_signal({"hostile"}, SIGTERM, 0, "hostile/ticks_300.txt");
        ASSERT_FALSE(run.timed_out) << run.out.substr(0, 5000);
        // The platform's request ends the game though its Ruby cannot take
        // the quit event: the normal shutdown, no hold.
        EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 5000);
        EXPECT_FALSE(contains(install.read("logs/hello-SDL.log"), "ending the process"));
        // Paused from tick 10 on: the game's tick never ran again.
        EXPECT_EQ(install.read("hostile/ticks_300.txt"), "10");
        std::string log = install.read("logs/hello-SDL.log");
        EXPECT_LT(log.size(), 20000u) << log.substr(0, 5000);
        EXPECT_EQ(count_of(log, "plain report"), 1) << log;
        EXPECT_TRUE(contains(log, "! [Game] * EXCEPTION (plain report: building the full report raised "
                                  "RuntimeError: the game broke " + std::string(method) +
                                  "):\nRuntimeError: original boom\n** Backtrace:\n*** app/main.rb:"))
            << log;
        std::string last = install.read("hostile/errors/last.txt");
        EXPECT_TRUE(contains(last, "RuntimeError: original boom\n")) << last;
    }
}

// The full report is built and logged, and only then does something fail
// (here the console, which shows the exception, runs out of stack): the
// report is in the log once, with one line saying what failed after it,
// never a plain report of the same exception as well; the game pauses.
TEST(TickChainRun, AFailureAfterTheFullReportIsLoggedDoesNotReportItAgain)
{
    Install install;
    install.put("hostile/app/main.rb", "def tick args\n"
                                       "  $fwx.write_file('tick.txt', args.state.tick_count.to_s)\n"
                                       "  return unless args.state.tick_count == 10\n"
                                       "  FWX::Console.define_method(:show) { |*| raise SystemStackError, 'stack level too deep' }\n"
                                       "  raise 'original boom'\n"
                                       "end\n");
    GameRun run = install.run_and_signal({"hostile"}, SIGTERM, 0.5, "hostile/errors/last.txt");
    ASSERT_FALSE(run.timed_out) << run.out.substr(0, 5000);
    EXPECT_EQ(install.read("hostile/tick.txt"), "10");
    std::string log = install.read("logs/hello-SDL.log");
    EXPECT_EQ(count_of(log, "RuntimeError: original boom"), 1) << log;
    EXPECT_EQ(count_of(log, "plain report"), 0) << log;
    EXPECT_EQ(count_of(log, "* The report above could not be written out: it raised SystemStackError: stack level too "
                            "deep. Later exceptions are not reported while the game stays paused."),
              1)
        << log;
    EXPECT_TRUE(contains(install.read("hostile/errors/last.txt"), "RuntimeError: original boom")) << log;
}

} // namespace
