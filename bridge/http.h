// HTTP client: FFI::Misc's http_get, http_head, http_post, http_post_body
// and http_put. Each request gets a record and a progress Hash; one worker
// thread runs every transfer on libcurl's multi interface and posts what
// happens as threadstream messages, which http_tick hands to the request's
// Ruby callbacks once per tick on the simulation thread. Only http and
// https, TLS verified, redirects followed (on http and https only),
// compressed bodies decoded, nothing kept between runs, no body larger
// than http.max_body_bytes. Three parts: the natives (http.cpp), the
// records and their tick (http_record.cpp), the transport
// (http_transport.cpp).
#pragma once

#include "base/cvar.h"
#include "bridge/http_text.h"

#include <mruby.h>

#include <stddef.h>
#include <stdint.h>

// A transfer with no progress (nothing sent or received, not connected)
// for this long fails with -1; connecting is held to the same limit.
static const uint32_t HTTP_DEFAULT_IDLE_TIMEOUT_MS = 60000;
// A response body past this many bytes (decoded), or announced as longer,
// ends its request as failed: "The response body is larger than
// http.max_body_bytes (...)", and the part received is let go.
static const uint32_t HTTP_DEFAULT_MAX_BODY_BYTES = 256u * 1024 * 1024;

// Configuration
// The body limit in bytes, read when a request starts.
extern cvar_uint cvar_http_max_body_bytes;
// Registers http.max_body_bytes (HTTP_DEFAULT_MAX_BODY_BYTES); 1, or 0 with
// SDL's error text.
int register_http_cvars(void);

// Natives
// Defines http_get, http_head, http_post, http_post_body and http_put on
// FFI::Misc (`misc`) and interns the progress Hash's keys. Call from
// ffi_init_misc, once per VM boot.
void ffi_init_misc_http(mrb_state *mrb, struct RClass *misc);

// Per tick and shutdown
// Drains every queued message in arrival order: updates the records and
// their progress Hashes and calls the callbacks of requests started in the
// current VM (requests of an earlier VM make no Ruby call). Frees a record
// when the worker's completion for it, its last message, is taken.
// Simulation thread, outside any Ruby call.
void http_tick(void);
// Stops the worker (its transfers cancelled, no more messages), drops
// every queued message, frees every record (unregistering its Ruby objects
// only when its VM is still the open one, `game.mrb`, of this generation),
// the user agent and the module's queue. The next request starts afresh.
// Once at shutdown, after the simulation thread ended.
void http_quit(void);

// Tests
// Sets the no-progress limit for transfers started from now on (0 restores
// HTTP_DEFAULT_IDLE_TIMEOUT_MS).
void http_set_idle_timeout_ms(uint32_t ms);
// Records not yet freed (started requests whose end is still to come).
int http_record_count(void);
