// Scene interpreter, main thread: plays one scene stream back through the
// SDL renderer. Top-level commands come through the renderstream readers,
// pass records through the draw-pass readers; a record that cannot be read
// whole ends the stream instead of being drawn with zeros; window, cursor
// and mouse commands go to the window commands. Depends on the render
// context, the texture map, PNG encoding and the font atlas. Allocates only
// for screenshots and for labels longer than a stack buffer.

#include "render/interpreter.h"

#include "base/host_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/fontatlas.h"
#include "render/image_decode.h"
#include "render/screenshot_writes.h"
#include "render/texture_map.h"
#include "render/url_open.h"
#include "render/window_commands.h"
#include "scene/draw_pass.h"
#include "scene/renderstream.h"

#include <mutex>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

// Render targets larger than this on a side are refused when the renderer
// reports no limit of its own (the software renderer), so that a typo in a
// game cannot ask for gigabytes.
static const int MAX_TARGET_SIDE = 16384;
// Code points of a label decoded without allocating.
static const int LABEL_STACK_CODEPOINTS = 256;
// The software renderer's rotated copy goes through a surface the size of
// the destination and fails on far-away coordinates: rotated sprites beyond
// these are not drawn there (they could not be seen anyway).
static const float SOFTWARE_ROTATION_MAX_COORD = 1e8f;
// Sprites placed or sized beyond this many native pixels cannot be seen and
// would overflow the renderers' integer rectangles.
static const float SPRITE_MAX_COORD = 1e7f;
static const float SOFTWARE_ROTATION_MAX_AREA = 64.0f * 1024 * 1024;
// Textures whose modulation and blend mode a pass remembers.
enum { MODES_KEPT = 4 };

// The colour and alpha modulation and the blend mode last set on a texture
// in this pass, so that a run of sprites from one texture sets them once.
struct texture_modes {
    // nullptr: an unused slot.
    SDL_Texture *texture;
    Uint8 r, g, b, a;
    SDL_BlendMode blend;
    // False when setting the blend mode failed: it is tried again next time.
    bool blend_set;
};

// What one draw_scene_stream call works with.
struct interp {
    render_context *rc;
    SDL_Renderer *renderer;
    // Current render target; nullptr is the screen.
    SDL_Texture *target;
    bool skip_screen_passes;
    bool skip_one_shots;
    // The draw command's screenshot flag.
    bool screenshot;
    // The pass being drawn has no target name: the letterbox offset applies.
    bool screen_like;
    // False while the pass's records are read but not drawn.
    bool drawing;
    // The software renderer, whose rotated copies need sane operands.
    bool software;
    // Set by begin_pass for the pass being drawn: its mapping (without the
    // letterbox offset in a named target) and the default scale quality.
    scene_mapping mapping;
    int32_t scale_quality;
    // The last texture lookup of the pass, by the path's bytes (which stay
    // in the stream while it is read). Textures are made, replaced and
    // destroyed only by top-level commands and between passes, so both this
    // and `modes` are forgotten there.
    bool lookup_kept;
    const char *lookup_path;
    uint32_t lookup_length;
    texture_lookup_result lookup;
    texture_modes modes[MODES_KEPT];
    int modes_next;
};

static struct {
    // A mutex rather than an SDL spin lock: the thread sanitizer sees it.
    std::mutex lock;
    char *game_dir;
} S;

// Numbers


static Uint8 clamp_colour(int32_t v)
{
    return (Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Mapping

SDL_FRect interpreter_place_rect(const scene_mapping *m, float x, float y, float w, float h, float anchor_x,
                           float anchor_y)
{
    SDL_FRect r = {0, 0, 0, 0};
    if (!m->grid_set) {
        return r;
    }
    float s = m->scale;
    r.w = fabsf(w) * s;
    r.h = fabsf(h) * s;
    r.x = (x + (float)m->origin_x + fminf(w, 0.0f)) * s + (float)m->offset_x;
    r.y = ((float)m->origin_y - y - fmaxf(h, 0.0f)) * s + (float)m->offset_y;
    r.x -= anchor_x * r.w;
    r.y += anchor_y * r.h;
    return r;
}

SDL_FPoint interpreter_place_point(const scene_mapping *m, float x, float y)
{
    SDL_FPoint p = {0, 0};
    if (!m->grid_set) {
        return p;
    }
    p.x = (x + (float)m->origin_x) * m->scale + (float)m->offset_x;
    p.y = ((float)m->origin_y - y) * m->scale + (float)m->offset_y;
    return p;
}

SDL_BlendMode interpreter_blend_mode(int32_t value)
{
    switch ((uint32_t)value) {
    case DRAW_BLEND_NONE: return SDL_BLENDMODE_NONE;
    case DRAW_BLEND_ADD: return SDL_BLENDMODE_ADD;
    case DRAW_BLEND_MODULATE: return SDL_BLENDMODE_MOD;
    case DRAW_BLEND_MULTIPLY: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}

static scene_mapping pass_mapping(const interp *st, bool letterbox)
{
    render_context *rc = st->rc;
    scene_mapping m;
    m.scale = rc->hd_scale;
    m.origin_x = rc->pass_origin_x;
    m.origin_y = rc->pass_origin_y;
    m.offset_x = letterbox ? rc->letterbox_x : 0;
    m.offset_y = letterbox ? rc->letterbox_y : 0;
    m.grid_set = SDL_AtomicGet(&rc->grid_set);
    return m;
}

// Textures of the pass

// Forgets the pass's lookup and modes, before anything may change textures.
static void forget_textures(interp *st)
{
    st->lookup_kept = false;
    SDL_zeroa(st->modes);
    st->modes_next = 0;
}

// lookup_texture for a record's path (nullptr is "pixel"), remembering the
// answer for the records that follow with the same path. A failed load
// (the checker) is not remembered: it is tried again at its next use.
static texture_lookup_result pass_lookup_texture(interp *st, const renderstream_text &path)
{
    const char *name = path.bytes ? path.bytes : "pixel";
    uint32_t length = path.bytes ? path.length : (uint32_t)SDL_strlen(name);
    if (st->lookup_kept && length == st->lookup_length && SDL_memcmp(name, st->lookup_path, length) == 0) {
        return st->lookup;
    }
    render_context *rc = st->rc;
    texture_lookup_result t = lookup_texture(rc, name);
    st->lookup_kept = t.entry || t.texture == rc->white_texture || t.texture == rc->empty_texture;
    st->lookup_path = name;
    st->lookup_length = length;
    st->lookup = t;
    return t;
}

// Sets what differs of the texture's colour and alpha modulation and blend
// mode from what this pass last set on it (everything, the first time).
static void set_texture_modes(interp *st, SDL_Texture *texture, Uint8 r, Uint8 g, Uint8 b, Uint8 a,
                              SDL_BlendMode blend)
{
    texture_modes *m = nullptr;
    for (texture_modes &kept : st->modes) {
        if (kept.texture == texture) {
            m = &kept;
            break;
        }
    }
    if (!m) {
        m = &st->modes[st->modes_next];
        st->modes_next = (st->modes_next + 1) % MODES_KEPT;
        SDL_SetTextureColorMod(texture, r, g, b);
        SDL_SetTextureAlphaMod(texture, a);
        *m = {texture, r, g, b, a, blend, SDL_SetTextureBlendMode(texture, blend) == 0};
        return;
    }
    if (m->r != r || m->g != g || m->b != b) {
        SDL_SetTextureColorMod(texture, r, g, b);
        m->r = r;
        m->g = g;
        m->b = b;
    }
    if (m->a != a) {
        SDL_SetTextureAlphaMod(texture, a);
        m->a = a;
    }
    if (!m->blend_set || m->blend != blend) {
        m->blend_set = SDL_SetTextureBlendMode(texture, blend) == 0;
        m->blend = blend;
    }
}

// Texture scale of a sprite or triangle drawn from an HD variant.
static float scale_of_enum(int32_t scale_enum, float hd_scale)
{
    switch (scale_enum) {
    case 100: return 1.0f;
    case 125: return 1.25f;
    case 150: return 1.5f;
    case 200: return 2.0f;
    case 250: return 2.5f;
    case 300: return 3.0f;
    case 400: return 4.0f;
    default: return hd_scale;
    }
}

// Targets

static void set_target(interp *st, SDL_Texture *target)
{
    SDL_SetRenderTarget(st->renderer, target);
    st->target = target;
}

static int max_target_side(SDL_Renderer *renderer)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) == 0 && info.max_texture_width > 0 && info.max_texture_height > 0) {
        return info.max_texture_width < info.max_texture_height ? info.max_texture_width : info.max_texture_height;
    }
    return MAX_TARGET_SIDE;
}

static SDL_Texture *create_target(SDL_Renderer *renderer, int w, int h)
{
    if (w <= 0 || h <= 0 || w > max_target_side(renderer) || h > max_target_side(renderer)) {
        SDL_SetError("Render target size %dx%d is out of range", w, h);
        return nullptr;
    }
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (t) {
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    }
    return t;
}

// The screenshot texture at the native size, made on first use and again
// when the native size changed since (a stale size would crop shots).
static SDL_Texture *screenshot_target(render_context *rc)
{
    if (rc->screenshot_texture) {
        int w = 0, h = 0;
        SDL_QueryTexture(rc->screenshot_texture, nullptr, nullptr, &w, &h);
        if (w == rc->native_w && h == rc->native_h) {
            return rc->screenshot_texture;
        }
        SDL_DestroyTexture(rc->screenshot_texture);
        rc->screenshot_texture = nullptr;
    }
    rc->screenshot_texture = create_target(rc->renderer, rc->native_w, rc->native_h);
    return rc->screenshot_texture;
}

// The render target named `name` at trunc(s * w) x trunc(s * h) native
// pixels, reusing the entry's texture when it already is one of that size.
static SDL_Texture *named_target(render_context *rc, const char *name, int32_t w, int32_t h)
{
    texture_map_entry *e = lookup_texture_no_fallback(rc, name);
    if (!e) {
        return nullptr;
    }
    int tw = renderstream_trunc_int((double)rc->hd_scale * w);
    int th = renderstream_trunc_int((double)rc->hd_scale * h);
    if (e->texture && e->is_target && e->width == tw && e->height == th) {
        return e->texture;
    }
    SDL_Texture *old = texture_map_store(e, nullptr, 0, 0, 0, 0);
    if (old) {
        SDL_DestroyTexture(old);
    }
    SDL_Texture *t = create_target(rc->renderer, tw, th);
    if (!t) {
        return nullptr;
    }
    texture_map_store(e, t, 1, tw, th, rc->hd_scale);
    return t;
}

// Clipping. The software renderer writes outside its surface for lines
// (and so borders) whose ends lie far outside it, and walks every pixel of
// a line however long. Geometry reaching beyond a box of three times the
// target's size is cut to that box first, which changes nothing visible.

struct clip_box {
    double x0, y0, x1, y1;
};

// The box around the current target, in the renderer's logical units.
static clip_box target_box(const interp *st)
{
    int w = st->rc->native_w, h = st->rc->native_h;
    if (st->target) {
        SDL_QueryTexture(st->target, nullptr, nullptr, &w, &h);
    }
    return {-(double)w, -(double)h, 2.0 * w, 2.0 * h};
}

static bool inside(const clip_box &box, double x, double y)
{
    return x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
}

// Cuts the segment to the box (Liang-Barsky); false when nothing is left.
static bool clip_segment(const clip_box &box, double *ax, double *ay, double *bx, double *by)
{
    double dx = *bx - *ax, dy = *by - *ay;
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {*ax - box.x0, box.x1 - *ax, *ay - box.y0, box.y1 - *ay};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) {
                return false;
            }
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0.0) {
            t0 = t > t0 ? t : t0;
        } else {
            t1 = t < t1 ? t : t1;
        }
    }
    if (t0 > t1) {
        return false;
    }
    double x = *ax, y = *ay;
    *ax = x + t0 * dx;
    *ay = y + t0 * dy;
    *bx = x + t1 * dx;
    *by = y + t1 * dy;
    return true;
}

// Draws the segment with integer (truncated) ends, cut to the box first
// when an end lies outside it.
static void draw_segment(interp *st, const clip_box &box, double ax, double ay, double bx, double by)
{
    if (!(inside(box, ax, ay) && inside(box, bx, by)) && !clip_segment(box, &ax, &ay, &bx, &by)) {
        return;
    }
    SDL_RenderDrawLine(st->renderer, renderstream_trunc_int(ax), renderstream_trunc_int(ay), renderstream_trunc_int(bx), renderstream_trunc_int(by));
}

// Primitives

static void draw_rect(interp *st, const draw_rect_record &rec, bool outline)
{
    SDL_FRect r = interpreter_place_rect(&st->mapping, rec.x, rec.y, rec.w, rec.h, rec.anchor_x, rec.anchor_y);
    // The software renderer widens an empty rectangle to one pixel.
    if (!(r.w > 0) || !(r.h > 0) || !isfinite(r.x) || !isfinite(r.y) || !isfinite(r.w) || !isfinite(r.h)) {
        return;
    }
    Uint8 alpha = clamp_colour(rec.a);
    SDL_SetRenderDrawColor(st->renderer, clamp_colour(rec.r), clamp_colour(rec.g), clamp_colour(rec.b), alpha);
    SDL_BlendMode blend = interpreter_blend_mode(rec.blendmode);
    // An opaque alpha blend gives exactly its own colour, and a plain fill
    // is many times cheaper for the software renderer (the full-screen
    // background of a letterboxed frame is one).
    if (!outline && blend == SDL_BLENDMODE_BLEND && alpha == 255) {
        blend = SDL_BLENDMODE_NONE;
    }
    SDL_SetRenderDrawBlendMode(st->renderer, blend);
    clip_box box = target_box(st);
    double x0 = r.x, y0 = r.y, x1 = (double)r.x + r.w, y1 = (double)r.y + r.h;
    bool within = inside(box, x0, y0) && inside(box, x1, y1);
    if (outline) {
        if (within) {
            SDL_RenderDrawRectF(st->renderer, &r);
            return;
        }
        // The outline's four sides as SDL draws them, each cut to the box.
        double right = x1 - 1, bottom = y1 - 1;
        draw_segment(st, box, x0, y0, right, y0);
        draw_segment(st, box, right, y0, right, bottom);
        draw_segment(st, box, right, bottom, x0, bottom);
        draw_segment(st, box, x0, bottom, x0, y0);
        return;
    }
    if (!within) {
        x0 = x0 < box.x0 ? box.x0 : x0;
        y0 = y0 < box.y0 ? box.y0 : y0;
        x1 = x1 > box.x1 ? box.x1 : x1;
        y1 = y1 > box.y1 ? box.y1 : y1;
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        r = {(float)x0, (float)y0, (float)(x1 - x0), (float)(y1 - y0)};
    }
    SDL_RenderFillRectF(st->renderer, &r);
}

static void draw_line(interp *st, const draw_line_record &rec)
{
    SDL_FPoint a = interpreter_place_point(&st->mapping, rec.x, rec.y);
    SDL_FPoint b = interpreter_place_point(&st->mapping, rec.x2, rec.y2);
    if (!isfinite(a.x) || !isfinite(a.y) || !isfinite(b.x) || !isfinite(b.y)) {
        return;
    }
    SDL_SetRenderDrawColor(st->renderer, clamp_colour(rec.r), clamp_colour(rec.g), clamp_colour(rec.b),
                           clamp_colour(rec.a));
    SDL_SetRenderDrawBlendMode(st->renderer, interpreter_blend_mode(rec.blendmode));
    draw_segment(st, target_box(st), a.x, a.y, b.x, b.y);
}

static void warn_sprite_bounds(const char *path, int tw, int th, float sx, float sy, float sw, float sh)
{
    log_warn("Render",
             "* WARNING: You are rendering passed the boundaries of =%s=.\n"
             "This will cause stretching (check your tile_*, source_* properties and make sure they are in the "
             "bounds of the texture).\n"
             "=%s='s dimensions:\n{ w: %d, h: %d }\n"
             "The ~rect~ you requested:\n{ x: %f, y: %f, w: %f, h: %f }\n",
             path, path, tw, th, (double)sx, (double)sy, (double)sw, (double)sh);
}

static void draw_sprite(interp *st, const draw_sprite_record &rec)
{
    render_context *rc = st->rc;
    SDL_FRect dst = interpreter_place_rect(&st->mapping, rec.x, rec.y, rec.w, rec.h, rec.anchor_x, rec.anchor_y);
    float dw = dst.w, dh = dst.h;
    const char *path = rec.path.bytes ? rec.path.bytes : "pixel";
    texture_lookup_result t = pass_lookup_texture(st, rec.path);
    if (!t.texture) {
        return;
    }
    float S = t.is_target ? t.scale : scale_of_enum(rec.scale_enum, rc->hd_scale);
    if (rec.scale_quality != st->scale_quality) {
        int q = rec.scale_quality < 0 ? 0 : rec.scale_quality > 2 ? 2 : rec.scale_quality;
        SDL_SetTextureScaleMode(t.texture, (SDL_ScaleMode)q);
    }
    float tw = (float)t.width, th = (float)t.height;
    if (t.width == 0 || t.height == 0) {
        return;
    }
    auto scaled = [S](float v) { return v == -1.0f ? -1.0f : v * S; };
    float sx, sy, sw, sh;
    bool tiled = !(rec.tile_x == 0 && rec.tile_y == 0 && rec.tile_w == -1.0f && rec.tile_h == -1.0f);
    if (tiled) {
        sx = rec.tile_x * S;
        sy = rec.tile_y * S;
        sw = scaled(rec.tile_w);
        sh = scaled(rec.tile_h);
    } else {
        sx = rec.source_x * S;
        sw = scaled(rec.source_w);
        sh = scaled(rec.source_h);
        if (rec.source_y != 0 || sh != -1.0f) {
            // Source rectangles count up from the texture's bottom.
            float full_h = sh < 0 ? th : sh;
            sy = th - rec.source_y * S - full_h;
        } else {
            sy = 0;
            sh = -1.0f;
        }
    }
    if (sx >= tw || sy >= th) {
        return;
    }
    if (sw < 0) {
        sw = tw;
    }
    if (sh < 0) {
        sh = th;
    }
    if (dw < 0) {
        dw = tw;
    }
    if (dh < 0) {
        dh = th;
    }
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) {
        return;
    }
    if (t.entry && !t.entry->warned && (sy + sh > th || sx < 0 || sx + sw > tw || sy < 0)) {
        t.entry->warned = 1;
        warn_sprite_bounds(path, t.width, t.height, sx, sy, sw, sh);
    }
    SDL_Rect src = {renderstream_trunc_int(sx), renderstream_trunc_int(sy), renderstream_trunc_int(sw), renderstream_trunc_int(sh)};
    dst.w = dw;
    dst.h = dh;
    SDL_FPoint centre = {rec.angle_anchor_x * dw, (1.0f - rec.angle_anchor_y) * dh};
    // The game's angles turn counter-clockwise, SDL's clockwise.
    double angle = rec.angle == 0.0f ? 0.0 : fmod(360.0 - (double)rec.angle, 360.0);
    if (!isfinite(angle) || !isfinite(centre.x) || !isfinite(centre.y) || !isfinite(dst.x) || !isfinite(dst.y) ||
        !isfinite(dst.w) || !isfinite(dst.h)) {
        return;
    }
    if (fabsf(dst.x) > SPRITE_MAX_COORD || fabsf(dst.y) > SPRITE_MAX_COORD || dst.w > SPRITE_MAX_COORD ||
        dst.h > SPRITE_MAX_COORD) {
        return;
    }
    if (st->software && angle != 0.0 &&
        (fabsf(centre.x) > SOFTWARE_ROTATION_MAX_COORD || fabsf(centre.y) > SOFTWARE_ROTATION_MAX_COORD ||
         fabsf(dst.x) > SOFTWARE_ROTATION_MAX_COORD || fabsf(dst.y) > SOFTWARE_ROTATION_MAX_COORD ||
         dst.w * dst.h > SOFTWARE_ROTATION_MAX_AREA)) {
        return;
    }
    int flip = SDL_FLIP_NONE;
    if (rec.flip_horizontally) {
        flip |= SDL_FLIP_HORIZONTAL;
    }
    if (rec.flip_vertically) {
        flip |= SDL_FLIP_VERTICAL;
    }
    SDL_BlendMode blend = rec.blendmode != DRAW_SPRITE_RAW_BLEND_NONE ? (SDL_BlendMode)rec.blendmode
                                                                      : interpreter_blend_mode(rec.blendmode_enum);
    set_texture_modes(st, t.texture, clamp_colour(rec.r), clamp_colour(rec.g), clamp_colour(rec.b),
                      clamp_colour(rec.a), blend);
    SDL_RenderCopyExF(st->renderer, t.texture, &src, &dst, angle, &centre, (SDL_RendererFlip)flip);
}

static void draw_triangle(interp *st, const draw_triangle_record &rec)
{
    render_context *rc = st->rc;
    const scene_mapping &m = st->mapping;
    texture_lookup_result t = pass_lookup_texture(st, rec.path);
    if (!t.texture || t.width == 0 || t.height == 0) {
        return;
    }
    float S = t.is_target ? t.scale : scale_of_enum(rec.scale_enum, rc->hd_scale);
    float tw = (float)t.width, th = (float)t.height;
    const float xs[3] = {rec.x, rec.x2, rec.x3}, ys[3] = {rec.y, rec.y2, rec.y3};
    const float us[3] = {rec.source_x, rec.source_x2, rec.source_x3};
    const float vs[3] = {rec.source_y, rec.source_y2, rec.source_y3};
    const int32_t colours[3][4] = {
        {rec.r, rec.g, rec.b, rec.a}, {rec.r2, rec.g2, rec.b2, rec.a2}, {rec.r3, rec.g3, rec.b3, rec.a3}};
    SDL_Vertex v[3];
    for (int i = 0; i < 3; i++) {
        v[i].position = interpreter_place_point(&m, xs[i], ys[i]);
        v[i].color = {clamp_colour(colours[i][0]), clamp_colour(colours[i][1]), clamp_colour(colours[i][2]),
                      clamp_colour(colours[i][3])};
        // Source coordinates count up from the texture's bottom.
        v[i].tex_coord = {us[i] * S / tw, 1.0f - vs[i] * S / th};
        // The software renderer reads outside the texture for a coordinate
        // that is not a number: such a triangle is not drawn at all.
        if (!isfinite(v[i].position.x) || !isfinite(v[i].position.y) || !isfinite(v[i].tex_coord.x) ||
            !isfinite(v[i].tex_coord.y)) {
            return;
        }
    }
    SDL_BlendMode blend = interpreter_blend_mode(rec.blendmode_enum);
    SDL_SetRenderDrawBlendMode(st->renderer, blend);
    // The built-in textures are one colour: white modulates nothing, and
    // "empty" only zeroes the alpha, so plain vertex colours draw the same
    // picture. The software renderer draws nothing from a texture whose
    // coordinates all coincide (as they do for a triangle without sources).
    SDL_Texture *texture = t.texture;
    if (texture == rc->white_texture || texture == rc->empty_texture) {
        if (texture == rc->empty_texture) {
            v[0].color.a = v[1].color.a = v[2].color.a = 0;
        }
        texture = nullptr;
    }
    if (texture) {
        // A textured draw takes its blend mode and modulation from the
        // texture, which the last sprite drawn from it may have changed.
        set_texture_modes(st, texture, 255, 255, 255, 255, blend);
    }
    SDL_RenderGeometry(st->renderer, texture, v, 3, nullptr, 0);
}

static void draw_label(interp *st, const draw_label_record &rec)
{
    render_context *rc = st->rc;
    if (!rec.text.bytes) {
        return;
    }
    fontatlas *font = lookup_font(rc, rec.font.bytes);
    float size = rec.size_px > 0 ? rec.size_px : truncf(rec.size_enum * 2.0f) + 22.0f;
    if (!font || !(size > 0) || !isfinite(size) || font->ascent - font->descent <= 0) {
        return;
    }
    float k = fontatlas_scale(font, size);
    float anchor;
    if (rec.anchor_x_given == 1) {
        anchor = rec.anchor_x;
    } else {
        anchor = rec.alignment_enum == 1 ? 0.5f : rec.alignment_enum == 2 ? 1.0f : 0.0f;
    }
    float v;
    if (rec.anchor_y_given == 1) {
        v = 1.0f - rec.anchor_y;
    } else {
        v = rec.vertical_alignment_enum == 0 ? 1.0f : rec.vertical_alignment_enum == 1 ? 0.5f : 0.0f;
    }
    Uint8 r = clamp_colour(rec.r), g = clamp_colour(rec.g), b = clamp_colour(rec.b), a = clamp_colour(rec.a);
    SDL_FPoint p = interpreter_place_point(&st->mapping, rec.x, rec.y);

    Uint32 local[LABEL_STACK_CODEPOINTS];
    Uint32 *cps = local;
    if (rec.text.length >= (uint32_t)LABEL_STACK_CODEPOINTS) {
        cps = (Uint32 *)SDL_malloc(((size_t)rec.text.length + 1) * sizeof *cps);
        if (!cps) {
            return;
        }
    }
    int n = 0;
    for (const char *cursor = rec.text.bytes;;) {
        Uint32 cp = utf8codepoint(&cursor);
        if (cp == 0) {
            break;
        }
        cps[n++] = cp;
    }

    fontatlas_cacheglyphs(font, cps, n, size);
    float width = 0;
    for (int i = 0; i < n; i++) {
        const fontatlas_glyph *glyph = fontatlas_find_glyph(font, cps[i], size);
        if (glyph) {
            width += glyph->advance + (i + 1 < n ? fontatlas_kerning(font, cps[i], cps[i + 1], size) : 0.0f);
        }
    }

    // Glyphs are rasterised at the physical size and placed on physical
    // pixels, inside the viewport the logical size gave.
    float scale_x = 1, scale_y = 1;
    SDL_RenderGetScale(st->renderer, &scale_x, &scale_y);
    SDL_Rect viewport;
    SDL_RenderGetViewport(st->renderer, &viewport);
    float px_size = size * scale_y * rc->hd_scale;
    SDL_RenderSetLogicalSize(st->renderer, 0, 0);
    SDL_Rect clip = {renderstream_trunc_int(viewport.x * scale_x), renderstream_trunc_int(viewport.y * scale_y),
                     renderstream_trunc_int(viewport.w * scale_x), renderstream_trunc_int(viewport.h * scale_y)};
    SDL_RenderSetClipRect(st->renderer, &clip);

    fontatlas_cacheglyphs(font, cps, n, px_size);
    int line_height = 0;
    fontatlas_calcstringrect(font, "", nullptr, &line_height, px_size);
    float baseline = viewport.y * scale_y + (truncf(font->ascent * k) * rc->hd_scale + p.y) * scale_y;
    float offset = truncf(v * -(float)line_height);
    float pen = viewport.x * scale_x + (p.x - anchor * width * rc->hd_scale) * scale_x;
    SDL_BlendMode blend = interpreter_blend_mode(rec.blendmode);
    // Glyphs wholly outside the target are not handed to the renderer, so
    // that far-away pen positions never reach its integer arithmetic.
    int out_w = 0, out_h = 0;
    if (st->target) {
        SDL_QueryTexture(st->target, nullptr, nullptr, &out_w, &out_h);
    } else {
        SDL_GetRendererOutputSize(st->renderer, &out_w, &out_h);
    }
    for (int i = 0; i < n; i++) {
        const fontatlas_glyph *glyph = fontatlas_find_glyph(font, cps[i], px_size);
        if (!glyph) {
            continue;
        }
        float gx = pen + glyph->x0, gy = baseline + glyph->y0 + offset;
        if (glyph->texture && gx < out_w && gy < out_h && gx + glyph->w > 0 && gy + glyph->h > 0) {
            SDL_Rect src = {glyph->x, glyph->y, glyph->w, glyph->h};
            SDL_FRect dst = {gx, gy, (float)glyph->w, (float)glyph->h};
            SDL_SetTextureColorMod(glyph->texture, r, g, b);
            SDL_SetTextureAlphaMod(glyph->texture, a);
            SDL_SetTextureBlendMode(glyph->texture, blend);
            SDL_RenderCopyF(st->renderer, glyph->texture, &src, &dst);
        }
        pen += glyph->advance + (i + 1 < n ? fontatlas_kerning(font, cps[i], cps[i + 1], px_size) : 0.0f);
    }
    if (cps != local) {
        SDL_free(cps);
    }
    // A render target keeps the unscaled state for the rest of its pass.
    if (!st->target) {
        SDL_RenderSetClipRect(st->renderer, nullptr);
        SDL_RenderSetLogicalSize(st->renderer, rc->native_w, rc->native_h);
    }
}

// Passes

// Reads the records of one pass up to its end, drawing them when the pass
// is drawn. False when the stream ended inside the pass.
static bool run_records(interp *st, threadstream *stream)
{
    for (;;) {
        int32_t kind = 0;
        if (!draw_pass_read_kind(stream, &kind)) {
            return false;
        }
        switch (kind) {
        case DRAW_KIND_END_OF_PASS:
            return true;
        case DRAW_KIND_SOLID:
        case DRAW_KIND_BORDER: {
            draw_rect_record rec;
            if (!draw_pass_read_rect(stream, &rec)) {
                return false;
            }
            if (st->drawing) {
                draw_rect(st, rec, kind == DRAW_KIND_BORDER);
            }
            break;
        }
        case DRAW_KIND_SPRITE: {
            draw_sprite_record rec;
            if (!draw_pass_read_sprite(stream, &rec)) {
                return false;
            }
            if (st->drawing) {
                draw_sprite(st, rec);
            }
            break;
        }
        case DRAW_KIND_LABEL: {
            draw_label_record rec;
            if (!draw_pass_read_label(stream, &rec)) {
                return false;
            }
            if (st->drawing) {
                draw_label(st, rec);
            }
            break;
        }
        case DRAW_KIND_LINE: {
            draw_line_record rec;
            if (!draw_pass_read_line(stream, &rec)) {
                return false;
            }
            if (st->drawing) {
                draw_line(st, rec);
            }
            break;
        }
        case DRAW_KIND_TRIANGLE: {
            draw_triangle_record rec;
            if (!draw_pass_read_triangle(stream, &rec)) {
                return false;
            }
            if (st->drawing) {
                draw_triangle(st, rec);
            }
            break;
        }
        default:
            // Undefined kinds are skipped one word at a time.
            break;
        }
    }
}

// Picks the pass's target, switches to it and clears it. Sets st->drawing
// and, for a pass that is drawn, its mapping and default scale quality.
static void begin_pass(interp *st, const draw_pass_header &h, bool screenshot_pass)
{
    render_context *rc = st->rc;
    forget_textures(st);
    const char *name = h.target.bytes;
    SDL_Texture *target = nullptr;
    st->screen_like = name == nullptr;
    if (screenshot_pass) {
        target = rc->screenshot_texture;
        st->drawing = true;
    } else if (name) {
        target = named_target(rc, name, h.width, h.height);
        st->drawing = target != nullptr;
    } else {
        st->drawing = !(st->skip_screen_passes && !st->screenshot);
    }
    if (!st->drawing) {
        return;
    }
    if (target != st->target) {
        set_target(st, target);
        if (SDL_AtomicGet(&rc->grid_centred)) {
            rc->pass_origin_x = h.width / 2;
            rc->pass_origin_y = h.height / 2;
        } else {
            rc->pass_origin_x = rc->grid_origin_x;
            rc->pass_origin_y = h.height;
        }
    }
    Uint8 r = clamp_colour(h.r), g = clamp_colour(h.g), b = clamp_colour(h.b), a = clamp_colour(h.a);
    if (!target) {
        rc->screen_not_cleared = 0;
        rc->clear_r = r;
        rc->clear_g = g;
        rc->clear_b = b;
        SDL_SetRenderDrawColor(st->renderer, r, g, b, a);
        SDL_RenderClear(st->renderer);
    } else if (h.clear_before_render == 1) {
        SDL_SetRenderDrawColor(st->renderer, r, g, b, a);
        SDL_RenderClear(st->renderer);
    }
    st->mapping = pass_mapping(st, st->screen_like);
    st->scale_quality = cvar_game_metadata_scale_quality.load();
}

// The body of a draw command. False when the stream ended inside it.
static bool run_passes(interp *st, threadstream *stream)
{
    render_context *rc = st->rc;
    draw_passes_begin begin;
    if (!draw_pass_read_begin(stream, &begin)) {
        return false;
    }
    st->screenshot = begin.take_screenshot != 0;
    bool ok = true;
    for (int32_t i = 0; i < begin.pass_count && ok;) {
        rc->pass_origin_x = rc->grid_origin_x;
        rc->pass_origin_y = rc->grid_origin_y;
        uint64_t header_offset = stream->read_offset;
        draw_pass_header h;
        if (!draw_pass_read_header(stream, &h)) {
            ok = false;
            break;
        }
        bool screenshot_pass = st->screenshot && i == begin.pass_count - 1;
        if (screenshot_pass && !screenshot_target(rc)) {
            st->screenshot = false;
            screenshot_pass = false;
        }
        begin_pass(st, h, screenshot_pass);
        ok = run_records(st, stream);
        if (ok && screenshot_pass) {
            // The same pass again, as an ordinary pass onto its own target.
            st->screenshot = false;
            stream->read_offset = header_offset;
            continue;
        }
        i++;
    }
    if (st->target) {
        set_target(st, nullptr);
        rc->pass_origin_x = rc->grid_origin_x;
        rc->pass_origin_y = SDL_AtomicGet(&rc->grid_centred) ? rc->logical_h / 2 : rc->logical_h;
    }
    return ok;
}

// Commands

static void set_grid(render_context *rc, const renderstream_set_grid &g)
{
    int oy = renderstream_trunc_int(g.origin_y);
    SDL_AtomicSet(&rc->grid_centred, oy == (rc->landscape ? 360 : 640));
    rc->grid_origin_x = renderstream_trunc_int(g.origin_x);
    rc->grid_origin_y = oy;
    SDL_AtomicSet(&rc->grid_set, 1);
    SDL_AtomicSet(&rc->sizes_changed, 1);
}

// The directory screenshots go to, copied; free with SDL_free.
static char *game_directory_copy(void)
{
    std::lock_guard<std::mutex> hold(S.lock);
    const char *dir = S.game_dir ? S.game_dir : host.boot.game_dir;
    return SDL_strdup(dir ? dir : "");
}

static void take_screenshot(interp *st, const renderstream_screenshot &c)
{
    render_context *rc = st->rc;
    if (!rc->screenshot_texture || !c.path.bytes) {
        return;
    }
    scene_mapping m = pass_mapping(st, true);
    SDL_FRect placed = interpreter_place_rect(&m, c.x, c.y, c.w, c.h, 0, 0);
    Sint64 x = renderstream_trunc_int(placed.x), y = renderstream_trunc_int(placed.y);
    Sint64 w = renderstream_trunc_int(placed.w), h = renderstream_trunc_int(placed.h);
    int tw = 0, th = 0;
    SDL_QueryTexture(rc->screenshot_texture, nullptr, nullptr, &tw, &th);
    // Clipped to the texture, so that the rows read are the rows encoded.
    Sint64 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    Sint64 x1 = x + w > tw ? tw : x + w, y1 = y + h > th ? th : y + h;
    if (x1 <= x0 || y1 <= y0) {
        char reason[160];
        snprintf(reason, sizeof reason, "its rectangle (%gx%g at %g, %g) covers no pixel of the screen", (double)c.w,
                 (double)c.h, (double)c.x, (double)c.y);
        screenshot_writes_log_not_written(c.path.bytes, reason);
        return;
    }
    int W = (int)(x1 - x0), H = (int)(y1 - y0);
    size_t bytes = image_decode_byte_size(W, H);
    if (!bytes || !screenshot_writes_path_ok(c.path.bytes, c.path.length) ||
        !screenshot_writes_admit(c.path.bytes, bytes)) {
        return;
    }
    Uint8 *pixels = (Uint8 *)SDL_malloc(bytes);
    char *dir = pixels ? game_directory_copy() : nullptr;
    if (!dir) {
        log_warn("Render", "Could not take screenshot %s: out of memory", c.path.bytes);
        SDL_free(pixels);
        return;
    }
    SDL_Rect rect = {(int)x0, (int)y0, W, H};
    SDL_SetRenderTarget(st->renderer, rc->screenshot_texture);
    int read = SDL_RenderReadPixels(st->renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, W * 4);
    SDL_SetRenderTarget(st->renderer, st->target);
    if (read == 0) {
        // Keyed, encoded and written off the render thread.
        screenshot_writes_queue(dir, c.path.bytes, pixels, W, H, {c.tolerance, c.r, c.g, c.b, c.a});
    } else {
        log_warn("Render", "Could not take screenshot %s: %s", c.path.bytes, SDL_GetError());
        SDL_free(pixels);
    }
    SDL_free(dir);
}

static void unload_texture(render_context *rc, const renderstream_text &path)
{
    if (!path.bytes || !*path.bytes) {
        return;
    }
    texture_map_entry *e = lookup_texture_no_fallback(rc, path.bytes);
    // Only the texture goes; the recorded size stays with the entry.
    SDL_Texture *old = e ? texture_map_store(e, nullptr, e->is_target, e->width, e->height, e->scale) : nullptr;
    if (old) {
        SDL_DestroyTexture(old);
    }
}

static void run_command(interp *st, const renderstream_command &c)
{
    render_context *rc = st->rc;
    forget_textures(st);
    switch (c.opcode) {
    case RENDERSTREAM_SCREENSHOT: take_screenshot(st, c.screenshot); break;
    case RENDERSTREAM_UNLOAD_TEXTURE: unload_texture(rc, c.text); break;
    case RENDERSTREAM_UPLOAD_PIXELS: {
        const renderstream_upload_pixels &u = c.upload;
        if (u.w > 0 && u.h > 0 && u.name.bytes && *u.name.bytes && u.pixels &&
            (uint64_t)u.pixels_length == (uint64_t)u.w * (uint64_t)u.h * 4) {
            texture_map_upload_pixels(rc, u.name.bytes, u.w, u.h, u.pixels, u.pixels_length);
        }
        break;
    }
    case RENDERSTREAM_OPEN_URL:
        if (c.text.bytes) {
            draw_url_open(c.text.bytes);
        }
        break;
    // The window, cursor and mouse commands.
    default: window_commands_run(rc, c); break;
    }
}

// Letterbox bars

static double bar_size(int base, float scale, int offset, int native)
{
    int content = renderstream_trunc_int((double)base * scale + 2.0 * offset);
    if (native == content) {
        return offset;
    }
    return fabs((double)native - content) * 0.5 + offset;
}

void interpreter_letterbox_bars(int base_w, int base_h, float scale, int lx, int ly, int nw, int nh, SDL_FRect out[4])
{
    float side = (float)bar_size(base_w, scale, lx, nw);
    float bar = (float)bar_size(base_h, scale, ly, nh);
    out[0] = {0, 0, side, (float)nh};
    out[1] = {0, (float)nh - bar, (float)nw, bar};
    out[2] = {(float)nw - side, 0, side, (float)nh};
    out[3] = {0, 0, (float)nw, bar};
}

static void draw_letterbox_bars(render_context *rc)
{
    if (!cvar_game_metadata_hd_letterbox.load()) {
        return;
    }
    SDL_FRect bars[4];
    interpreter_letterbox_bars(rc->base_w, rc->base_h, rc->hd_scale, rc->letterbox_x, rc->letterbox_y, rc->native_w,
                         rc->native_h, bars);
    // An empty bar would still come out as a one-pixel line over the canvas's edge.
    int n = 0;
    for (int i = 0; i < 4; i++) {
        if (bars[i].w > 0 && bars[i].h > 0) {
            bars[n++] = bars[i];
        }
    }
    if (n == 0) {
        return;
    }
    SDL_SetRenderDrawColor(rc->renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(rc->renderer, SDL_BLENDMODE_NONE);
    SDL_RenderFillRectsF(rc->renderer, bars, n);
}

// Interpreting

void draw_scene_stream(render_context *rc, threadstream *stream, int skip_screen_passes, int skip_one_shots)
{
    if (!rc) {
        return;
    }
    interp st;
    SDL_zero(st);
    st.rc = rc;
    st.renderer = rc->renderer;
    st.skip_screen_passes = skip_screen_passes != 0;
    st.skip_one_shots = skip_one_shots != 0;
    SDL_RendererInfo info;
    st.software = SDL_GetRendererInfo(rc->renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    set_target(&st, nullptr);
    if (stream && renderstream_read_header(stream)) {
        renderstream_command c;
        for (;;) {
            renderstream_next next = renderstream_next_command(stream, &c);
            if (next == RENDERSTREAM_NEXT_UNDEFINED) {
                // Whatever follows cannot be trusted, the bars included.
                return;
            }
            if (next != RENDERSTREAM_NEXT_COMMAND) {
                break;
            }
            if (c.opcode == RENDERSTREAM_SET_GRID) {
                set_grid(rc, c.set_grid);
            } else if (c.opcode == RENDERSTREAM_DRAW_PASSES) {
                if (!run_passes(&st, stream)) {
                    break;
                }
            } else if (c.opcode == RENDERSTREAM_NOP || c.opcode == RENDERSTREAM_A11Y_ELEMENTS) {
                // Nothing to do; the elements were read with the command.
            } else if (!(st.skip_one_shots && renderstream_opcode_one_shot(c.opcode))) {
                run_command(&st, c);
            }
        }
    }
    draw_letterbox_bars(rc);
}

void interpreter_set_game_directory(const char *directory)
{
    char *copy = directory ? SDL_strdup(directory) : nullptr;
    char *old;
    {
        std::lock_guard<std::mutex> hold(S.lock);
        old = S.game_dir;
        S.game_dir = copy;
    }
    SDL_free(old);
}

void interpreter_quit(void)
{
    screenshot_writes_close_log();
    interpreter_set_game_directory(nullptr);
}
