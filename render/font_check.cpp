// Font checking. Each check follows the reads the glyph reader makes (its
// table look-ups, glyph offsets, outline and component parsing, character
// map searches, kern and GPOS searches) and asks only that they stay inside
// the file's tables; what the reader ignores is not checked. All arithmetic
// is 64-bit, so no offset read from the file can wrap.

#include "render/font_check.h"

#include <SDL.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// A table: bytes [start, end) of the file; start 0 means absent.
struct table {
    Uint64 start, end;
};

struct glyph_facts {
    // 0 unchecked, 1 being checked (a component of itself), 2 checked.
    Uint8 state;
    // Composite levels below the glyph and the glyph's own (0 for a simple
    // glyph): the reader recurses that deep.
    Uint8 height;
    Uint32 vertices;
    // Largest magnitude of any coordinate of the glyph's vertices.
    double reach;
};

struct checker {
    const unsigned char *data;
    Uint64 size;
    char *reason;
    size_t reason_size;
    table head, hhea, maxp, hmtx, loca, glyf, cmap, kern, gpos;
    Uint64 glyphs;
    bool long_offsets;
    std::vector<glyph_facts> facts;
};

} // namespace

static bool fail(checker *c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

static bool fail(checker *c, const char *fmt, ...)
{
    if (c->reason && c->reason_size > 0) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(c->reason, c->reason_size, fmt, ap);
        va_end(ap);
    }
    return false;
}

static bool cut_short(checker *c, Uint64 g)
{
    return fail(c, "glyph %llu is cut short", (unsigned long long)g);
}

static Uint32 u32(const checker *c, Uint64 at)
{
    const unsigned char *p = c->data + at;
    return ((Uint32)p[0] << 24) | ((Uint32)p[1] << 16) | ((Uint32)p[2] << 8) | p[3];
}

static Uint16 u16(const checker *c, Uint64 at)
{
    const unsigned char *p = c->data + at;
    return (Uint16)((p[0] << 8) | p[1]);
}

static Sint16 s16(const checker *c, Uint64 at)
{
    return (Sint16)u16(c, at);
}

// True when `n` bytes at `at` lie inside the table.
static bool inside(const table &t, Uint64 at, Uint64 n)
{
    return at >= t.start && at <= t.end && n <= t.end - at;
}

// The first directory record of `tag`, as the reader finds it; a record
// with offset 0 counts as absent, as it does for the reader.
static table find_table(const checker *c, const char *tag)
{
    Uint64 n = u16(c, 4);
    for (Uint64 i = 0; i < n; i++) {
        Uint64 rec = 12 + 16 * i;
        if (memcmp(c->data + rec, tag, 4) == 0) {
            Uint64 off = u32(c, rec + 8);
            return {off, off == 0 ? 0 : off + u32(c, rec + 12)};
        }
    }
    return {0, 0};
}

static bool check_directory(checker *c)
{
    if (c->size >= 4 && memcmp(c->data, "ttcf", 4) == 0) {
        return fail(c, "it is a font collection (.ttc), which is not read: use one of its fonts as a .ttf file");
    }
    if (c->size < 12) {
        return fail(c, "it is %llu bytes long, too short for a font", (unsigned long long)c->size);
    }
    Uint64 n = u16(c, 4);
    if (12 + 16 * n > c->size) {
        return fail(c, "its table directory is cut short");
    }
    for (Uint64 i = 0; i < n; i++) {
        Uint64 rec = 12 + 16 * i;
        if ((Uint64)u32(c, rec + 8) + u32(c, rec + 12) > c->size) {
            return fail(c, "its table '%.4s' lies past the end of the file", (const char *)c->data + rec);
        }
    }
    return true;
}

static bool check_metrics(checker *c)
{
    c->head = find_table(c, "head");
    c->hhea = find_table(c, "hhea");
    c->maxp = find_table(c, "maxp");
    c->hmtx = find_table(c, "hmtx");
    struct {
        const table *t;
        const char *tag;
        Uint64 length;
    } required[] = {{&c->head, "head", 54}, {&c->hhea, "hhea", 36}, {&c->maxp, "maxp", 6}, {&c->hmtx, "hmtx", 0}};
    for (const auto &r : required) {
        if (!r.t->start) {
            return fail(c, "it has no '%s' table", r.tag);
        }
        if (r.t->end - r.t->start < r.length) {
            return fail(c, "its '%s' table is cut short", r.tag);
        }
    }
    Uint64 long_metrics = u16(c, c->hhea.start + 34);
    c->glyphs = u16(c, c->maxp.start + 4);
    Uint64 short_metrics = c->glyphs > long_metrics ? c->glyphs - long_metrics : 0;
    if (long_metrics == 0 || long_metrics * 4 + short_metrics * 2 > c->hmtx.end - c->hmtx.start) {
        return fail(c, "its horizontal metrics do not cover its %llu glyphs", (unsigned long long)c->glyphs);
    }
    return true;
}

// Glyph offsets: every glyph's bytes [start, end) inside the glyph table,
// start never after end.
static bool glyph_span(const checker *c, Uint64 g, Uint64 *start, Uint64 *end)
{
    Uint64 a, b;
    if (c->long_offsets) {
        a = u32(c, c->loca.start + 4 * g);
        b = u32(c, c->loca.start + 4 * g + 4);
    } else {
        a = (Uint64)u16(c, c->loca.start + 2 * g) * 2;
        b = (Uint64)u16(c, c->loca.start + 2 * g + 2) * 2;
    }
    *start = c->glyf.start + a;
    *end = c->glyf.start + b;
    return a <= b && b <= c->glyf.end - c->glyf.start;
}

static bool check_glyph_offsets(checker *c)
{
    c->glyf = find_table(c, "glyf");
    c->loca = find_table(c, "loca");
    if (!c->glyf.start) {
        return fail(c, "it has no TrueType outlines (no 'glyf' table)");
    }
    if (!c->loca.start) {
        return fail(c, "it has no 'loca' table");
    }
    Uint16 format = u16(c, c->head.start + 50);
    if (format > 1) {
        return fail(c, "its glyph offsets have the unknown format %u", format);
    }
    c->long_offsets = format == 1;
    if ((c->glyphs + 1) * (c->long_offsets ? 4 : 2) > c->loca.end - c->loca.start) {
        return fail(c, "its 'loca' table is cut short");
    }
    for (Uint64 g = 0; g < c->glyphs; g++) {
        Uint64 start = 0, end = 0;
        if (!glyph_span(c, g, &start, &end)) {
            return fail(c, "glyph %llu lies outside the glyph table", (unsigned long long)g);
        }
        if (end > start && end - start < 10) {
            return cut_short(c, g);
        }
    }
    return true;
}

// A simple glyph of `contours` contours in [start, end): end points rising,
// then flags and coordinates as the reader takes them.
static bool check_simple(checker *c, Uint64 g, Uint64 start, Uint64 end, Uint64 contours)
{
    table t = {start, end};
    glyph_facts &f = c->facts[g];
    Uint64 ends = start + 10;
    if (!inside(t, ends, 2 * contours + 2)) {
        return cut_short(c, g);
    }
    Sint64 last = -1;
    for (Uint64 i = 0; i < contours; i++) {
        Sint64 e = u16(c, ends + 2 * i);
        if (e <= last) {
            return fail(c, "glyph %llu has contours out of order", (unsigned long long)g);
        }
        last = e;
    }
    Uint64 points = (Uint64)last + 1;
    // A contour of one off-curve point at the very end makes the reader
    // look one point past the glyph.
    Uint64 before_last = contours > 1 ? (Uint64)u16(c, ends + 2 * (contours - 2)) + 1 : 0;
    Uint64 at = ends + 2 * contours + 2 + u16(c, ends + 2 * contours);
    std::vector<Uint8> flags(points);
    Uint8 flag = 0, repeat = 0;
    for (Uint64 i = 0; i < points; i++) {
        if (repeat == 0) {
            if (!inside(t, at, 1)) {
                return cut_short(c, g);
            }
            flag = c->data[at++];
            if (flag & 8) {
                if (!inside(t, at, 1)) {
                    return cut_short(c, g);
                }
                repeat = c->data[at++];
            }
        } else {
            repeat--;
        }
        flags[i] = flag;
    }
    if (before_last == points - 1 && !(flags[points - 1] & 1)) {
        return fail(c, "glyph %llu ends with a contour of one off-curve point", (unsigned long long)g);
    }
    double reach = 0;
    for (int axis = 0; axis < 2; axis++) {
        Uint8 short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        Sint32 v = 0;
        for (Uint64 i = 0; i < points; i++) {
            if (flags[i] & short_bit) {
                if (!inside(t, at, 1)) {
                    return cut_short(c, g);
                }
                v += (flags[i] & same_bit) ? c->data[at] : -(Sint32)c->data[at];
                at++;
            } else if (!(flags[i] & same_bit)) {
                if (!inside(t, at, 2)) {
                    return cut_short(c, g);
                }
                v += s16(c, at);
                at += 2;
            }
            // The reader keeps each coordinate in 16 bits.
            reach = SDL_max(reach, fabs((double)(Sint16)v));
        }
    }
    f.vertices = (Uint32)(points + 2 * contours);
    f.reach = reach;
    return true;
}

static bool check_glyph(checker *c, Uint64 g, int depth);

// A composite glyph in [start, end): its components parsed as the reader
// parses them, each component checked, and its transform keeping the
// component's coordinates in 16 bits.
static bool check_composite(checker *c, Uint64 g, Uint64 start, Uint64 end, int depth)
{
    table t = {start, end};
    Uint64 at = start + 10;
    Uint64 vertices = 0;
    double reach = 0;
    int height = 1;
    for (bool more = true; more;) {
        if (!inside(t, at, 4)) {
            return cut_short(c, g);
        }
        Uint16 flags = u16(c, at), component = u16(c, at + 2);
        at += 4;
        double m[6] = {1, 0, 0, 1, 0, 0};
        Uint64 args = (flags & 2) ? ((flags & 1) ? 4 : 2) : 0;
        Uint64 transform = (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
        if (!inside(t, at, args + transform)) {
            return cut_short(c, g);
        }
        if (args == 4) {
            m[4] = s16(c, at);
            m[5] = s16(c, at + 2);
        } else if (args == 2) {
            m[4] = (Sint8)c->data[at];
            m[5] = (Sint8)c->data[at + 1];
        }
        at += args;
        if (transform == 2) {
            m[0] = m[3] = s16(c, at) / 16384.0;
        } else if (transform == 4) {
            m[0] = s16(c, at) / 16384.0;
            m[3] = s16(c, at + 2) / 16384.0;
        } else if (transform == 8) {
            for (int k = 0; k < 4; k++) {
                m[k] = s16(c, at + 2 * k) / 16384.0;
            }
        }
        at += transform;
        more = (flags & 32) != 0;
        // The reader skips components past the glyph count.
        if (component >= c->glyphs) {
            continue;
        }
        if (!check_glyph(c, component, depth + 1)) {
            return false;
        }
        const glyph_facts &f = c->facts[component];
        double sx = sqrt(m[0] * m[0] + m[1] * m[1]), sy = sqrt(m[2] * m[2] + m[3] * m[3]);
        double rx = sx * ((fabs(m[0]) + fabs(m[2])) * f.reach + fabs(m[4]));
        double ry = sy * ((fabs(m[1]) + fabs(m[3])) * f.reach + fabs(m[5]));
        if (rx >= 32767 || ry >= 32767) {
            return fail(c, "glyph %llu places a component out of range", (unsigned long long)g);
        }
        reach = SDL_max(reach, SDL_max(rx, ry));
        height = SDL_max(height, f.height + 1);
        if (height > FONT_CHECK_MAX_DEPTH) {
            return fail(c, "its composite glyphs nest deeper than %d", FONT_CHECK_MAX_DEPTH);
        }
        vertices += f.vertices;
        if (vertices > FONT_CHECK_MAX_VERTICES) {
            return fail(c, "glyph %llu has more than %d points with its components", (unsigned long long)g,
                        FONT_CHECK_MAX_VERTICES);
        }
    }
    c->facts[g].vertices = (Uint32)vertices;
    c->facts[g].reach = reach;
    c->facts[g].height = (Uint8)height;
    return true;
}

static bool check_glyph(checker *c, Uint64 g, int depth)
{
    glyph_facts &f = c->facts[g];
    if (f.state == 2) {
        return true;
    }
    if (f.state == 1) {
        return fail(c, "glyph %llu is a component of itself", (unsigned long long)g);
    }
    if (depth > FONT_CHECK_MAX_DEPTH) {
        return fail(c, "its composite glyphs nest deeper than %d", FONT_CHECK_MAX_DEPTH);
    }
    Uint64 start = 0, end = 0;
    glyph_span(c, g, &start, &end);
    f.state = 1;
    bool ok = true;
    if (end > start) {
        Sint16 contours = s16(c, start);
        if (contours > 0) {
            ok = check_simple(c, g, start, end, (Uint64)contours);
        } else if (contours < 0) {
            ok = check_composite(c, g, start, end, depth);
        }
    }
    c->facts[g].state = 2;
    return ok;
}

static bool check_outlines(checker *c)
{
    c->facts.assign(c->glyphs, glyph_facts{0, 0, 0, 0});
    for (Uint64 g = 0; g < c->glyphs; g++) {
        if (!check_glyph(c, g, 0)) {
            return false;
        }
    }
    return true;
}

// Format 4: the segment arrays inside the subtable, the search values those
// of the segment count (the reader's binary search trusts them), and every
// glyph a segment's range offset points at inside the subtable.
static bool check_cmap_segments(checker *c, Uint64 map)
{
    Uint64 segments = u16(c, map + 6) >> 1;
    if (segments == 0) {
        return fail(c, "its character map has no segments");
    }
    Uint64 range = 1, selector = 0;
    while (range * 2 <= segments) {
        range *= 2;
        selector++;
    }
    if ((Uint64)(u16(c, map + 8) >> 1) != range || u16(c, map + 10) != selector ||
        (Uint64)(u16(c, map + 12) >> 1) != segments - range) {
        return fail(c, "its character map's search values do not match its %llu segments",
                    (unsigned long long)segments);
    }
    if (!inside(c->cmap, map, 16 + 8 * segments)) {
        return fail(c, "its character map is cut short");
    }
    for (Uint64 i = 0; i < segments; i++) {
        Uint64 last = u16(c, map + 14 + 2 * i), first = u16(c, map + 16 + 2 * segments + 2 * i);
        Uint64 offset_at = map + 16 + 6 * segments + 2 * i;
        Uint64 offset = u16(c, offset_at);
        // Older fonts end with a segment [U+FFFF, U+FFFF] pointing anywhere:
        // only the code points the reader is asked for count.
        Uint64 reached = last >= 0xFFFE ? 0xFFFD : last;
        if (reached >= 0xD800 && reached <= 0xDFFF) {
            reached = 0xD7FF;
        }
        if (reached < first) {
            continue;
        }
        if (offset != 0 && !inside(c->cmap, offset_at + offset + 2 * (reached - first), 2)) {
            return fail(c, "its character map points past its end");
        }
    }
    return true;
}

// One Unicode subtable at `map`: its format one the reader takes and its
// look-ups inside the table.
static bool check_cmap_subtable(checker *c, Uint64 map)
{
    if (!inside(c->cmap, map, 4)) {
        return fail(c, "its character map lies past the end of its table");
    }
    Uint16 format = u16(c, map);
    switch (format) {
    case 0:
        if (!inside(c->cmap, map, SDL_max(6, u16(c, map + 2)))) {
            return fail(c, "its character map is cut short");
        }
        return true;
    case 6:
        if (!inside(c->cmap, map, 10) || !inside(c->cmap, map, 10 + 2 * (Uint64)u16(c, map + 8))) {
            return fail(c, "its character map is cut short");
        }
        return true;
    case 4:
        if (!inside(c->cmap, map, 14)) {
            return fail(c, "its character map is cut short");
        }
        return check_cmap_segments(c, map);
    case 12:
    case 13:
        if (!inside(c->cmap, map, 16) || !inside(c->cmap, map, 16 + 12 * (Uint64)u32(c, map + 12))) {
            return fail(c, "its character map is cut short");
        }
        return true;
    default:
        return fail(c, "its character map has the unsupported format %u", format);
    }
}

static bool is_unicode_record(const checker *c, Uint64 rec)
{
    Uint16 platform = u16(c, rec), encoding = u16(c, rec + 2);
    return platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
}

// A format-14 subtable holds variation sequences, not characters: it is no
// map to read glyphs from, and fonts often list it last.
static bool is_variation_sequences(const checker *c, Uint64 map)
{
    return inside(c->cmap, map, 2) && u16(c, map) == 14;
}

// The reader takes the last Unicode map (variation sequences aside), which
// must pass; the others are kept when they pass too, for the characters
// that one lacks (a font may hold its Latin letters in the BMP map only).
static bool check_cmap(checker *c, font_maps *maps)
{
    c->cmap = find_table(c, "cmap");
    if (!c->cmap.start) {
        return fail(c, "it has no 'cmap' table");
    }
    if (!inside(c->cmap, c->cmap.start, 4)) {
        return fail(c, "its character map is cut short");
    }
    Uint64 n = u16(c, c->cmap.start + 2);
    if (!inside(c->cmap, c->cmap.start + 4, 8 * n)) {
        return fail(c, "its character map is cut short");
    }
    Uint64 map = 0;
    for (Uint64 i = 0; i < n; i++) {
        Uint64 rec = c->cmap.start + 4 + 8 * i;
        if (is_unicode_record(c, rec) && !is_variation_sequences(c, c->cmap.start + u32(c, rec + 4))) {
            map = c->cmap.start + u32(c, rec + 4);
        }
    }
    if (map == 0) {
        return fail(c, "it has no Unicode character map");
    }
    if (!check_cmap_subtable(c, map)) {
        return false;
    }
    font_maps found = {{(Uint32)map}, 1};
    for (Uint64 i = n; i-- > 0 && found.count < FONT_CHECK_MAX_MAPS;) {
        Uint64 rec = c->cmap.start + 4 + 8 * i;
        if (!is_unicode_record(c, rec)) {
            continue;
        }
        Uint64 other = c->cmap.start + u32(c, rec + 4);
        bool seen = false;
        for (int k = 0; k < found.count; k++) {
            seen = seen || found.offsets[k] == other;
        }
        if (seen || other > 0xFFFFFFFFu || is_variation_sequences(c, other)) {
            continue;
        }
        if (check_cmap_subtable(c, other)) {
            found.offsets[found.count++] = (Uint32)other;
        } else if (c->reason && c->reason_size > 0) {
            c->reason[0] = 0;
        }
    }
    if (maps) {
        *maps = found;
    }
    return true;
}

static bool check_kern(checker *c)
{
    const table &t = c->kern;
    if (!inside(t, t.start, 4)) {
        return fail(c, "its 'kern' table is cut short");
    }
    if (u16(c, t.start + 2) < 1) {
        return true;
    }
    if (!inside(t, t.start, 12)) {
        return fail(c, "its 'kern' table is cut short");
    }
    if (u16(c, t.start + 8) != 1) {
        return true;
    }
    if (!inside(t, t.start, 18 + 6 * (Uint64)u16(c, t.start + 10))) {
        return fail(c, "its 'kern' table is cut short");
    }
    return true;
}

// A coverage table: inside GPOS, with the largest index it can give.
static bool check_coverage(checker *c, Uint64 at, Sint64 *largest)
{
    const table &t = c->gpos;
    *largest = -1;
    if (!inside(t, at, 2)) {
        return false;
    }
    Uint16 format = u16(c, at);
    if (format != 1 && format != 2) {
        return true;
    }
    if (!inside(t, at, 4)) {
        return false;
    }
    Uint64 count = u16(c, at + 2);
    if (format == 1) {
        *largest = (Sint64)count - 1;
        return inside(t, at + 4, 2 * count);
    }
    if (!inside(t, at + 4, 6 * count)) {
        return false;
    }
    for (Uint64 i = 0; i < count; i++) {
        Uint64 rec = at + 4 + 6 * i;
        Sint64 first = u16(c, rec), last = u16(c, rec + 2);
        if (first <= last) {
            *largest = SDL_max(*largest, (Sint64)u16(c, rec + 4) + last - first);
        }
    }
    return true;
}

static bool check_class_def(checker *c, Uint64 at)
{
    const table &t = c->gpos;
    if (!inside(t, at, 2)) {
        return false;
    }
    switch (u16(c, at)) {
    case 1:
        return inside(t, at, 6) && inside(t, at + 6, 2 * (Uint64)u16(c, at + 4));
    case 2:
        return inside(t, at, 4) && inside(t, at + 4, 6 * (Uint64)u16(c, at + 2));
    default:
        return true;
    }
}

// One pair-adjustment subtable, in the two formats and the one value
// format (x advance of the first glyph) the reader takes.
static bool check_pair_subtable(checker *c, Uint64 sub)
{
    const table &t = c->gpos;
    Sint64 largest = -1;
    if (!inside(t, sub, 4) || !check_coverage(c, sub + u16(c, sub + 2), &largest)) {
        return false;
    }
    Uint16 format = u16(c, sub);
    if (format != 1 && format != 2) {
        return true;
    }
    if (!inside(t, sub, 8)) {
        return false;
    }
    if (u16(c, sub + 4) != 4 || u16(c, sub + 6) != 0) {
        return true;
    }
    if (format == 1) {
        if (!inside(t, sub, 10)) {
            return false;
        }
        Sint64 sets = u16(c, sub + 8);
        // The reader looks the pair set up before comparing with the count.
        if (largest >= sets || !inside(t, sub + 10, 2 * (Uint64)sets)) {
            return false;
        }
        for (Sint64 i = 0; i < sets; i++) {
            Uint64 set = sub + u16(c, sub + 10 + 2 * i);
            if (!inside(t, set, 2) || !inside(t, set + 2, 4 * (Uint64)u16(c, set))) {
                return false;
            }
        }
        return true;
    }
    if (!inside(t, sub, 16) || !check_class_def(c, sub + u16(c, sub + 8)) ||
        !check_class_def(c, sub + u16(c, sub + 10))) {
        return false;
    }
    return inside(t, sub + 16, 2 * (Uint64)u16(c, sub + 12) * u16(c, sub + 14));
}

static bool check_gpos(checker *c)
{
    const table &t = c->gpos;
    if (!inside(t, t.start, 4)) {
        return fail(c, "its 'GPOS' table is cut short");
    }
    // The reader ignores other versions.
    if (u16(c, t.start) != 1 || u16(c, t.start + 2) != 0) {
        return true;
    }
    if (!inside(t, t.start, 10)) {
        return fail(c, "its 'GPOS' table is cut short");
    }
    Uint64 list = t.start + u16(c, t.start + 8);
    if (!inside(t, list, 2) || !inside(t, list + 2, 2 * (Uint64)u16(c, list))) {
        return fail(c, "its 'GPOS' lookups lie outside the table");
    }
    Uint64 lookups = u16(c, list);
    for (Uint64 i = 0; i < lookups; i++) {
        Uint64 lookup = list + u16(c, list + 2 + 2 * i);
        if (!inside(t, lookup, 6)) {
            return fail(c, "its 'GPOS' lookups lie outside the table");
        }
        if (u16(c, lookup) != 2) {
            continue;
        }
        Uint64 subtables = u16(c, lookup + 4);
        if (!inside(t, lookup + 6, 2 * subtables)) {
            return fail(c, "its 'GPOS' lookups lie outside the table");
        }
        for (Uint64 s = 0; s < subtables; s++) {
            if (!check_pair_subtable(c, lookup + u16(c, lookup + 6 + 2 * s))) {
                return fail(c, "its 'GPOS' kerning lies outside the table");
            }
        }
    }
    return true;
}

bool font_check_code_point_read(Uint32 cp)
{
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
}

bool font_check(const unsigned char *data, size_t size, char *reason, size_t reason_size, font_maps *maps)
{
    if (reason && reason_size > 0) {
        reason[0] = 0;
    }
    checker c{};
    c.data = data;
    c.size = size;
    c.reason = reason;
    c.reason_size = reason_size;
    if (!data || !check_directory(&c) || !check_metrics(&c) || !check_glyph_offsets(&c) || !check_outlines(&c) ||
        !check_cmap(&c, maps)) {
        if (!data) {
            fail(&c, "no data");
        }
        return false;
    }
    c.gpos = find_table(&c, "GPOS");
    c.kern = find_table(&c, "kern");
    // Kerning comes from GPOS when the font has it, else from kern.
    if (c.gpos.start) {
        return check_gpos(&c);
    }
    return !c.kern.start || check_kern(&c);
}
