// Texture map: textures by name in the render context, with the built-in
// names, the checker fallback, the dev-mode file-name advice and pixel
// uploads. Main thread, except that the simulation thread's sprite
// measuring makes entries and reads sizes: every walk or change of the map
// holds one mutex, and SDL calls stay on the main thread. Depends on the
// name maps, image decoding and the render context's built-in textures.

#include "render/texture_map.h"

#include "base/log.h"
#include "render/image_decode.h"
#include "render/name_map.h"
#include "render/render_context.h"

#include <ctype.h>

#include <mutex>

// Turns names into SDL textures. A lookup answers the built-in names directly, otherwise finds or
// makes the map entry, returns the texture it holds, or decodes the image, uploads it and records
// the outcome in the entry. Pixel uploads and texture_map_store fill the same entries from other
// sources, so a later lookup by name finds them without touching a file. File decoding and texture
// creation run outside the lock, and their results are written to the entry in a second, short
// locked step.
enum {
    CHECKER_SIZE = 256,
    // Size reported for the white and empty textures; it is set here and not asked of the texture.
    SOLID_SIZE = 1280,
    // Larger images are not drawn on some devices in HD mode.
    LARGE_IMAGE_SIZE = 4000,
};

// One lock serves all render contexts. std::mutex is not recursive, so code that holds it must not
// call lookup_texture_no_fallback, texture_map_store or texture_map_lookup_size, which take it
// themselves.
static struct {
    // Guards the map's bucket lists and entry fields.
    std::mutex lock;
} state;

static bool has_problematic_characters(const char *name)
{
    // The bytes are read as unsigned because isupper and isspace are undefined for negative char
    // values, which UTF-8 names can produce.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (isupper(*p) || isspace(*p)) {
            return true;
        }
    }
    return false;
}

// Each byte is replaced by exactly one byte, so the copy is edited in place: "My Hero.PNG" becomes
// "my-hero.png". When the copy cannot be allocated the advice is skipped.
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

static SDL_Texture *texture_from_pixels(SDL_Renderer *renderer, const Uint8 *pixels, int w, int h)
{
    // ABGR8888 names a packed 32-bit value with alpha in the top byte; on a little-endian machine
    // that is the byte order R, G, B, A of the pixel rows.
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    // The pitch is w * 4 because rows are tightly packed, four bytes to a pixel. If the upload
    // fails the new texture is destroyed here, so the caller gets a filled texture or nullptr.
    if (SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

// The result is zeroed first, which leaves `entry` NULL: that is how callers tell a built-in or
// checker texture from one in the map.
static texture_lookup_result builtin_result(SDL_Texture *texture, int size)
{
    texture_lookup_result r;
    SDL_zero(r);
    r.texture = texture;
    r.width = r.height = size;
    return r;
}

texture_map_entry *lookup_texture_no_fallback(render_context *rc, const char *name)
{
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    // The map is made by the first lookup, inside the lock, so two threads arriving together
    // cannot each make one.
    if (!rc->texture_map) {
        rc->texture_map = name_map_new<texture_map>();
        if (!rc->texture_map) {
            return nullptr;
        }
    }
    return name_map_find_or_add(rc->texture_map, &texture_map_entry::path, name, nullptr);
}

// Swaps the fields in one locked step, so a reader cannot see the new texture with the old size.
// The old texture is handed back, which keeps its destruction outside the lock. The log flags and
// `warned` stay as they were.
SDL_Texture *texture_map_store(texture_map_entry *entry, SDL_Texture *texture, int is_target, int w, int h,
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

int texture_map_lookup_size(render_context *rc, const char *name, int *out_w, int *out_h)
{
    int w = 0, h = 0, found = 0;
    if (name) {
        std::lock_guard<std::mutex> guard(state.lock);
        texture_map_entry *e = name_map_find(rc->texture_map, &texture_map_entry::path, name);
        // An entry can exist without a texture, before its first load or after a failed one; it
        // counts as not found and gives 0 x 0.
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

texture_lookup_result lookup_texture(render_context *rc, const char *name)
{
    // The reserved names are tested before the map, so an image file or upload called "pixel",
    // "solid" or "empty" cannot be reached through this function.
    if (name && (SDL_strcmp(name, "pixel") == 0 || SDL_strcmp(name, "solid") == 0)) {
        return builtin_result(rc->white_texture, SOLID_SIZE);
    }
    if (name && SDL_strcmp(name, "empty") == 0) {
        return builtin_result(rc->empty_texture, SOLID_SIZE);
    }
    texture_map_entry *e = lookup_texture_no_fallback(rc, name);
    // A NULL name also ends here, so `name` is not NULL in the code below.
    if (!e) {
        return builtin_result(rc->checker_texture, CHECKER_SIZE);
    }
    texture_lookup_result r;
    SDL_zero(r);
    {
        // The lock is released at the end of this block, before any decoding, so a slow file read
        // does not hold up the thread that measures sprites.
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
    // Only the main thread loads, so the entry's log flags are read without
    // the lock. Each is said once per name: a missing sprite is looked up
    // every tick.
    if (rc->dev_mode && !e->name_advised && has_problematic_characters(name)) {
        e->name_advised = 1;
        warn_problematic_name(name);
    }
    int w = 0, h = 0;
    SDL_Texture *texture = nullptr;
    Uint8 *pixels = load_image_logged(name, &w, &h, &e->load_logged);
    // The existence test separates a missing file from one that is there but could not be loaded;
    // only the first gets this message.
    if (!pixels && rc->dev_mode && !e->missing_logged && !image_file_exists(name)) {
        e->missing_logged = 1;
        log_warn("Engine", "* WARNING: The sprite file =%s= is missing: a checker pattern is drawn in its place.",
                 name);
    }
    // Clearing the flag lets the message appear again if the entry is emptied later and the file
    // has gone by then.
    if (pixels) {
        e->missing_logged = 0;
    }
    if (pixels) {
        if (rc->dev_mode && (w > LARGE_IMAGE_SIZE || h > LARGE_IMAGE_SIZE)) {
            log_warn("Engine",
                     "* WARNING: Texture size exceeds what Android can handle.\n"
                     "  The texture with path =%s= has dimensions that are larger than 1600x1600  and WILL NOT "
                     "render on Android devices in HD Mode.",
                     name);
        }
        texture = texture_from_pixels(rc->renderer, pixels, w, h);
        // SDL_UpdateTexture has already copied the rows, so the decoded pixels can go whether or
        // not the texture was made.
        SDL_free(pixels);
    }
    // A failure is recorded as a NULL texture with 0 x 0. The test near the top then misses again,
    // so the next lookup retries the file.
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

// Takes no lock, so no other thread may still be using the map. Call it while the renderer exists,
// because SDL_DestroyRenderer frees the renderer's textures as well.
void texture_map_delete(texture_map *map)
{
    name_map_delete(map, &texture_map_entry::path, [](texture_map_entry *e) {
        if (e->texture) {
            SDL_DestroyTexture(e->texture);
        }
    });
}

int texture_map_upload_pixels(render_context *rc, const char *name, Sint64 w, Sint64 h, const void *pixels,
                              size_t length)
{
    if (!name || !*name) {
        SDL_SetError("Pixel upload without a texture name");
        return 0;
    }
    size_t bytes = image_decode_byte_size(w, h);
    if (bytes == 0) {
        return 0;
    }
    // The length must match exactly, neither shorter nor longer: a 2 x 3 image needs 24 bytes. A
    // short buffer would make SDL read past its end.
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
        // With an unchanged size the pixels are replaced inside the existing texture, so pointers
        // to it stay valid. Render targets are excluded and get replaced by a static texture. If
        // the update fails, the entry keeps its texture.
        if (old && e->width == iw && e->height == ih && !e->is_target) {
            return SDL_UpdateTexture(old, nullptr, pixels, iw * 4) == 0;
        }
        // The entry is emptied before the old texture is destroyed, so a lookup cannot find a
        // dangling pointer. If creation fails below, the entry stays empty, and the next lookup
        // treats the name as an image path.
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
