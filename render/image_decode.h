// Image decoding: files of the virtual file system decoded by stb_image into
// 8-bit RGBA rows without gaps (ABGR8888 as SDL reads the words), and the
// byte size of such an image. Any thread: the decoder keeps no shared state.
#pragma once

#include <SDL.h>

#include <stddef.h>

// Decoding
// Decodes `path` (PNG, JPEG, BMP, GIF, PSD, PIC, PNM, HDR, TGA); NULL, outputs untouched, on failure. SDL_free it.
Uint8 *load_image(const char *path, int *out_width, int *out_height);
// Reads only the header's size: 1, or 0 with 0 x 0 for an unknown type (a file that cannot be opened leaves them).
int load_image_only_dimensions(const char *path, int *out_width, int *out_height);
// The decoder's text for its last failure on this thread, "" when it has none.
const char *image_decode_failure_reason(void);

// Sizes
// w * h * 4 in 64-bit arithmetic; 0 with SDL's error text when w or h is not positive or the count overflows.
size_t image_decode_byte_size(Sint64 w, Sint64 h);
