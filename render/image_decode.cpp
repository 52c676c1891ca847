// Image decoding: stb_image over the whole file read from PhysicsFS, always
// asked for four 8-bit channels (16-bit images come back with their high
// bytes). The header's size is read first and checked against the pixel
// budget and the renderer's texture limit, so a tiny file cannot make the
// decoder ask for gigabytes. Any thread: the texture map and cursors call it
// on the main thread, sprite measuring and FFI::File#load_image on the
// simulation thread. Before PhysicsFS is up nothing is read. Memory is
// SDL's, so callers free pixels with SDL_free.

#include "render/image_decode.h"

#include "base/file_helpers.h"
#include "base/log.h"

#include <physfs.h>

#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

// One buffer of a decode within the budget: HDR images are decoded to four
// floats a pixel before they become bytes.
static const size_t MAX_DECODER_ALLOCATION = (size_t)IMAGE_DECODE_MAX_PIXELS * 16 + ((size_t)1 << 20);

static void *image_alloc(size_t size)
{
    return size > MAX_DECODER_ALLOCATION ? nullptr : SDL_malloc(size);
}

static void *image_realloc(void *p, size_t size)
{
    return size > MAX_DECODER_ALLOCATION ? nullptr : SDL_realloc(p, size);
}

// stb_image copies zero bytes from or to a null pointer (an empty first
// IDAT chunk of a PNG), which memcpy does not allow: its copies go through
// this, which does nothing for zero bytes.
static void *image_memcpy(void *to, const void *from, size_t n)
{
    return n == 0 ? to : memcpy(to, from, n);
}

#define memcpy(to, from, n) image_memcpy(to, from, n)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_MALLOC(sz) image_alloc(sz)
#define STBI_REALLOC(p, sz) image_realloc(p, sz)
#define STBI_FREE(p) SDL_free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop
#undef memcpy

static struct {
    // The renderer's largest texture; 0 while unknown or unlimited.
    SDL_atomic_t max_width, max_height;
} state;

// The paths whose refusal was logged, until one of them loads: one warning
// per file whichever thread or caller asks, however often. Kept to a bound
// (a game naming endless bad files gets their warnings again after it).
static const size_t WARNED_PATHS_LIMIT = 4096;
static std::mutex warned_lock;
static std::unordered_set<std::string> warned_paths;

static size_t be16(const Uint8 *p)
{
    return ((size_t)p[0] << 8) | p[1];
}

// The Huffman tables of one DHT segment whose body is body[0, length): each
// table's sixteen code counts must add up to at most 256. The tables are
// walked as the decoder walks them, reading on past the segment as it does.
static bool jpeg_dht_fits(const Uint8 *body, size_t length, size_t available)
{
    size_t at = 0;
    Sint64 left = (Sint64)length;
    while (left > 0 && at < available) {
        size_t n = 0;
        // Past the end the decoder reads zeros.
        for (size_t i = at + 1; i <= at + 16 && i < available; i++) {
            n += body[i];
        }
        if (n > 256) {
            return false;
        }
        at += 17 + n;
        left -= (Sint64)(17 + n);
    }
    return true;
}

// stb_image builds a JPEG's Huffman tables into 256 entries without checking
// that a table's code counts fit, and so writes past them: a file holding
// such a table is refused before the decoder sees it. Every segment in
// marker position is checked, in the headers and between scans (where the
// entropy-coded data is skipped to the next marker), so no DHT the decoder
// could read escapes the check.
static bool jpeg_tables_fit(const Uint8 *p, size_t n)
{
    // The start marker, after any fill bytes, as the decoder finds it.
    size_t i = 0;
    while (i < n && p[i] == 0xFF) {
        i++;
    }
    if (i == 0 || i >= n || p[i] != 0xD8) {
        return true;
    }
    i++;
    while (i + 1 < n) {
        if (p[i] != 0xFF) {
            i++;
            continue;
        }
        Uint8 m = p[i + 1];
        // Fill bytes, stuffed zeros, restarts and the start marker carry no length.
        if (m == 0xFF) {
            i++;
            continue;
        }
        if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 4 > n) {
            return true;
        }
        size_t length = be16(p + i + 2);
        if (m == 0xC4 && !jpeg_dht_fits(p + i + 4, length < 2 ? 0 : length - 2, n - (i + 4))) {
            return false;
        }
        // A scan's header is skipped; its entropy-coded data is then passed
        // byte by byte to the next marker.
        i += 2 + (length < 2 ? 2 : length);
    }
    return true;
}

static bool pnm_isspace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// stb_image reads a PNM's width, height and maximum value into ints
// without checking them for overflow: a header whose numbers pass INT_MAX
// is refused. Read as the decoder reads it, comments and all.
static bool pnm_numbers_fit(const Uint8 *p, size_t n)
{
    if (n < 2 || p[0] != 'P' || (p[1] != '5' && p[1] != '6')) {
        return true;
    }
    size_t i = 2;
    // The decoder reads zeros past the end and stays there.
    auto at_end = [&] { return i >= n; };
    auto next = [&] { return i < n ? (char)p[i++] : '\0'; };
    char c = next();
    for (int number = 0; number < 3; number++) {
        for (;;) {
            while (!at_end() && pnm_isspace(c)) {
                c = next();
            }
            if (at_end() || c != '#') {
                break;
            }
            while (!at_end() && c != '\n' && c != '\r') {
                c = next();
            }
        }
        Sint64 value = 0;
        while (!at_end() && c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > INT32_MAX) {
                return false;
            }
            c = next();
        }
    }
    return true;
}

// Headers stb_image would misread, checked before it reads any: nullptr,
// or what is wrong (with the decoder's failure text set).
static const char *unsafe_header(const Uint8 *bytes, size_t size)
{
    if (!jpeg_tables_fit(bytes, size)) {
        stbi__err("bad DHT header", "Corrupt JPEG");
        return "its JPEG Huffman tables are corrupt";
    }
    if (!pnm_numbers_fit(bytes, size)) {
        stbi__err("bad PNM header", "Corrupt PNM");
        return "its PNM header's numbers are too large";
    }
    return nullptr;
}

static Uint32 be32(const Uint8 *p)
{
    return ((Uint32)p[0] << 24) | ((Uint32)p[1] << 16) | ((Uint32)p[2] << 8) | p[3];
}

static bool png_chunk_name_printable(const Uint8 *type)
{
    for (int i = 0; i < 4; i++) {
        bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
        if (!letter) {
            return false;
        }
    }
    return true;
}

// When `bytes` is a PNG that ends before its IEND chunk, writes where it
// was cut into `reason` and answers true. The decoder reads zeros past the
// end and then names a chunk made of them (an empty name, or the few
// letters left of a real one) as its reason; this says what happened.
static bool png_cut_short(const Uint8 *bytes, size_t size, char *reason, size_t reason_size)
{
    static const Uint8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || memcmp(bytes, signature, 8) != 0) {
        return false;
    }
    size_t at = 8;
    for (;;) {
        if (size - at < 8) {
            snprintf(reason, reason_size, "it is cut short: the file ends after %zu bytes, before its IEND chunk",
                     size);
            return true;
        }
        const Uint8 *type = bytes + at + 4;
        if (memcmp(type, "IEND", 4) == 0) {
            return false;
        }
        Uint64 end = (Uint64)at + 12 + be32(bytes + at);
        if (end > size) {
            if (png_chunk_name_printable(type)) {
                snprintf(reason, reason_size, "it is cut short: its %.4s chunk runs past the file's %zu bytes",
                         (const char *)type, size);
            } else {
                snprintf(reason, reason_size, "it is cut short: a chunk runs past the file's %zu bytes", size);
            }
            return true;
        }
        at = (size_t)end;
    }
}

// The size a PNG's IHDR chunk claims, when it is a PNG with one and both
// numbers are positive ints. stb_image's header reader refuses a PNG whose
// pixels would pass 2^30 bytes, and the search through the other formats
// then ends in "unknown image type": this lets the refusal name the size.
static bool png_header_size(const Uint8 *bytes, size_t size, int *w, int *h)
{
    static const Uint8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || memcmp(bytes, signature, 8) != 0 || memcmp(bytes + 12, "IHDR", 4) != 0) {
        return false;
    }
    Uint32 width = be32(bytes + 16), height = be32(bytes + 20);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    *w = (int)width;
    *h = (int)height;
    return true;
}

// Sets SDL's error for a file the decoder refused: a PNG cut short says
// so; otherwise the decoder's own reason, which is never left empty.
static void set_decode_failure(const Uint8 *bytes, size_t size, const char *name)
{
    char cut[128];
    if (png_cut_short(bytes, size, cut, sizeof cut)) {
        SDL_SetError("Could not load image %s: %s", name, cut);
        return;
    }
    const char *reason = image_decode_failure_reason();
    SDL_SetError("Could not load image %s: %s", name, *reason ? reason : "the decoder could not read it");
}

int image_decode_check(const Uint8 *bytes, size_t size, const char *name, int *out_w, int *out_h)
{
    if (size == 0) {
        stbi__err("empty file", "Image file is empty");
        SDL_SetError("Could not load image %s: it is empty (0 bytes)", name);
        return 0;
    }
    // Reading a header already builds a JPEG's tables and a PNM's numbers.
    const char *unsafe = unsafe_header(bytes, size);
    if (unsafe) {
        SDL_SetError("Could not load image %s: %s", name, unsafe);
        return 0;
    }
    int w = 0, h = 0, comp = 0;
    const bool read = stbi_info_from_memory(bytes, (int)size, &w, &h, &comp) != 0;
    if (!read && !png_header_size(bytes, size, &w, &h)) {
        set_decode_failure(bytes, size, name);
        return 0;
    }
    if (w <= 0 || h <= 0) {
        stbi__err("empty image", "Image has no pixels");
        SDL_SetError("Could not load image %s: it is empty (%dx%d)", name, w, h);
        return 0;
    }
    // stb_image converts a 16-bit PNM's channels as if they were bytes and
    // then reads twice the buffer it made.
    if (size >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6') &&
        stbi_is_16_bit_from_memory(bytes, (int)size)) {
        stbi__err("16-bit PNM", "16-bit PNM images are not supported");
        SDL_SetError("Could not load image %s: it is a 16-bit PNM image, which is not supported", name);
        return 0;
    }
    int max_w = SDL_AtomicGet(&state.max_width);
    int max_h = SDL_AtomicGet(&state.max_height);
    if ((max_w > 0 && w > max_w) || (max_h > 0 && h > max_h)) {
        stbi__err("too large", "Image is larger than the renderer's textures");
        SDL_SetError("Could not load image %s: it is %dx%d, larger than the renderer's %dx%d textures", name, w, h,
                     max_w, max_h);
        return 0;
    }
    if ((Uint64)w * (Uint64)h > (Uint64)IMAGE_DECODE_MAX_PIXELS) {
        stbi__err("too large", "Image has too many pixels");
        SDL_SetError("Could not load image %s: it is %dx%d, more than %d pixels", name, w, h,
                     (int)IMAGE_DECODE_MAX_PIXELS);
        return 0;
    }
    if (!read) {
        set_decode_failure(bytes, size, name);
        return 0;
    }
    *out_w = w;
    *out_h = h;
    return 1;
}

// Reads the whole of `path`; NULL with SDL's error text (`found` says whether
// the file was there: a missing file is not a fault to report).
static Uint8 *read_image_file(const char *path, size_t *out_size, bool *found)
{
    *found = false;
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st) || st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        SDL_SetError("Could not open image %s", path);
        return nullptr;
    }
    *found = true;
    if (st.filesize > (PHYSFS_sint64)IMAGE_DECODE_MAX_FILE_BYTES) {
        stbi__err("too large", "Image file is too large");
        SDL_SetError("Could not load image %s: the file's size (%lld bytes) is above %d bytes", path,
                     (long long)st.filesize, (int)IMAGE_DECODE_MAX_FILE_BYTES);
        return nullptr;
    }
    Uint8 *bytes = (Uint8 *)loadfile(path, out_size);
    if (!bytes) {
        SDL_SetError("Could not read image %s", path);
    }
    return bytes;
}

static Uint8 *decode_file(const char *path, int *out_width, int *out_height, bool *found)
{
    *found = false;
    // PhysicsFS crashes on a read before its start-up.
    if (!path || !PHYSFS_isInit()) {
        SDL_SetError("Could not load image %s: no file system", path ? path : "(null)");
        return nullptr;
    }
    size_t size = 0;
    Uint8 *bytes = read_image_file(path, &size, found);
    if (!bytes) {
        return nullptr;
    }
    Uint8 *pixels = image_decode_memory(bytes, size, path, out_width, out_height);
    SDL_free(bytes);
    return pixels;
}

void image_decode_set_texture_limit(int max_width, int max_height)
{
    SDL_AtomicSet(&state.max_width, max_width > 0 ? max_width : 0);
    SDL_AtomicSet(&state.max_height, max_height > 0 ? max_height : 0);
}

Uint8 *image_decode_memory(const Uint8 *bytes, size_t size, const char *name, int *out_width, int *out_height)
{
    if (!name) {
        name = "(memory)";
    }
    if (!bytes || size > (size_t)IMAGE_DECODE_MAX_FILE_BYTES) {
        SDL_SetError("Could not load image %s: no bytes, or too many", name);
        return nullptr;
    }
    int w = 0, h = 0, comp = 0;
    if (!image_decode_check(bytes, size, name, &w, &h)) {
        return nullptr;
    }
    int got_w = 0, got_h = 0;
    // 16-bit images come back reduced to their high bytes.
    Uint8 *pixels = stbi_load_from_memory(bytes, (int)size, &got_w, &got_h, &comp, 4);
    if (!pixels) {
        set_decode_failure(bytes, size, name);
        return nullptr;
    }
    // The decoder read the same header: a different size is a decoder fault.
    if (got_w != w || got_h != h) {
        SDL_free(pixels);
        stbi__err("bad size", "Image size changed while decoding");
        SDL_SetError("Could not load image %s: its size changed while decoding", name);
        return nullptr;
    }
    if (out_width) {
        *out_width = w;
    }
    if (out_height) {
        *out_height = h;
    }
    return pixels;
}

Uint8 *load_image(const char *path, int *out_width, int *out_height)
{
    bool found = false;
    return decode_file(path, out_width, out_height, &found);
}

// Whether `path`'s refusal is yet to be logged; notes that it now is.
static bool first_warning(const char *path)
{
    std::lock_guard<std::mutex> hold(warned_lock);
    if (warned_paths.size() >= WARNED_PATHS_LIMIT) {
        warned_paths.clear();
    }
    try {
        return warned_paths.insert(path).second;
    } catch (const std::bad_alloc &) {
        return true;
    }
}

static void forget_warning(const char *path)
{
    std::lock_guard<std::mutex> hold(warned_lock);
    warned_paths.erase(path);
}

Uint8 *load_image_logged(const char *path, int *out_width, int *out_height, int *logged)
{
    bool found = false;
    Uint8 *pixels = decode_file(path, out_width, out_height, &found);
    if (pixels) {
        if (logged) {
            *logged = 0;
        }
        forget_warning(path);
        return pixels;
    }
    if (found && !(logged && *logged) && first_warning(path)) {
        log_warn("Engine", "%s", SDL_GetError());
    }
    if (found && logged) {
        *logged = 1;
    }
    return nullptr;
}

bool image_file_exists(const char *path)
{
    PHYSFS_Stat st;
    return path && PHYSFS_isInit() && PHYSFS_stat(path, &st) && st.filetype != PHYSFS_FILETYPE_DIRECTORY;
}

int load_image_only_dimensions(const char *path, int *out_width, int *out_height)
{
    if (!path || !PHYSFS_isInit()) {
        return 0;
    }
    size_t size = 0;
    bool found = false;
    Uint8 *bytes = read_image_file(path, &size, &found);
    if (!found) {
        return 0;
    }
    int w = 0, h = 0, comp = 0;
    int ok = bytes && !unsafe_header(bytes, size) && stbi_info_from_memory(bytes, (int)size, &w, &h, &comp);
    SDL_free(bytes);
    if (!ok) {
        w = h = 0;
    }
    if (out_width) {
        *out_width = w;
    }
    if (out_height) {
        *out_height = h;
    }
    return ok ? 1 : 0;
}

const char *image_decode_failure_reason(void)
{
    const char *reason = stbi_failure_reason();
    return reason ? reason : "";
}

size_t image_decode_byte_size(Sint64 w, Sint64 h)
{
    if (w <= 0 || h <= 0) {
        SDL_SetError("Image size %lldx%lld is not positive", (long long)w, (long long)h);
        return 0;
    }
    // Textures and rows are addressed with ints: keep w * 4 and h in range.
    if (w > INT32_MAX / 4 || h > INT32_MAX || (Uint64)w * (Uint64)h > (Uint64)SIZE_MAX / 4 ||
        (Uint64)w * (Uint64)h > (Uint64)INT64_MAX / 4) {
        SDL_SetError("Image size %lldx%lld is too large", (long long)w, (long long)h);
        return 0;
    }
    return (size_t)((Uint64)w * (Uint64)h * 4);
}
