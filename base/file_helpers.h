// File helpers: formatted text in fresh memory, whole files read through the
// virtual file system, native files written under a directory, the line
// and key=value splitters of the engine's text files, and writes to a
// descriptor that give up at a deadline. No state; any thread.
// Memory they return comes from SDL_malloc: free it with SDL_free.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Formatting
// Returns a new NUL-terminated text formatted as by printf, or nullptr when
// memory runs out or the format cannot be measured; free with SDL_free.
char *sprintf_alloc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Reading through the virtual file system
// Returns the whole file at `path` (relative to the search path) plus a NUL,
// or nullptr with PhysicsFS's error text set when it is missing or cannot be
// read in full; `size` (optional) gets the byte count without the NUL, 0 on
// failure. Free with SDL_free.
char *loadfile(const char *path, size_t *size);

// Splits the file at `path` into lines ending "\n", "\r" or "\r\n" (so a
// final line end yields a last, empty line). Returns a nullptr-terminated
// array of lines inside one buffer, or nullptr; `count` (optional) gets the
// number of lines. Free with free_textfile_lines.
char **split_textfile_into_lines(const char *path, unsigned *count);

// Frees what split_textfile_into_lines returned (entry 0 is the buffer, then
// the array); accepts nullptr.
void free_textfile_lines(char **lines);

// Splits `line` in place at its first '=' into a key and a value, both with
// surrounding white space stripped. Returns 1 for a valid line, with `key`
// nullptr for a blank line or a comment (first non-blank ';' or '#'); returns
// 0 for a line without '=' or beginning with '='.
int split_key_value_string(char *line, char **key, char **value);

// Writing to the native file system
// Writes (or appends, when `append` is set) `length` bytes to `path` below
// `directory`, creating missing parent directories with mode 0700. A write
// goes to a temporary file beside it (".<name>.<pid>.<n>.tmp"), flushed to
// disk and renamed over the old file, so the old file stays whole until the
// new one is: after a failure (full disk, a kill, a crash) it is untouched.
// An append that fails puts the file back to its old length (and removes a
// file it created), so no part of the data is left. Returns true only when every byte was written and the file closed (and
// renamed) cleanly; false with SDL's error text set otherwise, the temporary
// file removed. A path with a ".." segment is refused
// and nothing is written; a symbolic link inside `directory` is never
// followed, so the file always lands inside it.
bool writefile_native(int append, const char *directory, const char *path, const void *data, size_t length);
// Deletes the file (or empty directory) at `path` below `directory`, under
// the same rules as writefile_native: a ".." segment is refused and no
// symbolic link inside `directory` is followed (a link itself is deleted,
// never its target). Returns false with SDL's error text set.
bool deletefile_native(const char *directory, const char *path);

// Writing to a descriptor nobody may be reading
// Writes `n` bytes of `text` to `fd` as far as it takes them within
// `max_ms` (a pipe nobody reads, a stopped terminal), in pieces that a pipe
// with room takes without blocking; what is left at the deadline is
// dropped. Returns the bytes written. For last words on a process's way
// out, which must not hold it.
size_t fd_write_by(int fd, const char *text, size_t n, uint32_t max_ms);
