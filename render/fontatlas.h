// Font atlas: one per font file, glyphs rasterised once per code point and
// pixel size (stb_truetype) and packed into large page textures with a
// skyline packer, kept within a budget by dropping the glyphs of the least
// recently drawn size; string measuring; the font map sharing one atlas per
// font path; and the UTF-8 decoder of all text drawing and measuring.
#pragma once

#include "render/font_check.h"

#include <SDL.h>

#include <stb/stb_truetype.h>

struct render_context;

// A code point without glyph: what an invalid UTF-8 sequence decodes to.
#define UTF8_INVALID 0xFFFFFFFFu

enum { FONTATLAS_BUCKETS = 256, FONT_MAP_BUCKETS = 256, FONTATLAS_MAX_PAGE = 1024 };

// The cache's budget, per atlas: a label whose size changes every frame
// asks for a new glyph set every frame, and keeping them all would grow
// memory and every look-up without end. Past any of these the glyphs of
// the least recently drawn size are dropped (never those of the size being
// cached); a page left holding none is cleared for reuse, or freed when
// there are more than FONTATLAS_MAX_PAGES.
enum { FONTATLAS_MAX_PAGES = 4, FONTATLAS_MAX_SETS = 128, FONTATLAS_MAX_ENTRIES = 8192 };

// Characters without a glyph are logged once each per font, at most this
// many per font (then one line says the rest are not).
enum { FONTATLAS_MAX_LACKING = 1024 };

struct skyline_node {
    int x, y, width;
    skyline_node *next;
};

struct fontatlas_page {
    SDL_Texture *texture;
    skyline_node *skyline;
    // Glyph records drawn from the page.
    int live;
    fontatlas_page *next;
};

struct fontatlas_glyph {
    // NULL for a glyph that fits no page (measured, never drawn).
    SDL_Texture *texture;
    // Rectangle in the page.
    int x, y, w, h;
    // Pixels at the glyph's size.
    float advance, left_side_bearing;
    // Bitmap box relative to the pen on the baseline (y down), in pixels.
    float x0, y0, x1, y1;
};

// The glyph records of one size (the low 32 bits of their keys): what the
// cache keeps or drops as one.
struct fontatlas_set {
    Uint32 size_key;
    int entries;
    fontatlas_set *next;
};

struct fontatlas_entry {
    Uint64 key;
    fontatlas_glyph glyph;
    fontatlas_set *set;
    // NULL for a glyph that fits no page.
    fontatlas_page *page;
    fontatlas_entry *next;
};

struct fontatlas_cache {
    SDL_Renderer *renderer;
    int page_w, page_h;
    // Newest first.
    fontatlas_page *pages;
    int page_count;
    fontatlas_entry *buckets[FONTATLAS_BUCKETS];
    int entry_count;
    // Most recently cached first.
    fontatlas_set *sets;
    int set_count;
    // The set being filled, which is never dropped.
    fontatlas_set *filling;
};

// Printable ASCII, whose glyphs and kerning pairs are kept per font: text
// is measured and laid out every frame, and the font's tables are slow to
// search.
#define FONTATLAS_ASCII_FIRST 32
#define FONTATLAS_ASCII_COUNT 95
#define FONTATLAS_KERN_UNKNOWN INT32_MIN

struct fontatlas {
    stbtt_fontinfo font;
    fontatlas_cache *cache;
    // hhea values in font units.
    float ascent, descent, line_gap;
    // Glyph indices of the code points below 128, found at load.
    int ascii_glyph[128];
    // Kerning of each pair of printable ASCII characters in font units,
    // found on first use (FONTATLAS_KERN_UNKNOWN until then). Either thread
    // may fill an entry: each is one atomic word and every thread finds the
    // same value.
    int32_t ascii_kern[FONTATLAS_ASCII_COUNT * FONTATLAS_ASCII_COUNT];
    // The font file, owned, and its size.
    unsigned char *data;
    size_t data_size;
    // The font's other Unicode character maps (offsets in the file), asked
    // for a character the reader's own map lacks.
    Uint32 other_maps[FONT_CHECK_MAX_MAPS - 1];
    int other_map_count;
    // The path it was loaded from, owned, for the log.
    char *name;
    // The characters found without a glyph and logged, ascending; main
    // thread.
    Uint32 *lacking;
    int lacking_count;
    bool lacking_full;
};

struct font_map_entry {
    char *path;
    // NULL when loading failed (not retried).
    fontatlas *atlas;
    font_map_entry *next;
};

struct font_map {
    font_map_entry *buckets[FONT_MAP_BUCKETS];
};

// Atlas
// Loads the font at `path` through the virtual file system. Returns NULL
// with SDL's error text: "Couldn't load '%s': %s", out of memory, or
// "Font '%s' is bogus or corrupt" (also for a font whose height, or line
// height with its line gap, is not positive). Free with fontatlas_delete.
// Makes no texture, so any thread may call it.
fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
// Destroys the pages, glyph records, cache and font; NULL does nothing.
void fontatlas_delete(fontatlas *atlas);
// The font scale of a pixel size: size / (ascent - descent).
float fontatlas_scale(const fontatlas *atlas, float size);
// Makes sure each code point has a glyph record at `size` (0, invalid and
// missing glyphs get none), and marks the size as the most recently used.
// A character the font has no glyph for is logged, once per font: "Font
// %s has no glyph for ...".
// May drop the records of other sizes: a record found before the call is
// not to be used after it. Main thread.
void fontatlas_cacheglyphs(fontatlas *atlas, const Uint32 *code_points, int count, float size);
// The cached glyph record of (code point, size), or NULL. Main thread.
const fontatlas_glyph *fontatlas_find_glyph(const fontatlas *atlas, Uint32 cp, float size);
// Packs one rasterised glyph (w x h white-with-coverage pixels) into a page
// and records it under `key`, dropping the least recently used sizes other
// than the key's when the budget is reached. Returns 0 only when memory
// runs out.
int fontatlas_pack_glyphs(fontatlas_cache *cache, Uint64 key, fontatlas_glyph *glyph, const Uint32 *pixels);
// The cache key of (code point, size): (cp << 32) | trunc(size * 10000).
Uint64 fontatlas_key(Uint32 cp, float size);
// The bucket of a key.
int fontatlas_bucket(Uint64 key);
// Whole-pixel width of `text` from cached advances (else the font's) plus
// kerning, and the line height. Either output may be NULL. Main thread.
void fontatlas_calcstringrect(fontatlas *atlas, const char *text, int *out_width, int *out_height, float size);
// The same to 1/100 of a pixel without the cache. Any thread.
void fontatlas_calcstringrect_uncached(const fontatlas *atlas, const char *text, float *out_width,
                                       float *out_height, float size);
// Kerning between two code points in pixels at `size` (0 without data).
float fontatlas_kerning(const fontatlas *atlas, Uint32 a, Uint32 b, float size);
// The glyph index of code point `cp`, from any of the font's Unicode maps;
// 0 when the font has none. Any thread.
int fontatlas_glyph_index(const fontatlas *atlas, Uint32 cp);

// Font map
// The atlas of `path` through the context's font map, loading it once;
// never NULL: the default font stands in for NULL paths and failed loads.
// Any thread (the map is locked).
fontatlas *lookup_font(render_context *rc, const char *path);
// An empty map; NULL with SDL's error text when memory runs out.
font_map *fontatlas_map_new(void);
// Frees every entry, its atlas and path, and the buckets; NULL does nothing.
void fontatlas_map_delete(font_map *map);

// UTF-8
// Decodes one code point at *cursor and advances it (not past the NUL);
// UTF8_INVALID for an invalid sequence.
Uint32 utf8codepoint(const char **cursor);
