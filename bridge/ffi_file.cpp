// FFI::File natives. Reads, listing, stat and existence go through the
// virtual file system's search path; writes go to the native file system
// below the game or base directory through writefile_native (no ".." and no
// symbolic link out of the directory); deletes go through PhysicsFS's write
// directory. Simulation thread (or the boot), inside Ruby calls.

#include "bridge/ffi_file.h"

#include "base/file_helpers.h"
#include "base/log.h"
#include "base/ruby_call.h"
#include "bridge/ffi.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "render/image_decode.h"

#include <SDL.h>
#include <physfs.h>

#include <limits.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>


// Gives Ruby the file operations of one class, each native parsing its own arguments and then
// calling PhysicsFS or a native file helper. Lookups that miss answer nil, -1, false or an empty
// Array, and a failed write is logged and answers false, while a failed delete raises with a name
// taken from the table below. Results that copy a C buffer into Ruby Arrays are built in a
// separate body function, so that the buffer can be released even though Ruby calls may longjmp.
// ffi_init_file has to run first for each VM, since stat builds its keys from the symbols interned
// there.
static const char *const physfs_error_names[] = {
    nullptr,
    "PHYSFS_ERR_OTHER_ERROR",
    "PHYSFS_ERR_OUT_OF_MEMORY",
    "PHYSFS_ERR_NOT_INITIALIZED",
    "PHYSFS_ERR_IS_INITIALIZED",
    "PHYSFS_ERR_ARGV0_IS_NULL",
    "PHYSFS_ERR_UNSUPPORTED",
    "PHYSFS_ERR_PAST_EOF",
    "PHYSFS_ERR_FILES_STILL_OPEN",
    "PHYSFS_ERR_INVALID_ARGUMENT",
    "PHYSFS_ERR_NOT_MOUNTED",
    "PHYSFS_ERR_NOT_FOUND",
    "PHYSFS_ERR_SYMLINK_FORBIDDEN",
    "PHYSFS_ERR_NO_WRITE_DIR",
    "PHYSFS_ERR_OPEN_FOR_READING",
    "PHYSFS_ERR_OPEN_FOR_WRITING",
    "PHYSFS_ERR_NOT_A_FILE",
    "PHYSFS_ERR_READ_ONLY",
    "PHYSFS_ERR_CORRUPT",
    "PHYSFS_ERR_SYMLINK_LOOP",
    "PHYSFS_ERR_IO",
    "PHYSFS_ERR_PERMISSION",
    "PHYSFS_ERR_NO_SPACE",
    "PHYSFS_ERR_BAD_FILENAME",
    "PHYSFS_ERR_BUSY",
    "PHYSFS_ERR_DIR_NOT_EMPTY",
    "PHYSFS_ERR_OS_ERROR",
    "PHYSFS_ERR_DUPLICATE",
    "PHYSFS_ERR_BAD_PASSWORD",
    "PHYSFS_ERR_APP_CALLBACK",
};

// Names interned per VM (a reboot makes a new VM, so init refreshes them).
static struct {
    mrb_sym path, file_size, mod_time, create_time, access_time, readonly, file_type;
    mrb_sym regular, directory, symlink, other;
    // The method name sent to the Hash class in ffi_file_stat; the underscore is there because
    // `new` is a C++ keyword.
    mrb_sym new_;
} N;

const char *ffi_file_physfs_error_name(int code)
{
    // The table is indexed by the code itself, so its order must stay that of PHYSFS_ErrorCode: 11
    // gives "PHYSFS_ERR_NOT_FOUND". Slot 0 means no error and has no name, and 30 would read past
    // the end.
    if (code < 1 || code > 29) {
        return nullptr;
    }
    return physfs_error_names[code];
}

// The path argument's stat; false when the file is not there.
static bool ffi_file_stat_arg(mrb_state *mrb, const char **path, PHYSFS_Stat *st)
{
    // "z" raises when the String holds a NUL byte, so the C string is the whole path. It points
    // into the caller's String and is not to be freed.
    mrb_get_args(mrb, "z", path);
    // PhysicsFS takes a lock that exists only once it is initialised.
    return PHYSFS_isInit() && PHYSFS_stat(*path, st);
}

// Whole seconds as PhysicsFS reports them, or -1 when the lookup fails.
static mrb_value ffi_file_mtime(mrb_state *mrb, mrb_value)
{
    const char *path;
    PHYSFS_Stat st;
    if (!ffi_file_stat_arg(mrb, &path, &st)) {
        return mrb_fixnum_value(-1);
    }
    return mrb_int_value(mrb, (mrb_int)st.modtime);
}

// FFI::File#mtime_ns(path): the modification time in nanoseconds since the
// epoch, -1 when the file is not there. Whole seconds (mtime) cannot tell
// apart two saves in the same second; a file inside an archive gives its
// whole seconds.
static mrb_value ffi_file_mtime_ns(mrb_state *mrb, mrb_value)
{
    const char *path;
    PHYSFS_Stat st;
    if (!ffi_file_stat_arg(mrb, &path, &st)) {
        return mrb_fixnum_value(-1);
    }
    // PhysicsFS keeps whole seconds only, so the native path is rebuilt from the directory or
    // archive that supplies the file, and the system is asked instead.
    const char *dir = PHYSFS_getRealDir(path);
    char real[PATH_MAX];
    struct stat sys;
    // A path cut short by snprintf could name another file, so a length that does not fit is
    // refused. For a file in an archive, `dir` is the archive itself and stat fails, which leads
    // to the whole-second answer below.
    if (dir && snprintf(real, sizeof real, "%s/%s", dir, path) < (int)sizeof real && stat(real, &sys) == 0) {
        // The cast comes before the product so that the arithmetic is done in mrb_int: 12 s and
        // 345 ns give 12000000345.
        return mrb_int_value(mrb, (mrb_int)sys.st_mtim.tv_sec * 1000000000 + (mrb_int)sys.st_mtim.tv_nsec);
    }
    return mrb_int_value(mrb, (mrb_int)st.modtime * 1000000000);
}

// True for directories as well as files, since PHYSFS_exists does not tell them apart.
static mrb_value ffi_file_path_exists(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    // A VM booted before the file system is mounted finds nothing.
    if (!PHYSFS_isInit()) {
        return mrb_false_value();
    }
    return mrb_bool_value(PHYSFS_exists(path) != 0);
}

// Answers the file's bytes as a String, or nil when it cannot be loaded. The buffer is handed on
// to ffi_str_take, so it is not freed here.
static mrb_value ffi_file_read(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    if (!PHYSFS_isInit()) {
        return mrb_nil_value();
    }
    size_t size = 0;
    char *data = loadfile(path, &size);
    if (!data) {
        return mrb_nil_value();
    }
    return ffi_str_take(mrb, data, size);
}

// Shared body of the four write natives, which differ only in the append flag and the root
// directory. It reads the arguments of the Ruby call in progress, so the wrappers must not parse
// them too.
static mrb_value write_native(mrb_state *mrb, int append, const char *directory)
{
    const char *path;
    const char *data;
    mrb_int len;
    // "s" passes a pointer and a length, so data with NUL bytes is written whole; the path, read
    // with "z", may not contain any.
    mrb_get_args(mrb, "zs", &path, &data, &len);
    if (!writefile_native(append, directory, path, data, (size_t)len)) {
        log_warn("Game", "Could not write file %s: %s", path, SDL_GetError());
        return mrb_false_value();
    }
    return mrb_true_value();
}

static mrb_value ffi_file_write(mrb_state *mrb, mrb_value)
{
    return write_native(mrb, 0, ffi_game_dir());
}

static mrb_value ffi_file_append(mrb_state *mrb, mrb_value)
{
    return write_native(mrb, 1, ffi_game_dir());
}

static mrb_value ffi_file_write_root(mrb_state *mrb, mrb_value)
{
    return write_native(mrb, 0, ffi_base_dir());
}

static mrb_value ffi_file_append_root(mrb_state *mrb, mrb_value)
{
    return write_native(mrb, 1, ffi_base_dir());
}

static mrb_value ffi_file_get_base_dir(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_str_new_cstr(mrb, ffi_base_dir());
}

static mrb_value ffi_file_get_game_dir(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    return mrb_str_new_cstr(mrb, ffi_game_dir());
}

// Carries the decoded image through the void pointer of the protected call. It borrows `pixels`;
// ffi_file_load_image arranges for them to be freed.
struct image_build {
    const unsigned char *pixels;
    int w, h;
};

// Builds [values, w, h], where values is one flat Array with an Integer per pixel in buffer order:
// a 2 by 1 image gives [[v0, v1], 2, 1]. It reads w * h * 4 bytes from the buffer.
static mrb_value image_build_body(mrb_state *mrb, void *userdata)
{
    image_build *b = static_cast<image_build *>(userdata);
    mrb_int count = (mrb_int)b->w * b->h;
    mrb_value list = mrb_ary_new_capa(mrb, count);
    // Saved after `list` is made, so the restore in the loop drops each pushed value from the
    // arena but keeps the Array protected. Without it a large image could fill the arena wherever
    // Integers are heap objects.
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; i++) {
        const unsigned char *p = b->pixels + i * 4;
        // The first byte lands in the lowest eight bits on any host: bytes 11 22 33 44 (hex) give
        // 0x44332211. The casts to uint32_t keep a high fourth byte from being shifted into a sign
        // bit.
        uint32_t v = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        mrb_ary_push(mrb, list, mrb_int_value(mrb, (mrb_int)v));
        mrb_gc_arena_restore(mrb, ai);
    }
    mrb_value parts[3] = {list, mrb_fixnum_value(b->w), mrb_fixnum_value(b->h)};
    return mrb_ary_new_from_values(mrb, 3, parts);
}

// Answers nil when the image cannot be decoded, otherwise the Array made by image_build_body.
static mrb_value ffi_file_load_image(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    if (!PHYSFS_isInit()) {
        return mrb_nil_value();
    }
    int w = 0, h = 0;
    Uint8 *pixels = load_image_logged(path, &w, &h, nullptr);
    if (!pixels) {
        return mrb_nil_value();
    }
    image_build b = {pixels, w, h};
    // Making Ruby objects can raise, and the longjmp would skip a plain SDL_free placed after it,
    // so the buffer goes in together with its free function.
    return ffi_protect_and_free(mrb, image_build_body, &b, SDL_free, pixels);
}

// Holds PhysicsFS's null-terminated name list for the protected call; the list still belongs to
// ffi_file_list.
struct list_build {
    char **names;
};

// Copies each name into a Ruby String, because the C list is freed afterwards. The arena is reset
// per name, as in image_build_body.
static mrb_value list_build_body(mrb_state *mrb, void *userdata)
{
    list_build *b = static_cast<list_build *>(userdata);
    mrb_value list = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (char **n = b->names; n && *n; n++) {
        mrb_ary_push(mrb, list, mrb_str_new_cstr(mrb, *n));
        mrb_gc_arena_restore(mrb, ai);
    }
    return list;
}

// Answers bare entry names without the `dir` prefix. When PhysicsFS returns no list the answer is
// an empty Array, so the caller cannot tell a failure from an empty directory.
static mrb_value ffi_file_list(mrb_state *mrb, mrb_value)
{
    const char *dir;
    mrb_get_args(mrb, "z", &dir);
    list_build b = {PHYSFS_enumerateFiles(dir)};
    if (!b.names) {
        return mrb_ary_new(mrb);
    }
    return ffi_protect_and_free(mrb, list_build_body, &b, PHYSFS_freeList, b.names);
}

// Does not return: mrb_raisef longjmps out of the calling native, so nothing that needs freeing
// may be held when this is called.
static void raise_delete_error(mrb_state *mrb, int code)
{
    const char *name = ffi_file_physfs_error_name(code);
    if (!name) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: unrecognised error code %d", code);
    }
    mrb_raisef(mrb, E_RUNTIME_ERROR, "Error occurred in delete_file: %s", name);
}

// The virtual file system's code for what unlink reported.
static int physfs_code_of_errno(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return PHYSFS_ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
        // ELOOP is a symbolic link error, yet it is reported as a refusal like EACCES rather than
        // as PHYSFS_ERR_SYMLINK_LOOP.
        return PHYSFS_ERR_PERMISSION;
    case ENOTEMPTY:
    // POSIX lets a system report a directory that is not empty with either ENOTEMPTY or EEXIST.
    case EEXIST:
        return PHYSFS_ERR_DIR_NOT_EMPTY;
    case EROFS:
        return PHYSFS_ERR_READ_ONLY;
    case EBUSY:
        return PHYSFS_ERR_BUSY;
    default:
        return PHYSFS_ERR_OS_ERROR;
    }
}

// Deletes below the game directory itself, for a game folder outside the
// write directory; the same '..' and symlink rules as writing.
static mrb_value ffi_file_delete_in_game_dir(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    if (deletefile_native(ffi_game_dir(), path)) {
        return mrb_nil_value();
    }
    // errno is read directly after the failed delete; a call put in between, even a log line,
    // could overwrite it.
    raise_delete_error(mrb, physfs_code_of_errno(errno));
    return mrb_nil_value();
}

// Answers nil on success and raises on failure. The path is relative to PhysicsFS's write
// directory, not to the game directory.
static mrb_value ffi_file_delete(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    if (PHYSFS_delete(path)) {
        return mrb_nil_value();
    }
    // PHYSFS_getLastErrorCode also clears the stored error, so it is read once and passed on as a
    // value.
    raise_delete_error(mrb, (int)PHYSFS_getLastErrorCode());
    return mrb_nil_value();
}

static mrb_sym file_type_sym(PHYSFS_FileType type)
{
    switch (type) {
    case PHYSFS_FILETYPE_REGULAR:
        return N.regular;
    case PHYSFS_FILETYPE_DIRECTORY:
        return N.directory;
    case PHYSFS_FILETYPE_SYMLINK:
        return N.symlink;
    default:
        return N.other;
    }
}

// Answers a Hash keyed by symbols, or nil when PhysicsFS cannot stat the path. The size and times
// are passed on as they come, including the -1 that PhysicsFS uses for a value it does not know.
static mrb_value ffi_file_stat(mrb_state *mrb, mrb_value)
{
    mrb_value path_obj;
    mrb_get_args(mrb, "S", &path_obj);
    // Raises when the path holds a NUL byte. The String object itself is kept as well, because it
    // becomes the :path entry of the result.
    const char *path = mrb_string_cstr(mrb, path_obj);
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path, &st)) {
        return mrb_nil_value();
    }
    // Hash.new is called through Ruby, so a redefinition of it takes effect here. If the result is
    // not a Hash, a plain one replaces it, since mrb_hash_set needs a real Hash.
    mrb_value hash = ruby_call(mrb, mrb_obj_value(mrb->hash_class), N.new_, 0, nullptr);
    if (!mrb_hash_p(hash)) {
        hash = mrb_hash_new(mrb);
    }
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.path), path_obj);
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.file_size), mrb_int_value(mrb, (mrb_int)st.filesize));
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.mod_time), mrb_int_value(mrb, (mrb_int)st.modtime));
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.create_time), mrb_int_value(mrb, (mrb_int)st.createtime));
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.access_time), mrb_int_value(mrb, (mrb_int)st.accesstime));
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.readonly), mrb_bool_value(st.readonly != 0));
    mrb_hash_set(mrb, hash, mrb_symbol_value(N.file_type), mrb_symbol_value(file_type_sym(st.filetype)));
    return hash;
}

// Mounts a directory or archive under its own path: after mounting "mods", its file a.png is found
// as "mods/a.png". A failure is only logged, and the answer is nil either way.
static mrb_value ffi_file_mount(mrb_state *mrb, mrb_value)
{
    mrb_value path_obj;
    mrb_get_args(mrb, "S", &path_obj);
    const char *path = mrb_string_cstr(mrb, path_obj);
    // Prepended, so the new mount wins over everything mounted before.
    if (!PHYSFS_mount(path, path, 0)) {
        log_warn("Game", "Could not mount %s: %s", path, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    }
    return mrb_nil_value();
}

// The game directory relative to PhysicsFS's write directory ("" when they
// are the same), or nil when the game directory lies outside it: the
// runtime's list and delete wrappers join paths with it, whatever the
// installation directory is.
static mrb_value ffi_file_game_dir_in_write_dir(mrb_state *mrb, mrb_value)
{
    mrb_get_args(mrb, "");
    const char *write_dir = PHYSFS_getWriteDir();
    if (!write_dir) {
        return mrb_nil_value();
    }
    char game_real[PATH_MAX];
    char write_real[PATH_MAX];
    // Both sides are resolved first, so symbolic links, ".." and trailing slashes cannot spoil the
    // text comparison below. realpath fails for a directory that does not exist, which gives nil.
    if (!realpath(ffi_game_dir(), game_real) || !realpath(write_dir, write_real)) {
        return mrb_nil_value();
    }
    size_t wlen = strlen(write_real);
    // The root is the one resolved path that ends in a slash, so the separator test further down
    // would look one character too far. Here "/home/g" becomes "home/g".
    if (wlen == 1 && write_real[0] == '/') {
        return mrb_str_new_cstr(mrb, game_real + 1);
    }
    if (strncmp(game_real, write_real, wlen) != 0) {
        return mrb_nil_value();
    }
    if (game_real[wlen] == '\0') {
        return mrb_str_new_lit(mrb, "");
    }
    // The shared prefix must end at a separator: with "/data/app" as the write directory,
    // "/data/application" has an 'l' at index 9 and lies outside, while "/data/app/mygame" gives
    // "mygame".
    if (game_real[wlen] != '/') {
        return mrb_nil_value();
    }
    return mrb_str_new_cstr(mrb, game_real + wlen + 1);
}

// Interns the names before defining the methods, so no native can run with symbols of an earlier
// VM. The MRB_ARGS values only declare the arity; the mrb_get_args format in each native does the
// checking, so the two must be changed together.
void ffi_init_file(mrb_state *mrb, struct RClass *ffi)
{
    N.path = mrb_intern_lit(mrb, "path");
    N.file_size = mrb_intern_lit(mrb, "file_size");
    N.mod_time = mrb_intern_lit(mrb, "mod_time");
    N.create_time = mrb_intern_lit(mrb, "create_time");
    N.access_time = mrb_intern_lit(mrb, "access_time");
    N.readonly = mrb_intern_lit(mrb, "readonly");
    N.file_type = mrb_intern_lit(mrb, "file_type");
    N.regular = mrb_intern_lit(mrb, "regular");
    N.directory = mrb_intern_lit(mrb, "directory");
    N.symlink = mrb_intern_lit(mrb, "symlink");
    N.other = mrb_intern_lit(mrb, "other");
    N.new_ = mrb_intern_lit(mrb, "new");

    struct RClass *c = mrb_define_class_under(mrb, ffi, "File", mrb->object_class);
    mrb_define_method(mrb, c, "mtime", ffi_file_mtime, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "path_exists", ffi_file_path_exists, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "mtime_ns", ffi_file_mtime_ns, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "read", ffi_file_read, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "write", ffi_file_write, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append", ffi_file_append, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "write_root", ffi_file_write_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "append_root", ffi_file_append_root, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "get_base_dir", ffi_file_get_base_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "get_game_dir", ffi_file_get_game_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "load_image", ffi_file_load_image, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "list", ffi_file_list, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "delete", ffi_file_delete, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "stat", ffi_file_stat, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "mount", ffi_file_mount, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "_game_dir_in_write_dir", ffi_file_game_dir_in_write_dir, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "_delete_in_game_dir", ffi_file_delete_in_game_dir, MRB_ARGS_REQ(1));
}
