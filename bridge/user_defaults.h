// User defaults: the game's small store of named settings, kept as a
// key=value text file of ours ("user_defaults.txt") in PhysicsFS's write
// directory. Lookups read the text handed in; nothing here allocates.
#pragma once

#include <stddef.h>

// File name of the store inside the write directory.
#define USER_DEFAULTS_FILE_NAME "user_defaults.txt"

// Finds `key` among the lines of `text` (`len` bytes; lines "key=value" end
// with "\n" or "\r\n"; key and value are stripped of surrounding blanks;
// lines starting with '#' or ';' and lines without '=' are skipped; the last
// line with the key wins). Returns true and points `value` / `value_len` into
// `text`, or false when no line has the key.
bool user_defaults_lookup(const char *text, size_t len, const char *key, const char **value, size_t *value_len);
