// Frame step, main thread: event batches out, scene streams in. An event
// batch is a threadstream holding a 64-bit count n and n SDL events as
// polled, queued only when n >= 1.
// TODO: the scene interpreter draws the newest scene (and plays the older
// ones' one-shot commands); until it lands a scene presents as black.

#include "render/frame_step.h"

#include "engine/host.h"

static void note_window_event(const SDL_Event &e)
{
    if (e.type == SDL_APP_WILLENTERBACKGROUND || e.type == SDL_APP_DIDENTERBACKGROUND) {
        SDL_AtomicSet(&sleep_occurred_flag, 1);
    } else if (e.type == SDL_APP_WILLENTERFOREGROUND || e.type == SDL_APP_DIDENTERFOREGROUND) {
        SDL_AtomicSet(&sleep_occurred_flag, 0);
        SDL_AtomicSet(&wake_occurred_flag, 1);
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        SDL_AtomicSet(&atomic_resize_occurred, 1);
    }
}

// Polls every pending event into one batch for the simulation thread.
static void poll_events(render_context *rc)
{
    threadstream *batch = nullptr;
    int64_t count = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        note_window_event(e);
        if (!batch) {
            batch = threadstream_allocate();
            if (!batch) {
                continue;
            }
            // The count is written first and filled in at the end.
            threadstream_pack_int64(batch, 0);
        }
        // A batch is a flat byte copy of the events, as polled.
        if (threadstream_pack_bytes(batch, &e, sizeof e)) {
            count++;
        }
    }
    if (!batch) {
        return;
    }
    if (count == 0 || batch->failed) {
        threadstream_free(batch);
        return;
    }
    SDL_memcpy(batch->data, &count, sizeof count);
    threadstreamqueue_putitem(rc->event_queue, batch);
}

static void update_render_fps(render_context *rc)
{
    Uint32 now = SDL_GetTicks();
    Uint32 delta = now - rc->fps_window_start;
    rc->fps_frames_since_start++;
    if (delta >= 125) {
        int i = rc->fps_ring_index;
        rc->fps_total_ms += delta - rc->fps_ring_ms[i];
        rc->fps_total_frames += (Uint32)rc->fps_frames_since_start - rc->fps_ring_frames[i];
        rc->fps_ring_ms[i] = delta;
        rc->fps_ring_frames[i] = (Uint32)rc->fps_frames_since_start;
        rc->fps_window_start = now;
        rc->fps_frames_since_start = 0;
        rc->fps_ring_index = (i + 1) % 8;
        delta = 0;
    }
    Uint32 ms = rc->fps_total_ms + delta;
    int fps = ms == 0 ? 0 : (int)((rc->fps_frames_since_start + rc->fps_total_frames) / (ms / 1000.0) + 0.5);
    SDL_AtomicSet(&rc->render_fps, fps);
}

void draw_iteration(render_context *rc)
{
    int completed = SDL_AtomicGet(&atomic_last_completed_global_tick_count);
    bool foreground = !SDL_AtomicGet(&sleep_occurred_flag);
    if (foreground && completed != -1 && completed == rc->drawn_global_tick) {
        SDL_Delay(1);
        return;
    }
    rc->drawn_global_tick = completed;
    poll_events(rc);

    // Older scenes are superseded by the newest one.
    while (threadstreamqueue_count(rc->scene_queue) > 0) {
        threadstream *scene = threadstreamqueue_takeitem(rc->scene_queue);
        if (!scene) {
            break;
        }
        renderstream_queue_scene(rc->last_scene);
        rc->last_scene = scene;
    }
    SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
    SDL_RenderClear(rc->renderer);
    SDL_RenderPresent(rc->renderer);

    Uint32 flags = SDL_GetWindowFlags(rc->window);
    if (!(flags & SDL_WINDOW_INPUT_FOCUS) && cvar_renderer_background_sleep.load() > 0 &&
        !(flags & SDL_WINDOW_HIDDEN)) {
        SDL_Delay(cvar_renderer_background_sleep.load());
    }
    update_render_fps(rc);
}
