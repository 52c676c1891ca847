// The events-per-second counter, driven with chosen clock values.

#include "base/rate_counter.h"

#include <gtest/gtest.h>

namespace {

// Counts `n` events `step_ms` apart starting at `start` (the first one at
// start + step_ms) and returns the last rate.
unsigned run(rate_counter *c, Uint32 start, int n, Uint32 step_ms)
{
    unsigned rate = 0;
    for (int i = 1; i <= n; i++) {
        rate = rate_counter_count(c, start + static_cast<Uint32>(i) * step_ms);
    }
    return rate;
}

} // namespace

TEST(RateCounter, SteadyRatesReadBackOnceTheRingHasFilled)
{
    struct Case {
        Uint32 step_ms;
        int events;
        unsigned expected;
    };
    const Case cases[] = {
        {16, 300, 62},  // 62.5, windows of 128 ms
        {17, 300, 59},  // 58.8
        {33, 200, 30},  // 30.3
        {100, 50, 10},
        {250, 20, 4},   // each event closes a window
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.step_ms);
        rate_counter c{};
        // Windows close on the first event 125 ms or more after they opened,
        // so a rate may read one off its exact value.
        EXPECT_NEAR(run(&c, 0, k.events, k.step_ms), k.expected, 1);
    }
}

// The clock starts at the first event: the time before it (a start-up, a
// load) is no part of the rate, and the first event is no interval. Less
// than one window is no rate either: a pair of events close together
// would read as hundreds a second.
TEST(RateCounter, TheFirstEventStartsTheClock)
{
    struct Case {
        Uint32 first_at;
        int events; // after the first, 16 ms apart
        unsigned expected;
    };
    const Case cases[] = {
        {5000, 1, 0},   // one 16 ms interval
        {5000, 7, 0},   // still inside the first window
        {5000, 8, 63},  // the first window closes at 128 ms
        {5000, 60, 62}, // 62.5, windows of 128 ms
        {0, 60, 62},
        {40, 10, 63},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.first_at);
        rate_counter c{};
        EXPECT_EQ(rate_counter_count(&c, k.first_at), 0u);
        EXPECT_NEAR(run(&c, k.first_at, k.events, 16), k.expected, 1);
    }
}

TEST(RateCounter, NoTimePassedGivesZero)
{
    rate_counter c{};
    EXPECT_EQ(rate_counter_count(&c, 0), 0u);
    EXPECT_EQ(rate_counter_count(&c, 0), 0u);
}

// Frames presented back to back (a render loop catching up, no vsync) at
// the start: the rate stays within what the whole first window holds.
TEST(RateCounter, EventsCloseTogetherAtTheStartReadNoBurst)
{
    rate_counter c{};
    EXPECT_EQ(rate_counter_count(&c, 1000), 0u);
    EXPECT_EQ(rate_counter_count(&c, 1005), 0u);
    EXPECT_EQ(rate_counter_count(&c, 1006), 0u);
    unsigned rate = run(&c, 1006, 8, 16);
    EXPECT_LE(rate, 90u);
    EXPECT_GE(rate, 60u);
}

TEST(RateCounter, ASlowdownShowsWithinTheEightWindows)
{
    rate_counter c{};
    EXPECT_NEAR(run(&c, 0, 300, 16), 62, 1);
    // Two seconds at 10 a second push every 60-a-second window out.
    EXPECT_EQ(run(&c, 300 * 16, 20, 100), 10u);
}

TEST(RateCounter, TheClockWrappingAroundKeepsCounting)
{
    rate_counter c{};
    c.window_start = 0xFFFFFF00u;
    EXPECT_EQ(run(&c, 0xFFFFFF00u, 300, 20), 50u);
}
