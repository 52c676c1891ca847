// Screenshot writes: one janitor job per screenshot, taking turns over the
// workers that do not write the log, counted in bytes and screenshots while
// queued.
// A run of refusals is logged as its first screenshot and, every few seconds
// and at the end, a count, so a game asking every tick cannot flood the log.

#include "render/screenshot_writes.h"

#include "base/janitor.h"
#include "base/log.h"
#include "render/png_encode.h"

#include <atomic>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Characters of a path shown in a log line; a longer one is cut there.
static const int SHOWN_PATH_CHARS = 200;
static const Uint64 REFUSALS_LOGGED_EVERY_MS = 5000;

struct screenshot_job {
    char *directory;
    char *path;
    Uint8 *pixels;
    int width, height;
    size_t bytes;
    screenshot_key key;
};

static struct {
    std::atomic<size_t> pending_bytes{0};
    std::atomic<int> pending{0};
    // Main thread only: when the run of refusals being counted began (0:
    // none), and the refusals after its first, logged one.
    Uint64 refusing_since;
    int refused;
    // Main thread only: the worker the last screenshot went to.
    int next_worker;
} S;

static Uint8 clamp_colour(int32_t v)
{
    return (Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static void apply_key(Uint8 *pixels, size_t bytes, const screenshot_key &k)
{
    if (k.a == 255) {
        return;
    }
    int kr = clamp_colour(k.r), kg = clamp_colour(k.g), kb = clamp_colour(k.b);
    Uint8 ka = clamp_colour(k.a);
    for (size_t i = 0; i < bytes; i += 4) {
        Uint8 *p = pixels + i;
        if (abs(p[0] - kr) <= k.tolerance && abs(p[1] - kg) <= k.tolerance && abs(p[2] - kb) <= k.tolerance) {
            p[3] = ka;
        }
    }
}

void screenshot_writes_log_not_written(const char *path, const char *reason)
{
    size_t length = strlen(path);
    if (length > (size_t)SHOWN_PATH_CHARS) {
        log_warn("Render", "Could not write screenshot %.*s... (%zu characters): %s", SHOWN_PATH_CHARS, path, length,
                 reason);
    } else {
        log_warn("Render", "Could not write screenshot %s: %s", path, reason);
    }
}

static void free_job(screenshot_job *job)
{
    SDL_free(job->directory);
    SDL_free(job->path);
    SDL_free(job->pixels);
    SDL_free(job);
}

static void write_job(void *data)
{
    screenshot_job *job = (screenshot_job *)data;
    apply_key(job->pixels, job->bytes, job->key);
    if (!png_encode_write_file(job->directory, job->path, job->pixels, job->width, job->height)) {
        screenshot_writes_log_not_written(job->path, SDL_GetError());
    }
    S.pending_bytes.fetch_sub(job->bytes);
    S.pending.fetch_sub(1);
    free_job(job);
}

// Ends the current run of refusals in the log: how many more were refused
// after the line that began it.
static void close_refusals(void)
{
    if (S.refused > 0) {
        log_warn("Render",
                 "%d more screenshot(s) were not taken while earlier ones were still being written.", S.refused);
    }
    S.refused = 0;
    S.refusing_since = 0;
}

bool screenshot_writes_admit(const char *path, size_t bytes)
{
    int pending = S.pending.load();
    bool fits = pending == 0 || S.pending_bytes.load() + bytes <= SCREENSHOT_WRITES_PENDING_BYTES;
    Uint64 now = SDL_GetTicks64();
    // A run of refusals is one line, and a count at most every few seconds.
    if (S.refusing_since != 0 && now - S.refusing_since >= REFUSALS_LOGGED_EVERY_MS) {
        close_refusals();
    }
    if (fits) {
        return true;
    }
    if (S.refusing_since == 0) {
        S.refusing_since = now ? now : 1;
        size_t length = strlen(path);
        log_warn("Render",
                 "Screenshot %.*s%s was not taken: %d earlier screenshot(s) are still being written (the disk or "
                 "the encoder is slower than the game asks for them).",
                 SHOWN_PATH_CHARS, path, length > (size_t)SHOWN_PATH_CHARS ? "..." : "", pending);
    } else {
        S.refused++;
    }
    return false;
}

void screenshot_writes_close_log(void)
{
    close_refusals();
}

bool screenshot_writes_path_ok(const char *path, size_t length)
{
    if (memchr(path, '\0', length)) {
        screenshot_writes_log_not_written(path, "the path holds a NUL byte");
        return false;
    }
    // Checked here because the write's own message would hold the whole
    // name and be cut before its reason.
    bool too_long = length >= PATH_MAX;
    for (const char *seg = path; !too_long && *seg;) {
        const char *slash = strchr(seg, '/');
        size_t n = slash ? (size_t)(slash - seg) : strlen(seg);
        too_long = n > NAME_MAX;
        seg += n + (slash ? 1 : 0);
    }
    if (too_long) {
        screenshot_writes_log_not_written(path, strerror(ENAMETOOLONG));
        return false;
    }
    return true;
}

// Any worker but the last, which writes the log: a screenshot waiting on a
// slow disk must not hold back log lines, which a quit that runs out of
// time would otherwise lose. With one worker, that one.
static int pick_worker(void)
{
    int workers = janitor_worker_count();
    if (workers < 2) {
        return JANITOR_SHARED;
    }
    S.next_worker = S.next_worker % (workers - 1) + 1;
    return S.next_worker;
}

void screenshot_writes_queue(const char *directory, const char *path, Uint8 *pixels, int width, int height,
                             screenshot_key key)
{
    screenshot_job *job = (screenshot_job *)SDL_calloc(1, sizeof *job);
    if (job) {
        job->directory = SDL_strdup(directory);
        job->path = SDL_strdup(path);
    }
    if (!job || !job->directory || !job->path) {
        screenshot_writes_log_not_written(path, "out of memory");
        if (job) {
            job->pixels = pixels;
            free_job(job);
        } else {
            SDL_free(pixels);
        }
        return;
    }
    job->pixels = pixels;
    job->width = width;
    job->height = height;
    job->bytes = (size_t)width * (size_t)height * 4;
    job->key = key;
    S.pending_bytes.fetch_add(job->bytes);
    S.pending.fetch_add(1);
    if (!janitor_queue_job(write_job, job, pick_worker(), 0)) {
        // No janitor (stopped, or never started): written here.
        write_job(job);
    }
}

int screenshot_writes_pending(void)
{
    return S.pending.load();
}
