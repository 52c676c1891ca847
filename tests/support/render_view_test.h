// The render view as a tick sees it, for tests that call simulation-side
// code directly: `apply` publishes `view` and takes it, as the main thread
// and the next tick would. The default view comes back when it goes.
#pragma once

#include "scene/render_view.h"

struct ScopedRenderView {
    render_view view = render_view_default();

    ScopedRenderView() { apply(); }
    ~ScopedRenderView()
    {
        view = render_view_default();
        apply();
    }
    ScopedRenderView(const ScopedRenderView &) = delete;
    ScopedRenderView &operator=(const ScopedRenderView &) = delete;

    void apply()
    {
        render_view_publish(&view);
        render_view_take();
    }
    void scale_percent(int percent)
    {
        view.scale_percent = percent;
        apply();
    }
};
