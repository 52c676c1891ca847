// Render context: the window, its SDL renderer, the queues that connect the
// main thread with the simulation thread, the built-in textures and the HD
// size arithmetic. Main thread only; the fields the simulation thread
// touches are SDL atomics. Textures, cursors and fonts are their modules'.

#include "render/render_context.h"

#include "base/log.h"
#include "base/metadata.h"
#include "render/image_decode.h"
#include "scene/render_view.h"
#include "scene/renderstream.h"

#include <initializer_list>

// Builds and tears down the window with its renderer, and works out how the fixed base canvas
// (1280x720 or 720x1280) maps onto the real output. render_context_new picks the orientation
// first, because it sets the base size the window is requested from, then makes the renderer, the
// built-in textures and the default font. render_context_update_sizes then fills the size fields,
// publishes them as a view and raises sizes_changed. The scale arithmetic lives in pure helpers
// that take plain numbers, so it can be run without a window. Failed steps in render_context_new
// hand the partly filled context to render_context_delete.
enum {
    CHECKER_SIZE = 256,
    SOLID_SIZE = 1280,
    // Stands for a maximum texture dimension the renderer reports as 0.
    DEFAULT_MAX_TEXTURE_SIZE = 2048,
};

// Registered by register_renderer_cvars, which also gives the defaults. Fullscreen, borderless,
// headless and vsync are read while the context is being built, so changing one later does not
// alter an existing window or renderer here.
cvar_int cvar_renderer_fullscreen;
cvar_int cvar_renderer_borderless;
cvar_int cvar_renderer_start_headless;
cvar_int cvar_renderer_vsync;
cvar_uint cvar_renderer_background_sleep;

int register_renderer_cvars(void)
{
    // The && chain stops at the first registration that fails, so the cvars after it stay
    // unregistered and the result is 0.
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
                         &cvar_renderer_background_sleep, "50");
}

// The match is exact and case-sensitive: "Portrait" does not equal "portrait". A value that can't
// be copied counts as different.
static bool metadata_equals(const cvar_string *value, const char *text)
{
    char *copy = cvar_string_copy(value);
    bool same = copy && SDL_strcmp(copy, text) == 0;
    SDL_free(copy);
    return same;
}

// Falls back in steps: accelerated with vsync if the cvar asks for it, accelerated without vsync,
// then whatever SDL can offer, software included. The result is null only if the last attempt
// fails too.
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

// `pixels` must have room for 256 * 256 values. Cells are 16 pixels wide and black where the cell
// column plus row is even: pixel (20, 5) is in cell (1, 0), sum 1, so white; (20, 20) is in cell
// (1, 1), sum 2, so black. The one-pixel red frame wins over both.
void render_context_fill_checker_pixels(Uint32 *pixels)
{
    // Written as 0xAABBGGRR to match the ABGR8888 textures, which is why red has its FF in the
    // lowest byte.
    const Uint32 red = 0xFF0000FF, black = 0xFF000000, white = 0xFFFFFFFF;
    for (int y = 0; y < CHECKER_SIZE; y++) {
        for (int x = 0; x < CHECKER_SIZE; x++) {
            bool frame = x == 0 || y == 0 || x == CHECKER_SIZE - 1 || y == CHECKER_SIZE - 1;
            bool dark = ((x / 16) + (y / 16)) % 2 == 0;
            pixels[y * CHECKER_SIZE + x] = frame ? red : dark ? black : white;
        }
    }
}

// A static ABGR8888 texture of `w` x `h` holding `pixels`, blended; nullptr
// with SDL's error text when it cannot be made.
static SDL_Texture *upload_texture(SDL_Renderer *renderer, int w, int h, const Uint32 *pixels)
{
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) {
        return nullptr;
    }
    if (SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    // Blending makes the alpha count: the empty texture's alpha-0 pixels then leave the target as
    // it was.
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

static SDL_Texture *solid_texture(SDL_Renderer *renderer, Uint32 pixel)
{
    // 1280 * 1280 is 1,638,400 pixels, so the temporary buffer takes 6,553,600 bytes; it is freed
    // once the upload has been tried.
    size_t count = (size_t)SOLID_SIZE * SOLID_SIZE;
    Uint32 *pixels = (Uint32 *)SDL_malloc(count * sizeof *pixels);
    if (!pixels) {
        SDL_OutOfMemory();
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        pixels[i] = pixel;
    }
    SDL_Texture *t = upload_texture(renderer, SOLID_SIZE, SOLID_SIZE, pixels);
    SDL_free(pixels);
    return t;
}

// Only the checker texture is essential. If the white or empty one can't be made, a warning is
// logged, its field stays null and the context is still built, so code drawing with them must
// expect null.
static bool build_textures(render_context *rc)
{
    Uint32 *checker = (Uint32 *)SDL_malloc((size_t)CHECKER_SIZE * CHECKER_SIZE * sizeof *checker);
    if (!checker) {
        SDL_OutOfMemory();
        return false;
    }
    render_context_fill_checker_pixels(checker);
    rc->checker_texture = upload_texture(rc->renderer, CHECKER_SIZE, CHECKER_SIZE, checker);
    SDL_free(checker);
    if (!rc->checker_texture) {
        return false;
    }
    rc->white_texture = solid_texture(rc->renderer, 0xFFFFFFFF);
    if (!rc->white_texture) {
        log_warn("Render", "Couldn't create the white texture: %s", SDL_GetError());
    }
    // White with alpha 0.
    rc->empty_texture = solid_texture(rc->renderer, 0x00FFFFFF);
    if (!rc->empty_texture) {
        log_warn("Render", "Couldn't create the empty texture: %s", SDL_GetError());
    }
    return true;
}

// The requested window size: the base size, shrunk to display 0 keeping
// its aspect ratio.
static void requested_window_size(int base_w, int base_h, int *out_w, int *out_h)
{
    // Without readable display bounds the base size stands. The height test works on the size the
    // width test may already have shrunk. Example: 720x1280 on a 1920x1080 display passes the
    // width test, then the height becomes 1080 and the width 1080 / (1280 / 720) = 607.5, cut to
    // 607.
    int w = base_w, h = base_h;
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
    *out_w = w;
    *out_h = h;
}

// Rounds a fit scale down to a fixed step. Each row is an exclusive upper bound and the scale used
// below it; the first match wins, so the rows must stay in ascending order. 2.9 gives 2.5, exactly
// 1.5 stays 1.5, and 5.0 or more gives 5.0. From 0.1 upward the result never exceeds the input, so
// the canvas still fits the output.
static float snap_scale(float e)
{
    static const float steps[][2] = {
        {0.25f, 0.1f}, {0.5f, 0.25f}, {0.75f, 0.5f}, {1.0f, 0.75f}, {1.25f, 1.0f}, {1.5f, 1.25f},
        {1.75f, 1.5f}, {2.0f, 1.75f}, {2.25f, 2.0f}, {2.5f, 2.25f}, {3.0f, 2.5f}, {3.5f, 3.0f},
        {4.0f, 3.5f},  {4.25f, 4.0f}, {4.5f, 4.25f}, {4.75f, 4.5f}, {5.0f, 4.75f},
    };
    for (const auto &step : steps) {
        if (e < step[0]) {
            return step[1];
        }
    }
    return 5.0f;
}

// Only the listed percentages cap: 2.25 with 200 becomes 2.0. Any other value, such as 225, leaves
// the scale alone.
static float cap_scale(float s, int hd_max_scale)
{
    float cap;
    switch (hd_max_scale) {
    case 400: cap = 4.0f; break;
    case 300: cap = 3.0f; break;
    case 250: cap = 2.5f; break;
    case 200: cap = 2.0f; break;
    case 175: cap = 1.75f; break;
    case 150: cap = 1.5f; break;
    case 125: cap = 1.25f; break;
    case 100: cap = 1.0f; break;
    default: return s;
    }
    return s > cap ? cap : s;
}

// Rounds down to one of the listed percentages, for snapped and unsnapped scales alike: 1.4 gives
// 125, 2.25 gives 200, 5.0 gives 400. Scales below 1 still report 100.
static int percent_of_scale(float s)
{
    if (s < 1.25f) {
        return 100;
    }
    if (s < 1.5f) {
        return 125;
    }
    if (s < 1.75f) {
        return 150;
    }
    if (s < 2.0f) {
        return 175;
    }
    if (s < 2.5f) {
        return 200;
    }
    if (s < 3.0f) {
        return 250;
    }
    if (s < 4.0f) {
        return 300;
    }
    return 400;
}

// Touches no window or context; base_w and base_h must not be 0. Example: a 1280x800 window with
// 2560x1600 output and a 1280x720 base has density 2 and fits at 2.0 across and 2.22 down, so e is
// 2.0. With hd_max_scale 0, s is 2.0 and the letterbox 0, 80. With 150, s is capped to 1.5, the
// canvas covers 1920x1080 and the letterbox is 320, 260.
render_hd_sizes render_context_compute_hd_sizes(int window_w, int window_h, int out_w, int out_h, int base_w, int base_h,
                                        int hd_max_scale)
{
    render_hd_sizes r;
    r.window_w = window_w;
    r.window_h = window_h;
    r.out_w = out_w;
    r.out_h = out_h;
    // A window not yet sized reads 0 wide; the density then stays 1.
    r.pixel_density = window_w > 0 ? (float)out_w / (float)window_w : 1.0f;
    float ex = (float)out_w / (float)base_w;
    float ey = (float)out_h / (float)base_h;
    // The smaller ratio is the largest scale at which both sides of the canvas fit.
    r.e = ex < ey ? ex : ey;
    // A maximum of 0 or less turns off snapping as well as the cap, so the canvas fills the output
    // in at least one direction.
    r.s = hd_max_scale <= 0 ? r.e : cap_scale(snap_scale(r.e), hd_max_scale);
    r.scale_percent = percent_of_scale(r.s);
    // Half of the space left over, cut to whole pixels; an odd pixel ends up on the right or
    // bottom.
    r.letterbox_x = (int)(((double)out_w - (double)r.s * base_w) * 0.5);
    r.letterbox_y = (int)(((double)out_h - (double)r.s * base_h) * 0.5);
    return r;
}

// Measures and returns the sizes without storing them in `rc`; render_context_update_sizes does
// that. If the output size can't be read, the window size stands in for it, which makes the
// density 1.
render_hd_sizes render_context_update_hd_sizes(render_context *rc)
{
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(rc->window, &ww, &wh);
    if (SDL_GetRendererOutputSize(rc->renderer, &ow, &oh) != 0) {
        ow = ww;
        oh = wh;
    }
    return render_context_compute_hd_sizes(ww, wh, ow, oh, rc->base_w, rc->base_h, cvar_game_metadata_hd_max_scale.load());
}

// The sizes as the simulation thread will see them, published whole.
static void publish_view(const render_context *rc)
{
    render_view v = {};
    v.base_w = rc->base_w;
    v.base_h = rc->base_h;
    v.landscape = rc->landscape;
    v.logical_w = rc->logical_w;
    v.logical_h = rc->logical_h;
    v.native_w = rc->native_w;
    v.native_h = rc->native_h;
    v.window_w = rc->window_w;
    v.window_h = rc->window_h;
    v.hd_scale = rc->hd_scale;
    v.unsnapped_scale = rc->unsnapped_scale;
    v.pixel_density = rc->pixel_density;
    v.scale_percent = rc->scale_percent;
    v.letterbox_x = rc->letterbox_x;
    v.letterbox_y = rc->letterbox_y;
    render_view_publish(&v);
}

// Needs the window, the renderer and the base size in place. Without HD every size is the base
// size and SDL scales and centres the canvas itself. With HD, SDL's scaling is neutral and drawing
// has to apply hd_scale and the letterbox offsets.
void render_context_update_sizes(render_context *rc)
{
    rc->logical_w = rc->base_w;
    rc->logical_h = rc->base_h;
    if (!cvar_game_metadata_hd.load()) {
        rc->native_w = rc->window_w = rc->base_w;
        rc->native_h = rc->window_h = rc->base_h;
        rc->letterbox_x = rc->letterbox_y = 0;
        rc->hd_scale = rc->unsnapped_scale = rc->pixel_density = 1.0f;
        rc->scale_percent = 100;
        // The fields must be complete before this copies them, and the flag goes up afterwards, so
        // whoever sees sizes_changed finds the new view already published.
        publish_view(rc);
        SDL_AtomicSet(&rc->sizes_changed, 1);
        SDL_RenderSetLogicalSize(rc->renderer, rc->base_w, rc->base_h);
        return;
    }
    render_hd_sizes hd = render_context_update_hd_sizes(rc);
    rc->native_w = hd.out_w;
    rc->native_h = hd.out_h;
    rc->window_w = hd.window_w;
    rc->window_h = hd.window_h;
    rc->pixel_density = hd.pixel_density;
    rc->hd_scale = hd.s;
    rc->unsnapped_scale = hd.e;
    rc->scale_percent = hd.scale_percent;
    rc->letterbox_x = hd.letterbox_x;
    rc->letterbox_y = hd.letterbox_y;
    publish_view(rc);
    SDL_AtomicSet(&rc->sizes_changed, 1);
    // One logical unit is one output pixel.
    SDL_RenderSetLogicalSize(rc->renderer, hd.out_w, hd.out_h);
}

// Anything but exactly "portrait" means landscape. Sets the base and logical sizes only; native
// size, scale and letterbox keep their old values until render_context_update_sizes runs.
void render_context_apply_orientation(render_context *rc)
{
    bool portrait = metadata_equals(&cvar_game_metadata_orientation_current, "portrait");
    SDL_SetHint(SDL_HINT_ORIENTATIONS, portrait ? "Portrait" : "LandscapeRight,LandscapeLeft");
    rc->landscape = portrait ? 0 : 1;
    rc->base_w = portrait ? 720 : 1280;
    rc->base_h = portrait ? 1280 : 720;
    // Allowing both orientations replaces the hint set above, with the startup orientation listed
    // first. The base size still follows the current orientation.
    if (cvar_game_metadata_orientation_both.load()) {
        bool start_portrait = metadata_equals(&cvar_game_metadata_orientation_on_startup, "portrait");
        SDL_SetHint(SDL_HINT_ORIENTATIONS, start_portrait ? "Portrait,LandscapeRight,LandscapeLeft"
                                                          : "LandscapeRight,LandscapeLeft,Portrait");
    }
    rc->logical_w = rc->base_w;
    rc->logical_h = rc->base_h;
}

// Starting values for a new context. The flag cleared here is raised again by the first
// render_context_update_sizes.
static void set_orientation(render_context *rc)
{
    render_context_apply_orientation(rc);
    rc->unsnapped_scale = 1.0f;
    rc->scale_percent = 100;
    SDL_AtomicSet(&rc->sizes_changed, 0);
}

// A missing or undecodable icon leaves the window without one.
static void set_window_icon(SDL_Window *window)
{
    char *icon = cvar_string_copy(&cvar_game_metadata_icon);
    int w = 0, h = 0;
    Uint8 *pixels = icon && *icon ? load_image_logged(icon, &w, &h, nullptr) : nullptr;
    SDL_free(icon);
    if (!pixels) {
        return;
    }
    // The surface borrows `pixels` instead of copying them, so they may be freed only after the
    // surface. SDL keeps its own copy of the icon.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    SDL_free(pixels);
}

// High DPI is requested only together with HD, since without HD the native size is just the base
// size. The window always starts hidden; render_context_new shows it once a renderer exists.
static Uint32 window_flags(bool fullscreen, bool borderless)
{
    Uint32 flags = fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE;
    if (borderless) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    if (cvar_game_metadata_highdpi.load() && cvar_game_metadata_hd.load()) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    return flags | SDL_WINDOW_HIDDEN;
}

render_context *render_context_new(int dev_mode, int a11y_enabled)
{
    bool fullscreen = cvar_renderer_fullscreen.load() != 0;
    bool borderless = cvar_renderer_borderless.load() != 0;
    // Zeroed memory lets render_context_delete run after any failed step, since what was not yet
    // made is still null.
    render_context *rc = (render_context *)SDL_calloc(1, sizeof *rc);
    if (!rc) {
        SDL_OutOfMemory();
        return nullptr;
    }
    SDL_AtomicSet(&rc->tick_count, -1);
    SDL_AtomicSet(&rc->global_tick_count, -1);
    rc->drawn_global_tick = -1;
    rc->scene_queue = threadstreamqueue_new();
    // The second queue is tried only if the first exists, so the one check below covers both.
    rc->event_queue = rc->scene_queue ? threadstreamqueue_new() : nullptr;
    if (!rc->event_queue) {
        render_context_delete(rc);
        return nullptr;
    }

    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "1");
    SDL_SetHint(SDL_HINT_IOS_HIDE_HOME_INDICATOR, "1");
    // Has to precede the window: it sets the base size requested below and the orientation hints.
    set_orientation(rc);
    Uint32 flags = window_flags(fullscreen, borderless);
    int quality = cvar_game_metadata_scale_quality.load();
    // SDL applies this to textures as they are created, so it must be set before build_textures.
    // Values other than 1 and 2 mean nearest-pixel sampling.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, quality == 2 ? "2" : quality == 1 ? "1" : "0");

    int w, h;
    requested_window_size(rc->base_w, rc->base_h, &w, &h);
    // Makes SDL draw lines as geometry; it is read when the renderer is created.
    SDL_SetHint(SDL_HINT_RENDER_LINE_METHOD, "3");
    char *title = cvar_string_copy(&cvar_game_metadata_gametitle);
    rc->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(0), w, h, flags);
    SDL_free(title);
    if (!rc->window) {
        render_context_delete(rc);
        return nullptr;
    }
    rc->window_id = SDL_GetWindowID(rc->window);
    int created_w = 0, created_h = 0;
    // Kept for the log line below, as the system may grant another size than the one requested.
    SDL_GetWindowSize(rc->window, &created_w, &created_h);
    set_window_icon(rc->window);

    // Also read at renderer creation, so it can't move below the next line.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    rc->renderer = create_renderer(rc->window);
    if (!rc->renderer) {
        render_context_delete(rc);
        return nullptr;
    }
    if (!cvar_renderer_start_headless.load()) {
        SDL_ShowWindow(rc->window);
    }
    // Presents one black frame so that the window has defined content while textures and the font
    // load.
    SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
    SDL_RenderClear(rc->renderer);
    SDL_RenderPresent(rc->renderer);

    SDL_RendererInfo info;
    // If the query fails, the limits read 0 and the name null, which the code below handles.
    SDL_zero(info);
    SDL_GetRendererInfo(rc->renderer, &info);
    // The software renderer reports no limit (0): count it as 2048.
    int max_w = info.max_texture_width > 0 ? info.max_texture_width : DEFAULT_MAX_TEXTURE_SIZE;
    // max_w and max_h serve the log only; the image decoder gets the reported limits.
    int max_h = info.max_texture_height > 0 ? info.max_texture_height : DEFAULT_MAX_TEXTURE_SIZE;
    // Images are refused before decoding when no texture could hold them
    // (the software renderer has no limit).
    image_decode_set_texture_limit(info.max_texture_width, info.max_texture_height);

    if (!build_textures(rc)) {
        render_context_delete(rc);
        return nullptr;
    }
    rc->font_map = fontatlas_map_new();
    // A missing font map skips the font, so one null check catches both failures. There is no
    // context without a default font.
    rc->default_font = rc->font_map ? fontatlas_new(rc->renderer, "font.ttf") : nullptr;
    if (!rc->default_font) {
        render_context_delete(rc);
        return nullptr;
    }

    SDL_RenderSetLogicalSize(rc->renderer, rc->logical_w, rc->logical_h);
    SDL_SetRenderDrawBlendMode(rc->renderer, SDL_BLENDMODE_BLEND);
    SDL_AtomicSet(&rc->keyboard_focus, 1);
    SDL_AtomicSet(&rc->mouse_focus, 1);
    // Replaces the logical size set above when HD is on, and publishes the first view. The native
    // size logged below is set here.
    render_context_update_sizes(rc);

    rc->dev_mode = dev_mode;
    rc->a11y_enabled = a11y_enabled;
    rc->a11y_event_type = SDL_RegisterEvents(1);
    SDL_RegisterEvents(1);
    SDL_RegisterEvents(1);

    bool hd = cvar_game_metadata_hd.load() != 0;
    bool highdpi = hd && cvar_game_metadata_highdpi.load();
    // SDL_WINDOW_FULLSCREEN_DESKTOP is more than one bit and shares one with exclusive fullscreen,
    // so the whole mask is compared.
    bool desktop = (SDL_GetWindowFlags(rc->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
    log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "");
    log_info("Render", "Window size: %dx%d (requested %dx%d)", created_w, created_h, w, h);
    log_info("Render", "Fullscreen Desktop mode: %s", desktop ? "yes" : "no");
    log_info("Render", "HD: %s", hd ? "yes" : "no");
    log_info("Render", "HighDPI: %s", highdpi ? "yes" : "no");
    log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", max_w, max_h, info.max_texture_width,
             info.max_texture_height);
    log_info("Render", "Logical render size: %dx%d", rc->logical_w, rc->logical_h);
    log_info("Render", "Native render size: %dx%d", rc->native_w, rc->native_h);
    return rc;
}

// Accepts null and partly built contexts. Textures go before the renderer, because
// SDL_DestroyRenderer frees the textures it still has and would leave these pointers dangling; the
// renderer goes before its window.
void render_context_delete(render_context *rc)
{
    if (!rc) {
        return;
    }
    fontatlas_map_delete(rc->font_map);
    fontatlas_delete(rc->default_font);
    texture_map_delete(rc->texture_map);
    cursor_map_delete(rc->cursor_map);
    if (rc->checker_texture) {
        SDL_DestroyTexture(rc->checker_texture);
    }
    if (rc->white_texture) {
        SDL_DestroyTexture(rc->white_texture);
    }
    if (rc->empty_texture) {
        SDL_DestroyTexture(rc->empty_texture);
    }
    if (rc->screenshot_texture) {
        SDL_DestroyTexture(rc->screenshot_texture);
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
        // Null when render_context_new failed while making the queues.
        if (!q) {
            continue;
        }
        while (threadstream *s = threadstreamqueue_takeitem(q)) {
            renderstream_queue_scene(s);
        }
        // Drops this context's reference; the queue must be drained first, or its streams would
        // miss the free list.
        threadstreamqueue_unref(q);
    }
    SDL_free(rc);
}
