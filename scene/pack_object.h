// Packing primitives from Ruby objects: the conversion of Ruby values into
// record fields, the record packers that take Ruby values (visibility rule,
// defaults, HD substitution) and the dispatch of one output element by its
// shape (Hash, entity, attribute object, accessor object, self-drawing
// object, Array). Simulation thread only; everything writes into
// current_renderstream and does nothing to the stream while there is none.
#pragma once

#include "scene/draw_pass.h"
#include "scene/hd_texture_atlas.h"

#include <mruby.h>

#include <stdint.h>

struct render_shared;

// Boot
// Keeps `rc` (its scale percent and grid flags are read while packing;
// nullptr reads as scale 100, landscape, uncentred, tick 0) and builds the
// name tables from engine_syms. Call once per VM boot, after
// intern_engine_symbols. Never raises.
void pack_object_init(mrb_state *mrb, render_shared *rc);
// The context kept by pack_object_init, or nullptr.
render_shared *pack_object_context(void);

// Conversions (never raise, never call Ruby; inline: they run for every
// field of every primitive)
// An Integer's value or a Float rounded to single precision; `fallback`
// for nil, true, false, Symbols, Strings and every other object.
static inline float pack_object_float(mrb_value v, float fallback)
{
    if (mrb_integer_p(v)) {
        return (float)mrb_integer(v);
    }
    if (mrb_float_p(v)) {
        return (float)mrb_float(v);
    }
    return fallback;
}
// An Integer's low 32 bits or a Float truncated toward zero (NaN gives 0,
// values beyond 64 bits saturate before the low 32 bits are kept);
// `fallback` for anything else.
static inline int32_t pack_object_int(mrb_value v, int32_t fallback)
{
    if (mrb_integer_p(v)) {
        return (int32_t)(uint32_t)(uint64_t)mrb_integer(v);
    }
    if (!mrb_float_p(v)) {
        return fallback;
    }
    double d = mrb_float(v);
    if (d != d) {
        return 0;
    }
    // A cast of a double beyond the 64-bit range is undefined.
    int64_t whole = d >= 9.2233720368547758e18 ? INT64_MAX : d <= -9.2233720368547758e18 ? INT64_MIN : (int64_t)d;
    return (int32_t)(uint32_t)(uint64_t)whole;
}
// The visibility rule of every primitive: false (pack nothing) for an
// alpha of 0 (an Integer 0 or a Float that truncates to 0), true, false or
// any other non-number; nil gives 255; else the value as pack_object_int.
bool pack_object_alpha(mrb_value v, int32_t *alpha);
// 1 for any value but nil and false.
int32_t pack_object_flag(mrb_value v);

// Ruby values of one primitive, by field; each slot nil when absent.
enum pack_sprite_field {
    PACK_SPRITE_X, PACK_SPRITE_Y, PACK_SPRITE_W, PACK_SPRITE_H, PACK_SPRITE_PATH, PACK_SPRITE_ANGLE,
    PACK_SPRITE_A, PACK_SPRITE_R, PACK_SPRITE_G, PACK_SPRITE_B, PACK_SPRITE_TILE_X, PACK_SPRITE_TILE_Y,
    PACK_SPRITE_TILE_W, PACK_SPRITE_TILE_H, PACK_SPRITE_FLIP_HORIZONTALLY, PACK_SPRITE_FLIP_VERTICALLY,
    PACK_SPRITE_ANGLE_ANCHOR_X, PACK_SPRITE_ANGLE_ANCHOR_Y, PACK_SPRITE_SOURCE_X, PACK_SPRITE_SOURCE_Y,
    PACK_SPRITE_SOURCE_W, PACK_SPRITE_SOURCE_H, PACK_SPRITE_BLENDMODE_ENUM, PACK_SPRITE_ANCHOR_X,
    PACK_SPRITE_ANCHOR_Y, PACK_SPRITE_SCALE_QUALITY_ENUM, PACK_SPRITE_BLENDMODE, PACK_SPRITE_FIELD_COUNT
};
enum pack_triangle_field {
    PACK_TRIANGLE_X, PACK_TRIANGLE_Y, PACK_TRIANGLE_X2, PACK_TRIANGLE_Y2, PACK_TRIANGLE_X3, PACK_TRIANGLE_Y3,
    PACK_TRIANGLE_R, PACK_TRIANGLE_G, PACK_TRIANGLE_B, PACK_TRIANGLE_A, PACK_TRIANGLE_PATH,
    PACK_TRIANGLE_SOURCE_X, PACK_TRIANGLE_SOURCE_Y, PACK_TRIANGLE_SOURCE_X2, PACK_TRIANGLE_SOURCE_Y2,
    PACK_TRIANGLE_SOURCE_X3, PACK_TRIANGLE_SOURCE_Y3, PACK_TRIANGLE_BLENDMODE_ENUM, PACK_TRIANGLE_R2,
    PACK_TRIANGLE_G2, PACK_TRIANGLE_B2, PACK_TRIANGLE_A2, PACK_TRIANGLE_R3, PACK_TRIANGLE_G3, PACK_TRIANGLE_B3,
    PACK_TRIANGLE_A3, PACK_TRIANGLE_FIELD_COUNT
};
// The label's blend mode comes from the key `blendmode_enum`.
enum pack_label_field {
    PACK_LABEL_X, PACK_LABEL_Y, PACK_LABEL_Z, PACK_LABEL_TEXT, PACK_LABEL_FONT, PACK_LABEL_SIZE_ENUM,
    PACK_LABEL_ALIGNMENT_ENUM, PACK_LABEL_R, PACK_LABEL_G, PACK_LABEL_B, PACK_LABEL_A,
    PACK_LABEL_VERTICAL_ALIGNMENT_ENUM, PACK_LABEL_BLENDMODE, PACK_LABEL_SIZE_PX, PACK_LABEL_ANCHOR_X,
    PACK_LABEL_ANCHOR_Y, PACK_LABEL_FIELD_COUNT
};
// The line's blend mode comes from the key `blendmode_enum`.
enum pack_line_field {
    PACK_LINE_X, PACK_LINE_Y, PACK_LINE_W, PACK_LINE_H, PACK_LINE_X2, PACK_LINE_Y2, PACK_LINE_R, PACK_LINE_G,
    PACK_LINE_B, PACK_LINE_A, PACK_LINE_BLENDMODE, PACK_LINE_FIELD_COUNT
};
enum pack_solid_field {
    PACK_SOLID_X, PACK_SOLID_Y, PACK_SOLID_W, PACK_SOLID_H, PACK_SOLID_R, PACK_SOLID_G, PACK_SOLID_B, PACK_SOLID_A,
    PACK_SOLID_BLENDMODE, PACK_SOLID_ANCHOR_X, PACK_SOLID_ANCHOR_Y, PACK_SOLID_FIELD_COUNT
};

// Fills `values[0..count)` with nil.
void pack_values_nil(mrb_value *values, int count);

// Record packers from Ruby values
// Each writes one record into `stream` (nullptr or failed: nothing) with
// the conversions and defaults of its kind, or nothing when the alpha is
// invisible. When the VM holds a pending exception on entry (an attribute
// reader of the element raised), its `to_s` is logged as "Ruby exception:
// %s", the exception is cleared and nothing is packed. Never raise; only
// the label packer calls Ruby (`to_s` of a text that is not a String).
// `entry` and `scale_percent` choose the HD variant of the path.
void threadstream_ruby_pack_solid(mrb_state *mrb, threadstream *stream, const mrb_value values[PACK_SOLID_FIELD_COUNT]);
// The border natives' record: the solid's layout under DRAW_KIND_BORDER.
void threadstream_ruby_pack_border(mrb_state *mrb, threadstream *stream,
                                   const mrb_value values[PACK_SOLID_FIELD_COUNT]);
// A nil y2 makes the line end at (x + w, y + h), whatever x2 holds.
void threadstream_ruby_pack_line(mrb_state *mrb, threadstream *stream, const mrb_value values[PACK_LINE_FIELD_COUNT]);
void threadstream_ruby_pack_label(mrb_state *mrb, threadstream *stream,
                                  const mrb_value values[PACK_LABEL_FIELD_COUNT]);
void threadstream_ruby_pack_sprite(mrb_state *mrb, threadstream *stream, const hd_texture_atlas_entry *entry,
                                   int scale_percent, const mrb_value values[PACK_SPRITE_FIELD_COUNT]);
// A nil colour of corner 2 takes corner 1's value, one of corner 3 corner
// 2's (after that step), before the default 255.
void threadstream_ruby_pack_triangle(mrb_state *mrb, threadstream *stream, const hd_texture_atlas_entry *entry,
                                     int scale_percent, const mrb_value values[PACK_TRIANGLE_FIELD_COUNT]);
// A triangle with its path's HD variant at the current scale; one without
// a path is black unless coloured: a nil red, green or blue of corner 1
// becomes 0 in `values` (the later corners follow corner 1).
void pack_triangle_values(mrb_state *mrb, threadstream *stream, mrb_value values[PACK_TRIANGLE_FIELD_COUNT]);

// Output kinds
// The collections of a pass in drawing order, each twin (`solids`,
// `static_solids`) of one kind. A kind is one row of the kind table: its
// collections, its marker, its packers by shape and the readers an object
// of it needs; the walk, the markers of `primitives` and the reports of
// missing readers are all served from that table.
enum pack_kind {
    PACK_KIND_SOLID,
    PACK_KIND_SPRITE,
    // Hashes and entities by their marker, other objects as they draw.
    PACK_KIND_PRIMITIVE,
    PACK_KIND_LABEL,
    PACK_KIND_LINE,
    PACK_KIND_BORDER,
    // Both go to the runtime's `draw_primitive`; debug is not drawn in
    // production.
    PACK_KIND_DEBUG,
    PACK_KIND_RESERVED,
    PACK_KIND_COUNT
};
// The reader of kind's collection (`solids`) or of its static twin.
mrb_sym pack_kind_collection(pack_kind kind, bool is_static);
// Whether a production game skips kind's collections.
bool pack_kind_debug_only(pack_kind kind);

// Shape dispatch (the output walk and FFI::Draw)
// One element of a collection of `kind`: nil nothing; a Hash natively; an
// FWX::OpenEntity through its attribute Hash and an FWX::StrictEntity from
// its instance variables (never its readers); attribute objects from their
// instance variables (sprites) or by their readers; a class that defines
// `draw_override` draws itself with the FFI::Draw object; an Array goes to
// the runtime's draw method of the kind (`draw_sprite` ...). A solid
// without w and h is a triangle. Exceptions of the Ruby calls are logged
// and cleared. Never raise.
void pack_kind_object(mrb_state *mrb, pack_kind kind, mrb_value o);
// A whole collection of `kind` (an Array), element by element.
void pack_kind_list(mrb_state *mrb, pack_kind kind, mrb_value list);
// pack_kind_object of the sprite, label and line kinds.
void pack_sprite_object(mrb_state *mrb, mrb_value o);
void pack_label_object(mrb_state *mrb, mrb_value o);
void pack_line_object(mrb_state *mrb, mrb_value o);
// An open or strict entity's own primitive marker, read from its
// attributes (nil when it has none); undef for any other value.
mrb_value pack_entity_marker(mrb_state *mrb, mrb_value o);
// Every element of a sprite collection (an Array) in turn, as
// pack_sprite_object packs it.
void pack_sprite_list(mrb_state *mrb, mrb_value list);
// A Hash sprite (a triangle when its `source_x3` is not nil), read in one
// walk over its keys; anything but a Hash packs nothing.
void pack_sprite_hash(mrb_state *mrb, mrb_value hash);
// A sprite or triangle from the instance variables `@x`, `@path` ...
void pack_sprite_ivars(mrb_state *mrb, mrb_value o);
void pack_label_hash(mrb_state *mrb, mrb_value hash);
void pack_label_attributes(mrb_state *mrb, mrb_value o);
void pack_line_hash(mrb_state *mrb, mrb_value hash);
void pack_line_attributes(mrb_state *mrb, mrb_value o);

// Helpers shared with the output walk
// True when the class of `o` (or an ancestor) has a method `name`; a
// method-table lookup, so method_missing does not count.
bool pack_class_defines(mrb_state *mrb, mrb_value o, mrb_sym name);
// `o.draw_override(ffi_draw)` when its class defines it: true, else false.
bool pack_draw_override(mrb_state *mrb, mrb_value o);
