// libFuzzer target over the threadstream readers and the scene command
// readers. The input's first byte gives the length of a script (up to 32
// bytes); the rest is the stream's written data, in a buffer whose spare
// capacity is poisoned so that any read past the write length trips the
// sanitizer.
// 1. The stream is read as a scene, command by command; every command read
//    whole is written again with the shared writers and must read back
//    identical.
// 2. The stream is read again from the start by the script: each byte picks
//    one value or command reader, and every result is checked against the
//    reader contract (offset bounds, texts inside the data and terminated).
// 3. The data is packed as a buffer and as a string and read back.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "scene/renderstream.h"

#include "fuzz_check.h"

#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Splits a fuzz input into a script and stream data, then drives the readers of the threadstream
// and of the scene commands over that data. The entry point builds one stream by hand and passes
// it first to the scene walk, which checks each command with the text and bounds checks and
// compares it with its rewritten copy. It then rewinds the same stream and clears its failure
// flag, so that the script starts afresh; from there the offset and the flag carry over from one
// script step to the next. The last step packs the data into a stream of its own.
static const size_t MAX_SCRIPT = 32;
// Added to the data size, so the allocation is 16 bytes even when the input carries no data.
static const size_t SPARE_CAPACITY = 16;

static void check_bounds(const threadstream *s)
{
    // Equality is allowed: it is the state after the last written byte has been read.
    CHECK(s->read_offset <= s->write_length);
    CHECK(s->write_length <= s->capacity);
}

// A text from a reader: nullptr (absent), the empty text after a failure,
// or bytes inside the written data followed by a NUL that is also inside it.
static void check_text(const threadstream *s, const char *bytes, uint32_t length)
{
    if (!bytes) {
        // A length beside a null pointer would send a caller off to read bytes that do not exist.
        CHECK(length == 0);
        return;
    }
    const uint8_t *p = (const uint8_t *)bytes;
    // A pointer exactly at the end of the written data goes to the other branch, where reading
    // p[0] hits the poisoned bytes.
    if (p >= s->data && p < s->data + s->write_length) {
        // Strictly less, because the terminator needs a place too. With 12 bytes written and a
        // text at offset 4, length 7 passes (4 + 7 = 11, the last byte) and length 8 fails. The
        // sum is made in 64 bits so that a huge length cannot wrap around, and it comes before the
        // next check so that p[length] is read only once it is known to lie in the data.
        CHECK((uint64_t)(p - s->data) + length < s->write_length);
        CHECK(p[length] == 0);
    } else {
        // Text outside the data may only be the empty one, so its first byte must be the
        // terminator.
        CHECK(length == 0 && p[0] == 0);
    }
}

static void check_text(const threadstream *s, const renderstream_text &t)
{
    check_text(s, t.bytes, t.length);
}

static bool same_float(float a, float b)
{
    // Compares bits, not values: a NaN from the input has to match its own copy, which == would
    // deny, and 0.0 must not pass for -0.0, which == would allow.
    return memcmp(&a, &b, sizeof a) == 0;
}

static bool same_text(const renderstream_text &a, const renderstream_text &b)
{
    if (!a.bytes || !b.bytes) {
        // Absent and empty are different values, so a null that comes back as an empty text counts
        // as a mismatch.
        return !a.bytes && !b.bytes;
    }
    // The lengths are compared first, so memcmp stays within both texts.
    return a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
}

// Writes `c` with the writer of its opcode. Accessibility elements are not
// kept by the scene reader, so they are not rewritten.
static bool rewrite(threadstream *out, const renderstream_command &c)
{
    // The opcode decides which fields of the command hold values, so each case reads only its own.
    // An opcode that gains operands needs a case here, in same_command and, if it carries text, in
    // check_command_texts.
    switch (c.opcode) {
    case RENDERSTREAM_SCREENSHOT:
        return renderstream_write_screenshot(out, c.screenshot.path.bytes, c.screenshot.path.length, c.screenshot.x,
                                             c.screenshot.y, c.screenshot.w, c.screenshot.h, c.screenshot.tolerance,
                                             c.screenshot.r, c.screenshot.g, c.screenshot.b, c.screenshot.a);
    case RENDERSTREAM_SET_GRID:
        // The third field is passed on as read, since same_command compares it as well.
        return renderstream_write_set_grid(out, c.set_grid.origin_x, c.set_grid.origin_y, c.set_grid.unused);
    case RENDERSTREAM_UNLOAD_TEXTURE:
        return renderstream_write_unload_texture(out, c.text.bytes, c.text.length);
    case RENDERSTREAM_OPEN_URL:
        return renderstream_write_open_url(out, c.text.bytes, c.text.length);
    case RENDERSTREAM_SET_SYSTEM_CURSOR:
        return renderstream_write_set_system_cursor(out, c.text.bytes, c.text.length);
    case RENDERSTREAM_SET_WINDOW_TITLE:
        return renderstream_write_set_window_title(out, c.text.bytes, c.text.length);
    case RENDERSTREAM_SHOW_CURSOR:
        return renderstream_write_show_cursor(out, c.value);
    case RENDERSTREAM_SET_FULLSCREEN:
        return renderstream_write_set_fullscreen(out, c.value);
    case RENDERSTREAM_SET_MOUSE_GRAB:
        return renderstream_write_set_mouse_grab(out, c.value);
    case RENDERSTREAM_SET_SCALE_QUALITY:
        return renderstream_write_set_scale_quality(out, c.value);
    case RENDERSTREAM_SET_HD_MAX_SCALE:
        return renderstream_write_set_hd_max_scale(out, c.value);
    case RENDERSTREAM_SET_WINDOW_SCALE:
        return renderstream_write_set_window_scale(out, c.window_scale.scale, c.window_scale.aspect_w,
                                                   c.window_scale.aspect_h);
    case RENDERSTREAM_UPLOAD_PIXELS:
        return renderstream_write_upload_pixels(out, c.upload.name.bytes, c.upload.name.length, c.upload.w,
                                                c.upload.h, c.upload.pixels, c.upload.pixels_length);
    case RENDERSTREAM_SET_CURSOR:
        return renderstream_write_set_cursor(out, c.cursor.path.bytes, c.cursor.path.length, c.cursor.hot_x,
                                             c.cursor.hot_y);
    case RENDERSTREAM_SET_WINDOW_SIZE:
        return renderstream_write_set_window_size(out, c.pair.first, c.pair.second);
    case RENDERSTREAM_SET_WINDOW_POSITION:
        return renderstream_write_set_window_position(out, c.pair.first, c.pair.second);
    default:
        // Opcodes without a case are written as the bare opcode; operands they might have would be
        // lost and show up in the size check of read_scene.
        return renderstream_write_command(out, c.opcode);
    }
}

static bool same_command(const renderstream_command &a, const renderstream_command &b)
{
    // Must come first: the switch below reads the fields of both commands by the opcode of one.
    if (a.opcode != b.opcode) {
        return false;
    }
    switch (a.opcode) {
    case RENDERSTREAM_SCREENSHOT:
        return same_text(a.screenshot.path, b.screenshot.path) && same_float(a.screenshot.x, b.screenshot.x) &&
               same_float(a.screenshot.y, b.screenshot.y) && same_float(a.screenshot.w, b.screenshot.w) &&
               same_float(a.screenshot.h, b.screenshot.h) && a.screenshot.tolerance == b.screenshot.tolerance &&
               a.screenshot.r == b.screenshot.r && a.screenshot.g == b.screenshot.g &&
               a.screenshot.b == b.screenshot.b && a.screenshot.a == b.screenshot.a;
    case RENDERSTREAM_SET_GRID:
        return same_float(a.set_grid.origin_x, b.set_grid.origin_x) &&
               same_float(a.set_grid.origin_y, b.set_grid.origin_y) && a.set_grid.unused == b.set_grid.unused;
    case RENDERSTREAM_UNLOAD_TEXTURE:
    case RENDERSTREAM_OPEN_URL:
    case RENDERSTREAM_SET_SYSTEM_CURSOR:
    case RENDERSTREAM_SET_WINDOW_TITLE:
        return same_text(a.text, b.text);
    case RENDERSTREAM_SHOW_CURSOR:
    case RENDERSTREAM_SET_FULLSCREEN:
    case RENDERSTREAM_SET_MOUSE_GRAB:
    case RENDERSTREAM_SET_SCALE_QUALITY:
    case RENDERSTREAM_SET_HD_MAX_SCALE:
        return a.value == b.value;
    case RENDERSTREAM_SET_WINDOW_SCALE:
        return same_float(a.window_scale.scale, b.window_scale.scale) &&
               a.window_scale.aspect_w == b.window_scale.aspect_w &&
               a.window_scale.aspect_h == b.window_scale.aspect_h;
    case RENDERSTREAM_UPLOAD_PIXELS: {
        // Wrapping the pixels as texts reuses the null and length handling of same_text; pixels
        // may hold zero bytes, which memcmp does not stop at.
        renderstream_text pa = {(const char *)a.upload.pixels, a.upload.pixels_length};
        renderstream_text pb = {(const char *)b.upload.pixels, b.upload.pixels_length};
        return same_text(a.upload.name, b.upload.name) && a.upload.w == b.upload.w && a.upload.h == b.upload.h &&
               same_text(pa, pb);
    }
    case RENDERSTREAM_SET_CURSOR:
        return same_text(a.cursor.path, b.cursor.path) && a.cursor.hot_x == b.cursor.hot_x &&
               a.cursor.hot_y == b.cursor.hot_y;
    case RENDERSTREAM_SET_WINDOW_SIZE:
    case RENDERSTREAM_SET_WINDOW_POSITION:
        return a.pair.first == b.pair.first && a.pair.second == b.pair.second;
    default:
        // The equal opcodes are all there is to compare.
        return true;
    }
}

static void check_command_texts(const threadstream *s, const renderstream_command &c)
{
    switch (c.opcode) {
    case RENDERSTREAM_SCREENSHOT:
        check_text(s, c.screenshot.path);
        break;
    case RENDERSTREAM_UNLOAD_TEXTURE:
    case RENDERSTREAM_OPEN_URL:
    case RENDERSTREAM_SET_SYSTEM_CURSOR:
    case RENDERSTREAM_SET_WINDOW_TITLE:
        check_text(s, c.text);
        break;
    case RENDERSTREAM_UPLOAD_PIXELS:
        check_text(s, c.upload.name);
        // Pixels are held to the same contract as texts, including the NUL after their last byte.
        check_text(s, (const char *)c.upload.pixels, c.upload.pixels_length);
        break;
    case RENDERSTREAM_SET_CURSOR:
        check_text(s, c.cursor.path);
        break;
    default:
        break;
    }
}

// 1. The stream as the scene interpreter walks it.
static void read_scene(threadstream *s)
{
    if (!renderstream_read_header(s)) {
        // A refused header has to leave the failure flag set. The caller clears it before the
        // script runs.
        CHECK(s->failed);
        return;
    }
    for (;;) {
        // Kept to measure how many bytes the command took, for the checks on progress and on the
        // copy's size.
        uint64_t start = s->read_offset;
        renderstream_command c;
        renderstream_next next = renderstream_next_command(s, &c);
        check_bounds(s);
        if (next == RENDERSTREAM_NEXT_END) {
            // The walk may end for two reasons only: an earlier failure, or no written data left.
            CHECK(s->failed || s->read_offset >= s->write_length);
            return;
        }
        if (next == RENDERSTREAM_NEXT_UNDEFINED) {
            CHECK(!renderstream_opcode_known(c.opcode));
            // Only the 4 bytes of the opcode itself are consumed.
            CHECK(s->read_offset == start + 4);
            return;
        }
        if (next == RENDERSTREAM_NEXT_DROPPED) {
            CHECK(s->failed);
            // Failure has to stick: after a command that was cut off, the next call must report
            // the end and not read on from the middle of it.
            CHECK(renderstream_next_command(s, &c) == RENDERSTREAM_NEXT_END);
            return;
        }
        CHECK(next == RENDERSTREAM_NEXT_COMMAND);
        CHECK(!s->failed);
        CHECK(renderstream_opcode_known(c.opcode));
        // Each command must consume something; this is what makes the endless loop finish on
        // finite data.
        CHECK(s->read_offset > start);
        if (c.opcode == RENDERSTREAM_DRAW_PASSES) {
            // The body belongs to the pass reader.
            return;
        }
        if (c.opcode == RENDERSTREAM_A11Y_ELEMENTS) {
            // The count comes from the input and must never reach a caller as a negative number.
            CHECK(c.a11y_count >= 0);
            continue;
        }
        check_command_texts(s, c);

        // A fresh stream for each command, without a header, so the read below starts directly at
        // the opcode.
        threadstream *copy = threadstream_allocate();
        CHECK(copy);
        CHECK(rewrite(copy, c));
        renderstream_command back;
        CHECK(renderstream_next_command(copy, &back) == RENDERSTREAM_NEXT_COMMAND);
        CHECK(same_command(c, back));
        // Nothing may be left over: the writer must not put out more than the reader takes.
        CHECK(copy->read_offset == copy->write_length);
        // Well-formed data re-encodes to the same bytes, but for padding,
        // which the writers leave unwritten.
        CHECK(copy->write_length >= s->read_offset - start);
        // Three bytes are the most that padding to a multiple of 4 can add. A command that took 14
        // bytes may come back as 14 to 17.
        CHECK(copy->write_length <= s->read_offset - start + 3);
        threadstream_free(copy);
    }
}

// 2. One reader picked by a script byte.
static void read_one(threadstream *s, uint8_t pick)
{
    uint64_t before = s->read_offset;
    renderstream_command c;
    // Every byte value picks a reader: 40 gives 40 % 18 = 4, the string reader. A new case needs a
    // larger modulus here, in case 4 below and in the loop that builds the every_reader seed.
    switch (pick % 18) {
    case 0: {
        // Asked before the read, because the read moves the offset that the answer depends on.
        bool fits = threadstream_can_read(s, 4);
        threadstream_unpack_int(s);
        // A read that does not fit must leave the offset where it was, not consume part of the
        // value.
        CHECK(s->read_offset == (fits ? before + 4 : before));
        CHECK(fits || s->failed);
        break;
    }
    case 1: {
        bool fits = threadstream_can_read(s, 4);
        float f = threadstream_unpack_float(s);
        CHECK(fits || (f == 0.0f && s->failed && s->read_offset == before));
        break;
    }
    case 2: {
        bool fits = threadstream_can_read(s, 8);
        int64_t v = threadstream_unpack_int64(s);
        CHECK(s->read_offset == (fits ? before + 8 : before));
        CHECK(fits || v == 0);
        break;
    }
    case 3: {
        bool fits = threadstream_can_read(s, 8);
        void *p = threadstream_unpack_pointer(s);
        // The pointer is made of input bytes, so it is only compared with null and never followed.
        CHECK(fits || (p == nullptr && s->read_offset == before));
        break;
    }
    case 4:
    case 5: {
        // A marker value: a reader that returns null or the empty text without setting the length
        // leaves 77, and check_text then fails on it.
        uint32_t n = 77;
        const char *t = pick % 18 == 4 ? threadstream_unpack_string(s, &n)
                                       : (const char *)threadstream_unpack_buffer(s, &n);
        check_text(s, t, n);
        // Either nothing was consumed or at least the 4 bytes of the length were.
        CHECK(s->read_offset == before || s->read_offset >= before + 4);
        break;
    }
    case 6:
        renderstream_read_header(s);
        break;
    case 7:
        // The path is checked only after success, as c starts out uninitialised.
        if (renderstream_read_screenshot(s, &c.screenshot)) {
            check_text(s, c.screenshot.path);
        }
        break;
    case 8:
        renderstream_read_set_grid(s, &c.set_grid);
        break;
    case 9:
        renderstream_read_text(s, &c.text);
        // Checked whatever the reader returned: on failure, too, it must leave a valid text and
        // not the uninitialised one from c. The upload, cursor and accessibility element cases
        // demand the same.
        check_text(s, c.text);
        break;
    case 10:
        renderstream_read_value(s, &c.value);
        break;
    case 11:
        renderstream_read_window_scale(s, &c.window_scale);
        break;
    case 12:
        renderstream_read_upload_pixels(s, &c.upload);
        check_text(s, c.upload.name);
        check_text(s, (const char *)c.upload.pixels, c.upload.pixels_length);
        break;
    case 13:
        renderstream_read_set_cursor(s, &c.cursor);
        check_text(s, c.cursor.path);
        break;
    case 14:
        renderstream_read_pair(s, &c.pair);
        break;
    case 15:
        if (renderstream_read_a11y_count(s, &c.a11y_count)) {
            CHECK(c.a11y_count >= 0);
        }
        break;
    case 16: {
        renderstream_a11y_element e;
        renderstream_read_a11y_element(s, &e);
        check_text(s, e.id);
        check_text(s, e.text);
        check_text(s, e.trait);
        check_text(s, e.notification_target);
        break;
    }
    default:
        if (renderstream_next_command(s, &c) == RENDERSTREAM_NEXT_COMMAND) {
            check_command_texts(s, c);
        }
        break;
    }
    // Holds after failed reads as well as successful ones.
    check_bounds(s);
}

// 3. Arbitrary bytes survive a pack and a read.
static void pack_and_read(const uint8_t *data, size_t size)
{
    static const uint8_t none = 0;
    if (!size) {
        // An empty input may come with a null pointer, which memcmp and the string constructor
        // should not be given.
        data = &none;
    }
    threadstream *s = threadstream_allocate();
    CHECK(s);
    CHECK(threadstream_pack_buffer(s, data, size));
    // The string writer takes a NUL-terminated text, so only the bytes before the first NUL can
    // survive: 41 00 42 is packed as "A". The buffer above keeps all three.
    std::string text((const char *)data, strnlen((const char *)data, size));
    CHECK(threadstream_pack_string(s, text.c_str()));
    // Both writers pad to 4 bytes, so the next value starts aligned.
    CHECK(s->write_length % 4 == 0);
    uint32_t n = 0;
    const uint8_t *back = threadstream_unpack_buffer(s, &n);
    // An empty buffer must come back as a non-null pointer with length 0, distinct from an absent
    // one.
    CHECK(back && n == size && memcmp(back, data, size) == 0);
    const char *t = threadstream_unpack_string(s, &n);
    CHECK(t && n == text.size() && text == t);
    CHECK(s->read_offset == s->write_length && !s->failed);
    threadstream_free(s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    // The modulus is 33, giving lengths of 0 to 32: a first byte of 40 means 7.
    size_t script_length = size ? input[0] % (MAX_SCRIPT + 1) : 0;
    // The script cannot be longer than what follows the first byte. With 5 input bytes and a first
    // byte of 20 it is cut to 4, and the data is empty.
    if (script_length > (size ? size - 1 : 0)) {
        script_length = size ? size - 1 : 0;
    }
    const uint8_t *script = input + (size ? 1 : 0);
    const uint8_t *data = script + script_length;
    size_t data_size = size - (size_t)(data - input);

    // Like a real stream the capacity exceeds the written data, but the
    // bytes beyond the write length are poisoned: touching them is a crash.
    threadstream s = {};
    s.data = (uint8_t *)malloc(data_size + SPARE_CAPACITY);
    if (!s.data) {
        return 0;
    }
    if (data_size) {
        memcpy(s.data, data, data_size);
    }
    s.write_length = data_size;
    s.capacity = data_size + SPARE_CAPACITY;
    ASAN_POISON_MEMORY_REGION(s.data + data_size, SPARE_CAPACITY);

    read_scene(&s);

    threadstream_rewind(&s);
    // The scene walk often ends in failure, and the script should not start out with that flag.
    s.failed = 0;
    for (size_t i = 0; i < script_length; i++) {
        // The stream is not reset between steps, so readers also run from odd offsets and after a
        // failure.
        read_one(&s, script[i]);
    }
    // The poisoning was done by hand, so it is undone before the block goes back to the allocator.
    ASAN_UNPOISON_MEMORY_REGION(s.data + data_size, SPARE_CAPACITY);
    free(s.data);

    // Uses the fuzzer's own input, not the copy just freed.
    pack_and_read(data, data_size);
    return 0;
}

// Seeds: a header, then every command outside the passes; with no script and
// with a script that runs every reader.
static void write_seed(const char *dir, const char *name, const std::string &script, threadstream *s)
{
    // Mirrors how the target splits its input. The size has to stay within MAX_SCRIPT, because the
    // target would take a 33 as 0.
    std::string bytes(1, (char)(uint8_t)script.size());
    bytes += script;
    bytes.append((const char *)s->data, (size_t)s->write_length);
    fuzz_write_seed(dir, name, bytes);
}

static void write_seeds(const char *dir)
{
    static const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80808080u};
    // The null text puts an absent value into the corpus; the lengths leave out the terminator.
    renderstream_a11y_element element = {{"b1", 2}, {"Play", 4}, {"button", 6}, {nullptr, 0}, 1, 2, 3, 4};

    threadstream *s = threadstream_allocate();
    renderstream_write_header(s);
    renderstream_write_set_grid(s, 0, 720, -1);
    renderstream_write_screenshot(s, "shot.png", 8, 0, 0, 1280, 720, 3, 0, 0, 0, 0);
    renderstream_write_unload_texture(s, "sprites/a.png", 13);
    renderstream_write_show_cursor(s, 1);
    renderstream_write_set_fullscreen(s, 0);
    renderstream_write_set_window_scale(s, 1.5f, 16, 9);
    renderstream_write_upload_pixels(s, "px", 2, 2, 2, pixels, sizeof pixels);
    renderstream_write_open_url(s, "https://example.org", 19);
    renderstream_write_set_cursor(s, "c.png", 5, 1, 2);
    renderstream_write_set_cursor(s, nullptr, 0, 0, 0);
    renderstream_write_set_system_cursor(s, "hand", 4);
    renderstream_write_set_mouse_grab(s, 1);
    renderstream_write_set_window_title(s, "Title", 5);
    // The count has to match the number of elements written after it.
    renderstream_write_a11y_elements(s, 1);
    renderstream_write_a11y_element(s, &element);
    // Opcodes written bare, which rewrite handles in its default branch.
    for (int32_t op : {22, 23, 24, 27, 28, 31, 0}) {
        renderstream_write_command(s, op);
    }
    renderstream_write_set_scale_quality(s, 2);
    renderstream_write_set_hd_max_scale(s, 400);
    renderstream_write_set_window_size(s, 1280, 720);
    renderstream_write_set_window_position(s, 10, 10);
    write_seed(dir, "every_command", "", s);

    std::string all;
    for (int i = 0; i < 18; i++) {
        // The bytes 0 to 17 run each branch of read_one in order. The first is a NUL, so the
        // script must stay a std::string and not pass through a C string.
        all.push_back((char)i);
    }
    write_seed(dir, "every_reader", all, s);
    // All 32 steps pick 17, the reader of whole commands.
    std::string scene_steps(MAX_SCRIPT, (char)17);
    write_seed(dir, "scene_steps", scene_steps, s);

    threadstream_rewind(s);
    // Empties the stream for reuse; the rewind before it keeps the read offset within the new
    // length.
    s->write_length = 0;
    renderstream_write_header(s);
    // One more integer follows the opcode and no pass body, as read_scene stops at this opcode.
    threadstream_pack_int(s, RENDERSTREAM_DRAW_PASSES);
    threadstream_pack_int(s, 1);
    write_seed(dir, "draw_passes", "", s);
    threadstream_free(s);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_write_seeds_if_asked(write_seeds);
    return 0;
}
