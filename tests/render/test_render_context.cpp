// Render context: the renderer cvars, creation under the dummy video driver
// (a 1024 x 768 display) in landscape and portrait with HD off and on, the
// built-in textures read back through a render target, the HD size
// arithmetic as a table, deletion of a context that still holds streams,
// and the start-up log lines.

#include "base/log.h"
#include "base/metadata.h"
#include "devtools/httpserver_cvars.h"
#include "render/render_context.h"
#include "support/engine_text.h"
#include "support/render_fixture.h"

#include <gtest/gtest.h>
#include <physfs.h>
#include <SDL.h>

#include <string>
#include <vector>

namespace {

// Checks what render_context_new sets up and what render_context_delete gives back, with the
// context held in the fixture's rc. A test first forces metadata or sets cvars and then calls
// create(), because these are read while the window and renderer are built; create() also stores
// the log text that later assertions search. Pixel checks go through read_back(), which draws a
// texture onto a temporary target and returns its words. The RenderHdSizes tests need no context:
// they pass plain numbers to render_context_compute_hd_sizes and compare the struct it returns.
class RenderContextTest : public RenderFixture {
protected:
    RenderContextTest() : RenderFixture(RenderMounts::DIST_ONLY, false) {}
    // Creates the context, keeping what creation logged in `log`.
    void create(int dev_mode = 1, int a11y = 0)
    {
        log = log_of([&] { rc = render_context_new(dev_mode, a11y); });
        // ASSERT_NE compiles only in a function returning void, so create() hands the context over
        // through rc instead of returning it. read_back() returns a value and has to use EXPECT
        // with an early return.
        ASSERT_NE(rc, nullptr) << SDL_GetError();
    }
    // Copies `texture` onto a cleared target of w x h (no blending, so alpha
    // is kept) and reads the target back as ABGR8888 words.
    std::vector<Uint32> read_back(SDL_Texture *texture, int w, int h)
    {
        SDL_Renderer *r = rc->renderer;
        SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
        EXPECT_NE(target, nullptr) << SDL_GetError();
        // The fill value differs from every pixel the tests expect, so a read that writes nothing
        // shows up as wrong pixels.
        std::vector<Uint32> pixels((size_t)w * h, 0x12345678);
        if (!target) {
            return pixels;
        }
        SDL_BlendMode mode;
        // The blend mode belongs to the texture, not to the copy, so it is saved here and put back
        // once the pixels have been read.
        SDL_GetTextureBlendMode(texture, &mode);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        SDL_SetRenderTarget(r, target);
        // In ABGR8888 this clear colour reads back as 0x04030201, which no test expects, so pixels
        // that the copy missed stand out.
        SDL_SetRenderDrawColor(r, 1, 2, 3, 4);
        SDL_RenderClear(r);
        // One rectangle serves as source and destination, so nothing is scaled and each texel
        // lands on the pixel with its own coordinates.
        SDL_Rect dst = {0, 0, w, h};
        EXPECT_EQ(SDL_RenderCopy(r, texture, &dst, &dst), 0) << SDL_GetError();
        // SDL reads from the current target, so this must come before the target is reset. A pitch
        // of w * 4 bytes packs the rows without gaps, which puts pixel x,y at index y * w + x.
        EXPECT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), w * 4), 0)
            << SDL_GetError();
        SDL_SetRenderTarget(r, nullptr);
        SDL_SetTextureBlendMode(texture, mode);
        SDL_DestroyTexture(target);
        return pixels;
    }
    std::string log;
};

// Configuration

struct CvarInfo {
    // Held as std::string copies, so a record stays valid after the hook returns, whatever becomes
    // of the pointers passed to it.
    std::string name;
    std::string description;
    int type;
};

// userdata is the caller's vector. Each call appends one record, so the vector keeps the order in
// which the cvars were reported.
void collect(void *userdata, const char *name, const char *description, int type)
{
    static_cast<std::vector<CvarInfo> *>(userdata)->push_back({name, description, type});
}

TEST_F(RenderContextTest, RegistersTheRendererCvarsInOrderWithTheirDefaultsAndDescriptions)
{
    struct Expected {
        const char *name;
        int type;
        uint32_t value;
        const char *description;
    };
    // The rows stand in order of registration and the comparison below depends on it: a cvar
    // registered between two of these would shift the reports that follow it.
    const Expected expected[] = {
        {"renderer.fullscreen", CVAR_TYPE_BOOL, 0, "True if we should use the whole display"},
        {"renderer.borderless", CVAR_TYPE_BOOL, 0, "True if non-fullscreen windows should be borderless"},
        {"renderer.start_headless", CVAR_TYPE_BOOL, 0, "True if we shouldn't show a window at startup"},
        {"renderer.vsync", CVAR_TYPE_BOOL, 1, "True if we should sync-to-vblank when presenting"},
        {"renderer.background_sleep", CVAR_TYPE_UINT, 50,
         "Milliseconds to sleep per frame when in the background (zero to disable)"},
        {"webserver.port", CVAR_TYPE_UINT, 9001, "Default port the webserver will listen on if enabled"},
        {"webserver.enabled", CVAR_TYPE_BOOL, 0, "If True, the web server will be started in dev mode."},
        {"webserver.remote_clients", CVAR_TYPE_BOOL, 0,
         "If True, the web server will respond to http requests other than local host."},
        {"webserver.head_timeout_ms", CVAR_TYPE_UINT, 10000,
         "Milliseconds a connection has to send its whole request head before it is dropped"},
    };
    const size_t n = sizeof expected / sizeof expected[0];
    // The hook reports every cvar newest first: the renderer's are the last
    // ones registered, so the first ones reported, reversed.
    std::vector<CvarInfo> seen;
    // Installing the hook reports the cvars that already exist, so `seen` is filled when this call
    // returns. The hook is then cleared at once, because it would otherwise keep a pointer to a
    // local vector.
    cvar_install_hook(collect, &seen);
    cvar_install_hook(nullptr, nullptr);
    // Other cvars may have been registered earlier, so only a minimum is required. Without it the
    // loop could index past the end of `seen`.
    ASSERT_GE(seen.size(), n);
    for (size_t i = 0; i < n; i++) {
        // With nine rows, seen[0] is compared with expected[8], webserver.head_timeout_ms, and
        // seen[8] with expected[0], renderer.fullscreen.
        const Expected &e = expected[n - 1 - i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(seen[i].name, e.name);
        EXPECT_EQ(seen[i].description, e.description);
        EXPECT_EQ(seen[i].type, e.type);
        cvar_value v;
        ASSERT_EQ(cvar_get(e.name, &v), 1);
        EXPECT_EQ(v.type, e.type);
        // A uint cvar is read from v.u and a bool from v.i; the cast gives both branches the type
        // of the table's value.
        EXPECT_EQ(e.type == CVAR_TYPE_UINT ? v.u : (uint32_t)v.i, e.value);
        // The text filled in by cvar_get is the caller's to release, so it is freed on each pass.
        SDL_free(v.text);
    }
    // These variables are read directly instead of by name, so they are checked besides the values
    // that cvar_get returns.
    EXPECT_EQ(cvar_renderer_vsync.load(), 1);
    EXPECT_EQ(cvar_renderer_background_sleep.load(), 50u);
    EXPECT_EQ(cvar_webserver_port.load(), 9001u);
}

// Creation

TEST_F(RenderContextTest, LandscapeWindowIsShrunkToTheDisplayWithTheBaseCanvasKept)
{
    create(1, 1);
    int w = 0, h = 0;
    SDL_GetWindowSize(rc->window, &w, &h);
    // The width is the tighter limit: 1024 / 1280 = 0.8, and 720 x 0.8 = 576, which fits the
    // display's 768 rows.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(rc->base_w, 1280);
    EXPECT_EQ(rc->base_h, 720);
    EXPECT_EQ(rc->landscape, 1);
    EXPECT_EQ(rc->logical_w, 1280);
    EXPECT_EQ(rc->logical_h, 720);
    int lw = 0, lh = 0;
    // With HD off SDL scales a 1280 x 720 logical canvas into the smaller window, so drawing keeps
    // base coordinates.
    SDL_RenderGetLogicalSize(rc->renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);
    EXPECT_EQ(rc->window_id, SDL_GetWindowID(rc->window));
    EXPECT_EQ(SDL_AtomicGet(&rc->tick_count), -1);
    EXPECT_EQ(SDL_AtomicGet(&rc->global_tick_count), -1);
    EXPECT_EQ(rc->drawn_global_tick, -1);
    EXPECT_EQ(SDL_AtomicGet(&rc->keyboard_focus), 1);
    EXPECT_EQ(SDL_AtomicGet(&rc->mouse_focus), 1);
    EXPECT_EQ(SDL_AtomicGet(&rc->grid_set), 0);
    EXPECT_EQ(SDL_AtomicGet(&rc->sizes_changed), 1);
    EXPECT_EQ(rc->dev_mode, 1);
    EXPECT_EQ(rc->a11y_enabled, 1);
    EXPECT_GE(rc->a11y_event_type, (Uint32)SDL_USEREVENT);
    // SDL_RegisterEvents returns (Uint32)-1 when no event types are left. That value would pass
    // the >= check above, so it is excluded separately.
    EXPECT_NE(rc->a11y_event_type, (Uint32)-1);
    // The two types after the accessibility one are taken too.
    EXPECT_EQ(SDL_RegisterEvents(1), rc->a11y_event_type + 3);
    EXPECT_NE(rc->scene_queue, nullptr);
    EXPECT_NE(rc->event_queue, nullptr);
    EXPECT_NE(rc->scene_queue, rc->event_queue);
    EXPECT_EQ(rc->last_scene, nullptr);
    EXPECT_EQ(rc->screenshot_texture, nullptr);
    // The start_headless and borderless cvars are off by default, so the window is shown and keeps
    // its border.
    Uint32 flags = SDL_GetWindowFlags(rc->window);
    EXPECT_FALSE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_FALSE(flags & SDL_WINDOW_BORDERLESS);
}

TEST_F(RenderContextTest, HdOffKeepsEverySizeAtTheBaseAndTheScalesAtOne)
{
    create();
    // The native and window sizes recorded here are those of the base canvas, although the real
    // window was shrunk to 1024 x 576.
    EXPECT_EQ(rc->native_w, 1280);
    EXPECT_EQ(rc->native_h, 720);
    EXPECT_EQ(rc->window_w, 1280);
    EXPECT_EQ(rc->window_h, 720);
    EXPECT_EQ(rc->letterbox_x, 0);
    EXPECT_EQ(rc->letterbox_y, 0);
    EXPECT_EQ(rc->hd_scale, 1.0f);
    EXPECT_EQ(rc->unsnapped_scale, 1.0f);
    EXPECT_EQ(rc->pixel_density, 1.0f);
    EXPECT_EQ(rc->scale_percent, 100);
    // Creation leaves this flag at 1, so it is cleared by hand. Only then does the check show that
    // render_context_update_sizes raises it, even when the sizes come out the same.
    SDL_AtomicSet(&rc->sizes_changed, 0);
    render_context_update_sizes(rc);
    EXPECT_EQ(SDL_AtomicGet(&rc->sizes_changed), 1);
}

TEST_F(RenderContextTest, PortraitWindowIsShrunkToTheDisplayHeight)
{
    force("game_metadata.orientation_current", "portrait");
    create();
    int w = 0, h = 0;
    SDL_GetWindowSize(rc->window, &w, &h);
    // Here the height is the limit: 768 / 1280 = 0.6, and 720 x 0.6 = 432.
    EXPECT_EQ(w, 432);
    EXPECT_EQ(h, 768);
    EXPECT_EQ(rc->base_w, 720);
    EXPECT_EQ(rc->base_h, 1280);
    EXPECT_EQ(rc->landscape, 0);
    EXPECT_EQ(rc->logical_w, 720);
    EXPECT_EQ(rc->logical_h, 1280);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(rc->renderer, &lw, &lh);
    EXPECT_EQ(lw, 720);
    EXPECT_EQ(lh, 1280);
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), "Portrait");
}

TEST_F(RenderContextTest, OrientationHintFollowsBothOrientationsAndTheStartingOne)
{
    struct Case {
        const char *current, *both, *on_startup, *hint;
    };
    // With orientation_both false the hint holds one orientation; with true the starting one comes
    // first and the other follows. Landscape counts as its two rotations, so the hint has one, two
    // or three names. The current and startup values agree in each row.
    const Case cases[] = {
        {"landscape", "false", "landscape", "LandscapeRight,LandscapeLeft"},
        {"portrait", "false", "portrait", "Portrait"},
        {"portrait", "true", "portrait", "Portrait,LandscapeRight,LandscapeLeft"},
        {"landscape", "true", "landscape", "LandscapeRight,LandscapeLeft,Portrait"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        force("game_metadata.orientation_current", c.current);
        force("game_metadata.orientation_both", c.both);
        force("game_metadata.orientation_on_startup", c.on_startup);
        // The context of the previous pass must go before create() overwrites rc. A null argument
        // is accepted, as the deletion test below checks.
        render_context_delete(rc);
        create();
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_ORIENTATIONS), c.hint);
    }
}

TEST_F(RenderContextTest, StartHeadlessLeavesTheWindowHiddenAndBorderlessIsApplied)
{
    // All three cvars are set before create(), since the window's flags are fixed from them when
    // it is made.
    ASSERT_EQ(cvar_set("renderer.start_headless", "true"), 1);
    ASSERT_EQ(cvar_set("renderer.borderless", "true"), 1);
    ASSERT_EQ(cvar_set("renderer.vsync", "false"), 1);
    create();
    Uint32 flags = SDL_GetWindowFlags(rc->window);
    EXPECT_TRUE(flags & SDL_WINDOW_HIDDEN);
    EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_FALSE(flags & SDL_WINDOW_ALLOW_HIGHDPI);
}

TEST_F(RenderContextTest, HdOnLetterboxesTheCanvasInTheWindowLandscape)
{
    force("game_metadata.hd", "true");
    create();
    // 1024 x 576 output: e = 0.8, not snapped with hd_max_scale 0.
    EXPECT_EQ(rc->native_w, 1024);
    EXPECT_EQ(rc->native_h, 576);
    EXPECT_EQ(rc->window_w, 1024);
    EXPECT_EQ(rc->window_h, 576);
    EXPECT_EQ(rc->logical_w, 1280);
    EXPECT_EQ(rc->logical_h, 720);
    EXPECT_FLOAT_EQ(rc->hd_scale, 0.8f);
    EXPECT_FLOAT_EQ(rc->unsnapped_scale, 0.8f);
    EXPECT_FLOAT_EQ(rc->pixel_density, 1.0f);
    // scale_percent is a step that starts at 100, so a scale of 0.8 does not give 80.
    EXPECT_EQ(rc->scale_percent, 100);
    // Both axes give the same ratio (1024 / 1280 and 576 / 720 are 0.8), so the scaled canvas
    // fills the output and leaves no bars.
    EXPECT_EQ(rc->letterbox_x, 0);
    EXPECT_EQ(rc->letterbox_y, 0);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(rc->renderer, &lw, &lh);
    // With HD on the logical size is that of the output, so SDL adds no scaling of its own; with
    // HD off it would be 1280 x 720.
    EXPECT_EQ(lw, 1024);
    EXPECT_EQ(lh, 576);
    EXPECT_NE(log.find("[Render] HD: yes"), std::string::npos) << log;
    EXPECT_NE(log.find("[Render] Native render size: 1024x576"), std::string::npos) << log;
}

TEST_F(RenderContextTest, HdOnWithMaxScaleSnapsAndCentresThePortraitCanvas)
{
    force("game_metadata.hd", "true");
    // A non-zero maximum turns snapping on. The cap itself, 100 percent or a scale of 1.0, does
    // not act here because 0.6 already lies below it.
    force("game_metadata.hd_max_scale", "100");
    force("game_metadata.orientation_current", "portrait");
    create();
    // 432 x 768 output: e = 0.6, snapped to 0.5, a 360 x 640 canvas.
    EXPECT_EQ(rc->native_w, 432);
    EXPECT_EQ(rc->native_h, 768);
    EXPECT_FLOAT_EQ(rc->unsnapped_scale, 0.6f);
    // 0.5 is exact in binary and can be compared with EXPECT_EQ, while 0.6 is rounded and needs
    // the tolerant comparison.
    EXPECT_EQ(rc->hd_scale, 0.5f);
    EXPECT_EQ(rc->scale_percent, 100);
    // Each offset is half of the space left over: (432 - 360) / 2 = 36 and (768 - 640) / 2 = 64.
    EXPECT_EQ(rc->letterbox_x, 36);
    EXPECT_EQ(rc->letterbox_y, 64);
}

// Built-in textures

Uint32 expected_checker(int x, int y)
{
    // The frame is tested first because it lies on top of the outermost squares. ABGR8888 keeps
    // red in the low byte, so 0xFF0000FF is opaque red.
    if (x == 0 || y == 0 || x == 255 || y == 255) {
        return 0xFF0000FF;
    }
    // Squares are 16 pixels wide, and equal parity of column and row gives black. Pixel 16,1 is in
    // column 1, row 0 and so white; pixel 16,16 is in column 1, row 1 and so black.
    return ((x / 16) % 2) == ((y / 16) % 2) ? 0xFF000000 : 0xFFFFFFFF;
}

TEST_F(RenderContextTest, CheckerTextureHoldsSquaresInARedFrame)
{
    create();
    ASSERT_NE(rc->checker_texture, nullptr);
    Uint32 format = 0;
    int access = 0, w = 0, h = 0;
    SDL_QueryTexture(rc->checker_texture, &format, &access, &w, &h);
    EXPECT_EQ(format, (Uint32)SDL_PIXELFORMAT_ABGR8888);
    EXPECT_EQ(access, SDL_TEXTUREACCESS_STATIC);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(rc->checker_texture, &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);

    // Exact: every pixel is opaque.
    std::vector<Uint32> pixels = read_back(rc->checker_texture, 256, 256);
    int wrong = 0;
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 256; x++) {
            // wrong++ runs only for a mismatch but for every one of them, so the total stays right
            // while just the first five are printed.
            if (pixels[y * 256 + x] != expected_checker(x, y) && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << pixels[y * 256 + x];
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // Square edges: 15 and 16 differ inside the frame.
    EXPECT_EQ(pixels[1 * 256 + 15], 0xFF000000u);
    EXPECT_EQ(pixels[1 * 256 + 16], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[16 * 256 + 16], 0xFF000000u);

    // The filling function is also called directly on a buffer of 256 x 256 words. Equality with
    // the pixels read back shows that upload and copy changed nothing.
    std::vector<Uint32> direct(256 * 256);
    render_context_fill_checker_pixels(direct.data());
    EXPECT_EQ(direct, pixels);
}

TEST_F(RenderContextTest, WhiteAndEmptyTexturesAreWhiteOpaqueAndTransparent)
{
    create();
    struct Case {
        SDL_Texture *texture;
        Uint32 pixel;
    };
    // The empty texture is white with alpha 0. Its colour can be compared only because read_back()
    // turns blending off; blended, it would leave the clear colour in place.
    for (const Case &c : {Case{rc->white_texture, 0xFFFFFFFF}, Case{rc->empty_texture, 0x00FFFFFF}}) {
        SCOPED_TRACE(c.pixel);
        ASSERT_NE(c.texture, nullptr);
        Uint32 format = 0;
        int access = 0, w = 0, h = 0;
        SDL_QueryTexture(c.texture, &format, &access, &w, &h);
        EXPECT_EQ(format, (Uint32)SDL_PIXELFORMAT_ABGR8888);
        EXPECT_EQ(access, SDL_TEXTUREACCESS_STATIC);
        // A square of 1280 covers the canvas in both orientations, 1280 x 720 and 720 x 1280.
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 1280);
        SDL_BlendMode mode;
        SDL_GetTextureBlendMode(c.texture, &mode);
        EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
        std::vector<Uint32> pixels = read_back(c.texture, 1280, 1280);
        size_t wrong = 0;
        for (Uint32 p : pixels) {
            // The comparison adds 0 or 1, so 1,638,400 pixels lead to one assertion instead of one
            // each.
            wrong += p != c.pixel;
        }
        EXPECT_EQ(wrong, 0u) << std::hex << pixels[0];
    }
}

// HD arithmetic

struct HdCase {
    // The arguments, in the order of the call. max_scale is a percentage: 0 turns snapping off,
    // and 1 snaps without a cap.
    int window_w, window_h, out_w, out_h, base_w, base_h, max_scale;
    // e is the scale at which the canvas just fits the output, the smaller of the two axis ratios;
    // s is what remains of it after snapping and capping.
    float e, s;
    // percent follows s, not e. The letterbox offsets are half of the output that the canvas
    // scaled by s leaves free, cut to whole pixels.
    int percent, letterbox_x, letterbox_y;
    // Output width divided by window width, as in 2560 / 1280 = 2.
    float density;
};

TEST(RenderHdSizes, ScalePercentAndLetterboxFollowTheOutput)
{
    // Take the 1700 x 900 rows: the ratios are about 1.328 and 1.25, so e = 1.25, the canvas is
    // 1600 x 900 and the side bars are (1700 - 1600) / 2 = 50. With a maximum of 100, s drops to
    // 1.0 and the offsets grow to (1700 - 1280) / 2 = 210 and (900 - 720) / 2 = 90. For the
    // portrait row, 1080 / 1280 = 0.84375 snaps to 0.75, a 540 x 960 canvas, which leaves 690 and
    // 60.
    const HdCase cases[] = {
        // Exact 16:9 at twice the canvas.
        {1280, 720, 2560, 1440, 1280, 720, 0, 2.0f, 2.0f, 200, 0, 0, 2.0f},
        {2560, 1440, 2560, 1440, 1280, 720, 400, 2.0f, 2.0f, 200, 0, 0, 1.0f},
        // Wider: bars left and right.
        {2880, 1440, 2880, 1440, 1280, 720, 0, 2.0f, 2.0f, 200, 160, 0, 1.0f},
        {1400, 720, 1400, 720, 1280, 720, 0, 1.0f, 1.0f, 100, 60, 0, 1.0f},
        {1700, 900, 1700, 900, 1280, 720, 0, 1.25f, 1.25f, 125, 50, 0, 1.0f},
        {1700, 900, 1700, 900, 1280, 720, 100, 1.25f, 1.0f, 100, 210, 90, 1.0f},
        // Taller: bars above and below.
        {1280, 1000, 1280, 1000, 1280, 720, 0, 1.0f, 1.0f, 100, 0, 140, 1.0f},
        // Portrait canvas in a landscape output.
        {1920, 1080, 1920, 1080, 720, 1280, 400, 0.84375f, 0.75f, 100, 690, 60, 1.0f},
        // Tiny: snapped to the smallest step. 0.1f is a little above 0.1, so
        // the truncated offsets fall one short of 36, 14.
        {200, 100, 200, 100, 1280, 720, 100, 100.0f / 720.0f, 0.1f, 100, 35, 13, 1.0f},
        // Unsnapped below 1 draws smaller than the canvas, centred.
        {1024, 576, 1024, 576, 1280, 720, 0, 0.8f, 0.8f, 100, 0, 0, 1.0f},
        // 0.8f x 720 is a little above 576: 95, not 96.
        {1024, 768, 1024, 768, 1280, 720, 0, 0.8f, 0.8f, 100, 0, 95, 1.0f},
        // Large with caps.
        {5888, 3312, 5888, 3312, 1280, 720, 400, 4.6f, 4.0f, 400, 384, 216, 1.0f},
        {5888, 3312, 5888, 3312, 1280, 720, 0, 4.6f, 4.6f, 400, 0, 0, 1.0f},
        {5888, 3312, 5888, 3312, 1280, 720, 1, 4.6f, 4.5f, 400, 64, 36, 1.0f},
        // No window width yet: density stays 1.
        {0, 0, 1280, 720, 1280, 720, 0, 1.0f, 1.0f, 100, 0, 0, 1.0f},
    };
    for (const HdCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.out_w << "x" << c.out_h << " base " << c.base_w << "x" << c.base_h
                                        << " max " << c.max_scale);
        render_hd_sizes r =
            render_context_compute_hd_sizes(c.window_w, c.window_h, c.out_w, c.out_h, c.base_w, c.base_h, c.max_scale);
        // The struct carries the input sizes along, and they must come back unchanged even when
        // the window is 0 x 0.
        EXPECT_EQ(r.window_w, c.window_w);
        EXPECT_EQ(r.window_h, c.window_h);
        EXPECT_EQ(r.out_w, c.out_w);
        EXPECT_EQ(r.out_h, c.out_h);
        EXPECT_FLOAT_EQ(r.e, c.e);
        EXPECT_FLOAT_EQ(r.s, c.s);
        EXPECT_EQ(r.scale_percent, c.percent);
        EXPECT_EQ(r.letterbox_x, c.letterbox_x);
        EXPECT_EQ(r.letterbox_y, c.letterbox_y);
        EXPECT_FLOAT_EQ(r.pixel_density, c.density);
    }
}

TEST(RenderHdSizes, SnappingStepsAtEachBoundary)
{
    // Base 100 x 100, so e is the output width / 100; a max scale of 1 snaps
    // without capping.
    struct Case {
        int out;
        float s;
    };
    // Rows sit on both sides of each boundary: 24 gives e = 0.24 and drops to 0.1, while 25
    // reaches 0.25. Steps are 0.25 apart up to 2.5, 0.5 apart up to 4.0 and 0.25 apart again up to
    // 5.0. The ends are clamped: 1 is raised from 0.01 to 0.1, and 1000 is lowered from 10 to 5.0.
    const Case cases[] = {
        {1, 0.1f},     {24, 0.1f},    {25, 0.25f},   {49, 0.25f},   {50, 0.5f},    {74, 0.5f},    {75, 0.75f},
        {99, 0.75f},   {100, 1.0f},   {124, 1.0f},   {125, 1.25f},  {149, 1.25f},  {150, 1.5f},   {174, 1.5f},
        {175, 1.75f},  {199, 1.75f},  {200, 2.0f},   {224, 2.0f},   {225, 2.25f},  {249, 2.25f},  {250, 2.5f},
        {299, 2.5f},   {300, 3.0f},   {349, 3.0f},   {350, 3.5f},   {399, 3.5f},   {400, 4.0f},   {424, 4.0f},
        {425, 4.25f},  {449, 4.25f},  {450, 4.5f},   {474, 4.5f},   {475, 4.75f},  {499, 4.75f},  {500, 5.0f},
        {1000, 5.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        render_hd_sizes r = render_context_compute_hd_sizes(c.out, c.out, c.out, c.out, 100, 100, 1);
        // s must be exactly one of the steps, while e comes from a division and may carry
        // rounding.
        EXPECT_EQ(r.s, c.s);
        EXPECT_FLOAT_EQ(r.e, c.out / 100.0f);
    }
}

TEST(RenderHdSizes, CapsLimitTheSnappedScaleAndNeverRaiseIt)
{
    struct Case {
        int out, max_scale;
        float s;
    };
    // An output of 460 gives e = 4.6, which snaps to 4.5 before the cap applies. 399 does not act
    // as a cap of 3.99: s stays at 4.5. In the last two rows the cap lies above the snapped scale
    // and leaves it alone.
    const Case cases[] = {
        {460, 400, 4.0f}, {460, 300, 3.0f}, {460, 250, 2.5f}, {460, 200, 2.0f}, {460, 175, 1.75f},
        {460, 150, 1.5f}, {460, 125, 1.25f}, {460, 100, 1.0f}, {460, 500, 4.5f}, {460, 399, 4.5f},
        {110, 400, 1.0f}, {60, 100, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.out << " max " << c.max_scale);
        render_hd_sizes r = render_context_compute_hd_sizes(c.out, c.out, c.out, c.out, 100, 100, c.max_scale);
        EXPECT_EQ(r.s, c.s);
    }
}

TEST(RenderHdSizes, PercentStepsFollowTheScale)
{
    // Unsnapped (max scale 0), so s is exactly the output width / 100.
    struct Case {
        int out, percent;
    };
    // The result is the highest step that s reaches. There is no step at 225, so 249 still gives
    // 200; below 125 it stays at 100, and from 400 on it stays at 400.
    const Case cases[] = {
        {10, 100},  {124, 100}, {125, 125}, {149, 125}, {150, 150}, {174, 150}, {175, 175}, {199, 175},
        {200, 200}, {249, 200}, {250, 250}, {299, 250}, {300, 300}, {399, 300}, {400, 400}, {900, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(render_context_compute_hd_sizes(c.out, c.out, c.out, c.out, 100, 100, 0).scale_percent, c.percent);
    }
}

// Deletion and logging

TEST_F(RenderContextTest, DeleteReturnsHeldAndQueuedStreamsToTheFreeList)
{
    render_context_delete(nullptr);
    create();
    int idle = threadstream_idle_count();
    rc->last_scene = threadstream_allocate();
    ASSERT_NE(rc->last_scene, nullptr);
    threadstream *queued = threadstream_allocate();
    ASSERT_NE(queued, nullptr);
    // This stream holds data and the event stream below stays empty, so both kinds are seen going
    // back.
    ASSERT_EQ(threadstream_pack_int(queued, 7), 1);
    threadstreamqueue_putitem(rc->scene_queue, queued);
    threadstream *event = threadstream_allocate();
    ASSERT_NE(event, nullptr);
    threadstreamqueue_putitem(rc->event_queue, event);
    // Counted after the three allocations, so deletion must raise it by exactly three: the last
    // scene and one stream from each queue.
    int before = threadstream_idle_count();
    render_context_delete(rc);
    // The context is gone, so the pointer is cleared before anything can use or delete it again.
    rc = nullptr;
    EXPECT_EQ(threadstream_idle_count(), before + 3);
    // Not an equality: if the free list was empty at the start, it now holds the three streams
    // that were allocated.
    EXPECT_GE(threadstream_idle_count(), idle);
}

TEST_F(RenderContextTest, CreationLogsItsLinesInOrder)
{
    create();
    // The texture size line stops before its numbers because they depend on the renderer; the next
    // test checks them.
    const char *const lines[] = {
        "[Render] SDL video backend: dummy\n",
        "[Render] SDL renderer backend: software\n",
        "[Render] Window size: 1024x576 (requested 1024x576)\n",
        "[Render] Fullscreen Desktop mode: no\n",
        "[Render] HD: no\n",
        "[Render] HighDPI: no\n",
        "[Render] Max texture size: ",
        "[Render] Logical render size: 1280x720\n",
        "[Render] Native render size: 1280x720\n",
    };
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << log;
        // The next search starts behind this match, which enforces the order while still letting
        // other log lines stand in between.
        at = found + 1;
    }
}

TEST_F(RenderContextTest, MaxTextureSizeReportedAsZeroCountsAs2048)
{
    create();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(rc->renderer, &info), 0);
    // The expected text is worked out from SDL's own answer with the same fallback of 2048, so the
    // test holds for renderers that report a limit and for those that report 0.
    int w = info.max_texture_width > 0 ? info.max_texture_width : 2048;
    int h = info.max_texture_height > 0 ? info.max_texture_height : 2048;
    std::string line = "[Render] Max texture size: " + std::to_string(w) + "x" + std::to_string(h) +
                       " (system reported " + std::to_string(info.max_texture_width) + "x" +
                       std::to_string(info.max_texture_height) + ")\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    if (info.max_texture_width == 0) {
        EXPECT_NE(log.find("Max texture size: 2048x2048 (system reported 0x0)"), std::string::npos);
    }
}

} // namespace
