// Screenshots written off the render thread, end to end: a name that cannot
// be written and a full disk are logged with the reason, a NUL in the path
// raises ArgumentError; behind a slow disk the screenshots waiting to be
// written stay within their budget, and a quit that the backlog holds ends
// within engine.quit_timeout, naming it.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"

#include "render/screenshot_writes.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

TEST(ScreenshotWrites, ANameThatCannotBeWrittenIsLoggedWithItsReason)
{
    Install install("screenshot_names");
    GameRun run = install.run_and_signal({"screenshot_names"}, SIGTERM, 0, "screenshot_names/asked.txt");
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string log = install.read("logs/screenshot_names.log");
    const std::string long_name(200, 'a');
    const char *const expected[] = {
        "Could not write screenshot ../x.png: Refusing ../x.png: the path has a '..' segment",
        "Could not write screenshot : The path names no file",
        "Could not write screenshot .: The path names no file",
        "Could not write screenshot shots/: The path names no file",
        "Could not write screenshot shots/zero.png: its rectangle (0x0 at 0, 0) covers no pixel of the screen",
        "Could not write screenshot shots/off.png: its rectangle (10x10 at 2000, 0) covers no pixel of the screen",
    };
    for (const char *line : expected) {
        EXPECT_EQ(lines_with(log, line).size(), 1u) << line << "\n" << log;
    }
    EXPECT_EQ(lines_with(log, "Could not write screenshot " + long_name + "... (5004 characters): File name too long")
                  .size(),
              1u)
        << log;
    Png ok;
    EXPECT_TRUE(decode_png(install.path("screenshot_names/shots/ok.png"), &ok));
    EXPECT_EQ(ok.w, 100u);
    // Nothing was written outside the game folder or under a cut name.
    EXPECT_FALSE(path_exists(install.path("x.png")));
    EXPECT_EQ(list_dir(install.path("screenshot_names/shots")), std::vector<std::string>{"ok.png"});
}

TEST(ScreenshotWrites, ANulInThePathRaisesArgumentErrorAndWritesNothing)
{
    Install install("screenshot_names");
    // The game asks for the NUL screenshot at tick 10; it keeps ticking.
    install.put("screenshot_names/app/main.rb",
                install.read("screenshot_names/app/main.rb") +
                    "def tick args\n"
                    "  args.outputs.screenshots << { x: 0, y: 0, w: 10, h: 10, path: \"nul\\0rest.png\", a: 255 } "
                    "if Kernel.tick_count == 10\n"
                    "  $fwx.write_file('later.txt', 'later') if Kernel.tick_count == 20\n"
                    "end\n");
    GameRun run = install.run_and_signal({"screenshot_names"}, SIGTERM, 0, "screenshot_names/later.txt");
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string log = install.read("logs/screenshot_names.log");
    EXPECT_EQ(lines_with(log, "Ruby exception: ArgumentError: ").size(), 1u) << log;
    EXPECT_EQ(lines_with(log, "string contains null byte").size(), 1u) << log;
    EXPECT_FALSE(path_exists(install.path("screenshot_names/nul")));
    EXPECT_FALSE(path_exists(install.path("screenshot_names/nul\\0rest.png")));
}

// The game folder is a small tmpfs of its own that the game fills before
// it asks for a screenshot.
const char *const FILLS_THE_DISK_THEN_SHOOTS =
    "def tick args\n"
    "  if Kernel.tick_count == 3\n"
    "    i = 0\n"
    "    [16_384, 1024, 1].each do |size|\n"
    "      i += 1 while i < 1000 && $fwx.write_file(\"filler_#{i}.bin\", 'x' * size)\n"
    "      i += 1\n"
    "    end\n"
    "  end\n"
    "  args.outputs.screenshots << { x: 0, y: 0, w: 640, h: 360, path: 'full.png', a: 255 } "
    "if Kernel.tick_count == 5\n"
    "  if Kernel.tick_count == 30\n"
    "    puts \"left: #{$fwx.list_files('').reject { |f| f.start_with?('filler_') }.sort}\"\n"
    "    $fwx.request_quit\n"
    "  end\n"
    "end\n";

TEST(ScreenshotWrites, AFullDiskIsLoggedWithItsReasonAndLeavesNoFile)
{
    Install install("screenshot_names");
    ASSERT_TRUE(install.put("screenshot_names/app/main.rb", FILLS_THE_DISK_THEN_SHOOTS));
    bool mounted = false;
    GameRun run = install.run_on_tmpfs("screenshot_names", "256k", &mounted);
    if (!mounted) {
        GTEST_SKIP() << "no tmpfs could be mounted here";
    }
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const std::string &said = run.out;
    std::vector<std::string> lines = lines_with(said, "Could not write screenshot full.png: ");
    ASSERT_EQ(lines.size(), 1u) << said;
    EXPECT_TRUE(contains(lines[0], "No space left on device")) << lines[0];
    // What the game saw in its folder afterwards: no screenshot, no
    // temporary file.
    EXPECT_TRUE(contains(said, "left: [\"app\", \"metadata\"]")) << said;
}

// Behind a disk whose every flush takes ten seconds, a game asking for a
// screenshot every tick: what waits to be written stays within the budget
// (the refusals say how many waited), the game's shutdown hook runs, and the
// quit ends engine.quit_timeout after the hook returned with 1, naming the
// render backlog rather than the tick. The backlog (its first write alone
// takes ten seconds) outlasts the timeout whatever the machine's load, and
// the timeout leaves the tick and the hook time enough.
TEST(ScreenshotWrites, BehindASlowDiskTheBacklogIsBoundedAndTheQuitEndsInTime)
{
    Install install("screenshot_every_tick");
    GameRun run = install.run_and_signal(
        {"screenshot_every_tick", "--set", "engine.quit_timeout", "8"}, SIGTERM, 0, "screenshot_every_tick/ticking.txt",
        90, {"LD_PRELOAD=" FWH_TEST_SLOW_SYNC, "FWH_TEST_SYNC_MS=10000", "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    std::string log = install.read("logs/screenshot_every_tick.log");
    EXPECT_EQ(
        lines_with(log, "The render backlog has not cleared 8 second(s) after the game's shutdown(args) returned (")
            .size(),
        1u)
        << log;
    EXPECT_FALSE(contains(log, "The game's tick has not returned")) << log;
    EXPECT_TRUE(contains(log, "screenshot_every_tick shut down")) << log;
    EXPECT_TRUE(contains(log, "Logging shutting down")) << log;
    // "Screenshot shots/N.png was not taken: W earlier screenshot(s) are
    // still being written": W full screenshots fit the budget.
    std::vector<std::string> refused = lines_with(log, "earlier screenshot(s) are still being written");
    ASSERT_FALSE(refused.empty()) << log;
    for (const std::string &line : refused) {
        size_t at = line.find("was not taken: ");
        ASSERT_NE(at, std::string::npos) << line;
        long waiting = atol(line.c_str() + at + 15);
        EXPECT_GT(waiting, 0) << line;
        EXPECT_LE((size_t)waiting * 1280 * 720 * 4, SCREENSHOT_WRITES_PENDING_BYTES) << line;
    }
    // The refusals are a few lines, not one a tick.
    EXPECT_LE(refused.size(), 4u) << log;
}
