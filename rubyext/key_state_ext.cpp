// The key states' clearing and listing, run for the keyboard's and the
// controllers' key states every tick: one pass over the receiver's instance
// variables, with no Ruby call per variable. Simulation thread only.

#include "rubyext/key_state_ext.h"

#include "rubyext/class_args.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include <vector>

struct listed_ivars {
    mrb_value table;
    std::vector<mrb_sym> names;
};

// Collects first and removes after: the table must not change while it is
// walked. Looking up a Symbol in a Hash calls no Ruby and cannot raise.
static int collect_listed(mrb_state *mrb, mrb_sym name, mrb_value, void *data)
{
    listed_ivars *l = static_cast<listed_ivars *>(data);
    if (mrb_test(mrb_hash_fetch(mrb, l->table, mrb_symbol_value(name), mrb_nil_value()))) {
        l->names.push_back(name);
    }
    return 0;
}

static mrb_value remove_listed_ivars(mrb_state *mrb, mrb_value self)
{
    mrb_value table;
    mrb_get_args(mrb, "H", &table);
    if (mrb_immediate_p(self)) {
        return mrb_nil_value();
    }
    bool frozen = false;
    {
        // Gone before anything raises past it.
        listed_ivars l{table, {}};
        mrb_iv_foreach(mrb, self, collect_listed, &l);
        frozen = !l.names.empty() && mrb_frozen_p(mrb_basic_ptr(self));
        for (size_t i = 0; !frozen && i < l.names.size(); i++) {
            mrb_iv_remove(mrb, self, l.names[i]);
        }
    }
    if (frozen) {
        mrb_check_frozen(mrb, mrb_basic_ptr(self));
    }
    return mrb_nil_value();
}

struct truthy_listed {
    mrb_value table;
    mrb_value result;
};

// Pushing onto a fresh Array calls no Ruby; it raises only when out of
// memory, and then nothing here is left unowned.
static int push_truthy_listed(mrb_state *mrb, mrb_sym name, mrb_value value, void *data)
{
    truthy_listed *t = static_cast<truthy_listed *>(data);
    if (!mrb_test(value)) {
        return 0;
    }
    mrb_value listed = mrb_hash_fetch(mrb, t->table, mrb_symbol_value(name), mrb_nil_value());
    if (mrb_test(listed)) {
        mrb_ary_push(mrb, t->result, listed);
    }
    return 0;
}

static mrb_value truthy_listed_ivars(mrb_state *mrb, mrb_value self)
{
    mrb_value table;
    mrb_get_args(mrb, "H", &table);
    truthy_listed t{table, mrb_ary_new(mrb)};
    if (!mrb_immediate_p(self)) {
        mrb_iv_foreach(mrb, self, push_truthy_listed, &t);
    }
    return t.result;
}

void ffi_init_key_state_ext(mrb_state *mrb)
{
    struct RClass *module = rubyext_class_under(mrb, rubyext_class_under(mrb, mrb->object_class, "FWX"),
                                                "KeyStateVariables");
    if (!module) {
        return;
    }
    mrb_define_method(mrb, module, "__remove_listed_ivars__", remove_listed_ivars, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, module, "__truthy_listed_ivars__", truthy_listed_ivars, MRB_ARGS_REQ(1));
}
