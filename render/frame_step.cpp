// Frame step, main thread: event batches out, scene streams in. An event
// batch is a threadstream holding a 64-bit count n and n SDL events as
// polled, queued only when n >= 1; the simulation thread frees the strings
// SDL put inside them, and this side frees them for a batch it abandons.
// Scenes are drawn by the interpreter; the newest one is kept to be drawn
// again while no newer one arrives.

#include "render/frame_step.h"

#include "base/host_state.h"
#include "base/metadata.h"
#include "base/perf.h"
#include "base/rate_counter.h"
#include "render/interpreter.h"
#include "render/window_commands.h"
#include "scene/renderstream.h"

// A window narrower than this (width / height) counts as portrait.
static const float PORTRAIT_RATIO = 0.8f;

void frame_step_free_event_strings(SDL_Event *event)
{
    if ((event->type == SDL_DROPFILE || event->type == SDL_DROPTEXT) && event->drop.file) {
        SDL_free(event->drop.file);
        event->drop.file = nullptr;
    } else if (event->type == SDL_TEXTEDITING_EXT && event->editExt.text) {
        SDL_free(event->editExt.text);
        event->editExt.text = nullptr;
    }
}

// Follows the window's shape when both orientations are allowed.
static void follow_window_shape(render_context *rc)
{
    if (cvar_game_metadata_orientation_both.load()) {
        int w = 0, h = 0;
        SDL_GetWindowSize(rc->window, &w, &h);
        float ratio = h > 0 ? (float)w / (float)h : 0.0f;
        if (rc->landscape == 1 && ratio < PORTRAIT_RATIO) {
            cvar_set_forced("game_metadata.orientation_current", "portrait");
        } else if (rc->landscape == 0 && ratio > PORTRAIT_RATIO) {
            cvar_set_forced("game_metadata.orientation_current", "landscape");
        }
        render_context_apply_orientation(rc);
    }
    render_context_update_sizes(rc);
}

static void act_on_event(render_context *rc, const SDL_Event &e)
{
    if (e.type == SDL_APP_WILLENTERBACKGROUND) {
        SDL_AtomicSet(&host.sleep_occurred_flag, 1);
        SDL_AtomicSet(&host.wake_occurred_flag, 0);
    } else if (e.type == SDL_APP_DIDENTERFOREGROUND) {
        SDL_AtomicSet(&host.sleep_occurred_flag, 0);
        SDL_AtomicSet(&host.wake_occurred_flag, 1);
    } else if (e.type == SDL_QUIT) {
        SDL_AtomicSet(&host.quit_requested, 1);
    } else if (e.type == SDL_WINDOWEVENT && e.window.windowID == rc->window_id &&
               e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        SDL_AtomicSet(&host.atomic_resize_occurred, 1);
        follow_window_shape(rc);
    }
}

// The events already copied into a batch that will not be delivered.
static void abandon_batch(threadstream *batch, int64_t count)
{
    for (int64_t i = 0; i < count; i++) {
        SDL_Event e;
        SDL_memcpy(&e, batch->data + SDL_EVENT_BATCH_HEADER + i * SDL_EVENT_RECORD_SIZE, sizeof e);
        frame_step_free_event_strings(&e);
    }
    threadstream_free(batch);
}

// Polls every pending event into one batch for the simulation thread. With
// no stream to be had the events stay in SDL's queue for the next turn.
static void poll_events(render_context *rc)
{
    threadstream *batch = threadstream_allocate();
    if (!batch) {
        return;
    }
    threadstream_pack_int64(batch, 0);
    if (batch->failed) {
        threadstream_free(batch);
        return;
    }
    int64_t count = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        act_on_event(rc, e);
        if (!threadstream_pack_bytes(batch, &e, sizeof e)) {
            // The buffer cannot grow: this batch is lost, later events stay
            // in SDL's queue for the next turn.
            frame_step_free_event_strings(&e);
            abandon_batch(batch, count);
            return;
        }
        count++;
    }
    if (count == 0) {
        threadstream_free(batch);
        return;
    }
    SDL_memcpy(batch->data, &count, sizeof count);
    threadstreamqueue_putitem(rc->event_queue, batch);
}

int draw_iteration(render_context *rc)
{
    if (!rc) {
        return 0;
    }
    int completed = SDL_AtomicGet(&host.atomic_last_completed_global_tick_count);
    if (!SDL_AtomicGet(&host.sleep_occurred_flag) && completed >= 0 && completed == rc->drawn_global_tick) {
        SDL_Delay(1);
        return 0;
    }
    poll_events(rc);

    int queued = threadstreamqueue_count(rc->scene_queue);
    int older = 0;
    SDL_SetRenderTarget(rc->renderer, nullptr);
    threadstream *scene = rc->last_scene;
    int skip_one_shots = 1;
    if (queued >= 1) {
        renderstream_queue_scene(rc->last_scene);
        rc->last_scene = nullptr;
        scene = threadstreamqueue_takeitem(rc->scene_queue);
        // Older scenes only update their render targets and run their
        // commands; the newest reaches the screen.
        for (int i = 1; i < queued && scene; i++) {
            draw_scene_stream(rc, scene, 1, 0);
            renderstream_queue_scene(scene);
            older++;
            scene = threadstreamqueue_takeitem(rc->scene_queue);
        }
        skip_one_shots = 0;
    }
    if (scene) {
        rc->screen_not_cleared = 1;
        // Timed only for new scenes: redraws of the last one are not the
        // cost of a tick.
        uint64_t started = queued >= 1 ? perf_start() : 0;
        draw_scene_stream(rc, scene, 0, skip_one_shots);
        perf_stop(PERF_RENDER_DRAW, started);
        if (rc->screen_not_cleared) {
            SDL_SetRenderDrawColor(rc->renderer, rc->clear_r, rc->clear_g, rc->clear_b, 255);
            SDL_RenderClear(rc->renderer);
        }
        threadstream_rewind(scene);
        rc->last_scene = scene;
    } else {
        SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
        SDL_RenderClear(rc->renderer);
    }
    uint64_t presenting = queued >= 1 ? perf_start() : 0;
    SDL_RenderPresent(rc->renderer);
    perf_stop(PERF_RENDER_PRESENT, presenting);
    // The render thread's own rate: frames of new scenes, from the first
    // tick's on. Until then the boot scene is drawn again as fast as the
    // loop turns, and a redraw of the last scene is no new frame either:
    // counting those read hundreds of frames a second on a 60 Hz screen.
    bool new_frame = queued >= 1 && completed >= 0;
    if (new_frame) {
        perf_mark(PERF_RENDER_FRAME);
    }

    Uint32 sleep_ms = cvar_renderer_background_sleep.load();
    if (SDL_AtomicGet(&rc->keyboard_focus) == 0 && sleep_ms != 0) {
        SDL_Delay(sleep_ms);
    }
    if (new_frame) {
        SDL_AtomicSet(&rc->render_fps, (int)rate_counter_count(&rc->fps, SDL_GetTicks()));
    }
    rc->drawn_global_tick = completed;
    return older;
}
