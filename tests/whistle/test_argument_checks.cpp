// Wrong-typed arguments to the runtime's calls (sounds, notifications,
// controller setters) are refused where the game makes them, through the
// real executable: each call raises a TypeError naming the method and the
// argument, and every later tick runs without error. The primitive
// dispatch given a value that is no primitive pauses the game with its
// report instead of raising.

#include "support/e2e.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ArgumentChecks, WrongTypedValuesAreRefusedAtTheCallAndLaterTicksRun)
{
    Install install("bad_arguments");
    GameRun run = install.run({"bad_arguments"}, 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // The one exception reported is the primitive of no kind's (below).
    size_t reported = run.out.find("EXCEPTION");
    EXPECT_EQ(reported, run.out.rfind("EXCEPTION")) << run.out;
    EXPECT_EQ(run.out.compare(reported == std::string::npos ? run.out.size() : reported, 36,
                              "EXCEPTION:\nRuntimeError: * ERROR:\n5\n"),
              0)
        << run.out;
    EXPECT_EQ(install.read("bad_arguments/last_tick.txt"), "30") << run.out;
    const char *refusals[] = {
        "TypeError: queue_sound: gain must be a Numeric or nil, not ",
        "TypeError: queue_sound: path must be a String or an Array [channels, rate, samples], not ",
        "TypeError: notify: duration must be a Numeric, not ",
        "TypeError: notify_extended: duration must be a Numeric, not ",
        "TypeError: left_analog_x_raw=: value must be a Numeric, not ",
        "TypeError: right_analog_y_perc=: value must be a Numeric, not ",
        "TypeError: analog_dead_zone=: value must be a Numeric, not ",
        "TypeError: left_analog_x_player_1: value must be a Numeric or nil, not ",
        "TypeError: controller_key_down: raw_key must be a Numeric, not ",
    };
    const size_t count = sizeof refusals / sizeof refusals[0];
    std::vector<std::string> lines = lines_of(install.read("bad_arguments/refusals.txt"));
    ASSERT_EQ(lines.size(), 2 * count) << run.out;
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        const std::string prefix = refusals[i % count];
        EXPECT_EQ(lines[i].compare(0, prefix.size(), prefix), 0);
        const std::string value = lines[i].substr(std::min(prefix.size(), lines[i].size()));
        if (i < count) {
            EXPECT_EQ(value, "true (TrueClass).");
        } else {
            EXPECT_EQ(value.compare(0, 13, "#<FFI::CPtr:0"), 0);
            EXPECT_EQ(value.substr(value.size() - 13), " (FFI::CPtr).");
        }
    }
}

TEST(ArgumentChecks, APrimitiveOfNoKindPausesTheGameWithItsReport)
{
    Install install("bad_arguments");
    GameRun run = install.run({"bad_arguments"}, 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(install.read("bad_arguments/primitive.txt"), "nil true") << run.out;
    const std::string report = install.read("bad_arguments/errors/last.txt");
    EXPECT_NE(report.find("RuntimeError"), std::string::npos) << report;
    EXPECT_NE(report.find("* ERROR:\n5\n\nI don't know how to use the above Integer with SDL's FFI. Please\n"
                          "add a method on the object called ~primitive_marker~ that\n"
                          "returns :solid, :sprite, :label, :line, or :border. If the object\n"
                          "is a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("TypeError"), std::string::npos) << report;
    // Let go on, the game ran to its end.
    EXPECT_EQ(install.read("bad_arguments/last_tick.txt"), "30") << run.out;
}

}  // namespace
