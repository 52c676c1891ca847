// PNG encoding: 8-bit RGBA pixels encoded by lodepng, PNG files written
// below a directory, and screenshots of the renderer's current target.
// Encoding and writing run on any thread; screenshots read the renderer and
// so run on the main thread.
#pragma once

#include <SDL.h>

#include <stddef.h>

// Encoding
// Encodes w x h RGBA pixels as an 8-bit RGBA PNG, length in `out_size`; NULL with SDL's error text. SDL_free it.
Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size);

// Files
// Encodes and writes a PNG to `path` below `directory` (writefile_native); 0 with SDL's error text.
int png_encode_write_file(const char *directory, const char *path, const Uint8 *pixels, int width, int height);
// Writes rectangle (x, y, w, h) of the renderer's target as PNG `path` below `directory`; 0 with SDL's error text.
int png_encode_write_screenshot(SDL_Renderer *renderer, Sint64 x, Sint64 y, Sint64 w, Sint64 h, const char *directory,
                                const char *path);
