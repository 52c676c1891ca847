// Reader calls of the packers: a method of an output element called under
// protection, so that a raise leaves its exception pending instead of
// unwinding the pack, and a pending exception logged and cleared. Simulation
// thread; no C++ object lives across a Ruby call. Depends on base/log.

#include "scene/pack_reader_calls.h"

#include "base/log.h"

#include <mruby/error.h>
#include <mruby/string.h>

static struct {
    mrb_sym to_s;
} R;

void pack_reader_calls_init(mrb_state *mrb)
{
    R.to_s = mrb_intern_lit(mrb, "to_s");
}

mrb_value pack_call_to_s(mrb_state *mrb, void *userdata)
{
    mrb_value v = *static_cast<mrb_value *>(userdata);
    return mrb_funcall_argv(mrb, v, R.to_s, 0, nullptr);
}

bool pack_drop_pending_exception(mrb_state *mrb)
{
    if (!mrb->exc) {
        return false;
    }
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, exc);
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, pack_call_to_s, &exc, &failed);
    if (failed || !mrb_string_p(text)) {
        mrb->exc = nullptr;
        log_error("Engine", "Ruby exception: %s", mrb_obj_classname(mrb, exc));
    } else {
        log_error("Engine", "Ruby exception: %.*s", (int)RSTRING_LEN(text), RSTRING_PTR(text));
    }
    mrb_gc_arena_restore(mrb, ai);
    return true;
}

struct reader_call {
    mrb_value recv;
    mrb_sym method;
};

static mrb_value reader_body(mrb_state *mrb, void *userdata)
{
    reader_call *c = static_cast<reader_call *>(userdata);
    return mrb_funcall_argv(mrb, c->recv, c->method, 0, nullptr);
}

int pack_call_readers(mrb_state *mrb, mrb_value o, const mrb_sym *methods, int first, int count, mrb_value *out)
{
    for (int i = first; i < first + count; i++) {
        reader_call c = {o, methods[i]};
        mrb_bool failed = FALSE;
        mrb_value v = mrb_protect_error(mrb, reader_body, &c, &failed);
        if (failed) {
            mrb->exc = mrb_obj_ptr(v);
            return i;
        }
        out[i] = v;
    }
    return -1;
}
