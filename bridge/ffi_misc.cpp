// FFI::Misc natives: clipboard, locale, cvars, logging, environment, thermal
// state, user defaults, fatal quit, identifiers, speech, running outside
// tools and text and sprite measuring. Simulation thread
// (or the boot), inside Ruby calls. Outside programs start with posix_spawn
// and an argument vector, never a shell; the speech child is stopped by its
// own pid.

#include "bridge/ffi_misc.h"

#include "base/cvar.h"
#include "base/file_helpers.h"
#include "base/host_state.h"
#include "base/log.h"
#include "bridge/ffi.h"
#include "bridge/http.h"
#include "bridge/json.h"
#include "bridge/native_ext.h"
#include "bridge/user_defaults.h"
#include "bridge/xml.h"
#include "render/fontatlas.h"
#include "render/image_decode.h"
#include "render/texture_map.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>
#include <physfs.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// How long a fatal request's line may take to reach standard error.
static const uint32_t FATAL_WORDS_MS = 1000;

static const char *const thermal_names[] = {"nominal", "fair", "serious", "critical"};

static struct {
    const char *thermal_dir;
    const char *speech_program;
    pid_t speech_pid;
    mrb_sym thermal_syms[4];
    mrb_sym status_sym;
    mrb_sym output_sym;
} S = {nullptr, nullptr, 0, {}, 0, 0};

// Reads a small sysfs file into `buf` without its line end; false when it
// cannot be read.
static bool read_small_file(const char *path, char *buf, size_t size)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        return false;
    }
    size_t n = fread(buf, 1, size - 1, f);
    fclose(f);
    buf[n] = '\0';
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) {
        buf[--n] = '\0';
    }
    return n > 0;
}

static int zone_state(const char *zone_dir)
{
    char path[1024];
    char text[64];
    SDL_snprintf(path, sizeof path, "%s/temp", zone_dir);
    if (!read_small_file(path, text, sizeof text)) {
        return 0;
    }
    long temp = SDL_strtol(text, nullptr, 10);
    int state = 0;
    for (int i = 0; i < 64; i++) {
        char type[64];
        SDL_snprintf(path, sizeof path, "%s/trip_point_%d_type", zone_dir, i);
        if (!read_small_file(path, type, sizeof type)) {
            break;
        }
        SDL_snprintf(path, sizeof path, "%s/trip_point_%d_temp", zone_dir, i);
        if (!read_small_file(path, text, sizeof text)) {
            continue;
        }
        long trip = SDL_strtol(text, nullptr, 10);
        if (trip <= 0 || temp < trip) {
            continue;
        }
        int level = 0;
        if (SDL_strcmp(type, "passive") == 0) {
            level = 1;
        } else if (SDL_strcmp(type, "hot") == 0) {
            level = 2;
        } else if (SDL_strcmp(type, "critical") == 0) {
            level = 3;
        }
        if (level > state) {
            state = level;
        }
    }
    return state;
}

int ffi_misc_thermal_state(const char *sysfs_thermal_dir)
{
    DIR *d = opendir(sysfs_thermal_dir);
    if (!d) {
        return 0;
    }
    int state = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (SDL_strncmp(e->d_name, "thermal_zone", 12) != 0) {
            continue;
        }
        char zone[1024];
        SDL_snprintf(zone, sizeof zone, "%s/%s", sysfs_thermal_dir, e->d_name);
        int z = zone_state(zone);
        if (z > state) {
            state = z;
        }
    }
    closedir(d);
    return state;
}

void ffi_misc_set_thermal_dir(const char *dir)
{
    S.thermal_dir = dir;
}

void ffi_misc_set_speech_program(const char *program)
{
    S.speech_program = program;
}

int ffi_misc_speech_pid(void)
{
    return (int)S.speech_pid;
}

void ffi_misc_speech_stop(void)
{
    if (S.speech_pid <= 0) {
        return;
    }
    // An unreaped child keeps its pid, so the kill cannot reach another
    // process; a child that already ended is only reaped.
    if (waitpid(S.speech_pid, nullptr, WNOHANG) == 0) {
        kill(S.speech_pid, SIGKILL);
        waitpid(S.speech_pid, nullptr, 0);
    }
    S.speech_pid = 0;
}

static mrb_value ffi_misc_get_thermal_state(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    int state = ffi_misc_thermal_state(S.thermal_dir ? S.thermal_dir : "/sys/class/thermal");
    if (state < 0 || state > 3) {
        return mrb_nil_value();
    }
    return mrb_symbol_value(S.thermal_syms[state]);
}

static mrb_value ffi_misc_getclipboard(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    char *text = SDL_GetClipboardText();
    return ffi_str_take(mrb, text, text ? SDL_strlen(text) : 0);
}

static mrb_value ffi_misc_setclipboard(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    return mrb_bool_value(SDL_SetClipboardText(text) == 0);
}

static mrb_value ffi_misc_device_size(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_ary_new(mrb);
}

static mrb_value ffi_misc_log(mrb_state *mrb, mrb_value)
{
    const char *subsystem;
    mrb_int level;
    const char *message;
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &message);
    fwh_log_write(subsystem ? subsystem : "Game", (int)level, message);
    return mrb_nil_value();
}

// FFI::Misc#other_game_running?: whether another engine writes this write
// directory's logs/ now (false when it cannot tell).
static mrb_value ffi_misc_other_game_running_p(mrb_state *, mrb_value)
{
    return mrb_bool_value(log_other_game_running() == 1);
}

// The game's own output to standard output (print, $stdout.write): handed
// to the log's writer, so a standard output nobody reads never holds the
// tick. Answers the bytes taken, as IO#syswrite does.
static mrb_value ffi_misc_stdout_write(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_int length;
    mrb_get_args(mrb, "s", &text, &length);
    log_stdout_write(text, (size_t)length);
    return mrb_int_value(mrb, length);
}

static mrb_value ffi_misc_cvar_register(mrb_state *mrb, mrb_value)
{
    const char *name, *description, *type, *default_text;
    mrb_get_args(mrb, "zzzz", &name, &description, &type, &default_text);
    static const char *const type_names[] = {"string", "int", "uint", "float", "bool"};
    int kind = 0;
    for (int i = 0; i < 5; i++) {
        if (SDL_strcmp(type, type_names[i]) == 0) {
            kind = i + 1;
        }
    }
    if (!kind) {
        log_error("Engine",
                  "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or "
                  "'bool').",
                  name, type);
        return mrb_false_value();
    }
    return mrb_bool_value(cvar_register(name, kind, description, nullptr, default_text) != 0);
}

static mrb_value ffi_misc_cvar_get(mrb_state *mrb, mrb_value)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    cvar_value v;
    if (!cvar_get(name, &v)) {
        return mrb_nil_value();
    }
    switch (v.type) {
    case CVAR_TYPE_STRING:
        return ffi_str_take(mrb, v.text, v.text ? SDL_strlen(v.text) : 0);
    case CVAR_TYPE_INT:
        return mrb_int_value(mrb, (mrb_int)v.i);
    case CVAR_TYPE_UINT:
        return mrb_int_value(mrb, (mrb_int)v.u);
    case CVAR_TYPE_FLOAT:
        return mrb_float_value(mrb, (mrb_float)v.f);
    case CVAR_TYPE_BOOL:
        return mrb_bool_value(v.i != 0);
    default:
        SDL_free(v.text);
        return mrb_nil_value();
    }
}

static mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value)
{
    const char *name, *value;
    mrb_get_args(mrb, "zz", &name, &value);
    return mrb_bool_value(cvar_set(name, value) != 0);
}

static mrb_value ffi_misc_cvar_islocked(mrb_state *mrb, mrb_value)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_islocked(name) != 0);
}

static mrb_value ffi_misc_touch_enabled_p(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_false_value();
}

static mrb_value ffi_misc_get_locale(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    char language[64] = "";
    SDL_Locale *locales = SDL_GetPreferredLocales();
    if (locales && locales[0].language) {
        SDL_strlcpy(language, locales[0].language, sizeof language);
    }
    SDL_free(locales);
    if (!language[0]) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, language);
}

static mrb_value ffi_misc_android_get_shared_preferences(mrb_state *mrb, mrb_value)
{
    mrb_value ignored;
    mrb_get_args(mrb, "o", &ignored);
    return mrb_nil_value();
}

static mrb_value ffi_misc_ios_get_standard_user_defaults(mrb_state *mrb, mrb_value)
{
    mrb_value keys;
    mrb_get_args(mrb, "o", &keys);
    if (!mrb_array_p(keys)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected Array)", mrb_obj_class(mrb, keys));
    }
    // Every key is checked before the store is read.
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value k = RARRAY_PTR(keys)[i];
        if (!mrb_string_p(k)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected String)", mrb_obj_class(mrb, k));
        }
        mrb_string_cstr(mrb, k);
    }
    mrb_value text = mrb_nil_value();
    const char *write_dir = PHYSFS_getWriteDir();
    if (write_dir) {
        char path[4096];
        size_t wlen = SDL_strlen(write_dir);
        const char *sep = (wlen > 0 && write_dir[wlen - 1] == '/') ? "" : "/";
        SDL_snprintf(path, sizeof path, "%s%s%s", write_dir, sep, USER_DEFAULTS_FILE_NAME);
        size_t size = 0;
        void *data = SDL_LoadFile(path, &size);
        if (data) {
            text = ffi_str_take(mrb, static_cast<char *>(data), size);
        }
    }
    mrb_value result = mrb_hash_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value k = RARRAY_PTR(keys)[i];
        mrb_value v = mrb_nil_value();
        const char *value;
        size_t value_len;
        if (mrb_string_p(text) && mrb_string_p(k) &&
            user_defaults_lookup(RSTRING_PTR(text), (size_t)RSTRING_LEN(text), RSTRING_PTR(k), &value, &value_len)) {
            v = mrb_str_new(mrb, value, (mrb_int)value_len);
        }
        mrb_hash_set(mrb, result, mrb_str_dup(mrb, k), v);
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

static mrb_value ffi_misc_request_quit_fatal(mrb_state *mrb, mrb_value)
{
    mrb_value message;
    mrb_get_args(mrb, "S", &message);
    const char *text = mrb_string_cstr(mrb, message);
    log_error("Game", "FatalError: %s", text);
    log_emergency_quit();
    // Standard error may be a pipe nobody reads (shared with a standard
    // output that filled it): the line goes as far as it takes it in time.
    char *line = sprintf_alloc("FatalError: %s\n", text);
    if (line) {
        fd_write_by(STDERR_FILENO, line, strlen(line), FATAL_WORDS_MS);
        SDL_free(line);
    }
    // What stdio still holds for standard output (a native extension's
    // printf) goes only when a pipe with room takes it whole at once.
    size_t held = __fpending(stdout);
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (held > 0 && held <= PIPE_BUF && poll(&out, 1, 0) == 1 && out.revents == POLLOUT) {
        fflush(stdout);
    }
    // Nothing may run on after a fatal request: no Ruby, no destructors of
    // threads still working.
    _exit(1);
    return mrb_nil_value();
}

// FFI::Misc#exit_status=(code): the status the process ends with after a
// normal quit, 0 to 255.
static mrb_value ffi_misc_set_exit_status(mrb_state *mrb, mrb_value)
{
    mrb_int code;
    mrb_get_args(mrb, "i", &code);
    if (code < 0 || code > 255) {
        mrb_raisef(mrb, E_RANGE_ERROR, "exit status %i is not between 0 and 255", code);
    }
    SDL_AtomicSet(&host.exit_status, (int)code);
    return mrb_fixnum_value(code);
}

static mrb_value ffi_misc_exit_status(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_fixnum_value(SDL_AtomicGet(&host.exit_status));
}

static mrb_value ffi_misc_create_uuid(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += (size_t)n;
    }
    char text[40];
    if (got < sizeof b) {
        // The kernel's own generator gives the same version-4 form.
        if (!read_small_file("/proc/sys/kernel/random/uuid", text, sizeof text) || SDL_strlen(text) != 36) {
            return mrb_str_new_lit(mrb, "");
        }
        return mrb_str_new_cstr(mrb, text);
    }
    b[6] = (unsigned char)(0x40 | (b[6] & 0x0f));
    b[8] = (unsigned char)(0x80 | (b[8] & 0x3f));
    SDL_snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                 b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return mrb_str_new(mrb, text, 36);
}

static mrb_value ffi_misc_say(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    // One voice at a time: the previous announcement stops.
    ffi_misc_speech_stop();
    const char *program = S.speech_program ? S.speech_program : "espeak-ng";
    char *argv[] = {const_cast<char *>(program), const_cast<char *>("--"), const_cast<char *>(text), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        log_warn("Game", "Could not start speech program %s: %s", program, strerror(rc));
        return mrb_nil_value();
    }
    S.speech_pid = pid;
    return mrb_nil_value();
}

// Output kept from one spawn_and_wait child; the rest is read and dropped so
// the child never blocks on a full pipe.
static const size_t spawn_output_limit = 4 * 1024 * 1024;

// Why a child could not enter `dir` (an errno), or 0 when it can.
static int working_directory_problem(const char *dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    close(fd);
    return access(dir, X_OK) == 0 ? 0 : errno;
}

// FFI::Misc#spawn_and_wait(argv, dir = nil): runs argv[0] (found through PATH
// unless it holds a slash) with the rest as its arguments, in the working
// directory `dir` when given (tools such as zip store paths relative to it),
// no shell between, standard
// output and error into one pipe; waits for it. Answers {status:, output:}
// (status -1 when a signal ended it), or nil, logged, when it cannot start.
// Blocks the calling thread until the child ends: for developer tools such
// as the packaging wizards, never for a game's tick.
static mrb_value ffi_misc_spawn_and_wait(mrb_state *mrb, mrb_value)
{
    mrb_value list;
    const char *dir = nullptr;
    mrb_get_args(mrb, "A|z!", &list, &dir);
    mrb_int n = RARRAY_LEN(list);
    if (n < 1) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "spawn_and_wait needs the program and its arguments");
    }
    // Every check that may raise comes first, on a copy of the caller's
    // Array, which then keeps the NUL-terminated Strings alive.
    list = mrb_ary_new_from_values(mrb, n, RARRAY_PTR(list));
    for (mrb_int i = 0; i < n; i++) {
        mrb_value item = mrb_ary_ref(mrb, list, i);
        if (!mrb_string_p(item)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "spawn_and_wait: argument %d is not a String", (int)i);
        }
        mrb_string_value_cstr(mrb, &item);
        mrb_ary_set(mrb, list, i, item);
    }
    // Nothing below raises until argv is freed.
    char **argv = (char **)SDL_malloc(sizeof(char *) * (size_t)(n + 1));
    if (!argv) {
        log_warn("Game", "Could not start a program: out of memory");
        return mrb_nil_value();
    }
    for (mrb_int i = 0; i < n; i++) {
        argv[i] = RSTRING_PTR(mrb_ary_ref(mrb, list, i));
    }
    argv[n] = nullptr;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        log_warn("Game", "Could not start %s: %s", argv[0], strerror(errno));
        SDL_free(argv);
        return mrb_nil_value();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (dir) {
        posix_spawn_file_actions_addchdir_np(&actions, dir);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // The child's chdir fails with the same codes as a missing program.
        int dir_problem = dir ? working_directory_problem(dir) : 0;
        if (dir_problem) {
            log_warn("Game", "Could not start %s: the working directory %s cannot be entered: %s", argv[0], dir,
                     strerror(dir_problem));
        } else {
            log_warn("Game", "Could not start %s: %s", argv[0], strerror(rc));
        }
        SDL_free(argv);
        return mrb_nil_value();
    }
    SDL_free(argv);

    char *out = nullptr;
    size_t len = 0;
    size_t cap = 0;
    char buf[4096];
    for (;;) {
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size_t keep = len + (size_t)got > spawn_output_limit ? spawn_output_limit - len : (size_t)got;
        if (keep > 0 && len + keep > cap) {
            size_t want = cap ? cap * 2 : 8192;
            while (want < len + keep) {
                want *= 2;
            }
            char *grown = (char *)SDL_realloc(out, want);
            if (!grown) {
                keep = 0;
            } else {
                out = grown;
                cap = want;
            }
        }
        if (keep > 0) {
            memcpy(out + len, buf, keep);
            len += keep;
        }
    }
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;

    // Copied out and freed before any call that may raise.
    mrb_value output = mrb_str_new(mrb, nullptr, 0);
    if (len > 0) {
        mrb_value text = mrb_str_new(mrb, nullptr, (mrb_int)len);
        memcpy(RSTRING_PTR(text), out, len);
        output = text;
    }
    SDL_free(out);
    mrb_value result = mrb_hash_new(mrb);
    mrb_hash_set(mrb, result, mrb_symbol_value(S.status_sym), mrb_fixnum_value(status));
    mrb_hash_set(mrb, result, mrb_symbol_value(S.output_sym), output);
    return result;
}

// Names that hint at credentials keep their values out of the log.
static bool name_looks_secret(const char *name)
{
    static const char *const words[] = {"KEY", "TOKEN", "SECRET", "PASSWORD"};
    for (const char *w : words) {
        size_t wl = SDL_strlen(w);
        for (const char *p = name; *p; p++) {
            if (SDL_strncasecmp(p, w, wl) == 0) {
                return true;
            }
        }
    }
    return false;
}

static mrb_value ffi_misc_setenv(mrb_state *mrb, mrb_value)
{
    mrb_value name_obj, value_obj, overwrite_obj;
    mrb_get_args(mrb, "SSo", &name_obj, &value_obj, &overwrite_obj);
    const char *name = mrb_string_cstr(mrb, name_obj);
    const char *value = mrb_string_cstr(mrb, value_obj);
    int overwrite = mrb_test(overwrite_obj) ? 1 : 0;
    int result = SDL_setenv(name, value, overwrite);
    SDL_Log("SDL_setenv(%s, %s, %d) = %d", name, name_looks_secret(name) ? "(hidden)" : value, overwrite, result);
    return mrb_nil_value();
}

static mrb_value ffi_misc_getenv(mrb_state *mrb, mrb_value)
{
    mrb_value name_obj;
    mrb_get_args(mrb, "S", &name_obj);
    const char *value = SDL_getenv(mrb_string_cstr(mrb, name_obj));
    if (!value) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, value);
}

// The renderer's maps are shared with the main thread: lookup_font and the
// texture map calls take their locks, and the uncached measure never touches
// the glyph cache that the main thread fills.
static mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value)
{
    const char *text, *font;
    mrb_float size_enum;
    mrb_get_args(mrb, "zfz", &text, &size_enum, &font);
    float w = 0.0f, h = 0.0f;
    render_context *rc = ffi_render_context();
    fontatlas *atlas = rc ? lookup_font(rc, font) : nullptr;
    if (atlas) {
        fontatlas_calcstringrect_uncached(atlas, text, &w, &h, (float)(22.0 + 2.0 * size_enum));
    }
    mrb_value pair[2] = {mrb_float_value(mrb, w), mrb_float_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

static mrb_value ffi_misc_calcspritebox(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    int w = 0, h = 0;
    render_context *rc = ffi_render_context();
    // The entry is made here so that the renderer finds the name later.
    if (rc && !lookup_texture_no_fallback(rc, path)) {
        return mrb_nil_value();
    }
    bool loaded = rc && texture_map_lookup_size(rc, path, &w, &h);
    if (!loaded && !load_image_only_dimensions(path, &w, &h)) {
        // Unreadable: the size of the checker that stands in for it.
        w = 256;
        h = 256;
    }
    if (w == -1) {
        return mrb_nil_value();
    }
    mrb_value pair[2] = {mrb_fixnum_value(w), mrb_fixnum_value(h)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

void ffi_init_misc(mrb_state *mrb, struct RClass *ffi)
{
    for (int i = 0; i < 4; i++) {
        S.thermal_syms[i] = mrb_intern_cstr(mrb, thermal_names[i]);
    }
    S.status_sym = mrb_intern_lit(mrb, "status");
    S.output_sym = mrb_intern_lit(mrb, "output");
    struct RClass *c = mrb_define_class_under(mrb, ffi, "Misc", mrb->object_class);
    mrb_define_method(mrb, c, "get_thermal_state", ffi_misc_get_thermal_state, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "getclipboard", ffi_misc_getclipboard, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "setclipboard", ffi_misc_setclipboard, MRB_ARGS_REQ(1));
    // close_raw_joystick, add_controller_config and
    // convert_rawjoystick_to_controller come from the controllers module,
    // installed by the VM boot right after these.
    ffi_init_misc_xml(mrb, c);
    ffi_init_misc_json(mrb, c);
    ffi_init_misc_http(mrb, c);
    // http_respond, get_local_ip_address and httpserver_init come from devtools/httpserver_ffi.cpp (VM boot).
    ffi_init_misc_dlopen(mrb, c);
    mrb_define_method(mrb, c, "device_size", ffi_misc_device_size, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "log", ffi_misc_log, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "other_game_running?", ffi_misc_other_game_running_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "stdout_write", ffi_misc_stdout_write, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "cvar_register", ffi_misc_cvar_register, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, c, "cvar_get", ffi_misc_cvar_get, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "cvar_set", ffi_misc_cvar_set, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "cvar_islocked", ffi_misc_cvar_islocked, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "touch_enabled?", ffi_misc_touch_enabled_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "get_locale", ffi_misc_get_locale, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "android_get_sharedPreferences", ffi_misc_android_get_shared_preferences,
                      MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "ios_get_standardUserDefaults", ffi_misc_ios_get_standard_user_defaults,
                      MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "request_quit_fatal", ffi_misc_request_quit_fatal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "exit_status=", ffi_misc_set_exit_status, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "exit_status", ffi_misc_exit_status, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "create_uuid", ffi_misc_create_uuid, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "say", ffi_misc_say, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "spawn_and_wait", ffi_misc_spawn_and_wait, MRB_ARGS_ARG(1, 1));
    mrb_define_method(mrb, c, "setenv", ffi_misc_setenv, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "getenv", ffi_misc_getenv, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "calcstringbox", ffi_misc_calcstringbox, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "calcspritebox", ffi_misc_calcspritebox, MRB_ARGS_REQ(1));
}
