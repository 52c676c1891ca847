// Font atlas: glyphs rasterised with stb_truetype into page textures packed
// by a skyline, string measuring with kerning, the font map, and UTF-8
// decoding. Pages, glyph records and their textures are main-thread only;
// the font map is locked because the measuring native looks fonts up from
// the simulation thread. Font files are checked before stb_truetype reads
// them so that a malformed game font is refused instead of read past its end.

#include "render/fontatlas.h"

#include "base/file_helpers.h"
#include "base/log.h"
#include "render/font_check.h"
#include "render/name_map.h"
#include "render/render_context.h"

#include <physfs.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#define STBTT_malloc(x, u) ((void)(u), SDL_malloc(x))
#define STBTT_free(x, u) ((void)(u), SDL_free(x))
// The reader asserts on formats it does not know; fonts are checked before
// it reads them, and a game's font must never end the process.
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

static struct {
    // Guards the font map's buckets.
    std::mutex lock;
} state;

static fontatlas_cache *cache_new(SDL_Renderer *renderer)
{
    fontatlas_cache *cache = (fontatlas_cache *)SDL_calloc(1, sizeof *cache);
    if (!cache) {
        SDL_OutOfMemory();
        return nullptr;
    }
    cache->renderer = renderer;
    SDL_RendererInfo info;
    SDL_zero(info);
    if (renderer) {
        SDL_GetRendererInfo(renderer, &info);
    }
    // A renderer reporting no limit gets the largest page.
    cache->page_w =
        info.max_texture_width > 0 ? SDL_min(info.max_texture_width, FONTATLAS_MAX_PAGE) : FONTATLAS_MAX_PAGE;
    cache->page_h =
        info.max_texture_height > 0 ? SDL_min(info.max_texture_height, FONTATLAS_MAX_PAGE) : FONTATLAS_MAX_PAGE;
    return cache;
}

static int font_glyph_index(const fontatlas *atlas, Uint32 cp);

static void find_ascii_glyphs(fontatlas *atlas)
{
    for (Uint32 cp = 0; cp < 128; cp++) {
        atlas->ascii_glyph[cp] = font_glyph_index(atlas, cp);
    }
    for (int32_t &units : atlas->ascii_kern) {
        units = FONTATLAS_KERN_UNKNOWN;
    }
}

// Loads and checks the font; NULL with SDL's error text set as
// fontatlas_new says and the reason, for the log, in `reason`.
static fontatlas *atlas_load(SDL_Renderer *renderer, const char *path, char *reason, size_t reason_size)
{
    if (!path) {
        SDL_snprintf(reason, reason_size, "no path");
        SDL_SetError("Couldn't load '(null)': no path");
        return nullptr;
    }
    size_t size = 0;
    // PhysicsFS crashes on a read before its start-up.
    unsigned char *data = PHYSFS_isInit() ? (unsigned char *)loadfile(path, &size) : nullptr;
    if (!data) {
        // Reading the code clears it: read it once.
        PHYSFS_ErrorCode code = PHYSFS_isInit() ? PHYSFS_getLastErrorCode() : PHYSFS_ERR_NOT_INITIALIZED;
        const char *text = PHYSFS_getErrorByCode(code);
        SDL_snprintf(reason, reason_size, "%s", code == PHYSFS_ERR_NOT_FOUND ? "the file is missing" : text);
        SDL_SetError("Couldn't load '%s': %s", path, text);
        return nullptr;
    }
    font_maps maps = {};
    if (!font_check(data, size, reason, reason_size, &maps)) {
        SDL_free(data);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    fontatlas *atlas = (fontatlas *)SDL_calloc(1, sizeof *atlas);
    if (!atlas) {
        SDL_free(data);
        SDL_snprintf(reason, reason_size, "out of memory");
        SDL_OutOfMemory();
        return nullptr;
    }
    atlas->data = data;
    atlas->data_size = size;
    int ascent = 0, descent = 0, line_gap = 0;
    if (stbtt_InitFont(&atlas->font, data, 0)) {
        stbtt_GetFontVMetrics(&atlas->font, &ascent, &descent, &line_gap);
        // The map the check passed, whichever the reader chose.
        atlas->font.index_map = (int)maps.offsets[0];
        for (int i = 1; i < maps.count; i++) {
            atlas->other_maps[atlas->other_map_count++] = maps.offsets[i];
        }
    } else {
        SDL_snprintf(reason, reason_size, "its tables cannot be read");
    }
    // The scale divides by the font's height, and labels are placed by its
    // line height: a zero or negative one of either is bogus.
    if (!reason[0] && ascent - descent <= 0) {
        SDL_snprintf(reason, reason_size, "its height (ascent %d, descent %d) is not positive", ascent, descent);
    } else if (!reason[0] && ascent - descent + line_gap <= 0) {
        SDL_snprintf(reason, reason_size, "its line height (ascent %d, descent %d, line gap %d) is not positive",
                     ascent, descent, line_gap);
    }
    atlas->name = reason[0] ? nullptr : SDL_strdup(path);
    if (reason[0] || !atlas->name) {
        if (!reason[0]) {
            SDL_snprintf(reason, reason_size, "out of memory");
        }
        SDL_free(data);
        SDL_free(atlas);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    atlas->ascent = (float)ascent;
    atlas->descent = (float)descent;
    atlas->line_gap = (float)line_gap;
    find_ascii_glyphs(atlas);
    atlas->cache = cache_new(renderer);
    if (!atlas->cache) {
        SDL_snprintf(reason, reason_size, "out of memory");
        SDL_free(atlas->name);
        SDL_free(data);
        SDL_free(atlas);
        return nullptr;
    }
    return atlas;
}

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path)
{
    char reason[160];
    return atlas_load(renderer, path, reason, sizeof reason);
}

static void skyline_free(skyline_node *n)
{
    while (n) {
        skyline_node *next = n->next;
        SDL_free(n);
        n = next;
    }
}

void fontatlas_delete(fontatlas *atlas)
{
    if (!atlas) {
        return;
    }
    fontatlas_cache *cache = atlas->cache;
    if (cache) {
        for (fontatlas_page *page = cache->pages; page;) {
            fontatlas_page *next = page->next;
            if (page->texture) {
                SDL_DestroyTexture(page->texture);
            }
            skyline_free(page->skyline);
            SDL_free(page);
            page = next;
        }
        for (fontatlas_entry *head : cache->buckets) {
            while (head) {
                fontatlas_entry *next = head->next;
                SDL_free(head);
                head = next;
            }
        }
        for (fontatlas_set *set = cache->sets; set;) {
            fontatlas_set *next = set->next;
            SDL_free(set);
            set = next;
        }
        SDL_free(cache);
    }
    SDL_free(atlas->lacking);
    SDL_free(atlas->name);
    SDL_free(atlas->data);
    SDL_free(atlas);
}

float fontatlas_scale(const fontatlas *atlas, float size)
{
    return size / (atlas->ascent - atlas->descent);
}

Uint64 fontatlas_key(Uint32 cp, float size)
{
    double v = trunc((double)size * 10000.0);
    // Out-of-range sizes still give a defined key.
    Sint64 k = v >= 9.0e18 ? INT64_MAX : v <= -9.0e18 ? INT64_MIN : (v == v ? (Sint64)v : 0);
    return ((Uint64)cp << 32) | (Uint32)(Uint64)k;
}

int fontatlas_bucket(Uint64 key)
{
    Uint32 cp = (Uint32)(key >> 32);
    Uint32 k = ((cp & 0xFFFF) << 16) | ((Uint32)key & 0xFFFF);
    Uint32 h = (cp ^ k ^ 61) * 9;
    h = h ^ (h >> 4);
    h = h * 0x27D4EB2D;
    h = h ^ (h >> 15);
    return (int)(h & (FONTATLAS_BUCKETS - 1));
}

static fontatlas_entry *find_entry(const fontatlas_cache *cache, Uint64 key)
{
    for (fontatlas_entry *e = cache->buckets[fontatlas_bucket(key)]; e; e = e->next) {
        if (e->key == key) {
            return e;
        }
    }
    return nullptr;
}

const fontatlas_glyph *fontatlas_find_glyph(const fontatlas *atlas, Uint32 cp, float size)
{
    fontatlas_entry *e = find_entry(atlas->cache, fontatlas_key(cp, size));
    return e ? &e->glyph : nullptr;
}

// Budget

// The set of a size key, moved to the head of the list (most recent).
static fontatlas_set *set_touch(fontatlas_cache *cache, Uint32 size_key)
{
    for (fontatlas_set **link = &cache->sets; *link; link = &(*link)->next) {
        fontatlas_set *set = *link;
        if (set->size_key == size_key) {
            *link = set->next;
            set->next = cache->sets;
            cache->sets = set;
            return set;
        }
    }
    return nullptr;
}

// An empty page's skyline back to one node and its pixels cleared, so that
// no old glyph shows in the margins of the new ones.
static void page_reset(fontatlas_cache *cache, fontatlas_page *page)
{
    skyline_free(page->skyline->next);
    *page->skyline = skyline_node{0, 0, cache->page_w, nullptr};
    if (page->texture) {
        void *zero = SDL_calloc((size_t)cache->page_w * cache->page_h, 4);
        if (zero) {
            SDL_UpdateTexture(page->texture, nullptr, zero, cache->page_w * 4);
            SDL_free(zero);
        }
    }
}

// Drops the least recently used set other than the one being filled, with
// its records; pages left empty are reset, or freed past the page budget.
// False when there is no such set.
static bool evict_oldest(fontatlas_cache *cache)
{
    fontatlas_set **victim = nullptr;
    for (fontatlas_set **link = &cache->sets; *link; link = &(*link)->next) {
        if (*link != cache->filling) {
            victim = link;
        }
    }
    if (!victim) {
        return false;
    }
    fontatlas_set *set = *victim;
    *victim = set->next;
    cache->set_count--;
    for (fontatlas_entry *&head : cache->buckets) {
        for (fontatlas_entry **link = &head; *link && set->entries > 0;) {
            fontatlas_entry *e = *link;
            if (e->set != set) {
                link = &e->next;
                continue;
            }
            *link = e->next;
            if (e->page) {
                e->page->live--;
            }
            set->entries--;
            cache->entry_count--;
            SDL_free(e);
        }
    }
    SDL_free(set);
    for (fontatlas_page **link = &cache->pages; *link;) {
        fontatlas_page *page = *link;
        bool pristine = !page->skyline->next && page->skyline->y == 0;
        if (page->live > 0 || (pristine && cache->page_count <= FONTATLAS_MAX_PAGES)) {
            link = &page->next;
        } else if (cache->page_count > FONTATLAS_MAX_PAGES) {
            *link = page->next;
            cache->page_count--;
            if (page->texture) {
                SDL_DestroyTexture(page->texture);
            }
            skyline_free(page->skyline);
            SDL_free(page);
        } else {
            page_reset(cache, page);
            link = &page->next;
        }
    }
    return true;
}

// The set of a size key, made (at the head) when it is new; the sets past
// the budget are dropped first. NULL when memory runs out.
static fontatlas_set *set_for(fontatlas_cache *cache, Uint32 size_key)
{
    fontatlas_set *set = set_touch(cache, size_key);
    if (set) {
        return set;
    }
    while (cache->set_count >= FONTATLAS_MAX_SETS && evict_oldest(cache)) {
    }
    set = (fontatlas_set *)SDL_calloc(1, sizeof *set);
    if (!set) {
        SDL_OutOfMemory();
        return nullptr;
    }
    set->size_key = size_key;
    set->next = cache->sets;
    cache->sets = set;
    cache->set_count++;
    return set;
}

static bool record_glyph(fontatlas_cache *cache, Uint64 key, const fontatlas_glyph *glyph, fontatlas_page *page)
{
    fontatlas_entry *e = (fontatlas_entry *)SDL_calloc(1, sizeof *e);
    if (!e) {
        SDL_OutOfMemory();
        return false;
    }
    e->key = key;
    e->glyph = *glyph;
    e->set = cache->filling;
    e->page = page;
    e->set->entries++;
    cache->entry_count++;
    if (page) {
        page->live++;
    }
    fontatlas_entry **head = &cache->buckets[fontatlas_bucket(key)];
    e->next = *head;
    *head = e;
    return true;
}

// Lowest position for a cell of cw x ch on a page; false when none fits.
static bool choose_position(const fontatlas_page *page, int page_w, int page_h, int cw, int ch, skyline_node **start,
                            int *out_y)
{
    bool found = false;
    int best_bottom = 0, best_width = 0;
    for (skyline_node *n = page->skyline; n; n = n->next) {
        if (n->x + cw > page_w) {
            continue;
        }
        int covered = 0, y = 0;
        skyline_node *m = n;
        while (m && covered < cw) {
            y = SDL_max(y, m->y);
            covered += m->width;
            m = m->next;
        }
        if (covered < cw || y + ch > page_h) {
            continue;
        }
        int bottom = y + ch;
        if (!found || bottom < best_bottom || (bottom == best_bottom && n->width < best_width)) {
            found = true;
            best_bottom = bottom;
            best_width = n->width;
            *start = n;
            *out_y = y;
        }
    }
    return found;
}

static bool place(fontatlas_page *page, skyline_node *start, int cw, int y, int ch)
{
    skyline_node *node = (skyline_node *)SDL_calloc(1, sizeof *node);
    if (!node) {
        SDL_OutOfMemory();
        return false;
    }
    // The new node takes the starting node's place; the starting node moves
    // behind it, so swap contents to insert in front without a back link.
    *node = *start;
    start->x = node->x;
    start->y = y + ch;
    start->width = cw;
    start->next = node;
    int right = start->x + cw;
    skyline_node *n = start->next;
    while (n && n->x + n->width <= right) {
        start->next = n->next;
        SDL_free(n);
        n = start->next;
    }
    if (n && n->x < right) {
        int cut = right - n->x;
        n->x += cut;
        n->width -= cut;
    }
    for (skyline_node *a = page->skyline; a && a->next;) {
        if (a->y == a->next->y) {
            skyline_node *b = a->next;
            a->width += b->width;
            a->next = b->next;
            SDL_free(b);
        } else {
            a = a->next;
        }
    }
    return true;
}

static fontatlas_page *page_new(fontatlas_cache *cache)
{
    fontatlas_page *page = (fontatlas_page *)SDL_calloc(1, sizeof *page);
    skyline_node *node = (skyline_node *)SDL_calloc(1, sizeof *node);
    if (!page || !node) {
        SDL_free(page);
        SDL_free(node);
        SDL_OutOfMemory();
        return nullptr;
    }
    node->width = cache->page_w;
    page->skyline = node;
    // A page without texture still takes glyphs: they are measured, not drawn.
    page->texture = SDL_CreateTexture(cache->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                      cache->page_w, cache->page_h);
    if (page->texture) {
        SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
    }
    page->next = cache->pages;
    cache->pages = page;
    cache->page_count++;
    return page;
}

int fontatlas_pack_glyphs(fontatlas_cache *cache, Uint64 key, fontatlas_glyph *glyph, const Uint32 *pixels)
{
    cache->filling = set_for(cache, (Uint32)key);
    if (!cache->filling) {
        return 0;
    }
    while (cache->entry_count >= FONTATLAS_MAX_ENTRIES && evict_oldest(cache)) {
    }
    Sint64 cw = (Sint64)glyph->w + 2, ch = (Sint64)glyph->h + 2;
    if (cw > cache->page_w || ch > cache->page_h) {
        glyph->texture = nullptr;
        glyph->x = glyph->y = 0;
        return record_glyph(cache, key, glyph, nullptr) ? 1 : 0;
    }
    for (;;) {
        for (fontatlas_page *page = cache->pages; page; page = page->next) {
            skyline_node *start = nullptr;
            int y = 0;
            if (!choose_position(page, cache->page_w, cache->page_h, (int)cw, (int)ch, &start, &y)) {
                continue;
            }
            int x = start->x;
            if (!place(page, start, (int)cw, y, (int)ch)) {
                return 0;
            }
            glyph->texture = page->texture;
            glyph->x = x + 1;
            glyph->y = y + 1;
            if (page->texture && glyph->w > 0 && glyph->h > 0 && pixels) {
                SDL_Rect r = {glyph->x, glyph->y, glyph->w, glyph->h};
                SDL_UpdateTexture(page->texture, &r, pixels, glyph->w * 4);
            }
            return record_glyph(cache, key, glyph, page) ? 1 : 0;
        }
        // No room: a new page within the budget, else room made by dropping
        // old sizes, else (one size fills every page) a page past it, freed
        // again once that size is dropped.
        if (cache->page_count >= FONTATLAS_MAX_PAGES && evict_oldest(cache)) {
            continue;
        }
        if (!page_new(cache)) {
            return 0;
        }
    }
}

static int glyph_of(const fontatlas *atlas, Uint32 cp);

// Rasterises glyph `index` into the iw x ih coverage bitmap whose box the
// glyph's header gave (bx0 .. by1, font units), as stb_truetype's own
// bitmap maker does, with one difference: points that a damaged glyph puts
// far outside its box are first pulled back to within a bitmap's size of
// it, so that no curve spans more than a few bitmaps when flattened (the
// flattening's memory grows with a curve's length in pixels). A glyph whose
// points lie in its box, as every sound font's do, is drawn unchanged.
static void rasterise_glyph(const fontatlas *atlas, unsigned char *coverage, int iw, int ih, float scale, int index,
                            int bx0, int by0, int bx1, int by1)
{
    stbtt_vertex *vertices = nullptr;
    int count = stbtt_GetGlyphShape(&atlas->font, index, &vertices);
    double margin = (SDL_max(iw, ih) + 16) / (double)scale;
    double lo_x = bx0 - margin, hi_x = bx1 + margin, lo_y = by0 - margin, hi_y = by1 + margin;
    auto pull = [](stbtt_vertex_type v, double lo, double hi) {
        return (stbtt_vertex_type)(v < lo ? ceil(SDL_max(lo, -32768.0)) : v > hi ? floor(SDL_min(hi, 32767.0)) : v);
    };
    for (int i = 0; i < count; i++) {
        stbtt_vertex &v = vertices[i];
        v.x = pull(v.x, lo_x, hi_x);
        v.y = pull(v.y, lo_y, hi_y);
        v.cx = pull(v.cx, lo_x, hi_x);
        v.cy = pull(v.cy, lo_y, hi_y);
    }
    int ix0 = 0, iy0 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&atlas->font, index, scale, scale, 0, 0, &ix0, &iy0, nullptr, nullptr);
    stbtt__bitmap bitmap = {iw, ih, iw, coverage};
    stbtt_Rasterize(&bitmap, 0.35f, vertices, count, scale, scale, 0, 0, ix0, iy0, 1, nullptr);
    stbtt_FreeShape(&atlas->font, vertices);
}

// Lacking characters

// Characters found without a glyph in one call, for one log line.
struct lacking_batch {
    Uint32 listed[16];
    int count;
};

// Remembers `cp` as lacking from the font; true when it was not known yet
// and goes in the log. Control characters draw nothing in any font.
static bool lacking_add(fontatlas *atlas, Uint32 cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || atlas->lacking_full) {
        return false;
    }
    Uint32 *end = atlas->lacking + atlas->lacking_count;
    Uint32 *at = std::lower_bound(atlas->lacking, end, cp);
    if (at != end && *at == cp) {
        return false;
    }
    if (atlas->lacking_count == FONTATLAS_MAX_LACKING) {
        atlas->lacking_full = true;
        log_warn("Engine", "Font %s lacks more characters; the others are not logged", atlas->name);
        return false;
    }
    if (!atlas->lacking) {
        atlas->lacking = (Uint32 *)SDL_malloc(FONTATLAS_MAX_LACKING * sizeof *atlas->lacking);
        if (!atlas->lacking) {
            return false;
        }
        at = end = atlas->lacking;
    }
    memmove(at + 1, at, (size_t)(end - at) * sizeof *at);
    *at = cp;
    atlas->lacking_count++;
    return true;
}

static void lacking_note(fontatlas *atlas, Uint32 cp, lacking_batch *batch)
{
    if (lacking_add(atlas, cp)) {
        if (batch->count < (int)SDL_arraysize(batch->listed)) {
            batch->listed[batch->count] = cp;
        }
        batch->count++;
    }
}

// Appends the UTF-8 bytes of `cp` (a code point the decoder gives).
static size_t utf8_put(char *out, Uint32 cp)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// One line for the characters of a call found lacking: the text draws
// without them, and nothing else would say why.
static void lacking_log(const fontatlas *atlas, const lacking_batch *batch)
{
    if (batch->count == 0) {
        return;
    }
    int listed = SDL_min(batch->count, (int)SDL_arraysize(batch->listed));
    char text[SDL_arraysize(batch->listed) * 4 + 1];
    char codes[SDL_arraysize(batch->listed) * 9 + 1];
    size_t t = 0, k = 0;
    for (int i = 0; i < listed; i++) {
        t += utf8_put(text + t, batch->listed[i]);
        k += (size_t)SDL_snprintf(codes + k, sizeof codes - k, "%sU+%04X", i ? " " : "", (unsigned)batch->listed[i]);
    }
    text[t] = 0;
    char more[32] = "";
    if (batch->count > listed) {
        SDL_snprintf(more, sizeof more, " and %d more", batch->count - listed);
    }
    log_warn("Engine", "Font %s has no glyph for \"%s\" (%s)%s: text with them needs a font that has them",
             atlas->name, text, codes, more);
}

struct pending_glyph {
    Uint64 key;
    fontatlas_glyph glyph;
    Uint32 *pixels;
};

void fontatlas_cacheglyphs(fontatlas *atlas, const Uint32 *code_points, int count, float size)
{
    if (!atlas || count <= 0 || !(size > 0)) {
        return;
    }
    // Text drawn again finds every glyph there: look before allocating.
    int first_missing = 0;
    for (; first_missing < count; first_missing++) {
        Uint32 cp = code_points[first_missing];
        if (cp != 0 && cp != UTF8_INVALID && !find_entry(atlas->cache, fontatlas_key(cp, size))) {
            break;
        }
    }
    set_touch(atlas->cache, (Uint32)fontatlas_key(0, size));
    if (first_missing == count) {
        return;
    }
    code_points += first_missing;
    count -= first_missing;
    pending_glyph *pending = (pending_glyph *)SDL_calloc((size_t)count, sizeof *pending);
    if (!pending) {
        return;
    }
    float scale = fontatlas_scale(atlas, size);
    int n = 0;
    lacking_batch lacking = {};
    for (int i = 0; i < count; i++) {
        Uint32 cp = code_points[i];
        if (cp == 0 || cp == UTF8_INVALID) {
            continue;
        }
        Uint64 key = fontatlas_key(cp, size);
        bool queued = false;
        for (int j = 0; j < n && !queued; j++) {
            queued = pending[j].key == key;
        }
        if (queued || find_entry(atlas->cache, key)) {
            continue;
        }
        int index = glyph_of(atlas, cp);
        if (index == 0) {
            lacking_note(atlas, cp, &lacking);
            continue;
        }
        pending_glyph *p = &pending[n];
        p->key = key;
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&atlas->font, index, &advance, &lsb);
        p->glyph.advance = advance * scale;
        p->glyph.left_side_bearing = lsb * scale;
        int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        if (stbtt_GetGlyphBox(&atlas->font, index, &bx0, &by0, &bx1, &by1)) {
            // The box first, in double: a huge size must not reach the
            // rasteriser, whose int arithmetic it would overflow.
            double x0 = floor(bx0 * (double)scale), y0 = floor(-by1 * (double)scale);
            double x1 = ceil(bx1 * (double)scale), y1 = ceil(-by0 * (double)scale);
            double w = x1 - x0, h = y1 - y0;
            p->glyph.x0 = (float)x0;
            p->glyph.y0 = (float)y0;
            p->glyph.x1 = (float)x1;
            p->glyph.y1 = (float)y1;
            // A box upside down (a damaged font) gives no bitmap.
            bool drawable = w > 0 && h > 0;
            if (drawable && (w + 2 > atlas->cache->page_w || h + 2 > atlas->cache->page_h)) {
                // Measured, never drawn: keep the box, skip the bitmap.
                p->glyph.w = w > INT32_MAX - 2 ? INT32_MAX - 2 : (int)w;
                p->glyph.h = h > INT32_MAX - 2 ? INT32_MAX - 2 : (int)h;
            } else if (drawable) {
                int iw = (int)w, ih = (int)h;
                unsigned char *coverage = (unsigned char *)SDL_malloc((size_t)iw * ih);
                p->pixels = (Uint32 *)SDL_malloc((size_t)iw * ih * 4);
                if (!coverage || !p->pixels) {
                    SDL_free(coverage);
                    SDL_free(p->pixels);
                    p->pixels = nullptr;
                    break;
                }
                rasterise_glyph(atlas, coverage, iw, ih, scale, index, bx0, by0, bx1, by1);
                for (size_t k = 0; k < (size_t)iw * ih; k++) {
                    p->pixels[k] = ((Uint32)coverage[k] << 24) | 0xFFFFFF;
                }
                SDL_free(coverage);
                p->glyph.w = iw;
                p->glyph.h = ih;
            }
        }
        n++;
    }
    if (n > 1) {
        std::sort(pending, pending + n, [](const pending_glyph &a, const pending_glyph &b) {
            return a.glyph.h != b.glyph.h ? a.glyph.h > b.glyph.h : a.glyph.w > b.glyph.w;
        });
    }
    bool failed = false;
    for (int i = 0; i < n; i++) {
        if (!failed && !fontatlas_pack_glyphs(atlas->cache, pending[i].key, &pending[i].glyph, pending[i].pixels)) {
            failed = true;
        }
        SDL_free(pending[i].pixels);
    }
    SDL_free(pending);
    lacking_log(atlas, &lacking);
}

// Measuring

static int font_glyph_index(const fontatlas *atlas, Uint32 cp)
{
    // Only the code points the check counted are looked up.
    if (cp == 0 || !font_check_code_point_read(cp)) {
        return 0;
    }
    int index = stbtt_FindGlyphIndex(&atlas->font, (int)cp);
    for (int i = 0; index == 0 && i < atlas->other_map_count; i++) {
        stbtt_fontinfo other = atlas->font;
        other.index_map = (int)atlas->other_maps[i];
        index = stbtt_FindGlyphIndex(&other, (int)cp);
    }
    // A character map naming glyphs the font does not have is not trusted.
    return index > 0 && index < atlas->font.numGlyphs ? index : 0;
}

int fontatlas_glyph_index(const fontatlas *atlas, Uint32 cp)
{
    return glyph_of(atlas, cp);
}

static int glyph_of(const fontatlas *atlas, Uint32 cp)
{
    return cp < 128 ? atlas->ascii_glyph[cp] : font_glyph_index(atlas, cp);
}

static float font_advance(const fontatlas *atlas, int glyph)
{
    if (glyph == 0) {
        return 0;
    }
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&atlas->font, glyph, &advance, &lsb);
    return (float)advance;
}

// The kerning of code points `a` and `b`, whose glyphs are `ga` and `gb`.
static float kern_units(const fontatlas *atlas, Uint32 a, int ga, Uint32 b, int gb)
{
    if (ga == 0 || gb == 0) {
        return 0;
    }
    Uint32 ia = a - FONTATLAS_ASCII_FIRST, ib = b - FONTATLAS_ASCII_FIRST;
    if (ia >= FONTATLAS_ASCII_COUNT || ib >= FONTATLAS_ASCII_COUNT) {
        return (float)stbtt_GetGlyphKernAdvance(&atlas->font, ga, gb);
    }
    int32_t *kept = (int32_t *)&atlas->ascii_kern[ia * FONTATLAS_ASCII_COUNT + ib];
    int32_t units = __atomic_load_n(kept, __ATOMIC_RELAXED);
    if (units == FONTATLAS_KERN_UNKNOWN) {
        units = stbtt_GetGlyphKernAdvance(&atlas->font, ga, gb);
        __atomic_store_n(kept, units, __ATOMIC_RELAXED);
    }
    return (float)units;
}

float fontatlas_kerning(const fontatlas *atlas, Uint32 a, Uint32 b, float size)
{
    return kern_units(atlas, a, glyph_of(atlas, a), b, glyph_of(atlas, b)) * fontatlas_scale(atlas, size);
}

// One advance in steps of 1/`unit` pixel, truncated: the glyph record's
// when `cache` holds one, else the font's.
static float advance_steps(const fontatlas *atlas, const fontatlas_cache *cache, Uint32 cp, int glyph, float size,
                           float unit, float scale)
{
    const fontatlas_entry *e = cache ? find_entry(cache, fontatlas_key(cp, size)) : nullptr;
    if (e) {
        return truncf(unit * e->glyph.advance);
    }
    return truncf(unit * scale * font_advance(atlas, glyph));
}

// The width of `text` in steps of 1/`unit` pixel, each advance truncated to
// a step and kerning added unrounded, then the line height; either output
// may be NULL. A NULL `cache` reads only the font, never the glyph records
// the main thread fills, so the simulation thread can measure meanwhile.
static void measure_string(const fontatlas *atlas, const fontatlas_cache *cache, float unit, const char *text,
                           float *out_width, float *out_height, float size)
{
    float scale = fontatlas_scale(atlas, size);
    if (out_height) {
        *out_height = (atlas->ascent - atlas->descent + atlas->line_gap) * scale;
    }
    if (!out_width) {
        return;
    }
    const char *p = text ? text : "";
    Uint32 a = utf8codepoint(&p);
    if (a == 0) {
        *out_width = 0;
        return;
    }
    Uint32 b = utf8codepoint(&p);
    int ga = glyph_of(atlas, a);
    float step = unit * scale;
    float sum = 0;
    while (b != 0) {
        int gb = glyph_of(atlas, b);
        sum += advance_steps(atlas, cache, a, ga, size, unit, scale) + step * kern_units(atlas, a, ga, b, gb);
        a = b;
        ga = gb;
        b = utf8codepoint(&p);
    }
    sum += advance_steps(atlas, cache, a, ga, size, unit, scale);
    *out_width = sum / unit;
}

void fontatlas_calcstringrect(fontatlas *atlas, const char *text, int *out_width, int *out_height, float size)
{
    float w = 0, h = 0;
    measure_string(atlas, atlas->cache, 1, text, out_width ? &w : nullptr, &h, size);
    if (out_height) {
        *out_height = (int)h;
    }
    if (out_width) {
        *out_width = (int)w;
    }
}

void fontatlas_calcstringrect_uncached(const fontatlas *atlas, const char *text, float *out_width,
                                       float *out_height, float size)
{
    measure_string(atlas, nullptr, 100, text, out_width, out_height, size);
}

// Font map

font_map *fontatlas_map_new(void)
{
    return name_map_new<font_map>();
}

fontatlas *lookup_font(render_context *rc, const char *path)
{
    if (!path || !rc->font_map) {
        return rc->default_font;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    bool added = false;
    font_map_entry *e = name_map_find_or_add(rc->font_map, &font_map_entry::path, path, &added);
    if (!e) {
        return rc->default_font;
    }
    // Loaded once: a failed load stays NULL and is not tried again.
    if (added) {
        char reason[160];
        e->atlas = atlas_load(rc->renderer, path, reason, sizeof reason);
        if (!e->atlas) {
            log_warn("Engine", "Could not load font %s: %s", path, reason);
        }
    }
    return e->atlas ? e->atlas : rc->default_font;
}

void fontatlas_map_delete(font_map *map)
{
    name_map_delete(map, &font_map_entry::path, [](font_map_entry *e) { fontatlas_delete(e->atlas); });
}

// UTF-8

static bool continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// True when the `n` bytes after the lead are continuation bytes; stops at a
// NUL, which is never one.
static bool continuations(const unsigned char *s, int n)
{
    for (int i = 1; i <= n; i++) {
        if (!continuation(s[i])) {
            return false;
        }
    }
    return true;
}

Uint32 utf8codepoint(const char **cursor)
{
    const unsigned char *s = (const unsigned char *)*cursor;
    unsigned char b0 = s[0];
    if (b0 == 0) {
        return 0;
    }
    if (b0 < 0x80) {
        *cursor += 1;
        return b0;
    }
    if (b0 < 0xC0) {
        *cursor += 1;
        return UTF8_INVALID;
    }
    int extra = b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : b0 < 0xF8 ? 3 : b0 < 0xFC ? 4 : 5;
    if (!continuations(s, extra)) {
        *cursor += 1;
        return UTF8_INVALID;
    }
    *cursor += 1 + extra;
    Uint32 v;
    switch (extra) {
    case 1:
        v = ((Uint32)(b0 & 0x1F) << 6) | (s[1] & 0x3F);
        return v < 0x80 ? UTF8_INVALID : v;
    case 2:
        v = ((Uint32)(b0 & 0x0F) << 12) | ((Uint32)(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        return v < 0x800 || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF ? UTF8_INVALID : v;
    case 3:
        v = ((Uint32)(b0 & 0x07) << 18) | ((Uint32)(s[1] & 0x3F) << 12) | ((Uint32)(s[2] & 0x3F) << 6) |
            (s[3] & 0x3F);
        return v < 0x10000 || v > 0x10FFFF ? UTF8_INVALID : v;
    default:
        return UTF8_INVALID;
    }
}
