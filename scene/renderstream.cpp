// Scene command stream framing: the header, the opcode table, and one writer
// and one reader for every top-level command outside the draw passes.
// Whoever holds the stream; no state of its own. Readers report operands that
// could not be read, so that such a command is dropped rather than carried
// out with zeros; the table is built at compile time.

#include "scene/renderstream.h"

// Turns scene commands into runs of ints, floats and counted buffers in a threadstream, and back
// again. A command is an opcode followed by its operands in a fixed order; writer, reader and the
// case in read_operands must agree on that order, since nothing in the stream marks where an
// operand or a command ends. Reading starts with renderstream_read_header and goes on with
// renderstream_next_command, which checks the opcode against the table before it unpacks operands.
// Errors travel in the stream's failed flag, tested once after a run of packs or unpacks. The
// output packer writes its passes to the global below, which starts out null.
threadstream *current_renderstream;

// Consumes the stream: it is freed here, so the caller must not touch it afterwards.
// current_renderstream is not reset, even when it is the stream handed in. Null is accepted and
// also answers 1.
int renderstream_queue_scene(threadstream *stream)
{
    if (stream) {
        threadstream_free(stream);
    }
    return 1;
}

// One more than the highest opcode, 31. lookup takes it as the bound of the table, so a command
// numbered 32 needs this raised along with its new row.
static const int32_t OPCODE_COUNT = 32;

// One row of the table. A null name makes every query treat the number as undefined, so a new
// command needs a name even if nobody prints it. one_shot is only reported to callers; no reader
// or writer here acts on it.
struct opcode_info {
    const char *name;
    bool one_shot;
};

// Indexed by opcode; a null name marks a number undefined at the top level.
static const opcode_info OPCODES[OPCODE_COUNT] = {
    /* 0 */ {"RENDERSTREAM_NOP", false},
    {nullptr, false},
    {nullptr, false},
    {nullptr, false},
    {nullptr, false},
    {nullptr, false},
    /* 6 */ {"RENDERSTREAM_SCREENSHOT", true},
    /* 7 */ {"RENDERSTREAM_SET_GRID", false},
    /* 8 */ {"RENDERSTREAM_DRAW_PASSES", false},
    {nullptr, false},
    /* 10 */ {"RENDERSTREAM_UNLOAD_TEXTURE", true},
    /* 11 */ {"RENDERSTREAM_SHOW_CURSOR", true},
    /* 12 */ {"RENDERSTREAM_SET_FULLSCREEN", true},
    /* 13 */ {"RENDERSTREAM_SET_WINDOW_SCALE", true},
    /* 14 */ {"RENDERSTREAM_UPLOAD_PIXELS", true},
    /* 15 */ {"RENDERSTREAM_OPEN_URL", true},
    /* 16 */ {"RENDERSTREAM_SET_CURSOR", true},
    /* 17 */ {"RENDERSTREAM_SET_SYSTEM_CURSOR", true},
    {nullptr, false},
    /* 19 */ {"RENDERSTREAM_SET_MOUSE_GRAB", true},
    /* 20 */ {"RENDERSTREAM_SET_WINDOW_TITLE", false},
    /* 21 */ {"RENDERSTREAM_A11Y_ELEMENTS", false},
    /* 22 */ {"RENDERSTREAM_MOVE_TO_NEXT_DISPLAY", true},
    /* 23 */ {"RENDERSTREAM_MAXIMIZE_WINDOW", true},
    /* 24 */ {"RENDERSTREAM_TOGGLE_ORIENTATION", true},
    /* 25 */ {"RENDERSTREAM_SET_SCALE_QUALITY", true},
    /* 26 */ {"RENDERSTREAM_SET_HD_MAX_SCALE", true},
    /* 27 */ {"RENDERSTREAM_TOGGLE_HD_LETTERBOX", true},
    /* 28 */ {"RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE", true},
    /* 29 */ {"RENDERSTREAM_SET_WINDOW_SIZE", true},
    /* 30 */ {"RENDERSTREAM_SET_WINDOW_POSITION", true},
    /* 31 */ {"RENDERSTREAM_RAISE_WINDOW", true},
};

// Null for any number that is not a top-level command: 32 and -1 fail the range test, 9 is in
// range but has no name. The range test has to come first, because the opcode may come straight
// from stream data and is then used as an index.
static const opcode_info *lookup(int32_t opcode)
{
    if (opcode < 0 || opcode >= OPCODE_COUNT || !OPCODES[opcode].name) {
        return nullptr;
    }
    return &OPCODES[opcode];
}

// The answer of most writers. They ignore the result of each pack call and ask here once at the
// end, so a 0 can mean that part of the command is already in the stream.
static bool usable(const threadstream *stream)
{
    return stream && !stream->failed;
}

// Text goes out with an explicit length, so it may hold zero bytes. read_text_operand takes it
// back with threadstream_unpack_string, so the two calls have to stay a matching pair.
static int pack_text(threadstream *stream, const char *bytes, size_t length)
{
    return threadstream_pack_buffer(stream, bytes, length);
}

// Lays out opcode, value: fullscreen on becomes 12, 1. Only for opcodes that read_operands sends
// to renderstream_read_value or, for the accessibility count, to read_a11y_elements.
static int write_int_command(threadstream *stream, int32_t opcode, int32_t value)
{
    threadstream_pack_int(stream, opcode);
    threadstream_pack_int(stream, value);
    return usable(stream);
}

// Lays out opcode, first, second: a window size of 1280 by 720 becomes 29, 1280, 720 and is read
// back as first = 1280, second = 720.
static int write_pair_command(threadstream *stream, int32_t opcode, int32_t first, int32_t second)
{
    threadstream_pack_int(stream, opcode);
    threadstream_pack_int(stream, first);
    threadstream_pack_int(stream, second);
    return usable(stream);
}

static int write_text_command(threadstream *stream, int32_t opcode, const char *text, size_t length)
{
    threadstream_pack_int(stream, opcode);
    pack_text(stream, text, length);
    return usable(stream);
}

static void read_text_operand(threadstream *stream, renderstream_text *out)
{
    out->bytes = threadstream_unpack_string(stream, &out->length);
}

bool renderstream_opcode_known(int32_t opcode)
{
    return lookup(opcode) != nullptr;
}

bool renderstream_opcode_one_shot(int32_t opcode)
{
    const opcode_info *info = lookup(opcode);
    return info && info->one_shot;
}

const char *renderstream_opcode_name(int32_t opcode)
{
    const opcode_info *info = lookup(opcode);
    return info ? info->name : nullptr;
}

// Must be written before any command, since renderstream_read_header takes the first two ints of
// the stream without looking at what they are.
int renderstream_write_header(threadstream *stream)
{
    threadstream_pack_int(stream, 0);
    threadstream_pack_int(stream, RENDERSTREAM_FORMAT_VERSION);
    return usable(stream);
}

// Rewrites an int in place instead of appending one, so the stream must already reach past that
// offset; the commands written since are left as they are.
int renderstream_stamp(threadstream *stream, int32_t milliseconds)
{
    return threadstream_overwrite_int(stream, RENDERSTREAM_STAMP_OFFSET, milliseconds);
}

// Steps over the two header ints and hands out neither; true means only that both could be read.
// Without this call renderstream_next_command would take the header's ints for opcodes.
bool renderstream_read_header(threadstream *stream)
{
    if (!stream) {
        return false;
    }
    threadstream_unpack_int(stream);
    threadstream_unpack_int(stream);
    return !stream->failed;
}

// The operand order here is the one renderstream_read_screenshot relies on: the path, the
// rectangle as four floats, then the tolerance and the colour as ints.
int renderstream_write_screenshot(threadstream *stream, const char *path, size_t path_length, float x, float y,
                                  float w, float h, int32_t tolerance, int32_t r, int32_t g, int32_t b, int32_t a)
{
    threadstream_pack_int(stream, RENDERSTREAM_SCREENSHOT);
    pack_text(stream, path, path_length);
    threadstream_pack_float(stream, x);
    threadstream_pack_float(stream, y);
    threadstream_pack_float(stream, w);
    threadstream_pack_float(stream, h);
    threadstream_pack_int(stream, tolerance);
    threadstream_pack_int(stream, r);
    threadstream_pack_int(stream, g);
    threadstream_pack_int(stream, b);
    threadstream_pack_int(stream, a);
    return usable(stream);
}

int renderstream_write_set_grid(threadstream *stream, float origin_x, float origin_y, int32_t unused)
{
    threadstream_pack_int(stream, RENDERSTREAM_SET_GRID);
    threadstream_pack_float(stream, origin_x);
    threadstream_pack_float(stream, origin_y);
    threadstream_pack_int(stream, unused);
    return usable(stream);
}

int renderstream_write_unload_texture(threadstream *stream, const char *path, size_t length)
{
    return write_text_command(stream, RENDERSTREAM_UNLOAD_TEXTURE, path, length);
}

// The int goes out as given, not reduced to 0 or 1, and renderstream_read_value hands the same int
// back.
int renderstream_write_show_cursor(threadstream *stream, int32_t show)
{
    return write_int_command(stream, RENDERSTREAM_SHOW_CURSOR, show);
}

int renderstream_write_set_fullscreen(threadstream *stream, int32_t on)
{
    return write_int_command(stream, RENDERSTREAM_SET_FULLSCREEN, on);
}

int renderstream_write_set_window_scale(threadstream *stream, float scale, int32_t aspect_w, int32_t aspect_h)
{
    threadstream_pack_int(stream, RENDERSTREAM_SET_WINDOW_SCALE);
    threadstream_pack_float(stream, scale);
    threadstream_pack_int(stream, aspect_w);
    threadstream_pack_int(stream, aspect_h);
    return usable(stream);
}

// The pixel block carries its own byte length, which is not compared with w and h here; the reader
// passes it on as pixels_length next to them.
int renderstream_write_upload_pixels(threadstream *stream, const char *name, size_t name_length, int32_t w,
                                     int32_t h, const void *pixels, size_t length)
{
    threadstream_pack_int(stream, RENDERSTREAM_UPLOAD_PIXELS);
    pack_text(stream, name, name_length);
    threadstream_pack_int(stream, w);
    threadstream_pack_int(stream, h);
    threadstream_pack_buffer(stream, pixels, length);
    return usable(stream);
}

int renderstream_write_open_url(threadstream *stream, const char *url, size_t length)
{
    return write_text_command(stream, RENDERSTREAM_OPEN_URL, url, length);
}

int renderstream_write_set_cursor(threadstream *stream, const char *path, size_t length, int32_t hot_x,
                                  int32_t hot_y)
{
    threadstream_pack_int(stream, RENDERSTREAM_SET_CURSOR);
    pack_text(stream, path, length);
    threadstream_pack_int(stream, hot_x);
    threadstream_pack_int(stream, hot_y);
    return usable(stream);
}

int renderstream_write_set_system_cursor(threadstream *stream, const char *name, size_t length)
{
    return write_text_command(stream, RENDERSTREAM_SET_SYSTEM_CURSOR, name, length);
}

int renderstream_write_set_mouse_grab(threadstream *stream, int32_t mode)
{
    return write_int_command(stream, RENDERSTREAM_SET_MOUSE_GRAB, mode);
}

int renderstream_write_set_window_title(threadstream *stream, const char *title, size_t length)
{
    return write_text_command(stream, RENDERSTREAM_SET_WINDOW_TITLE, title, length);
}

// Writes the count only. Exactly that many renderstream_write_a11y_element calls must follow
// before any other command: with a count of 2 and one element written, the reader would take the
// next command's bytes for the second element.
int renderstream_write_a11y_elements(threadstream *stream, int32_t count)
{
    return write_int_command(stream, RENDERSTREAM_A11Y_ELEMENTS, count);
}

int renderstream_write_a11y_element(threadstream *stream, const renderstream_a11y_element *element)
{
    // Nothing is written for a null element, yet the count already in the stream still includes
    // it.
    if (!element) {
        return 0;
    }
    pack_text(stream, element->id.bytes, element->id.length);
    pack_text(stream, element->text.bytes, element->text.length);
    pack_text(stream, element->trait.bytes, element->trait.length);
    pack_text(stream, element->notification_target.bytes, element->notification_target.length);
    threadstream_pack_float(stream, element->x);
    threadstream_pack_float(stream, element->y);
    threadstream_pack_float(stream, element->w);
    threadstream_pack_float(stream, element->h);
    return usable(stream);
}

int renderstream_write_set_scale_quality(threadstream *stream, int32_t quality)
{
    return write_int_command(stream, RENDERSTREAM_SET_SCALE_QUALITY, quality);
}

int renderstream_write_set_hd_max_scale(threadstream *stream, int32_t max_scale)
{
    return write_int_command(stream, RENDERSTREAM_SET_HD_MAX_SCALE, max_scale);
}

int renderstream_write_set_window_size(threadstream *stream, int32_t w, int32_t h)
{
    return write_pair_command(stream, RENDERSTREAM_SET_WINDOW_SIZE, w, h);
}

int renderstream_write_set_window_position(threadstream *stream, int32_t x, int32_t y)
{
    return write_pair_command(stream, RENDERSTREAM_SET_WINDOW_POSITION, x, y);
}

// Writes commands that consist of the opcode alone. Any other number is refused with an SDL error
// and nothing is packed: a bare 12, for instance, would make the reader take the next command's
// opcode as its value.
int renderstream_write_command(threadstream *stream, int32_t opcode)
{
    switch (opcode) {
    case RENDERSTREAM_NOP:
    case RENDERSTREAM_MOVE_TO_NEXT_DISPLAY:
    case RENDERSTREAM_MAXIMIZE_WINDOW:
    case RENDERSTREAM_TOGGLE_ORIENTATION:
    case RENDERSTREAM_TOGGLE_HD_LETTERBOX:
    case RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE:
    case RENDERSTREAM_RAISE_WINDOW:
        return threadstream_pack_int(stream, opcode);
    default:
        SDL_SetError("Scene command %d takes operands", (int)opcode);
        return 0;
    }
}

// As in the other readers, the fields are filled before the flag is tested, so the contents of out
// count only when the answer is true. The stream must not be null here, unlike in the writers.
bool renderstream_read_screenshot(threadstream *stream, renderstream_screenshot *out)
{
    read_text_operand(stream, &out->path);
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->w = threadstream_unpack_float(stream);
    out->h = threadstream_unpack_float(stream);
    out->tolerance = threadstream_unpack_int(stream);
    out->r = threadstream_unpack_int(stream);
    out->g = threadstream_unpack_int(stream);
    out->b = threadstream_unpack_int(stream);
    out->a = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool renderstream_read_set_grid(threadstream *stream, renderstream_set_grid *out)
{
    out->origin_x = threadstream_unpack_float(stream);
    out->origin_y = threadstream_unpack_float(stream);
    out->unused = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool renderstream_read_text(threadstream *stream, renderstream_text *out)
{
    read_text_operand(stream, out);
    return !stream->failed;
}

bool renderstream_read_value(threadstream *stream, int32_t *out)
{
    *out = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool renderstream_read_window_scale(threadstream *stream, renderstream_window_scale *out)
{
    out->scale = threadstream_unpack_float(stream);
    out->aspect_w = threadstream_unpack_int(stream);
    out->aspect_h = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool renderstream_read_upload_pixels(threadstream *stream, renderstream_upload_pixels *out)
{
    read_text_operand(stream, &out->name);
    out->w = threadstream_unpack_int(stream);
    out->h = threadstream_unpack_int(stream);
    out->pixels = threadstream_unpack_buffer(stream, &out->pixels_length);
    return !stream->failed;
}

bool renderstream_read_set_cursor(threadstream *stream, renderstream_set_cursor *out)
{
    read_text_operand(stream, &out->path);
    out->hot_x = threadstream_unpack_int(stream);
    out->hot_y = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool renderstream_read_pair(threadstream *stream, renderstream_pair *out)
{
    out->first = threadstream_unpack_int(stream);
    out->second = threadstream_unpack_int(stream);
    return !stream->failed;
}

bool renderstream_read_a11y_count(threadstream *stream, int32_t *out)
{
    *out = threadstream_unpack_int(stream);
    // A negative count fails the whole stream, because without a valid count there is no telling
    // where the next command starts. Zero is valid and means no elements.
    if (*out < 0) {
        stream->failed = 1;
    }
    return !stream->failed;
}

bool renderstream_read_a11y_element(threadstream *stream, renderstream_a11y_element *out)
{
    read_text_operand(stream, &out->id);
    read_text_operand(stream, &out->text);
    read_text_operand(stream, &out->trait);
    read_text_operand(stream, &out->notification_target);
    out->x = threadstream_unpack_float(stream);
    out->y = threadstream_unpack_float(stream);
    out->w = threadstream_unpack_float(stream);
    out->h = threadstream_unpack_float(stream);
    return !stream->failed;
}

// Reads (and discards) command 21's elements; each takes at least 32 bytes,
// so a huge count ends at the data's end.
static bool read_a11y_elements(threadstream *stream, int32_t *count)
{
    if (!renderstream_read_a11y_count(stream, count)) {
        return false;
    }
    // One element is reused for every round, so only the count reaches the command; the loop is
    // there to move the read position past the elements to the next opcode.
    renderstream_a11y_element element;
    for (int32_t i = 0; i < *count; i++) {
        if (!renderstream_read_a11y_element(stream, &element)) {
            return false;
        }
    }
    return true;
}

// Chooses the member of out to fill by its opcode, which must be set already. A new command with
// operands needs a case here, or its operands would be read as the next opcodes.
static bool read_operands(threadstream *stream, renderstream_command *out)
{
    switch (out->opcode) {
    case RENDERSTREAM_SCREENSHOT:
        return renderstream_read_screenshot(stream, &out->screenshot);
    case RENDERSTREAM_SET_GRID:
        return renderstream_read_set_grid(stream, &out->set_grid);
    case RENDERSTREAM_UNLOAD_TEXTURE:
    case RENDERSTREAM_OPEN_URL:
    case RENDERSTREAM_SET_SYSTEM_CURSOR:
    case RENDERSTREAM_SET_WINDOW_TITLE:
        return renderstream_read_text(stream, &out->text);
    case RENDERSTREAM_SHOW_CURSOR:
    case RENDERSTREAM_SET_FULLSCREEN:
    case RENDERSTREAM_SET_MOUSE_GRAB:
    case RENDERSTREAM_SET_SCALE_QUALITY:
    case RENDERSTREAM_SET_HD_MAX_SCALE:
        return renderstream_read_value(stream, &out->value);
    case RENDERSTREAM_SET_WINDOW_SCALE:
        return renderstream_read_window_scale(stream, &out->window_scale);
    case RENDERSTREAM_UPLOAD_PIXELS:
        return renderstream_read_upload_pixels(stream, &out->upload);
    case RENDERSTREAM_SET_CURSOR:
        return renderstream_read_set_cursor(stream, &out->cursor);
    case RENDERSTREAM_SET_WINDOW_SIZE:
    case RENDERSTREAM_SET_WINDOW_POSITION:
        return renderstream_read_pair(stream, &out->pair);
    case RENDERSTREAM_A11Y_ELEMENTS:
        return read_a11y_elements(stream, &out->a11y_count);
    // After a draw-passes command the read position is just behind the opcode, so the caller must
    // consume the passes before asking for the next command.
    default:
        // No operands, or the draw passes, whose body the pass reader takes.
        return true;
    }
}

// Reads one command per call. After the header, the ints 12, 1, 31 give opcode 12 with value 1,
// then opcode 31 without operands, then the end.
renderstream_next renderstream_next_command(threadstream *stream, renderstream_command *out)
{
    memset(out, 0, sizeof *out);
    if (!stream || stream->failed || stream->read_offset >= stream->write_length) {
        return RENDERSTREAM_NEXT_END;
    }
    out->opcode = threadstream_unpack_int(stream);
    // Leftover bytes too short for an opcode count as the end of the stream, not as a command.
    if (stream->failed) {
        return RENDERSTREAM_NEXT_END;
    }
    // Only the opcode has been consumed, and out keeps it for the caller to report. The length of
    // an undefined command's operands is unknown, so they cannot be skipped here.
    if (!renderstream_opcode_known(out->opcode)) {
        return RENDERSTREAM_NEXT_UNDEFINED;
    }
    // The operand readers answer false only when the stream has failed, so the call after a
    // dropped command answers the end.
    if (!read_operands(stream, out)) {
        return RENDERSTREAM_NEXT_DROPPED;
    }
    return RENDERSTREAM_NEXT_COMMAND;
}
