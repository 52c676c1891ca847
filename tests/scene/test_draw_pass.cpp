// Draw-pass records: the exact word layout of every record kind read from
// the raw bytes (independent of the readers), round trips through the
// readers, the defaults of each kind, writers on a missing or failed stream,
// records cut short, and the kind table.

#include "scene/draw_pass.h"
#include "support/stream_test.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Adds nothing to StreamTest. The tests below use the fixture's stream `s` and count on it being
// empty at the start, since the raw reader begins at byte 0 and the size checks compare the whole
// written length.
class DrawPass : public StreamTest {};

// Reads the written bytes word by word, without the stream's readers.
struct Raw {
    // Borrowed, not owned. The data pointer and the written length are looked up again in each
    // call, so a reader made before further writes still sees the current buffer.
    const threadstream *s;
    size_t at = 0;
    // Takes the next four bytes as a signed word and moves the cursor past them. memcpy copies the
    // bytes in the machine's own order and asks for no alignment. The caller has to know whether
    // an integer or a float comes next, because the stream carries no type marks.
    int32_t i()
    {
        int32_t v = 0;
        EXPECT_LE(at + 4, s->write_length);
        memcpy(&v, s->data + at, 4);
        at += 4;
        return v;
    }
    float f()
    {
        float v = 0;
        EXPECT_LE(at + 4, s->write_length);
        memcpy(&v, s->data + at, 4);
        at += 4;
        return v;
    }
    // Length word, bytes, NUL, padding to 4; "<absent>" for -1.
    std::string text()
    {
        int32_t n = i();
        // An absent text is the length word alone, so the cursor must stay where it is. An empty
        // text is different: its length is 0, but a NUL and padding still follow and take one
        // word.
        if (n == -1) {
            return "<absent>";
        }
        // Built from the length and not from the NUL, so the NUL can be checked separately on the
        // next line.
        std::string t((const char *)s->data + at, (size_t)n);
        EXPECT_EQ(s->data[at + n], 0);
        // Rounds the bytes plus their NUL up to a multiple of four. For "rt" that is (2 + 1 + 3) &
        // ~3 = 4, for "hello" 9 & ~3 = 8, and for the 13 characters of "sprites/a.png" 17 & ~3 =
        // 16.
        at += ((size_t)n + 1 + 3) & ~(size_t)3;
        return t;
    }
    bool done() const { return at >= s->write_length; }
};

// Tells an absent text from an empty one by the null pointer, not by the length. The copy goes by
// length, so the bytes need no terminator.
std::string str(const renderstream_text &t)
{
    return t.bytes ? std::string(t.bytes, t.length) : std::string("<absent>");
}

// The fractions used here are exact in binary, so the tests can compare floats with plain
// equality. The order is x, y, z, w, h, the four colours, the blend mode and the two anchors.
draw_rect_record sample_rect()
{
    return {1.5f, 2.5f, 0.0f, 3.5f, 4.5f, 10, 20, 30, 40, 2, 0.25f, 0.75f};
}

// Starts from the defaults because z and the two reserved words are not set below and must still
// have known values. The neighbouring fields get different numbers, so a writer that swaps two of
// them fails the layout test.
draw_sprite_record sample_sprite()
{
    draw_sprite_record r;
    draw_pass_sprite_defaults(&r);
    r.path = {"sprites/a.png", 13};
    r.x = 1, r.y = 2, r.w = 3, r.h = 4, r.angle = 5;
    r.r = 6, r.g = 7, r.b = 8, r.a = 9;
    r.tile_x = 10, r.tile_y = 11, r.tile_w = 12, r.tile_h = 13;
    r.source_x = 14, r.source_y = 15, r.source_w = 16, r.source_h = 17;
    r.flip_horizontally = 1, r.flip_vertically = 0;
    r.angle_anchor_x = 0.125f, r.angle_anchor_y = 0.875f;
    r.blendmode_enum = 3, r.scale_enum = 200, r.anchor_x = 0.5f, r.anchor_y = -0.5f;
    r.scale_quality = 2, r.blendmode = 77;
    return r;
}

// One anchor is marked as given and the other is not, so both states of the flag pass through the
// writer. The text pointers refer to string literals and stay valid when the record is returned by
// value.
draw_label_record sample_label()
{
    draw_label_record l;
    draw_pass_label_defaults(&l);
    l.x = 1, l.y = 2, l.z = 0;
    l.text = {"hello", 5};
    l.font = {"fonts/x.ttf", 11};
    l.size_enum = 3.5f, l.alignment_enum = 1;
    l.r = 11, l.g = 12, l.b = 13, l.a = 14;
    l.vertical_alignment_enum = 0, l.blendmode = 2, l.size_px = 22;
    l.anchor_x_given = 1, l.anchor_x = 0.5f, l.anchor_y_given = 0, l.anchor_y = 0;
    return l;
}

// The three z values keep their defaults. The corner colours come from separate ranges (7 to 10,
// 21 to 24, 31 to 34), so a corner written in another's place is noticed.
draw_triangle_record sample_triangle()
{
    draw_triangle_record t;
    draw_pass_triangle_defaults(&t);
    t.x = 1, t.y = 2, t.x2 = 3, t.y2 = 4, t.x3 = 5, t.y3 = 6;
    t.r = 7, t.g = 8, t.b = 9, t.a = 10;
    t.path = {"t.png", 5};
    t.source_x = 11, t.source_y = 12, t.source_x2 = 13, t.source_y2 = 14, t.source_x3 = 15, t.source_y3 = 16;
    t.blendmode_enum = 4, t.scale_enum = 125;
    t.r2 = 21, t.g2 = 22, t.b2 = 23, t.a2 = 24, t.r3 = 31, t.g3 = 32, t.b3 = 33, t.a3 = 34;
    return t;
}

// Writes two headers in a row: one with a named target and one with a null target. The second
// shows that an absent name shortens the header to its length word and that the width follows
// directly after it.
TEST_F(DrawPass, BeginAndHeaderWordsAreInWireOrder)
{
    ASSERT_EQ(draw_pass_write_begin(s, 2, 1), 1);
    draw_pass_header h = {1, 2, 3, 4, {"rt", 2}, 640, 360, 1, 0};
    ASSERT_EQ(draw_pass_write_header(s, &h), 1);
    draw_pass_header screen = {5, 6, 7, 8, {nullptr, 0}, 1280, 720, 0, 1};
    ASSERT_EQ(draw_pass_write_header(s, &screen), 1);
    Raw r{s};
    EXPECT_EQ(r.i(), RENDERSTREAM_DRAW_PASSES);
    EXPECT_EQ(r.i(), 2);
    EXPECT_EQ(r.i(), 1);
    EXPECT_EQ(r.i(), 1);
    EXPECT_EQ(r.i(), 2);
    EXPECT_EQ(r.i(), 3);
    EXPECT_EQ(r.i(), 4);
    EXPECT_EQ(r.text(), "rt");
    EXPECT_EQ(r.i(), 640);
    EXPECT_EQ(r.i(), 360);
    EXPECT_EQ(r.i(), 1);
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.i(), 5);
    // Steps over green, blue and alpha of the second header. Their order was already checked in
    // the first one; here the cursor just has to reach the target name.
    r.i(), r.i(), r.i();
    EXPECT_EQ(r.text(), "<absent>");
    EXPECT_EQ(r.i(), 1280);
    EXPECT_EQ(r.i(), 720);
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.i(), 1);
    EXPECT_TRUE(r.done());
}

// The same record goes out twice under different kinds, so the kind word is the sole difference
// between the two runs of bytes. The loop has to visit the kinds in the order in which they were
// written.
TEST_F(DrawPass, SolidAndBorderShareTwelveFieldsAfterTheirKind)
{
    draw_rect_record rec = sample_rect();
    ASSERT_EQ(draw_pass_write_solid(s, &rec), 1);
    ASSERT_EQ(draw_pass_write_border(s, &rec), 1);
    Raw r{s};
    for (int kind : {DRAW_KIND_SOLID, DRAW_KIND_BORDER}) {
        EXPECT_EQ(r.i(), kind);
        EXPECT_EQ(r.f(), 1.5f);
        EXPECT_EQ(r.f(), 2.5f);
        EXPECT_EQ(r.f(), 0.0f);
        EXPECT_EQ(r.f(), 3.5f);
        EXPECT_EQ(r.f(), 4.5f);
        EXPECT_EQ(r.i(), 10);
        EXPECT_EQ(r.i(), 20);
        EXPECT_EQ(r.i(), 30);
        EXPECT_EQ(r.i(), 40);
        EXPECT_EQ(r.i(), 2);
        EXPECT_EQ(r.f(), 0.25f);
        EXPECT_EQ(r.f(), 0.75f);
    }
    EXPECT_TRUE(r.done());
}

// Five floats (x, y, z and the end point) come before five integers (the colours and the blend
// mode). A final value of 0 shows that a zero field is still written.
TEST_F(DrawPass, LineIsTenFields)
{
    draw_line_record l = {1, 2, 0, 3, 4, 5, 6, 7, 8, 0};
    ASSERT_EQ(draw_pass_write_line(s, &l), 1);
    Raw r{s};
    EXPECT_EQ(r.i(), DRAW_KIND_LINE);
    for (float v : {1.0f, 2.0f, 0.0f, 3.0f, 4.0f}) {
        EXPECT_EQ(r.f(), v);
    }
    for (int v : {5, 6, 7, 8, 0}) {
        EXPECT_EQ(r.i(), v);
    }
    EXPECT_TRUE(r.done());
}

TEST_F(DrawPass, LabelFieldsWithTextFontAndAnchorFlags)
{
    draw_label_record l = sample_label();
    ASSERT_EQ(draw_pass_write_label(s, &l), 1);
    Raw r{s};
    EXPECT_EQ(r.i(), DRAW_KIND_LABEL);
    EXPECT_EQ(r.f(), 1.0f);
    EXPECT_EQ(r.f(), 2.0f);
    EXPECT_EQ(r.f(), 0.0f);
    EXPECT_EQ(r.text(), "hello");
    EXPECT_EQ(r.text(), "fonts/x.ttf");
    EXPECT_EQ(r.f(), 3.5f);
    EXPECT_EQ(r.i(), 1);
    for (int v : {11, 12, 13, 14, 0, 2}) {
        EXPECT_EQ(r.i(), v);
    }
    // Both label sizes travel as floats although this one is set from the whole number 22. Reading
    // it as an integer would give the float's bit pattern.
    EXPECT_EQ(r.f(), 22.0f);
    EXPECT_EQ(r.i(), 1);
    EXPECT_EQ(r.f(), 0.5f);
    // The anchor value follows its flag even when the flag is 0. The part of a label after its
    // texts therefore has a fixed length, and a reader need not branch on the flag.
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.f(), 0.0f);
    EXPECT_TRUE(r.done());
}

// The record takes 144 bytes: 4 for the kind, 4 for the path length, 16 for the 13 path characters
// with NUL and padding, and 30 words of 4 bytes. The total at the end catches a word added or
// dropped where the field checks alone might be unclear.
TEST_F(DrawPass, SpritePutsTheSourceBeforeTheFlipsAndEndsWithTheRawBlend)
{
    draw_sprite_record sp = sample_sprite();
    ASSERT_EQ(draw_pass_write_sprite(s, &sp), 1);
    Raw r{s};
    EXPECT_EQ(r.i(), DRAW_KIND_SPRITE);
    EXPECT_EQ(r.text(), "sprites/a.png");
    for (float v : {1.0f, 2.0f, 0.0f, 3.0f, 4.0f}) {
        EXPECT_EQ(r.f(), v);
    }
    // The two reserved words sit between the size and the angle. They are written as zero and have
    // to be counted, or the fields after them would shift by eight bytes.
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.f(), 5.0f);
    for (int v : {6, 7, 8, 9}) {
        EXPECT_EQ(r.i(), v);
    }
    for (float v : {10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f, 17.0f}) {
        EXPECT_EQ(r.f(), v);
    }
    EXPECT_EQ(r.i(), 1);
    EXPECT_EQ(r.i(), 0);
    EXPECT_EQ(r.f(), 0.125f);
    EXPECT_EQ(r.f(), 0.875f);
    EXPECT_EQ(r.i(), 3);
    EXPECT_EQ(r.i(), 200);
    EXPECT_EQ(r.f(), 0.5f);
    EXPECT_EQ(r.f(), -0.5f);
    EXPECT_EQ(r.i(), 2);
    EXPECT_EQ(r.i(), 77);
    EXPECT_TRUE(r.done());
    // The path, then 30 words.
    EXPECT_EQ(s->write_length, 4u + 4u + 16u + 30u * 4u);
}

// Each corner carries its own z, which makes nine floats. The first corner's colour comes before
// the path, while the colours of corners two and three come last, after the blend mode and the
// scale.
TEST_F(DrawPass, TriangleCornersColourPathSourceAndCornerColours)
{
    draw_triangle_record t = sample_triangle();
    ASSERT_EQ(draw_pass_write_triangle(s, &t), 1);
    Raw r{s};
    EXPECT_EQ(r.i(), DRAW_KIND_TRIANGLE);
    for (float v : {1.0f, 2.0f, 0.0f, 3.0f, 4.0f, 0.0f, 5.0f, 6.0f, 0.0f}) {
        EXPECT_EQ(r.f(), v);
    }
    for (int v : {7, 8, 9, 10}) {
        EXPECT_EQ(r.i(), v);
    }
    EXPECT_EQ(r.text(), "t.png");
    for (float v : {11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f}) {
        EXPECT_EQ(r.f(), v);
    }
    for (int v : {4, 125, 21, 22, 23, 24, 31, 32, 33, 34}) {
        EXPECT_EQ(r.i(), v);
    }
    EXPECT_TRUE(r.done());
}

TEST_F(DrawPass, EndOfPassIsOneWord)
{
    ASSERT_EQ(draw_pass_write_end(s), 1);
    ASSERT_EQ(s->write_length, 4u);
    EXPECT_EQ(Raw{s}.i(), DRAW_KIND_END_OF_PASS);
}

// The readers keep no table of what comes next. The test must call them in writing order and read
// a kind word before each body, because the body readers start at the first field.
TEST_F(DrawPass, ReadersGiveBackWhatTheWritersWrote)
{
    draw_pass_write_begin(s, 1, 0);
    draw_pass_header h = {9, 8, 7, 6, {"target", 6}, 10, 20, 1, 1};
    draw_pass_write_header(s, &h);
    draw_rect_record rect = sample_rect();
    draw_pass_write_solid(s, &rect);
    draw_line_record line = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9};
    draw_pass_write_line(s, &line);
    draw_label_record label = sample_label();
    draw_pass_write_label(s, &label);
    draw_sprite_record sprite = sample_sprite();
    draw_pass_write_sprite(s, &sprite);
    draw_triangle_record tri = sample_triangle();
    draw_pass_write_triangle(s, &tri);
    draw_pass_write_end(s);
    ASSERT_FALSE(s->failed);

    // The opcode is taken off by hand: draw_pass_write_begin writes it, but draw_pass_read_begin
    // starts at the pass count.
    EXPECT_EQ(threadstream_unpack_int(s), RENDERSTREAM_DRAW_PASSES);
    draw_passes_begin b;
    ASSERT_TRUE(draw_pass_read_begin(s, &b));
    EXPECT_EQ(b.pass_count, 1);
    EXPECT_EQ(b.take_screenshot, 0);
    draw_pass_header rh;
    ASSERT_TRUE(draw_pass_read_header(s, &rh));
    EXPECT_EQ(rh.r, 9);
    EXPECT_EQ(rh.a, 6);
    EXPECT_EQ(str(rh.target), "target");
    EXPECT_EQ(rh.width, 10);
    EXPECT_EQ(rh.height, 20);
    EXPECT_EQ(rh.transient, 1);
    EXPECT_EQ(rh.clear_before_render, 1);

    int32_t kind = 0;
    ASSERT_TRUE(draw_pass_read_kind(s, &kind));
    ASSERT_EQ(kind, DRAW_KIND_SOLID);
    draw_rect_record rr;
    ASSERT_TRUE(draw_pass_read_rect(s, &rr));
    // A byte comparison covers the whole record at once. It works for rectangles and lines because
    // they hold numbers and no text pointers.
    EXPECT_EQ(memcmp(&rr, &rect, sizeof rr), 0);

    ASSERT_TRUE(draw_pass_read_kind(s, &kind));
    ASSERT_EQ(kind, DRAW_KIND_LINE);
    draw_line_record rl;
    ASSERT_TRUE(draw_pass_read_line(s, &rl));
    EXPECT_EQ(memcmp(&rl, &line, sizeof rl), 0);

    ASSERT_TRUE(draw_pass_read_kind(s, &kind));
    ASSERT_EQ(kind, DRAW_KIND_LABEL);
    draw_label_record rlab;
    ASSERT_TRUE(draw_pass_read_label(s, &rlab));
    // Texts are compared by content, since the pointer that a reader fills in need not equal the
    // one the writer was given.
    EXPECT_EQ(str(rlab.text), "hello");
    EXPECT_EQ(str(rlab.font), "fonts/x.ttf");
    EXPECT_EQ(rlab.size_enum, 3.5f);
    EXPECT_EQ(rlab.a, 14);
    EXPECT_EQ(rlab.size_px, 22.0f);
    EXPECT_EQ(rlab.anchor_x_given, 1);
    EXPECT_EQ(rlab.anchor_x, 0.5f);

    ASSERT_TRUE(draw_pass_read_kind(s, &kind));
    ASSERT_EQ(kind, DRAW_KIND_SPRITE);
    draw_sprite_record rs;
    ASSERT_TRUE(draw_pass_read_sprite(s, &rs));
    EXPECT_EQ(str(rs.path), "sprites/a.png");
    // Every field after the path comes back as written (their order in the
    // stream is pinned word by word above).
    EXPECT_EQ(memcmp(&rs.x, &sprite.x, sizeof rs - offsetof(draw_sprite_record, x)), 0);
    EXPECT_EQ(rs.source_h, 17.0f);
    EXPECT_EQ(rs.flip_horizontally, 1);
    EXPECT_EQ(rs.scale_enum, 200);
    EXPECT_EQ(rs.blendmode, 77);

    ASSERT_TRUE(draw_pass_read_kind(s, &kind));
    ASSERT_EQ(kind, DRAW_KIND_TRIANGLE);
    draw_triangle_record rt;
    ASSERT_TRUE(draw_pass_read_triangle(s, &rt));
    EXPECT_EQ(str(rt.path), "t.png");
    EXPECT_EQ(rt.y3, 6.0f);
    EXPECT_EQ(rt.source_y3, 16.0f);
    EXPECT_EQ(rt.a3, 34);

    ASSERT_TRUE(draw_pass_read_kind(s, &kind));
    EXPECT_EQ(kind, DRAW_KIND_END_OF_PASS);
    // A pass that does not end is cut short: the next kind word fails.
    EXPECT_FALSE(draw_pass_read_kind(s, &kind));
    EXPECT_TRUE(s->failed);
}

// Records are laid out in room at the stream's end: texts too long for it
// take the field-by-field path, and runs of records cross the stream's
// growth; each record reads back whole after any mix of the two.
TEST_F(DrawPass, LongTextsAndGrowthBetweenRecordsReadBackWhole)
{
    // The index picks one of five paths, and its parity picks a text of 3 or 1500 characters. As 5
    // and 2 share no factor, ten path and text pairs arise, and 40 rounds go through each of them
    // four times.
    const std::string long_path(600, 'p'), long_text(1500, 't'), fits(400, 'f');
    const std::string paths[] = {"sprites/a.png", long_path, fits, "", long_path};
    const int rounds = 40;
    for (int i = 0; i < rounds; i++) {
        const std::string &path = paths[i % 5];
        draw_sprite_record sprite = sample_sprite();
        sprite.path = {path.c_str(), (uint32_t)path.size()};
        sprite.x = (float)i;
        ASSERT_EQ(draw_pass_write_sprite(s, &sprite), 1);
        draw_label_record label = sample_label();
        label.text = {long_text.c_str(), (uint32_t)(i % 2 ? long_text.size() : 3)};
        label.y = (float)i;
        ASSERT_EQ(draw_pass_write_label(s, &label), 1);
    }
    ASSERT_FALSE(s->failed);
    // Growth must have kept up with the writes: the written length may reach the capacity but not
    // pass it.
    ASSERT_LE(s->write_length, s->capacity);
    for (int i = 0; i < rounds; i++) {
        int32_t kind = 0;
        ASSERT_TRUE(draw_pass_read_kind(s, &kind));
        ASSERT_EQ(kind, DRAW_KIND_SPRITE);
        draw_sprite_record rs;
        ASSERT_TRUE(draw_pass_read_sprite(s, &rs));
        // The round number is stored in x of the sprite and y of the label as well, so a record
        // that was lost or repeated shows up even when the path happens to match.
        EXPECT_EQ(str(rs.path), paths[i % 5]) << i;
        EXPECT_EQ(rs.x, (float)i);
        EXPECT_EQ(rs.blendmode, 77);
        ASSERT_TRUE(draw_pass_read_kind(s, &kind));
        ASSERT_EQ(kind, DRAW_KIND_LABEL);
        draw_label_record rl;
        ASSERT_TRUE(draw_pass_read_label(s, &rl));
        EXPECT_EQ(str(rl.text), long_text.substr(0, i % 2 ? long_text.size() : 3)) << i;
        EXPECT_EQ(str(rl.font), "fonts/x.ttf");
        EXPECT_EQ(rl.y, (float)i);
        EXPECT_EQ(rl.size_px, 22.0f);
    }
    // The last read must stop exactly at the end. Any difference would mean that a reader and its
    // writer disagree about a record's size.
    EXPECT_EQ(s->read_offset, s->write_length);
}

// The records are declared without initial values, so each field checked here has to be set by the
// defaults function. Rectangles, lines and labels default to opaque, while sprites and triangles
// start with full colour as well.
TEST_F(DrawPass, DefaultsOfEachKind)
{
    draw_rect_record r;
    draw_pass_rect_defaults(&r);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.r, 0);
    EXPECT_EQ(r.a, 255);
    EXPECT_EQ(r.blendmode, 1);
    EXPECT_EQ(r.anchor_y, 0.0f);

    draw_line_record l;
    draw_pass_line_defaults(&l);
    EXPECT_EQ(l.b, 0);
    EXPECT_EQ(l.a, 255);
    EXPECT_EQ(l.blendmode, 1);

    draw_label_record lab;
    draw_pass_label_defaults(&lab);
    // Text and font have different empty states: the text defaults to a present, zero-length
    // string and the font to an absent one.
    EXPECT_EQ(str(lab.text), "");
    EXPECT_EQ(str(lab.font), "<absent>");
    EXPECT_EQ(lab.a, 255);
    EXPECT_EQ(lab.vertical_alignment_enum, 2);
    EXPECT_EQ(lab.size_px, -1.0f);
    EXPECT_EQ(lab.anchor_x_given, 0);

    draw_sprite_record sp;
    draw_pass_sprite_defaults(&sp);
    EXPECT_EQ(str(sp.path), "pixel");
    EXPECT_EQ(sp.r, 255);
    EXPECT_EQ(sp.a, 255);
    EXPECT_EQ(sp.tile_w, -1.0f);
    EXPECT_EQ(sp.source_h, -1.0f);
    EXPECT_EQ(sp.angle_anchor_x, 0.5f);
    EXPECT_EQ(sp.blendmode_enum, 1);
    EXPECT_EQ(sp.scale_enum, 100);
    EXPECT_EQ(sp.blendmode, -1);

    draw_triangle_record t;
    draw_pass_triangle_defaults(&t);
    EXPECT_EQ(str(t.path), "pixel");
    EXPECT_EQ(t.g2, 255);
    EXPECT_EQ(t.a3, 255);
    EXPECT_EQ(t.scale_enum, 100);
}

// Covers two ways of having nowhere to write: no stream, and a stream whose failed flag is already
// set. Both make the writers return 0, and the second must also leave the written length at zero.
TEST_F(DrawPass, WritersOnAMissingOrFailedStreamWriteNothing)
{
    draw_rect_record r = sample_rect();
    EXPECT_EQ(draw_pass_write_solid(nullptr, &r), 0);
    EXPECT_EQ(draw_pass_write_end(nullptr), 0);
    EXPECT_EQ(draw_pass_write_begin(nullptr, 1, 0), 0);
    s->failed = 1;
    draw_sprite_record sp = sample_sprite();
    EXPECT_EQ(draw_pass_write_sprite(s, &sp), 0);
    EXPECT_EQ(draw_pass_write_end(s), 0);
    EXPECT_EQ(s->write_length, 0u);
}

// Every record cut anywhere before its last byte is refused by its reader.
TEST_F(DrawPass, RecordsCutShortAreRefused)
{
    // One record kind: `write` puts a single record into an empty stream, and `read` consumes that
    // record and returns the reader's verdict.
    struct Case {
        const char *name;
        std::function<void(threadstream *)> write;
        std::function<bool(threadstream *)> read;
    };
    const std::vector<Case> cases = {
        {"header",
         [](threadstream *t) {
             draw_pass_header h = {1, 2, 3, 4, {"abc", 3}, 5, 6, 7, 8};
             draw_pass_write_header(t, &h);
         },
         [](threadstream *t) {
             draw_pass_header h;
             return draw_pass_read_header(t, &h);
         }},
        {"solid",
         [](threadstream *t) {
             draw_rect_record r = sample_rect();
             draw_pass_write_solid(t, &r);
         },
         [](threadstream *t) {
             // The rectangle reader begins at the fields, so the kind word is consumed first. The
             // shortest cut leaves four bytes, which means this word is present in each trial. The
             // header case has no such step because a header has no kind.
             threadstream_unpack_int(t);
             draw_rect_record r;
             return draw_pass_read_rect(t, &r);
         }},
        {"label",
         [](threadstream *t) {
             draw_label_record l = sample_label();
             draw_pass_write_label(t, &l);
         },
         [](threadstream *t) {
             threadstream_unpack_int(t);
             draw_label_record l;
             return draw_pass_read_label(t, &l);
         }},
        {"sprite",
         [](threadstream *t) {
             draw_sprite_record r = sample_sprite();
             draw_pass_write_sprite(t, &r);
         },
         [](threadstream *t) {
             threadstream_unpack_int(t);
             draw_sprite_record r;
             return draw_pass_read_sprite(t, &r);
         }},
        {"triangle",
         [](threadstream *t) {
             draw_triangle_record r = sample_triangle();
             draw_pass_write_triangle(t, &r);
         },
         [](threadstream *t) {
             threadstream_unpack_int(t);
             draw_triangle_record r;
             return draw_pass_read_triangle(t, &r);
         }},
        {"line",
         [](threadstream *t) {
             draw_line_record l = {1, 2, 0, 3, 4, 5, 6, 7, 8, 9};
             draw_pass_write_line(t, &l);
         },
         [](threadstream *t) {
             threadstream_unpack_int(t);
             draw_line_record l;
             return draw_pass_read_line(t, &l);
         }},
    };
    for (const Case &c : cases) {
        threadstream *full = threadstream_allocate();
        c.write(full);
        uint64_t length = full->write_length;
        // Cuts fall on word boundaries from 4 bytes up to one word short. A solid is 4 + 12 * 4 =
        // 52 bytes, so it is tried at 4, 8 and so on to 48, twelve cuts in all.
        for (uint64_t cut = 4; cut < length; cut += 4) {
            // Lowering the written length hides the tail without touching the bytes, so one
            // written record serves all the cuts and is whole again once the length is put back.
            full->write_length = cut;
            full->read_offset = 0;
            // The refusal before this one set the flag. Left set, it would satisfy the check below
            // even if the reader had not noticed the new cut.
            full->failed = 0;
            EXPECT_FALSE(c.read(full)) << c.name << " cut at " << cut;
            EXPECT_TRUE(full->failed) << c.name;
        }
        full->write_length = length;
        full->read_offset = 0;
        full->failed = 0;
        // The same bytes at full length must be accepted. This shows that the refusals above came
        // from the cut and not from a reader that turns down the record anyway.
        EXPECT_TRUE(c.read(full)) << c.name;
        threadstream_free(full);
    }
}

// Spells the kinds out as numbers, so changing a constant's value fails here. The range also takes
// in negative values, zero, the gaps between known kinds and the numbers past the largest one.
TEST_F(DrawPass, KnownKinds)
{
    for (int32_t k = -2; k <= 20; k++) {
        bool known = k == 1 || k == 2 || k == 3 || k == 4 || k == 5 || k == 9 || k == 18;
        EXPECT_EQ(draw_pass_kind_known(k), known) << k;
    }
}

}  // namespace
