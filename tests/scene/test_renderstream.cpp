// Scene command stream: the header and its stamp, the opcode table, a round
// trip of every command outside the draw passes read back field by field,
// byte-exact layouts of a few commands, undefined numbers, and commands cut
// short, which must be dropped instead of carried out with zeros.

#include "scene/renderstream.h"
#include "support/stream_test.h"

#include <gtest/gtest.h>
#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The tests use the stream s that comes with StreamTest and count on it being empty when they
// start. StampNeedsAHeader, for one, expects 0 bytes written, and the unload texture check expects
// its 12 bytes to begin at offset 0.
class Renderstream : public StreamTest {};

// Takes length bytes rather than relying on a NUL, and gives null bytes a marker text of their
// own, so a comparison tells an absent string from a present one of length 0.
std::string str(const renderstream_text &t)
{
    return t.bytes ? std::string(t.bytes, t.length) : std::string("<absent>");
}

// Copies the written bytes out as 32-bit words in host order, which lets a layout be compared as a
// plain list. The division drops a tail shorter than 4 bytes, so byte-exact checks on strings use
// memcmp instead.
std::vector<int32_t> words(const threadstream *s)
{
    std::vector<int32_t> w(s->write_length / 4);
    memcpy(w.data(), s->data, w.size() * 4);
    return w;
}

// Floats travel as their bit pattern, so expected word lists need the same pattern as an integer:
// 2.0f becomes 0x40000000. 0.0f has all bits clear, which is why the lists write a bare 0 for it.
int32_t float_bits(float f)
{
    int32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Six 32-bit pixels fill a 3 by 2 image, 24 bytes. They all differ, so a moved or lost pixel shows
// up in the memcmp.
const uint32_t PIXELS[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu, 0x00000000u, 0x12345678u};

// Every command outside the draw passes: how to write it and what must be
// read back.
struct CommandCase {
    // Goes into failure messages and traces, since the tests run all cases in one loop.
    const char *name;
    int32_t opcode;
    // Must write exactly one whole command and return the last writer's result: 1 on success, 0 on
    // a null or failed stream. The round trip reads one command per case and would lose step
    // otherwise.
    std::function<int(threadstream *)> write;
    // Runs after the opcode has been compared, so it looks only at the operands. Commands without
    // operands leave it empty.
    std::function<void(const renderstream_command &)> check;
};

// Builds the table shared by the round trip, the failed-stream test and the cut-short test, so a
// new entry is covered by all three. The text lengths given to the writers count bytes without the
// NUL. RENDERSTREAM_SET_CURSOR has two entries because a null path takes a different form on the
// wire than a real one.
std::vector<CommandCase> every_command()
{
    return {
        {"nop", RENDERSTREAM_NOP, [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_NOP); },
         [](const renderstream_command &) {}},
        {"screenshot", RENDERSTREAM_SCREENSHOT,
         [](threadstream *s) {
             return renderstream_write_screenshot(s, "shots/a.png", 11, 1.5f, -2.25f, 640.0f, 360.0f, 12, 255, 0, 128,
                                                  0);
         },
         [](const renderstream_command &c) {
             EXPECT_EQ(str(c.screenshot.path), "shots/a.png");
             EXPECT_EQ(c.screenshot.x, 1.5f);
             EXPECT_EQ(c.screenshot.y, -2.25f);
             EXPECT_EQ(c.screenshot.w, 640.0f);
             EXPECT_EQ(c.screenshot.h, 360.0f);
             EXPECT_EQ(c.screenshot.tolerance, 12);
             EXPECT_EQ(c.screenshot.r, 255);
             EXPECT_EQ(c.screenshot.g, 0);
             EXPECT_EQ(c.screenshot.b, 128);
             EXPECT_EQ(c.screenshot.a, 0);
         }},
        {"set grid", RENDERSTREAM_SET_GRID,
         [](threadstream *s) { return renderstream_write_set_grid(s, 640.0f, 360.5f, -1); },
         [](const renderstream_command &c) {
             EXPECT_EQ(c.set_grid.origin_x, 640.0f);
             EXPECT_EQ(c.set_grid.origin_y, 360.5f);
             EXPECT_EQ(c.set_grid.unused, -1);
         }},
        {"unload texture", RENDERSTREAM_UNLOAD_TEXTURE,
         [](threadstream *s) { return renderstream_write_unload_texture(s, "sprites/x.png", 13); },
         [](const renderstream_command &c) { EXPECT_EQ(str(c.text), "sprites/x.png"); }},
        {"show cursor", RENDERSTREAM_SHOW_CURSOR, [](threadstream *s) { return renderstream_write_show_cursor(s, 0); },
         [](const renderstream_command &c) { EXPECT_EQ(c.value, 0); }},
        {"full screen", RENDERSTREAM_SET_FULLSCREEN,
         [](threadstream *s) { return renderstream_write_set_fullscreen(s, 1); },
         [](const renderstream_command &c) { EXPECT_EQ(c.value, 1); }},
        {"window scale", RENDERSTREAM_SET_WINDOW_SCALE,
         [](threadstream *s) { return renderstream_write_set_window_scale(s, 1.3f, 16, 9); },
         [](const renderstream_command &c) {
             // 1.3f has no exact binary form, yet exact equality is right here: the same float
             // bits must come back, with no conversion on the way.
             EXPECT_EQ(c.window_scale.scale, 1.3f);
             EXPECT_EQ(c.window_scale.aspect_w, 16);
             EXPECT_EQ(c.window_scale.aspect_h, 9);
         }},
        {"upload pixels", RENDERSTREAM_UPLOAD_PIXELS,
         [](threadstream *s) { return renderstream_write_upload_pixels(s, "dots", 4, 3, 2, PIXELS, sizeof PIXELS); },
         [](const renderstream_command &c) {
             EXPECT_EQ(str(c.upload.name), "dots");
             EXPECT_EQ(c.upload.w, 3);
             EXPECT_EQ(c.upload.h, 2);
             // Has to stop the check on a mismatch, because the memcmp below reads sizeof PIXELS
             // bytes from the returned buffer.
             ASSERT_EQ(c.upload.pixels_length, sizeof PIXELS);
             EXPECT_EQ(memcmp(c.upload.pixels, PIXELS, sizeof PIXELS), 0);
         }},
        {"open url", RENDERSTREAM_OPEN_URL,
         [](threadstream *s) { return renderstream_write_open_url(s, "https://example.org/?a=b", 24); },
         [](const renderstream_command &c) { EXPECT_EQ(str(c.text), "https://example.org/?a=b"); }},
        {"cursor image", RENDERSTREAM_SET_CURSOR,
         [](threadstream *s) { return renderstream_write_set_cursor(s, "sprites/cursor.png", 18, 3, -4); },
         [](const renderstream_command &c) {
             EXPECT_EQ(str(c.cursor.path), "sprites/cursor.png");
             EXPECT_EQ(c.cursor.hot_x, 3);
             EXPECT_EQ(c.cursor.hot_y, -4);
         }},
        {"default cursor", RENDERSTREAM_SET_CURSOR,
         [](threadstream *s) { return renderstream_write_set_cursor(s, nullptr, 0, 0, 0); },
         [](const renderstream_command &c) {
             // A null path must come back as null with length 0. The length of -1 that stands for
             // it in the stream must not leak out to the reader.
             EXPECT_EQ(c.cursor.path.bytes, nullptr);
             EXPECT_EQ(c.cursor.path.length, 0u);
         }},
        {"system cursor", RENDERSTREAM_SET_SYSTEM_CURSOR,
         [](threadstream *s) { return renderstream_write_set_system_cursor(s, "ibeam", 5); },
         [](const renderstream_command &c) { EXPECT_EQ(str(c.text), "ibeam"); }},
        {"mouse grab", RENDERSTREAM_SET_MOUSE_GRAB,
         [](threadstream *s) { return renderstream_write_set_mouse_grab(s, 2); },
         [](const renderstream_command &c) { EXPECT_EQ(c.value, 2); }},
        {"window title", RENDERSTREAM_SET_WINDOW_TITLE,
         [](threadstream *s) { return renderstream_write_set_window_title(s, "T\xc3\xaftle", 6); },
         [](const renderstream_command &c) { EXPECT_EQ(str(c.text), "T\xc3\xaftle"); }},
        {"accessibility elements", RENDERSTREAM_A11Y_ELEMENTS,
         [](threadstream *s) {
             // The two elements differ in which texts are null, so both forms of a text are passed
             // over when the command is read.
             renderstream_a11y_element e = {{"b1", 2}, {"Play", 4}, {"button", 6}, {nullptr, 0}, 1, 2, 3, 4};
             renderstream_a11y_element f = {{nullptr, 0}, {"", 0}, {nullptr, 0}, {"b1", 2}, -1, -2, 0, 0};
             // The count goes first and must equal the number of elements that follow; a count of
             // 3 with two elements gets the whole command dropped.
             renderstream_write_a11y_elements(s, 2);
             renderstream_write_a11y_element(s, &e);
             // Returning only the last result is enough for the failure tests: a stream that is
             // null or already failed makes this call return 0 as well.
             return renderstream_write_a11y_element(s, &f);
         },
         [](const renderstream_command &c) { EXPECT_EQ(c.a11y_count, 2); }},
        {"next display", RENDERSTREAM_MOVE_TO_NEXT_DISPLAY,
         [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_MOVE_TO_NEXT_DISPLAY); },
         [](const renderstream_command &) {}},
        {"maximize", RENDERSTREAM_MAXIMIZE_WINDOW,
         [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_MAXIMIZE_WINDOW); },
         [](const renderstream_command &) {}},
        {"toggle orientation", RENDERSTREAM_TOGGLE_ORIENTATION,
         [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_TOGGLE_ORIENTATION); },
         [](const renderstream_command &) {}},
        {"scale quality", RENDERSTREAM_SET_SCALE_QUALITY,
         [](threadstream *s) { return renderstream_write_set_scale_quality(s, 1); },
         [](const renderstream_command &c) { EXPECT_EQ(c.value, 1); }},
        {"hd max scale", RENDERSTREAM_SET_HD_MAX_SCALE,
         [](threadstream *s) { return renderstream_write_set_hd_max_scale(s, 250); },
         [](const renderstream_command &c) { EXPECT_EQ(c.value, 250); }},
        {"hd letterbox", RENDERSTREAM_TOGGLE_HD_LETTERBOX,
         [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_TOGGLE_HD_LETTERBOX); },
         [](const renderstream_command &) {}},
        {"orientation without resize", RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE,
         [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE); },
         [](const renderstream_command &) {}},
        {"window size", RENDERSTREAM_SET_WINDOW_SIZE,
         [](threadstream *s) { return renderstream_write_set_window_size(s, 1280, 720); },
         [](const renderstream_command &c) {
             EXPECT_EQ(c.pair.first, 1280);
             EXPECT_EQ(c.pair.second, 720);
         }},
        {"window position", RENDERSTREAM_SET_WINDOW_POSITION,
         [](threadstream *s) { return renderstream_write_set_window_position(s, -10, 20); },
         [](const renderstream_command &c) {
             EXPECT_EQ(c.pair.first, -10);
             EXPECT_EQ(c.pair.second, 20);
         }},
        {"raise", RENDERSTREAM_RAISE_WINDOW,
         [](threadstream *s) { return renderstream_write_command(s, RENDERSTREAM_RAISE_WINDOW); },
         [](const renderstream_command &) {}},
    };
}

// ---- Opcode table ----

TEST(RenderstreamOpcodes, TableNamesEveryTopLevelCommand)
{
    // Numbers and names are spelled out as literals instead of using the constants, so renumbering
    // or renaming an opcode fails here even when writer and reader still agree with each other.
    struct Row {
        int32_t opcode;
        const char *name;
        // False for just five rows: nop, set grid, draw passes, window title and accessibility
        // elements.
        bool one_shot;
    };
    const Row known[] = {
        {0, "RENDERSTREAM_NOP", false},
        {6, "RENDERSTREAM_SCREENSHOT", true},
        {7, "RENDERSTREAM_SET_GRID", false},
        {8, "RENDERSTREAM_DRAW_PASSES", false},
        {10, "RENDERSTREAM_UNLOAD_TEXTURE", true},
        {11, "RENDERSTREAM_SHOW_CURSOR", true},
        {12, "RENDERSTREAM_SET_FULLSCREEN", true},
        {13, "RENDERSTREAM_SET_WINDOW_SCALE", true},
        {14, "RENDERSTREAM_UPLOAD_PIXELS", true},
        {15, "RENDERSTREAM_OPEN_URL", true},
        {16, "RENDERSTREAM_SET_CURSOR", true},
        {17, "RENDERSTREAM_SET_SYSTEM_CURSOR", true},
        {19, "RENDERSTREAM_SET_MOUSE_GRAB", true},
        {20, "RENDERSTREAM_SET_WINDOW_TITLE", false},
        {21, "RENDERSTREAM_A11Y_ELEMENTS", false},
        {22, "RENDERSTREAM_MOVE_TO_NEXT_DISPLAY", true},
        {23, "RENDERSTREAM_MAXIMIZE_WINDOW", true},
        {24, "RENDERSTREAM_TOGGLE_ORIENTATION", true},
        {25, "RENDERSTREAM_SET_SCALE_QUALITY", true},
        {26, "RENDERSTREAM_SET_HD_MAX_SCALE", true},
        {27, "RENDERSTREAM_TOGGLE_HD_LETTERBOX", true},
        {28, "RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE", true},
        {29, "RENDERSTREAM_SET_WINDOW_SIZE", true},
        {30, "RENDERSTREAM_SET_WINDOW_POSITION", true},
        {31, "RENDERSTREAM_RAISE_WINDOW", true},
    };
    for (const Row &r : known) {
        SCOPED_TRACE(r.opcode);
        EXPECT_TRUE(renderstream_opcode_known(r.opcode));
        EXPECT_STREQ(renderstream_opcode_name(r.opcode), r.name);
        EXPECT_EQ(renderstream_opcode_one_shot(r.opcode), r.one_shot);
    }
    // Covers the gaps inside the table (1 to 5, 9 and 18), the numbers just past the last entry,
    // 31, and both ends of the int32_t range, where a lookup indexed by opcode would leave its
    // bounds.
    const int32_t undefined[] = {1, 2, 3, 4, 5, 9, 18, 32, 33, 1000, -1, INT32_MIN, INT32_MAX};
    for (int32_t op : undefined) {
        SCOPED_TRACE(op);
        EXPECT_FALSE(renderstream_opcode_known(op));
        EXPECT_FALSE(renderstream_opcode_one_shot(op));
        // An unknown number has no name at all, so code that prints a name must handle null first.
        EXPECT_EQ(renderstream_opcode_name(op), nullptr);
    }
}

// ---- Header ----

TEST_F(Renderstream, HeaderIsStampThenVersionAndTheStampIsWrittenAfterwards)
{
    // The header is two words, the stamp, still 0 at this point, and the version, 1.
    ASSERT_EQ(renderstream_write_header(s), 1);
    EXPECT_EQ(words(s), (std::vector<int32_t>{0, 1}));
    renderstream_write_set_grid(s, 0.0f, 720.0f, -1);
    // Stamping patches word 0 in place: the stream keeps its length, and the version and the grid
    // command (7 and its three operands) stay as they were.
    ASSERT_EQ(renderstream_stamp(s, 16667), 1);
    EXPECT_EQ(words(s), (std::vector<int32_t>{16667, 1, 7, 0, float_bits(720.0f), -1}));
    EXPECT_TRUE(renderstream_read_header(s));
    // Reading the header leaves the position on the first opcode, which is where
    // renderstream_next_command has to start.
    EXPECT_EQ(s->read_offset, RENDERSTREAM_HEADER_BYTES);
}

TEST_F(Renderstream, StampNeedsAHeader)
{
    // The stamp overwrites bytes that already exist, so on an empty stream there is nothing at
    // offset 0 to patch. The call returns 0 and sets an SDL error instead of growing the stream.
    EXPECT_EQ(renderstream_stamp(s, 5), 0);
    EXPECT_STREQ(SDL_GetError(), "Offset 0 is outside the 0 bytes written");
    SDL_ClearError();
    EXPECT_EQ(renderstream_stamp(nullptr, 5), 0);
}

TEST_F(Renderstream, AMissingHeaderFailsTheStream)
{
    // One word is only half a header. The read must fail and mark the stream, after which
    // renderstream_next_command reports the end rather than taking leftover bytes for a command.
    threadstream_pack_int(s, 0);
    EXPECT_FALSE(renderstream_read_header(s));
    EXPECT_EQ(s->failed, 1);
    renderstream_command c;
    EXPECT_EQ(renderstream_next_command(s, &c), RENDERSTREAM_NEXT_END);
    // A null stream gives the same answers as a failed one: no header, then the end.
    EXPECT_FALSE(renderstream_read_header(nullptr));
    EXPECT_EQ(renderstream_next_command(nullptr, &c), RENDERSTREAM_NEXT_END);
}

TEST_F(Renderstream, AHeaderOnlyStreamEndsNormally)
{
    renderstream_write_header(s);
    ASSERT_TRUE(renderstream_read_header(s));
    renderstream_command c;
    EXPECT_EQ(renderstream_next_command(s, &c), RENDERSTREAM_NEXT_END);
    // The end of an empty scene and the end after a failure give the same result,
    // RENDERSTREAM_NEXT_END. Only the failed field tells them apart: 0 here, 1 after a missing
    // header.
    EXPECT_EQ(s->failed, 0);
}

// ---- Round trip ----

TEST_F(Renderstream, EveryCommandRoundTrips)
{
    std::vector<CommandCase> cases = every_command();
    // All cases go into one stream back to back, so a command that reads too few or too many bytes
    // also breaks the case after it.
    ASSERT_EQ(renderstream_write_header(s), 1);
    for (const CommandCase &c : cases) {
        ASSERT_EQ(c.write(s), 1) << c.name;
    }
    // Read twice: a scene drawn again reads the same commands.
    for (int pass = 0; pass < 2; pass++) {
        // Moves reading back to the start while the written bytes stay, so the header has to be
        // read again before the first command.
        threadstream_rewind(s);
        ASSERT_TRUE(renderstream_read_header(s));
        for (const CommandCase &c : cases) {
            SCOPED_TRACE(c.name);
            renderstream_command cmd;
            ASSERT_EQ(renderstream_next_command(s, &cmd), RENDERSTREAM_NEXT_COMMAND);
            EXPECT_EQ(cmd.opcode, c.opcode);
            c.check(cmd);
        }
        renderstream_command end;
        EXPECT_EQ(renderstream_next_command(s, &end), RENDERSTREAM_NEXT_END);
        EXPECT_EQ(s->failed, 0);
        // Together with failed being 0, this proves that the last command was consumed to its
        // final byte.
        EXPECT_EQ(s->read_offset, s->write_length);
    }
}

TEST_F(Renderstream, AccessibilityElementsReadBackFieldByField)
{
    // Between them the elements hold present, null and zero-length texts, and negative, zero and
    // fractional numbers. The values are exact in binary.
    renderstream_a11y_element in[2] = {
        {{"b1", 2}, {"Play", 4}, {"button", 6}, {nullptr, 0}, 1.5f, 2, 3, 4},
        {{nullptr, 0}, {"", 0}, {nullptr, 0}, {"b1", 2}, -1, -2, 0, 0.25f},
    };
    renderstream_write_a11y_elements(s, 2);
    renderstream_write_a11y_element(s, &in[0]);
    renderstream_write_a11y_element(s, &in[1]);

    // Takes the opcode off by hand and then calls the count and element readers directly, the path
    // that yields the fields which renderstream_next_command passes over.
    EXPECT_EQ(threadstream_unpack_int(s), RENDERSTREAM_A11Y_ELEMENTS);
    // Starts at a value the test does not expect, so a reader that returns true without setting
    // the count is caught.
    int32_t n = -1;
    ASSERT_TRUE(renderstream_read_a11y_count(s, &n));
    ASSERT_EQ(n, 2);
    for (const renderstream_a11y_element &want : in) {
        renderstream_a11y_element got;
        ASSERT_TRUE(renderstream_read_a11y_element(s, &got));
        // Comparing through str keeps null and zero-length texts apart; comparing lengths alone
        // would treat both as 0.
        EXPECT_EQ(str(got.id), str(want.id));
        EXPECT_EQ(str(got.text), str(want.text));
        EXPECT_EQ(str(got.trait), str(want.trait));
        EXPECT_EQ(str(got.notification_target), str(want.notification_target));
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.w, want.w);
        EXPECT_EQ(got.h, want.h);
    }
    EXPECT_EQ(s->read_offset, s->write_length);
}

TEST_F(Renderstream, CommandsHaveTheirWireLayout)
{
    struct Layout {
        const char *name;
        std::function<void(threadstream *)> write;
        // The expected stream, opcode first. A null cursor path is the single word -1 with no
        // bytes after it, so the hot spot follows at once: 16, -1, 1, 2.
        std::vector<int32_t> words;
    };
    const Layout cases[] = {
        {"start-up grid", [](threadstream *s) { renderstream_write_set_grid(s, 0.0f, 720.0f, -1); },
         {7, 0, float_bits(720.0f), -1}},
        {"no accessibility elements", [](threadstream *s) { renderstream_write_a11y_elements(s, 0); }, {21, 0}},
        {"default cursor", [](threadstream *s) { renderstream_write_set_cursor(s, nullptr, 0, 1, 2); },
         {16, -1, 1, 2}},
        {"window size", [](threadstream *s) { renderstream_write_set_window_size(s, 1280, 720); }, {29, 1280, 720}},
        {"raise", [](threadstream *s) { renderstream_write_command(s, RENDERSTREAM_RAISE_WINDOW); }, {31}},
        {"window scale", [](threadstream *s) { renderstream_write_set_window_scale(s, 2.0f, 4, 3); },
         {13, float_bits(2.0f), 4, 3}},
    };
    for (const Layout &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stream for each case makes its words start at index 0, and keeps s empty for the
        // string check below.
        threadstream *t = threadstream_allocate();
        c.write(t);
        EXPECT_EQ(words(t), c.words);
        threadstream_free(t);
    }

    // Strings inside a command: length, bytes, NUL, padding.
    renderstream_write_unload_texture(s, "abc", 3);
    // 4 bytes of opcode, 4 of length, 3 of text and 1 NUL make 12, already a multiple of 4, so no
    // padding is added. The length word says 3 and leaves the NUL out.
    ASSERT_EQ(s->write_length, 12u);
    const uint8_t want[] = {10, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0};
    EXPECT_EQ(memcmp(s->data, want, sizeof want), 0);
}

TEST_F(Renderstream, AbsentPixelsReadBackAsAbsent)
{
    // A null buffer must read back as null with length 0, while the name beside it stays present.
    renderstream_write_upload_pixels(s, "", 0, 0, 0, nullptr, 0);
    renderstream_command c;
    ASSERT_EQ(renderstream_next_command(s, &c), RENDERSTREAM_NEXT_COMMAND);
    EXPECT_EQ(str(c.upload.name), "");
    EXPECT_EQ(c.upload.pixels, nullptr);
    EXPECT_EQ(c.upload.pixels_length, 0u);
}

TEST_F(Renderstream, DrawPassesLeaveTheirBodyToThePassReader)
{
    threadstream_pack_int(s, RENDERSTREAM_DRAW_PASSES);
    threadstream_pack_int(s, 1);
    renderstream_command c;
    ASSERT_EQ(renderstream_next_command(s, &c), RENDERSTREAM_NEXT_COMMAND);
    EXPECT_EQ(c.opcode, RENDERSTREAM_DRAW_PASSES);
    // Only the opcode has been consumed; the pass count is still unread. The caller must let the
    // pass reader take the body before asking for the next command, or the count, 1 here, would be
    // taken for an opcode.
    EXPECT_EQ(s->read_offset, 4u);
}

// ---- Writers refuse ----

TEST_F(Renderstream, CommandWriterRefusesOpcodesWithOperands)
{
    // Mixes commands that do have operands with the undefined numbers 3 and 99; both kinds are
    // refused with the same message.
    const int32_t refused[] = {RENDERSTREAM_SET_GRID, RENDERSTREAM_DRAW_PASSES, RENDERSTREAM_SHOW_CURSOR, 3, 99};
    for (int32_t op : refused) {
        EXPECT_EQ(renderstream_write_command(s, op), 0);
        EXPECT_STREQ(SDL_GetError(), ("Scene command " + std::to_string(op) + " takes operands").c_str());
    }
    SDL_ClearError();
    // The refusal comes before the opcode is written and does not mark the stream as failed, so
    // writing can go on. An opcode without its operands would make the reader take the next
    // command's words for them.
    EXPECT_EQ(s->write_length, 0u);
    EXPECT_EQ(s->failed, 0);
}

TEST_F(Renderstream, WritersOnAFailedOrMissingStreamWriteNothing)
{
    for (const CommandCase &c : every_command()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.write(nullptr), 0);
        // The mark stays set for the remaining cases, so each later writer also meets a stream
        // that failed earlier.
        s->failed = 1;
        EXPECT_EQ(c.write(s), 0);
        EXPECT_EQ(s->write_length, 0u);
    }
    EXPECT_EQ(renderstream_write_a11y_element(s, nullptr), 0);
    EXPECT_EQ(renderstream_write_header(s), 0);
}

TEST_F(Renderstream, TooLongPixelBufferFailsTheStream)
{
    // 32768 * 16384 * 4 is 2147483648, one more than INT32_MAX. The cast keeps the product from
    // overflowing int. PIXELS holds only 24 bytes, so the writer must refuse by length before it
    // touches the buffer.
    EXPECT_EQ(renderstream_write_upload_pixels(s, "big", 3, 32768, 16384, PIXELS, (size_t)32768 * 16384 * 4), 0);
    // Unlike a refused opcode, this marks the stream as failed, so later writes to it return 0
    // too.
    EXPECT_EQ(s->failed, 1);
    EXPECT_STREQ(SDL_GetError(), "Buffer of 2147483648 bytes is too long for a threadstream");
    SDL_ClearError();
}

// ---- Reading bad streams ----

TEST_F(Renderstream, AnUndefinedNumberStopsTheStream)
{
    const int32_t undefined[] = {1, 2, 3, 4, 5, 9, 18, 32, -1, INT32_MIN, INT32_MAX};
    for (int32_t op : undefined) {
        SCOPED_TRACE(op);
        threadstream *t = threadstream_allocate();
        renderstream_write_header(t);
        renderstream_write_show_cursor(t, 1);
        threadstream_pack_int(t, op);
        // A valid command behind the bad number shows that the reader reports the number instead
        // of searching ahead for something it knows. An undefined opcode carries no length, so
        // there is no telling where the next command starts.
        renderstream_write_set_grid(t, 1, 2, 3);
        ASSERT_TRUE(renderstream_read_header(t));
        renderstream_command c;
        ASSERT_EQ(renderstream_next_command(t, &c), RENDERSTREAM_NEXT_COMMAND);
        EXPECT_EQ(c.opcode, RENDERSTREAM_SHOW_CURSOR);
        EXPECT_EQ(renderstream_next_command(t, &c), RENDERSTREAM_NEXT_UNDEFINED);
        // The number is handed back for the caller to report. The failed field stays 0, so the
        // caller must go by the result to notice this case.
        EXPECT_EQ(c.opcode, op);
        EXPECT_EQ(t->failed, 0);
        threadstream_free(t);
    }
}

// Every command with operands, cut at each word boundary inside it, is
// dropped: never handed over with zeros for the missing operands.
TEST_F(Renderstream, ACommandCutShortIsDropped)
{
    for (const CommandCase &c : every_command()) {
        threadstream *whole = threadstream_allocate();
        c.write(whole);
        // Starts at 4 so that the opcode survives. Window size is 12 bytes and gets cuts at 4 and
        // 8; a command without operands is 4 bytes long and gets none.
        for (uint64_t cut = 4; cut < whole->write_length; cut += 4) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            threadstream *t = threadstream_allocate();
            renderstream_write_header(t);
            uint64_t start = t->write_length;
            c.write(t);
            // Only the length shrinks; the cut-off bytes stay in the buffer. A reader that ignored
            // write_length would find the correct operands there and return a command, failing the
            // test.
            t->write_length = start + cut;
            ASSERT_TRUE(renderstream_read_header(t));
            renderstream_command cmd;
            EXPECT_EQ(renderstream_next_command(t, &cmd), RENDERSTREAM_NEXT_DROPPED);
            // The opcode is set even for a dropped command, so the caller can say which one was
            // lost.
            EXPECT_EQ(cmd.opcode, c.opcode);
            EXPECT_EQ(t->failed, 1);
            EXPECT_LE(t->read_offset, t->write_length);
            // Dropping marks the stream as failed, and from then on it only reports its end;
            // reading does not resume in the middle of a broken command.
            EXPECT_EQ(renderstream_next_command(t, &cmd), RENDERSTREAM_NEXT_END);
            threadstream_free(t);
        }
        threadstream_free(whole);
    }
}

TEST_F(Renderstream, AccessibilityCountsThatCannotBeTrustedAreDropped)
{
    struct Case {
        const char *name;
        // The count put in the stream, chosen apart from elements, the number of elements really
        // written after it.
        int32_t count;
        int elements;
    };
    const Case cases[] = {
        {"negative", -1, 0},
        {"most negative", INT32_MIN, 0},
        {"more than written", 3, 2},
        {"huge", INT32_MAX, 1},
    };
    renderstream_a11y_element e = {{"id", 2}, {"t", 1}, {nullptr, 0}, {nullptr, 0}, 0, 0, 1, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        threadstream *t = threadstream_allocate();
        renderstream_write_a11y_elements(t, c.count);
        for (int i = 0; i < c.elements; i++) {
            renderstream_write_a11y_element(t, &e);
        }
        // Gives a count that is too high some bytes to run into. These four words cannot make up
        // another element, which needs four texts and four numbers, so the command is still
        // dropped.
        renderstream_write_set_grid(t, 1, 2, 3);
        renderstream_command cmd;
        EXPECT_EQ(renderstream_next_command(t, &cmd), RENDERSTREAM_NEXT_DROPPED);
        EXPECT_EQ(t->failed, 1);
        EXPECT_EQ(renderstream_next_command(t, &cmd), RENDERSTREAM_NEXT_END);
        threadstream_free(t);
    }
}

TEST_F(Renderstream, ATextLengthPointingPastTheDataIsDropped)
{
    threadstream_pack_int(s, RENDERSTREAM_SET_WINDOW_TITLE);
    // Claims 1000 bytes of text where only the 4 of the next word follow.
    threadstream_pack_int(s, 1000);
    threadstream_pack_int(s, 0x41414141);
    renderstream_command c;
    EXPECT_EQ(renderstream_next_command(s, &c), RENDERSTREAM_NEXT_DROPPED);
    EXPECT_EQ(s->failed, 1);
    // The opcode and the length were read, 8 bytes, and the position stays there: the length is
    // checked against the data before the reader moves over the text.
    EXPECT_EQ(s->read_offset, 8u);
}

} // namespace
