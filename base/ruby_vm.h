// Opening a Ruby VM for the engine: a fresh mruby VM with its gems, then the
// engine's own gem classes, before the whistle image runs.
#pragma once

#include <mruby.h>

// Installs gem classes into a fresh VM; may raise.
typedef void (*ruby_vm_gem_install)(mrb_state *mrb);

// Opens a VM with mruby's default allocator and runs `install` (when not
// nullptr) under protection, as if its classes were gems of the
// interpreter. Returns nullptr when the VM cannot be opened or `install`
// raised; close with mrb_close. Any thread: the caller owns the VM.
mrb_state *ruby_vm_open(ruby_vm_gem_install install);
