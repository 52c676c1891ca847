// HTTP client: FFI::Misc's http_get, http_head, http_post, http_post_body
// and http_put. Each request gets a record and a progress Hash; one worker
// thread runs every transfer on libcurl's multi interface and posts what
// happens as threadstream messages, which http_tick hands to the request's
// Ruby callbacks once per tick on the simulation thread. Only http and
// https, TLS verified, redirects followed (on http and https only),
// compressed bodies decoded, nothing kept between runs.
#pragma once

#include <mruby.h>

#include <stddef.h>
#include <stdint.h>

// Message kinds, one threadstream each: the record's address (8 bytes), the
// kind (i32), then the payload.
enum http_message_kind {
    HTTP_MESSAGE_BODY_SENT = 0,
    HTTP_MESSAGE_STATUS = 1,
    HTTP_MESSAGE_EXPECTED_LENGTH = 2,
    HTTP_MESSAGE_HEADER = 3,
    HTTP_MESSAGE_BODY_CHUNK = 4,
    HTTP_MESSAGE_COMPLETE = 5,
};

// A transfer with no progress (nothing sent or received, not connected)
// for this long fails with -1; connecting is held to the same limit.
static const uint32_t HTTP_DEFAULT_IDLE_TIMEOUT_MS = 60000;

// Natives
// Defines http_get, http_head, http_post, http_post_body and http_put on
// FFI::Misc (`misc`) and interns the progress Hash's keys. Call from
// ffi_init_misc, once per VM boot.
void ffi_init_misc_http(mrb_state *mrb, struct RClass *misc);

// Per tick and shutdown
// Drains every queued message in arrival order: updates the records and
// their progress Hashes and calls the callbacks of requests started in the
// current VM (requests of an earlier VM make no Ruby call). Frees a record
// once its completion was handled, the worker released it and no queued
// message names it. Simulation thread, outside any Ruby call.
void http_tick(void);
// Stops the worker (its transfers cancelled, no more messages), drops
// every queued message, frees every record (unregistering its Ruby objects
// only when its VM is still the open one, `game.mrb`, of this generation),
// the user agent and the module's queue. The next request starts afresh.
// Once at shutdown, after the simulation thread ended.
void http_quit(void);

// Helpers
// `text` with every byte except 0-9, A-Z, a-z, '-', '.', '_' and '~'
// written as "%XX" (upper-case hex): a new text of at most three times the
// length plus a NUL; nullptr when memory runs out. Free with SDL_free.
char *http_percent_escape(const char *text);
// `url` with the user name and password of its authority left out
// ("http://u:p@host/x" gives "http://host/x"), for log lines; a new text,
// nullptr when memory runs out or `url` is nullptr. Free with SDL_free.
char *http_url_for_log(const char *url);

// Tests
// Sets the no-progress limit for transfers started from now on (0 restores
// HTTP_DEFAULT_IDLE_TIMEOUT_MS).
void http_set_idle_timeout_ms(uint32_t ms);
// Records not yet freed (started requests whose end is still to come).
int http_record_count(void);
