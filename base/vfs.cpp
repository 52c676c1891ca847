// PhysicsFS set-up and an SDL_RWops adapter over PhysicsFS files. Any
// thread: PhysicsFS has its own lock; one RWops is used by one thread.

#include "base/vfs.h"

#include <physfs.h>

static void *vfs_malloc(PHYSFS_uint64 size)
{
    return SDL_malloc((size_t)size);
}

static void *vfs_realloc(void *ptr, PHYSFS_uint64 size)
{
    return SDL_realloc(ptr, (size_t)size);
}

// PhysicsFS answers -1 when it cannot tell the length, which is also SDL's value for an unknown
// size.
static Sint64 rw_size(SDL_RWops *rw)
{
    return (Sint64)PHYSFS_fileLength((PHYSFS_File *)rw->hidden.unknown.data1);
}

static Sint64 rw_seek(SDL_RWops *rw, Sint64 offset, int whence)
{
    PHYSFS_File *f = (PHYSFS_File *)rw->hidden.unknown.data1;
    // RW_SEEK_SET keeps this 0, so the offset counts from the start of the file.
    Sint64 base = 0;
    if (whence == RW_SEEK_CUR) {
        base = (Sint64)PHYSFS_tell(f);
    } else if (whence == RW_SEEK_END) {
        base = (Sint64)PHYSFS_fileLength(f);
    }
    // A negative base means tell or fileLength failed. A target before the start is refused here
    // because the unsigned cast below would turn it into a huge position: in a 100-byte file, -10
    // from the end gives 90, but -101 gives -1.
    if (base < 0 || base + offset < 0) {
        return SDL_SetError("Could not seek: %s", vfs_last_error());
    }
    if (!PHYSFS_seek(f, (PHYSFS_uint64)(base + offset))) {
        return SDL_SetError("Could not seek: %s", vfs_last_error());
    }
    return base + offset;
}

static size_t rw_read(SDL_RWops *rw, void *ptr, size_t size, size_t maxnum)
{
    // Guards the division at the end.
    if (size == 0) {
        return 0;
    }
    PHYSFS_sint64 got = PHYSFS_readBytes((PHYSFS_File *)rw->hidden.unknown.data1, ptr, (PHYSFS_uint64)(size * maxnum));
    if (got < 0) {
        SDL_SetError("Could not read: %s", vfs_last_error());
        return 0;
    }
    // SDL counts whole objects: 10 bytes read with size 4 give 2, though the file position has
    // moved past all 10.
    return (size_t)got / size;
}

static size_t rw_write(SDL_RWops *, const void *, size_t, size_t)
{
    SDL_SetError("This stream is read-only");
    return 0;
}

static int rw_close(SDL_RWops *rw)
{
    int ok = PHYSFS_close((PHYSFS_File *)rw->hidden.unknown.data1);
    SDL_FreeRW(rw);
    return ok ? 0 : SDL_SetError("Could not close: %s", vfs_last_error());
}

int vfs_use_engine_allocator(void)
{
    // The null entries are PhysicsFS's optional init and deinit hooks. SDL_free fits as it is; the
    // other two need wrappers for PhysicsFS's 64-bit sizes.
    static const PHYSFS_Allocator allocator = {nullptr, nullptr, vfs_malloc, vfs_realloc, SDL_free};
    return PHYSFS_setAllocator(&allocator);
}

SDL_RWops *vfs_rwops_open_read(const char *path)
{
    PHYSFS_File *f = PHYSFS_openRead(path);
    if (!f) {
        SDL_SetError("Could not open %s: %s", path, vfs_last_error());
        return nullptr;
    }
    SDL_RWops *rw = SDL_AllocRW();
    if (!rw) {
        // No stream exists to own the file yet, so it is closed here.
        PHYSFS_close(f);
        return nullptr;
    }
    rw->size = rw_size;
    rw->seek = rw_seek;
    rw->read = rw_read;
    rw->write = rw_write;
    rw->close = rw_close;
    rw->type = SDL_RWOPS_UNKNOWN;
    // From here the stream owns the file, and rw_close releases both.
    rw->hidden.unknown.data1 = f;
    return rw;
}

const char *vfs_last_error(void)
{
    // Reading the code also clears it, so a second call after the same failure gives "no error".
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

bool vfs_file_nonempty(const char *path)
{
    PHYSFS_Stat st;
    // Directories do not count, nor does a file of unknown size, which PhysicsFS reports as -1.
    return PHYSFS_stat(path, &st) && st.filetype == PHYSFS_FILETYPE_REGULAR && st.filesize > 0;
}
