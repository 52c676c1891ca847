/*
 * Fenwhistle native extensions: the one header an extension includes.
 *
 * An extension is a shared library that a game loads at run time with
 * `$fwx.dlopen(name)` from native/linux-amd64/<name>.so in its folder. It is
 * not linked against the engine (the engine exports no symbols): it reaches
 * the engine and its mruby only through the 508 function pointers of
 * `struct fwh_api`, handed to one of its two entry points below. Build it
 * against this directory alone, for example
 *
 *     cc -shared -fPIC -Wall -I<dist>/include -Wl,-z,defs ext.c -o ext.so
 *
 * where -Wl,-z,defs turns any direct call of an engine or mruby function
 * into a link error instead of a failure at load time.
 *
 * Rules
 * - Extensions are trusted native code. The table hands over the whole
 *   interpreter (`mrb_close`, `mrb_load_string`, the GC ...) and checks
 *   nothing an extension does with it. `fwh_typecheck_aggregate` compares
 *   data types by their struct name, so an object made by one extension
 *   passes another extension's check of a data type with the same name.
 * - Libraries are never unloaded: a loaded library lives until the process
 *   ends, across VM reboots. A reboot makes a new interpreter and drops what
 *   the library defined in the old one, so the game calls `$fwx.dlopen`
 *   again after a reboot; the entry points then run again for the new one.
 *   Keep nothing from an earlier interpreter.
 * - The library is looked up through the game's search path with the write
 *   directory left out (when it is a directory of its own, as in production),
 *   so a file written there never stands in for the game's library.
 * - A library inside an archive (a zipped game) is copied out to
 *   fenwhistle-sharedobjs/ in the write directory, loaded from there and
 *   deleted at once. A write directory on a file system mounted noexec
 *   cannot load such a copy: ship the library in a plain folder instead.
 * - The entry points run on the simulation thread, as do the Ruby methods an
 *   extension defines. Threads of an extension's own (slots 497-505) never
 *   call the interpreter or any `mrb_` or `fwh_` slot.
 * - The table lives as long as the process; keep its address, not a copy.
 *
 * mruby through the table
 * The types, value macros and presym symbols are our mruby's (3.1, built with
 * MRB_WORD_BOXING, MRB_INT64 and MRB_WORDBOX_NO_FLOAT_TRUNCATE; the installed
 * mrbconf.h carries those defines, so an mrb_value matches the engine's
 * whatever the include order). The slot names are mruby 3.0's; where
 * 3.1 renamed or dropped a function, its slot keeps 3.0's signature.
 * mruby's macros and inline helpers that only read or build values work as
 * usual (mrb_nil_value, mrb_fixnum_value, mrb_obj_value, mrb_integer,
 * mrb_float, RSTRING_PTR, DATA_PTR, mrb_gc_arena_save, MRB_SYM ...). Those
 * that call an mruby function do not link in an extension; use the slot:
 *     mrb_float_value(mrb, f)      -> api->mrb_float_value or api->fwh_float_value
 *     mrb_int_value(mrb, i)        -> api->mrb_int_value
 *     mrb_cptr_value(mrb, p)       -> api->mrb_word_boxing_cptr_value
 *     mrb_str_new_lit(mrb, "x")    -> api->mrb_str_new_static(mrb, "x", 1)
 *     mrb_intern_lit(mrb, "x")     -> api->mrb_intern_static(mrb, "x", 1)
 *     E_TYPE_ERROR (and every E_*) -> api->mrb_exc_get_id(mrb, MRB_ERROR_SYM(TypeError)),
 *                                     or api->fwh_getruntime_error / fwh_getargument_error
 *     mrb_to_integer               -> api->mrb_to_int
 *     mrb_as_int                   -> mrb_integer(api->mrb_to_int(mrb, v))
 *     mrb_as_float                 -> api->mrb_to_flo
 *     mrb_convert_type             -> api->mrb_type_convert
 * mruby's function-like macros that share a slot's name (mrb_ary_ref,
 * mrb_fixnum_to_str, mrb_flo_to_fixnum, mrb_str_to_inum, mrb_string_type,
 * mrb_to_str, mrb_to_int, mrb_to_flo) are undefined below, so that
 * `api->mrb_to_int(mrb, v)` calls its slot.
 */
#ifndef FENWHISTLE_H
#define FENWHISTLE_H

#ifndef MRB_WORD_BOXING
#define MRB_WORD_BOXING
#endif
#ifndef MRB_INT64
#define MRB_INT64
#endif
#ifndef MRB_WORDBOX_NO_FLOAT_TRUNCATE
#define MRB_WORDBOX_NO_FLOAT_TRUNCATE
#endif
#if defined(MRB_NAN_BOXING) || defined(MRB_NO_BOXING) || defined(MRB_INT32) || defined(MRB_NO_FLOAT) || \
    defined(MRB_USE_FLOAT32)
#error "Fenwhistle's mruby is built with word boxing, 64-bit integers and double floats"
#endif

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/irep.h>
#include <mruby/debug.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/presym.h>
#include <mruby/proc.h>
#include <mruby/range.h>
#include <mruby/string.h>
#include <mruby/value.h>
#include <mruby/variable.h>

#undef mrb_ary_ref
#undef mrb_fixnum_to_str
#undef mrb_flo_to_fixnum
#undef mrb_str_to_inum
#undef mrb_string_type
#undef mrb_to_str
#undef mrb_to_int
#undef mrb_to_flo

#ifdef __cplusplus
extern "C" {
#define FWH_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define FWH_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

FWH_STATIC_ASSERT(sizeof(mrb_value) == 8 && sizeof(mrb_int) == 8 && sizeof(mrb_float) == 8,
                  "mrb_value must match the engine's mruby build");

enum { FWH_API_SLOT_COUNT = 508 };

/* Plain types in place of SDL's and PhysicsFS's (same layout). */
/* SDL_Thread, SDL_iconv_t's target, PHYSFS_File: only ever pointed to. */
typedef struct fwh_sdl_thread fwh_sdl_thread;
typedef struct fwh_sdl_iconv fwh_sdl_iconv;
typedef struct fwh_physfs_file fwh_physfs_file;
/* SDL_atomic_t */
typedef struct fwh_sdl_atomic {
    int value;
} fwh_sdl_atomic;
/* PHYSFS_Stat; filetype 0 regular file, 1 directory, 2 symlink, 3 other;
   times in seconds since the epoch, -1 when unknown. */
typedef struct fwh_physfs_stat {
    int64_t filesize;
    int64_t modtime;
    int64_t createtime;
    int64_t accesstime;
    int filetype;
    int readonly;
} fwh_physfs_stat;

/* Results of mz_compress and mz_uncompress (zlib's values). */
enum {
    FWH_MZ_OK = 0,
    FWH_MZ_DATA_ERROR = -3,
    FWH_MZ_MEM_ERROR = -4,
    FWH_MZ_BUF_ERROR = -5,
};

/* Log levels for fwh_log_write. */
enum {
    FWH_LOG_SPAM = 0,
    FWH_LOG_DEBUG = 1,
    FWH_LOG_INFO = 2,
    FWH_LOG_WARN = 3,
    FWH_LOG_ERROR = 4,
    FWH_LOG_UNFILTERED = 2147483646,
};

/*
 * Foreign object: a native object wrapped in a Ruby data object whose
 * mrb_data_type names api->fwh_free_foreign_object as its dfree. Allocate it
 * (and an owned buffer) with the C library's malloc: when the data object
 * is collected, fwh_free_foreign_object frees `buffer` with free() when
 * kind is FWH_FOREIGN_BUFFER and owned is nonzero, then the object itself;
 * a NULL object is ignored. Other kinds have no buffer to free.
 */
enum { FWH_FOREIGN_BUFFER = 1 };
typedef struct fwh_foreign_object {
    int32_t kind;
    void *buffer;
    int32_t owned;
} fwh_foreign_object;

/*
 * The function table. Every slot holds a function; none is NULL.
 * Slot notes:
 * - 13 fwh_free_foreign_object: see the foreign object above.
 * - 14, 15 fwh_typecheck_float / _int: mruby's own TypeError unless the value
 *   is a Float / an Integer.
 * - 16 fwh_typecheck_bool: passes true, false and nil; otherwise TypeError
 *   "wrong argument type X (expected true or false)", X being "Fixnum" for
 *   an Integer, "Symbol" for a Symbol, else the value's class name.
 * - 17 fwh_float_value, 354 mrb_float_value: a new frozen Float, all 53 bits.
 * - 18, 19: the classes RuntimeError and ArgumentError.
 * - 20 fwh_typecheck_aggregate(mrb, value, klass, type): passes when value is
 *   a data object whose data type has type's struct_name (compared as text);
 *   otherwise TypeError "wrong argument type X (expected K)", X as for 16
 *   ("nil" for nil, "true"/"false"; a data object's own class name), K the
 *   name of klass. A data object without a data type fails.
 * - 21 fwh_upload_pixel_array(name, w, h, pixels): uploads w x h pixels of 4
 *   bytes (red, green, blue, alpha in memory order) as the texture `name`,
 *   usable as a sprite path once the tick's scene is drawn. Only from Ruby
 *   methods during a tick; dropped otherwise (in `shutdown`, for instance),
 *   and dropped when w or h is 0 or less or w x h x 4 is more than
 *   INT32_MAX bytes.
 * - 22 fwh_load_image returns NULL; 23 fwh_free_image does nothing.
 * - 24 fwh_log_write(subsystem, level, message): queues an engine log entry.
 * - 25, 26 mrb_Float / mrb_Integer: Kernel#Float / #Integer of one value
 *   (numeric Strings are converted; other text raises ArgumentError).
 * - 80 mrb_convert_to_integer, 81 mrb_cstr_to_dbl, 82 mrb_cstr_to_inum:
 *   mruby 3.0's, over a C string and with a base.
 * - 131 mrb_float_to_cstr(mrb, buf, len, fmt, f): formats f by fmt, one
 *   printf conversion "%[flags][width][.precision](aAeEfFgG)" and nothing
 *   else; writes at most len bytes, NUL included; returns the length of the
 *   whole text (as snprintf), or -1 for any other fmt.
 * - 132 mrb_float_to_str: fmt is ignored; the text Float#to_s gives.
 * - 353 mrb_int_value: an Integer, on the heap when past the immediate range.
 * - 356 SDL_GetPlatform: "Linux".
 * - 494-496: return NULL on this platform.
 * - 506, 507 mz_compress / mz_uncompress: zlib's compress / uncompress
 *   (zlib format); *dest_len is the room in dest on entry, the bytes written
 *   on return.
 */
#ifdef __cplusplus
#define FWH_TYPEOF_(name) __typeof__(::name)
#else
#define FWH_TYPEOF_(name) __typeof__(name)
#endif
typedef struct fwh_api {
#define FWH_MRB(slot, name) FWH_TYPEOF_(name) *name;
#define FWH_FN(slot, name, ret, params) ret (*name) params;
#define FWH_C(slot, name, ret, params) ret (*name) params;
#include "api_slots.h"
#undef FWH_MRB
#undef FWH_FN
#undef FWH_C
} fwh_api;
#undef FWH_TYPEOF_

FWH_STATIC_ASSERT(sizeof(fwh_api) == FWH_API_SLOT_COUNT * sizeof(void *), "508 slots of one pointer each");

/* Name look-up: the address of the slot function called `name` (a slot
   name above, e.g. "mrb_define_method"), or NULL for any other name. */
typedef void *(*fwh_lookup_fn)(const char *name);

/*
 * Entry points, looked up by name after loading; export either or both.
 * When both exist, fwh_register_c_extensions runs first.
 * - fwh_register_c_extensions(lookup, mrb, ffi_module): ffi_module is the
 *   module FFI.
 * - fwh_register_c_extensions_with_api(mrb, api): api is the table, filled
 *   just before the call.
 * Raise with the interpreter's functions as in any mruby method.
 */
#define FWH_EXPORT __attribute__((visibility("default")))
FWH_EXPORT void fwh_register_c_extensions(fwh_lookup_fn lookup, mrb_state *mrb, struct RClass *ffi_module);
FWH_EXPORT void fwh_register_c_extensions_with_api(mrb_state *mrb, const fwh_api *api);

#ifdef __cplusplus
}
#endif

#endif /* FENWHISTLE_H */
