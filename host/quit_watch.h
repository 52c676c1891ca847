// Quit watch: once a quit has been requested (SIGTERM, SIGINT, SIGHUP, the
// window closed, the game's own request or exit), the process ends within
// engine.quit_timeout seconds whatever holds it: a thread of its own waits
// for that long, then logs what held the quit (the game's tick, the render
// backlog, the game's shutdown hook), writes out what of the log its outputs
// take at once and ends the process with status 1. Once the game's shutdown
// hook has returned, the engine's own steps get a time of their own, and
// when one of them holds past it the process ends with the game's status: a
// clean quit stays clean. The quit signals are seen as they arrive, before
// SDL passes them on as a quit event (a hangup as SIGTERM), so a request
// made while the main thread is busy is counted from its arrival; with no
// limit (-1), the first signal after the request is answered with a line
// saying that the quit waits.
#pragma once

#include "base/cvar.h"

enum quit_stage {
    // The main loop: the game's tick, or the render loop behind it.
    QUIT_STAGE_RUNNING,
    // The scenes and screenshots the render thread still has to carry out.
    QUIT_STAGE_RENDER_BACKLOG,
    // The game's shutdown(args).
    QUIT_STAGE_SHUTDOWN_HOOK,
    // Another shutdown step, named by the caller.
    QUIT_STAGE_SHUTDOWN_STEP,
};

// Lifecycle
// Starts the watch thread and takes SIGTERM and SIGINT in front of SDL's
// handlers, and SIGHUP where its default would end the process. `timeout`
// is the cvar's text: whole seconds from 1 to a year, or -1 for no limit;
// it is read now and again at the first request, and a text that is not
// such a number is logged and the value in use kept (at first that of
// `default_text`, or 3 when that is no such number either). False with
// SDL's error text when the thread cannot be made.
bool quit_watch_start(const cvar_string *timeout, const char *default_text);
// Ends the watch before the log closes: from here the process ends on its
// own, with the status of the quit under way. The quit signals it took are
// ignored from here to the end (SDL would put back handlers that end the
// process).
void quit_watch_stop(void);

// Requests and progress
// Notes a quit request (any thread); the first one starts the clock.
void quit_watch_request(void);
// Whether a quit has been requested.
bool quit_watch_requested(void);
// What the shutdown is doing now (main thread); `step` (a static text) names
// a QUIT_STAGE_SHUTDOWN_STEP. The first stage after QUIT_STAGE_SHUTDOWN_HOOK
// marks the hook as returned and starts the engine's own time.
void quit_watch_stage(quit_stage stage, const char *step = nullptr);
// The simulation thread's tick began / ended: a tick that has not ended and
// has run for at least half the time the quit has waited is what holds it.
void quit_watch_tick_began(void);
void quit_watch_tick_ended(void);
