// Native extension loading: FFI::Misc#fwx_dlopen and #get_dlopen_path, the
// look-up of a game's library through the virtual file system, the copy-out
// of a library that lies inside an archive, and the two registration entry
// points. Simulation thread, inside Ruby calls; the entry points may raise
// through fwx_dlopen, so nothing it owns is alive when they run. Libraries
// and their cells are kept until the process ends.

#include "bridge/native_ext.h"

#include "base/file_helpers.h"
#include "base/log.h"
#include "bridge/c_extension.h"
#include "bridge/ffi.h"

#include <mruby/string.h>

#include <SDL.h>
#include <physfs.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Where a second look at an archive is mounted while the write directory
// holds a file of the same name (see find_library): the first of
// "fenwhistle-native-ext-probe-<n>" that no entry holds.
static const char *const PROBE_MOUNT_POINT = "fenwhistle-native-ext-probe";
enum { PROBE_MOUNT_POINT_TRIES = 16 };
// The copy name, as "fenwhistle-sharedobjs/obj-%llu-%d.so", fits this.
enum { COPY_NAME_SIZE = 128 };

enum library_place {
    // No search-path entry (the write directory left out) holds it.
    PLACE_NONE,
    // A native directory: loaded in place.
    PLACE_DIRECTORY,
    // An archive that is the first holder: read through the search path.
    PLACE_ARCHIVE,
    // An archive behind the write directory: read through a probe mount.
    PLACE_ARCHIVE_PROBED,
};

struct library_source {
    library_place place;
    // The search-path entry (SDL_malloc'd), nullptr for PLACE_NONE.
    char *entry;
    // PLACE_ARCHIVE_PROBED: the file's bytes (SDL_malloc'd) and their count.
    char *bytes;
    size_t length;
};

static struct {
    // Every library loaded, newest first.
    native_ext_library *loaded;
} S;

static bool is_native_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// "<directory><sep><file_name>", the separator left out after an empty
// directory or one ending "/".
static char *join_path(const char *directory, const char *file_name)
{
    size_t n = strlen(directory);
    const char *sep = (n == 0 || directory[n - 1] == '/') ? "" : "/";
    return sprintf_alloc("%s%s%s", directory, sep, file_name);
}

static bool is_native_regular_file(const char *directory, const char *file_name)
{
    char *path = join_path(directory, file_name);
    struct stat st;
    bool found = path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
    SDL_free(path);
    return found;
}

// The write directory when it is a search-path entry of its own, in front
// of the game (a preference directory). When it is the installation
// directory it was mounted as the installation, behind the game, and is
// kept: a game that is the installation itself loads from there.
static char *write_dir_to_leave_out(void)
{
    const char *write_dir = PHYSFS_getWriteDir();
    if (!write_dir) {
        return nullptr;
    }
    char *base = SDL_GetBasePath();
    bool is_base = base && strcmp(base, write_dir) == 0;
    SDL_free(base);
    return is_base ? nullptr : SDL_strdup(write_dir);
}

// A PHYSFS_Io over a native file, read with pread: the second, separately
// named mount of an archive that PhysicsFS would otherwise take for the
// search-path entry it already has.
struct probe_io {
    int fd;
    PHYSFS_uint64 pos;
};

static PHYSFS_Io *probe_io_new(int fd);

static PHYSFS_sint64 probe_io_read(PHYSFS_Io *io, void *buf, PHYSFS_uint64 len)
{
    probe_io *p = (probe_io *)io->opaque;
    ssize_t got = pread(p->fd, buf, (size_t)len, (off_t)p->pos);
    if (got < 0) {
        return -1;
    }
    p->pos += (PHYSFS_uint64)got;
    return got;
}

static PHYSFS_sint64 probe_io_write(PHYSFS_Io *, const void *, PHYSFS_uint64)
{
    return -1;
}

static int probe_io_seek(PHYSFS_Io *io, PHYSFS_uint64 offset)
{
    ((probe_io *)io->opaque)->pos = offset;
    return 1;
}

static PHYSFS_sint64 probe_io_tell(PHYSFS_Io *io)
{
    return (PHYSFS_sint64)((probe_io *)io->opaque)->pos;
}

static PHYSFS_sint64 probe_io_length(PHYSFS_Io *io)
{
    struct stat st;
    if (fstat(((probe_io *)io->opaque)->fd, &st) != 0) {
        return -1;
    }
    return (PHYSFS_sint64)st.st_size;
}

static PHYSFS_Io *probe_io_duplicate(PHYSFS_Io *io)
{
    int fd = fcntl(((probe_io *)io->opaque)->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    PHYSFS_Io *copy = probe_io_new(fd);
    if (!copy) {
        close(fd);
    }
    return copy;
}

static int probe_io_flush(PHYSFS_Io *)
{
    return 1;
}

static void probe_io_destroy(PHYSFS_Io *io)
{
    probe_io *p = (probe_io *)io->opaque;
    close(p->fd);
    SDL_free(p);
    SDL_free(io);
}

static PHYSFS_Io *probe_io_new(int fd)
{
    PHYSFS_Io *io = (PHYSFS_Io *)SDL_calloc(1, sizeof *io);
    probe_io *p = (probe_io *)SDL_calloc(1, sizeof *p);
    if (!io || !p) {
        SDL_free(io);
        SDL_free(p);
        return nullptr;
    }
    p->fd = fd;
    io->version = 0;
    io->opaque = p;
    io->read = probe_io_read;
    io->write = probe_io_write;
    io->seek = probe_io_seek;
    io->tell = probe_io_tell;
    io->length = probe_io_length;
    io->duplicate = probe_io_duplicate;
    io->flush = probe_io_flush;
    io->destroy = probe_io_destroy;
    return io;
}

// The whole of `file_name` as the archive `archive` alone holds it, or
// nullptr. The archive is mounted a second time, under a name and at a
// mount point no other entry holds, for the read, then unmounted.
static char *read_from_archive(const char *archive, const char *file_name, size_t *length)
{
    int fd = open(archive, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    PHYSFS_Io *io = probe_io_new(fd);
    if (!io) {
        close(fd);
        return nullptr;
    }
    char mount_point[64];
    bool free_point = false;
    for (int n = 0; n < PROBE_MOUNT_POINT_TRIES && !free_point; n++) {
        SDL_snprintf(mount_point, sizeof mount_point, "%s-%d", PROBE_MOUNT_POINT, n);
        free_point = !PHYSFS_exists(mount_point);
    }
    char *label = sprintf_alloc("%s (native extension look-up)", archive);
    char *inside = sprintf_alloc("%s/%s", mount_point, file_name);
    char *bytes = nullptr;
    if (free_point && label && inside && PHYSFS_mountIo(io, label, mount_point, 1)) {
        // The probe is searched last: the file must come from it, not from
        // an entry in front that holds the same path.
        const char *holder = PHYSFS_getRealDir(inside);
        if (holder && strcmp(holder, label) == 0) {
            bytes = loadfile(inside, length);
        }
        PHYSFS_unmount(label);
    } else {
        // A failed mount leaves the Io to us.
        probe_io_destroy(io);
    }
    SDL_free(label);
    SDL_free(inside);
    return bytes;
}

// Which search-path entry holds `file_name`, the write directory left out
// when it is an entry of its own (write_dir_to_leave_out): a library
// dropped there, by a download or a file written from network data, would
// otherwise shadow the game's own and run.
static library_source find_library(const char *file_name)
{
    library_source found = {PLACE_NONE, nullptr, nullptr, 0};
    const char *first = PHYSFS_getRealDir(file_name);
    if (!first) {
        return found;
    }
    char *skip = write_dir_to_leave_out();
    if (!skip || strcmp(first, skip) != 0) {
        SDL_free(skip);
        found.entry = SDL_strdup(first);
        found.place = !found.entry ? PLACE_NONE : is_native_directory(first) ? PLACE_DIRECTORY : PLACE_ARCHIVE;
        return found;
    }
    char **entries = PHYSFS_getSearchPath();
    for (char **e = entries; e && *e && found.place == PLACE_NONE; e++) {
        if (strcmp(*e, skip) == 0) {
            continue;
        }
        if (is_native_directory(*e)) {
            if (is_native_regular_file(*e, file_name)) {
                found.place = PLACE_DIRECTORY;
                found.entry = SDL_strdup(*e);
            }
            continue;
        }
        found.bytes = read_from_archive(*e, file_name, &found.length);
        if (found.bytes) {
            found.place = PLACE_ARCHIVE_PROBED;
            found.entry = SDL_strdup(*e);
        }
    }
    PHYSFS_freeList(entries);
    SDL_free(skip);
    if (found.place != PLACE_NONE && !found.entry) {
        SDL_free(found.bytes);
        found = {PLACE_NONE, nullptr, nullptr, 0};
    }
    return found;
}

// True when a library was loaded from `name` in the write directory (whose
// canonical path is `write_dir`).
static bool loaded_from(const char *write_dir, const char *name)
{
    if (!write_dir) {
        return false;
    }
    size_t n = strlen(write_dir);
    for (native_ext_library *lib = S.loaded; lib; lib = lib->next) {
        if (strncmp(lib->path, write_dir, n) == 0 && lib->path[n] == '/' && strcmp(lib->path + n + 1, name) == 0) {
            return true;
        }
    }
    return false;
}

// Copies `bytes` out to a fresh file in the write directory and loads it
// from there; the copy is removed after the load (or its failure), then the
// copy-out folder when that is empty. Takes `bytes`.
static native_ext_library *load_copied_out(char *bytes, size_t length)
{
    unsigned long long secs = (unsigned long long)time(nullptr);
    const char *write_dir = PHYSFS_getWriteDir();
    char write_real[PATH_MAX];
    bool have_real = write_dir && realpath(write_dir, write_real);
    native_ext_library *lib = nullptr;
    bool copied = false;
    for (int attempt = 0; attempt < NATIVE_EXT_COPY_ATTEMPTS && !copied; attempt++) {
        char name[COPY_NAME_SIZE];
        SDL_snprintf(name, sizeof name, NATIVE_EXT_COPY_DIR "/obj-%llu-%d.%s", secs, attempt,
                     NATIVE_EXT_FILE_EXTENSION);
        // The loader matches libraries by path, so a copy under the name of
        // one loaded before (in the same second) would give that library.
        if (loaded_from(have_real ? write_real : nullptr, name)) {
            continue;
        }
        // Names are predictable: one that exists (planted, or a copy of
        // another run's) is skipped, never written through or loaded.
        if (writefile_physfs_exclusive(name, bytes, length) != 1) {
            continue;
        }
        copied = true;
        SDL_free(bytes);
        bytes = nullptr;
        lib = load_shared_object(write_dir, name, true);
        if (!lib) {
            PHYSFS_delete(name);
        }
    }
    SDL_free(bytes);
    PHYSFS_delete(NATIVE_EXT_COPY_DIR);
    return lib;
}

static native_ext_library *dlopenfile_internal(const char *file_name)
{
    library_source source = find_library(file_name);
    log_info("Engine", "* INFO - PHYSFS_getRealDir is %s", source.entry ? source.entry : "(null)");
    native_ext_library *lib = nullptr;
    switch (source.place) {
    case PLACE_NONE:
        break;
    case PLACE_DIRECTORY:
        lib = load_shared_object(source.entry, file_name, false);
        break;
    case PLACE_ARCHIVE: {
        size_t length = 0;
        char *bytes = loadfile(file_name, &length);
        lib = bytes ? load_copied_out(bytes, length) : nullptr;
        break;
    }
    case PLACE_ARCHIVE_PROBED:
        lib = load_copied_out(source.bytes, source.length);
        source.bytes = nullptr;
        break;
    }
    SDL_free(source.bytes);
    SDL_free(source.entry);
    return lib;
}

native_ext_library *dlopenfile(const char *path)
{
    log_info("Engine", "* INFO - dlopenfile %s", path);
    char *file_name = sprintf_alloc("%s.%s", path, NATIVE_EXT_FILE_EXTENSION);
    log_info("Engine", "* INFO - fname_with_extension %s", file_name ? file_name : "(null)");
    native_ext_library *lib = nullptr;
    if (file_name) {
        log_info("Engine", "* INFO - dlopenfile_internal %s", file_name);
        lib = dlopenfile_internal(file_name);
    }
    if (!lib) {
        log_info("Engine", "* INFO - dlopenfile dlopenfile was NULL!");
    }
    SDL_free(file_name);
    return lib;
}

native_ext_library *load_shared_object(const char *directory, const char *file_name, bool delete_after_load)
{
    char *joined = join_path(directory ? directory : "", file_name);
    if (!joined) {
        return nullptr;
    }
    char resolved[PATH_MAX];
    bool ok = realpath(joined, resolved) != nullptr;
    int err = errno;
    if (!ok) {
        SDL_SetError("Could not resolve %s: %s", joined, strerror(err));
    }
    SDL_free(joined);
    if (!ok) {
        return nullptr;
    }
    log_info("Engine", "* INFO - load_shared_object %s", resolved);
    native_ext_library *lib = (native_ext_library *)SDL_malloc(sizeof *lib);
    if (!lib) {
        SDL_OutOfMemory();
        return nullptr;
    }
    lib->path = SDL_strdup(resolved);
    lib->handle = lib->path ? SDL_LoadObject(resolved) : nullptr;
    if (!lib->handle) {
        SDL_free(lib->path);
        SDL_free(lib);
        return nullptr;
    }
    // The mapping stays after the file is gone.
    if (delete_after_load) {
        unlink(resolved);
    }
    lib->next = S.loaded;
    S.loaded = lib;
    return lib;
}

// The part of `path` before its last "/" made in the write directory; a
// path without "/" makes nothing.
static void make_parent_in_write_dir(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (!slash) {
        return;
    }
    char *dir = SDL_strdup(path);
    if (dir) {
        dir[slash - path] = '\0';
        PHYSFS_mkdir(dir);
    }
    SDL_free(dir);
}

int writefile_physfs(int append, const char *path, const void *data, size_t length)
{
    const char *write_dir = PHYSFS_getWriteDir();
    // A whole write replaces the file only once the new one is on disk.
    if (!append && write_dir) {
        return writefile_native(0, write_dir, path, data, length) ? 1 : 0;
    }
    make_parent_in_write_dir(path);
    PHYSFS_File *file = append ? PHYSFS_openAppend(path) : PHYSFS_openWrite(path);
    if (!file) {
        return 0;
    }
    PHYSFS_sint64 written = length ? PHYSFS_writeBytes(file, data, (PHYSFS_uint64)length) : 0;
    int closed = PHYSFS_close(file);
    return closed && written == (PHYSFS_sint64)length ? 1 : 0;
}

static bool write_all(int fd, const void *data, size_t length)
{
    const char *p = (const char *)data;
    while (length > 0) {
        ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        length -= (size_t)n;
    }
    return true;
}

int writefile_physfs_exclusive(const char *path, const void *data, size_t length)
{
    const char *write_dir = PHYSFS_getWriteDir();
    if (!write_dir) {
        SDL_SetError("No write directory");
        return 0;
    }
    make_parent_in_write_dir(path);
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    char *parent = slash ? sprintf_alloc("%s/%.*s", write_dir, (int)(slash - path), path) : SDL_strdup(write_dir);
    if (!parent) {
        SDL_OutOfMemory();
        return 0;
    }
    // The folder itself must not be a link to somewhere else either.
    int dir = open(parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    SDL_free(parent);
    if (dir < 0) {
        SDL_SetError("Could not open the folder of %s: %s", path, strerror(err));
        return 0;
    }
    int fd = openat(dir, base, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        err = errno;
        close(dir);
        if (err == EEXIST) {
            return -1;
        }
        SDL_SetError("Could not create %s: %s", path, strerror(err));
        return 0;
    }
    bool ok = write_all(fd, data, length);
    err = errno;
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        SDL_SetError("Could not write %s: %s", path, strerror(err));
        unlinkat(dir, base, 0);
    }
    close(dir);
    return ok ? 1 : 0;
}

// FFI::Misc#fwx_dlopen(name): always nil; the log tells what happened.
static mrb_value ffi_misc_fwx_dlopen(mrb_state *mrb, mrb_value)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    char *path = sprintf_alloc("native/%s/%s", NATIVE_EXT_PLATFORM_DIR, name);
    if (!path) {
        return mrb_nil_value();
    }
    native_ext_library *lib = dlopenfile(path);
    SDL_free(path);
    log_info("Engine", "* INFO - dlsymfile");
    if (!lib) {
        log_info("Engine", "* INFO - lib was NULL!");
        log_info("Engine", "* INFO - dlsymfile");
        log_info("Engine", "* INFO - lib was NULL!");
        return mrb_nil_value();
    }
    c_extension_register_fn with_lookup =
        (c_extension_register_fn)SDL_LoadFunction(lib->handle, "fwh_register_c_extensions");
    if (with_lookup) {
        with_lookup(c_extension_lookup, mrb, mrb_module_get(mrb, "FFI"));
    }
    log_info("Engine", "* INFO - dlsymfile");
    c_extension_register_api_fn with_api =
        (c_extension_register_api_fn)SDL_LoadFunction(lib->handle, "fwh_register_c_extensions_with_api");
    if (with_api) {
        c_extension_fill();
        with_api(mrb, &c_extension_api);
    }
    return mrb_nil_value();
}

// FFI::Misc#get_dlopen_path(name = none): the library path of `name`, or
// the platform folder without one (nil counts as none).
static mrb_value ffi_misc_get_dlopen_path(mrb_state *mrb, mrb_value)
{
    mrb_value name = mrb_nil_value();
    mrb_bool given = false;
    mrb_get_args(mrb, "|o?", &name, &given);
    char *path;
    if (given && !mrb_nil_p(name)) {
        mrb_ensure_string_type(mrb, name);
        const char *text = mrb_string_value_cstr(mrb, &name);
        path = sprintf_alloc("native/%s/%s.%s", NATIVE_EXT_PLATFORM_DIR, text, NATIVE_EXT_FILE_EXTENSION);
    } else {
        path = sprintf_alloc("native/%s", NATIVE_EXT_PLATFORM_DIR);
    }
    if (!path) {
        return mrb_str_new(mrb, "", 0);
    }
    return ffi_str_take(mrb, path, strlen(path));
}

void ffi_init_misc_dlopen(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "fwx_dlopen", ffi_misc_fwx_dlopen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "get_dlopen_path", ffi_misc_get_dlopen_path, MRB_ARGS_OPT(1));
}
