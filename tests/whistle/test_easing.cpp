// FWX::Easing in the engine's VM: eased progress through named curves and
// procs (composed, each step clamped), from a start tick through Numeric,
// splines of Bezier segments before, during and after their range, the
// keyword curves in both forms, and the texts of the failures; the
// one-time cost warning.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Only the logging test needs a game directory for its VM; the other tests run under the plain
// EasingModule name with a VM of their own.
class Easing : public GameDirTest {};

// Defines what the Ruby snippets share: near? compares within 1e-9 where float arithmetic need not
// be exact, and $two is a spline of two segments with four control values each, rising from 0 to 1
// and falling back to 0.
const char setup_rb[] = "def near?(a, b); (a - b).abs < 1e-9; end\n"
                        "$two = [[0, 0, 1, 1], [1, 1, 0, 0]]\n";

void setup(RubyVm &vm)
{
    ASSERT_EQ(vm.eval(std::string(setup_rb) + "nil"), "nil");
}

// Builds the whole expected failure text, including the exception class in front. The caller
// supplies the dump of the given keywords and the three suggested calls, because these change with
// what was passed; the wording around them is fixed.
std::string resolve_error(const std::string &m, const std::string &given, const std::string &percentage,
                          const std::string &time_end, const std::string &time_duration)
{
    return "RuntimeError: * ERROR: Easing::" + m + " failed to resolve parameters.\n** Given keyword arguments:\n" +
           given + "** Easing::" + m + " requires one of the following keyword arguments combinations\n" +
           "*** Percentage-based\nEasing." + m + " " + percentage + "\n*** Time-based\nEasing." + m + " " + time_end +
           "\nEasing." + m + " " + time_duration + "\n";
}

} // namespace

TEST(EasingModule, ReachedAsEasingArgsAndTheModule)
{
    RubyVm vm;
    setup(vm);
    // The equal? checks compare identity, so all the names reach one module object and not copies.
    // The owner check shows that ease is defined on that module itself.
    expect_ruby(vm, {
                        {"Easing.equal?(FWX::Easing)", "true"},
                        {"$fwx.args.easing.equal?(FWX::Easing)", "true"},
                        {"Easing.ease(0, 30, 60) == FWX::Easing.ease(0, 30, 60)", "true"},
                        {"Easing.method(:ease).owner == FWX::Easing.singleton_class", "true"},
                    });
}

TEST(EasingModule, EasedProgressThroughCurves)
{
    RubyVm vm;
    setup(vm);
    // The arguments are start tick, current tick and duration, so 30 of 60 gives 0.5. Curves apply
    // from left to right: :quad then :flip gives 1 - 0.25 = 0.75, while :flip then :quad gives 0.5
    // squared, 0.25. Outside the range a trailing :flip swaps the resting values to 1 before and 0
    // after. In ease_extended the third number is an end tick: (40 - 10) / (70 - 10) = 0.5,
    // squared 0.25.
    expect_ruby(vm, {
                        {"Easing.ease(0, 30, 60)", "0.5"},
                        {"Easing.ease(0, 30, 60, :quad)", "0.25"},
                        {"Easing.ease(0, 30, 60, :quad, :flip)", "0.75"},
                        {"Easing.ease(0, 30, 60, :flip, :quad)", "0.25"},
                        {"Easing.ease(0, 30, 60, :quint)", "0.03125"},
                        {"Easing.ease(0, 15, 60, :identity)", "0.25"},
                        // Before the start and after the end.
                        {"Easing.ease(0, -10, 60)", "0"},
                        {"Easing.ease(0, 90, 60)", "1"},
                        {"Easing.ease(100, 90, 60, :flip)", "1"},
                        {"Easing.ease(100, 200, 60, :flip)", "0"},
                        // A nested list is flattened first; an empty one is the identity.
                        {"Easing.ease(0, 30, 60, [:quad, [:flip]])", "0.75"},
                        {"Easing.ease(0, 30, 60, [])", "0.5"},
                        {"Easing.ease_extended(10, 40, 70, :ignored, :ignored, :quad)", "0.25"},
                        {"Easing.mix(10, 20, 0.25)", "12.5"},
                    });
}

TEST(EasingModule, CurveFunctions)
{
    RubyVm vm;
    setup(vm);
    // The stop curves are the start curves mirrored, 1 - (1 - x) ** n: at 0.25 the quad gives 1 -
    // 0.5625 = 0.4375. Called directly, the functions do not clamp, so quad(3) is 9; clamping
    // happens where a definition is executed.
    expect_ruby(vm, {
                        {"[:identity, :flip, :quad, :cube, :quart, :quint].map { |c| Easing.send(c, 0.5) }",
                         "[0.5, 0.5, 0.25, 0.125, 0.0625, 0.03125]"},
                        {"[:smooth_start_quad, :smooth_start_cube, :smooth_start_quart, :smooth_start_quint]"
                         ".map { |c| Easing.send(c, 0.5) }",
                         "[0.25, 0.125, 0.0625, 0.03125]"},
                        {"[:smooth_stop_quad, :smooth_stop_cube, :smooth_stop_quart, :smooth_stop_quint]"
                         ".map { |c| Easing.send(c, 0.5) }",
                         "[0.75, 0.875, 0.9375, 0.96875]"},
                        {"[:smooth_stop_quad, :smooth_stop_cube].map { |c| Easing.send(c, 0.25) }",
                         "[0.4375, 0.578125]"},
                        {"[Easing.flip(0), Easing.flip(1), Easing.quad(3)]", "[1, 0, 9]"},
                    });
}

TEST(EasingModule, ProcDefinitionsAndComposition)
{
    RubyVm vm;
    setup(vm);
    // A lambda must accept all three arguments, while a plain proc may take just x because Ruby
    // drops the surplus. exec_definition takes the definition, start tick, duration and x, in that
    // order: -5 + 4 + 0.5 = -0.5 is clamped to 0, and -5 + 5 + 0.5 stays 0.5. The symbol :quad is
    // clamped in the same way, 9 to 1.
    expect_ruby(vm, {
                        // A proc gets (x, start_tick, duration); its result is clamped.
                        {"$got = nil; r = Easing.ease(10, 40, 60, ->(x, s, d) { $got = [x, s, d]; x * 3 }); [r, $got]",
                         "[1, [0.5, 10, 60]]"},
                        {"Easing.ease(10, 40, 60, ->(x, s, d) { x - 2 })", "0"},
                        {"Easing.ease(10, 40, 60, proc { |x| x / 2 })", "0.25"},
                        // Each step is clamped before the next: 2 becomes 1, then 1 - 0.5.
                        {"Easing.ease(0, 30, 60, ->(x, s, d) { x * 4 }, ->(x, s, d) { x - 0.5 })", "0.5"},
                        {"Easing.ease(0, 30, 60, :flip, ->(x, s, d) { x + 0.25 })", "0.75"},
                        {"Easing.exec_definition(:quad, 0, 10, 3)", "1"},
                        {"Easing.exec_definition(->(x, s, d) { s + d + x }, -5, 4, 0.5)", "0"},
                        {"Easing.exec_definition(->(x, s, d) { s + d + x }, -5, 5, 0.5)", "0.5"},
                    });
}

TEST(EasingModule, InitialAndFinalValuesOfTheLastDefinition)
{
    RubyVm vm;
    setup(vm);
    // Only the last curve counts, after nested lists are flattened: it is evaluated at 0 for the
    // initial value and at 1.0 for the final one, which is why :flip shows the integer 1 but the
    // float 0.0. A proc is called with start tick 0 and duration 10 here.
    expect_ruby(vm, {
                        {"[Easing.initial_value(:flip), Easing.final_value(:flip)]", "[1, 0.0]"},
                        {"[Easing.initial_value, Easing.final_value]", "[0, 1.0]"},
                        {"[Easing.initial_value(:flip, :quad), Easing.final_value(:flip, :quad)]", "[0, 1.0]"},
                        {"[Easing.initial_value(:quad, :flip), Easing.final_value(:quad, :flip)]", "[1, 0.0]"},
                        {"[Easing.initial_value([:quad, [:flip]]), Easing.final_value([:quad, [:flip]])]", "[1, 0.0]"},
                        {"$got = []; Easing.initial_value(->(x, s, d) { $got << [x, s, d]; 0.5 }); "
                         "Easing.final_value(->(x, s, d) { $got << [x, s, d]; 0.5 }); $got",
                         "[[0, 0, 10], [1.0, 0, 10]]"},
                    });
}

TEST(EasingModule, EaseFromAStartTick)
{
    RubyVm vm;
    setup(vm);
    // The receiver is the start tick and the current tick comes from the Kernel counters. Ticks 10
    // and 70 are still computed and give floats, whereas 0 and 100 lie outside and give the
    // integers 1 and 0. The two counters are set apart so that global_ease is seen to use its own:
    // (25 - 10) / 60 = 0.25. Unlike the module's ease_extended, the Numeric one takes a duration:
    // (55 - 10) / 60 = 0.75.
    expect_ruby(vm, {
                        {"Kernel.tick_count = 40; [10.ease(60), 10.ease(60, :quad), 10.ease(60, :quad, :flip)]",
                         "[0.5, 0.25, 0.75]"},
                        // Falling from 1 to 0, and staying there.
                        {"[0, 10, 40, 70, 100].map { |t| Kernel.tick_count = t; 10.ease(60, :flip) }",
                         "[1, 1.0, 0.5, 0.0, 0]"},
                        {"Kernel.tick_count = 40; Kernel.global_tick_count = 25; 10.global_ease(60)", "0.25"},
                        {"10.ease_extended(55, 60, 0, 1, :identity)", "0.75"},
                        {"Kernel.tick_count = 40; 10.ease(60, ->(x, s, d) { [s, d] == [10, 60] ? 0.125 : 1 })",
                         "0.125"},
                    });
}

TEST(EasingModule, SplinesBeforeDuringAndAfter)
{
    RubyVm vm;
    setup(vm);
    // Each of the two segments lasts 30 ticks, so tick 45 is halfway through the second. Before
    // the start the segment index is cut towards zero: tick -15 stays in segment 0 at -0.5, tick
    // -45 takes index -1, the last segment, at -0.5. Tick -90 would need index -3, beyond a list
    // of two. The Numeric forms take a duration: from 10, tick 25 of 60 is a quarter of the
    // spline, so half of its first segment.
    expect_ruby(vm, {
                        // Two segments share the range: tick 30 starts the second.
                        {"Easing.ease_spline_extended(0, 30, 60, $two)", "1.0"},
                        {"Easing.ease_spline_extended(0, 15, 60, $two)", "0.5"},
                        {"Easing.ease_spline_extended(0, 0, 60, $two)", "0.0"},
                        {"Easing.ease_spline_extended(0, 45, 60, $two)", "0.5"},
                        {"[60, 90].map { |t| Easing.ease_spline_extended(0, t, 60, $two) }", "[0, 0]"},
                        {"near?(Easing.ease_spline_extended(0, 30, 60, [[0, 0.2, 0.8, 1]]), 0.5)", "true"},
                        // Before the start the local parameter is negative, and from one
                        // segment back the index counts from the end of the list.
                        {"near?(Easing.ease_spline_extended(0, -15, 60, $two), "
                         "FWX::Geometry.cubic_bezier(-0.5, 0, 0, 1, 1))",
                         "true"},
                        {"Easing.ease_spline_extended(0, -30, 60, $two)", "1.0"},
                        {"near?(Easing.ease_spline_extended(0, -45, 60, $two), "
                         "FWX::Geometry.cubic_bezier(-0.5, 1, 1, 0, 0))",
                         "true"},
                        {"Easing.ease_spline_extended(0, -60, 60, $two)", "0.0"},
                        // Further back than the list reaches: the spline's first value.
                        {"Easing.ease_spline_extended(0, -90, 60, $two)", "0"},
                        {"Easing.ease_spline_extended(0, -600, 60, [[7, 0, 0, 1]])", "7"},
                        // No duration: the last value from the start on, the first before it.
                        {"[5, 10, 11].map { |t| Easing.ease_spline_extended(10, t, 10, [[3, 0, 0, 4]]) }", "[3, 4, 4]"},
                        {"Easing.ease_spline(0, 30, 60, $two)", "1.0"},
                        {"Easing.spline(0, 30, 60, $two)", "1.0"},
                        {"Kernel.tick_count = 40; 10.ease_spline(60, $two)", "1.0"},
                        {"Kernel.global_tick_count = 70; 10.global_ease_spline(60, $two)", "0"},
                        {"10.ease_spline_extended(25, 60, $two)", "0.5"},
                    });
}

TEST(EasingModule, KeywordCurves)
{
    RubyVm vm;
    setup(vm);
    // The percentage form mixes between initial and final: 10 + (20 - 10) * 0.5 ** 2 = 12.5, and
    // power defaults to 1. For smooth_step at 0.25 with power 2, the start curve is 0.0625, the
    // stop curve 0.4375, and the expected 0.25 is their mean. The time form ignores initial 5 and
    // final 9. When end_at and duration are both given, end_at decides: 10 of 20 ticks is 0.5,
    // where the duration would already have given 1.
    expect_ruby(vm, {
                        {"Easing.smooth_start(start_at: 0, duration: 10, tick_count: 5, power: 2)", "0.25"},
                        {"Easing.smooth_start(start_at: 0, duration: 10, tick_count: 5, power: 2, flip: true)", "0.75"},
                        {"Easing.smooth_start(start_at: 0, end_at: 10, tick_count: 5, power: 3)", "0.125"},
                        {"Easing.smooth_start(initial: 10, final: 20, perc: 0.5, power: 2)", "12.5"},
                        {"Easing.smooth_stop(initial: 0, final: 10, perc: 0.5)", "5.0"},
                        {"Easing.smooth_stop(start_at: 0, duration: 10, tick_count: 5, power: 2)", "0.75"},
                        {"Easing.smooth_stop(initial: 0, final: 1, perc: 0.25, power: 2, flip: true)", "0.5625"},
                        {"Easing.smooth_step(initial: 0, final: 1, perc: 0.5, power: 2)", "0.5"},
                        {"Easing.smooth_step(initial: 0, final: 1, perc: 0.25, power: 2)", "0.25"},
                        {"Easing.smooth_step(start_at: 0, duration: 4, tick_count: 1, power: 2, flip: true)", "0.75"},
                        // The percentage form wins over the time form.
                        {"Easing.smooth_start(initial: 0, final: 10, perc: 0.5, start_at: 0, duration: 10, "
                         "tick_count: 10)",
                         "5.0"},
                        // The time form eases from 0 to 1, before, during and after.
                        {"Easing.smooth_start(initial: 5, final: 9, start_at: 0, duration: 10, tick_count: 5)", "0.5"},
                        {"Easing.smooth_start(start_at: 10, duration: 10, tick_count: 0)", "0"},
                        {"Easing.smooth_start(start_at: 10, duration: 10, tick_count: 25)", "1"},
                        {"Easing.smooth_start(start_at: 0, end_at: 20, duration: 10, tick_count: 10)", "0.5"},
                        // tick_count defaults to the game's tick count.
                        {"Kernel.tick_count = 3; Easing.smooth_start(start_at: 0, duration: 4)", "0.75"},
                        {"Easing.__resolve_params__(m: :x, start_at: 0, duration: 4, tick_count: 2)",
                         "{:initial=>0, :final=>1, :perc=>0.5, :power=>1}"},
                        {"Easing.__resolve_params__(m: :x, initial: 1, final: 2, perc: 0.1, power: 3)",
                         "{:initial=>1, :final=>2, :perc=>0.1, :power=>3}"},
                    });
}

TEST(EasingModule, FailureTexts)
{
    RubyVm vm;
    setup(vm);
    // Dumps of the keywords as the message lists them. A keyword not passed shows as nil, except
    // power, which shows its default of 1.
    const std::string none = "- initial:    nil\n- final:      nil\n- perc:       0.5\n- start_at:   nil\n"
                             "- end_at:     nil\n- duration:   nil\n- tick_count: nil\n- power:      1\n";
    const std::string timed = "- initial:    nil\n- final:      nil\n- perc:       nil\n- start_at:   3\n"
                              "- end_at:     nil\n- duration:   nil\n- tick_count: 7\n- power:      2\n";
    // In the suggested calls a given value is repeated and a missing one reads REQUIRED;
    // tick_count appears only when it was passed. A definition that is neither symbol nor callable
    // gets the engine's own message, so the string 'flip' fails although :flip is a curve. An
    // unknown symbol fails later, at the method call.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"Easing.smooth_start(perc: 0.5)",
         resolve_error("smooth_start", none, "initial: REQUIRED, final: REQUIRED, perc: 0.5, power: 1",
                       "start_at: REQUIRED, end_at: REQUIRED, power: 1",
                       "start_at: REQUIRED, duration: REQUIRED, power: 1")},
        {"Easing.smooth_step(start_at: 3, tick_count: 7, power: 2)",
         resolve_error("smooth_step", timed, "initial: REQUIRED, final: REQUIRED, perc: REQUIRED, power: 2",
                       "start_at: 3, end_at: REQUIRED, tick_count: 7, power: 2",
                       "start_at: 3, duration: REQUIRED, tick_count: 7, power: 2")},
        {"begin; Easing.smooth_stop; rescue => e; e.message.lines.first; end",
         "\"* ERROR: Easing::smooth_stop failed to resolve parameters.\\n\""},
        {"Easing.ease(0, 30, 60, 5)",
         "RuntimeError: * ERROR:\nI don't know how to execute easing function with definition 5.\n\n"},
        {"Easing.ease(0, 30, 60, :quad, 'flip')",
         "RuntimeError: * ERROR:\nI don't know how to execute easing function with definition flip.\n\n"},
        // The interpreter's missing-method error (as the object extensions report it).
        {"begin; Easing.ease(0, 30, 60, :no_such_curve); rescue => e; e.message.include?('no_such_curve'); end",
         "true"},
    };
    std::vector<RubyCase> table;
    // Iterating by reference matters: the c_str pointers refer to the strings inside cases, which
    // stays unchanged and outlives the table. With a copy in the loop they would dangle before
    // expect_ruby runs.
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    expect_ruby(vm, table);
}

TEST_F(Easing, EaseLogsItsCostOnceWithTheCaller)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // Discards what booting and setup logged, so the count below covers only the three eases.
    take_log_messages();
    ASSERT_EQ(vm.eval("Kernel.tick_count = 40; [Easing.ease(0, 30, 60), 10.ease(60), Easing.ease(0, 30, 60, :quad)]"),
              "[0.5, 0.5, 0.25]");
    std::string text = take_log_text();
    // Three calls, two through the module and one through Numeric, must leave exactly one warning
    // between them.
    EXPECT_EQ(count_of(text, "Easing::ease can be expensive to invoke, consider using "
                             "Easing.smooth_(start|stop|step) instead."),
              1)
        << text;
    EXPECT_TRUE(contains(text, "consider_smooth!")) << text;
    // The caller's lines follow the text.
    EXPECT_TRUE(contains(text, "easing.rb")) << text;
    // The keyword curves do not log it.
    ASSERT_EQ(vm.eval("FWX::Log.reset; Easing.smooth_start(initial: 0, final: 1, perc: 0.5)"), "0.5");
    EXPECT_FALSE(contains(take_log_text(), "can be expensive"));
}
