// Request records of the HTTP client: one per request a native starts,
// with its progress Hash and Ruby callbacks object. A record has one state
// and goes in one place (the worker's completion taken by http_tick, a
// start that failed, or http_quit). Simulation thread only.
#pragma once

#include <mruby.h>

#include <stddef.h>

struct http_request;

// Interns the progress Hash's keys. Once per VM boot, from the natives'
// init.
void http_record_init_names(mrb_state *mrb);
// A record for `callbacks` and its progress Hash (all zero, `complete`
// false), both Ruby objects registered with the GC; nullptr (logged "Out of
// memory!") when memory runs out. Raises only before the record is made.
http_request *http_request_new(mrb_state *mrb, mrb_value callbacks);
// Starts `r`: `data` by method, the field list (nullptr-terminated, or
// nullptr) for a form POST, the body text and `data_length` for a body
// POST, the file name for a PUT. The progress Hash when the transfer went
// to the worker; nil when the request ended at once (logged), with the
// record gone. Raises nothing.
mrb_value http_request_start(http_request *r, int method, const char *method_name, const char *url,
                             const char *const *header_lines, const void *data, size_t data_length);
