// Font checking: walks every table and offset of a TrueType font that the
// glyph reader (stb_truetype, which checks nothing) will follow, so that a
// damaged or hostile font file is refused before any glyph is read from it.
#pragma once

#include <stddef.h>

#include <SDL_stdinc.h>

// Nesting of composite glyphs the checker allows; Unicode character maps
// kept per font.
enum { FONT_CHECK_MAX_DEPTH = 16, FONT_CHECK_MAX_VERTICES = 1 << 17, FONT_CHECK_MAX_MAPS = 4 };

// The Unicode character maps a checked font can be read through: offsets
// from the start of the file, the one the glyph reader picks itself (the
// last Unicode map) first, then the other distinct ones of a format it
// reads that passed the same checks, last listed first.
struct font_maps {
    Uint32 offsets[FONT_CHECK_MAX_MAPS];
    int count;
};

// True when the font at `data` (`size` bytes, one font at offset 0) can be
// read: the table directory and every table inside the file; head, hhea,
// maxp, hmtx long enough; TrueType outlines (glyf and loca) with every glyph
// inside the glyph table and its contours, points and components inside
// the glyph; composites without cycles, at most FONT_CHECK_MAX_DEPTH deep,
// at most FONT_CHECK_MAX_VERTICES vertices, their transforms keeping every
// coordinate in 16 bits; a Unicode character map of format 0, 4, 6, 12 or
// 13 whose look-ups stay inside it; kern and GPOS data whose look-ups stay
// inside their tables. Otherwise false with the reason (lower case, no file
// name, for example "its character map lies past the end of the file") in
// `reason`. A collection (.ttc) is refused as such. With `maps` given, the
// usable character maps are written there.
bool font_check(const unsigned char *data, size_t size, char *reason, size_t reason_size,
                font_maps *maps = nullptr);
// Whether the glyph reader is ever asked for code point `cp`: not for the
// surrogates, U+FFFE and U+FFFF, nor past U+10FFFF (the UTF-8 decoder
// gives none of them), so a character map entry only they reach is never
// read and not checked.
bool font_check_code_point_read(Uint32 cp);
