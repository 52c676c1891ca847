// PNG encoding: lodepng's encoder, held to 8-bit RGBA whatever the pixels,
// with its malloc'd output copied into SDL memory; files go through
// writefile_native, so paths stay inside their directory. Encoding and
// writing run on any thread; the screenshot reads the renderer's target on
// the main thread. Sizes are checked with image_decode_byte_size.

#include "render/png_encode.h"

#include "base/file_helpers.h"
#include "render/image_decode.h"

#include <lodepng.h>

#include <stdlib.h>
#include <string.h>

Uint8 *encode_png(const Uint8 *pixels, int width, int height, size_t *out_size)
{
    if (out_size) {
        *out_size = 0;
    }
    if (!pixels || image_decode_byte_size(width, height) == 0) {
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
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    unsigned err = lodepng_encode(&png, &size, pixels, (unsigned)width, (unsigned)height, &state);
    lodepng_state_cleanup(&state);
    if (err) {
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

int png_encode_write_file(const char *directory, const char *path, const Uint8 *pixels, int width, int height)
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

int png_encode_write_screenshot(SDL_Renderer *renderer, Sint64 x, Sint64 y, Sint64 w, Sint64 h, const char *directory,
                                const char *path)
{
    size_t bytes = image_decode_byte_size(w, h);
    if (bytes == 0) {
        return 0;
    }
    int out_w = 0, out_h = 0;
    SDL_Texture *target = SDL_GetRenderTarget(renderer);
    if (target) {
        SDL_QueryTexture(target, nullptr, nullptr, &out_w, &out_h);
    } else if (SDL_GetRendererOutputSize(renderer, &out_w, &out_h) != 0) {
        return 0;
    }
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
    int ok = SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_ABGR8888, pixels, (int)w * 4) == 0 &&
             png_encode_write_file(directory, path, pixels, (int)w, (int)h);
    SDL_free(pixels);
    return ok;
}
