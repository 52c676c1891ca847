// Argument checks of the class-method fast paths.

#include "rubyext/class_args.h"

#include <mruby/class.h>
#include <mruby/variable.h>

// Finds classes by name, giving null instead of raising when one is absent, and vets a class
// method's first argument by its type tag, raising TypeError on a mismatch.
struct RClass *rubyext_class_under(mrb_state *mrb, struct RClass *outer, const char *name)
{
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    // Tested first because mrb_const_get on an absent constant goes to const_missing, which raises
    // by default.
    if (!outer || !mrb_const_defined_at(mrb, mrb_obj_value(outer), sym)) {
        return nullptr;
    }
    mrb_value v = mrb_const_get(mrb, mrb_obj_value(outer), sym);
    if (!mrb_class_p(v) && !mrb_module_p(v)) {
        return nullptr;
    }
    return mrb_class_ptr(v);
}

void rubyext_expects(mrb_state *mrb, const char *owner, const char *label, const char *noun, mrb_value value)
{
    mrb_raisef(mrb, E_TYPE_ERROR, "~%s::%s~ expects %s, but received %v.", owner, label, noun, value);
}

mrb_value rubyext_class_args(mrb_state *mrb, const char *owner, const char *label, enum mrb_vtype type,
                             const char *noun, mrb_value *block)
{
    mrb_value first;
    *block = mrb_nil_value();
    mrb_get_args(mrb, "o&", &first, block);
    if (mrb_type(first) != type) {
        // Does not return, so callers may use array or hash macros on the result unchecked.
        rubyext_expects(mrb, owner, label, noun, first);
    }
    return first;
}
