// Texture map: the fallbacks and built-in names, names sharing a bucket,
// the dev-mode file-name advice, pixel uploads and their size checks, and
// both threads using the map at once.

#include "base/log.h"
#include "base/metadata.h"
#include "render/image_decode.h"
#include "render/name_map.h"
#include "render/render_context.h"
#include "render/texture_map.h"
#include "support/e2e.h"
#include "support/engine_text.h"
#include "support/game_dir_test.h"
#include "support/render_fixture.h"
#include "support/sdl_thread.h"
#include "support/temp_dir.h"

#include "image_fixture.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

// Drives texture lookups and uploads through an SDL renderer and compares pixels, sizes, entry
// pointers and log text. Tests built on this fixture call create() first, since the lookups and
// read_back work on rc; put_png then supplies a file before or after a lookup, depending on
// whether a miss is wanted. On a miss lookup_texture still yields a texture to draw, while
// lookup_texture_no_fallback exposes the entry kept for the name. read_back copies a texture
// through a temporary target so its bytes can be compared with the source pixels. One test runs a
// whole game instead and reads its log file.
class TextureMapTest : public ImageFileTest {
protected:
    // Copies `texture` onto a w x h target without blending and reads it
    // back as RGBA bytes.
    std::vector<Uint8> read_back(SDL_Texture *texture, int w, int h)
    {
        SDL_Renderer *r = rc->renderer;
        // Zero-filled at four bytes a pixel, so a failed target still hands back a buffer of the
        // expected length and the caller's comparison fails cleanly.
        std::vector<Uint8> pixels((size_t)w * h * 4, 0);
        SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
        EXPECT_NE(target, nullptr) << SDL_GetError();
        if (!target) {
            return pixels;
        }
        // With blending on, translucent pixels would mix with whatever the new target holds, and
        // the bytes read would differ from those uploaded.
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        // Turns off logical scaling, which could otherwise resize or offset the copy; one texel
        // must land on one target pixel.
        SDL_RenderSetLogicalSize(r, 0, 0);
        SDL_SetRenderTarget(r, target);
        // The same rectangle serves as source and destination, so nothing is stretched or
        // filtered.
        SDL_Rect rect = {0, 0, w, h};
        EXPECT_EQ(SDL_RenderCopy(r, texture, &rect, &rect), 0) << SDL_GetError();
        // The pitch of w * 4 matches the tightly packed buffer. The target must still be bound
        // here, as the read takes from the current one.
        EXPECT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), w * 4), 0);
        SDL_SetRenderTarget(r, nullptr);
        // Sets blend mode outright instead of restoring the mode the texture came with.
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_DestroyTexture(target);
        return pixels;
    }
};

// Texture lookup

TEST_F(TextureMapTest, MissingSpriteGivesCheckerAndIsRetried)
{
    create();
    texture_lookup_result r = lookup_texture(rc, "sprites/missing.png");
    EXPECT_EQ(r.texture, rc->checker_texture);
    EXPECT_EQ(r.width, 256);
    EXPECT_EQ(r.height, 256);
    EXPECT_EQ(r.entry, nullptr);
    // A missing file still gets an entry, with a null texture and zero size, although
    // lookup_texture reported no entry for the same miss.
    texture_map_entry *e = lookup_texture_no_fallback(rc, "sprites/missing.png");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->texture, nullptr);
    EXPECT_EQ(e->width, 0);
    EXPECT_EQ(e->height, 0);

    // The file appears only after two failed lookups, so a remembered failure would keep the
    // checker in place. The load must fill the existing entry e, not add a second one.
    put_png("sprites/missing.png", QUAD, 2, 2);
    r = lookup_texture(rc, "sprites/missing.png");
    EXPECT_NE(r.texture, rc->checker_texture);
    EXPECT_EQ(r.entry, e);
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(r.height, 2);
    EXPECT_EQ(read_back(r.texture, 2, 2), QUAD);
    // Found again without loading.
    EXPECT_EQ(lookup_texture(rc, "sprites/missing.png").texture, r.texture);
}

TEST_F(TextureMapTest, BuiltInNamesCreateNoEntry)
{
    create();
    struct Case {
        const char *name;
        SDL_Texture *expected;
    } cases[] = {{"pixel", rc->white_texture}, {"solid", rc->white_texture}, {"empty", rc->empty_texture}};
    for (const Case &c : cases) {
        texture_lookup_result r = lookup_texture(rc, c.name);
        EXPECT_EQ(r.texture, c.expected) << c.name;
        EXPECT_EQ(r.width, 1280) << c.name;
        EXPECT_EQ(r.height, 1280) << c.name;
        EXPECT_EQ(r.entry, nullptr) << c.name;
    }
    // Checked before the null-name lookups below: the built-in names are answered without even the
    // map itself being allocated.
    EXPECT_EQ(rc->texture_map, nullptr);
    EXPECT_EQ(lookup_texture_no_fallback(rc, nullptr), nullptr);
    EXPECT_EQ(lookup_texture(rc, nullptr).texture, rc->checker_texture);
}

TEST_F(TextureMapTest, NamesSharingABucketStayApart)
{
    create();
    // Find two names whose hashes share the low 8 bits.
    std::string first = "a0", second;
    // Starts at 1 so that "a0" cannot be matched with itself; the loop ends at the first other
    // name with equal low bits.
    for (int i = 1; second.empty(); i++) {
        std::string candidate = "a" + std::to_string(i);
        if ((name_map_hash(candidate.c_str()) & 255) == (name_map_hash(first.c_str()) & 255)) {
            second = candidate;
        }
    }
    texture_map_entry *a = lookup_texture_no_fallback(rc, first.c_str());
    texture_map_entry *b = lookup_texture_no_fallback(rc, second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(lookup_texture_no_fallback(rc, first.c_str()), a);
    EXPECT_EQ(lookup_texture_no_fallback(rc, second.c_str()), b);
    EXPECT_STREQ(a->path, first.c_str());
    // An empty name leaves the starting value 5381. For "a", 5381 * 33 = 177573, and XOR with 97
    // gives 177604, whose low 8 bits are 196.
    EXPECT_EQ(name_map_hash(""), 5381u);
    EXPECT_EQ(name_map_hash("a"), (5381u * 33) ^ 'a');
}

TEST_F(TextureMapTest, DevModeAdvisesLowerCaseNamesAndStillLoads)
{
    create(1);
    put_png("Sprites/My Ship.png", QUAD, 2, 2);
    texture_lookup_result r;
    // r is captured by reference, so one lookup supplies both the log text and the result checked
    // below.
    std::string log = log_of([&] { r = lookup_texture(rc, "Sprites/My Ship.png"); });
    EXPECT_NE(log.find("* WARNING: File path contains problematic characters.\n"
                       "  To ensure cross-platform support, it is STRONGLY recommended\n"
                       "  that file names be all lowercase with no spaces.\n\n"
                       "  Consider renaming:\n    =Sprites/My Ship.png=\n  to\n    =sprites/my-ship.png="),
              std::string::npos)
        << log;
    EXPECT_NE(r.entry, nullptr);
    EXPECT_EQ(r.width, 2);
    // Lower-case names and production mode say nothing.
    put_png("sprites/ok.png", QUAD, 2, 2);
    EXPECT_EQ(log_of([&] { lookup_texture(rc, "sprites/ok.png"); }).find("problematic"), std::string::npos);
}

// A sprite looked up every tick whose file is missing: the advice on its
// name and the word that it is missing come once each (the advice came
// with every lookup, and nothing said the file was not there); once the
// file is there it loads and nothing more is said.
TEST_F(TextureMapTest, AMissingSpriteIsSaidToBeMissingOnceWithItsAdviceOnce)
{
    create(1);
    const struct {
        const char *name;
        bool advised;
    } cases[] = {{"sprites/My Ship.png", true}, {"sprites/gone.png", false}};
    // Both names share one context, so the second still getting its own missing line shows that
    // the once-only rule holds per name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = log_of([&] {
            for (int i = 0; i < 61; i++) {
                EXPECT_EQ(lookup_texture(rc, c.name).texture, rc->checker_texture);
            }
        });
        EXPECT_EQ(count_of(log, "* WARNING: File path contains problematic characters."), c.advised ? 1 : 0) << log;
        EXPECT_EQ(count_of(log, std::string("* WARNING: The sprite file =") + c.name +
                                    "= is missing: a checker pattern is drawn in its place."),
                  1)
            << log;
        put_png(c.name, QUAD, 2, 2);
        // log is overwritten here, so the check below sees only what the successful lookup wrote.
        log = log_of([&] { EXPECT_EQ(lookup_texture(rc, c.name).width, 2); });
        EXPECT_EQ(log.find("missing"), std::string::npos) << log;
    }
}

// Through the executable: a game drawing a missing sprite with a capital
// and a blank in its name for 60 ticks logs each line once.
TEST(TextureMapRun, AMissingSpriteIsReportedOnceAsMissing)
{
    Install install;
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  args.outputs.sprites << { x: 10, y: 10, w: 32, h: 32, path: 'sprites/My Ship.png' }\n"
                "  $fwx.request_quit if Kernel.tick_count == 60\n"
                "end\n");
    GameRun run = install.run({}, 60);
    // Stops on a failed run, before the log is read, and shows the game's error output.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/mygame.log");
    EXPECT_EQ(count_of(log, "* WARNING: File path contains problematic characters."), 1) << log;
    EXPECT_EQ(count_of(log, "* WARNING: The sprite file =sprites/My Ship.png= is missing: a checker pattern is "
                            "drawn in its place."),
              1)
        << log;
}

TEST_F(TextureMapTest, ProductionModeGivesNoAdvice)
{
    create(0);
    put_png("Big Name.png", QUAD, 2, 2);
    EXPECT_EQ(log_of([&] { lookup_texture(rc, "Big Name.png"); }).find("problematic"), std::string::npos);
    EXPECT_EQ(log_of([&] { lookup_texture(rc, "Not There.png"); }).find("missing"), std::string::npos);
}

// Pixel uploads

TEST_F(TextureMapTest, PixelUploadsReplaceOrUpdate)
{
    create();
    std::vector<Uint8> pixels = QUAD;
    ASSERT_EQ(texture_map_upload_pixels(rc, "pixels:canvas", 2, 2, pixels.data(), pixels.size()), 1)
        << SDL_GetError();
    texture_lookup_result r = lookup_texture(rc, "pixels:canvas");
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(read_back(r.texture, 2, 2), QUAD);
    // Same size: updated in place.
    std::reverse(pixels.begin(), pixels.end());
    ASSERT_EQ(texture_map_upload_pixels(rc, "pixels:canvas", 2, 2, pixels.data(), pixels.size()), 1);
    EXPECT_EQ(lookup_texture(rc, "pixels:canvas").texture, r.texture);
    EXPECT_EQ(read_back(r.texture, 2, 2), pixels);
    // New size: a new texture of that size.
    std::vector<Uint8> row(4 * 4, 200);
    ASSERT_EQ(texture_map_upload_pixels(rc, "pixels:canvas", 4, 1, row.data(), row.size()), 1);
    r = lookup_texture(rc, "pixels:canvas");
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 1);
    int w = 0, h = 0;
    EXPECT_EQ(texture_map_lookup_size(rc, "pixels:canvas", &w, &h), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);

    // Sizes are 64-bit so that 1 << 33 arrives whole: cut to 32 bits it would be 0 and look like
    // the non-positive case, and the product of two such sides overflows even 64 bits. The 15-byte
    // case is one short of 2 * 2 * 4 = 16.
    struct Bad {
        const char *name;
        Sint64 w, h;
        size_t length;
        const char *error_start;
    } bad[] = {
        {"", 2, 2, 16, "Pixel upload without a texture name"},
        {"p", 0, 2, 16, "Image size 0x2 is not positive"},
        {"p", 2, -3, 16, "Image size 2x-3 is not positive"},
        {"p", (Sint64)1 << 33, (Sint64)1 << 33, 16, "Image size 8589934592x8589934592 is too large"},
        {"p", 2, 2, 15, "Pixel upload for 'p' holds 15 bytes, not 16"},
    };
    for (const Bad &b : bad) {
        // Cleared each time so that a message left by the previous case cannot satisfy the
        // comparison.
        SDL_ClearError();
        EXPECT_EQ(texture_map_upload_pixels(rc, b.name, b.w, b.h, pixels.data(), b.length), 0) << b.error_start;
        EXPECT_STREQ(SDL_GetError(), b.error_start);
    }
    // None of the refused uploads may leave a sized texture behind under "p".
    EXPECT_EQ(texture_map_lookup_size(rc, "p", &w, &h), 0);
}

// Threads

TEST_F(TextureMapTest, SimulationThreadQueriesWhileMainThreadLoads)
{
    create();
    put_png("shared.png", QUAD, 2, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    SdlThread sim([&] {
        int i = 0;
        while (!stop.load()) {
            int w = 0, h = 0;
            // Counts only a complete 2x2 answer; before the main thread loads the file, a failed
            // query is expected and simply ignored.
            if (texture_map_lookup_size(rc, "shared.png", &w, &h) && w == 2 && h == 2) {
                seen++;
            }
            std::string name = "sim/" + std::to_string(i++ % 500);
            lookup_texture_no_fallback(rc, name.c_str());
            load_image_only_dimensions("shared.png", &w, &h);
            lookup_font(rc, "font.ttf");
        }
    });
    // The 700 names have no files, so they come round again as repeated misses, while each of the
    // 50 upload names is written 40 times, mixing new entries with updates to existing ones.
    for (int i = 0; i < 2000; i++) {
        std::string name = "main/" + std::to_string(i % 700);
        lookup_texture(rc, name.c_str());
        std::vector<Uint8> px(4, (Uint8)i);
        texture_map_upload_pixels(rc, ("up/" + std::to_string(i % 50)).c_str(), 1, 1, px.data(), px.size());
        // Loading partway through lets the other thread query the name both before and after its
        // texture exists.
        if (i == 100) {
            lookup_texture(rc, "shared.png");
        }
    }
    // The loop above may finish before the other thread has seen the loaded size, so stopping
    // waits for at least one sighting.
    while (seen.load() == 0) {
        SDL_Delay(1);
    }
    // Must come before join, because the thread's loop ends only on this flag; join in turn must
    // precede the end of the locals it captured by reference.
    stop = true;
    sim.join();
    for (int i = 0; i < 500; i++) {
        std::string name = "sim/" + std::to_string(i);
        EXPECT_NE(lookup_texture_no_fallback(rc, name.c_str()), nullptr);
    }
}

} // namespace
