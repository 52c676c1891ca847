// The render view handed from the main thread to the simulation thread: one
// published copy under a mutex (held only for a struct copy) and the
// simulation thread's own copy, taken once per tick. Process-wide, since
// there is one window. A std::mutex rather than an SDL spin lock so that the
// thread sanitizer sees the hand-over.

#include "scene/render_view.h"

#include <mutex>

render_view render_view_default(void)
{
    render_view v = {};
    v.base_w = v.logical_w = v.native_w = v.window_w = 1280;
    v.base_h = v.logical_h = v.native_h = v.window_h = 720;
    v.landscape = 1;
    v.hd_scale = v.unsnapped_scale = v.pixel_density = 1.0f;
    v.scale_percent = 100;
    return v;
}

static std::mutex view_lock;
static render_view view_published = render_view_default();
render_view render_view_taken = render_view_default();

void render_view_publish(const render_view *view)
{
    if (!view) {
        return;
    }
    std::lock_guard<std::mutex> hold(view_lock);
    view_published = *view;
}

const render_view *render_view_take(void)
{
    std::lock_guard<std::mutex> hold(view_lock);
    render_view_taken = view_published;
    return &render_view_taken;
}
