// Image decoding: images of every common format decoded from fixtures
// written into a temporary game directory, undecodable, truncated and
// missing files, and the byte size of an RGBA image with its limits.

#include "render/image_decode.h"
#include "render/render_context.h"
#include "render/texture_map.h"
#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/render_fixture.h"
#include "support/temp_dir.h"

#include "image_fixture.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <SDL.h>

#include <stdint.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

// A PNG cut anywhere says where it was cut (the decoder's own reason is the
// name of a chunk read from zeros past the end: empty, or a few letters of
// a real one), and an empty file says it is empty.
TEST_F(ImageDecodeTest, ACutPngAndAnEmptyFileSayWhatIsWrong)
{
    create();
    put_png("whole.png", QUAD, 2, 2);
    bool ok = false;
    std::string whole = read_file(dir / "whole.png", &ok);
    ASSERT_TRUE(ok);
    // Signature 8, IHDR 25, then IDAT and IEND (12).
    const size_t iend = whole.size() - 12;
    ASSERT_EQ(whole.substr(iend + 4, 4), "IEND");
    const std::string size = std::to_string(iend);
    struct Case {
        size_t length;
        std::string reason;
    } cases[] = {
        {0, "it is empty (0 bytes)"},
        {20, "it is cut short: its IHDR chunk runs past the file's 20 bytes"},
        {33, "it is cut short: the file ends after 33 bytes, before its IEND chunk"},
        {iend - 3, "it is cut short: its IDAT chunk runs past the file's " + std::to_string(iend - 3) + " bytes"},
        // Cut between chunks: the decoder's reason was "".
        {iend, "it is cut short: the file ends after " + size + " bytes, before its IEND chunk"},
        // Cut inside IEND's name: the decoder's reason was "IE".
        {iend + 6, "it is cut short: the file ends after " + std::to_string(iend + 6) + " bytes, before its IEND chunk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        put("cut.png", whole.substr(0, c.length));
        EXPECT_EQ(load_image("cut.png", nullptr, nullptr), nullptr);
        EXPECT_EQ(std::string(SDL_GetError()), "Could not load image cut.png: " + c.reason);
    }
    // Cut inside IEND's check sum: every chunk is there, and it decodes.
    put("cut.png", whole.substr(0, whole.size() - 2));
    Uint8 *pixels = load_image("cut.png", nullptr, nullptr);
    EXPECT_NE(pixels, nullptr) << SDL_GetError();
    SDL_free(pixels);
}

// Limits

// A PNG of nothing but its signature and a header naming `w` x `h`: enough
// for the size check, which reads no pixel.
std::string png_header(Uint32 w, Uint32 h)
{
    std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (Uint32 v : {w, h}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += (char)((v >> shift) & 255);
        }
    }
    out += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return out;
}

std::string fixture(const std::string &name)
{
    bool ok = false;
    std::string bytes = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/images/" + name, &ok);
    EXPECT_TRUE(ok) << name;
    return bytes;
}

// Files an audit found harmful: headers asking for gigabytes, an image with
// no rows, and a JPEG whose Huffman table overruns the decoder's.
struct HostileImage {
    const char *file;
    const char *reason;
};
const HostileImage HOSTILE_IMAGES[] = {
    {"image-gif-43B-3GB-10s.gif", "it is 14337x24889, more than 33554432 pixels"},
    {"image-gif-66B-3.5GB-10s.gif", "it is 20294x19794, more than 33554432 pixels"},
    {"image-hdr-2x0-pixels-returned.hdr", "it is empty (2x0)"},
    {"image-jpeg-ubsan-huffman-index257.jpg", "its JPEG Huffman tables are corrupt"},
};

TEST_F(ImageDecodeTest, HostileImagesAreRefusedBeforeDecoding)
{
    create();
    for (const HostileImage &c : HOSTILE_IMAGES) {
        put(c.file, fixture(c.file));
        int w = 7, h = 7;
        SDL_ClearError();
        EXPECT_EQ(load_image(c.file, &w, &h), nullptr) << c.file;
        EXPECT_EQ(std::string(SDL_GetError()), std::string("Could not load image ") + c.file + ": " + c.reason);
        EXPECT_EQ(w, 7) << c.file;
        texture_lookup_result r = lookup_texture(rc, c.file);
        EXPECT_EQ(r.texture, rc->checker_texture) << c.file;
        EXPECT_EQ(r.width, 256) << c.file;
    }
}

// Headers the decoder itself would misread are refused before it reads
// them; the same formats with sound headers still decode.
TEST_F(ImageDecodeTest, HeadersTheDecoderMisreadsAreRefused)
{
    create();
    struct Case {
        const char *name;
        std::string bytes;
        const char *error;
        // Whether the size can still be read (the header itself is sound).
        int dimensions;
    } cases[] = {
        {"wide.pgm", "P5\n99999999999 1\n255\n\x01", "its PNM header's numbers are too large", 0},
        {"comment.pgm", "P5 # 1\n1 # 9999999999\n\n4294967296 \x01", "its PNM header's numbers are too large", 0},
        {"deep.pgm", std::string("P5\n1 1\n65535\n\x01\x02", 14), "it is a 16-bit PNM image, which is not supported",
         1},
        {"deep.ppm", std::string("P6 1 1 256 \x01\x02\x03\x04\x05\x06", 17),
         "it is a 16-bit PNM image, which is not supported", 1},
        // A Huffman table of 16 x 17 codes in 256 entries.
        {"tables.jpg", std::string("\xff\xd8\xff\xc4\x01\x13\x00", 7) + std::string(16, '\x11') +
                           std::string(272, '\0'),
         "its JPEG Huffman tables are corrupt", 0},
    };
    for (const Case &c : cases) {
        put(c.name, c.bytes);
        EXPECT_EQ(load_image(c.name, nullptr, nullptr), nullptr) << c.name;
        EXPECT_EQ(std::string(SDL_GetError()), std::string("Could not load image ") + c.name + ": " + c.error);
        int w = 7, h = 7;
        EXPECT_EQ(load_image_only_dimensions(c.name, &w, &h), c.dimensions) << c.name;
    }
    put("grey.pgm", std::string("P5 # a comment\n2 1\n255\n\x10\x80", 25));
    int w = 0, h = 0;
    Uint8 *pixels = load_image("grey.pgm", &w, &h);
    ASSERT_NE(pixels, nullptr) << SDL_GetError();
    EXPECT_EQ(w, 2);
    EXPECT_EQ(pixels[4], 0x80);
    EXPECT_EQ(pixels[7], 255);
    SDL_free(pixels);
}

TEST_F(ImageDecodeTest, PixelBudgetAndTextureLimit)
{
    create();
    struct Case {
        const char *name;
        Uint32 w, h;
        const char *error;
    } cases[] = {
        // Within the budget the header passes and the missing pixels fail.
        {"budget.png", 8192, 4096, "Could not load image budget.png: "},
        {"over.png", 8192, 4097, "Could not load image over.png: it is 8192x4097, more than 33554432 pixels"},
        // Past what the decoder's own header reader takes: named all the same.
        {"huge.png", 20000, 20000, "Could not load image huge.png: it is 20000x20000, more than 33554432 pixels"},
        {"wide.png", 1u << 31, 1, "Could not load image wide.png: "},
        {"empty.png", 0, 5, "Could not load image empty.png: "},
    };
    for (const Case &c : cases) {
        put(c.name, png_header(c.w, c.h));
        SDL_ClearError();
        EXPECT_EQ(load_image(c.name, nullptr, nullptr), nullptr) << c.name;
        std::string error = SDL_GetError();
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << error;
    }
    EXPECT_EQ(std::string(SDL_GetError()).find("more than"), std::string::npos);

    // The renderer's texture limit, for every thread's decodes.
    put_png("quad.png", QUAD, 2, 2);
    put_png("three.png", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3, 1);
    image_decode_set_texture_limit(2, 2);
    int w = 0, h = 0;
    Uint8 *pixels = load_image("quad.png", &w, &h);
    EXPECT_NE(pixels, nullptr);
    SDL_free(pixels);
    EXPECT_EQ(load_image("three.png", &w, &h), nullptr);
    EXPECT_STREQ(SDL_GetError(), "Could not load image three.png: it is 3x1, larger than the renderer's 2x2 textures");
    image_decode_set_texture_limit(0, 0);
    pixels = load_image("three.png", &w, &h);
    EXPECT_NE(pixels, nullptr);
    EXPECT_EQ(w, 3);
    SDL_free(pixels);
}

TEST_F(ImageDecodeTest, RefusalsAreLoggedOncePerFlag)
{
    create();
    put("empty.hdr", fixture("image-hdr-2x0-pixels-returned.hdr"));
    int logged = 0;
    EXPECT_EQ(load_image_logged("empty.hdr", nullptr, nullptr, &logged), nullptr);
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(load_image_logged("empty.hdr", nullptr, nullptr, &logged), nullptr);
    EXPECT_EQ(logged, 1);
    // A missing file is nothing to report.
    int missing = 0;
    EXPECT_EQ(load_image_logged("nowhere.png", nullptr, nullptr, &missing), nullptr);
    EXPECT_EQ(missing, 0);
    // Once the file is good, a later failure is reported again.
    put_png("empty.hdr", QUAD, 2, 2);
    Uint8 *pixels = load_image_logged("empty.hdr", nullptr, nullptr, &logged);
    EXPECT_NE(pixels, nullptr);
    EXPECT_EQ(logged, 0);
    SDL_free(pixels);
}

// One warning per file, whoever asks and however often (the texture map with
// its flag, a read without one), until the file loads; then a new refusal
// is logged again.
TEST_F(ImageDecodeTest, ARefusalIsLoggedOncePerFileForEveryCaller)
{
    create();
    put("once.hdr", fixture("image-hdr-2x0-pixels-returned.hdr"));
    take_log_messages();
    const std::string line = "Could not load image once.hdr: it is empty (2x0)";
    int flag = 0;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(load_image_logged("once.hdr", nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(load_image_logged("once.hdr", nullptr, nullptr, &flag), nullptr);
    }
    EXPECT_EQ(flag, 1);
    std::vector<std::string> logged = take_log_messages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), line), 1) << testing::PrintToString(logged);
    put_png("once.hdr", QUAD, 2, 2);
    Uint8 *pixels = load_image_logged("once.hdr", nullptr, nullptr, nullptr);
    EXPECT_NE(pixels, nullptr);
    SDL_free(pixels);
    put("once.hdr", fixture("image-hdr-2x0-pixels-returned.hdr"));
    EXPECT_EQ(load_image_logged("once.hdr", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(load_image_logged("once.hdr", nullptr, nullptr, nullptr), nullptr);
    logged = take_log_messages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), line), 1) << testing::PrintToString(logged);
}

// A game drawing each hostile image as a sprite every tick, and reading each
// with load_image and get_pixels, keeps running at its pace and in little
// memory, and names each file in its log once (not once a tick, nor once
// for the sprite and once for each read).
TEST(ImageDecodeEndToEnd, HostileImagesDrawnAsSpritesLeaveTheGameRunning)
{
    // Lower-case names: dev mode advises on any other name at every try.
    auto lower = [](std::string name) {
        for (char &ch : name) {
            ch = (char)tolower((unsigned char)ch);
        }
        return name;
    };
    Install install("hostile_images");
    for (const HostileImage &c : HOSTILE_IMAGES) {
        ASSERT_TRUE(install.put("hostile_images/sprites/" + lower(c.file), fixture(c.file)));
    }
    ASSERT_TRUE(install.put("hostile_images/sprites/texels4x4.png", fixture("texels4x4.png")));
    GameRun run = install.run({"hostile_images"}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string report = install.read("hostile_images/report.txt");
    std::string log = install.read("logs/hostile_images.log");
    for (const HostileImage &c : HOSTILE_IMAGES) {
        EXPECT_TRUE(contains(report, lower(c.file) + " load_image=nil get_pixels=nilxnil")) << report;
        std::string line = "Could not load image sprites/" + lower(c.file) + ": " + c.reason;
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            count++;
        }
        EXPECT_EQ(count, 1u) << line << "\n" << log;
    }
    EXPECT_TRUE(contains(report, "texels4x4.png load_image=[")) << report;
    EXPECT_TRUE(contains(report, "get_pixels=4x4")) << report;
    size_t gap_at = report.find("longest_gap=");
    ASSERT_NE(gap_at, std::string::npos) << report;
    // A decode of gigabytes stalls for seconds; a tick is 1/60 s.
    EXPECT_LT(strtod(report.c_str() + gap_at + 12, nullptr), 3.0) << report;
    EXPECT_GT(run.peak_rss_kb, 0);
    // The thread sanitizer's shadow memory multiplies the process's own.
#if !defined(__SANITIZE_THREAD__)
    EXPECT_LT(run.peak_rss_kb, 600 * 1024);
#endif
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
