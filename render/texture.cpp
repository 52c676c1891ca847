// Textures, cursors and images: the texture and cursor maps of the render
// context, image decoding (stb_image over PhysicsFS), PNG encoding
// (lodepng), pixel uploads, screenshots and URL opening. The maps are
// shared with the simulation thread's size queries, so every walk or change
// of their lists holds one mutex; SDL render calls stay on the main thread.

#include "render/texture.h"

#include "engine/file_helpers.h"
#include "engine/log.h"
#include "render/render_context.h"

#include <lodepng.h>
#include <physfs.h>

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <mutex>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// Decoded pixels come from SDL's allocator, so lookup_texture and lookup_cursor can release what
// load_image returns with SDL_free.
#define STBI_MALLOC(sz) SDL_malloc(sz)
#define STBI_REALLOC(p, sz) SDL_realloc(p, sz)
#define STBI_FREE(p) SDL_free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// The first two are the edge lengths reported for the built-in textures and must match the sizes
// the render context creates them with. LARGE_IMAGE_SIZE only triggers a warning in dev mode: the
// larger image is still uploaded.
enum {
    CHECKER_SIZE = 256,
    SOLID_SIZE = 1280,
    // Larger images are not drawn on some devices in HD mode.
    LARGE_IMAGE_SIZE = 4000,
};

// The mutex is not recursive: code holding it must not call lookup_texture_no_fallback,
// lookup_cursor_no_fallback or another function that takes it. Entries stay linked until their map
// is deleted, so an entry pointer remains usable after the lock is released, while its fields
// still need the lock.
static struct {
    // Guards both maps' bucket lists and entry fields.
    std::mutex lock;
} state;

// Multiplies by 33 and xors in each byte, wrapping at 32 bits. "a" gives 5381 * 33 = 177573, xor
// 97 = 177604; an empty name gives 5381. Bytes are read as unsigned so that names beyond ASCII
// hash the same whether or not char is signed. Callers mask the result with the bucket count minus
// one, which needs a power of two to reach every bucket.
Uint32 name_hash(const char *name)
{
    Uint32 h = 5381;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        h = (h * 33) ^ *p;
    }
    return h;
}

// Texture map

static texture_map_entry *find_texture_locked(texture_map *map, const char *name)
{
    // A null map is normal here: it is created by the first lookup_texture_no_fallback, and a size
    // query may come earlier.
    if (!map) {
        return nullptr;
    }
    for (texture_map_entry *e = map->buckets[name_hash(name) & (TEXTURE_MAP_BUCKETS - 1)]; e; e = e->next) {
        if (SDL_strcmp(e->path, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

// Finds the entry for a name or adds an empty one, so the result may hold no texture yet. Null
// comes back for a null name or when memory runs out.
texture_map_entry *lookup_texture_no_fallback(render_context *rc, const char *name)
{
    if (!name) {
        return nullptr;
    }
    // One lock spans the map's creation, the search and the insertion; otherwise two callers could
    // both miss a name and add it twice.
    std::lock_guard<std::mutex> guard(state.lock);
    if (!rc->texture_map) {
        rc->texture_map = (texture_map *)SDL_calloc(1, sizeof *rc->texture_map);
        if (!rc->texture_map) {
            SDL_OutOfMemory();
            return nullptr;
        }
    }
    texture_map_entry *e = find_texture_locked(rc->texture_map, name);
    if (e) {
        return e;
    }
    e = (texture_map_entry *)SDL_calloc(1, sizeof *e);
    char *copy = SDL_strdup(name);
    // Both allocations are tested together; SDL_free accepts null, so whichever one succeeded is
    // released.
    if (!e || !copy) {
        SDL_free(e);
        SDL_free(copy);
        SDL_OutOfMemory();
        return nullptr;
    }
    e->path = copy;
    texture_map_entry **head = &rc->texture_map->buckets[name_hash(name) & (TEXTURE_MAP_BUCKETS - 1)];
    e->next = *head;
    *head = e;
    return e;
}

// Swaps the entry's texture and its description in one locked step, so a size query cannot see the
// new texture with the old size. The previous texture is returned, not destroyed: the caller must
// deal with it, and it may be null.
SDL_Texture *texture_entry_store(texture_map_entry *entry, SDL_Texture *texture, int is_target, int w, int h,
                                 float scale)
{
    std::lock_guard<std::mutex> guard(state.lock);
    SDL_Texture *old = entry->texture;
    entry->texture = texture;
    entry->is_target = is_target;
    entry->width = w;
    entry->height = h;
    entry->scale = scale;
    return old;
}

// Answers from the map alone: it neither loads an image nor adds an entry. A name whose texture
// has not been loaded reports 0 x 0 and returns 0. Either output pointer may be null.
int texture_lookup_size(render_context *rc, const char *name, int *out_w, int *out_h)
{
    int w = 0, h = 0, found = 0;
    if (name) {
        std::lock_guard<std::mutex> guard(state.lock);
        texture_map_entry *e = find_texture_locked(rc->texture_map, name);
        if (e && e->texture) {
            w = e->width;
            h = e->height;
            found = 1;
        }
    }
    if (out_w) {
        *out_w = w;
    }
    if (out_h) {
        *out_h = h;
    }
    return found;
}

static bool has_problematic_characters(const char *name)
{
    // isupper and isspace are undefined for negative values, hence the walk over unsigned bytes.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (isupper(*p) || isspace(*p)) {
            return true;
        }
    }
    return false;
}

// Builds the suggested name in a copy: whitespace becomes '-', capitals become lower case, so
// "Hero Walk.png" is suggested as "hero-walk.png". Without memory for the copy the warning is
// skipped.
static void warn_problematic_name(const char *name)
{
    char *suggested = SDL_strdup(name);
    if (!suggested) {
        return;
    }
    for (unsigned char *p = (unsigned char *)suggested; *p; p++) {
        if (isspace(*p)) {
            *p = '-';
        } else if (isupper(*p)) {
            *p = (unsigned char)tolower(*p);
        }
    }
    log_warn("Engine",
             "* WARNING: File path contains problematic characters.\n"
             "  To ensure cross-platform support, it is STRONGLY recommended\n"
             "  that file names be all lowercase with no spaces.\n\n"
             "  Consider renaming:\n    =%s=\n  to\n    =%s=",
             name, suggested);
    SDL_free(suggested);
}

// Expects tightly packed rows of w * 4 bytes. Blending is switched on so that the alpha channel
// takes effect when drawn. A texture whose upload fails is destroyed, so the caller gets a filled
// one or null.
static SDL_Texture *texture_from_pixels(SDL_Renderer *renderer, const Uint8 *pixels, int w, int h)
{
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

// The entry field stays null, which tells a caller that the texture belongs to the render context
// and not to the map.
static texture_lookup_result builtin_result(SDL_Texture *texture, int size)
{
    texture_lookup_result r;
    SDL_zero(r);
    r.texture = texture;
    r.width = r.height = size;
    return r;
}

// Tries the built-in names, then the cached texture, then the image file, and falls back to the
// checker. The lock is dropped while the file is decoded and uploaded, so size queries on the
// simulation thread do not wait for the disk.
texture_lookup_result lookup_texture(render_context *rc, const char *name)
{
    // Compared before the map is consulted, so an image file named "pixel", "solid" or "empty" is
    // not reached through this function.
    if (name && (SDL_strcmp(name, "pixel") == 0 || SDL_strcmp(name, "solid") == 0)) {
        return builtin_result(rc->white_texture, SOLID_SIZE);
    }
    if (name && SDL_strcmp(name, "empty") == 0) {
        return builtin_result(rc->empty_texture, SOLID_SIZE);
    }
    texture_map_entry *e = lookup_texture_no_fallback(rc, name);
    if (!e) {
        return builtin_result(rc->checker_texture, CHECKER_SIZE);
    }
    texture_lookup_result r;
    SDL_zero(r);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (e->texture) {
            r.is_target = e->is_target;
            r.texture = e->texture;
            r.entry = e;
            r.width = e->width;
            r.height = e->height;
            r.scale = e->scale;
            return r;
        }
    }
    // The name cannot be null here, as a null name got no entry above. The check comes before the
    // load, so it also covers a file that turns out to be missing.
    if (rc->dev_mode && has_problematic_characters(name)) {
        warn_problematic_name(name);
    }
    int w = 0, h = 0;
    SDL_Texture *texture = nullptr;
    Uint8 *pixels = load_image(name, &w, &h);
    if (pixels) {
        if (rc->dev_mode && (w > LARGE_IMAGE_SIZE || h > LARGE_IMAGE_SIZE)) {
            log_warn("Engine",
                     "* WARNING: Texture size exceeds what Android can handle.\n"
                     "  The texture with path =%s= has dimensions that are larger than 1600x1600  and WILL NOT "
                     "render on Android devices in HD Mode.",
                     name);
        }
        texture = texture_from_pixels(rc->renderer, pixels, w, h);
        SDL_free(pixels);
    }
    // Publishes the result under a second lock. A failed load leaves a null texture and 0 x 0 in
    // the entry, so the next lookup of this name tries the file again; the checker is returned but
    // not stored.
    std::lock_guard<std::mutex> guard(state.lock);
    e->texture = texture;
    e->width = texture ? w : 0;
    e->height = texture ? h : 0;
    e->is_target = 0;
    e->scale = 0;
    e->warned = 0;
    if (!texture) {
        return builtin_result(rc->checker_texture, CHECKER_SIZE);
    }
    r.texture = texture;
    r.entry = e;
    r.width = w;
    r.height = h;
    return r;
}

// Frees every entry of a bucket map (after `release` let go of what the
// entry holds), then the map.
template <typename Map, typename Release> static void bucket_map_delete(Map *map, Release release)
{
    if (!map) {
        return;
    }
    // The next pointer is read before the entry is freed. No lock is taken, so nothing else may be
    // using the map by now.
    for (auto *head : map->buckets) {
        while (head) {
            auto *next = head->next;
            release(head);
            SDL_free(head);
            head = next;
        }
    }
    SDL_free(map);
}

// Call it while the renderer still exists: SDL_DestroyRenderer frees the renderer's textures too,
// which would leave these pointers dangling.
void texture_map_delete(texture_map *map)
{
    bucket_map_delete(map, [](texture_map_entry *e) {
        if (e->texture) {
            SDL_DestroyTexture(e->texture);
        }
        SDL_free(e->path);
    });
}

// Returns the bytes of a w x h RGBA image, or 0 with SDL's error set; no valid image has size 0,
// so callers test for that alone. 1920 x 1080 gives 8294400. The width limit is 536870911. The
// products are evaluated only after w and h pass their own limits, so they cannot wrap in 64 bits.
size_t image_byte_size(Sint64 w, Sint64 h)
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

// Puts raw RGBA pixels under a name, overwriting the existing texture in place when the size
// matches and replacing it otherwise. Later lookups of the name then find this texture without
// opening a file.
int texture_upload_pixels(render_context *rc, const char *name, Sint64 w, Sint64 h, const void *pixels,
                          size_t length)
{
    if (!name || !*name) {
        SDL_SetError("Pixel upload without a texture name");
        return 0;
    }
    size_t bytes = image_byte_size(w, h);
    if (bytes == 0) {
        return 0;
    }
    // SDL_UpdateTexture takes no buffer length and reads h rows of w * 4 bytes, so the length must
    // match exactly: a 2 x 2 image needs 16 bytes.
    if (!pixels || length != bytes) {
        SDL_SetError("Pixel upload for '%s' holds %zu bytes, not %zu", name, length, bytes);
        return 0;
    }
    texture_map_entry *e = lookup_texture_no_fallback(rc, name);
    if (!e) {
        return 0;
    }
    int iw = (int)w, ih = (int)h;
    SDL_Texture *old;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        old = e->texture;
        // Reuse keeps the texture pointer valid for whoever holds it. A render target is replaced
        // instead, even at the same size, because the entry is to become a plain static texture.
        if (old && e->width == iw && e->height == ih && !e->is_target) {
            return SDL_UpdateTexture(old, nullptr, pixels, iw * 4) == 0;
        }
        // The entry is emptied before the old texture is destroyed, so it does not point at a dead
        // texture in between. If creating the new one fails it stays empty, and the next
        // lookup_texture tries the name as an image file.
        e->texture = nullptr;
        e->width = e->height = 0;
    }
    if (old) {
        SDL_DestroyTexture(old);
    }
    SDL_Texture *t = texture_from_pixels(rc->renderer, (const Uint8 *)pixels, iw, ih);
    if (!t) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    e->texture = t;
    e->width = iw;
    e->height = ih;
    e->is_target = 0;
    e->scale = 0;
    return 1;
}

// Cursors

cursor_map_entry *lookup_cursor_no_fallback(render_context *rc, const char *name)
{
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    if (!rc->cursor_map) {
        rc->cursor_map = (cursor_map *)SDL_calloc(1, sizeof *rc->cursor_map);
        if (!rc->cursor_map) {
            SDL_OutOfMemory();
            return nullptr;
        }
    }
    // The head pointer serves both the search and the insertion below, so the name is hashed once.
    cursor_map_entry **head = &rc->cursor_map->buckets[name_hash(name) & (CURSOR_MAP_BUCKETS - 1)];
    for (cursor_map_entry *e = *head; e; e = e->next) {
        if (SDL_strcmp(e->name, name) == 0) {
            return e;
        }
    }
    cursor_map_entry *e = (cursor_map_entry *)SDL_calloc(1, sizeof *e);
    char *copy = SDL_strdup(name);
    if (!e || !copy) {
        SDL_free(e);
        SDL_free(copy);
        SDL_OutOfMemory();
        return nullptr;
    }
    e->name = copy;
    e->next = *head;
    *head = e;
    return e;
}

// Cursors are cached by path alone: the hot spot counts on the call that creates the cursor, and
// later calls for the same path get that cursor whatever hot spot they pass.
SDL_Cursor *lookup_cursor(render_context *rc, const char *path, int hot_x, int hot_y)
{
    cursor_map_entry *e = lookup_cursor_no_fallback(rc, path);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (e->cursor) {
        return e->cursor;
    }
    int w = 0, h = 0;
    Uint8 *pixels = load_image(path, &w, &h);
    if (!pixels) {
        return SDL_GetDefaultCursor();
    }
    SDL_Cursor *cursor = nullptr;
    // The surface borrows the pixel buffer instead of copying it, so the buffer must outlive the
    // surface: cursor first, then the surface is freed, then the pixels.
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
        SDL_FreeSurface(surface);
    }
    SDL_free(pixels);
    // A null cursor may be stored here; the entry then counts as empty and the next call loads the
    // image again.
    e->cursor = cursor;
    return cursor ? cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *lookup_system_cursor(render_context *rc, int id)
{
    char key[32];
    // System cursors share the map with image cursors under a prefixed key: id 3 is stored as
    // "$FWXP$3". The longest int needs 18 bytes with its terminator, so the key is not cut.
    SDL_snprintf(key, sizeof key, "$FWXP$%d", id);
    cursor_map_entry *e = lookup_cursor_no_fallback(rc, key);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (!e->cursor && id >= 0 && id < SDL_NUM_SYSTEM_CURSORS) {
        e->cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
    }
    // The default cursor is returned but not stored in the entry, since cursor_map_delete frees
    // the cursors that entries hold.
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

void cursor_apply(SDL_Cursor *cursor)
{
    // A driver without cursors hands out none; there is nothing to set then.
    if (cursor) {
        SDL_SetCursor(cursor);
    }
}

void cursor_map_delete(cursor_map *map)
{
    bucket_map_delete(map, [](cursor_map_entry *e) {
        if (e->cursor) {
            SDL_FreeCursor(e->cursor);
        }
        SDL_free(e->name);
    });
}

// Images

static int image_io_read(void *file, char *buffer, int n)
{
    // A negative count reads nothing, and a PhysicsFS error (-1) is reported as 0 bytes, which
    // stb_image takes as the end of the data.
    PHYSFS_sint64 got = PHYSFS_readBytes((PHYSFS_File *)file, buffer, (PHYSFS_uint64)(n < 0 ? 0 : n));
    return got < 0 ? 0 : (int)got;
}

static void image_io_skip(void *file, int n)
{
    // stb_image skips relative to the current position and may pass a negative n to step back,
    // while PhysicsFS seeks to absolute offsets. At offset 100, n = -20 seeks to 80; a target
    // before the start is ignored.
    PHYSFS_File *f = (PHYSFS_File *)file;
    PHYSFS_sint64 at = PHYSFS_tell(f);
    if (at >= 0 && at + n >= 0) {
        PHYSFS_seek(f, (PHYSFS_uint64)(at + n));
    }
}

static int image_io_eof(void *file)
{
    return PHYSFS_eof((PHYSFS_File *)file);
}

static const stbi_io_callbacks image_io = {image_io_read, image_io_skip, image_io_eof};

// Decodes to four channels whatever the file holds, so rows are w * 4 bytes. The caller frees the
// result with SDL_free. On failure it returns null and leaves the outputs untouched.
Uint8 *load_image(const char *path, int *out_width, int *out_height)
{
    // PhysicsFS crashes on a read before its start-up.
    if (!path || !PHYSFS_isInit()) {
        return nullptr;
    }
    PHYSFS_File *f = PHYSFS_openRead(path);
    if (!f) {
        return nullptr;
    }
    int w = 0, h = 0, comp = 0;
    // 16-bit images come back reduced to their high bytes.
    Uint8 *pixels = stbi_load_from_callbacks(&image_io, f, &w, &h, &comp, 4);
    PHYSFS_close(f);
    if (!pixels) {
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

// Has stb_image parse just enough of the file to learn its size, without decoding pixels. If the
// file cannot be opened the outputs are left alone; if it opens but is not a readable image they
// are set to 0.
int load_image_only_dimensions(const char *path, int *out_width, int *out_height)
{
    if (!path || !PHYSFS_isInit()) {
        return 0;
    }
    PHYSFS_File *f = PHYSFS_openRead(path);
    if (!f) {
        return 0;
    }
    int w = 0, h = 0, comp = 0;
    int ok = stbi_info_from_callbacks(&image_io, f, &w, &h, &comp);
    PHYSFS_close(f);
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

const char *image_failure_reason(void)
{
    // stb_image has no reason to give before its first failure; an empty string stands in, so
    // callers can print the result directly.
    const char *reason = stbi_failure_reason();
    return reason ? reason : "";
}

// PNG encoding

Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size)
{
    if (out_size) {
        *out_size = 0;
    }
    // image_byte_size sets its own error, so just the missing pixels need a message here. Passing
    // it also means both sizes are positive before they are cast to unsigned.
    if (!pixels || image_byte_size(width, height) == 0) {
        if (!pixels) {
            SDL_SetError("No pixels to encode");
        }
        return nullptr;
    }
    unsigned char *png = nullptr;
    size_t size = 0;
    // Always 8-bit RGBA (colour type 6): lodepng would otherwise pick a
    // palette or a lower depth, and tools reading screenshots rely on RGBA.
    LodePNGState state;
    lodepng_state_init(&state);
    // With automatic conversion off, lodepng writes the format set in info_png. info_raw describes
    // the input; both are set alike, so the pixels need no colour conversion.
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    unsigned err = lodepng_encode(&png, &size, pixels, (unsigned)width, (unsigned)height, &state);
    lodepng_state_cleanup(&state);
    if (err) {
        // The output pointer may still be null after an error, which free accepts.
        free(png);
        SDL_SetError("Couldn't encode PNG: %s", lodepng_error_text(err));
        return nullptr;
    }
    // lodepng allocates with malloc; hand out SDL memory.
    Uint8 *copy = (Uint8 *)SDL_malloc(size ? size : 1);
    if (!copy) {
        free(png);
        SDL_OutOfMemory();
        return nullptr;
    }
    memcpy(copy, png, size);
    free(png);
    if (out_size) {
        *out_size = size;
    }
    return copy;
}

// The whole PNG is built in memory before the file is touched, so a failed encoding writes
// nothing.
int write_png_file(const char *directory, const char *path, const Uint8 *pixels, int width, int height)
{
    size_t size = 0;
    Uint8 *png = encode_png(pixels, width, height, &size);
    if (!png) {
        return 0;
    }
    bool ok = writefile_native(0, directory, path, png, size);
    SDL_free(png);
    return ok ? 1 : 0;
}

// Does everything before returning: the calling thread waits for the pixel read, the encoding and
// the file write.
int screenshot_write_png(SDL_Renderer *renderer, Sint64 x, Sint64 y, Sint64 w, Sint64 h, const char *directory,
                         const char *path)
{
    size_t bytes = image_byte_size(w, h);
    if (bytes == 0) {
        return 0;
    }
    int out_w = 0, out_h = 0;
    // Pixels are read from the current render target, so the rectangle is checked against that
    // texture's size when one is set, and against the renderer's output otherwise.
    SDL_Texture *target = SDL_GetRenderTarget(renderer);
    if (target) {
        SDL_QueryTexture(target, nullptr, nullptr, &out_w, &out_h);
    } else if (SDL_GetRendererOutputSize(renderer, &out_w, &out_h) != 0) {
        return 0;
    }
    // A rectangle that sticks out is refused, not clipped, so the image has the size asked for and
    // no unfilled pixels. With an output 1280 wide, x = 1200 and w = 100 reach 1300 and fail.
    if (x < 0 || y < 0 || x + w > out_w || y + h > out_h) {
        SDL_SetError("Screenshot rectangle %lld,%lld %lldx%lld lies outside %dx%d", (long long)x, (long long)y,
                     (long long)w, (long long)h, out_w, out_h);
        return 0;
    }
    Uint8 *pixels = (Uint8 *)SDL_malloc(bytes);
    if (!pixels) {
        SDL_OutOfMemory();
        return 0;
    }
    SDL_Rect rect = {(int)x, (int)y, (int)w, (int)h};
    // A failed read skips the write, and both outcomes go through the same SDL_free below.
    int ok = SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, (int)w * 4) == 0 &&
             write_png_file(directory, path, pixels, (int)w, (int)h);
    SDL_free(pixels);
    return ok;
}

// URLs

void draw_url_open(const char *url)
{
    // SDL_OpenURL returns 0 on success. A null URL is logged as an empty one, and the caller
    // learns of a failure only through the log.
    if (!url || SDL_OpenURL(url) != 0) {
        log_warn("Engine", "Invalid URL: %s", url ? url : "");
    }
}
