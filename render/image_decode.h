// Image decoding: files of the virtual file system decoded by stb_image into
// 8-bit RGBA rows without gaps (ABGR8888 as SDL reads the words), and the
// byte size of such an image. Any thread: the decoder keeps no shared state
// but the renderer's texture limit.
#pragma once

#include <SDL.h>

#include <stddef.h>

// Limits
enum {
    // The most pixels an image may have (8192 x 4096; 128 MiB of RGBA): a
    // header may not make the decoder ask for more.
    IMAGE_DECODE_MAX_PIXELS = 1 << 25,
    // The largest image file read (uncompressed 16-bit images of the
    // largest size fit).
    IMAGE_DECODE_MAX_FILE_BYTES = 256 << 20,
};

// Sets the largest texture the renderer can make (0 for no limit), which
// every later decode on any thread also refuses to pass.
void image_decode_set_texture_limit(int max_width, int max_height);

// Decoding
// Decodes `path` (PNG, JPEG, BMP, GIF, PSD, PIC, PNM, HDR, TGA); NULL, outputs untouched, on failure, with
// SDL's error text naming the path. The size is read before anything is decoded: empty images, images
// larger than the renderer's textures and images above IMAGE_DECODE_MAX_PIXELS are refused. SDL_free it.
Uint8 *load_image(const char *path, int *out_width, int *out_height);
// As load_image; when the file is there but is refused or cannot be decoded, logs SDL's error text as one
// warning on "Engine", once per path for every caller until the path loads. With `logged` it also logs
// only while *logged is 0, then sets it; success clears it.
Uint8 *load_image_logged(const char *path, int *out_width, int *out_height, int *logged);
// True when `path` names a file (not a directory) in the virtual file system.
bool image_file_exists(const char *path);
// As load_image for `size` bytes in memory; `name` names them in the error text.
Uint8 *image_decode_memory(const Uint8 *bytes, size_t size, const char *name, int *out_width, int *out_height);
// The checks image_decode_memory makes before decoding: 1 with the header's size, or 0 with SDL's error text.
int image_decode_check(const Uint8 *bytes, size_t size, const char *name, int *out_width, int *out_height);
// Reads only the header's size: 1, or 0 with 0 x 0 for an unknown type (a file that cannot be opened leaves them).
int load_image_only_dimensions(const char *path, int *out_width, int *out_height);
// The decoder's text for its last failure on this thread, "" when it has none.
const char *image_decode_failure_reason(void);

// Sizes
// w * h * 4 in 64-bit arithmetic; 0 with SDL's error text when w or h is not positive or the count overflows.
size_t image_decode_byte_size(Sint64 w, Sint64 h);
