// Draw-pass records: the defaults, one writer and one reader per record kind
// of scene command RENDERSTREAM_DRAW_PASSES. Whoever holds the stream (the
// simulation thread writes, the renderer reads); no state. Writers pack the
// fields of a record as given, in wire order; readers fill plain structs and
// report truncated records so that they are dropped, not drawn with zeros.

#include "scene/draw_pass.h"

#include <stddef.h>
#include <string.h>

// The length, 5, counts the letters and leaves out the closing zero; buffer_emitter::text adds
// that zero itself when it packs a text.
const renderstream_text DRAW_PATH_PIXEL = {"pixel", 5};

// A text of length 0 with a real pointer and one with a null pointer are different values on the
// wire: buffer_emitter writes the first as length 0 plus zero bytes, the second as the single word
// -1. The label defaults use both, so the pointer must not be normalised.
static const renderstream_text EMPTY_TEXT = {"", 0};
static const renderstream_text ABSENT_TEXT = {nullptr, 0};

// Writers ask this before packing, which lets them take a null stream, and again afterwards,
// because the pack calls report trouble through the failed flag and not by a result.
static bool usable(const threadstream *stream)
{
    return stream && !stream->failed;
}

// The most bytes a record is laid out in at once.
static const size_t RECORD_ROOM = 512;

// A record is laid out in place in room reserved at the stream's end, so the
// stream's capacity is checked once per record and the bytes are not copied
// again; a record with texts too long for the room is packed field by field
// instead.
struct buffer_emitter {
    // Borrowed from the stream: at least RECORD_ROOM bytes, from threadstream_reserve.
    uint8_t *bytes;
    // Bytes laid out so far and the offset of the next field. It stays a multiple of 4, since
    // numbers add 4 and texts are padded.
    size_t n = 0;
    // Once set it stays set, and later fields are ignored. From then on n covers only part of the
    // record and must not be committed.
    bool overflow = false;
    void i(int32_t v) { put(&v, 4); }
    void f(float v) { put(&v, 4); }
    void text(const renderstream_text &t)
    {
        // An absent text is its length word alone, -1, with no bytes or padding after it.
        if (!t.bytes) {
            i(-1);
            return;
        }
        // Length word, bytes, at least one closing zero, rounded up to a multiple of 4. For
        // "pixel" that is (4 + 5 + 1 + 3) & ~3 = 12: the length, five letters and three zeros. An
        // empty text takes 8.
        size_t padded = (4 + (size_t)t.length + 1 + 3) & ~(size_t)3;
        // The test on the length alone also turns away a huge text whose padded size wrapped round
        // in a 32-bit size_t.
        if (overflow || t.length > RECORD_ROOM || n + padded > RECORD_ROOM) {
            overflow = true;
            return;
        }
        uint32_t length = t.length;
        memcpy(bytes + n, &length, 4);
        memcpy(bytes + n + 4, t.bytes, t.length);
        // Covers the closing zero and the padding, 12 - 4 - 5 = 3 bytes for "pixel". Without it,
        // whatever the reserved room held before would go into the stream.
        memset(bytes + n + 4 + t.length, 0, padded - 4 - t.length);
        n += padded;
    }
    // Copies a value's bytes as they lie in memory. A record may fill the room exactly: with n at
    // 508 a 4-byte field still fits, and the next one sets overflow.
    void put(const void *v, size_t size)
    {
        if (overflow || n + size > RECORD_ROOM) {
            overflow = true;
            return;
        }
        memcpy(bytes + n, v, size);
        n += size;
    }
};

// The slower twin of buffer_emitter, with the same i, f and text so that one emit template serves
// both. The two must give the same bytes for the same record, because a reader cannot tell which
// of them wrote it.
struct stream_emitter {
    threadstream *stream;
    void i(int32_t v) { threadstream_pack_int(stream, v); }
    void f(float v) { threadstream_pack_float(stream, v); }
    void text(const renderstream_text &t) { threadstream_pack_buffer(stream, t.bytes, t.length); }
};

// Lays the record out in reserved room first and packs it again through the stream only if it did
// not fit. Both function pointers must come from the same emit template, or the layout would
// change with the length of a text. Returns 1 when the stream is still good, 0 when it is null,
// has failed or gives no room; record must not be null.
template <typename Record>
static int write_record(threadstream *stream, const Record *record, void (*emit_buffer)(buffer_emitter &, const Record *),
                        void (*emit_stream)(stream_emitter &, const Record *))
{
    if (!usable(stream)) {
        return 0;
    }
    // Asks for the full 512 bytes whatever the record's kind, as its size is not known until its
    // texts are measured.
    uint8_t *room = threadstream_reserve(stream, RECORD_ROOM);
    if (!room) {
        return 0;
    }
    buffer_emitter b = {room};
    emit_buffer(b, record);
    // Only the bytes used are committed: a line, its kind and 10 words, commits 44 of the 512.
    // After an overflow nothing is committed, so the half-written record does not count and
    // stream_emitter starts again from the first field.
    if (!b.overflow) {
        threadstream_commit(stream, b.n);
    } else {
        stream_emitter e = {stream};
        emit_stream(e, record);
    }
    // Looks at the flag again because the field-by-field path may have failed midway.
    return usable(stream);
}

// The length starts at 0 so that out never gets an indeterminate one, even if the unpack call
// leaves it untouched.
static void read_text(threadstream *stream, renderstream_text *out)
{
    uint32_t length = 0;
    out->bytes = threadstream_unpack_string(stream, &length);
    out->length = length;
}

// Fields not set here keep the zero of the empty initialiser, so the default colour is opaque
// black. Callers run this first and then overwrite what they were given; the writers fill in
// nothing.
void draw_pass_rect_defaults(draw_rect_record *out)
{
    *out = draw_rect_record{};
    out->a = 255;
    out->blendmode = DRAW_BLEND_ALPHA;
}

void draw_pass_line_defaults(draw_line_record *out)
{
    *out = draw_line_record{};
    out->a = 255;
    out->blendmode = DRAW_BLEND_ALPHA;
}

// The text starts empty but the font starts absent, so an untouched font is written as -1 and not
// as a text of length 0. Both anchor_given flags start at 0.
void draw_pass_label_defaults(draw_label_record *out)
{
    *out = draw_label_record{};
    out->text = EMPTY_TEXT;
    out->font = ABSENT_TEXT;
    out->a = 255;
    out->vertical_alignment_enum = 2;
    out->blendmode = DRAW_BLEND_ALPHA;
    out->size_px = -1.0f;
}

// Unlike rects, lines and labels, a sprite starts with all four colour channels at 255. It has two
// separate blend fields, blendmode_enum and blendmode, which start from different constants and
// are both written.
void draw_pass_sprite_defaults(draw_sprite_record *out)
{
    *out = draw_sprite_record{};
    out->path = DRAW_PATH_PIXEL;
    out->r = out->g = out->b = out->a = 255;
    out->tile_w = out->tile_h = -1.0f;
    out->source_w = out->source_h = -1.0f;
    out->angle_anchor_x = out->angle_anchor_y = 0.5f;
    out->blendmode_enum = DRAW_BLEND_ALPHA;
    out->scale_enum = DRAW_SCALE_ENUM_DEFAULT;
    out->blendmode = DRAW_SPRITE_RAW_BLEND_NONE;
}

// The colour comes three times, as r to a, r2 to a2 and r3 to a3, and each set starts at 255.
void draw_pass_triangle_defaults(draw_triangle_record *out)
{
    *out = draw_triangle_record{};
    out->r = out->g = out->b = out->a = 255;
    out->r2 = out->g2 = out->b2 = out->a2 = 255;
    out->r3 = out->g3 = out->b3 = out->a3 = 255;
    out->path = DRAW_PATH_PIXEL;
    out->blendmode_enum = DRAW_BLEND_ALPHA;
    out->scale_enum = DRAW_SCALE_ENUM_DEFAULT;
}

// Opens the command. The count goes ahead of the passes, so the caller must know it beforehand and
// then write exactly that many, each as a header, its records and draw_pass_write_end.
int draw_pass_write_begin(threadstream *stream, int32_t pass_count, int32_t take_screenshot)
{
    if (!usable(stream)) {
        return 0;
    }
    threadstream_pack_int(stream, RENDERSTREAM_DRAW_PASSES);
    threadstream_pack_int(stream, pass_count);
    threadstream_pack_int(stream, take_screenshot);
    return usable(stream);
}

// The header carries no kind word, unlike the records below. A reader knows it only by its place,
// straight after the begin words or after the end of the previous pass. The order here must match
// draw_pass_read_header.
template <typename E>
static void emit_header(E &e, const draw_pass_header *h)
{
    e.i(h->r);
    e.i(h->g);
    e.i(h->b);
    e.i(h->a);
    e.text(h->target);
    e.i(h->width);
    e.i(h->height);
    e.i(h->transient);
    e.i(h->clear_before_render);
}

// Solids and borders share one layout and differ only in the Kind word. The 12 words after it must
// keep the member order of draw_rect_record, because draw_pass_read_rect copies them over the
// struct in one piece.
template <typename E, int32_t Kind>
static void emit_rect(E &e, const draw_rect_record *r)
{
    e.i(Kind);
    e.f(r->x);
    e.f(r->y);
    e.f(r->z);
    e.f(r->w);
    e.f(r->h);
    e.i(r->r);
    e.i(r->g);
    e.i(r->b);
    e.i(r->a);
    e.i(r->blendmode);
    e.f(r->anchor_x);
    e.f(r->anchor_y);
}

// After the kind, the 10 words follow the member order of draw_line_record, which
// draw_pass_read_line relies on for its block copy.
template <typename E>
static void emit_line(E &e, const draw_line_record *l)
{
    e.i(DRAW_KIND_LINE);
    e.f(l->x);
    e.f(l->y);
    e.f(l->z);
    e.f(l->x2);
    e.f(l->y2);
    e.i(l->r);
    e.i(l->g);
    e.i(l->b);
    e.i(l->a);
    e.i(l->blendmode);
}

// The fixed words take 17 * 4 = 68 bytes, leaving 444 for the two texts. With an absent font (4
// bytes) a text of 435 bytes pads to 440 and just fits; one of 436 overflows and sends the record
// down the stream_emitter path. Note that size_enum travels as a float.
template <typename E>
static void emit_label(E &e, const draw_label_record *l)
{
    e.i(DRAW_KIND_LABEL);
    e.f(l->x);
    e.f(l->y);
    e.f(l->z);
    e.text(l->text);
    e.text(l->font);
    e.f(l->size_enum);
    e.i(l->alignment_enum);
    e.i(l->r);
    e.i(l->g);
    e.i(l->b);
    e.i(l->a);
    e.i(l->vertical_alignment_enum);
    e.i(l->blendmode);
    e.f(l->size_px);
    e.i(l->anchor_x_given);
    e.f(l->anchor_x);
    e.i(l->anchor_y_given);
    e.f(l->anchor_y);
}

// The path comes first so that the 30 words behind it form one unbroken run, which
// draw_pass_read_sprite copies at once. With the path "pixel" the record takes 4 + 12 + 120 = 136
// bytes.
template <typename E>
static void emit_sprite(E &e, const draw_sprite_record *s)
{
    e.i(DRAW_KIND_SPRITE);
    e.text(s->path);
    e.f(s->x);
    e.f(s->y);
    e.f(s->z);
    e.f(s->w);
    e.f(s->h);
    e.i(s->reserved0);
    e.i(s->reserved1);
    e.f(s->angle);
    e.i(s->r);
    e.i(s->g);
    e.i(s->b);
    e.i(s->a);
    e.f(s->tile_x);
    e.f(s->tile_y);
    e.f(s->tile_w);
    e.f(s->tile_h);
    e.f(s->source_x);
    e.f(s->source_y);
    e.f(s->source_w);
    e.f(s->source_h);
    e.i(s->flip_horizontally);
    e.i(s->flip_vertically);
    e.f(s->angle_anchor_x);
    e.f(s->angle_anchor_y);
    e.i(s->blendmode_enum);
    e.i(s->scale_enum);
    e.f(s->anchor_x);
    e.f(s->anchor_y);
    e.i(s->scale_quality);
    e.i(s->blendmode);
}

// The path sits in the middle, after the first colour, and the second and third colours come last,
// after the enums. draw_pass_read_triangle follows the same order.
template <typename E>
static void emit_triangle(E &e, const draw_triangle_record *t)
{
    e.i(DRAW_KIND_TRIANGLE);
    e.f(t->x);
    e.f(t->y);
    e.f(t->z);
    e.f(t->x2);
    e.f(t->y2);
    e.f(t->z2);
    e.f(t->x3);
    e.f(t->y3);
    e.f(t->z3);
    e.i(t->r);
    e.i(t->g);
    e.i(t->b);
    e.i(t->a);
    e.text(t->path);
    e.f(t->source_x);
    e.f(t->source_y);
    e.f(t->source_x2);
    e.f(t->source_y2);
    e.f(t->source_x3);
    e.f(t->source_y3);
    e.i(t->blendmode_enum);
    e.i(t->scale_enum);
    e.i(t->r2);
    e.i(t->g2);
    e.i(t->b2);
    e.i(t->a2);
    e.i(t->r3);
    e.i(t->g3);
    e.i(t->b3);
    e.i(t->a3);
}

int draw_pass_write_header(threadstream *stream, const draw_pass_header *header)
{
    return write_record(stream, header, emit_header<buffer_emitter>, emit_header<stream_emitter>);
}

// Kind and 12 words make 52 bytes, so a rect always fits the room and the stream_emitter version
// goes unused at run time.
int draw_pass_write_solid(threadstream *stream, const draw_rect_record *record)
{
    return write_record(stream, record, emit_rect<buffer_emitter, DRAW_KIND_SOLID>,
                        emit_rect<stream_emitter, DRAW_KIND_SOLID>);
}

int draw_pass_write_border(threadstream *stream, const draw_rect_record *record)
{
    return write_record(stream, record, emit_rect<buffer_emitter, DRAW_KIND_BORDER>,
                        emit_rect<stream_emitter, DRAW_KIND_BORDER>);
}

int draw_pass_write_line(threadstream *stream, const draw_line_record *record)
{
    return write_record(stream, record, emit_line<buffer_emitter>, emit_line<stream_emitter>);
}

int draw_pass_write_label(threadstream *stream, const draw_label_record *record)
{
    return write_record(stream, record, emit_label<buffer_emitter>, emit_label<stream_emitter>);
}

int draw_pass_write_sprite(threadstream *stream, const draw_sprite_record *record)
{
    return write_record(stream, record, emit_sprite<buffer_emitter>, emit_sprite<stream_emitter>);
}

int draw_pass_write_triangle(threadstream *stream, const draw_triangle_record *record)
{
    return write_record(stream, record, emit_triangle<buffer_emitter>, emit_triangle<stream_emitter>);
}

// The closing word stands where the next record's kind would, so draw_pass_read_kind meets it in
// the ordinary loop over a pass.
int draw_pass_write_end(threadstream *stream)
{
    if (!usable(stream)) {
        return 0;
    }
    threadstream_pack_int(stream, DRAW_KIND_END_OF_PASS);
    return usable(stream);
}

// Reads only the count and the screenshot word: the command word that draw_pass_write_begin puts
// in front must already have been consumed. Like the other readers it needs a non-null stream, and
// out is to be used only when the result is true.
bool draw_pass_read_begin(threadstream *stream, draw_passes_begin *out)
{
    out->pass_count = threadstream_unpack_int(stream);
    out->take_screenshot = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool draw_pass_read_header(threadstream *stream, draw_pass_header *out)
{
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    read_text(stream, &out->target);
    out->width = threadstream_unpack_int(stream);
    out->height = threadstream_unpack_int(stream);
    out->transient = threadstream_unpack_int(stream);
    out->clear_before_render = threadstream_unpack_int(stream);
    return !stream->failed;
}

// Hands over the number unchecked; draw_pass_kind_known tells whether it is one of the kinds.
// Records carry no size of their own, so one of an unknown kind cannot be skipped to reach the
// next.
bool draw_pass_read_kind(threadstream *stream, int32_t *out)
{
    *out = threadstream_unpack_int(stream);
    return !stream->failed;
}

// A run of 4-byte fields that a record holds in the stream's order, copied
// at once when the stream has all of it, as it does unless it was cut
// short; false leaves the stream as it was, for the field-by-field reads
// that fail where the stream ends.
static bool read_words_whole(threadstream *stream, void *first, size_t bytes)
{
    if (!threadstream_can_read(stream, bytes)) {
        return false;
    }
    memcpy(first, stream->data + stream->read_offset, bytes);
    // The copy goes round the unpack functions, so the offset has to be moved by hand; otherwise
    // the next read would get the same bytes again.
    stream->read_offset += bytes;
    return true;
}

// The kind word is not counted, as draw_pass_read_kind has taken it by then. The size check
// catches an added member or padding but not two members swapped, so a change of order must be
// made in the struct, the emitter and the reader together.
static_assert(sizeof(draw_rect_record) == 12 * 4, "draw_rect_record is the stream's 12 words");
static_assert(sizeof(draw_line_record) == 10 * 4, "draw_line_record is the stream's 10 words");

bool draw_pass_read_rect(threadstream *stream, draw_rect_record *out)
{
    if (read_words_whole(stream, out, sizeof *out)) {
        // Still asks for the flag: a stream that had failed earlier gives false even if 48 bytes
        // were there to copy.
        return !stream->failed;
    }
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->z = threadstream_unpack_float(stream);
    out->w = threadstream_unpack_float(stream);
    out->h = threadstream_unpack_float(stream);
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    out->blendmode = threadstream_unpack_int(stream);
    out->anchor_x = threadstream_unpack_float(stream);
    out->anchor_y = threadstream_unpack_float(stream);
    return !stream->failed;
}

// The same two ways as for a rect, with 40 bytes.
bool draw_pass_read_line(threadstream *stream, draw_line_record *out)
{
    if (read_words_whole(stream, out, sizeof *out)) {
        return !stream->failed;
    }
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->z = threadstream_unpack_float(stream);
    out->x2 = threadstream_unpack_float(stream);
    out->y2 = threadstream_unpack_float(stream);
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    out->blendmode = threadstream_unpack_int(stream);
    return !stream->failed;
}

// Two texts of varying length lie among the numbers, so the fields are read one by one in the
// order of emit_label.
bool draw_pass_read_label(threadstream *stream, draw_label_record *out)
{
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->z = threadstream_unpack_float(stream);
    read_text(stream, &out->text);
    read_text(stream, &out->font);
    out->size_enum = threadstream_unpack_float(stream);
    out->alignment_enum = threadstream_unpack_int(stream);
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    out->vertical_alignment_enum = threadstream_unpack_int(stream);
    out->blendmode = threadstream_unpack_int(stream);
    out->size_px = threadstream_unpack_float(stream);
    out->anchor_x_given = threadstream_unpack_int(stream);
    out->anchor_x = threadstream_unpack_float(stream);
    out->anchor_y_given = threadstream_unpack_int(stream);
    out->anchor_y = threadstream_unpack_float(stream);
    return !stream->failed;
}

// The sprite's fields after its path, as the stream lays them out: 30
// words, floats and ints, which the record holds in the same order.
static const size_t SPRITE_FIELDS_BYTES = offsetof(draw_sprite_record, blendmode) + 4 - offsetof(draw_sprite_record, x);
// Measures from x to the end of blendmode, so x must stay the first member of the run and
// blendmode the last. The path is left out because in memory it is a pointer and a length, not the
// bytes of the stream.
static_assert(SPRITE_FIELDS_BYTES == 30 * 4, "draw_sprite_record's fields after the path are the stream's 30 words");

bool draw_pass_read_sprite(threadstream *stream, draw_sprite_record *out)
{
    // The path must be read first, since its length decides where the 30 words begin.
    read_text(stream, &out->path);
    // Writes through &out->x across all 30 members up to blendmode, not just x. The reads below
    // run only when fewer than 120 bytes are left.
    if (read_words_whole(stream, &out->x, SPRITE_FIELDS_BYTES)) {
        return !stream->failed;
    }
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->z = threadstream_unpack_float(stream);
    out->w = threadstream_unpack_float(stream);
    out->h = threadstream_unpack_float(stream);
    out->reserved0 = threadstream_unpack_int(stream);
    out->reserved1 = threadstream_unpack_int(stream);
    out->angle = threadstream_unpack_float(stream);
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    out->tile_x = threadstream_unpack_float(stream);
    out->tile_y = threadstream_unpack_float(stream);
    out->tile_w = threadstream_unpack_float(stream);
    out->tile_h = threadstream_unpack_float(stream);
    out->source_x = threadstream_unpack_float(stream);
    out->source_y = threadstream_unpack_float(stream);
    out->source_w = threadstream_unpack_float(stream);
    out->source_h = threadstream_unpack_float(stream);
    out->flip_horizontally = threadstream_unpack_int(stream);
    out->flip_vertically = threadstream_unpack_int(stream);
    out->angle_anchor_x = threadstream_unpack_float(stream);
    out->angle_anchor_y = threadstream_unpack_float(stream);
    out->blendmode_enum = threadstream_unpack_int(stream);
    out->scale_enum = threadstream_unpack_int(stream);
    out->anchor_x = threadstream_unpack_float(stream);
    out->anchor_y = threadstream_unpack_float(stream);
    out->scale_quality = threadstream_unpack_int(stream);
    out->blendmode = threadstream_unpack_int(stream);
    return !stream->failed;
}

// The path in the middle rules out one copy of the whole record. The order is that of
// emit_triangle, with r2 to a3 at the very end.
bool draw_pass_read_triangle(threadstream *stream, draw_triangle_record *out)
{
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->z = threadstream_unpack_float(stream);
    out->x2 = threadstream_unpack_float(stream);
    out->y2 = threadstream_unpack_float(stream);
    out->z2 = threadstream_unpack_float(stream);
    out->x3 = threadstream_unpack_float(stream);
    out->y3 = threadstream_unpack_float(stream);
    out->z3 = threadstream_unpack_float(stream);
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    read_text(stream, &out->path);
    out->source_x = threadstream_unpack_float(stream);
    out->source_y = threadstream_unpack_float(stream);
    out->source_x2 = threadstream_unpack_float(stream);
    out->source_y2 = threadstream_unpack_float(stream);
    out->source_x3 = threadstream_unpack_float(stream);
    out->source_y3 = threadstream_unpack_float(stream);
    out->blendmode_enum = threadstream_unpack_int(stream);
    out->scale_enum = threadstream_unpack_int(stream);
    out->r2 = threadstream_unpack_int(stream);
    out->g2 = threadstream_unpack_int(stream);
    out->b2 = threadstream_unpack_int(stream);
    out->a2 = threadstream_unpack_int(stream);
    out->r3 = threadstream_unpack_int(stream);
    out->g3 = threadstream_unpack_int(stream);
    out->b3 = threadstream_unpack_int(stream);
    out->a3 = threadstream_unpack_int(stream);
    return !stream->failed;
}

// True for the end of a pass too, so a true result does not mean that a record body follows; the
// caller has to handle DRAW_KIND_END_OF_PASS apart. A new kind needs a case here as well as its
// writer and reader.
bool draw_pass_kind_known(int32_t kind)
{
    switch (kind) {
    case DRAW_KIND_SOLID:
    case DRAW_KIND_SPRITE:
    case DRAW_KIND_LABEL:
    case DRAW_KIND_LINE:
    case DRAW_KIND_BORDER:
    case DRAW_KIND_END_OF_PASS:
    case DRAW_KIND_TRIANGLE:
        return true;
    default:
        return false;
    }
}
