// Render context: the window, its SDL renderer and the queues that connect
// the main thread with the simulation thread. Main thread only; the fields
// the simulation thread touches are SDL atomics.

#include "render/render_context.h"

#include "engine/log.h"
#include "engine/metadata.h"

#include <initializer_list>

cvar_int cvar_renderer_fullscreen;
cvar_int cvar_renderer_borderless;
cvar_int cvar_renderer_start_headless;
cvar_int cvar_renderer_vsync;
cvar_uint cvar_renderer_background_sleep;
cvar_uint cvar_webserver_port;
cvar_int cvar_webserver_enabled;
cvar_int cvar_webserver_remote_clients;

int register_renderer_cvars(void)
{
    return cvar_register("renderer.fullscreen", CVAR_TYPE_BOOL, "True if we should use the whole display",
                         &cvar_renderer_fullscreen, "false") &&
           cvar_register("renderer.borderless", CVAR_TYPE_BOOL, "True if non-fullscreen windows should be borderless",
                         &cvar_renderer_borderless, "false") &&
           cvar_register("renderer.start_headless", CVAR_TYPE_BOOL, "True if we shouldn't show a window at startup",
                         &cvar_renderer_start_headless, "false") &&
           cvar_register("renderer.vsync", CVAR_TYPE_BOOL, "True if we should sync-to-vblank when presenting",
                         &cvar_renderer_vsync, "true") &&
           cvar_register("renderer.background_sleep", CVAR_TYPE_UINT,
                         "Milliseconds to sleep per frame when in the background (zero to disable)",
                         &cvar_renderer_background_sleep, "50") &&
           cvar_register("webserver.port", CVAR_TYPE_UINT, "Default port the webserver will listen on if enabled",
                         &cvar_webserver_port, "9001") &&
           cvar_register("webserver.enabled", CVAR_TYPE_BOOL, "If True, the web server will be started in dev mode.",
                         &cvar_webserver_enabled, "false") &&
           cvar_register("webserver.remote_clients", CVAR_TYPE_BOOL,
                         "If True, the web server will respond to http requests other than local host.",
                         &cvar_webserver_remote_clients, "false");
}

static bool metadata_equals(const cvar_string *value, const char *text)
{
    char *copy = cvar_string_copy(value);
    bool same = copy && SDL_strcmp(copy, text) == 0;
    SDL_free(copy);
    return same;
}

static SDL_Renderer *create_renderer(SDL_Window *window)
{
    SDL_Renderer *r = nullptr;
    if (cvar_renderer_vsync.load()) {
        r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!r) {
        r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!r) {
        r = SDL_CreateRenderer(window, -1, 0);
    }
    return r;
}

render_context *render_context_new(int dev_mode, int a11y_enabled)
{
    render_context *rc = (render_context *)SDL_calloc(1, sizeof *rc);
    if (!rc) {
        SDL_OutOfMemory();
        return nullptr;
    }
    SDL_AtomicSet(&rc->tick_count, -1);
    SDL_AtomicSet(&rc->global_tick_count, -1);
    rc->drawn_global_tick = -1;
    rc->scene_queue = threadstreamqueue_new();
    rc->event_queue = rc->scene_queue ? threadstreamqueue_new() : nullptr;
    if (!rc->event_queue) {
        render_context_delete(rc);
        return nullptr;
    }

    bool portrait = metadata_equals(&cvar_game_metadata_orientation_current, "portrait");
    rc->landscape = portrait ? 0 : 1;
    rc->base_w = portrait ? 720 : 1280;
    rc->base_h = portrait ? 1280 : 720;
    rc->logical_w = rc->base_w;
    rc->logical_h = rc->base_h;

    Uint32 flags = cvar_renderer_fullscreen.load() ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    if (cvar_renderer_borderless.load()) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    flags |= SDL_WINDOW_HIDDEN;

    // Shrink the requested size to the display, keeping the aspect ratio.
    int w = rc->base_w, h = rc->base_h;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        if (w >= bounds.w) {
            h = (int)((float)bounds.w / ((float)w / (float)h));
            w = bounds.w;
        }
        if (h >= bounds.h) {
            w = (int)((float)bounds.h / ((float)h / (float)w));
            h = bounds.h;
        }
    }
    char *title = cvar_string_copy(&cvar_game_metadata_gametitle);
    rc->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(0), w, h, flags);
    SDL_free(title);
    if (!rc->window) {
        render_context_delete(rc);
        return nullptr;
    }
    rc->window_id = SDL_GetWindowID(rc->window);
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    rc->renderer = create_renderer(rc->window);
    if (!rc->renderer) {
        render_context_delete(rc);
        return nullptr;
    }
    if (!cvar_renderer_start_headless.load()) {
        SDL_ShowWindow(rc->window);
    }
    SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
    SDL_RenderClear(rc->renderer);
    SDL_RenderPresent(rc->renderer);
    SDL_RenderSetLogicalSize(rc->renderer, rc->logical_w, rc->logical_h);
    SDL_SetRenderDrawBlendMode(rc->renderer, SDL_BLENDMODE_BLEND);
    SDL_AtomicSet(&rc->keyboard_focus, 1);
    SDL_AtomicSet(&rc->mouse_focus, 1);
    SDL_AtomicSet(&rc->sizes_changed, 1);
    rc->dev_mode = dev_mode;
    rc->a11y_enabled = a11y_enabled;
    rc->a11y_event_type = SDL_RegisterEvents(1);
    SDL_RegisterEvents(1);
    SDL_RegisterEvents(1);

    SDL_RendererInfo info;
    SDL_GetRendererInfo(rc->renderer, &info);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(rc->window, &ww, &wh);
    log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
    log_info("Render", "SDL renderer backend: %s", info.name);
    log_info("Render", "Window size: %dx%d (requested %dx%d)", ww, wh, w, h);
    log_info("Render", "Fullscreen Desktop mode: %s",
             (SDL_GetWindowFlags(rc->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP ? "yes"
                                                                                                            : "no");
    log_info("Render", "Logical render size: %dx%d", rc->logical_w, rc->logical_h);
    return rc;
}

void render_context_delete(render_context *rc)
{
    if (!rc) {
        return;
    }
    if (rc->renderer) {
        SDL_DestroyRenderer(rc->renderer);
    }
    if (rc->window) {
        SDL_DestroyWindow(rc->window);
    }
    renderstream_queue_scene(rc->last_scene);
    // Streams still queued go back to the free list with the queues.
    for (ThreadStreamQueue *q : {rc->scene_queue, rc->event_queue}) {
        if (!q) {
            continue;
        }
        while (threadstream *s = threadstreamqueue_takeitem(q)) {
            renderstream_queue_scene(s);
        }
        threadstreamqueue_unref(q);
    }
    SDL_free(rc);
}

int renderstream_queue_scene(threadstream *stream)
{
    if (stream) {
        threadstream_free(stream);
    }
    return 1;
}
