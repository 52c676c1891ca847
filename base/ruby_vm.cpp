// Opens the VM the whistle image runs in. mruby's own gems come up inside
// mrb_open; the engine's gem classes are installed right after, under
// protection, so that a failing one closes the VM instead of aborting.

#include "base/ruby_vm.h"

#include <mruby/error.h>
#include <mruby/presym.h>

static mrb_value run_install(mrb_state *mrb, void *userdata)
{
    reinterpret_cast<ruby_vm_gem_install>(userdata)(mrb);
    return mrb_nil_value();
}

mrb_state *ruby_vm_open(ruby_vm_gem_install install)
{
    mrb_state *mrb = mrb_open();
    if (!mrb) {
        return nullptr;
    }
    // Plain incremental collection rather than generational: a game's
    // per-tick values (sprite Hashes' Floats) live exactly one tick, so the
    // generational collector promotes each of them at the next minor pass,
    // finds its old generation outgrown a tick later and runs a major pass
    // and then a full one. Incremental steps spread over the ticks cost a
    // third of that. The per-tick step is then one bounded step, not a whole
    // minor collection.
    mrb_funcall_id(mrb, mrb_obj_value(mrb_module_get_id(mrb, MRB_SYM(GC))), MRB_SYM_E(generational_mode), 1,
                   mrb_false_value());
    if (!install) {
        return mrb;
    }
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, run_install, reinterpret_cast<void *>(install), &failed);
    if (failed || mrb->exc) {
        mrb_close(mrb);
        return nullptr;
    }
    return mrb;
}
