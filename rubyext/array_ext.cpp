// Array class-method fast paths and Enumerable.find_all/select. Every loop
// takes the length once (find_all re-reads it each step), reads each element
// with a bounds-checked read when it gets there and keeps no pointer into an
// array across a block call, so a block may grow, shrink or replace the
// array. Values a loop holds across a block call sit in the GC arena, which
// is restored on every pass; results hold only what was made so far.
// Simulation thread only; the names belong to the VM booted last.

#include "rubyext/array_ext.h"

#include "rubyext/class_args.h"

#include <mruby/array.h>
#include <mruby/class.h>

// Interned by every ffi_init_array_ext: Symbols are per VM.
static struct {
    mrb_sym call;
    mrb_sym to_enum;
} S;

// The array and, unless `block` is null, the block: the type is checked
// before the block is asked for.
static mrb_value array_ext_args(mrb_state *mrb, const char *label, mrb_value *block)
{
    mrb_value blk;
    mrb_value ary = rubyext_class_args(mrb, "Array", label, MRB_TT_ARRAY, "an array", &blk);
    if (block) {
        if (mrb_nil_p(blk)) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "no block given");
        }
        *block = blk;
    }
    return ary;
}

// The element at `i` now, nil past the current end. It goes into the arena:
// the block may drop the array's reference to it while the loop still needs it.
static inline mrb_value array_ext_at(mrb_state *mrb, mrb_value ary, mrb_int i)
{
    mrb_value e = mrb_ary_entry(ary, i);
    mrb_gc_protect(mrb, e);
    return e;
}

// Yields, keeping the result in the arena until the loop has stored it.
static inline mrb_value array_ext_yield(mrb_state *mrb, mrb_value block, mrb_value e)
{
    mrb_value r = mrb_yield(mrb, block, e);
    mrb_gc_protect(mrb, r);
    return r;
}

static inline mrb_value array_ext_yield_index(mrb_state *mrb, mrb_value block, mrb_value e, mrb_int i)
{
    mrb_value argv[2] = {e, mrb_int_value(mrb, i)};
    mrb_value r = mrb_yield_argv(mrb, block, 2, argv);
    mrb_gc_protect(mrb, r);
    return r;
}

// The in-place variants refuse a frozen array before any block runs.
static void array_ext_modify(mrb_state *mrb, mrb_value ary)
{
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
}

// Array.map(ary) { |e| }
static mrb_value array_map(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "map", &block);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new_capa(mrb, n);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_ary_push(mrb, result, array_ext_yield(mrb, block, mrb_ary_entry(ary, i)));
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Array.map!(ary) { |e| }: the first n elements replaced, the length set to n.
static mrb_value array_map_bang(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "map!", &block);
    array_ext_modify(mrb, ary);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_ary_set(mrb, ary, i, array_ext_yield(mrb, block, mrb_ary_entry(ary, i)));
        mrb_gc_arena_restore(mrb, ai);
    }
    mrb_ary_resize(mrb, ary, n);
    return ary;
}

// Array.map_with_index(ary) { |e, i| }
static mrb_value array_map_with_index(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "map_with_index", &block);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new_capa(mrb, n);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_ary_push(mrb, result, array_ext_yield_index(mrb, block, mrb_ary_entry(ary, i), i));
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Array.each(ary) { |e| }
static mrb_value array_each(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "each", &block);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_yield(mrb, block, mrb_ary_entry(ary, i));
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

// Array.each_with_index(ary) { |e, i| }
static mrb_value array_each_with_index(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "each_with_index", &block);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        array_ext_yield_index(mrb, block, mrb_ary_entry(ary, i), i);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

// The filters: a new array of the elements whose block result is truthy
// (`keep_truthy`) or not.
static mrb_value array_ext_filter(mrb_state *mrb, const char *label, bool keep_truthy)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, label, &block);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = array_ext_at(mrb, ary, i);
        if (mrb_test(mrb_yield(mrb, block, e)) == keep_truthy) {
            mrb_ary_push(mrb, result, e);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// The same in place: kept elements move down to the write index; the
// length is set only after the loop, so a raising block leaves the elements
// written so far and the old length.
static mrb_value array_ext_filter_bang(mrb_state *mrb, const char *label, bool keep_truthy)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, label, &block);
    array_ext_modify(mrb, ary);
    mrb_int n = RARRAY_LEN(ary);
    mrb_int w = 0;
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = array_ext_at(mrb, ary, i);
        if (mrb_test(mrb_yield(mrb, block, e)) == keep_truthy) {
            mrb_ary_set(mrb, ary, w++, e);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    mrb_ary_resize(mrb, ary, w);
    return ary;
}

// Array.reject(ary) { |e| }
static mrb_value array_reject(mrb_state *mrb, mrb_value)
{
    return array_ext_filter(mrb, "reject", false);
}

// Array.reject!(ary) { |e| }
static mrb_value array_reject_bang(mrb_state *mrb, mrb_value)
{
    return array_ext_filter_bang(mrb, "reject!", false);
}

// Array.find_all(ary) { |e| } and Array.select(ary) { |e| }
static mrb_value array_select(mrb_state *mrb, mrb_value)
{
    return array_ext_filter(mrb, "select", true);
}

// Array.select!(ary) { |e| }
static mrb_value array_select_bang(mrb_state *mrb, mrb_value)
{
    return array_ext_filter_bang(mrb, "select!", true);
}

// Array.compact(ary): false stays.
static mrb_value array_compact(mrb_state *mrb, mrb_value)
{
    mrb_value ary = array_ext_args(mrb, "compact", nullptr);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = mrb_ary_entry(ary, i);
        if (!mrb_nil_p(e)) {
            mrb_ary_push(mrb, result, e);
        }
    }
    return result;
}

// Array.compact!(ary)
static mrb_value array_compact_bang(mrb_state *mrb, mrb_value)
{
    mrb_value ary = array_ext_args(mrb, "compact!", nullptr);
    array_ext_modify(mrb, ary);
    mrb_int n = RARRAY_LEN(ary);
    mrb_int w = 0;
    for (mrb_int i = 0; i < n; i++) {
        mrb_value e = mrb_ary_entry(ary, i);
        if (!mrb_nil_p(e)) {
            mrb_ary_set(mrb, ary, w++, e);
        }
    }
    mrb_ary_resize(mrb, ary, w);
    return ary;
}

// Array.filter_map(ary) { |e| }: the truthy block results.
static mrb_value array_filter_map(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "filter_map", &block);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value r = array_ext_yield(mrb, block, mrb_ary_entry(ary, i));
        if (mrb_test(r)) {
            mrb_ary_push(mrb, result, r);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Array.flat_map(ary) { |e| an Array }
static mrb_value array_flat_map(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "flat_map", &block);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value result = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value r = array_ext_yield(mrb, block, mrb_ary_entry(ary, i));
        if (!mrb_array_p(r)) {
            mrb_raisef(mrb, E_TYPE_ERROR,
                       "~Array::flat_map~ expects a block that returns an array, but received %v.", r);
        }
        mrb_ary_concat(mrb, result, r);
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Array.all?(ary) { |e| }: false at the first result that is not truthy.
static mrb_value array_all_p(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "all?", &block);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        if (!mrb_test(mrb_yield(mrb, block, mrb_ary_entry(ary, i)))) {
            return mrb_false_value();
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_true_value();
}

// Array.any?(ary) { |e| }: true at the first truthy result.
static mrb_value array_any_p(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value ary = array_ext_args(mrb, "any?", &block);
    mrb_int n = RARRAY_LEN(ary);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        if (mrb_test(mrb_yield(mrb, block, mrb_ary_entry(ary, i)))) {
            return mrb_true_value();
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_false_value();
}

// Array.transpose(ary): the rows are all checked before any column is
// built, and no Ruby runs after the checks, so the rows stay as checked.
static mrb_value array_transpose(mrb_state *mrb, mrb_value)
{
    mrb_value ary = array_ext_args(mrb, "transpose", nullptr);
    mrb_int n = RARRAY_LEN(ary);
    if (n == 0) {
        return mrb_ary_new(mrb);
    }
    mrb_int m = 0;
    for (mrb_int r = 0; r < n; r++) {
        mrb_value row = mrb_ary_entry(ary, r);
        if (!mrb_array_p(row)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "~Array::transpose~ expects all elements to be arrays, but received %v.",
                       row);
        }
        if (r == 0) {
            m = RARRAY_LEN(row);
        } else if (RARRAY_LEN(row) != m) {
            mrb_raise(mrb, E_INDEX_ERROR, "~Array::transpose~ expects all elements to have the same length.");
        }
    }
    mrb_value result = mrb_ary_new_capa(mrb, m);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int k = 0; k < m; k++) {
        mrb_value column = mrb_ary_new_capa(mrb, n);
        for (mrb_int r = 0; r < n; r++) {
            mrb_ary_push(mrb, column, mrb_ary_entry(mrb_ary_entry(ary, r), k));
        }
        mrb_ary_push(mrb, result, column);
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Enumerable.find_all(ary) { |e| } and Enumerable.select: the block is
// invoked through its `call`, and the length is read again before every
// step, so elements the block appends are visited too.
static mrb_value enumerable_find_all(mrb_state *mrb, mrb_value)
{
    mrb_value ary;
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "o&", &ary, &block);
    if (!mrb_array_p(ary)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "~Enumerable::select~ expects an array, but received %v.", ary);
    }
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, ary, S.to_enum, 0, nullptr);
    }
    mrb_value result = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(ary); i++) {
        mrb_value e = array_ext_at(mrb, ary, i);
        if (mrb_test(mrb_funcall_argv(mrb, block, S.call, 1, &e))) {
            mrb_ary_push(mrb, result, e);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

void ffi_init_array_ext(mrb_state *mrb)
{
    S.call = mrb_intern_lit(mrb, "call");
    S.to_enum = mrb_intern_lit(mrb, "to_enum");

    struct RClass *a = mrb->array_class;
    mrb_aspec block = MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK();
    mrb_define_class_method(mrb, a, "map", array_map, block);
    mrb_define_class_method(mrb, a, "map!", array_map_bang, block);
    mrb_define_class_method(mrb, a, "map_with_index", array_map_with_index, block);
    mrb_define_class_method(mrb, a, "each", array_each, block);
    mrb_define_class_method(mrb, a, "each_with_index", array_each_with_index, block);
    mrb_define_class_method(mrb, a, "reject", array_reject, block);
    mrb_define_class_method(mrb, a, "reject!", array_reject_bang, block);
    mrb_define_class_method(mrb, a, "find_all", array_select, block);
    mrb_define_class_method(mrb, a, "select", array_select, block);
    mrb_define_class_method(mrb, a, "select!", array_select_bang, block);
    mrb_define_class_method(mrb, a, "compact", array_compact, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, a, "compact!", array_compact_bang, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, a, "filter_map", array_filter_map, block);
    mrb_define_class_method(mrb, a, "flat_map", array_flat_map, block);
    mrb_define_class_method(mrb, a, "all?", array_all_p, block);
    mrb_define_class_method(mrb, a, "any?", array_any_p, block);
    mrb_define_class_method(mrb, a, "transpose", array_transpose, MRB_ARGS_REQ(1));
}

void ffi_init_enumerable_ext(mrb_state *mrb)
{
    struct RClass *enumerable = mrb_module_get(mrb, "Enumerable");
    mrb_aspec block = MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK();
    mrb_define_class_method(mrb, enumerable, "find_all", enumerable_find_all, block);
    mrb_define_class_method(mrb, enumerable, "select", enumerable_find_all, block);
}
