// Scene interpreter: scene streams built with the shared writers, played back
// through the real software renderer under the dummy video driver, and
// checked pixel by pixel through the screenshot texture (native size, one
// texel per native pixel), the screen (HD on, where the renderer maps one
// unit to one output pixel), and PNG files written by screenshot commands.
// Also the pure mapping, blend, window-scale and letterbox arithmetic.

#include "base/cvar.h"
#include "base/host_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/interpreter.h"
#include "render/render_context.h"
#include "render/window_commands.h"
#include "scene/draw_pass.h"
#include "scene/renderstream.h"
#include "support/e2e.h"
#include "support/engine_text.h"
#include "support/png_pixels.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>
#include <SDL.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// 230 differs from 0 and 255 in each colour channel, so a pixel nothing was drawn on cannot be
// mistaken for RED, BLUE or BLACK. It is what screen_pass clears to by default, and what the
// end-to-end games are expected to show where they draw nothing.
const Rgba BACKGROUND = {230, 230, 230, 255};
const Rgba RED = {255, 0, 0, 255};
const Rgba BLUE = {0, 0, 255, 255};
const Rgba BLACK = {0, 0, 0, 255};

// One expected pixel: x from the left, y from the top.
struct Pixel {
    // Scene coordinates count y upwards instead, so expected rows have to be converted: on the
    // 720-high canvas a rectangle at y 20 with height 30 is found in rows 720 - 20 - 30 = 670 to
    // 699.
    int x, y;
    Rgba want;
};

// Checks each pixel of `table` in `img` (an Image or a decoded PNG).
template <typename Pixels> void expect_pixels(const Pixels &img, std::initializer_list<Pixel> table)
{
    // EXPECT rather than ASSERT, so one run reports each wrong pixel of the table. The type of img
    // only needs an at(x, y) whose result compares with Rgba.
    for (const Pixel &p : table) {
        EXPECT_EQ(img.at(p.x, p.y), p.want) << "at " << p.x << ", " << p.y;
    }
}

// The texel (tx, ty) of tests/fixtures/images/texels4x4.png, ty from the top.
Rgba texel(int tx, int ty)
{
    // Red encodes the column and green the row, so the colour alone tells which texel landed
    // where: texel(2, 1) is {130, 70, 200, 255}. Flips, rotations and source rectangles are
    // checked by working out the texel expected in each place.
    return {10 + 60 * tx, 10 + 60 * ty, 200, 255};
}

// Pixels read back from a target, ABGR8888 words.
struct Image {
    // A default Image is 0 x 0, which is what the readers below return on failure; each at() on it
    // then reports a test failure instead of reading memory.
    int w = 0, h = 0;
    std::vector<Uint32> words;
    Rgba at(int x, int y) const
    {
        // The bounds check keeps a wrong coordinate from reading outside words. The colour
        // returned has -1 in each channel, which no real pixel can have, so a comparison with a
        // valid colour fails as well.
        if (x < 0 || y < 0 || x >= w || y >= h) {
            ADD_FAILURE() << "pixel " << x << ", " << y << " outside " << w << "x" << h;
            return {-1, -1, -1, -1};
        }
        // The cast comes before the multiplication, so the index is computed in size_t rather than
        // int.
        Uint32 p = words[(size_t)y * w + x];
        // ABGR8888 keeps red in the lowest byte and alpha in the highest: 0xFF0000FF gives r 255,
        // g 0, b 0, a 255, which is RED.
        return {(int)(p & 0xFF), (int)((p >> 8) & 0xFF), (int)((p >> 16) & 0xFF), (int)(p >> 24)};
    }
};

// Compares channel by channel, alpha included, and the limit itself is accepted: with a tolerance
// of 2, 148 matches 150 and 147 does not.
bool near(const Rgba &x, const Rgba &y, int tolerance)
{
    return std::abs(x.r - y.r) <= tolerance && std::abs(x.g - y.g) <= tolerance &&
           std::abs(x.b - y.b) <= tolerance && std::abs(x.a - y.a) <= tolerance;
}

// Starts from the defaults of the draw pass module, so fields not passed here, such as the
// anchors, keep the values a plain solid has. The default blend value 1 is alpha blending. The
// same record serves for solids and borders.
draw_rect_record solid(float x, float y, float w, float h, Rgba c = RED, int blend = 1)
{
    draw_rect_record r;
    // Has to run before the assignments below, which override part of what it fills in.
    draw_pass_rect_defaults(&r);
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.r = c.r;
    r.g = c.g;
    r.b = c.b;
    r.a = c.a;
    r.blendmode = blend;
    return r;
}

// Fills a sprite record from the defaults and sets just the path and the box; tests change colour,
// blend, source or tile fields afterwards. The path must not be null, because strlen reads it.
draw_sprite_record sprite(const char *path, float x, float y, float w, float h)
{
    draw_sprite_record s;
    draw_pass_sprite_defaults(&s);
    s.path = {path, (uint32_t)strlen(path)};
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    return s;
}

// A null pointer becomes absent text with length 0, while an empty string keeps its pointer with
// length 0. The length leaves out the terminating zero.
renderstream_text text(const char *t)
{
    return {t, t ? (uint32_t)strlen(t) : 0};
}

// Common ground for the interpreter tests. A test calls create() itself, then writes a stream from
// scene(), plays it with draw_scene_stream and reads pixels back. create() is left out of SetUp so
// that a test can force settings first, as the HD tests do.
class InterpreterTest : public RenderFixture {
protected:
    InterpreterTest() : RenderFixture(RenderMounts::DIST_ONLY, false) {}
    void SetUp() override
    {
        RenderFixture::SetUp();
        // A fatal failure inside the base SetUp returns from that function alone, so it has to be
        // asked for here before the set-up goes on.
        ASSERT_FALSE(HasFatalFailure());
        // Makes image paths such as images/texels4x4.png resolve to the test fixtures. The last
        // argument appends the directory to the end of the search path.
        ASSERT_NE(PHYSFS_mount(FWH_TEST_FIXTURES_DIR, nullptr, 1), 0);
        // Screenshot commands write below this directory, and read_png looks for their files in
        // the same place.
        interpreter_set_game_directory(dir.path().c_str());
        // The flag lives in the global host state, so it is reset here; otherwise a resize in one
        // test could be taken for the result of a command in the next.
        SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    }
    void TearDown() override
    {
        // Streams are freed here and not in the tests, because a failed ASSERT leaves a test early
        // and would skip any cleanup at its end.
        for (threadstream *s : streams) {
            threadstream_free(s);
        }
        RenderFixture::TearDown();
    }
    // A new stream with the header and the start-up grid (origin bottom left).
    threadstream *scene(bool with_grid = true)
    {
        // Needs create() to have run when the grid is written, since it reads rc->base_h. The
        // caller appends commands and must not free the stream.
        threadstream *s = threadstream_allocate();
        streams.push_back(s);
        renderstream_write_header(s);
        if (with_grid) {
            // The origin is base_h rows below the top, which is the bottom left corner: with a
            // base height of 720, y 0 is the lower edge of row 719.
            renderstream_write_set_grid(s, 0.0f, (float)rc->base_h, -1);
        }
        return s;
    }
    // Writes just the header that opens a pass on the screen. The caller adds the records and
    // closes the pass with draw_pass_write_end, all of it after a draw_pass_write_begin that gives
    // the number of passes.
    static void screen_pass(threadstream *s, Rgba bg = BACKGROUND, int w = 1280, int h = 720)
    {
        draw_pass_header h0;
        // Zeroes the header first, so that any field not assigned below has a defined value in the
        // stream.
        SDL_zero(h0);
        h0.r = bg.r;
        h0.g = bg.g;
        h0.b = bg.b;
        h0.a = bg.a;
        // An absent target name is what makes this a pass on the screen; target_pass differs by
        // giving a name.
        h0.target = {nullptr, 0};
        h0.width = w;
        h0.height = h;
        h0.clear_before_render = 1;
        draw_pass_write_header(s, &h0);
    }
    // Opens a pass that draws into the texture called name. With clear 0 the pass paints over what
    // an earlier scene left there, and bg is not applied; see the test that reuses the target
    // named keep.
    static void target_pass(threadstream *s, const char *name, int w, int h, Rgba bg, int clear)
    {
        draw_pass_header h0;
        SDL_zero(h0);
        h0.r = bg.r;
        h0.g = bg.g;
        h0.b = bg.b;
        h0.a = bg.a;
        h0.target = text(name);
        h0.width = w;
        h0.height = h;
        h0.clear_before_render = clear;
        draw_pass_write_header(s, &h0);
    }
    // One screen pass holding `fill`, drawn into the screenshot texture too;
    // returns the screenshot texture's pixels.
    template <typename Fill> Image draw_screen(Fill fill, Rgba bg = BACKGROUND)
    {
        threadstream *s = scene();
        // The arguments are the number of passes that follow and whether the last one is also
        // drawn into the screenshot texture. Without that flag there would be no texture to read
        // back below.
        draw_pass_write_begin(s, 1, 1);
        screen_pass(s, bg);
        fill(s);
        draw_pass_write_end(s);
        // Tells a failure to write the stream from a failure to draw it: the flag is looked at
        // before the interpreter starts reading.
        EXPECT_FALSE(s->failed);
        draw_scene_stream(rc, s, 0, 0);
        return read_texture(rc->screenshot_texture);
    }
    // Reads a texture by making it the current render target for a moment, so it has to be a
    // texture that can be a target, such as the screenshot texture or a named target.
    Image read_texture(SDL_Texture *t)
    {
        Image img;
        EXPECT_NE(t, nullptr);
        // A null texture has already been reported as a failure; returning the empty image lets
        // the test go on without a crash.
        if (!t) {
            return img;
        }
        SDL_QueryTexture(t, nullptr, nullptr, &img.w, &img.h);
        img.words.assign((size_t)img.w * img.h, 0);
        SDL_Texture *old = SDL_GetRenderTarget(rc->renderer);
        // SDL_RenderReadPixels reads from the current target, so without this line the pixels
        // would come from the screen or from whatever was bound before.
        SDL_SetRenderTarget(rc->renderer, t);
        EXPECT_EQ(SDL_RenderReadPixels(rc->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, img.words.data(), img.w * 4),
                  0)
            << SDL_GetError();
        // Puts the earlier target back, so that tests can still check which target the interpreter
        // itself left current.
        SDL_SetRenderTarget(rc->renderer, old);
        return img;
    }
    // The screen's pixels (the renderer's output).
    Image read_screen()
    {
        // Used by the HD tests, where the letterbox bars matter: they are part of the screen. The
        // render target is left set to the screen afterwards.
        Image img;
        SDL_SetRenderTarget(rc->renderer, nullptr);
        SDL_GetRendererOutputSize(rc->renderer, &img.w, &img.h);
        img.words.assign((size_t)img.w * img.h, 0);
        SDL_Rect all = {0, 0, img.w, img.h};
        // Read without the logical scaling, so the rectangle is in pixels.
        int lw, lh;
        SDL_RenderGetLogicalSize(rc->renderer, &lw, &lh);
        SDL_RenderSetLogicalSize(rc->renderer, 0, 0);
        EXPECT_EQ(SDL_RenderReadPixels(rc->renderer, &all, SDL_PIXELFORMAT_ABGR8888, img.words.data(), img.w * 4), 0)
            << SDL_GetError();
        // The logical size is renderer state that later scenes draw with, so it is restored once
        // the raw pixels have been read.
        SDL_RenderSetLogicalSize(rc->renderer, lw, lh);
        return img;
    }
    // Decodes a PNG the screenshot command wrote below the game directory.
    Image read_png(const std::string &rel, bool *ok)
    {
        // On failure the result is an empty image and ok is false. Callers assert on ok first,
        // because at() would otherwise report a misleading out-of-range pixel.
        Image img;
        unsigned char *data = nullptr;
        unsigned w = 0, h = 0;
        *ok = lodepng_decode32_file(&data, &w, &h, (dir / rel).c_str()) == 0;
        if (*ok) {
            img.w = (int)w;
            img.h = (int)h;
            img.words.resize((size_t)w * h);
            // lodepng delivers bytes in the order R, G, B, A. Read as little-endian 32-bit words
            // these are ABGR8888, the layout Image::at takes apart, so a plain copy is enough.
            memcpy(img.words.data(), data, img.words.size() * 4);
        }
        // The buffer comes from lodepng, which allocates with malloc by default. The pointer
        // starts as null, so freeing it after a failed decode is harmless too.
        free(data);
        return img;
    }
    // Owns the streams handed out by scene() and those a test adds by hand; TearDown frees them.
    std::vector<threadstream *> streams;
};

// Arithmetic

TEST(SceneMapping, PlacesRectanglesWithYUpScaleLetterboxAndAnchors)
{
    struct Case {
        const char *name;
        // The six numbers act as scale, origin x, origin y, letterbox x, letterbox y and a flag
        // saying that a grid was set.
        scene_mapping m;
        float x, y, w, h, ax, ay;
        SDL_FRect want;
    };
    // The left edge is letterbox x + scale * (origin x + x - ax * w) and the top is letterbox y +
    // scale * (origin y - y - h + ay * h), for positive sizes. For the anchored case this gives
    // 100 - 20 = 80 and 720 - 100 - 20 + 10 = 610. A negative size spreads the other way from x or
    // y, and the result has a positive size.
    const Case cases[] = {
        {"plain", {1, 0, 720, 0, 0, 1}, 10, 20, 50, 30, 0, 0, {10, 670, 50, 30}},
        {"negative width extends left", {1, 0, 720, 0, 0, 1}, 10, 20, -50, 30, 0, 0, {-40, 670, 50, 30}},
        {"negative height extends down", {1, 0, 720, 0, 0, 1}, 10, 20, 50, -30, 0, 0, {10, 700, 50, 30}},
        {"anchors move left and down", {1, 0, 720, 0, 0, 1}, 100, 100, 40, 20, 0.5f, 0.5f, {80, 610, 40, 20}},
        {"hd screen", {2, 0, 720, 160, 0, 1}, 0, 0, 1280, 720, 0, 0, {160, 0, 2560, 1440}},
        {"hd named target", {2, 0, 720, 0, 0, 1}, 0, 0, 1280, 720, 0, 0, {0, 0, 2560, 1440}},
        {"centred origin", {1, 640, 360, 0, 0, 1}, 0, 0, 10, 10, 0, 0, {640, 350, 10, 10}},
        {"before any grid", {1, 0, 720, 0, 0, 0}, 10, 20, 50, 30, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SDL_FRect r = interpreter_place_rect(&c.m, c.x, c.y, c.w, c.h, c.ax, c.ay);
        EXPECT_FLOAT_EQ(r.x, c.want.x);
        EXPECT_FLOAT_EQ(r.y, c.want.y);
        EXPECT_FLOAT_EQ(r.w, c.want.w);
        EXPECT_FLOAT_EQ(r.h, c.want.h);
    }
    // A point has no height to subtract: x is 160 + 2 * 10 = 180 and y is 20 + 2 * (720 - 20) =
    // 1420.
    scene_mapping hd = {2, 0, 720, 160, 20, 1};
    SDL_FPoint p = interpreter_place_point(&hd, 10, 20);
    EXPECT_FLOAT_EQ(p.x, 180);
    EXPECT_FLOAT_EQ(p.y, 1420);
    // Without a grid the point is 0, 0, and even the letterbox offsets of 160 and 20 are left out.
    hd.grid_set = 0;
    p = interpreter_place_point(&hd, 10, 20);
    EXPECT_FLOAT_EQ(p.x, 0);
    EXPECT_FLOAT_EQ(p.y, 0);
}

// The values 0 to 4 each have a mode of their own. Values outside that range, negative ones
// included, fall back to alpha blending, so an unknown number in a scene still draws.
TEST(SceneMapping, BlendValuesMapToSdlModes)
{
    const std::pair<int32_t, SDL_BlendMode> cases[] = {
        {0, SDL_BLENDMODE_NONE}, {1, SDL_BLENDMODE_BLEND}, {2, SDL_BLENDMODE_ADD},    {3, SDL_BLENDMODE_MOD},
        {4, SDL_BLENDMODE_MUL},  {5, SDL_BLENDMODE_BLEND}, {-1, SDL_BLENDMODE_BLEND}, {8, SDL_BLENDMODE_BLEND},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(interpreter_blend_mode(c.first), c.second) << c.first;
    }
}

// The requested scale snaps down to a fixed step, and the size comes from the step and the aspect
// ratio: 1.3 becomes 1.25, which at 16:9 is 1600 x 900, and 0.3 becomes 0.25, which is 320 x 180.
// Requests beyond the ends settle on the nearest step, so 0.2 gives 128 x 72 and 9.0 gives 5120 x
// 2880.
TEST(SceneMapping, WindowScaleSnapsDownAndIsBoundedByTheDisplay)
{
    struct Case {
        float scale;
        int aw, ah, bw, bh;
        bool ok;
        int w, h;
    };
    // The display bounds limit each side by itself, without keeping the aspect: 1600 x 900 within
    // 1024 x 768 becomes 1024 x 768. Bounds of 0 mean no limit. An aspect side of 0 or less is
    // refused.
    const Case cases[] = {
        {1.3f, 16, 9, 4000, 4000, true, 1600, 900}, {1.3f, 16, 9, 1024, 768, true, 1024, 768},
        {0.2f, 16, 9, 0, 0, true, 128, 72},         {0.3f, 16, 9, 0, 0, true, 320, 180},
        {2.9f, 16, 9, 0, 0, true, 3200, 1800},      {9.0f, 16, 9, 0, 0, true, 5120, 2880},
        {1.0f, 4, 3, 0, 0, true, 1280, 960},        {1.0f, 0, 9, 0, 0, false, 0, 0},
        {1.0f, 16, -9, 0, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale);
        int w = 0, h = 0;
        ASSERT_EQ(window_commands_scale_size(c.scale, c.aw, c.ah, c.bw, c.bh, &w, &h), c.ok);
        // The output size is compared for accepted requests alone; for a refused one the return
        // value is what counts.
        if (c.ok) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

// Index 0 is the left bar, 1 the one below the canvas and 2 the right one. The arguments are the
// base size, the scale, the two offsets, the native size and the array to fill.
TEST(SceneMapping, LetterboxBarsCoverWhatTheCanvasLeaves)
{
    SDL_FRect bars[4];
    // HD off: the canvas fills the native size, the bars are empty.
    interpreter_letterbox_bars(1280, 720, 1.0f, 0, 0, 1280, 720, bars);
    // The canvas takes the whole width, so the left bar has no width and the right one starts at
    // the far edge, x 1280.
    EXPECT_FLOAT_EQ(bars[0].w, 0);
    EXPECT_FLOAT_EQ(bars[1].h, 0);
    EXPECT_FLOAT_EQ(bars[2].x, 1280);
    // An exact fit gives the offsets themselves.
    interpreter_letterbox_bars(1280, 720, 0.8f, 38, 0, 1100, 576, bars);
    // At 0.8 the canvas is 1024 x 576, and 38 + 1024 + 38 is exactly 1100.
    EXPECT_FLOAT_EQ(bars[0].w, 38);
    EXPECT_FLOAT_EQ(bars[0].h, 576);
    EXPECT_FLOAT_EQ(bars[2].x, 1100 - 38);
    EXPECT_FLOAT_EQ(bars[1].y, 576);
    // An odd pixel left over widens both side bars by half of it.
    interpreter_letterbox_bars(1280, 720, 0.8f, 38, 0, 1101, 576, bars);
    // The canvas stays 1024 wide, which leaves 1101 - 1024 = 77 pixels, or 38.5 for each side.
    // Using the whole offset of 38 on both sides would leave one column uncovered.
    EXPECT_FLOAT_EQ(bars[0].w, 38.5f);
    EXPECT_FLOAT_EQ(bars[2].x, 1101 - 38.5f);
    EXPECT_FLOAT_EQ(bars[3].w, 1101);
}

// Solids, borders, lines

TEST_F(InterpreterTest, AnEmptyGameIsItsBackgroundEverywhere)
{
    create();
    Image img = draw_screen([](threadstream *) {});
    ASSERT_EQ(img.w, 1280);
    ASSERT_EQ(img.h, 720);
    // Samples 20 rows and 32 columns rather than each of the 921600 pixels. The steps miss the
    // last pixel, which is why it is checked separately below. ASSERT stops at the first wrong
    // sample instead of printing hundreds.
    for (int y = 0; y < img.h; y += 37) {
        for (int x = 0; x < img.w; x += 41) {
            ASSERT_EQ(img.at(x, y), BACKGROUND) << x << ", " << y;
        }
    }
    EXPECT_EQ(img.at(1279, 719), BACKGROUND);
    // The render context remembers the clear colour of the screen pass, and drawing that pass on
    // the screen leaves screen_not_cleared at 0.
    EXPECT_EQ(rc->clear_r, 230);
    EXPECT_EQ(rc->screen_not_cleared, 0);
}

// Checks the corners from both sides. An error of one pixel in position or size, or a y axis
// pointing down, makes at least one of the points wrong.
TEST_F(InterpreterTest, ASolidCoversExactlyItsNativePixelsWithYUp)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        draw_rect_record r = solid(10, 20, 50, 30);
        draw_pass_write_solid(s, &r);
    });
    // x 10..59, y from the top 720 - 20 - 30 = 670 .. 699.
    const int inside[][2] = {{10, 670}, {59, 670}, {10, 699}, {59, 699}, {35, 685}};
    for (const auto &p : inside) {
        EXPECT_EQ(img.at(p[0], p[1]), RED) << p[0] << ", " << p[1];
    }
    // Each point lies one pixel beyond an edge: 10 + 50 = 60 is the first free column, 669 the row
    // above the top and 700 the row below the bottom.
    const int outside[][2] = {{9, 670}, {60, 670}, {10, 669}, {10, 700}, {60, 700}, {9, 699}};
    for (const auto &p : outside) {
        EXPECT_EQ(img.at(p[0], p[1]), BACKGROUND) << p[0] << ", " << p[1];
    }
}

TEST_F(InterpreterTest, NegativeSizesAndAnchorsMoveTheSolid)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        // A width of -50 from x 100 covers x 50 to 99, so column 100 itself stays background. The
        // anchors are not involved here.
        draw_rect_record r = solid(100, 20, -50, 30, BLUE);
        draw_pass_write_solid(s, &r);
        r = solid(400, 100, 40, 20);
        // Half the width and half the height are taken off the position, so the point 400, 100
        // becomes the centre: x starts at 400 - 20 = 380 and y at 100 - 10 = 90.
        r.anchor_x = 0.5f;
        r.anchor_y = 0.5f;
        draw_pass_write_solid(s, &r);
    });
    expect_pixels(img, {{50, 670, BLUE}, {99, 699, BLUE}, {100, 685, BACKGROUND}, {49, 685, BACKGROUND}});
    // Anchored at its centre: x 380..419, y 720 - 110 .. 720 - 91.
    expect_pixels(img, {{380, 610, RED}, {419, 629, RED}, {379, 620, BACKGROUND}, {420, 620, BACKGROUND},
                        {400, 609, BACKGROUND}, {400, 630, BACKGROUND}});
}

TEST_F(InterpreterTest, ABorderIsOnePixelWide)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        // The outline lies inside the rectangle's own area: the last column is 100 + 50 - 1 = 149.
        // The checks look at the pixels on both sides of the left and right edges, and just inside
        // the top and bottom ones.
        draw_rect_record r = solid(100, 100, 50, 40, BLUE);
        draw_pass_write_border(s, &r);
    });
    // Outline of x 100..149, y 580..619.
    expect_pixels(img, {{100, 600, BLUE}, {149, 600, BLUE}, {125, 580, BLUE}, {125, 619, BLUE}, {101, 600, BACKGROUND},
                        {148, 600, BACKGROUND}, {125, 581, BACKGROUND}, {125, 618, BACKGROUND}, {99, 600, BACKGROUND},
                        {150, 600, BACKGROUND}});
}

TEST_F(InterpreterTest, ALineRunsBetweenItsEndPoints)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        draw_line_record l;
        draw_pass_line_defaults(&l);
        l.x = 10;
        l.y = 10;
        l.x2 = 100;
        l.y2 = 10;
        // Setting red alone is enough to get RED, because a line is opaque black by default.
        l.r = 255;
        draw_pass_write_line(s, &l);
        // The record is written a second time with new end points, and the colour set above
        // carries over. The checks leave a pixel or two at the far ends open, such as x 100 and
        // 101 of the first line, so they don't pin down whether the end point itself is drawn.
        l.x = 300;
        l.y = 100;
        l.x2 = 300;
        l.y2 = 200;
        draw_pass_write_line(s, &l);
    });
    // Horizontal at native y 710 from x 10 to 100.
    expect_pixels(img, {{10, 710, RED}, {55, 710, RED}, {99, 710, RED}, {9, 710, BACKGROUND}, {102, 710, BACKGROUND},
                        {55, 709, BACKGROUND}, {55, 711, BACKGROUND}});
    // Vertical at native x 300 from y 620 up to 520.
    expect_pixels(img, {{300, 620, RED}, {300, 521, RED}, {301, 570, BACKGROUND}, {300, 622, BACKGROUND},
                        {300, 518, BACKGROUND}});
}

// Draws one square per blend value side by side over the same grey and compares the middle of each
// with the formula's result.
TEST_F(InterpreterTest, BlendModesOverAKnownBackground)
{
    create();
    const Rgba bg = {100, 100, 100, 255};
    // With alpha 128/255, about 0.5, blending red gives 200 * 0.5 + 100 * 0.5 = 150, adding gives
    // 100 + 100 = 200 and modulating gives 200 * 100 / 255 = 78. The three channels differ, so
    // swapped channels would be noticed.
    const Rgba src = {200, 50, 0, 128};
    struct Case {
        int blend;
        Rgba want;
    };
    // SDL's formulas with source alpha 128/255.
    const Case cases[] = {
        {0, {200, 50, 0, 128}},   // none: the source replaces
        {1, {150, 75, 50, 255}},  // blend: src * a + dst * (1 - a)
        {2, {200, 125, 100, 255}}, // add: src * a + dst
        {3, {78, 20, 0, 255}},    // modulate: src * dst
        {4, {128, 69, 50, 255}},  // multiply: src * dst + dst * (1 - a)
        {7, {150, 75, 50, 255}},  // unknown: blend
    };
    Image img = draw_screen(
        [&](threadstream *s) {
            for (size_t i = 0; i < SDL_arraysize(cases); i++) {
                // The squares are 50 wide at a spacing of 60, so they never overlap and each one
                // blends with the bare background.
                draw_rect_record r = solid(10 + 60 * (float)i, 10, 50, 50, src, cases[i].blend);
                draw_pass_write_solid(s, &r);
            }
        },
        bg);
    for (size_t i = 0; i < SDL_arraysize(cases); i++) {
        // The centre of square i: x is 10 + 25 + 60 * i, and scene height 35 is row 720 - 35 =
        // 685.
        Rgba got = img.at(35 + 60 * (int)i, 685);
        // Blending rounds differently per channel: 2 levels of tolerance.
        EXPECT_TRUE(near(got, cases[i].want, 2)) << "blend " << cases[i].blend << ": " << got;
    }
    // Row 650 is above the squares, whose top row is 660, so it still shows the clear colour.
    EXPECT_EQ(img.at(35, 650), bg);
}

TEST_F(InterpreterTest, OpaqueSolidsGiveExactlyTheirColourOnScreenAndOnTargets)
{
    // Opaque alpha-blended fills take the renderer's plain fill: the pixels
    // must be what blending would give, the colour itself with alpha 255.
    create();
    // Each colour channel differs from both backgrounds used in this test, so any trace of the
    // background left by blending would change the result.
    const Rgba colour = {13, 200, 77, 255};
    Image screen = draw_screen(
        [&](threadstream *s) {
            draw_rect_record r = solid(10, 10, 50, 50, colour, 1);
            draw_pass_write_solid(s, &r);
        },
        {100, 40, 250, 255});
    EXPECT_EQ(screen.at(35, 685), colour);

    // On a transparent render target the alpha is 255 too.
    threadstream *s = scene();
    // The screenshot flag is 0, since the result is read from the named target and not from the
    // screen.
    draw_pass_write_begin(s, 1, 0);
    target_pass(s, "opaque", 20, 20, {0, 0, 0, 0}, 1);
    draw_rect_record r = solid(0, 0, 10, 10, colour, 1);
    draw_pass_write_solid(s, &r);
    draw_pass_write_end(s);
    draw_scene_stream(rc, s, 0, 0);
    Image target = read_texture(lookup_texture_no_fallback(rc, "opaque")->texture);
    // The solid fills the lower left quarter of the 20 x 20 target, columns 0 to 9 and rows 10 to
    // 19. The point checked next, 15, 5, is in the untouched upper right quarter and stays
    // transparent.
    EXPECT_EQ(target.at(5, 15), colour);
    EXPECT_EQ(target.at(15, 5), (Rgba{0, 0, 0, 0}));
}

// Sprites

TEST_F(InterpreterTest, SpritesFromAPngWithFlipsRotationTilesAndSources)
{
    create();
    struct Case {
        const char *name;
        // Changes a fresh default record for one case. The function pointer accepts the lambdas
        // below because they capture nothing.
        void (*edit)(draw_sprite_record *);
        // Texel shown in the 4 x 4 grid of 10-pixel blocks at (col, row).
        Rgba (*expect)(int col, int row);
    };
    const Case cases[] = {
        {"plain", [](draw_sprite_record *) {}, [](int c, int r) { return texel(c, r); }},
        {"flipped horizontally", [](draw_sprite_record *s) { s->flip_horizontally = 1; },
         [](int c, int r) { return texel(3 - c, r); }},
        {"flipped vertically", [](draw_sprite_record *s) { s->flip_vertically = 1; },
         [](int c, int r) { return texel(c, 3 - r); }},
        {"rotated 90 degrees counter-clockwise", [](draw_sprite_record *s) { s->angle = 90; },
         [](int c, int r) { return texel(3 - r, c); }},
        {"rotated 180 degrees", [](draw_sprite_record *s) { s->angle = 180; },
         [](int c, int r) { return texel(3 - c, 3 - r); }},
        // Source rectangles count from the bottom: y 1, h 2 is rows 1..2.
        {"source rectangle",
         [](draw_sprite_record *s) {
             // The source is 2 x 2 texels stretched over 4 x 4 blocks, so each texel fills two
             // blocks each way, which is the division by 2 in the expected texel.
             s->source_x = 1;
             s->source_y = 1;
             s->source_w = 2;
             s->source_h = 2;
         },
         [](int c, int r) { return texel(1 + c / 2, 1 + r / 2); }},
        // Tiles count from the top.
        {"tile",
         [](draw_sprite_record *s) {
             // Tile row 3 counted from the top is the bottom row of the image. Had it been counted
             // from the bottom, as source rectangles are, row 0 would appear.
             s->tile_x = 2;
             s->tile_y = 3;
             s->tile_w = 2;
             s->tile_h = 1;
         },
         [](int c, int) { return texel(2 + c / 2, 3); }},
        // An HD variant at 200 percent: sizes are in texels of the original.
        {"source rectangle of a 200 percent variant",
         [](draw_sprite_record *s) {
             // At 200 percent one unit of the original is two texels, so x 1 with width 1 selects
             // columns 2 and 3. With y left at its default, height 1 selects the two bottom rows,
             // 2 and 3.
             s->scale_enum = 200;
             s->source_x = 1;
             s->source_w = 1;
             s->source_h = 1;
         },
         [](int c, int r) { return texel(2 + c / 2, 2 + r / 2); }},
        {"source from the bottom row to the top",
         [](draw_sprite_record *s) {
             // Source width is not given, and the whole width of the image is used: the expected
             // column is c itself.
             s->source_y = 0;
             s->source_h = 1;
         },
         [](int c, int) { return texel(c, 3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img = draw_screen([&](threadstream *s) {
            draw_sprite_record sp = sprite("images/texels4x4.png", 100, 100, 40, 40);
            // Each case begins with a new record, so the edits of one cannot carry over into the
            // next.
            c.edit(&sp);
            draw_pass_write_sprite(s, &sp);
        });
        // The sprite covers x 100..139 and y 580..619 (from the top).
        for (int row = 0; row < 4; row++) {
            for (int col = 0; col < 4; col++) {
                // Samples the middle of each 10-pixel block, where rounding at block edges cannot
                // change the colour.
                EXPECT_EQ(img.at(100 + col * 10 + 5, 580 + row * 10 + 5), c.expect(col, row))
                    << "block " << col << ", " << row;
            }
        }
        // One pixel outside each side of the box: flips, rotation and source choices must not move
        // the sprite or change its size.
        expect_pixels(img, {{99, 600, BACKGROUND}, {140, 600, BACKGROUND}, {120, 579, BACKGROUND},
                            {120, 620, BACKGROUND}});
    }
}

TEST_F(InterpreterTest, SpriteColourAlphaAndBlend)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        // pixel is a built-in white texture, so the colour of the record is what shows up on the
        // screen.
        draw_sprite_record sp = sprite("pixel", 0, 0, 20, 20);
        sp.r = 255;
        sp.g = 0;
        sp.b = 0;
        draw_pass_write_sprite(s, &sp);
        // Alpha 0 with blend none still writes its colour.
        sp = sprite("pixel", 40, 0, 20, 20);
        // Red and blue keep their default of 255. With blending off the alpha is copied as well,
        // so the pixel read back is {255, 0, 255, 0}.
        sp.g = 0;
        sp.a = 0;
        sp.blendmode_enum = 0;
        draw_pass_write_sprite(s, &sp);
        // A raw renderer blend mode wins over the enumeration.
        sp = sprite("pixel", 80, 0, 20, 20);
        sp.r = 0;
        sp.g = 0;
        sp.blendmode_enum = 0;
        // Adding pure blue to the background gives {230, 230, 255, 255}, with blue capped at 255.
        // Had the enumeration value 0 won, the pixel would be {0, 0, 255, 255}.
        sp.blendmode = SDL_BLENDMODE_ADD;
        draw_pass_write_sprite(s, &sp);
        // Out-of-range colours are clamped.
        sp = sprite("pixel", 120, 0, 20, 20);
        // 999 and 300 end up as 255 and -5 as 0. Keeping only the low byte instead would give 231,
        // 251 and 44.
        sp.r = 999;
        sp.g = -5;
        sp.b = 300;
        draw_pass_write_sprite(s, &sp);
    });
    expect_pixels(img, {{10, 710, RED}, {50, 710, (Rgba{255, 0, 255, 0})}, {90, 710, (Rgba{230, 230, 255, 255})},
                        {130, 710, (Rgba{255, 0, 255, 255})}});
}

TEST_F(InterpreterTest, MissingImagesDrawTheCheckerAndOutOfRangeTilesDrawNothing)
{
    create();
    std::string log = log_of([&] {
        Image img = draw_screen([](threadstream *s) {
            // 256 x 256 checker at one texel per pixel.
            draw_sprite_record sp = sprite("images/missing.png", 0, 0, 256, 256);
            draw_pass_write_sprite(s, &sp);
            sp = sprite("images/texels4x4.png", 300, 0, 40, 40);
            // The image is 4 texels wide, so tile column 4 begins just past its last column.
            // Nothing is drawn, and the boundary warning checked at the end of the test is not
            // logged for it.
            sp.tile_x = 4;
            sp.tile_w = 1;
            sp.tile_h = 1;
            draw_pass_write_sprite(s, &sp);
        });
        // The red frame, then black and white squares of 16.
        // The sprite's top row is native row 720 - 256.
        expect_pixels(img, {{0, 719, RED}, {5, 464, RED}, {5, 469, BLACK}, {20, 469, (Rgba{255, 255, 255, 255})},
                            {320, 700, BACKGROUND}});
    });
    EXPECT_EQ(log.find("rendering passed the boundaries"), std::string::npos) << log;
}

TEST_F(InterpreterTest, TheBoundaryWarningIsLoggedOncePerTexture)
{
    create();
    std::string log = log_of([&] {
        // The same faulty source is drawn in three scenes, so a warning per scene or per sprite
        // would show up more than once in the log.
        for (int i = 0; i < 3; i++) {
            draw_screen([](threadstream *s) {
                draw_sprite_record sp = sprite("images/texels4x4.png", 0, 0, 40, 40);
                // Columns 2 to 5 are asked for, and the image has columns 0 to 3.
                sp.source_x = 2;
                sp.source_w = 4;
                draw_pass_write_sprite(s, &sp);
            });
        }
    });
    const std::string warning = "* WARNING: You are rendering passed the boundaries of =images/texels4x4.png=.";
    size_t first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from just after the first match finds a second copy if there is one.
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("{ w: 4, h: 4 }"), std::string::npos) << log;
    // Only x and w were set. The logged rectangle has y 0 and height 4, so the message shows the
    // source after the omitted height was filled in with the image's.
    EXPECT_NE(log.find("{ x: 2.000000, y: 0.000000, w: 4.000000, h: 4.000000 }"), std::string::npos) << log;
}

// Labels

TEST_F(InterpreterTest, LabelsDrawInsideTheirAnchoredBox)
{
    create();
    struct Case {
        const char *name;
        int alignment, vertical;
        // The box's left edge and its top, in native pixels, from the width
        // and the line height.
        int (*left)(int x, int w);
        int (*top)(int y, int h);
    };
    const Case cases[] = {
        {"left, bottom", 0, 0, [](int x, int) { return x; }, [](int y, int h) { return y - h; }},
        {"centre, centre", 1, 1, [](int x, int w) { return x - w / 2; }, [](int y, int h) { return y - h / 2; }},
        {"right, top", 2, 2, [](int x, int w) { return x - w; }, [](int y, int) { return y; }},
    };
    // Measures the text at 40 pixels, the size the labels use, so the expected boxes follow the
    // font instead of numbers written into the test.
    int w = 0, h = 0;
    fontatlas_calcstringrect(rc->default_font, "Hello", &w, &h, 40);
    ASSERT_GT(w, 40);
    ASSERT_GT(h, 30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img = draw_screen([&](threadstream *s) {
            draw_label_record l;
            draw_pass_label_defaults(&l);
            l.x = 600;
            l.y = 400;
            l.text = text("Hello");
            l.size_px = 40;
            l.alignment_enum = c.alignment;
            l.vertical_alignment_enum = c.vertical;
            draw_pass_write_label(s, &l);
        });
        // The anchor point is 600, 400, which is row 720 - 400 = 320. The case's functions turn it
        // into the left and top edge of the text box.
        int left = c.left(600, w), top = c.top(720 - 400, h);
        int inked = 0, stray = 0;
        // The scan goes 20 pixels beyond the box on each side, so text placed by the wrong
        // alignment counts as stray ink.
        for (int y = top - 20; y < top + h + 20; y++) {
            for (int x = left - 20; x < left + w + 20; x++) {
                // The label is dark on a background of 230, so a red value below 128 marks pixels
                // mostly covered by a glyph and skips faint edges.
                bool dark = img.at(x, y).r < 128;
                // A pixel of slack for rounding and antialiasing at the edges.
                bool in_box = x >= left - 1 && x <= left + w && y >= top - 1 && y <= top + h;
                if (dark && in_box) {
                    inked++;
                } else if (dark) {
                    stray++;
                }
            }
        }
        // Without a minimum amount of ink the test would pass for a label that draws nothing.
        EXPECT_GT(inked, 100);
        EXPECT_EQ(stray, 0);
    }
}

TEST_F(InterpreterTest, LabelColourAndSizeFromTheEnumeration)
{
    create();
    Image img = draw_screen([&](threadstream *s) {
        draw_label_record l;
        draw_pass_label_defaults(&l);
        l.x = 100;
        l.y = 700;
        l.text = text("MMMM");
        // size_enum 9: 2 * 9 + 22 = 40 pixels.
        l.size_enum = 9;
        l.r = 255;
        // Value 2 hangs the text below its y, so the label at y 700 begins at row 20, where the
        // scan below starts.
        l.vertical_alignment_enum = 2;
        draw_pass_write_label(s, &l);
        // Absent text draws nothing.
        l.text = {nullptr, 0};
        // The absent text is given a position of its own, so the scan of row 40 from x 560 to 799
        // sees nothing but that label.
        l.x = 600;
        draw_pass_write_label(s, &l);
    });
    int w = 0, h = 0;
    fontatlas_calcstringrect(rc->default_font, "MMMM", &w, &h, 40);
    int red = 0, other = 0;
    for (int y = 20; y < 20 + h; y++) {
        for (int x = 100; x < 100 + w; x++) {
            Rgba p = img.at(x, y);
            if (p == RED) {
                // A glyph edge mixes red with the background, which keeps the red channel between
                // 230 and 255. A pixel with little green and little red can therefore not come
                // from a red label.
                red++;
            } else if (p.g < 200 && !(p.r > 200)) {
                other++;
            }
        }
    }
    EXPECT_GT(red, 200);
    EXPECT_EQ(other, 0);
    for (int x = 560; x < 800; x++) {
        ASSERT_EQ(img.at(x, 40), BACKGROUND) << x;
    }
}

// Triangles

TEST_F(InterpreterTest, TrianglesFillTheirCornersAndIgnoreTheLastSpritesModes)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        // The white texture drawn additively and tinted red by a sprite ...
        draw_sprite_record sp = sprite("pixel", 600, 0, 10, 10);
        sp.g = 0;
        sp.b = 0;
        // Leaves the shared texture with a red tint and additive blending, the state that must not
        // reach the triangle.
        sp.blendmode_enum = 2;
        draw_pass_write_sprite(s, &sp);
        // ... then an opaque green triangle from the same texture.
        draw_triangle_record t;
        draw_pass_triangle_defaults(&t);
        t.x = 100;
        t.y = 100;
        t.x2 = 200;
        t.y2 = 100;
        t.x3 = 100;
        t.y3 = 200;
        // Each corner has its own colour. With red and blue at 0 in all three and the default
        // green kept, the whole triangle is pure green.
        t.r = t.r2 = t.r3 = 0;
        t.b = t.b2 = t.b3 = 0;
        draw_pass_write_triangle(s, &t);
    });
    const Rgba green = {0, 255, 0, 255};
    // The right angle is at column 100, row 620, and the long side runs from x 200 in row 620 up
    // to row 520. Points are inside while their distances from both short sides add up to less
    // than 100: 190, 615 gives 90 + 5, and 190, 530 gives 90 + 90.
    expect_pixels(img, {{110, 610, green}, {190, 615, green}, {105, 530, green}, {190, 530, BACKGROUND},
                        {95, 610, BACKGROUND}, {150, 625, BACKGROUND}});
}

TEST_F(InterpreterTest, TexturedTrianglesCountSourceCoordinatesFromTheBottom)
{
    create();
    Image img = draw_screen([](threadstream *s) {
        // A sprite from the same texture, tinted and additive, must not leak
        // its modes into the triangle.
        draw_sprite_record sp = sprite("images/texels4x4.png", 600, 0, 40, 40);
        sp.g = 0;
        sp.b = 0;
        sp.blendmode_enum = 2;
        draw_pass_write_sprite(s, &sp);
        draw_triangle_record t;
        draw_pass_triangle_defaults(&t);
        t.path = text("images/texels4x4.png");
        // A 40 x 40 right triangle over source (0, 0), (4, 0), (0, 4).
        t.x = 100;
        t.y = 100;
        t.x2 = 140;
        t.y2 = 100;
        t.x3 = 100;
        t.y3 = 140;
        t.source_x = 0;
        t.source_y = 0;
        t.source_x2 = 4;
        t.source_y2 = 0;
        t.source_x3 = 0;
        t.source_y3 = 4;
        draw_pass_write_triangle(s, &t);
    });
    // The software renderer spreads coordinates over w - 1 texels, so the
    // texture's last row and column barely show: compare corners instead.
    // The top corner shows the texture's top-left texel; the right-angle
    // corner lower rows (greener), the right corner later columns (redder).
    Rgba top = img.at(101, 584), corner = img.at(101, 618), right = img.at(136, 618);
    EXPECT_EQ(top, texel(0, 0));
    EXPECT_EQ(corner.r, texel(0, 0).r);
    // The right-angle corner has source y 0 and must show the lower half of the image, where green
    // is at least 10 + 60 * 2 = 130. If source y counted from the top, it would show green 10.
    EXPECT_GE(corner.g, texel(0, 2).g);
    EXPECT_GE(right.r, texel(2, 0).r);
    EXPECT_EQ(right.g, corner.g);
    EXPECT_EQ(img.at(135, 585), BACKGROUND);
}

// Render targets

TEST_F(InterpreterTest, ARenderTargetPassIsDrawnAsASprite)
{
    create();
    threadstream *s = scene();
    // The target pass has to come first, so that the texture named rt exists by the time the
    // screen pass draws it as a sprite.
    draw_pass_write_begin(s, 2, 1);
    target_pass(s, "rt", 100, 100, BLUE, 1);
    draw_rect_record r = solid(0, 0, 50, 50);
    draw_pass_write_solid(s, &r);
    draw_pass_write_end(s);
    screen_pass(s);
    draw_sprite_record sp = sprite("rt", 200, 200, 100, 100);
    draw_pass_write_sprite(s, &sp);
    draw_pass_write_end(s);
    draw_scene_stream(rc, s, 0, 0);

    texture_map_entry *e = lookup_texture_no_fallback(rc, "rt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->is_target, 1);
    EXPECT_EQ(e->width, 100);
    EXPECT_EQ(e->height, 100);
    // Without HD one unit of the target is one texel; the HD test of named targets expects 0.75
    // here.
    EXPECT_FLOAT_EQ(e->scale, 1.0f);
    Image target = read_texture(e->texture);
    // The target's own origin is its bottom left.
    expect_pixels(target, {{0, 99, RED}, {49, 50, RED}, {50, 50, BLUE}, {49, 49, BLUE}});

    Image img = read_texture(rc->screenshot_texture);
    // The sprite covers x 200..299, y 420..519; its red quarter lies bottom left.
    expect_pixels(img, {{200, 519, RED}, {249, 470, RED}, {250, 470, BLUE}, {249, 469, BLUE}, {299, 420, BLUE},
                        {300, 470, BACKGROUND}});
    // The screen is current again with the grid's origin.
    EXPECT_EQ(SDL_GetRenderTarget(rc->renderer), nullptr);
    // The target pass measured y from its own bottom edge, 100 rows down, so these values show
    // that the screen pass went back to the origin of the grid.
    EXPECT_EQ(rc->pass_origin_x, 0);
    EXPECT_EQ(rc->pass_origin_y, 720);
}

TEST_F(InterpreterTest, RenderTargetsAreClearedOnlyWhenAskedAndReusedAtTheSameSize)
{
    create();
    // Plays one scene that draws a red 10 x 20 solid at x into the target keep, w wide and with
    // the given clear flag, and returns the target's entry in the texture map.
    auto frame = [&](float x, int clear, int w) {
        threadstream *s = scene();
        draw_pass_write_begin(s, 1, 0);
        target_pass(s, "keep", w, 20, BLUE, clear);
        draw_rect_record r = solid(x, 0, 10, 20);
        draw_pass_write_solid(s, &r);
        draw_pass_write_end(s);
        draw_scene_stream(rc, s, 0, 0);
        return lookup_texture_no_fallback(rc, "keep");
    };
    // The entry is kept while later scenes replace the texture in it: the checks below read the
    // new width and texture through the same pointer.
    texture_map_entry *e = frame(0, 1, 40);
    SDL_Texture *first = e->texture;
    // Without clearing, the red solid at x 0 from the first scene is still there next to the new
    // one at x 20, with blue between them.
    frame(20, 0, 40);
    EXPECT_EQ(e->texture, first);
    Image img = read_texture(e->texture);
    expect_pixels(img, {{5, 10, RED}, {25, 10, RED}, {15, 10, BLUE}});
    frame(20, 1, 40);
    img = read_texture(e->texture);
    EXPECT_EQ(img.at(5, 10), BLUE);
    EXPECT_EQ(img.at(25, 10), RED);
    // Another size makes a new texture.
    frame(0, 1, 60);
    EXPECT_EQ(e->width, 60);
    // A size of zero makes no texture: the pass is read, not drawn.
    frame(0, 1, 0);
    EXPECT_EQ(e->texture, nullptr);
}

TEST_F(InterpreterTest, OlderScenesDrawOnlyRenderTargetsAndTheScreenshotPass)
{
    create();
    threadstream *s = scene();
    draw_pass_write_begin(s, 2, 0);
    target_pass(s, "older", 10, 10, RED, 1);
    draw_pass_write_end(s);
    screen_pass(s, BLUE);
    draw_pass_write_end(s);
    // Set by hand so that a change shows. Drawing a screen pass would set it to 0, as other tests
    // check, but the screen pass of an older scene has to leave it alone.
    rc->screen_not_cleared = 1;
    // The third argument marks the scene as an older one, whose picture a newer scene replaces.
    draw_scene_stream(rc, s, 1, 0);
    EXPECT_EQ(rc->screen_not_cleared, 1);
    texture_map_entry *e = lookup_texture_no_fallback(rc, "older");
    ASSERT_NE(e->texture, nullptr);
    EXPECT_EQ(read_texture(e->texture).at(5, 5), RED);
}

// Screenshots

TEST_F(InterpreterTest, ScreenshotsAreWrittenAsPngFilesOfTheScreenPass)
{
    create();
    threadstream *s = scene();
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s);
    draw_rect_record r = solid(10, 10, 20, 20);
    draw_pass_write_solid(s, &r);
    draw_pass_write_end(s);
    // After the path and its length come x, y, w and h, counted from the bottom left, then the
    // tolerance of the colour key, the key colour and the alpha that matching pixels get.
    renderstream_write_screenshot(s, "shots/a.png", 11, 0, 0, 100, 50, 0, 0, 0, 0, 255);
    // Colour key: the background (exactly) becomes transparent.
    renderstream_write_screenshot(s, "shots/keyed.png", 15, 0, 0, 100, 50, 0, 230, 230, 230, 0);
    // Partly outside the canvas: clipped, rows stay aligned.
    renderstream_write_screenshot(s, "shots/clipped.png", 17, 1200, 0, 200, 50, 0, 0, 0, 0, 255);
    // The screenshot commands follow the pass in the stream, so the screenshot texture is already
    // filled when they run.
    draw_scene_stream(rc, s, 0, 0);

    bool ok = false;
    Image a = read_png("shots/a.png", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(a.w, 100);
    ASSERT_EQ(a.h, 50);
    // Row 0 of the file is native row 670; the solid covers rows 20..39.
    expect_pixels(a, {{10, 20, RED}, {29, 39, RED}, {9, 20, BACKGROUND}, {10, 40, BACKGROUND}, {10, 19, BACKGROUND}});

    Image keyed = read_png("shots/keyed.png", &ok);
    ASSERT_TRUE(ok);
    // The key changes the alpha and leaves the colour: with tolerance 0 an exact match becomes
    // {230, 230, 230, 0}.
    EXPECT_EQ(keyed.at(0, 0), (Rgba{230, 230, 230, 0}));
    EXPECT_EQ(keyed.at(15, 30), RED);

    Image clipped = read_png("shots/clipped.png", &ok);
    ASSERT_TRUE(ok);
    // The region begins at x 1200, and 1280 - 1200 = 80 columns are left of the 200 asked for.
    EXPECT_EQ(clipped.w, 80);
    EXPECT_EQ(clipped.h, 50);
    EXPECT_EQ(clipped.at(79, 49), BACKGROUND);
}

TEST_F(InterpreterTest, AColourKeyWithANegativeToleranceSelectsNothing)
{
    create();
    threadstream *s = scene();
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s);
    draw_pass_write_end(s);
    // With a tolerance of -1 even a difference of 0 is too large, so the background keeps alpha
    // 255 although it is exactly the key colour.
    renderstream_write_screenshot(s, "n.png", 5, 0, 0, 10, 10, -1, 230, 230, 230, 0);
    draw_scene_stream(rc, s, 0, 0);
    bool ok = false;
    Image img = read_png("n.png", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(img.at(5, 5), BACKGROUND);
}

TEST_F(InterpreterTest, AScreenshotPassIsDrawnTwiceAndWithoutItNoFileIsWritten)
{
    create();
    // No screenshot flag yet: there is no screenshot texture, no file.
    threadstream *s = scene();
    draw_pass_write_begin(s, 1, 0);
    screen_pass(s, BLUE);
    draw_pass_write_end(s);
    renderstream_write_screenshot(s, "none.png", 8, 0, 0, 10, 10, 0, 0, 0, 0, 255);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_FALSE(path_exists(dir / "none.png"));
    // The texture is first made when a scene asks for it, so this half of the test has to run
    // before the one with the flag.
    EXPECT_EQ(rc->screenshot_texture, nullptr);

    // With the flag, the last pass goes into the texture and onto the screen.
    s = scene();
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s, BLUE);
    draw_pass_write_end(s);
    // Set by hand, so that the 0 expected after the scene proves that the pass reached the screen
    // and not just the texture.
    rc->screen_not_cleared = 1;
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_EQ(rc->screen_not_cleared, 0);
    EXPECT_EQ(rc->clear_b, 255);
    EXPECT_EQ(read_texture(rc->screenshot_texture).at(5, 5), BLUE);
}

// One-shot commands and framing

TEST_F(InterpreterTest, OneShotCommandsAreSkippedWhenASceneIsDrawnAgain)
{
    create();
    std::vector<Uint32> pixels(4, 0xFF00FF00);
    // Built without scene(), because this stream sets a grid of its own instead of the start-up
    // grid.
    threadstream *s = threadstream_allocate();
    streams.push_back(s);
    renderstream_write_header(s);
    renderstream_write_set_grid(s, 100, 360, -1);
    renderstream_write_upload_pixels(s, "up", 2, 2, 2, pixels.data(), 16);
    renderstream_write_show_cursor(s, 0);
    renderstream_write_set_window_title(s, "Again", 5);
    // Cursor and title get known values, so each check below shows what the stream did and not
    // what an earlier test left behind.
    SDL_ShowCursor(SDL_ENABLE);
    SDL_SetWindowTitle(rc->window, "before");

    // The last argument says that the scene is being drawn again. Grid and window title are state
    // and still apply; the upload and the cursor command are one-shot and are skipped.
    draw_scene_stream(rc, s, 0, 1);
    EXPECT_EQ(rc->grid_origin_x, 100);
    EXPECT_EQ(SDL_AtomicGet(&rc->grid_centred), 1);
    EXPECT_STREQ(SDL_GetWindowTitle(rc->window), "Again");
    EXPECT_EQ(lookup_texture_no_fallback(rc, "up")->texture, nullptr);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // Playing the stream moves its read position to the end, so it has to be rewound before it can
    // be played again.
    threadstream_rewind(s);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_NE(lookup_texture_no_fallback(rc, "up")->texture, nullptr);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // The cursor's visibility belongs to the whole process, so it is switched back on for the
    // tests that follow.
    SDL_ShowCursor(SDL_ENABLE);
}

TEST_F(InterpreterTest, AScreenshotInASceneDrawnAgainIsNotWrittenTwice)
{
    create();
    threadstream *s = scene();
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s);
    draw_pass_write_end(s);
    renderstream_write_screenshot(s, "once.png", 8, 0, 0, 10, 10, 0, 0, 0, 0, 255);
    draw_scene_stream(rc, s, 0, 0);
    ASSERT_TRUE(path_exists(dir / "once.png"));
    // With the first file deleted, a second write would make it reappear.
    remove_tree(dir / "once.png");
    threadstream_rewind(s);
    draw_scene_stream(rc, s, 0, 1);
    EXPECT_FALSE(path_exists(dir / "once.png"));
}

TEST_F(InterpreterTest, UploadedPixelsAreDrawnAndUnloadingDropsTheTexture)
{
    create();
    // 2 x 1: red then blue.
    const Uint32 pixels[2] = {0xFF0000FF, 0xFFFF0000};
    threadstream *s = scene();
    renderstream_write_upload_pixels(s, "px", 2, 2, 1, pixels, 8);
    // A buffer of the wrong size is ignored.
    renderstream_write_upload_pixels(s, "bad", 3, 2, 2, pixels, 8);
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s);
    // The 2 x 1 image is stretched to 20 x 10, so each pixel becomes a 10 x 10 block: red in x 0
    // to 9 and blue in x 10 to 19, rows 710 to 719.
    draw_sprite_record sp = sprite("px", 0, 0, 20, 10);
    draw_pass_write_sprite(s, &sp);
    draw_pass_write_end(s);
    draw_scene_stream(rc, s, 0, 0);
    Image img = read_texture(rc->screenshot_texture);
    EXPECT_EQ(img.at(5, 715), RED);
    EXPECT_EQ(img.at(15, 715), BLUE);
    // A 2 x 2 image needs 2 * 2 * 4 = 16 bytes, and this upload brought 8.
    EXPECT_EQ(lookup_texture_no_fallback(rc, "bad")->texture, nullptr);

    threadstream *u = scene();
    renderstream_write_unload_texture(u, "px", 2);
    draw_scene_stream(rc, u, 0, 0);
    texture_map_entry *e = lookup_texture_no_fallback(rc, "px");
    EXPECT_EQ(e->texture, nullptr);
    // Unloading drops the texture, but the entry stays in the map and still knows the width of the
    // image.
    EXPECT_EQ(e->width, 2);
}

TEST_F(InterpreterTest, AnUndefinedCommandStopsTheStream)
{
    create();
    SDL_SetWindowTitle(rc->window, "before");
    threadstream *s = scene();
    // The interpreter cannot know how many words belong to a command it does not recognise, so
    // nothing after it can be read reliably. The window title that follows must stay unset.
    threadstream_pack_int(s, 3);
    renderstream_write_set_window_title(s, "after", 5);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_STREQ(SDL_GetWindowTitle(rc->window), "before");
}

TEST_F(InterpreterTest, APassWithoutItsEndStopsAtTheEndOfTheData)
{
    create();
    SDL_SetWindowTitle(rc->window, "before");
    threadstream *s = scene();
    // Two passes are announced, but the data ends inside the first one, without an end mark.
    draw_pass_write_begin(s, 2, 0);
    target_pass(s, "cut", 10, 10, RED, 1);
    draw_rect_record r = solid(0, 0, 5, 5);
    draw_pass_write_solid(s, &r);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_TRUE(s->failed);
    // Even when the data runs out in the middle of a pass, the screen must be the current target
    // again; otherwise the next scene would draw into the leftover texture.
    EXPECT_EQ(SDL_GetRenderTarget(rc->renderer), nullptr);
    // A record cut short is not drawn.
    threadstream *t = scene();
    draw_pass_write_begin(t, 1, 0);
    target_pass(t, "short", 10, 10, BLUE, 1);
    // The word for a solid and a single float are there, but the rest of the record is not.
    threadstream_pack_int(t, DRAW_KIND_SOLID);
    threadstream_pack_float(t, 0);
    draw_scene_stream(rc, t, 0, 0);
    // The lower left pixel, 0, 9, is where a solid at the origin would land. Blue means that the
    // pass was cleared and the incomplete record was dropped.
    EXPECT_EQ(read_texture(lookup_texture_no_fallback(rc, "short")->texture).at(0, 9), BLUE);
    // Undefined kinds inside a pass are skipped word by word.
    threadstream *u = scene();
    draw_pass_write_begin(u, 1, 0);
    target_pass(u, "skip", 10, 10, BLUE, 1);
    // Unlike an undefined command between passes, an undefined kind inside one does not stop the
    // stream. The two stray words are stepped over, and the solid, the end of the pass and the
    // title command after them still take effect.
    threadstream_pack_int(u, 7);
    threadstream_pack_int(u, 0);
    draw_pass_write_solid(u, &r);
    draw_pass_write_end(u);
    renderstream_write_set_window_title(u, "after", 5);
    draw_scene_stream(rc, u, 0, 0);
    EXPECT_FALSE(u->failed);
    EXPECT_EQ(read_texture(lookup_texture_no_fallback(rc, "skip")->texture).at(0, 9), RED);
    EXPECT_STREQ(SDL_GetWindowTitle(rc->window), "after");
}

// The checks are that no round crashes or trips a sanitizer and that the screen is the current
// target after each one; the pixels are not compared.
TEST_F(InterpreterTest, ExtremeAndRandomPassDataNeverBreaksTheInterpreter)
{
    create();
    // Well-formed records with extreme values, stray words between them and
    // passes cut short, under the sanitizers; one-shot commands are skipped so
    // that a stray word never opens a URL or moves the window.
    uint32_t seed = 20261215;
    // A linear congruential generator with a fixed start value, so a failing round comes back in
    // the next run. The low 8 bits are dropped because they repeat after short periods, and the
    // remainders taken below would show it.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Includes not-a-number, the infinities and values such as 3e9 that are finite but do not fit
    // a 32-bit int, since those are the ones that make a careless conversion undefined.
    const float floats[] = {0, 1, -1, 0.5f, 37.25f, -640, 1280, 1e30f, -1e30f, NAN, INFINITY, 3e9f, -3e9f};
    const int32_t ints[] = {0, 1, 2, 3, 4, 5, 255, 256, -1, -255, 100, 200, 175, INT32_MAX, INT32_MIN};
    // rt is also the name of the render target, so a sprite may ask for the texture that is being
    // drawn into, or for one that has not been made yet.
    const char *const paths[] = {"images/texels4x4.png", "pixel", "rt", "", "images/missing.png", "empty"};
    auto f = [&] { return floats[next() % SDL_arraysize(floats)]; };
    auto i32 = [&] { return ints[next() % SDL_arraysize(ints)]; };
    auto path = [&] { return text(paths[next() % SDL_arraysize(paths)]); };
    // SDL 2.26's software triangle blitter reads outside image textures for
    // some magnified regions, whatever the engine does: triangles here use
    // the built-in one-colour textures, which are drawn without a texture.
    const char *const triangle_paths[] = {"pixel", "empty", "solid"};
    for (int round = 0; round < 300; round++) {
        threadstream *s = scene();
        int passes = 1 + (int)(next() % 3);
        draw_pass_write_begin(s, passes, (int32_t)(next() % 2));
        for (int p = 0; p < passes; p++) {
            if (next() % 3 == 0) {
                // Sizes run from -20 to 279, so zero and negative targets turn up as well.
                target_pass(s, "rt", (int)(next() % 300) - 20, (int)(next() % 300) - 20, {i32(), i32(), i32(), i32()},
                            i32());
            } else {
                screen_pass(s, {i32(), i32(), i32(), i32()}, i32(), i32());
            }
            int records = (int)(next() % 12);
            for (int r = 0; r < records; r++) {
                switch (next() % 7) {
                case 0:
                case 1: {
                    draw_rect_record rec = {f(), f(), 0, f(), f(), i32(), i32(), i32(), i32(), i32(), f(), f()};
                    (next() % 2 ? draw_pass_write_solid : draw_pass_write_border)(s, &rec);
                    break;
                }
                case 2: {
                    draw_sprite_record rec;
                    draw_pass_sprite_defaults(&rec);
                    rec.path = path();
                    float *fields[] = {&rec.x, &rec.y, &rec.w, &rec.h, &rec.angle, &rec.tile_x, &rec.tile_y,
                                       &rec.tile_w, &rec.tile_h, &rec.source_x, &rec.source_y, &rec.source_w,
                                       &rec.source_h, &rec.angle_anchor_x, &rec.anchor_x, &rec.anchor_y};
                    // About half of the fields keep their defaults, so that a good part of the
                    // sprites stays drawable and gets past the early checks.
                    for (float *v : fields) {
                        if (next() % 2) {
                            *v = f();
                        }
                    }
                    rec.r = i32();
                    rec.a = i32();
                    rec.blendmode_enum = i32();
                    rec.scale_enum = i32();
                    rec.scale_quality = i32();
                    rec.blendmode = next() % 2 ? -1 : i32();
                    draw_pass_write_sprite(s, &rec);
                    break;
                }
                case 3: {
                    draw_label_record rec;
                    draw_pass_label_defaults(&rec);
                    rec.x = f();
                    rec.y = f();
                    // The text mixes a valid two-byte character, a byte that never occurs in UTF-8
                    // and a four-byte sequence beyond the last code point. One label in four has
                    // no text at all.
                    rec.text = next() % 4 ? text("Ab\xC3\xA9\xFF\xF4\x90\x80\x80 z") : renderstream_text{nullptr, 0};
                    rec.size_enum = f();
                    rec.size_px = next() % 2 ? -1 : f();
                    rec.alignment_enum = i32();
                    rec.vertical_alignment_enum = i32();
                    rec.anchor_x_given = (int32_t)(next() % 2);
                    rec.anchor_x = f();
                    rec.blendmode = i32();
                    // Infinity is caught by these comparisons, but not-a-number compares false and
                    // so still reaches the label code.
                    if (rec.size_px > 300 || rec.size_enum > 150) {
                        // Huge glyphs are measured, never drawn; keep the run quick.
                        rec.size_px = 30;
                        rec.size_enum = 0;
                    }
                    draw_pass_write_label(s, &rec);
                    break;
                }
                case 4: {
                    draw_line_record rec = {f(), f(), 0, f(), f(), i32(), i32(), i32(), i32(), i32()};
                    draw_pass_write_line(s, &rec);
                    break;
                }
                case 5: {
                    draw_triangle_record rec;
                    draw_pass_triangle_defaults(&rec);
                    rec.x = f();
                    rec.y2 = f();
                    rec.x3 = f();
                    rec.path = text(triangle_paths[next() % SDL_arraysize(triangle_paths)]);
                    rec.source_x2 = f();
                    rec.source_y3 = f();
                    rec.blendmode_enum = i32();
                    rec.scale_enum = i32();
                    rec.a2 = i32();
                    draw_pass_write_triangle(s, &rec);
                    break;
                }
                default:
                    // A stray word: an undefined kind, skipped.
                    threadstream_pack_int(s, 6 + (int32_t)(next() % 3));
                    break;
                }
            }
            // About one pass in eight gets no end mark, so the interpreter reads on into the next
            // pass header or the title command as if it were records.
            if (next() % 8) {
                draw_pass_write_end(s);
            }
        }
        renderstream_write_set_window_title(s, "fuzz", 4);
        // The last argument is 1 in both plays, which is what keeps the one-shot commands from
        // running. Whether the scene counts as an older one is left to chance here, and the second
        // play draws it as the current one.
        draw_scene_stream(rc, s, (int)(next() % 2), 1);
        threadstream_rewind(s);
        draw_scene_stream(rc, s, 0, 1);
        ASSERT_EQ(SDL_GetRenderTarget(rc->renderer), nullptr) << "round " << round;
    }
}

TEST_F(InterpreterTest, BeforeAnyGridPrimitivesLandAtTheOriginWithoutSize)
{
    create();
    // Cleared by hand, and scene(false) writes no grid command, so the stream plays as if no grid
    // had ever been set.
    SDL_AtomicSet(&rc->grid_set, 0);
    threadstream *s = scene(false);
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s);
    draw_rect_record r = solid(10, 20, 50, 30);
    draw_pass_write_solid(s, &r);
    draw_pass_write_end(s);
    draw_scene_stream(rc, s, 0, 0);
    Image img = read_texture(rc->screenshot_texture);
    EXPECT_EQ(img.at(0, 0), BACKGROUND);
    // With a grid the solid would cover x 10 to 59 and rows 670 to 699, this point included.
    // Without one its rectangle is 0, 0, 0, 0, as in the mapping test above.
    EXPECT_EQ(img.at(20, 690), BACKGROUND);
}

// Runs of records from one texture: what one record sets on a texture
// (modulation, blend mode) never leaks into the next, and a texture made
// again between passes is looked up again.

TEST_F(InterpreterTest, EachSpriteOfARunFromOneTextureHasItsOwnModes)
{
    create();
    // A white texture of our own (triangles draw the built-in ones untextured).
    const Uint32 white_pixels[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    threadstream *upload = scene();
    renderstream_write_upload_pixels(upload, "w", 1, 2, 2, white_pixels, sizeof white_pixels);
    // The upload is played as a scene of its own, so the texture exists before the scene under
    // test begins.
    draw_scene_stream(rc, upload, 0, 0);
    ASSERT_NE(lookup_texture_no_fallback(rc, "w")->texture, nullptr);
    struct Step {
        // False: an opaque green triangle from the same texture.
        bool sprite;
        Rgba colour;
        int blend;
        // Worked out over the background: half-transparent green leaves 230 * 127 / 255 = 115 in
        // red and blue and gives 128 + 115, about 242, in green. Adding {0, 0, 20} gives 230 + 20
        // = 250 in blue.
        Rgba want;
        int tolerance;
    };
    const Rgba white = {255, 255, 255, 255};
    const Rgba green = {0, 255, 0, 255};
    // Over the background (230, 230, 230), each sprite 20 wide, left to right.
    const Step steps[] = {
        {true, RED, 1, RED, 0},
        {true, RED, 1, RED, 0},
        {true, white, 1, white, 0},
        // Half-transparent green lands halfway to the background.
        {true, {0, 255, 0, 128}, 1, {115, 242, 115, 255}, 2},
        {true, {0, 0, 20, 255}, 2, {230, 230, 250, 255}, 0},
        {true, {0, 0, 20, 255}, 2, {230, 230, 250, 255}, 0},
        // A triangle leaves the texture white, opaque and alpha-blended ...
        {false, green, 1, green, 0},
        // ... and a sprite after it asking for what the one before it had
        // still gets it.
        {true, {0, 0, 20, 255}, 2, {230, 230, 250, 255}, 0},
        {true, RED, 1, RED, 0},
        {false, green, 1, green, 0},
        {true, RED, 1, RED, 0},
        {true, {0, 0, 20, 255}, 1, {0, 0, 20, 255}, 0},
    };
    Image img = draw_screen([&](threadstream *s) {
        float x = 0;
        for (const Step &step : steps) {
            if (step.sprite) {
                draw_sprite_record sp = sprite("w", x, 0, 20, 20);
                sp.r = step.colour.r;
                sp.g = step.colour.g;
                sp.b = step.colour.b;
                sp.a = step.colour.a;
                sp.blendmode_enum = step.blend;
                draw_pass_write_sprite(s, &sp);
                // Only sprites move x on. The triangles are all drawn in one place, in rows well
                // above the sprites.
                x += 20;
                continue;
            }
            draw_triangle_record t;
            draw_pass_triangle_defaults(&t);
            t.path = text("w");
            // Together with the default corners this spans the whole 2 x 2 texture.
            t.source_x2 = 2;
            t.source_y3 = 2;
            t.x = 100;
            t.y = 100;
            t.x2 = 200;
            t.y2 = 100;
            t.x3 = 100;
            t.y3 = 200;
            t.r = t.r2 = t.r3 = 0;
            t.b = t.b2 = t.b3 = 0;
            draw_pass_write_triangle(s, &t);
        }
    });
    // The middle of the first sprite. The loop has to advance x exactly as the one that wrote the
    // records did, by 20 for a sprite and by 0 for a triangle.
    int x = 10;
    for (const Step &step : steps) {
        Rgba got = step.sprite ? img.at(x, 710) : img.at(110, 610);
        EXPECT_TRUE(near(got, step.want, step.tolerance))
            << "at " << (step.sprite ? x : 110) << ": " << got.r << ", " << got.g << ", " << got.b << ", " << got.a;
        x += step.sprite ? 20 : 0;
    }
}

TEST_F(InterpreterTest, SpritesTakingTurnsAmongMoreTexturesThanARunKeepsHaveTheirOwnColours)
{
    create();
    // Five uploaded white textures and the built-in one, each drawn twice,
    // in a different colour the second time.
    const char *const names[] = {"w1", "w2", "w3", "w4", "w5", "pixel"};
    const Rgba colours[] = {RED, BLUE, {0, 255, 0, 255}};
    const Uint32 white = 0xFFFFFFFF;
    threadstream *s = scene();
    for (const char *name : names) {
        // pixel is built in and must not be replaced by an upload.
        if (SDL_strcmp(name, "pixel") != 0) {
            renderstream_write_upload_pixels(s, name, strlen(name), 1, 1, &white, 4);
        }
    }
    draw_pass_write_begin(s, 1, 1);
    screen_pass(s);
    const int count = 12;
    for (int i = 0; i < count; i++) {
        // Six textures and three colours would give each texture the same colour in both rounds.
        // Adding i / 6 shifts the second round by one: w1 is RED for i = 0 and, with (6 + 1) % 3 =
        // 1, BLUE for i = 6.
        const Rgba &c = colours[(i + i / 6) % 3];
        draw_sprite_record sp = sprite(names[i % 6], (float)(20 * i), 0, 20, 20);
        sp.r = c.r;
        sp.g = c.g;
        sp.b = c.b;
        draw_pass_write_sprite(s, &sp);
    }
    draw_pass_write_end(s);
    ASSERT_FALSE(s->failed);
    draw_scene_stream(rc, s, 0, 0);
    Image img = read_texture(rc->screenshot_texture);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(img.at(20 * i + 10, 710), colours[(i + i / 6) % 3]) << "sprite " << i << " from " << names[i % 6];
    }
}

TEST_F(InterpreterTest, ARenderTargetMadeAgainByALaterPassIsDrawnAsItIsNow)
{
    create();
    threadstream *s = scene();
    draw_pass_write_begin(s, 4, 1);
    // "t" starts 10 x 10 and red, and a pass draws it into "u" ...
    target_pass(s, "t", 10, 10, RED, 1);
    draw_pass_write_end(s);
    target_pass(s, "u", 10, 10, BLUE, 1);
    // Draws t while it is still the first, red texture, so that u keeps a record of what t looked
    // like at that moment.
    draw_sprite_record into_u = sprite("t", 0, 0, 10, 10);
    draw_pass_write_sprite(s, &into_u);
    draw_pass_write_end(s);
    // ... then "t" is made again at 20 x 10, blue with a red left half.
    target_pass(s, "t", 20, 10, BLUE, 1);
    draw_rect_record half = solid(0, 0, 10, 10);
    draw_pass_write_solid(s, &half);
    draw_pass_write_end(s);
    screen_pass(s);
    // Doubles the size of t: its red columns 0 to 9 cover x 0 to 19 and the blue ones x 20 to 39.
    // If the first t were still in use, x 30 would be red.
    draw_sprite_record sp = sprite("t", 0, 0, 40, 20);
    draw_pass_write_sprite(s, &sp);
    draw_pass_write_end(s);
    ASSERT_FALSE(s->failed);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_EQ(lookup_texture_no_fallback(rc, "t")->width, 20);
    expect_pixels(read_texture(lookup_texture_no_fallback(rc, "u")->texture), {{5, 5, RED}});
    // The whole of the new "t": red on the left, blue on the right.
    expect_pixels(read_texture(rc->screenshot_texture), {{10, 710, RED}, {30, 710, BLUE}, {45, 710, BACKGROUND}});
}

TEST_F(InterpreterTest, AMissingImageIsLookedForAgainAtEachUse)
{
    create(1);
    std::string log = log_of([&] {
        Image img = draw_screen([](threadstream *s) {
            // The checker at one texel per pixel.
            draw_sprite_record sp = sprite("images/Missing Ship.png", 0, 0, 256, 256);
            draw_pass_write_sprite(s, &sp);
            // The second sprite starts at 300 while the first ends at 255, so x 280 lies in the
            // gap and shows the background.
            sp.x = 300;
            draw_pass_write_sprite(s, &sp);
        });
        // Both draw the checker's red frame.
        expect_pixels(img, {{0, 719, RED}, {300, 719, RED}, {280, 719, BACKGROUND}});
    });
    // Each use looks for the file again, but the advice on its name comes
    // once: two sprites in two passes warned four times, every tick.
    const std::string warning = "Consider renaming:\n    =images/Missing Ship.png=";
    int warnings = 0;
    // Continuing one character after each match counts each appearance of the warning in the log.
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) {
        warnings++;
    }
    EXPECT_EQ(warnings, 1) << log;
}

// Window commands and orientation

TEST_F(InterpreterTest, WindowCommandsResizeAndFlagTheResize)
{
    create();
    threadstream *s = scene();
    renderstream_write_set_window_size(s, 800, 450);
    draw_scene_stream(rc, s, 0, 0);
    int w = 0, h = 0;
    SDL_GetWindowSize(rc->window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 450);
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_resize_occurred), 1);

    // Reset so that the second check proves something about the scale command, and not about the
    // resize before it.
    SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    s = scene();
    // 0.6 snaps down to 0.5, which at 16:9 is 640 x 360.
    renderstream_write_set_window_scale(s, 0.6f, 16, 9);
    draw_scene_stream(rc, s, 0, 0);
    SDL_GetWindowSize(rc->window, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_resize_occurred), 1);

    // An aspect width of 0 is ignored.
    SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    s = scene();
    renderstream_write_set_window_scale(s, 1.0f, 0, 9);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_resize_occurred), 0);
}

TEST_F(InterpreterTest, TogglingOrientationSwapsTheBaseSize)
{
    create();
    threadstream *s = scene();
    renderstream_write_command(s, RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE);
    draw_scene_stream(rc, s, 0, 0);
    // The function returns a copy that the caller has to release with SDL_free.
    char *current = cvar_string_copy(&cvar_game_metadata_orientation_current);
    EXPECT_STREQ(current, "portrait");
    SDL_free(current);
    EXPECT_EQ(rc->landscape, 0);
    EXPECT_EQ(rc->base_w, 720);
    EXPECT_EQ(rc->base_h, 1280);
    EXPECT_EQ(rc->logical_h, 1280);
    EXPECT_EQ(cvar_islocked("game_metadata.orientation_current"), 1);
    // Played again as a new scene, so the toggle runs a second time and swaps the base size back.
    threadstream_rewind(s);
    draw_scene_stream(rc, s, 0, 0);
    EXPECT_EQ(rc->base_w, 1280);
}

TEST_F(InterpreterTest, ConfigurationCommandsSetTheirMetadata)
{
    create();
    threadstream *s = scene();
    renderstream_write_set_scale_quality(s, 2);
    renderstream_write_set_hd_max_scale(s, 150);
    // A toggle, so the 0 expected below depends on the letterbox being on by default, which an HD
    // test asserts.
    renderstream_write_command(s, RENDERSTREAM_TOGGLE_HD_LETTERBOX);
    // 7 is not a valid mode: the command is ignored, and the log says so.
    renderstream_write_set_mouse_grab(s, 7);
    std::string log = log_of([&] { draw_scene_stream(rc, s, 0, 0); });
    EXPECT_EQ(cvar_game_metadata_scale_quality.load(), 2);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY), "2");
    EXPECT_EQ(cvar_game_metadata_hd_max_scale.load(), 150);
    EXPECT_EQ(cvar_game_metadata_hd_letterbox.load(), 0);
    EXPECT_NE(log.find("App tried to set an invalid mouse grab value of 7, ignoring"), std::string::npos) << log;
}

// HD: the screen itself, one unit per output pixel.

class InterpreterHdTest : public InterpreterTest {
protected:
    void create_hd()
    {
        // Forced before create(), so that the render context is set up with HD already on.
        force("game_metadata.hd", "true");
        create();
        // 1060 x 540 holds the canvas at 0.75 with 50-pixel bars at the sides.
        SDL_SetWindowSize(rc->window, 1060, 540);
        // Computes the native size, the scale and the bars from the new window size: 540 / 720 =
        // 0.75, 1280 * 0.75 = 960, and (1060 - 960) / 2 = 50.
        render_context_update_sizes(rc);
        ASSERT_EQ(rc->native_w, 1060);
        ASSERT_EQ(rc->letterbox_x, 50);
        ASSERT_EQ(rc->letterbox_y, 0);
        ASSERT_FLOAT_EQ(rc->hd_scale, 0.75f);
    }
};

TEST_F(InterpreterHdTest, TheScreenIsLetterboxedAndSolidsScale)
{
    create_hd();
    threadstream *s = scene();
    // No screenshot flag: the test reads the screen itself, because the bars are drawn there.
    draw_pass_write_begin(s, 1, 0);
    screen_pass(s, BLUE);
    draw_rect_record r = solid(0, 0, 100, 40);
    draw_pass_write_solid(s, &r);
    draw_pass_write_end(s);
    draw_scene_stream(rc, s, 0, 0);
    Image img = read_screen();
    ASSERT_EQ(img.w, 1060);
    // Bars at x 0..49 and 1010..1059; the canvas in between.
    expect_pixels(img, {{0, 100, BLACK}, {49, 100, BLACK}, {50, 100, BLUE}, {1009, 100, BLUE}, {1010, 100, BLACK}});
    // The solid: 75 x 30 pixels at the canvas's bottom left.
    expect_pixels(img, {{50, 539, RED}, {124, 510, RED}, {125, 520, BLUE}, {60, 509, BLUE}});
}

TEST_F(InterpreterHdTest, AnEmptyBarDrawsNothingOverTheCanvasEdge)
{
    force("game_metadata.hd", "true");
    create();
    ASSERT_EQ(cvar_game_metadata_hd_letterbox.load(), 1);
    // Side bars leave no bar at the top; top and bottom bars leave none at the sides.
    struct Case {
        // In the 960 x 640 window the width decides the scale, 960 / 1280 = 0.75. The canvas is
        // then 540 high and leaves bars of 50 rows, so it covers rows 50 to 589.
        int w, h;
        std::vector<Pixel> pixels;
    };
    const Case cases[] = {
        {1060, 540, {{500, 0, BLUE}, {500, 539, BLUE}, {50, 0, BLUE}, {1009, 0, BLUE}, {49, 0, BLACK}}},
        {960, 640, {{0, 100, BLUE}, {959, 100, BLUE}, {0, 50, BLUE}, {0, 589, BLUE}, {0, 49, BLACK}, {0, 590, BLACK}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        SDL_SetWindowSize(rc->window, c.w, c.h);
        render_context_update_sizes(rc);
        threadstream *s = scene();
        draw_pass_write_begin(s, 1, 0);
        screen_pass(s, BLUE);
        draw_pass_write_end(s);
        draw_scene_stream(rc, s, 0, 0);
        Image img = read_screen();
        ASSERT_EQ(img.w, c.w);
        for (const Pixel &p : c.pixels) {
            EXPECT_EQ(img.at(p.x, p.y), p.want) << "at " << p.x << ", " << p.y;
        }
    }
}

TEST_F(InterpreterHdTest, TheScreenshotTextureFollowsTheNativeSize)
{
    create_hd();
    auto shot = [&] {
        threadstream *s = scene();
        draw_pass_write_begin(s, 1, 1);
        screen_pass(s, BLUE);
        draw_pass_write_end(s);
        // The region is given in units of the game, 1280 x 720, while the file has the pixels that
        // region covers on the native canvas.
        renderstream_write_screenshot(s, "hd.png", 6, 0, 0, 1280, 720, 0, 0, 0, 0, 255);
        draw_scene_stream(rc, s, 0, 0);
    };
    shot();
    bool ok = false;
    Image png = read_png("hd.png", &ok);
    ASSERT_TRUE(ok);
    // The canvas at 0.75 without the bars: 960 x 540 pixels.
    EXPECT_EQ(png.w, 960);
    EXPECT_EQ(png.h, 540);
    EXPECT_EQ(png.at(0, 0), BLUE);
    // 800 x 450 fits the canvas exactly at 0.625, so there are no bars, and texture and file have
    // the same size.
    SDL_SetWindowSize(rc->window, 800, 450);
    render_context_update_sizes(rc);
    shot();
    int w = 0, h = 0;
    SDL_QueryTexture(rc->screenshot_texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 450);
    png = read_png("hd.png", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(png.w, 800);
    EXPECT_EQ(png.h, 450);
}

TEST_F(InterpreterHdTest, AnUndefinedCommandLeavesTheBarsUndrawn)
{
    create_hd();
    // Paints the whole screen blue first, so a pixel in the bar area tells whether the bars were
    // drawn afterwards.
    SDL_SetRenderDrawColor(rc->renderer, 0, 0, 255, 255);
    SDL_RenderClear(rc->renderer);
    threadstream *s = scene();
    threadstream_pack_int(s, 99);
    draw_scene_stream(rc, s, 0, 0);
    // 5, 5 lies in the left bar, which covers x 0 to 49. The undefined command ended the scene
    // before the step that draws the bars.
    EXPECT_EQ(read_screen().at(5, 5), BLUE);
    // A normal end draws them.
    threadstream *t = scene();
    draw_scene_stream(rc, t, 0, 0);
    EXPECT_EQ(read_screen().at(5, 5), BLACK);
}

TEST_F(InterpreterHdTest, NamedTargetsAreMadeAtTheHdScaleWithoutTheLetterbox)
{
    create_hd();
    threadstream *s = scene();
    draw_pass_write_begin(s, 1, 0);
    target_pass(s, "hd", 100, 50, BLUE, 1);
    draw_rect_record r = solid(0, 0, 50, 50);
    draw_pass_write_solid(s, &r);
    draw_pass_write_end(s);
    draw_scene_stream(rc, s, 0, 0);
    texture_map_entry *e = lookup_texture_no_fallback(rc, "hd");
    ASSERT_NE(e->texture, nullptr);
    // trunc(0.75 * 100) x trunc(0.75 * 50).
    EXPECT_EQ(e->width, 75);
    EXPECT_EQ(e->height, 37);
    EXPECT_FLOAT_EQ(e->scale, 0.75f);
    Image img = read_texture(e->texture);
    // The solid is 50 * 0.75 = 37.5 pixels wide, so column 36 is surely red and column 40 surely
    // blue; the column where it ends is left unchecked. Column 0 is red, so no letterbox offset
    // was added.
    expect_pixels(img, {{0, 0, RED}, {36, 36, RED}, {40, 20, BLUE}});
}

} // namespace

// End to end: a fixture game run headless, its screenshots decoded.

namespace {

TEST(InterpreterEndToEnd, AnEmptyGameIsItsDefaultBackground)
{
    Install install("empty_screenshot");
    GameRun run = install.run({"empty_screenshot"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    Png png;
    ASSERT_TRUE(decode_png(install.path("empty_screenshot/empty.png"), &png));
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Samples each seventh pixel both ways. That grid misses the bottom right corner, which is
    // checked on its own below.
    for (unsigned y = 0; y < png.h; y += 7) {
        for (unsigned x = 0; x < png.w; x += 7) {
            ASSERT_EQ(png.at(x, y), BACKGROUND) << x << ", " << y;
        }
    }
    EXPECT_EQ(png.at(1279, 719), BACKGROUND);
}

TEST(InterpreterEndToEnd, ScreenshotsOnTicksTenToTwentyShowEveryPrimitive)
{
    Install install("screenshots");
    GameRun run = install.run({"screenshots"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The game writes one file per tick from 10 to 20. Looking for the neighbours 9 and 21 catches
    // a command that runs one tick early or late, or that keeps repeating.
    EXPECT_FALSE(path_exists(install.path("screenshots/shots/tick_9.png")));
    EXPECT_FALSE(path_exists(install.path("screenshots/shots/tick_21.png")));
    for (int n = 10; n <= 20; n++) {
        SCOPED_TRACE(n);
        Png png;
        ASSERT_TRUE(decode_png(install.path("screenshots/shots/tick_" + std::to_string(n) + ".png"), &png));
        ASSERT_EQ(png.w, 1280u);
        ASSERT_EQ(png.h, 720u);
        EXPECT_EQ(png.at(5, 5), BACKGROUND);
        EXPECT_EQ(png.at(640, 100), BACKGROUND);
        // The solid: x 10..59, rows 670..699, and no further.
        expect_pixels(png, {{10, 670, RED}, {59, 699, RED}, {9, 685, BACKGROUND}, {60, 685, BACKGROUND},
                            {35, 669, BACKGROUND}, {35, 700, BACKGROUND}});
        // The border's left edge, one pixel wide.
        EXPECT_EQ(png.at(100, 600), BLUE);
        EXPECT_EQ(png.at(101, 600), BACKGROUND);
        // The line at row 620.
        EXPECT_EQ(png.at(350, 620), (Rgba{0, 128, 0, 255}));
        EXPECT_EQ(png.at(350, 619), BACKGROUND);
        // The sprite's top-left and bottom-right texels.
        EXPECT_EQ(png.at(505, 585), texel(0, 0));
        // The sprite's texels are blocks of 10 pixels, and the two points are the centres of the
        // first block and the last.
        EXPECT_EQ(png.at(535, 615), texel(3, 3));
        // The triangle.
        EXPECT_EQ(png.at(710, 610), (Rgba{0, 255, 0, 255}));
        EXPECT_EQ(png.at(790, 530), BACKGROUND);
        // The label hangs from y 400 (row 320): vertical alignment 2 is the top.
        int ink = 0;
        for (unsigned y = 318; y < 372; y++) {
            for (unsigned x = 898; x < 1000; x++) {
                // The comparison adds 1 for each dark pixel. The area is a little larger than the
                // text needs, and the limit of 50 just asks for a readable amount of ink.
                ink += png.at(x, y).r < 100;
            }
        }
        EXPECT_GT(ink, 50);
    }
}

// Screenshots are always 8-bit RGBA PNGs, even of a region with one colour,
// which an encoder left to choose would write as a 1-bit palette.
TEST(InterpreterEndToEnd, ScreenshotsAreEightBitRgbaPngs)
{
    Install install("screenshots");
    GameRun run = install.run({"screenshots"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char *name : {"tick_10.png", "red_region.png"}) {
        SCOPED_TRACE(name);
        std::string file = read_file(install.path(std::string("screenshots/shots/") + name));
        // The checks below read bytes 24 and 25, so a shorter file has to stop the test here.
        ASSERT_GT(file.size(), 26u);
        // IHDR follows the 8-byte signature and its own length and type:
        // width, height, then bit depth at byte 24 and colour type at 25.
        EXPECT_EQ(file.substr(12, 4), "IHDR");
        EXPECT_EQ((int)(unsigned char)file[24], 8);
        // In the PNG format colour type 6 is red, green and blue with alpha; a palette would be
        // type 3.
        EXPECT_EQ((int)(unsigned char)file[25], 6);
    }
    Png png;
    ASSERT_TRUE(decode_png(install.path("screenshots/shots/red_region.png"), &png));
    EXPECT_EQ(png.w, 10u);
    EXPECT_EQ(png.at(0, 0), RED);
    EXPECT_EQ(png.at(9, 9), RED);
}

} // namespace
