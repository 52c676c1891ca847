// The render context: the window and its renderer, the two queues between
// the main thread and the simulation thread, the logical size, focus flags,
// tick counts and the render frame rate. Created by start-up on the main
// thread, deleted at shutdown. Fields marked "sim" are written by the
// simulation thread; every field shared between the threads is one int
// accessed atomically.
// TODO: HD sizes, textures, cursors and fonts join with their modules.
#pragma once

#include "scene/threadstream.h"

#include <SDL.h>

#include "engine/cvar.h"

struct render_context {
    ThreadStreamQueue *scene_queue;
    ThreadStreamQueue *event_queue;
    // The scene drawn last, drawn again when no new one is queued.
    threadstream *last_scene;
    SDL_Window *window;
    SDL_Renderer *renderer;
    Uint32 window_id;
    // 1280 x 720 in landscape, 720 x 1280 in portrait.
    int base_w, base_h;
    int logical_w, logical_h;
    int landscape;
    // sim: set from window events; 1 at creation.
    SDL_atomic_t keyboard_focus;
    SDL_atomic_t mouse_focus;
    // 1 once a set-grid command was carried out.
    SDL_atomic_t grid_set;
    // Set by size updates; the simulation thread reports and clears it.
    SDL_atomic_t sizes_changed;
    // sim: the runtime's tick counts after the last tick; -1 at creation.
    SDL_atomic_t tick_count;
    SDL_atomic_t global_tick_count;
    // Render frames per second, read by the simulation thread.
    SDL_atomic_t render_fps;
    Uint32 fps_total_ms, fps_total_frames;
    Uint32 fps_window_start;
    int fps_frames_since_start;
    Uint32 fps_ring_ms[8], fps_ring_frames[8];
    int fps_ring_index;
    // Global tick count of the scene drawn last (the frame step draws when
    // a newer tick has completed).
    int drawn_global_tick;
    int dev_mode;
    int a11y_enabled;
    Uint32 a11y_event_type;
};

// Storage of the renderer cvars.
extern cvar_int cvar_renderer_fullscreen;
extern cvar_int cvar_renderer_borderless;
extern cvar_int cvar_renderer_start_headless;
extern cvar_int cvar_renderer_vsync;
extern cvar_uint cvar_renderer_background_sleep;
extern cvar_uint cvar_webserver_port;
extern cvar_int cvar_webserver_enabled;
extern cvar_int cvar_webserver_remote_clients;

// Configuration
// Registers the renderer's cvars (and the developer server's three) in their
// fixed order; 1, or 0 with SDL's error text at the first failure.
int register_renderer_cvars(void);

// Lifecycle
// Creates the queues, the window (hidden while renderer.start_headless is
// set) and its renderer, cleared to black once. Returns nullptr with SDL's
// error text set; a partial context is deleted first. Main thread only.
render_context *render_context_new(int dev_mode, int a11y_enabled);
// Releases everything the context holds; nullptr does nothing.
void render_context_delete(render_context *rc);

// Scene streams
// Clears a stream (failed flag, read offset, length) and returns it to the
// free list; nullptr is accepted. Returns 1.
int renderstream_queue_scene(threadstream *stream);
