// Tweetcart mode in a booted VM and in the engine: the solids sld! and
// slds! add for each form of arguments and the ones they refuse, the short
// helpers, the tick TICK defines (scene target, scene sprite, palette),
// scene! sizes and centring, the pixels mode fill after the game's block,
// an unknown render method; and screenshots of both modes.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs tweetcart games two ways. The fixture tests boot one in a VM, advance it with tick, then
// evaluate Ruby and compare the inspected text, so 4 and 4.0 differ and strings keep their quotes.
// Globals such as $scene and $colour let a test steer a running block between ticks. The
// screenshot tests instead install a game, let it run until it quits itself, and compare pixels of
// the image it saved. Cases within a test share one VM, so state left by one carries into the next
// unless it is cleared or overwritten.
class Tweetcart : public BootedVmTest {};

// The number of arguments and a trailing array decide the form: two numbers are a position, four
// add a size, and seven or eight add colour components. A colour array may follow either a
// position or a size. Its last given component fills the missing ones, so [10, 20] becomes 10, 20,
// 20, while alpha falls back to 255 and an empty array to white.
TEST_F(Tweetcart, SldAddsOneSolidForEachFormOfArguments)
{
    boot("def tick args\nend\n");
    struct Case {
        const char *code;
        const char *solids; // [x, y, w, h, r, g, b, a, path] of each solid added
    };
    const std::vector<Case> cases = {
        {"sld!(10, 20)", "[[10, 20, 1, 1, 255, 255, 255, 255, :pixel]]"},
        {"sld!(1, 2, [10])", "[[1, 2, 1, 1, 10, 10, 10, 255, :pixel]]"},
        {"sld!(1, 2, [10, 20])", "[[1, 2, 1, 1, 10, 20, 20, 255, :pixel]]"},
        {"sld!(1, 2, [10, 20, 30, 40])", "[[1, 2, 1, 1, 10, 20, 30, 40, :pixel]]"},
        {"sld!(1, 2, [])", "[[1, 2, 1, 1, 255, 255, 255, 255, :pixel]]"},
        // A palette entry is a colour.
        {"sld!(1, 2, pal[5])", "[[1, 2, 1, 1, 223, 113, 38, 255, :pixel]]"},
        {"sld!(1, 2, 3, 4)", "[[1, 2, 3, 4, 255, 255, 255, 255, :pixel]]"},
        {"sld!(1, 2, 3, 4, [9, 8, 7])", "[[1, 2, 3, 4, 9, 8, 7, 255, :pixel]]"},
        {"sld!(1, 2, 3, 4, 5, 6, 7)", "[[1, 2, 3, 4, 5, 6, 7, 255, :pixel]]"},
        {"sld!(1, 2, 3, 4, 5, 6, 7, 8)", "[[1, 2, 3, 4, 5, 6, 7, 8, :pixel]]"},
        {"slds!(5, 6)", "[[5, 6, 1, 1, 255, 255, 255, 255, :pixel]]"},
        {"slds!([1, 2], [3, 4, 5, 6], [7, 8, [0]])",
         "[[1, 2, 1, 1, 255, 255, 255, 255, :pixel], [3, 4, 5, 6, 255, 255, 255, 255, :pixel], "
         "[7, 8, 1, 1, 0, 0, 0, 255, :pixel]]"},
        {"sld!(1, 2); sld!(3, 4)",
         "[[1, 2, 1, 1, 255, 255, 255, 255, :pixel], [3, 4, 1, 1, 255, 255, 255, 255, :pixel]]"},
    };
    for (const Case &c : cases) {
        // The cases run in one VM with no tick between them, so without this the solids of earlier
        // cases would pile up in the list.
        ruby("slds.clear");
        ruby(c.code);
        EXPECT_EQ(ruby("slds.map { |s| [s[:x], s[:y], s[:w], s[:h], s[:r], s[:g], s[:b], s[:a], s[:path]] }"),
                  c.solids)
            << c.code;
    }
    // This checks identity, not equality: slds hands out the scene target's own sprite list, so
    // clearing it clears what the target would draw.
    EXPECT_EQ(ruby("slds.equal?($args.outputs[:scene].sprites)"), "true");
}

// A lone third argument is accepted only as an array, and five or six numbers are neither a size
// nor a whole colour. The message quotes the arguments that could not be read; for slds! that is
// the one bad entry, [3], and not the full list.
TEST_F(Tweetcart, SldRefusesWhatItCannotReadAndAddsNothing)
{
    boot("def tick args\nend\n");
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"sld!", "[]"},
        {"sld!(1)", "[1]"},
        {"sld!(1, 2, 3)", "[1, 2, 3]"},
        {"sld!(1, 2, :red)", "[1, 2, :red]"},
        {"sld!(1, 2, 3, 4, 5)", "[1, 2, 3, 4, 5]"},
        {"sld!(1, 2, 3, 4, 5, 6)", "[1, 2, 3, 4, 5, 6]"},
        {"slds!([1, 2], [3])", "[3]"},
    };
    for (const auto &c : cases) {
        ruby("slds.clear");
        // The :no_raise value makes a call that is quietly accepted fail the comparison, instead
        // of passing for want of an exception.
        EXPECT_EQ(ruby(std::string("begin; ") + c.first + "; :no_raise; rescue => e; [e.class, e.message]; end"),
                  std::string("[RuntimeError, \"I don't know how to render ") + c.second +
                      " with reasonable defaults.\"]")
            << c.first;
    }
    ruby("slds.clear");
    ruby("begin; sld!(1, 2, 3); rescue; end");
    EXPECT_EQ(ruby("slds.length"), "0");
}

TEST_F(Tweetcart, TheShortHelpers)
{
    boot("def tick args\nend\n");
    tick(4);
    // These run in order against shared state: clear_before_render has to be read as true before
    // no_clear! turns it off. The plain sin and cos take degrees, as do the _d forms, and the _r
    // forms take radians. The _d results are rounded because 30 and 60 degrees need not give
    // exactly 0.5 in floating point.
    expect_ruby(*vm, {
                         {"bg!; $args.outputs.background_color", "[255, 255, 255, 255]"},
                         {"bg!(10); $args.outputs.background_color", "[10, 10, 10, 255]"},
                         {"bg!(1, 2); $args.outputs.background_color", "[1, 2, 2, 255]"},
                         {"bg!(1, 2, 3); $args.outputs.background_color", "[1, 2, 3, 255]"},
                         {"$args.outputs[:scene].clear_before_render", "true"},
                         {"no_clear!; $args.outputs[:scene].clear_before_render", "false"},
                         {"no_clr!(:other); $args.outputs[:other].clear_before_render", "false"},
                         {"[sin(90), sin(0), cos(180), cos(0)]", "[1.0, 0.0, -1.0, 1.0]"},
                         {"[sin_d(30).round(6), cos_d(60).round(6)]", "[0.5, 0.5]"},
                         {"[sin_r(Math::PI / 2), cos_r(0)]", "[1.0, 1.0]"},
                         {"tc == Kernel.tick_count", "true"},
                         {"color(7); $args.state.tweetcart_state[:pallet_number]", "7"},
                         {"pixels!; $args.state.tweetcart_state[:render_method]", ":pixels"},
                         // The helpers belong to the top-level object alone.
                         {"[Object.new.respond_to?(:sld!), Object.new.respond_to?(:color), $top_level.respond_to?(:sld!)]",
                          "[false, false, true]"},
                     });
}

// The game's color takes three arguments where the helper takes one, so the results show which of
// them was reached, both from inside tick and from code evaluated later. Replacing one helper
// leaves the others, here sld! and tc, working.
TEST_F(Tweetcart, AGamesOwnTopLevelMethodWinsOverTheHelperOfTheSameName)
{
    boot("def color(r, g, b)\n  [r, g, b]\nend\n"
         "def tick args\n  $c = color(1, 2, 3)\n  $s = sld!(4, 5)[:x]\nend\n");
    tick(4);
    expect_ruby(*vm, {
                         {"$c", "[1, 2, 3]"},
                         {"$s", "4"},
                         {"color(7, 8, 9)", "[7, 8, 9]"},
                         {"tc == Kernel.tick_count", "true"},
                     });
}

TEST_F(Tweetcart, ThePaletteIsThirtyTwoColoursInOrder)
{
    boot("def tick args\nend\n");
    // equal? asks for the very same array as the global, while == lets create_tweetcart_palette
    // build a separate one with the same content. The uniq check rules out a colour entered twice.
    expect_ruby(*vm, {
                         {"pal.length", "32"},
                         {"pal.equal?($tweetcart_palette)", "true"},
                         {"pal.all? { |c| c.is_a?(Array) && c.length == 3 }", "true"},
                         {"[pal[0], pal[1], pal[8], pal[21], pal[31]]",
                          "[[0, 0, 0], [34, 32, 52], [251, 242, 54], [255, 255, 255], [138, 111, 48]]"},
                         {"pal.uniq.length", "32"},
                         {"create_tweetcart_palette == pal", "true"},
                     });
}

TEST_F(Tweetcart, TickDrawsTheSceneTargetScaledToTheScreen)
{
    boot("TICK do |args|\n"
         "  $calls = ($calls || 0) + 1\n"
         "  sld!(tc, 0)\n"
         "end\n");
    // The first of the five clock ticks is refused and the second loads and boots the game, which
    // leaves three runs of the block, at tick counts 0, 1 and 2. Only the solid at x 2 remains in
    // the list, so each tick starts with an empty scene target.
    tick(5);
    expect_ruby(*vm, {
                         {"$calls", "3"},
                         {"$args.state.tweetcart_state", "{:pallet_number=>0, :render_method=>:scene}"},
                         {"$args.state.tweet_scene", "{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:scene}"},
                         {"$args.outputs.sprites.include?($args.state.tweet_scene)", "true"},
                         {"t = $args.outputs[:scene]; [t.w, t.h, t.transient, t.background_color]",
                          "[160, 90, true, [0, 0, 0, 0]]"},
                         {"slds.map { |s| [s[:x], s[:y]] }", "[[2, 0]]"},
                         {"$tweetcart_palette.length", "32"},
                     });
}

// Without a third argument the scale is the smaller of 1280 / w and 720 / h, so the whole scene
// fits. For 300 by 100 that is min(4.267, 7.2): the sprite is 1280 by 426.667 and its y is (720 -
// 426.667) / 2 = 146.667. A given scale is used as it is: 2 makes 600 by 200 at x (1280 - 600) / 2
// = 340.
TEST_F(Tweetcart, SceneSizesTheTargetAndCentresTheSpriteOnTheGrid)
{
    boot("TICK do |args|\n"
         "  scene!(*$scene) if $scene\n"
         "end\n");
    // Only tick count 0 runs here, with $scene still nil, so scene! is first called by the cases
    // below. The empty array in the last case is truthy in Ruby, so it does call scene!, with no
    // arguments.
    tick(3);
    struct Case {
        const char *scene;
        const char *sprite; // x, y, w, h
        const char *target; // w, h
    };
    const std::vector<Case> cases = {
        // 1280 / 300 is the smaller scale.
        {"[300, 100]", "[0.0, 146.667, 1280.0, 426.667]", "[300, 100]"},
        {"[300, 100, 2]", "[340.0, 260.0, 600, 200]", "[300, 100]"},
        {"[100, 300]", "[520.0, 0.0, 240.0, 720.0]", "[100, 300]"},
        {"[]", "[0.0, 0.0, 1280.0, 720.0]", "[1280, 720]"},
    };
    // Only Floats are rounded; Integers pass through unchanged, which keeps 600 from an Integer
    // scale distinct from 600.0.
    const char *sprite = "s = $args.state.tweet_scene; [s[:x], s[:y], s[:w], s[:h]].map { |v| "
                         "v.is_a?(Float) ? v.round(3) : v }";
    for (const Case &c : cases) {
        ruby(std::string("$scene = ") + c.scene);
        tick(1);
        EXPECT_EQ(ruby(sprite), c.sprite) << c.scene;
        EXPECT_EQ(ruby("t = $args.outputs[:scene]; [t.w, t.h]"), c.target) << c.scene;
    }
    // The fitting scale is a Float even where both sides are Integers.
    EXPECT_EQ(ruby("$scene = [300, 100]; scene!(300, 100); $args.state.tweet_scene[:w].class"), "Float");
    // Later ticks keep the last size without calling scene! again.
    ruby("$scene = nil");
    // The size to be kept is the 300 by 100 set by the direct scene! call above, since the last
    // case had left the target at 1280 by 720. With $scene nil the block cannot set it again.
    tick(2);
    EXPECT_EQ(ruby("t = $args.outputs[:scene]; [t.w, t.h]"), "[300, 100]");
    EXPECT_EQ(ruby("$args.outputs.sprites.include?($args.state.tweet_scene)"), "true");
}

TEST_F(Tweetcart, PixelsModeFillsThePixelArrayAfterTheBlock)
{
    // The block deliberately leaves a 2 by 1 array with two different values. Finding 160 by 90
    // equal pixels afterwards shows that the fill runs after the block and replaces both size and
    // content. Colour 0 still reaches color, because 0 is truthy in Ruby and does not fall back to
    // 5.
    boot("TICK do |args|\n"
         "  pixels!\n"
         "  color($colour || 5)\n"
         "  a = args.pixel_array(:pixels)\n"
         "  a.w = 2\n"
         "  a.h = 1\n"
         "  a.pixels = [1, 2]\n"
         "end\n");
    tick(4);
    struct Case {
        int colour;
        const char *pixel;
    };
    // 0xFFBBGGRR of the palette entry.
    const std::vector<Case> cases = {
        {5, "0xff2671df"},
        {0, "0xff000000"},
        {21, "0xffffffff"},
        {18, "0xffff9b63"},
    };
    for (const Case &c : cases) {
        ruby("$colour = " + std::to_string(c.colour));
        tick(1);
        EXPECT_EQ(ruby("a = $args.pixel_array(:pixels); [a.w, a.h, a.pixels.length, a.pixels.uniq.length]"),
                  "[160, 90, 14400, 1]")
            << c.colour;
        // Entry 5 is 223, 113, 38, or df, 71, 26 in hex; with alpha ff on top and red in the
        // lowest byte it reads ff2671df.
        EXPECT_EQ(ruby("'0x%08x' % $args.pixel_array(:pixels).pixels[0]"), std::string("\"") + c.pixel + "\"")
            << c.colour;
    }
    // The array is drawn as a single full-screen primitive, and the empty sprites list shows that
    // the scene sprite is not added in this mode.
    EXPECT_EQ(ruby("$args.outputs.primitives.map { |p| p.to_h }"),
              "[{:x=>0, :y=>0, :w=>1280, :h=>720, :path=>:pixels, :primitive_marker=>:sprite}]");
    EXPECT_EQ(ruby("$args.outputs.sprites.length"), "0");
}

TEST_F(Tweetcart, AnUnknownRenderMethodRaisesItsText)
{
    // The block only stores the value and returns; the exception comes from the step that acts on
    // the render method. It is then handled like one raised by the game's own tick, with a pause
    // and a report in errors/last.txt.
    boot("TICK do |args|\n"
         "  args.state.tweetcart_state[:render_method] = :voxels\n"
         "end\n");
    tick(4);
    EXPECT_EQ(ruby("$fwx.paused?"), "true");
    bool ok = false;
    std::string last = read_file(game_ / "errors/last.txt", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(contains(last, "I don't know how to process $args.state.tweetcart_state with value voxels")) << last;
}

// One screenshot of a tweetcart at tick 10, then quit.
std::string tweetcart_game(const std::string &block)
{
    // The block is pasted in as text, so it must end with a newline. Quitting ten ticks after the
    // request gives the engine time to write the image before the test decodes it.
    return "TICK do |args|\n" + block +
           "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shot.png', a: 255 } if tc == 10\n"
           "  $fwx.request_quit if tc >= 20\n"
           "end\n";
}

TEST(TweetcartScreenshot, PixelsModeShowsThePaletteColourInItsByteOrder)
{
    Install install;
    ASSERT_TRUE(install.put("tweet/app/main.rb", tweetcart_game("  pixels!\n  color(5)\n")));
    GameRun run = install.run({"tweet"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Png png;
    ASSERT_TRUE(decode_png(install.path("tweet/shot.png"), &png)) << run.out;
    // An opaque fill: exact.
    for (unsigned y : {5u, 360u, 715u}) {
        // These are the components of palette entry 5. With red and blue swapped in the packed
        // pixel, this would read 38, 113, 223. The three rows lie near the two edges and in the
        // middle, so a fill that covers only part of the height fails too.
        EXPECT_EQ(png.at(640, y), (Rgba{223, 113, 38, 255})) << y;
    }
}

TEST(TweetcartScreenshot, SceneModeScalesTheSmallTargetUp)
{
    Install install;
    // The black background would show wherever the scaled scene failed to reach. The red square is
    // added after the white one and must appear on top of it.
    ASSERT_TRUE(install.put("tweet/app/main.rb",
                            tweetcart_game("  bg!(0)\n  sld!(0, 0, 160, 90, pal[21])\n  sld!(10, 10, 20, 20, "
                                           "[255, 0, 0])\n")));
    GameRun run = install.run({"tweet"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Png png;
    ASSERT_TRUE(decode_png(install.path("tweet/shot.png"), &png)) << run.out;
    // Scale 8: the red square covers x 80..240 and y 80..240 from the
    // bottom; the white rest of the scene fills the screen.
    EXPECT_EQ(png.at(160, 720 - 160), (Rgba{255, 0, 0, 255}));
    // Image rows count from the top, hence 720 minus the game's y. The white samples lie right of
    // the red square, above it and near the top right corner, well away from the square's edges,
    // where scaling could blend colours.
    EXPECT_EQ(png.at(400, 720 - 160), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(png.at(160, 720 - 300), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(png.at(1270, 10), (Rgba{255, 255, 255, 255}));
}

} // namespace
