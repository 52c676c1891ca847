// Textures, cursors and images: the texture map's fallbacks and built-in
// names, images of every common format decoded from fixtures written into a
// temporary game directory, the dev-mode file-name advice, pixel uploads and
// their size checks, PNG screenshots decoded back, cursors under a driver
// without cursors, and both threads using the maps at once.

#include "engine/log.h"
#include "engine/metadata.h"
#include "render/render_context.h"
#include "render/texture.h"
#include "support/engine_text.h"
#include "support/render_fixture.h"
#include "support/sdl_thread.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>
#include <SDL.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the texture, cursor and image functions on files that the tests write into the
// temporary game directory with put() and put_png(). Tests that look names up call create() first,
// because the entries are kept in the render context. Results are checked by pointer, to tell a
// fallback or a reused texture from a new one, or by content through read_back(). A name keeps its
// map entry even when no image was found for it, and several tests compare entry pointers on that
// ground. The last test uses the same maps from a second thread while the first one loads and
// uploads.
class TextureTest : public RenderFixture {
protected:
    // The name is relative to the game directory and may include a folder, as in
    // sprites/missing.png.
    void put(const std::string &name, const std::string &bytes) { ASSERT_TRUE(write_file(dir / name, bytes)); }
    void put_png(const std::string &name, const std::vector<Uint8> &rgba, unsigned w, unsigned h)
    {
        unsigned char *png = nullptr;
        size_t size = 0;
        ASSERT_EQ(lodepng_encode32(&png, &size, rgba.data(), w, h), 0u);
        // The length is passed explicitly because PNG data contains zero bytes, at which a plain C
        // string would end.
        put(name, std::string((const char *)png, size));
        // lodepng's default allocator is malloc, so its buffers are released with free; pixels
        // from load_image are released with SDL_free.
        free(png);
    }
    // Copies `texture` onto a w x h target without blending and reads it
    // back as RGBA bytes.
    std::vector<Uint8> read_back(SDL_Texture *texture, int w, int h)
    {
        SDL_Renderer *r = rc->renderer;
        std::vector<Uint8> pixels((size_t)w * h * 4, 0);
        SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
        EXPECT_NE(target, nullptr) << SDL_GetError();
        if (!target) {
            return pixels;
        }
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
        // Without a logical size one texel maps to one pixel of the target. It is not set again
        // afterwards, so later drawing in the same test uses plain pixel coordinates.
        SDL_RenderSetLogicalSize(r, 0, 0);
        SDL_SetRenderTarget(r, target);
        SDL_Rect rect = {0, 0, w, h};
        EXPECT_EQ(SDL_RenderCopy(r, texture, &rect, &rect), 0) << SDL_GetError();
        EXPECT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), w * 4), 0);
        SDL_SetRenderTarget(r, nullptr);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_DestroyTexture(target);
        return pixels;
    }
};

// A 2 x 2 image with four distinct colours and alphas.
const std::vector<Uint8> QUAD = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255};

// Builds an uncompressed BMP from RGB triples given top row first. The file header takes 14 bytes
// and the info header 40, hence the pixel data offset of 54.
std::string bmp_24(int w, int h, const std::vector<Uint8> &rgb)
{
    // BMP rows are padded to a multiple of four bytes: for w = 2, six bytes of colour become (6 +
    // 3) & ~3 = 8.
    int row = (w * 3 + 3) & ~3;
    std::string out;
    // BMP numbers are little-endian, so the low byte goes first, and u32 writes its low half
    // before the high one. A value of 54 becomes the bytes 54, 0, 0, 0.
    auto u16 = [&](unsigned v) { out += (char)(v & 255), out += (char)(v >> 8); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF), u16(v >> 16); };
    out += "BM";
    u32(54 + row * h), u32(0), u32(54);
    // The positive height tells a reader that the rows are stored bottom-up, which the loop below
    // has to match.
    u32(40), u32(w), u32(h), u16(1), u16(24), u32(0), u32(row * h), u32(2835), u32(2835), u32(0), u32(0);
    // Rows bottom-up, BGR.
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) {
            const Uint8 *p = &rgb[(y * w + x) * 3];
            out += (char)p[2], out += (char)p[1], out += (char)p[0];
        }
        // Fills the row up to its padded length, two bytes when w = 2. Without it the next row
        // would be read from the wrong offset.
        out.append(row - w * 3, '\0');
    }
    return out;
}

// A 1 x 1 GIF whose only pixel is palette entry 0, red.
const std::string GIF_RED("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                          ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          35);

// Texture lookup

TEST_F(TextureTest, MissingSpriteGivesCheckerAndIsRetried)
{
    create();
    texture_lookup_result r = lookup_texture(rc, "sprites/missing.png");
    EXPECT_EQ(r.texture, rc->checker_texture);
    EXPECT_EQ(r.width, 256);
    EXPECT_EQ(r.height, 256);
    EXPECT_EQ(r.entry, nullptr);
    // A miss leaves an entry with no texture and size 0. The pointer is kept to see below whether
    // the same entry is used once the file exists.
    texture_map_entry *e = lookup_texture_no_fallback(rc, "sprites/missing.png");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->texture, nullptr);
    EXPECT_EQ(e->width, 0);
    EXPECT_EQ(e->height, 0);

    // The file appears only after the failed lookup, so the next call succeeds only if a miss is
    // tried again and not remembered as final.
    put_png("sprites/missing.png", QUAD, 2, 2);
    r = lookup_texture(rc, "sprites/missing.png");
    EXPECT_NE(r.texture, rc->checker_texture);
    // The entry from the miss is filled in place, not replaced by a second one for the same name.
    EXPECT_EQ(r.entry, e);
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(r.height, 2);
    EXPECT_EQ(read_back(r.texture, 2, 2), QUAD);
    // Found again without loading.
    EXPECT_EQ(lookup_texture(rc, "sprites/missing.png").texture, r.texture);
}

TEST_F(TextureTest, BuiltInNamesCreateNoEntry)
{
    create();
    struct Case {
        const char *name;
        SDL_Texture *expected;
    } cases[] = {{"pixel", rc->white_texture}, {"solid", rc->white_texture}, {"empty", rc->empty_texture}};
    for (const Case &c : cases) {
        texture_lookup_result r = lookup_texture(rc, c.name);
        EXPECT_EQ(r.texture, c.expected) << c.name;
        EXPECT_EQ(r.width, 1280) << c.name;
        EXPECT_EQ(r.height, 1280) << c.name;
        EXPECT_EQ(r.entry, nullptr) << c.name;
    }
    // The map is still null, so the built-in names were answered without creating it. This has to
    // be checked before other names are looked up.
    EXPECT_EQ(rc->texture_map, nullptr);
    EXPECT_EQ(lookup_texture_no_fallback(rc, nullptr), nullptr);
    EXPECT_EQ(lookup_texture(rc, nullptr).texture, rc->checker_texture);
}

TEST_F(TextureTest, NamesSharingABucketStayApart)
{
    create();
    // Find two names whose hashes share the low 8 bits.
    std::string first = "a0", second;
    // Tries a1, a2 and so on until one falls into the bucket of a0.
    for (int i = 1; second.empty(); i++) {
        std::string candidate = "a" + std::to_string(i);
        // Only the low 8 bits choose the bucket, so the two names need not have equal hashes.
        // Telling them apart is then up to the comparison of the names themselves.
        if ((name_hash(candidate.c_str()) & 255) == (name_hash(first.c_str()) & 255)) {
            second = candidate;
        }
    }
    texture_map_entry *a = lookup_texture_no_fallback(rc, first.c_str());
    texture_map_entry *b = lookup_texture_no_fallback(rc, second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(lookup_texture_no_fallback(rc, first.c_str()), a);
    EXPECT_EQ(lookup_texture_no_fallback(rc, second.c_str()), b);
    EXPECT_STREQ(a->path, first.c_str());
    // The hash starts at 5381, which is what an empty name gives.
    EXPECT_EQ(name_hash(""), 5381u);
    // Each character multiplies the hash by 33 and is then XORed in: 5381 x 33 = 177573, and with
    // 'a' (97) that gives 177604.
    EXPECT_EQ(name_hash("a"), (5381u * 33) ^ 'a');
}

TEST_F(TextureTest, DevModeAdvisesLowerCaseNamesAndStillLoads)
{
    create(1);
    put_png("Sprites/My Ship.png", QUAD, 2, 2);
    texture_lookup_result r;
    std::string log = log_of([&] { r = lookup_texture(rc, "Sprites/My Ship.png"); });
    EXPECT_NE(log.find("* WARNING: File path contains problematic characters.\n"
                       "  To ensure cross-platform support, it is STRONGLY recommended\n"
                       "  that file names be all lowercase with no spaces.\n\n"
                       "  Consider renaming:\n    =Sprites/My Ship.png=\n  to\n    =sprites/my-ship.png="),
              std::string::npos)
        << log;
    // The advice is only text: the file is still loaded under the name that was asked for.
    EXPECT_NE(r.entry, nullptr);
    EXPECT_EQ(r.width, 2);
    // Lower-case names and production mode say nothing.
    put_png("sprites/ok.png", QUAD, 2, 2);
    // This is the first lookup of the name, so the silence is due to its spelling and not to an
    // earlier load.
    EXPECT_EQ(log_of([&] { lookup_texture(rc, "sprites/ok.png"); }).find("problematic"), std::string::npos);
}

TEST_F(TextureTest, ProductionModeGivesNoAdvice)
{
    // The file name has capitals and a space, so only the mode passed here can explain the missing
    // advice.
    create(0);
    put_png("Big Name.png", QUAD, 2, 2);
    EXPECT_EQ(log_of([&] { lookup_texture(rc, "Big Name.png"); }).find("problematic"), std::string::npos);
}

// Image decoding

TEST_F(TextureTest, DecodesEveryFixtureFormat)
{
    create();
    put_png("quad.png", QUAD, 2, 2);
    // 16-bit PNG: big-endian samples whose low bytes must be dropped, not
    // rounded (0x12FF keeps 0x12).
    std::vector<Uint8> wide = {0x12, 0xFF, 0x34, 0x80, 0x56, 0x01, 0xFF, 0xFF};
    unsigned char *png = nullptr;
    size_t size = 0;
    // One pixel of four 16-bit samples fills the eight bytes. Rounding 0x12FF to 8 bits would give
    // 0x13, so the first sample tells the two methods apart.
    ASSERT_EQ(lodepng_encode_memory(&png, &size, wide.data(), 1, 1, LCT_RGBA, 16), 0u);
    put("wide.png", std::string((const char *)png, size));
    free(png);
    // A 24-bit BMP has no alpha, so each pixel is expected back with 255, including the second
    // one, which has 128 in QUAD.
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
        // May be shorter than the image: for the JPEG only the first of 256 pixels is compared.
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
        ASSERT_NE(pixels, nullptr) << c.path << ": " << image_failure_reason();
        EXPECT_EQ(w, c.w) << c.path;
        EXPECT_EQ(h, c.h) << c.path;
        for (size_t i = 0; i < c.first_pixels.size(); i++) {
            EXPECT_NEAR(pixels[i], c.first_pixels[i], c.tolerance) << c.path << " byte " << i;
        }
        SDL_free(pixels);
        // Reset to a value no image has, so that the dimensions call must write both numbers
        // itself.
        w = h = -1;
        EXPECT_EQ(load_image_only_dimensions(c.path, &w, &h), 1) << c.path;
        EXPECT_EQ(w, c.w) << c.path;
        EXPECT_EQ(h, c.h) << c.path;
    }
}

TEST_F(TextureTest, UndecodableAndMissingImages)
{
    create();
    put("notes.txt", "just some text, not an image\n");
    // The 7s show which calls touch the sizes on failure. load_image leaves them alone;
    // load_image_only_dimensions sets them to 0 for a file it cannot decode, but leaves them when
    // the file does not exist.
    int w = 7, h = 7;
    EXPECT_EQ(load_image("notes.txt", &w, &h), nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(load_image_only_dimensions("notes.txt", &w, &h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_STREQ(image_failure_reason(), "unknown image type");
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
    // The first half still holds the PNG signature, so the file is recognised as a PNG and fails
    // for lack of data, unlike notes.txt.
    put("cut.png", whole.substr(0, whole.size() / 2));
    EXPECT_EQ(load_image("cut.png", &w, &h), nullptr);
    EXPECT_EQ(lookup_texture(rc, "cut.png").texture, rc->checker_texture);
}

// Sizes and pixel uploads

TEST_F(TextureTest, ImageByteSizeRejectsBadSizes)
{
    // A result of 0 means refused, which cannot be mistaken for a size since 1 x 1 already takes 4
    // bytes. The large rows exceed INT_MAX by one (2^31) or would overflow 64 bits when multiplied
    // (2^40 x 2^40 = 2^80), so the limits have to be tested before the product is formed.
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
        // Cleared on each pass, or the message of an earlier row would satisfy the check below.
        SDL_ClearError();
        EXPECT_EQ(image_byte_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
        if (c.expected == 0) {
            EXPECT_STRNE(SDL_GetError(), "") << c.w << "x" << c.h;
        }
    }
}

TEST_F(TextureTest, PixelUploadsReplaceOrUpdate)
{
    create();
    std::vector<Uint8> pixels = QUAD;
    ASSERT_EQ(texture_upload_pixels(rc, "pixels:canvas", 2, 2, pixels.data(), pixels.size()), 1) << SDL_GetError();
    texture_lookup_result r = lookup_texture(rc, "pixels:canvas");
    EXPECT_EQ(r.width, 2);
    EXPECT_EQ(read_back(r.texture, 2, 2), QUAD);
    // Same size: updated in place.
    std::reverse(pixels.begin(), pixels.end());
    ASSERT_EQ(texture_upload_pixels(rc, "pixels:canvas", 2, 2, pixels.data(), pixels.size()), 1);
    // An equal pointer shows that an upload of the same size keeps the texture, so a pointer held
    // from before stays usable.
    EXPECT_EQ(lookup_texture(rc, "pixels:canvas").texture, r.texture);
    EXPECT_EQ(read_back(r.texture, 2, 2), pixels);
    // New size: a new texture of that size.
    std::vector<Uint8> row(4 * 4, 200);
    ASSERT_EQ(texture_upload_pixels(rc, "pixels:canvas", 4, 1, row.data(), row.size()), 1);
    // After a change of size the texture has to be looked up again; the pointer taken before
    // belongs to the old one.
    r = lookup_texture(rc, "pixels:canvas");
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 1);
    int w = 0, h = 0;
    EXPECT_EQ(texture_lookup_size(rc, "pixels:canvas", &w, &h), 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 1);

    // Each row breaks one rule. The length must equal w * h * 4, so 2 x 2 needs 16 bytes and 15 is
    // refused. Despite its name, error_start is compared with the whole message.
    struct Bad {
        const char *name;
        Sint64 w, h;
        size_t length;
        const char *error_start;
    } bad[] = {
        {"", 2, 2, 16, "Pixel upload without a texture name"},
        {"p", 0, 2, 16, "Image size 0x2 is not positive"},
        {"p", 2, -3, 16, "Image size 2x-3 is not positive"},
        {"p", (Sint64)1 << 33, (Sint64)1 << 33, 16, "Image size 8589934592x8589934592 is too large"},
        {"p", 2, 2, 15, "Pixel upload for 'p' holds 15 bytes, not 16"},
    };
    for (const Bad &b : bad) {
        SDL_ClearError();
        EXPECT_EQ(texture_upload_pixels(rc, b.name, b.w, b.h, pixels.data(), b.length), 0) << b.error_start;
        EXPECT_STREQ(SDL_GetError(), b.error_start);
    }
    // None of the refused uploads may leave a texture behind under this name.
    EXPECT_EQ(texture_lookup_size(rc, "p", &w, &h), 0);
}

// PNG and screenshots

TEST_F(TextureTest, ScreenshotDecodesBackToThePixelsDrawn)
{
    create();
    SDL_Renderer *r = rc->renderer;
    // The rectangles below are meant in pixels of the 8 x 4 target, so logical scaling is switched
    // off.
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 8, 4);
    ASSERT_NE(target, nullptr);
    SDL_SetRenderTarget(r, target);
    // Without blending the half-transparent fill is stored as given, alpha 128 included, instead
    // of being mixed with the background.
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, 10, 20, 30, 255);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, 200, 100, 50, 128);
    SDL_Rect right = {4, 0, 4, 4};
    SDL_RenderFillRect(r, &right);
    // The rectangle spans columns 2 to 5 and the fill starts at column 4, so the image holds two
    // columns of each colour. That is why the check below splits at x < 2.
    ASSERT_EQ(screenshot_write_png(r, 2, 1, 4, 2, dir.path().c_str(), "shots/one.png"), 1) << SDL_GetError();
    EXPECT_EQ(screenshot_write_png(r, 0, 0, 0, 4, dir.path().c_str(), "shots/zero.png"), 0);
    EXPECT_STREQ(SDL_GetError(), "Image size 0x4 is not positive");
    // Columns 6 to 9 are asked for, but the target ends at column 7. The request is refused as a
    // whole, not cut to fit.
    EXPECT_EQ(screenshot_write_png(r, 6, 0, 4, 4, dir.path().c_str(), "shots/out.png"), 0);
    EXPECT_STREQ(SDL_GetError(), "Screenshot rectangle 6,0 4x4 lies outside 8x4");
    EXPECT_EQ(screenshot_write_png(r, 0, 0, INT64_MAX, 4, dir.path().c_str(), "shots/huge.png"), 0);
    EXPECT_EQ(screenshot_write_png(r, 0, 0, 2, 2, dir.path().c_str(), "../escape.png"), 0);
    // Screenshots read the current target, so it has to stay set until the last of them has been
    // taken.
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
            const unsigned char *p = decoded + (y * w + x) * 4;
            std::vector<int> got = {p[0], p[1], p[2], p[3]};
            std::vector<int> want = x < 2 ? std::vector<int>{10, 20, 30, 255} : std::vector<int>{200, 100, 50, 128};
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }
    free(decoded);
}

TEST_F(TextureTest, EncodePngRoundTrips)
{
    size_t size = 0;
    Uint8 *png = encode_png(QUAD.data(), 2, 2, &size);
    ASSERT_NE(png, nullptr);
    unsigned char *decoded = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32(&decoded, &w, &h, png, size), 0u);
    // Two by two pixels of four bytes make the 16 bytes compared here.
    EXPECT_EQ(std::vector<Uint8>(decoded, decoded + 16), QUAD);
    free(decoded);
    SDL_free(png);
    // size still holds the length of the first image, so the check that follows proves that a
    // refusal sets it to 0.
    EXPECT_EQ(encode_png(QUAD.data(), 0, 2, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(encode_png(nullptr, 2, 2, &size), nullptr);
}

// Cursors

TEST_F(TextureTest, CursorsWithoutDriverSupportFallBackSafely)
{
    create();
    put_png("cursor.png", QUAD, 2, 2);
    SDL_Cursor *c = lookup_cursor(rc, "cursor.png", 1, 1);
    // The dummy driver makes no cursors: the default one (maybe NULL) comes
    // back, and applying it is harmless.
    EXPECT_EQ(c, SDL_GetDefaultCursor());
    cursor_apply(c);
    cursor_apply(nullptr);
    EXPECT_EQ(lookup_cursor(rc, "cursor.png", 0, 0), SDL_GetDefaultCursor());
    EXPECT_EQ(lookup_cursor(rc, "missing.png", 0, 0), SDL_GetDefaultCursor());
    EXPECT_EQ(lookup_cursor(rc, nullptr, 0, 0), SDL_GetDefaultCursor());
    SDL_Cursor *arrow = lookup_system_cursor(rc, SDL_SYSTEM_CURSOR_HAND);
    cursor_apply(arrow);
    EXPECT_EQ(lookup_system_cursor(rc, 9999), SDL_GetDefaultCursor());
    // System cursors share the map with cursor files under this prefix and their number.
    // SDL_SYSTEM_CURSOR_HAND is 11, so this finds the entry made by the lookup above.
    cursor_map_entry *e = lookup_cursor_no_fallback(rc, "$FWXP$11");
    ASSERT_NE(e, nullptr);
    // The entry records null when no cursor could be made, while lookup_system_cursor returned the
    // default one in its place.
    EXPECT_EQ(e->cursor, arrow == SDL_GetDefaultCursor() ? nullptr : arrow);
    EXPECT_EQ(lookup_cursor_no_fallback(rc, "cursor.png"), lookup_cursor_no_fallback(rc, "cursor.png"));
}

// Threads

TEST_F(TextureTest, SimulationThreadQueriesWhileMainThreadLoads)
{
    create();
    put_png("shared.png", QUAD, 2, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    SdlThread sim([&] {
        int i = 0;
        while (!stop.load()) {
            int w = 0, h = 0;
            // The size becomes 2 x 2 only once the other thread has loaded the file; until then
            // the query finds nothing useful and the loop goes on.
            if (texture_lookup_size(rc, "shared.png", &w, &h) && w == 2 && h == 2) {
                seen++;
            }
            // The names repeat after 500 rounds, so the thread first adds entries and later finds
            // them again while the main thread adds its own.
            std::string name = "sim/" + std::to_string(i++ % 500);
            lookup_texture_no_fallback(rc, name.c_str());
            load_image_only_dimensions("shared.png", &w, &h);
            lookup_font(rc, "font.ttf");
        }
    });
    for (int i = 0; i < 2000; i++) {
        std::string name = "main/" + std::to_string(i % 700);
        lookup_texture(rc, name.c_str());
        std::vector<Uint8> px(4, (Uint8)i);
        // Fifty names in turn: the first 50 passes create textures, and the later ones update them
        // at the same size.
        texture_upload_pixels(rc, ("up/" + std::to_string(i % 50)).c_str(), 1, 1, px.data(), px.size());
        // shared.png is loaded only at pass 100, which leaves room for the other thread to query
        // it before its texture exists.
        if (i == 100) {
            lookup_texture(rc, "shared.png");
        }
    }
    // Waiting here makes sure that at least one query from the other thread saw the loaded size
    // before it is told to stop.
    while (seen.load() == 0) {
        SDL_Delay(1);
    }
    stop = true;
    // The thread uses rc and the local atomics, so it must have ended before the test returns.
    sim.join();
    for (int i = 0; i < 500; i++) {
        std::string name = "sim/" + std::to_string(i);
        // A lookup adds a name that the thread had not reached, so no full round of 500 is needed.
        // What counts is that the map can still be searched and extended after both threads have
        // used it.
        EXPECT_NE(lookup_texture_no_fallback(rc, name.c_str()), nullptr);
    }
}

} // namespace
