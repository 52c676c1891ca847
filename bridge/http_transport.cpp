// The HTTP client's transport: the worker thread and its curl transfers.
// Commands arrive through a locked list; the worker's callbacks only build
// threadstream messages for the simulation thread. A transfer ends once,
// in worker_finish, which posts the completion from messages made at start
// so that it cannot fail. Bodies are never kept here: each piece goes out
// as a message, and a body past http.max_body_bytes ends the transfer.

#include "bridge/http_transport.h"

#include "base/cvar.h"
#include "base/file_helpers.h"
#include "base/log.h"
#include "bridge/http.h"

#include <SDL.h>
#include <curl/curl.h>

#include <new>
#include <string.h>
#include <string>
#include <vector>

static const char *const SUBSYSTEM = "HTTP";
static const long MAX_REDIRECTS = 20;
// The worker looks at its transfers' idle clocks at least this often.
static const int WORKER_POLL_MS = 1000;

cvar_uint cvar_http_max_body_bytes{HTTP_DEFAULT_MAX_BODY_BYTES};

struct http_field {
    std::string name;
    std::string value;
};

// One transfer as the worker runs it. Made on the simulation thread, owned
// by the worker once submitted; it never touches the record, only names it
// in messages, until its completion is posted.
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
    int method = HTTP_METHOD_GET;
    uint32_t idle_limit_ms = HTTP_DEFAULT_IDLE_TIMEOUT_MS;
    uint64_t body_limit = HTTP_DEFAULT_MAX_BODY_BYTES;
    uint64_t body_received = 0;
    // The last messages, made at start so that a transfer always ends.
    threadstream *failed_status = nullptr;
    threadstream *complete = nullptr;
    // Header fields of the response being received; only the last block
    // (the final response's) is posted.
    std::vector<http_field> fields;
    bool headers_posted = false;
    bool out_of_memory = false;
    bool body_too_large = false;
    bool added = false;
    curl_off_t last_dl = 0;
    curl_off_t last_ul = 0;
    Uint32 last_progress = 0;
    char error[CURL_ERROR_SIZE] = {};
    // Why the transfer was ended from one of our callbacks.
    char reason[160] = {};
};

struct http_cancel {
    http_cancel *next;
    uint32_t id;
};

static struct {
    bool curl_ready;
    // The worker owns `multi` while it runs; the lock guards the command
    // lists and the quit flag.
    CURLM *multi;
    SDL_Thread *worker;
    SDL_mutex *lock;
    http_transfer *starts;
    http_transfer *starts_tail;
    http_cancel *cancels;
    bool quit;
    SDL_atomic_t idle_timeout_ms;
} S;

int register_http_cvars(void)
{
    return cvar_register("http.max_body_bytes", CVAR_TYPE_UINT,
                         "Bytes a response body may have: a larger one ends its request as failed",
                         &cvar_http_max_body_bytes, "268435456");
}

void http_set_idle_timeout_ms(uint32_t ms)
{
    SDL_AtomicSet(&S.idle_timeout_ms, (int)ms);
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

static threadstream *message_new_int64(http_request *record, int kind, int64_t value)
{
    threadstream *m = message_new(record, kind);
    if (m && !threadstream_pack_int64(m, value)) {
        threadstream_free(m);
        return nullptr;
    }
    return m;
}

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
    threadstreamqueue_putitem(t->queue, m);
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
    if (!worker_post(t, message_new_int64(t->record, HTTP_MESSAGE_EXPECTED_LENGTH, length < 0 ? 0 : length)) ||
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

// Worker side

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
    while (start < end && http_is_blank(*start)) {
        start++;
    }
    while (end > start && http_is_blank(end[-1])) {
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
        while (name_end > start && http_is_blank(name_end[-1])) {
            name_end--;
        }
        const char *value = colon ? colon + 1 : end;
        while (value < end && http_is_blank(*value)) {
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

// Ends the transfer for a body past the limit: nothing more is received.
// `size` is the length announced, or the bytes received with this piece.
static size_t worker_refuse_body(http_transfer *t, uint64_t size, bool announced)
{
    t->body_too_large = true;
    SDL_snprintf(t->reason, sizeof t->reason,
                 "The response body is larger than http.max_body_bytes (%llu bytes): %llu bytes %s",
                 (unsigned long long)t->body_limit, (unsigned long long)size,
                 announced ? "announced" : "received");
    return 0;
}

// The body bytes received as sent: curl counts them before it decodes a
// compressed body, so they are in the unit of the announced length.
static void worker_post_received(http_transfer *t)
{
    curl_off_t wire = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &wire) == CURLE_OK && wire > 0) {
        worker_post(t, message_new_int64(t->record, HTTP_MESSAGE_BODY_RECEIVED, (int64_t)wire));
    }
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
        // An announced length past the limit ends it before any byte goes.
        curl_off_t length = -1;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && (uint64_t)length > t->body_limit) {
            return worker_refuse_body(t, (uint64_t)length, true);
        }
    }
    if (t->body_received + n > t->body_limit) {
        return worker_refuse_body(t, t->body_received + n, false);
    }
    t->body_received += n;
    if (n > 0 && !t->out_of_memory) {
        worker_post_received(t);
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
        worker_post(t, message_new_int64(t->record, HTTP_MESSAGE_BODY_SENT, ulnow - t->last_ul));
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

// The error text of a finished transfer: our own reason first; curl's out
// of memory before the body is its limit on one header field.
static const char *transfer_error(http_transfer *t, CURLcode result)
{
    if (t->reason[0]) {
        return t->reason;
    }
    if (result == CURLE_OK) {
        return nullptr;
    }
    if (result == CURLE_OUT_OF_MEMORY && !t->out_of_memory && !t->headers_posted && !t->error[0]) {
        SDL_snprintf(t->reason, sizeof t->reason,
                     "The response header is too large (a field longer than %d bytes)", CURL_MAX_HTTP_HEADER);
        return t->reason;
    }
    return t->error[0] ? t->error : curl_easy_strerror(result);
}

// The transfer's end: the error line when it failed, the status -1 and the
// completion, its last message for the record; then it goes.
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
    if (!error && !t->body_too_large) {
        worker_post_received(t);
    }
    if (error) {
        log_error(SUBSYSTEM, "[%u] task completed with an error: %s", t->id, error);
        if (t->body_too_large) {
            worker_post(t, message_new_int64(t->record, HTTP_MESSAGE_BODY_TOO_LARGE, (int64_t)t->body_limit));
        }
        threadstreamqueue_putitem(t->queue, t->failed_status);
        t->failed_status = nullptr;
    }
    threadstreamqueue_putitem(t->queue, t->complete);
    t->complete = nullptr;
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
            worker_finish(t, transfer_error(t, result));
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

// Simulation side

bool http_transport_start(void)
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

bool http_transport_url_allowed(const char *url)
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

// The request's header fields as curl gets them, in order; a field set
// twice keeps its last value (names compared without case); an empty value
// goes in curl's "Name;" form. nullptr when memory runs out.
static curl_slist *build_header_list(const header_span *fields, int count)
{
    curl_slist *list = nullptr;
    bool has_expect = false;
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
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    // curl would add "Expect: 100-continue" to larger bodies.
    if (!has_expect) {
        curl_slist *grown = curl_slist_append(list, "Expect:");
        if (!grown) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
    }
    return list;
}

static bool setup_easy(http_transfer *t, const char *url)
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
    switch (t->method) {
    case HTTP_METHOD_HEAD:
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        break;
    case HTTP_METHOD_POST_FORM:
    case HTTP_METHOD_POST_BODY:
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->body_length);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body ? t->body : "");
        break;
    case HTTP_METHOD_PUT:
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

http_transfer *http_transport_prepare(const http_outgoing *o, ThreadStreamQueue *queue)
{
    http_transfer *t = new (std::nothrow) http_transfer();
    if (!t) {
        SDL_free(o->body);
        log_error(SUBSYSTEM, "Out of memory!");
        return nullptr;
    }
    t->id = o->id;
    t->record = o->record;
    t->method = o->method;
    t->body = o->body;
    t->body_length = o->body_length;
    t->idle_limit_ms = (uint32_t)SDL_AtomicGet(&S.idle_timeout_ms);
    if (t->idle_limit_ms == 0) {
        t->idle_limit_ms = HTTP_DEFAULT_IDLE_TIMEOUT_MS;
    }
    t->body_limit = cvar_http_max_body_bytes.load();
    t->failed_status = message_new_int(o->record, HTTP_MESSAGE_STATUS, -1);
    t->complete = message_new(o->record, HTTP_MESSAGE_COMPLETE);
    t->headers = build_header_list(o->fields, o->field_count);
    if (!t->failed_status || !t->complete || !t->headers || !(t->easy = curl_easy_init()) ||
        !setup_easy(t, o->url)) {
        log_error(SUBSYSTEM, "Out of memory!");
        transfer_delete(t);
        return nullptr;
    }
    t->queue = queue;
    threadstreamqueue_ref(queue);
    return t;
}

void http_transport_submit(http_transfer *t)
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

void http_transport_cancel(uint32_t id)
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

void http_transport_quit(void)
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
    if (S.curl_ready) {
        curl_global_cleanup();
        S.curl_ready = false;
    }
}
