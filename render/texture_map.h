// Texture map: the render context's textures by name (image paths, render
// targets, pixel arrays), images loaded on first use with the built-in and
// checker fallbacks, and pixel uploads into named textures. The simulation
// thread's sprite measuring calls lookup_texture_no_fallback and
// texture_map_lookup_size, which the map's lock makes safe on any thread;
// everything else, and every SDL call, runs on the main thread.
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
    // 1 once a refused or undecodable file was logged; a successful load clears it.
    int load_logged;
    // Dev mode, once per name: 1 once the lower-case advice was given, and
    // once the file was said to be missing (a successful load clears it).
    int name_advised;
    int missing_logged;
};

enum { TEXTURE_MAP_BUCKETS = 256 };

struct texture_map {
    texture_map_entry *buckets[TEXTURE_MAP_BUCKETS];
};

struct texture_lookup_result {
    int is_target;
    SDL_Texture *texture;
    // NULL for built-in and fallback textures.
    texture_map_entry *entry;
    int width, height;
    float scale;
};

// Lookups
// The entry of `name`, made (zero fields, a copy of the name) when missing; NULL for a NULL name or no memory.
texture_map_entry *lookup_texture_no_fallback(render_context *rc, const char *name);
// "pixel"/"solid" white, "empty" clear, else image `name` (loaded once, retried after failures) or the checker.
texture_lookup_result lookup_texture(render_context *rc, const char *name);
// Copies the size of `name` without making an entry: 1 when it holds a texture, else 0 with 0 x 0.
int texture_map_lookup_size(render_context *rc, const char *name, int *out_w, int *out_h);

// Changes
// Puts `texture` (NULL with 0 x 0 empties) in `entry` under the lock; returns the old one for the caller to destroy.
SDL_Texture *texture_map_store(texture_map_entry *entry, SDL_Texture *texture, int is_target, int w, int h,
                               float scale);
// Uploads w x h RGBA pixels (`length` = w * h * 4) into texture `name`; 0 with SDL's error text on a bad call.
int texture_map_upload_pixels(render_context *rc, const char *name, Sint64 w, Sint64 h, const void *pixels,
                              size_t length);
// Destroys every texture, name and entry, then the map; NULL does nothing.
void texture_map_delete(texture_map *map);
