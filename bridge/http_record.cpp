// Request records of the HTTP client and their tick. A record is made by a
// native, handed to the transport, updated by the messages http_tick takes
// and released once the worker's completion, its last message, is taken.
// Its life is one state: NEW until the transfer goes to the worker,
// RUNNING while messages reach Ruby, ENDED when its callbacks are done
// early (a callback asked to stop) and only the worker's completion is
// awaited. Records of an earlier VM make no Ruby call.

#include "bridge/http_record.h"

#include "base/cvar.h"
#include "base/file_helpers.h"
#include "base/game_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "base/ruby_call.h"
#include "bridge/ffi.h"
#include "bridge/http.h"
#include "bridge/http_text.h"
#include "bridge/http_transport.h"

#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>

#include <signal.h>
#include <stddef.h>
#include <type_traits>

static const char *const SUBSYSTEM = "HTTP";
// The longest URL a request takes; curl's request head holds at most 1 MiB
// with the header lines, and says only "Out of memory" past it.
static const size_t MAX_URL_BYTES = 512 * 1024;
// The most bytes of header lines a request takes, in all.
static const size_t MAX_HEADER_LINE_BYTES = 256 * 1024;
// The most bytes of a URL a log line shows.
static const size_t LOGGED_URL_BYTES = 2048;

enum http_record_state {
    // Made; its transfer not yet with the worker.
    HTTP_RECORD_NEW,
    // The worker runs its transfer: messages update the record and reach
    // Ruby.
    HTTP_RECORD_RUNNING,
    // Complete, its callbacks done and its Ruby objects let go: what the
    // worker still posts is dropped until its completion.
    HTTP_RECORD_ENDED,
};

// One request as http_tick and the callbacks see it.
struct http_callbacks {
    // The request's Ruby block (http_request::ruby).
    void *userdata;
    // Each returns nonzero to go on.
    int (*header_callback)(http_callbacks *cb);
    int (*data_callback)(http_callbacks *cb);
    void (*done_callback)(http_callbacks *cb);
    // -1 when the transfer failed.
    int32_t http_code;
    uint64_t request_written;
    uint64_t request_total;
    // Body bytes as sent, before a compressed body is decoded (the unit of
    // the announced length), never past a response_total that is known.
    uint64_t response_read;
    // 0 when the length was not announced.
    uint64_t response_total;
    // The current header value or body chunk and its name (header only):
    // pointers into the message being handled.
    const char *data;
    int32_t data_length;
    const char *key;
    int32_t key_length;
    uint32_t id;
    int32_t method;
};

struct http_ruby_block {
    mrb_state *mrb;
    mrb_value progress;
    mrb_value callbacks;
    // ffi_vm_generation() when the record was made.
    uint32_t stamp;
};

// The record: the callbacks first, so that a callback finds its record
// from the pointer it gets (record_of).
struct http_request {
    http_callbacks cb;
    http_ruby_block ruby;
    http_record_state state;
    http_request *prev;
    http_request *next;
};
static_assert(std::is_standard_layout<http_request>::value && offsetof(http_request, cb) == 0,
              "a record starts with its callbacks");

static http_request *record_of(http_callbacks *cb)
{
    return reinterpret_cast<http_request *>(cb);
}

struct http_names {
    mrb_sym complete;
    mrb_sym http_response_code;
    mrb_sym request_written;
    mrb_sym request_total;
    mrb_sym response_read;
    mrb_sym response_total;
    mrb_sym response_too_large;
};

static struct {
    ThreadStreamQueue *queue;
    char *user_agent;
    uint32_t counter;
    http_request *records;
    int record_count;
    bool sigpipe_ignored;
    http_names names;
} S;

// The list of records

static void record_link(http_request *r)
{
    r->next = S.records;
    if (S.records) {
        S.records->prev = r;
    }
    S.records = r;
    S.record_count++;
}

static void record_unlink(http_request *r)
{
    if (r->prev) {
        r->prev->next = r->next;
    } else {
        S.records = r->next;
    }
    if (r->next) {
        r->next->prev = r->prev;
    }
    r->prev = r->next = nullptr;
    S.record_count--;
}

// Its VM is the open one, of the current generation.
static bool record_is_current(const http_request *r)
{
    return r->ruby.stamp == ffi_vm_generation() && r->ruby.mrb == game.mrb && game.mrb;
}

static mrb_value unregister_body(mrb_state *mrb, void *userdata)
{
    http_request *r = static_cast<http_request *>(userdata);
    mrb_gc_unregister(mrb, r->ruby.progress);
    mrb_gc_unregister(mrb, r->ruby.callbacks);
    return mrb_nil_value();
}

static void record_unregister(http_request *r)
{
    ruby_call_protect(r->ruby.mrb, unregister_body, r);
}

// The one place a record goes. Its Ruby objects stay registered until it
// ended; an earlier VM's are gone with that VM.
static void record_release(http_request *r)
{
    if (r->state != HTTP_RECORD_ENDED && record_is_current(r)) {
        record_unregister(r);
    }
    record_unlink(r);
    SDL_free(r);
}

// Ruby side of the callbacks

static void refresh_progress(mrb_state *mrb, const http_request *r)
{
    mrb_value h = r->ruby.progress;
    const http_names &n = S.names;
    mrb_hash_set(mrb, h, mrb_symbol_value(n.complete), mrb_bool_value(r->state == HTTP_RECORD_ENDED));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.http_response_code), mrb_int_value(mrb, r->cb.http_code));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.request_written), mrb_int_value(mrb, (mrb_int)r->cb.request_written));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.request_total), mrb_int_value(mrb, (mrb_int)r->cb.request_total));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.response_read), mrb_int_value(mrb, (mrb_int)r->cb.response_read));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.response_total), mrb_int_value(mrb, (mrb_int)r->cb.response_total));
}

enum callback_kind { CALLBACK_HEADER, CALLBACK_DATA, CALLBACK_DONE, CALLBACK_TOO_LARGE };

struct callback_call {
    http_request *record;
    callback_kind kind;
};

static mrb_value callback_body(mrb_state *mrb, void *userdata)
{
    callback_call *c = static_cast<callback_call *>(userdata);
    http_request *r = c->record;
    if (c->kind == CALLBACK_TOO_LARGE) {
        // HTTPCallbacks#http_done then lets go of the part received.
        mrb_hash_set(mrb, r->ruby.progress, mrb_symbol_value(S.names.response_too_large), mrb_true_value());
        return mrb_true_value();
    }
    refresh_progress(mrb, r);
    const ffi_names *names = ffi_interned_names();
    switch (c->kind) {
    case CALLBACK_HEADER: {
        if (!r->cb.key || !r->cb.data) {
            return mrb_false_value();
        }
        mrb_value argv[2] = {mrb_str_new(mrb, r->cb.key, r->cb.key_length),
                             mrb_str_new(mrb, r->cb.data, r->cb.data_length)};
        return mrb_funcall_argv(mrb, r->ruby.callbacks, names->http_response_header, 2, argv);
    }
    case CALLBACK_DATA: {
        if (!r->cb.data) {
            return mrb_false_value();
        }
        mrb_value chunk = mrb_str_new(mrb, r->cb.data, r->cb.data_length);
        return mrb_funcall_argv(mrb, r->ruby.callbacks, names->http_response_data, 1, &chunk);
    }
    case CALLBACK_DONE:
        return mrb_funcall_argv(mrb, r->ruby.callbacks, names->http_done, 0, nullptr);
    default:
        return mrb_nil_value();
    }
}

static int run_callback(http_request *r, callback_kind kind)
{
    // An earlier VM's request goes on without Ruby.
    if (!record_is_current(r)) {
        return 1;
    }
    callback_call c = {r, kind};
    mrb_value result = ruby_call_protect(r->ruby.mrb, callback_body, &c);
    return mrb_true_p(result) ? 1 : 0;
}

static int header_callback(http_callbacks *cb)
{
    return run_callback(record_of(cb), CALLBACK_HEADER);
}

static int data_callback(http_callbacks *cb)
{
    return run_callback(record_of(cb), CALLBACK_DATA);
}

static void done_callback(http_callbacks *cb)
{
    http_request *r = record_of(cb);
    if (!record_is_current(r)) {
        return;
    }
    run_callback(r, CALLBACK_DONE);
    record_unregister(r);
}

// The tick

static void log_progress(const http_request *r)
{
    log_spam(SUBSYSTEM, "[%u] PROGRESS: ul=%llu/%llu dl=%llu/%llu", r->cb.id,
             (unsigned long long)r->cb.request_written, (unsigned long long)r->cb.request_total,
             (unsigned long long)r->cb.response_read, (unsigned long long)r->cb.response_total);
}

// The request's end as Ruby sees it: complete, then http_done.
static void record_end(http_request *r)
{
    log_info(SUBSYSTEM, "[%u] Transaction is complete (result=%d)", r->cb.id, r->cb.http_code);
    r->state = HTTP_RECORD_ENDED;
    r->cb.data = r->cb.key = nullptr;
    r->cb.data_length = r->cb.key_length = 0;
    r->cb.done_callback(&r->cb);
}

static void abort_request(http_request *r)
{
    log_error(SUBSYSTEM, "[%u] Callback requested abort!", r->cb.id);
    r->cb.http_code = -1;
    http_transport_cancel(r->cb.id);
    record_end(r);
}

static void log_response_header(const http_request *r)
{
    if (http_is_secret_field(r->cb.key, (size_t)r->cb.key_length)) {
        log_spam(SUBSYSTEM, "[%u] RESPONSE HEADER: %s: [redacted]", r->cb.id, r->cb.key);
    } else {
        log_spam(SUBSYSTEM, "[%u] RESPONSE HEADER: %s: %s", r->cb.id, r->cb.key, r->cb.data);
    }
}

// One message of a running record.
static void handle_message(http_request *r, int kind, threadstream *m)
{
    switch (kind) {
    case HTTP_MESSAGE_BODY_SENT:
        r->cb.request_written += (uint64_t)threadstream_unpack_int64(m);
        log_progress(r);
        break;
    case HTTP_MESSAGE_STATUS:
        r->cb.http_code = threadstream_unpack_int(m);
        log_spam(SUBSYSTEM, "[%u] RESPONSE CODE: %d", r->cb.id, r->cb.http_code);
        break;
    case HTTP_MESSAGE_EXPECTED_LENGTH:
        r->cb.response_total = (uint64_t)threadstream_unpack_int64(m);
        log_progress(r);
        break;
    case HTTP_MESSAGE_HEADER: {
        uint32_t key_length = 0, data_length = 0;
        const char *key = threadstream_unpack_string(m, &key_length);
        const char *data = threadstream_unpack_string(m, &data_length);
        if (m->failed) {
            break;
        }
        r->cb.key = key;
        r->cb.key_length = (int32_t)key_length;
        r->cb.data = data;
        r->cb.data_length = (int32_t)data_length;
        log_response_header(r);
        if (!r->cb.header_callback(&r->cb)) {
            abort_request(r);
        }
        r->cb.key = r->cb.data = nullptr;
        break;
    }
    case HTTP_MESSAGE_BODY_CHUNK: {
        uint32_t length = 0;
        const char *chunk = (const char *)threadstream_unpack_buffer(m, &length);
        if (m->failed) {
            break;
        }
        r->cb.data = chunk;
        r->cb.data_length = (int32_t)length;
        r->cb.key = nullptr;
        r->cb.key_length = 0;
        log_progress(r);
        if (!r->cb.data_callback(&r->cb)) {
            abort_request(r);
        }
        r->cb.data = nullptr;
        break;
    }
    case HTTP_MESSAGE_BODY_RECEIVED: {
        // Never past a length that was announced, whatever the peer sends.
        uint64_t received = (uint64_t)threadstream_unpack_int64(m);
        if (r->cb.response_total > 0 && received > r->cb.response_total) {
            received = r->cb.response_total;
        }
        r->cb.response_read = SDL_max(r->cb.response_read, received);
        break;
    }
    case HTTP_MESSAGE_BODY_TOO_LARGE:
        run_callback(r, CALLBACK_TOO_LARGE);
        break;
    case HTTP_MESSAGE_COMPLETE:
        record_end(r);
        break;
    default:
        break;
    }
}

void http_tick(void)
{
    if (!S.queue) {
        return;
    }
    threadstream *m;
    while ((m = threadstreamqueue_takeitem(S.queue)) != nullptr) {
        http_request *r = (http_request *)threadstream_unpack_pointer(m);
        int kind = threadstream_unpack_int(m);
        if (r && !m->failed) {
            if (r->state == HTTP_RECORD_RUNNING) {
                mrb_state *mrb = record_is_current(r) ? r->ruby.mrb : nullptr;
                int ai = mrb ? mrb_gc_arena_save(mrb) : 0;
                handle_message(r, kind, m);
                if (mrb) {
                    mrb_gc_arena_restore(mrb, ai);
                }
            }
            // The worker's last message for the record.
            if (kind == HTTP_MESSAGE_COMPLETE) {
                record_release(r);
            }
        }
        threadstream_free(m);
    }
}

void http_quit(void)
{
    http_transport_quit();
    if (S.queue) {
        threadstream *m;
        while ((m = threadstreamqueue_takeitem(S.queue)) != nullptr) {
            threadstream_free(m);
        }
    }
    while (S.records) {
        record_release(S.records);
    }
    threadstreamqueue_unref(S.queue);
    S.queue = nullptr;
    SDL_free(S.user_agent);
    S.user_agent = nullptr;
}

int http_record_count(void)
{
    return S.record_count;
}

// Making and starting

void http_record_init_names(mrb_state *mrb)
{
    S.names.complete = mrb_intern_lit(mrb, "complete");
    S.names.http_response_code = mrb_intern_lit(mrb, "http_response_code");
    S.names.request_written = mrb_intern_lit(mrb, "request_written");
    S.names.request_total = mrb_intern_lit(mrb, "request_total");
    S.names.response_read = mrb_intern_lit(mrb, "response_read");
    S.names.response_total = mrb_intern_lit(mrb, "response_total");
    S.names.response_too_large = mrb_intern_lit(mrb, "response_too_large");
}

http_request *http_request_new(mrb_state *mrb, mrb_value callbacks)
{
    mrb_value progress = mrb_hash_new(mrb);
    mrb_hash_set(mrb, progress, mrb_symbol_value(S.names.complete), mrb_false_value());
    mrb_hash_set(mrb, progress, mrb_symbol_value(S.names.http_response_code), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, progress, mrb_symbol_value(S.names.request_written), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, progress, mrb_symbol_value(S.names.request_total), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, progress, mrb_symbol_value(S.names.response_read), mrb_int_value(mrb, 0));
    mrb_hash_set(mrb, progress, mrb_symbol_value(S.names.response_total), mrb_int_value(mrb, 0));
    mrb_gc_register(mrb, progress);
    mrb_gc_register(mrb, callbacks);
    http_request *r = (http_request *)SDL_calloc(1, sizeof *r);
    if (!r) {
        mrb_gc_unregister(mrb, progress);
        mrb_gc_unregister(mrb, callbacks);
        log_error(SUBSYSTEM, "Out of memory!");
        return nullptr;
    }
    r->cb.userdata = &r->ruby;
    r->cb.header_callback = header_callback;
    r->cb.data_callback = data_callback;
    r->cb.done_callback = done_callback;
    r->ruby.mrb = mrb;
    r->ruby.progress = progress;
    r->ruby.callbacks = callbacks;
    r->ruby.stamp = ffi_vm_generation();
    r->state = HTTP_RECORD_NEW;
    record_link(r);
    return r;
}

static bool make_user_agent(void)
{
    if (S.user_agent) {
        return true;
    }
    char *devid = cvar_string_copy(&cvar_game_metadata_devid);
    char *gameid = cvar_string_copy(&cvar_game_metadata_gameid);
    char *version = cvar_string_copy(&cvar_game_metadata_version);
    if (devid && gameid && version) {
        S.user_agent = sprintf_alloc("Fenwhistle-%s-%s/%s (%s)", devid, gameid, version, SDL_GetPlatform());
    }
    SDL_free(devid);
    SDL_free(gameid);
    SDL_free(version);
    if (!S.user_agent) {
        return false;
    }
    log_debug(SUBSYSTEM, "User agent: '%s'", S.user_agent);
    return true;
}

static void log_start(const http_request *r, const char *method_name, const char *url)
{
    char *logged = http_url_for_log(url);
    const char *shown = logged ? logged : (url ? "(out of memory)" : "(null)");
    size_t length = SDL_strlen(shown);
    if (length > LOGGED_URL_BYTES) {
        log_info(SUBSYSTEM, "[%u] Starting HTTP %s for '%.*s...' (%zu bytes)", r->cb.id, method_name,
                 (int)LOGGED_URL_BYTES, shown, SDL_strlen(url));
    } else {
        log_info(SUBSYSTEM, "[%u] Starting HTTP %s for '%s'", r->cb.id, method_name, shown);
    }
    SDL_free(logged);
}

// Ends a start that cannot go on: the record goes (its Ruby objects let go
// in the VM that called) and the native answers nil.
static mrb_value start_failed(http_request *r)
{
    record_unregister(r);
    r->state = HTTP_RECORD_ENDED;
    record_release(r);
    return mrb_nil_value();
}

// The header fields a transfer sends, in order: ours, the caller's, the
// content type; nullptr (logged) when a line is refused or memory runs out.
// *count gets their number.
static header_span *request_fields(const http_request *r, int method, const char *const *header_lines, int *count)
{
    int line_count = 0;
    size_t line_bytes = 0;
    while (header_lines && header_lines[line_count]) {
        line_bytes += SDL_strlen(header_lines[line_count]);
        line_count++;
    }
    if (line_bytes > MAX_HEADER_LINE_BYTES) {
        log_error(SUBSYSTEM, "[%u] Refusing header lines of %zu bytes in all, more than %zu", r->cb.id, line_bytes,
                  MAX_HEADER_LINE_BYTES);
        return nullptr;
    }
    header_span *fields = (header_span *)SDL_malloc(sizeof(header_span) * (size_t)(line_count + 2));
    if (!fields) {
        log_error(SUBSYSTEM, "Out of memory!");
        return nullptr;
    }
    int n = 0;
    fields[n++] = header_span{"User-Agent", 10, S.user_agent, SDL_strlen(S.user_agent)};
    const char *mimetype =
        method == HTTP_METHOD_POST_FORM ? "application/x-www-form-urlencoded" : "application/octet-stream";
    bool default_type = true;
    for (int i = 0; i < line_count; i++) {
        const char *line = header_lines[i];
        header_span h = http_split_header_line(line);
        // A line break would end the field early and start another.
        if (http_holds_line_break(h.name, h.name_len) || http_holds_line_break(h.value, h.value_len)) {
            log_error(SUBSYSTEM, "[%u] Refusing a header line that holds a line break", r->cb.id);
            SDL_free(fields);
            return nullptr;
        }
        if (http_is_secret_field(h.name, h.name_len)) {
            log_debug(SUBSYSTEM, "[%u] Request header: '%.*s: [redacted]'", r->cb.id, (int)h.name_len, h.name);
        } else {
            log_debug(SUBSYSTEM, "[%u] Request header: '%s'", r->cb.id, line);
        }
        if (SDL_strncasecmp(line, "Content-Type:", 13) == 0) {
            default_type = false;
            mimetype = line + 13;
            while (*mimetype == ' ') {
                mimetype++;
            }
        }
        fields[n++] = h;
    }
    log_debug(SUBSYSTEM, "[%u] Request mimetype: '%s'", r->cb.id, mimetype);
    // Always this type for a form, whatever the caller said.
    if (method == HTTP_METHOD_POST_FORM) {
        fields[n++] = header_span{"Content-Type", 12, "application/x-www-form-urlencoded", 33};
    } else if (default_type) {
        fields[n++] = header_span{"Content-Type", 12, mimetype, SDL_strlen(mimetype)};
    }
    *count = n;
    return fields;
}

// The body a method sends into *body and *length; false (logged) when it
// cannot be had. Methods without one give nullptr.
static bool request_body(const http_request *r, int method, const void *data, size_t data_length, char **body,
                         size_t *length)
{
    *body = nullptr;
    *length = 0;
    switch (method) {
    case HTTP_METHOD_PUT:
        *body = loadfile((const char *)data, length);
        if (!*body) {
            log_error(SUBSYSTEM, "[%u] Failed to load file '%s' for http PUT operation.", r->cb.id,
                      (const char *)data);
            return false;
        }
        return true;
    case HTTP_METHOD_POST_BODY:
        *body = (char *)SDL_malloc(data_length + 1);
        if (!*body) {
            log_error(SUBSYSTEM, "Out of memory!");
            return false;
        }
        SDL_memcpy(*body, data, data_length);
        (*body)[data_length] = '\0';
        *length = data_length;
        return true;
    case HTTP_METHOD_POST_FORM:
        if (!data) {
            return false;
        }
        *body = http_form_body((const char *const *)data, length);
        if (!*body) {
            log_error(SUBSYSTEM, "Out of memory!");
            return false;
        }
        return true;
    default:
        return true;
    }
}

mrb_value http_request_start(http_request *r, int method, const char *method_name, const char *url,
                             const char *const *header_lines, const void *data, size_t data_length)
{
    r->cb.id = ++S.counter;
    r->cb.http_code = -1;
    log_start(r, method_name, url);
    if (!S.sigpipe_ignored) {
        signal(SIGPIPE, SIG_IGN);
        S.sigpipe_ignored = true;
    }
    if (!url) {
        log_error(SUBSYSTEM, "[%u] Bogus URL requested.", r->cb.id);
        return start_failed(r);
    }
    if (SDL_strncmp(url, "https://", 8) != 0 && SDL_strncmp(url, "http://", 7) != 0) {
        log_error(SUBSYSTEM, "[%u] Refusing to access URL that doesn't start with 'https://' or 'http://'",
                  r->cb.id);
        return start_failed(r);
    }
    size_t url_length = SDL_strlen(url);
    if (url_length > MAX_URL_BYTES) {
        log_error(SUBSYSTEM, "[%u] Refusing a URL of %zu bytes, more than %zu", r->cb.id, url_length,
                  MAX_URL_BYTES);
        return start_failed(r);
    }
    // Refused further on too, so that nothing is sent; said here, so that
    // the game learns why it got nothing.
    if (http_holds_line_break(url, url_length)) {
        log_error(SUBSYSTEM, "[%u] Refusing a URL that holds a carriage return or line feed", r->cb.id);
        return start_failed(r);
    }
    if (!make_user_agent()) {
        log_error(SUBSYSTEM, "Out of memory!");
        return start_failed(r);
    }
    if (!S.queue) {
        S.queue = threadstreamqueue_new();
        if (!S.queue) {
            log_error(SUBSYSTEM, "Threadstream queue creation failed.");
            return start_failed(r);
        }
    }
    if (!http_transport_start()) {
        return start_failed(r);
    }
    r->cb.http_code = 0;
    r->cb.method = method;

    int field_count = 0;
    header_span *fields = request_fields(r, method, header_lines, &field_count);
    if (!fields) {
        return start_failed(r);
    }
    http_outgoing o = {r->cb.id, r, method, url, fields, field_count, nullptr, 0};
    if (!http_transport_url_allowed(url)) {
        log_error(SUBSYSTEM, "[%u] Refusing a URL that cannot be read as an http:// or https:// URL", r->cb.id);
        SDL_free(fields);
        return start_failed(r);
    }
    if (!request_body(r, method, data, data_length, &o.body, &o.body_length)) {
        SDL_free(fields);
        return start_failed(r);
    }
    r->cb.request_total = o.body_length;
    http_transfer *t = http_transport_prepare(&o, S.queue);
    SDL_free(fields);
    if (!t) {
        return start_failed(r);
    }
    r->state = HTTP_RECORD_RUNNING;
    http_transport_submit(t);
    return r->ruby.progress;
}
