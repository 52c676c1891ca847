// Opens the VM the whistle image runs in. mruby's own gems come up inside
// mrb_open; the engine's gem classes are installed right after, under
// protection, as if they were gems of the interpreter. Any thread: the
// caller owns the VM it gets.

#include "engine/ruby_vm.h"

#include "engine/ruby_random.h"
#include "engine/ruby_time.h"

#include <mruby/error.h>

// The engine's gem classes, in order; a raise stops the open.
static mrb_value install_engine_gems(mrb_state *mrb, void *)
{
    int ai = mrb_gc_arena_save(mrb);
    mrb_fenwhistle_time_gem_init(mrb);
    mrb_gc_arena_restore(mrb, ai);
    // Time's Ruby half runs right after its natives.
    if (!ruby_time_image_load(mrb)) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->exc));
    }
    mrb_gc_arena_restore(mrb, ai);
    mrb_fenwhistle_random_gem_init(mrb);
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

mrb_state *ruby_vm_open(void)
{
    mrb_state *mrb = mrb_open();
    if (!mrb) {
        return nullptr;
    }
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, install_engine_gems, nullptr, &failed);
    if (failed || mrb->exc) {
        mrb_close(mrb);
        return nullptr;
    }
    return mrb;
}
