// Opening a Ruby VM for the engine: a fresh mruby VM with its gems, then the
// engine's own gem classes, before the whistle image runs.
#pragma once

#include <mruby.h>

#include <stddef.h>

// Installs gem classes into a fresh VM; may raise.
typedef void (*ruby_vm_gem_install)(mrb_state *mrb);

// Opens a VM with an allocator that counts the bytes the VM holds and runs `install` (when not
// nullptr) under protection, as if its classes were gems of the
// interpreter. Returns nullptr when the VM cannot be opened or `install`
// raised; close with mrb_close. Any thread: the caller owns the VM.
mrb_state *ruby_vm_open(ruby_vm_gem_install install);

// Collection
// The bytes a VM opened by ruby_vm_open holds (0 for another VM).
size_t ruby_vm_bytes(mrb_state *mrb);
// The collection at the end of a tick: one incremental step, or a full
// collection when the VM holds more than twice the bytes it held after the
// last one (and 64 MiB more), since a tick's few large objects do not hurry
// the steps.
void ruby_vm_tick_gc(mrb_state *mrb);
