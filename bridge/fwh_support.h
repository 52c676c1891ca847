// Extension support functions: the engine's `fwh_` slots of the extension
// table (type checks that raise the engine's standard messages, a boxed
// Float, the common exception classes, the release of foreign objects, the
// pixel upload and image stubs, the Android hooks). Extensions call them
// through the table only; they are declared here for the table and tests.
// Simulation thread, from extension code running inside Ruby methods.
#pragma once

#include <mruby.h>
#include <mruby/data.h>

// Foreign objects
// The dfree of an extension's foreign-object data type: when kind is 1 and
// owned is nonzero, frees the buffer with the C library's free, then frees
// the object the same way. nullptr is ignored.
void fwh_free_foreign_object(mrb_state *mrb, void *object);

// Type checks: each returns when the value passes and raises TypeError
// (longjmp) otherwise.
// mruby's own check and message for a value that is not a Float.
void fwh_typecheck_float(mrb_state *mrb, mrb_value value);
// mruby's own check and message for a value that is not an Integer.
void fwh_typecheck_int(mrb_state *mrb, mrb_value value);
// Passes true, false and nil; else "wrong argument type %s (expected true
// or false)" naming the value as below.
void fwh_typecheck_bool(mrb_state *mrb, mrb_value value);
// Passes a data object whose data type has `type`'s struct name (compared
// as text, so any extension's type of that name passes); else "wrong
// argument type %s (expected %s)" with the value ("nil", "Fixnum",
// "Symbol", "true", "false" or its class name) and klass's name. A data
// object without a data type fails.
void fwh_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *klass, const mrb_data_type *type);

// Values and classes
// A new frozen Float holding `value` exactly.
mrb_value fwh_float_value(mrb_state *mrb, mrb_float value);
// RuntimeError.
struct RClass *fwh_getruntime_error(mrb_state *mrb);
// ArgumentError.
struct RClass *fwh_getargument_error(mrb_state *mrb);

// Scene stream
// Packs one pixel upload (opcode 14: name, width, height, width x height x 4
// bytes from `pixels`) into current_renderstream; does nothing when there is
// none (outside a tick), when a size is 0 or less, or when the block (counted
// in 64 bits) is more than INT32_MAX bytes. nullptr name or pixels pack the
// absent form.
void fwh_upload_pixel_array(const char *name, int width, int height, const void *pixels);
// Image loading is not offered: always nullptr.
void *fwh_load_image(const char *path, int *width, int *height);
// Does nothing; accepts anything, nullptr included.
void fwh_free_image(void *image);

// Android hooks: nullptr on this platform.
void *fwh_android_get_jni_env(void);
void *fwh_android_get_sdl_activity(void);
void *fwh_android_get_bridge(void);
