// PNG encoding: encoded pixels decoded back, bad sizes refused, and
// screenshots of a render target written as files, decoded back, with
// rectangles outside the target and paths outside the directory refused.

#include "render/png_encode.h"
#include "render/render_context.h"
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

using PngEncodeTest = ImageFileTest;

// Screenshots

TEST_F(PngEncodeTest, ScreenshotDecodesBackToThePixelsDrawn)
{
    create();
    SDL_Renderer *r = rc->renderer;
    // A logical size of 0 by 0 turns SDL's scaling off, so the rectangles below are in plain
    // pixels.
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 8, 4);
    ASSERT_NE(target, nullptr);
    SDL_SetRenderTarget(r, target);
    // Without blending, the fill stores its alpha of 128 as given instead of mixing with the
    // colour cleared underneath.
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, 10, 20, 30, 255);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, 200, 100, 50, 128);
    SDL_Rect right = {4, 0, 4, 4};
    SDL_RenderFillRect(r, &right);
    // Columns 2 to 5 straddle the colour edge at x = 4, so a wrong x offset would show up in the
    // decoded pixels.
    ASSERT_EQ(png_encode_write_screenshot(r, 2, 1, 4, 2, dir.path().c_str(), "shots/one.png"), 1) << SDL_GetError();
    EXPECT_EQ(png_encode_write_screenshot(r, 0, 0, 0, 4, dir.path().c_str(), "shots/zero.png"), 0);
    EXPECT_STREQ(SDL_GetError(), "Image size 0x4 is not positive");
    // Here 6 + 4 = 10 runs past the target's width of 8.
    EXPECT_EQ(png_encode_write_screenshot(r, 6, 0, 4, 4, dir.path().c_str(), "shots/out.png"), 0);
    EXPECT_STREQ(SDL_GetError(), "Screenshot rectangle 6,0 4x4 lies outside 8x4");
    // Four bytes per pixel at this width would overflow a signed 64-bit size. Only the refusal is
    // checked, not its message.
    EXPECT_EQ(png_encode_write_screenshot(r, 0, 0, INT64_MAX, 4, dir.path().c_str(), "shots/huge.png"), 0);
    EXPECT_EQ(png_encode_write_screenshot(r, 0, 0, 2, 2, dir.path().c_str(), "../escape.png"), 0);
    SDL_SetRenderTarget(r, nullptr);
    SDL_DestroyTexture(target);
    EXPECT_FALSE(path_exists(dir / "shots/zero.png"));
    EXPECT_FALSE(path_exists(dir / "shots/out.png"));

    bool ok = false;
    std::string file = read_file(dir / "shots/one.png", &ok);
    ASSERT_TRUE(ok);
    unsigned char *decoded = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32(&decoded, &w, &h, (const unsigned char *)file.data(), file.size()), 0u);
    ASSERT_EQ(w, 4u);
    ASSERT_EQ(h, 2u);
    for (unsigned y = 0; y < h; y++) {
        for (unsigned x = 0; x < w; x++) {
            // Rows are packed with four bytes per pixel: pixel 3,1 starts at byte (1 * 4 + 3) * 4
            // = 28.
            const unsigned char *p = decoded + (y * w + x) * 4;
            std::vector<int> got = {p[0], p[1], p[2], p[3]};
            // Image column 0 is target column 2, so columns 0 and 1 hold the clear colour and 2
            // and 3 the fill.
            std::vector<int> want = x < 2 ? std::vector<int>{10, 20, 30, 255} : std::vector<int>{200, 100, 50, 128};
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }
    free(decoded);
}

// Encoding

TEST_F(PngEncodeTest, EncodePngRoundTrips)
{
    size_t size = 0;
    Uint8 *png = encode_png(QUAD.data(), 2, 2, &size);
    ASSERT_NE(png, nullptr);
    unsigned char *decoded = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32(&decoded, &w, &h, png, size), 0u);
    EXPECT_EQ(std::vector<Uint8>(decoded, decoded + 16), QUAD);
    // The buffers come from different allocators: lodepng's goes to free, the encoder's to
    // SDL_free.
    free(decoded);
    SDL_free(png);
    // The size still holds the first encode's length, so reading 0 afterwards shows that a refusal
    // resets it.
    EXPECT_EQ(encode_png(QUAD.data(), 0, 2, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(encode_png(nullptr, 2, 2, &size), nullptr);
}

} // namespace
