// Frame step: event batches (layout, only when there are events, the flags
// set while polling, orientation following the window), the scenes taken
// from the queue (older ones interpreted without being shown, the newest
// drawn and kept, drawn again with one-shot commands skipped, black before
// the first), the early return while nothing is new, the background sleep
// and the render frame rate. Real SDL, dummy video, software renderer.

#include "base/cvar.h"
#include "base/host_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/frame_step.h"
#include "render/interpreter.h"
#include "render/render_context.h"
#include "scene/draw_pass.h"
#include "scene/renderstream.h"
#include "support/engine_text.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>
#include <SDL.h>

#include <string>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

bool operator==(const Rgb &x, const Rgb &y)
{
    return x.r == y.r && x.g == y.g && x.b == y.b;
}

std::ostream &operator<<(std::ostream &os, const Rgb &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class FrameStepTest : public RenderFixture {
protected:
    FrameStepTest() : RenderFixture(RenderMounts::DIST_ONLY, false) {}
    void SetUp() override
    {
        RenderFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        interpreter_set_game_directory(dir.path().c_str());
        SDL_AtomicSet(&host.atomic_last_completed_global_tick_count, -1);
        SDL_AtomicSet(&host.sleep_occurred_flag, 0);
        SDL_AtomicSet(&host.wake_occurred_flag, 0);
        SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    }
    void TearDown() override
    {
        RenderFixture::TearDown();
        SDL_AtomicSet(&host.atomic_last_completed_global_tick_count, 0);
        SDL_AtomicSet(&host.sleep_occurred_flag, 0);
        SDL_AtomicSet(&host.wake_occurred_flag, 0);
        SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    }
    void create()
    {
        RenderFixture::create();
        drain();
    }
    // Drops every pending event (window creation queues a few).
    static void drain()
    {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    static void push_user(int code)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_USEREVENT;
        e.user.code = code;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static void push_type(Uint32 type)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // The events of every queued batch, checking each batch's layout.
    std::vector<SDL_Event> take_batches(int *batches = nullptr)
    {
        std::vector<SDL_Event> events;
        int n = 0;
        while (threadstream *b = threadstreamqueue_takeitem(rc->event_queue)) {
            n++;
            int64_t count = 0;
            memcpy(&count, b->data, 8);
            EXPECT_GE(count, 1);
            EXPECT_EQ(b->write_length, (uint64_t)(8 + count * 56));
            for (int64_t i = 0; i < count; i++) {
                SDL_Event e;
                memcpy(&e, b->data + 8 + i * 56, 56);
                events.push_back(e);
            }
            threadstream_free(b);
        }
        if (batches) {
            *batches = n;
        }
        return events;
    }
    // A scene: header, grid, then `commands`, then one screen pass of `bg`
    // (none when `screen` is false).
    template <typename Commands>
    threadstream *scene(Rgb bg, Commands commands, bool screen = true, bool screenshot = false)
    {
        threadstream *s = threadstream_allocate();
        renderstream_write_header(s);
        renderstream_write_set_grid(s, 0, 720, -1);
        commands(s);
        if (screen) {
            draw_pass_write_begin(s, 1, screenshot ? 1 : 0);
            draw_pass_header h;
            SDL_zero(h);
            h.r = bg.r;
            h.g = bg.g;
            h.b = bg.b;
            h.a = 255;
            h.target = {nullptr, 0};
            h.width = 1280;
            h.height = 720;
            h.clear_before_render = 1;
            draw_pass_write_header(s, &h);
            draw_pass_write_end(s);
        }
        EXPECT_FALSE(s->failed);
        return s;
    }
    threadstream *scene(Rgb bg)
    {
        return scene(bg, [](threadstream *) {});
    }
    // One pixel of the presented screen.
    Rgb screen_pixel(int x = 500, int y = 300)
    {
        Uint32 p = 0;
        SDL_SetRenderTarget(rc->renderer, nullptr);
        int lw, lh;
        SDL_RenderGetLogicalSize(rc->renderer, &lw, &lh);
        SDL_RenderSetLogicalSize(rc->renderer, 0, 0);
        SDL_Rect r = {x, y, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(rc->renderer, &r, SDL_PIXELFORMAT_ABGR8888, &p, 4), 0) << SDL_GetError();
        SDL_RenderSetLogicalSize(rc->renderer, lw, lh);
        return {(int)(p & 0xFF), (int)((p >> 8) & 0xFF), (int)((p >> 16) & 0xFF)};
    }
    // Marks one more tick as completed, so that the next turn draws.
    static void tick() { SDL_AtomicAdd(&host.atomic_last_completed_global_tick_count, 1); }
};

// Event batches

TEST_F(FrameStepTest, PolledEventsBecomeOneBatchOfCountAndRawEvents)
{
    create();
    push_user(1);
    push_user(2);
    push_user(3);
    EXPECT_EQ(draw_iteration(rc), 0);
    int batches = 0;
    std::vector<SDL_Event> events = take_batches(&batches);
    EXPECT_EQ(batches, 1);
    std::vector<int> codes;
    for (const SDL_Event &e : events) {
        if (e.type == SDL_USEREVENT) {
            codes.push_back(e.user.code);
        }
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3}));
}

TEST_F(FrameStepTest, ATurnWithoutEventsQueuesNoBatch)
{
    create();
    int idle = threadstream_idle_count();
    draw_iteration(rc);
    EXPECT_EQ(threadstreamqueue_count(rc->event_queue), 0);
    EXPECT_GE(threadstream_idle_count(), idle);
}

TEST_F(FrameStepTest, ManyEventsGrowTheBatchAndKeepTheirOrder)
{
    create();
    // 120 events need more than the first 1024 bytes several times over.
    for (int i = 0; i < 120; i++) {
        push_user(i);
    }
    draw_iteration(rc);
    std::vector<SDL_Event> events = take_batches();
    std::vector<int> codes;
    for (const SDL_Event &e : events) {
        if (e.type == SDL_USEREVENT) {
            codes.push_back(e.user.code);
        }
    }
    ASSERT_EQ(codes.size(), 120u);
    for (int i = 0; i < 120; i++) {
        EXPECT_EQ(codes[i], i);
    }
}

TEST_F(FrameStepTest, DroppedFileNamesTravelWithTheEvent)
{
    create();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup("dropped/file.txt");
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    draw_iteration(rc);
    std::vector<SDL_Event> events = take_batches();
    int found = 0;
    for (SDL_Event &got : events) {
        if (got.type == SDL_DROPFILE) {
            found++;
            EXPECT_STREQ(got.drop.file, "dropped/file.txt");
            // The reader frees it once copied (the sanitizer build checks).
            frame_step_free_event_strings(&got);
            EXPECT_EQ(got.drop.file, nullptr);
        }
    }
    EXPECT_EQ(found, 1);
}

TEST_F(FrameStepTest, NothingNewSleepsAndLeavesTheEventsWithSdl)
{
    create();
    SDL_AtomicSet(&host.atomic_last_completed_global_tick_count, 5);
    draw_iteration(rc);
    take_batches();
    push_user(9);
    EXPECT_EQ(draw_iteration(rc), 0);
    EXPECT_EQ(threadstreamqueue_count(rc->event_queue), 0);
    SDL_Event e;
    EXPECT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    // In the background every turn polls and draws, so the way back is seen.
    SDL_AtomicSet(&host.sleep_occurred_flag, 1);
    draw_iteration(rc);
    EXPECT_EQ(take_batches().size() >= 1, true);
    SDL_AtomicSet(&host.sleep_occurred_flag, 0);
    // A new tick is drawn.
    push_user(10);
    tick();
    draw_iteration(rc);
    EXPECT_EQ(take_batches().size() >= 1, true);
}

TEST_F(FrameStepTest, BackgroundAndForegroundEventsSetTheSleepAndWakeFlags)
{
    create();
    push_type(SDL_APP_WILLENTERBACKGROUND);
    draw_iteration(rc);
    EXPECT_EQ(SDL_AtomicGet(&host.sleep_occurred_flag), 1);
    EXPECT_EQ(SDL_AtomicGet(&host.wake_occurred_flag), 0);
    push_type(SDL_APP_DIDENTERFOREGROUND);
    draw_iteration(rc);
    EXPECT_EQ(SDL_AtomicGet(&host.sleep_occurred_flag), 0);
    EXPECT_EQ(SDL_AtomicGet(&host.wake_occurred_flag), 1);
    // Both stay in the batches for the simulation thread.
    std::vector<SDL_Event> events = take_batches();
    int seen = 0;
    for (const SDL_Event &e : events) {
        seen += e.type == SDL_APP_WILLENTERBACKGROUND || e.type == SDL_APP_DIDENTERFOREGROUND;
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(FrameStepTest, OnlyOurWindowsSizeChangeSetsTheResizeFlag)
{
    create();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.windowID = rc->window_id + 100;
    SDL_PushEvent(&e);
    draw_iteration(rc);
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_resize_occurred), 0);
    e.window.windowID = rc->window_id;
    SDL_PushEvent(&e);
    SDL_AtomicSet(&rc->sizes_changed, 0);
    tick();
    draw_iteration(rc);
    EXPECT_EQ(SDL_AtomicGet(&host.atomic_resize_occurred), 1);
    EXPECT_EQ(SDL_AtomicGet(&rc->sizes_changed), 1);
}

TEST_F(FrameStepTest, WithBothOrientationsTheWindowShapePicksOne)
{
    force("game_metadata.orientation_both", "true");
    force("game_metadata.orientation_current", "landscape");
    create();
    struct Step {
        int w, h;
        const char *orientation;
        int base_w;
    };
    const Step steps[] = {
        {800, 1000, "landscape", 1280}, // exactly 0.8: no change
        {700, 1000, "portrait", 720},
        {800, 1000, "portrait", 720}, // exactly 0.8 again
        {1000, 700, "landscape", 1280},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        SDL_SetWindowSize(rc->window, s.w, s.h);
        tick();
        draw_iteration(rc);
        EXPECT_EQ(cvar_text("game_metadata.orientation_current"), s.orientation);
        EXPECT_EQ(rc->base_w, s.base_w);
        EXPECT_EQ(rc->logical_w, s.base_w);
        EXPECT_EQ(rc->landscape, s.base_w == 1280 ? 1 : 0);
        EXPECT_EQ(cvar_islocked("game_metadata.orientation_current"), 1);
    }
}

TEST_F(FrameStepTest, WithOneOrientationTheWindowShapeChangesNothing)
{
    create();
    SDL_SetWindowSize(rc->window, 500, 1000);
    draw_iteration(rc);
    EXPECT_EQ(cvar_text("game_metadata.orientation_current"), "landscape");
    EXPECT_EQ(rc->base_w, 1280);
}

// Scenes

TEST_F(FrameStepTest, BlackBeforeTheFirstScene)
{
    create();
    draw_iteration(rc);
    EXPECT_EQ(rc->last_scene, nullptr);
    EXPECT_EQ(screen_pixel(), (Rgb{0, 0, 0}));
}

TEST_F(FrameStepTest, OlderScenesRunWithoutShowingAndTheNewestIsKept)
{
    create();
    const Rgb colours[3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    threadstream *newest = nullptr;
    for (int i = 0; i < 3; i++) {
        std::string name = "upload" + std::to_string(i);
        const Uint32 pixel = 0xFFFFFFFF;
        newest = scene(colours[i], [&](threadstream *s) {
            renderstream_write_upload_pixels(s, name.c_str(), name.size(), 1, 1, &pixel, 4);
        });
        threadstreamqueue_putitem(rc->scene_queue, newest);
    }
    int idle = threadstream_idle_count();
    EXPECT_EQ(draw_iteration(rc), 2);
    // The two older scenes (and the empty event batch) went back.
    EXPECT_GE(threadstream_idle_count(), idle + 2);
    EXPECT_EQ(threadstreamqueue_count(rc->scene_queue), 0);
    EXPECT_EQ(rc->last_scene, newest);
    EXPECT_EQ(rc->last_scene->read_offset, 0u);
    // Every scene's one-shot commands ran; only the newest reached the screen.
    for (int i = 0; i < 3; i++) {
        std::string name = "upload" + std::to_string(i);
        EXPECT_NE(lookup_texture_no_fallback(rc, name.c_str())->texture, nullptr) << name;
    }
    EXPECT_EQ(screen_pixel(), colours[2]);
    EXPECT_EQ(rc->clear_b, 200);

    // One newer scene replaces the kept one, which goes back to the free list.
    threadstream *next = scene({10, 20, 30});
    threadstreamqueue_putitem(rc->scene_queue, next);
    tick();
    EXPECT_EQ(draw_iteration(rc), 0);
    EXPECT_EQ(rc->last_scene, next);
    EXPECT_EQ(screen_pixel(), (Rgb{10, 20, 30}));
}

TEST_F(FrameStepTest, EveryQueuedScenesScreenshotIsWrittenOnce)
{
    create();
    // Three ticks' scenes, each asking for its own screenshot.
    for (int i = 0; i < 3; i++) {
        std::string path = "shot" + std::to_string(i) + ".png";
        threadstream *s = scene({(Uint8)(50 * i), 0, 0}, [](threadstream *) {}, true, true);
        renderstream_write_screenshot(s, path.c_str(), path.size(), 0, 0, 10, 10, 0, 0, 0, 0, 255);
        threadstreamqueue_putitem(rc->scene_queue, s);
    }
    tick();
    EXPECT_EQ(draw_iteration(rc), 2);
    // Each file shows its own scene: older scenes draw their screenshot pass.
    for (int i = 0; i < 3; i++) {
        std::string path = dir / ("shot" + std::to_string(i) + ".png");
        unsigned char *rgba = nullptr;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng_decode32_file(&rgba, &w, &h, path.c_str()), 0u) << path;
        EXPECT_EQ(w, 10u);
        EXPECT_EQ(h, 10u);
        EXPECT_EQ((Rgb{rgba[0], rgba[1], rgba[2]}), (Rgb{50 * i, 0, 0})) << path;
        free(rgba);
        remove_tree(path);
    }
    // Drawn again with no newer scene: nothing is written a second time.
    tick();
    EXPECT_EQ(draw_iteration(rc), 0);
    EXPECT_FALSE(path_exists(dir / "shot2.png"));
    EXPECT_EQ(screen_pixel(), (Rgb{100, 0, 0}));
}

TEST_F(FrameStepTest, TheLastSceneIsDrawnAgainWithOneShotsSkipped)
{
    create();
    threadstream *s = scene({0, 0, 90}, [](threadstream *t) {
        renderstream_write_set_window_title(t, "kept", 4);
        renderstream_write_show_cursor(t, 0);
    });
    threadstreamqueue_putitem(rc->scene_queue, s);
    draw_iteration(rc);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    SDL_ShowCursor(SDL_ENABLE);
    SDL_SetWindowTitle(rc->window, "changed");
    // The grid is set again every time; the one-shot cursor command is not.
    rc->grid_origin_x = 77;
    tick();
    draw_iteration(rc);
    EXPECT_EQ(rc->last_scene, s);
    EXPECT_EQ(rc->grid_origin_x, 0);
    EXPECT_STREQ(SDL_GetWindowTitle(rc->window), "kept");
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(screen_pixel(), (Rgb{0, 0, 90}));
}

TEST_F(FrameStepTest, ASceneWithoutAScreenPassShowsTheLastBackground)
{
    create();
    threadstreamqueue_putitem(rc->scene_queue, scene({10, 20, 30}));
    draw_iteration(rc);
    threadstreamqueue_putitem(rc->scene_queue, scene({200, 200, 200}, [](threadstream *) {}, false));
    tick();
    draw_iteration(rc);
    EXPECT_EQ(rc->screen_not_cleared, 1);
    EXPECT_EQ(screen_pixel(), (Rgb{10, 20, 30}));
}

// Sleep and frame rate

TEST_F(FrameStepTest, WithoutKeyboardFocusEachTurnSleepsOnTheWallClock)
{
    create();
    ASSERT_EQ(cvar_renderer_background_sleep.load(), 50u);
    SDL_AtomicSet(&rc->keyboard_focus, 0);
    Uint64 start = SDL_GetTicks64();
    draw_iteration(rc);
    EXPECT_GE(SDL_GetTicks64() - start, 50u);
    // Zero turns the sleep off.
    force("renderer.background_sleep", "0");
    SDL_AtomicSet(&rc->keyboard_focus, 1);
}

TEST_F(FrameStepTest, TheRenderFrameRateCountsTurnsThatDrewANewSceneOnTheWallClock)
{
    create();
    EXPECT_EQ(SDL_AtomicGet(&rc->render_fps), 0);
    Uint64 start = SDL_GetTicks64();
    int frames = 0;
    while (SDL_GetTicks64() - start < 300) {
        threadstreamqueue_putitem(rc->scene_queue, scene({10, 20, 30}));
        tick();
        draw_iteration(rc);
        frames++;
        SDL_Delay(5);
    }
    int fps = SDL_AtomicGet(&rc->render_fps);
    EXPECT_GT(fps, 0);
    // Frames over the time they took: at least 5 ms apart, so at most 200
    // a second (and the rounding).
    EXPECT_LE(fps, 201);
    EXPECT_GT(frames, 1);
}

// Before the first tick the boot scene is drawn as fast as the loop turns,
// and a redraw of the last scene shows nothing new: neither is a frame.
TEST_F(FrameStepTest, RedrawsAndTheBootSceneAreNotCountedAsFrames)
{
    create();
    ASSERT_LT(SDL_AtomicGet(&host.atomic_last_completed_global_tick_count), 0);
    threadstreamqueue_putitem(rc->scene_queue, scene({10, 20, 30}));
    for (int i = 0; i < 50; i++) {
        draw_iteration(rc);
        SDL_Delay(3);
    }
    EXPECT_EQ(SDL_AtomicGet(&rc->render_fps), 0);
    EXPECT_FALSE(rc->fps.started);
    // A wake-up redraws the last scene on every turn; still no frame.
    tick();
    SDL_AtomicSet(&host.sleep_occurred_flag, 1);
    for (int i = 0; i < 50; i++) {
        draw_iteration(rc);
        SDL_Delay(3);
    }
    SDL_AtomicSet(&host.sleep_occurred_flag, 0);
    EXPECT_EQ(SDL_AtomicGet(&rc->render_fps), 0);
    EXPECT_FALSE(rc->fps.started);
    // New scenes 20 ms apart read about 50 a second once they fill the
    // counter's first window (125 ms).
    for (int i = 0; i < 8; i++) {
        threadstreamqueue_putitem(rc->scene_queue, scene({10, 20, 30}));
        tick();
        draw_iteration(rc);
        SDL_Delay(20);
    }
    int fps = SDL_AtomicGet(&rc->render_fps);
    EXPECT_GT(fps, 0);
    EXPECT_LE(fps, 50);
}

TEST_F(FrameStepTest, ANullContextDoesNothing)
{
    EXPECT_EQ(draw_iteration(nullptr), 0);
}

} // namespace
