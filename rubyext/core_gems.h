// The engine's own gem classes of the Ruby core: Time (natives and their
// Ruby half) and Random. Installed into every VM the engine opens, before
// the whistle image runs.
#pragma once

#include <mruby.h>

// Installs them in order; raises when one fails. Pass to ruby_vm_open.
void core_gems_install(mrb_state *mrb);
