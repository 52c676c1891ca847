// Shape dispatch and record packers from Ruby values: reads one output
// element (Hash keys, instance variables or reader methods), converts every
// value by the scene stream's rules and writes its record through the
// draw-pass writers. Simulation thread; the name tables are built at VM boot
// from engine_syms, so no name is looked up by text while packing. Reader
// calls run under protection (pack_reader_calls): a raise drops the element
// and is logged, a reader the class lacks once per class and name
// (pack_missing_readers); no C++ object lives across a Ruby call.

#include "scene/pack_object.h"

#include "base/engine_symbols.h"
#include "base/game_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "base/ruby_call.h"
#include "scene/pack_missing_readers.h"
#include "scene/pack_reader_calls.h"
#include "scene/render_shared.h"
#include "scene/render_view.h"
#include "scene/renderstream.h"

#include <mruby/array.h>
#include <mruby/version.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <emmintrin.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct {
    render_shared *rc;
    // Per kind: attribute method names, Hash keys and instance variables
    // (a sprite Hash is walked by its own keys, see pack_sprite_hash_inline).
    mrb_sym sprite_method[PACK_SPRITE_FIELD_COUNT];
    mrb_sym sprite_ivar[PACK_SPRITE_FIELD_COUNT];
    mrb_sym triangle_method[PACK_TRIANGLE_FIELD_COUNT];
    mrb_value triangle_key[PACK_TRIANGLE_FIELD_COUNT];
    mrb_sym triangle_ivar[PACK_TRIANGLE_FIELD_COUNT];
    mrb_sym label_method[PACK_LABEL_FIELD_COUNT];
    mrb_value label_key[PACK_LABEL_FIELD_COUNT];
    mrb_sym label_ivar[PACK_LABEL_FIELD_COUNT];
    mrb_sym line_method[PACK_LINE_FIELD_COUNT];
    mrb_value line_key[PACK_LINE_FIELD_COUNT];
    mrb_sym line_ivar[PACK_LINE_FIELD_COUNT];
    mrb_sym solid_method[PACK_SOLID_FIELD_COUNT];
    mrb_value solid_key[PACK_SOLID_FIELD_COUNT];
    mrb_sym solid_ivar[PACK_SOLID_FIELD_COUNT];
    // A sprite record of defaults, copied whole for every sprite Hash.
    draw_sprite_record sprite_defaults;
} P;

// Field order of each kind, as attribute names of engine_syms.
#define SPRITE_ATTRS(X)                                                                                       \
    X(x) X(y) X(w) X(h) X(path) X(angle) X(a) X(r) X(g) X(b) X(tile_x) X(tile_y) X(tile_w) X(tile_h)          \
    X(flip_horizontally) X(flip_vertically) X(angle_anchor_x) X(angle_anchor_y) X(source_x) X(source_y)       \
    X(source_w) X(source_h) X(blendmode_enum) X(anchor_x) X(anchor_y) X(scale_quality_enum) X(blendmode)
#define TRIANGLE_ATTRS(X)                                                                                     \
    X(x) X(y) X(x2) X(y2) X(x3) X(y3) X(r) X(g) X(b) X(a) X(path) X(source_x) X(source_y) X(source_x2)       \
    X(source_y2) X(source_x3) X(source_y3) X(blendmode_enum) X(r2) X(g2) X(b2) X(a2) X(r3) X(g3) X(b3) X(a3)
#define LABEL_ATTRS(X)                                                                                        \
    X(x) X(y) X(z) X(text) X(font) X(size_enum) X(alignment_enum) X(r) X(g) X(b) X(a)                         \
    X(vertical_alignment_enum) X(blendmode_enum) X(size_px) X(anchor_x) X(anchor_y)
#define LINE_ATTRS(X) X(x) X(y) X(w) X(h) X(x2) X(y2) X(r) X(g) X(b) X(a) X(blendmode_enum)
#define SOLID_ATTRS(X) X(x) X(y) X(w) X(h) X(r) X(g) X(b) X(a) X(blendmode_enum) X(anchor_x) X(anchor_y)

static void sprite_stores_build(void);
static void reader_lists_init(mrb_state *mrb);

void pack_object_init(mrb_state *mrb, render_shared *rc)
{
    P.rc = rc;
    int i = 0;
#define FILL(kind, name)                                  \
    P.kind##_method[i] = engine_syms.name;                \
    P.kind##_key[i] = engine_syms.key_##name;             \
    i++;
#define FILL_SPRITE(name)                                 \
    P.sprite_ivar[i] = engine_syms.ivar_##name;           \
    P.sprite_method[i++] = engine_syms.name;
#define FILL_TRIANGLE(name) P.triangle_ivar[i] = engine_syms.ivar_##name; FILL(triangle, name)
#define FILL_LABEL(name) P.label_ivar[i] = engine_syms.ivar_##name; FILL(label, name)
#define FILL_LINE(name) P.line_ivar[i] = engine_syms.ivar_##name; FILL(line, name)
#define FILL_SOLID(name) P.solid_ivar[i] = engine_syms.ivar_##name; FILL(solid, name)
    SPRITE_ATTRS(FILL_SPRITE)
    i = 0;
    TRIANGLE_ATTRS(FILL_TRIANGLE)
    i = 0;
    LABEL_ATTRS(FILL_LABEL)
    i = 0;
    LINE_ATTRS(FILL_LINE)
    i = 0;
    SOLID_ATTRS(FILL_SOLID)
#undef FILL
#undef FILL_SOLID
#undef FILL_SPRITE
#undef FILL_TRIANGLE
#undef FILL_LABEL
#undef FILL_LINE
    sprite_stores_build();
    pack_reader_calls_init(mrb);
    reader_lists_init(mrb);
    draw_pass_sprite_defaults(&P.sprite_defaults);
}

render_shared *pack_object_context(void)
{
    return P.rc;
}

static int scale_percent(void)
{
    return render_view_current()->scale_percent;
}

// Conversions

bool pack_object_alpha(mrb_value v, int32_t *alpha)
{
    if (mrb_nil_p(v)) {
        *alpha = 255;
        return true;
    }
    if (!mrb_integer_p(v) && !mrb_float_p(v)) {
        return false;
    }
    *alpha = pack_object_int(v, 0);
    return *alpha != 0;
}

int32_t pack_object_flag(mrb_value v)
{
    return mrb_test(v) ? 1 : 0;
}

void pack_values_nil(mrb_value *values, int count)
{
    for (int i = 0; i < count; i++) {
        values[i] = mrb_nil_value();
    }
}

// A path field: a String's bytes, a Symbol's name, else "pixel".
static inline renderstream_text path_text(mrb_state *mrb, mrb_value v)
{
    if (mrb_string_p(v)) {
        return {RSTRING_PTR(v), (uint32_t)RSTRING_LEN(v)};
    }
    if (mrb_symbol_p(v)) {
        mrb_int length = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &length);
        if (name) {
            return {name, (uint32_t)length};
        }
    }
    return DRAW_PATH_PIXEL;
}

static void read_keys(mrb_state *mrb, mrb_value hash, const mrb_value *keys, int count, mrb_value *out)
{
    for (int i = 0; i < count; i++) {
        out[i] = mrb_hash_fetch(mrb, hash, keys[i], mrb_nil_value());
    }
}

static void read_ivars(mrb_state *mrb, mrb_value o, const mrb_sym *ivars, int count, mrb_value *out)
{
    for (int i = 0; i < count; i++) {
        out[i] = mrb_iv_get(mrb, o, ivars[i]);
    }
}

// Reader lists: what the packers read from an object through its methods,
// by kind (see pack_missing_readers.h).

static const int SHAPE_FIELDS[] = {PACK_SPRITE_W, PACK_SPRITE_H, PACK_SPRITE_PATH, PACK_SPRITE_X, PACK_SPRITE_Y};
static const int SPRITE_REST_FIELDS[] = {
    PACK_SPRITE_ANGLE, PACK_SPRITE_A, PACK_SPRITE_R, PACK_SPRITE_G, PACK_SPRITE_B, PACK_SPRITE_TILE_X,
    PACK_SPRITE_TILE_Y, PACK_SPRITE_TILE_W, PACK_SPRITE_TILE_H, PACK_SPRITE_FLIP_HORIZONTALLY,
    PACK_SPRITE_FLIP_VERTICALLY, PACK_SPRITE_ANGLE_ANCHOR_X, PACK_SPRITE_ANGLE_ANCHOR_Y, PACK_SPRITE_SOURCE_X,
    PACK_SPRITE_SOURCE_Y, PACK_SPRITE_SOURCE_W, PACK_SPRITE_SOURCE_H, PACK_SPRITE_BLENDMODE_ENUM,
    PACK_SPRITE_ANCHOR_X, PACK_SPRITE_ANCHOR_Y, PACK_SPRITE_SCALE_QUALITY_ENUM, PACK_SPRITE_BLENDMODE,
};
static const int TRIANGLE_REST_FIELDS[] = {
    PACK_TRIANGLE_X2, PACK_TRIANGLE_Y2, PACK_TRIANGLE_X3, PACK_TRIANGLE_Y3, PACK_TRIANGLE_R,
    PACK_TRIANGLE_G, PACK_TRIANGLE_B, PACK_TRIANGLE_A, PACK_TRIANGLE_SOURCE_X, PACK_TRIANGLE_SOURCE_Y,
    PACK_TRIANGLE_SOURCE_X2, PACK_TRIANGLE_SOURCE_Y2, PACK_TRIANGLE_SOURCE_X3, PACK_TRIANGLE_SOURCE_Y3,
    PACK_TRIANGLE_BLENDMODE_ENUM, PACK_TRIANGLE_R2, PACK_TRIANGLE_G2, PACK_TRIANGLE_B2, PACK_TRIANGLE_A2,
    PACK_TRIANGLE_R3, PACK_TRIANGLE_G3, PACK_TRIANGLE_B3, PACK_TRIANGLE_A3,
};
// z is read apart, only when the class defines it.
static const int LABEL_FIELDS[] = {
    PACK_LABEL_X, PACK_LABEL_Y, PACK_LABEL_TEXT, PACK_LABEL_FONT, PACK_LABEL_SIZE_ENUM,
    PACK_LABEL_ALIGNMENT_ENUM, PACK_LABEL_R, PACK_LABEL_G, PACK_LABEL_B, PACK_LABEL_A,
    PACK_LABEL_VERTICAL_ALIGNMENT_ENUM, PACK_LABEL_BLENDMODE, PACK_LABEL_SIZE_PX, PACK_LABEL_ANCHOR_X,
    PACK_LABEL_ANCHOR_Y,
};
static const int LINE_FIELDS[] = {
    PACK_LINE_X, PACK_LINE_Y, PACK_LINE_W, PACK_LINE_H, PACK_LINE_X2, PACK_LINE_Y2, PACK_LINE_R, PACK_LINE_G,
    PACK_LINE_B, PACK_LINE_A, PACK_LINE_BLENDMODE,
};
static const int SOLID_SHAPE_FIELDS[] = {PACK_SOLID_W, PACK_SOLID_H};
static const int SOLID_REST_FIELDS[] = {
    PACK_SOLID_X, PACK_SOLID_Y, PACK_SOLID_R, PACK_SOLID_G, PACK_SOLID_B, PACK_SOLID_A, PACK_SOLID_BLENDMODE,
};
// A solid triangle is untextured: no path and no source corners.
static const int SOLID_TRIANGLE_FIELDS[] = {
    PACK_TRIANGLE_X, PACK_TRIANGLE_Y, PACK_TRIANGLE_X2, PACK_TRIANGLE_Y2, PACK_TRIANGLE_X3, PACK_TRIANGLE_Y3,
    PACK_TRIANGLE_R, PACK_TRIANGLE_G, PACK_TRIANGLE_B, PACK_TRIANGLE_A, PACK_TRIANGLE_BLENDMODE_ENUM,
    PACK_TRIANGLE_R2, PACK_TRIANGLE_G2, PACK_TRIANGLE_B2, PACK_TRIANGLE_A2, PACK_TRIANGLE_R3, PACK_TRIANGLE_G3,
    PACK_TRIANGLE_B3, PACK_TRIANGLE_A3,
};
static const int BORDER_FIELDS[] = {
    PACK_SOLID_X, PACK_SOLID_Y, PACK_SOLID_W, PACK_SOLID_H, PACK_SOLID_R, PACK_SOLID_G, PACK_SOLID_B,
    PACK_SOLID_A, PACK_SOLID_BLENDMODE,
};

#define READER_TEXT(name) " " #name
#define COUNT_OF(a) (int)(sizeof a / sizeof *a)
#define SOLID_READERS_TEXT " x y w h r g b a blendmode_enum"
#define SOLID_TRIANGLE_READERS_TEXT " x y x2 y2 x3 y3 r g b a blendmode_enum r2 g2 b2 a2 r3 g3 b3 a3"
#define SOLID_OPTIONAL_TEXT " (anchor_x and anchor_y optional)"
#define FROM_IVARS_TEXT(mixin) "; with `" mixin "` in its class it is drawn from its instance variables instead"
#define ALL_DEFINED_TEXT "; `attr_sprite` in its class defines them all"
static const pack_reader_list_info READER_LISTS[] = {
    {READERS_SHAPE, P.sprite_method, SHAPE_FIELDS, COUNT_OF(SHAPE_FIELDS), "sprite", SPRITE_ATTRS(READER_TEXT), "",
     FROM_IVARS_TEXT("attr_sprite")},
    {READERS_SPRITE, P.sprite_method, SPRITE_REST_FIELDS, COUNT_OF(SPRITE_REST_FIELDS), "sprite",
     SPRITE_ATTRS(READER_TEXT), "", FROM_IVARS_TEXT("attr_sprite")},
    {READERS_TRIANGLE, P.triangle_method, TRIANGLE_REST_FIELDS, COUNT_OF(TRIANGLE_REST_FIELDS), "triangle",
     TRIANGLE_ATTRS(READER_TEXT), "", FROM_IVARS_TEXT("attr_sprite")},
    {READERS_LABEL, P.label_method, LABEL_FIELDS, COUNT_OF(LABEL_FIELDS), "label", LABEL_ATTRS(READER_TEXT),
     " (z optional)", FROM_IVARS_TEXT("attr_label")},
    {READERS_LINE, P.line_method, LINE_FIELDS, COUNT_OF(LINE_FIELDS), "line", LINE_ATTRS(READER_TEXT), "",
     FROM_IVARS_TEXT("attr_line")},
    {READERS_SOLID_SHAPE, P.solid_method, SOLID_SHAPE_FIELDS, COUNT_OF(SOLID_SHAPE_FIELDS), "solid",
     SOLID_READERS_TEXT, SOLID_OPTIONAL_TEXT, ALL_DEFINED_TEXT},
    {READERS_SOLID, P.solid_method, SOLID_REST_FIELDS, COUNT_OF(SOLID_REST_FIELDS), "solid", SOLID_READERS_TEXT,
     SOLID_OPTIONAL_TEXT, ALL_DEFINED_TEXT},
    {READERS_SOLID_TRIANGLE, P.triangle_method, SOLID_TRIANGLE_FIELDS, COUNT_OF(SOLID_TRIANGLE_FIELDS),
     "solid triangle", SOLID_TRIANGLE_READERS_TEXT, "", ALL_DEFINED_TEXT},
    {READERS_BORDER, P.solid_method, BORDER_FIELDS, COUNT_OF(BORDER_FIELDS), "border", SOLID_READERS_TEXT,
     SOLID_OPTIONAL_TEXT, ALL_DEFINED_TEXT},
};
#undef READER_TEXT
#undef SOLID_READERS_TEXT
#undef SOLID_TRIANGLE_READERS_TEXT
#undef SOLID_OPTIONAL_TEXT
#undef FROM_IVARS_TEXT
#undef ALL_DEFINED_TEXT
static void reader_lists_init(mrb_state *mrb)
{
    pack_missing_readers_init(mrb, READER_LISTS, COUNT_OF(READER_LISTS));
}

static const pack_reader_list_info &SHAPE_READERS = READER_LISTS[0];
static const pack_reader_list_info &SPRITE_READERS = READER_LISTS[1];
static const pack_reader_list_info &TRIANGLE_READERS = READER_LISTS[2];
static const pack_reader_list_info &LABEL_READERS = READER_LISTS[3];
static const pack_reader_list_info &LINE_READERS = READER_LISTS[4];
static const pack_reader_list_info &SOLID_SHAPE_READERS = READER_LISTS[5];
static const pack_reader_list_info &SOLID_READERS = READER_LISTS[6];
static const pack_reader_list_info &SOLID_TRIANGLE_READERS = READER_LISTS[7];
static const pack_reader_list_info &BORDER_READERS = READER_LISTS[8];

// Reads the fields first .. first + count - 1 of `info`'s list from o into
// `out`: false (the element dropped, its fault reported) when o's class is
// known to lack one of the list's readers, or when one raises.
static bool read_readers(mrb_state *mrb, mrb_value o, const pack_reader_list_info &info, int first, int count,
                         mrb_value *out)
{
    if (pack_reader_known_missing(mrb, o, info.list)) {
        return false;
    }
    for (int i = first; i < first + count; i++) {
        int failed = pack_call_readers(mrb, o, info.methods, info.fields[i], 1, out);
        if (failed >= 0) {
            pack_reader_failed(mrb, o, info.methods[failed], info);
            return false;
        }
    }
    return true;
}

// All of `info`'s list.
static bool read_all_readers(mrb_state *mrb, mrb_value o, const pack_reader_list_info &info, mrb_value *out)
{
    return read_readers(mrb, o, info, 0, info.field_count, out);
}

// Record packers

static void pack_rect(mrb_state *mrb, threadstream *stream, const mrb_value *v, bool border)
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    draw_rect_record r;
    draw_pass_rect_defaults(&r);
    if (!pack_object_alpha(v[PACK_SOLID_A], &r.a)) {
        return;
    }
    r.x = pack_object_float(v[PACK_SOLID_X], 0.0f);
    r.y = pack_object_float(v[PACK_SOLID_Y], 0.0f);
    r.w = pack_object_float(v[PACK_SOLID_W], 0.0f);
    r.h = pack_object_float(v[PACK_SOLID_H], 0.0f);
    r.r = pack_object_int(v[PACK_SOLID_R], 0);
    r.g = pack_object_int(v[PACK_SOLID_G], 0);
    r.b = pack_object_int(v[PACK_SOLID_B], 0);
    r.blendmode = pack_object_int(v[PACK_SOLID_BLENDMODE], DRAW_BLEND_ALPHA);
    r.anchor_x = pack_object_float(v[PACK_SOLID_ANCHOR_X], 0.0f);
    r.anchor_y = pack_object_float(v[PACK_SOLID_ANCHOR_Y], 0.0f);
    if (border) {
        draw_pass_write_border(stream, &r);
    } else {
        draw_pass_write_solid(stream, &r);
    }
}

void threadstream_ruby_pack_solid(mrb_state *mrb, threadstream *stream, const mrb_value values[PACK_SOLID_FIELD_COUNT])
{
    pack_rect(mrb, stream, values, false);
}

void threadstream_ruby_pack_border(mrb_state *mrb, threadstream *stream,
                                   const mrb_value values[PACK_SOLID_FIELD_COUNT])
{
    pack_rect(mrb, stream, values, true);
}

void threadstream_ruby_pack_line(mrb_state *mrb, threadstream *stream, const mrb_value v[PACK_LINE_FIELD_COUNT])
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    draw_line_record l;
    draw_pass_line_defaults(&l);
    if (!pack_object_alpha(v[PACK_LINE_A], &l.a)) {
        return;
    }
    l.x = pack_object_float(v[PACK_LINE_X], 0.0f);
    l.y = pack_object_float(v[PACK_LINE_Y], 0.0f);
    if (mrb_nil_p(v[PACK_LINE_Y2])) {
        l.x2 = l.x + pack_object_float(v[PACK_LINE_W], 0.0f);
        l.y2 = l.y + pack_object_float(v[PACK_LINE_H], 0.0f);
    } else {
        l.x2 = pack_object_float(v[PACK_LINE_X2], 0.0f);
        l.y2 = pack_object_float(v[PACK_LINE_Y2], 0.0f);
    }
    l.r = pack_object_int(v[PACK_LINE_R], 0);
    l.g = pack_object_int(v[PACK_LINE_G], 0);
    l.b = pack_object_int(v[PACK_LINE_B], 0);
    l.blendmode = pack_object_int(v[PACK_LINE_BLENDMODE], DRAW_BLEND_ALPHA);
    draw_pass_write_line(stream, &l);
}

void threadstream_ruby_pack_label(mrb_state *mrb, threadstream *stream, const mrb_value v[PACK_LABEL_FIELD_COUNT])
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    draw_label_record l;
    draw_pass_label_defaults(&l);
    if (!pack_object_alpha(v[PACK_LABEL_A], &l.a)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_value text = v[PACK_LABEL_TEXT];
    if (!mrb_string_p(text) && !mrb_nil_p(text)) {
        mrb_bool failed = FALSE;
        mrb_value converted = mrb_protect_error(mrb, pack_call_to_s, &text, &failed);
        if (failed) {
            mrb->exc = mrb_obj_ptr(converted);
            pack_drop_pending_exception(mrb);
            mrb_gc_arena_restore(mrb, ai);
            return;
        }
        text = converted;
    }
    if (mrb_string_p(text)) {
        l.text = {RSTRING_PTR(text), (uint32_t)RSTRING_LEN(text)};
    }
    mrb_value font = v[PACK_LABEL_FONT];
    if (mrb_string_p(font)) {
        l.font = {RSTRING_PTR(font), (uint32_t)RSTRING_LEN(font)};
    }
    l.x = pack_object_float(v[PACK_LABEL_X], 0.0f);
    l.y = pack_object_float(v[PACK_LABEL_Y], 0.0f);
    l.z = pack_object_float(v[PACK_LABEL_Z], 0.0f);
    l.size_enum = pack_object_float(v[PACK_LABEL_SIZE_ENUM], 0.0f);
    l.alignment_enum = pack_object_int(v[PACK_LABEL_ALIGNMENT_ENUM], 0);
    l.r = pack_object_int(v[PACK_LABEL_R], 0);
    l.g = pack_object_int(v[PACK_LABEL_G], 0);
    l.b = pack_object_int(v[PACK_LABEL_B], 0);
    l.vertical_alignment_enum = pack_object_int(v[PACK_LABEL_VERTICAL_ALIGNMENT_ENUM], 2);
    l.blendmode = pack_object_int(v[PACK_LABEL_BLENDMODE], DRAW_BLEND_ALPHA);
    l.size_px = pack_object_float(v[PACK_LABEL_SIZE_PX], -1.0f);
    l.anchor_x_given = mrb_nil_p(v[PACK_LABEL_ANCHOR_X]) ? 0 : 1;
    l.anchor_x = pack_object_float(v[PACK_LABEL_ANCHOR_X], 0.0f);
    l.anchor_y_given = mrb_nil_p(v[PACK_LABEL_ANCHOR_Y]) ? 0 : 1;
    l.anchor_y = pack_object_float(v[PACK_LABEL_ANCHOR_Y], 0.0f);
    draw_pass_write_label(stream, &l);
    mrb_gc_arena_restore(mrb, ai);
}

// The record path and scale enum: the HD variant for the current percent,
// else the element's own path at 100.
static inline void choose_path(mrb_state *mrb, const hd_texture_atlas_entry *entry, int percent, mrb_value path,
                        renderstream_text *out, int32_t *scale_enum)
{
    *scale_enum = DRAW_SCALE_ENUM_DEFAULT;
    if (!hd_texture_atlas_variant(entry, percent, out, scale_enum)) {
        *scale_enum = DRAW_SCALE_ENUM_DEFAULT;
        *out = path_text(mrb, path);
    }
}

void threadstream_ruby_pack_sprite(mrb_state *mrb, threadstream *stream, const hd_texture_atlas_entry *entry,
                                   int percent, const mrb_value v[PACK_SPRITE_FIELD_COUNT])
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    draw_sprite_record s;
    draw_pass_sprite_defaults(&s);
    if (!pack_object_alpha(v[PACK_SPRITE_A], &s.a)) {
        return;
    }
    choose_path(mrb, entry, percent, v[PACK_SPRITE_PATH], &s.path, &s.scale_enum);
    s.x = pack_object_float(v[PACK_SPRITE_X], 0.0f);
    s.y = pack_object_float(v[PACK_SPRITE_Y], 0.0f);
    s.w = pack_object_float(v[PACK_SPRITE_W], 0.0f);
    s.h = pack_object_float(v[PACK_SPRITE_H], 0.0f);
    s.angle = pack_object_float(v[PACK_SPRITE_ANGLE], 0.0f);
    s.r = pack_object_int(v[PACK_SPRITE_R], 255);
    s.g = pack_object_int(v[PACK_SPRITE_G], 255);
    s.b = pack_object_int(v[PACK_SPRITE_B], 255);
    s.tile_x = pack_object_float(v[PACK_SPRITE_TILE_X], 0.0f);
    s.tile_y = pack_object_float(v[PACK_SPRITE_TILE_Y], 0.0f);
    s.tile_w = pack_object_float(v[PACK_SPRITE_TILE_W], -1.0f);
    s.tile_h = pack_object_float(v[PACK_SPRITE_TILE_H], -1.0f);
    s.source_x = pack_object_float(v[PACK_SPRITE_SOURCE_X], 0.0f);
    s.source_y = pack_object_float(v[PACK_SPRITE_SOURCE_Y], 0.0f);
    s.source_w = pack_object_float(v[PACK_SPRITE_SOURCE_W], -1.0f);
    s.source_h = pack_object_float(v[PACK_SPRITE_SOURCE_H], -1.0f);
    s.flip_horizontally = pack_object_flag(v[PACK_SPRITE_FLIP_HORIZONTALLY]);
    s.flip_vertically = pack_object_flag(v[PACK_SPRITE_FLIP_VERTICALLY]);
    s.angle_anchor_x = pack_object_float(v[PACK_SPRITE_ANGLE_ANCHOR_X], 0.5f);
    s.angle_anchor_y = pack_object_float(v[PACK_SPRITE_ANGLE_ANCHOR_Y], 0.5f);
    s.blendmode_enum = pack_object_int(v[PACK_SPRITE_BLENDMODE_ENUM], DRAW_BLEND_ALPHA);
    s.anchor_x = pack_object_float(v[PACK_SPRITE_ANCHOR_X], 0.0f);
    s.anchor_y = pack_object_float(v[PACK_SPRITE_ANCHOR_Y], 0.0f);
    s.scale_quality = pack_object_int(v[PACK_SPRITE_SCALE_QUALITY_ENUM], cvar_game_metadata_scale_quality.load());
    s.blendmode = pack_object_int(v[PACK_SPRITE_BLENDMODE], DRAW_SPRITE_RAW_BLEND_NONE);
    draw_pass_write_sprite(stream, &s);
}

void threadstream_ruby_pack_triangle(mrb_state *mrb, threadstream *stream, const hd_texture_atlas_entry *entry,
                                     int percent, const mrb_value v[PACK_TRIANGLE_FIELD_COUNT])
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    draw_triangle_record t;
    draw_pass_triangle_defaults(&t);
    if (!pack_object_alpha(v[PACK_TRIANGLE_A], &t.a)) {
        return;
    }
    t.x = pack_object_float(v[PACK_TRIANGLE_X], 0.0f);
    t.y = pack_object_float(v[PACK_TRIANGLE_Y], 0.0f);
    t.x2 = pack_object_float(v[PACK_TRIANGLE_X2], 0.0f);
    t.y2 = pack_object_float(v[PACK_TRIANGLE_Y2], 0.0f);
    t.x3 = pack_object_float(v[PACK_TRIANGLE_X3], 0.0f);
    t.y3 = pack_object_float(v[PACK_TRIANGLE_Y3], 0.0f);
    t.r = pack_object_int(v[PACK_TRIANGLE_R], 255);
    t.g = pack_object_int(v[PACK_TRIANGLE_G], 255);
    t.b = pack_object_int(v[PACK_TRIANGLE_B], 255);
    choose_path(mrb, entry, percent, v[PACK_TRIANGLE_PATH], &t.path, &t.scale_enum);
    t.source_x = pack_object_float(v[PACK_TRIANGLE_SOURCE_X], 0.0f);
    t.source_y = pack_object_float(v[PACK_TRIANGLE_SOURCE_Y], 0.0f);
    t.source_x2 = pack_object_float(v[PACK_TRIANGLE_SOURCE_X2], 0.0f);
    t.source_y2 = pack_object_float(v[PACK_TRIANGLE_SOURCE_Y2], 0.0f);
    t.source_x3 = pack_object_float(v[PACK_TRIANGLE_SOURCE_X3], 0.0f);
    t.source_y3 = pack_object_float(v[PACK_TRIANGLE_SOURCE_Y3], 0.0f);
    t.blendmode_enum = pack_object_int(v[PACK_TRIANGLE_BLENDMODE_ENUM], DRAW_BLEND_ALPHA);
    // Corner colours chain on the source values: corner 2 falls back to
    // corner 1, corner 3 to corner 2, and only then to the default.
    mrb_value c1[4] = {v[PACK_TRIANGLE_R], v[PACK_TRIANGLE_G], v[PACK_TRIANGLE_B], v[PACK_TRIANGLE_A]};
    mrb_value c2[4] = {v[PACK_TRIANGLE_R2], v[PACK_TRIANGLE_G2], v[PACK_TRIANGLE_B2], v[PACK_TRIANGLE_A2]};
    mrb_value c3[4] = {v[PACK_TRIANGLE_R3], v[PACK_TRIANGLE_G3], v[PACK_TRIANGLE_B3], v[PACK_TRIANGLE_A3]};
    int32_t *o2[4] = {&t.r2, &t.g2, &t.b2, &t.a2};
    int32_t *o3[4] = {&t.r3, &t.g3, &t.b3, &t.a3};
    for (int i = 0; i < 4; i++) {
        if (mrb_nil_p(c2[i])) {
            c2[i] = c1[i];
        }
        if (mrb_nil_p(c3[i])) {
            c3[i] = c2[i];
        }
        *o2[i] = pack_object_int(c2[i], 255);
        *o3[i] = pack_object_int(c3[i], 255);
    }
    draw_pass_write_triangle(stream, &t);
}

void pack_triangle_values(mrb_state *mrb, threadstream *stream, mrb_value v[PACK_TRIANGLE_FIELD_COUNT])
{
    if (mrb_nil_p(v[PACK_TRIANGLE_PATH])) {
        const int rgb[3] = {PACK_TRIANGLE_R, PACK_TRIANGLE_G, PACK_TRIANGLE_B};
        for (int field : rgb) {
            if (mrb_nil_p(v[field])) {
                v[field] = mrb_fixnum_value(0);
            }
        }
    }
    threadstream_ruby_pack_triangle(mrb, stream, hd_texture_atlas_lookup(v[PACK_TRIANGLE_PATH]), scale_percent(), v);
}

// Shape helpers

bool pack_class_defines(mrb_state *mrb, mrb_value o, mrb_sym name)
{
    return mrb_obj_respond_to(mrb, mrb_class(mrb, o), name);
}

bool pack_draw_override(mrb_state *mrb, mrb_value o)
{
    if (!pack_class_defines(mrb, o, engine_syms.draw_override)) {
        return false;
    }
    int ai = mrb_gc_arena_save(mrb);
    ruby_call(mrb, o, engine_syms.draw_override, 1, &game.ffi_draw);
    mrb_gc_arena_restore(mrb, ai);
    return true;
}

static void runtime_draw(mrb_state *mrb, mrb_sym method, mrb_value o)
{
    if (!pack_class_defines(mrb, game.runtime, method)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    ruby_call(mrb, game.runtime, method, 1, &o);
    mrb_gc_arena_restore(mrb, ai);
}

static bool is_kind(mrb_state *mrb, mrb_value o, struct RClass *c)
{
    return c && mrb_obj_is_kind_of(mrb, o, c);
}

// Entities

// An open entity keeps its attributes in one Hash, a strict entity in its
// instance variables: both are read there, never through their readers (a
// strict entity's reader of a property it lacks raises).
static bool is_open_entity(mrb_state *mrb, mrb_value o)
{
    return is_kind(mrb, o, game.open_entity_class);
}

static bool is_strict_entity(mrb_state *mrb, mrb_value o)
{
    return is_kind(mrb, o, game.strict_entity_class);
}

static mrb_value open_entity_attributes(mrb_state *mrb, mrb_value o)
{
    return mrb_iv_get(mrb, o, engine_syms.ivar_attributes);
}

mrb_value pack_entity_marker(mrb_state *mrb, mrb_value o)
{
    if (is_open_entity(mrb, o)) {
        mrb_value attributes = open_entity_attributes(mrb, o);
        return mrb_hash_p(attributes)
                   ? mrb_hash_fetch(mrb, attributes, engine_syms.key_primitive_marker, mrb_nil_value())
                   : mrb_nil_value();
    }
    if (is_strict_entity(mrb, o)) {
        return mrb_iv_get(mrb, o, engine_syms.ivar_primitive_marker);
    }
    return mrb_undef_value();
}

// Solids and borders

static bool rect_is_triangle(const mrb_value v[PACK_SOLID_FIELD_COUNT])
{
    return !mrb_test(v[PACK_SOLID_W]) && !mrb_test(v[PACK_SOLID_H]);
}

// A solid or border from its values, read by Hash key or instance
// variable: a solid without w and h is the untextured triangle of the
// triangle fields read the same way.
static void pack_rect_read(mrb_state *mrb, mrb_value from, bool border, bool by_key)
{
    mrb_value v[PACK_SOLID_FIELD_COUNT];
    if (by_key) {
        read_keys(mrb, from, P.solid_key, PACK_SOLID_FIELD_COUNT, v);
    } else {
        read_ivars(mrb, from, P.solid_ivar, PACK_SOLID_FIELD_COUNT, v);
    }
    if (border || !rect_is_triangle(v)) {
        pack_rect(mrb, current_renderstream, v, border);
        return;
    }
    mrb_value t[PACK_TRIANGLE_FIELD_COUNT];
    pack_values_nil(t, PACK_TRIANGLE_FIELD_COUNT);
    for (int field : SOLID_TRIANGLE_FIELDS) {
        t[field] = by_key ? mrb_hash_fetch(mrb, from, P.triangle_key[field], mrb_nil_value())
                          : mrb_iv_get(mrb, from, P.triangle_ivar[field]);
    }
    pack_triangle_values(mrb, current_renderstream, t);
}

static void pack_solid_hash(mrb_state *mrb, mrb_value hash)
{
    if (mrb_hash_p(hash)) {
        pack_rect_read(mrb, hash, false, true);
    }
}

static void pack_border_hash(mrb_state *mrb, mrb_value hash)
{
    if (mrb_hash_p(hash)) {
        pack_rect_read(mrb, hash, true, true);
    }
}

static void pack_solid_ivars(mrb_state *mrb, mrb_value o)
{
    pack_rect_read(mrb, o, false, false);
}

static void pack_border_ivars(mrb_state *mrb, mrb_value o)
{
    pack_rect_read(mrb, o, true, false);
}

// `name` into values[field] when o's class defines it (else it stays nil):
// false, its exception logged, when it raises.
static bool read_optional(mrb_state *mrb, mrb_value o, const mrb_sym *methods, int field, mrb_value *values)
{
    if (!pack_class_defines(mrb, o, methods[field])) {
        return true;
    }
    return pack_call_readers(mrb, o, methods, field, 1, values) < 0 || !pack_drop_pending_exception(mrb);
}

static bool read_anchors(mrb_state *mrb, mrb_value o, mrb_value v[PACK_SOLID_FIELD_COUNT])
{
    return read_optional(mrb, o, P.solid_method, PACK_SOLID_ANCHOR_X, v) &&
           read_optional(mrb, o, P.solid_method, PACK_SOLID_ANCHOR_Y, v);
}

// An object read through its methods: w and h first, then a rectangle's
// other readers or a solid triangle's.
static void pack_rect_readers(mrb_state *mrb, mrb_value o, bool border)
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_value v[PACK_SOLID_FIELD_COUNT];
    pack_values_nil(v, PACK_SOLID_FIELD_COUNT);
    if (border) {
        if (read_all_readers(mrb, o, BORDER_READERS, v) && read_anchors(mrb, o, v)) {
            pack_rect(mrb, current_renderstream, v, true);
        }
    } else if (read_all_readers(mrb, o, SOLID_SHAPE_READERS, v)) {
        if (!rect_is_triangle(v)) {
            if (read_all_readers(mrb, o, SOLID_READERS, v) && read_anchors(mrb, o, v)) {
                pack_rect(mrb, current_renderstream, v, false);
            }
        } else {
            mrb_value t[PACK_TRIANGLE_FIELD_COUNT];
            pack_values_nil(t, PACK_TRIANGLE_FIELD_COUNT);
            if (read_all_readers(mrb, o, SOLID_TRIANGLE_READERS, t)) {
                pack_triangle_values(mrb, current_renderstream, t);
            }
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}

static void pack_solid_readers(mrb_state *mrb, mrb_value o)
{
    pack_rect_readers(mrb, o, false);
}

static void pack_border_readers(mrb_state *mrb, mrb_value o)
{
    pack_rect_readers(mrb, o, true);
}

// Sprites

// How the Hash walk stores each sprite field: a number converted straight
// into the record over the field's default, a flag, or a value kept for the
// checks after the walk.
enum sprite_store : uint8_t {
    // No sprite field.
    STORE_NONE,
    STORE_FLOAT,
    STORE_INT,
    // An Integer is the alpha as it is; anything else waits for the rule.
    STORE_ALPHA,
    STORE_FLAG,
    STORE_PATH,
    STORE_TRIANGLE,
};

struct sprite_store_info {
    sprite_store store;
    uint16_t offset;
};

#define SPRITE_AT(store, field) {store, (uint16_t)offsetof(draw_sprite_record, field)}
#define SPRITE_FLOAT(field) SPRITE_AT(STORE_FLOAT, field)
#define SPRITE_INT(field) SPRITE_AT(STORE_INT, field)
#define SPRITE_FLAG(field) SPRITE_AT(STORE_FLAG, field)
// In PACK_SPRITE_* order.
static const sprite_store_info SPRITE_STORES[PACK_SPRITE_FIELD_COUNT] = {
    SPRITE_FLOAT(x),              SPRITE_FLOAT(y),
    SPRITE_FLOAT(w),              SPRITE_FLOAT(h),
    {STORE_PATH, 0},              SPRITE_FLOAT(angle),
    SPRITE_AT(STORE_ALPHA, a),    SPRITE_INT(r),
    SPRITE_INT(g),                SPRITE_INT(b),
    SPRITE_FLOAT(tile_x),         SPRITE_FLOAT(tile_y),
    SPRITE_FLOAT(tile_w),         SPRITE_FLOAT(tile_h),
    SPRITE_FLAG(flip_horizontally), SPRITE_FLAG(flip_vertically),
    SPRITE_FLOAT(angle_anchor_x), SPRITE_FLOAT(angle_anchor_y),
    SPRITE_FLOAT(source_x),       SPRITE_FLOAT(source_y),
    SPRITE_FLOAT(source_w),       SPRITE_FLOAT(source_h),
    SPRITE_INT(blendmode_enum),   SPRITE_FLOAT(anchor_x),
    SPRITE_FLOAT(anchor_y),       SPRITE_INT(scale_quality),
    SPRITE_INT(blendmode),
};
#undef SPRITE_AT
#undef SPRITE_FLOAT
#undef SPRITE_INT
#undef SPRITE_FLAG
static const sprite_store_info SPRITE_NOT_A_FIELD = {STORE_NONE, 0};

// The walk's table from a Symbol to its store, open addressing with linear
// probing. Short names are packed into their Symbol's id, so ids are
// spread far apart; 64 slots keep the 28 keys sparse.
static const uint32_t SPRITE_KEY_SLOTS = 64;
struct sprite_key_slot {
    mrb_sym sym;
    sprite_store_info info;
};
static sprite_key_slot sprite_keys[SPRITE_KEY_SLOTS];

static void sprite_key_insert(mrb_sym sym, sprite_store_info info)
{
    for (uint32_t i = sym % SPRITE_KEY_SLOTS;; i = (i + 1) % SPRITE_KEY_SLOTS) {
        if (sprite_keys[i].sym == 0 || sprite_keys[i].sym == sym) {
            sprite_keys[i] = {sym, info};
            return;
        }
    }
}

static void sprite_shape_forget(void);

static void sprite_stores_build(void)
{
    for (sprite_key_slot &slot : sprite_keys) {
        slot = {0, SPRITE_NOT_A_FIELD};
    }
    for (int f = 0; f < PACK_SPRITE_FIELD_COUNT; f++) {
        sprite_key_insert(P.sprite_method[f], SPRITE_STORES[f]);
    }
    // Seen in the same walk: it makes the Hash a triangle.
    sprite_key_insert(engine_syms.source_x3, {STORE_TRIANGLE, 0});
    sprite_shape_forget();
}

struct sprite_walk {
    draw_sprite_record *out;
    // The record before the walk: what an absent, nil or odd value leaves.
    const draw_sprite_record *base;
    mrb_value path;
    // A value of `a` that is not an Integer, for the visibility rule.
    mrb_value alpha;
    bool alpha_given;
    // `source_x3` was among the keys (and not nil): the Hash is a triangle.
    bool triangle;
};

// Walking a Hash's entries here saves a call per pair over
// mrb_hash_foreach on the per-sprite path. It reads mruby 3.1's private
// Hash layout (src/hash.c), and relies on all of this:
// - the pairs lie in one entry array, in insertion order, deleted ones with
//   an undefined key, and ea_n_used counts them all, deleted ones included
//   (on 64 bits the count is kept in the RHash itself);
// - a Hash of at most 16 pairs points at that array (hsh.ea); a larger one
//   at its index table (hsh.ht, MRB_HASH_HT set), whose first member points
//   at the array;
// - an entry is its key then its value, each a word-boxed mrb_value of 8
//   bytes, so one 16-byte SSE load holds one entry with its key in the low
//   half, which is what the shape's keys are compared with.
// Another mruby must not build with this walk unreviewed: each assumption
// that can be checked here stops the build.
#if MRUBY_RELEASE_NO != 30100
#error "the sprite Hash walk reads mruby 3.1's private Hash layout: review it for this mruby"
#endif
static_assert(sizeof(void *) == 8, "a 64-bit Hash keeps its used count in the RHash itself");
static_assert(sizeof(mrb_value) == 8, "an entry is two word-boxed values, one 16-byte load");
struct hash_pair {
    mrb_value key, val;
};
static_assert(sizeof(hash_pair) == 16 && offsetof(hash_pair, key) == 0, "the key is an entry's low half");
static_assert(sizeof(((struct RHash *)nullptr)->ea_n_used) == 4, "the used count of mruby 3.1's RHash");

// The number of a Float object, else false.
static inline bool float_object(mrb_value v, double *out)
{
    if (mrb_immediate_p(v) || mrb_basic_ptr(v)->tt != MRB_TT_FLOAT) {
        return false;
    }
    *out = mrb_float(v);
    return true;
}

// Everything but an Integer or a Float into a number field, and the other
// stores. Each number field is written, with the base record's value for
// nil and odd values: a list's walk reuses the record of the Hash before.
static void sprite_store_slow(const sprite_store_info info, mrb_value val, sprite_walk *walk)
{
    char *slot = reinterpret_cast<char *>(walk->out) + info.offset;
    const char *base = reinterpret_cast<const char *>(walk->base) + info.offset;
    switch (info.store) {
    case STORE_NONE:
        // No sprite field: nothing to keep.
        break;
    case STORE_FLOAT: {
        float *f = reinterpret_cast<float *>(slot);
        *f = pack_object_float(val, *reinterpret_cast<const float *>(base));
        break;
    }
    case STORE_INT: {
        int32_t *i = reinterpret_cast<int32_t *>(slot);
        *i = pack_object_int(val, *reinterpret_cast<const int32_t *>(base));
        break;
    }
    case STORE_ALPHA:
        walk->alpha = val;
        walk->alpha_given = true;
        break;
    case STORE_FLAG:
        *reinterpret_cast<int32_t *>(slot) = pack_object_flag(val);
        break;
    case STORE_PATH:
        walk->path = val;
        break;
    case STORE_TRIANGLE:
        walk->triangle |= !mrb_nil_p(val);
        break;
    }
}

// A number into a float or int field of `record`; anything else takes the
// slow store. The record is passed on its own so that it stays in a
// register over the stores.
static inline void sprite_store_float(char *record, const sprite_store_info info, mrb_value val, sprite_walk *walk)
{
    float *field = reinterpret_cast<float *>(record + info.offset);
    double number;
    if (mrb_fixnum_p(val)) {
        *field = (float)mrb_fixnum(val);
    } else if (float_object(val, &number)) {
        *field = (float)number;
    } else {
        sprite_store_slow(info, val, walk);
    }
}

static inline void sprite_store_int(char *record, const sprite_store_info info, mrb_value val, sprite_walk *walk)
{
    if (mrb_fixnum_p(val)) {
        *reinterpret_cast<int32_t *>(record + info.offset) = (int32_t)(uint32_t)(uint64_t)mrb_fixnum(val);
    } else {
        sprite_store_slow(info, val, walk);
    }
}

// Every key that is no Symbol or no sprite field (an empty slot, Symbol 0,
// ends the probe) gives SPRITE_NOT_A_FIELD.
static inline sprite_store_info sprite_store_of(mrb_value key)
{
    if (!mrb_symbol_p(key)) {
        return SPRITE_NOT_A_FIELD;
    }
    const mrb_sym sym = mrb_symbol(key);
    for (uint32_t i = sym % SPRITE_KEY_SLOTS;; i = (i + 1) % SPRITE_KEY_SLOTS) {
        if (sprite_keys[i].sym == sym || sprite_keys[i].sym == 0) {
            return sprite_keys[i].info;
        }
    }
}

// The keys of the last sprite Hash walked, in entry order, and what to do
// with each entry's value: Hashes made by the same literal share their
// keys, so a walk that finds them again compares the keys sixteen bytes at
// a time, then stores the numbers by two lists (float and int fields) and
// takes the path and alpha from where they are, without looking anything up
// or choosing a kind. Keys that are no sprite field are in no list.
static const uint32_t SPRITE_SHAPE_KEYS = 32;
// Byte offsets of a value in the entry array and of its field in the record.
struct sprite_shape_op {
    uint16_t value;
    uint16_t field;
};
static const uint16_t SPRITE_SHAPE_ABSENT = UINT16_MAX;
static struct {
    // Entries of the Hashes it fits; UINT32_MAX: none learnt.
    uint32_t count;
    uint32_t floats, ints, others;
    // The values of `path` and `a`, or SPRITE_SHAPE_ABSENT.
    uint16_t path, alpha;
    // Each entry's key, beside a word the comparison ignores.
    alignas(16) hash_pair keys[SPRITE_SHAPE_KEYS];
    sprite_shape_op float_ops[SPRITE_SHAPE_KEYS];
    sprite_shape_op int_ops[SPRITE_SHAPE_KEYS];
    // Flags and `source_x3`, through the slow store.
    uint16_t other_values[SPRITE_SHAPE_KEYS];
    sprite_store_info other_infos[SPRITE_SHAPE_KEYS];
} sprite_shape;

// Another VM's Symbols have other ids.
static void sprite_shape_forget(void)
{
    sprite_shape.count = UINT32_MAX;
}

static inline mrb_value value_at(const hash_pair *pair, uint32_t offset)
{
    mrb_value v;
    memcpy(&v, reinterpret_cast<const char *>(pair) + offset, sizeof v);
    return v;
}

// The walk of a Hash with other keys, learning them as the shape when it
// has few enough entries.
static void sprite_walk_learn(const hash_pair *pair, uint32_t used, sprite_walk *walk)
{
    char *record = reinterpret_cast<char *>(walk->out);
    const bool learn = used <= SPRITE_SHAPE_KEYS;
    sprite_shape.count = UINT32_MAX;
    sprite_shape.floats = sprite_shape.ints = sprite_shape.others = 0;
    sprite_shape.path = sprite_shape.alpha = SPRITE_SHAPE_ABSENT;
    for (uint32_t i = 0; i < used; i++) {
        const sprite_store_info info = sprite_store_of(pair[i].key);
        const uint16_t value = (uint16_t)(i * sizeof(hash_pair) + offsetof(hash_pair, val));
        const sprite_shape_op op = {value, info.offset};
        switch (info.store) {
        case STORE_NONE:
            break;
        case STORE_FLOAT:
            sprite_store_float(record, info, pair[i].val, walk);
            if (learn) {
                sprite_shape.float_ops[sprite_shape.floats++] = op;
            }
            break;
        case STORE_INT:
            sprite_store_int(record, info, pair[i].val, walk);
            if (learn) {
                sprite_shape.int_ops[sprite_shape.ints++] = op;
            }
            break;
        case STORE_ALPHA:
            sprite_store_int(record, info, pair[i].val, walk);
            sprite_shape.alpha = value;
            break;
        case STORE_PATH:
            sprite_store_slow(info, pair[i].val, walk);
            sprite_shape.path = value;
            break;
        default:
            sprite_store_slow(info, pair[i].val, walk);
            if (learn) {
                sprite_shape.other_values[sprite_shape.others] = value;
                sprite_shape.other_infos[sprite_shape.others++] = info;
            }
            break;
        }
        if (learn) {
            sprite_shape.keys[i] = {pair[i].key, mrb_nil_value()};
        }
    }
    if (learn) {
        sprite_shape.count = used;
    }
}

// True when the entries hold the shape's keys, deleted ones included.
static inline bool sprite_shape_matches(const hash_pair *pair, uint32_t used)
{
    const __m128i *entries = reinterpret_cast<const __m128i *>(pair);
    const __m128i *keys = reinterpret_cast<const __m128i *>(sprite_shape.keys);
    __m128i same = _mm_set1_epi32(-1);
    uint32_t i = 0;
    for (; i + 2 <= used; i += 2) {
        const __m128i a = _mm_cmpeq_epi32(_mm_loadu_si128(entries + i), _mm_load_si128(keys + i));
        const __m128i b = _mm_cmpeq_epi32(_mm_loadu_si128(entries + i + 1), _mm_load_si128(keys + i + 1));
        same = _mm_and_si128(same, _mm_and_si128(a, b));
    }
    if (i < used) {
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(entries + i), _mm_load_si128(keys + i)));
    }
    // The key is the first half of each entry.
    return (_mm_movemask_epi8(same) & 0xff) == 0xff;
}

static inline const hash_pair *hash_pairs(const struct RHash *h)
{
    return (h->flags & MRB_HASH_HT) ? *reinterpret_cast<hash_pair *const *>(h->hsh.ht)
                                    : reinterpret_cast<const hash_pair *>(h->hsh.ea);
}

// The walk of a Hash with the shape's keys, every used entry, deleted ones
// included: their undefined key is no Symbol, so it is skipped like any
// other key that is no sprite field. Integers and Floats go into the number
// fields directly; nil and other values take the slow store. Every field of
// the shape is written, whatever its value.
static inline void sprite_walk_shape(const hash_pair *pair, sprite_walk *walk)
{
    char *record = reinterpret_cast<char *>(walk->out);
    const uint32_t floats = sprite_shape.floats, ints = sprite_shape.ints;
    for (uint32_t i = 0; i < floats; i++) {
        const sprite_shape_op op = sprite_shape.float_ops[i];
        const mrb_value val = value_at(pair, op.value);
        if (mrb_fixnum_p(val)) {
            *reinterpret_cast<float *>(record + op.field) = (float)mrb_fixnum(val);
        } else {
            sprite_store_float(record, {STORE_FLOAT, op.field}, val, walk);
        }
    }
    for (uint32_t i = 0; i < ints; i++) {
        const sprite_shape_op op = sprite_shape.int_ops[i];
        sprite_store_int(record, {STORE_INT, op.field}, value_at(pair, op.value), walk);
    }
    if (sprite_shape.path != SPRITE_SHAPE_ABSENT) {
        walk->path = value_at(pair, sprite_shape.path);
    }
    if (sprite_shape.alpha != SPRITE_SHAPE_ABSENT) {
        sprite_store_int(record, {STORE_ALPHA, (uint16_t)offsetof(draw_sprite_record, a)},
                         value_at(pair, sprite_shape.alpha), walk);
    }
    const uint32_t others = sprite_shape.others;
    for (uint32_t i = 0; i < others; i++) {
        sprite_store_slow(sprite_shape.other_infos[i], value_at(pair, sprite_shape.other_values[i]), walk);
    }
}

// A Hash that packs as a triangle.
__attribute__((noinline)) static void pack_sprite_hash_triangle(mrb_state *mrb, mrb_value hash, const hd_texture_atlas_entry *entry)
{
    mrb_value t[PACK_TRIANGLE_FIELD_COUNT];
    read_keys(mrb, hash, P.triangle_key, PACK_TRIANGLE_FIELD_COUNT, t);
    threadstream_ruby_pack_triangle(mrb, current_renderstream, entry, scale_percent(), t);
}

// The defaults of a sprite Hash's fields, as packing reads them now.
static inline void sprite_base_record(draw_sprite_record *base)
{
    *base = P.sprite_defaults;
    base->scale_quality = cvar_game_metadata_scale_quality.load(std::memory_order_relaxed);
}

// `s` is the record of the Hash packed before from the same `base`, and
// `*shaped` tells that it holds the base but for the fields of the learnt
// shape: a Hash with the shape's keys writes all of those again, so the
// record is reused without a copy of the base.
static inline void pack_sprite_hash_inline(mrb_state *mrb, mrb_value hash, const draw_sprite_record &base,
                                           draw_sprite_record &s, bool *shaped)
{
    // One walk over the keys converts the sprite's fields into the record
    // (absent and nil ones keep their defaults) and tells whether
    // `source_x3` makes it a triangle instead.
    const struct RHash *h = mrb_hash_ptr(hash);
    const hash_pair *pair = hash_pairs(h);
    const uint32_t used = h->ea_n_used;
    sprite_walk walk = {&s, &base, mrb_nil_value(), mrb_nil_value(), false, false};
    if (used == sprite_shape.count && sprite_shape_matches(pair, used)) {
        if (!*shaped) {
            s = base;
            *shaped = true;
        }
        sprite_walk_shape(pair, &walk);
    } else {
        s = base;
        sprite_walk_learn(pair, used, &walk);
        *shaped = sprite_shape.count != UINT32_MAX;
    }
    const hd_texture_atlas_entry *entry = hd_texture_atlas_lookup(walk.path);
    if (walk.triangle) {
        pack_sprite_hash_triangle(mrb, hash, entry);
        return;
    }
    // As threadstream_ruby_pack_sprite does with the same values.
    if (mrb->exc && pack_drop_pending_exception(mrb)) {
        // Its `to_s` may have packed Hashes of other keys.
        *shaped = false;
        return;
    }
    if (walk.alpha_given ? !pack_object_alpha(walk.alpha, &s.a) : s.a == 0) {
        return;
    }
    if (entry) {
        choose_path(mrb, entry, scale_percent(), walk.path, &s.path, &s.scale_enum);
    } else {
        s.path = path_text(mrb, walk.path);
        s.scale_enum = base.scale_enum;
    }
    draw_pass_write_sprite(current_renderstream, &s);
}

void pack_sprite_hash(mrb_state *mrb, mrb_value hash)
{
    if (mrb_hash_p(hash)) {
        draw_sprite_record base, s;
        sprite_base_record(&base);
        bool shaped = false;
        pack_sprite_hash_inline(mrb, hash, base, s, &shaped);
    }
}

void pack_sprite_ivars(mrb_state *mrb, mrb_value o)
{
    mrb_value path = mrb_iv_get(mrb, o, engine_syms.ivar_path);
    const hd_texture_atlas_entry *entry = hd_texture_atlas_lookup(path);
    if (!mrb_nil_p(mrb_iv_get(mrb, o, engine_syms.ivar_source_x3))) {
        mrb_value t[PACK_TRIANGLE_FIELD_COUNT];
        read_ivars(mrb, o, P.triangle_ivar, PACK_TRIANGLE_FIELD_COUNT, t);
        threadstream_ruby_pack_triangle(mrb, current_renderstream, entry, scale_percent(), t);
        return;
    }
    mrb_value s[PACK_SPRITE_FIELD_COUNT];
    read_ivars(mrb, o, P.sprite_ivar, PACK_SPRITE_FIELD_COUNT, s);
    threadstream_ruby_pack_sprite(mrb, current_renderstream, entry, scale_percent(), s);
}

// An object read through its methods: w, h, path, x, y first; a sprite when
// w or h is not nil, else a triangle.
static void pack_sprite_methods(mrb_state *mrb, mrb_value o)
{
    // An exception left pending drops the element, as in the record packers.
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_value s[PACK_SPRITE_FIELD_COUNT];
    pack_values_nil(s, PACK_SPRITE_FIELD_COUNT);
    if (!read_all_readers(mrb, o, SHAPE_READERS, s)) {
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    const hd_texture_atlas_entry *entry = hd_texture_atlas_lookup(s[PACK_SPRITE_PATH]);
    if (!mrb_nil_p(s[PACK_SPRITE_W]) || !mrb_nil_p(s[PACK_SPRITE_H])) {
        if (read_all_readers(mrb, o, SPRITE_READERS, s)) {
            threadstream_ruby_pack_sprite(mrb, current_renderstream, entry, scale_percent(), s);
        }
    } else {
        mrb_value t[PACK_TRIANGLE_FIELD_COUNT];
        pack_values_nil(t, PACK_TRIANGLE_FIELD_COUNT);
        t[PACK_TRIANGLE_X] = s[PACK_SPRITE_X];
        t[PACK_TRIANGLE_Y] = s[PACK_SPRITE_Y];
        t[PACK_TRIANGLE_PATH] = s[PACK_SPRITE_PATH];
        if (read_all_readers(mrb, o, TRIANGLE_READERS, t)) {
            threadstream_ruby_pack_triangle(mrb, current_renderstream, entry, scale_percent(), t);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}

void pack_sprite_object(mrb_state *mrb, mrb_value o)
{
    pack_kind_object(mrb, PACK_KIND_SPRITE, o);
}

void pack_sprite_list(mrb_state *mrb, mrb_value list)
{
    // No Ruby code runs for a Hash (but the `to_s` of an exception left
    // pending) and nothing is left in the arena, so a Hash needs no
    // protection of its own and the list cannot change under it. Ruby run
    // for any other element may change the list: its length and elements
    // are read again after each.
    mrb_int length = RARRAY_LEN(list);
    const mrb_value *elements = RARRAY_PTR(list);
    draw_sprite_record base, s;
    sprite_base_record(&base);
    bool shaped = false;
    for (mrb_int i = 0; i < length; i++) {
        const mrb_value o = elements[i];
        if (mrb_hash_p(o) && !mrb->exc) {
            pack_sprite_hash_inline(mrb, o, base, s, &shaped);
        } else if (!mrb_nil_p(o)) {
            int ai = mrb_gc_arena_save(mrb);
            // Kept alive while Ruby code run for it may empty the list.
            mrb_gc_protect(mrb, o);
            pack_sprite_object(mrb, o);
            mrb_gc_arena_restore(mrb, ai);
            // It may have packed Hashes of other keys (an entity's, or
            // through a draw override), so the shape may be theirs now.
            shaped = false;
            length = RARRAY_LEN(list);
            elements = RARRAY_PTR(list);
        }
    }
}

// Labels and lines

void pack_label_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) {
        return;
    }
    mrb_value l[PACK_LABEL_FIELD_COUNT];
    read_keys(mrb, hash, P.label_key, PACK_LABEL_FIELD_COUNT, l);
    threadstream_ruby_pack_label(mrb, current_renderstream, l);
}

static void pack_label_ivars(mrb_state *mrb, mrb_value o)
{
    mrb_value l[PACK_LABEL_FIELD_COUNT];
    read_ivars(mrb, o, P.label_ivar, PACK_LABEL_FIELD_COUNT, l);
    threadstream_ruby_pack_label(mrb, current_renderstream, l);
}

static void pack_label_readers(mrb_state *mrb, mrb_value o)
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_value l[PACK_LABEL_FIELD_COUNT];
    pack_values_nil(l, PACK_LABEL_FIELD_COUNT);
    // `z` is optional for label objects, so it is no reader the class can
    // lack: a raise from it is logged as any other.
    if (read_readers(mrb, o, LABEL_READERS, 0, 2, l) && read_optional(mrb, o, P.label_method, PACK_LABEL_Z, l) &&
        read_readers(mrb, o, LABEL_READERS, 2, LABEL_READERS.field_count - 2, l)) {
        threadstream_ruby_pack_label(mrb, current_renderstream, l);
    }
    mrb_gc_arena_restore(mrb, ai);
}

void pack_label_attributes(mrb_state *mrb, mrb_value o)
{
    if (!pack_draw_override(mrb, o)) {
        pack_label_readers(mrb, o);
    }
}

void pack_line_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) {
        return;
    }
    mrb_value l[PACK_LINE_FIELD_COUNT];
    read_keys(mrb, hash, P.line_key, PACK_LINE_FIELD_COUNT, l);
    threadstream_ruby_pack_line(mrb, current_renderstream, l);
}

static void pack_line_ivars(mrb_state *mrb, mrb_value o)
{
    mrb_value l[PACK_LINE_FIELD_COUNT];
    read_ivars(mrb, o, P.line_ivar, PACK_LINE_FIELD_COUNT, l);
    threadstream_ruby_pack_line(mrb, current_renderstream, l);
}

static void pack_line_readers(mrb_state *mrb, mrb_value o)
{
    if (pack_drop_pending_exception(mrb)) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_value l[PACK_LINE_FIELD_COUNT];
    pack_values_nil(l, PACK_LINE_FIELD_COUNT);
    if (read_all_readers(mrb, o, LINE_READERS, l)) {
        threadstream_ruby_pack_line(mrb, current_renderstream, l);
    }
    mrb_gc_arena_restore(mrb, ai);
}

void pack_line_attributes(mrb_state *mrb, mrb_value o)
{
    if (!pack_draw_override(mrb, o)) {
        pack_line_readers(mrb, o);
    }
}

void pack_label_object(mrb_state *mrb, mrb_value o)
{
    pack_kind_object(mrb, PACK_KIND_LABEL, o);
}

void pack_line_object(mrb_state *mrb, mrb_value o)
{
    pack_kind_object(mrb, PACK_KIND_LINE, o);
}

// Kinds

// One row per kind, in drawing order. The packers by shape: a Hash (an
// open entity's attributes too), the instance variables (a strict entity,
// or an object of the mixin whose objects are read so), the readers of any
// other object. The primitive, debug and reserved rows have none: their
// elements go by marker or to the runtime's `draw_primitive`.
struct pack_kind_row {
    const mrb_sym *collection, *static_collection;
    // The marker that sends a Hash or an entity of `primitives` here.
    const mrb_sym *marker;
    // The runtime's draw method for an Array element.
    const mrb_sym *ruby_draw;
    struct RClass *const *ivar_mixin;
    void (*pack_hash)(mrb_state *, mrb_value);
    void (*pack_ivars)(mrb_state *, mrb_value);
    void (*pack_readers)(mrb_state *, mrb_value);
    // A whole collection at once, or nullptr for element by element.
    void (*pack_list)(mrb_state *, mrb_value);
    bool debug_only;
};

static const pack_kind_row KINDS[PACK_KIND_COUNT] = {
    {&engine_syms.solids, &engine_syms.static_solids, &engine_syms.solid, &engine_syms.draw_solid, nullptr,
     pack_solid_hash, pack_solid_ivars, pack_solid_readers, nullptr, false},
    {&engine_syms.sprites, &engine_syms.static_sprites, &engine_syms.sprite, &engine_syms.draw_sprite,
     &game.attr_sprite_module, pack_sprite_hash, pack_sprite_ivars, pack_sprite_methods, pack_sprite_list, false},
    {&engine_syms.primitives, &engine_syms.static_primitives, nullptr, &engine_syms.draw_primitive, nullptr,
     nullptr, nullptr, nullptr, nullptr, false},
    {&engine_syms.labels, &engine_syms.static_labels, &engine_syms.label, &engine_syms.draw_label, nullptr,
     pack_label_hash, pack_label_ivars, pack_label_readers, nullptr, false},
    {&engine_syms.lines, &engine_syms.static_lines, &engine_syms.line, &engine_syms.draw_line, nullptr,
     pack_line_hash, pack_line_ivars, pack_line_readers, nullptr, false},
    {&engine_syms.borders, &engine_syms.static_borders, &engine_syms.border, &engine_syms.draw_border, nullptr,
     pack_border_hash, pack_border_ivars, pack_border_readers, nullptr, false},
    {&engine_syms.debug, &engine_syms.static_debug, nullptr, &engine_syms.draw_primitive, nullptr, nullptr, nullptr,
     nullptr, nullptr, true},
    {&engine_syms.reserved, &engine_syms.static_reserved, nullptr, &engine_syms.draw_primitive, nullptr, nullptr,
     nullptr, nullptr, nullptr, false},
};

mrb_sym pack_kind_collection(pack_kind kind, bool is_static)
{
    return is_static ? *KINDS[kind].static_collection : *KINDS[kind].collection;
}

bool pack_kind_debug_only(pack_kind kind)
{
    return KINDS[kind].debug_only;
}

// The kind whose marker `marker` is, else PACK_KIND_COUNT.
static pack_kind kind_of_marker(mrb_value marker)
{
    if (!mrb_symbol_p(marker)) {
        return PACK_KIND_COUNT;
    }
    for (int k = 0; k < PACK_KIND_COUNT; k++) {
        if (KINDS[k].marker && *KINDS[k].marker == mrb_symbol(marker)) {
            return (pack_kind)k;
        }
    }
    return PACK_KIND_COUNT;
}

// An element of `primitives`: a Hash or an entity by its marker (an
// unknown one to the runtime, which says why it cannot be drawn); any
// other object draws itself or goes to the runtime.
static void pack_primitive(mrb_state *mrb, mrb_value o)
{
    mrb_value marker;
    if (mrb_hash_p(o)) {
        int ai = mrb_gc_arena_save(mrb);
        marker = ruby_call(mrb, o, engine_syms.primitive_marker, 0, nullptr);
        mrb_gc_arena_restore(mrb, ai);
    } else {
        marker = pack_entity_marker(mrb, o);
    }
    if (!mrb_undef_p(marker)) {
        pack_kind kind = kind_of_marker(marker);
        if (kind != PACK_KIND_COUNT) {
            pack_kind_object(mrb, kind, o);
        } else {
            runtime_draw(mrb, engine_syms.draw_primitive, o);
        }
        return;
    }
    if (!pack_draw_override(mrb, o)) {
        runtime_draw(mrb, engine_syms.draw_primitive, o);
    }
}

void pack_kind_object(mrb_state *mrb, pack_kind kind, mrb_value o)
{
    const pack_kind_row &k = KINDS[kind];
    if (mrb_nil_p(o)) {
        return;
    }
    if (kind == PACK_KIND_PRIMITIVE) {
        pack_primitive(mrb, o);
    } else if (!k.pack_hash) {
        runtime_draw(mrb, *k.ruby_draw, o);
    } else if (mrb_hash_p(o)) {
        k.pack_hash(mrb, o);
    } else if (is_open_entity(mrb, o)) {
        k.pack_hash(mrb, open_entity_attributes(mrb, o));
    } else if (is_strict_entity(mrb, o) || (k.ivar_mixin && is_kind(mrb, o, *k.ivar_mixin))) {
        if (!pack_draw_override(mrb, o)) {
            k.pack_ivars(mrb, o);
        }
    } else if (mrb_array_p(o)) {
        runtime_draw(mrb, *k.ruby_draw, o);
    } else if (!pack_draw_override(mrb, o)) {
        k.pack_readers(mrb, o);
    }
}

void pack_kind_list(mrb_state *mrb, pack_kind kind, mrb_value list)
{
    if (KINDS[kind].pack_list) {
        KINDS[kind].pack_list(mrb, list);
        return;
    }
    // Ruby code run for an element may change the list: its length and
    // elements are read again at each step.
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        mrb_value o = mrb_ary_ref(mrb, list, i);
        if (!mrb_nil_p(o)) {
            int ai = mrb_gc_arena_save(mrb);
            // Kept alive while Ruby code run for it may empty the list.
            mrb_gc_protect(mrb, o);
            pack_kind_object(mrb, kind, o);
            mrb_gc_arena_restore(mrb, ai);
        }
    }
}
