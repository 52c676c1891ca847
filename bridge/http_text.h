// Texts of the HTTP client: percent escaping, form bodies, URLs for the
// log, request header lines split as sent and the header fields whose
// values are credentials. Pure functions, any thread.
#pragma once

#include <stddef.h>

// `text` with every byte except 0-9, A-Z, a-z, '-', '.', '_' and '~'
// written as "%XX" (upper-case hex): a new text of at most three times the
// length plus a NUL; nullptr when memory runs out. Free with SDL_free.
char *http_percent_escape(const char *text);
// `url` with the user name and password of its authority left out
// ("http://u:p@host/x" gives "http://host/x"), for log lines; a new text,
// nullptr when memory runs out or `url` is nullptr. Free with SDL_free.
char *http_url_for_log(const char *url);

// The form body of a nullptr-terminated list of names and values:
// "name=value" pairs joined by '&', each side escaped; a name without a
// value (odd count) gets an empty one and ends the list. Its length goes to
// *length; nullptr when memory runs out. Free with SDL_free.
char *http_form_body(const char *const *fields, size_t *length);

// A request header line split as sent: blanks trimmed around the line and
// around the first ':' after the first character; no colon means an empty
// value. The spans point into the line.
struct header_span {
    const char *name;
    size_t name_len;
    const char *value;
    size_t value_len;
};
header_span http_split_header_line(const char *line);
// Whether `text` holds a CR or LF.
bool http_holds_line_break(const char *text, size_t len);
// Whether the field `name` (any case) carries credentials: its value never
// reaches the log.
bool http_is_secret_field(const char *name, size_t len);
// 1 for space, tab, CR and LF.
bool http_is_blank(char c);
