// Logging: every part of the engine, native extensions and the Ruby runtime
// log through one queue. A log call formats its text at once and appends an
// entry under the log's mutex; nothing is written on the calling thread. Once
// per tick the simulation thread takes the queue and hands it to the last
// janitor worker, which writes it to the log file in the virtual file
// system's write directory and passes it to standard output's own writer
// thread. Standard output holds nobody: while it takes no text (a paused
// pager, a parent that stopped reading) what does not fit its buffer is
// left out there, whole lines, and counted, while the file still gets every
// line. The file waits for nobody either, but the disk: while more than
// LOG_BACKLOG_BYTES of lines wait for it, the simulation thread's hand-over
// waits too, so memory stays bounded however fast a game logs. Any thread
// may log.
#pragma once

#include "base/cvar.h"

#include <stddef.h>
#include <stdint.h>

// Levels, compared unsigned; `LOG_LEVEL_NOTHING` only filters (not even
// unfiltered entries pass it).
enum log_level {
    LOG_LEVEL_SPAM = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_UNFILTERED = 2147483646,
    LOG_LEVEL_NOTHING = 2147483647,
};

// One queued entry: a single allocation holding this head, then the
// subsystem text and the message, both NUL-terminated, which the two
// pointers point into. `ticks` is SDL's millisecond clock when queued.
struct log_entry {
    int32_t level;
    uint32_t ticks;
    const char *subsystem;
    const char *message;
    log_entry *next;
};
static_assert(sizeof(log_entry) == 32, "an entry's head is 32 bytes");

// Storage of the `log.*` cvars (registered by log_ready). Strings: read with
// cvar_string_copy. Bools: read with `.load()`; the writer reads them at each
// write, so changes take effect at once.
extern cvar_string cvar_log_filename;
extern cvar_string cvar_log_level;
extern cvar_string cvar_log_filter_subsystems;
extern cvar_int cvar_log_stdout;
extern cvar_int cvar_log_timing;
extern cvar_int cvar_log_level_char;
extern cvar_int cvar_log_subsystem;
extern cvar_int cvar_log_stdout_color;

// Number of calls of one log_limited counter that log.
enum { LOG_LIMITED_MAX = 30 };

// Lifecycle
// Resets the state (dropping anything still queued), makes the mutex, starts
// accepting entries at level debug and queues the banner (start time, engine
// name, version, source revision, build date, platform). Returns 1, or 0 with
// SDL's error text when the mutex cannot be made.
int log_init(void);
// Registers the eight `log.*` cvars (locking filename, level and subsystem
// filter), settles the level and the subsystem filter, opens the log file
// ("logs/<name>", or the name itself when it holds a '/') in PhysicsFS's
// write directory and drops the queued entries the filters refuse. A file
// that cannot be opened is logged and logging goes on without one. Returns
// 1, or 0 with SDL's error text when a cvar cannot be registered or memory
// runs out.
int log_ready(void);
// 1 once log_ready has run (until log_quit), else 0.
int log_is_ready(void);
// Whether another running engine shares this write directory's logs/
// folder: 1 when one does, 0 when none, -1 when it cannot tell. The first
// call takes a shared flock on the folder that this process keeps, so
// later games see this one; answers are the first call's after that.
int log_other_game_running(void);
// Writes out every entry handed over or queued, stops accepting entries,
// writes "Logging shutting down" last and closes the log file; waits a moment at most for standard
// output to take what is left (LOG_STDOUT_QUIT_WAIT_MS). Call it after the
// janitor stopped so no job is still writing. Does nothing when logging is
// not active.
void log_quit(void);
// Fatal paths: writes out everything still pending before the process ends,
// running log_ready first when it has not run (so the file is opened; when
// PhysicsFS is up without a write directory, the installation directory
// becomes it, with its "logs" folder), then log_quit. Does nothing when
// logging is not active.
void log_emergency_quit(void);

// For a thread about to end the process while others may be writing (the
// quit watch): when the file's writer is free within `max_ms`, writes the
// lines handed to it, the queued entries and "Logging shutting down" last
// to the file, and closes it; to standard output as far as it takes them
// within `max_ms` more (writing them itself when its writer thread has
// not); never waits longer. Logging stays active, on standard output. False
// when the file's writer stayed busy and the entries missed the file.
bool log_write_out_for_exit(uint32_t max_ms);

// Standard output's buffer; how long a write may stay unfinished before
// standard output counts as taking no text; how long the quit waits for it
// to take what is left. And the most the log holds for the file before the
// hand-over waits for the disk.
enum {
    LOG_STDOUT_BUFFER_BYTES = 1 << 20,
    LOG_STDOUT_STALL_MS = 2000,
    LOG_STDOUT_QUIT_WAIT_MS = 1000,
    LOG_BACKLOG_BYTES = 4 << 20,
};

// Hands `n` bytes of the game's own output (Ruby's print, $stdout.write) to
// standard output's writer, in order with the log's lines there, and never
// waits: text that does not fit its buffer is left out whole and counted.
// Not written to the log file.
void log_stdout_write(const char *text, size_t n);
// Lines left out of standard output since the process started.
unsigned long long log_stdout_left_out(void);

// Formatting and queueing
// Each formats its text at once and queues it at its level on `subsystem`
// (nullptr becomes "???"); skipped when the current level is above theirs.
// A text that cannot be formatted, or no memory, drops the entry silently.
void log_spam(const char *subsystem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_debug(const char *subsystem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_info(const char *subsystem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_warn(const char *subsystem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_error(const char *subsystem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void log_unfiltered(const char *subsystem, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Queues at `level` through the caller's `counter` (start it at 0, one per
// call site): only the first LOG_LIMITED_MAX calls log, the last of them
// followed at once (nothing from another thread between) by "(Too many logs
// entries like this, not logging it again.)". The counter is updated under
// the log's mutex.
void log_limited(int *counter, const char *subsystem, int level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Queues an already formatted `message` (nullptr becomes "(null)") at
// `level`; for native extensions and FFI::Misc#log.
void fwh_log_write(const char *subsystem, int level, const char *message);
// Queues an error on "Engine": the formatted text, a blank and PhysicsFS's
// last error text in parentheses.
void log_physfs_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Hand-over and writing
// Detaches and returns the whole queue, oldest first (nullptr when empty);
// the caller owns it and frees it with log_free_entries.
log_entry *log_take_entries(void);
// Writes the lines already handed over, then a detached list, to standard
// output and the log file, in order, as the `log.*` cvars say; does not
// free the list. One writer at a time.
void log_publish(log_entry *list);
// Janitor job: log_publish of `list` (a log_entry *), then log_free_entries.
void log_publish_job(void *list);
// Frees a detached list; accepts nullptr.
void log_free_entries(log_entry *list);
// Hands `list` to the writer (it owns it from then on) and queues a job on
// the last janitor worker that writes everything handed over; when the job
// cannot be queued, logs that (limited through `failure_counter`) and
// writes it on the calling thread. Then, while more than LOG_BACKLOG_BYTES
// of lines wait for the file, waits for the writer: for the simulation
// thread's hand-over only.
void log_publish_in_background(log_entry *list, int *failure_counter);
// log_publish_in_background without the wait, for threads that must not be
// held by the disk (the quit watch); true when the job was queued.
bool log_hand_over(log_entry *list, int *failure_counter);
