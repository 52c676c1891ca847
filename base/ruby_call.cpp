// The single protected path from native code into Ruby, and the reporting of
// the exceptions it catches. Any thread that owns the VM; the texts are read
// inside further protected calls, since an exception's own `message` or
// `backtrace` may raise too.

#include "base/ruby_call.h"

#include "base/log.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/string.h>

struct call_args {
    mrb_value recv;
    mrb_sym method;
    mrb_int argc;
    const mrb_value *argv;
};

static mrb_value call_body(mrb_state *mrb, void *userdata)
{
    call_args *a = static_cast<call_args *>(userdata);
    return mrb_funcall_argv(mrb, a->recv, a->method, a->argc, a->argv);
}

// "Class: message", built in Ruby under protection.
static mrb_value text_body(mrb_state *mrb, void *userdata)
{
    mrb_value exc = *static_cast<mrb_value *>(userdata);
    mrb_value text = mrb_str_new_cstr(mrb, mrb_obj_classname(mrb, exc));
    mrb_value msg = mrb_funcall_id(mrb, exc, mrb_intern_lit(mrb, "message"), 0);
    mrb_str_cat_lit(mrb, text, ": ");
    mrb_str_concat(mrb, text, mrb_obj_as_string(mrb, msg));
    return text;
}

// The text plus one "\n\tfrom <entry>" line per backtrace entry.
static mrb_value report_body(mrb_state *mrb, void *userdata)
{
    mrb_value exc = *static_cast<mrb_value *>(userdata);
    mrb_value text = text_body(mrb, userdata);
    mrb_value bt = mrb_exc_backtrace(mrb, exc);
    if (mrb_array_p(bt)) {
        for (mrb_int i = 0; i < RARRAY_LEN(bt); i++) {
            mrb_str_cat_lit(mrb, text, "\n\tfrom ");
            mrb_str_concat(mrb, text, mrb_obj_as_string(mrb, mrb_ary_ref(mrb, bt, i)));
        }
    }
    return text;
}

// Copies out a text made by `body`, falling back to the class name alone.
static void exception_copy(mrb_state *mrb, mrb_value exc, mrb_protect_error_func *body, char *buf, size_t size)
{
    if (!buf || size == 0) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    // Nothing else may hold the exception now: keep it alive while Ruby runs.
    mrb_gc_protect(mrb, exc);
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, body, &exc, &failed);
    mrb->exc = nullptr;
    if (!failed && mrb_string_p(text)) {
        size_t n = (size_t)RSTRING_LEN(text);
        if (n >= size) {
            n = size - 1;
        }
        SDL_memcpy(buf, RSTRING_PTR(text), n);
        buf[n] = '\0';
    } else {
        SDL_snprintf(buf, size, "%s", mrb_obj_classname(mrb, exc));
    }
    mrb_gc_arena_restore(mrb, ai);
}

void ruby_call_exception_text(mrb_state *mrb, mrb_value exc, char *buf, size_t size)
{
    exception_copy(mrb, exc, text_body, buf, size);
}

void ruby_call_log_exception(mrb_state *mrb, mrb_value exc)
{
    char text[4096];
    exception_copy(mrb, exc, report_body, text, sizeof text);
    log_error("Engine", "Ruby exception: %s", text);
}

mrb_value ruby_call_protect(mrb_state *mrb, mrb_protect_error_func *body, void *userdata, bool *raised)
{
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, userdata, &failed);
    // A body may also leave an exception behind without raising it.
    if (!failed && mrb->exc) {
        result = mrb_obj_value(mrb->exc);
        failed = TRUE;
    }
    if (raised) {
        *raised = failed;
    }
    if (!failed) {
        return result;
    }
    mrb->exc = nullptr;
    ruby_call_log_exception(mrb, result);
    return mrb_nil_value();
}

mrb_value ruby_call(mrb_state *mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value *argv,
                    bool *raised)
{
    call_args a = {recv, method, argc, argv};
    return ruby_call_protect(mrb, call_body, &a, raised);
}
