// The runtime's Ruby draw dispatch in a booted VM, with the records and
// commands it wrote decoded by the shared readers: each element kind from
// Hashes, objects, entities and self-drawing objects, triangles for shapes
// without a size, the line given by a size, primitive markers and the
// message for an unknown one, conversion failures, pixel arrays and
// screenshots; the cursor, mouse-grab, URL and reset wrappers; text
// measuring by size enumeration and by pixel size; pixel reading.

#include "support/game_dir_test.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "render/fontatlas.h"
#include "render/render_context.h"
#include "scene/draw_pass.h"
#include "scene/renderstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Formats with %g, which keeps up to six significant digits and drops trailing zeros: 4.0f becomes
// "4" and 0.5f stays "0.5". The expected lines in the tests are spelled in that form, so changing
// the format breaks nearly all of them.
std::string num(float f)
{
    char buf[64];
    SDL_snprintf(buf, sizeof buf, "%g", (double)f);
    return buf;
}

// A null byte pointer and an empty string must stay distinguishable: the first gives <absent>
// without quotes, the second gives a pair of quotes with nothing between them. The length is
// passed explicitly, so the bytes need no terminator.
std::string text(const renderstream_text &t)
{
    return t.bytes ? "\"" + std::string(t.bytes, t.length) + "\"" : std::string("<absent>");
}

std::string rgba(int32_t r, int32_t g, int32_t b, int32_t a)
{
    return std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(a);
}

// One line per record or command after the header: primitive records (as
// the natives write them outside a pass) and the top-level commands.
std::vector<std::string> decode(threadstream *s)
{
    std::vector<std::string> out;
    // Decoding starts from the beginning whatever was read before, because the header has to be
    // consumed before the first record.
    threadstream_rewind(s);
    if (!renderstream_read_header(s)) {
        // A stream without a readable header yields a visible line instead of an empty list. An
        // empty result therefore proves that the header was there and nothing followed it, which
        // the tests for skipped draws and failures depend on.
        return {"<no header>"};
    }
    // The failed flag ends the loop once a read has gone wrong; the offset check ends it at the
    // last byte written.
    while (!s->failed && s->read_offset < s->write_length) {
        // The position is kept because the next word may be a draw kind, which is consumed here,
        // or a command's opcode, which the command reader has to see itself.
        uint64_t at = s->read_offset;
        int32_t word = threadstream_unpack_int(s);
        switch (word) {
        case DRAW_KIND_SOLID:
        // Solids and borders share one record layout and one reader, so the word already read is
        // the only thing that tells them apart in the output.
        case DRAW_KIND_BORDER: {
            draw_rect_record r;
            draw_pass_read_rect(s, &r);
            out.push_back(std::string(word == DRAW_KIND_SOLID ? "SOLID " : "BORDER ") + num(r.x) + " " + num(r.y) +
                          " " + num(r.w) + "x" + num(r.h) + " rgba " + rgba(r.r, r.g, r.b, r.a) + " blend " +
                          std::to_string(r.blendmode) + " anchor " + num(r.anchor_x) + " " + num(r.anchor_y));
            // This continue belongs to the while loop, not to the switch. A break would fall
            // through to the rewind below and hand an already decoded record to the command
            // reader. The other record cases leave the same way.
            continue;
        }
        case DRAW_KIND_LINE: {
            draw_line_record r;
            draw_pass_read_line(s, &r);
            out.push_back("LINE " + num(r.x) + " " + num(r.y) + " to " + num(r.x2) + " " + num(r.y2) + " rgba " +
                          rgba(r.r, r.g, r.b, r.a) + " blend " + std::to_string(r.blendmode));
            continue;
        }
        case DRAW_KIND_LABEL: {
            draw_label_record r;
            draw_pass_read_label(s, &r);
            // Each anchor is printed as its given flag, a colon and its value. That separates an
            // anchor explicitly set to 0, shown as 1:0, from one that was left out, shown as 0:0.
            out.push_back("LABEL " + num(r.x) + " " + num(r.y) + " " + text(r.text) + " font " + text(r.font) +
                          " size " + num(r.size_enum) + " align " + std::to_string(r.alignment_enum) + " rgba " +
                          rgba(r.r, r.g, r.b, r.a) + " valign " + std::to_string(r.vertical_alignment_enum) +
                          " blend " + std::to_string(r.blendmode) + " px " + num(r.size_px) + " ax " +
                          std::to_string(r.anchor_x_given) + ":" + num(r.anchor_x) + " ay " +
                          std::to_string(r.anchor_y_given) + ":" + num(r.anchor_y));
            continue;
        }
        case DRAW_KIND_SPRITE: {
            draw_sprite_record r;
            draw_pass_read_sprite(s, &r);
            // The two flip flags are printed as adjacent digits, horizontal first, so "flip 10" is
            // a horizontal flip only and "flip 01" a vertical one only.
            out.push_back("SPRITE " + text(r.path) + " " + num(r.x) + " " + num(r.y) + " " + num(r.w) + "x" +
                          num(r.h) + " angle " + num(r.angle) + " rgba " + rgba(r.r, r.g, r.b, r.a) + " tile " +
                          num(r.tile_x) + " " + num(r.tile_y) + " " + num(r.tile_w) + " " + num(r.tile_h) +
                          " src " + num(r.source_x) + " " + num(r.source_y) + " " + num(r.source_w) + " " +
                          num(r.source_h) + " flip " + std::to_string(r.flip_horizontally) +
                          std::to_string(r.flip_vertically) + " be " + std::to_string(r.blendmode_enum) +
                          " anchor " + num(r.anchor_x) + " " + num(r.anchor_y) + " sq " +
                          std::to_string(r.scale_quality));
            continue;
        }
        case DRAW_KIND_TRIANGLE: {
            draw_triangle_record r;
            draw_pass_read_triangle(s, &r);
            // The order is three corners, first colour, texture path, three source corners, blend
            // mode, then the colours of the second and third corner as c2 and c3.
            out.push_back("TRIANGLE " + num(r.x) + "," + num(r.y) + " " + num(r.x2) + "," + num(r.y2) + " " +
                          num(r.x3) + "," + num(r.y3) + " rgba " + rgba(r.r, r.g, r.b, r.a) + " " + text(r.path) +
                          " src " + num(r.source_x) + "," + num(r.source_y) + " " + num(r.source_x2) + "," +
                          num(r.source_y2) + " " + num(r.source_x3) + "," + num(r.source_y3) + " be " +
                          std::to_string(r.blendmode_enum) + " c2 " + rgba(r.r2, r.g2, r.b2, r.a2) + " c3 " +
                          rgba(r.r3, r.g3, r.b3, r.a3));
            continue;
        }
        default:
            break;
        }
        // The word was no draw kind, so the offset goes back to where it began and the command
        // reader decodes the same bytes from the opcode on.
        s->read_offset = at;
        renderstream_command c;
        // Anything that is not a complete command ends decoding, with the offending word as the
        // last line. Without a known length there is no way to find where the next entry starts,
        // and the extra line makes the comparison fail visibly.
        if (renderstream_next_command(s, &c) != RENDERSTREAM_NEXT_COMMAND) {
            out.push_back("<word " + std::to_string(word) + ">");
            break;
        }
        // Strips the common prefix so that the expected lines read "SHOW_CURSOR 0". The sizeof of
        // the literal counts its terminating zero, hence the minus one: 14 - 1 = 13 characters are
        // dropped.
        std::string name = std::string(renderstream_opcode_name(c.opcode)).substr(sizeof "RENDERSTREAM_" - 1);
        switch (c.opcode) {
        case RENDERSTREAM_SCREENSHOT:
            out.push_back(name + " " + text(c.screenshot.path) + " " + num(c.screenshot.x) + " " +
                          num(c.screenshot.y) + " " + num(c.screenshot.w) + " " + num(c.screenshot.h) + " tol " +
                          std::to_string(c.screenshot.tolerance) + " rgba " +
                          rgba(c.screenshot.r, c.screenshot.g, c.screenshot.b, c.screenshot.a));
            break;
        case RENDERSTREAM_SHOW_CURSOR:
        case RENDERSTREAM_SET_MOUSE_GRAB:
            out.push_back(name + " " + std::to_string(c.value));
            break;
        case RENDERSTREAM_OPEN_URL:
        case RENDERSTREAM_SET_SYSTEM_CURSOR:
            out.push_back(name + " " + text(c.text));
            break;
        case RENDERSTREAM_SET_CURSOR:
            out.push_back(name + " " + text(c.cursor.path) + " " + std::to_string(c.cursor.hot_x) + " " +
                          std::to_string(c.cursor.hot_y));
            break;
        case RENDERSTREAM_UPLOAD_PIXELS:
            // Only the length of the pixel data is printed, not its contents. A 2x1 upload shows 8
            // bytes, four for each pixel.
            out.push_back(name + " " + text(c.upload.name) + " " + std::to_string(c.upload.w) + "x" +
                          std::to_string(c.upload.h) + " bytes " + std::to_string(c.upload.pixels_length));
            break;
        // A command without a case of its own still leaves its name, so an unexpected one cannot
        // pass unnoticed; its fields are not shown.
        default:
            out.push_back(name);
        }
    }
    return out;
}

// One step of a table: the Ruby code to evaluate and the exact decoded lines it must leave on the
// stream. An empty list states that nothing may be written.
struct DrawCase {
    std::string code;
    std::vector<std::string> written;
};

class DrawDispatch : public DrawStreamTest {
protected:
    void SetUp() override
    {
        DrawStreamTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked here before vm is used.
        ASSERT_FALSE(HasFatalFailure());
        // An object with every attribute the dispatch reads (nil unless set)
        // and nothing else.
        ASSERT_EQ(vm->eval(R"(
            class Bag
              NAMES = %i[x y w h x2 y2 x3 y3 r g b a r2 g2 b2 a2 r3 g3 b3 a3 path angle tile_x tile_y tile_w
                         tile_h flip_horizontally flip_vertically angle_anchor_x angle_anchor_y source_x source_y
                         source_w source_h source_x2 source_y2 source_x3 source_y3 blendmode_enum text size_enum
                         alignment_enum vertical_alignment_enum font]
              attr_accessor(*NAMES)
              def initialize(values = {})
                values.each { |k, v| instance_variable_set("@#{k}", v) }
              end
            end
            true)"),
                  "true");
    }

    std::string run(const std::string &code) { return vm->eval(code); }

    // Each case on a fresh stream: the call gives nil and writes exactly
    // the lines listed.
    void expect_written(const std::vector<DrawCase> &cases)
    {
        // Only the stream is renewed between cases. The VM carries on, so globals, classes and
        // engine state set by one case are still there in the next, and the order of a table can
        // matter.
        for (const DrawCase &c : cases) {
            fresh();
            // The result must be nil as well. Cases whose call may return something else end their
            // code with "; nil" to leave the return value out of the test.
            EXPECT_EQ(run(c.code), "nil") << c.code;
            EXPECT_EQ(decode(stream), c.written) << c.code;
        }
    }

};

} // namespace

TEST_F(DrawDispatch, SolidsAndBorders)
{
    // Solids default to black with alpha 255 and blend mode 1. An alpha of 0 or a nil element
    // writes no record at all. In the triangle case only r and b2 are given: the second corner
    // becomes 200 0 7, and the third, with no colour of its own, also shows blue 7, so it follows
    // the second corner and not the first.
    expect_written({
        {"$fwx.draw_solid({ x: 1, y: 2, w: 3, h: 4, r: 255 })", {"SOLID 1 2 3x4 rgba 255 0 0 255 blend 1 anchor 0 0"}},
        {"$fwx.draw_solid({ x: 1, y: 2, w: 3, h: 4, blendmode_enum: 2, anchor_x: 0.5, anchor_y: 1 })",
         {"SOLID 1 2 3x4 rgba 0 0 0 255 blend 2 anchor 0.5 1"}},
        {"$fwx.draw_solid(Bag.new(x: 1, y: 2, w: 3, h: 4, a: 9))", {"SOLID 1 2 3x4 rgba 0 0 0 9 blend 1 anchor 0 0"}},
        {"$fwx.draw_solid({ x: 1, y: 2, w: 3, h: 4, a: 0 })", {}},
        {"$fwx.draw_solid(nil)", {}},
        // Without a size, a solid is a triangle of its three corners.
        {"$fwx.draw_solid({ x: 0, y: 0, x2: 10, y2: 0, x3: 0, y3: 10, r: 200, b2: 7 })",
         {"TRIANGLE 0,0 10,0 0,10 rgba 200 0 0 255 \"pixel\" src 0,0 0,0 0,0 be 1 c2 200 0 7 255 c3 200 0 7 255"}},
        {"$fwx.draw_border({ x: 5, y: 6, w: 7, h: 8, g: 1 })", {"BORDER 5 6 7x8 rgba 0 1 0 255 blend 1 anchor 0 0"}},
        {"$fwx.draw_border(Bag.new(x: 5, y: 6, w: 7, h: 8))", {"BORDER 5 6 7x8 rgba 0 0 0 255 blend 1 anchor 0 0"}},
        {"$fwx.draw_solid(FWX::Entity.new_entity(:e, { x: 1, y: 1, w: 2, h: 2 }))",
         {"SOLID 1 1 2x2 rgba 0 0 0 255 blend 1 anchor 0 0"}},
    });
}

TEST_F(DrawDispatch, Sprites)
{
    // Sprites default to white instead of black, and a missing path becomes "pixel". The -1 values
    // stand in the record where no tile or source size was given: source_w 5 alone gives "5 -1".
    // Flip values are taken by truth, so the string 'yes' sets the vertical flag. Alpha 0
    // suppresses the record here too.
    expect_written({
        // A Hash with a size goes to the native Hash reader.
        {"$fwx.draw_sprite({ x: 1, y: 2, w: 3, h: 4, path: 'a.png', flip_horizontally: 1 })",
         {"SPRITE \"a.png\" 1 2 3x4 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 flip 10 be 1 anchor 0 0 "
          "sq 0"}},
        // Any other object through the positional native.
        {"$fwx.draw_sprite(Bag.new(x: 1, y: 2, w: 3, h: 4, angle: 9, flip_vertically: 'yes', source_w: 5))",
         {"SPRITE \"pixel\" 1 2 3x4 angle 9 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 5 -1 flip 01 be 1 anchor 0 0 "
          "sq 0"}},
        {"$fwx.draw_sprite(Bag.new(x: 1, y: 2, w: 3, h: 4, path: :sym, a: 0))", {}},
        // Without a size: a textured triangle, white and "pixel" by default.
        {"$fwx.draw_sprite(Bag.new(x: 0, y: 0, x2: 4, y2: 0, x3: 0, y3: 4, source_x3: 2))",
         {"TRIANGLE 0,0 4,0 0,4 rgba 255 255 255 255 \"pixel\" src 0,0 0,0 2,0 be 1 c2 255 255 255 255 "
          "c3 255 255 255 255"}},
        {"$fwx.draw_sprite({ x: 0, y: 0, x2: 4, y2: 0, x3: 0, y3: 4, path: 't.png', r: 1 })",
         {"TRIANGLE 0,0 4,0 0,4 rgba 1 255 255 255 \"t.png\" src 0,0 0,0 0,0 be 1 c2 1 255 255 255 "
          "c3 1 255 255 255"}},
        {"$fwx.draw_sprite(FWX::Entity.new_entity(:e, { x: 1, y: 2, w: 3, h: 4, path: 'e.png' }))",
         {"SPRITE \"e.png\" 1 2 3x4 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 flip 00 be 1 anchor 0 0 "
          "sq 0"}},
    });
}

TEST_F(DrawDispatch, LabelsConvertTheirText)
{
    // Text is converted to a string before it is packed: 42 arrives as "42" and a nil text as the
    // empty string. The absent size_px shows as -1 and the absent vertical alignment as 2. The
    // second case sets anchor_x to 0 to show that a given zero is still marked as given.
    expect_written({
        {"$fwx.draw_label({ x: 1, y: 2, text: 'hi' })",
         {"LABEL 1 2 \"hi\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px -1 ax 0:0 ay 0:0"}},
        {"$fwx.draw_label({ x: 1, y: 2, text: 42, size_enum: 3, alignment_enum: 1, font: 'f.ttf', size_px: 20, "
         "anchor_x: 0, vertical_alignment_enum: 0 })",
         {"LABEL 1 2 \"42\" font \"f.ttf\" size 3 align 1 rgba 0 0 0 255 valign 0 blend 1 px 20 ax 1:0 ay 0:0"}},
        // An object without size_px or anchors: those are left out.
        {"$fwx.draw_label(Bag.new(x: 1, y: 2))",
         {"LABEL 1 2 \"\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px -1 ax 0:0 ay 0:0"}},
    });
}

TEST_F(DrawDispatch, LinesFromTheirEndsOrFromASize)
{
    // A size covers its first pixel, so the far end is start + size - 1: y 10 with h 5 ends at 14,
    // and x 10 with w 4 ends at 13. A size of 0 leaves that coordinate unchanged instead of moving
    // it back to 9. With neither ends nor size, the line collapses to its starting point.
    expect_written({
        {"$fwx.draw_line({ x: 1, y: 2, x2: 30, y2: 40 })", {"LINE 1 2 to 30 40 rgba 0 0 0 255 blend 1"}},
        {"$fwx.draw_line({ x: 10, y: 10, w: 0, h: 5 })", {"LINE 10 10 to 10 14 rgba 0 0 0 255 blend 1"}},
        {"$fwx.draw_line({ x: 10, y: 10, w: 4, h: 0, blendmode_enum: 3 })",
         {"LINE 10 10 to 13 10 rgba 0 0 0 255 blend 3"}},
        {"$fwx.draw_line({ x: 10, y: 10 })", {"LINE 10 10 to 10 10 rgba 0 0 0 255 blend 1"}},
        {"$fwx.draw_line(Bag.new(x: 1, y: 1, x2: 2, y2: 2, r: 5))", {"LINE 1 1 to 2 2 rgba 5 0 0 255 blend 1"}},
    });
}

TEST_F(DrawDispatch, SelfDrawingObjectsGetTheDrawObject)
{
    // The class records what it was handed in $got and draws through it. Because it has no
    // position, size or text, the solid on the stream can only come from draw_override, whichever
    // draw method was called.
    ASSERT_EQ(run(R"(
        class Self
          def draw_override(ffi)
            $got = ffi.class
            ffi.draw_solid(1, 1, 1, 1, 0, 0, 0, 255)
          end
        end
        true)"),
              "true");
    expect_written({
        {"$fwx.draw_sprite(Self.new); nil", {"SOLID 1 1 1x1 rgba 0 0 0 255 blend 1 anchor 0 0"}},
        {"$fwx.draw_label(Self.new); nil", {"SOLID 1 1 1x1 rgba 0 0 0 255 blend 1 anchor 0 0"}},
    });
    // The global survives from the table above, since every eval runs in the same VM.
    EXPECT_EQ(run("$got"), "FFI::Draw");
}

TEST_F(DrawDispatch, ConversionFailuresNameTheElement)
{
    // The rescue is in Ruby so that class and message can be checked together. The message is
    // compared in pieces because the inspected object contains an address that differs between
    // runs.
    std::string result = run("begin; $fwx.draw_solid(Object.new); rescue => e; [e.class, e.message]; end");
    EXPECT_NE(result.find("[NoMethodError, \"* ERROR:\\nFailed to convert #<Object"), std::string::npos) << result;
    EXPECT_NE(result.find("for rendering (solid)."), std::string::npos) << result;
    // The original exception class is kept while the message gains the element kind: a font that
    // is no string stays a TypeError but names the label.
    result = run("begin; $fwx.draw_label({ x: 0, y: 0, text: 't', font: 5 }); rescue => e; [e.class, e.message]; end");
    EXPECT_NE(result.find("[TypeError, "), std::string::npos) << result;
    EXPECT_NE(result.find("(label)"), std::string::npos) << result;
    // FFI::Draw has no natives in three dimensions.
    result = run("begin; $fwx.draw_vr_solid({ x: 0, y: 0, w: 1, h: 1 }); rescue => e; [e.class, e.message]; end");
    EXPECT_NE(result.find("[NoMethodError, \"* ERROR:\\nFailed to convert"), std::string::npos) << result;
    // None of the three failed draws left a partial record behind.
    EXPECT_EQ(decode(stream), std::vector<std::string>{});
}

TEST_F(DrawDispatch, PrimitivesDispatchOnTheirMarker)
{
    // Hashes name their kind under the primitive_marker key. The records are those the direct draw
    // methods write, with the same defaults, so the marker only selects the path.
    expect_written({
        {"$fwx.draw_primitive({ x: 1, y: 1, w: 1, h: 1, primitive_marker: :solid })",
         {"SOLID 1 1 1x1 rgba 0 0 0 255 blend 1 anchor 0 0"}},
        {"$fwx.draw_primitive({ x: 1, y: 1, w: 1, h: 1, primitive_marker: :border })",
         {"BORDER 1 1 1x1 rgba 0 0 0 255 blend 1 anchor 0 0"}},
        {"$fwx.draw_primitive({ x: 1, y: 1, x2: 2, y2: 2, primitive_marker: :line })",
         {"LINE 1 1 to 2 2 rgba 0 0 0 255 blend 1"}},
        {"$fwx.draw_primitive({ x: 1, y: 1, text: 'a', primitive_marker: :label })",
         {"LABEL 1 1 \"a\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px -1 ax 0:0 ay 0:0"}},
    });
}

TEST_F(DrawDispatch, AnUnknownMarkerPausesWithItsMessage)
{
    // A singleton method on $fwx replaces the exception report and stores the exception in
    // $reported for later evals. The same line checks that the game is not paused yet, otherwise
    // the check after the draw would prove nothing.
    ASSERT_EQ(run("def $fwx.pretty_print_exception_and_export!(e); $reported = e; end; $fwx.paused?"), "false");
    // The draw itself gives nil: the exception does not reach the caller but goes to the report,
    // and the game pauses.
    EXPECT_EQ(run("class Tri; def primitive_marker; :triangle; end; def to_s; 'a tri'; end; end; "
                  "$fwx.draw_primitive(Tri.new)"),
              "nil");
    EXPECT_EQ(run("$fwx.paused?"), "true");
    // The result is the inspected Ruby array, so each newline of the message appears as a
    // backslash and an n, written with a doubled backslash in C++. The object enters the text
    // twice, through to_s as "a tri" and through its class name Tri.
    EXPECT_EQ(run("[$reported.class, $reported.message]"),
              "[RuntimeError, \"* ERROR:\\na tri\\n\\nI don't know how to use the above Tri with SDL's FFI. Please\\n"
              "add a method on the object called ~primitive_marker~ that\\nreturns :solid, :sprite, :label, :line, "
              "or :border. If the object\\nis a Hash, please add { primitive_marker: :PRIMITIVE_SYMBOL } to the "
              "Hash.\\n\\n\"]");
    EXPECT_EQ(decode(stream), std::vector<std::string>{});
    // A conversion failure inside the dispatch is reported the same way.
    EXPECT_EQ(run("$reported = nil; $fwx.draw_primitive({ primitive_marker: :label, text: 't', font: 1 }); "
                  "$reported.class"),
              "TypeError");
}

TEST_F(DrawDispatch, AValueOfNoKindPausesWithTheSameMessage)
{
    ASSERT_EQ(run("def $fwx.pretty_print_exception_and_export!(e); $reported = e; end; nil"), "nil");
    // The value is Ruby source, shown is its to_s form in the message and klass its class name.
    // The two differ for :dot, which appears without its colon, and for 'text', which appears
    // without quotes.
    struct Case {
        const char *value;
        const char *shown;
        const char *klass;
    };
    const Case cases[] = {
        {"5", "5", "Integer"},
        {"1.5", "1.5", "Float"},
        {"true", "true", "TrueClass"},
        {":dot", "dot", "Symbol"},
        {"'text'", "text", "String"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The pause and the stored exception outlast a case, so both are cleared first. Otherwise
        // every case after the first could pass on leftovers.
        ASSERT_EQ(run("$fwx.unpause!; $reported = nil; nil"), "nil");
        EXPECT_EQ(run(std::string("$fwx.draw_primitive(") + c.value + ")"), "nil");
        EXPECT_EQ(run("$fwx.paused?"), "true");
        EXPECT_EQ(run("[$reported.class, $reported.message]"),
                  std::string("[RuntimeError, \"* ERROR:\\n") + c.shown + "\\n\\nI don't know how to use the above " +
                      c.klass +
                      " with SDL's FFI. Please\\nadd a method on the object called ~primitive_marker~ that\\n"
                      "returns :solid, :sprite, :label, :line, or :border. If the object\\nis a Hash, please add "
                      "{ primitive_marker: :PRIMITIVE_SYMBOL } to the Hash.\\n\\n\"]");
    }
    EXPECT_EQ(decode(stream), std::vector<std::string>{});
}

TEST_F(DrawDispatch, PixelArraysOfTheirOwnSizeAreUploaded)
{
    // The first array holds 2 x 1 = 2 pixels as its size demands and is uploaded. The second would
    // need 2 x 2 = 4 but has 3, and is skipped without an error.
    EXPECT_EQ(run("pa = $fwx.args.pixel_array(:good); pa.width = 2; pa.height = 1; pa.pixels = [1, 2]; "
                  "pb = $fwx.args.pixel_array(:short); pb.width = 2; pb.height = 2; pb.pixels = [1, 2, 3]; "
                  "$fwx.pixel_arrays"),
              "nil");
    EXPECT_EQ(decode(stream), std::vector<std::string>{"UPLOAD_PIXELS \"good\" 2x1 bytes 8"});
    // A broken pixel array pauses the game instead of raising.
    fresh();
    EXPECT_EQ(run("def $fwx.pretty_print_exception_and_export!(e); $reported = e; end; "
                  "$fwx.args.pixel_array(:bad).pixels = nil; $fwx.pixel_arrays; [$fwx.paused?, $reported.class]"),
              "[true, NoMethodError]");
    // The array from the first half is still registered, so it is written again on this fresh
    // stream even though the broken one fails in the same call.
    EXPECT_EQ(decode(stream), std::vector<std::string>{"UPLOAD_PIXELS \"good\" 2x1 bytes 8"});
}

TEST_F(DrawDispatch, ScreenshotsPackEachQueuedElement)
{
    // With nothing queued the answer is false. It turns true once elements wait in
    // outputs.screenshots, which is checked before draw_screenshots packs them.
    EXPECT_EQ(run("$fwx.take_screenshot"), "false");
    EXPECT_EQ(run("$fwx.args.outputs.screenshots << { path: 'shots/a.png', x: 1, y: 2, w: 30, h: 40, angle: 5, "
                  "r: 10, g: 20, b: 30, a: 0 }; "
                  "$fwx.args.outputs.screenshots << { path: :b, w: 1280, h: 720 }; $fwx.take_screenshot"),
              "true");
    EXPECT_EQ(run("$fwx.draw_screenshots"), "nil");
    // The angle of the queued Hash travels in the tolerance field, here 5. A Symbol path is
    // written as its name, and position and colour left out become 0, including alpha.
    EXPECT_EQ(decode(stream), (std::vector<std::string>{
                                  "SCREENSHOT \"shots/a.png\" 1 2 30 40 tol 5 rgba 10 20 30 0",
                                  "SCREENSHOT \"b\" 0 0 1280 720 tol 0 rgba 0 0 0 0",
                              }));
}

TEST_F(DrawDispatch, CursorAndMouseGrabWrappers)
{
    // These cases form one sequence over the engine's remembered state. The cursor starts shown,
    // so the first show writes nothing; hiding writes once and repeating it writes nothing. Mouse
    // grab works alike: two calls with 1 give one command, and a third in the next case gives
    // none. The float 2.0 is packed as the integer 2.
    expect_written({
        {"$fwx.show_cursor", {}},
        {"$fwx.hide_cursor", {"SHOW_CURSOR 0"}},
        {"$fwx.hide_cursor", {}},
        {"$fwx.cursor_shown?; nil", {}},
        {"$fwx.show_cursor", {"SHOW_CURSOR 1"}},
        {"$fwx.set_mouse_grab(1); $fwx.set_mouse_grab(1); nil", {"SET_MOUSE_GRAB 1"}},
        {"$fwx.set_mouse_grab(1); nil", {}},
        {"$fwx.set_mouse_grab(2.0); nil", {"SET_MOUSE_GRAB 2"}},
        {"$fwx.set_mouse_grab(0); nil", {"SET_MOUSE_GRAB 0"}},
        {"$fwx.set_system_cursor(:hand); nil", {"SET_SYSTEM_CURSOR \"hand\""}},
        {"$fwx.set_cursor('sprites/c.png'); nil", {"SET_CURSOR \"sprites/c.png\" 0 0"}},
        {"$fwx.set_cursor(nil, 3, 4); nil", {"SET_CURSOR <absent> 3 4"}},
        {"$fwx.openurl('https://example.org'); nil", {"OPEN_URL \"https://example.org\""}},
    });
    EXPECT_EQ(run("$fwx.mouse_grab"), "0");
    // While the console shows, the cursor stays shown.
    fresh();
    // The singleton method makes the console report itself visible. Asking to hide the cursor then
    // leaves it shown, and the one command written carries 1, not 0.
    EXPECT_EQ(run("def (c = $fwx.console).visible?; true; end; $fwx.hide_cursor; $fwx.cursor_shown?"), "true");
    EXPECT_EQ(decode(stream), std::vector<std::string>{"SHOW_CURSOR 1"});
}

TEST_F(DrawDispatch, UrlsAndMailLinksOpenThroughTheStream)
{
    // Spaces become %20, and a lone line feed and a CR LF pair both end up as one %0D%0A, so the
    // pair is not doubled. In the address, @ and + stay as they are, while ? and = are escaped.
    expect_written({
        {"$fwx.open_url('https://example.org/a?b=1'); nil", {"OPEN_URL \"https://example.org/a?b=1\""}},
        {"$fwx.mailto(email: 'dev@example.com', subject: 'Crash', body: 'It broke'); nil",
         {"OPEN_URL \"mailto:dev@example.com?subject=Crash&body=It%20broke\""}},
        // No body: the link still ends in an empty body.
        {"$fwx.mailto(email: 'dev@example.com', subject: 'Hi'); nil",
         {"OPEN_URL \"mailto:dev@example.com?subject=Hi&body=\""}},
        // The exception is taken and not used.
        {"$fwx.mailto(email: 'a@b.c', subject: 's', body: 'b', exception: RuntimeError.new('x')); nil",
         {"OPEN_URL \"mailto:a@b.c?subject=s&body=b\""}},
        // What would end a part or start another stays text of its part;
        // line breaks travel as CR LF; bytes beyond ASCII one by one.
        {"$fwx.mailto(email: 'me+games@example.com', subject: 'v1.0 & more?', "
         "body: \"50% done #3\\nline=2\\r\\n\\u00e9\"); nil",
         {"OPEN_URL \"mailto:me+games@example.com?subject=v1.0%20%26%20more%3F&body=50%25%20done%20%233%0D%0Aline%3D2"
          "%0D%0A%C3%A9\""}},
        // An address cannot smuggle in a header of its own.
        {"$fwx.mailto(email: 'a@b.c?bcc=x@y.z', subject: 's'); nil",
         {"OPEN_URL \"mailto:a@b.c%3Fbcc%3Dx@y.z?subject=s&body=\""}},
    });
    // Both names and the mail link go through openurl, so one replacement
    // of it sees every URL.
    EXPECT_EQ(run("$urls = []; def $fwx.openurl(u); $urls << u; nil; end; $fwx.open_url('x:1'); "
                  "$fwx.mailto(email: 'a@b.c', subject: 'z'); $urls"),
              "[\"x:1\", \"mailto:a@b.c?subject=z&body=\"]");
}

TEST_F(DrawDispatch, ResetSimulationsPushTheirEvents)
{
    // The events subsystem must be running for pushed events to be queued and polled. Flushing
    // afterwards removes whatever was already waiting, so only the two simulated events are
    // collected.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(run("$fwx.simulate_render_targets_reset; $fwx.simulate_render_device_reset"), "nil");
    std::vector<Uint32> types;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        types.push_back(e.type);
    }
    // Comparing the whole list checks the order and also that no further event was pushed. The
    // quit below balances the init above, since SDL counts subsystem users.
    EXPECT_EQ(types, (std::vector<Uint32>{SDL_RENDER_TARGETS_RESET, SDL_RENDER_DEVICE_RESET}));
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(DrawDispatch, TextMeasuringArgumentsReachTheNative)
{
    // A stand-in measurer records what it is asked and answers 10 x size.
    ASSERT_EQ(run(R"(
        class Measurer
          def calcstringbox(*args)
            $asked = args
            [10 * args[1], 100.0]
          end
        end
        $fwx.instance_variable_set(:@ffi_misc, Measurer.new)
        true)"),
              "true");
    struct Case {
        const char *call;
        const char *result;
        const char *asked;
    };
    const Case cases[] = {
        {"calcstringbox('hi')", "[0.0, 100.0]", "[\"hi\", 0.0, \"font.ttf\"]"},
        {"calcstringbox('hi', 2)", "[20.0, 100.0]", "[\"hi\", 2.0, \"font.ttf\"]"},
        {"calcstringbox(nil, 1, 'f.ttf')", "[10.0, 100.0]", "[\"\", 1.0, \"f.ttf\"]"},
        {"calcstringbox(7)", "[0.0, 100.0]", "[\"7\", 0.0, \"font.ttf\"]"},
        {"calcstringbox('hi', 1, size_enum: 3)", "[30.0, 100.0]", "[\"hi\", 3.0, \"font.ttf\"]"},
        {"calcstringbox('hi', 1, 'f.ttf', font: 'g.ttf')", "[10.0, 100.0]", "[\"hi\", 1.0, \"g.ttf\"]"},
        // A nil font measures with the engine's font.
        {"calcstringbox('hi', 0, nil)", "[0.0, 100.0]", "[\"hi\", 0.0, \"font.ttf\"]"},
        {"calcstringbox('hi', 0, false)", "[0.0, 100.0]", "[\"hi\", 0.0, \"font.ttf\"]"},
        // A pixel size is measured at ten times itself and scaled back.
        {"calcstringbox('hi', size_px: 30)", "[139.0, 10.0]", "[\"hi\", 139.0, \"font.ttf\"]"},
        {"calcstringbox('hi', 5, size_px: 11, size_enum: 2)", "[44.0, 10.0]", "[\"hi\", 44.0, \"font.ttf\"]"},
        {"calcstringbox_h('hi', 2)", "{:w=>20.0, :h=>100.0}", "[\"hi\", 2.0, \"font.ttf\"]"},
        {"calcstringbox_h('hi', 0, 'f.ttf', size_px: 30)", "{:w=>139.0, :h=>10.0}", "[\"hi\", 139.0, \"f.ttf\"]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(std::string("$fwx.") + c.call), c.result) << c.call;
        EXPECT_EQ(run("$asked"), c.asked) << c.call;
    }
    EXPECT_EQ(run("$fwx.text_font"), "nil");
}

TEST_F(DrawDispatch, GetPixelsOfAMissingFileGivesNils)
{
    EXPECT_EQ(run("$fwx.get_pixels('sprites/missing.png')"), "{:pixels=>nil, :w=>nil, :h=>nil}");
    // The fixture images are mounted under "sprites", so the path resolves inside the virtual file
    // system. The 4 x 4 image gives 16 entries, one for each pixel.
    ASSERT_NE(PHYSFS_mount(FWH_TEST_FIXTURES_DIR "/images", "sprites", 1), 0);
    EXPECT_EQ(run("p = $fwx.get_pixels('sprites/texels4x4.png'); [p[:w], p[:h], p[:pixels].length]"), "[4, 4, 16]");
}

// Measuring through the real font: a pixel size and its enumeration.
class DrawDispatchMeasure : public RenderFixture {
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        // The VM may only boot on a render fixture that came up completely, so a fatal failure in
        // the base stops here.
        ASSERT_FALSE(HasFatalFailure());
        boot_vm();
    }
};

TEST_F(DrawDispatchMeasure, BySizeEnumerationAndByPixelSize)
{
    ASSERT_NE(rc->default_font, nullptr);
    // Size enumeration 2 corresponds to 22 + 2 * 2 = 26 pixels, and 0 to 22. Rounding to three
    // decimals keeps float noise out of the string comparison.
    EXPECT_EQ(vm->eval("$fwx.calcstringbox('hello', 2).map { |v| v.round(3) }"), font_box("hello", 26));
    EXPECT_EQ(vm->eval("$fwx.calcstringbox('hello', size_px: 30).map { |v| v.round(3) }"),
              font_box("hello", 300, 10));
    EXPECT_EQ(vm->eval("$fwx.calcstringbox('hello', 0, nil).map { |v| v.round(3) }"), font_box("hello", 22));
    // Guards the comparisons above: they would also hold if both sides measured nothing and
    // returned zeros.
    EXPECT_NE(vm->eval("$fwx.calcstringbox('hello', 2)"), "[0.0, 0.0]");
}
