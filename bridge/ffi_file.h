// FFI::File: the Ruby class through which the runtime and games read, list,
// stat and delete files of the virtual file system and write native files
// under the game or base directory.
#pragma once

#include <mruby.h>

// Defines FFI::File under `ffi` with its natives (and the names they use,
// interned for this VM), plus `_game_dir_in_write_dir`: the game directory
// relative to PhysicsFS's write directory ("" when the same), or nil when
// it lies outside, for the runtime's list and delete wrappers. Call from ffi_init, once per VM boot. Raises
// (longjmp) only when FFI or FFI::File is frozen.
void ffi_init_file(mrb_state *mrb, struct RClass *ffi);

// Name of a PhysicsFS error code ("PHYSFS_ERR_NOT_FOUND"), or nullptr for
// a code outside 1..29.
const char *ffi_file_physfs_error_name(int code);
