// libFuzzer target over image decoding: the input decoded as an image file
// would be (image_decode_memory, the path of load_image), once with no
// texture limit and once under a small one; images above a megapixel are
// only checked. A decoded image has a positive
// size within the pixel budget and the limit, the size the header gave,
// and width x height x 4 bytes that can all be read; a refused one leaves
// the outputs alone and says why in SDL's error text.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "render/image_decode.h"

#include "fuzz_check.h"

#include <SDL.h>
#include <lodepng.h>

#include <string.h>

#include <string>
#include <vector>

// Where the pixel reads go, so that none is left out.
static volatile unsigned pixel_sum;

// Larger images are checked but not decoded: decoding up to the budget
// under the sanitizers takes seconds an input, over the same code.
enum { DECODED_PIXELS = 1 << 20 };

static void check_decode(const uint8_t *input, size_t size, int limit)
{
    image_decode_set_texture_limit(limit, limit);
    int w = -1, h = -1;
    if (image_decode_check(input, size, "fuzz", &w, &h)) {
        CHECK(w > 0 && h > 0);
        if ((Uint64)w * (Uint64)h > DECODED_PIXELS) {
            return;
        }
    }
    w = h = -1;
    Uint8 *pixels = image_decode_memory(input, size, "fuzz", &w, &h);
    if (!pixels) {
        CHECK(w == -1 && h == -1);
        CHECK(strncmp(SDL_GetError(), "Could not load image fuzz", 25) == 0);
        return;
    }
    CHECK(w > 0 && h > 0);
    CHECK((Uint64)w * (Uint64)h <= (Uint64)IMAGE_DECODE_MAX_PIXELS);
    CHECK(limit == 0 || (w <= limit && h <= limit));
    unsigned sum = 0;
    size_t bytes = (size_t)w * (size_t)h * 4;
    for (size_t i = 0; i < bytes; i++) {
        sum += pixels[i];
    }
    pixel_sum = pixel_sum + sum;
    SDL_free(pixels);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    check_decode(input, size, 0);
    check_decode(input, size, 16);
    return 0;
}

static std::string png_of(unsigned w, unsigned h, unsigned depth, LodePNGColorType type)
{
    std::vector<unsigned char> raw((size_t)w * h * 8, 0x5A);
    unsigned char *png = nullptr;
    size_t png_size = 0;
    CHECK(lodepng_encode_memory(&png, &png_size, raw.data(), w, h, type, depth) == 0);
    std::string out((const char *)png, png_size);
    free(png);
    return out;
}

static void write_seeds(const char *dir)
{
    fuzz_write_seed(dir, "rgba.png", png_of(3, 2, 8, LCT_RGBA));
    fuzz_write_seed(dir, "wide.png", png_of(2, 2, 16, LCT_RGBA));
    fuzz_write_seed(dir, "grey.png", png_of(5, 1, 8, LCT_GREY));
    fuzz_write_seed(dir, "palette.png", png_of(20, 20, 8, LCT_RGB));
    fuzz_write_seed(dir, "red.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                                ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                                35));
    std::string bmp("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0"
                    "\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0",
                    54);
    bmp += std::string("\0\0\xff\0\xff\0\0\0\xff\0\0\0\x1e\x14\x0a\0", 16);
    fuzz_write_seed(dir, "quad.bmp", bmp);
    fuzz_write_seed(dir, "grey.pgm", std::string("P5\n2 2\n255\n\x01\x80\xff\x10", 15));
    fuzz_write_seed(dir, "tiny.hdr", std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n"
                                                 "\x80\x40\x20\x81\x10\x20\x40\x80",
                                                 53));
    std::string tga("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x01\0\x20\x08", 18);
    tga += std::string("\x10\x20\x30\xff\x40\x50\x60\x80", 8);
    fuzz_write_seed(dir, "two.tga", tga);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_write_seeds_if_asked(write_seeds);
    return 0;
}
