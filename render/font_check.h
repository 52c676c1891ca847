// Font checking: walks every table and offset of a TrueType font that the
// glyph reader (stb_truetype, which checks nothing) will follow, so that a
// damaged or hostile font file is refused before any glyph is read from it.
#pragma once

#include <stddef.h>

// Nesting of composite glyphs the checker allows.
enum { FONT_CHECK_MAX_DEPTH = 16, FONT_CHECK_MAX_VERTICES = 1 << 17 };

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
// `reason`.
bool font_check(const unsigned char *data, size_t size, char *reason, size_t reason_size);
