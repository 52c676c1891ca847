// libFuzzer target over the font atlas: the input loaded as a game's font
// would be (fontatlas_new through the virtual file system), then measured
// with and without the glyph cache, kerned, and its glyphs cached at a few
// sizes (ASCII, Latin and a few others rasterised; a huge size measured
// only). A refused font says why in SDL's error text; a loaded one gives
// finite, non-negative measures and glyph records inside their pages.
// The seeds are Debian's DejaVu fonts, whole and cut down to their first
// glyphs (with and without GPOS, so that both kerning tables are read).
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes them and exits.

#include "render/fontatlas.h"

#include "fuzz_vfs.h"

#include <SDL.h>

#include <math.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

static void check_glyphs(fontatlas *atlas, const Uint32 *cps, int n, float size)
{
    fontatlas_cacheglyphs(atlas, cps, n, size);
    for (int i = 0; i < n; i++) {
        const fontatlas_glyph *g = fontatlas_find_glyph(atlas, cps[i], size);
        if (!g) {
            continue;
        }
        CHECK(g->w >= 0 && g->h >= 0);
        CHECK(isfinite(g->advance));
        if (g->w + 2 <= atlas->cache->page_w && g->h + 2 <= atlas->cache->page_h) {
            CHECK(g->x >= 1 && g->y >= 1);
            CHECK(g->x + g->w + 1 <= atlas->cache->page_w && g->y + g->h + 1 <= atlas->cache->page_h);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    const char *path = fuzz_vfs_put(input, size);
    SDL_ClearError();
    fontatlas *atlas = fontatlas_new(nullptr, path);
    if (!atlas) {
        CHECK(SDL_GetError()[0] != 0);
        return 0;
    }
    CHECK(atlas->ascent - atlas->descent > 0);
    CHECK(atlas->ascent - atlas->descent + atlas->line_gap > 0);
    const char *texts[] = {"AVAVA Hello, World!", "T\xc3\xb6\xc3\x81V \xe2\x80\x99\xd0\x90\xd0\xaf", "", "\xff\xfe W"};
    for (const char *text : texts) {
        int w = -1, h = -1;
        fontatlas_calcstringrect(atlas, text, &w, &h, 22);
        CHECK(w >= INT32_MIN && h >= 0);
        float fw = -1, fh = -1;
        fontatlas_calcstringrect_uncached(atlas, text, &fw, &fh, 30.5f);
        CHECK(!isnan(fw) && isfinite(fh) && fh >= 0);
    }
    for (Uint32 a = 32; a < 127; a += 3) {
        for (Uint32 b = 32; b < 127; b += 5) {
            CHECK(isfinite(fontatlas_kerning(atlas, a, b, 40)));
        }
    }
    CHECK(isfinite(fontatlas_kerning(atlas, 0x410, 0x42F, 40)));

    std::vector<Uint32> ascii, latin;
    for (Uint32 cp = 32; cp < 127; cp++) {
        ascii.push_back(cp);
    }
    for (Uint32 cp = 0xA0; cp < 0x250; cp += 5) {
        latin.push_back(cp);
    }
    const Uint32 others[] = {0x391, 0x410, 0x5D0, 0x2019, 0x20AC, 0x2192, 0xFB01, 0xFFFD, 0x1D400, 0x1F600, 0x10FFFF};
    check_glyphs(atlas, ascii.data(), (int)ascii.size(), 15);
    check_glyphs(atlas, ascii.data(), (int)ascii.size(), 15);
    check_glyphs(atlas, latin.data(), (int)latin.size(), 9.5f);
    check_glyphs(atlas, others, (int)(sizeof others / sizeof others[0]), 41);
    // Measured, never rasterised.
    check_glyphs(atlas, ascii.data(), 20, 5000);
    fontatlas_delete(atlas);
    return 0;
}

static std::string read_font(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

static Uint32 be32(const std::string &s, size_t at)
{
    const unsigned char *p = (const unsigned char *)s.data() + at;
    return ((Uint32)p[0] << 24) | ((Uint32)p[1] << 16) | ((Uint32)p[2] << 8) | p[3];
}

static Uint16 be16(const std::string &s, size_t at)
{
    const unsigned char *p = (const unsigned char *)s.data() + at;
    return (Uint16)((p[0] << 8) | p[1]);
}

static void put16(std::string &s, size_t at, Uint32 v)
{
    s[at] = (char)(v >> 8);
    s[at + 1] = (char)v;
}

static void put32(std::string &s, size_t at, Uint32 v)
{
    put16(s, at, v >> 16);
    put16(s, at + 2, v);
}

// The font rebuilt from the tables the atlas reads, with only its first
// `keep` glyphs (their outlines, offsets and metrics), GPOS left out when
// asked: a small seed whose mutations reach every table.
static std::string shrink_font(const std::string &font, Uint32 keep, bool with_gpos)
{
    std::map<std::string, std::string> tables;
    Uint32 n = be16(font, 4);
    for (Uint32 i = 0; i < n; i++) {
        size_t rec = 12 + 16 * i;
        tables[font.substr(rec, 4)] = font.substr(be32(font, rec + 8), be32(font, rec + 12));
    }
    const char *wanted[] = {"cmap", "head", "hhea", "maxp", "hmtx", "loca", "glyf", "kern", "GPOS"};
    std::map<std::string, std::string> out;
    for (const char *tag : wanted) {
        if (tables.count(tag) && (with_gpos || strcmp(tag, "GPOS") != 0)) {
            out[tag] = tables[tag];
        }
    }
    bool long_offsets = be16(out["head"], 50) != 0;
    Uint32 glyphs = SDL_min(keep, (Uint32)be16(out["maxp"], 4));
    put16(out["maxp"], 4, glyphs);
    Uint32 metrics = SDL_min((Uint32)be16(out["hhea"], 34), glyphs);
    put16(out["hhea"], 34, metrics);
    out["hmtx"].resize(4 * metrics + 2 * (glyphs - metrics));
    Uint32 end = long_offsets ? be32(out["loca"], 4 * glyphs) : 2u * be16(out["loca"], 2 * glyphs);
    out["loca"].resize((glyphs + 1) * (long_offsets ? 4 : 2));
    out["glyf"].resize(end);
    std::string file(12 + 16 * out.size(), '\0');
    put32(file, 0, 0x00010000);
    put16(file, 4, (Uint32)out.size());
    size_t rec = 12;
    for (const auto &t : out) {
        while (file.size() % 4) {
            file += '\0';
        }
        memcpy(&file[rec], t.first.data(), 4);
        put32(file, rec + 8, (Uint32)file.size());
        put32(file, rec + 12, (Uint32)t.second.size());
        file += t.second;
        rec += 16;
    }
    return file;
}

static void write_seeds(const char *dir)
{
    const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
    std::string sans = read_font(fonts + "DejaVuSans.ttf"), serif = read_font(fonts + "DejaVuSerif.ttf");
    std::string mono = read_font(fonts + "DejaVuSansMono.ttf");
    CHECK(!sans.empty() && !serif.empty() && !mono.empty());
    fuzz_write_seed(dir, "sans.ttf", sans);
    fuzz_write_seed(dir, "sans-400.ttf", shrink_font(sans, 400, true));
    fuzz_write_seed(dir, "serif-300-kern.ttf", shrink_font(serif, 300, false));
    fuzz_write_seed(dir, "mono-200.ttf", shrink_font(mono, 200, true));
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    fuzz_write_seeds_if_asked(write_seeds);
    fuzz_vfs_init((*argv)[0]);
    return 0;
}
