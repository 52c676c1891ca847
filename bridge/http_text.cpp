// Texts of the HTTP client: escaping, form bodies, URLs for the log and
// request header lines. No state; any thread.

#include "bridge/http_text.h"

#include <SDL.h>

#include <string.h>

// Turns caller text into what a request can send and what a log line may show. Escaping and form
// bodies share one writer that works in a buffer its caller has sized for the worst case. Header
// lines are split into spans that point into the line, which must outlive them; the line break and
// credential checks then take such spans by length, with no NUL needed.
bool http_is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static bool unreserved(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Writes the escaped bytes at `out`; returns the end.
static char *percent_escape_into(char *out, const char *text)
{
    static const char HEX[] = "0123456789ABCDEF";
    // Bytes are read unsigned so that those from 0x80 up give a table index of 0 to 15: 0xC3
    // becomes "%C3".
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (unreserved(*p)) {
            *out++ = (char)*p;
        } else {
            *out++ = '%';
            *out++ = HEX[*p >> 4];
            *out++ = HEX[*p & 15];
        }
    }
    *out = '\0';
    return out;
}

char *http_percent_escape(const char *text)
{
    if (!text) {
        text = "";
    }
    char *out = (char *)SDL_malloc(3 * SDL_strlen(text) + 1);
    if (!out) {
        return nullptr;
    }
    percent_escape_into(out, text);
    return out;
}

char *http_url_for_log(const char *url)
{
    if (!url) {
        return nullptr;
    }
    const char *scheme_end = SDL_strstr(url, "://");
    if (!scheme_end) {
        return SDL_strdup(url);
    }
    const char *authority = scheme_end + 3;
    // The authority stops at the first '/', '?' or '#', so an '@' in a path or query is not taken
    // for the end of a password.
    size_t authority_len = strcspn(authority, "/?#");
    const char *at = nullptr;
    for (const char *p = authority; p < authority + authority_len; p++) {
        if (*p == '@') {
            // The last '@' wins, so a password that itself holds one is cut whole.
            at = p;
        }
    }
    if (!at) {
        return SDL_strdup(url);
    }
    size_t head = (size_t)(authority - url);
    const char *rest = at + 1;
    size_t total = head + SDL_strlen(rest) + 1;
    char *out = (char *)SDL_malloc(total);
    if (!out) {
        return nullptr;
    }
    SDL_memcpy(out, url, head);
    SDL_strlcpy(out + head, rest, total - head);
    return out;
}

char *http_form_body(const char *const *fields, size_t *length)
{
    size_t total = 0;
    for (size_t i = 0; fields[i]; i += 2) {
        // The 2 covers '=' and '&'; tripled below, it leaves room for the NUL too.
        total += SDL_strlen(fields[i]) + 2;
        if (!fields[i + 1]) {
            break;
        }
        total += SDL_strlen(fields[i + 1]);
    }
    char *body = (char *)SDL_malloc(total * 3 > 0 ? total * 3 : 1);
    if (!body) {
        return nullptr;
    }
    char *out = body;
    *out = '\0';
    for (size_t i = 0; fields[i]; i += 2) {
        if (i > 0) {
            *out++ = '&';
        }
        out = percent_escape_into(out, fields[i]);
        *out++ = '=';
        *out = '\0';
        if (!fields[i + 1]) {
            break;
        }
        out = percent_escape_into(out, fields[i + 1]);
    }
    *length = (size_t)(out - body);
    return body;
}

bool http_is_secret_field(const char *name, size_t len)
{
    static const char *const SECRETS[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    for (const char *s : SECRETS) {
        // Lengths are compared first, so "Cookie2" does not match and the span is not read past
        // its end.
        if (SDL_strlen(s) == len && SDL_strncasecmp(name, s, len) == 0) {
            return true;
        }
    }
    return false;
}

header_span http_split_header_line(const char *line)
{
    const char *start = line;
    const char *end = line + SDL_strlen(line);
    while (start < end && http_is_blank(*start)) {
        start++;
    }
    while (end > start && http_is_blank(end[-1])) {
        end--;
    }
    header_span h = {start, (size_t)(end - start), end, 0};
    // The search skips the first character, so ":a: b" gives the name ":a" and the value "b".
    const char *colon = end - start > 1 ? (const char *)memchr(start + 1, ':', (size_t)(end - start - 1)) : nullptr;
    if (!colon) {
        return h;
    }
    const char *name_end = colon;
    while (name_end > start && http_is_blank(name_end[-1])) {
        name_end--;
    }
    const char *value = colon + 1;
    while (value < end && http_is_blank(*value)) {
        value++;
    }
    h.name_len = (size_t)(name_end - start);
    h.value = value;
    h.value_len = (size_t)(end - value);
    return h;
}

bool http_holds_line_break(const char *text, size_t len)
{
    return memchr(text, '\r', len) || memchr(text, '\n', len);
}
