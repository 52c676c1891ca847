// Log queue and writer. Any thread queues: one allocation holding the entry
// and its texts, then a short hold of the re-entrant queue mutex to append.
// The writer (the last janitor worker, or the main thread in log_quit) holds
// a detached list and a separate write mutex, so loggers never wait on file
// or terminal output. Standard output is written by a thread of its own
// from a bounded buffer, so the writer never waits on a terminal or pipe
// that takes no text. The file lives in PhysicsFS's write directory; the
// `log.*` cvars come from base/cvar.h, the game id from base/metadata.h.

#include "base/log.h"

#include "base/file_helpers.h"
#include "base/janitor.h"
#include "base/metadata.h"
#include "version.h"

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
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

static const char *const ENGINE = "Engine";
static const char *const LIMITED_NOTICE = "(Too many logs entries like this, not logging it again.)";
// Lines up to this long are built on the writer's stack.
static const size_t LINE_STACK_SIZE = 1024;
// Log texts up to this long are formatted once, on the caller's stack.
static const size_t FORMAT_STACK_SIZE = 512;
// The file's lines are gathered up to this many bytes before a write.
static const size_t FILE_BUFFER_BYTES = 64 * 1024;
// Room kept in standard output's buffer for the line saying what was left out.
static const size_t STDOUT_NOTICE_ROOM = 160;

cvar_string cvar_log_filename = nullptr;
cvar_string cvar_log_level = nullptr;
cvar_string cvar_log_filter_subsystems = nullptr;
cvar_int cvar_log_stdout(1);
cvar_int cvar_log_timing(0);
cvar_int cvar_log_level_char(1);
cvar_int cvar_log_subsystem(1);
cvar_int cvar_log_stdout_color(0);

struct level_style {
    unsigned level;
    char character;
    int colour;
};

static const level_style LEVEL_STYLES[] = {
    {LOG_LEVEL_SPAM, '.', 30},  {LOG_LEVEL_DEBUG, '?', 32}, {LOG_LEVEL_INFO, '-', 37},
    {LOG_LEVEL_WARN, '#', 33},  {LOG_LEVEL_ERROR, '!', 31}, {LOG_LEVEL_UNFILTERED, '*', 36},
};

struct level_name {
    const char *name;
    unsigned level;
};

static const level_name LEVEL_NAMES[] = {
    {"spam", LOG_LEVEL_SPAM},   {"debug", LOG_LEVEL_DEBUG},           {"info", LOG_LEVEL_INFO},
    {"warn", LOG_LEVEL_WARN},   {"error", LOG_LEVEL_ERROR},           {"unfiltered", LOG_LEVEL_UNFILTERED},
    {"nothing", LOG_LEVEL_NOTHING},
};

// The log's locks, in the order they may be taken: `write_mutex` (the
// file's writer), then `mutex` (the queue: the writer logs its own
// failures) or O.mutex (standard output's ring, below), which is always
// taken last. Nobody waits for the file or for standard output while
// holding the queue's mutex.
static struct {
    // Both mutexes are made once and kept for the life of the process, so a
    // thread that logs while log_quit runs never touches a destroyed one.
    SDL_SpinLock create_guard;
    SDL_mutex *mutex;
    SDL_mutex *write_mutex;
    // With `mutex`: broadcast whenever written entries are freed.
    SDL_cond *written;
    // The entries queued or handed to the writer and not yet written, in
    // bytes: the simulation thread's hand-over waits while they pass
    // LOG_BACKLOG_BYTES, so a game that logs faster than the disk takes
    // is slowed to the disk's pace instead of growing without bound.
    std::atomic<size_t> backlog_bytes;
    // A job to write what was handed over is queued and has not started:
    // later hand-overs ride on it instead of queueing one each (a starved
    // janitor would otherwise pile up a job per hand-over).
    std::atomic<bool> job_pending;
    std::atomic<int> active;
    std::atomic<int> ready;
    std::atomic<unsigned> level;
    // Subsystems to drop (compared without case); built by log_ready before
    // `ready` is set, read under the mutex while it is set.
    char **filters;
    int filter_count;
    log_entry *head;
    log_entry *tail;
    // Lines handed to the writer and not yet taken by it, oldest first,
    // under `mutex`. The writer takes them holding `write_mutex`, so that
    // whoever writes (the janitor's job, the quit, the quit watch) takes
    // every older line first and the file stays in order.
    log_entry *handed_head;
    log_entry *handed_tail;
    // Open log file and the lines gathered for its next write, used under
    // write_mutex: each publish ends with one write of what it gathered.
    PHYSFS_File *file;
    char file_buffer[FILE_BUFFER_BYTES];
    size_t file_buffered;
    // A descriptor of the open file holding an exclusive flock while this
    // process writes it (-1 when none), so a second game of the same id
    // from the same write directory takes another name instead of
    // truncating this one's log.
    int claim_fd;
} S;

// Standard output's writer: a ring of LOG_STDOUT_BUFFER_BYTES that the
// log's writer and Ruby's own output fill and a thread of its own empties,
// in pieces of whole lines that a pipe takes in one write. Made with the
// first text for it and kept for the life of the process. Nobody waits for
// room: a line that does not fit is left out whole and counted, and the
// count is said in a line of its own once there is room again.
// O.mutex is taken last: it is held for copies only, never while taking
// another lock or writing.
static struct {
    // WRITER_NONE, then WRITER_MAKING while one thread makes it, then
    // WRITER_READY or WRITER_FAILED for good; the fields below are set
    // before it leaves WRITER_MAKING.
    std::atomic<int> state;
    SDL_mutex *mutex;
    // Signalled when text arrives, and when a write ends.
    SDL_cond *changed;
    char *ring;
    // First byte not yet written, and how many wait from there (wrapping).
    size_t head;
    size_t count;
    // Someone owns the descriptor: the thread, or an ending process that
    // writes the rest itself.
    bool writing;
    uint64_t write_started_ms;
    // Whether the last byte queued, and the last byte written, ended a line.
    bool queued_mid_line;
    bool written_mid_line;
    // Standard output refused a write for good (its reader went away).
    bool gone;
    // An ending process is about to say what was left out: the thread
    // starts no more writes.
    bool holding;
    // Lines left out since the last notice, and in all.
    unsigned long long dropped;
    unsigned long long dropped_total;
} O;

static uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

static unsigned long long lines_in(const char *text, size_t n)
{
    unsigned long long lines = 0;
    for (const char *p = text, *end = text + n; (p = (const char *)memchr(p, '\n', (size_t)(end - p))); p++) {
        lines++;
    }
    return lines > 0 || n == 0 ? lines : 1;
}

// Waits until `fd` takes text or `ms` pass (-1: no limit); false when it
// did not. A pipe that says so has room for PIPE_BUF bytes.
static bool fd_writable(int fd, int ms)
{
    struct pollfd ready = {fd, POLLOUT, 0};
    int polled = poll(&ready, 1, ms);
    return polled > 0 && (ready.revents & POLLOUT);
}

// Writes all of `text` to `fd` while it takes text at once, in pieces a
// pipe with room takes whole, until `deadline_ms`; what is left then is
// dropped. For a process that has to end whatever standard output does.
static void write_until(int fd, const char *text, size_t n, uint64_t deadline_ms)
{
    while (n > 0) {
        uint64_t now = monotonic_ms();
        if (now >= deadline_ms) {
            return;
        }
        uint64_t left = deadline_ms - now;
        if (!fd_writable(fd, (int)(left < 50 ? left : 50))) {
            continue;
        }
        size_t piece = n < PIPE_BUF ? n : PIPE_BUF;
        ssize_t done = write(fd, text, piece);
        if (done < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        text += done;
        n -= (size_t)done;
    }
}

// Copies `n` bytes in at the ring's tail; mutex held, room checked.
static void ring_append(const char *text, size_t n)
{
    size_t tail = (O.head + O.count) % LOG_STDOUT_BUFFER_BYTES;
    size_t first = LOG_STDOUT_BUFFER_BYTES - tail;
    first = first < n ? first : n;
    memcpy(O.ring + tail, text, first);
    memcpy(O.ring, text + first, n - first);
    O.count += n;
    O.queued_mid_line = text[n - 1] != '\n';
}

// Whether `line` (`n` bytes, without its line end) is a notice of lines
// left out, and how many it gives.
static bool notice_count(const char *line, size_t n, unsigned long long *count)
{
    static const char tail[] = " log line(s) left out here while standard output took no text)";
    const size_t tail_length = sizeof tail - 1;
    if (n < tail_length + 2 || line[0] != '(' || memcmp(line + n - tail_length, tail, tail_length) != 0) {
        return false;
    }
    unsigned long long value = 0;
    for (size_t i = 1; i < n - tail_length; i++) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        value = value * 10 + (unsigned long long)(line[i] - '0');
    }
    *count = value;
    return true;
}

// The lines waiting in the ring, a last one without its line end among
// them; a notice waiting there stands for the lines it counts. Mutex held.
static unsigned long long ring_lines(void)
{
    unsigned long long lines = 0;
    char line[STDOUT_NOTICE_ROOM];
    size_t length = 0;
    for (size_t i = 0; i < O.count; i++) {
        char c = O.ring[(O.head + i) % LOG_STDOUT_BUFFER_BYTES];
        if (c != '\n') {
            if (length < sizeof line) {
                line[length] = c;
            }
            length++;
            continue;
        }
        unsigned long long said = 0;
        lines += length <= sizeof line && notice_count(line, length, &said) ? said : 1;
        length = 0;
    }
    return lines + (length > 0);
}

// The next piece to write: contiguous, at most PIPE_BUF bytes, ending at a
// line end unless one line is longer than that; mutex held, count > 0.
static size_t ring_piece(void)
{
    size_t contiguous = LOG_STDOUT_BUFFER_BYTES - O.head;
    size_t n = O.count < contiguous ? O.count : contiguous;
    n = n < PIPE_BUF ? n : PIPE_BUF;
    if (n == O.count) {
        return n;
    }
    const char *start = O.ring + O.head;
    for (size_t i = n; i > 0; i--) {
        if (start[i - 1] == '\n') {
            return i;
        }
    }
    return n;
}

// Writes one piece, mutex held (released while writing). With a deadline
// (an ending process) only when the descriptor takes text before it, so
// the write cannot block; otherwise as long as it takes.
static void stdout_write_piece(uint64_t deadline_ms)
{
    size_t n = ring_piece();
    const char *text = O.ring + O.head;
    O.writing = true;
    O.write_started_ms = monotonic_ms();
    SDL_UnlockMutex(O.mutex);
    ssize_t done = 0;
    for (;;) {
        if (deadline_ms != 0) {
            uint64_t now = monotonic_ms();
            uint64_t left = now < deadline_ms ? deadline_ms - now : 0;
            if (left == 0 || !fd_writable(STDOUT_FILENO, (int)(left < 50 ? left : 50))) {
                break;
            }
        }
        done = write(STDOUT_FILENO, text, n);
        if (done >= 0 || errno == EINTR) {
            if (done >= 0) {
                break;
            }
            continue;
        }
        if (errno != EAGAIN) {
            break;
        }
        // A descriptor left non-blocking: wait for room, and count nothing
        // as written meanwhile.
        fd_writable(STDOUT_FILENO, deadline_ms != 0 ? 0 : 1000);
        if (deadline_ms != 0) {
            done = 0;
            break;
        }
    }
    bool refused = done < 0 && errno != EINTR && errno != EAGAIN;
    SDL_LockMutex(O.mutex);
    if (done > 0) {
        O.head = (O.head + (size_t)done) % LOG_STDOUT_BUFFER_BYTES;
        O.count -= (size_t)done;
        O.written_mid_line = text[done - 1] != '\n';
    }
    if (refused) {
        // Nobody will read it: what waits is left out, and so is all that
        // follows.
        O.gone = true;
        O.dropped_total += lines_in(text, n);
        O.head = 0;
        O.count = 0;
    }
    O.writing = false;
    SDL_CondBroadcast(O.changed);
}

static int stdout_writer(void *)
{
    SDL_LockMutex(O.mutex);
    for (;;) {
        // An ending process may be writing the rest itself.
        while (O.count == 0 || O.writing || O.holding) {
            SDL_CondWait(O.changed, O.mutex);
        }
        stdout_write_piece(0);
    }
    return 0;
}

// Takes `m` unless `ending_by` (a deadline, 0 for none) passes first.
static bool lock_by(SDL_mutex *m, uint64_t ending_by)
{
    if (ending_by == 0) {
        SDL_LockMutex(m);
        return true;
    }
    while (SDL_TryLockMutex(m) != 0) {
        if (monotonic_ms() >= ending_by) {
            return false;
        }
        SDL_Delay(1);
    }
    return true;
}

enum { WRITER_NONE, WRITER_MAKING, WRITER_READY, WRITER_FAILED };

// Makes the writer once; false when it cannot be had (the caller then
// writes on its own thread, as a last resort). An ending process
// (`ending_by` set) starts no thread and never waits for one being started:
// a thread's creation can hold for as long as the machine is loaded.
static bool stdout_writer_ready(uint64_t ending_by)
{
    int state = O.state.load(std::memory_order_acquire);
    if (state == WRITER_NONE && ending_by == 0 &&
        O.state.compare_exchange_strong(state, WRITER_MAKING, std::memory_order_acq_rel)) {
        O.mutex = SDL_CreateMutex();
        O.changed = SDL_CreateCond();
        O.ring = (char *)SDL_malloc(LOG_STDOUT_BUFFER_BYTES);
        SDL_Thread *thread = nullptr;
        if (O.mutex && O.changed && O.ring) {
            thread = SDL_CreateThread(stdout_writer, "log_stdout", nullptr);
        }
        if (thread) {
            SDL_DetachThread(thread);
        } else {
            SDL_DestroyCond(O.changed);
            SDL_DestroyMutex(O.mutex);
            SDL_free(O.ring);
            O.changed = nullptr;
            O.mutex = nullptr;
            O.ring = nullptr;
        }
        state = thread ? WRITER_READY : WRITER_FAILED;
        O.state.store(state, std::memory_order_release);
    }
    while (state == WRITER_MAKING && ending_by == 0) {
        SDL_Delay(1);
        state = O.state.load(std::memory_order_acquire);
    }
    return state == WRITER_READY;
}

// A write that has not returned for a while: standard output takes no text.
static bool stdout_stalled(void)
{
    return O.writing && monotonic_ms() - O.write_started_ms >= LOG_STDOUT_STALL_MS;
}

// Formats the notice for `lines` left out into `out` (STDOUT_NOTICE_ROOM
// bytes), on a line of its own; its length, or 0.
static size_t format_notice(char *out, unsigned long long lines, bool mid_line)
{
    int said = snprintf(out, STDOUT_NOTICE_ROOM, "%s(%llu log line(s) left out here while standard output took no text)\n",
                        mid_line ? "\n" : "", lines);
    return said > 0 && (size_t)said < STDOUT_NOTICE_ROOM ? (size_t)said : 0;
}

// Hands `n` bytes (whole lines from the log, or what Ruby printed) to
// standard output's writer without waiting: when they do not fit the ring
// they are left out whole and counted. An ending process (`ending_by`, its
// deadline) waits for the writer's lock no longer than that. Without the
// writer the text is written here, as far as standard output takes it at
// once.
static void stdout_put(const char *text, size_t n, uint64_t ending_by)
{
    if (n == 0) {
        return;
    }
    if (!stdout_writer_ready(ending_by)) {
        write_until(STDOUT_FILENO, text, n, ending_by != 0 ? ending_by : monotonic_ms() + 10);
        return;
    }
    if (!lock_by(O.mutex, ending_by)) {
        return;
    }
    if (O.gone || O.count + n > LOG_STDOUT_BUFFER_BYTES - STDOUT_NOTICE_ROOM) {
        unsigned long long lines = lines_in(text, n);
        O.dropped += O.gone ? 0 : lines;
        O.dropped_total += lines;
    } else {
        if (O.dropped > 0) {
            char notice[STDOUT_NOTICE_ROOM];
            size_t length = format_notice(notice, O.dropped, O.queued_mid_line);
            if (length > 0) {
                ring_append(notice, length);
            }
            O.dropped = 0;
        }
        ring_append(text, n);
        SDL_CondSignal(O.changed);
    }
    SDL_UnlockMutex(O.mutex);
}

// Waits until standard output has taken everything handed to it, it takes
// no text, or `max_ms` have passed. What the writer thread has not started
// on is written here: on a loaded machine, and beside a tick spinning on
// the same core, that thread can go unscheduled for longer than an ending
// process waits, and the last lines (the reason for a forced quit among
// them) would never be seen. What is left at the end is left out, and the
// count said in a line of its own when standard output takes it at once.
// An ending process waits for no lock longer than its time.
static void stdout_drain(uint32_t max_ms, bool ending)
{
    uint64_t deadline = monotonic_ms() + max_ms;
    if (O.state.load(std::memory_order_acquire) != WRITER_READY) {
        return;
    }
    if (!lock_by(O.mutex, ending ? deadline : 0)) {
        return;
    }
    // The last part of the time is kept for the line saying what was left
    // out, so that a reader who gets this far learns the true count.
    uint64_t pieces_until = deadline - (max_ms / 4 < 250 ? max_ms / 4 : 250);
    for (uint64_t now = monotonic_ms(); (O.count > 0 || O.writing) && now < pieces_until; now = monotonic_ms()) {
        if (stdout_stalled()) {
            break;
        }
        if (!O.writing) {
            stdout_write_piece(pieces_until);
            continue;
        }
        uint64_t left = pieces_until - now;
        SDL_CondWaitTimeout(O.changed, O.mutex, (Uint32)(left < 50 ? left : 50));
    }
    if (!O.gone && (O.count > 0 || O.dropped > 0)) {
        O.holding = true;
        for (uint64_t now = monotonic_ms(); O.writing && now < deadline && !stdout_stalled(); now = monotonic_ms()) {
            uint64_t left = deadline - now;
            SDL_CondWaitTimeout(O.changed, O.mutex, (Uint32)(left < 50 ? left : 50));
        }
        if (!O.writing) {
            // The text still waiting: its lines, and a line cut by the
            // last write, are all left out.
            unsigned long long waiting = ring_lines();
            unsigned long long left_out = O.dropped + waiting;
            O.dropped_total += waiting;
            O.head = 0;
            O.count = 0;
            O.dropped = 0;
            char notice[STDOUT_NOTICE_ROOM];
            size_t length = format_notice(notice, left_out, O.written_mid_line);
            // Written owning the descriptor, the mutex free meanwhile.
            O.writing = true;
            O.write_started_ms = monotonic_ms();
            SDL_UnlockMutex(O.mutex);
            uint64_t now = monotonic_ms();
            ssize_t done = 0;
            if (length > 0 && fd_writable(STDOUT_FILENO, now < deadline ? (int)(deadline - now) : 0)) {
                done = write(STDOUT_FILENO, notice, length);
            }
            SDL_LockMutex(O.mutex);
            O.writing = false;
            if (done > 0) {
                O.written_mid_line = notice[done - 1] != '\n';
            }
            SDL_CondBroadcast(O.changed);
        }
        O.holding = false;
    }
    SDL_UnlockMutex(O.mutex);
}

static bool make_mutexes(void)
{
    SDL_AtomicLock(&S.create_guard);
    if (!S.mutex) {
        S.mutex = SDL_CreateMutex();
    }
    if (!S.write_mutex) {
        S.write_mutex = SDL_CreateMutex();
    }
    if (!S.written) {
        S.written = SDL_CreateCond();
    }
    bool ok = S.mutex && S.write_mutex && S.written;
    SDL_AtomicUnlock(&S.create_guard);
    return ok;
}

static bool is_filtered(const char *subsystem)
{
    for (int i = 0; i < S.filter_count; i++) {
        if (SDL_strcasecmp(S.filters[i], subsystem) == 0) {
            return true;
        }
    }
    return false;
}

static void free_filters(void)
{
    for (int i = 0; i < S.filter_count; i++) {
        SDL_free(S.filters[i]);
    }
    SDL_free(S.filters);
    S.filters = nullptr;
    S.filter_count = 0;
}

// Allocates an entry with room for a message of `message_length` bytes and
// copies the subsystem in; the caller writes the message and its NUL.
static log_entry *new_entry(int level, const char *subsystem, size_t message_length)
{
    size_t sub_length = strlen(subsystem);
    log_entry *e = (log_entry *)SDL_malloc(sizeof(log_entry) + sub_length + 1 + message_length + 1);
    if (!e) {
        return nullptr;
    }
    char *sub = (char *)(e + 1);
    memcpy(sub, subsystem, sub_length + 1);
    e->level = level;
    e->ticks = 0;
    e->subsystem = sub;
    e->message = sub + sub_length + 1;
    e->next = nullptr;
    return e;
}

// The size of an entry's allocation.
static size_t entry_bytes(const log_entry *e)
{
    return (size_t)(e->message + strlen(e->message) + 1 - (const char *)e);
}

// Frees queued entries and tells a hand-over waiting for the backlog.
static void free_list(log_entry *e)
{
    size_t freed = 0;
    while (e) {
        log_entry *next = e->next;
        freed += entry_bytes(e);
        SDL_free(e);
        e = next;
    }
    if (freed == 0) {
        return;
    }
    S.backlog_bytes -= freed;
    SDL_LockMutex(S.mutex);
    SDL_CondBroadcast(S.written);
    SDL_UnlockMutex(S.mutex);
}

// Appends the entries `first` to `last` to the list at `*head`/`*tail`.
static void chain_append(log_entry **head, log_entry **tail, log_entry *first, log_entry *last)
{
    if (*tail) {
        (*tail)->next = first;
    } else {
        *head = first;
    }
    *tail = last;
}

// Detaches and returns the list at `*head`/`*tail`; mutex held.
static log_entry *chain_detach(log_entry **head, log_entry **tail)
{
    log_entry *list = *head;
    *head = nullptr;
    *tail = nullptr;
    return list;
}

// Appends a detached list to the lines handed to the writer.
static void hand_over(log_entry *list)
{
    if (!list) {
        return;
    }
    log_entry *tail = list;
    while (tail->next) {
        tail = tail->next;
    }
    SDL_LockMutex(S.mutex);
    chain_append(&S.handed_head, &S.handed_tail, list, tail);
    SDL_UnlockMutex(S.mutex);
}

// Detaches the lines handed over; write mutex held.
static log_entry *take_handed(void)
{
    SDL_LockMutex(S.mutex);
    log_entry *list = chain_detach(&S.handed_head, &S.handed_tail);
    SDL_UnlockMutex(S.mutex);
    return list;
}

// Appends `e` (or frees it when logging stopped or a filter refuses it; the
// level is checked again here in case log_ready raised it meanwhile).
static void enqueue(log_entry *e)
{
    SDL_LockMutex(S.mutex);
    bool refused = S.ready.load() && (S.level.load() > (unsigned)e->level || is_filtered(e->subsystem));
    bool keep = S.active.load() && !refused;
    if (keep) {
        e->ticks = SDL_GetTicks();
        S.backlog_bytes += entry_bytes(e);
        chain_append(&S.head, &S.tail, e, e);
    }
    SDL_UnlockMutex(S.mutex);
    if (!keep) {
        SDL_free(e);
    }
}

// The checks made before allocating: active, and once ready the level.
static bool accepts(unsigned level)
{
    if (!S.active.load()) {
        return false;
    }
    return !(S.ready.load() && S.level.load() > level);
}

// Formats straight into a new entry: one allocation per entry.
static void queue_formatted(int level, const char *subsystem, const char *fmt, va_list ap)
{
    // Unlike fwh_log_write, the level applies before log_ready too.
    if (!accepts((unsigned)level) || S.level.load() > (unsigned)level) {
        return;
    }
    if (!subsystem) {
        subsystem = "???";
    }
    if (!fmt) {
        fmt = "(null)";
    }
    // Most texts fit the stack buffer, so they are formatted only once.
    char stack[FORMAT_STACK_SIZE];
    va_list measure;
    va_copy(measure, ap);
    int n = vsnprintf(stack, sizeof stack, fmt, measure);
    va_end(measure);
    if (n < 0) {
        return;
    }
    log_entry *e = new_entry(level, subsystem, (size_t)n);
    if (!e) {
        return;
    }
    if ((size_t)n < sizeof stack) {
        memcpy((char *)e->message, stack, (size_t)n + 1);
    } else if (vsnprintf((char *)e->message, (size_t)n + 1, fmt, ap) != n) {
        SDL_free(e);
        return;
    }
    enqueue(e);
}

static void close_file(void);

// Gives up on a file that failed to take a write; write mutex held.
static void abandon_file(void)
{
    S.file_buffered = 0;
    close_file();
    log_physfs_error("Failed to write log file! Giving up on further logging to this file.");
}

// Writes out the gathered lines; write mutex held.
static void file_flush(void)
{
    size_t n = S.file_buffered;
    S.file_buffered = 0;
    if (n > 0 && S.file && PHYSFS_writeBytes(S.file, S.file_buffer, (PHYSFS_uint64)n) != (PHYSFS_sint64)n) {
        abandon_file();
    }
}

// Gathers one line for the file; write mutex held.
static void file_put(const char *line, size_t n)
{
    if (!S.file) {
        return;
    }
    if (S.file_buffered + n > FILE_BUFFER_BYTES) {
        file_flush();
    }
    if (n >= FILE_BUFFER_BYTES) {
        if (S.file && PHYSFS_writeBytes(S.file, line, (PHYSFS_uint64)n) != (PHYSFS_sint64)n) {
            abandon_file();
        }
        return;
    }
    memcpy(S.file_buffer + S.file_buffered, line, n);
    S.file_buffered += n;
}

// Closes and forgets the log file, its gathered lines written; write mutex
// held.
static void close_file(void)
{
    file_flush();
    if (S.file && PHYSFS_isInit()) {
        PHYSFS_close(S.file);
    }
    S.file = nullptr;
    S.file_buffered = 0;
    if (S.claim_fd > 0) {
        close(S.claim_fd);
    }
    S.claim_fd = -1;
}

static const level_style *style_of(unsigned level)
{
    for (const level_style &s : LEVEL_STYLES) {
        if (s.level == level) {
            return &s;
        }
    }
    return nullptr;
}

// Writes one entry to the file (when `to_file`) and hands it to standard
// output (by `ending_by`, when set: see stdout_put); write mutex held when
// `to_file`.
static void write_entry(const log_entry *e, bool to_file, uint64_t ending_by)
{
    const level_style *style = style_of((unsigned)e->level);
    char level_text[3] = "";
    if (cvar_log_level_char.load()) {
        snprintf(level_text, sizeof level_text, "%c ", style ? style->character : '?');
    }
    char timing_text[16] = "";
    if (cvar_log_timing.load()) {
        snprintf(timing_text, sizeof timing_text, "%.6u ", (unsigned)(e->ticks / 1000));
    }
    bool with_subsystem = cvar_log_subsystem.load() != 0;
    const char *open = with_subsystem ? "[" : "";
    const char *sub = with_subsystem ? e->subsystem : "";
    const char *close = with_subsystem ? "] " : "";
    bool coloured = cvar_log_stdout_color.load() && style;
    char colour_on[8] = "";
    if (coloured) {
        snprintf(colour_on, sizeof colour_on, "\x1b[%dm", style->colour);
    }
    const char *colour_off = coloured ? "\x1b[m" : "";
    size_t colour_length = strlen(colour_on);

    // The line and its newline, so each reaches the file in one write; the
    // colour codes, when asked for, go around it on standard output only.
    char stack[LINE_STACK_SIZE];
    char *buffer = stack;
    int n = snprintf(stack, sizeof stack, "%s%s%s%s%s%s%s%s\n", colour_on, level_text, timing_text, open, sub,
                     close, e->message, colour_off);
    if (n < 1) {
        return;
    }
    if ((size_t)n >= sizeof stack) {
        buffer = (char *)SDL_malloc((size_t)n + 1);
        if (!buffer) {
            return;
        }
        snprintf(buffer, (size_t)n + 1, "%s%s%s%s%s%s%s%s\n", colour_on, level_text, timing_text, open, sub, close,
                 e->message, colour_off);
    }
    const char *line = buffer + colour_length;
    size_t line_length = (size_t)n - colour_length - strlen(colour_off);
    if (coloured) {
        // The file's line ends at the message.
        buffer[colour_length + line_length - 1] = '\n';
    }

    if (to_file) {
        file_put(line, line_length);
    }
    if (cvar_log_stdout.load()) {
        if (coloured) {
            buffer[colour_length + line_length - 1] = colour_off[0];
        }
        stdout_put(buffer, (size_t)n, ending_by);
    }
    if (buffer != stack) {
        SDL_free(buffer);
    }
}

// Queues the banner lines, all unfiltered on "Engine".
static void log_banner(void)
{
    time_t now = time(nullptr);
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_r(&now, &local);
    int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    log_unfiltered(ENGINE, "Log started at %d/%d/%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, second);
    log_unfiltered(ENGINE, "Fenwhistle Playkit");
    log_unfiltered(ENGINE, "  Version: %s", FWH_VERSION);
    log_unfiltered(ENGINE, "  GIT Hash: %s", FWH_SOURCE_REVISION);
    log_unfiltered(ENGINE, "  Build Date: %s %s", __DATE__, __TIME__);
    log_unfiltered(ENGINE, "Platform: %s", SDL_GetPlatform());
    log_unfiltered(ENGINE, "%s", "");
}

static int register_log_cvars(const char *default_filename, bool production, bool terminal)
{
    return cvar_register("log.filename", CVAR_TYPE_STRING, "filename to write log data to", &cvar_log_filename,
                         default_filename) &&
           cvar_register("log.level", CVAR_TYPE_STRING,
                         "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything less "
                         "than.",
                         &cvar_log_level, production ? "info" : "debug") &&
           cvar_register("log.filter_subsystems", CVAR_TYPE_STRING,
                         "Comma-separated list of subsystems to ignore logging for", &cvar_log_filter_subsystems,
                         "") &&
           cvar_register("log.stdout", CVAR_TYPE_BOOL, "True if we should write logs to stdout", &cvar_log_stdout,
                         production ? "false" : "true") &&
           cvar_register("log.timing", CVAR_TYPE_BOOL, "True if we should include the timing in the log output",
                         &cvar_log_timing, "false") &&
           cvar_register("log.level_char", CVAR_TYPE_BOOL,
                         "True if we should include the logging level character in the log output",
                         &cvar_log_level_char, "true") &&
           cvar_register("log.subsystem", CVAR_TYPE_BOOL,
                         "True if we should include the subsystem name in the log output", &cvar_log_subsystem,
                         "true") &&
           cvar_register("log.stdout_color", CVAR_TYPE_BOOL, "True if we should colorize logs sent to stdout",
                         &cvar_log_stdout_color, terminal ? "true" : "false");
}

// Reads `log.level`; an unknown name falls back to the mode's default.
static int settle_level(bool production)
{
    char *text = cvar_string_copy(&cvar_log_level);
    if (!text) {
        return 0;
    }
    unsigned level = production ? LOG_LEVEL_INFO : LOG_LEVEL_DEBUG;
    bool known = false;
    for (const level_name &l : LEVEL_NAMES) {
        if (strcmp(text, l.name) == 0) {
            level = l.level;
            known = true;
            break;
        }
    }
    S.level.store(level);
    if (!known) {
        log_error(ENGINE, "Cvar log.level value '%s' is unknown. Defaulting to '%s'.", text,
                  production ? "info" : "debug");
    }
    SDL_free(text);
    return 1;
}

static bool add_filter(const char *name)
{
    if (is_filtered(name)) {
        return true;
    }
    char *copy = SDL_strdup(name);
    char **grown = (char **)SDL_realloc(S.filters, sizeof(char *) * (size_t)(S.filter_count + 1));
    if (!copy || !grown) {
        SDL_free(copy);
        if (grown) {
            S.filters = grown;
        }
        return false;
    }
    S.filters = grown;
    S.filters[S.filter_count++] = copy;
    return true;
}

// Splits `log.filter_subsystems` at ',' into trimmed, distinct names.
static int settle_filters(void)
{
    char *text = cvar_string_copy(&cvar_log_filter_subsystems);
    if (!text) {
        return 0;
    }
    int ok = 1;
    char *piece = text;
    while (piece && ok) {
        char *comma = strchr(piece, ',');
        if (comma) {
            *comma = '\0';
        }
        while (*piece == ' ') {
            piece++;
        }
        char *end = piece + strlen(piece);
        while (end > piece && end[-1] == ' ') {
            *--end = '\0';
        }
        if (*piece && !add_filter(piece)) {
            SDL_OutOfMemory();
            ok = 0;
        }
        piece = comma ? comma + 1 : nullptr;
    }
    SDL_free(text);
    return ok;
}

// Opens the configured log file in the write directory, or logs why not.
int log_other_game_running(void);

// `name` with "-n" before its extension (hello-SDL.log gives
// hello-SDL-2.log); n 1 is the name itself. Free with SDL_free.
static char *numbered_name(const char *name, int n)
{
    if (n == 1) {
        return SDL_strdup(name);
    }
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(name, '.');
    size_t stem = dot && dot > (slash ? slash : name) ? (size_t)(dot - name) : strlen(name);
    return sprintf_alloc("%.*s-%d%s", (int)stem, name, n, name + stem);
}

static char *log_path_of(const char *name)
{
    return strchr(name, '/') ? SDL_strdup(name) : sprintf_alloc("logs/%s", name);
}

// Takes an exclusive flock on the file `path` of the write directory;
// 1 with the descriptor in *fd when taken, 0 when another process holds
// it, -1 when it cannot tell (no write directory, no such folder, no
// locks), and *fd is then -1.
static int claim_log_path(const char *path, int *fd)
{
    *fd = -1;
    const char *dir = PHYSFS_getWriteDir();
    if (!dir || path[0] == '/') {
        return -1;
    }
    // Only a name PhysicsFS takes (nothing outside the write directory),
    // made by it without truncating what another game writes there.
    PHYSFS_File *made = PHYSFS_openAppend(path);
    if (!made) {
        return -1;
    }
    PHYSFS_close(made);
    char *real = sprintf_alloc("%s/%s", dir, path);
    if (!real) {
        return -1;
    }
    int f = open(real, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    SDL_free(real);
    if (f < 0) {
        return -1;
    }
    if (flock(f, LOCK_EX | LOCK_NB) == 0) {
        *fd = f;
        return 1;
    }
    bool held = errno == EWOULDBLOCK;
    close(f);
    return held ? 0 : -1;
}

// The log's name (as the cvar holds it) that no other running game of this
// write directory writes: the cvar's own, else the first free numbered one,
// which the cvar then holds. Sets *fd as claim_log_path does.
static char *claim_log_name(char *name, int *fd)
{
    for (int n = 1; n <= 99; n++) {
        char *candidate = numbered_name(name, n);
        char *path = candidate ? log_path_of(candidate) : nullptr;
        int claimed = path ? claim_log_path(path, fd) : -1;
        SDL_free(path);
        if (claimed != 0 || n == 99) {
            if (n > 1 && candidate) {
                log_warn(ENGINE, "* WARNING: The log file %s is in use by another game run from this folder: "
                                 "this game's log is %s.",
                         name, candidate);
                cvar_set_forced("log.filename", candidate);
            }
            SDL_free(name);
            return candidate;
        }
        SDL_free(candidate);
    }
    return name;
}

static void open_file(void)
{
    char *name = cvar_string_copy(&cvar_log_filename);
    if (!name) {
        return;
    }
    if (!*name || !PHYSFS_isInit()) {
        SDL_free(name);
        return;
    }
    // Seen by every later game of this write directory from now on.
    log_other_game_running();
    int claim_fd = -1;
    name = claim_log_name(name, &claim_fd);
    char *path = name ? log_path_of(name) : nullptr;
    SDL_free(name);
    if (!path) {
        if (claim_fd >= 0) {
            close(claim_fd);
        }
        return;
    }
    PHYSFS_File *file = nullptr;
    // PhysicsFS would quietly re-root an absolute path inside the write
    // directory; refuse it so the file is never somewhere else than asked.
    if (path[0] == '/') {
        PHYSFS_setErrorCode(PHYSFS_ERR_BAD_FILENAME);
    } else {
        file = PHYSFS_openWrite(path);
    }
    if (file) {
        SDL_LockMutex(S.write_mutex);
        close_file();
        S.file = file;
        S.claim_fd = claim_fd;
        SDL_UnlockMutex(S.write_mutex);
    } else {
        if (claim_fd >= 0) {
            close(claim_fd);
        }
        log_physfs_error("Failed to open logfile '%s'", path);
        log_error(ENGINE, "Continuing on without log file, hoping this log info is going elsewhere, too.");
    }
    SDL_free(path);
}

// Drops the backlog entries the level and the filters refuse; mutex held.
static void filter_backlog(void)
{
    unsigned level = S.level.load();
    log_entry *kept_head = nullptr;
    log_entry *kept_tail = nullptr;
    log_entry *e = S.head;
    while (e) {
        log_entry *next = e->next;
        if (level > (unsigned)e->level || is_filtered(e->subsystem)) {
            e->next = nullptr;
            free_list(e);
        } else {
            e->next = nullptr;
            chain_append(&kept_head, &kept_tail, e, e);
        }
        e = next;
    }
    S.head = kept_head;
    S.tail = kept_tail;
}

int log_init(void)
{
    if (!make_mutexes()) {
        SDL_SetError("Could not create the log mutex");
        return 0;
    }
    SDL_LockMutex(S.mutex);
    S.active.store(0);
    S.ready.store(0);
    free_list(S.head);
    S.head = nullptr;
    S.tail = nullptr;
    free_list(S.handed_head);
    S.handed_head = nullptr;
    S.handed_tail = nullptr;
    free_filters();
    S.level.store(LOG_LEVEL_DEBUG);
    S.active.store(1);
    SDL_UnlockMutex(S.mutex);
    SDL_LockMutex(S.write_mutex);
    close_file();
    SDL_UnlockMutex(S.write_mutex);
    log_banner();
    return 1;
}

int log_ready(void)
{
    char *gameid = cvar_string_copy(&cvar_game_metadata_gameid);
    char *default_filename = gameid ? sprintf_alloc("%s.log", gameid) : nullptr;
    SDL_free(gameid);
    if (!default_filename) {
        SDL_OutOfMemory();
        return 0;
    }
    bool production = cvar_game_metadata_deployment.load() != 0;
    bool terminal = isatty(STDOUT_FILENO) == 1;
    int registered = register_log_cvars(default_filename, production, terminal);
    SDL_free(default_filename);
    if (!registered) {
        return 0;
    }
    cvar_lock("log.filename");
    cvar_lock("log.level");
    cvar_lock("log.filter_subsystems");

    if (!make_mutexes()) {
        SDL_SetError("Could not create the log mutex");
        return 0;
    }
    if (!settle_level(production)) {
        return 0;
    }
    // The list is only read once `ready` is set, so it is rebuilt unlocked.
    SDL_LockMutex(S.mutex);
    S.ready.store(0);
    SDL_UnlockMutex(S.mutex);
    free_filters();
    if (!settle_filters()) {
        return 0;
    }
    open_file();

    SDL_LockMutex(S.mutex);
    S.ready.store(1);
    filter_backlog();
    SDL_UnlockMutex(S.mutex);
    return 1;
}

int log_is_ready(void)
{
    return S.ready.load();
}

int log_other_game_running(void)
{
    static int answer = -2;
    if (answer != -2) {
        return answer;
    }
    answer = -1;
    const char *dir = PHYSFS_isInit() ? PHYSFS_getWriteDir() : nullptr;
    char *logs = dir ? sprintf_alloc("%s/logs", dir) : nullptr;
    int fd = logs ? open(logs, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    SDL_free(logs);
    if (fd < 0) {
        return answer;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        answer = 0;
    } else if (errno == EWOULDBLOCK) {
        answer = 1;
    } else {
        close(fd);
        return answer;
    }
    // Shared from now on: every later game sees this one. Another game's
    // exclusive test lasts an instant, so the wait is short.
    flock(fd, LOCK_SH);
    return answer;
}

// Writes what was handed over, then `list`, then `last` (when given);
// write mutex held. `to_file` and `ending_by` as for write_entry.
static void write_in_order(log_entry *handed, log_entry *list, const log_entry *last, bool to_file, uint64_t ending_by)
{
    for (const log_entry *e = handed; e; e = e->next) {
        write_entry(e, to_file, ending_by);
    }
    for (const log_entry *e = list; e; e = e->next) {
        write_entry(e, to_file, ending_by);
    }
    if (last) {
        write_entry(last, to_file, ending_by);
    }
    if (to_file) {
        file_flush();
    }
}

// The "Logging shutting down" entry, made outside the queue so that it is
// written last whatever other threads log meanwhile; counted as queued.
static log_entry *shutdown_entry(void)
{
    static const char text[] = "Logging shutting down";
    SDL_LockMutex(S.mutex);
    bool refused = S.level.load() > (unsigned)LOG_LEVEL_UNFILTERED || is_filtered(ENGINE);
    SDL_UnlockMutex(S.mutex);
    if (refused) {
        return nullptr;
    }
    log_entry *e = new_entry(LOG_LEVEL_UNFILTERED, ENGINE, sizeof text - 1);
    if (e) {
        memcpy((char *)e->message, text, sizeof text);
        e->ticks = SDL_GetTicks();
        S.backlog_bytes += entry_bytes(e);
    }
    return e;
}

void log_quit(void)
{
    if (!S.active.load()) {
        return;
    }
    unsigned long long left_out = log_stdout_left_out();
    if (left_out > 0) {
        log_info(ENGINE, "%llu log line(s) were left out of standard output while it took no text; this file has "
                         "them all.",
                 left_out);
    }
    // Everything handed over or queued, in order; a write failure queues
    // one more entry, so a few rounds, as long as there is something.
    for (int round = 0; round < 4; round++) {
        SDL_LockMutex(S.write_mutex);
        log_entry *handed = take_handed();
        log_entry *queued = log_take_entries();
        write_in_order(handed, queued, nullptr, true, 0);
        SDL_UnlockMutex(S.write_mutex);
        bool any = handed || queued;
        free_list(handed);
        free_list(queued);
        if (!any) {
            break;
        }
    }
    SDL_LockMutex(S.mutex);
    S.active.store(0);
    S.ready.store(0);
    log_entry *late = chain_detach(&S.head, &S.tail);
    SDL_UnlockMutex(S.mutex);
    log_entry *last = shutdown_entry();
    SDL_LockMutex(S.write_mutex);
    log_entry *handed = take_handed();
    write_in_order(handed, late, last, true, 0);
    SDL_UnlockMutex(S.write_mutex);
    free_list(handed);
    free_list(late);
    free_list(last);

    SDL_LockMutex(S.write_mutex);
    close_file();
    SDL_UnlockMutex(S.write_mutex);
    stdout_drain(LOG_STDOUT_QUIT_WAIT_MS, false);
    SDL_LockMutex(S.mutex);
    free_filters();
    S.level.store(LOG_LEVEL_DEBUG);
    SDL_UnlockMutex(S.mutex);
}

// A failure before start-up chose the write directory (a game folder that
// does not exist, store keys in the metadata) would leave no log at all,
// while an earlier run's log of the same name stayed to mislead: the
// installation directory, where a development run's logs go, takes the
// log instead. When that cannot be had either, the reason is logged (on
// standard output) with the directory tried.
static void settle_failure_write_directory(void)
{
    if (!PHYSFS_isInit() || PHYSFS_getWriteDir()) {
        return;
    }
    char *base = SDL_GetBasePath();
    if (!base) {
        log_error(ENGINE, "No log file is written: the installation directory is unknown (%s).", SDL_GetError());
        return;
    }
    if (PHYSFS_setWriteDir(base)) {
        PHYSFS_mkdir("logs");
    } else {
        log_physfs_error("No log file is written: the installation directory %s cannot take it", base);
    }
    SDL_free(base);
}

void log_emergency_quit(void)
{
    if (!S.active.load()) {
        return;
    }
    if (!S.ready.load()) {
        settle_failure_write_directory();
        log_ready();
    }
    log_quit();
}

#define LOG_LEVEL_FUNCTION(name, level)                      \
    void name(const char *subsystem, const char *fmt, ...)   \
    {                                                        \
        va_list ap;                                          \
        va_start(ap, fmt);                                   \
        queue_formatted(level, subsystem, fmt, ap);          \
        va_end(ap);                                          \
    }

LOG_LEVEL_FUNCTION(log_spam, LOG_LEVEL_SPAM)
LOG_LEVEL_FUNCTION(log_debug, LOG_LEVEL_DEBUG)
LOG_LEVEL_FUNCTION(log_info, LOG_LEVEL_INFO)
LOG_LEVEL_FUNCTION(log_warn, LOG_LEVEL_WARN)
LOG_LEVEL_FUNCTION(log_error, LOG_LEVEL_ERROR)
LOG_LEVEL_FUNCTION(log_unfiltered, LOG_LEVEL_UNFILTERED)

void log_limited(int *counter, const char *subsystem, int level, const char *fmt, ...)
{
    if (!counter || !S.active.load()) {
        return;
    }
    SDL_LockMutex(S.mutex);
    if (*counter >= LOG_LIMITED_MAX) {
        SDL_UnlockMutex(S.mutex);
        return;
    }
    bool last = ++*counter == LOG_LIMITED_MAX;
    if (!last) {
        SDL_UnlockMutex(S.mutex);
    }
    va_list ap;
    va_start(ap, fmt);
    queue_formatted(level, subsystem, fmt, ap);
    va_end(ap);
    if (last) {
        // Still holding the mutex, so nothing else lands between the two.
        if (S.level.load() <= (unsigned)level) {
            fwh_log_write(subsystem, level, LIMITED_NOTICE);
        }
        SDL_UnlockMutex(S.mutex);
    }
}

void fwh_log_write(const char *subsystem, int level, const char *message)
{
    if (!accepts((unsigned)level)) {
        return;
    }
    if (!subsystem) {
        subsystem = "???";
    }
    if (!message) {
        message = "(null)";
    }
    size_t length = strlen(message);
    log_entry *e = new_entry(level, subsystem, length);
    if (!e) {
        return;
    }
    memcpy((char *)e->message, message, length + 1);
    enqueue(e);
}

void log_physfs_error(const char *fmt, ...)
{
    const char *detail = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    if (!detail) {
        detail = "no error";
    }
    va_list ap;
    va_start(ap, fmt);
    va_list measure;
    va_copy(measure, ap);
    int n = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    char *text = n < 0 ? nullptr : (char *)SDL_malloc((size_t)n + 1);
    if (text && vsnprintf(text, (size_t)n + 1, fmt, ap) == n) {
        log_error(ENGINE, "%s (%s)", text, detail);
    }
    va_end(ap);
    SDL_free(text);
}

log_entry *log_take_entries(void)
{
    if (!make_mutexes()) {
        return nullptr;
    }
    SDL_LockMutex(S.mutex);
    log_entry *list = chain_detach(&S.head, &S.tail);
    SDL_UnlockMutex(S.mutex);
    return list;
}

void log_publish(log_entry *list)
{
    if (!list || !make_mutexes()) {
        return;
    }
    SDL_LockMutex(S.write_mutex);
    log_entry *handed = take_handed();
    write_in_order(handed, list, nullptr, true, 0);
    SDL_UnlockMutex(S.write_mutex);
    free_list(handed);
}

bool log_write_out_for_exit(uint32_t max_ms)
{
    if (!make_mutexes()) {
        return false;
    }
    uint64_t file_deadline = monotonic_ms() + max_ms;
    log_entry *list = log_take_entries();
    log_entry *last = shutdown_entry();
    // The writer may be a worker in the middle of a slow write: the file
    // gets these lines only if it is free soon.
    bool have_file = SDL_TryLockMutex(S.write_mutex) == 0;
    while (!have_file && monotonic_ms() < file_deadline) {
        SDL_Delay(5);
        have_file = SDL_TryLockMutex(S.write_mutex) == 0;
    }
    // Standard output has a time of its own: a file that was free only at
    // the last moment must not leave the terminal without the reason.
    uint64_t stdout_deadline = monotonic_ms() + max_ms;
    // With the file, the older lines still waiting for it go first, and
    // the file is closed after the last line: nothing written later lands
    // after it.
    log_entry *handed = have_file ? take_handed() : nullptr;
    write_in_order(handed, list, last, have_file, stdout_deadline);
    if (have_file) {
        close_file();
        SDL_UnlockMutex(S.write_mutex);
    }
    free_list(handed);
    free_list(list);
    free_list(last);
    uint64_t now = monotonic_ms();
    stdout_drain(now < stdout_deadline ? (uint32_t)(stdout_deadline - now) : 0, true);
    return have_file;
}

void log_free_entries(log_entry *list)
{
    free_list(list);
}

void log_publish_job(void *list)
{
    log_entry *entries = (log_entry *)list;
    log_publish(entries);
    free_list(entries);
}

// Holds the hand-over while more than LOG_BACKLOG_BYTES wait for the file:
// the writer is behind the disk, and the lines would otherwise pile up.
static void wait_for_backlog(void)
{
    if (S.backlog_bytes.load() <= LOG_BACKLOG_BYTES) {
        return;
    }
    SDL_LockMutex(S.mutex);
    while (S.backlog_bytes.load() > LOG_BACKLOG_BYTES) {
        SDL_CondWaitTimeout(S.written, S.mutex, 100);
    }
    SDL_UnlockMutex(S.mutex);
}

// Janitor job: writes every line handed over so far, in order.
static void publish_handed_job(void *)
{
    // Cleared before taking the lines: a hand-over after this queues a job
    // of its own.
    S.job_pending.store(false);
    SDL_LockMutex(S.write_mutex);
    log_entry *handed = take_handed();
    write_in_order(handed, nullptr, nullptr, true, 0);
    SDL_UnlockMutex(S.write_mutex);
    free_list(handed);
}

bool log_hand_over(log_entry *list, int *failure_counter)
{
    if (!list || !make_mutexes()) {
        return false;
    }
    hand_over(list);
    if (S.job_pending.exchange(true)) {
        return true;
    }
    if (janitor_queue_job(publish_handed_job, nullptr, JANITOR_LAST_WORKER, 0)) {
        return true;
    }
    S.job_pending.store(false);
    log_limited(failure_counter, ENGINE, LOG_LEVEL_ERROR,
                "Failed to start janitor job to publish logs, have to do it immediately on the simulation thread...");
    publish_handed_job(nullptr);
    return false;
}

void log_publish_in_background(log_entry *list, int *failure_counter)
{
    if (log_hand_over(list, failure_counter)) {
        wait_for_backlog();
    }
}

void log_stdout_write(const char *text, size_t n)
{
    if (text) {
        stdout_put(text, n, 0);
    }
}

unsigned long long log_stdout_left_out(void)
{
    if (!stdout_writer_ready(monotonic_ms() + 10)) {
        return 0;
    }
    SDL_LockMutex(O.mutex);
    unsigned long long n = O.dropped_total;
    SDL_UnlockMutex(O.mutex);
    return n;
}
