// Stage timings: the report file FWH_PERF_REPORT names, read back after
// samples of chosen lengths, and the off state when it names nothing.

#include "base/perf.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// A performance-counter stamp `ms` milliseconds ago.
uint64_t stamp_ago(double ms)
{
    return SDL_GetPerformanceCounter() - (uint64_t)(ms * (double)SDL_GetPerformanceFrequency() / 1000.0);
}

// A sample of `want` ms may come out longer on a loaded machine, never shorter.
void expect_ms(double got, double want)
{
    EXPECT_GE(got, want - 0.01);
    EXPECT_LT(got, want + 5);
}

// The report's fields by "stage.field".
std::map<std::string, double> read_report(const std::string &path)
{
    std::map<std::string, double> fields;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string stage, word;
        words >> stage;
        while (words >> word) {
            size_t eq = word.find('=');
            fields[stage + "." + word.substr(0, eq)] = atof(word.c_str() + eq + 1);
        }
    }
    return fields;
}

class PerfTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        perf_quit();
        SDL_setenv("FWH_PERF_REPORT", "", 1);
    }
    TempDir dir;
};

} // namespace

TEST_F(PerfTest, TheReportHoldsTheMedianNinetiethPercentileCountAndMeanOfEachStage)
{
    std::string path = dir / "perf.txt";
    SDL_setenv("FWH_PERF_REPORT", path.c_str(), 1);
    perf_init();
    ASSERT_TRUE(perf_enabled());
    perf_stop(PERF_TICK, stamp_ago(10));
    perf_stop(PERF_TICK, stamp_ago(30));
    perf_stop(PERF_TICK, stamp_ago(20));
    perf_stop(PERF_PACK, stamp_ago(4));
    // A zero start is a stage started while timings were off: no sample.
    perf_stop(PERF_PACK, 0);
    perf_quit();
    std::map<std::string, double> f = read_report(path);
    expect_ms(f["tick.median_ms"], 20);
    expect_ms(f["tick.p90_ms"], 30);
    expect_ms(f["tick.mean_ms"], 20);
    EXPECT_EQ(f["tick.count"], 3);
    EXPECT_EQ(f["pack.count"], 1);
    expect_ms(f["pack.mean_ms"], 4);
    // Every stage has its line, with zeros when nothing was timed.
    for (const char *stage : {"render_draw", "render_present", "render_frame"}) {
        EXPECT_EQ(f.count(std::string(stage) + ".median_ms"), 1u) << stage;
        EXPECT_EQ(f[std::string(stage) + ".count"], 0) << stage;
        EXPECT_EQ(f[std::string(stage) + ".mean_ms"], 0) << stage;
    }
}

TEST_F(PerfTest, MarksTimeTheGapsBetweenThemAndTheFirstOnlyStartsTheClockOnTheWallClock)
{
    std::string path = dir / "perf.txt";
    SDL_setenv("FWH_PERF_REPORT", path.c_str(), 1);
    perf_init();
    perf_mark(PERF_RENDER_FRAME);
    SDL_Delay(20);
    perf_mark(PERF_RENDER_FRAME);
    SDL_Delay(20);
    perf_mark(PERF_RENDER_FRAME);
    perf_quit();
    std::map<std::string, double> f = read_report(path);
    EXPECT_EQ(f["render_frame.count"], 2);
    // SDL_Delay sleeps at least as long as asked.
    EXPECT_GE(f["render_frame.mean_ms"], 20 - 0.01);
    // A loaded machine oversleeps, never by seconds.
    EXPECT_LT(f["render_frame.mean_ms"], 2000);
    // A second run starts its clock afresh: one mark gives no sample.
    SDL_setenv("FWH_PERF_REPORT", path.c_str(), 1);
    perf_init();
    perf_mark(PERF_RENDER_FRAME);
    perf_quit();
    EXPECT_EQ(read_report(path)["render_frame.count"], 0);
}

TEST_F(PerfTest, WithoutAReportFileNothingIsKeptOrWritten)
{
    SDL_setenv("FWH_PERF_REPORT", "", 1);
    perf_init();
    EXPECT_FALSE(perf_enabled());
    EXPECT_EQ(perf_start(), 0u);
    perf_stop(PERF_TICK, stamp_ago(5));
    perf_mark(PERF_RENDER_FRAME);
    perf_quit();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
