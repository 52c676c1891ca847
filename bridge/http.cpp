// HTTP client: the five FFI::Misc natives. Each makes a request record
// (bridge/http_record.cpp) and starts it; the transport
// (bridge/http_transport.cpp) runs the transfer on its worker thread and
// http_tick hands what happens to the request's Ruby callbacks. Header
// values that carry credentials never reach the log, nor does a URL's user
// name or password.

#include "bridge/http.h"

#include "bridge/http_record.h"
#include "bridge/http_transport.h"

#include <mruby/string.h>

#include <SDL.h>

#include <stdint.h>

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
    return http_request_start(r, method, name_for_log, url, header_lines, data, data_length);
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
    return start_bodyless(mrb, HTTP_METHOD_GET, "GET");
}

static mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value)
{
    return start_bodyless(mrb, HTTP_METHOD_HEAD, "HEAD");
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
    return start_native(mrb, HTTP_METHOD_POST_FORM, "POST", callbacks, url, lines, fields, 0);
}

static mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    const char *url, *body;
    const mrb_value *headers;
    mrb_int header_count;
    mrb_get_args(mrb, "oza!z", &callbacks, &url, &headers, &header_count, &body);
    const char *const *lines = text_list(mrb, headers, header_count);
    return start_native(mrb, HTTP_METHOD_POST_BODY, "POST (with body)", callbacks, url, lines, body,
                        SDL_strlen(body));
}

static mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value)
{
    mrb_value callbacks;
    const char *url, *file_name;
    const mrb_value *headers;
    mrb_int header_count;
    mrb_get_args(mrb, "oza!z", &callbacks, &url, &headers, &header_count, &file_name);
    const char *const *lines = text_list(mrb, headers, header_count);
    return start_native(mrb, HTTP_METHOD_PUT, "PUT", callbacks, url, lines, file_name, 0);
}

void ffi_init_misc_http(mrb_state *mrb, struct RClass *misc)
{
    http_record_init_names(mrb);
    mrb_define_method(mrb, misc, "http_get", ffi_misc_http_get, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_head", ffi_misc_http_head, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_post", ffi_misc_http_post, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_post_body", ffi_misc_http_post_body, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_put", ffi_misc_http_put, MRB_ARGS_REQ(4));
}
