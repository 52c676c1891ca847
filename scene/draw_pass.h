// Draw passes: the body of scene command RENDERSTREAM_DRAW_PASSES. After the
// opcode word come the pass count and the screenshot flag, then per pass a
// header, primitive records (an int kind and that kind's fields) and the
// end-of-pass kind. The writers and the readers of every record live here,
// shared by the packers of the simulation thread and the scene interpreter,
// so that the two sides cannot drift apart. Values are final: every Ruby
// conversion and default happens before a writer is called.
#pragma once

#include "scene/renderstream.h"
#include "scene/threadstream.h"

#include <stdint.h>

// Record kinds inside a pass: the numbers are the wire format. A reader
// skips any other kind word, one word at a time; the writers never write one.
enum draw_pass_kind {
    DRAW_KIND_SOLID = 1,
    DRAW_KIND_SPRITE = 2,
    DRAW_KIND_LABEL = 3,
    DRAW_KIND_LINE = 4,
    DRAW_KIND_BORDER = 5,
    DRAW_KIND_END_OF_PASS = 9,
    DRAW_KIND_TRIANGLE = 18,
};

// Blend enumeration of every primitive; any other value counts as alpha.
enum draw_blendmode {
    DRAW_BLEND_NONE = 0,
    DRAW_BLEND_ALPHA = 1,
    DRAW_BLEND_ADD = 2,
    DRAW_BLEND_MODULATE = 3,
    DRAW_BLEND_MULTIPLY = 4,
};

// The scale percent of a sprite or triangle drawn without an HD variant.
static const int32_t DRAW_SCALE_ENUM_DEFAULT = 100;
// A sprite's raw renderer blend mode meaning "take blendmode_enum".
static const int32_t DRAW_SPRITE_RAW_BLEND_NONE = -1;

// Records
// Texts are pointer and byte count (renderstream_text): for writers, bytes
// the caller keeps alive during the call (nullptr packs the absent form);
// for readers, pointers into the stream, valid while it is unchanged.

// The two words after the opcode.
struct draw_passes_begin {
    // Passes that follow; below 1 nothing is drawn for the command.
    int32_t pass_count;
    // 1: the last pass is also drawn into the screenshot texture.
    int32_t take_screenshot;
};

struct draw_pass_header {
    // Background colour.
    int32_t r, g, b, a;
    // Render target name; absent for the screen.
    renderstream_text target;
    int32_t width, height;
    // Read and ignored by the renderer.
    int32_t transient;
    // 1: a render-target pass is cleared to its background first (the screen
    // pass is always cleared).
    int32_t clear_before_render;
};

// Kind 1 (solid) and kind 5 (border) share this layout.
struct draw_rect_record {
    float x, y;
    // Always 0; not read.
    float z;
    float w, h;
    int32_t r, g, b, a;
    int32_t blendmode;
    float anchor_x, anchor_y;
};

// Kind 4.
struct draw_line_record {
    float x, y;
    // Always 0.
    float z;
    float x2, y2;
    int32_t r, g, b, a;
    int32_t blendmode;
};

// Kind 3.
struct draw_label_record {
    float x, y, z;
    renderstream_text text;
    // Absent: the renderer's default font.
    renderstream_text font;
    float size_enum;
    int32_t alignment_enum;
    int32_t r, g, b, a;
    int32_t vertical_alignment_enum;
    int32_t blendmode;
    // -1: the size comes from size_enum.
    float size_px;
    // Each anchor word follows its "given" flag; both are 0 when absent.
    int32_t anchor_x_given;
    float anchor_x;
    int32_t anchor_y_given;
    float anchor_y;
};

// Kind 2: the path, then 30 words in this order.
struct draw_sprite_record {
    renderstream_text path;
    float x, y;
    // Always 0.
    float z;
    float w, h;
    // Always 0; not read.
    int32_t reserved0, reserved1;
    float angle;
    int32_t r, g, b, a;
    float tile_x, tile_y, tile_w, tile_h;
    float source_x, source_y, source_w, source_h;
    int32_t flip_horizontally, flip_vertically;
    float angle_anchor_x, angle_anchor_y;
    int32_t blendmode_enum;
    // Percent of the HD variant drawn (100 without one).
    int32_t scale_enum;
    float anchor_x, anchor_y;
    int32_t scale_quality;
    // Raw renderer blend mode; DRAW_SPRITE_RAW_BLEND_NONE: use blendmode_enum.
    int32_t blendmode;
};

// Kind 18.
struct draw_triangle_record {
    // Every z is always 0.
    float x, y, z, x2, y2, z2, x3, y3, z3;
    int32_t r, g, b, a;
    renderstream_text path;
    float source_x, source_y, source_x2, source_y2, source_x3, source_y3;
    int32_t blendmode_enum;
    int32_t scale_enum;
    int32_t r2, g2, b2, a2;
    int32_t r3, g3, b3, a3;
};

// Defaults
// Fill a record with the defaults of its kind (what a primitive with no
// attributes packs): colour 0, 0, 0, 255 for solids, borders, lines and
// labels, 255 each for sprites and triangles, blend 1, the sprite's tile and
// source sizes -1, angle anchors 0.5, raw blend -1, scale enum 100, label
// vertical alignment 2 and size_px -1, path "pixel", label text empty and
// font absent, scale quality 0; everything else 0.
void draw_pass_rect_defaults(draw_rect_record *out);
void draw_pass_line_defaults(draw_line_record *out);
void draw_pass_label_defaults(draw_label_record *out);
void draw_pass_sprite_defaults(draw_sprite_record *out);
void draw_pass_triangle_defaults(draw_triangle_record *out);

// The path packed when a sprite or triangle has none.
extern const renderstream_text DRAW_PATH_PIXEL;

// Writers
// Each packs its kind word (or opcode) and fields in wire order. Returns 1,
// or 0 when the stream is nullptr or failed or a pack fails (the stream is
// then failed and is dropped by its producer). The record is written as
// given: z and the reserved words too.

// The opcode word, the pass count and the screenshot flag.
int draw_pass_write_begin(threadstream *stream, int32_t pass_count, int32_t take_screenshot);
int draw_pass_write_header(threadstream *stream, const draw_pass_header *header);
int draw_pass_write_solid(threadstream *stream, const draw_rect_record *record);
int draw_pass_write_border(threadstream *stream, const draw_rect_record *record);
int draw_pass_write_line(threadstream *stream, const draw_line_record *record);
int draw_pass_write_label(threadstream *stream, const draw_label_record *record);
int draw_pass_write_sprite(threadstream *stream, const draw_sprite_record *record);
int draw_pass_write_triangle(threadstream *stream, const draw_triangle_record *record);
// The end-of-pass kind, no fields.
int draw_pass_write_end(threadstream *stream);

// Readers
// Each reads what its writer wrote after the word that selects it (the
// opcode for draw_pass_read_begin, the kind word for the records). Returns
// true when every field was there; false when a read failed (the stream is
// failed): the record must then be dropped and the stream abandoned.

bool draw_pass_read_begin(threadstream *stream, draw_passes_begin *out);
bool draw_pass_read_header(threadstream *stream, draw_pass_header *out);
// The next kind word of a pass. False at the end of the written data: a
// pass ends only with DRAW_KIND_END_OF_PASS, so this fails the stream.
bool draw_pass_read_kind(threadstream *stream, int32_t *out);
// Solid and border.
bool draw_pass_read_rect(threadstream *stream, draw_rect_record *out);
bool draw_pass_read_line(threadstream *stream, draw_line_record *out);
bool draw_pass_read_label(threadstream *stream, draw_label_record *out);
bool draw_pass_read_sprite(threadstream *stream, draw_sprite_record *out);
bool draw_pass_read_triangle(threadstream *stream, draw_triangle_record *out);

// True for the kinds above (records and the end of a pass); a reader skips
// any other kind word and reads the next word as a kind.
bool draw_pass_kind_known(int32_t kind);
