// The key states' clearing and listing, run for the keyboard's and the
// controllers' key states every tick: one pass over the receiver's instance
// variables, with no Ruby call per variable; and the test that lets the
// runtime skip ageing a controller nobody touched. Simulation thread only.

#include "rubyext/key_state_ext.h"

#include "rubyext/class_args.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/proc.h>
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
    // nil: only whether there is one is asked, and the walk stops there.
    mrb_value result;
    bool found;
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
    if (!mrb_test(listed)) {
        return 0;
    }
    t->found = true;
    if (mrb_nil_p(t->result)) {
        return 1;
    }
    mrb_ary_push(mrb, t->result, listed);
    return 0;
}

static truthy_listed walk_truthy_listed(mrb_state *mrb, mrb_value self, mrb_value result)
{
    mrb_value table;
    mrb_get_args(mrb, "H", &table);
    truthy_listed t{table, result, false};
    if (!mrb_immediate_p(self)) {
        mrb_iv_foreach(mrb, self, push_truthy_listed, &t);
    }
    return t;
}

static mrb_value truthy_listed_ivars(mrb_state *mrb, mrb_value self)
{
    return walk_truthy_listed(mrb, self, mrb_ary_new(mrb)).result;
}

static mrb_value truthy_listed_ivar_p(mrb_state *mrb, mrb_value self)
{
    return mrb_bool_value(walk_truthy_listed(mrb, self, mrb_nil_value()).found);
}

// What the idle test needs of the booted image, taken once per boot. A
// class pointer from another VM never equals one of this VM's live classes,
// so a test in a VM booted earlier only answers false.
static struct {
    struct RClass *keys;
    std::vector<mrb_sym> label_ivars;
    mrb_sym key_down, key_held, key_up, last_vector;
    mrb_sym directions[4];
} K;

static int find_label_ivar(mrb_state *, mrb_sym name, mrb_value, void *data)
{
    bool *found = static_cast<bool *>(data);
    for (mrb_sym label : K.label_ivars) {
        if (label == name) {
            *found = true;
            return 1;
        }
    }
    return 0;
}

// A key state of the engine's own class whose remembered vector is there
// and nil; `quiet_directions` asks only that no direction be set (held),
// otherwise no button may be there at all, as clear would remove it.
static bool keys_idle(mrb_state *mrb, mrb_value keys, bool quiet_directions)
{
    if (mrb_immediate_p(keys) || mrb_class(mrb, keys) != K.keys || !mrb_iv_defined(mrb, keys, K.last_vector) ||
        !mrb_nil_p(mrb_iv_get(mrb, keys, K.last_vector))) {
        return false;
    }
    if (quiet_directions) {
        for (mrb_sym d : K.directions) {
            if (mrb_test(mrb_iv_get(mrb, keys, d))) {
                return false;
            }
        }
        return true;
    }
    bool found = false;
    mrb_iv_foreach(mrb, keys, find_label_ivar, &found);
    return !found;
}

// Controller#__ageing_idle__?: true when the tick's ageing of this
// controller (its and its held state's directional vectors remembered, its
// down and up states cleared) would change nothing. Only for an object of
// the class the method is defined on: a subclass or singleton may answer
// its vectors in its own way.
static mrb_value controller_ageing_idle_p(mrb_state *mrb, mrb_value self)
{
    struct RClass *owner = mrb_vm_ci_target_class(mrb->c->ci);
    bool idle = !mrb_immediate_p(self) && K.keys && mrb_class(mrb, self) == owner &&
                mrb_iv_defined(mrb, self, K.last_vector) && mrb_nil_p(mrb_iv_get(mrb, self, K.last_vector)) &&
                keys_idle(mrb, mrb_iv_get(mrb, self, K.key_held), true) &&
                keys_idle(mrb, mrb_iv_get(mrb, self, K.key_down), false) &&
                keys_idle(mrb, mrb_iv_get(mrb, self, K.key_up), false);
    return mrb_bool_value(idle);
}

static void init_controller_idle(mrb_state *mrb, struct RClass *fwx)
{
    K.keys = nullptr;
    K.label_ivars.clear();
    struct RClass *controller = rubyext_class_under(mrb, fwx, "Controller");
    struct RClass *keys = controller ? rubyext_class_under(mrb, controller, "Keys") : nullptr;
    mrb_sym ivars_name = mrb_intern_lit(mrb, "IVARS");
    if (!keys || !mrb_const_defined(mrb, mrb_obj_value(keys), ivars_name)) {
        return;
    }
    mrb_value ivars = mrb_const_get(mrb, mrb_obj_value(keys), ivars_name);
    if (!mrb_array_p(ivars)) {
        return;
    }
    for (mrb_int i = 0; i < RARRAY_LEN(ivars); i++) {
        mrb_value name = mrb_ary_entry(ivars, i);
        if (mrb_symbol_p(name)) {
            K.label_ivars.push_back(mrb_symbol(name));
        }
    }
    K.key_down = mrb_intern_lit(mrb, "@key_down");
    K.key_held = mrb_intern_lit(mrb, "@key_held");
    K.key_up = mrb_intern_lit(mrb, "@key_up");
    K.last_vector = mrb_intern_lit(mrb, "@last_directional_vector");
    K.directions[0] = mrb_intern_lit(mrb, "@up");
    K.directions[1] = mrb_intern_lit(mrb, "@down");
    K.directions[2] = mrb_intern_lit(mrb, "@left");
    K.directions[3] = mrb_intern_lit(mrb, "@right");
    K.keys = keys;
    mrb_define_method(mrb, controller, "__ageing_idle__?", controller_ageing_idle_p, MRB_ARGS_NONE());
}

void ffi_init_key_state_ext(mrb_state *mrb)
{
    struct RClass *fwx = rubyext_class_under(mrb, mrb->object_class, "FWX");
    struct RClass *module = rubyext_class_under(mrb, fwx, "KeyStateVariables");
    if (module) {
        mrb_define_method(mrb, module, "__remove_listed_ivars__", remove_listed_ivars, MRB_ARGS_REQ(1));
        mrb_define_method(mrb, module, "__truthy_listed_ivars__", truthy_listed_ivars, MRB_ARGS_REQ(1));
        mrb_define_method(mrb, module, "__truthy_listed_ivar__?", truthy_listed_ivar_p, MRB_ARGS_REQ(1));
    }
    if (fwx) {
        init_controller_idle(mrb, fwx);
    }
}
