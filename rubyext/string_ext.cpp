// String.split: the byte-wise split of one-byte separators (nil meaning " ",
// no white-space mode) and of "" (bytes); longer separators go back to the
// interpreter's own split, kept as String#__original_split__. A field is
// always the bytes after the last separator seen, so every field is cut
// straight from the text: there is no token buffer, and nothing allocated
// here is unowned when an allocation raises. String.__split_defined_as__?
// tells the runtime whether its wrapper is still the split in place.
// Simulation thread only; the interned names belong to the VM booted last.

#include "rubyext/string_ext.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <string.h>

// Interned by every ffi_init_string_ext: Symbols are per VM.
static struct {
    mrb_sym original_split;
    mrb_sym split;
} S;

// Appends the bytes [from, to) of `text` to `result` as a new String.
static inline void split_push(mrb_state *mrb, mrb_value result, const char *text, mrb_int from, mrb_int to, int ai)
{
    mrb_ary_push(mrb, result, mrb_str_new(mrb, text + from, to - from));
    mrb_gc_arena_restore(mrb, ai);
}

// Appends `count` empty Strings.
static inline void split_push_empty(mrb_state *mrb, mrb_value result, mrb_int count, int ai)
{
    for (mrb_int k = 0; k < count; k++) {
        split_push(mrb, result, "", 0, 0, ai);
    }
}

// "" splits by bytes; with a limit L, the first L - 1 bytes one by one and
// then the rest (possibly empty) as one String; a negative limit keeps the
// empty field after the last byte, as Ruby does.
static mrb_value split_bytes(mrb_state *mrb, const char *text, mrb_int n, mrb_int limit)
{
    mrb_int singles = n;
    if (limit > 0 && limit - 1 < n) {
        singles = limit - 1;
    }
    mrb_value result = mrb_ary_new_capa(mrb, limit != 0 ? singles + 1 : n);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < singles; i++) {
        split_push(mrb, result, text, i, i + 1, ai);
    }
    if (limit != 0) {
        split_push(mrb, result, text, singles, n, ai);
    }
    return result;
}

// The scan over a text of at least one byte with the one-byte separator
// `sep`, from separator to separator, as Ruby splits at a String: a limit L
// of 1 or more gives at most L fields, the last the rest of the text as it
// is; without a limit (0) trailing empty fields are dropped, a negative one
// keeps them. Empty fields wait in `pending` until a field follows or the
// end keeps them.
static mrb_value split_scan(mrb_state *mrb, const char *text, mrb_int n, char sep, mrb_int limit)
{
    mrb_value result = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    mrb_int start = 0;
    mrb_int pending = 0;
    for (;;) {
        if (limit > 0 && RARRAY_LEN(result) + pending == limit - 1) {
            split_push_empty(mrb, result, pending, ai);
            split_push(mrb, result, text, start, n, ai);
            return result;
        }
        const char *hit = static_cast<const char *>(memchr(text + start, sep, (size_t)(n - start)));
        mrb_int end = hit ? (mrb_int)(hit - text) : n;
        if (end > start) {
            split_push_empty(mrb, result, pending, ai);
            pending = 0;
            split_push(mrb, result, text, start, end, ai);
        } else {
            pending++;
        }
        if (!hit) {
            if (limit != 0) {
                split_push_empty(mrb, result, pending, ai);
            }
            return result;
        }
        start = end + 1;
    }
}

// String.split(text, separator = nil, limit = nil)
static mrb_value string_split(mrb_state *mrb, mrb_value)
{
    mrb_value str;
    mrb_value sep = mrb_nil_value();
    mrb_value lim = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "o|oo", &str, &sep, &lim);
    if (!mrb_string_p(str)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~String::split~ expects a string, but received %v.", str);
    }
    if (!mrb_nil_p(lim) && !mrb_integer_p(lim)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~String::split~ expects an integer or nil as limit, but received %v.", lim);
    }
    // The interpreter's split takes separators it alone can handle, with
    // the arguments exactly as given.
    if (!mrb_nil_p(sep) && (!mrb_string_p(sep) || RSTRING_LEN(sep) > 1)) {
        mrb_value argv[2] = {sep, lim};
        return mrb_funcall_argv(mrb, str, S.original_split, argc - 1, argv);
    }
    // 0 is no limit, as nil is; a negative limit keeps trailing empty fields.
    mrb_int limit = mrb_integer_p(lim) ? mrb_integer(lim) : 0;
    mrb_int n = RSTRING_LEN(str);
    const char *text = RSTRING_PTR(str);
    if (n == 0) {
        return mrb_ary_new(mrb);
    }
    if (mrb_string_p(sep) && RSTRING_LEN(sep) == 0) {
        return split_bytes(mrb, text, n, limit);
    }
    char c = mrb_string_p(sep) ? RSTRING_PTR(sep)[0] : ' ';
    return split_scan(mrb, text, n, c, limit);
}

// String.__split_defined_as__?(proc): whether the split that String's
// instances find is String's own, made by define_method from `proc` (which
// copies the Proc's body, its enclosing Proc and its environment).
static mrb_value string_split_defined_as_p(mrb_state *mrb, mrb_value)
{
    mrb_value proc;
    mrb_get_args(mrb, "o", &proc);
    if (!mrb_proc_p(proc)) {
        return mrb_false_value();
    }
    struct RClass *c = mrb->string_class;
    mrb_method_t m = mrb_method_search_vm(mrb, &c, S.split);
    if (MRB_METHOD_UNDEF_P(m) || c != mrb->string_class || MRB_METHOD_FUNC_P(m)) {
        return mrb_false_value();
    }
    const struct RProc *found = MRB_METHOD_PROC(m), *given = mrb_proc_ptr(proc);
    return mrb_bool_value(!MRB_PROC_CFUNC_P(found) && !MRB_PROC_CFUNC_P(given) &&
                          found->body.irep == given->body.irep && found->upper == given->upper &&
                          found->e.env == given->e.env);
}

void ffi_init_string_ext(mrb_state *mrb)
{
    S.original_split = mrb_intern_lit(mrb, "__original_split__");
    S.split = mrb_intern_lit(mrb, "split");
    mrb_define_class_method(mrb, mrb->string_class, "split", string_split, MRB_ARGS_ARG(1, 2));
    mrb_define_class_method(mrb, mrb->string_class, "__split_defined_as__?", string_split_defined_as_p,
                            MRB_ARGS_REQ(1));
}
