// Font atlas: UTF-8 decoding as a table, loading DejaVu Sans and refusing
// missing, bogus and damaged fonts (hostile ones through the real executable
// too), fonts of odd but sound shapes, collections, every installed font,
// characters a font lacks named in the log, the cache's budget under a label whose size changes every frame, string measuring with kerning and the
// glyph cache, the kept kerning of ASCII pairs, glyph packing across pages without overlaps, glyphs too big
// for a page, the font map, and lookups from a second thread.

#include "base/log.h"
#include "base/metadata.h"
#include "render/font_check.h"
#include "render/fontatlas.h"
#include "render/render_context.h"
#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/engine_text.h"
#include "support/png_pixels.h"
#include "support/render_fixture.h"
#include "support/sdl_thread.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <physfs.h>
#include <SDL.h>

#include <dirent.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class FontAtlasTest : public RenderFixture {
protected:
    void SetUp() override
    {
        RenderFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        create();
        ASSERT_FALSE(HasFatalFailure());
        font = rc->default_font;
        bool ok = false;
        font_bytes = read_file(std::string(FWH_TEST_DIST_DIR) + "/font.ttf", &ok);
        ASSERT_TRUE(ok);
    }
    int entry_count(const fontatlas *a)
    {
        int n = 0;
        for (fontatlas_entry *e : a->cache->buckets) {
            for (; e; e = e->next) {
                n++;
            }
        }
        return n;
    }
    int page_count(const fontatlas *a)
    {
        int n = 0;
        for (fontatlas_page *p = a->cache->pages; p; p = p->next) {
            n++;
        }
        return n;
    }
    float hmtx_advance(Uint32 cp, float size)
    {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&font->font, (int)cp, &adv, &lsb);
        return adv * fontatlas_scale(font, size);
    }
    fontatlas *font = nullptr;
    std::string font_bytes;
};

// UTF-8

TEST(Utf8, DecodesAndAdvancesAsSpecified)
{
    struct Case {
        std::string bytes;
        Uint32 expected;
        int advance;
    } cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xC0\x80", UTF8_INVALID, 2},
        {"\xED\xA0\x80", UTF8_INVALID, 3},
        {"\xEF\xBF\xBE", UTF8_INVALID, 3},
        {"\xEF\xBF\xBF", UTF8_INVALID, 3},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xE0\x9F\xBF", UTF8_INVALID, 3},
        {"\x80", UTF8_INVALID, 1},
        {"\xBF", UTF8_INVALID, 1},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xF4\x90\x80\x80", UTF8_INVALID, 4},
        {"\xF0\x8F\xBF\xBF", UTF8_INVALID, 4},
        {"\xC3" "A", UTF8_INVALID, 1},
        {"\xE2\x82", UTF8_INVALID, 1},
        {"\xF0\x9F\x98", UTF8_INVALID, 1},
        {"\xF8\x88\x80\x80\x80", UTF8_INVALID, 5},
        {"\xF8\x88\x80", UTF8_INVALID, 1},
        {"\xFC\x84\x80\x80\x80\x80", UTF8_INVALID, 6},
        {"\xFC\x84\x80\x80\x80", UTF8_INVALID, 1},
        {"\xFF", UTF8_INVALID, 1},
    };
    for (const Case &c : cases) {
        const char *cursor = c.bytes.c_str();
        EXPECT_EQ(utf8codepoint(&cursor), c.expected) << testing::PrintToString(c.bytes);
        EXPECT_EQ(cursor - c.bytes.c_str(), c.advance) << testing::PrintToString(c.bytes);
    }
}

// Loading

TEST_F(FontAtlasTest, RefusesMissingBogusAndDamagedFonts)
{
    SDL_ClearError();
    EXPECT_EQ(fontatlas_new(rc->renderer, "nope.ttf"), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()).rfind("Couldn't load 'nope.ttf': ", 0), 0u) << SDL_GetError();

    // Damaged copies of a real font: cut short, a table pointing past the
    // end, a glyph offset past the glyph table, a zero font height.
    std::string cut = font_bytes.substr(0, 4000);
    std::string far_table = font_bytes;
    far_table[12 + 8] = '\x7F';
    auto table_offset = [&](const char *tag) -> size_t {
        int n = ((unsigned char)font_bytes[4] << 8) | (unsigned char)font_bytes[5];
        for (int i = 0; i < n; i++) {
            const unsigned char *rec = (const unsigned char *)font_bytes.data() + 12 + 16 * i;
            if (memcmp(rec, tag, 4) == 0) {
                return ((size_t)rec[8] << 24) | ((size_t)rec[9] << 16) | ((size_t)rec[10] << 8) | rec[11];
            }
        }
        return 0;
    };
    // hhea ascender and descender at offsets 4 and 6 of the table.
    std::string zero_height = font_bytes;
    size_t hhea = table_offset("hhea");
    ASSERT_NE(hhea, 0u);
    for (int k = 4; k < 8; k++) {
        zero_height[hhea + k] = 0;
    }
    // The second glyph's offset far past the glyph table (long or short
    // offsets, from head's indexToLocFormat).
    std::string far_glyph = font_bytes;
    size_t head = table_offset("head"), loca = table_offset("loca");
    ASSERT_NE(loca, 0u);
    bool long_offsets = font_bytes[head + 50] != 0 || font_bytes[head + 51] != 0;
    for (size_t k = 0; k < (long_offsets ? 4u : 2u); k++) {
        far_glyph[loca + (long_offsets ? 4 : 2) + k] = '\x7F';
    }
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"text.ttf", "this is not a font at all"},
        {"empty.ttf", ""},
        {"cut.ttf", cut},
        {"far.ttf", far_table},
        {"flat.ttf", zero_height},
        {"glyph.ttf", far_glyph},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_file(dir / c.name, c.bytes));
        SDL_ClearError();
        EXPECT_EQ(fontatlas_new(rc->renderer, c.name), nullptr) << c.name;
        std::string text = SDL_GetError();
        if (c.bytes.empty()) {
            // PhysicsFS reads nothing from an empty file: either message is fine.
            EXPECT_FALSE(text.empty());
        } else {
            EXPECT_EQ(text, std::string("Font '") + c.name + "' is bogus or corrupt") << c.name;
        }
        // The game's labels fall back to the default font.
        EXPECT_EQ(lookup_font(rc, c.name), rc->default_font) << c.name;
    }
}

// Big-endian reads and writes in a font's bytes, and its tables.
static Uint32 be(const std::string &s, size_t at, int bytes)
{
    Uint32 v = 0;
    for (int i = 0; i < bytes; i++) {
        v = (v << 8) | (unsigned char)s[at + i];
    }
    return v;
}

static void put_be(std::string &s, size_t at, int bytes, Uint32 v)
{
    for (int i = bytes - 1; i >= 0; i--, v >>= 8) {
        s[at + i] = (char)(v & 0xFF);
    }
}

static size_t table_of(const std::string &font, const char *tag)
{
    for (Uint32 i = 0; i < be(font, 4, 2); i++) {
        if (memcmp(font.data() + 12 + 16 * i, tag, 4) == 0) {
            return be(font, 12 + 16 * i + 8, 4);
        }
    }
    return 0;
}

static std::string hostile_font(const char *name)
{
    bool ok = false;
    std::string bytes = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/../fuzz/corpus/font/" + name, &ok);
    EXPECT_TRUE(ok) << name;
    return bytes;
}

// The fonts an audit found harmful and damaged copies of DejaVu Sans, each
// refused before a glyph is read, with its reason; the labels fall back to
// the default font.
TEST_F(FontAtlasTest, HostileFontsAreRefusedWithTheirReason)
{
    const std::string &f = font_bytes;
    size_t cmap = table_of(f, "cmap"), gpos = table_of(f, "GPOS"), head = table_of(f, "head");
    size_t loca = table_of(f, "loca"), glyf = table_of(f, "glyf");
    ASSERT_TRUE(cmap && gpos && head && loca && glyf);
    // The Unicode subtables' offsets far past the table.
    std::string far_map = f;
    for (Uint32 i = 0; i < be(f, cmap + 2, 2); i++) {
        size_t rec = cmap + 4 + 8 * i;
        if (be(f, rec, 2) == 0 || be(f, rec, 2) == 3) {
            put_be(far_map, rec + 4, 4, 0x7FFFFFF0);
        }
    }
    // GPOS's lookup list beyond the table.
    std::string far_lookups = f;
    put_be(far_lookups, gpos + 8, 2, 0xFFF0);
    // A composite glyph (A with acute) whose first component is itself.
    std::string self = f;
    int index = stbtt_FindGlyphIndex(&font->font, 0xC1);
    bool long_offsets = be(f, head + 50, 2) != 0;
    size_t g = glyf + (long_offsets ? be(f, loca + 4 * index, 4) : 2 * be(f, loca + 2 * index, 2));
    ASSERT_GT(index, 0);
    ASSERT_LT((Sint16)be(f, g, 2), 0) << "A with acute is a composite in DejaVu Sans";
    put_be(self, g + 12, 2, (Uint32)index);
    // A simple glyph (O) whose first contour ends after its last.
    std::string order = f;
    int h_index = stbtt_FindGlyphIndex(&font->font, 'O');
    size_t hg = glyf + (long_offsets ? be(f, loca + 4 * h_index, 4) : 2 * be(f, loca + 2 * h_index, 2));
    ASSERT_GT((Sint16)be(f, hg, 2), 1);
    put_be(order, hg + 10, 2, 0xFFFF);
    // CFF outlines: no glyf table.
    std::string no_glyf = f;
    for (Uint32 i = 0; i < be(f, 4, 2); i++) {
        if (memcmp(f.data() + 12 + 16 * i, "glyf", 4) == 0) {
            memcpy(&no_glyf[12 + 16 * i], "CFF ", 4);
        }
    }
    struct Case {
        const char *name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"cmap.ttf", hostile_font("font-cmap-offset-past-end-segv.ttf"),
         "its character map lies past the end of its table"},
        {"composite.ttf", hostile_font("font-composite-self-reference-stack-overflow.ttf"),
         "glyph 0 is a component of itself"},
        {"outline.ttf", hostile_font("font-glyf-outline-overread.ttf"), "glyph 45 is cut short"},
        {"far_map.ttf", far_map, "its character map lies past the end of its table"},
        {"far_lookups.ttf", far_lookups, "its 'GPOS' lookups lie outside the table"},
        {"self.ttf", self, "glyph " + std::to_string(index) + " is a component of itself"},
        {"order.ttf", order, "glyph " + std::to_string(h_index) + " has contours out of order"},
        {"cff.ttf", no_glyf, "it has no TrueType outlines (no 'glyf' table)"},
    };
    for (const Case &c : cases) {
        char reason[160] = "";
        EXPECT_FALSE(font_check((const unsigned char *)c.bytes.data(), c.bytes.size(), reason, sizeof reason))
            << c.name;
        EXPECT_EQ(std::string(reason), c.reason) << c.name;
        ASSERT_TRUE(write_file(dir / c.name, c.bytes));
        SDL_ClearError();
        EXPECT_EQ(fontatlas_new(rc->renderer, c.name), nullptr) << c.name;
        EXPECT_EQ(std::string(SDL_GetError()), std::string("Font '") + c.name + "' is bogus or corrupt");
        EXPECT_EQ(lookup_font(rc, c.name), rc->default_font) << c.name;
    }
    char reason[160] = "x";
    EXPECT_TRUE(font_check((const unsigned char *)f.data(), f.size(), reason, sizeof reason));
    EXPECT_STREQ(reason, "");
}

// Whether the 120-pixel bands `band` and `other` (from the top) of the
// hostile_fonts game's shot are the same and lit.
static bool bands_equal(const Png &shot, int band, int other)
{
    bool lit = false;
    for (unsigned y = 0; y < 120; y++) {
        for (unsigned x = 0; x < 700; x++) {
            Rgba a = shot.at(x, 120 * band + y), b = shot.at(x, 120 * other + y);
            if (!(a == b)) {
                return false;
            }
            lit = lit || a.r > 128;
        }
    }
    return lit;
}

// A game drawing a label in each hostile font keeps running; each font is
// named once in the log with its reason, and its label is drawn in the
// default font, pixel for pixel, while a sound font of its own draws
// differently.
TEST(FontAtlasEndToEnd, HostileFontsFallBackToTheDefaultFont)
{
    Install install("hostile_fonts");
    struct Hostile {
        const char *file, *reason;
    } hostile[] = {
        {"font-cmap-offset-past-end-segv.ttf", "its character map lies past the end of its table"},
        {"font-composite-self-reference-stack-overflow.ttf", "glyph 0 is a component of itself"},
        {"font-glyf-outline-overread.ttf", "glyph 45 is cut short"},
    };
    // Bands from the top in sorted order: a, b, c (hostile), d (a sound,
    // different font), then the default font's.
    const char *names[] = {"a.ttf", "b.ttf", "c.ttf"};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(install.put(std::string("hostile_fonts/fonts/") + names[i], hostile_font(hostile[i].file)));
    }
    bool ok = false;
    std::string mono = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &ok);
    ASSERT_TRUE(ok) << "fonts-dejavu-core is installed by scripts/setup.sh";
    ASSERT_TRUE(install.put("hostile_fonts/fonts/d.ttf", mono));
    GameRun run = install.run({"hostile_fonts"}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string log = install.read("logs/hostile_fonts.log");
    for (int i = 0; i < 3; i++) {
        std::string line = std::string("Could not load font fonts/") + names[i] + ": " + hostile[i].reason;
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            count++;
        }
        EXPECT_EQ(count, 1u) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Could not load font fonts/d.ttf"), std::string::npos) << log;
    // Measured as the default font is.
    std::string report = install.read("hostile_fonts/report.txt");
    size_t eq = report.find("nil=");
    ASSERT_NE(eq, std::string::npos) << report;
    std::string fallback = report.substr(eq + 4, report.find('\n', eq) - eq - 4);
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(contains(report, std::string("\"fonts/") + names[i] + "\"=" + fallback)) << report;
    }
    Png shot;
    ASSERT_TRUE(decode_png(install.path("hostile_fonts/shots/all.png"), &shot));
    ASSERT_EQ(shot.w, 1280u);
    auto band_equals = [&](int band, int other) { return bands_equal(shot, band, other); };
    for (int band = 0; band < 3; band++) {
        EXPECT_TRUE(band_equals(band, 4)) << "band " << band;
    }
    EXPECT_FALSE(band_equals(3, 4)) << "another font draws differently";
}

// Fonts of odd but sound shapes, made from Debian's DejaVu fonts: each one
// change found in fonts of the wild.

// The offset of the first subtable of `format` among the font's Unicode
// (3, 1) or (3, 10) records; 0 when none.
static size_t unicode_subtable(const std::string &f, Uint32 format)
{
    size_t cmap = table_of(f, "cmap");
    for (Uint32 i = 0; i < be(f, cmap + 2, 2); i++) {
        size_t rec = cmap + 4 + 8 * i;
        size_t map = cmap + be(f, rec + 4, 4);
        if (be(f, rec, 2) == 3 && be(f, map, 2) == format) {
            return map;
        }
    }
    return 0;
}

static size_t table_length(const std::string &font, const char *tag)
{
    for (Uint32 i = 0; i < be(font, 4, 2); i++) {
        if (memcmp(font.data() + 12 + 16 * i, tag, 4) == 0) {
            return be(font, 12 + 16 * i + 12, 4);
        }
    }
    return 0;
}

// Older fonts' last format-4 segment, [U+FFFF, U+FFFF], with an offset
// past the table: the reader never looks U+FFFF up.
static std::string with_unreachable_last_segment(const std::string &f)
{
    std::string out = f;
    size_t map = unicode_subtable(f, 4);
    Uint32 segments = be(f, map + 6, 2) / 2;
    EXPECT_EQ(be(f, map + 14 + 2 * (segments - 1), 2), 0xFFFFu);
    EXPECT_EQ(be(f, map + 16 + 2 * segments + 2 * (segments - 1), 2), 0xFFFFu);
    size_t offset_at = map + 16 + 6 * segments + 2 * (segments - 1);
    EXPECT_GT(offset_at + 0xFFFF, table_of(f, "cmap") + table_length(f, "cmap")) << "past the table";
    put_be(out, offset_at, 2, 0xFFFF);
    return out;
}

// The hhea line gap set to `gap`.
static std::string with_line_gap(const std::string &f, int gap)
{
    std::string out = f;
    put_be(out, table_of(f, "hhea") + 8, 2, (Uint32)(Uint16)(Sint16)gap);
    return out;
}

// The format-12 map (the one the reader picks) without printable ASCII,
// which only the format-4 map still holds.
static std::string without_ascii_in_the_full_map(const std::string &f)
{
    std::string out = f;
    size_t map = unicode_subtable(f, 12);
    EXPECT_NE(map, 0u);
    EXPECT_EQ(be(f, map + 16, 4), 0x20u);
    EXPECT_EQ(be(f, map + 20, 4), 0x7Eu);
    Uint32 glyph = be(f, map + 24, 4);
    put_be(out, map + 16, 4, 0x7E);
    put_be(out, map + 24, 4, glyph + 0x7E - 0x20);
    return out;
}

// The character map cut to two records, as fonts of the wild have them: a
// Unicode BMP format-4 map, then a format-14 subtable (variation sequences,
// no characters) last. The map moves to the end of the file with the new
// subtable after it.
static std::string with_variation_sequences_last(const std::string &f)
{
    size_t cmap = table_of(f, "cmap");
    size_t length = table_length(f, "cmap");
    size_t bmp = unicode_subtable(f, 4);
    EXPECT_NE(bmp, 0u);
    std::string map = f.substr(cmap, length);
    map.resize((map.size() + 3) / 4 * 4, '\0');
    size_t variations = map.size();
    map += std::string("\x00\x0e\x00\x00\x00\x0a\x00\x00\x00\x00", 10);
    put_be(map, 2, 2, 2);
    put_be(map, 4, 2, 0);
    put_be(map, 6, 2, 3);
    put_be(map, 8, 4, (Uint32)(bmp - cmap));
    put_be(map, 12, 2, 0);
    put_be(map, 14, 2, 5);
    put_be(map, 16, 4, (Uint32)variations);
    std::string out = f;
    out.resize((out.size() + 3) / 4 * 4, '\0');
    for (Uint32 i = 0; i < be(f, 4, 2); i++) {
        if (memcmp(f.data() + 12 + 16 * i, "cmap", 4) == 0) {
            put_be(out, 12 + 16 * i + 8, 4, (Uint32)out.size());
            put_be(out, 12 + 16 * i + 12, 4, (Uint32)map.size());
        }
    }
    return out + map;
}

// A collection of one font: the collection header, then the font with its
// table offsets moved by the header's length.
static std::string as_collection(const std::string &f)
{
    std::string out = "ttcf";
    out += std::string("\x00\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x10", 12);
    std::string font = f;
    for (Uint32 i = 0; i < be(f, 4, 2); i++) {
        put_be(font, 12 + 16 * i + 8, 4, be(f, 12 + 16 * i + 8, 4) + 16);
    }
    return out + font;
}

static const char *const COLLECTION_REASON =
    "it is a font collection (.ttc), which is not read: use one of its fonts as a .ttf file";

TEST_F(FontAtlasTest, FontsOfOddShapesLoadAndBogusMetricsAreRefused)
{
    const std::string &f = font_bytes;
    ASSERT_EQ(be(f, table_of(f, "hhea") + 4, 2), 1901u);
    struct Case {
        const char *name;
        std::string bytes;
        std::string reason;  // "" when it loads
    } cases[] = {
        {"unreachable.ttf", with_unreachable_last_segment(f), ""},
        {"full_map.ttf", without_ascii_in_the_full_map(f), ""},
        {"variations_last.ttf", with_variation_sequences_last(f), ""},
        // ascent 1901 - descent -483 = 2384.
        {"gap_min.ttf", with_line_gap(f, -32768),
         "its line height (ascent 1901, descent -483, line gap -32768) is not positive"},
        {"gap_zero.ttf", with_line_gap(f, -2384),
         "its line height (ascent 1901, descent -483, line gap -2384) is not positive"},
        {"gap_one.ttf", with_line_gap(f, -2383), ""},
        // Liberation Sans with its line gap at the least: 2 bytes changed.
        {"liberation_gap.ttf", hostile_font("font-negative-line-height.ttf"),
         "its line height (ascent 1854, descent -434, line gap -32768) is not positive"},
        {"collection.ttc", as_collection(f), COLLECTION_REASON},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_file(dir / c.name, c.bytes));
        log_free_entries(log_take_entries());
        SDL_ClearError();
        fontatlas *a = lookup_font(rc, c.name);
        std::string logged;
        log_entry *list = log_take_entries();
        for (const log_entry *e = list; e; e = e->next) {
            logged += std::string(e->message) + "\n";
        }
        log_free_entries(list);
        if (c.reason.empty()) {
            EXPECT_NE(a, rc->default_font) << c.name << ": " << logged;
            float w = 0, h = 0;
            fontatlas_calcstringrect_uncached(a, "Hello", &w, &h, 40);
            EXPECT_GT(w, 40) << c.name;
            EXPECT_GT(h, 0) << c.name;
        } else {
            EXPECT_EQ(a, rc->default_font) << c.name;
            EXPECT_EQ(logged, std::string("Could not load font ") + c.name + ": " + c.reason + "\n") << c.name;
        }
    }
}

// The reader's own map lacks the letters; the font's other map has them.
TEST_F(FontAtlasTest, ACharacterTheReadersMapLacksComesFromTheFontsOtherMap)
{
    ASSERT_TRUE(write_file(dir / "full_map.ttf", without_ascii_in_the_full_map(font_bytes)));
    fontatlas *a = lookup_font(rc, "full_map.ttf");
    ASSERT_NE(a, rc->default_font);
    EXPECT_EQ(stbtt_FindGlyphIndex(&a->font, 'Z'), 0) << "the map the reader picks lacks it";
    for (Uint32 cp : {(Uint32)'Z', (Uint32)'o', 0xEBu, 0x410u, (Uint32)'~'}) {
        EXPECT_EQ(fontatlas_glyph_index(a, cp), fontatlas_glyph_index(font, cp)) << cp;
        EXPECT_GT(fontatlas_glyph_index(a, cp), 0) << cp;
    }
    const char *text = "Zo\xc3\xab AVA";
    int w = 0, dw = 0;
    fontatlas_calcstringrect(a, text, &w, nullptr, 40);
    fontatlas_calcstringrect(font, text, &dw, nullptr, 40);
    EXPECT_EQ(w, dw);
    Uint32 cps[] = {'Z', 'o', 0xEB};
    fontatlas_cacheglyphs(a, cps, 3, 40);
    for (Uint32 cp : cps) {
        const fontatlas_glyph *g = fontatlas_find_glyph(a, cp, 40);
        ASSERT_NE(g, nullptr) << cp;
        EXPECT_GT(g->w, 0) << cp;
    }
}

// Every TrueType font installed on this machine that the glyph reader can
// open, with outlines it draws, loads (the Debian packages fonts-dejavu,
// fonts-liberation, fonts-tiresias, fonts-droid-fallback among them when
// installed); every collection is refused as one.
TEST_F(FontAtlasTest, EveryInstalledTrueTypeFontTheReaderOpensLoads)
{
    std::vector<std::string> files;
    std::function<void(const std::string &)> walk = [&](const std::string &d) {
        DIR *dp = opendir(d.c_str());
        if (!dp) {
            return;
        }
        while (dirent *e = readdir(dp)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string path = d + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                walk(path);
            } else if (name.size() > 4 && (name.substr(name.size() - 4) == ".ttf" ||
                                           name.substr(name.size() - 4) == ".ttc")) {
                files.push_back(path);
            }
        }
        closedir(dp);
    };
    walk("/usr/share/fonts/truetype");
    ASSERT_FALSE(files.empty()) << "fonts-dejavu-core is installed by scripts/setup.sh";
    int loaded = 0;
    for (const std::string &path : files) {
        bool ok = false;
        std::string bytes = read_file(path, &ok);
        ASSERT_TRUE(ok) << path;
        char reason[160] = "";
        bool checked = font_check((const unsigned char *)bytes.data(), bytes.size(), reason, sizeof reason);
        if (path.substr(path.size() - 4) == ".ttc") {
            EXPECT_FALSE(checked) << path;
            EXPECT_STREQ(reason, COLLECTION_REASON) << path;
            continue;
        }
        stbtt_fontinfo info;
        if (!stbtt_InitFont(&info, (const unsigned char *)bytes.data(), 0) || table_of(bytes, "glyf") == 0) {
            continue;
        }
        EXPECT_TRUE(checked) << path << ": " << reason;
        std::string name = "installed" + std::to_string(loaded) + ".ttf";
        ASSERT_TRUE(write_file(dir / name, bytes));
        fontatlas *a = fontatlas_new(rc->renderer, name.c_str());
        EXPECT_NE(a, nullptr) << path << ": " << SDL_GetError();
        fontatlas_delete(a);
        loaded++;
    }
    EXPECT_GT(loaded, 0);
}

// Through the executable: the odd shapes draw in their own font, the bogus
// metrics and the collection in the default one, each named once.
TEST(FontAtlasEndToEnd, OddShapesDrawInTheirFontBogusOnesInTheDefault)
{
    Install install("hostile_fonts");
    bool ok = false;
    std::string mono = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &ok);
    ASSERT_TRUE(ok) << "fonts-dejavu-core is installed by scripts/setup.sh";
    // Bands from the top: a, b, c, d, e, then the default font.
    struct Font {
        const char *name;
        std::string bytes;
        const char *reason;  // nullptr when it loads
    } fonts[] = {
        {"a.ttf", with_unreachable_last_segment(mono), nullptr},
        {"b.ttf", without_ascii_in_the_full_map(mono), nullptr},
        {"c.ttf", with_line_gap(mono, -32768),
         "its line height (ascent 1901, descent -483, line gap -32768) is not positive"},
        {"d.ttf", mono, nullptr},
        {"e.ttc", as_collection(mono), COLLECTION_REASON},
    };
    for (const Font &f : fonts) {
        ASSERT_TRUE(install.put(std::string("hostile_fonts/fonts/") + f.name, f.bytes));
    }
    GameRun run = install.run({"hostile_fonts"}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string log = install.read("logs/hostile_fonts.log");
    for (const Font &f : fonts) {
        std::string line = std::string("Could not load font fonts/") + f.name;
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            count++;
        }
        EXPECT_EQ(count, f.reason ? 1u : 0u) << f.name << "\n" << log;
        if (f.reason) {
            EXPECT_TRUE(contains(log, line + ": " + f.reason)) << log;
        }
    }
    std::string report = install.read("hostile_fonts/report.txt");
    auto measure = [&](const std::string &key) {
        size_t eq = report.find(key + "=");
        EXPECT_NE(eq, std::string::npos) << key << "\n" << report;
        return eq == std::string::npos ? "" : report.substr(eq + key.size() + 1, report.find('\n', eq) - eq - key.size() - 1);
    };
    // Measured as the font they are, or as the default font.
    EXPECT_EQ(measure("\"fonts/a.ttf\""), measure("\"fonts/d.ttf\""));
    EXPECT_EQ(measure("\"fonts/b.ttf\""), measure("\"fonts/d.ttf\""));
    EXPECT_EQ(measure("\"fonts/c.ttf\""), measure("nil"));
    EXPECT_EQ(measure("\"fonts/e.ttc\""), measure("nil"));
    EXPECT_NE(measure("\"fonts/d.ttf\""), measure("nil"));
    Png shot;
    ASSERT_TRUE(decode_png(install.path("hostile_fonts/shots/all.png"), &shot));
    ASSERT_EQ(shot.w, 1280u);
    auto band_equals = [&](int band, int other) { return bands_equal(shot, band, other); };
    EXPECT_TRUE(band_equals(0, 3)) << "the unreachable segment changes nothing drawn";
    EXPECT_TRUE(band_equals(1, 3)) << "the letters come from the other map";
    EXPECT_TRUE(band_equals(2, 5)) << "refused: the default font";
    EXPECT_TRUE(band_equals(4, 5)) << "refused: the default font";
    EXPECT_FALSE(band_equals(3, 5)) << "the mono font draws differently";
}

// A font whose last Unicode record is a format-14 subtable (variation
// sequences) loads, its letters read from its BMP map: it was refused as
// "its character map has the unsupported format 14".
TEST(FontAtlasEndToEnd, AFontListingVariationSequencesLastDrawsInItsOwnShapes)
{
    Install install("hostile_fonts");
    bool ok = false;
    std::string mono = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &ok);
    ASSERT_TRUE(ok) << "fonts-dejavu-core is installed by scripts/setup.sh";
    // Bands from the top: a, b, then the default font.
    ASSERT_TRUE(install.put("hostile_fonts/fonts/a.ttf", with_variation_sequences_last(mono)));
    ASSERT_TRUE(install.put("hostile_fonts/fonts/b.ttf", mono));
    GameRun run = install.run({"hostile_fonts"}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string log = install.read("logs/hostile_fonts.log");
    EXPECT_FALSE(contains(log, "Could not load font")) << log;
    Png shot;
    ASSERT_TRUE(decode_png(install.path("hostile_fonts/shots/all.png"), &shot));
    EXPECT_TRUE(bands_equal(shot, 0, 1)) << "drawn as the font itself";
    EXPECT_FALSE(bands_equal(shot, 0, 2)) << "not the default font";
}

// Characters a font has no glyph for draw nothing; the log names them once
// per font, however many frames draw them.
TEST(FontAtlasEndToEnd, CharactersAFontLacksAreNamedOncePerFont)
{
    Install install("hostile_fonts");
    ASSERT_TRUE(install.put("hostile_fonts/text.txt", "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac\n"));
    bool ok = false;
    std::string mono = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &ok);
    ASSERT_TRUE(ok) << "fonts-dejavu-core is installed by scripts/setup.sh";
    ASSERT_TRUE(install.put("hostile_fonts/fonts/mono.ttf", mono));
    std::string droid = read_file("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", &ok);
    if (ok) {
        ASSERT_TRUE(install.put("hostile_fonts/fonts/droid.ttf", droid));
    }
    GameRun run = install.run({"hostile_fonts"}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string log = install.read("logs/hostile_fonts.log");
    auto count = [&](const std::string &line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            n++;
        }
        return n;
    };
    const std::string tail = ": text with them needs a font that has them";
    // DejaVu has Latin and Cyrillic, not CJK.
    EXPECT_EQ(count("Font font.ttf has no glyph for \"\xe6\x97\xa5\xe6\x9c\xac\" (U+65E5 U+672C)" + tail), 1u) << log;
    EXPECT_EQ(count("Font fonts/mono.ttf has no glyph for \"\xe6\x97\xa5\xe6\x9c\xac\" (U+65E5 U+672C)" + tail), 1u)
        << log;
    EXPECT_EQ(count("has no glyph for"), ok ? 3u : 2u) << log;
    if (ok) {
        // Debian's DroidSansFallbackFull.ttf holds CJK, and no Latin letter
        // in either of its maps.
        EXPECT_EQ(count("Font fonts/droid.ttf has no glyph for \"Zo\xc3\xab\" (U+005A U+006F U+00EB)" + tail), 1u)
            << log;
    }
}

TEST_F(FontAtlasTest, FontMapLoadsOnceAndFallsBack)
{
    ASSERT_TRUE(write_file(dir / "fonts/copy.ttf", font_bytes));
    fontatlas *a = lookup_font(rc, "fonts/copy.ttf");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, rc->default_font);
    // Removing the file proves the second lookup does not read it.
    remove_tree(dir / "fonts");
    EXPECT_EQ(lookup_font(rc, "fonts/copy.ttf"), a);
    EXPECT_EQ(lookup_font(rc, nullptr), rc->default_font);
    EXPECT_EQ(lookup_font(rc, "missing.ttf"), rc->default_font);
    // A failed load is not retried even once the file appears.
    ASSERT_TRUE(write_file(dir / "missing.ttf", font_bytes));
    EXPECT_EQ(lookup_font(rc, "missing.ttf"), rc->default_font);
}

// Measuring

TEST_F(FontAtlasTest, EmptyTextMeasuresZeroWideOneLineHigh)
{
    const float size = 22;
    float line = (font->ascent - font->descent + font->line_gap) * fontatlas_scale(font, size);
    int w = -1, h = -1;
    fontatlas_calcstringrect(font, "", &w, &h, size);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, (int)line);
    EXPECT_GT(h, 20);
    float fw = -1, fh = -1;
    fontatlas_calcstringrect_uncached(font, "", &fw, &fh, size);
    EXPECT_EQ(fw, 0);
    EXPECT_FLOAT_EQ(fh, line);
    fontatlas_calcstringrect(font, "abc", nullptr, nullptr, size);
}

TEST_F(FontAtlasTest, KerningChangesTheWidthOfAKernedPair)
{
    const float size = 40;
    float kern = fontatlas_kerning(font, 'A', 'V', size);
    ASSERT_LT(kern, 0) << "DejaVu Sans kerns A and V";
    int av = 0, a = 0, v = 0;
    fontatlas_calcstringrect(font, "AV", &av, nullptr, size);
    fontatlas_calcstringrect(font, "A", &a, nullptr, size);
    fontatlas_calcstringrect(font, "V", &v, nullptr, size);
    EXPECT_EQ(a, (int)truncf(hmtx_advance('A', size)));
    EXPECT_EQ(av, (int)(truncf(hmtx_advance('A', size)) + kern + truncf(hmtx_advance('V', size))));
    EXPECT_LT(av, a + v);
    // Unkerned neighbours add up.
    int h = 0, hh = 0;
    fontatlas_calcstringrect(font, "H", &h, nullptr, size);
    fontatlas_calcstringrect(font, "HH", &hh, nullptr, size);
    EXPECT_EQ(hh, 2 * h);
    float uav = 0;
    fontatlas_calcstringrect_uncached(font, "AV", &uav, nullptr, size);
    EXPECT_NEAR(uav, hmtx_advance('A', size) + kern + hmtx_advance('V', size), 0.02);
}

// The pairs of printable ASCII are kept once found: the first and the later
// answers are the font's own, as are those of the pairs outside ASCII.
TEST_F(FontAtlasTest, KerningOfEveryPairIsTheFontsOnFirstAndLaterUse)
{
    const float size = 33;
    const float scale = fontatlas_scale(font, size);
    int kerned = 0;
    for (int round = 0; round < 2; round++) {
        for (Uint32 a = 32; a < 127; a++) {
            for (Uint32 b = 32; b < 127; b++) {
                float want = (float)stbtt_GetCodepointKernAdvance(&font->font, (int)a, (int)b) * scale;
                ASSERT_EQ(fontatlas_kerning(font, a, b, size), want) << a << " " << b << " round " << round;
                kerned += round == 0 && want != 0;
            }
        }
    }
    EXPECT_GT(kerned, 100) << "DejaVu Sans kerns many ASCII pairs";
    const Uint32 wide[][2] = {{0xC1, 'V'}, {'T', 0xF6}, {0x410, 0x42F}, {'A', 0x2019}, {0x7E, 0x7F}, {0x1F, 'A'}};
    for (const auto &pair : wide) {
        float want = (float)stbtt_GetCodepointKernAdvance(&font->font, (int)pair[0], (int)pair[1]) * scale;
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(fontatlas_kerning(font, pair[0], pair[1], size), want) << pair[0] << " " << pair[1];
        }
    }
    // A measured string kerns the same way.
    float width = 0;
    fontatlas_calcstringrect_uncached(font, "AVAVAV", &width, nullptr, size);
    float sum = 0;
    for (int i = 0; i < 6; i++) {
        sum += truncf(100 * hmtx_advance(i % 2 ? 'V' : 'A', size)) / 100;
    }
    EXPECT_NEAR(width, sum + 3 * fontatlas_kerning(font, 'A', 'V', size) + 2 * fontatlas_kerning(font, 'V', 'A', size),
                0.02);
}

TEST_F(FontAtlasTest, InvalidSequencesAddNothing)
{
    int plain = 0, with_invalid = 0;
    fontatlas_calcstringrect(font, "ab", &plain, nullptr, 22);
    fontatlas_calcstringrect(font, "a\x80\xC0\x80" "b", &with_invalid, nullptr, 22);
    // No advance and no kerning for the invalid code points.
    int a = 0, b = 0;
    fontatlas_calcstringrect(font, "a", &a, nullptr, 22);
    fontatlas_calcstringrect(font, "b", &b, nullptr, 22);
    EXPECT_EQ(with_invalid, a + b);
    int only_invalid = -1;
    fontatlas_calcstringrect(font, "\xFF\xFE", &only_invalid, nullptr, 22);
    EXPECT_EQ(only_invalid, 0);
}

TEST_F(FontAtlasTest, MeasuringTwiceUsesTheCacheAndRasterisesNothing)
{
    const char *text = "Hello, w\xC3\xB6rld";
    int first = 0, second = 0;
    fontatlas_calcstringrect(font, text, &first, nullptr, 22);
    EXPECT_EQ(entry_count(font), 0);
    std::vector<Uint32> cps;
    for (const char *p = text; *p;) {
        cps.push_back(utf8codepoint(&p));
    }
    fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), 22);
    int entries = entry_count(font);
    // Ten distinct code points (the 'l' and 'o' repeat).
    EXPECT_EQ(entries, 10);
    fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), 22);
    EXPECT_EQ(entry_count(font), entries);
    fontatlas_calcstringrect(font, text, &second, nullptr, 22);
    EXPECT_EQ(second, first);
    EXPECT_EQ(entry_count(font), entries);
    const fontatlas_glyph *g = fontatlas_find_glyph(font, 'H', 22);
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->advance, hmtx_advance('H', 22));
}

// Glyphs

TEST_F(FontAtlasTest, MultiByteGlyphIsDrawnIntoThePage)
{
    Uint32 cps[] = {0xE9, UTF8_INVALID, 0, 0x10FFFF};
    fontatlas_cacheglyphs(font, cps, 4, 48);
    EXPECT_EQ(entry_count(font), 1);
    const fontatlas_glyph *g = fontatlas_find_glyph(font, 0xE9, 48);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->texture, nullptr);
    EXPECT_EQ(g->x, 1);
    EXPECT_EQ(g->y, 1);
    EXPECT_EQ(g->w, (int)(g->x1 - g->x0));
    EXPECT_EQ(g->h, (int)(g->y1 - g->y0));
    EXPECT_LT(g->y0, 0);
    // Copy the glyph's rectangle out and look for coverage.
    SDL_Renderer *r = rc->renderer;
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_Texture *target = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, g->w, g->h);
    ASSERT_NE(target, nullptr);
    SDL_SetRenderTarget(r, target);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
    SDL_RenderClear(r);
    SDL_SetTextureBlendMode(g->texture, SDL_BLENDMODE_NONE);
    SDL_Rect src = {g->x, g->y, g->w, g->h}, dst = {0, 0, g->w, g->h};
    SDL_RenderCopy(r, g->texture, &src, &dst);
    std::vector<Uint32> px((size_t)g->w * g->h);
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), g->w * 4), 0);
    SDL_SetRenderTarget(r, nullptr);
    SDL_DestroyTexture(target);
    int opaque = 0;
    for (Uint32 p : px) {
        EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
        opaque += (p >> 24) == 255;
    }
    EXPECT_GT(opaque, 10);
}

TEST_F(FontAtlasTest, SizeKeysResolveTenThousandthsOfAPixel)
{
    Uint32 cp = 'g';
    EXPECT_EQ(fontatlas_key(cp, 22.0f), ((Uint64)'g' << 32) | 220000u);
    // 22.0002 keys as 220002; 22.00001 truncates to 22's key and shares its
    // record.
    EXPECT_EQ(fontatlas_key(cp, 22.0002f), ((Uint64)'g' << 32) | 220002u);
    EXPECT_EQ(fontatlas_key(cp, 22.00001f), fontatlas_key(cp, 22.0f));
    fontatlas_cacheglyphs(font, &cp, 1, 22.0f);
    fontatlas_cacheglyphs(font, &cp, 1, 22.0002f);
    fontatlas_cacheglyphs(font, &cp, 1, 22.00001f);
    EXPECT_EQ(entry_count(font), 2);
    EXPECT_NE(fontatlas_find_glyph(font, cp, 22.0f), fontatlas_find_glyph(font, cp, 22.0002f));
    // Out-of-range and negative sizes still key without undefined behaviour.
    EXPECT_EQ(fontatlas_key(cp, -1.0f) >> 32, (Uint64)'g');
    EXPECT_EQ(fontatlas_key(cp, 1.0e30f) >> 32, (Uint64)'g');
    fontatlas_cacheglyphs(font, &cp, 1, -5.0f);
    fontatlas_cacheglyphs(font, &cp, 1, 0.0f);
    EXPECT_EQ(entry_count(font), 2);
}

TEST_F(FontAtlasTest, HugeSizesAreMeasuredButNeverRasterised)
{
    // A glyph far taller than a page, and an absurd size that would overflow
    // a bitmap's int arithmetic.
    for (float size : {2000.0f, 1.0e7f, 3.0e38f}) {
        Uint32 cp = 'W';
        fontatlas_cacheglyphs(font, &cp, 1, size);
        const fontatlas_glyph *g = fontatlas_find_glyph(font, 'W', size);
        ASSERT_NE(g, nullptr) << size;
        EXPECT_EQ(g->texture, nullptr) << size;
        EXPECT_EQ(g->x, 0);
        EXPECT_EQ(g->y, 0);
        EXPECT_GT(g->advance, size / 2) << size;
    }
    EXPECT_EQ(page_count(font), 0);
    int w = 0;
    fontatlas_calcstringrect(font, "W", &w, nullptr, 2000);
    EXPECT_GT(w, 1000);
}

TEST_F(FontAtlasTest, PackedGlyphsNeverOverlapAndSpillToNewPages)
{
    std::vector<Uint32> cps;
    for (Uint32 cp = 0x21; cp < 0x7F; cp++) {
        cps.push_back(cp);
    }
    for (Uint32 cp = 0xC0; cp < 0x180; cp++) {
        cps.push_back(cp);
    }
    fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), 120);
    EXPECT_GT(page_count(font), 1);
    std::vector<const fontatlas_glyph *> glyphs;
    for (Uint32 cp : cps) {
        const fontatlas_glyph *g = fontatlas_find_glyph(font, cp, 120);
        if (g) {
            glyphs.push_back(g);
        }
    }
    ASSERT_GT(glyphs.size(), 200u);
    int page_w = font->cache->page_w, page_h = font->cache->page_h;
    for (size_t i = 0; i < glyphs.size(); i++) {
        const fontatlas_glyph *a = glyphs[i];
        ASSERT_NE(a->texture, nullptr);
        EXPECT_GE(a->x, 1);
        EXPECT_GE(a->y, 1);
        EXPECT_LE(a->x + a->w + 1, page_w);
        EXPECT_LE(a->y + a->h + 1, page_h);
        for (size_t j = i + 1; j < glyphs.size(); j++) {
            const fontatlas_glyph *b = glyphs[j];
            if (a->texture != b->texture) {
                continue;
            }
            // Cells (one pixel of margin around each glyph) stay apart.
            bool apart = a->x + a->w + 1 <= b->x - 1 || b->x + b->w + 1 <= a->x - 1 || a->y + a->h + 1 <= b->y - 1 ||
                         b->y + b->h + 1 <= a->y - 1;
            EXPECT_TRUE(apart) << i << " and " << j;
        }
    }
}

// Budget

// A label whose size changes every frame, drawn beside one of a fixed size:
// the cache stays within its budget of sizes, records and pages, the fixed
// label's records are never dropped (the same records all along), and the
// last size drawn has all its glyphs, on pages, apart from each other.
TEST_F(FontAtlasTest, ChangingSizesStayWithinTheBudget)
{
    std::vector<Uint32> cps;
    for (const char *p = "Score: 12345 AVWa"; *p;) {
        cps.push_back(utf8codepoint(&p));
    }
    fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), 20);
    const fontatlas_glyph *fixed = fontatlas_find_glyph(font, 'S', 20);
    ASSERT_NE(fixed, nullptr);
    float size = 0;
    for (int t = 0; t < 1500; t++) {
        fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), 20);
        size = (float)(20 + sin(t * 0.05) * 10 + t * 0.0001);
        fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), size);
        ASSERT_LE(font->cache->set_count, FONTATLAS_MAX_SETS);
        ASSERT_LE(font->cache->page_count, FONTATLAS_MAX_PAGES);
        ASSERT_LE(entry_count(font), FONTATLAS_MAX_ENTRIES);
        ASSERT_EQ(font->cache->entry_count, entry_count(font));
    }
    EXPECT_EQ(font->cache->set_count, FONTATLAS_MAX_SETS);
    EXPECT_EQ(page_count(font), font->cache->page_count);
    EXPECT_EQ(fontatlas_find_glyph(font, 'S', 20), fixed);
    std::vector<const fontatlas_glyph *> last;
    for (Uint32 cp : cps) {
        const fontatlas_glyph *g = fontatlas_find_glyph(font, cp, size);
        ASSERT_NE(g, nullptr) << cp;
        last.push_back(g);
    }
    for (size_t i = 0; i < last.size(); i++) {
        for (size_t j = i + 1; j < last.size(); j++) {
            const fontatlas_glyph *a = last[i], *b = last[j];
            if (a == b || a->texture != b->texture || a->w == 0 || b->w == 0) {
                continue;
            }
            EXPECT_TRUE(a->x + a->w < b->x || b->x + b->w < a->x || a->y + a->h < b->y || b->y + b->h < a->y)
                << i << " and " << j;
        }
    }
}

// One size may need more pages than the budget (it is never dropped while
// it is cached); once other sizes push it out, its pages go again.
TEST_F(FontAtlasTest, ASizeLargerThanTheBudgetIsDrawnAndLaterDropped)
{
    std::vector<Uint32> cps;
    for (Uint32 cp = 0x21; cp < 0x7F; cp++) {
        cps.push_back(cp);
    }
    fontatlas_cacheglyphs(font, cps.data(), (int)cps.size(), 450);
    EXPECT_GT(page_count(font), FONTATLAS_MAX_PAGES);
    for (Uint32 cp : cps) {
        const fontatlas_glyph *g = fontatlas_find_glyph(font, cp, 450);
        ASSERT_NE(g, nullptr) << cp;
        EXPECT_NE(g->texture, nullptr) << cp;
    }
    for (int i = 0; i <= FONTATLAS_MAX_SETS; i++) {
        fontatlas_cacheglyphs(font, cps.data(), 8, 10 + i * 0.01f);
    }
    EXPECT_EQ(fontatlas_find_glyph(font, 'A', 450), nullptr);
    EXPECT_LE(page_count(font), FONTATLAS_MAX_PAGES);
    EXPECT_NE(fontatlas_find_glyph(font, cps[0], 10 + FONTATLAS_MAX_SETS * 0.01f), nullptr);
}

// Threads

TEST_F(FontAtlasTest, TwoThreadsLookUpAndMeasure)
{
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(write_file(dir / ("f" + std::to_string(i) + ".ttf"), font_bytes));
    }
    std::atomic<int> done{0};
    auto work = [&](int seed) {
        for (int i = 0; i < 400; i++) {
            std::string name = "f" + std::to_string((i + seed) % 10) + ".ttf";
            fontatlas *a = lookup_font(rc, name.c_str());
            float w = 0;
            fontatlas_calcstringrect_uncached(a, "Thread", &w, nullptr, 20);
            if (w > 0) {
                done++;
            }
        }
    };
    SdlThread sim([&] { work(3); });
    work(0);
    sim.join();
    EXPECT_EQ(done.load(), 800);
    // One entry per name.
    int entries = 0;
    for (font_map_entry *e : rc->font_map->buckets) {
        for (; e; e = e->next) {
            entries++;
        }
    }
    EXPECT_EQ(entries, 10);
}

} // namespace
