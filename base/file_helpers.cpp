// File helpers: sprintf_alloc, loadfile, the line and key=value splitters,
// writefile_native, the one writer of native files, and fd_write_by.
// Stateless, any thread; reads rely on PhysicsFS's own locking, writes on
// the operating system's.
// writefile_native walks the path with openat and O_NOFOLLOW so that neither
// ".." nor a symbolic link inside the directory can move the file elsewhere,
// and replaces a file by renaming a flushed temporary file over it, so that a
// crash or a full disk never leaves a file half-written.

#include "base/file_helpers.h"

#include <SDL.h>
#include <physfs.h>

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const unsigned LINES_INITIAL_CAPACITY = 1024;
// Temporary names tried before a replacing write gives up.
static const int TEMPORARY_NAME_TRIES = 16;

// The longest a bounded write waits in one poll, so a signal that keeps
// interrupting it cannot stretch its deadline by much.
static const int BOUNDED_WRITE_POLL_MS = 50;

// Numbers the temporary files of replacing writes (any thread).
static std::atomic<unsigned> temporary_serial{0};

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static char *skip_blanks(char *s)
{
    while (*s && is_blank(*s)) {
        s++;
    }
    return s;
}

static void strip_trailing_blanks(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && is_blank(s[n - 1])) {
        s[--n] = '\0';
    }
}

// True when some '/'-separated segment of `path` is exactly "..".
static bool has_dotdot_segment(const char *path)
{
    const char *seg = path;
    for (;;) {
        const char *end = strchr(seg, '/');
        size_t len = end ? (size_t)(end - seg) : strlen(seg);
        if (len == 2 && seg[0] == '.' && seg[1] == '.') {
            return true;
        }
        if (!end) {
            return false;
        }
        seg = end + 1;
    }
}

// Creates every missing directory of `dir` itself, as `mkdir -p` with 0700;
// failures are left for the open that follows to report.
static void make_directory_chain(char *dir)
{
    for (char *p = strchr(dir + 1, '/'); p; p = strchr(p + 1, '/')) {
        *p = '\0';
        mkdir(dir, 0700);
        *p = '/';
    }
    mkdir(dir, 0700);
}

static bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        length -= (size_t)n;
    }
    return true;
}

char *sprintf_alloc(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        SDL_SetError("Could not format text");
        return nullptr;
    }
    char *text = (char *)SDL_malloc((size_t)n + 1);
    if (!text) {
        SDL_OutOfMemory();
        return nullptr;
    }
    va_start(ap, fmt);
    int again = vsnprintf(text, (size_t)n + 1, fmt, ap);
    va_end(ap);
    if (again != n) {
        SDL_free(text);
        SDL_SetError("Could not format text");
        return nullptr;
    }
    return text;
}

char *loadfile(const char *path, size_t *size)
{
    if (size) {
        *size = 0;
    }
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) {
        return nullptr;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        return nullptr;
    }
    PHYSFS_sint64 len = PHYSFS_fileLength(file);
    if (len < 0) {
        PHYSFS_close(file);
        return nullptr;
    }
    char *buf = (char *)SDL_malloc((size_t)len + 1);
    if (!buf) {
        PHYSFS_close(file);
        SDL_OutOfMemory();
        return nullptr;
    }
    PHYSFS_sint64 got = PHYSFS_readBytes(file, buf, (PHYSFS_uint64)len);
    PHYSFS_close(file);
    if (got != len) {
        SDL_free(buf);
        return nullptr;
    }
    buf[len] = '\0';
    if (size) {
        *size = (size_t)len;
    }
    return buf;
}

char **split_textfile_into_lines(const char *path, unsigned *count)
{
    if (count) {
        *count = 0;
    }
    unsigned capacity = LINES_INITIAL_CAPACITY;
    char **lines = (char **)SDL_malloc(capacity * sizeof(char *));
    if (!lines) {
        SDL_OutOfMemory();
        return nullptr;
    }
    size_t size = 0;
    char *buf = loadfile(path, &size);
    if (!buf) {
        SDL_free(lines);
        return nullptr;
    }

    unsigned n = 0;
    lines[n++] = buf;
    for (size_t i = 0; i < size; i++) {
        char c = buf[i];
        if (c != '\n' && c != '\r') {
            continue;
        }
        buf[i] = '\0';
        if (c == '\r' && i + 1 < size && buf[i + 1] == '\n') {
            buf[++i] = '\0';
        }
        // Room for this entry and the final nullptr.
        if (n + 1 >= capacity) {
            char **grown = (char **)SDL_realloc(lines, capacity * 2 * sizeof(char *));
            if (!grown) {
                SDL_free(buf);
                SDL_free(lines);
                SDL_OutOfMemory();
                return nullptr;
            }
            lines = grown;
            capacity *= 2;
        }
        lines[n++] = buf + i + 1;
    }

    char **fitted = (char **)SDL_realloc(lines, (n + 1) * sizeof(char *));
    if (fitted) {
        lines = fitted;
    }
    lines[n] = nullptr;
    if (count) {
        *count = n;
    }
    return lines;
}

void free_textfile_lines(char **lines)
{
    if (!lines) {
        return;
    }
    SDL_free(lines[0]);
    SDL_free(lines);
}

int split_key_value_string(char *line, char **key, char **value)
{
    *key = nullptr;
    *value = nullptr;
    char *start = skip_blanks(line);
    if (*start == '\0' || *start == ';' || *start == '#') {
        return 1;
    }
    char *eq = strchr(start, '=');
    if (!eq || eq == start) {
        return 0;
    }
    *eq = '\0';
    strip_trailing_blanks(start);
    char *val = skip_blanks(eq + 1);
    strip_trailing_blanks(val);
    *key = start;
    *value = val;
    return 1;
}

// Opens the directory that holds the last segment of `rel` below `dir`,
// descending one segment at a time without following symbolic links (and
// creating missing directories with 0700 when `create` is set). `rel` is
// cut in place; `leaf` gets its last segment. Returns the descriptor, or -1
// with SDL's error text set.
static int open_parent_directory(const char *directory, char *dir, char *rel, bool create, char **leaf)
{
    if (create && dir[0]) {
        make_directory_chain(dir);
    }
    int dirfd = open(dir[0] ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        SDL_SetError("Could not open directory %s: %s", directory, strerror(errno));
        return -1;
    }
    char *seg = rel;
    for (char *slash = strchr(seg, '/'); slash; slash = strchr(seg, '/')) {
        *slash = '\0';
        if (seg[0] && strcmp(seg, ".") != 0) {
            if (create) {
                mkdirat(dirfd, seg, 0700);
            }
            int next = openat(dirfd, seg, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                SDL_SetError("Could not open directory %s in %s: %s", seg, directory, strerror(errno));
                close(dirfd);
                return -1;
            }
            close(dirfd);
            dirfd = next;
        }
        seg = slash + 1;
    }
    if (!seg[0] || strcmp(seg, ".") == 0) {
        SDL_SetError("The path names no file");
        close(dirfd);
        return -1;
    }
    *leaf = seg;
    return dirfd;
}

// Copies of `directory` and `path` for open_parent_directory; false with
// SDL's error text for a missing argument, a ".." segment or no memory.
static bool copy_path_arguments(const char *directory, const char *path, char **dir, char **rel)
{
    *dir = nullptr;
    *rel = nullptr;
    if (!directory || !path) {
        SDL_InvalidParamError(!directory ? "directory" : "path");
        return false;
    }
    if (has_dotdot_segment(path)) {
        SDL_SetError("Refusing %s: the path has a '..' segment", path);
        errno = EACCES;
        return false;
    }
    *dir = SDL_strdup(directory);
    *rel = SDL_strdup(path);
    if (!*dir || !*rel) {
        SDL_free(*dir);
        SDL_free(*rel);
        SDL_OutOfMemory();
        return false;
    }
    return true;
}

// Writes all of `data` to `fd` (nothing for empty data); false with SDL's
// error text naming the file.
static bool write_data(int fd, const char *directory, const char *path, const void *data, size_t length)
{
    if (length == 0 || write_all(fd, (const char *)data, length)) {
        return true;
    }
    SDL_SetError("Could not write %s/%s: %s", directory, path, strerror(errno));
    return false;
}

// The failed open of a file for writing: false with SDL's error text.
static bool open_failed(const char *directory, const char *path)
{
    SDL_SetError("Could not open %s/%s for writing: %s", directory, path, strerror(errno));
    return false;
}

// Appends to `leaf` in `dirfd`, creating it when missing; false with SDL's
// error text set. A failed append (a full disk takes part of the data)
// puts the file back to its old length, and removes a file it created.
static bool append_file_at(int dirfd, const char *leaf, const char *directory, const char *path, const void *data,
                           size_t length)
{
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    bool created = false;
    int fd = openat(dirfd, leaf, flags);
    if (fd < 0 && errno == ENOENT) {
        fd = openat(dirfd, leaf, flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        // Another writer made it in between.
        if (fd < 0 && errno == EEXIST) {
            fd = openat(dirfd, leaf, flags);
        }
    }
    if (fd < 0) {
        return open_failed(directory, path);
    }
    struct stat before;
    bool sized = fstat(fd, &before) == 0;
    bool ok = write_data(fd, directory, path, data, length);
    if (!ok) {
        int write_error = errno;
        if (created) {
            unlinkat(dirfd, leaf, 0);
        } else if (sized && ftruncate(fd, before.st_size) != 0) {
            SDL_SetError("Could not write %s/%s: %s; it keeps part of the data (cutting it back failed: %s)",
                         directory, path, strerror(write_error), strerror(errno));
        }
    }
    if (close(fd) != 0 && ok) {
        SDL_SetError("Could not close %s/%s: %s", directory, path, strerror(errno));
        ok = false;
    }
    return ok;
}

// Creates a new temporary file beside `leaf` in `dirfd` (its name, hidden and
// unique to this process and call, goes to `name`); the descriptor, or -1.
static int create_temporary_at(int dirfd, const char *leaf, char *name, size_t size)
{
    for (int i = 0; i < TEMPORARY_NAME_TRIES; i++) {
        unsigned serial = temporary_serial.fetch_add(1);
        snprintf(name, size, ".%.200s.%ld.%u.tmp", leaf, (long)getpid(), serial);
        int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Replaces `leaf` in `dirfd` with a file holding `data`: the bytes go to a
// temporary file in the same directory, are flushed to disk, and the
// temporary file is renamed over `leaf` (keeping its permissions). On any
// failure the old file is untouched, the temporary file removed, and false
// returned with SDL's error text set. A symbolic link or a directory at
// `leaf` is refused.
static bool replace_file_at(int dirfd, const char *leaf, const char *directory, const char *path, const void *data,
                            size_t length)
{
    struct stat old;
    bool existed = fstatat(dirfd, leaf, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : ELOOP;
        return open_failed(directory, path);
    }
    char temporary[256];
    int fd = create_temporary_at(dirfd, leaf, temporary, sizeof temporary);
    if (fd < 0) {
        return open_failed(directory, path);
    }
    bool ok = write_data(fd, directory, path, data, length);
    if (ok && existed && fchmod(fd, old.st_mode & 07777) != 0) {
        SDL_SetError("Could not write %s/%s: %s", directory, path, strerror(errno));
        ok = false;
    }
    if (ok && fdatasync(fd) != 0) {
        SDL_SetError("Could not write %s/%s: %s", directory, path, strerror(errno));
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        SDL_SetError("Could not close %s/%s: %s", directory, path, strerror(errno));
        ok = false;
    }
    if (ok && renameat(dirfd, temporary, dirfd, leaf) != 0) {
        SDL_SetError("Could not replace %s/%s: %s", directory, path, strerror(errno));
        ok = false;
    }
    if (!ok) {
        unlinkat(dirfd, temporary, 0);
        return false;
    }
    // The rename itself reaches the disk with the directory.
    fsync(dirfd);
    return true;
}

bool writefile_native(int append, const char *directory, const char *path, const void *data, size_t length)
{
    char *dir, *rel, *leaf;
    if (!copy_path_arguments(directory, path, &dir, &rel)) {
        return false;
    }
    bool ok = false;
    int dirfd = open_parent_directory(directory, dir, rel, true, &leaf);
    if (dirfd >= 0) {
        ok = append ? append_file_at(dirfd, leaf, directory, path, data, length)
                    : replace_file_at(dirfd, leaf, directory, path, data, length);
        close(dirfd);
    }
    SDL_free(dir);
    SDL_free(rel);
    return ok;
}

bool deletefile_native(const char *directory, const char *path)
{
    char *dir, *rel, *leaf;
    if (!copy_path_arguments(directory, path, &dir, &rel)) {
        return false;
    }
    bool ok = false;
    int dirfd = open_parent_directory(directory, dir, rel, false, &leaf);
    if (dirfd >= 0) {
        ok = unlinkat(dirfd, leaf, 0) == 0 || (errno == EISDIR && unlinkat(dirfd, leaf, AT_REMOVEDIR) == 0);
        if (!ok) {
            SDL_SetError("Could not delete %s/%s: %s", directory, path, strerror(errno));
        }
        close(dirfd);
    }
    SDL_free(dir);
    SDL_free(rel);
    return ok;
}

static uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

size_t fd_write_by(int fd, const char *text, size_t n, uint32_t max_ms)
{
    size_t written = 0;
    uint64_t deadline = monotonic_ms() + max_ms;
    while (written < n) {
        uint64_t now = monotonic_ms();
        if (now >= deadline) {
            break;
        }
        uint64_t left = deadline - now;
        struct pollfd ready = {fd, POLLOUT, 0};
        int polled = poll(&ready, 1, (int)(left < BOUNDED_WRITE_POLL_MS ? left : BOUNDED_WRITE_POLL_MS));
        if (polled < 0 && errno != EINTR) {
            break;
        }
        if (polled <= 0) {
            continue;
        }
        if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(ready.revents & POLLOUT)) {
            // Nobody at the other end (a write would raise SIGPIPE), or no
            // descriptor at all.
            break;
        }
        // A pipe that polls writable has room for PIPE_BUF bytes: a piece
        // no larger never blocks.
        size_t piece = n - written < PIPE_BUF ? n - written : PIPE_BUF;
        ssize_t done = write(fd, text + written, piece);
        if (done < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (done <= 0) {
            break;
        }
        written += (size_t)done;
    }
    return written;
}
