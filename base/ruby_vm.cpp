// Opens the VM the whistle image runs in. mruby's own gems come up inside
// mrb_open; the engine's gem classes are installed right after, under
// protection, so that a failing one closes the VM instead of aborting.
// The VM's allocator counts the bytes it holds, so that the per-tick
// collection also answers to memory and not only to object counts.

#include "base/ruby_vm.h"

#include <mruby/error.h>
#include <mruby/presym.h>

#include <malloc.h>
#include <stdlib.h>

enum : size_t {
    // Growth past twice the bytes held after the last full collection, and
    // this much more, asks for a full collection at the end of the tick.
    GC_GROWTH_FLOOR = (size_t)64 << 20,
};

// The bytes one VM's allocations hold; owned by the VM's allocator, freed
// with the VM's own state (the last block mrb_close frees).
struct vm_memory {
    size_t bytes;
    size_t bytes_after_full_gc;
};

// Set once the VM's state block is made: from then on mrb_close frees the
// counts, also when the open fails half-way.
static thread_local bool state_made;

// mruby collects when it has made enough objects, whatever their size: a
// tick that makes a few large Arrays or Strings each tick leaves hundreds
// of megabytes for the incremental steps to reach.
static void *counting_allocf(mrb_state *mrb, void *p, size_t size, void *ud)
{
    vm_memory *m = static_cast<vm_memory *>(ud);
    if (p) {
        m->bytes -= malloc_usable_size(p);
    }
    if (size == 0) {
        free(p);
        if (p && p == mrb) {
            free(m);
        }
        return nullptr;
    }
    void *q = realloc(p, size);
    if (q && !mrb && !p) {
        state_made = true;
    }
    if (!q && p) {
        m->bytes += malloc_usable_size(p);
        return nullptr;
    }
    if (q) {
        m->bytes += malloc_usable_size(q);
    }
    return q;
}

static mrb_value run_install(mrb_state *mrb, void *userdata)
{
    reinterpret_cast<ruby_vm_gem_install>(userdata)(mrb);
    return mrb_nil_value();
}

mrb_state *ruby_vm_open(ruby_vm_gem_install install)
{
    vm_memory *memory = static_cast<vm_memory *>(calloc(1, sizeof(vm_memory)));
    if (!memory) {
        return nullptr;
    }
    state_made = false;
    mrb_state *mrb = mrb_open_allocf(counting_allocf, memory);
    if (!mrb) {
        if (!state_made) {
            free(memory);
        }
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

size_t ruby_vm_bytes(mrb_state *mrb)
{
    if (mrb->allocf != counting_allocf) {
        return 0;
    }
    return static_cast<vm_memory *>(mrb->allocf_ud)->bytes;
}

void ruby_vm_tick_gc(mrb_state *mrb)
{
    if (mrb->allocf != counting_allocf) {
        mrb_incremental_gc(mrb);
        return;
    }
    vm_memory *m = static_cast<vm_memory *>(mrb->allocf_ud);
    if (m->bytes <= m->bytes_after_full_gc * 2 + GC_GROWTH_FLOOR) {
        mrb_incremental_gc(mrb);
        return;
    }
    mrb_full_gc(mrb);
    m->bytes_after_full_gc = m->bytes;
}
