// The HTTP client's transport: one worker thread ("http") running every
// transfer on libcurl's multi interface, fed start and cancel commands
// through a locked list and curl_multi_wakeup. What happens to a transfer
// reaches the simulation thread only as threadstream messages naming its
// record, which the transport never touches otherwise; the worker's last
// message for a record is always its completion.
#pragma once

#include "bridge/http_text.h"
#include "scene/threadstream.h"

#include <stddef.h>
#include <stdint.h>

// The request record (bridge/http_record.h), only named in messages here.
struct http_request;
struct http_transfer;

// Method codes as the natives pass them.
enum http_method {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST_FORM = 1,
    HTTP_METHOD_POST_BODY = 2,
    HTTP_METHOD_PUT = 3,
    HTTP_METHOD_HEAD = 4,
};

// Message kinds, one threadstream each: the record's address (8 bytes), the
// kind (i32), then the payload.
enum http_message_kind {
    // i64: body bytes sent in this step.
    HTTP_MESSAGE_BODY_SENT = 0,
    // i32: the status code, -1 for a failed transfer.
    HTTP_MESSAGE_STATUS = 1,
    // i64: the announced body length, 0 when none.
    HTTP_MESSAGE_EXPECTED_LENGTH = 2,
    // Name and value, each a threadstream string.
    HTTP_MESSAGE_HEADER = 3,
    // The bytes, a threadstream buffer.
    HTTP_MESSAGE_BODY_CHUNK = 4,
    // None; the worker's last message for the record.
    HTTP_MESSAGE_COMPLETE = 5,
    // i64: the limit the body went past; before the failed status.
    HTTP_MESSAGE_BODY_TOO_LARGE = 6,
    // i64: body bytes received so far as sent, before any content decoding
    // (the unit of the announced length); before the chunk they brought,
    // and once more before the completion.
    HTTP_MESSAGE_BODY_RECEIVED = 7,
};

// What a transfer sends. `fields` are the header fields in order (a field
// named twice keeps its last value); `body` passes to the transport.
struct http_outgoing {
    uint32_t id;
    http_request *record;
    int method;
    const char *url;
    const header_span *fields;
    int field_count;
    char *body;
    size_t body_length;
};

// Starts the worker unless it runs (logs "delegate creation failed." or
// "url session creation failed."); false when it cannot run.
bool http_transport_start(void);
// Whether curl parses `url` with the scheme http or https.
bool http_transport_url_allowed(const char *url);
// A transfer for `o` posting to `queue` (one reference taken), ready to
// submit, with the body limit (http.max_body_bytes) and the idle limit of
// now; nullptr when memory runs out (logged "Out of memory!"). The body is
// the transfer's, or freed on failure.
http_transfer *http_transport_prepare(const http_outgoing *o, ThreadStreamQueue *queue);
// Hands `t` to the worker; from then on the worker owns it and the record
// gets its messages, the completion last.
void http_transport_submit(http_transfer *t);
// Asks the worker to end the transfer of request `id` ("cancelled"); does
// nothing when it has ended.
void http_transport_cancel(uint32_t id);
// Stops the worker: every transfer ends without a further message. Then
// frees curl's global state. The next start begins afresh.
void http_transport_quit(void);
