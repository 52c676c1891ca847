// Quit watch: one thread asleep on a POSIX semaphore (sem_post is safe in a
// signal handler) until the first quit request, then until its deadline on
// the monotonic clock. Times are monotonic nanoseconds in lock-free atomics,
// written by the signal handler, the simulation thread and the main thread.
// Ending the process from here is safe against the normal shutdown because
// quit_watch_stop, which precedes the log's own shutdown, waits for this
// thread: if the deadline has passed, the process ends inside that wait.
// Between the deadline and _exit nothing waits on the log's outputs for
// more than a moment (log_write_out_for_exit), so a standard output nobody
// reads cannot hold the process.

#include "host/quit_watch.h"

#include "base/host_state.h"
#include "base/log.h"
#include "render/screenshot_writes.h"

#include <SDL.h>

#include <atomic>

#include <errno.h>
#include <poll.h>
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
// How long the last words may take to reach each of the log's outputs (the
// file, then standard output).
static const uint32_t LAST_WORDS_MS = 1500;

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
    sem_t wake;
    SDL_Thread *thread;
    // SDL's handlers, called after ours.
    struct sigaction sdl_int, sdl_term;
    bool took_int, took_term;
} W;

static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler writes the request time");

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

static void take_signal(int sig, struct sigaction *previous, bool *took)
{
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler == SIG_DFL ||
        now.sa_handler == SIG_IGN || now.sa_handler == on_quit_signal) {
        // Only in front of a handler of SDL's: a signal that would end the
        // process, or that is ignored, stays so.
        return;
    }
    struct sigaction ours = now;
    ours.sa_handler = on_quit_signal;
    if (sigaction(sig, &ours, nullptr) == 0) {
        *previous = now;
        *took = true;
    }
}

static void give_signal_back(int sig, const struct sigaction *previous, bool *took)
{
    if (*took) {
        sigaction(sig, previous, nullptr);
        *took = false;
    }
}

static void on_quit_signal(int sig)
{
    int saved = errno;
    note_request();
    const struct sigaction *sdl = sig == SIGINT ? &W.sdl_int : &W.sdl_term;
    sdl->sa_handler(sig);
    // SDL's handler installs itself again: take the signal back.
    struct sigaction ours = *sdl;
    ours.sa_handler = on_quit_signal;
    sigaction(sig, &ours, nullptr);
    errno = saved;
}

// The log line for what holds the quit `timeout` seconds after its request
// (or after the hook returned); false when what holds it is the engine's
// own shutdown, which leaves the game's status as it was.
static bool describe_hold(char *text, size_t size, int timeout)
{
    int stage = W.stage.load();
    int64_t began = W.tick_began_at.load();
    const char *step = W.step.load();
    int screenshots = screenshot_writes_pending();
    const char *since = W.hook_returned_at.load() != 0 ? "the game's shutdown(args) returned" : "the request to quit";
    if (stage == QUIT_STAGE_RUNNING && began != 0 && began <= W.requested_at.load()) {
        snprintf(text, size,
                 "The game's tick has not returned %d second(s) after the request to quit: ending the process.",
                 timeout);
    } else if (stage == QUIT_STAGE_SHUTDOWN_HOOK) {
        snprintf(text, size,
                 "The game's shutdown(args) has not returned %d second(s) after the request to quit: ending the "
                 "process.",
                 timeout);
    } else if (stage == QUIT_STAGE_RENDER_BACKLOG || screenshots > 0) {
        snprintf(text, size,
                 "The render backlog has not cleared %d second(s) after %s (%d screenshot(s) still being written): "
                 "ending the process.",
                 timeout, since, screenshots);
    } else if (stage == QUIT_STAGE_RUNNING) {
        // Between ticks: nothing of the game's holds it.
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

// Standard error, when it takes the line at once (a pipe nobody reads
// must not hold the end either).
static void say_on_stderr(const char *text)
{
    struct pollfd fd = {STDERR_FILENO, POLLOUT, 0};
    if (poll(&fd, 1, 0) != 1 || !(fd.revents & POLLOUT)) {
        return;
    }
    char line[300];
    int n = snprintf(line, sizeof line, "%s\n", text);
    if (n > 0) {
        ssize_t written = write(STDERR_FILENO, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
        (void)written;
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

// Seconds for a timeout text, or 0 when it is not a whole number above 0 nor
// -1 (blanks around it allowed).
static int parse_timeout(const char *text)
{
    if (!text) {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || errno != 0) {
        return 0;
    }
    while (*end == ' ' || *end == '\t') {
        end++;
    }
    if (*end != '\0' || value == 0 || value < -1 || value > 86400 * 365) {
        return 0;
    }
    return (int)value;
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
    int seconds = parse_timeout(text);
    if (seconds != 0) {
        W.seconds = seconds;
    } else {
        log_error("Engine",
                  "Cvar engine.quit_timeout value '%s' is not a whole number of seconds above 0 (or -1 for no "
                  "limit). Keeping %d.",
                  text, W.seconds);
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
        while (!W.stopping.load()) {
            wait_on_wake(nullptr);
        }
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
    int fallback = parse_timeout(default_text);
    W.seconds = fallback != 0 ? fallback : DEFAULT_TIMEOUT_SECONDS;
    SDL_free(W.seconds_text);
    W.seconds_text = nullptr;
    read_timeout();
    W.requested_at.store(0);
    W.hook_returned_at.store(0);
    W.tick_began_at.store(0);
    W.stage.store(QUIT_STAGE_RUNNING);
    W.step.store(nullptr);
    W.stopping.store(false);
    if (sem_init(&W.wake, 0, 0) != 0) {
        SDL_SetError("Could not make the quit watch's semaphore");
        return false;
    }
    W.thread = SDL_CreateThread(watch_thread, "quit_watch", nullptr);
    if (!W.thread) {
        sem_destroy(&W.wake);
        return false;
    }
    take_signal(SIGINT, &W.sdl_int, &W.took_int);
    take_signal(SIGTERM, &W.sdl_term, &W.took_term);
    return true;
}

void quit_watch_stop(void)
{
    if (!W.thread) {
        return;
    }
    give_signal_back(SIGINT, &W.sdl_int, &W.took_int);
    give_signal_back(SIGTERM, &W.sdl_term, &W.took_term);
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
