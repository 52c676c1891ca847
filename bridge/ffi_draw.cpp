// FFI::Draw natives: each reads its Ruby arguments once, converts them with
// the scene stream's rules (numbers or the default, truthiness for flags) and
// appends one command or one primitive record to current_renderstream.
// Simulation thread (and the start-up boot), inside Ruby calls. Nothing is
// packed without a current stream; argument checks still raise. Scratch
// memory is a GC-owned String, so a raise never leaks.

#include "bridge/ffi_draw.h"

#include "render/render_context.h"
#include "scene/draw_pass.h"
#include "scene/hd_texture_atlas.h"
#include "scene/pack_object.h"
#include "scene/pack_outputs.h"
#include "scene/render_view.h"
#include "scene/renderstream.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>

#include <math.h>
#include <stdint.h>

// Defaults of the window commands when the game passes 0.
static const int32_t DEFAULT_ASPECT_W = 16;
static const int32_t DEFAULT_ASPECT_H = 9;
static const int32_t DEFAULT_WINDOW_W = 1280;
static const int32_t DEFAULT_WINDOW_H = 720;
// The grid origin x the renderer has when centred, by orientation.
static const float CENTRED_ORIGIN_X_LANDSCAPE = 640.0f;
static const float CENTRED_ORIGIN_X_PORTRAIT = 360.0f;
static const float GRID_CHANGE_EPSILON = 0.01f;
static const int CENTRED_ORIGIN_Y_LANDSCAPE = 360;
static const int CENTRED_ORIGIN_Y_PORTRAIT = 640;
static const Uint32 EVENT_RENDER_TARGETS_RESET = 0x2000;
static const Uint32 EVENT_RENDER_DEVICE_RESET = 0x2001;


static struct {
    render_context *rc;
    // Keys of an accessibility element Hash.
    mrb_sym a11y_id, a11y_text, a11y_trait, a11y_notification_target;
    mrb_sym x, y, w, h;
} S;

// Conversions: the packers' own (numbers or the default), and for range
// checks the whole truncated value rather than its low 32 bits.
static int32_t to_int(mrb_value v, int32_t fallback)
{
    return pack_object_int(v, fallback);
}

static float to_float(mrb_value v, float fallback)
{
    return pack_object_float(v, fallback);
}

static int64_t to_int64(mrb_value v, int64_t fallback)
{
    if (mrb_integer_p(v)) {
        return (int64_t)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        mrb_float f = mrb_float(v);
        // NaN, and values a cast could not hold, are out of any range.
        if (!(f > -9.2e18 && f < 9.2e18)) {
            return INT64_MAX;
        }
        return (int64_t)f;
    }
    return fallback;
}

static threadstream *stream(void)
{
    threadstream *s = current_renderstream;
    return s && !s->failed ? s : nullptr;
}

// A command of one int operand, through its renderstream writer.
static void write_value_command(int (*write)(threadstream *, int32_t), int32_t value)
{
    threadstream *s = stream();
    if (s) {
        write(s, value);
    }
}

static void write_bare_command(mrb_state *mrb, int32_t opcode)
{
    mrb_get_args(mrb, "");
    if (stream()) {
        renderstream_write_command(stream(), opcode);
    }
}

// Arguments
// The native's arguments, exactly `n` of them (ArgumentError otherwise).
// The pointer is into the VM's stack: valid until the next Ruby call.
static const mrb_value *exact_args(mrb_state *mrb, mrb_int n)
{
    const mrb_value *argv = nullptr;
    mrb_int argc = 0;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (argc != n) {
        mrb_argnum_error(mrb, argc, (int)n, (int)n);
    }
    return argv;
}

// A String argument (TypeError otherwise), or nil when `nil_ok`.
static void check_string(mrb_state *mrb, mrb_value v, bool nil_ok)
{
    if (!(nil_ok && mrb_nil_p(v))) {
        mrb_ensure_string_type(mrb, v);
    }
}

static int scale_percent(void)
{
    return render_view_current()->scale_percent;
}

// Copies the first `argc` arguments into `values`, the rest nil.
static void take_values(mrb_value *values, int count, const mrb_value *argv, mrb_int argc)
{
    pack_values_nil(values, count);
    for (mrb_int i = 0; i < argc && i < count; i++) {
        values[i] = argv[i];
    }
}

// Solids and borders
// x, y, w, h, r, g, b, a, then the optional blend mode and anchors: the
// packer's own field order.
static void pack_rect(mrb_state *mrb, const mrb_value *argv, mrb_int argc, bool border)
{
    threadstream *s = stream();
    if (!s) {
        return;
    }
    mrb_value v[PACK_SOLID_FIELD_COUNT];
    take_values(v, PACK_SOLID_FIELD_COUNT, argv, argc);
    if (border) {
        threadstream_ruby_pack_border(mrb, s, v);
    } else {
        threadstream_ruby_pack_solid(mrb, s, v);
    }
}

static mrb_value ffi_draw_draw_solid(mrb_state *mrb, mrb_value)
{
    pack_rect(mrb, exact_args(mrb, 8), 8, false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_solid_2(mrb_state *mrb, mrb_value)
{
    pack_rect(mrb, exact_args(mrb, 9), 9, false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_solid_3(mrb_state *mrb, mrb_value)
{
    pack_rect(mrb, exact_args(mrb, 11), 11, false);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_border(mrb_state *mrb, mrb_value)
{
    pack_rect(mrb, exact_args(mrb, 8), 8, true);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_border_2(mrb_state *mrb, mrb_value)
{
    pack_rect(mrb, exact_args(mrb, 9), 9, true);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_border_3(mrb_state *mrb, mrb_value)
{
    pack_rect(mrb, exact_args(mrb, 11), 11, true);
    return mrb_nil_value();
}

// Sprites
// The Ruby operands of every sprite variant are a prefix of the packer's
// field order (which ends with the raw blend mode, never given here).
static void pack_sprite(mrb_state *mrb, const mrb_value *argv, mrb_int argc)
{
    threadstream *s = stream();
    if (!s) {
        return;
    }
    mrb_value v[PACK_SPRITE_FIELD_COUNT];
    take_values(v, PACK_SPRITE_FIELD_COUNT, argv, argc);
    threadstream_ruby_pack_sprite(mrb, s, hd_texture_atlas_lookup(v[PACK_SPRITE_PATH]), scale_percent(), v);
}

static mrb_value ffi_draw_draw_sprite(mrb_state *mrb, mrb_value)
{
    const mrb_value *v = exact_args(mrb, 5);
    check_string(mrb, v[PACK_SPRITE_PATH], false);
    pack_sprite(mrb, v, 5);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_2(mrb_state *mrb, mrb_value)
{
    pack_sprite(mrb, exact_args(mrb, 7), 7);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_3(mrb_state *mrb, mrb_value)
{
    pack_sprite(mrb, exact_args(mrb, 22), 22);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_4(mrb_state *mrb, mrb_value)
{
    pack_sprite(mrb, exact_args(mrb, 23), 23);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_5(mrb_state *mrb, mrb_value)
{
    pack_sprite(mrb, exact_args(mrb, 25), 25);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_6(mrb_state *mrb, mrb_value)
{
    pack_sprite(mrb, exact_args(mrb, 26), 26);
    return mrb_nil_value();
}

// Labels
// Ruby order: x, y, text, size_enum, alignment_enum, r, g, b, a, font, then
// the optional vertical alignment, blend mode, pixel size and anchors.
static const int LABEL_ARG_FIELDS[] = {
    PACK_LABEL_X, PACK_LABEL_Y, PACK_LABEL_TEXT, PACK_LABEL_SIZE_ENUM, PACK_LABEL_ALIGNMENT_ENUM,
    PACK_LABEL_R, PACK_LABEL_G, PACK_LABEL_B, PACK_LABEL_A, PACK_LABEL_FONT,
    PACK_LABEL_VERTICAL_ALIGNMENT_ENUM, PACK_LABEL_BLENDMODE, PACK_LABEL_SIZE_PX, PACK_LABEL_ANCHOR_X,
    PACK_LABEL_ANCHOR_Y,
};

static void pack_label(mrb_state *mrb, const mrb_value *argv, mrb_int argc)
{
    mrb_value v[PACK_LABEL_FIELD_COUNT];
    pack_values_nil(v, PACK_LABEL_FIELD_COUNT);
    for (mrb_int i = 0; i < argc; i++) {
        v[LABEL_ARG_FIELDS[i]] = argv[i];
    }
    check_string(mrb, v[PACK_LABEL_TEXT], false);
    check_string(mrb, v[PACK_LABEL_FONT], true);
    threadstream *s = stream();
    if (s) {
        threadstream_ruby_pack_label(mrb, s, v);
    }
}

static mrb_value ffi_draw_draw_label(mrb_state *mrb, mrb_value)
{
    pack_label(mrb, exact_args(mrb, 10), 10);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_2(mrb_state *mrb, mrb_value)
{
    pack_label(mrb, exact_args(mrb, 11), 11);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_3(mrb_state *mrb, mrb_value)
{
    pack_label(mrb, exact_args(mrb, 12), 12);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_4(mrb_state *mrb, mrb_value)
{
    pack_label(mrb, exact_args(mrb, 13), 13);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_label_5(mrb_state *mrb, mrb_value)
{
    pack_label(mrb, exact_args(mrb, 15), 15);
    return mrb_nil_value();
}

// Lines
// x, y, x2, y2, r, g, b, a and the blend mode. The natives have no size, so
// a line without y2 ends where it starts.
static void pack_line(mrb_state *mrb, const mrb_value *argv, mrb_value blendmode)
{
    threadstream *s = stream();
    if (!s) {
        return;
    }
    mrb_value v[PACK_LINE_FIELD_COUNT];
    pack_values_nil(v, PACK_LINE_FIELD_COUNT);
    v[PACK_LINE_X] = argv[0];
    v[PACK_LINE_Y] = argv[1];
    v[PACK_LINE_X2] = argv[2];
    v[PACK_LINE_Y2] = argv[3];
    v[PACK_LINE_R] = argv[4];
    v[PACK_LINE_G] = argv[5];
    v[PACK_LINE_B] = argv[6];
    v[PACK_LINE_A] = argv[7];
    v[PACK_LINE_BLENDMODE] = blendmode;
    threadstream_ruby_pack_line(mrb, s, v);
}

static mrb_value ffi_draw_draw_line(mrb_state *mrb, mrb_value)
{
    pack_line(mrb, exact_args(mrb, 8), mrb_nil_value());
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_line_2(mrb_state *mrb, mrb_value)
{
    const mrb_value *v = exact_args(mrb, 9);
    pack_line(mrb, v, v[8]);
    return mrb_nil_value();
}

// Triangles
// The Ruby operands are the packer's field order. An untextured triangle is
// black unless coloured, a textured one white (see pack_triangle_values).
static void pack_triangle(mrb_state *mrb, const mrb_value *argv, mrb_int argc)
{
    mrb_value v[PACK_TRIANGLE_FIELD_COUNT];
    take_values(v, PACK_TRIANGLE_FIELD_COUNT, argv, argc);
    check_string(mrb, v[PACK_TRIANGLE_PATH], true);
    threadstream *s = stream();
    if (s) {
        pack_triangle_values(mrb, s, v);
    }
}

static mrb_value ffi_draw_draw_triangle(mrb_state *mrb, mrb_value)
{
    pack_triangle(mrb, exact_args(mrb, 18), 18);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_triangle_2(mrb_state *mrb, mrb_value)
{
    pack_triangle(mrb, exact_args(mrb, 26), 26);
    return mrb_nil_value();
}

// Scene commands
static mrb_value ffi_draw_draw_screenshot(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_value x, y, w, h, angle, a, r, g, b;
    mrb_value tile_x, tile_y, tile_w, tile_h, flip_h, flip_v, anchor_x, anchor_y, sx, sy, sw, sh;
    mrb_get_args(mrb, "Sooooooooooooooooooooo", &path, &x, &y, &w, &h, &angle, &a, &r, &g, &b, &tile_x, &tile_y,
                 &tile_w, &tile_h, &flip_h, &flip_v, &anchor_x, &anchor_y, &sx, &sy, &sw, &sh);
    // A NUL would cut the file name short: refused as write_file refuses it
    // (ArgumentError).
    mrb_string_value_cstr(mrb, &path);
    // The tile, flip, anchor and source arguments belong to the sprite form
    // of a screenshot element; the command has no use for them.
    threadstream *s = stream();
    if (s) {
        renderstream_write_screenshot(s, RSTRING_PTR(path), (size_t)RSTRING_LEN(path), to_float(x, 0.0f),
                                      to_float(y, 0.0f), to_float(w, 0.0f), to_float(h, 0.0f), to_int(angle, 0),
                                      to_int(r, 0), to_int(g, 0), to_int(b, 0), to_int(a, 0));
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_grid(mrb_state *mrb, mrb_value)
{
    mrb_float origin_x, origin_y;
    mrb_int z;
    mrb_get_args(mrb, "ffi", &origin_x, &origin_y, &z);
    render_context *rc = S.rc;
    if (rc) {
        float centred_x = render_view_current()->landscape ? CENTRED_ORIGIN_X_LANDSCAPE : CENTRED_ORIGIN_X_PORTRAIT;
        float expected_x = SDL_AtomicGet(&rc->grid_centred) ? centred_x : 0.0f;
        if (fabs((double)expected_x - origin_x) > GRID_CHANGE_EPSILON) {
            grid_change_tick = SDL_AtomicGet(&rc->global_tick_count);
        }
    }
    threadstream *s = stream();
    if (s) {
        renderstream_write_set_grid(s, (float)origin_x, (float)origin_y, (int32_t)(uint32_t)(uint64_t)z);
        // As the renderer will read the command: centred when the origin's
        // y is the middle of the canvas.
        int centred_y = render_view_current()->landscape ? CENTRED_ORIGIN_Y_LANDSCAPE : CENTRED_ORIGIN_Y_PORTRAIT;
        grid_centred_asked = renderstream_trunc_int((float)origin_y) == centred_y ? 1 : 0;
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_unload_sprite(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_get_args(mrb, "S", &path);
    threadstream *s = stream();
    if (s) {
        renderstream_write_unload_texture(s, RSTRING_PTR(path), (size_t)RSTRING_LEN(path));
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_cursor(mrb_state *mrb, mrb_value)
{
    mrb_bool show;
    mrb_get_args(mrb, "b", &show);
    write_value_command(renderstream_write_show_cursor, show ? 1 : 0);
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_fullscreen(mrb_state *mrb, mrb_value)
{
    mrb_bool on;
    mrb_get_args(mrb, "b", &on);
    write_value_command(renderstream_write_set_fullscreen, on ? 1 : 0);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_scale(mrb_state *mrb, mrb_value)
{
    mrb_value scale;
    mrb_value aspect_w = mrb_nil_value();
    mrb_value aspect_h = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &scale, &aspect_w, &aspect_h);
    int32_t w = to_int(aspect_w, 0);
    int32_t h = to_int(aspect_h, 0);
    threadstream *s = stream();
    if (s) {
        renderstream_write_set_window_scale(s, to_float(scale, 1.0f), w ? w : DEFAULT_ASPECT_W,
                                            h ? h : DEFAULT_ASPECT_H);
    }
    return mrb_nil_value();
}

// An upload is packed only when the Array holds exactly w x h pixels: the
// renderer ignores any other byte count, and a shorter Array must not be
// read past its end. Sizes are checked in 64-bit arithmetic.
static mrb_value ffi_draw_upload_pixel_array(mrb_state *mrb, mrb_value)
{
    mrb_value name;
    mrb_int w, h;
    mrb_value pixels;
    mrb_get_args(mrb, "SiiA", &name, &w, &h, &pixels);
    if (!stream()) {
        return mrb_nil_value();
    }
    if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) {
        return mrb_nil_value();
    }
    uint64_t count = (uint64_t)w * (uint64_t)h;
    if (count != (uint64_t)RARRAY_LEN(pixels) || count * 4 >= THREADSTREAM_MAX_BUFFER_LENGTH) {
        return mrb_nil_value();
    }
    mrb_int bytes = (mrb_int)(count * 4);
    int ai = mrb_gc_arena_save(mrb);
    mrb_value scratch = mrb_str_new(mrb, nullptr, bytes);
    uint8_t *out = (uint8_t *)RSTRING_PTR(scratch);
    // Nothing below calls Ruby, so the Array cannot change while it is read.
    for (uint64_t i = 0; i < count; i++) {
        uint32_t word = (uint32_t)to_int(RARRAY_PTR(pixels)[i], 0);
        SDL_memcpy(out + i * 4, &word, 4);
    }
    renderstream_write_upload_pixels(stream(), RSTRING_PTR(name), (size_t)RSTRING_LEN(name), (int32_t)w,
                                     (int32_t)h, out, (size_t)bytes);
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

static mrb_value ffi_draw_openurl(mrb_state *mrb, mrb_value)
{
    mrb_value url;
    mrb_get_args(mrb, "S", &url);
    threadstream *s = stream();
    if (s) {
        renderstream_write_open_url(s, RSTRING_PTR(url), (size_t)RSTRING_LEN(url));
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_cursor(mrb_state *mrb, mrb_value)
{
    mrb_value path;
    mrb_int hot_x, hot_y;
    mrb_get_args(mrb, "S!ii", &path, &hot_x, &hot_y);
    threadstream *s = stream();
    if (s) {
        const char *bytes = mrb_nil_p(path) ? nullptr : RSTRING_PTR(path);
        size_t length = mrb_nil_p(path) ? 0 : (size_t)RSTRING_LEN(path);
        renderstream_write_set_cursor(s, bytes, length, (int32_t)(uint32_t)(uint64_t)hot_x,
                                      (int32_t)(uint32_t)(uint64_t)hot_y);
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_system_cursor(mrb_state *mrb, mrb_value)
{
    mrb_value name;
    mrb_get_args(mrb, "S", &name);
    threadstream *s = stream();
    if (s) {
        renderstream_write_set_system_cursor(s, RSTRING_PTR(name), (size_t)RSTRING_LEN(name));
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_mouse_grab(mrb_state *mrb, mrb_value)
{
    mrb_int mode;
    mrb_get_args(mrb, "i", &mode);
    write_value_command(renderstream_write_set_mouse_grab, (int32_t)(uint32_t)(uint64_t)mode);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_title(mrb_state *mrb, mrb_value)
{
    mrb_value title;
    mrb_get_args(mrb, "S", &title);
    threadstream *s = stream();
    if (s) {
        renderstream_write_set_window_title(s, RSTRING_PTR(title), (size_t)RSTRING_LEN(title));
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_move_window_to_next_display(mrb_state *mrb, mrb_value)
{
    write_bare_command(mrb, RENDERSTREAM_MOVE_TO_NEXT_DISPLAY);
    return mrb_nil_value();
}

static mrb_value ffi_draw_maximize_window(mrb_state *mrb, mrb_value)
{
    write_bare_command(mrb, RENDERSTREAM_MAXIMIZE_WINDOW);
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_orientation(mrb_state *mrb, mrb_value)
{
    write_bare_command(mrb, RENDERSTREAM_TOGGLE_ORIENTATION);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_scale_quality(mrb_state *mrb, mrb_value)
{
    mrb_value quality;
    mrb_get_args(mrb, "o", &quality);
    // The whole value is checked, so 2**32 + 1 is not taken for 1.
    int64_t q = to_int64(quality, 0);
    if (q < 0 || q > 2) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "Invalid scale quality. Must be 0, 1, or 2.");
    }
    write_value_command(renderstream_write_set_scale_quality, (int32_t)q);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_hd_max_scale(mrb_state *mrb, mrb_value)
{
    mrb_value max_scale;
    mrb_get_args(mrb, "o", &max_scale);
    write_value_command(renderstream_write_set_hd_max_scale, to_int(max_scale, 0));
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_hd_letterbox(mrb_state *mrb, mrb_value)
{
    write_bare_command(mrb, RENDERSTREAM_TOGGLE_HD_LETTERBOX);
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_orientation_no_resize(mrb_state *mrb, mrb_value)
{
    write_bare_command(mrb, RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_size(mrb_state *mrb, mrb_value)
{
    mrb_value w, h;
    mrb_get_args(mrb, "oo", &w, &h);
    int32_t width = to_int(w, 0);
    int32_t height = to_int(h, 0);
    threadstream *s = stream();
    if (s) {
        renderstream_write_set_window_size(s, width ? width : DEFAULT_WINDOW_W, height ? height : DEFAULT_WINDOW_H);
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_position(mrb_state *mrb, mrb_value)
{
    mrb_value x, y;
    mrb_get_args(mrb, "oo", &x, &y);
    threadstream *s = stream();
    if (s) {
        renderstream_write_set_window_position(s, to_int(x, 0), to_int(y, 0));
    }
    return mrb_nil_value();
}

static mrb_value ffi_draw_raise_window(mrb_state *mrb, mrb_value)
{
    write_bare_command(mrb, RENDERSTREAM_RAISE_WINDOW);
    return mrb_nil_value();
}

// The render thread polls the event into its next batch, as a real reset.
static void push_reset_event(Uint32 type)
{
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    SDL_PushEvent(&event);
}

static mrb_value ffi_draw_simulate_render_targets_reset(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    push_reset_event(EVENT_RENDER_TARGETS_RESET);
    return mrb_nil_value();
}

static mrb_value ffi_draw_simulate_render_device_reset(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    push_reset_event(EVENT_RENDER_DEVICE_RESET);
    return mrb_nil_value();
}

// Accessibility
// A value of the element Hash without calling Ruby (no default proc).
static mrb_value element_value(mrb_state *mrb, mrb_value element, mrb_sym key)
{
    if (!mrb_hash_p(element)) {
        return mrb_nil_value();
    }
    return mrb_hash_fetch(mrb, element, mrb_symbol_value(key), mrb_nil_value());
}

static renderstream_text element_text(mrb_state *mrb, mrb_value element, mrb_sym key)
{
    mrb_value v = element_value(mrb, element, key);
    renderstream_text t = {nullptr, 0};
    if (mrb_string_p(v)) {
        t.bytes = RSTRING_PTR(v);
        t.length = (uint32_t)RSTRING_LEN(v);
    }
    return t;
}

static mrb_value ffi_draw_draw_a11ys(mrb_state *mrb, mrb_value)
{
    mrb_value list;
    mrb_get_args(mrb, "A", &list);
    threadstream *s = stream();
    if (!s) {
        return mrb_nil_value();
    }
    // Nothing here calls Ruby, so the count written matches the elements.
    mrb_int n = RARRAY_LEN(list);
    renderstream_write_a11y_elements(s, (int32_t)n);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = RARRAY_PTR(list)[i];
        renderstream_a11y_element el;
        el.id = element_text(mrb, e, S.a11y_id);
        el.text = element_text(mrb, e, S.a11y_text);
        el.trait = element_text(mrb, e, S.a11y_trait);
        el.notification_target = element_text(mrb, e, S.a11y_notification_target);
        el.x = to_float(element_value(mrb, e, S.x), 0.0f);
        el.y = to_float(element_value(mrb, e, S.y), 0.0f);
        el.w = to_float(element_value(mrb, e, S.w), 0.0f);
        el.h = to_float(element_value(mrb, e, S.h), 0.0f);
        renderstream_write_a11y_element(s, &el);
    }
    return mrb_nil_value();
}

// The output packer and the Hash sprite reader
// Another set of passes into the same stream (a tick simulated several
// times); the Ruby calls of the walk run even without a stream.
static mrb_value ffi_draw_draw(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    pack_outputs();
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_sprite_hash(mrb_state *mrb, mrb_value)
{
    mrb_value sprite;
    mrb_get_args(mrb, "o", &sprite);
    if (stream()) {
        pack_sprite_hash(mrb, sprite);
    }
    return mrb_nil_value();
}

void ffi_init_draw(mrb_state *mrb, render_context *rc)
{
    S.rc = rc;
    S.a11y_id = mrb_intern_lit(mrb, "a11y_id");
    S.a11y_text = mrb_intern_lit(mrb, "a11y_text");
    S.a11y_trait = mrb_intern_lit(mrb, "a11y_trait");
    S.a11y_notification_target = mrb_intern_lit(mrb, "a11y_notification_target");
    S.x = mrb_intern_lit(mrb, "x");
    S.y = mrb_intern_lit(mrb, "y");
    S.w = mrb_intern_lit(mrb, "w");
    S.h = mrb_intern_lit(mrb, "h");

    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    struct RClass *c = mrb_define_class_under(mrb, ffi, "Draw", mrb->object_class);
    mrb_define_method(mrb, c, "draw_solid", ffi_draw_draw_solid, MRB_ARGS_REQ(8));
    mrb_define_method(mrb, c, "draw_solid_2", ffi_draw_draw_solid_2, MRB_ARGS_REQ(9));
    mrb_define_method(mrb, c, "draw_solid_3", ffi_draw_draw_solid_3, MRB_ARGS_REQ(11));
    mrb_define_method(mrb, c, "draw_border", ffi_draw_draw_border, MRB_ARGS_REQ(8));
    mrb_define_method(mrb, c, "draw_border_2", ffi_draw_draw_border_2, MRB_ARGS_REQ(9));
    mrb_define_method(mrb, c, "draw_border_3", ffi_draw_draw_border_3, MRB_ARGS_REQ(11));
    mrb_define_method(mrb, c, "draw_sprite", ffi_draw_draw_sprite, MRB_ARGS_REQ(5));
    mrb_define_method(mrb, c, "draw_sprite_2", ffi_draw_draw_sprite_2, MRB_ARGS_REQ(7));
    mrb_define_method(mrb, c, "draw_sprite_3", ffi_draw_draw_sprite_3, MRB_ARGS_REQ(22));
    mrb_define_method(mrb, c, "draw_sprite_4", ffi_draw_draw_sprite_4, MRB_ARGS_REQ(23));
    mrb_define_method(mrb, c, "draw_sprite_5", ffi_draw_draw_sprite_5, MRB_ARGS_REQ(25));
    mrb_define_method(mrb, c, "draw_sprite_6", ffi_draw_draw_sprite_6, MRB_ARGS_REQ(26));
    mrb_define_method(mrb, c, "draw_sprite_hash", ffi_draw_draw_sprite_hash, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "draw_label", ffi_draw_draw_label, MRB_ARGS_REQ(10));
    mrb_define_method(mrb, c, "draw_label_2", ffi_draw_draw_label_2, MRB_ARGS_REQ(11));
    mrb_define_method(mrb, c, "draw_label_3", ffi_draw_draw_label_3, MRB_ARGS_REQ(12));
    mrb_define_method(mrb, c, "draw_label_4", ffi_draw_draw_label_4, MRB_ARGS_REQ(13));
    mrb_define_method(mrb, c, "draw_label_5", ffi_draw_draw_label_5, MRB_ARGS_REQ(15));
    mrb_define_method(mrb, c, "draw_line", ffi_draw_draw_line, MRB_ARGS_REQ(8));
    mrb_define_method(mrb, c, "draw_line_2", ffi_draw_draw_line_2, MRB_ARGS_REQ(9));
    mrb_define_method(mrb, c, "draw_triangle", ffi_draw_draw_triangle, MRB_ARGS_REQ(18));
    mrb_define_method(mrb, c, "draw_triangle_2", ffi_draw_draw_triangle_2, MRB_ARGS_REQ(26));
    mrb_define_method(mrb, c, "draw_a11ys", ffi_draw_draw_a11ys, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "draw", ffi_draw_draw, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "draw_screenshot", ffi_draw_draw_screenshot, MRB_ARGS_REQ(22));
    mrb_define_method(mrb, c, "set_grid", ffi_draw_set_grid, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "unload_sprite", ffi_draw_unload_sprite, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "toggle_cursor", ffi_draw_toggle_cursor, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "toggle_fullscreen", ffi_draw_toggle_fullscreen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_window_scale", ffi_draw_set_window_scale, MRB_ARGS_ARG(1, 2));
    mrb_define_method(mrb, c, "upload_pixel_array", ffi_draw_upload_pixel_array, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, c, "openurl", ffi_draw_openurl, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_cursor", ffi_draw_set_cursor, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "set_system_cursor", ffi_draw_set_system_cursor, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_mouse_grab", ffi_draw_set_mouse_grab, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_window_title", ffi_draw_set_window_title, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "move_window_to_next_display", ffi_draw_move_window_to_next_display, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "maximize_window", ffi_draw_maximize_window, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "toggle_orientation", ffi_draw_toggle_orientation, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "set_scale_quality", ffi_draw_set_scale_quality, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "set_hd_max_scale", ffi_draw_set_hd_max_scale, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "toggle_hd_letterbox", ffi_draw_toggle_hd_letterbox, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "toggle_orientation_no_resize", ffi_draw_toggle_orientation_no_resize,
                      MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "set_window_size", ffi_draw_set_window_size, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "set_window_position", ffi_draw_set_window_position, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "raise_window", ffi_draw_raise_window, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "simulate_render_targets_reset", ffi_draw_simulate_render_targets_reset,
                      MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "simulate_render_device_reset", ffi_draw_simulate_render_device_reset,
                      MRB_ARGS_NONE());
}
