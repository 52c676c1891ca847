// Image decoding: stb_image fed from PhysicsFS through three callbacks,
// always asked for four 8-bit channels (16-bit images come back with their
// high bytes). Any thread: the texture map and cursors call it on the main
// thread, sprite measuring and FFI::File#load_image on the simulation
// thread. Before PhysicsFS is up nothing is read. Memory is SDL's, so
// callers free pixels with SDL_free.

#include "render/image_decode.h"

#include <physfs.h>

#include <stdint.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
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

static int image_io_read(void *file, char *buffer, int n)
{
    PHYSFS_sint64 got = PHYSFS_readBytes((PHYSFS_File *)file, buffer, (PHYSFS_uint64)(n < 0 ? 0 : n));
    return got < 0 ? 0 : (int)got;
}

static void image_io_skip(void *file, int n)
{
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
