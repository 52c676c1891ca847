// The runtime's Numeric, Integer and Float in the engine's VM: ticks and
// bounds, arithmetic by name, animation frames (both forms, repeats and
// frame hashes), random values of every argument form and the typed
// random table, text forms, iteration, angles and vectors, the screen-edge
// fallbacks, and the texts of the removed names and failures.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The empty fixture supplies game_, whose path two tests hand to the VM. Tests that need no game
// directory are plain TESTs under NumericExt. The two suite names must stay apart, because
// GoogleTest fails a suite that mixes TEST with TEST_F.
class Numeric : public GameDirTest {};

// Ruby helpers shared by the tables. near? allows an absolute error under 1e-9, which suits the
// small values compared here. draws seeds anew on each call, so two calls with the same block see
// the same sequence, and a check that every value comes up gives the same answer on each run.
// kinds reduces a list to its distinct classes.
const char setup_rb[] = "def near?(a, b); (a - b).abs < 1e-9; end\n"
                        // `n` draws of the block's value, after seeding.
                        "def draws(n = 400); srand(1234); Array.new(n) { yield }; end\n"
                        "def kinds(list); list.map { |v| v.class }.uniq; end\n";

// Call this on a fresh VM before any case that uses near?, draws or kinds; the definitions belong
// to that one VM. The ASSERT inside leaves only this helper when it fails, so the calling test
// still goes on to its table.
void setup(RubyVm &vm)
{
    // The trailing nil gives the evaluation a fixed answer, whatever a def evaluates to, and the
    // newline that ends the helper text keeps it a separate expression.
    ASSERT_EQ(vm.eval(std::string(setup_rb) + "nil"), "nil");
}

// Runs generated cases (the strings must outlive the RubyCase pointers).
void expect_ruby_strings(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    std::vector<RubyCase> table;
    // The reference matters: with a copy per turn, the pointers stored in the table would dangle
    // as soon as that turn ended. As it is, they point into the caller's strings, which last
    // through the call below.
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    expect_ruby(vm, table);
}

// The text of a removed name, as the fixture shows the raised RuntimeError.
std::string deprecated(const std::string &name, const std::string &from, const std::string &to,
                       bool easing_note = false)
{
    // Both snippets are fixed sample code, not an echo of the failing call: 1.5.right_of? 2 is
    // still expected to show "1.right_of? 2". The heading likewise says Numeric# even when the
    // receiver is a Float.
    std::string text = "RuntimeError: * ERROR:\nNumeric#" + name +
                       " has been deprecated.\nYou'll want to convert your code:\n\nFrom:\n\n" + from +
                       "\n\nTo:\n\n" + to + "\n\n";
    // Only perc_to_zero and perc_to_one ask for this pointer. It follows the blank line that
    // already closes the To section, so it adds no separator of its own.
    if (easing_note) {
        text += "For more usages, checkout the the easing sample app\nlocated at samples/13_easing_functions.\n";
    }
    return text;
}

// The name goes into the heading and both sample calls. It is the name the runtime reports, which
// is not always the one called: Numeric.frame without a count is expected to report frame_index,
// while frame_index_no_repeat reports itself.
std::string missing_frame_count(const std::string &name)
{
    return "RuntimeError: * ERROR:\nNumeric::" + name +
           " must be given either ~count~ or ~frame_count~.\n\n#+begin_src\n  Numeric." + name +
           " start_at: 0, count: 5, hold_for: 5\n  # or\n  Numeric." + name +
           " start_at: 0, frame_count: 5, hold_for: 5\n#+end_src\n";
}

} // namespace

// Ticks and bounds ----------------------------------------------------------------

TEST(NumericExt, TicksAndBounds)
{
    RubyVm vm;
    setup(vm);
    // A lone clamp argument is the lower bound, so 3.clamp(5) gives 5, and nil leaves a side open.
    // clamp_wrap counts both ends: 0 to 9 is ten values, so 12 becomes 2 and -1 becomes 9, with
    // the bounds in either order. idiv rounds down rather than towards zero, taking -3.5 to -4.
    // to_byte limits to 0..255 and drops the fraction. ifloor goes down to a multiple, from 17 to
    // 15.
    expect_ruby(vm, {
                        {"3.clamp(5)", "5"},
                        {"7.clamp(nil, 5)", "5"},
                        {"7.clamp(1, 9)", "7"},
                        {"7.clamp(nil)", "7"},
                        {"1.5.clamp(2)", "2"},
                        {"1.5.clamp(0, 1.0)", "1.0"},
                        // Every number takes ours, not the interpreter's Comparable#clamp.
                        {"[Integer, Float].map { |c| c.instance_method(:clamp).owner }", "[Numeric, Numeric]"},
                        {"Numeric.clamp(12, 0, 10)", "10"},
                        {"12.clamp_wrap(0, 9)", "2"},
                        {"12.clamp_wrap(9, 0)", "2"},
                        {"(-1).clamp_wrap(0, 9)", "9"},
                        {"5.clamp_wrap(0, 9)", "5"},
                        {"2.seconds", "120"},
                        {"0.5.seconds", "30.0"},
                        {"5.half", "2.5"},
                        {"6.third", "2.0"},
                        {"10.quarter", "2.5"},
                        {"300.to_byte", "255"},
                        {"(-4).to_byte", "0"},
                        {"127.9.to_byte", "127"},
                        {"(-7).idiv(2)", "-4"},
                        {"7.idiv(2)", "3"},
                        {"7.5.idiv(2)", "3"},
                        {"7.fdiv(2)", "3.5"},
                        {"17.ifloor(5)", "15"},
                        {"17.9.ifloor(5)", "15"},
                    });
}

// The receiver is the tick at which something began, and the global tick count is now unless the
// call names another tick.
TEST(NumericExt, CountsFromTheTickCount)
{
    RubyVm vm;
    setup(vm);
    // The expected numbers below are worked out from a count of 10, so the test stops here if the
    // assignment does not take.
    ASSERT_EQ(vm.eval("Kernel.tick_count = 10"), "10");
    // elapsed? is strict: 5 plus an offset of 5 is 10, which is not yet past at tick 10, while an
    // offset of 4 gives 9 and is. The percentage is limited to 0..1: (10 - 5) / 10 is 0.5, (10 -
    // 5) / 2 is cut to 1, and a start at 15 gives 0. new? takes nil as "use the tick count", but
    // the argument cannot be left out.
    expect_ruby(vm, {
                        {"10.new?(nil)", "true"},
                        {"9.new?(nil)", "false"},
                        {"9.new?(9)", "true"},
                        {"5.new?", "ArgumentError: 'new?': wrong number of arguments (given 0, expected 1)"},
                        {"5.elapsed?", "true"},
                        {"5.elapsed?(5)", "false"},
                        {"5.elapsed?(4)", "true"},
                        {"5.elapsed?(0, 5)", "false"},
                        {"4.elapsed_time", "6"},
                        {"4.elapsed_time(20)", "16"},
                        {"5.elapsed_time_percent(10)", "0.5"},
                        {"5.elapsed_time_percent(2)", "1"},
                        {"15.elapsed_time_percent(10)", "0"},
                    });
}

// Arithmetic by name ------------------------------------------------------------------

TEST(NumericExt, ArithmeticByName)
{
    RubyVm vm;
    setup(vm);
    // Edge rules worth keeping: mod takes the sign of the divisor, so -7.mod(3) is 2; mod_zero?
    // needs just one divisor that fits and is false with none; mid? includes its ends. The lerp
    // tolerance is strict: 9.5 is 0.5 from 10 and snaps to it, but 9 is exactly 1 away and takes
    // the ordinary step to 9.5. On a tie lesser and greater return the receiver, which the class
    // checks show by comparing 1 with 1.0.
    expect_ruby(vm, {
                        {"[0.zero?, 0.0.zero?, 1.zero?]", "[true, true, false]"},
                        {"[7.zero, 7.one, 7.two, 7.five, 7.ten]", "[0, 1, 2, 5, 10]"},
                        {"[10.shift_right(2), 10.shift_up(2), 10.shift_left(2), 10.shift_down(2)]", "[12, 12, 8, 8]"},
                        {"[7.mod(3), 7.remainder_of_divide(3), -7.mod(3)]", "[1, 1, 2]"},
                        {"[12.mod_zero?(5, 4), 12.mod_zero?(5, 7), 12.mod_zero?]", "[true, false, false]"},
                        {"[12.zmod?(4), 12.zmod?(5)]", "[true, false]"},
                        {"[3.multiply(4), 3.mult(4), 3.fmult(4), 3.imult(1.5)]", "[12, 12, 12.0, 4]"},
                        {"[5.subtract(2), 5.minus(2), 5.add(2), 5.plus(2)]", "[3, 3, 7, 7]"},
                        // towards: equal, within the step, and a step either way.
                        {"5.towards(5, 2)", "5"},
                        {"5.towards(6, 2)", "6"},
                        {"0.towards(10, 3)", "3"},
                        {"10.towards(0, 3)", "7"},
                        {"0.5.towards(-1, 0.25)", "0.25"},
                        // lerp: a step of the way, or the target within the tolerance.
                        {"0.lerp(10, 0.5)", "5.0"},
                        {"8.lerp(10, 0.25)", "8.5"},
                        {"9.5.lerp(10, 0.5, tolerance: 1)", "10"},
                        {"9.lerp(10, 0.5, tolerance: 1)", "9.5"},
                        // remap keeps the interpreter's `/`: Integers divide to a Float.
                        {"5.remap(0, 10, 0, 100)", "50.0"},
                        {"5.remap(0, 10, 0, 3)", "1.5"},
                        {"1.remap(0, 4, 10, 20)", "12.5"},
                        {"15.remap(10, 20, 1.0, 0.0)", "0.5"},
                        {"[5.percentage_of(10), 20.percentage_of(10), -5.percentage_of(10)]", "[0.5, 1, 0]"},
                        {"[5.cap(3), 2.cap(3)]", "[3, 2]"},
                        {"[5.cap_min_max(0, 3), -1.cap_min_max(0, 3), 2.cap_min_max(0, 3)]", "[3, 0, 2]"},
                        {"[3.lesser(4), 4.lesser(3), 3.greater(4), 4.greater(3)]", "[3, 3, 4, 4]"},
                        {"1.lesser(1.0).class", "Integer"},
                        {"1.greater(1.0).class", "Integer"},
                        {"[5.mid?(1, 10), 5.mid?(10, 1), 11.mid?(1, 10), 1.mid?(1, 10)]", "[true, true, false, true]"},
                        {"[4.serialize, 2.5.serialize]", "[4, 2.5]"},
                        {"[4.even?, 4.odd?, -3.even?, -3.odd?]", "[true, false, false, true]"},
                        {"[3.sign, -3.sign, 0.sign, 2.5.sign, -0.5.sign]", "[1, -1, 0, 1, -1]"},
                        {"[1.pos?, 0.pos?, -1.neg?, 0.neg?]", "[true, false, true, false]"},
                        {"[1234.round, 1234.round(-2), 1234.round(2, half: :even)]", "[1234, 1234, 1234]"},
                        {"[1.nan?, Float::NAN.nan?]", "[false, true]"},
                        {"[3.center(10), 10.center(3)]", "[3.5, 3.5]"},
                        {"Fixnum.equal?(Integer)", "true"},
                    });
}

// The replacement takes the sign of the infinity, so -Infinity with 500 becomes -500. Finite
// numbers pass through, and nil or false as the replacement leaves the infinity as it is.
TEST(NumericExt, InfinityReplacedByEitherSign)
{
    RubyVm vm;
    setup(vm);
    // 1 / 0 can serve as an infinity here because dividing Integers yields a Float in this VM
    // instead of raising ZeroDivisionError.
    expect_ruby(vm, {
                        {"Float::INFINITY.replace_infinity(500)", "500"},
                        {"(-Float::INFINITY).replace_infinity(500)", "-500"},
                        {"(1 / 0).replace_infinity(720)", "720"},
                        {"(-1 / 0).replace_infinity(720)", "-720"},
                        {"2.5.replace_infinity(500)", "2.5"},
                        {"Float::INFINITY.replace_infinity(nil)", "Infinity"},
                        {"(-Float::INFINITY).replace_infinity(false)", "-Infinity"},
                    });
}

// Animation frames --------------------------------------------------------------

TEST(NumericExt, FrameIndexPositionalAndHashForms)
{
    // The receiver is the start tick. The index is the elapsed ticks divided by hold_for, rounded
    // down, and nil outside the animation.
    RubyVm vm;
    setup(vm);
    // Cases that name no tick rely on this value: 4.frame_index(3, 1) is one tick in and gives
    // frame 1, while 6.frame_index(3, 2) has not started and gives nil.
    ASSERT_EQ(vm.eval("Kernel.tick_count = 5"), "5");
    // Three frames held for 2 ticks last 6. Tick 5 is in frame 2, tick 6 is past the end and gives
    // nil, or frame 0 when repeating, and tick 11 is 5 ticks into the second run, so frame 2
    // again. A nil hold_for acts as 1. The temporary string behind c_str() lives until this whole
    // call ends; building the table in a variable first would leave its pointer dangling.
    expect_ruby(vm, {
                        // (frame_count, hold_for, repeat, tick_count_override)
                        {"0.frame_index(3, 2, false, 5)", "2"},
                        {"0.frame_index(3, 2, false, 6)", "nil"},
                        {"0.frame_index(3, 2, true, 6)", "0"},
                        {"0.frame_index(3, 2, true, 8)", "1"},
                        {"0.frame_index(3, 2, true, 11)", "2"},
                        {"0.frame_index(3, 2, true, 12)", "0"},
                        {"[0, 1, 2, 3].map { |t| 0.frame_index(3, 1, false, t) }", "[0, 1, 2, nil]"},
                        // The tick count stands in when none is given.
                        {"0.frame_index(3, 2)", "2"},
                        {"0.frame_index(6, nil)", "5"},
                        {"6.frame_index(3, 2)", "nil"},
                        {"4.frame_index(3, 1)", "1"},
                        // The Hash form, with count or frame_count, tick_count or tick_count_override.
                        {"0.frame_index(count: 3, hold_for: 2)", "2"},
                        {"0.frame_index({frame_count: 3, hold_for: 2, tick_count: 4})", "2"},
                        {"0.frame_index(count: 3, hold_for: 2, tick_count_override: 3)", "1"},
                        {"0.frame_index(count: 3, hold_for: 2, repeat: true, tick_count: 7)", "0"},
                        {"0.frame_index(count: 4, hold_for: 1, repeat: true, repeat_index: 2, tick_count: 5)", "3"},
                        {"0.frame_index(hold_for: 2)", missing_frame_count("frame_index").c_str()},
                    });
}

// The same calculation through class functions, with the start given as start_at.
// frame_index_no_repeat ignores repeat: true, so with 4 frames it gives nil at tick 8, where a
// repeating animation would go on.
TEST(NumericExt, FrameIndexClassFunctions)
{
    RubyVm vm;
    setup(vm);
    // Tick 100 is the present for the cases that pass none. A start at 90 is then 10 ticks old: 4
    // frames held for 2 ticks last 8 and are over, but held for 3 they last 12, and 10 / 3 rounds
    // down to frame 3.
    ASSERT_EQ(vm.eval("Kernel.tick_count = 100"), "100");
    // With repeat_index 1, three frames held for 2 ticks from tick 2 play in full over ticks 2 to
    // 7. Later runs hold only frames 1 and 2, four ticks each, so ticks 8 and 9 show frame 1. A
    // plain modulo over the full length would wrongly give frame 0 there.
    expect_ruby(vm, {
                        // Runs after the first show the frames from repeat_index on only.
                        {"Numeric.frame_index(start_at: 0, count: 4, hold_for: 1, repeat: true, repeat_index: 2, "
                         "tick_count_override: 5)",
                         "3"},
                        {"(0..11).map { |t| Numeric.frame_index(start_at: 0, count: 4, repeat: true, repeat_index: 2, "
                         "tick_count: t) }",
                         "[0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3]"},
                        {"(0..9).map { |t| Numeric.frame_index(start_at: 2, frame_count: 3, hold_for: 2, repeat: true, "
                         "repeat_index: 1, tick_count: t) }",
                         "[nil, nil, 0, 0, 1, 1, 2, 2, 1, 1]"},
                        // A start in the future, and the animation over.
                        {"Numeric.frame_index(start_at: 200, count: 4)", "nil"},
                        {"Numeric.frame_index(start_at: 90, count: 4, hold_for: 2)", "nil"},
                        {"Numeric.frame_index(start_at: 90, count: 4, hold_for: 3)", "3"},
                        // hold_for given as nil counts as 1; tick_count wins over tick_count_override.
                        {"Numeric.frame_index(start_at: 0, count: 4, hold_for: nil, tick_count_override: 2)", "2"},
                        {"Numeric.frame_index(start_at: 0, count: 4, tick_count: 1, tick_count_override: 3)", "1"},
                        // Names it does not know are ignored.
                        {"Numeric.frame_index(start_at: 0, count: 4, tick_count: 1, speed: 9)", "1"},
                        {"Numeric.frame_index_no_repeat(start_at: 0, count: 4, hold_for: 2, tick_count: 5)", "2"},
                        {"Numeric.frame_index_no_repeat(start_at: 0, count: 4, hold_for: 2, tick_count: 8)", "nil"},
                        {"Numeric.frame_index_no_repeat(start_at: 0, count: 4, repeat: true, tick_count: 8)", "nil"},
                        {"Numeric.frame_index_no_repeat(start_at: 9, count: 4, tick_count: 8)", "nil"},
                        {"Numeric.frame_index(start_at: 0)", missing_frame_count("frame_index").c_str()},
                        {"Numeric.frame_index_no_repeat(hold_for: 3)",
                         missing_frame_count("frame_index_no_repeat").c_str()},
                    });
}

// frame returns the whole state as a Hash, checked before the start, inside, on the first tick and
// at the end. The answers are compared as printed Hashes, so the order of the keys counts as well
// as their values.
TEST(NumericExt, FrameBeforeDuringAndAfter)
{
    RubyVm vm;
    setup(vm);
    ASSERT_EQ(vm.eval("Kernel.tick_count = 0"), "0");
    // Three frames held for 2 ticks from tick 10 last 6. Tick 13 is 3 in: frame 1, one tick into
    // it, with 2 frames left because the current one counts. At tick 16 the animation is completed
    // but still started, and before the start elapsed_time is negative. When repeating, tick 19 is
    // 9 in, 3 into the second run, which gives the same frame as tick 13.
    expect_ruby(vm, {
                        {"Numeric.frame(start_at: 10, count: 3, hold_for: 2, tick_count: 7, metadata: :walk)",
                         "{:frame_index=>nil, :frame_count=>3, :frames_left=>3, :started=>false, :completed=>false, "
                         ":elapsed_time=>-3, :frame_elapsed_time=>nil, :duration=>6, :metadata=>:walk}"},
                        {"Numeric.frame(start_at: 10, count: 3, hold_for: 2, tick_count: 13)",
                         "{:frame_index=>1, :frame_count=>3, :frames_left=>2, :started=>true, :completed=>false, "
                         ":elapsed_time=>3, :frame_elapsed_time=>1, :duration=>6, :metadata=>nil}"},
                        {"Numeric.frame(start_at: 10, frame_count: 3, hold_for: 2, tick_count_override: 10)",
                         "{:frame_index=>0, :frame_count=>3, :frames_left=>3, :started=>true, :completed=>false, "
                         ":elapsed_time=>0, :frame_elapsed_time=>0, :duration=>6, :metadata=>nil}"},
                        {"Numeric.frame(start_at: 10, count: 3, hold_for: 2, tick_count: 16)",
                         "{:frame_index=>nil, :frame_count=>3, :frames_left=>0, :started=>true, :completed=>true, "
                         ":elapsed_time=>6, :frame_elapsed_time=>nil, :duration=>6, :metadata=>nil}"},
                        // A repeating animation keeps running.
                        {"Numeric.frame(start_at: 10, count: 3, hold_for: 2, repeat: true, tick_count: 19)"
                         ".values_at(:frame_index, :frames_left, :completed, :frame_elapsed_time)",
                         "[1, 2, false, 1]"},
                        {"Numeric.frame(start_at: 0)", missing_frame_count("frame_index").c_str()},
                    });
}

// Random values -----------------------------------------------------------------------

TEST(NumericExt, RandOfEveryArgumentForm)
{
    // Checks that list every possible value lean on the 400 draws: missing one face of 1..6 is
    // then practically impossible, while with 10 draws it would happen about one time in six. Keep
    // the default count high when widening a range.
    RubyVm vm;
    setup(vm);
    // An empty or reversed range gives nil instead of raising, and one Float end is enough to make
    // the draws Floats. A range of strings is refused by its ends, though the message names Range.
    // The expected texts differ in form: a raised error is shown with real line breaks, but a
    // String that a case returns is shown quoted, with its breaks escaped.
    expect_ruby(vm, {
                        {"Numeric.rand(5..1)", "nil"},
                        {"Numeric.rand(1...1)", "nil"},
                        {"Numeric.rand(2.0..1.0)", "nil"},
                        {"Numeric.rand(3..3)", "3"},
                        {"Numeric.rand(3.5..3.5)", "3.5"},
                        {"d = draws { Numeric.rand }; [kinds(d), d.all? { |v| v >= 0 && v < 1 }]", "[[Float], true]"},
                        {"d = draws { Numeric.rand(4) }; [kinds(d), d.uniq.sort]", "[[Integer], [0, 1, 2, 3]]"},
                        {"d = draws { Numeric.rand(2.5) }; [kinds(d), d.all? { |v| v >= 0 && v < 2.5 }, d.max > 2]",
                         "[[Float], true, true]"},
                        // Both ends of an Integer range come up; an exclusive end does not.
                        {"d = draws { Numeric.rand(1..3) }; [kinds(d), d.uniq.sort]", "[[Integer], [1, 2, 3]]"},
                        {"d = draws { Numeric.rand(-2..1) }; d.uniq.sort", "[-2, -1, 0, 1]"},
                        {"d = draws { Numeric.rand(1...3) }; d.uniq.sort", "[1, 2]"},
                        {"d = draws { Numeric.rand(1.0..2.0) }; [kinds(d), d.all? { |v| v >= 1 && v <= 2 }, "
                         "d.min < 1.1, d.max > 1.9]",
                         "[[Float], true, true, true]"},
                        {"d = draws { Numeric.rand(1..2.0) }; [kinds(d), d.all? { |v| v >= 1 && v <= 2 }]",
                         "[[Float], true]"},
                        // The same seed, the same values.
                        {"draws(5) { Numeric.rand(100) } == draws(5) { Numeric.rand(100) }", "true"},
                        {"d = draws { Integer.rand(1..6) }; d.uniq.sort", "[1, 2, 3, 4, 5, 6]"},
                        {"Numeric.rand(\"x\")",
                         "RuntimeError: * ERROR: Numeric::rand does not support the argument type: String.\n"
                         "** Usage:\n"
                         "- Numeric.rand              # a Float from 0 up to (not including) 1\n"
                         "- Numeric.rand(10)          # an Integer from 0 to 9\n"
                         "- Numeric.rand(1..10)       # an Integer from 1 to 10\n"
                         "- Numeric.rand(-10..10)     # an Integer from -10 to 10\n"
                         "- Numeric.rand(1.0..10.0)   # a Float from 1.0 to 10.0\n"
                         "- Numeric.rand(-1.0..1.0)   # a Float from -1.0 to 1.0\n"},
                        {"begin; Numeric.rand(:a); rescue => e; e.message.lines.first; end",
                         "\"* ERROR: Numeric::rand does not support the argument type: Symbol.\\n\""},
                        {"begin; Numeric.rand('a'..'c'); rescue => e; e.message.lines.first; end",
                         "\"* ERROR: Numeric::rand does not support the argument type: Range.\\n\""},
                        {"d = draws { 3.rand_sign }; d.uniq.sort", "[-1, 1]"},
                        {"d = draws { 4.rand_ratio }; [kinds(d), d.all? { |v| v >= 0 && v < 4 }]", "[[Float], true]"},
                    });
}

// Each row: the receiver, the definitions, and a Ruby check of the draws `d`
// (all of the same kind, in range, and reaching both ends where they can).
TEST(NumericExt, TypedRandomTable)
{
    RubyVm vm;
    setup(vm);
    // call is pasted into the block given to draws, and check is an expression over the resulting
    // array d that must come out true.
    struct Row {
        const char *call;
        const char *check;
    };
    // The methods differ on purpose in these expectations, so do not merge them. Signed whole
    // draws stop short of the receiver in randomize (5 gives -4 to 4) but reach it in Integer#rand
    // (3 gives -3 to 3). Float 2.5 gives 0 or 1 for :int alone, yet -2 to 2 with :sign. Without a
    // usable definition randomize returns the receiver, Float#rand draws a Float and Integer#rand
    // draws a whole number. When :float and :int are both given to randomize, the result is a
    // Float.
    const Row rows[] = {
        // Numeric#randomize
        {"5.randomize(:ratio)", "kinds(d) == [Float] && d.all? { |v| v >= 0 && v < 5 }"},
        {"5.randomize(:float)", "kinds(d) == [Float] && d.all? { |v| v >= 0 && v < 5 }"},
        {"5.randomize(:int)", "d.uniq.sort == [0, 1, 2, 3, 4]"},
        {"5.randomize(:sign)", "d.uniq.sort == [-5, 5]"},
        {"5.randomize(:ratio, :sign)", "kinds(d) == [Float] && d.all? { |v| v > -5 && v < 5 } && d.min < 0"},
        {"5.randomize(:sign, :float, :int)", "kinds(d) == [Float] && d.min < 0 && d.max > 0"},
        {"5.randomize(:int, :sign)", "d.uniq.sort == [-4, -3, -2, -1, 0, 1, 2, 3, 4]"},
        {"5.randomize(:sign, :int)", "d.uniq.sort == [-4, -3, -2, -1, 0, 1, 2, 3, 4]"},
        {"5.randomize", "d.uniq == [5]"},
        {"5.randomize(:other)", "d.uniq == [5]"},
        {"5.randomize(:int, :int)", "d.uniq == [5]"},
        // Float#rand
        {"2.0.rand(:ratio)", "kinds(d) == [Float] && d.all? { |v| v >= 0 && v < 2 }"},
        {"2.5.rand(:int)", "d.uniq.sort == [0, 1]"},
        {"2.5.rand(:sign)", "d.uniq.sort == [-2.5, 2.5]"},
        {"2.0.rand(:float, :sign)", "kinds(d) == [Float] && d.all? { |v| v >= -2 && v <= 2 } && d.min < -1.5"},
        {"2.5.rand(:sign, :int)", "d.uniq.sort == [-2, -1, 0, 1, 2]"},
        {"2.0.rand", "kinds(d) == [Float] && d.all? { |v| v >= 0 && v < 2 }"},
        // Integer#rand
        {"3.rand(:ratio)", "kinds(d) == [Float] && d.all? { |v| v >= 0 && v < 3 } && d.max > 2"},
        {"3.rand(:int)", "d.uniq.sort == [0, 1, 2]"},
        {"3.rand(:sign)", "d.uniq.sort == [-3, 3]"},
        {"3.rand(:sign, :ratio)", "kinds(d) == [Float] && d.all? { |v| v >= -3 && v <= 3 } && d.min < -2"},
        {"3.rand(:int, :sign)", "d.uniq.sort == [-3, -2, -1, 0, 1, 2, 3]"},
        {"3.rand", "d.uniq.sort == [0, 1, 2]"},
        {"3.rand(:nothing)", "d.uniq.sort == [0, 1, 2]"},
    };
    std::vector<std::pair<std::string, std::string>> cases;
    for (const Row &row : rows) {
        // The row for 5.randomize(:int) becomes "d = draws { 5.randomize(:int) }; d.uniq.sort ==
        // [0, 1, 2, 3, 4]". The text is built at run time, so it is kept in std::string pairs
        // instead of literal pointers.
        cases.push_back({std::string("d = draws { ") + row.call + " }; " + row.check, "true"});
    }
    expect_ruby_strings(vm, cases);
}

// Text forms ----------------------------------------------------------------------

TEST(NumericExt, TextForms)
{
    RubyVm vm;
    setup(vm);
    // to_si groups digits in threes from the right and leaves the sign out of the count, so -123
    // gains no separator. to_sf rounds a Float to two places by default, and include_sign adds
    // only the plus, since a minus is shown anyway. An Integer has no options and prints
    // unchanged, which is also why a Hash shows 1.50 next to a plain 2.
    expect_ruby(vm, {
                        {"1234567.to_si", "\"1_234_567\""},
                        {"[0.to_si, 999.to_si, 1000.to_si, 123456.to_si]", "[\"0\", \"999\", \"1_000\", \"123_456\"]"},
                        {"-1234567.to_si", "\"-1_234_567\""},
                        {"-123.to_si", "\"-123\""},
                        {"5.to_sf", "\"5\""},
                        {"5.0.to_sf", "\"5.00\""},
                        {"5.0.to_sf(include_sign: true)", "\"+5.00\""},
                        {"-5.0.to_sf(include_sign: true)", "\"-5.00\""},
                        {"3.14159.to_sf(decimal_places: 3)", "\"3.142\""},
                        {"7.25.to_sf(decimal_places: 0)", "\"7\""},
                        {"5.to_sf(decimal_places: 1)",
                         "ArgumentError: 'to_sf': wrong number of arguments (given 1, expected 0)"},
                        // decimal_places goes into a format string: a count only.
                        {"5.0.to_sf(decimal_places: '2f%s')",
                         "ArgumentError: * ERROR: ~Float#to_sf~ needs a whole number of at least 0 for "
                         "~decimal_places:~, not \"2f%s\"."},
                        {"5.0.to_sf(decimal_places: 1.5)",
                         "ArgumentError: * ERROR: ~Float#to_sf~ needs a whole number of at least 0 for "
                         "~decimal_places:~, not 1.5."},
                        {"5.0.to_sf(decimal_places: -1)",
                         "ArgumentError: * ERROR: ~Float#to_sf~ needs a whole number of at least 0 for "
                         "~decimal_places:~, not -1."},
                        {"{x: 1.5}.to_sf", "\"{:x=>1.50}\""},
                        {"{x: 1.5, y: 2}.to_sf", "\"{:x=>1.50, :y=>2}\""},
                    });
}

// Iteration -------------------------------------------------------------------------

TEST(NumericExt, Iteration)
{
    RubyVm vm;
    setup(vm);
    // numbers and combinations include the receiver: 3 and 1 give 4 times 2, or 8 pairs. The block
    // methods stop before it, and a Float loses its fraction first, so 3.5.map runs for 0, 1 and
    // 2. each and its indexed forms return the receiver, not a list. flat_map accepts a block that
    // returns a plain value, and map_with_ys varies y fastest.
    expect_ruby(vm, {
                        {"3.numbers", "[0, 1, 2, 3]"},
                        {"3.combinations(1)", "[[0, 0], [0, 1], [1, 0], [1, 1], [2, 0], [2, 1], [3, 0], [3, 1]]"},
                        {"3.map { |i| i }", "[0, 1, 2]"},
                        {"0.map { |i| i }", "[]"},
                        {"3.5.map { |i| i * 2 }", "[0, 2, 4]"},
                        {"a = []; r = 3.each { |i| a << i }; [r, a]", "[3, [0, 1, 2]]"},
                        {"a = []; r = 2.each_with_index { |i, j| a << [i, j] }; [r, a]", "[2, [[0, 0], [1, 1]]]"},
                        {"a = []; r = 2.times_with_index { |i, j| a << [i, j] }; [r, a]", "[2, [[0, 0], [1, 1]]]"},
                        {"3.map_with_index { |i, j| i + j }", "[0, 2, 4]"},
                        {"3.flat_map { |i| [i, i] }", "[0, 0, 1, 1, 2, 2]"},
                        {"2.flat_map { |i| i }", "[0, 1]"},
                        {"2.map_with_ys(3) { |x, y| [x, y] }", "[[0, 0], [0, 1], [0, 2], [1, 0], [1, 1], [1, 2]]"},
                        // Without a block each gives an enumerator (flat_map one for map).
                        {"3.each.to_a", "[0, 1, 2]"},
                        {"3.map.with_index.to_a", "[[0, 0], [1, 1], [2, 2]]"},
                        {"3.map.class", "Enumerator"},
                        {"3.flat_map.to_a", "[0, 1, 2]"},
                        {"2.each_with_index.to_a", "[[0, 0], [1, 1]]"},
                    });
}

// Angles and vectors -----------------------------------------------------------------

TEST(NumericExt, AnglesAndVectors)
{
    RubyVm vm;
    setup(vm);
    // The plain names and those ending in _d take degrees, those ending in _r radians. Most
    // results go through near? because the cosine of 90 degrees comes out as a tiny number, not an
    // exact 0; at angle 0 the values are exact and compared as text. The optional vector argument
    // is its length. to_square centres by default, 100 - 10 / 2 = 95.0, while anchors 0 and 1 give
    // x 100 and y 100 - 10 = 90.
    expect_ruby(vm, {
                        {"[90.cos, 90.sin, 45.tan].zip([0, 1, 1]).all? { |a, b| near?(a, b) }", "true"},
                        {"[90.cos_d, 90.sin_d, 45.tan_d].zip([0, 1, 1]).all? { |a, b| near?(a, b) }", "true"},
                        {"[0.cos_r, 0.sin_r, 0.tan_r]", "[1.0, 0.0, 0.0]"},
                        {"[90.0.cos, 90.0.sin, 45.0.tan].zip([0, 1, 1]).all? { |a, b| near?(a, b) }", "true"},
                        {"[180.0.cos_d, 270.0.sin_d, 0.0.tan_d].zip([-1, -1, 0]).all? { |a, b| near?(a, b) }", "true"},
                        {"[Math::PI.cos_r, (Math::PI / 2).sin_r].zip([-1, 1]).all? { |a, b| near?(a, b) }", "true"},
                        {"near?(90.to_r, Math::PI / 2) && near?(Math::PI.to_d, 180)", "true"},
                        {"near?(90.vector_y(3), 3) && near?(90.vector_x(3), 0)", "true"},
                        {"near?(0.x_vector, 1) && near?(0.vector_x_d, 1) && near?(90.y_vector, 1) && "
                         "near?(90.vector_y_d, 1)",
                         "true"},
                        {"v = 180.to_vector(2); near?(v.x, -2) && near?(v.y, 0) && v.keys == [:x, :y]", "true"},
                        {"v = 90.to_vector_d; near?(v.x, 0) && near?(v.y, 1)", "true"},
                        {"v = Math::PI.to_vector_r(2); near?(v.x, -2) && near?(v.y, 0)", "true"},
                        {"near?((Math::PI / 2).vector_y_r, 1) && near?(Math::PI.vector_x_r(4), -4)", "true"},
                        {"[10.to_square(100, 100), 10.to_square(100, 100, 0, 1)]",
                         "[[95.0, 95.0, 10, 10], [100, 90, 10, 10]]"},
                    });
}

// vector returns an Array of x and y, where to_vector returns a Hash with those keys, so the cases
// index it by position.
TEST_F(Numeric, VectorAnswersTheArrayAndLogsOnce)
{
    RubyVm vm(game_.path().c_str());
    setup(vm);
    // The result is dropped on purpose: this takes out whatever was logged while the VM started
    // and the helpers were defined, leaving only the messages of the cases below to be counted.
    take_log_messages();
    expect_ruby(vm, {
                        {"v = 90.vector(2); v.length == 2 && near?(v[0], 0) && near?(v[1], 2)", "true"},
                        {"v = 0.vector; near?(v[0], 1) && near?(v[1], 0)", "true"},
                    });
    std::string text = take_log_text();
    // The two cases above both call vector, so a count of 1 shows that the second call stays
    // quiet. With a single call this check could not tell a one-time warning from a repeated one.
    EXPECT_EQ(count_of(text, "* WARNGING: ~Numeric#vector~ is deprecated. Use ~Numeric#to_vector~."), 1) << text;
    EXPECT_TRUE(contains(text, "consider_to_vector!")) << text;
}

// The screen edges -------------------------------------------------------------------

TEST(NumericExt, EdgesOfTheCanvasBeforeTheRuntime)
{
    RubyVm vm;
    setup(vm);
    // With $fwx set to nil the edges come from a fixed canvas of 1280 by 720: 20 from the top is
    // 720 - 20 = 700, and 30 from the right is 1280 - 30 = 1250. Left and bottom distances are
    // already coordinates and come back unchanged. The array is stored in r so that $fwx can be
    // put back before the case answers.
    expect_ruby(vm, {
                        {"fwx = $fwx; $fwx = nil; r = [Numeric.from_top(20), Numeric.from_right(30), "
                         "Numeric.from_left(40), Numeric.from_bottom(50), 20.from_top, 30.from_right, 40.from_left, "
                         "50.from_bottom]; $fwx = fwx; r",
                         "[700, 1250, 40, 50, 700, 1250, 40, 50]"},
                    });
}

// Texts of the removed names and the failures ----------------------------------------

TEST(NumericExt, RemovedNamesRaiseTheirConversion)
{
    RubyVm vm;
    setup(vm);
    // The removed names accept extra arguments, so 1.left_of?(2, 3) raises the conversion text and
    // not an ArgumentError. They sit in a module included in Numeric; Integer still answers pos?
    // and neg? itself, and only a Float reaches the module's versions. The last case counts the
    // module's methods without its raising helper, so adding or dropping a removed name means
    // changing that 12 along with its row.
    expect_ruby_strings(vm, {
                                // Float has no pos? or neg? of its own.
                                {"0.5.pos?", deprecated("pos?", "1.pos?", "1.positive?")},
                                {"0.5.neg?", deprecated("neg?", "1.neg?", "1.negative?")},
                                {"1.gt 2", deprecated("gt", "1.gt 2", "1 > 2")},
                                {"1.gte 2", deprecated("gte", "1.gte 2", "1 > 2")},
                                {"1.lt 2", deprecated("lt", "1.lt 2", "1 > 2")},
                                {"1.lte 2", deprecated("lte", "1.lte 2", "1 <= 2")},
                                {"1.above? 2", deprecated("above?", "1.above? 2", "1 > 2")},
                                {"1.5.right_of? 2", deprecated("right_of?", "1.right_of? 2", "1 > 2")},
                                {"1.below? 2", deprecated("below?", "1.below? 2", "1 < 2")},
                                {"1.left_of?(2, 3)", deprecated("left_of?", "1.left_of? 2", "1 < 2")},
                                {"10.perc_to_zero(0, 30)",
                                 deprecated("perc_to_zero", "state.tick_count.perc_to_zero(start_time, duration)",
                                            "start_time.ease(duration, :flip)", true)},
                                {"10.perc_to_one(0, 30)",
                                 deprecated("perc_to_one", "state.tick_count.perc_to_one(start_time, duration)",
                                            "start_time.ease(duration)", true)},
                                {"[1.pos?, 1.neg?]", "[true, false]"},
                                {"Numeric.include?(NumericDeprecated) && "
                                 "(NumericDeprecated.instance_methods - [:__raise_numeric_deprecated__]).size",
                                 "12"},
                            });
}

// The third argument may be an exception or plain text. An exception keeps its class, here
// TypeError, and its message closes the report; plain text is raised as a RuntimeError.
TEST(NumericExt, ArithmeticExceptionText)
{
    RubyVm vm;
    setup(vm);
    // The right-hand value is printed between two blank lines. nil prints as nothing, which is why
    // four line breaks follow one another in the first text, where the second has x in the middle.
    expect_ruby(vm, {
                        {"begin; 1 + nil; rescue => e; 1.__raise_arithmetic_exception__(nil, :+, e); end",
                         "TypeError: * ERROR:\nAttempted to invoke :+ on 1 with the right hand argument of:\n\n\n\n"
                         "The object above is not a Numeric.\n\ncan't convert nil into Float"},
                        {"2.5.__raise_arithmetic_exception__('x', :*, 'bad')",
                         "RuntimeError: * ERROR:\nAttempted to invoke :* on 2.5 with the right hand argument of:\n\n"
                         "x\n\nThe object above is not a Numeric.\n\nbad"},
                    });
}

// The wrapped methods report through raise_immediately, naming themselves
// and their arguments; the class of the first error stays.
TEST(NumericExt, WrappedMethodsReportTheirCall)
{
    RubyVm vm;
    setup(vm);
    // The kept class depends on the argument: nil leads to TypeError, a string to ArgumentError.
    // An error raised inside the caller's block is reported as well, as the map_with_ys case shows
    // with x + nil. The last case skips the first two lines, the heading and the name of the
    // failed method, and compares from the value line on.
    expect_ruby(vm, {
                        {"begin; 10.shift_up(nil); rescue => e; [e.class, e.message.include?('shift_up')]; end",
                         "[TypeError, true]"},
                        {"begin; 10.shift_left('a'); rescue => e; [e.class, e.message.include?('shift_left')]; end",
                         "[ArgumentError, true]"},
                        {"begin; 10.shift_down('a'); rescue => e; [e.class, e.message.include?('shift_down')]; end",
                         "[ArgumentError, true]"},
                        {"begin; 2.map_with_ys(3) { |x, y| x + nil }; rescue => e; "
                         "[e.class, e.message.include?('map_with_ys'), e.message.include?('3')]; end",
                         "[TypeError, true, true]"},
                        // The whole report, its docs line last.
                        {"begin; 5.shift_left('a'); rescue => e; e.message; end",
                         "\"* ERROR:\\n~Integer#shift_left~ failed.\\n** value: 5\\n** type: Integer\\n"
                         "** method: :shift_left\\n** args: [\\\"a\\\"]\\n** docs: $fwx.docs.shift_left\""},
                        {"begin; 1.5.shift_down(nil); rescue => e; e.message.lines[2..-1].join; end",
                         "\"** value: 1.5\\n** type: Float\\n** method: :shift_down\\n** args: [nil]\\n"
                         "** docs: $fwx.docs.shift_down\""},
                    });
}

// A Float that does not fit a 64-bit Integer raises where the cast gave
// any value (1e20.to_i was -9223372036854775808); inside the range, and
// with digits that keep a Float, the results stand.
TEST_F(Numeric, FloatsPastTheIntegerRangeRaise)
{
    // No setup call is needed, since these cases use none of the Ruby helpers.
    RubyVm vm(game_.path().c_str());
    // Shared by the rows whose Float prints as 1.0e+20; the message carries the number itself, so
    // other values need their own text.
    const char *too_big = "RangeError: number (1.0e+20) too big for integer";
    // The limit is 2**63, about 9.22e18: 9.2e18 converts and 9.3e18 raises, while -2**63 itself
    // still fits. Whether a call raises depends on the kind of result: floor(-2) would give an
    // Integer and raises, but round(2) keeps a Float and returns 1.0e+20. NaN and the infinities
    // raise FloatDomainError instead. The rescue case makes sure that RangeError is a
    // StandardError, so a bare rescue catches it. Halves round away from zero, 2.5 to 3 and -2.5
    // to -3.
    expect_ruby(vm, {
                        {"1e20.to_i", too_big},
                        {"1e20.floor", too_big},
                        {"1e20.ceil", too_big},
                        {"1e20.round", too_big},
                        {"1e20.truncate", too_big},
                        {"1e20.div(1)", too_big},
                        {"Integer(1e20)", too_big},
                        {"(-1e20).to_i", "RangeError: number (-1.0e+20) too big for integer"},
                        {"9.3e18.to_i", "RangeError: number (9.3e+18) too big for integer"},
                        {"1e20.floor(-2)", too_big},
                        {"Float::NAN.to_i", "FloatDomainError: NaN"},
                        {"Float::INFINITY.floor", "FloatDomainError: Infinity"},
                        {"(-Float::INFINITY).round", "FloatDomainError: -Infinity"},
                        {"begin; 1e20.to_i; rescue RangeError => e; e.class.ancestors.include?(StandardError); end",
                         "true"},
                        {"[9.2e18.to_i, -9.2e18.ceil, 2.5.round, -2.5.round, 3.7.floor, -3.7.truncate, 1e20.round(2)]",
                         "[9200000000000000000, -9200000000000000000, 3, -3, 3, -3, 1.0e+20]"},
                        {"[(2**62).to_f.to_i == 2**62, -9223372036854775808.0.to_i]",
                         "[true, -9223372036854775808]"},
                    });
}
