// Reading saved state fast: the Ruby literal text that Hash#inspect and
// Array#inspect write, read in one pass without the parser.
#pragma once

#include <mruby.h>

#include <stddef.h>

// True and the value in *out when the whole text is one literal of the
// subset inspect writes: Hashes with "=>" or label keys, Arrays, double-quoted
// Strings with inspect's escapes, plain and quoted Symbols, decimal Integers
// within 64 bits, Floats, nil, true, false, Infinity and NaN, with blanks and
// line breaks between them. False, with nothing kept, for any other text,
// which the caller reads with the parser instead; this reader never judges a
// text wrong. Raises only what building the values raises (no memory, a
// Symbol too long).
bool literal_read(mrb_state *mrb, const char *text, size_t len, mrb_value *out);
// For mruby's parser, which misreads some Symbols inspect writes unquoted
// (:$1 as :"1") and refuses others (:&&, {:<=>1}): true and in *out a new
// String of the text with each such Symbol in quotes, read by the parser as
// literal_read reads it. False when nothing needs quotes, or when the text
// holds what this pass does not follow surely (a %-literal, heredoc,
// regexp, ?c, interpolation, a global or instance variable), which the
// parser then reads as it stands. Either way *depth is the deepest nesting
// of brackets it counted (outside Strings and comments). Raises only when
// memory runs out.
bool literal_quote_symbols(mrb_state *mrb, const char *text, size_t len, mrb_value *out, int *depth);
