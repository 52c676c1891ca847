// Opening the engine's Ruby VM: a fresh mruby VM with its gems and the
// engine's own gem classes (Time, Random), before the whistle image runs.
#pragma once

#include <mruby.h>

// Opens a VM with mruby's default allocator and installs the engine's gem
// classes. Returns nullptr when the VM cannot be opened or a gem init
// raised; close with mrb_close.
mrb_state *ruby_vm_open(void);
