// Textures, cursors and images: the render context's texture and cursor maps
// (name hash, lookups with the checker fallback), image decoding through the
// virtual file system, PNG encoding, pixel uploads into named textures,
// screenshots written as PNG files, and opening URLs. Lookups that insert
// run on the main thread; the size queries are safe on the simulation thread.
#pragma once

#include <SDL.h>

#include <stddef.h>

struct render_context;

struct texture_map_entry {
    char *path;
    // NULL until loaded, after an unload, or when loading failed.
    SDL_Texture *texture;
    // 1 when the texture is a render target made by a pass.
    int is_target;
    // 0 after a failed load.
    int width, height;
    // 1 once the sprite boundary warning was logged for it.
    int warned;
    texture_map_entry *next;
    // Render targets: the HD scale at creation; else 0.
    float scale;
};

enum { TEXTURE_MAP_BUCKETS = 256, CURSOR_MAP_BUCKETS = 16 };

struct texture_map {
    texture_map_entry *buckets[TEXTURE_MAP_BUCKETS];
};

struct cursor_map_entry {
    char *name;
    SDL_Cursor *cursor;
    cursor_map_entry *next;
};

struct cursor_map {
    cursor_map_entry *buckets[CURSOR_MAP_BUCKETS];
};

struct texture_lookup_result {
    int is_target;
    SDL_Texture *texture;
    // NULL for built-in and fallback textures.
    texture_map_entry *entry;
    int width, height;
    float scale;
};

// Hashing
// h = 5381, then h = h * 33 ^ byte over the name: the map buckets are its low
// bits (8 for textures and fonts, 4 for cursors).
Uint32 name_hash(const char *name);

// Texture map
// The entry of `name`, created (zero fields, a copy of the name) when
// missing; NULL for a NULL name or when memory runs out. Loads nothing.
// The entry lives as long as the context.
texture_map_entry *lookup_texture_no_fallback(render_context *rc, const char *name);
// The texture of `name`: "pixel"/"solid" the white texture, "empty" the
// empty one, an image loaded on first use, else the 256 x 256 checker.
// Never fails; a failed file is tried again at the next lookup. Main thread.
texture_lookup_result lookup_texture(render_context *rc, const char *name);
// Stores a texture in an entry of the map (nullptr with 0 x 0 empties it)
// under the map's lock, since the simulation thread reads the sizes.
// Returns the texture the entry held before, for the caller to destroy.
// Main thread.
SDL_Texture *texture_entry_store(texture_map_entry *entry, SDL_Texture *texture, int is_target, int w, int h,
                                 float scale);
// Copies the recorded size of `name` without creating an entry. Returns 1
// when an entry holding a texture exists, else 0 with 0 x 0. Any thread.
int texture_lookup_size(render_context *rc, const char *name, int *out_w, int *out_h);
// Destroys every texture, path and entry, then the map; NULL does nothing.
void texture_map_delete(texture_map *map);

// Byte count of a w x h RGBA image in 64-bit arithmetic. Returns 0 with
// SDL's error text when w or h is not positive or the count overflows.
size_t image_byte_size(Sint64 w, Sint64 h);
// Uploads w x h RGBA pixels (exactly w * h * 4 bytes in `length`) into the
// texture named `name`, reusing a texture of the same size. Returns 0 with
// SDL's error text for an empty name, a bad size or a failed upload.
int texture_upload_pixels(render_context *rc, const char *name, Sint64 w, Sint64 h, const void *pixels,
                          size_t length);

// Cursors
// The entry of `name`, created when missing; NULL for NULL or no memory.
cursor_map_entry *lookup_cursor_no_fallback(render_context *rc, const char *name);
// The cursor of an image path with its hot spot (the first successful
// creation keeps its hot spot). Falls back to SDL's default cursor, which is
// NULL under a video driver without cursors.
SDL_Cursor *lookup_cursor(render_context *rc, const char *path, int hot_x, int hot_y);
// SDL's system cursor `id` (SDL_SystemCursor), kept under "$FWXP$<id>";
// the default cursor (maybe NULL) when the driver has none.
SDL_Cursor *lookup_system_cursor(render_context *rc, int id);
// Makes `cursor` current; NULL leaves the current cursor alone.
void cursor_apply(SDL_Cursor *cursor);
// Frees every cursor, name and entry, then the map; NULL does nothing.
void cursor_map_delete(cursor_map *map);

// Images
// Decodes the image at `path` (virtual file system; PNG, JPEG, BMP, GIF,
// PSD, PIC, PNM, HDR, TGA) into 8-bit RGBA rows, 16-bit channels keeping
// their high byte. Returns NULL when the file is missing or undecodable;
// outputs are set only on success. Free with SDL_free. Any thread.
Uint8 *load_image(const char *path, int *out_width, int *out_height);
// Reads only the size from the header. Returns 1, or 0 with 0 x 0 for an
// unknown type; a file that cannot be opened gives 0 and leaves the outputs.
int load_image_only_dimensions(const char *path, int *out_width, int *out_height);
// Text of the decoder's last failure on this thread.
const char *image_failure_reason(void);

// PNG encoding
// Encodes w x h RGBA 8-bit pixels as PNG. Returns the bytes (length in
// `out_size`), or NULL with SDL's error text; free with SDL_free.
Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size);
// Encodes and writes a PNG to `path` below `directory` (writefile_native).
// Returns 0 with SDL's error text.
int write_png_file(const char *directory, const char *path, const Uint8 *pixels, int width, int height);
// Reads the rectangle (x, y, w, h) of the renderer's current target as RGBA
// and writes it as a PNG to `path` below `directory`. Returns 0 with SDL's
// error text for a non-positive or oversized rectangle or a failed read.
int screenshot_write_png(SDL_Renderer *renderer, Sint64 x, Sint64 y, Sint64 w, Sint64 h, const char *directory,
                         const char *path);

// URLs
// Opens `url` with the user's default handler; logs "Invalid URL: %s" when
// it cannot be opened.
void draw_url_open(const char *url);
