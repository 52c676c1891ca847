// Quit watch: one thread asleep on a POSIX semaphore (sem_post is safe in a
// signal handler) until the first quit request, then until its deadline on
// the monotonic clock. Times are monotonic nanoseconds in lock-free atomics,
// written by the signal handler, the simulation thread and the main thread.
// Ending the process from here is safe against the normal shutdown because
// quit_watch_stop, which precedes the log's own shutdown, waits for this
// thread: if the deadline has passed, the process ends inside that wait.

#include "host/quit_watch.h"

#include "base/log.h"
#include "render/screenshot_writes.h"

#include <SDL.h>

#include <atomic>

#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static const int64_t NS_PER_SECOND = 1000000000;

static struct {
    const cvar_int *timeout;
    // When the first quit request came; 0 for none.
    std::atomic<int64_t> requested_at{0};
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

// The log line for what holds the quit `timeout` seconds after its request.
static void describe_hold(char *text, size_t size, int timeout)
{
    int stage = W.stage.load();
    int64_t began = W.tick_began_at.load();
    const char *step = W.step.load();
    int screenshots = screenshot_writes_pending();
    bool held_by_screenshots = stage == QUIT_STAGE_SHUTDOWN_STEP && screenshots > 0;
    if (stage == QUIT_STAGE_RUNNING && began != 0 && began <= W.requested_at.load()) {
        snprintf(text, size,
                 "The game's tick has not returned %d second(s) after the request to quit: ending the process.",
                 timeout);
    } else if (stage == QUIT_STAGE_RUNNING || stage == QUIT_STAGE_RENDER_BACKLOG || held_by_screenshots) {
        snprintf(text, size,
                 "The render backlog has not cleared %d second(s) after the request to quit (%d screenshot(s) "
                 "still being written): ending the process.",
                 timeout, screenshots);
    } else if (stage == QUIT_STAGE_SHUTDOWN_HOOK) {
        snprintf(text, size,
                 "The game's shutdown(args) has not returned %d second(s) after the request to quit: ending the "
                 "process.",
                 timeout);
    } else {
        snprintf(text, size,
                 "The shutdown has not finished %d second(s) after the request to quit (%s was still running): "
                 "ending the process.",
                 timeout, step ? step : "a step");
    }
}

[[noreturn]] static void end_process(int timeout)
{
    char text[256];
    describe_hold(text, sizeof text, timeout);
    log_error("Engine", "%s", text);
    log_emergency_quit();
    fflush(stdout);
    _exit(1);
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
    int timeout = W.timeout ? W.timeout->load() : 0;
    if (timeout < 0) {
        while (!W.stopping.load()) {
            wait_on_wake(nullptr);
        }
        return 0;
    }
    int64_t deadline = W.requested_at.load() + (int64_t)timeout * NS_PER_SECOND;
    while (!W.stopping.load()) {
        if (monotonic_now() >= deadline) {
            end_process(timeout);
        }
        wait_on_wake(&deadline);
    }
    return 0;
}

bool quit_watch_start(const cvar_int *timeout)
{
    W.timeout = timeout;
    W.requested_at.store(0);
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
    W.stage.store(stage);
}

void quit_watch_tick_began(void)
{
    W.tick_began_at.store(monotonic_now());
}

void quit_watch_tick_ended(void)
{
    W.tick_began_at.store(0);
}
