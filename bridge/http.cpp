// HTTP client: the five FFI::Misc natives, request records and their
// progress Hashes, and the transport: one worker thread ("http") on
// libcurl's multi interface, fed start and cancel commands through a locked
// list and curl_multi_wakeup. The worker's callbacks only build threadstream
// messages; records, Ruby objects and the progress Hash belong to the
// simulation thread (natives and http_tick). A request of an earlier VM
// makes no Ruby call. Header values that carry credentials never reach the
// log, nor does a URL's user name or password.

#include "bridge/http.h"

#include "base/cvar.h"
#include "base/file_helpers.h"
#include "base/game_state.h"
#include "base/log.h"
#include "base/metadata.h"
#include "base/ruby_call.h"
#include "bridge/ffi.h"
#include "scene/threadstream.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>
#include <curl/curl.h>
#include <physfs.h>

#include <limits.h>
#include <new>
#include <signal.h>
#include <string.h>
#include <string>
#include <vector>

static const char *const SUBSYSTEM = "HTTP";
static const long MAX_REDIRECTS = 20;
// The worker looks at its transfers' idle clocks at least this often.
static const int WORKER_POLL_MS = 1000;

enum {
    METHOD_GET = 0,
    METHOD_POST_FORM = 1,
    METHOD_POST_BODY = 2,
    METHOD_PUT = 3,
    METHOD_HEAD = 4,
};

struct http_transfer;

// One request as the transport and http_tick see it; its fields and their
// order are those the callbacks share.
struct http_callbacks {
    // The request's Ruby block (http_request::ruby).
    void *userdata;
    // Each returns nonzero to go on.
    int (*header_callback)(http_callbacks *cb);
    int (*data_callback)(http_callbacks *cb);
    void (*done_callback)(http_callbacks *cb);
    int32_t complete;
    // -1 when the transfer failed.
    int32_t http_code;
    uint32_t request_written;
    uint32_t request_total;
    uint32_t response_read;
    // 0 when the length was not announced.
    uint32_t response_total;
    // The current header value or body chunk and its name (header only):
    // pointers into the message being handled.
    const char *data;
    int32_t data_length;
    const char *key;
    int32_t key_length;
    uint32_t id;
    int32_t method;
    // PUT bodies are read whole, so this stays nullptr.
    PHYSFS_File *put_file;
    // The module's queue, one reference held while the request runs.
    ThreadStreamQueue *queue;
    // 1 while running; the worker side may read it.
    SDL_atomic_t live;
    // The worker's transfer; only compared, never dereferenced here.
    http_transfer *task;
};

struct http_ruby_block {
    mrb_state *mrb;
    mrb_value progress;
    mrb_value callbacks;
    // ffi_vm_generation() when the record was made.
    uint32_t stamp;
};

// The record: callbacks, Ruby block, and what decides when it may go.
struct http_request {
    http_callbacks cb;
    http_ruby_block ruby;
    // Queued messages that name this record (posted from both threads).
    SDL_atomic_t pending;
    bool completion_handled;
    // Set by the worker after its last message for the record: from then
    // on it never touches the record again.
    SDL_atomic_t worker_released;
    // A callback asked to stop: later header and data messages are dropped.
    bool aborted;
    // The progress Hash and callbacks object are registered with the GC.
    bool registered;
    http_request *prev;
    http_request *next;
};

struct http_field {
    std::string name;
    std::string value;
};

// One transfer as the worker runs it. Made on the simulation thread, owned
// by the worker once submitted; it never touches the record except to name
// it in messages (and count them) until it posts the release message.
struct http_transfer {
    http_transfer *next = nullptr;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    char *body = nullptr;
    size_t body_length = 0;
    size_t body_offset = 0;
    http_request *record = nullptr;
    ThreadStreamQueue *queue = nullptr;
    uint32_t id = 0;
    uint32_t idle_limit_ms = HTTP_DEFAULT_IDLE_TIMEOUT_MS;
    // The last messages, made at start so that a transfer always ends.
    threadstream *failed_status = nullptr;
    threadstream *complete = nullptr;
    // Header fields of the response being received; only the last block
    // (the final response's) is posted.
    std::vector<http_field> fields;
    bool headers_posted = false;
    bool out_of_memory = false;
    bool added = false;
    curl_off_t last_dl = 0;
    curl_off_t last_ul = 0;
    Uint32 last_progress = 0;
    char error[CURL_ERROR_SIZE] = {};
};

struct http_cancel {
    http_cancel *next;
    uint32_t id;
};

struct http_names {
    mrb_sym complete;
    mrb_sym http_response_code;
    mrb_sym request_written;
    mrb_sym request_total;
    mrb_sym response_read;
    mrb_sym response_total;
};

static struct {
    // Simulation thread.
    ThreadStreamQueue *queue;
    char *user_agent;
    uint32_t counter;
    http_request *records;
    int record_count;
    // Records whose completion was handled, not yet freed.
    int finished_count;
    bool sigpipe_ignored;
    bool curl_ready;
    http_names names;
    // Transport: the worker owns `multi` while it runs; the lock guards the
    // command lists and the quit flag.
    CURLM *multi;
    SDL_Thread *worker;
    SDL_mutex *lock;
    http_transfer *starts;
    http_transfer *starts_tail;
    http_cancel *cancels;
    bool quit;
    SDL_atomic_t idle_timeout_ms;
} S;

// Helpers on texts

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static bool unreserved(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Writes the escaped bytes at `out`; returns the end.
static char *percent_escape_into(char *out, const char *text)
{
    static const char HEX[] = "0123456789ABCDEF";
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (unreserved(*p)) {
            *out++ = (char)*p;
        } else {
            *out++ = '%';
            *out++ = HEX[*p >> 4];
            *out++ = HEX[*p & 15];
        }
    }
    *out = '\0';
    return out;
}

char *http_percent_escape(const char *text)
{
    if (!text) {
        text = "";
    }
    char *out = (char *)SDL_malloc(3 * SDL_strlen(text) + 1);
    if (!out) {
        return nullptr;
    }
    percent_escape_into(out, text);
    return out;
}

char *http_url_for_log(const char *url)
{
    if (!url) {
        return nullptr;
    }
    const char *scheme_end = SDL_strstr(url, "://");
    if (!scheme_end) {
        return SDL_strdup(url);
    }
    const char *authority = scheme_end + 3;
    size_t authority_len = strcspn(authority, "/?#");
    const char *at = nullptr;
    for (const char *p = authority; p < authority + authority_len; p++) {
        if (*p == '@') {
            at = p;
        }
    }
    if (!at) {
        return SDL_strdup(url);
    }
    size_t head = (size_t)(authority - url);
    const char *rest = at + 1;
    size_t total = head + SDL_strlen(rest) + 1;
    char *out = (char *)SDL_malloc(total);
    if (!out) {
        return nullptr;
    }
    SDL_memcpy(out, url, head);
    SDL_strlcpy(out + head, rest, total - head);
    return out;
}

// Header fields whose values are credentials.
static bool is_secret_field(const char *name, size_t len)
{
    static const char *const SECRETS[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    for (const char *s : SECRETS) {
        if (SDL_strlen(s) == len && SDL_strncasecmp(name, s, len) == 0) {
            return true;
        }
    }
    return false;
}

// A request header line split as sent: blanks trimmed around the line and
// around the first ':' after the first character; no colon means an empty
// value.
struct header_span {
    const char *name;
    size_t name_len;
    const char *value;
    size_t value_len;
};

static header_span split_header_line(const char *line)
{
    const char *start = line;
    const char *end = line + SDL_strlen(line);
    while (start < end && is_blank(*start)) {
        start++;
    }
    while (end > start && is_blank(end[-1])) {
        end--;
    }
    header_span h = {start, (size_t)(end - start), end, 0};
    const char *colon = end - start > 1 ? (const char *)memchr(start + 1, ':', (size_t)(end - start - 1)) : nullptr;
    if (!colon) {
        return h;
    }
    const char *name_end = colon;
    while (name_end > start && is_blank(name_end[-1])) {
        name_end--;
    }
    const char *value = colon + 1;
    while (value < end && is_blank(*value)) {
        value++;
    }
    h.name_len = (size_t)(name_end - start);
    h.value = value;
    h.value_len = (size_t)(end - value);
    return h;
}

static bool holds_line_break(const char *text, size_t len)
{
    return memchr(text, '\r', len) || memchr(text, '\n', len);
}

// Messages

static threadstream *message_new(http_request *record, int kind)
{
    threadstream *m = threadstream_allocate();
    if (!m) {
        return nullptr;
    }
    if (!threadstream_pack_pointer(m, record) || !threadstream_pack_int(m, kind)) {
        threadstream_free(m);
        return nullptr;
    }
    return m;
}

static threadstream *message_new_int(http_request *record, int kind, int32_t value)
{
    threadstream *m = message_new(record, kind);
    if (m && !threadstream_pack_int(m, value)) {
        threadstream_free(m);
        return nullptr;
    }
    return m;
}

// Counted first: the record may go as soon as its last message is taken.
static void message_post(ThreadStreamQueue *queue, http_request *record, threadstream *m)
{
    SDL_AtomicIncRef(&record->pending);
    threadstreamqueue_putitem(queue, m);
}

static int32_t clamp_i32(curl_off_t v)
{
    if (v < 0) {
        return 0;
    }
    return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// Worker side

// Posts a message made by the worker; a message that cannot be made marks
// the transfer, which then ends failed.
static bool worker_post(http_transfer *t, threadstream *m)
{
    if (!m) {
        if (!t->out_of_memory) {
            log_error(SUBSYSTEM, "Out of memory!");
        }
        t->out_of_memory = true;
        return false;
    }
    message_post(t->queue, t->record, m);
    return true;
}

// Status, expected length and header fields of the final response.
static void worker_post_headers(http_transfer *t)
{
    t->headers_posted = true;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!worker_post(t, message_new_int(t->record, HTTP_MESSAGE_EXPECTED_LENGTH, clamp_i32(length))) ||
        !worker_post(t, message_new_int(t->record, HTTP_MESSAGE_STATUS, (int32_t)code))) {
        return;
    }
    for (const http_field &f : t->fields) {
        if (f.name.empty() && f.value.empty()) {
            continue;
        }
        threadstream *m = message_new(t->record, HTTP_MESSAGE_HEADER);
        if (m && (!threadstream_pack_buffer(m, f.name.data(), f.name.size()) ||
                  !threadstream_pack_buffer(m, f.value.data(), f.value.size()))) {
            threadstream_free(m);
            m = nullptr;
        }
        if (!worker_post(t, m)) {
            return;
        }
    }
}

static size_t worker_on_header(char *buffer, size_t size, size_t nitems, void *userdata)
{
    http_transfer *t = static_cast<http_transfer *>(userdata);
    size_t n = size * nitems;
    t->last_progress = SDL_GetTicks();
    if (t->out_of_memory) {
        return 0;
    }
    // Each status line starts a new response (1xx, redirects, the final one).
    if (n >= 5 && SDL_memcmp(buffer, "HTTP/", 5) == 0) {
        t->fields.clear();
        return n;
    }
    const char *start = buffer;
    const char *end = buffer + n;
    bool continuation = n > 0 && (*start == ' ' || *start == '\t') && !t->fields.empty();
    while (start < end && is_blank(*start)) {
        start++;
    }
    while (end > start && is_blank(end[-1])) {
        end--;
    }
    if (start == end || t->headers_posted) {
        return n;
    }
    try {
        if (continuation) {
            std::string &value = t->fields.back().value;
            value.push_back(' ');
            value.append(start, (size_t)(end - start));
            return n;
        }
        const char *colon = (const char *)memchr(start, ':', (size_t)(end - start));
        const char *name_end = colon ? colon : end;
        while (name_end > start && is_blank(name_end[-1])) {
            name_end--;
        }
        const char *value = colon ? colon + 1 : end;
        while (value < end && is_blank(*value)) {
            value++;
        }
        t->fields.push_back(http_field{std::string(start, (size_t)(name_end - start)),
                                       std::string(value, (size_t)(end - value))});
    } catch (const std::bad_alloc &) {
        log_error(SUBSYSTEM, "Out of memory!");
        t->out_of_memory = true;
        return 0;
    }
    return n;
}

static size_t worker_on_write(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    http_transfer *t = static_cast<http_transfer *>(userdata);
    size_t n = size * nmemb;
    if (t->out_of_memory) {
        return 0;
    }
    if (!t->headers_posted) {
        worker_post_headers(t);
    }
    if (n > 0 && !t->out_of_memory) {
        threadstream *m = message_new(t->record, HTTP_MESSAGE_BODY_CHUNK);
        if (m && !threadstream_pack_buffer(m, ptr, n)) {
            threadstream_free(m);
            m = nullptr;
        }
        worker_post(t, m);
    }
    return t->out_of_memory ? 0 : n;
}

static size_t worker_on_read(char *buffer, size_t size, size_t nitems, void *userdata)
{
    http_transfer *t = static_cast<http_transfer *>(userdata);
    size_t room = size * nitems;
    size_t left = t->body_length - t->body_offset;
    size_t n = left < room ? left : room;
    SDL_memcpy(buffer, t->body + t->body_offset, n);
    t->body_offset += n;
    return n;
}

// Rewinds the PUT body when a redirect sends it again.
static int worker_on_seek(void *userdata, curl_off_t offset, int origin)
{
    http_transfer *t = static_cast<http_transfer *>(userdata);
    if (origin != SEEK_SET || offset < 0 || (size_t)offset > t->body_length) {
        return CURL_SEEKFUNC_FAIL;
    }
    t->body_offset = (size_t)offset;
    return CURL_SEEKFUNC_OK;
}

static int worker_on_progress(void *clientp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    http_transfer *t = static_cast<http_transfer *>(clientp);
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
        t->last_progress = SDL_GetTicks();
    }
    // A redirect that sends the body again counts from 0.
    if (ulnow < t->last_ul) {
        t->last_ul = 0;
    }
    if (ulnow > t->last_ul && !t->out_of_memory) {
        worker_post(t, message_new_int(t->record, HTTP_MESSAGE_BODY_SENT, clamp_i32(ulnow - t->last_ul)));
    }
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    return t->out_of_memory ? 1 : 0;
}

// Frees what the transfer owns (the record is not touched).
static void transfer_delete(http_transfer *t)
{
    if (!t) {
        return;
    }
    if (t->easy) {
        if (t->added) {
            curl_multi_remove_handle(S.multi, t->easy);
        }
        curl_easy_cleanup(t->easy);
    }
    curl_slist_free_all(t->headers);
    SDL_free(t->body);
    threadstream_free(t->failed_status);
    threadstream_free(t->complete);
    threadstreamqueue_unref(t->queue);
    delete t;
}

// The transfer's end: the error line when it failed, the status -1 and the
// completion; then the record is released and not touched again.
static void worker_finish(http_transfer *t, const char *error)
{
    if (!error && t->out_of_memory) {
        error = "Out of memory";
    }
    if (!error && !t->headers_posted) {
        worker_post_headers(t);
        if (t->out_of_memory) {
            error = "Out of memory";
        }
    }
    if (error) {
        log_error(SUBSYSTEM, "[%u] task completed with an error: %s", t->id, error);
        message_post(t->queue, t->record, t->failed_status);
        t->failed_status = nullptr;
    }
    message_post(t->queue, t->record, t->complete);
    t->complete = nullptr;
    SDL_AtomicSet(&t->record->worker_released, 1);
    t->record = nullptr;
    transfer_delete(t);
}

static http_transfer *unlink_transfer(http_transfer **list, uint32_t id)
{
    for (http_transfer **p = list; *p; p = &(*p)->next) {
        if ((*p)->id == id) {
            http_transfer *t = *p;
            *p = t->next;
            t->next = nullptr;
            return t;
        }
    }
    return nullptr;
}

static int worker_main(void *)
{
    http_transfer *active = nullptr;
    for (;;) {
        SDL_LockMutex(S.lock);
        bool quit = S.quit;
        http_transfer *starts = S.starts;
        http_cancel *cancels = S.cancels;
        S.starts = S.starts_tail = nullptr;
        S.cancels = nullptr;
        SDL_UnlockMutex(S.lock);

        while (starts) {
            http_transfer *t = starts;
            starts = t->next;
            t->next = active;
            active = t;
            t->last_progress = SDL_GetTicks();
            if (quit) {
                continue;
            }
            CURLMcode rc = curl_multi_add_handle(S.multi, t->easy);
            if (rc != CURLM_OK) {
                active = t->next;
                worker_finish(t, curl_multi_strerror(rc));
                continue;
            }
            t->added = true;
        }
        // Starts come first, so a cancel always finds its transfer.
        while (cancels) {
            http_cancel *c = cancels;
            cancels = c->next;
            http_transfer *t = quit ? nullptr : unlink_transfer(&active, c->id);
            if (t) {
                worker_finish(t, "cancelled");
            }
            SDL_free(c);
        }
        if (quit) {
            break;
        }

        int running = 0;
        curl_multi_perform(S.multi, &running);
        int left = 0;
        CURLMsg *msg;
        while ((msg = curl_multi_info_read(S.multi, &left)) != nullptr) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            http_transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, (char **)&t);
            CURLcode result = msg->data.result;
            if (!t || !unlink_transfer(&active, t->id)) {
                continue;
            }
            const char *error = nullptr;
            if (result != CURLE_OK) {
                error = t->error[0] ? t->error : curl_easy_strerror(result);
            }
            worker_finish(t, error);
        }

        // Transfers that made no progress for too long fail.
        Uint32 now = SDL_GetTicks();
        int wait = WORKER_POLL_MS;
        for (http_transfer **p = &active; *p;) {
            http_transfer *t = *p;
            Uint32 idle = now - t->last_progress;
            if (idle >= t->idle_limit_ms) {
                *p = t->next;
                char text[96];
                SDL_snprintf(text, sizeof text, "The request timed out (no progress for %u ms)", (unsigned)idle);
                worker_finish(t, text);
                continue;
            }
            if ((int)(t->idle_limit_ms - idle) < wait) {
                wait = (int)(t->idle_limit_ms - idle);
            }
            p = &t->next;
        }
        curl_multi_poll(S.multi, nullptr, 0, wait, nullptr);
    }
    // Stopping: every transfer goes without a message.
    while (active) {
        http_transfer *t = active;
        active = t->next;
        transfer_delete(t);
    }
    return 0;
}

// Simulation side of the transport

static bool transport_start(void)
{
    if (S.worker) {
        return true;
    }
    if (!S.curl_ready) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return false;
        }
        S.curl_ready = true;
    }
    if (!S.lock) {
        S.lock = SDL_CreateMutex();
        if (!S.lock) {
            log_error(SUBSYSTEM, "delegate creation failed.");
            return false;
        }
    }
    S.multi = curl_multi_init();
    if (S.multi) {
        S.quit = false;
        S.worker = SDL_CreateThread(worker_main, "http", nullptr);
    }
    if (!S.worker) {
        if (S.multi) {
            curl_multi_cleanup(S.multi);
        }
        S.multi = nullptr;
        log_error(SUBSYSTEM, "url session creation failed.");
        return false;
    }
    return true;
}

static void transport_submit(http_transfer *t)
{
    SDL_LockMutex(S.lock);
    if (S.starts_tail) {
        S.starts_tail->next = t;
    } else {
        S.starts = t;
    }
    S.starts_tail = t;
    SDL_UnlockMutex(S.lock);
    curl_multi_wakeup(S.multi);
}

static void transport_cancel(uint32_t id)
{
    if (!S.worker) {
        return;
    }
    http_cancel *c = (http_cancel *)SDL_malloc(sizeof *c);
    if (!c) {
        // The transfer then runs to its end; its messages are dropped.
        log_error(SUBSYSTEM, "Out of memory!");
        return;
    }
    c->id = id;
    SDL_LockMutex(S.lock);
    c->next = S.cancels;
    S.cancels = c;
    SDL_UnlockMutex(S.lock);
    curl_multi_wakeup(S.multi);
}

static void transport_stop(void)
{
    if (S.worker) {
        SDL_LockMutex(S.lock);
        S.quit = true;
        SDL_UnlockMutex(S.lock);
        curl_multi_wakeup(S.multi);
        SDL_WaitThread(S.worker, nullptr);
        S.worker = nullptr;
    }
    // Commands that arrived after the worker's last look.
    while (S.starts) {
        http_transfer *t = S.starts;
        S.starts = t->next;
        transfer_delete(t);
    }
    S.starts_tail = nullptr;
    while (S.cancels) {
        http_cancel *c = S.cancels;
        S.cancels = c->next;
        SDL_free(c);
    }
    if (S.multi) {
        curl_multi_cleanup(S.multi);
        S.multi = nullptr;
    }
    if (S.lock) {
        SDL_DestroyMutex(S.lock);
        S.lock = nullptr;
    }
}

// Records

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

static void http_request_finish(http_request *r)
{
    SDL_AtomicSet(&r->cb.live, 0);
    if (!r->cb.complete && r->cb.task) {
        transport_cancel(r->cb.id);
    }
    r->cb.task = nullptr;
    threadstreamqueue_unref(r->cb.queue);
    r->cb.queue = nullptr;
    r->cb.data = nullptr;
    r->cb.data_length = 0;
    r->cb.key = nullptr;
    r->cb.key_length = 0;
}

static void http_queue_completion(http_request *r, bool failed)
{
    if (failed) {
        threadstream *m = message_new_int(r, HTTP_MESSAGE_STATUS, -1);
        if (m) {
            message_post(S.queue, r, m);
        }
    }
    // Without it, the worker's own completion still ends the request.
    threadstream *m = message_new(r, HTTP_MESSAGE_COMPLETE);
    if (m) {
        message_post(S.queue, r, m);
    }
}

// Ruby side of the callbacks (simulation thread)

static void refresh_progress(mrb_state *mrb, const http_request *r)
{
    mrb_value h = r->ruby.progress;
    const http_names &n = S.names;
    mrb_hash_set(mrb, h, mrb_symbol_value(n.complete), mrb_bool_value(r->cb.complete != 0));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.http_response_code), mrb_int_value(mrb, r->cb.http_code));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.request_written), mrb_int_value(mrb, r->cb.request_written));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.request_total), mrb_int_value(mrb, r->cb.request_total));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.response_read), mrb_int_value(mrb, r->cb.response_read));
    mrb_hash_set(mrb, h, mrb_symbol_value(n.response_total), mrb_int_value(mrb, r->cb.response_total));
}

enum callback_kind { CALLBACK_HEADER, CALLBACK_DATA, CALLBACK_DONE };

struct callback_call {
    http_request *record;
    callback_kind kind;
};

static mrb_value callback_body(mrb_state *mrb, void *userdata)
{
    callback_call *c = static_cast<callback_call *>(userdata);
    http_request *r = c->record;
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
    }
    return mrb_nil_value();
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
    if (!r->registered) {
        return;
    }
    r->registered = false;
    ruby_call_protect(r->ruby.mrb, unregister_body, r);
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
    return run_callback(reinterpret_cast<http_request *>(cb), CALLBACK_HEADER);
}

static int data_callback(http_callbacks *cb)
{
    return run_callback(reinterpret_cast<http_request *>(cb), CALLBACK_DATA);
}

static void done_callback(http_callbacks *cb)
{
    http_request *r = reinterpret_cast<http_request *>(cb);
    if (!record_is_current(r)) {
        return;
    }
    run_callback(r, CALLBACK_DONE);
    record_unregister(r);
}

// Starting

static void log_progress(const http_request *r)
{
    log_spam(SUBSYSTEM, "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", r->cb.id, (long long)r->cb.request_written,
             (long long)r->cb.request_total, (long long)r->cb.response_read, (long long)r->cb.response_total);
}

static int finish_with_failure(http_request *r)
{
    http_request_finish(r);
    r->cb.complete = 1;
    r->cb.http_code = -1;
    return 0;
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

// The request's header fields as curl gets them: ours first, then the
// caller's, then the content type; a field set twice keeps its last value
// (names compared without case); an empty value goes in curl's "Name;"
// form. nullptr with *failed set when memory runs out.
static curl_slist *build_header_list(const header_span *fields, int count, bool *failed)
{
    curl_slist *list = nullptr;
    bool has_expect = false;
    *failed = false;
    for (int i = 0; i < count; i++) {
        const header_span &f = fields[i];
        if (f.name_len == 6 && SDL_strncasecmp(f.name, "Expect", 6) == 0) {
            has_expect = true;
        }
        bool replaced = false;
        for (int j = i + 1; j < count && !replaced; j++) {
            replaced = fields[j].name_len == f.name_len && SDL_strncasecmp(fields[j].name, f.name, f.name_len) == 0;
        }
        if (replaced) {
            continue;
        }
        char *line = f.value_len ? sprintf_alloc("%.*s: %.*s", (int)f.name_len, f.name, (int)f.value_len, f.value)
                                 : sprintf_alloc("%.*s;", (int)f.name_len, f.name);
        curl_slist *grown = line ? curl_slist_append(list, line) : nullptr;
        SDL_free(line);
        if (!grown) {
            *failed = true;
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    // curl would add "Expect: 100-continue" to larger bodies.
    if (!has_expect) {
        curl_slist *grown = curl_slist_append(list, "Expect:");
        if (!grown) {
            *failed = true;
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    return list;
}

// The form body: "name=value" pairs joined by '&', each side escaped; a
// name without a value (odd count) gets an empty one and ends the list.
static char *build_form_body(const char *const *fields, size_t *length)
{
    size_t total = 0;
    for (size_t i = 0; fields[i]; i += 2) {
        total += SDL_strlen(fields[i]) + 2;
        if (!fields[i + 1]) {
            break;
        }
        total += SDL_strlen(fields[i + 1]);
    }
    char *body = (char *)SDL_malloc(total * 3 > 0 ? total * 3 : 1);
    if (!body) {
        return nullptr;
    }
    char *out = body;
    *out = '\0';
    for (size_t i = 0; fields[i]; i += 2) {
        if (i > 0) {
            *out++ = '&';
        }
        out = percent_escape_into(out, fields[i]);
        *out++ = '=';
        *out = '\0';
        if (!fields[i + 1]) {
            break;
        }
        out = percent_escape_into(out, fields[i + 1]);
    }
    *length = (size_t)(out - body);
    return body;
}

static bool make_final_messages(http_transfer *t, http_request *r)
{
    t->failed_status = message_new_int(r, HTTP_MESSAGE_STATUS, -1);
    t->complete = message_new(r, HTTP_MESSAGE_COMPLETE);
    return t->failed_status && t->complete;
}

static bool setup_easy(http_transfer *t, const char *url, int method)
{
    CURL *e = t->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url) == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_PRIVATE, (char *)t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Every encoding curl can decode; the body reaches Ruby decoded.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Nothing read from or kept for later runs: no netrc, no cookie file.
    curl_easy_setopt(e, CURLOPT_NETRC, (long)CURL_NETRC_IGNORED);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, (long)t->idle_limit_ms);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, worker_on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, worker_on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, worker_on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
    switch (method) {
    case METHOD_HEAD:
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        break;
    case METHOD_POST_FORM:
    case METHOD_POST_BODY:
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->body_length);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body ? t->body : "");
        break;
    case METHOD_PUT:
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, (curl_off_t)t->body_length);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, worker_on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, worker_on_seek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, t);
        break;
    default:
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        break;
    }
    return ok;
}

// Scheme of a URL that curl can parse: http or https only.
static bool url_scheme_allowed(const char *url)
{
    CURLU *u = curl_url();
    if (!u) {
        return false;
    }
    bool ok = false;
    char *scheme = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        ok = SDL_strcmp(scheme, "http") == 0 || SDL_strcmp(scheme, "https") == 0;
    }
    curl_free(scheme);
    curl_url_cleanup(u);
    return ok;
}

// `data` by method: the field list (a nullptr-terminated list, or nullptr)
// for a form POST, the body text and its length for a body POST, the file
// name for a PUT. 1 when the transfer was handed to the worker; 0 when the
// request ends at once (logged; the record is finished, complete with -1).
static int http_request_start(int method, const char *method_name, const char *url,
                              const char *const *header_lines, const void *data, size_t data_length,
                              http_request *r)
{
    r->cb.id = ++S.counter;
    r->cb.complete = 1;
    r->cb.http_code = -1;
    char *logged_url = http_url_for_log(url);
    log_info(SUBSYSTEM, "[%u] Starting HTTP %s for '%s'", r->cb.id, method_name,
             logged_url ? logged_url : (url ? "(out of memory)" : "(null)"));
    SDL_free(logged_url);
    if (!S.sigpipe_ignored) {
        signal(SIGPIPE, SIG_IGN);
        S.sigpipe_ignored = true;
    }
    if (!url) {
        log_error(SUBSYSTEM, "[%u] Bogus URL requested.", r->cb.id);
        return 0;
    }
    if (SDL_strncmp(url, "https://", 8) != 0 && SDL_strncmp(url, "http://", 7) != 0) {
        log_error(SUBSYSTEM, "[%u] Refusing to access URL that doesn't start with 'https://' or 'http://'",
                  r->cb.id);
        return 0;
    }
    if (!make_user_agent()) {
        log_error(SUBSYSTEM, "Out of memory!");
        return 0;
    }
    if (!S.queue) {
        S.queue = threadstreamqueue_new();
        if (!S.queue) {
            log_error(SUBSYSTEM, "Threadstream queue creation failed.");
            return 0;
        }
    }
    if (!transport_start()) {
        return 0;
    }

    r->cb.complete = 0;
    r->cb.http_code = 0;
    r->cb.request_written = r->cb.request_total = r->cb.response_read = r->cb.response_total = 0;
    r->cb.data = r->cb.key = nullptr;
    r->cb.data_length = r->cb.key_length = 0;
    r->cb.method = method;
    r->cb.queue = S.queue;
    threadstreamqueue_ref(S.queue);
    SDL_AtomicSet(&r->cb.live, 1);

    int line_count = 0;
    while (header_lines && header_lines[line_count]) {
        line_count++;
    }
    // Ours, the caller's, the content type.
    header_span *fields = (header_span *)SDL_malloc(sizeof(header_span) * (size_t)(line_count + 2));
    if (!fields) {
        log_error(SUBSYSTEM, "Out of memory!");
        return finish_with_failure(r);
    }
    int count = 0;
    fields[count++] = header_span{"User-Agent", 10, S.user_agent, SDL_strlen(S.user_agent)};
    const char *mimetype = method == METHOD_POST_FORM ? "application/x-www-form-urlencoded" : "application/octet-stream";
    bool default_type = true;
    for (int i = 0; i < line_count; i++) {
        const char *line = header_lines[i];
        header_span h = split_header_line(line);
        // A line break would end the field early and start another.
        if (holds_line_break(h.name, h.name_len) || holds_line_break(h.value, h.value_len)) {
            log_error(SUBSYSTEM, "[%u] Refusing a header line that holds a line break", r->cb.id);
            SDL_free(fields);
            return finish_with_failure(r);
        }
        if (is_secret_field(h.name, h.name_len)) {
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
        fields[count++] = h;
    }
    log_debug(SUBSYSTEM, "[%u] Request mimetype: '%s'", r->cb.id, mimetype);

    if (!url_scheme_allowed(url)) {
        SDL_free(fields);
        return finish_with_failure(r);
    }

    http_transfer *t = new (std::nothrow) http_transfer();
    if (!t) {
        SDL_free(fields);
        log_error(SUBSYSTEM, "Out of memory!");
        return finish_with_failure(r);
    }
    t->id = r->cb.id;
    t->record = r;
    t->idle_limit_ms = (uint32_t)SDL_AtomicGet(&S.idle_timeout_ms);
    if (t->idle_limit_ms == 0) {
        t->idle_limit_ms = HTTP_DEFAULT_IDLE_TIMEOUT_MS;
    }

    bool failed = false;
    switch (method) {
    case METHOD_PUT: {
        size_t size = 0;
        t->body = loadfile((const char *)data, &size);
        if (!t->body) {
            log_error(SUBSYSTEM, "[%u] Failed to load file '%s' for http PUT operation.", r->cb.id,
                      (const char *)data);
            failed = true;
        }
        t->body_length = size;
        break;
    }
    case METHOD_POST_BODY:
        t->body = (char *)SDL_malloc(data_length + 1);
        if (!t->body) {
            log_error(SUBSYSTEM, "Out of memory!");
            failed = true;
        } else {
            SDL_memcpy(t->body, data, data_length);
            t->body[data_length] = '\0';
            t->body_length = data_length;
        }
        break;
    case METHOD_POST_FORM:
        if (!data) {
            failed = true;
            break;
        }
        t->body = build_form_body((const char *const *)data, &t->body_length);
        if (!t->body) {
            log_error(SUBSYSTEM, "Out of memory!");
            failed = true;
        }
        // Always this type for a form, whatever the caller said.
        fields[count++] = header_span{"Content-Type", 12, "application/x-www-form-urlencoded", 33};
        default_type = false;
        break;
    default:
        break;
    }
    if (default_type) {
        fields[count++] = header_span{"Content-Type", 12, mimetype, SDL_strlen(mimetype)};
    }
    r->cb.request_total = (uint32_t)t->body_length;

    bool list_failed = false;
    if (!failed) {
        t->headers = build_header_list(fields, count, &list_failed);
    }
    SDL_free(fields);
    if (!failed && (list_failed || !make_final_messages(t, r) || !(t->easy = curl_easy_init()) ||
                    !setup_easy(t, url, method))) {
        log_error(SUBSYSTEM, "Out of memory!");
        failed = true;
    }
    if (failed) {
        t->record = nullptr;
        transfer_delete(t);
        return finish_with_failure(r);
    }
    t->queue = S.queue;
    threadstreamqueue_ref(S.queue);
    r->cb.task = t;
    transport_submit(t);
    return 1;
}

// The tick

static void abort_request(http_request *r)
{
    log_error(SUBSYSTEM, "[%u] Callback requested abort!", r->cb.id);
    r->aborted = true;
    r->cb.http_code = -1;
    if (r->cb.task) {
        transport_cancel(r->cb.id);
    }
    http_queue_completion(r, true);
}

static void log_response_header(const http_request *r)
{
    if (is_secret_field(r->cb.key, (size_t)r->cb.key_length)) {
        log_spam(SUBSYSTEM, "[%u] RESPONSE HEADER: %s: [redacted]", r->cb.id, r->cb.key);
    } else {
        log_spam(SUBSYSTEM, "[%u] RESPONSE HEADER: %s: %s", r->cb.id, r->cb.key, r->cb.data);
    }
}

static void handle_message(http_request *r, int kind, threadstream *m)
{
    if (!SDL_AtomicGet(&r->cb.live)) {
        return;
    }
    if (r->aborted && kind != HTTP_MESSAGE_COMPLETE) {
        return;
    }
    switch (kind) {
    case HTTP_MESSAGE_BODY_SENT:
        r->cb.request_written += (uint32_t)threadstream_unpack_int(m);
        log_progress(r);
        break;
    case HTTP_MESSAGE_STATUS:
        r->cb.http_code = threadstream_unpack_int(m);
        log_spam(SUBSYSTEM, "[%u] RESPONSE CODE: %d", r->cb.id, r->cb.http_code);
        break;
    case HTTP_MESSAGE_EXPECTED_LENGTH:
        r->cb.response_total = (uint32_t)threadstream_unpack_int(m);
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
        r->cb.response_read += length;
        log_progress(r);
        if (!r->cb.data_callback(&r->cb)) {
            abort_request(r);
        }
        r->cb.data = nullptr;
        break;
    }
    case HTTP_MESSAGE_COMPLETE:
        log_info(SUBSYSTEM, "[%u] Transaction is complete (result=%d)", r->cb.id, r->cb.http_code);
        r->cb.complete = 1;
        http_request_finish(r);
        r->cb.done_callback(&r->cb);
        r->completion_handled = true;
        S.finished_count++;
        break;
    default:
        break;
    }
}

static void record_release_if_done(http_request *r)
{
    if (!r->completion_handled || !SDL_AtomicGet(&r->worker_released) || SDL_AtomicGet(&r->pending) != 0) {
        return;
    }
    S.finished_count--;
    record_unlink(r);
    SDL_free(r);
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
            mrb_state *mrb = record_is_current(r) ? r->ruby.mrb : nullptr;
            int ai = mrb ? mrb_gc_arena_save(mrb) : 0;
            handle_message(r, kind, m);
            if (mrb) {
                mrb_gc_arena_restore(mrb, ai);
            }
        }
        threadstream_free(m);
        if (r) {
            SDL_AtomicDecRef(&r->pending);
            record_release_if_done(r);
        }
    }
    // Completed records whose transfer the worker had not yet let go.
    for (http_request *r = S.records; r && S.finished_count > 0;) {
        http_request *next = r->next;
        record_release_if_done(r);
        r = next;
    }
}

void http_quit(void)
{
    transport_stop();
    if (S.queue) {
        threadstream *m;
        while ((m = threadstreamqueue_takeitem(S.queue)) != nullptr) {
            threadstream_free(m);
        }
    }
    while (S.records) {
        http_request *r = S.records;
        if (SDL_AtomicGet(&r->cb.live)) {
            SDL_AtomicSet(&r->cb.live, 0);
            threadstreamqueue_unref(r->cb.queue);
        }
        if (record_is_current(r)) {
            record_unregister(r);
        }
        record_unlink(r);
        SDL_free(r);
    }
    S.finished_count = 0;
    threadstreamqueue_unref(S.queue);
    S.queue = nullptr;
    SDL_free(S.user_agent);
    S.user_agent = nullptr;
    if (S.curl_ready) {
        curl_global_cleanup();
        S.curl_ready = false;
    }
}

void http_set_idle_timeout_ms(uint32_t ms)
{
    SDL_AtomicSet(&S.idle_timeout_ms, (int)ms);
}

int http_record_count(void)
{
    return S.record_count;
}

// Natives

// The Strings `items[0..count)` (an "a!" argument; nullptr for nil) as a
// nullptr-terminated list of texts, kept in a GC-owned String so that a
// raise leaks nothing; nullptr for nil.
static const char *const *text_list(mrb_state *mrb, const mrb_value *items, mrb_int count)
{
    if (!items) {
        return nullptr;
    }
    // One slot more than needed, so the list can start on a pointer
    // boundary wherever the String's bytes lie.
    mrb_value scratch = mrb_str_new(mrb, nullptr, (mrb_int)sizeof(char *) * (count + 2));
    uintptr_t at = ((uintptr_t)RSTRING_PTR(scratch) + alignof(char *) - 1) & ~(uintptr_t)(alignof(char *) - 1);
    const char **texts = (const char **)at;
    for (mrb_int i = 0; i < count; i++) {
        mrb_value v = items[i];
        if (!mrb_string_p(v)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected String)", mrb_obj_class(mrb, v));
        }
        texts[i] = mrb_string_value_cstr(mrb, &v);
    }
    texts[count] = nullptr;
    return texts;
}

// The record and its progress Hash (all zero, `complete` false), both Ruby
// objects registered with the GC; nullptr (logged) when memory runs out.
// Raises only before the record is allocated.
static http_request *http_request_new(mrb_state *mrb, mrb_value callbacks)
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
    r->registered = true;
    record_link(r);
    return r;
}

// Starts one request; the progress Hash, or nil when it did not start.
static mrb_value start_native(mrb_state *mrb, int method, const char *name_for_log, mrb_value callbacks,
                              const char *url, const char *const *header_lines, const void *data,
                              size_t data_length)
{
    http_request *r = http_request_new(mrb, callbacks);
    if (!r) {
        return mrb_nil_value();
    }
    // Nothing from here on raises.
    if (!http_request_start(method, name_for_log, url, header_lines, data, data_length, r)) {
        record_unregister(r);
        record_unlink(r);
        SDL_free(r);
        return mrb_nil_value();
    }
    return r->ruby.progress;
}

// GET and HEAD: (callbacks, url, header lines), no body.
static mrb_value start_bodyless(mrb_state *mrb, int method, const char *name)
{
    mrb_value callbacks;
    const char *url;
    const mrb_value *headers;
    mrb_int header_count;
    mrb_get_args(mrb, "oza!", &callbacks, &url, &headers, &header_count);
    const char *const *lines = text_list(mrb, headers, header_count);
    return start_native(mrb, method, name, callbacks, url, lines, nullptr, 0);
}

static mrb_value ffi_misc_http_get(mrb_state *mrb, mrb_value)
{
    return start_bodyless(mrb, METHOD_GET, "GET");
}

static mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value)
{
    return start_bodyless(mrb, METHOD_HEAD, "HEAD");
}

static mrb_value ffi_misc_http_post(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    const char *url;
    const mrb_value *headers, *form_fields;
    mrb_int header_count, field_count;
    mrb_get_args(mrb, "oza!a!", &callbacks, &url, &headers, &header_count, &form_fields, &field_count);
    const char *const *lines = text_list(mrb, headers, header_count);
    const char *const *fields = text_list(mrb, form_fields, field_count);
    return start_native(mrb, METHOD_POST_FORM, "POST", callbacks, url, lines, fields, 0);
}

static mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    const char *url, *body;
    const mrb_value *headers;
    mrb_int header_count;
    mrb_get_args(mrb, "oza!z", &callbacks, &url, &headers, &header_count, &body);
    const char *const *lines = text_list(mrb, headers, header_count);
    return start_native(mrb, METHOD_POST_BODY, "POST (with body)", callbacks, url, lines, body, SDL_strlen(body));
}

static mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    const char *url, *file_name;
    const mrb_value *headers;
    mrb_int header_count;
    mrb_get_args(mrb, "oza!z", &callbacks, &url, &headers, &header_count, &file_name);
    const char *const *lines = text_list(mrb, headers, header_count);
    return start_native(mrb, METHOD_PUT, "PUT", callbacks, url, lines, file_name, 0);
}

void ffi_init_misc_http(mrb_state *mrb, struct RClass *misc)
{
    S.names.complete = mrb_intern_lit(mrb, "complete");
    S.names.http_response_code = mrb_intern_lit(mrb, "http_response_code");
    S.names.request_written = mrb_intern_lit(mrb, "request_written");
    S.names.request_total = mrb_intern_lit(mrb, "request_total");
    S.names.response_read = mrb_intern_lit(mrb, "response_read");
    S.names.response_total = mrb_intern_lit(mrb, "response_total");
    mrb_define_method(mrb, misc, "http_get", ffi_misc_http_get, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_head", ffi_misc_http_head, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_post", ffi_misc_http_post, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_post_body", ffi_misc_http_post_body, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_put", ffi_misc_http_put, MRB_ARGS_REQ(4));
}
