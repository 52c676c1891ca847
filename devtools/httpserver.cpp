// Developer HTTP server: non-blocking sockets polled once per simulation
// tick (and by the quit at shutdown, on the main thread once the simulation
// thread has ended); no thread of its own, no locks. A connection reads its
// request into one buffer, which the head scan resumes over as bytes arrive
// and the cutting splits in place; the response is built in the same buffer.
// The 512 KiB limit counts received bytes, never the grown buffer, so that a
// legal request is not dropped by the growth step. Depends on base/log.

#include "devtools/httpserver.h"

#include "base/log.h"
#include "version.h"

#include <SDL.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const char *const SUBSYSTEM = "HTTPServer";
static const uint32_t READ_GROWTH = 1024;
// Bytes one connection reads in one tick at most.
static const uint32_t READ_PER_TICK = 128 * 1024;
// The read buffer's largest size: room for a head past the limit by a
// little, which is how a head too large shows itself.
static const uint32_t READ_BUFFER_MAX = HTTPSERVER_MAX_REQUEST + 1024;
// How long a refused peer may go on sending before the connection closes.
static const uint32_t DRAIN_MS = 2000;
static const char *const SERVER_LINE = "Server: fenwhistle-httpd/" FWH_SOURCE_REVISION;
static const char *const PLAIN_TEXT = "Content-Type: text/plain; charset=utf-8";
static const char *const SHUTDOWN_BODY = "This server is shutting down, sorry.\n";
static const char *const OTHER_HOST_BODY = "This server only answers requests for localhost.\n";
static const char *const UNKNOWN_METHOD_BODY = "This server does not implement that method.\n";
#define LIMIT_TEXT "524288 bytes (512 KiB)"
static_assert(HTTPSERVER_MAX_REQUEST == 524288, "LIMIT_TEXT names the limit");
static const char *const TOO_MUCH_BODY =
    "This request is larger than this server takes: at most " LIMIT_TEXT ", head and body together. "
    "Nothing was done.\n";
static const char *const NO_LENGTH_BODY =
    "This server reads a request body only when the request gives its Content-Length (Transfer-Encoding is not "
    "read), and takes at most " LIMIT_TEXT " per request. Nothing was done.\n";

enum {
    SCAN_FOUND_LENGTH = 1,
    SCAN_BOGUS_LENGTH = 2,
    SCAN_TWO_LENGTHS = 4,
    SCAN_TRANSFER_ENCODING = 8,
};

enum { MAX_LISTENERS = 2 };
// Connections taken from one listener in one tick at most.
enum { ACCEPTS_PER_TICK = 2 * HTTPSERVER_MAX_CONNECTIONS };

static struct {
    int listeners[MAX_LISTENERS];
    int listener_count;
    bool running;
    bool allow_remote;
    // Newest first.
    httpserver_connection *connections;
    int connection_count;
    // Completed requests kept back from Ruby, oldest first.
    HttpServerRequest *held;
    uint32_t stall_ms = HTTPSERVER_STALL_MS;
    uint32_t head_ms = HTTPSERVER_HEAD_MS;
    // Once per process.
    bool printed_not_localhost;
    int accept_resource_log;
    int connection_limit_log;
    int headless_drop_log;
    int slow_body_drop_log;
    int long_body_drop_log;
    int head_timeout_log;
    int unknown_method_log;
} S;

// Scanning and cutting

static bool is_content_length_line(const char *line, uint32_t length)
{
    return length >= 16 && strncasecmp(line, "Content-Length:", 15) == 0;
}

static bool is_transfer_encoding_line(const char *line, uint32_t length)
{
    return length >= 18 && strncasecmp(line, "Transfer-Encoding:", 18) == 0;
}

// Reads the value of a Content-Length line: leading white space, decimal
// digits (saturating, so that any overflow is simply too much), and white
// space only after them.
static bool read_content_length(const char *line, uint32_t length, uint64_t *value)
{
    uint32_t i = 15;
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' || line[i] == '\f')) {
        i++;
    }
    if (i >= length || line[i] < '0' || line[i] > '9') {
        return false;
    }
    uint64_t v = 0;
    for (; i < length && line[i] >= '0' && line[i] <= '9'; i++) {
        unsigned digit = (unsigned)(line[i] - '0');
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    // Anything but white space after the digits ("1e3", "0x10", "5abc")
    // makes the number as bogus as one without digits: read as its leading
    // digits it would cut the body short without a word.
    for (; i < length; i++) {
        if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\v' && line[i] != '\f') {
            return false;
        }
    }
    *value = v;
    return true;
}

httpserver_head_result httpserver_head_scan_run(httpserver_head_scan *scan, const char *bytes, uint32_t received,
                                                uint32_t *line_count, uint32_t *expected_length)
{
    if (received == 0) {
        return HTTPSERVER_HEAD_MORE;
    }
    if (scan->offset == 0) {
        if (bytes[0] == '\n') {
            *line_count = 0;
            *expected_length = 1;
            return HTTPSERVER_HEAD_DONE;
        }
        // The first byte is not a line feed: the search starts after it.
        scan->offset = 1;
        scan->line_start = 0;
    }
    while (scan->offset < received) {
        const char *lf = (const char *)memchr(bytes + scan->offset, '\n', received - scan->offset);
        if (!lf) {
            scan->offset = received;
            return HTTPSERVER_HEAD_MORE;
        }
        uint32_t i = (uint32_t)(lf - bytes);
        uint32_t length = i - scan->line_start;
        if (length > 0 && bytes[i - 1] == '\r') {
            length--;
        }
        if (length == 0) {
            if (scan->flags & SCAN_BOGUS_LENGTH) {
                return HTTPSERVER_HEAD_BOGUS_LENGTH;
            }
            if (scan->flags & SCAN_TWO_LENGTHS) {
                return HTTPSERVER_HEAD_TWO_LENGTHS;
            }
            // A body of unknown length would be taken for the next request,
            // or cut to nothing.
            if (scan->flags & SCAN_TRANSFER_ENCODING) {
                return HTTPSERVER_HEAD_NO_LENGTH;
            }
            // Checked in 64 bits before narrowing: 2^32 is too much, not 0.
            uint64_t expected = scan->body_length + i + 1;
            if (scan->body_length > HTTPSERVER_MAX_REQUEST || expected > HTTPSERVER_MAX_REQUEST) {
                return HTTPSERVER_HEAD_TOO_MUCH;
            }
            *line_count = scan->lines;
            *expected_length = (uint32_t)expected;
            return HTTPSERVER_HEAD_DONE;
        }
        const char *line = bytes + scan->line_start;
        if (is_transfer_encoding_line(line, length)) {
            scan->flags |= SCAN_TRANSFER_ENCODING;
        }
        if (is_content_length_line(line, length)) {
            if (scan->flags & SCAN_FOUND_LENGTH) {
                if (!(scan->flags & SCAN_BOGUS_LENGTH)) {
                    scan->flags |= SCAN_TWO_LENGTHS;
                }
            } else {
                scan->flags |= SCAN_FOUND_LENGTH;
                if (!read_content_length(line, length, &scan->body_length)) {
                    scan->flags |= SCAN_BOGUS_LENGTH;
                }
            }
        }
        scan->lines++;
        scan->offset = i + 1;
        scan->line_start = i + 1;
    }
    return HTTPSERVER_HEAD_MORE;
}

httpserver_cut_result httpserver_request_cut(char *buffer, uint32_t expected_length, uint32_t line_count,
                                             HttpServerRequest **out)
{
    *out = nullptr;
    HttpServerRequest *r =
        (HttpServerRequest *)SDL_calloc(1, sizeof(HttpServerRequest) + (size_t)line_count * sizeof(const char *));
    if (!r) {
        return HTTPSERVER_CUT_NO_MEMORY;
    }
    r->header_lines = (const char **)(r + 1);
    buffer[expected_length] = '\0';

    const char *request_line = nullptr;
    bool head_ended = false;
    uint32_t pos = 0;
    while (pos < expected_length) {
        char *lf = (char *)memchr(buffer + pos, '\n', expected_length - pos);
        if (!lf) {
            break;
        }
        uint32_t i = (uint32_t)(lf - buffer);
        uint32_t end = i;
        if (end > pos && buffer[end - 1] == '\r') {
            end--;
        }
        buffer[i] = '\0';
        buffer[end] = '\0';
        bool empty = end == pos;
        if (!request_line) {
            request_line = buffer + pos;
        } else if (!empty && r->header_count < line_count) {
            r->header_lines[r->header_count++] = buffer + pos;
        }
        pos = i + 1;
        if (empty) {
            head_ended = true;
            break;
        }
    }
    // A head the scan did not pass; the tick never cuts one.
    if (!head_ended) {
        SDL_free(r);
        return HTTPSERVER_CUT_BOGUS_REQUEST_LINE;
    }
    r->body = buffer + pos;
    r->body_length = expected_length - pos;

    char *blank = (char *)strchr(request_line, ' ');
    if (!blank) {
        SDL_free(r);
        return HTTPSERVER_CUT_BOGUS_REQUEST_LINE;
    }
    *blank = '\0';
    r->method = request_line;
    char *uri = blank + 1;
    char *next = strchr(uri, ' ');
    if (next) {
        *next = '\0';
    }
    r->uri = uri;
    *out = r;
    return HTTPSERVER_CUT_OK;
}

bool httpserver_method_known(const char *method)
{
    // HTTP's own methods: the routes answer GET and POST (HEAD as a GET
    // without its body), a game may answer the others itself. Anything
    // else, whatever its length, never reaches Ruby, where each distinct
    // method would become a Symbol.
    static const char *const known[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    for (const char *name : known) {
        if (strcasecmp(method, name) == 0) {
            return true;
        }
    }
    return false;
}

// `value` (trimmed) is localhost, 127.0.0.1 or [::1], with an optional
// ":port" of decimal digits.
static bool host_value_is_local(const char *value, size_t length)
{
    static const char *const names[] = {"localhost", "127.0.0.1", "[::1]"};
    for (const char *name : names) {
        size_t n = strlen(name);
        if (length < n || strncasecmp(value, name, n) != 0) {
            continue;
        }
        if (length == n) {
            return true;
        }
        if (value[n] != ':' || length == n + 1 || length > n + 6) {
            continue;
        }
        bool digits = true;
        for (size_t i = n + 1; i < length; i++) {
            digits = digits && value[i] >= '0' && value[i] <= '9';
        }
        if (digits) {
            return true;
        }
    }
    return false;
}

bool httpserver_host_is_local(const HttpServerRequest *request)
{
    for (uint32_t i = 0; i < request->header_count; i++) {
        const char *line = request->header_lines[i];
        if (strncasecmp(line, "Host:", 5) != 0) {
            continue;
        }
        const char *value = line + 5;
        while (*value == ' ' || *value == '\t') {
            value++;
        }
        size_t length = strlen(value);
        while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t')) {
            length--;
        }
        if (!host_value_is_local(value, length)) {
            return false;
        }
    }
    return true;
}

// Connections

static uint32_t renewed_deadline(uint32_t now)
{
    return now + S.stall_ms;
}

static void connection_free(httpserver_connection *c)
{
    if (c->socket >= 0) {
        close(c->socket);
    }
    if (c->request) {
        c->request->connection = nullptr;
    }
    SDL_free(c->buffer);
    SDL_free(c);
    S.connection_count--;
}

// 127.0.0.1, ::1 and ::ffff:127.0.0.1, compared as addresses.
static bool peer_is_local(const sockaddr_storage *addr)
{
    if (addr->ss_family == AF_INET) {
        const sockaddr_in *in = (const sockaddr_in *)addr;
        return in->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
    if (addr->ss_family == AF_INET6) {
        const in6_addr *a = &((const sockaddr_in6 *)addr)->sin6_addr;
        static const uint8_t mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
        return IN6_IS_ADDR_LOOPBACK(a) || memcmp(a->s6_addr, mapped_loopback, 16) == 0;
    }
    return false;
}

static void format_peer(const sockaddr_storage *addr, socklen_t length, char *out, size_t size)
{
    char host[NI_MAXHOST];
    if (getnameinfo((const sockaddr *)addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        SDL_strlcpy(out, "???", size);
        return;
    }
    const char *text = strncmp(host, "::ffff:", 7) == 0 ? host + 7 : host;
    SDL_strlcpy(out, text, size);
}

// Errors that accept(2) says to treat as EAGAIN: they end this tick's
// accept and keep the listener.
static bool accept_error_is_transient(int e)
{
    switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

static bool accept_error_is_resources(int e)
{
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

static void drop_for_newcomer(httpserver_connection **link, int *log_count, const char *format)
{
    httpserver_connection *c = *link;
    log_limited(log_count, SUBSYSTEM, LOG_LEVEL_ERROR, format, (int)HTTPSERVER_MAX_CONNECTIONS, c->peer);
    *link = c->next;
    connection_free(c);
}

// Whether a connection reading its body has sent less than the least rate
// would have brought since its accept (after the grace), counting what
// waits unread in its socket.
static bool body_arrives_slowly(const httpserver_connection *c, uint32_t now)
{
    uint32_t age = now - c->accepted_at;
    if (c->state != HTTPSERVER_READING_BODY || age <= HTTPSERVER_RATE_GRACE_MS) {
        return false;
    }
    int waiting = 0;
    if (ioctl(c->socket, FIONREAD, &waiting) != 0 || waiting < 0) {
        waiting = 0;
    }
    uint64_t due = (uint64_t)(age - HTTPSERVER_RATE_GRACE_MS) * HTTPSERVER_MIN_RATE / 1000;
    return (uint64_t)c->done + (uint64_t)waiting < due;
}

// How long a body still needs at the pace it came in so far (from its
// accept, at least a second of it), in milliseconds; infinite while none of
// it arrived.
static double body_time_left_ms(const httpserver_connection *c, uint32_t now)
{
    uint32_t head = c->expected_length - (uint32_t)c->scan.body_length;
    uint32_t got = c->done > head ? c->done - head : 0;
    if (got == 0) {
        return HUGE_VAL;
    }
    uint32_t age = now - c->accepted_at;
    double elapsed = age < 1000 ? 1000.0 : (double)age;
    double left = c->expected_length > c->done ? (double)(c->expected_length - c->done) : 0.0;
    return left * elapsed / (double)got;
}

// Makes room for a newcomer past the cap: closes the connection accepted
// longest ago that is still reading its head, else, of the bodies that at
// their own pace would take longer than HTTPSERVER_BODY_PACE_MS in all, the
// one with the most still to come. A connection not read since its accept
// is never the one: its bytes may be on their way. False when none may go.
// The list runs newest first, so on a tie the later one found is older.
static bool make_room(uint32_t now)
{
    httpserver_connection **headless = nullptr;
    httpserver_connection **slowest = nullptr;
    double slowest_left = -1.0;
    for (httpserver_connection **link = &S.connections; *link; link = &(*link)->next) {
        const httpserver_connection *c = *link;
        // Already on its way out: its place is free now.
        if (c->state == HTTPSERVER_CLOSING || c->state == HTTPSERVER_CLOSED) {
            httpserver_connection *leaving = *link;
            *link = leaving->next;
            connection_free(leaving);
            return true;
        }
        if (!c->read_since_accept) {
            continue;
        }
        if (c->state == HTTPSERVER_READING_HEAD) {
            headless = link;
        } else if (c->state == HTTPSERVER_READING_BODY) {
            double left = body_time_left_ms(c, now);
            if (left + (double)(now - c->accepted_at) > HTTPSERVER_BODY_PACE_MS && left >= slowest_left) {
                slowest_left = left;
                slowest = link;
            }
        }
    }
    if (headless) {
        drop_for_newcomer(headless, &S.headless_drop_log, "Already %d connections, closing the one from %s that has waited longest for "
                                    "its request head.");
        return true;
    }
    if (!slowest) {
        return false;
    }
    if (body_arrives_slowly(*slowest, now)) {
        drop_for_newcomer(slowest, &S.slow_body_drop_log, "Already %d connections, closing the oldest one whose request body arrives "
                                   "slower than 1024 bytes a second, from %s.");
    } else {
        drop_for_newcomer(slowest, &S.long_body_drop_log, "Already %d connections, closing the one from %s whose request body would take "
                                   "longest to arrive.");
    }
    return true;
}

enum accept_result { ACCEPT_NONE_WAITING, ACCEPT_TAKEN, ACCEPT_LISTENER_CLOSED };

// Accepts one waiting connection on listener `index`.
static accept_result accept_one(int index)
{
    sockaddr_storage addr;
    memset(&addr, 0, sizeof addr);
    socklen_t length = sizeof addr;
    int fd = accept4(S.listeners[index], (sockaddr *)&addr, &length, SOCK_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (accept_error_is_transient(e)) {
            return ACCEPT_NONE_WAITING;
        }
        if (accept_error_is_resources(e)) {
            log_limited(&S.accept_resource_log, SUBSYSTEM, LOG_LEVEL_ERROR,
                        "accept() is out of resources, trying again next tick. (%s)", strerror(e));
            return ACCEPT_NONE_WAITING;
        }
        log_error(SUBSYSTEM, "Error in accept()!! Closing listen socket. No more HTTP requests! (%s)", strerror(e));
        close(S.listeners[index]);
        S.listeners[index] = S.listeners[--S.listener_count];
        return ACCEPT_LISTENER_CLOSED;
    }

    char peer[64];
    format_peer(&addr, length, peer, sizeof peer);
    log_debug(SUBSYSTEM, "New HTTP connection from %s!", peer);
    if (!S.allow_remote && !peer_is_local(&addr)) {
        close(fd);
        if (!S.printed_not_localhost) {
            S.printed_not_localhost = true;
            SDL_Log("Dropping connection from %s, not localhost.\nTo allow for remote http connections, set "
                    "webserver.remote_clients=true in metadata/cvars.txt.",
                    peer);
        }
        return ACCEPT_TAKEN;
    }
    // Peers that hold connections open without sending a head, or trickle
    // a body, must not keep a real request out: one of them gives way.
    if (S.connection_count >= HTTPSERVER_MAX_CONNECTIONS && !make_room(SDL_GetTicks())) {
        close(fd);
        log_limited(&S.connection_limit_log, SUBSYSTEM, LOG_LEVEL_ERROR,
                    "Already %d connections, closing the new one from %s.", (int)HTTPSERVER_MAX_CONNECTIONS, peer);
        return ACCEPT_TAKEN;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        log_error(SUBSYSTEM, "failed to make socket for %s non-blocking: %s", peer, strerror(errno));
        close(fd);
        return ACCEPT_TAKEN;
    }
    httpserver_connection *c = (httpserver_connection *)SDL_calloc(1, sizeof *c);
    if (!c) {
        log_error(SUBSYSTEM, "out of memory setting up new connection for %s", peer);
        close(fd);
        return ACCEPT_TAKEN;
    }
    c->socket = fd;
    c->state = HTTPSERVER_READING_HEAD;
    c->accepted_at = SDL_GetTicks();
    c->deadline = renewed_deadline(c->accepted_at);
    SDL_memcpy(&c->peer_address, &addr, sizeof addr);
    SDL_strlcpy(c->peer, peer, sizeof c->peer);
    c->next = S.connections;
    S.connections = c;
    S.connection_count++;
    return ACCEPT_TAKEN;
}

static void stall_test(httpserver_connection *c, uint32_t now)
{
    if ((int32_t)(c->deadline - now) <= 0) {
        log_error(SUBSYSTEM, "%s appears to have stalled out, dropping.", c->peer);
        c->state = HTTPSERVER_CLOSING;
    }
}

// The request has arrived: cut it and hand it out through `list`, or answer
// it here when it names another host or a method no one answers.
static void complete_request(httpserver_connection *c, HttpServerRequest **list)
{
    c->buffer[c->done] = '\0';
    c->state = HTTPSERVER_WITH_RUBY;
    HttpServerRequest *r = nullptr;
    switch (httpserver_request_cut(c->buffer, c->expected_length, c->head_line_count, &r)) {
    case HTTPSERVER_CUT_OK:
        break;
    case HTTPSERVER_CUT_NO_MEMORY:
        log_error(SUBSYSTEM, "Out of memory allocating a HttpServerRequest!");
        c->state = HTTPSERVER_CLOSING;
        return;
    case HTTPSERVER_CUT_BOGUS_REQUEST_LINE:
        log_error(SUBSYSTEM, "%s sent a bogus request line, dropping.", c->peer);
        c->state = HTTPSERVER_CLOSING;
        return;
    }
    r->peer = c->peer;
    r->connection = c;
    c->request = r;
    c->is_head = strcasecmp(r->method, "HEAD") == 0;
    // A page elsewhere whose name a rebinding DNS points at us must not
    // reach code that runs Ruby.
    if (!S.allow_remote && !httpserver_host_is_local(r)) {
        log_error(SUBSYSTEM, "%s sent a request for another host, answering 403.", c->peer);
        httpserver_respond(c, 403, &PLAIN_TEXT, 1, OTHER_HOST_BODY, strlen(OTHER_HOST_BODY));
        httpserver_request_free(r);
        return;
    }
    if (!httpserver_method_known(r->method)) {
        log_limited(&S.unknown_method_log, SUBSYSTEM, LOG_LEVEL_ERROR,
                    "%s sent a request with a method this server does not know (%zu bytes), answering 501.", c->peer,
                    strlen(r->method));
        httpserver_respond(c, 501, &PLAIN_TEXT, 1, UNKNOWN_METHOD_BODY, strlen(UNKNOWN_METHOD_BODY));
        httpserver_request_free(r);
        return;
    }
    r->next = *list;
    *list = r;
}

// Answers a request the server refuses before Ruby sees it, then closes.
static void answer_refused(httpserver_connection *c, int32_t status, const char *body)
{
    c->state = HTTPSERVER_WITH_RUBY;
    c->is_head = false;
    c->drain_after_write = 1;
    httpserver_respond(c, status, &PLAIN_TEXT, 1, body, strlen(body));
}

static void scan_head(httpserver_connection *c, HttpServerRequest **list)
{
    switch (httpserver_head_scan_run(&c->scan, c->buffer, c->done, &c->head_line_count, &c->expected_length)) {
    case HTTPSERVER_HEAD_MORE:
        return;
    case HTTPSERVER_HEAD_DONE:
        c->state = HTTPSERVER_READING_BODY;
        if (c->done >= c->expected_length) {
            complete_request(c, list);
        }
        return;
    case HTTPSERVER_HEAD_BOGUS_LENGTH:
        log_error(SUBSYSTEM, "%s sent a bogus Content-Length! Dropping.", c->peer);
        break;
    case HTTPSERVER_HEAD_TWO_LENGTHS:
        log_error(SUBSYSTEM, "%s sent more than one Content-Length header! Dropping.", c->peer);
        break;
    case HTTPSERVER_HEAD_TOO_MUCH:
        log_error(SUBSYSTEM, "%s wants to send too much data! Answering 413: at most " LIMIT_TEXT ".", c->peer);
        answer_refused(c, 413, TOO_MUCH_BODY);
        return;
    case HTTPSERVER_HEAD_NO_LENGTH:
        log_error(SUBSYSTEM, "%s sent a body without a Content-Length! Answering 411.", c->peer);
        answer_refused(c, 411, NO_LENGTH_BODY);
        return;
    }
    c->state = HTTPSERVER_CLOSING;
}

// False, with the connection refused or dropped, once more than the
// largest request arrived while reading. Only a head can grow past the
// limit: a body ends at its length.
static bool read_within_limit(httpserver_connection *c)
{
    if (c->done <= HTTPSERVER_MAX_REQUEST ||
        (c->state != HTTPSERVER_READING_HEAD && c->state != HTTPSERVER_READING_BODY)) {
        return true;
    }
    if (c->state == HTTPSERVER_READING_HEAD) {
        log_error(SUBSYSTEM, "%s is sending too much data! Answering 413: at most " LIMIT_TEXT ".", c->peer);
        answer_refused(c, 413, TOO_MUCH_BODY);
        return false;
    }
    log_error(SUBSYSTEM, "%s is sending too much data, dropping.", c->peer);
    c->state = HTTPSERVER_CLOSING;
    return false;
}

// Grows the read buffer when little is free: a body to its whole length at
// once, a head by doubling, never past what shows a head too large. False
// when out of memory.
static bool make_read_room(httpserver_connection *c)
{
    if (c->size - c->done >= READ_GROWTH) {
        return true;
    }
    uint32_t want = c->size * 2 > c->size + READ_GROWTH ? c->size * 2 : c->size + READ_GROWTH;
    if (c->state == HTTPSERVER_READING_BODY && c->expected_length + 1 > c->size) {
        want = c->expected_length + 1;
    }
    if (want > READ_BUFFER_MAX) {
        want = READ_BUFFER_MAX;
    }
    if (want <= c->size) {
        return true;
    }
    char *grown = (char *)SDL_realloc(c->buffer, want);
    if (!grown) {
        return false;
    }
    c->buffer = grown;
    c->size = want;
    return true;
}

static void step_read(httpserver_connection *c, uint32_t now, HttpServerRequest **list)
{
    // Progress alone does not keep a head open: a byte now and then would.
    if (c->state == HTTPSERVER_READING_HEAD && now - c->accepted_at >= S.head_ms) {
        log_limited(&S.head_timeout_log, SUBSYSTEM, LOG_LEVEL_ERROR,
                    "%s did not send its request head within %u ms, dropping.", c->peer, (unsigned)S.head_ms);
        c->state = HTTPSERVER_CLOSING;
        return;
    }
    if (!read_within_limit(c)) {
        return;
    }
    c->read_since_accept = 1;
    // What has arrived is read now, up to a bound per tick, so that the
    // largest request is in within a few ticks at any tick rate while no
    // peer holds the tick for long.
    uint32_t budget = READ_PER_TICK;
    bool progressed = false;
    while (budget > 0 && (c->state == HTTPSERVER_READING_HEAD || c->state == HTTPSERVER_READING_BODY)) {
        if (!make_read_room(c)) {
            log_error(SUBSYSTEM, "%s out of memory on read, dropping.", c->peer);
            c->state = HTTPSERVER_CLOSING;
            return;
        }
        // One byte stays free for the terminating NUL.
        uint32_t room = c->size - c->done - 1;
        ssize_t n = recv(c->socket, c->buffer + c->done, room < budget ? room : budget, 0);
        if (n > 0) {
            log_spam(SUBSYSTEM, "Read %d more bytes from %s.", (int)n, c->peer);
            progressed = true;
            budget -= (uint32_t)n;
            c->done += (uint32_t)n;
            if (c->state == HTTPSERVER_READING_HEAD) {
                scan_head(c, list);
            } else if (c->done >= c->expected_length) {
                complete_request(c, list);
            }
            if (!read_within_limit(c)) {
                return;
            }
        } else if (n == 0) {
            log_error(SUBSYSTEM, "%s appears to have dropped us.", c->peer);
            c->state = HTTPSERVER_CLOSING;
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            break;
        } else {
            log_error(SUBSYSTEM, "%s socket read error (%s), dropping.", c->peer, strerror(errno));
            c->state = HTTPSERVER_CLOSING;
            return;
        }
    }
    if (progressed) {
        c->deadline = renewed_deadline(now);
    } else {
        stall_test(c, now);
    }
}

static void step_write(httpserver_connection *c, uint32_t now)
{
    // No SIGPIPE for a peer that left: the error comes back instead.
    ssize_t n = send(c->socket, c->buffer + c->done, c->size - c->done, MSG_NOSIGNAL);
    if (n > 0) {
        log_spam(SUBSYSTEM, "Wrote %d more bytes to %s.", (int)n, c->peer);
        c->deadline = renewed_deadline(now);
        c->done += (uint32_t)n;
        if (c->done >= c->size) {
            log_spam(SUBSYSTEM, "We've written the whole response to %s! Moving to close.", c->peer);
            c->state = HTTPSERVER_CLOSING;
            if (c->drain_after_write && shutdown(c->socket, SHUT_WR) == 0) {
                c->state = HTTPSERVER_DRAINING;
                c->deadline = now + DRAIN_MS;
            }
        }
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        stall_test(c, now);
    } else {
        log_error(SUBSYSTEM, "%s socket write error (%s), dropping.", c->peer, strerror(errno));
        c->state = HTTPSERVER_CLOSING;
    }
}

// Reads and drops what the peer still sends after a refusal, until it
// closes, fails, or the drain time is over (however much it sends).
static void step_drain(httpserver_connection *c, uint32_t now)
{
    char scratch[4096];
    for (int i = 0; i < 64; i++) {
        ssize_t n = recv(c->socket, scratch, sizeof scratch, 0);
        if (n > 0) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        c->state = HTTPSERVER_CLOSING;
        return;
    }
    if ((int32_t)(now - c->deadline) >= 0) {
        c->state = HTTPSERVER_CLOSING;
    }
}

// Closed whatever close() answers: after a failed close the descriptor may
// already belong to someone else, so it is never tried again.
static void step_close(httpserver_connection *c)
{
    int result = close(c->socket);
    int e = errno;
    c->socket = -1;
    if (result == 0) {
        log_spam(SUBSYSTEM, "Socket closed for %s.", c->peer);
    } else {
        log_error(SUBSYSTEM, "Error closing socket for %s: %s", c->peer, strerror(e));
    }
    c->state = HTTPSERVER_CLOSED;
}

// Listening

static int open_listener(const sockaddr *addr, socklen_t length)
{
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_error(SUBSYSTEM, "socket() didn't create a listen socket! Will try other options! (%s)", strerror(errno));
        return -1;
    }
    const char *failure = nullptr;
    int flags = fcntl(fd, F_GETFL, 0);
    int one = 1;
    int zero = 0;
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        failure = "Failed to make the listen socket non-blocking! Will try other options! (%s)";
    } else if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        failure = "Failed to setsockopt(SO_REUSEADDR) the listen socket! Will try other options! (%s)";
    } else if (addr->sa_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) < 0) {
        failure = "Failed to setsockopt(IPV6_V6ONLY, 0) the listen socket! Will try other options! (%s)";
    } else if (bind(fd, addr, length) < 0) {
        failure = "Failed to bind() the listen socket! Will try other options! (%s)";
    } else if (listen(fd, HTTPSERVER_MAX_CONNECTIONS) < 0) {
        failure = "Failed to listen() on the listen socket! Will try other options! (%s)";
    }
    if (failure) {
        log_error(SUBSYSTEM, failure, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Loopback only: 127.0.0.1 and ::1, each on its own socket, so that no
// other machine can even connect.
static void listen_on_loopback(uint16_t port)
{
    sockaddr_in6 v6;
    memset(&v6, 0, sizeof v6);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = in6addr_loopback;
    sockaddr_in v4;
    memset(&v4, 0, sizeof v4);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = open_listener((const sockaddr *)&v6, sizeof v6);
    if (fd >= 0) {
        S.listeners[S.listener_count++] = fd;
    }
    fd = open_listener((const sockaddr *)&v4, sizeof v4);
    if (fd >= 0) {
        S.listeners[S.listener_count++] = fd;
    }
}

// The first address of `family` that listens; false when none did.
static bool listen_on_wildcard(int family, const char *service, int *resolve_error)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | (family == AF_INET6 ? AI_NUMERICSERV : 0);
    addrinfo *list = nullptr;
    *resolve_error = getaddrinfo(nullptr, service, &hints, &list);
    if (*resolve_error != 0) {
        return false;
    }
    for (addrinfo *a = list; a; a = a->ai_next) {
        int fd = open_listener(a->ai_addr, a->ai_addrlen);
        if (fd >= 0) {
            S.listeners[S.listener_count++] = fd;
            break;
        }
    }
    freeaddrinfo(list);
    return S.listener_count > 0;
}

// Public functions

bool httpserver_init(uint16_t port, bool allow_remote)
{
    httpserver_quit();
    S.listener_count = 0;
    if (allow_remote) {
        char service[8];
        snprintf(service, sizeof service, "%u", (unsigned)port);
        int v6_error = 0;
        int v4_error = 0;
        // IPv4 also when the resolver gave IPv6 addresses but none listened.
        if (!listen_on_wildcard(AF_INET6, service, &v6_error) && !listen_on_wildcard(AF_INET, service, &v4_error) &&
            v6_error != 0 && v4_error != 0) {
            log_error(SUBSYSTEM, "getaddrinfo() failed to find where we should bind! (%s)", gai_strerror(v4_error));
            return false;
        }
    } else {
        listen_on_loopback(port);
    }
    if (S.listener_count == 0) {
        log_error(SUBSYSTEM, "Failed to create a listen socket on any reasonable interface.");
        return false;
    }
    if (allow_remote) {
        log_error(SUBSYSTEM,
                  "Remote clients are allowed: any machine that can reach port %u can run code in this game.",
                  (unsigned)port);
    }
    S.running = true;
    S.allow_remote = allow_remote;
    return true;
}

HttpServerRequest *httpserver_tick(void)
{
    if (!S.running) {
        return nullptr;
    }
    // Everything waiting is taken each tick (up to a bound, so that a flood
    // of connections cannot hold the tick): a peer dropped past the cap
    // that connects again then never takes a real client's turn.
    for (int i = 0; i < S.listener_count;) {
        accept_result result = ACCEPT_TAKEN;
        for (int taken = 0; taken < ACCEPTS_PER_TICK && result == ACCEPT_TAKEN; taken++) {
            result = accept_one(i);
        }
        if (result != ACCEPT_LISTENER_CLOSED) {
            i++;
        }
    }
    uint32_t now = SDL_GetTicks();
    HttpServerRequest *completed = nullptr;
    httpserver_connection **link = &S.connections;
    while (*link) {
        httpserver_connection *c = *link;
        switch (c->state) {
        case HTTPSERVER_READING_HEAD:
        case HTTPSERVER_READING_BODY:
            step_read(c, now, &completed);
            break;
        case HTTPSERVER_WITH_RUBY:
            break;
        case HTTPSERVER_WRITING:
            step_write(c, now);
            break;
        case HTTPSERVER_DRAINING:
            step_drain(c, now);
            break;
        case HTTPSERVER_CLOSING:
            step_close(c);
            break;
        default:
            log_spam(SUBSYSTEM, "%s cleaned up.", c->peer);
            *link = c->next;
            connection_free(c);
            continue;
        }
        link = &c->next;
    }
    return completed;
}

// Appends `n` bytes at `*pos` when `out` is given; counts them either way.
static void put(char *out, uint64_t *pos, const void *bytes, uint64_t n)
{
    if (out && n) {
        memcpy(out + *pos, bytes, n);
    }
    *pos += n;
}

static void put_line(char *out, uint64_t *pos, const char *text)
{
    put(out, pos, text, strlen(text));
    put(out, pos, "\r\n", 2);
}

static bool starts_with(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// The response head (through the empty line); its length either way.
static uint64_t build_head(char *out, int32_t status, const char *const *lines, uint32_t count, uint64_t body_length)
{
    uint64_t pos = 0;
    char text[96];
    snprintf(text, sizeof text, "HTTP/1.0 %d %s", (int)status, status < 400 ? "happy face" : "sad face");
    put_line(out, &pos, text);
    put_line(out, &pos, SERVER_LINE);
    bool typed = false;
    for (uint32_t i = 0; i < count; i++) {
        typed = typed || (lines[i] && starts_with(lines[i], "Content-Type:"));
    }
    if (!typed) {
        put_line(out, &pos, "Content-Type: text/html; charset=utf-8");
    }
    put_line(out, &pos, "Cross-Origin-Embedder-Policy: require-corp");
    put_line(out, &pos, "Cross-Origin-Opener-Policy: same-origin");
    snprintf(text, sizeof text, "Content-Length: %llu", (unsigned long long)body_length);
    put_line(out, &pos, text);
    put_line(out, &pos, "Connection: close");
    for (uint32_t i = 0; i < count; i++) {
        if (lines[i] && !starts_with(lines[i], "Content-Length:") && !starts_with(lines[i], "Connection:")) {
            put_line(out, &pos, lines[i]);
        }
    }
    put(out, &pos, "\r\n", 2);
    return pos;
}

void httpserver_respond(httpserver_connection *connection, int32_t status, const char *const *header_lines,
                        uint32_t count, const void *body, uint64_t body_length)
{
    httpserver_connection *c = connection;
    if (!c || c->state != HTTPSERVER_WITH_RUBY) {
        return;
    }
    if (!body) {
        body_length = 0;
    }
    uint64_t head = build_head(nullptr, status, header_lines, count, body_length);
    uint64_t total = head + (c->is_head ? 0 : body_length);
    // The length is kept in 32 bits; a larger answer is not sent cut short.
    char *buffer = total < UINT32_MAX ? (char *)SDL_realloc(c->buffer, total > c->size ? total : c->size) : nullptr;
    if (!buffer) {
        log_error(SUBSYSTEM, "Out of memory allocating response buffer!");
        c->state = HTTPSERVER_CLOSING;
        return;
    }
    c->buffer = buffer;
    build_head(buffer, status, header_lines, count, body_length);
    if (total > head) {
        memcpy(buffer + head, body, total - head);
    }
    c->size = (uint32_t)total;
    c->done = 0;
    c->deadline = renewed_deadline(SDL_GetTicks());
    c->state = HTTPSERVER_WRITING;
}

void httpserver_request_free(HttpServerRequest *request)
{
    if (!request) {
        return;
    }
    if (request->connection) {
        request->connection->request = nullptr;
    }
    SDL_free(request);
}

void httpserver_requests_answer(HttpServerRequest *list, int32_t status, const char *body)
{
    while (list) {
        HttpServerRequest *next = list->next;
        httpserver_respond(list->connection, status, &PLAIN_TEXT, 1, body, strlen(body));
        httpserver_request_free(list);
        list = next;
    }
}

void httpserver_quit(void)
{
    if (!S.running) {
        return;
    }
    for (int i = 0; i < S.listener_count; i++) {
        close(S.listeners[i]);
    }
    S.listener_count = 0;
    httpserver_requests_answer(httpserver_take_held(), 503, SHUTDOWN_BODY);
    uint32_t start = SDL_GetTicks();
    while (S.connections) {
        httpserver_requests_answer(httpserver_tick(), 503, SHUTDOWN_BODY);
        for (httpserver_connection *c = S.connections; c; c = c->next) {
            httpserver_respond(c, 503, &PLAIN_TEXT, 1, SHUTDOWN_BODY, strlen(SHUTDOWN_BODY));
        }
        if (SDL_GetTicks() - start >= HTTPSERVER_QUIT_MS) {
            break;
        }
        SDL_Delay(10);
    }
    while (S.connections) {
        httpserver_connection *c = S.connections;
        S.connections = c->next;
        connection_free(c);
    }
    S.running = false;
    S.allow_remote = false;
}

bool httpserver_is_running(void)
{
    return S.running;
}

void httpserver_hold(HttpServerRequest *list)
{
    HttpServerRequest **end = &S.held;
    while (*end) {
        end = &(*end)->next;
    }
    *end = list;
}

HttpServerRequest *httpserver_take_held(void)
{
    HttpServerRequest *list = S.held;
    S.held = nullptr;
    return list;
}

void httpserver_set_stall_ms(uint32_t ms)
{
    S.stall_ms = ms;
}

void httpserver_set_head_ms(uint32_t ms)
{
    S.head_ms = ms ? ms : (uint32_t)HTTPSERVER_HEAD_MS;
}

// Local address

// The numeric text of `addr`, or "" when it has none.
static void numeric_text(const sockaddr *addr, char *out, size_t size)
{
    socklen_t length = addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (getnameinfo(addr, length, out, (socklen_t)size, nullptr, 0, NI_NUMERICHOST) != 0) {
        out[0] = '\0';
    }
}

bool network_choose_local_address(const struct ifaddrs *list, char *buffer, size_t size)
{
    if (size == 0) {
        return false;
    }
    buffer[0] = '\0';
    char v4[1025] = "";
    char v6[1025] = "";
    for (const ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_name || !i->ifa_addr || strcmp(i->ifa_name, "lo") == 0) {
            continue;
        }
        if (i->ifa_addr->sa_family == AF_INET && !v4[0]) {
            numeric_text(i->ifa_addr, v4, sizeof v4);
            if (strncmp(v4, "127.", 4) == 0) {
                v4[0] = '\0';
            }
        } else if (i->ifa_addr->sa_family == AF_INET6 && !v6[0]) {
            numeric_text(i->ifa_addr, v6, sizeof v6);
            if (strcmp(v6, "::1") == 0) {
                v6[0] = '\0';
            }
        }
    }
    const char *chosen = v4[0] ? v4 : v6;
    if (!chosen[0] || strlen(chosen) + 1 > size) {
        return false;
    }
    memcpy(buffer, chosen, strlen(chosen) + 1);
    return true;
}

bool network_get_local_address(char *buffer, size_t size)
{
    if (size == 0) {
        return false;
    }
    buffer[0] = '\0';
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = network_choose_local_address(list, buffer, size);
    freeifaddrs(list);
    return found;
}
