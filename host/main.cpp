// Process entry: answers `version`, then brings up SDL, logging, cvars and
// game metadata, the job pool and the virtual file system in a fixed order,
// finds and mounts the game, settles production mode and the write
// directory, and shuts everything down in order (the HTTP client's worker
// and the developer server included). Main thread only.

#include "audio/audio.h"
#include "base/cvar.h"
#include "base/engine_symbols.h"
#include "base/file_helpers.h"
#include "base/host_state.h"
#include "base/janitor.h"
#include "base/log.h"
#include "base/metadata.h"
#include "base/perf.h"
#include "base/ruby_call.h"
#include "base/vfs.h"
#include "bridge/ffi.h"
#include "bridge/http.h"
#include "devtools/httpserver.h"
#include "devtools/httpserver_cvars.h"
#include "host/quit_watch.h"
#include "host/simulation.h"
#include "host/vm_boot.h"
#include "input/cbridge.h"
#include "input/controllers.h"
#include "render/frame_step.h"
#include "render/interpreter.h"
#include "render/render_context.h"
#include "scene/renderstream.h"
#include "scene/threadstream.h"
#include "version.h"

#include <SDL.h>
#include <physfs.h>

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static const size_t ARGUMENT_LINE_SIZE = 1024;
static const size_t SIMULATION_STACK_SIZE = 0x800000;
static const size_t ARGUMENT_LINE_LIMIT = 1022;

// How often the main loop looks for a quit request while the game's tick
// runs (SDL queues the signal's quit event only when events are pumped).
static const Uint64 QUIT_PEEK_INTERVAL_MS = 100;

// Seconds a quit request may be held (by the game's tick or shutdown, the
// render backlog) before the process ends; a text, so that one that is not
// a number can be reported rather than read as 0.
static cvar_string cvar_engine_quit_timeout = nullptr;
static const char *const QUIT_TIMEOUT_DEFAULT = "3";
// Gives the quit timeout's default, for runs that a test harness or a slow
// machine starts (a quit there must never be cut short by load).
static const char *const QUIT_TIMEOUT_ENV = "FWH_QUIT_TIMEOUT";

static const char *const CONTROLLER_MAPPING_FILES[] = {
    "metadata/engine_controller_mappings.txt",
    "metadata/game_controller_mappings.txt",
    "user_controller_mappings.txt",
};

static struct {
    // Texts handed to the Ruby side (VM boot, file natives).
    char *game_dir;
    char *base_dir;
    char *executable_path;
    char argument_line[ARGUMENT_LINE_SIZE];
    // The game directory named on the command line, if any.
    const char *game_arg;
    // The absolute form of a game directory found from the starting
    // directory, which the working-directory change would otherwise lose.
    char *game_arg_resolved;
    bool production_switch;
    bool production;
    render_context *rc;
    // What start-up has brought up so far, so a failure undoes only that.
    bool janitor_started;
    bool audio_started;
    // When the main loop last pumped events (SDL_GetTicks64).
    Uint64 quit_peeked_at;
} H;

// Set while a crash is being reported.
static volatile sig_atomic_t crash_reporting;

// Ends the process at once: a sanitizer's wrapper of _exit finishes its
// own report first, and waits on any lock the interrupted code held.
static void crash_exit(void)
{
    syscall(SYS_exit_group, 1);
}

static void on_crash_report_timeout(int)
{
    crash_exit();
}

// The line comes first: the back trace is a help, and the unwinder it
// needs can fault on a frame it cannot read, or wait on a lock the
// interrupted code holds. A fault inside comes back here (the handler is
// installed not to block its own signal) and a wait is cut by the alarm;
// either way the process ends with status 1 and the line already written.
static void on_signal(int sig)
{
    if (crash_reporting) {
        crash_exit();
    }
    crash_reporting = 1;
    char text[64];
    int len = snprintf(text, sizeof text, "Error: signal %d:\n", sig);
    if (write(STDERR_FILENO, text, (size_t)len) < 0) {
        crash_exit();
    }
    signal(SIGALRM, on_crash_report_timeout);
    alarm(2);
    void *frames[10];
    int n = backtrace(frames, 10);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    crash_exit();
}

static void install_crash_handler(void)
{
    // The first back trace loads the unwinder (dlopen, malloc), which a
    // signal handler must never do: it is taken once here.
    void *frame[1];
    backtrace(frame, 1);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(SIGSEGV, &action, nullptr);
}

// A process started with standard input, output or error closed (`>&-`)
// would hand that number to the first descriptor it opens (the display
// connection, a socket of SDL's), and the log's lines would be written
// into it: each closed one is opened on /dev/null before anything else
// opens a descriptor. open takes the lowest free number, so going up from
// 0 fills exactly the closed ones.
static void open_closed_standard_descriptors(void)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

[[noreturn]] static void startup_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void startup_failure(const char *fmt, ...)
{
    char message[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    // The log file says why the run ended too.
    log_error("Engine", "Startup failure! %s", message);
    log_emergency_quit();
    fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
    // A failure can come at any step: undo only the steps that ran (PhysicsFS
    // crashes when deinitialised before its allocator is set).
    if (H.audio_started) {
        audio_quit();
    }
    if (H.rc) {
        render_context_delete(H.rc);
        H.rc = nullptr;
    }
    if (H.janitor_started) {
        janitor_quit();
    }
    if (PHYSFS_isInit()) {
        PHYSFS_deinit();
    }
    SDL_Quit();
    exit(1);
}

static bool is_version_argument(const char *arg)
{
    while (*arg == '-') {
        arg++;
    }
    return strcmp(arg, "version") == 0;
}

static const char *quit_timeout_default(void)
{
    const char *from_env = SDL_getenv(QUIT_TIMEOUT_ENV);
    return from_env && *from_env ? from_env : QUIT_TIMEOUT_DEFAULT;
}

static int register_quit_timeout_cvar(void)
{
    return cvar_register("engine.quit_timeout", CVAR_TYPE_STRING,
                         "Seconds a request to quit may be held (the game's tick or shutdown, the render backlog) "
                         "before the process ends; -1 for no limit",
                         &cvar_engine_quit_timeout, quit_timeout_default());
}

static int register_engine_cvars(void)
{
    return register_renderer_cvars() && register_httpserver_cvars() && register_http_cvars() &&
           register_metadata_cvars() &&
           cvar_register_int("controller.config_ui",
                             "Use the controller config UI? 0==for unknown joysticks, 1==for all joysticks, "
                             "-1==for no joysticks",
                             &cvar_controller_config_ui, 0) &&
           register_quit_timeout_cvar();
}

// A quit request that the game's tick does not let through (a tick that
// never returns) is ended by the quit watch after engine.quit_timeout. The
// main loop's part is to see the request: SDL queues the quit event of a
// closed window only when events are pumped, and draw_iteration polls only
// once a tick has finished.
static void notice_quit_request(void)
{
    if (quit_watch_requested()) {
        // A signal is the platform's request before SDL's event is polled.
        SDL_AtomicSet(&host.quit_requested, 1);
        return;
    }
    if (!SDL_AtomicGet(&host.quit_requested)) {
        Uint64 now = SDL_GetTicks64();
        if (now - H.quit_peeked_at < QUIT_PEEK_INTERVAL_MS) {
            return;
        }
        H.quit_peeked_at = now;
        SDL_PumpEvents();
        SDL_Event e;
        if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) <= 0) {
            return;
        }
        SDL_AtomicSet(&host.quit_requested, 1);
    }
    quit_watch_request();
}

static void parse_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strncmp(arg, "-psn", 4) == 0) {
            continue;
        }
        if (arg[0] != '-') {
            if (!H.game_arg) {
                H.game_arg = arg;
            }
            continue;
        }
        if (!H.game_arg) {
            startup_failure("The game directory must be provided as the first argument to ./fenwhistle if you want "
                            "to use switches.");
        }
        while (*arg == '-') {
            arg++;
        }
        if (strcmp(arg, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (strcmp(arg, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (strcmp(arg, "no-tick") == 0 || strcmp(arg, "test") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (strcmp(arg, "production") == 0) {
            H.production_switch = true;
        } else if (strcmp(arg, "set") == 0) {
            if (i + 2 < argc) {
                cvar_set(argv[i + 1], argv[i + 2]);
            }
            i += 2;
        }
    }
}

// A relative game directory that exists from where the process started is
// kept as an absolute path, so it still names the same folder after the
// working directory moves to the installation directory.
static void resolve_game_argument(void)
{
    if (!H.game_arg || H.game_arg[0] == '/') {
        return;
    }
    char resolved[PATH_MAX];
    if (realpath(H.game_arg, resolved)) {
        H.game_arg_resolved = SDL_strdup(resolved);
    }
}

static void mount_or_fail(const char *dir)
{
    if (!PHYSFS_mount(dir, nullptr, 0)) {
        startup_failure("Couldn't mount '%s' directory: %s", dir, vfs_last_error());
    }
}

// Mounts the game; returns the mounted `mygame` path when that was chosen
// (the caller frees it), else nullptr.
static char *mount_game(const char *base)
{
    if (H.game_arg) {
        mount_or_fail(H.game_arg_resolved ? H.game_arg_resolved : H.game_arg);
        return nullptr;
    }
    if (!PHYSFS_exists("app") && PHYSFS_exists("mygame")) {
        char *mygame = sprintf_alloc("%s/mygame", base);
        if (!mygame) {
            startup_failure("Out of memory!");
        }
        mount_or_fail(mygame);
        return mygame;
    }
    return nullptr;
}

static void force_metadata(const char *name, const char *value)
{
    cvar_set_forced(name, value);
}

static void log_identity(const char *base, const char *game_dir_shown)
{
    if (!H.production) {
        log_info("Engine", "Process Working Directory: %s", base);
    }
    log_info("Engine", "Game Dir: %s", game_dir_shown ? game_dir_shown : "(null)");
    struct {
        const char *label;
        const cvar_string *value;
    } lines[] = {
        {"Game ID", &cvar_game_metadata_gameid},
        {"Game Title", &cvar_game_metadata_gametitle},
        {"Game Version", &cvar_game_metadata_version},
        {"Game Package ID", &cvar_game_metadata_packageid},
        {"Game Developer ID", &cvar_game_metadata_devid},
        {"Game Developer Title", &cvar_game_metadata_devtitle},
    };
    for (const auto &line : lines) {
        char *text = cvar_string_copy(line.value);
        log_info("Engine", "%s: %s", line.label, text ? text : "");
        SDL_free(text);
    }
    log_info("Engine", "Production Build: %s", H.production ? "yes" : "no");
    log_info("Engine", "Remote Hotload: %s", cvar_game_metadata_remote_hotload.load() ? "yes" : "no");
}

// A game title as one directory name: separators become '_' and a name of
// only dots gets a '_' in front, so the preference directory cannot move out
// of the user's data directory.
static char *safe_directory_name(const cvar_string *title)
{
    char *name = cvar_string_copy(title);
    if (!name) {
        startup_failure("Out of memory!");
    }
    bool only_dots = true;
    for (char *p = name; *p; p++) {
        if (*p == '/' || *p == '\\') {
            *p = '_';
        }
        only_dots = only_dots && *p == '.';
    }
    if (only_dots) {
        char *prefixed = sprintf_alloc("_%s", name);
        SDL_free(name);
        if (!prefixed) {
            startup_failure("Out of memory!");
        }
        name = prefixed;
    }
    return name;
}

static void choose_write_directory(const char *base)
{
    const char *write_dir = base;
    char *devtitle = nullptr;
    char *gametitle = nullptr;
    if (H.production) {
        devtitle = safe_directory_name(&cvar_game_metadata_devtitle);
        gametitle = safe_directory_name(&cvar_game_metadata_gametitle);
        write_dir = PHYSFS_getPrefDir(devtitle, gametitle);
    }
    SDL_free(devtitle);
    SDL_free(gametitle);
    if (!write_dir || !PHYSFS_setWriteDir(write_dir)) {
        startup_failure("Couldn't set write directory: %s", vfs_last_error());
    }
    if (write_dir != base && strcmp(write_dir, base) != 0 && !PHYSFS_mount(write_dir, nullptr, 0)) {
        startup_failure("Couldn't mount write directory: %s", vfs_last_error());
    }
}

static void load_controller_mappings(void)
{
    for (const char *file : CONTROLLER_MAPPING_FILES) {
        if (!PHYSFS_exists(file)) {
            continue;
        }
        SDL_RWops *rw = vfs_rwops_open_read(file);
        if (rw) {
            SDL_GameControllerAddMappingsFromRW(rw, 1);
        }
    }
    SDL_SetHint(SDL_HINT_ACCELEROMETER_AS_JOYSTICK, "0");
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Every argument, the program path first, each followed by a blank; an
// argument that would take the line past its limit is left out, and since
// the running total counts it anyway, so is every later one.
static void build_argument_line(int argc, char **argv)
{
    size_t total = 0;
    H.argument_line[0] = '\0';
    for (int i = 0; i < argc; i++) {
        size_t len = strlen(argv[i]);
        if (total + len > ARGUMENT_LINE_LIMIT) {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.", argv[i]);
        } else {
            SDL_strlcat(H.argument_line, argv[i], sizeof H.argument_line);
            SDL_strlcat(H.argument_line, " ", sizeof H.argument_line);
        }
        total += len + 1;
    }
}

static void call_runtime(mrb_sym method)
{
    if (game.mrb) {
        ruby_call(game.mrb, game.runtime, method, 0, nullptr);
    }
}

// The game's shutdown hook (the runtime's quit) has run before this.
static void shutdown_engine(void)
{
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "the HTTP client's shutdown");
    http_quit();
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "the runtime's quit!");
    call_runtime(engine_syms.quit_bang);
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "closing the sound device");
    audio_quit();
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "closing the renderer");
    render_context_delete(H.rc);
    H.rc = nullptr;
    // Fingers still down at shutdown.
    cbridge_touch_points_free();
    interpreter_quit();
    // Waiting requests are answered 503 for up to 300 ms.
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "the developer server's shutdown");
    httpserver_quit();
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "closing the controllers and the VM");
    controllers_quit();
    vm_boot_close();
    ffi_quit();
    // Screenshots still being written are finished here.
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_STEP, "the janitor's last jobs");
    janitor_quit();
    threadstream_quit();
    // The watch reads its cvar: it stops before the store goes.
    quit_watch_stop();
    cvar_quit();
    perf_quit();
    log_quit();
    SDL_free(H.game_dir);
    SDL_free(H.base_dir);
    SDL_free(H.executable_path);
    SDL_free(H.game_arg_resolved);
    SDL_Quit();
    PHYSFS_deinit();
}

int main(int argc, char **argv)
{
    open_closed_standard_descriptors();
    install_crash_handler();
    for (int i = 1; i < argc; i++) {
        if (is_version_argument(argv[i])) {
            printf("%s\n", FWH_VERSION);
            return 0;
        }
    }

    current_renderstream = nullptr;
    SDL_AtomicSet(&host.atomic_is_first_simulation_iteration, 1);
    SDL_AtomicSet(&host.atomic_last_completed_global_tick_count, -1);

    if (SDL_Init(0) != 0) {
        startup_failure("SDL_Init(0) failed: %s", SDL_GetError());
    }
    if (!log_init()) {
        startup_failure("Failed to initialize logging: %s", SDL_GetError());
    }
    if (!register_engine_cvars()) {
        startup_failure("Failed to register engine cvars: %s", SDL_GetError());
    }
    parse_command_line(argc, argv);
    resolve_game_argument();

    SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        startup_failure("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    }
    if (!threadstream_init()) {
        startup_failure("Thread initialization failed");
    }
    perf_init();
    if (!janitor_init()) {
        startup_failure("Couldn't initialize janitor: %s", SDL_GetError());
    }
    H.janitor_started = true;
    if (!vfs_use_engine_allocator()) {
        startup_failure("PHYSFS_setAllocator failed: %s", vfs_last_error());
    }
    if (!PHYSFS_init(argc > 0 ? argv[0] : nullptr)) {
        startup_failure("PHYSFS_init failed: %s", vfs_last_error());
    }
    if (argc > 0) {
        PHYSFS_mount(argv[0], nullptr, 0);
    }

    char *base = SDL_GetBasePath();
    if (!base) {
        startup_failure("Couldn't find installation directory: %s", SDL_GetError());
    }
    if (!PHYSFS_mount(base, nullptr, 0)) {
        startup_failure("Couldn't mount installation directory: %s", vfs_last_error());
    }
    if (!H.production_switch && chdir(base) != 0) {
        log_warn("Engine", "Could not change the working directory to %s", base);
    }
    char *mygame = mount_game(base);

    load_metadata("metadata/game_metadata.txt");
    metadata_settle_orientation();
    H.production = H.production_switch || vfs_file_nonempty("metadata/fenwhistle_production_build");
    if (H.production) {
        force_metadata("game_metadata.deployment", "1");
    }
    if (vfs_file_nonempty("metadata/fenwhistle_remote_hotload")) {
        force_metadata("game_metadata.remote_hotload", "1");
    }
    log_identity(base, H.game_arg ? H.game_arg : mygame);

    load_cvars_from_file("metadata/cvars.txt");
    load_cvars_from_file("user_cvars.txt");
    choose_write_directory(base);
    PHYSFS_mkdir("logs");
    if (!log_ready()) {
        startup_failure("Logging startup failed: %s", SDL_GetError());
    }
    load_controller_mappings();

    const char *write_dir = PHYSFS_getWriteDir();
    if (H.production) {
        H.game_dir = SDL_strdup(write_dir);
        H.base_dir = SDL_strdup(write_dir);
    } else {
        const char *game = H.game_arg_resolved ? H.game_arg_resolved : H.game_arg ? H.game_arg : mygame ? mygame : base;
        H.game_dir = SDL_strdup(game);
        H.base_dir = SDL_strdup(base);
    }
    H.executable_path = SDL_strdup(argc > 0 ? argv[0] : "");
    build_argument_line(argc, argv);
    SDL_free(base);
    SDL_free(mygame);

    H.rc = render_context_new(!vfs_file_nonempty("metadata/fenwhistle_production_build"), 0);
    if (!H.rc) {
        startup_failure("Couldn't create render context: %s", SDL_GetError());
    }
    controllers_add_builtin_mappings();
    if (!audio_init()) {
        startup_failure("Couldn't initialize audio");
    }
    H.audio_started = true;
    host.boot = {H.executable_path, H.argument_line, H.game_dir, H.base_dir};

    // The first scene: its header and the bottom-left grid origin, current
    // while the boot runs so the new runtime can draw into it.
    current_renderstream = threadstream_allocate();
    if (current_renderstream) {
        renderstream_write_header(current_renderstream);
        renderstream_write_set_grid(current_renderstream, 0.0f, (float)H.rc->base_h, -1);
    }
    if (!boot_ruby_vm(H.rc, H.executable_path, H.argument_line, H.game_dir, H.base_dir)) {
        startup_failure("%s", SDL_GetError());
    }
    if (!current_renderstream || current_renderstream->failed) {
        threadstream_free(current_renderstream);
    } else {
        threadstreamqueue_putitem(H.rc->scene_queue, current_renderstream);
    }
    current_renderstream = nullptr;

    log_info("Engine", "Janitor is using %d threads.", janitor_worker_count());

    SDL_AtomicSet(&host.wake_occurred_flag, 0);
    SDL_AtomicSet(&host.sleep_occurred_flag, 0);
    SDL_AtomicSet(&host.atomic_resize_occurred, 0);
    SDL_AtomicSet(&host.atomic_a11y_activation_occurred_at, 0);
    SDL_AtomicSet(&host.quit_requested, 0);
    SDL_AtomicSet(&host.simulation_finished, 0);
    draw_iteration(H.rc);

    if (!quit_watch_start(&cvar_engine_quit_timeout, quit_timeout_default())) {
        startup_failure("Couldn't start the quit watch: %s", SDL_GetError());
    }
    SDL_Thread *simulation =
        SDL_CreateThreadWithStackSize(simulation_thread, "simulation", SIMULATION_STACK_SIZE, H.rc);
    if (!simulation) {
        startup_failure("Couldn't create simulation thread: %s", SDL_GetError());
    }
    while (!SDL_AtomicGet(&host.simulation_finished)) {
        draw_iteration(H.rc);
        janitor_tick();
        notice_quit_request();
    }
    SDL_WaitThread(simulation, nullptr);
    // However the simulation ended, the quit is under way from here. The
    // game's shutdown hook comes before the scenes still queued: what it
    // saves matters more than frames, and a render backlog must not use up
    // the quit's time before it.
    quit_watch_request();
    quit_watch_stage(QUIT_STAGE_SHUTDOWN_HOOK);
    call_runtime(engine_syms.quit);
    quit_watch_stage(QUIT_STAGE_RENDER_BACKLOG);
    draw_iteration(H.rc);
    renderstream_queue_scene(H.rc->last_scene);
    H.rc->last_scene = nullptr;

    shutdown_engine();
    exit(SDL_AtomicGet(&host.exit_status));
}
