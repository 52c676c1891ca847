// Loading Ruby files into the running VM: the runtime's native
// `reload_requested_ruby_files_synchronously`, which loads every path of the
// runtime's reload list (source, or `.rbc` bytecode) at top level.
#pragma once

#include <mruby.h>

// Defines the native on `runtime_class`. Call once per VM boot.
void reload_init(mrb_state *mrb, struct RClass *runtime_class);
