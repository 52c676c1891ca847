// Quit watch: one thread asleep on a POSIX semaphore (sem_post is safe in a
// signal handler) until the first quit request, then until its deadline on
// the monotonic clock. Times are monotonic nanoseconds in lock-free atomics,
// written by the signal handler, the simulation thread and the main thread.
// Ending the process from here is safe against the normal shutdown because
// quit_watch_stop, which precedes the log's own shutdown, waits for this
// thread: if the deadline has passed, the process ends inside that wait.
// Between the deadline and _exit nothing waits on the log's outputs for
// more than a moment (log_write_out_for_exit), so a standard output nobody
// reads cannot hold the process. The quit signals stay ours, ignored once
// the watch stops, until the process ends.

#include "host/quit_watch.h"

#include "base/file_helpers.h"
#include "base/host_state.h"
#include "base/log.h"
#include "render/screenshot_writes.h"

#include <SDL.h>

#include <atomic>

#include <errno.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const int64_t NS_PER_SECOND = 1000000000;
static const int DEFAULT_TIMEOUT_SECONDS = 3;
// The longest timeout taken: a year.
static const long MAX_TIMEOUT_SECONDS = 86400L * 365;
// How long the last words may take to reach each of the log's outputs (the
// file, then standard output), and standard error when the file missed them.
static const uint32_t LAST_WORDS_MS = 1500;
static const uint32_t STDERR_WORDS_MS = 500;

// The signals that ask for a quit. SDL turns the first two into its quit
// event; a hangup (the terminal closed) is passed on to SDL as SIGTERM.
enum { SIGNAL_INT, SIGNAL_TERM, SIGNAL_HUP, SIGNAL_COUNT };
static const int QUIT_SIGNALS[SIGNAL_COUNT] = {SIGINT, SIGTERM, SIGHUP};

// What parse_timeout made of a text.
enum timeout_verdict { TIMEOUT_TAKEN, TIMEOUT_NOT_A_NUMBER, TIMEOUT_ABOVE_LIMIT };

struct taken_signal {
    // Ours is installed (until the watch stops: then SIG_IGN).
    bool took;
    // SDL's handler, called after ours (none for a signal SDL leaves alone).
    bool has_sdl;
    struct sigaction sdl;
    struct sigaction ours;
};

static struct {
    const cvar_string *timeout;
    // The seconds in use, and the text they were read from (to report a
    // changed bad text once).
    int seconds;
    char *seconds_text;
    // When the first quit request came; 0 for none.
    std::atomic<int64_t> requested_at{0};
    // When the game's shutdown hook returned; 0 until then.
    std::atomic<int64_t> hook_returned_at{0};
    // When the running tick began; 0 between ticks.
    std::atomic<int64_t> tick_began_at{0};
    std::atomic<int> stage{QUIT_STAGE_RUNNING};
    std::atomic<const char *> step{nullptr};
    std::atomic<bool> stopping{false};
    // Quit signals that came after the quit had been requested.
    std::atomic<int> repeated_signals{0};
    // Set when the watch stops: from then on a quit signal does nothing.
    // A handler counts itself in `in_handler` before it reads `closed`, so
    // quit_watch_stop, which sets `closed` and then waits for no handler
    // to be running, never has one reinstall itself after it.
    std::atomic<bool> closed{false};
    std::atomic<int> in_handler{0};
    // For log_hand_over, when this thread hands the log to its writer.
    int publish_failures;
    sem_t wake;
    SDL_Thread *thread;
    taken_signal signals[SIGNAL_COUNT];
} W;

static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler writes the request time");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler counts itself");

static int64_t monotonic_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * NS_PER_SECOND + ts.tv_nsec;
}

// Async-signal-safe: an atomic exchange and sem_post.
static void note_request(void)
{
    int64_t none = 0;
    W.requested_at.compare_exchange_strong(none, monotonic_now());
    sem_post(&W.wake);
}

static void on_quit_signal(int sig);

// Ours goes in front of SDL's handler for SIGINT and SIGTERM, and in place
// of the default for SIGHUP; a signal that is ignored (a run under nohup),
// or that someone else handles, stays so.
static void take_signal(int index)
{
    int sig = QUIT_SIGNALS[index];
    taken_signal *t = &W.signals[index];
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) ||
        now.sa_handler == SIG_IGN || now.sa_handler == on_quit_signal) {
        return;
    }
    bool sdl = now.sa_handler != SIG_DFL;
    if (sig == SIGHUP ? sdl : !sdl) {
        return;
    }
    struct sigaction ours = now;
    ours.sa_handler = on_quit_signal;
    // Calls that a signal interrupts go on; the quit signals wait for each
    // other's handler.
    ours.sa_flags |= SA_RESTART;
    for (int other : QUIT_SIGNALS) {
        sigaddset(&ours.sa_mask, other);
    }
    if (sigaction(sig, &ours, nullptr) == 0) {
        t->sdl = now;
        t->has_sdl = sdl;
        t->ours = ours;
        t->took = true;
    }
}

static void on_quit_signal(int sig)
{
    int saved = errno;
    W.in_handler.fetch_add(1);
    if (!W.closed.load()) {
        if (W.requested_at.load() != 0) {
            W.repeated_signals.fetch_add(1);
        }
        note_request();
        int passed = sig == SIGHUP ? SIGTERM : sig;
        taken_signal *t = &W.signals[passed == SIGINT ? SIGNAL_INT : SIGNAL_TERM];
        if (t->took && t->has_sdl) {
            t->sdl.sa_handler(passed);
            // SDL's handler installs itself again: take the signal back.
            sigaction(passed, &t->ours, nullptr);
        }
    }
    W.in_handler.fetch_sub(1);
    errno = saved;
}

// After the watch, a quit signal could only end the process in place of
// the quit under way (SDL puts the defaults back as it shuts down, unless
// a handler of its own is no longer there): they are ignored from here to
// the end.
static void ignore_quit_signals(void)
{
    W.closed.store(true);
    while (W.in_handler.load() != 0) {
        sched_yield();
    }
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        if (W.signals[i].took) {
            sigaction(QUIT_SIGNALS[i], &ignore, nullptr);
        }
    }
}

// The log line for what holds the quit `timeout` seconds after its request
// (or after the hook returned); false when what holds it is the engine's
// own shutdown, which leaves the game's status as it was. A tick holds it
// when it has run for at least half the time the quit has waited: the one
// that began before the request, and the one that began after it to carry
// the request to the game (a signal's), but not a short tick that happens
// to run at the deadline while the quit is held elsewhere.
static bool describe_hold(char *text, size_t size, int timeout)
{
    int64_t now = monotonic_now();
    int stage = W.stage.load();
    int64_t began = W.tick_began_at.load();
    int64_t requested = W.requested_at.load();
    const char *step = W.step.load();
    int screenshots = screenshot_writes_pending();
    const char *since = W.hook_returned_at.load() != 0 ? "the game's shutdown(args) returned" : "the request to quit";
    bool tick_holds = began != 0 && now - began >= (now - requested) / 2;
    if (stage == QUIT_STAGE_SHUTDOWN_HOOK) {
        snprintf(text, size,
                 "The game's shutdown(args) has not returned %d second(s) after the request to quit: ending the "
                 "process.",
                 timeout);
    } else if (stage == QUIT_STAGE_RUNNING && tick_holds) {
        snprintf(text, size,
                 "The game's tick has not returned %d second(s) after the request to quit: ending the process.",
                 timeout);
    } else if (stage == QUIT_STAGE_RENDER_BACKLOG || screenshots > 0) {
        snprintf(text, size,
                 "The render backlog has not cleared %d second(s) after %s (%d screenshot(s) still being written): "
                 "ending the process.",
                 timeout, since, screenshots);
    } else if (stage == QUIT_STAGE_RUNNING) {
        // Between ticks, or a short one: nothing of the game's holds it.
        snprintf(text, size,
                 "The quit has not reached the game's shutdown(args) %d second(s) after the request to quit: "
                 "ending the process.",
                 timeout);
    } else {
        snprintf(text, size,
                 "The shutdown has not finished %d second(s) after %s (%s was still running): ending the process "
                 "with the game's status.",
                 timeout, since, step ? step : "a step");
        return false;
    }
    return true;
}

// Standard error, as far as it takes the line in time (a pipe nobody
// reads must not hold the end either).
static void say_on_stderr(const char *text)
{
    char line[300];
    int n = snprintf(line, sizeof line, "%s\n", text);
    if (n > 0) {
        fd_write_by(STDERR_FILENO, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1, STDERR_WORDS_MS);
    }
}

[[noreturn]] static void end_process(int timeout)
{
    char text[256];
    bool failed = describe_hold(text, sizeof text, timeout);
    if (failed) {
        log_error("Engine", "%s", text);
    } else {
        log_warn("Engine", "%s", text);
    }
    // A log file whose writer is still behind a backlog misses the reason:
    // standard error gets it then.
    if (!log_write_out_for_exit(LAST_WORDS_MS)) {
        say_on_stderr(text);
    }
    _exit(failed ? 1 : SDL_AtomicGet(&host.exit_status));
}

// Seconds for a timeout text in `seconds`: a whole number from 1 to a
// year, or -1 (blanks around it allowed).
static timeout_verdict parse_timeout(const char *text, int *seconds)
{
    if (!text) {
        return TIMEOUT_NOT_A_NUMBER;
    }
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text) {
        return TIMEOUT_NOT_A_NUMBER;
    }
    bool overflowed = errno == ERANGE;
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    if (*end != '\0' || value == 0 || value < -1) {
        return TIMEOUT_NOT_A_NUMBER;
    }
    if (overflowed || value > MAX_TIMEOUT_SECONDS) {
        return TIMEOUT_ABOVE_LIMIT;
    }
    *seconds = (int)value;
    return TIMEOUT_TAKEN;
}

// Reads the cvar's text into W.seconds; a bad text is logged (once per
// text) and the seconds in use stay.
static void read_timeout(void)
{
    char *text = W.timeout ? cvar_string_copy(W.timeout) : nullptr;
    if (!text) {
        return;
    }
    if (W.seconds_text && strcmp(text, W.seconds_text) == 0) {
        SDL_free(text);
        return;
    }
    switch (parse_timeout(text, &W.seconds)) {
    case TIMEOUT_TAKEN:
        break;
    case TIMEOUT_ABOVE_LIMIT:
        log_error("Engine",
                  "Cvar engine.quit_timeout value '%s' is above the limit of %ld seconds (a year; -1 for no limit). "
                  "Keeping %d.",
                  text, MAX_TIMEOUT_SECONDS, W.seconds);
        break;
    case TIMEOUT_NOT_A_NUMBER:
        log_error("Engine",
                  "Cvar engine.quit_timeout value '%s' is not a whole number of seconds above 0 (or -1 for no "
                  "limit). Keeping %d.",
                  text, W.seconds);
        break;
    }
    SDL_free(W.seconds_text);
    W.seconds_text = text;
}

static void wait_on_wake(const int64_t *deadline)
{
    if (!deadline) {
        while (sem_wait(&W.wake) != 0 && errno == EINTR) {
        }
        return;
    }
    struct timespec ts = {(time_t)(*deadline / NS_PER_SECOND), (long)(*deadline % NS_PER_SECOND)};
    while (sem_clockwait(&W.wake, CLOCK_MONOTONIC, &ts) != 0 && errno == EINTR) {
    }
}

// A quit with no limit: a signal that comes after the request does
// nothing, which is said once, at the first such signal. While the game
// holds the quit nothing else writes the log out, so the line is sent on
// to the log's writer at once.
static void wait_with_no_limit(void)
{
    bool told = false;
    while (!W.stopping.load()) {
        if (!told && W.repeated_signals.load() > 0) {
            told = true;
            log_warn("Engine", "Cvar engine.quit_timeout is -1, so the quit waits for the game with no limit: further "
                               "SIGTERM, SIGINT and SIGHUP do nothing (SIGKILL ends the process at once).");
            if (W.hook_returned_at.load() == 0) {
                log_hand_over(log_take_entries(), &W.publish_failures);
            }
        }
        wait_on_wake(nullptr);
    }
}

static int watch_thread(void *)
{
    while (!W.stopping.load() && W.requested_at.load() == 0) {
        wait_on_wake(nullptr);
    }
    if (W.stopping.load()) {
        return 0;
    }
    read_timeout();
    int timeout = W.seconds;
    if (timeout < 0) {
        wait_with_no_limit();
        return 0;
    }
    while (!W.stopping.load()) {
        // The engine's own steps are timed from the hook's return.
        int64_t hook_returned = W.hook_returned_at.load();
        int64_t from = hook_returned != 0 ? hook_returned : W.requested_at.load();
        int64_t deadline = from + (int64_t)timeout * NS_PER_SECOND;
        if (monotonic_now() >= deadline) {
            end_process(timeout);
        }
        wait_on_wake(&deadline);
    }
    return 0;
}

bool quit_watch_start(const cvar_string *timeout, const char *default_text)
{
    W.timeout = timeout;
    int fallback = DEFAULT_TIMEOUT_SECONDS;
    W.seconds = parse_timeout(default_text, &fallback) == TIMEOUT_TAKEN ? fallback : DEFAULT_TIMEOUT_SECONDS;
    SDL_free(W.seconds_text);
    W.seconds_text = nullptr;
    read_timeout();
    W.requested_at.store(0);
    W.hook_returned_at.store(0);
    W.tick_began_at.store(0);
    W.stage.store(QUIT_STAGE_RUNNING);
    W.step.store(nullptr);
    W.stopping.store(false);
    W.repeated_signals.store(0);
    W.closed.store(false);
    W.publish_failures = 0;
    if (sem_init(&W.wake, 0, 0) != 0) {
        SDL_SetError("Could not make the quit watch's semaphore");
        return false;
    }
    W.thread = SDL_CreateThread(watch_thread, "quit_watch", nullptr);
    if (!W.thread) {
        sem_destroy(&W.wake);
        return false;
    }
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        W.signals[i].took = false;
        take_signal(i);
    }
    return true;
}

void quit_watch_stop(void)
{
    if (!W.thread) {
        return;
    }
    ignore_quit_signals();
    W.stopping.store(true);
    sem_post(&W.wake);
    SDL_WaitThread(W.thread, nullptr);
    W.thread = nullptr;
    sem_destroy(&W.wake);
    SDL_free(W.seconds_text);
    W.seconds_text = nullptr;
}

void quit_watch_request(void)
{
    if (W.thread) {
        note_request();
    }
}

bool quit_watch_requested(void)
{
    return W.requested_at.load() != 0;
}

void quit_watch_stage(quit_stage stage, const char *step)
{
    W.step.store(step);
    int was = W.stage.exchange(stage);
    if (was == QUIT_STAGE_SHUTDOWN_HOOK && stage != QUIT_STAGE_SHUTDOWN_HOOK && W.hook_returned_at.load() == 0) {
        W.hook_returned_at.store(monotonic_now());
        if (W.thread) {
            sem_post(&W.wake);
        }
    }
}

void quit_watch_tick_began(void)
{
    W.tick_began_at.store(monotonic_now());
}

void quit_watch_tick_ended(void)
{
    W.tick_began_at.store(0);
}
