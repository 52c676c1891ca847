// Argument checks of the class-method fast paths.

#include "rubyext/class_args.h"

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
        rubyext_expects(mrb, owner, label, noun, first);
    }
    return first;
}
