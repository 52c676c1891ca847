// The native top-level Fn: five class methods over an array, calling a
// method or a block's `call` per element as an ordinary method call with no
// block attached. The length is taken once and every element is read when
// its turn comes, so calls may grow or shrink the array; map's result holds
// exactly the results made so far whenever the GC can run. Simulation
// thread only; the interned name belongs to the VM booted last.

#include "rubyext/fn.h"

#include "rubyext/class_args.h"

#include <mruby/array.h>
#include <mruby/class.h>

// Interned by every ffi_init_fn: Symbols are per VM.
static struct {
    mrb_sym call;
} S;

// The block variants: the array, and the block (nil when none was given,
// so the first element sends `call` to nil).
static mrb_value fn_block_args(mrb_state *mrb, const char *label, mrb_value *block)
{
    return rubyext_class_args(mrb, "Fn", label, MRB_TT_ARRAY, "an array", block);
}

// The send variants walk the array sending `name` to `receiver` with the
// element, and with its index when `with_index`.
static mrb_value fn_send_each(mrb_state *mrb, const char *label, bool with_index)
{
    mrb_value ary, receiver;
    mrb_sym name;
    mrb_get_args(mrb, "oon", &ary, &receiver, &name);
    if (mrb_nil_p(ary)) {
        return mrb_nil_value();
    }
    if (!mrb_array_p(ary)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~Fn::%s~ expects an array or nil, but received %v.", label, ary);
    }
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value argv[2] = {mrb_ary_entry(ary, i), mrb_int_value(mrb, i)};
        mrb_funcall_argv(mrb, receiver, name, with_index ? 2 : 1, argv);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

// Fn.each_send(array, receiver, name)
static mrb_value fn_each_send(mrb_state *mrb, mrb_value)
{
    return fn_send_each(mrb, "each_send", false);
}

// Fn.each_with_index_send(array, receiver, name)
static mrb_value fn_each_with_index_send(mrb_state *mrb, mrb_value)
{
    return fn_send_each(mrb, "each_with_index_send", true);
}

// Fn.each(array) { |e| }
static mrb_value fn_each(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = fn_block_args(mrb, "each", &block);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = mrb_ary_entry(ary, i);
        mrb_funcall_argv(mrb, block, S.call, 1, &e);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

// Fn.each_with_index(array) { |e, i| }
static mrb_value fn_each_with_index(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = fn_block_args(mrb, "each_with_index", &block);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value argv[2] = {mrb_ary_entry(ary, i), mrb_int_value(mrb, i)};
        mrb_funcall_argv(mrb, block, S.call, 2, argv);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

// Fn.map(array) { |e| }: the result is sized once and each result is stored
// as soon as it is made.
static mrb_value fn_map(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = fn_block_args(mrb, "map", &block);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new_capa(mrb, n);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = mrb_ary_entry(ary, i);
        mrb_ary_push(mrb, result, mrb_funcall_argv(mrb, block, S.call, 1, &e));
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

void ffi_init_fn(mrb_state *mrb)
{
    S.call = mrb_intern_lit(mrb, "call");

    struct RClass *fn = mrb_define_class(mrb, "Fn", mrb->object_class);
    mrb_define_class_method(mrb, fn, "each_send", fn_each_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each_with_index_send", fn_each_with_index_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each", fn_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "each_with_index", fn_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "map", fn_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}
