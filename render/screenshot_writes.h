// Screenshot writes: the pixels a screenshot command read from the renderer
// are colour-keyed, encoded as PNG and written on the janitor's workers, so
// the render thread never waits on an encoder or on the disk. What is still
// to be written is held within a budget: past it a screenshot is not taken
// and the log says so. Failures are logged with the file and the reason.
// Queueing on the main thread; the counts from any thread.
#pragma once

#include <SDL.h>

#include <stddef.h>
#include <stdint.h>

// Bytes of pixels that may wait to be written; one screenshot is always
// taken when none waits, however large.
static const size_t SCREENSHOT_WRITES_PENDING_BYTES = 64u * 1024 * 1024;

// The colour key of a screenshot command: pixels whose red, green and blue
// each lie within +/- tolerance of (r, g, b) get alpha a; none when a is 255.
struct screenshot_key {
    int32_t tolerance;
    int32_t r, g, b, a;
};

// Checks
// Whether a screenshot of `bytes` bytes of pixels fits the budget now; when
// it does not, the refusal is logged (the first of a run, then a count every few seconds) and false
// returned. `path` names the file in the log. Main thread.
bool screenshot_writes_admit(const char *path, size_t bytes);
// Whether `path` (`length` bytes) can name a screenshot file; false after
// logging the reason. Cheap checks only: the write reports the rest.
bool screenshot_writes_path_ok(const char *path, size_t length);

// Writes
// Writes `pixels` (width x height RGBA, SDL_malloc'd, taken over) keyed by
// `key` as PNG `path` below `directory` (both copied): on a janitor worker,
// or here when the janitor takes no jobs. Call after screenshot_writes_admit.
void screenshot_writes_queue(const char *directory, const char *path, Uint8 *pixels, int width, int height,
                             screenshot_key key);

// Logs that screenshot `path` was not written, and why (`reason`); a long
// path is cut, with its length. Any thread.
void screenshot_writes_log_not_written(const char *path, const char *reason);
// Logs the count of a run of refusals not yet logged (at shutdown).
void screenshot_writes_close_log(void);

// Queries
// Screenshots queued and not yet written.
int screenshot_writes_pending(void);
