// The render view: the renderer's sizes as the simulation thread sees them.
// The main thread owns the window and publishes a whole copy whenever the
// window, the HD scale or the orientation change; the simulation thread
// takes one copy at the start of each tick (and at a VM boot) and reads
// only that copy, so a tick never sees half of a resize.
#pragma once

#include <SDL.h>

struct render_view {
    // 1280 x 720 in landscape, 720 x 1280 in portrait.
    int base_w, base_h;
    // 1 in landscape, 0 in portrait.
    int landscape;
    // Always the base size.
    int logical_w, logical_h;
    // The renderer's logical size: its output size with HD on, else base.
    int native_w, native_h;
    // The window size with HD on, else base.
    int window_w, window_h;
    // Logical units to native pixels: the snapped HD scale, else 1.
    float hd_scale;
    // The HD scale before snapping (HD on), else 1.
    float unsnapped_scale;
    // Renderer output width / window width with HD on, else 1.
    float pixel_density;
    // 100, 125, 150, 175, 200, 250, 300 or 400 (HD on), else 100.
    int scale_percent;
    // Offset in native pixels of the canvas in the output (HD on), else 0.
    int letterbox_x, letterbox_y;
};

// A landscape view without HD: 1280 x 720 everywhere, scale 1.
render_view render_view_default(void);

// Main thread: makes `view` the one the next take returns. Safe from any
// thread; copies the whole view under a lock.
void render_view_publish(const render_view *view);
// Simulation thread: copies the last published view into the copy that
// render_view_current returns, once per tick. Returns that copy.
const render_view *render_view_take(void);
// The simulation thread's copy; read it through render_view_current.
extern render_view render_view_taken;
// The copy taken last (the default view before any publish and take).
// Simulation thread only, or any thread while the simulation is not running.
// Inline: the packers read it for every sprite.
static inline const render_view *render_view_current(void)
{
    return &render_view_taken;
}
