// The developer HTTP server: a small HTTP/1.0 server without a thread of its
// own. The simulation tick polls its non-blocking sockets once, hands back
// the requests that became complete, and Ruby answers them through
// httpserver_respond. One request per connection, at most 512 KiB each.
// Every message goes to the log subsystem "HTTPServer".
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

struct ifaddrs;

// Limits
enum {
    // Largest request, head and body together, in bytes.
    HTTPSERVER_MAX_REQUEST = 524288,
    // Connections held at once. Past this, a new one closes the connection
    // that has waited longest for its request head, else a body that would
    // take longer than HTTPSERVER_BODY_PACE_MS in all at the pace it comes
    // (below), or is itself closed at once. Every connection waiting is
    // taken each tick, and the listen queue holds as many.
    HTTPSERVER_MAX_CONNECTIONS = 128,
    // The least rate a request arrives at, in bytes a second counted from
    // the accept after a grace of HTTPSERVER_RATE_GRACE_MS (bytes waiting in
    // the socket count as arrived): the log names a body that gives way as
    // slower than that.
    HTTPSERVER_MIN_RATE = 1024,
    HTTPSERVER_RATE_GRACE_MS = 2000,
    // A body that at the pace it came so far (its first second counted as
    // a whole second) would arrive later than this after its accept may give
    // way to a new connection past the cap; a faster one keeps its place.
    // Each byte renews the stall limit, so a peer sending little now and
    // then would otherwise hold its place for minutes.
    HTTPSERVER_BODY_PACE_MS = 60000,
    // Milliseconds without progress before a connection that would block
    // is dropped as stalled.
    HTTPSERVER_STALL_MS = 60000,
    // Milliseconds from the accept within which the whole request head must
    // have arrived, progress or not (the cvar webserver.head_timeout_ms).
    HTTPSERVER_HEAD_MS = 10000,
    // How long the quit keeps answering before it closes what is left.
    HTTPSERVER_QUIT_MS = 300,
};

// Connection states.
enum httpserver_state {
    HTTPSERVER_READING_HEAD = 0,
    HTTPSERVER_READING_BODY = 1,
    // Handed to Ruby; no timeout applies.
    HTTPSERVER_WITH_RUBY = 2,
    HTTPSERVER_WRITING = 3,
    HTTPSERVER_CLOSING = 4,
    // Freed at its next step.
    HTTPSERVER_CLOSED = 5,
    // A refusal was sent: what the peer still sends is read and dropped
    // until it closes or a short time passed, so that the close does not
    // reset the connection before the peer read the answer.
    HTTPSERVER_DRAINING = 6,
};

struct HttpServerRequest;

// Where a head scan stopped, so that it resumes where the last bytes ended
// (see httpserver_head_scan_run). Zero-fill before the first call.
struct httpserver_head_scan {
    // Next byte to look at, and the first byte of the line it is in.
    uint32_t offset;
    uint32_t line_start;
    // Non-empty lines finished so far.
    uint32_t lines;
    // Content-Length lines seen: found, bogus, more than one.
    uint32_t flags;
    uint64_t body_length;
};

// One accepted socket.
struct httpserver_connection {
    int socket;
    uint32_t state;
    // The request as received, later the whole response; owned here.
    char *buffer;
    // While reading, the buffer's allocated size; once answered, the
    // response length.
    uint32_t size;
    // While reading, the bytes received; while writing, the bytes sent.
    uint32_t done;
    // SDL milliseconds after which a read or write that would block drops
    // the connection.
    uint32_t deadline;
    // SDL milliseconds of the accept: the head must be in by then plus the
    // head limit.
    uint32_t accepted_at;
    // Non-empty lines before the blank line, the request line included.
    uint32_t head_line_count;
    // Head through the blank line's line feed, plus the Content-Length.
    uint32_t expected_length;
    uint32_t is_head;
    // Set for an answer the server gave itself before the request arrived
    // whole: drain after writing it.
    uint32_t drain_after_write;
    // Set by its first read step: a connection past the cap gives way only
    // after the server looked for its bytes.
    uint32_t read_since_accept;
    // Numeric peer address, "???" when it cannot be formatted, without a
    // leading "::ffff:".
    char peer[64];
    struct sockaddr_storage peer_address;
    httpserver_connection *next;
    // The record handed out for this connection's request while it lives;
    // cleared from both sides so that neither outlives the other unseen.
    HttpServerRequest *request;
    httpserver_head_scan scan;
};

// One complete request. Every text points into the connection's buffer,
// cut in place into NUL-terminated pieces.
struct HttpServerRequest {
    const char *peer;
    const char *method;
    // Null when the request line has no blank; the protocol is dropped.
    const char *uri;
    // The header lines as sent (name, colon and value), in order; points at
    // the slots that follow the record in the same allocation.
    const char **header_lines;
    uint32_t header_count;
    // The bytes after the blank line, followed by a NUL.
    const char *body;
    uint64_t body_length;
    // Null once the connection is gone (closed after its answer, or a quit
    // or restart let go of it): a stale record then answers nothing.
    httpserver_connection *connection;
    // Links the requests one tick completed, oldest connection first.
    HttpServerRequest *next;
    // Set when the game's answer was refused (a header line that cannot be
    // sent): should the game never answer again, the peer learns why.
    bool answer_refused;
};

// Lifecycle
// Opens the listening sockets on `port`: 127.0.0.1 and ::1 (when present)
// unless `allow_remote`, else the IPv6 wildcard (IPv4 peers included),
// falling back to the IPv4 wildcard. Quits a running server first. Returns
// false, with the reason in the log, when nothing listens.
bool httpserver_init(uint16_t port, bool allow_remote);
// One polling step: every connection waiting is accepted (up to a bound per
// listening socket), then one step for each connection, which reads what
// has arrived up to a bound. Returns the requests completed in it, oldest
// connection first, or nullptr; the caller frees each with
// httpserver_request_free once answered. Nothing when not running.
HttpServerRequest *httpserver_tick(void);
// Builds the response for a connection waiting for Ruby and starts writing
// it: the fixed lines, then `header_lines` (count of them) except their
// Content-Length and Connection lines; a caller's Content-Type replaces the
// default. The body is left out for HEAD. Does nothing for nullptr or any
// other state; out of memory, or an answer past 4 GiB, closes the
// connection unanswered.
void httpserver_respond(httpserver_connection *connection, int32_t status, const char *const *header_lines,
                        uint32_t count, const void *body, uint64_t body_length);
// Frees a record from httpserver_tick (accepts nullptr). Its connection, if
// still waiting, stays waiting: answer it first.
void httpserver_request_free(HttpServerRequest *request);
// Answers every request of `list` with `status` and a plain-text `body`,
// then frees the records.
void httpserver_requests_answer(HttpServerRequest *list, int32_t status, const char *body);
// Closes the listening sockets, answers what waits with 503 for up to
// 300 ms (the held requests first, then freed), then closes and frees every
// connection. Does nothing when not running. Records still held by Ruby
// lose their connection.
void httpserver_quit(void);
// True between a successful init and the quit.
bool httpserver_is_running(void);
// Keeps `list` (oldest first; nullptr is nothing) after the requests held
// already, for a later delivery: the server owns them again until
// httpserver_take_held.
void httpserver_hold(HttpServerRequest *list);
// Hands back every held request, oldest first (nullptr when none); the
// caller owns them from then on.
HttpServerRequest *httpserver_take_held(void);
// Sets the stall limit in milliseconds (HTTPSERVER_STALL_MS unless changed;
// for tests). Applies to deadlines renewed from then on.
void httpserver_set_stall_ms(uint32_t ms);
// Sets the time a connection has for its whole request head, in
// milliseconds (HTTPSERVER_HEAD_MS unless changed; 0 takes the default).
// Applies to every connection still reading its head.
void httpserver_set_head_ms(uint32_t ms);

// Head scan and cutting, over a buffer (the tick's own steps)
enum httpserver_head_result {
    // No blank line yet.
    HTTPSERVER_HEAD_MORE = 0,
    // The head is complete; the expected length is set.
    HTTPSERVER_HEAD_DONE,
    HTTPSERVER_HEAD_BOGUS_LENGTH,
    HTTPSERVER_HEAD_TWO_LENGTHS,
    // The Content-Length or the whole request exceeds the limit.
    HTTPSERVER_HEAD_TOO_MUCH,
    // A Transfer-Encoding line: the body's length is not given.
    HTTPSERVER_HEAD_NO_LENGTH,
};
// Scans the `received` bytes of `bytes` (growing between calls, earlier
// bytes unchanged) for the blank line that ends the head. On DONE sets the
// line count and the expected length (never above HTTPSERVER_MAX_REQUEST);
// the result is the same whatever pieces the bytes arrived in.
httpserver_head_result httpserver_head_scan_run(httpserver_head_scan *scan, const char *bytes, uint32_t received,
                                                uint32_t *line_count, uint32_t *expected_length);

enum httpserver_cut_result {
    HTTPSERVER_CUT_OK = 0,
    HTTPSERVER_CUT_NO_MEMORY,
    // The request line has no blank.
    HTTPSERVER_CUT_BOGUS_REQUEST_LINE,
};
// Cuts a scanned request in place and allocates its record into `*out`.
// `buffer` holds at least `expected_length` + 1 bytes; a NUL is written at
// `expected_length`. The record's peer and connection are left null.
httpserver_cut_result httpserver_request_cut(char *buffer, uint32_t expected_length, uint32_t line_count,
                                             HttpServerRequest **out);
// True for the methods a request may reach Ruby with: GET, HEAD, POST,
// PUT, DELETE, OPTIONS and PATCH, in any case. Others are answered 501.
bool httpserver_method_known(const char *method);
// True when every Host line of the request names localhost, 127.0.0.1 or
// [::1] (any case, an optional ":port"), or there is none.
bool httpserver_host_is_local(const HttpServerRequest *request);

// Local address
// Writes the machine's own address as text: the first IPv4 address outside
// 127.0.0.0/8, else the first IPv6 one other than ::1 (with its scope).
// False when there is none, the interfaces cannot be read, or it does not
// fit in `size` bytes.
bool network_get_local_address(char *buffer, size_t size);
// The choice network_get_local_address makes, over `list`.
bool network_choose_local_address(const struct ifaddrs *list, char *buffer, size_t size);
