// Opens the VM the whistle image runs in. mruby's own gems come up inside
// mrb_open; the engine's gem classes are installed right after, under
// protection, so that a failing one closes the VM instead of aborting.

#include "base/ruby_vm.h"

#include <mruby/error.h>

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
