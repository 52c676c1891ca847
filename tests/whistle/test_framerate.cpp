// The tick counters and the runtime's frame-rate watch through the real VM
// boot: how the tick chain moves Kernel.tick_count and global_tick_count,
// current_fps, the Ruby average, the below-30 warning and its gates, the
// diagnostics report and overlay; end to end, a game held to 20 ticks a
// second.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/file_helpers.h"
#include "base/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const WARNING = "* WARNING: Framerate below 30fps for over 120 frames.";

// Defines `slow_ticks(n)` in the VM: n checks of the frame rate as a game
// at 20 ticks a second sees them (the average's clock moves 50 ms a tick,
// and one whole second passes every 20th tick), with both counters
// advancing; each warning's global tick lands in $warned.
const char *const SLOW_TICKS =
    "$warned = []\n"
    "$clock = 1000.0\n"
    "$fwx.define_singleton_method(:__framerate_clock__) { $clock }\n"
    "$fwx.define_singleton_method(:notify!) { |t| $warned << Kernel.global_tick_count if t.include?('framerate_warning') }\n"
    "$slow_i = 0\n"
    "def slow_ticks(n)\n"
    "  n.times do\n"
    "    Kernel.global_tick_count += 1\n"
    "    Kernel.tick_count += 1\n"
    "    $slow_i += 1\n"
    "    $clock += 0.05\n"
    "    $fwx.instance_variable_set(:@tick_time, Time.now.to_i - ($slow_i % 20 == 0 ? 1 : 0))\n"
    "    $fwx.check_framerate\n"
    "  end\n"
    "  nil\n"
    "end\n";

class Framerate : public GameDirTest {
protected:
    // A runtime well past its start: counters far enough on that nothing
    // gates the warning but what a case sets up.
    static void past_start(RubyVm &vm)
    {
        vm.eval(SLOW_TICKS);
        vm.eval("Kernel.global_tick_count = 5000; Kernel.tick_count = 3000; $fwx.reset_framerate_calculation");
        take_log_text();
    }
};

} // namespace

// Tick counters.

TEST_F(Framerate, CountersReadMinusOneUntilSetAndStartOverWithEachVm)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"Kernel.instance_variable_get(:@global_tick_count)", "-1"},
        {"Kernel.tick_count", "-1"},
        {"Kernel.instance_variable_get(:@tick_count)", "-1"},
        {"Kernel.tick_count = 500", "500"},
        {"Kernel.global_tick_count = 700", "700"},
        {"[Kernel.tick_count, $fwx.__tick_count__, Kernel.global_tick_count, $fwx.__global_tick_count__]",
         "[500, 500, 700, 700]"},
    });
    vm.reboot();
    expect_ruby(vm, {
        {"[Kernel.tick_count, Kernel.global_tick_count]", "[-1, -1]"},
    });
}

TEST_F(Framerate, TheGamesFirstTickSeesBothCountersAtZero)
{
    put_main("$seen = []\n"
             "def boot args\n  $seen << [:boot, Kernel.tick_count, Kernel.global_tick_count]\nend\n"
             "def tick args\n"
             "  $seen << [:tick, Kernel.tick_count, Kernel.global_tick_count, args.tick_count, args.state.tick_count]\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval("[Kernel.tick_count, Kernel.global_tick_count]"), "[-1, -1]");
    ticks(vm, 4);
    EXPECT_EQ(vm.eval("$seen"), "[[:boot, -1, -1], [:tick, 0, 0, 0, 0], [:tick, 1, 1, 1, 1]]");
}

TEST_F(Framerate, AResetRestartsTheGameCountButNotTheGlobalOne)
{
    put_main("$seen = []\n"
             "def tick args\n"
             "  $seen << [Kernel.tick_count, Kernel.global_tick_count]\n"
             "  if Kernel.tick_count == 3 && !$reset_done\n"
             "    $reset_done = true\n"
             "    Kernel.tick_count = 500\n"
             "    $fwx.reset\n"
             "    $after_reset = [Kernel.tick_count, args.state.tick_count]\n"
             "  end\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 8);
    EXPECT_EQ(vm.eval("$after_reset"), "[-1, -1]");
    EXPECT_EQ(vm.eval("$seen"), "[[0, 0], [1, 1], [2, 2], [3, 3], [0, 4], [1, 5]]");
    EXPECT_EQ(vm.eval("$fwx.last_reset_global_at"), "3");
}

TEST_F(Framerate, WhilePausedOnlyTheGlobalCountMoves)
{
    put_main("def tick args\n  $fwx.pause! if Kernel.tick_count == 1\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 4);
    EXPECT_EQ(vm.eval("[Kernel.tick_count, Kernel.global_tick_count, $fwx.paused?]"), "[1, 1, true]");
    ticks(vm, 3, 2000);
    EXPECT_EQ(vm.eval("[Kernel.tick_count, Kernel.global_tick_count]"), "[1, 4]");
    EXPECT_EQ(vm.eval("$fwx.args.state.tick_count"), "1");
}

// Native rates and the Ruby average.

TEST_F(Framerate, CurrentFpsStoresTheNativeRates)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"[$fwx.current_framerate_calc, $fwx.current_framerate_render]", "[60, 60]"},
        {"$fwx.current_fps(58, 60); [$fwx.current_framerate_calc, $fwx.current_framerate_render]", "[58, 60]"},
    });
}

// Ticks over the time from the first counted to the last: a steady 60 reads
// 60 once a second has passed (ticks over whole seconds crossed read 45 to
// 55, and 16 at tick 5).
TEST_F(Framerate, TheAverageIsTicksOverTheTimeTheyTookCappedAtSixty)
{
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *sum;
        const char *ticks;
        const char *first;
        const char *last;
        const char *rate;
    };
    const std::vector<Case> cases = {
        {"nil", "61", "0.0", "1.0", "60"}, {"0", "5", "nil", "nil", "60"}, {"0", "30", "0.0", "0.5", "60"},
        {"0", "61", "0.0", "1.0", "60"},   {"0", "60", "0.0", "1.0", "60"}, {"0", "58", "0.0", "1.0", "57"},
        {"0", "101", "2.0", "7.0", "20"},  {"0", "101", "0.0", "3.0", "33"}, {"0", "21", "0.0", "1.0", "20"},
        {"'x'", "21", "0.0", "1.0", "20"}, {"0", "'x'", "0.0", "1.0", "60"},
    };
    for (const Case &c : cases) {
        std::string code = std::string("$fwx.instance_variable_set(:@tick_speed_sum, ") + c.sum +
                           "); $fwx.instance_variable_set(:@tick_speed_ticks, " + c.ticks +
                           "); $fwx.instance_variable_set(:@tick_speed_first_at, " + c.first +
                           "); $fwx.instance_variable_set(:@tick_speed_last_at, " + c.last +
                           "); [$fwx.current_framerate, $fwx.delta_framerate]";
        EXPECT_EQ(vm.eval(code), std::string("[") + c.rate + ", " + c.rate + "]")
            << c.ticks << " ticks from " << c.first << " to " << c.last;
    }
    expect_ruby(vm, {
        {"$fwx.reset_framerate_calculation; $fwx.current_framerate", "60"},
        {"[:@tick_speed_sum, :@tick_speed_count, :@framerate_warning_message_shown_at].map { |v| "
         "$fwx.instance_variable_get(v) }",
         "[0, 10, -1]"},
        {"$fwx.instance_variable_get(:@tick_time).is_a?(Integer)", "true"},
    });
}

TEST_F(Framerate, WhilePausedTheAverageRestartsEveryTick)
{
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    vm.eval("slow_ticks(100)");
    EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@tick_speed_count)"), "110");
    vm.eval("$fwx.pause!");
    vm.eval("slow_ticks(5)");
    EXPECT_EQ(vm.eval("[$fwx.instance_variable_get(:@tick_speed_sum), $fwx.instance_variable_get(:@tick_speed_count), "
                      "$fwx.current_framerate]"),
              "[0, 10, 60]");
}

TEST_F(Framerate, AFailingCheckRestartsTheAverage)
{
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    vm.eval("slow_ticks(50)");
    EXPECT_EQ(vm.eval("$fwx.instance_variable_set(:@tick_time, 'not a time'); $fwx.check_framerate; "
                      "[$fwx.instance_variable_get(:@tick_speed_sum), $fwx.instance_variable_get(:@tick_speed_count)]"),
              "[0, 10]");
}

// The warning.

TEST_F(Framerate, TwentyTicksASecondWarnsOnceThenNoSoonerThanEighteenHundredTicksLater)
{
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    // The count starts at 10 and must pass 120 before anything is said.
    vm.eval("slow_ticks(110)");
    EXPECT_EQ(vm.eval("$warned"), "[]");
    vm.eval("slow_ticks(1)");
    EXPECT_EQ(vm.eval("$warned"), "[5111]");
    EXPECT_LT(std::stoi(vm.eval("$fwx.current_framerate")), 30);
    std::string log = take_log_text();
    EXPECT_EQ(count_of(log, std::string(WARNING) + "\n"), 1) << log;
    EXPECT_TRUE(contains(log, "* WARNING: The average FPS was 20.\n"
                              "- $fwx.get_framerate_diagnostics  : Get framerate diagnostics.\n"
                              "- $fwx.disable_framerate_warning! : Disable this warning.\n"))
        << log;
    EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@framerate_warning_message_shown_at)"), "5111");
    // Slow for a long while: the next one comes more than 1800 global ticks
    // after the first.
    vm.eval("slow_ticks(1800)");
    EXPECT_EQ(vm.eval("$warned"), "[5111]");
    vm.eval("slow_ticks(1)");
    EXPECT_EQ(vm.eval("$warned"), "[5111, 6912]");
    EXPECT_EQ(std::stoi(vm.eval("$fwx.current_framerate")), 20);
    // Written to logs/all.log too.
    EXPECT_EQ(count_of(read_file(vm.base_dir() + "/logs/all.log"), WARNING), 2);
}

TEST_F(Framerate, SixtyTicksASecondNeverWarns)
{
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    // Read every tick, it is 60 throughout.
    vm.eval("$warned = []; $read = []; 400.times { |i| Kernel.global_tick_count += 1; Kernel.tick_count += 1; "
            "$clock += 1.0 / 60; "
            "$fwx.instance_variable_set(:@tick_time, Time.now.to_i - ((i + 1) % 60 == 0 ? 1 : 0)); "
            "$fwx.check_framerate; $read << $fwx.current_framerate }");
    EXPECT_EQ(vm.eval("[$warned, $fwx.current_framerate, $read.uniq]"), "[[], 60, [60]]");
}

TEST_F(Framerate, TheWarningsGates)
{
    struct Case {
        const char *setup;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"$fwx.console.define_singleton_method(:hidden?) { false }", "console open"},
        {"$fwx.recording.define_singleton_method(:is_replaying?) { true }", "replay running"},
        {"$fwx.disable_framerate_warning!", "disabled"},
        {"$fwx.instance_variable_set(:@last_reset_global_at, 4000)", "reset less than 1800 ticks ago"},
        {"$fwx.instance_variable_set(:@last_reload_complete_global_at, 4000)", "reload less than 1800 ticks ago"},
        {"Kernel.tick_count = -1000", "game tick count not above 60"},
        {"Kernel.global_tick_count = -5000", "global tick count negative"},
    };
    for (const Case &c : cases) {
        RubyVm vm(game_.path().c_str());
        past_start(vm);
        vm.eval(c.setup);
        vm.eval("slow_ticks(300)");
        EXPECT_EQ(vm.eval("$warned"), "[]") << c.why;
        EXPECT_FALSE(contains(take_log_text(), WARNING)) << c.why;
    }
    // The same run with no gate warns.
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    vm.eval("$fwx.console.define_singleton_method(:hidden?) { true }");
    vm.eval("slow_ticks(300)");
    EXPECT_EQ(vm.eval("$warned.length"), "1");
}

TEST_F(Framerate, DisablingAndEnablingAreAnnounced)
{
    RubyVm vm(game_.path().c_str());
    take_log_text();
    vm.eval("$fwx.disable_framerate_warning!");
    vm.eval("$fwx.enable_framerate_warning!");
    EXPECT_EQ(take_log_text(), "Framerate warning disabled. To re-enable, call ~$fwx.enable_framerate_warning!~\n"
                               "Framerate warning re-enabled. To disable, call ~$fwx.disable_framerate_warning!~\n");
    past_start(vm);
    vm.eval("slow_ticks(300)");
    EXPECT_EQ(vm.eval("$warned.length"), "1");
}

TEST_F(Framerate, AResetOfTheGameRestartsTheAverage)
{
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    vm.eval("slow_ticks(200)");
    vm.eval("$fwx.__reset__");
    EXPECT_EQ(vm.eval("[$fwx.instance_variable_get(:@tick_speed_sum), $fwx.instance_variable_get(:@tick_speed_count), "
                      "$fwx.instance_variable_get(:@framerate_warning_message_shown_at)]"),
              "[0, 10, -1]");
}

// Diagnostics.

TEST_F(Framerate, TheWarningCapturesTheOutputCounts)
{
    RubyVm vm(game_.path().c_str());
    past_start(vm);
    vm.eval("$fwx.args.outputs.define_singleton_method(:sprites) { [1, 2, 3] }");
    vm.eval("slow_ticks(120)");
    EXPECT_EQ(vm.eval("d = $fwx.instance_variable_get(:@framerate_captured_diagnostics); [d.length, d[:sprites_length], "
                      "d[:solids_length], d.keys.first, d.keys.last]"),
              "[14, 3, 0, :solids_length, :static_debug_length]");
    std::string text = vm.eval("$fwx.framerate_get_diagnostics");
    EXPECT_TRUE(contains(text, "sprites            3\\n")) << text;
    EXPECT_TRUE(contains(text, "PRIMITIVE          COUNT\\nsolids             0\\nstatic_solids      0\\nsprites")) << text;
}

TEST_F(Framerate, ARequestedReportIsLoggedAtTheNextCheck)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("$perf_counter_outputs_push_count = 17; $perf_counter_primitive_is_array = 4");
    std::string report = vm.eval("$fwx.framerate_get_diagnostics");
    const std::vector<const char *> parts = {
        "* INFO: Framerate Diagnostics\\n",
        "args.outputs.debug << args.fwx.framerate_diagnostics_primitives",
        "** Draw Calls: ~<<~ Invocation Perf Counter\\n",
        ": 17\\n",
        "** Array Primitives\\n",
        ": 4\\n",
        "$fwx.warn_array_primitives!",
        "** Primitive Counts\\n",
        "PRIMITIVE          COUNT\\n",
        "** Additional Help\\n",
        "=whistle/runtime/framerate.rb=",
    };
    size_t at = 0;
    for (const char *part : parts) {
        size_t found = report.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in order in " << report;
        if (found != std::string::npos) {
            at = found;
        }
    }
    EXPECT_EQ(vm.eval("$fwx.get_framerate_diagnostics == $fwx.framerate_get_diagnostics"), "true");
    take_log_text();
    // Without keyboard focus only the separator is logged.
    EXPECT_EQ(vm.eval("$fwx.framerate_diagnostics"), "nil");
    vm.eval("$fwx.args.inputs.keyboard.has_focus = false; $fwx.check_framerate");
    EXPECT_EQ(take_log_text(), "================================\n");
    vm.eval("$fwx.framerate_diagnostics; $fwx.args.inputs.keyboard.has_focus = true; $fwx.check_framerate");
    std::string log = take_log_text();
    EXPECT_EQ(log.rfind("================================\n* INFO: Framerate Diagnostics\n", 0), 0u) << log;
    // Asked once, logged once.
    vm.eval("$fwx.check_framerate");
    EXPECT_EQ(take_log_text(), "");
}

TEST_F(Framerate, TheReportCountsWhatTheGameDrewWithoutAWarning)
{
    RubyVm vm(game_.path().c_str());
    // Asked for at the console: the check after the tick counts the outputs as the game left them.
    vm.eval("o = $fwx.args.outputs; o.sprites << 12.times.map { |i| { x: i, y: 0, w: 1, h: 1, path: :pixel } }; "
            "o.labels << { x: 0, y: 0, text: 'a' }; $fwx.args.inputs.keyboard.has_focus = true; "
            "$fwx.framerate_diagnostics; $fwx.check_framerate");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "\nsprites            12\n")) << log;
    EXPECT_TRUE(contains(log, "\nlabels             1\n")) << log;
    EXPECT_TRUE(contains(log, "\nsolids             0\n")) << log;
    // A report asked for in the middle of a tick, before any capture, counts the outputs so far.
    vm.eval("$fwx.instance_variable_set(:@framerate_captured_diagnostics, nil); "
            "$fwx.args.outputs.solids << { x: 0, y: 0, w: 1, h: 1 } << { x: 1, y: 0, w: 1, h: 1 }");
    std::string text = vm.eval("$fwx.get_framerate_diagnostics");
    EXPECT_TRUE(contains(text, "\\nsolids             2\\n")) << text;
}

TEST_F(Framerate, TheOverlayIsAPanelWithFiveLabelsInTheTopLeftCorner)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("$perf_counter_outputs_push_count = 9; $perf_counter_primitive_is_array = 2");
    expect_ruby(vm, {
        {"$p = $fwx.framerate_diagnostics_primitives; $p.length", "6"},
        {"s = $p[0]; [s[:primitive_marker], s[:x], s[:y], s[:w], s[:h], s[:a], s[:r], s[:g], s[:b]]",
         "[:solid, 0, 627, 500, 93, 128, 0, 0, 0]"},
        {"$p[1..-1].map { |l| l[:y] }", "[715, 700, 685, 670, 655]"},
        {"$p[1..-1].all? { |l| l[:x] == 5 && l[:size_enum] == -2 && [l[:r], l[:g], l[:b]] == [255, 255, 255] && "
         "l[:primitive_marker] == :label }",
         "true"},
        {"$p[1..4].map { |l| l[:text] }",
         "[\"More Info via Fenwhistle Console: $fwx.framerate_diagnostics\", \"FPS: 60.00\", \"Draw Calls: 9\", "
         "\"Array Primitives: 2\"]"},
        {"$p[5][:text] == \"Mouse: #{$fwx.args.inputs.mouse.point}\"", "true"},
        {"$fwx.current_framerate_primitives == $p", "true"},
    });
}

// End to end: a game whose tick takes 50 ms runs at about 20 ticks a second.
namespace {

TEST(FramerateRun, AGameHeldToTwentyTicksASecondIsWarnedOnceOnTheWallClock)
{
    Install install;
    // Moving the global count on at boot skips the quiet first 1800 ticks.
    install.put("mygame/app/main.rb",
                "def boot args\n"
                "  Kernel.global_tick_count = 1800\n"
                "end\n"
                "def tick args\n"
                "  usleep 50_000\n"
                "  $fwx.request_quit if Kernel.tick_count == 170\n"
                "end\n");
    GameRun run = install.run({}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/mygame.log");
    EXPECT_EQ(count_of(log, std::string("- [Game] ") + WARNING + "\n"), 1) << log;
    size_t at = log.find("- [Game] * WARNING: The average FPS was ");
    ASSERT_NE(at, std::string::npos) << log;
    int fps = std::stoi(log.substr(at + std::string("- [Game] * WARNING: The average FPS was ").size()));
    // Never above the 20 the sleep allows (with rounding); a loaded machine
    // only lowers it.
    EXPECT_GE(fps, 3);
    EXPECT_LT(fps, 30);
    EXPECT_EQ(count_of(install.read("logs/all.log"), WARNING), 1);
}

// Runs a game whose tick, with `t` its tick count, runs `body` (which
// appends Arrays to $reads) until tick `last`; the lines of $reads it wrote,
// each Array joined by blanks ("" when the game failed).
std::string run_reading(const std::string &body, int last)
{
    Install install;
    install.put("mygame/app/main.rb", "def tick args\n"
                                      "  t = Kernel.tick_count\n" +
                                          body + "  if t == " + std::to_string(last) +
                                          "\n"
                                          "    $fwx.write_file('reads.txt', $reads.map { |r| r.join(' ') }.join(\"\\n\"))\n"
                                          "    $fwx.request_quit\n"
                                          "  end\n"
                                          "end\n");
    GameRun run = install.run({}, 120);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return install.read("mygame/reads.txt");
}

// After 120 ticks of 50 ms the loop runs the missed passes back to back,
// and the runtime works in none that come within 16 ms of its last tick:
// the native rate counts only the ticks the game ran, about 20 during the
// slow stretch and never more than one each 16 ms after it (it claimed 224
// to 287 for a second).
TEST(FramerateRun, TheTickRateNeverCountsPassesTheGameDidNotRun)
{
    std::string text = run_reading("  usleep 50_000 if t >= 60 && t < 180\n"
                                   "  ($reads ||= []) << [t, $fwx.current_framerate_calc] if t >= 120\n",
                                   330);
    std::istringstream lines(text);
    int tick = 0, rate = 0, seen = 0;
    while (lines >> tick >> rate) {
        seen++;
        // A loaded machine only lowers either bound's rate.
        EXPECT_LE(rate, tick < 180 ? 21 : 63) << "tick " << tick << "\n" << text;
    }
    EXPECT_EQ(seen, 211) << text;
}

// The Ruby average through the executable: 60 in the first second (it
// read 16 at tick 5), then what the ticks really ran, as the game measures
// it itself over the same stretch (it read 45 to 55 at a steady 60).
TEST(FramerateRun, TheAverageReadsTheRateTheTicksRan)
{
    std::string text =
        run_reading("  now = Time.now.to_f\n"
                    "  $first ||= [t, now]\n"
                    "  own = t - $first[0] >= 60 ? ((t - $first[0]) / (now - $first[1])).round : 60\n"
                    "  ($reads ||= []) << [t, $fwx.current_framerate, [own, 60].min] if t == 5 || t >= 90\n",
                    300);
    std::istringstream lines(text);
    int tick = 0, average = 0, own = 0, seen = 0;
    while (lines >> tick >> average >> own) {
        seen++;
        if (tick == 5) {
            EXPECT_EQ(average, 60) << text;
            continue;
        }
        // Both are averages over more than a second of the same ticks; they
        // part only by where each began, which matters only where the rate
        // changed: on a busy machine that slowed the game, they may part.
        EXPECT_LE(average, 60) << "tick " << tick << "\n" << text;
        if (own >= 59) {
            EXPECT_NEAR(average, own, 4) << "tick " << tick << "\n" << text;
        }
    }
    EXPECT_EQ(seen, 212) << text;
}

// The rates handed to the game count ticks and frames over the time they
// took, from the first second on: never more frames than ticks made, and
// nothing counted before the first one (the boot scene drawn again and
// again while the game loads, the time before the first tick).
TEST(FramerateRun, TheReportedRatesStayWithinWhatTheTicksMadeFromTheFirstSecond)
{
    Install install;
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  t = Kernel.tick_count\n"
                "  ($rates ||= []) << [t, $fwx.current_framerate_calc, $fwx.current_framerate_render] if t >= 1\n"
                "  if t == 90\n"
                "    $fwx.write_file('rates.txt', $rates.map { |r| r.join(' ') }.join(\"\\n\"))\n"
                "    $fwx.request_quit\n"
                "  end\n"
                "end\n");
    GameRun run = install.run({}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string text = install.read("mygame/rates.txt");
    ASSERT_NE(text, "") << run.out;
    std::istringstream lines(text);
    int tick = 0, calc = 0, render = 0, seen = 0;
    while (lines >> tick >> calc >> render) {
        seen++;
        // A frame shows at most one new tick's scene, and ticks run back to
        // back only to catch up with a stall: twice the display's rate is a
        // generous bound that a loaded machine keeps and that still tells
        // a count of redrawn frames (hundreds a second) from a real one.
        EXPECT_LE(render, 120) << "tick " << tick << "\n" << text;
        if (tick >= 30) {
            EXPECT_GT(calc, 0) << "tick " << tick << "\n" << text;
            EXPECT_GT(render, 0) << "tick " << tick << "\n" << text;
        }
    }
    EXPECT_EQ(seen, 90) << text;
}

} // namespace
