// FFI::Draw natives called from Ruby in a booted VM, with the scene stream
// they wrote decoded by the shared readers: every primitive record with its
// defaults, conversions and alpha rule, the HD variant of sprite paths;
// every scene command with its defaults and conversions, the scale-quality refusal, the screenshot's
// operand order, pixel uploads that do not match their size, accessibility
// records, the grid-change record, the reset events, and nothing written
// without a current stream.

#include "support/game_dir_test.h"
#include "support/render_view_test.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "bridge/ffi_draw.h"
#include "scene/pack_outputs.h"
#include "render/render_context.h"
#include "scene/draw_pass.h"
#include "scene/hd_texture_atlas.h"
#include "scene/renderstream.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One call and what it should leave in the stream. PrimitiveArgumentErrors and
// BadArgumentsRaiseAndPackNothing fill written differently: its first entry is the call's result
// or error text, and the decoded lines, if there are any, come after it.
struct CommandCase {
    std::string code;
    // The commands written, one line each; empty when nothing is.
    std::vector<std::string> written;
};

// Each test runs Ruby through draw(), then rewinds the same stream and decodes it to text with
// records() or commands(), so one string comparison covers all the printed fields of a record. The
// natives write to current_renderstream while the decoders read stream, so a test can set the
// first to null and still inspect the second. A test that does so puts the pointer back before it
// ends.
class FfiDraw : public DrawStreamTest {
protected:
    // Runs `code` with the draw object as `d`; its inspect (or the error).
    std::string draw(const std::string &code)
    {
        // The local d is assigned again on every call, so each snippet can rely on it. When a
        // snippet joins several calls with semicolons, only the value of the last one comes back,
        // but an error raised by an earlier one takes its place.
        return vm->eval("d = $fwx.ffi_draw\n" + code);
    }

    // Every command written since the header, each as one line of text.
    std::vector<std::string> commands()
    {
        // The visitor is handed the output vector and may add as many lines as it likes; here it
        // adds exactly one per command, so the number of lines is also the number of commands.
        return command_lines(
            [](const renderstream_command &c, std::vector<std::string> &out) { out.push_back(describe(c)); });
    }

    // Every primitive record written since the header, one line each.
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        threadstream_rewind(stream);
        // The header has to be read before the first record's kind. An unreadable header gives a
        // marker line and not an empty list, because an empty list is just what the tests for
        // "nothing written" expect.
        if (!renderstream_read_header(stream)) {
            out.push_back("<no header>");
            return out;
        }
        // The loop needs no record count: it runs until the read position reaches the written
        // length, or until a read marks the stream as failed.
        while (!stream->failed && stream->read_offset < stream->write_length) {
            // The kind is consumed here, so each draw_pass_read_ function starts at the first
            // field after it. Reading the kind twice, or not at all, would shift all the fields
            // that follow.
            int32_t kind = threadstream_unpack_int(stream);
            bool ok = true;
            std::string line;
            switch (kind) {
            // Solids and borders share one record layout and one reader, so the kind is the only
            // thing that tells them apart in the text.
            case DRAW_KIND_SOLID:
            case DRAW_KIND_BORDER: {
                draw_rect_record r;
                ok = draw_pass_read_rect(stream, &r);
                line = std::string(kind == DRAW_KIND_SOLID ? "SOLID " : "BORDER ") + num(r.x) + " " + num(r.y) +
                       " z" + num(r.z) + " " + num(r.w) + "x" + num(r.h) + " rgba " + rgba(r.r, r.g, r.b, r.a) +
                       " blend " + std::to_string(r.blendmode) + " anchor " + num(r.anchor_x) + " " +
                       num(r.anchor_y);
                break;
            }
            case DRAW_KIND_LINE: {
                draw_line_record r;
                ok = draw_pass_read_line(stream, &r);
                line = "LINE " + num(r.x) + " " + num(r.y) + " z" + num(r.z) + " to " + num(r.x2) + " " +
                       num(r.y2) + " rgba " + rgba(r.r, r.g, r.b, r.a) + " blend " + std::to_string(r.blendmode);
                break;
            }
            case DRAW_KIND_LABEL: {
                draw_label_record r;
                ok = draw_pass_read_label(stream, &r);
                // Each anchor prints as its given flag, a colon and its value. That keeps an
                // anchor passed as 0 (1:0) distinct from one left out (0:0), which the value alone
                // could not show.
                line = "LABEL " + num(r.x) + " " + num(r.y) + " z" + num(r.z) + " " + text(r.text) + " font " +
                       text(r.font) + " size " + num(r.size_enum) + " align " + std::to_string(r.alignment_enum) +
                       " rgba " + rgba(r.r, r.g, r.b, r.a) + " valign " + std::to_string(r.vertical_alignment_enum) +
                       " blend " + std::to_string(r.blendmode) + " px " + num(r.size_px) + " ax " +
                       std::to_string(r.anchor_x_given) + ":" + num(r.anchor_x) + " ay " +
                       std::to_string(r.anchor_y_given) + ":" + num(r.anchor_y);
                break;
            }
            case DRAW_KIND_SPRITE: {
                draw_sprite_record r;
                ok = draw_pass_read_sprite(stream, &r);
                // The two reserved fields and the two flips are printed without a space between
                // them: "flip 10" means flipped horizontally and not vertically. "be" is
                // blendmode_enum and "raw" is blendmode, two separate fields of the record.
                line = "SPRITE " + text(r.path) + " " + num(r.x) + " " + num(r.y) + " z" + num(r.z) + " " +
                       num(r.w) + "x" + num(r.h) + " res " + std::to_string(r.reserved0) +
                       std::to_string(r.reserved1) + " angle " + num(r.angle) + " rgba " +
                       rgba(r.r, r.g, r.b, r.a) + " tile " + num(r.tile_x) + " " + num(r.tile_y) + " " +
                       num(r.tile_w) + " " + num(r.tile_h) + " src " + num(r.source_x) + " " + num(r.source_y) +
                       " " + num(r.source_w) + " " + num(r.source_h) + " flip " +
                       std::to_string(r.flip_horizontally) + std::to_string(r.flip_vertically) + " aa " +
                       num(r.angle_anchor_x) + " " + num(r.angle_anchor_y) + " be " +
                       std::to_string(r.blendmode_enum) + " scale " + std::to_string(r.scale_enum) + " anchor " +
                       num(r.anchor_x) + " " + num(r.anchor_y) + " sq " + std::to_string(r.scale_quality) +
                       " raw " + std::to_string(r.blendmode);
                break;
            }
            case DRAW_KIND_TRIANGLE: {
                draw_triangle_record r;
                ok = draw_pass_read_triangle(stream, &r);
                // The colour after "rgba" belongs to the first corner; "c2" and "c3" are the
                // colours of the second and third.
                line = "TRIANGLE " + num(r.x) + "," + num(r.y) + "," + num(r.z) + " " + num(r.x2) + "," +
                       num(r.y2) + "," + num(r.z2) + " " + num(r.x3) + "," + num(r.y3) + "," + num(r.z3) +
                       " rgba " + rgba(r.r, r.g, r.b, r.a) + " " + text(r.path) + " src " + num(r.source_x) + "," +
                       num(r.source_y) + " " + num(r.source_x2) + "," + num(r.source_y2) + " " +
                       num(r.source_x3) + "," + num(r.source_y3) + " be " + std::to_string(r.blendmode_enum) +
                       " scale " + std::to_string(r.scale_enum) + " c2 " + rgba(r.r2, r.g2, r.b2, r.a2) + " c3 " +
                       rgba(r.r3, r.g3, r.b3, r.a3);
                break;
            }
            default:
                // Without a known kind there is no way to tell how long the record is, so decoding
                // cannot resume after it. The lines gathered so far are returned with the marker
                // at the end, which makes the comparison fail at the right place.
                out.push_back("<kind " + std::to_string(kind) + ">");
                return out;
            }
            // A record its reader refuses is still listed, wrapped in a marker, so a truncated
            // write can neither match an expected line nor drop out of the count.
            out.push_back(ok ? line : "<cut " + line + ">");
        }
        return out;
    }

    // Channels print as signed integers without clamping, so values outside 0 to 255, such as the
    // 257 and -5 of the solid cases, stay visible in the comparison.
    static std::string rgba(int32_t r, int32_t g, int32_t b, int32_t a)
    {
        return std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(a);
    }

    // Each case on a fresh stream: the call gives `result` and writes
    // exactly the records listed.
    void expect_records(const std::vector<CommandCase> &cases, const char *result = "nil")
    {
        for (const CommandCase &c : cases) {
            // Without a fresh stream the records of the previous case would be decoded again in
            // front of this one's. The checks below are EXPECTs labelled with the Ruby source, so
            // one bad case is named and the rest still run.
            clear();
            EXPECT_EQ(draw(c.code), result) << c.code;
            EXPECT_EQ(records(), c.written) << c.code;
        }
    }

    // Forgets what was written (the header stays).
    void clear() { fresh(); }

    // Null bytes mean the text was not given, which is different from an empty string: the first
    // prints <absent>, the second a pair of quotes. The string is built from the stored length, so
    // no terminator is needed.
    static std::string text(const renderstream_text &t)
    {
        return t.bytes ? "\"" + std::string(t.bytes, t.length) + "\"" : std::string("<absent>");
    }

    // %g drops trailing zeros, so 640.0 prints as 640 and 0.5 as 0.5, which keeps the expected
    // lines short. It shows six significant digits; values that differ only beyond those print
    // alike.
    static std::string num(float f)
    {
        char buf[64];
        SDL_snprintf(buf, sizeof buf, "%g", (double)f);
        return buf;
    }

    // The opcode decides which operand fields of the command are read. An opcode that gains
    // operands needs its own case here; otherwise it falls to the default, which prints the bare
    // name, and its operands go unchecked.
    static std::string describe(const renderstream_command &c)
    {
        std::string s = renderstream_opcode_name(c.opcode);
        // sizeof counts the terminating zero, hence the minus one: the literal takes 14 bytes and
        // 13 characters are cut. Every opcode name must be at least that long, since substr throws
        // when the start lies past the end.
        s = s.substr(sizeof "RENDERSTREAM_" - 1);
        switch (c.opcode) {
        case RENDERSTREAM_SCREENSHOT:
            return s + " " + text(c.screenshot.path) + " " + num(c.screenshot.x) + " " + num(c.screenshot.y) + " " +
                   num(c.screenshot.w) + " " + num(c.screenshot.h) + " tol " +
                   std::to_string(c.screenshot.tolerance) + " rgba " + std::to_string(c.screenshot.r) + " " +
                   std::to_string(c.screenshot.g) + " " + std::to_string(c.screenshot.b) + " " +
                   std::to_string(c.screenshot.a);
        case RENDERSTREAM_SET_GRID:
            return s + " " + num(c.set_grid.origin_x) + " " + num(c.set_grid.origin_y) + " " +
                   std::to_string(c.set_grid.unused);
        case RENDERSTREAM_UNLOAD_TEXTURE:
        case RENDERSTREAM_OPEN_URL:
        case RENDERSTREAM_SET_SYSTEM_CURSOR:
        case RENDERSTREAM_SET_WINDOW_TITLE:
            return s + " " + text(c.text);
        case RENDERSTREAM_SHOW_CURSOR:
        case RENDERSTREAM_SET_FULLSCREEN:
        case RENDERSTREAM_SET_MOUSE_GRAB:
        case RENDERSTREAM_SET_SCALE_QUALITY:
        case RENDERSTREAM_SET_HD_MAX_SCALE:
            return s + " " + std::to_string(c.value);
        case RENDERSTREAM_SET_WINDOW_SCALE:
            return s + " " + num(c.window_scale.scale) + " " + std::to_string(c.window_scale.aspect_w) + " " +
                   std::to_string(c.window_scale.aspect_h);
        case RENDERSTREAM_UPLOAD_PIXELS: {
            s += " " + text(c.upload.name) + " " + std::to_string(c.upload.w) + "x" + std::to_string(c.upload.h);
            char buf[16];
            // The bound i + 4 <= length takes whole words only, so it never reads past the buffer,
            // and an empty upload prints no words. memcpy is used because the bytes may not be
            // aligned for a 32-bit read.
            for (uint32_t i = 0; i + 4 <= c.upload.pixels_length; i += 4) {
                uint32_t word;
                memcpy(&word, c.upload.pixels + i, 4);
                SDL_snprintf(buf, sizeof buf, " %08X", word);
                s += buf;
            }
            return s;
        }
        case RENDERSTREAM_SET_CURSOR:
            return s + " " + text(c.cursor.path) + " " + std::to_string(c.cursor.hot_x) + " " +
                   std::to_string(c.cursor.hot_y);
        case RENDERSTREAM_SET_WINDOW_SIZE:
        case RENDERSTREAM_SET_WINDOW_POSITION:
            return s + " " + std::to_string(c.pair.first) + " " + std::to_string(c.pair.second);
        // The count stands in for the whole list here. The elements themselves are read field by
        // field in AccessibilityElementsPackInListOrder.
        case RENDERSTREAM_A11Y_ELEMENTS:
            return s + " " + std::to_string(c.a11y_count);
        default:
            return s;
        }
    }

    // Each case on a fresh stream: the call gives nil and writes exactly
    // the commands listed.
    void expect_commands(const std::vector<CommandCase> &cases)
    {
        for (const CommandCase &c : cases) {
            clear();
            // The result must be nil for every case, so a call that raises cannot be listed here.
            // Such calls go through the tests that put the result first in the expected list.
            EXPECT_EQ(draw(c.code), "nil") << c.code;
            EXPECT_EQ(commands(), c.written) << c.code;
        }
    }

};

} // namespace

// Numbers are cut toward zero and never clamped: alpha 128.9 packs 128 and blue 300.7 packs 300. A
// large Integer keeps its low 32 bits, so 4294967553, which is 2**32 + 257, packs 257. Positions,
// sizes and colours that are nil or not numbers become 0, while a nil alpha becomes 255. A nil
// blend becomes 1, but an explicit 0 stays 0.
TEST_F(FfiDraw, SolidsAndBordersPackTheirDefaultsAndConversions)
{
    const std::vector<CommandCase> cases = {
        {"d.draw_solid(1, 2, 3, 4, 255, 0, 0, nil)", {"SOLID 1 2 z0 3x4 rgba 255 0 0 255 blend 1 anchor 0 0"}},
        {"d.draw_solid(nil, 'x', 3.5, :w, nil, nil, nil, 128.9)",
         {"SOLID 0 0 z0 3.5x0 rgba 0 0 0 128 blend 1 anchor 0 0"}},
        {"d.draw_solid(0, 0, 1, 1, 4294967553, -5, 300.7, 255)",
         {"SOLID 0 0 z0 1x1 rgba 257 -5 300 255 blend 1 anchor 0 0"}},
        {"d.draw_solid_2(0, 0, 1, 1, 0, 0, 0, 255, 3)", {"SOLID 0 0 z0 1x1 rgba 0 0 0 255 blend 3 anchor 0 0"}},
        {"d.draw_solid_2(0, 0, 1, 1, 0, 0, 0, 255, nil)", {"SOLID 0 0 z0 1x1 rgba 0 0 0 255 blend 1 anchor 0 0"}},
        {"d.draw_solid_3(0, 0, 1, 1, 0, 0, 0, 255, 0, 0.5, 1)",
         {"SOLID 0 0 z0 1x1 rgba 0 0 0 255 blend 0 anchor 0.5 1"}},
        {"d.draw_solid_3(0, 0, 1, 1, 0, 0, 0, 255, nil, nil, nil)",
         {"SOLID 0 0 z0 1x1 rgba 0 0 0 255 blend 1 anchor 0 0"}},
        {"d.draw_border(5, 6, 7, 8, 1, 2, 3, nil)", {"BORDER 5 6 z0 7x8 rgba 1 2 3 255 blend 1 anchor 0 0"}},
        {"d.draw_border_2(5, 6, 7, 8, 1, 2, 3, 4, 2)", {"BORDER 5 6 z0 7x8 rgba 1 2 3 4 blend 2 anchor 0 0"}},
        {"d.draw_border_3(5, 6, 7, 8, 1, 2, 3, 4, nil, 1, 0.25)",
         {"BORDER 5 6 z0 7x8 rgba 1 2 3 4 blend 1 anchor 1 0.25"}},
    };
    expect_records(cases);
}

TEST_F(FfiDraw, AlphaZeroFalseTrueOrNotANumberPacksNothing)
{
    // The test for zero comes after the conversion to an integer: 0.4 and -0.9 both truncate to 0,
    // and booleans, Strings, Symbols and Arrays count as 0 as well. nil is left out of the list on
    // purpose, as it means the default of 255 and does draw.
    const char *const alphas[] = {"0", "0.4", "-0.9", "false", "true", "'x'", ":a", "[]"};
    // Each entry is used as a format string with exactly one %s, placed at the alpha argument. A
    // literal percent sign in a new entry would have to be doubled.
    const char *const calls[] = {
        "d.draw_solid(0, 0, 1, 1, 9, 9, 9, %s)",
        "d.draw_solid_3(0, 0, 1, 1, 9, 9, 9, %s, 1, 0, 0)",
        "d.draw_border_2(0, 0, 1, 1, 9, 9, 9, %s, 1)",
        "d.draw_sprite_2(0, 0, 1, 1, 'a.png', 0, %s)",
        "d.draw_sprite_6(0, 0, 1, 1, 'a.png', 0, %s, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
        "nil, nil, nil, nil, nil, nil)",
        "d.draw_label(0, 0, 't', 0, 0, 0, 0, 0, %s, nil)",
        "d.draw_label_5(0, 0, 't', 0, 0, 0, 0, 0, %s, nil, 2, 1, 20, 0, 0)",
        "d.draw_line(0, 0, 1, 1, 0, 0, 0, %s)",
        "d.draw_triangle(0, 0, 1, 0, 0, 1, 0, 0, 0, %s, nil, 0, 0, 0, 0, 0, 0, 1)",
        "d.draw_triangle_2(0, 0, 1, 0, 0, 1, 0, 0, 0, %s, nil, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 255, 1, 1, 1, 255)",
    };
    for (const char *call : calls) {
        for (const char *alpha : alphas) {
            char code[512];
            SDL_snprintf(code, sizeof code, call, alpha);
            clear();
            EXPECT_EQ(draw(code), "nil") << code;
            EXPECT_EQ(records(), std::vector<std::string>{}) << code;
        }
        // The same call with a visible alpha packs one record.
        char code[512];
        // This is the control for the loop above. It shows that the call is otherwise valid and
        // reaches the stream, so the empty results come from the alpha and not from some other
        // argument.
        SDL_snprintf(code, sizeof code, call, "1");
        clear();
        EXPECT_EQ(draw(code), "nil") << code;
        EXPECT_EQ(records().size(), 1u) << code;
    }
}

// The shorter forms leave out trailing arguments, and what is left out or nil gets the same
// default: angle anchors of 0.5, tile and source sizes of -1, scale 100. Alpha comes before the
// colour in Ruby, so "200, 10, 20, 30" packs as rgba 10 20 30 200. Flips go by truthiness, which
// is why :x sets one. draw_sprite_2 takes a Symbol or nil as its path, giving "sym_path" and
// "pixel", where plain draw_sprite raises for both.
TEST_F(FfiDraw, SpritesPackTheirDefaultsInStreamOrder)
{
    const std::vector<CommandCase> cases = {
        {"d.draw_sprite(1, 2, 3, 4, 'sprites/a.png')",
         {"SPRITE \"sprites/a.png\" 1 2 z0 3x4 res 00 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 00 aa 0.5 0.5 be 1 scale 100 anchor 0 0 sq 0 raw -1"}},
        {"d.draw_sprite_2(1, 2, 3, 4, :sym_path, 45.5, nil)",
         {"SPRITE \"sym_path\" 1 2 z0 3x4 res 00 angle 45.5 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 00 aa 0.5 0.5 be 1 scale 100 anchor 0 0 sq 0 raw -1"}},
        {"d.draw_sprite_2(1, 2, 3, 4, nil, nil, 7)",
         {"SPRITE \"pixel\" 1 2 z0 3x4 res 00 angle 0 rgba 255 255 255 7 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 00 aa 0.5 0.5 be 1 scale 100 anchor 0 0 sq 0 raw -1"}},
        // Ruby order: tiles, flips, angle anchors, source; the record puts
        // the source before the flips and the angle anchors.
        {"d.draw_sprite_3(1, 2, 3, 4, 'b.png', 90, 200, 10, 20, 30, 5, 6, 7, 8, true, false, 0, 1, 11, 12, 13, 14)",
         {"SPRITE \"b.png\" 1 2 z0 3x4 res 00 angle 90 rgba 10 20 30 200 tile 5 6 7 8 src 11 12 13 14 "
          "flip 10 aa 0 1 be 1 scale 100 anchor 0 0 sq 0 raw -1"}},
        {"d.draw_sprite_4(0, 0, 1, 1, 'c.png', nil, nil, nil, nil, nil, nil, nil, nil, nil, :x, nil, nil, nil, nil, "
         "nil, nil, nil, 2)",
         {"SPRITE \"c.png\" 0 0 z0 1x1 res 00 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 10 aa 0.5 0.5 be 2 scale 100 anchor 0 0 sq 0 raw -1"}},
        {"d.draw_sprite_5(0, 0, 1, 1, 'c.png', nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
         "nil, nil, nil, nil, 0.5, 1)",
         {"SPRITE \"c.png\" 0 0 z0 1x1 res 00 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 00 aa 0.5 0.5 be 1 scale 100 anchor 0.5 1 sq 0 raw -1"}},
        {"d.draw_sprite_6(0, 0, 1, 1, 'c.png', nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, "
         "nil, nil, nil, nil, nil, nil, 2)",
         {"SPRITE \"c.png\" 0 0 z0 1x1 res 00 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 00 aa 0.5 0.5 be 1 scale 100 anchor 0 0 sq 2 raw -1"}},
    };
    expect_records(cases);
}

// draw_sprite has no argument for scale quality, so the packed value can only come from the game's
// setting. The other sprite tests expect "sq 0" and so depend on the setting being 0.
TEST_F(FfiDraw, SpriteScaleQualityDefaultsToTheGamesMetadata)
{
    ASSERT_EQ(cvar_set_forced("game_metadata.scale_quality", "1"), 1);
    clear();
    EXPECT_EQ(draw("d.draw_sprite(0, 0, 1, 1, 'a.png')"), "nil");
    std::vector<std::string> got = records();
    // This is an ASSERT because the next line indexes got[0], which would be out of bounds if
    // nothing had been packed.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(" sq 1 raw -1"), std::string::npos) << got[0];
    // The setting is not part of the stream, so clear() does not undo it. It goes back to 0 for
    // the tests that expect that default.
    ASSERT_EQ(cvar_set_forced("game_metadata.scale_quality", "0"), 1);
}

TEST_F(FfiDraw, SpritePathsTakeTheirHdVariantForTheCurrentScale)
{
    // paths[i] and enums[i] describe the same slot and must stay in step. Slots without a file of
    // their own repeat a lower one: the 125 file fills three slots and the 200 file three more.
    // The numbers beside the names are their lengths in bytes, 5 and 9.
    const renderstream_text paths[8] = {{"a.png", 5},     {"a@125.png", 9}, {"a@125.png", 9}, {"a@125.png", 9},
                                        {"a@200.png", 9}, {"a@200.png", 9}, {"a@200.png", 9}, {"a@400.png", 9}};
    const int32_t enums[8] = {100, 125, 125, 125, 200, 200, 200, 400};
    ASSERT_TRUE(hd_texture_atlas_insert("a.png", 5, paths, enums));
    render_context rc;
    SDL_zero(rc);
    ScopedRenderView view;
    view.scale_percent(250);
    // The natives look at this context from here on, and it lives on the stack. The matching call
    // with nullptr at the end of the test must therefore run before rc goes out of scope.
    ffi_init_draw(vm->mrb(), &rc);

    clear();
    EXPECT_EQ(draw("d.draw_sprite(0, 0, 1, 1, 'a.png'); d.draw_sprite(0, 0, 1, 1, 'b.png')"), "nil");
    EXPECT_EQ(draw("d.draw_triangle(0, 0, 1, 0, 0, 1, nil, nil, nil, nil, 'a.png', 0, 0, 0, 0, 0, 0, nil)"), "nil");
    std::vector<std::string> got = records();
    ASSERT_EQ(got.size(), 3u);
    // The prefix lengths count the word SPRITE, a space and the opening quote, 8 characters, plus
    // the path: 8 + 9 = 17 here, and 8 + 5 = 13 for b.png.
    EXPECT_EQ(got[0].substr(0, 17), "SPRITE \"a@200.png");
    EXPECT_NE(got[0].find(" scale 200 "), std::string::npos) << got[0];
    EXPECT_EQ(got[1].substr(0, 13), "SPRITE \"b.png");
    EXPECT_NE(got[1].find(" scale 100 "), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("\"a@200.png\""), std::string::npos) << got[2];
    EXPECT_NE(got[2].find(" scale 200 "), std::string::npos) << got[2];

    // A percent that is not one of the eight keeps the sprite's own path.
    view.scale_percent(110);
    clear();
    EXPECT_EQ(draw("d.draw_sprite(0, 0, 1, 1, 'a.png')"), "nil");
    got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 13), "SPRITE \"a.png");

    // Detaches the context before rc is destroyed. The atlas is emptied next, because an entry
    // left behind would go on changing the path of every later sprite named a.png.
    ffi_init_draw(vm->mrb(), nullptr);
    hd_texture_atlas_clear();
}

// An explicit 0 and a nil are different things here: vertical alignment 0 is kept, while nil
// becomes 2. Size stays a fraction (2.5) but alignment is an integer, so 1.9 packs 1. A pixel size
// that is not passed packs -1. An anchor that is not nil counts as given even when it is no
// number, so 'x' gives flag 1 with value 0.
TEST_F(FfiDraw, LabelsPackTheirDefaultsAndAnchorFlags)
{
    const std::vector<CommandCase> cases = {
        {"d.draw_label(10, 20, 'hi', nil, nil, nil, nil, nil, nil, nil)",
         {"LABEL 10 20 z0 \"hi\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px -1 ax 0:0 ay 0:0"}},
        {"d.draw_label(10, 20, '', 2.5, 1.9, 1, 2, 3, 4, 'fonts/x.ttf')",
         {"LABEL 10 20 z0 \"\" font \"fonts/x.ttf\" size 2.5 align 1 rgba 1 2 3 4 valign 2 blend 1 px -1 ax 0:0 "
          "ay 0:0"}},
        {"d.draw_label_2(0, 0, 't', 0, 0, 0, 0, 0, nil, nil, 0)",
         {"LABEL 0 0 z0 \"t\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 0 blend 1 px -1 ax 0:0 ay 0:0"}},
        {"d.draw_label_3(0, 0, 't', 0, 0, 0, 0, 0, nil, nil, nil, 2)",
         {"LABEL 0 0 z0 \"t\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 2 px -1 ax 0:0 ay 0:0"}},
        {"d.draw_label_4(0, 0, 't', 0, 0, 0, 0, 0, nil, nil, nil, nil, 30)",
         {"LABEL 0 0 z0 \"t\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px 30 ax 0:0 ay 0:0"}},
        // An anchor of 0 is given (flag 1); a nil one is not.
        {"d.draw_label_5(0, 0, 't', 0, 0, 0, 0, 0, nil, nil, nil, nil, nil, 0, nil)",
         {"LABEL 0 0 z0 \"t\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px -1 ax 1:0 ay 0:0"}},
        {"d.draw_label_5(0, 0, 't', 0, 0, 0, 0, 0, nil, nil, nil, nil, nil, 'x', 0.5)",
         {"LABEL 0 0 z0 \"t\" font <absent> size 0 align 0 rgba 0 0 0 255 valign 2 blend 1 px -1 ax 1:0 ay 1:0.5"}},
    };
    expect_records(cases);
}

// The two ends are not treated alike when nil. A nil y2 throws away x2 as well, so (1, 2, 30, nil)
// ends at 1 2 and the 30 is lost. A nil x2 with a real y2 is simply converted to 0, so (1, 2, nil,
// 5) ends at 0 5.
TEST_F(FfiDraw, LinesPackBothEnds)
{
    const std::vector<CommandCase> cases = {
        {"d.draw_line(1, 2, 30, 40, nil, nil, nil, nil)", {"LINE 1 2 z0 to 30 40 rgba 0 0 0 255 blend 1"}},
        {"d.draw_line(1, 2, 30, 40, 9, 8, 7, 6)", {"LINE 1 2 z0 to 30 40 rgba 9 8 7 6 blend 1"}},
        // Without y2 the line has no size to end at: it ends where it starts.
        {"d.draw_line(1, 2, 30, nil, 0, 0, 0, 255)", {"LINE 1 2 z0 to 1 2 rgba 0 0 0 255 blend 1"}},
        {"d.draw_line(1, 2, nil, 5, 0, 0, 0, 255)", {"LINE 1 2 z0 to 0 5 rgba 0 0 0 255 blend 1"}},
        {"d.draw_line_2(1, 2, 3, 4, 0, 0, 0, 255, 2)", {"LINE 1 2 z0 to 3 4 rgba 0 0 0 255 blend 2"}},
        {"d.draw_line_2(1, 2, 3, 4, 0, 0, 0, 255, nil)", {"LINE 1 2 z0 to 3 4 rgba 0 0 0 255 blend 1"}},
    };
    expect_records(cases);
}

// The default for a nil channel depends on the path: 0 without one, 255 with one, but alpha is 255
// either way. Corners are filled in sequence: 1 2 3 4 followed by (50, nil, nil, 0) gives 50 2 3
// 0, and (nil, 60, nil, nil) then gives 50 60 3 0, built on the second corner and not the first. A
// later corner may have alpha 0 and the triangle is still packed; the first corner's alpha is the
// one that can suppress it.
TEST_F(FfiDraw, TrianglesColourEachCorner)
{
    const std::vector<CommandCase> cases = {
        // Without a path: "pixel" and black; with one: white.
        {"d.draw_triangle(0, 0, 10, 0, 0, 10, nil, nil, nil, nil, nil, 0, 0, 0, 0, 0, 0, nil)",
         {"TRIANGLE 0,0,0 10,0,0 0,10,0 rgba 0 0 0 255 \"pixel\" src 0,0 0,0 0,0 be 1 scale 100 c2 0 0 0 255 "
          "c3 0 0 0 255"}},
        {"d.draw_triangle(0, 0, 10, 0, 0, 10, nil, nil, nil, nil, 't.png', 1, 2, 3, 4, 5, 6, 2)",
         {"TRIANGLE 0,0,0 10,0,0 0,10,0 rgba 255 255 255 255 \"t.png\" src 1,2 3,4 5,6 be 2 scale 100 "
          "c2 255 255 255 255 c3 255 255 255 255"}},
        {"d.draw_triangle(0, 0, 10, 0, 0, 10, 200, nil, 5, 100, nil, nil, nil, nil, nil, nil, nil, nil)",
         {"TRIANGLE 0,0,0 10,0,0 0,10,0 rgba 200 0 5 100 \"pixel\" src 0,0 0,0 0,0 be 1 scale 100 "
          "c2 200 0 5 100 c3 200 0 5 100"}},
        // A nil corner colour takes the corner before's.
        {"d.draw_triangle_2(0, 0, 10, 0, 0, 10, 1, 2, 3, 4, nil, 0, 0, 0, 0, 0, 0, 1, "
         "50, nil, nil, 0, nil, 60, nil, nil)",
         {"TRIANGLE 0,0,0 10,0,0 0,10,0 rgba 1 2 3 4 \"pixel\" src 0,0 0,0 0,0 be 1 scale 100 c2 50 2 3 0 "
          "c3 50 60 3 0"}},
        {"d.draw_triangle_2(0, 0, 10, 0, 0, 10, nil, nil, nil, nil, 't.png', 0, 0, 0, 0, 0, 0, 1, "
         "nil, nil, nil, nil, 9, 9, 9, 9)",
         {"TRIANGLE 0,0,0 10,0,0 0,10,0 rgba 255 255 255 255 \"t.png\" src 0,0 0,0 0,0 be 1 scale 100 "
          "c2 255 255 255 255 c3 9 9 9 9"}},
    };
    expect_records(cases);
}

TEST_F(FfiDraw, PrimitiveArgumentErrors)
{
    const std::vector<CommandCase> cases = {
        {"d.draw_solid(1)", {"ArgumentError: wrong number of arguments (given 1, expected 8)"}},
        {"d.draw_solid_3(0, 0, 1, 1, 0, 0, 0, 255)",
         {"ArgumentError: wrong number of arguments (given 8, expected 11)"}},
        {"d.draw_sprite_6(0, 0, 1, 1, 'a')", {"ArgumentError: wrong number of arguments (given 5, expected 26)"}},
        {"d.draw_sprite(0, 0, 1, 1, :a)", {"TypeError: Symbol cannot be converted to String"}},
        {"d.draw_sprite(0, 0, 1, 1, nil)", {"TypeError: nil cannot be converted to String"}},
        {"d.draw_label(0, 0, nil, 0, 0, 0, 0, 0, 255, nil)", {"TypeError: nil cannot be converted to String"}},
        {"d.draw_label(0, 0, 5, 0, 0, 0, 0, 0, 255, nil)", {"TypeError: Integer cannot be converted to String"}},
        {"d.draw_label(0, 0, 't', 0, 0, 0, 0, 0, 255, :font)", {"TypeError: Symbol cannot be converted to String"}},
        {"d.draw_triangle(0, 0, 1, 0, 0, 1, 0, 0, 0, 255, 5, 0, 0, 0, 0, 0, 0, 1)",
         {"TypeError: Integer cannot be converted to String"}},
        {"d.draw_line_2(0, 0, 1, 1, 0, 0, 0, 255)", {"ArgumentError: wrong number of arguments (given 8, expected 9)"}},
    };
    for (const CommandCase &c : cases) {
        clear();
        // The result goes first and the decoded records after it. As every expected list here
        // holds a single entry, a call that raised but had already written something would fail.
        std::vector<std::string> got = {draw(c.code)};
        for (const std::string &line : records()) {
            got.push_back(line);
        }
        EXPECT_EQ(got, c.written) << c.code;
    }
    // The argument checks run outside a tick too.
    current_renderstream = nullptr;
    EXPECT_EQ(draw("d.draw_label(0, 0, nil, 0, 0, 0, 0, 0, 255, nil)"), "TypeError: nil cannot be converted to String");
    // Valid calls without a current stream do not raise; they return nil like any other. The
    // records check at the end of the test confirms that they wrote nothing.
    EXPECT_EQ(draw("d.draw_solid(0, 0, 1, 1, 0, 0, 0, 255); d.draw_sprite(0, 0, 1, 1, 'a'); "
                   "d.draw_label(0, 0, 't', 0, 0, 0, 0, 0, 255, nil); d.draw_line(0, 0, 1, 1, 0, 0, 0, 255); "
                   "d.draw_triangle(0, 0, 1, 0, 0, 1, 0, 0, 0, 255, nil, 0, 0, 0, 0, 0, 0, 1)"),
              "nil");
    current_renderstream = stream;
    // The last case of the loop raised on a fresh stream and left only the header in it, so any
    // record found here would have come from the calls made while there was no current stream.
    EXPECT_EQ(records(), std::vector<std::string>{});
}

// Keys missing from the Hash get the defaults that draw_sprite uses, and the alpha rule holds too:
// a: 0 packs nothing. An argument that is not a Hash, such as an Array or nil, is ignored without
// an error, unlike a bad path given to draw_sprite.
TEST_F(FfiDraw, SpriteHashesGoThroughTheHashReader)
{
    const std::vector<CommandCase> cases = {
        {"d.draw_sprite_hash({ x: 1, y: 2, w: 3, h: 4, path: 'a.png', flip_vertically: true })",
         {"SPRITE \"a.png\" 1 2 z0 3x4 res 00 angle 0 rgba 255 255 255 255 tile 0 0 -1 -1 src 0 0 -1 -1 "
          "flip 01 aa 0.5 0.5 be 1 scale 100 anchor 0 0 sq 0 raw -1"}},
        {"d.draw_sprite_hash({ x: 1, y: 2, w: 3, h: 4, a: 0 })", {}},
        {"d.draw_sprite_hash([1, 2, 3, 4, 'a.png'])", {}},
        {"d.draw_sprite_hash(nil)", {}},
    };
    expect_records(cases);
    clear();
    current_renderstream = nullptr;
    EXPECT_EQ(draw("d.draw_sprite_hash({ x: 1, y: 2, w: 3, h: 4 })"), "nil");
    current_renderstream = stream;
    EXPECT_EQ(records(), std::vector<std::string>{});
}

TEST_F(FfiDraw, DrawPacksAnotherSetOfPassesIntoTheStream)
{
    clear();
    EXPECT_EQ(draw("d.draw; d.draw"), "nil");
    std::vector<std::string> got = commands();
    // Only the first line is certain to be worth comparing, so the test asks for at least one line
    // and then searches the raw words for the second draw.
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0], "DRAW_PASSES");
    threadstream_rewind(stream);
    renderstream_read_header(stream);
    int passes = 0;
    // Each call writes one RENDERSTREAM_DRAW_PASSES; find the two.
    for (uint64_t at = stream->read_offset; at + 4 <= stream->write_length; at += 4) {
        int32_t word;
        memcpy(&word, stream->data + at, 4);
        passes += word == RENDERSTREAM_DRAW_PASSES;
    }
    EXPECT_GE(passes, 2);

    clear();
    current_renderstream = nullptr;
    EXPECT_EQ(draw("d.draw"), "nil");
    current_renderstream = stream;
    EXPECT_EQ(commands(), std::vector<std::string>{});
}

// Switches go by truthiness, so :yes packs 1 and nil packs 0. Where a zero makes no sense it is
// replaced, and the test for zero follows truncation: an aspect of (0, 0.5) becomes 16 and 9, and
// a window size of 0 or nil becomes 1280 by 720. Negative sizes are not replaced, so -600.2 packs
// -600. A window position has no such default, so nil there is plainly 0.
TEST_F(FfiDraw, SceneCommandsPackTheirOperandsWithDefaults)
{
    const std::vector<CommandCase> cases = {
        {"d.unload_sprite('sprites/a.png')", {"UNLOAD_TEXTURE \"sprites/a.png\""}},
        {"d.toggle_cursor(false)", {"SHOW_CURSOR 0"}},
        {"d.toggle_cursor(:yes)", {"SHOW_CURSOR 1"}},
        {"d.toggle_fullscreen(nil)", {"SET_FULLSCREEN 0"}},
        {"d.toggle_fullscreen(true)", {"SET_FULLSCREEN 1"}},
        {"d.set_window_scale(nil)", {"SET_WINDOW_SCALE 1 16 9"}},
        {"d.set_window_scale(2)", {"SET_WINDOW_SCALE 2 16 9"}},
        {"d.set_window_scale(1.5, 4.9, 3)", {"SET_WINDOW_SCALE 1.5 4 3"}},
        {"d.set_window_scale('x', 0, 0.5)", {"SET_WINDOW_SCALE 1 16 9"}},
        {"d.openurl('https://example.org/a?b=1')", {"OPEN_URL \"https://example.org/a?b=1\""}},
        {"d.set_cursor('sprites/c.png', 3, 4)", {"SET_CURSOR \"sprites/c.png\" 3 4"}},
        {"d.set_cursor(nil, 0, 0)", {"SET_CURSOR <absent> 0 0"}},
        {"d.set_system_cursor('hand')", {"SET_SYSTEM_CURSOR \"hand\""}},
        {"d.set_mouse_grab(2)", {"SET_MOUSE_GRAB 2"}},
        {"d.set_window_title('My Game')", {"SET_WINDOW_TITLE \"My Game\""}},
        {"d.set_window_title('')", {"SET_WINDOW_TITLE \"\""}},
        {"d.move_window_to_next_display", {"MOVE_TO_NEXT_DISPLAY"}},
        {"d.maximize_window", {"MAXIMIZE_WINDOW"}},
        {"d.toggle_orientation", {"TOGGLE_ORIENTATION"}},
        {"d.toggle_hd_letterbox", {"TOGGLE_HD_LETTERBOX"}},
        {"d.toggle_orientation_no_resize", {"TOGGLE_ORIENTATION_NO_RESIZE"}},
        {"d.raise_window", {"RAISE_WINDOW"}},
        {"d.set_hd_max_scale(250)", {"SET_HD_MAX_SCALE 250"}},
        {"d.set_hd_max_scale(nil)", {"SET_HD_MAX_SCALE 0"}},
        {"d.set_hd_max_scale(175.9)", {"SET_HD_MAX_SCALE 175"}},
        {"d.set_window_size(0, 0)", {"SET_WINDOW_SIZE 1280 720"}},
        {"d.set_window_size(nil, 'x')", {"SET_WINDOW_SIZE 1280 720"}},
        {"d.set_window_size(800.7, -600.2)", {"SET_WINDOW_SIZE 800 -600"}},
        {"d.set_window_position(10, 20.9)", {"SET_WINDOW_POSITION 10 20"}},
        {"d.set_window_position(nil, -5)", {"SET_WINDOW_POSITION 0 -5"}},
        // An Integer keeps its low 32 bits.
        {"d.set_window_position(4294967297, 0)", {"SET_WINDOW_POSITION 1 0"}},
        {"d.set_grid(0.0, 720.0, -1)", {"SET_GRID 0 720 -1"}},
        {"d.set_grid(640, 360, 7)", {"SET_GRID 640 360 7"}},
        {"d.set_scale_quality(nil)", {"SET_SCALE_QUALITY 0"}},
        {"d.set_scale_quality(2)", {"SET_SCALE_QUALITY 2"}},
        {"d.set_scale_quality(1.7)", {"SET_SCALE_QUALITY 1"}},
    };
    expect_commands(cases);
}

TEST_F(FfiDraw, EveryNativeReturnsNil)
{
    EXPECT_EQ(draw("d.set_window_title('t')"), "nil");
    EXPECT_EQ(draw("d.raise_window"), "nil");
    EXPECT_EQ(draw("d.set_grid(0.0, 0.0, 0)"), "nil");
    // One element for a 1 by 1 image is a matching length, so this takes the path that writes. A
    // mismatch would also return nil, but by skipping the upload.
    EXPECT_EQ(draw("d.upload_pixel_array('p', 1, 1, [1])"), "nil");
}

// Natives differ in how strict they are. set_window_size turns nil into a default, while
// set_mouse_grab and the hot spot of set_cursor raise on it, although set_cursor accepts a nil
// path. Scale quality is truncated before its range check, so -0.5 becomes 0 and is packed.
// 4294967297 would pass as 1 if only its low 32 bits were looked at, and it has to be refused.
TEST_F(FfiDraw, BadArgumentsRaiseAndPackNothing)
{
    const std::vector<CommandCase> cases = {
        {"d.set_scale_quality(3)", {"ArgumentError: Invalid scale quality. Must be 0, 1, or 2."}},
        {"d.set_scale_quality(-1)", {"ArgumentError: Invalid scale quality. Must be 0, 1, or 2."}},
        {"d.set_scale_quality(-0.5)", {"nil", "SET_SCALE_QUALITY 0"}},
        // The whole value is checked, not its low 32 bits.
        {"d.set_scale_quality(4294967297)", {"ArgumentError: Invalid scale quality. Must be 0, 1, or 2."}},
        {"d.set_scale_quality(1e30)", {"ArgumentError: Invalid scale quality. Must be 0, 1, or 2."}},
        {"d.unload_sprite(nil)", {"TypeError: nil cannot be converted to String"}},
        {"d.unload_sprite(:sym)", {"TypeError: Symbol cannot be converted to String"}},
        {"d.set_window_title(1)", {"TypeError: Integer cannot be converted to String"}},
        {"d.set_cursor(5, 0, 0)", {"TypeError: Integer cannot be converted to String"}},
        {"d.set_cursor('c.png', nil, 0)", {"TypeError: nil cannot be converted to Integer"}},
        {"d.set_mouse_grab(nil)", {"TypeError: nil cannot be converted to Integer"}},
        {"d.set_window_size(1)", {"ArgumentError: wrong number of arguments (given 1, expected 2)"}},
        {"d.raise_window(1)", {"ArgumentError: wrong number of arguments (given 1, expected 0)"}},
        {"d.set_grid('a', 0.0, 0)", {"TypeError: String cannot be converted to Float"}},
        {"d.upload_pixel_array('p', 1, 1, nil)", {"TypeError: nil cannot be converted to Array"}},
        {"d.draw_a11ys", {"ArgumentError: wrong number of arguments (given 0, expected 1)"}},
        {"d.draw_a11ys([], [])", {"ArgumentError: wrong number of arguments (given 2, expected 1)"}},
    };
    for (const CommandCase &c : cases) {
        clear();
        std::string result = draw(c.code);
        // With the result in front, one comparison covers both halves of the test: the error text,
        // and that no command follows it. The -0.5 case is the one that expects a second line.
        std::vector<std::string> got = {result};
        for (const std::string &line : commands()) {
            got.push_back(line);
        }
        EXPECT_EQ(got, c.written) << c.code;
    }
}

TEST_F(FfiDraw, ScreenshotPacksTheColourKeyInStreamOrder)
{
    // Ruby gives angle, a, r, g, b; the stream holds tolerance, r, g, b, a.
    // The tile, flip, anchor and source arguments are not packed.
    const std::vector<CommandCase> cases = {
        {"d.draw_screenshot('shots/a.png', 1, 2.5, 640, 360, 12, 40, 10, 20, 30, 1, 2, 3, 4, true, true, 0.1, 0.2, 5, "
         "6, 7, 8)",
         {"SCREENSHOT \"shots/a.png\" 1 2.5 640 360 tol 12 rgba 10 20 30 40"}},
        {"d.draw_screenshot('b.png', "
         "nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil, nil)",
         {"SCREENSHOT \"b.png\" 0 0 0 0 tol 0 rgba 0 0 0 0"}},
        {"d.draw_screenshot('c.png', 0, 0, 1280, 720, 3.9, 255.5, 'r', :g, true, nil, nil, nil, nil, nil, nil, nil, "
         "nil, nil, nil, nil, nil)",
         {"SCREENSHOT \"c.png\" 0 0 1280 720 tol 3 rgba 0 0 0 255"}},
    };
    expect_commands(cases);
    // The path is the one argument that may not be nil, while the numeric ones fall back to 0. All
    // 22 arguments must be passed, even those that are not packed.
    EXPECT_EQ(draw("d.draw_screenshot(nil, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"),
              "TypeError: nil cannot be converted to String");
    EXPECT_EQ(draw("d.draw_screenshot('a.png', 0, 0, 0, 0)"),
              "ArgumentError: wrong number of arguments (given 5, expected 22)");
}

// 0x1FFFFFFFF loses its top bit and -1 is all ones, so both pack as FFFFFFFF; 16.9 truncates to
// 16, printed as 00000010. A 0 by 5 image with an empty Array has matching lengths, zero and zero,
// so the command is still written, without pixels.
TEST_F(FfiDraw, PixelUploadsPackEachElementsLow32Bits)
{
    const std::vector<CommandCase> cases = {
        {"d.upload_pixel_array('pa', 2, 2, [0xFF0000FF, 0xFF00FF00, 0x1FFFFFFFF, -1])",
         {"UPLOAD_PIXELS \"pa\" 2x2 FF0000FF FF00FF00 FFFFFFFF FFFFFFFF"}},
        // A Float truncates; any other element is 0.
        {"d.upload_pixel_array('pb', 3, 1, [16.9, nil, 'x'])", {"UPLOAD_PIXELS \"pb\" 3x1 00000010 00000000 00000000"}},
        {"d.upload_pixel_array('empty', 0, 5, [])", {"UPLOAD_PIXELS \"empty\" 0x5"}},
    };
    expect_commands(cases);
}

TEST_F(FfiDraw, PixelUploadsOfAnotherLengthAreSkipped)
{
    // The sizes are picked so that a careless product would equal the Array's length: -1 x -1 is
    // 1, -2 x 0 is 0, 65536 x 65536 is 2**32, which is 0 in 32 bits, and 4294967296 squared is
    // 2**64, which is 0 in 64 bits. In the last entry 536870912 pixels of 4 bytes make exactly
    // 2**31 bytes.
    const char *const calls[] = {
        // Fewer elements than w x h: never read past the Array.
        "d.upload_pixel_array('short', 2, 2, [1, 2, 3])",
        "d.upload_pixel_array('long', 1, 1, [1, 2])",
        // Negative sizes whose product matches the length.
        "d.upload_pixel_array('neg', -1, -1, [1])",
        "d.upload_pixel_array('neg0', -2, 0, [])",
        // w x h that wraps in 32 or 64 bits.
        "d.upload_pixel_array('wrap32', 65536, 65536, [])",
        "d.upload_pixel_array('wrap64', 4294967296, 4294967296, [])",
        // A buffer of 2**31 bytes or more cannot be framed.
        "d.upload_pixel_array('huge', 536870912, 1, [])",
    };
    for (const char *code : calls) {
        clear();
        // A mismatch is not an error for the caller: the native returns nil and leaves the stream
        // alone.
        EXPECT_EQ(draw(code), "nil") << code;
        EXPECT_EQ(commands(), std::vector<std::string>{}) << code;
    }
}

TEST_F(FfiDraw, AccessibilityElementsPackInListOrder)
{
    ASSERT_EQ(draw("d.draw_a11ys([{ a11y_id: 'b1', a11y_text: 'Start', a11y_trait: 'button', "
                   "a11y_notification_target: 'n', x: 1, y: 2.5, w: 30, h: 40 }, "
                   "{ a11y_id: :sym, a11y_text: 5, x: 'x', y: nil }, 7, "
                   "Hash.new { |h, k| 'from default proc' }])"),
              "nil");
    threadstream_rewind(stream);
    ASSERT_TRUE(renderstream_read_header(stream));
    // The list is decoded by hand because describe() prints no more than its count. The order of
    // the reads is fixed: opcode, count, then that many elements.
    ASSERT_EQ(threadstream_unpack_int(stream), RENDERSTREAM_A11Y_ELEMENTS);
    int32_t n = 0;
    ASSERT_TRUE(renderstream_read_a11y_count(stream, &n));
    // All four entries count, including the 7 that is not a Hash. The count is what a reader goes
    // by, so leaving an entry out without lowering the count would make it read past the list.
    ASSERT_EQ(n, 4);
    std::vector<std::string> got;
    for (int32_t i = 0; i < n; i++) {
        renderstream_a11y_element e;
        ASSERT_TRUE(renderstream_read_a11y_element(stream, &e));
        got.push_back(text(e.id) + " " + text(e.text) + " " + text(e.trait) + " " + text(e.notification_target) +
                      " " + num(e.x) + " " + num(e.y) + " " + num(e.w) + " " + num(e.h));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "\"b1\" \"Start\" \"button\" \"n\" 1 2.5 30 40",
                       // Not a String: absent; not a number: 0.
                       "<absent> <absent> <absent> <absent> 0 0 0 0",
                       // Not a Hash: every key absent, so the count holds.
                       "<absent> <absent> <absent> <absent> 0 0 0 0",
                       // A default proc is not asked.
                       "<absent> <absent> <absent> <absent> 0 0 0 0",
                   }));
    // Both offsets meeting shows that the elements were consumed in full and that nothing was
    // written after them.
    EXPECT_EQ(stream->read_offset, stream->write_length);

    clear();
    EXPECT_EQ(draw("d.draw_a11ys([])"), "nil");
    // An empty list still writes its command, with a count of 0, so it can be told apart from a
    // tick in which draw_a11ys was never called.
    EXPECT_EQ(commands(), std::vector<std::string>{"A11Y_ELEMENTS 0"});
}

TEST_F(FfiDraw, NothingIsWrittenOutsideATick)
{
    // Without a current stream the natives have nowhere to write. The fixture's own stream is
    // untouched by this, so it can be decoded afterwards to prove that nothing reached it.
    current_renderstream = nullptr;
    const char *const calls[] = {
        "d.unload_sprite('a')",
        "d.toggle_cursor(true)",
        "d.set_window_scale(2)",
        "d.upload_pixel_array('p', 1, 1, [1])",
        "d.set_cursor(nil, 0, 0)",
        "d.set_window_size(0, 0)",
        "d.raise_window",
        "d.set_grid(0.0, 720.0, 0)",
        "d.set_scale_quality(1)",
        "d.draw_a11ys([{ a11y_id: 'x' }])",
        "d.draw_screenshot('s.png', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)",
    };
    for (const char *code : calls) {
        EXPECT_EQ(draw(code), "nil") << code;
    }
    // Argument checks still raise.
    EXPECT_EQ(draw("d.set_scale_quality(5)"), "ArgumentError: Invalid scale quality. Must be 0, 1, or 2.");
    current_renderstream = stream;
    EXPECT_EQ(commands(), std::vector<std::string>{});
}

TEST_F(FfiDraw, AFailedStreamGetsNothingMore)
{
    stream->failed = 1;
    // The written length is compared directly, because the decoding loop of this fixture stops at
    // once on a failed stream and would report no records whatever had been appended.
    uint64_t length = stream->write_length;
    EXPECT_EQ(draw("d.set_window_title('t'); d.upload_pixel_array('p', 1, 1, [1]); d.draw_a11ys([{}])"), "nil");
    EXPECT_EQ(stream->write_length, length);
}

// The native compares the grid asked for with the one the renderer holds in grid_centred, and
// stores the current tick in grid_change_tick when they differ. Here the x of the origin alone
// decides, with a small tolerance: 640.005 with y 0.0 still counts as centred in landscape. In
// portrait the middle is at x 360, so 640 counts as a change there, and the last case records 47.
TEST_F(FfiDraw, SetGridRecordsAGridChangeAgainstTheRenderersOrigin)
{
    render_context rc;
    SDL_zero(rc);
    ScopedRenderView view;
    SDL_AtomicSet(&rc.grid_centred, 1);
    SDL_AtomicSet(&rc.global_tick_count, 42);
    // The natives read the atomics of this stack object during the test, so the pointer is taken
    // away again before the function returns.
    ffi_init_draw(vm->mrb(), &rc);

    struct Case {
        int landscape, centred, tick;
        const char *call;
        // grid_change_tick afterwards, starting from -1.
        int recorded;
    };
    const Case cases[] = {
        {1, 1, 42, "d.set_grid(640.0, 360.0, 0)", -1},
        {1, 1, 42, "d.set_grid(640.005, 0.0, 0)", -1},
        {1, 1, 43, "d.set_grid(0.0, 720.0, 0)", 43},
        {1, 0, 44, "d.set_grid(0.0, 720.0, 0)", -1},
        {1, 0, 45, "d.set_grid(640.0, 360.0, 0)", 45},
        {0, 1, 46, "d.set_grid(360.0, 640.0, 0)", -1},
        {0, 1, 47, "d.set_grid(640.0, 360.0, 0)", 47},
    };
    for (const Case &c : cases) {
        view.view.landscape = c.landscape;
        view.apply();
        SDL_AtomicSet(&rc.grid_centred, c.centred);
        SDL_AtomicSet(&rc.global_tick_count, c.tick);
        // -1 means that nothing was recorded. Resetting it each time, and giving almost every case
        // its own tick, keeps a value left by an earlier case from passing as this one's.
        grid_change_tick = -1;
        EXPECT_EQ(draw(c.call), "nil") << c.call;
        EXPECT_EQ(grid_change_tick, c.recorded) << c.call;
    }

    // The record is kept outside a tick too, with nothing packed.
    clear();
    current_renderstream = nullptr;
    SDL_AtomicSet(&rc.grid_centred, 0);
    SDL_AtomicSet(&rc.global_tick_count, 50);
    grid_change_tick = -1;
    // The renderer's grid is set to not centred and the call asks for the centred one, so there is
    // a difference to record even though no command can be packed.
    EXPECT_EQ(draw("d.set_grid(640.0, 360.0, 0)"), "nil");
    EXPECT_EQ(grid_change_tick, 50);
    current_renderstream = stream;
    EXPECT_EQ(commands(), std::vector<std::string>{});

    ffi_init_draw(vm->mrb(), nullptr);
    grid_change_tick = -1;
}

// The grid a written command asks for, read as the renderer reads it (the
// origin's y truncated, the middle of the canvas for the orientation);
// a command that is not written asks for nothing.
TEST_F(FfiDraw, SetGridRemembersTheGridItAskedFor)
{
    ScopedRenderView view;
    struct Case {
        int landscape;
        const char *call;
        int asked;
    };
    // Unlike the grid-change record, this answer depends on y. It is truncated first, so 360.9
    // counts as 360 and matches the middle of a landscape canvas, while 359.9 becomes 359 and does
    // not. In portrait the middle is 360, 640, so the origin that was centred in landscape no
    // longer is.
    const Case cases[] = {
        {1, "d.set_grid(640.0, 360.0, 0)", 1},   {1, "d.set_grid(0.0, 720.0, 0)", 0},
        {1, "d.set_grid(640.0, 360.9, 0)", 1},   {1, "d.set_grid(640.0, 359.9, 0)", 0},
        {0, "d.set_grid(360.0, 640.0, 0)", 1},   {0, "d.set_grid(640.0, 360.0, 0)", 0},
        {0, "d.set_grid(0.0, 1280.0, 0)", 0},
    };
    for (const Case &c : cases) {
        view.view.landscape = c.landscape;
        view.apply();
        // -1 is neither of the two answers, so a call that failed to store anything would show up
        // in either kind of case.
        grid_centred_asked = -1;
        EXPECT_EQ(draw(c.call), "nil") << c.call;
        EXPECT_EQ(grid_centred_asked, c.asked) << c.call;
    }
    current_renderstream = nullptr;
    // Starts from 1 because this call asks for a grid that is not centred: had it been remembered,
    // the value would have turned into 0.
    grid_centred_asked = 1;
    EXPECT_EQ(draw("d.set_grid(0.0, 720.0, 0)"), "nil");
    EXPECT_EQ(grid_centred_asked, 1);
    current_renderstream = stream;
    grid_centred_asked = -1;
}

TEST_F(FfiDraw, ResetSimulationsPushTheirEventsWithoutPacking)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    // Events already queued would be polled below along with the ones under test, so the queue is
    // emptied first. It exists only once the events subsystem has been started, hence the order of
    // these two calls.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // The two natives push to SDL's queue and not to the scene stream, so they have to work
    // without a current stream as well.
    current_renderstream = nullptr;
    EXPECT_EQ(draw("d.simulate_render_targets_reset; d.simulate_render_device_reset"), "nil");
    current_renderstream = stream;
    std::vector<Uint32> types;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Starting the subsystem or the platform may queue other events, so only these two types
        // are collected and the rest are passed over.
        if (e.type == 0x2000 || e.type == 0x2001) {
            types.push_back(e.type);
            // Every byte after the type and SDL's time stamp is zero.
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&e);
            // An SDL event begins with a 32-bit type and a 32-bit time stamp, so the remaining
            // fields start at byte 8. The loop checks them up to byte 56, which catches an event
            // pushed without being zeroed first.
            for (size_t i = 8; i < 56; i++) {
                EXPECT_EQ(bytes[i], 0) << "byte " << i;
            }
        }
    }
    // The order matters too: the render targets event 0x2000 was asked for first and must come out
    // ahead of the device event 0x2001.
    EXPECT_EQ(types, (std::vector<Uint32>{0x2000, 0x2001}));
    EXPECT_EQ(commands(), std::vector<std::string>{});
    // SDL counts the starts of each subsystem, so this balances the SDL_InitSubSystem call above.
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(FfiDraw, TheClassHasItsFortyEightNatives)
{
    // The names that are defined get rejected, so the result lists exactly the missing ones, and a
    // failure names them instead of giving a bare count.
    EXPECT_EQ(draw("%i[draw_solid draw_solid_2 draw_solid_3 draw_border draw_border_2 draw_border_3 draw_sprite "
                   "draw_sprite_2 draw_sprite_3 draw_sprite_4 draw_sprite_5 draw_sprite_6 draw_sprite_hash draw_label "
                   "draw_label_2 draw_label_3 draw_label_4 draw_label_5 draw_line draw_line_2 draw_triangle "
                   "draw_triangle_2 draw_a11ys draw draw_screenshot set_grid unload_sprite toggle_cursor "
                   "toggle_fullscreen set_window_scale upload_pixel_array openurl set_cursor set_system_cursor "
                   "set_mouse_grab set_window_title move_window_to_next_display maximize_window toggle_orientation "
                   "set_scale_quality set_hd_max_scale toggle_hd_letterbox toggle_orientation_no_resize "
                   "set_window_size set_window_position raise_window simulate_render_targets_reset "
                   "simulate_render_device_reset].uniq.reject { |m| FFI::Draw.method_defined?(m) }"),
              "[]");
    // The list above catches a missing native and this count catches an extra one. Adding a native
    // means extending the list and raising the number together. The three general methods are
    // subtracted because they are not part of the drawing set.
    EXPECT_EQ(draw("(FFI::Draw.instance_methods(false) - %i[to_s inspect serialize]).length"), "48");
}
