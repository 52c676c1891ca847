// The developer HTTP server as Ruby sees it, on the simulation thread: the
// FFI::Misc natives and the per-tick delivery of completed requests. A
// handle (an FFI::CPtr) owns its record through a data type of its own, so
// that only handles made here are answered, and a handle that dies with its
// VM (a reboot) or unanswered answers 503 and frees its record. Requests that
// a tick may not deliver are held by the server. Depends on
// devtools/httpserver, base/engine_symbols and base/ruby_call.

#include "devtools/httpserver_ffi.h"

#include "base/engine_symbols.h"
#include "base/log.h"
#include "base/ruby_call.h"
#include "devtools/httpserver.h"
#include "devtools/httpserver_cvars.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <string.h>

static const char *const PLAIN_TEXT = "Content-Type: text/plain; charset=utf-8";
static const char *const SHUTDOWN_BODY = "This server is shutting down, sorry.\n";
static const char *const UNDELIVERED_BODY = "This request could not be handed to the game, sorry.\n";
static const char *const DROPPED_BODY = "The game let go of this request without answering it, sorry.\n";
static const char *const REFUSED_BODY =
    "The game's answer to this request had a header line that cannot be sent, and no other answer came, sorry.\n";

static struct {
    // The VM the natives were last installed in, and its FFI::CPtr.
    mrb_state *mrb;
    struct RClass *cptr_class;
    // The global tick count of the previous delivery step.
    uint32_t previous_count;
    // The VM being closed, from its first close step on.
    mrb_state *closing;
} S;

static void on_vm_close(mrb_state *mrb)
{
    S.closing = mrb;
}

// A handle collected with its request unanswered: its VM closed (a quit or
// a reboot, which restarts the server), or the game let go of it. The peer
// is told which, and the record freed.
static void request_handle_free(mrb_state *mrb, void *data)
{
    HttpServerRequest *r = (HttpServerRequest *)data;
    if (!r) {
        return;
    }
    const char *body = mrb == S.closing ? SHUTDOWN_BODY : r->answer_refused ? REFUSED_BODY : DROPPED_BODY;
    httpserver_respond(r->connection, mrb == S.closing ? 503 : 500, &PLAIN_TEXT, 1, body, strlen(body));
    httpserver_request_free(r);
}

// Named as FFI::CPtr's own type is, for messages; only the pointer counts.
static const struct mrb_data_type request_handle_type = {"CPtr", request_handle_free};

// Delivery

struct deliver_args {
    HttpServerRequest *request;
    mrb_value runtime;
    // The handle owns the record from then on.
    bool wrapped;
};

static mrb_value header_hash(mrb_state *mrb, const HttpServerRequest *r)
{
    mrb_value headers = mrb_hash_new_capa(mrb, (mrb_int)r->header_count);
    for (uint32_t i = 0; i < r->header_count; i++) {
        const char *line = r->header_lines[i];
        const char *colon = strchr(line, ':');
        mrb_value name;
        mrb_value value;
        if (colon) {
            const char *v = colon + 1;
            while (*v == ' ' || *v == '\t') {
                v++;
            }
            name = mrb_str_new(mrb, line, (mrb_int)(colon - line));
            value = mrb_str_new_cstr(mrb, v);
        } else {
            name = mrb_str_new_cstr(mrb, line);
            value = mrb_str_new_lit(mrb, "");
        }
        // A later line of the same name replaces the value.
        mrb_hash_set(mrb, headers, name, value);
    }
    return headers;
}

static mrb_value deliver_body(mrb_state *mrb, void *userdata)
{
    deliver_args *a = static_cast<deliver_args *>(userdata);
    HttpServerRequest *r = a->request;
    struct RData *data = mrb_data_object_alloc(mrb, S.cptr_class, r, &request_handle_type);
    a->wrapped = true;
    mrb_value argv[6] = {
        mrb_str_new_cstr(mrb, r->peer ? r->peer : ""),
        mrb_str_new_cstr(mrb, r->method ? r->method : ""),
        mrb_str_new_cstr(mrb, r->uri ? r->uri : ""),
        header_hash(mrb, r),
        mrb_str_new(mrb, r->body, (mrb_int)r->body_length),
        mrb_obj_value(data),
    };
    return mrb_funcall_argv(mrb, a->runtime, engine_syms.new_http_request, 6, argv);
}

static void deliver_one(mrb_state *mrb, mrb_value runtime, HttpServerRequest *r)
{
    int ai = mrb_gc_arena_save(mrb);
    deliver_args a = {r, runtime, false};
    bool raised = false;
    ruby_call_protect(mrb, deliver_body, &a, &raised);
    // Once wrapped, an unanswered record goes with its handle.
    if (raised && !a.wrapped) {
        log_error("HTTPServer", "Could not hand a request from %s to the game.", r->peer ? r->peer : "???");
        r->next = nullptr;
        httpserver_requests_answer(r, 503, UNDELIVERED_BODY);
    }
    mrb_gc_arena_restore(mrb, ai);
}

void httpserver_deliver(mrb_state *mrb, mrb_value runtime, HttpServerRequest *completed, int32_t global_tick_count)
{
    httpserver_hold(completed);
    uint32_t count = (uint32_t)global_tick_count;
    bool passes = count != UINT32_MAX && count >= S.previous_count;
    S.previous_count = count;
    if (!passes || !mrb || mrb != S.mrb) {
        return;
    }
    HttpServerRequest *list = httpserver_take_held();
    while (list) {
        HttpServerRequest *next = list->next;
        list->next = nullptr;
        deliver_one(mrb, runtime, list);
        list = next;
    }
}

// Natives

// FFI::Misc#httpserver_init(port, allow_remote): true when the server
// listens, false when it could not (the log says why); nil for port 0,
// which does nothing.
static mrb_value misc_httpserver_init(mrb_state *mrb, mrb_value)
{
    mrb_int port;
    mrb_bool allow_remote;
    mrb_get_args(mrb, "ib", &port, &allow_remote);
    if (port == 0) {
        return mrb_nil_value();
    }
    // Cut to 16 bits, a port out of range would listen somewhere else.
    if (port < 0 || port > 65535) {
        log_error("HTTPServer", "Port %lld is not between 1 and 65535, the web server is not started.",
                  (long long)port);
        return mrb_false_value();
    }
    httpserver_quit();
    SDL_Log("Starting Web Server on port %d, allow_remote_clients: %d", (int)port, allow_remote ? 1 : 0);
    httpserver_set_head_ms(cvar_webserver_head_timeout_ms.load());
    return mrb_bool_value(httpserver_init((uint16_t)port, allow_remote));
}

// The live request of a handle made here, else null.
static HttpServerRequest *request_of(mrb_value handle)
{
    if (!mrb_data_p(handle) || DATA_TYPE(handle) != &request_handle_type) {
        return nullptr;
    }
    return (HttpServerRequest *)DATA_PTR(handle);
}

// Checks every header line before anything is sent: a String, without a
// line break (that would let Ruby split the response) or a NUL. Returns the
// bytes the lines need with their NULs. A refusal is noted on `r` (when
// given) before it raises.
static size_t check_header_lines(mrb_state *mrb, HttpServerRequest *r, const mrb_value *lines, mrb_int count)
{
    size_t total = 0;
    for (mrb_int i = 0; i < count; i++) {
        mrb_value line = lines[i];
        const char *p = mrb_string_p(line) ? RSTRING_PTR(line) : nullptr;
        size_t n = p ? (size_t)RSTRING_LEN(line) : 0;
        bool breaks = p && (memchr(p, '\r', n) || memchr(p, '\n', n));
        bool nul = p && memchr(p, '\0', n);
        if (r && (!p || breaks || nul)) {
            r->answer_refused = true;
        }
        if (!p) {
            mrb_raisef(mrb, E_TYPE_ERROR, "Header line %!v is not a String", line);
        }
        if (breaks) {
            mrb_raisef(mrb, E_TYPE_ERROR, "Header line %!v holds a carriage return or line feed", line);
        }
        if (nul) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "string contains null byte");
        }
        total += n + 1;
    }
    return total;
}

// FFI::Misc#http_respond(handle, status, body, header_lines): answers the
// request once; a handle made elsewhere, or already answered, does nothing.
static mrb_value misc_http_respond(mrb_state *mrb, mrb_value)
{
    mrb_value handle;
    mrb_int status;
    const char *body;
    mrb_int body_length;
    const mrb_value *lines;
    mrb_int count;
    mrb_get_args(mrb, "ois!a!", &handle, &status, &body, &body_length, &lines, &count);
    HttpServerRequest *r = request_of(handle);
    size_t bytes = check_header_lines(mrb, r, lines, count);
    if (!r) {
        return mrb_nil_value();
    }
    DATA_PTR(handle) = nullptr;
    // From here on nothing raises: the copies are plain memory.
    const char **pointers = (const char **)SDL_malloc((size_t)count * sizeof(char *) + bytes + 1);
    if (!pointers && count > 0) {
        log_error("HTTPServer", "Out of memory allocating response buffer!");
        httpserver_respond(r->connection, 503, nullptr, 0, nullptr, 0);
    } else {
        char *text = (char *)(pointers + count);
        for (mrb_int i = 0; i < count; i++) {
            size_t n = (size_t)RSTRING_LEN(lines[i]);
            memcpy(text, RSTRING_PTR(lines[i]), n);
            text[n] = '\0';
            pointers[i] = text;
            text += n + 1;
        }
        httpserver_respond(r->connection, (int32_t)(uint32_t)status, pointers, (uint32_t)count, body,
                           body ? (uint64_t)body_length : 0);
    }
    SDL_free(pointers);
    httpserver_request_free(r);
    return mrb_nil_value();
}

// FFI::Misc#get_local_ip_address: the machine's own address, or nil.
static mrb_value misc_get_local_ip_address(mrb_state *mrb, mrb_value)
{
    char address[64];
    if (!network_get_local_address(address, sizeof address)) {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, address);
}

void httpserver_init_ffi(mrb_state *mrb, struct RClass *misc)
{
    S.mrb = mrb;
    // A new VM may sit where a closed one was.
    if (S.closing == mrb) {
        S.closing = nullptr;
    }
    mrb_state_atexit(mrb, on_vm_close);
    S.cptr_class = mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "CPtr");
    mrb_define_method(mrb, misc, "httpserver_init", misc_httpserver_init, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "http_respond", misc_http_respond, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "get_local_ip_address", misc_get_local_ip_address, MRB_ARGS_NONE());
}
