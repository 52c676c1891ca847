// Renderstream: the scene command stream, a threadstream written once per
// tick by the simulation thread and read by the renderer. A header of two
// ints, then commands back to back: an int opcode and its operands. The
// writers and readers of every command outside the draw passes live here,
// shared by the FFI::Draw natives and the scene interpreter, so that the two
// sides cannot drift apart. Any thread that holds the stream.
#pragma once

#include "scene/threadstream.h"

#include <stdint.h>

// The numbers are the wire format. 1 to 5, 9 and 18 are primitive kinds
// inside RENDERSTREAM_DRAW_PASSES, undefined at the top level, as are every
// negative number and every number above 31.
// The stream the packing natives write into: set by the simulation loop for
// the length of a tick (and of the start-up boot), nullptr otherwise, which
// makes every packing native do nothing. Simulation thread only.
extern threadstream *current_renderstream;

// Clears a stream (failed flag, read offset, length) and returns it to the
// free list; nullptr is accepted. Returns 1. Any thread.
int renderstream_queue_scene(threadstream *stream);

enum renderstream_opcode {
    RENDERSTREAM_NOP = 0,
    RENDERSTREAM_SCREENSHOT = 6,
    RENDERSTREAM_SET_GRID = 7,
    RENDERSTREAM_DRAW_PASSES = 8,
    RENDERSTREAM_UNLOAD_TEXTURE = 10,
    RENDERSTREAM_SHOW_CURSOR = 11,
    RENDERSTREAM_SET_FULLSCREEN = 12,
    RENDERSTREAM_SET_WINDOW_SCALE = 13,
    RENDERSTREAM_UPLOAD_PIXELS = 14,
    RENDERSTREAM_OPEN_URL = 15,
    RENDERSTREAM_SET_CURSOR = 16,
    RENDERSTREAM_SET_SYSTEM_CURSOR = 17,
    RENDERSTREAM_SET_MOUSE_GRAB = 19,
    RENDERSTREAM_SET_WINDOW_TITLE = 20,
    RENDERSTREAM_A11Y_ELEMENTS = 21,
    RENDERSTREAM_MOVE_TO_NEXT_DISPLAY = 22,
    RENDERSTREAM_MAXIMIZE_WINDOW = 23,
    RENDERSTREAM_TOGGLE_ORIENTATION = 24,
    RENDERSTREAM_SET_SCALE_QUALITY = 25,
    RENDERSTREAM_SET_HD_MAX_SCALE = 26,
    RENDERSTREAM_TOGGLE_HD_LETTERBOX = 27,
    RENDERSTREAM_TOGGLE_ORIENTATION_NO_RESIZE = 28,
    RENDERSTREAM_SET_WINDOW_SIZE = 29,
    RENDERSTREAM_SET_WINDOW_POSITION = 30,
    RENDERSTREAM_RAISE_WINDOW = 31,
};

// Header: the stamp (ms since the first scene was queued) and the version.
static const int32_t RENDERSTREAM_FORMAT_VERSION = 1;
static const uint64_t RENDERSTREAM_STAMP_OFFSET = 0;
static const uint64_t RENDERSTREAM_HEADER_BYTES = 8;

// Operands
// A str or buffer operand: a pointer into the stream (nullptr when absent)
// and its byte count, valid while the stream is unchanged.
struct renderstream_text {
    const char *bytes;
    uint32_t length;
};

struct renderstream_screenshot {
    renderstream_text path;
    float x, y, w, h;
    // The colour key: pixels within +/- tolerance of (r, g, b) get alpha a.
    int32_t tolerance;
    int32_t r, g, b, a;
};

struct renderstream_set_grid {
    float origin_x, origin_y;
    // Written and never used.
    int32_t unused;
};

struct renderstream_window_scale {
    float scale;
    int32_t aspect_w, aspect_h;
};

struct renderstream_upload_pixels {
    renderstream_text name;
    int32_t w, h;
    // 0xAABBGGRR words, row after row; w * h * 4 bytes when well formed.
    const uint8_t *pixels;
    uint32_t pixels_length;
};

struct renderstream_set_cursor {
    // May be absent: the default cursor.
    renderstream_text path;
    int32_t hot_x, hot_y;
};

// Window size (w, h) or window position (x, y).
struct renderstream_pair {
    int32_t first, second;
};

struct renderstream_a11y_element {
    renderstream_text id, text, trait, notification_target;
    float x, y, w, h;
};

// One top-level command as renderstream_next_command reads it.
struct renderstream_command {
    int32_t opcode;
    union {
        renderstream_screenshot screenshot;
        renderstream_set_grid set_grid;
        // Unload texture, open URL, system cursor, window title.
        renderstream_text text;
        // Show cursor, full screen, mouse grab, scale quality, HD max scale.
        int32_t value;
        renderstream_window_scale window_scale;
        renderstream_upload_pixels upload;
        renderstream_set_cursor cursor;
        // Window size, window position.
        renderstream_pair pair;
        // Accessibility elements: their count (the elements are consumed).
        int32_t a11y_count;
    };
};

// What renderstream_next_command found.
enum renderstream_next {
    // Nothing more to read: the data is used up or the stream has failed.
    // A normal end (the letterbox bars are drawn).
    RENDERSTREAM_NEXT_END,
    // A command with all its operands; for RENDERSTREAM_DRAW_PASSES the body
    // follows at the read offset for the pass reader.
    RENDERSTREAM_NEXT_COMMAND,
    // A known command whose operands could not be read: not to be carried
    // out. The stream has failed, so the next call gives END.
    RENDERSTREAM_NEXT_DROPPED,
    // An undefined command number: stop reading this stream at once, without
    // the letterbox bars. `opcode` holds the number.
    RENDERSTREAM_NEXT_UNDEFINED,
};

// Opcode table
// True for the top-level commands of the enumeration.
bool renderstream_opcode_known(int32_t opcode);
// True for commands carried out once only, skipped when a scene is drawn again.
bool renderstream_opcode_one_shot(int32_t opcode);
// The enumeration name ("RENDERSTREAM_SET_GRID"), or nullptr when undefined.
const char *renderstream_opcode_name(int32_t opcode);

// Header
// Packs the header: stamp 0 and the format version. Returns 1, or 0 as the
// packs do.
int renderstream_write_header(threadstream *stream);
// Writes `milliseconds` over the header's stamp. Returns 0 with SDL's error
// text set when the stream is nullptr, failed or lacks a header.
int renderstream_stamp(threadstream *stream, int32_t milliseconds);
// Skips the two header words without looking at them. Returns false (the
// stream failed) when they are missing.
bool renderstream_read_header(threadstream *stream);

// Writers
// Each packs its opcode and operands in wire order. Returns 1, or 0 when the
// stream is nullptr or failed or a pack fails (the stream is then failed and
// is dropped by its producer). Texts are pointer and byte count; a nullptr
// text packs the absent form.
int renderstream_write_screenshot(threadstream *stream, const char *path, size_t path_length, float x, float y,
                                  float w, float h, int32_t tolerance, int32_t r, int32_t g, int32_t b, int32_t a);
int renderstream_write_set_grid(threadstream *stream, float origin_x, float origin_y, int32_t unused);
int renderstream_write_unload_texture(threadstream *stream, const char *path, size_t length);
int renderstream_write_show_cursor(threadstream *stream, int32_t show);
int renderstream_write_set_fullscreen(threadstream *stream, int32_t on);
int renderstream_write_set_window_scale(threadstream *stream, float scale, int32_t aspect_w, int32_t aspect_h);
// `length` is the byte count of `pixels`; the renderer acts only on w * h * 4.
int renderstream_write_upload_pixels(threadstream *stream, const char *name, size_t name_length, int32_t w,
                                     int32_t h, const void *pixels, size_t length);
int renderstream_write_open_url(threadstream *stream, const char *url, size_t length);
int renderstream_write_set_cursor(threadstream *stream, const char *path, size_t length, int32_t hot_x,
                                  int32_t hot_y);
int renderstream_write_set_system_cursor(threadstream *stream, const char *name, size_t length);
int renderstream_write_set_mouse_grab(threadstream *stream, int32_t mode);
int renderstream_write_set_window_title(threadstream *stream, const char *title, size_t length);
// Opens command 21 with its element count; exactly `count` elements follow.
int renderstream_write_a11y_elements(threadstream *stream, int32_t count);
int renderstream_write_a11y_element(threadstream *stream, const renderstream_a11y_element *element);
int renderstream_write_set_scale_quality(threadstream *stream, int32_t quality);
int renderstream_write_set_hd_max_scale(threadstream *stream, int32_t max_scale);
int renderstream_write_set_window_size(threadstream *stream, int32_t w, int32_t h);
int renderstream_write_set_window_position(threadstream *stream, int32_t x, int32_t y);
// A command without operands (NOP, next display, maximize, the orientation
// toggles, HD letterbox, raise). Returns 0 with SDL's error text set for any
// other opcode, packing nothing.
int renderstream_write_command(threadstream *stream, int32_t opcode);

// Readers
// Each reads the operands of one command whose opcode was just read. Returns
// true when every operand was there; false when a read failed (the stream is
// failed): the command must then be dropped, not carried out with zeros.
bool renderstream_read_screenshot(threadstream *stream, renderstream_screenshot *out);
bool renderstream_read_set_grid(threadstream *stream, renderstream_set_grid *out);
// One str operand (unload texture, open URL, system cursor, window title).
bool renderstream_read_text(threadstream *stream, renderstream_text *out);
// One int operand (show cursor, full screen, mouse grab, scale quality, HD
// max scale).
bool renderstream_read_value(threadstream *stream, int32_t *out);
bool renderstream_read_window_scale(threadstream *stream, renderstream_window_scale *out);
bool renderstream_read_upload_pixels(threadstream *stream, renderstream_upload_pixels *out);
bool renderstream_read_set_cursor(threadstream *stream, renderstream_set_cursor *out);
// Two int operands (window size, window position).
bool renderstream_read_pair(threadstream *stream, renderstream_pair *out);
// The element count of command 21. A negative count cannot come from a
// writer: it fails the stream.
bool renderstream_read_a11y_count(threadstream *stream, int32_t *out);
bool renderstream_read_a11y_element(threadstream *stream, renderstream_a11y_element *out);

// Reads the next top-level command and, except for the draw passes' body,
// its operands (accessibility elements are read and discarded). Call after
// renderstream_read_header, until it gives anything but
// RENDERSTREAM_NEXT_COMMAND. `out` is filled for COMMAND (and holds the
// opcode for DROPPED and UNDEFINED).
renderstream_next renderstream_next_command(threadstream *stream, renderstream_command *out);

// A scene float to int by truncation, saturating instead of overflowing
// (scene data may hold any value); NaN gives 0.
static inline int renderstream_trunc_int(double v)
{
    if (v != v) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return (int)v;
}
