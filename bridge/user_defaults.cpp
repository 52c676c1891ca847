// User defaults: the key=value store in the write directory that stands in
// for a platform settings service. Parsing only; the FFI::Misc native reads
// the file. Pure functions, any thread.

#include "bridge/user_defaults.h"

#include <string.h>

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool user_defaults_lookup(const char *text, size_t len, const char *key, const char **value, size_t *value_len)
{
    size_t key_len = strlen(key);
    bool found = false;
    size_t pos = 0;
    while (pos < len) {
        size_t end = pos;
        while (end < len && text[end] != '\n') {
            end++;
        }
        size_t a = pos;
        size_t b = end;
        while (a < b && is_blank(text[a])) {
            a++;
        }
        while (b > a && is_blank(text[b - 1])) {
            b--;
        }
        if (a < b && text[a] != '#' && text[a] != ';') {
            const char *eq = static_cast<const char *>(memchr(text + a, '=', b - a));
            if (eq) {
                size_t k_end = (size_t)(eq - text);
                while (k_end > a && is_blank(text[k_end - 1])) {
                    k_end--;
                }
                if (k_end - a == key_len && memcmp(text + a, key, key_len) == 0) {
                    size_t v = (size_t)(eq - text) + 1;
                    while (v < b && is_blank(text[v])) {
                        v++;
                    }
                    *value = text + v;
                    *value_len = b - v;
                    found = true;
                }
            }
        }
        pos = end + 1;
    }
    return found;
}
