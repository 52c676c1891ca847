// The render context: the window and its renderer, the two queues between
// the main thread and the simulation thread, the logical canvas and the HD
// scale and letterbox that map it onto the window, the built-in textures,
// focus flags, tick counts and the render frame rate. Created by start-up on
// the main thread, deleted at shutdown. Main thread only, except its base:
// what the simulation thread reads goes through render_shared (atomics and
// ids) and the published render view (sizes), never through these fields.
#pragma once

#include "scene/render_shared.h"
#include "scene/threadstream.h"

#include <SDL.h>

#include "base/cvar.h"
#include "base/rate_counter.h"

// Owned by the texture map, cursor and font modules.
#include "render/cursor.h"
#include "render/fontatlas.h"
#include "render/texture_map.h"
struct render_context : render_shared {
    ThreadStreamQueue *scene_queue;
    // The scene drawn last, drawn again when no new one is queued.
    threadstream *last_scene;
    SDL_Window *window;
    SDL_Renderer *renderer;
    // 256 x 256 fallback for images that cannot be loaded.
    SDL_Texture *checker_texture;
    // 1280 x 1280 opaque white: the paths "pixel" and "solid".
    SDL_Texture *white_texture;
    // 1280 x 1280 white with alpha 0: the path "empty".
    SDL_Texture *empty_texture;
    // Render target of native size for screenshots; created on first use.
    SDL_Texture *screenshot_texture;
    // Created on first use.
    struct cursor_map *cursor_map;
    struct texture_map *texture_map;
    // The atlas of "font.ttf".
    fontatlas *default_font;
    struct font_map *font_map;
    // Renderer output width / window width with HD on, else 1.
    float pixel_density;
    // Logical units to native pixels: the snapped HD scale, else 1.
    float hd_scale;
    // Offset in native pixels of the canvas in the output (HD on), else 0.
    int letterbox_x, letterbox_y;
    // Always the base size.
    int logical_w, logical_h;
    // The renderer's logical size: its output size with HD on, else base.
    int native_w, native_h;
    // The window size with HD on, else base.
    int window_w, window_h;
    // The HD scale before snapping (HD on), else 1.
    float unsnapped_scale;
    // 100, 125, 150, 175, 200, 250, 300 or 400 (HD on), else 100.
    int scale_percent;
    // 1280 x 720 in landscape, 720 x 1280 in portrait.
    int base_w, base_h;
    // Frame step: set before the newest scene is drawn, cleared when a
    // screen pass clears the screen.
    int screen_not_cleared;
    // 1 in landscape, 0 in portrait.
    int landscape;
    // Background colour of the last screen pass drawn.
    Uint8 clear_r, clear_g, clear_b;
    // Origin of the logical coordinates, from the set-grid command.
    int grid_origin_x, grid_origin_y;
    // Origin in effect for the pass being drawn.
    int pass_origin_x, pass_origin_y;
    // Rendered frames per second (published in render_fps).
    rate_counter fps;
    // Global tick count of the scene drawn last (the frame step draws when
    // a newer tick has completed).
    int drawn_global_tick;
    int dev_mode;
    int a11y_enabled;
};

// Result of the HD size computation.
struct render_hd_sizes {
    int window_w, window_h;
    // Renderer output size in pixels.
    int out_w, out_h;
    float pixel_density;
    // The unsnapped scale e and the snapped (and capped) scale s.
    float e, s;
    int scale_percent;
    int letterbox_x, letterbox_y;
};

// Storage of the renderer cvars.
extern cvar_int cvar_renderer_fullscreen;
extern cvar_int cvar_renderer_borderless;
extern cvar_int cvar_renderer_start_headless;
extern cvar_int cvar_renderer_vsync;
extern cvar_uint cvar_renderer_background_sleep;

// Configuration
// Registers the renderer's cvars in their fixed order (start-up registers the
// developer server's three right after); 1, or 0 with SDL's error text at the first failure.
int register_renderer_cvars(void);

// Lifecycle
// Creates the queues, the window (hidden while renderer.start_headless is
// set) and its renderer, the built-in textures and the sizes. Reads the
// renderer and game metadata cvars. Returns nullptr with SDL's error text
// set; a partial context is deleted first. Main thread only.
render_context *render_context_new(int dev_mode, int a11y_enabled);
// Releases everything the context holds; nullptr does nothing.
void render_context_delete(render_context *rc);

// Sizes
// Recomputes the size and scale fields from the window and
// game_metadata.hd, sets the renderer's logical size and sets
// sizes_changed. Main thread only.
void render_context_update_sizes(render_context *rc);
// Applies game_metadata.orientation_current: the orientation hints, the
// landscape flag, the base and logical sizes (the sizes are not updated).
void render_context_apply_orientation(render_context *rc);
// Reads the window and renderer output sizes and runs
// render_context_compute_hd_sizes with game_metadata.hd_max_scale.
render_hd_sizes render_context_update_hd_sizes(render_context *rc);
// The HD arithmetic alone: scale e of the base canvas in the output, snapped
// and capped by `hd_max_scale` (0 or less: no snapping), its texture
// percentage and the centring offsets. A window width of 0 gives a pixel
// density of 1.
render_hd_sizes render_context_compute_hd_sizes(int window_w, int window_h, int out_w, int out_h, int base_w, int base_h,
                                        int hd_max_scale);

// Built-in texture pixels (ABGR8888 words)
// Fills 256 x 256 words with the checker: 16 x 16 black and white squares
// inside a 1-pixel red frame.
void render_context_fill_checker_pixels(Uint32 *pixels);
