// Image decoding: images of every common format decoded from fixtures
// written into a temporary game directory, undecodable, truncated and
// missing files, and the byte size of an RGBA image with its limits.

#include "render/image_decode.h"
#include "render/render_context.h"
#include "render/texture_map.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"

#include "image_fixture.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <SDL.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using ImageDecodeTest = ImageFileTest;

std::string bmp_24(int w, int h, const std::vector<Uint8> &rgb)
{
    int row = (w * 3 + 3) & ~3;
    std::string out;
    auto u16 = [&](unsigned v) { out += (char)(v & 255), out += (char)(v >> 8); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    out += "BM";
    u32(54 + row * h), u32(0), u32(54);
    u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(row * h), u32(2835), u32(2835), u32(0), u32(0);
    // Rows bottom-up, BGR.
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) {
            const Uint8 *p = &rgb[(y * w + x) * 3];
            out += (char)p[2], out += (char)p[1], out += (char)p[0];
        }
        out.append(row - w * 3, '\0');
    }
    return out;
}

// A 1 x 1 GIF whose only pixel is palette entry 0, red.
const std::string GIF_RED("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                          ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          35);

// Decoding

TEST_F(ImageDecodeTest, DecodesEveryFixtureFormat)
{
    create();
    put_png("quad.png", QUAD, 2, 2);
    // 16-bit PNG: big-endian samples whose low bytes must be dropped, not
    // rounded (0x12FF keeps 0x12).
    std::vector<Uint8> wide = {0x12, 0xFF, 0x34, 0x80, 0x56, 0x01, 0xFF, 0xFF};
    unsigned char *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(lodepng_encode_memory(&png, &size, wide.data(), 1, 1, LCT_RGBA, 16), 0u);
    put("wide.png", std::string((const char *)png, size));
    free(png);
    put("quad.bmp", bmp_24(2, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}));
    put("red.gif", GIF_RED);
    // A 16 x 16 baseline JPEG of one colour, (240, 120, 20), quality 95.
    bool ok = false;
    std::string jpeg = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/images/orange.jpg", &ok);
    ASSERT_TRUE(ok);
    put("orange.jpg", jpeg);

    struct Case {
        const char *path;
        int w, h;
        std::vector<Uint8> first_pixels;
        int tolerance;
    } cases[] = {
        {"quad.png", 2, 2, QUAD, 0},
        {"wide.png", 1, 1, {0x12, 0x34, 0x56, 0xFF}, 0},
        {"quad.bmp", 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}, 0},
        {"red.gif", 1, 1, {255, 0, 0, 255}, 0},
        // Lossy: near the colour.
        {"orange.jpg", 16, 16, {240, 120, 20, 255}, 6},
    };
    for (const Case &c : cases) {
        int w = -1, h = -1;
        Uint8 *pixels = load_image(c.path, &w, &h);
        ASSERT_NE(pixels, nullptr) << c.path << ": " << image_decode_failure_reason();
        EXPECT_EQ(w, c.w) << c.path;
        EXPECT_EQ(h, c.h) << c.path;
        for (size_t i = 0; i < c.first_pixels.size(); i++) {
            EXPECT_NEAR(pixels[i], c.first_pixels[i], c.tolerance) << c.path << " byte " << i;
        }
        SDL_free(pixels);
        w = h = -1;
        EXPECT_EQ(load_image_only_dimensions(c.path, &w, &h), 1) << c.path;
        EXPECT_EQ(w, c.w) << c.path;
        EXPECT_EQ(h, c.h) << c.path;
    }
}

TEST_F(ImageDecodeTest, UndecodableAndMissingImages)
{
    create();
    put("notes.txt", "just some text, not an image\n");
    int w = 7, h = 7;
    EXPECT_EQ(load_image("notes.txt", &w, &h), nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(load_image_only_dimensions("notes.txt", &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_STREQ(image_decode_failure_reason(), "unknown image type");
    w = h = 7;
    EXPECT_EQ(load_image_only_dimensions("nowhere.png", &w, &h), 0);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(load_image(nullptr, &w, &h), nullptr);
    // A truncated PNG is refused, not read past its end.
    put_png("whole.png", QUAD, 2, 2);
    bool ok = false;
    std::string whole = read_file(dir / "whole.png", &ok);
    ASSERT_TRUE(ok);
    put("cut.png", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(load_image("cut.png", &w, &h), nullptr);
    EXPECT_EQ(lookup_texture(rc, "cut.png").texture, rc->checker_texture);
}

// Sizes

TEST_F(ImageDecodeTest, ImageByteSizeRejectsBadSizes)
{
    struct Case {
        Sint64 w, h;
        size_t expected;
    } cases[] = {
        {1, 1, 4},
        {1280, 720, 1280u * 720 * 4},
        {0, 5, 0},
        {5, 0, 0},
        {-1, 5, 0},
        {5, -1, 0},
        {(Sint64)1 << 31, 1, 0},
        {(Sint64)1 << 40, (Sint64)1 << 40, 0},
        {INT64_MAX, INT64_MAX, 0},
        {INT64_MIN, -1, 0},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        EXPECT_EQ(image_decode_byte_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
        if (c.expected == 0) {
            EXPECT_STRNE(SDL_GetError(), "") << c.w << "x" << c.h;
        }
    }
}

} // namespace
