// The notification strip through the runtime's tick in a booted VM: the
// fade in and out by global tick, the end of a notification, repeats that
// do not restart it, the logo alone for a blank message, the wrapped lines
// and where the logo sits beside them (landscape and portrait), production,
// the console taking the screen; and a screenshot of the engine showing
// the installed logo.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class Notify : public BootedVmTest {
protected:
    void boot(const char *orientation = "landscape")
    {
        ASSERT_EQ(cvar_set_forced("game_metadata.orientation_current", orientation), 1);
        BootedVmTest::boot("def tick args\nend\n");
        // The first call is refused, the second boots the game; two more
        // give a tick count of 1 (the strip waits for tick 0 to have run).
        tick(4);
        ASSERT_EQ(ruby("Kernel.tick_count"), "1");
        ASSERT_EQ(ruby(R"(
            def shown
              $args.outputs.reserved.map do |p|
                h = p.to_h
                kind = h[:primitive_marker]
                a = h[:a].to_f.round(1)
                case kind
                when :sprite then [:logo, h[:x], h[:y], h[:w], h[:h], h[:path], a]
                when :label then [:label, h[:x], h[:y], h[:text], h[:r], h[:g], h[:b], a]
                else [kind, h[:x], h[:y], h[:w], h[:h], h[:r], h[:g], h[:b], a]
                end
              end
            end
            def logo_alpha
              logo = shown.find { |p| p[0] == :logo }
              logo ? logo[-1] : nil
            end
            true)"),
                  "true");
    }
    // Ticks until the global tick is `start` + `k`.
    void tick_to(int start, int k)
    {
        int now = std::atoi(ruby("Kernel.global_tick_count").c_str());
        ASSERT_LE(now, start + k);
        tick(start + k - now);
    }
    int start() { return std::atoi(ruby("$fwx.instance_variable_get(:@global_notification_at)").c_str()); }

};

TEST_F(Notify, TheAlphaRisesHoldsAndFallsByGlobalTickThenTheNotificationEnds)
{
    boot();
    ASSERT_EQ(ruby("$fwx.notify!('hello', 60)"), "nil");
    int s = start();
    EXPECT_EQ(s, std::atoi(ruby("Kernel.global_tick_count").c_str()));
    // At the start itself (as the strip would draw it now): invisible.
    EXPECT_EQ(ruby("$args.outputs.reserved.clear; $fwx.tick_notification; logo_alpha"), "0.0");
    struct Step {
        int k;
        const char *alpha;
    };
    const std::vector<Step> steps = {
        {1, "17.0"},   {8, "136.0"},  {15, "255.0"}, {30, "255.0"}, {45, "255.0"},
        {50, "170.0"}, {59, "17.0"},  {60, "0.0"},   {61, "nil"},
    };
    for (const Step &st : steps) {
        tick_to(s, st.k);
        EXPECT_EQ(ruby("logo_alpha"), st.alpha) << "k " << st.k;
    }
    EXPECT_EQ(ruby("shown"), "[]");
    EXPECT_EQ(ruby("$fwx.instance_variable_get(:@notification_message)"), "nil");
    // A game reset restarts the tick count, not the notification's clock.
    ASSERT_EQ(ruby("$fwx.notify!('again', 60); $fwx.reset; nil"), "nil");
    int again = start();
    tick_to(again, 15);
    EXPECT_EQ(ruby("logo_alpha"), "255.0");
}

TEST_F(Notify, ARepeatWhileShownDoesNotRestartButAnotherMessageDoes)
{
    boot();
    ruby("$fwx.notify!('hello', 60)");
    int s = start();
    tick_to(s, 20);
    EXPECT_EQ(ruby("$fwx.notify!('hello', 60); $fwx.notify('hello', 500)"), "nil");
    EXPECT_EQ(start(), s);
    tick_to(s, 61);
    EXPECT_EQ(ruby("shown"), "[]");
    // Once gone, the same message shows again from the start.
    ruby("$fwx.notify!('hello', 60)");
    int s2 = start();
    EXPECT_GT(s2, s);
    tick(1);
    EXPECT_EQ(ruby("logo_alpha"), "17.0");
    tick(4);
    ruby("$fwx.notify!('other', 60)");
    EXPECT_EQ(start(), s2 + 5);
    // notify_extended! restarts a shown message only when told to.
    tick(4);
    ruby("$fwx.notify_extended!(message: 'other', duration: 60)");
    EXPECT_EQ(start(), s2 + 5);
    ruby("$fwx.notify_extended!(message: 'other', duration: 60, overwrite: true)");
    EXPECT_EQ(start(), s2 + 9);
}

TEST_F(Notify, ABlankMessageShowsOnlyTheLogoAndAddsNoConsoleLine)
{
    boot();
    for (const char *call : {"$fwx.notify!('', 60)", "$fwx.notify!(nil, 60)", "$fwx.notify!('   ', 60)",
                             "$fwx.notify_subdued!"}) {
        SCOPED_TRACE(call);
        ruby("$fwx.instance_variable_set(:@notification_message, nil)");
        ruby("$console.instance_variable_get(:@log).clear");
        ruby(call);
        tick(20);
        EXPECT_EQ(ruby("shown"), "[[:logo, 10, 0, 40, 40, \"console-logo.png\", 255.0]]");
        EXPECT_EQ(ruby("$console.instance_variable_get(:@log)"), "[]");
    }
    EXPECT_EQ(ruby("$fwx.instance_variable_get(:@notification_duration)"), "60");
    ruby("$fwx.notify!('Saved.', 60)");
    EXPECT_EQ(ruby("$console.instance_variable_get(:@log).last"), "\"* NOTIFY: Saved.\"");
}

// Words of nine letters, numbered: "word00001 word00002 ...".
std::string words(int n)
{
    std::string out;
    for (int i = 1; i <= n; i++) {
        char w[16];
        std::snprintf(w, sizeof w, "%sword%05d", i > 1 ? " " : "", i);
        out += w;
    }
    return out;
}

struct StripCase {
    const char *orientation;
    std::string message;
    int width;                      // the strip's width (the logical width)
    std::vector<std::string> lines; // top line first
    int logo_y;
};

TEST_F(Notify, LongTextWrapsIntoStackedLinesAndRaisesTheLogo)
{
    // 30 words are 299 characters: 11 words a line at 110, 6 at 60.
    const std::vector<StripCase> cases = {
        {"landscape", "Short one.", 1280, {"Short one."}, 0},
        {"landscape", "  padded  ", 1280, {"padded"}, 0},
        {"landscape", words(30), 1280, {words(11), words(22).substr(110), words(30).substr(220)}, 40},
        {"landscape", words(12), 1280, {words(11), "word00012"}, 20},
        {"portrait", words(30), 720,
         {words(6), words(12).substr(60), words(18).substr(120), words(24).substr(180), words(30).substr(240)},
         80},
    };
    for (const StripCase &c : cases) {
        SCOPED_TRACE(c.message);
        vm.reset();
        sdl_ = 1000;
        boot(c.orientation);
        ASSERT_FALSE(HasFatalFailure());
        ruby("$fwx.notify!(" + std::string("'") + c.message + "', 100)");
        tick(20);
        std::string expected = "[";
        int n = (int)c.lines.size();
        for (int i = 0; i < n; i++) {
            int y = 40 * (n - 1 - i);
            expected += "[:solid, 0, " + std::to_string(y) + ", " + std::to_string(c.width) +
                        ", 40, 0, 0, 0, 255.0], [:label, 60, " + std::to_string(y + 30) + ", \"" + c.lines[i] +
                        "\", 255, 255, 255, 255.0], ";
        }
        expected += "[:logo, 10, " + std::to_string(c.logo_y) + ", 40, 40, \"console-logo.png\", 255.0]]";
        EXPECT_EQ(ruby("shown"), expected);
    }
}

TEST_F(Notify, ProductionShowsOnlyWhatIsMadeForIt)
{
    boot();
    ruby("$fwx.production = true");
    EXPECT_EQ(ruby("$fwx.notify!('dev only', 60); $fwx.notify_extended!(message: 'dev too', duration: 60)"), "nil");
    tick(20);
    EXPECT_EQ(ruby("shown"), "[]");
    ruby("$fwx.notify_extended!(message: 'for players', duration: 60, env: :prod, a: 100)");
    int s = start();
    tick_to(s, 15);
    EXPECT_EQ(ruby("logo_alpha"), "100.0");
    EXPECT_EQ(ruby("shown[1]"), "[:label, 60, 30, \"for players\", 255, 255, 255, 100.0]");
    tick_to(s, 50);
    EXPECT_EQ(ruby("logo_alpha"), "66.7");
    // Out of production, notify_extended shows with its own alpha too.
    ruby("$fwx.production = false; $fwx.notify_extended(message: 'dev', a: 10)");
    tick(20);
    EXPECT_EQ(ruby("logo_alpha"), "10.0");
}

TEST_F(Notify, TheConsoleDropsTheNotification)
{
    boot();
    ruby("$fwx.notify!('hello', 100)");
    tick(20);
    ASSERT_EQ(ruby("logo_alpha"), "255.0");
    // The console draws itself into the reserved outputs too: nothing of
    // the notification's may be among its primitives.
    const std::string notification_shown =
        "$args.outputs.reserved.any? { |p| p[:text] == 'hello' || (p[:primitive_marker] == :solid && p[:h] == 40) }";
    ruby("$console.show");
    tick(1);
    EXPECT_EQ(ruby(notification_shown), "false");
    ruby("$console.hide");
    tick(30);
    EXPECT_EQ(ruby(notification_shown), "false");
    EXPECT_EQ(ruby("$fwx.instance_variable_get(:@notification_message)"), "nil");
}

TEST(NotifyScreenshot, TheStripShowsTheInstalledLogo)
{
    Install install;
    ASSERT_TRUE(install.put("notifygame/app/main.rb",
                            "def tick args\n"
                            "  $fwx.notify!('', 200) if args.tick_count == 1\n"
                            "  args.outputs.background_color = [255, 255, 255]\n"
                            "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png', a: 255 } "
                            "if args.tick_count == 40\n"
                            "  $fwx.request_quit if args.tick_count >= 50\n"
                            "end\n"));
    GameRun run = install.run({"notifygame"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Png png;
    ASSERT_TRUE(decode_png(install.path("notifygame/shot.png"), &png)) << run.out;
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // A plain part of the badge, away from its edges and the whistle: the
    // badge's blue (the missing-texture checker is black, white and red).
    Rgba badge = png.at(10 + 13, 720 - 40 + 31);
    const Rgba want = {48, 96, 130, 255};
    EXPECT_LE(std::abs(badge.r - want.r), 8) << badge;
    EXPECT_LE(std::abs(badge.g - want.g), 8) << badge;
    EXPECT_LE(std::abs(badge.b - want.b), 8) << badge;
    // Beside the logo the game's background.
    EXPECT_EQ(png.at(100, 700), (Rgba{255, 255, 255, 255}));
}

} // namespace
