// Installs the engine's gem classes (see core_gems.h).

#include "rubyext/core_gems.h"

#include "rubyext/ruby_random.h"
#include "rubyext/ruby_time.h"

void core_gems_install(mrb_state *mrb)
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
}
