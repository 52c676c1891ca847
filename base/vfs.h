// The virtual file system's set-up and its bridge to SDL: PhysicsFS pointed
// at the engine allocator, and SDL_RWops that read through the search path
// (controller mappings, images, sounds).
#pragma once

#include <SDL.h>

// Points PhysicsFS at SDL's allocator. Returns 0 with PhysicsFS's error set
// when PhysicsFS is already initialised.
int vfs_use_engine_allocator(void);

// Opens `path` (relative to the search path) for reading as an SDL_RWops;
// nullptr with SDL's error text set when it cannot be opened. Closing the
// stream closes the file.
SDL_RWops *vfs_rwops_open_read(const char *path);

// Text of PhysicsFS's last error code ("no error" when there was none).
const char *vfs_last_error(void);

// True when `path` exists in the search path and holds more than 0 bytes.
bool vfs_file_nonempty(const char *path);
