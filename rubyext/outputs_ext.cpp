// Acceptance of elements into the outputs collections: `__push__` (also
// `<<`), `resolved?` and `add_dwim` of FWX::OutputsArray. Every
// `args.outputs.sprites << h` lands here without entering Ruby, so a Hash,
// an entity or a Struct is appended after type tests alone;
// only Arrays, other objects and errors call back into Ruby (their
// primitive_marker, the collection's array_primitive? and mark_and_id!).
// Simulation thread only; the class and name table belongs to the VM
// booted last.

#include "rubyext/outputs_ext.h"

#include "rubyext/class_args.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <mruby/variable.h>

// Rebuilt by every ffi_init_outputs: classes and Symbols are per VM.
// A class the image does not define stays null and matches nothing.
static struct {
    struct RClass *struct_class;
    struct RClass *open_entity;
    struct RClass *enumerable;
    struct RClass *value_type;
    mrb_sym primitive_marker;
    mrb_sym draw_override;
    mrb_sym pending;
    mrb_sym add_dwim;
    mrb_sym mark_and_id;
    mrb_sym array_primitive;
    mrb_sym to_a;
    mrb_sym path;
    mrb_sym text;
    mrb_sym x;
    mrb_sym length;
    mrb_sym name;
    mrb_sym respond_to;
    mrb_sym push_count;
    mrb_sym plus;
} S;

static inline bool outputs_kind_of(mrb_state *mrb, mrb_value o, struct RClass *c)
{
    return c && mrb_obj_is_kind_of(mrb, o, c);
}

// The single argument. The common call (one positional, no keywords) is
// read straight off the frame; anything else goes through mrb_get_args,
// which raises the usual count error.
static inline mrb_value outputs_arg(mrb_state *mrb)
{
    const mrb_callinfo *ci = mrb->c->ci;
    if (ci->n == 1 && ci->nk == 0) {
        return ci->stack[1];
    }
    mrb_value o;
    mrb_get_args(mrb, "o", &o);
    return o;
}

static inline void outputs_check_self(mrb_state *mrb, mrb_value self)
{
    if (!mrb_array_p(self)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "Receiver %!v is not an Array", self);
    }
}

// Drawn as it is: a Hash, an entity, a Struct, an object whose class
// defines draw_override (the class's method table, not respond_to?), or one
// whose primitive_marker is neither nil nor :pending.
static bool outputs_resolved(mrb_state *mrb, mrb_value o)
{
    if (mrb_hash_p(o)) {
        return true;
    }
    if (outputs_kind_of(mrb, o, S.open_entity) || outputs_kind_of(mrb, o, S.struct_class)) {
        return true;
    }
    if (mrb_obj_respond_to(mrb, mrb_obj_class(mrb, o), S.draw_override)) {
        return true;
    }
    mrb_value marker = mrb_funcall_argv(mrb, o, S.primitive_marker, 0, nullptr);
    return !mrb_nil_p(marker) && !(mrb_symbol_p(marker) && mrb_symbol(marker) == S.pending);
}

// Answers any of draw_override, text, path or x. The method tables are
// asked first; respond_to? (which also hears respond_to_missing?) only
// when they all say no.
static bool outputs_looks_drawable(mrb_state *mrb, mrb_value o)
{
    const mrb_sym names[] = {S.draw_override, S.text, S.path, S.x};
    for (mrb_sym name : names) {
        if (mrb_respond_to(mrb, o, name)) {
            return true;
        }
    }
    for (mrb_sym name : names) {
        mrb_value arg = mrb_symbol_value(name);
        if (mrb_test(mrb_funcall_argv(mrb, o, S.respond_to, 1, &arg))) {
            return true;
        }
    }
    return false;
}

static mrb_noreturn void outputs_raise_not_a_primitive(mrb_state *mrb, mrb_value o)
{
    mrb_value klass = mrb_obj_value(mrb_obj_class(mrb, o));
    mrb_value name = mrb_obj_as_string(mrb, mrb_funcall_argv(mrb, klass, S.name, 0, nullptr));
    mrb_value text = mrb_str_new_lit(mrb, "~");
    mrb_str_cat_str(mrb, text, name);
    mrb_str_cat_lit(mrb, text,
                    "~ does not look like a rendering primitive.\n\n"
                    "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
                    "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, "
                    "~:line~, or ~:border~.\n"
                    "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
                    "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
                    "- Object must implement ~draw_override~.\n");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_TYPE_ERROR, text));
}

// Every element drawn as it is. The length is read again on each pass: a
// primitive_marker may change the Array.
static bool outputs_all_resolved(mrb_state *mrb, mrb_value list)
{
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        bool resolved = outputs_resolved(mrb, RARRAY_PTR(list)[i]);
        mrb_gc_arena_restore(mrb, ai);
        if (!resolved) {
            return false;
        }
    }
    return true;
}

// An Array that is neither drawn as it is nor a list of primitives: one
// primitive of the collection's kind when array_primitive? says so, else
// each element is added on its own (through add_dwim, so the interpreter's
// call depth limit stops an Array that contains itself).
static void outputs_add_array(mrb_state *mrb, mrb_value self, mrb_value list)
{
    if (outputs_all_resolved(mrb, list)) {
        mrb_ary_concat(mrb, self, list);
        return;
    }
    if (mrb_test(mrb_funcall_argv(mrb, self, S.array_primitive, 1, &list))) {
        mrb_funcall_argv(mrb, self, S.mark_and_id, 1, &list);
        mrb_ary_push(mrb, self, list);
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(list); i++) {
        mrb_value e = RARRAY_PTR(list)[i];
        mrb_funcall_argv(mrb, self, S.add_dwim, 1, &e);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// FWX::OutputsArray#resolved?(o)
static mrb_value outputs_array_resolved_p(mrb_state *mrb, mrb_value)
{
    mrb_value o = outputs_arg(mrb);
    return mrb_bool_value(outputs_resolved(mrb, o));
}

static void outputs_add_dwim(mrb_state *mrb, mrb_value self, mrb_value o)
{
    outputs_check_self(mrb, self);
    if (mrb_nil_p(o)) {
        return;
    }
    if (mrb_hash_p(o)) {
        mrb_ary_push(mrb, self, o);
        return;
    }

    mrb_value examined = o;
    if (!outputs_kind_of(mrb, o, S.struct_class)) {
        if (outputs_kind_of(mrb, o, S.value_type)) {
            return;
        }
        if (mrb_array_p(o)) {
            if (RARRAY_LEN(o) == 0) {
                return;
            }
        } else if (outputs_kind_of(mrb, o, S.enumerable)) {
            examined = mrb_funcall_argv(mrb, o, S.to_a, 0, nullptr);
            mrb_value count = mrb_array_p(examined) ? mrb_int_value(mrb, RARRAY_LEN(examined))
                                                    : mrb_funcall_argv(mrb, examined, S.length, 0, nullptr);
            if (mrb_equal(mrb, count, mrb_int_value(mrb, 0))) {
                return;
            }
        }
    }

    if (outputs_resolved(mrb, examined)) {
        mrb_ary_push(mrb, self, o);
    } else if (mrb_array_p(examined)) {
        outputs_add_array(mrb, self, examined);
    } else if (mrb_nil_p(mrb_funcall_argv(mrb, o, S.primitive_marker, 0, nullptr)) &&
               !outputs_looks_drawable(mrb, o)) {
        outputs_raise_not_a_primitive(mrb, o);
    } else {
        mrb_ary_push(mrb, self, o);
    }
}

// FWX::OutputsArray#add_dwim(o): returns self.
static mrb_value outputs_array_add_dwim(mrb_state *mrb, mrb_value self)
{
    mrb_value o = outputs_arg(mrb);
    outputs_add_dwim(mrb, self, o);
    return self;
}

// $perf_counter_outputs_push_count += 1, nil counting as 0.
static void outputs_count_push(mrb_state *mrb)
{
    mrb_value n = mrb_gv_get(mrb, S.push_count);
    if (mrb_integer_p(n) && mrb_integer(n) < MRB_INT_MAX) {
        n = mrb_int_value(mrb, mrb_integer(n) + 1);
    } else if (!mrb_test(n)) {
        n = mrb_fixnum_value(1);
    } else {
        mrb_value one = mrb_fixnum_value(1);
        n = mrb_funcall_argv(mrb, n, S.plus, 1, &one);
    }
    mrb_gv_set(mrb, S.push_count, n);
}

// FWX::OutputsArray#__push__(o), also #<<: counts the push, skips nil and
// false, adds o (an Enumerable other than a Hash or an Array as its to_a)
// through add_dwim, and returns self. A collection that redefines add_dwim
// gets its own.
static mrb_value outputs_array_push(mrb_state *mrb, mrb_value self)
{
    mrb_value o = outputs_arg(mrb);
    outputs_count_push(mrb);
    if (!mrb_test(o)) {
        return self;
    }
    if (!mrb_hash_p(o) && !mrb_array_p(o) && outputs_kind_of(mrb, o, S.enumerable)) {
        o = mrb_funcall_argv(mrb, o, S.to_a, 0, nullptr);
    }
    struct RClass *c = mrb_class(mrb, self);
    mrb_method_t m = mrb_method_search_vm(mrb, &c, S.add_dwim);
    if (!MRB_METHOD_UNDEF_P(m) && MRB_METHOD_CFUNC_P(m) && MRB_METHOD_CFUNC(m) == outputs_array_add_dwim) {
        outputs_add_dwim(mrb, self, o);
    } else {
        mrb_funcall_argv(mrb, self, S.add_dwim, 1, &o);
    }
    return self;
}

void ffi_init_outputs(mrb_state *mrb)
{
    S.struct_class = rubyext_class_under(mrb, mrb->object_class, "Struct");
    S.enumerable = rubyext_class_under(mrb, mrb->object_class, "Enumerable");
    S.value_type = rubyext_class_under(mrb, mrb->object_class, "ValueType");
    struct RClass *fwx = rubyext_class_under(mrb, mrb->object_class, "FWX");
    S.open_entity = fwx ? rubyext_class_under(mrb, fwx, "OpenEntity") : nullptr;
    S.primitive_marker = mrb_intern_lit(mrb, "primitive_marker");
    S.draw_override = mrb_intern_lit(mrb, "draw_override");
    S.pending = mrb_intern_lit(mrb, "pending");
    S.add_dwim = mrb_intern_lit(mrb, "add_dwim");
    S.mark_and_id = mrb_intern_lit(mrb, "mark_and_id!");
    S.array_primitive = mrb_intern_lit(mrb, "array_primitive?");
    S.to_a = mrb_intern_lit(mrb, "to_a");
    S.path = mrb_intern_lit(mrb, "path");
    S.text = mrb_intern_lit(mrb, "text");
    S.x = mrb_intern_lit(mrb, "x");
    S.length = mrb_intern_lit(mrb, "length");
    S.name = mrb_intern_lit(mrb, "name");
    S.respond_to = mrb_intern_lit(mrb, "respond_to?");
    S.push_count = mrb_intern_lit(mrb, "$perf_counter_outputs_push_count");
    S.plus = mrb_intern_lit(mrb, "+");

    struct RClass *outputs_array = fwx ? rubyext_class_under(mrb, fwx, "OutputsArray") : nullptr;
    if (!outputs_array) {
        return;
    }
    mrb_define_method(mrb, outputs_array, "resolved?", outputs_array_resolved_p, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, outputs_array, "add_dwim", outputs_array_add_dwim, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, outputs_array, "__push__", outputs_array_push, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, outputs_array, "<<", outputs_array_push, MRB_ARGS_REQ(1));
}
