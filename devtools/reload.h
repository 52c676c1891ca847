// Loading Ruby files into the running VM: the runtime's native
// `reload_requested_ruby_files_synchronously`, which loads every path of the
// runtime's reload list (source, or `.rbc` bytecode) at top level.
#pragma once

#include <mruby.h>

// Defines on `runtime_class` the loader `reload_requested_ruby_files_synchronously`
// (loads and empties the list `get_ruby_reload_list` answers, then calls
// `reload_complete` when it was not empty; an exception of a file, a syntax
// error as RuntimeError with "line L:C: message" lines, or a bad bytecode
// image reaches the Ruby caller and leaves the rest of the list waiting,
// after `reload_failed(path, exception, logged)` told the runtime that the
// list is finished with; `logged` is true for a syntax error this loader
// logged already).
// Call once per VM boot; init calls no Ruby.
void reload_init(mrb_state *mrb, struct RClass *runtime_class);
