// Native extension loading: `FFI::Misc#fwx_dlopen` finds a game's shared
// library native/linux-amd64/<name>.so through the virtual file system
// (copying it out to a real file when it lies inside an archive), loads it
// with SDL's loader and runs its registration entry points. Libraries are
// never unloaded. Simulation thread (inside Ruby calls).
#pragma once

#include <mruby.h>

#include <stddef.h>

// The platform's folder under native/ and its library file extension.
#define NATIVE_EXT_PLATFORM_DIR "linux-amd64"
#define NATIVE_EXT_FILE_EXTENSION "so"
// The folder in the write directory that copies out of archives go to.
#define NATIVE_EXT_COPY_DIR "fenwhistle-sharedobjs"
// Attempts at a free copy name within one second.
enum { NATIVE_EXT_COPY_ATTEMPTS = 128 };

// A loaded library: SDL's shared-object handle. Cells are never freed and
// their libraries never unloaded; they live until the process ends.
struct native_ext_library {
    void *handle;
    // The canonical path it was loaded from (the file may be gone).
    char *path;
    native_ext_library *next;
};

// Natives
// Defines FFI::Misc#fwx_dlopen and #get_dlopen_path on `misc`. Called by
// ffi_init_misc at every VM boot.
void ffi_init_misc_dlopen(mrb_state *mrb, struct RClass *misc);

// Loading
// Loads "<path>.so" (path relative to the search path, e.g.
// "native/linux-amd64/ext"), logging each step at info on "Engine". The
// write directory, when it is mounted as a search-path entry of its own
// (not the installation directory), is left out of the look-up, so a file
// dropped there never shadows the game's library. A library in a native
// directory is loaded in place; one inside an archive is copied out to
// fenwhistle-sharedobjs/obj-<secs>-<n>.so in the write directory (each copy
// created exclusively, never under the name of a copy loaded before), loaded
// and deleted at once. nullptr when it is not
// found or does not load (SDL's error text tells why).
native_ext_library *dlopenfile(const char *path);
// Loads "<directory>/<file_name>" by its canonical absolute path with SDL's
// loader, removing the file right after a successful load when
// `delete_after_load` is set. nullptr when the path does not resolve or the
// library does not load (SDL's error text set).
native_ext_library *load_shared_object(const char *directory, const char *file_name, bool delete_after_load);

// Writing through the write directory
// Writes (or, with `append`, appends) `length` bytes to `path` in PhysicsFS's
// write directory, creating the folders before its last "/"; a write
// replaces the file as writefile_native does (the old file stays whole on
// failure). 1 when every byte was written and the file closed, else 0
// (SDL's error text set for a write, PhysicsFS's for an append).
int writefile_physfs(int append, const char *path, const void *data, size_t length);
// Creates `path` in the write directory as a new file and writes `length`
// bytes to it. A name that already exists, as a file or a symbolic link, is
// never opened: -1. 1 when written and closed; 0 on any other failure (SDL's
// error text set), with a file it had created removed again.
int writefile_physfs_exclusive(const char *path, const void *data, size_t length);
