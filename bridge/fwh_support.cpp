// Extension support functions: the `fwh_` slots of the extension table.
// Simulation thread, called from extension code inside Ruby methods; the
// checks raise by longjmp through the extension's frames, so nothing here
// holds a destructor or unowned memory at a raising call. Foreign objects
// are the extension's, made with the C library's malloc.

#include "bridge/fwh_support.h"

#include "include/fenwhistle/fenwhistle.h"
#include "scene/renderstream.h"

#include <stdlib.h>
#include <string.h>

static_assert(offsetof(fwh_foreign_object, kind) == 0 && offsetof(fwh_foreign_object, buffer) == 8 &&
                  offsetof(fwh_foreign_object, owned) == 16,
              "the foreign object is an i32, a pointer and an i32");

// The first place of the engine's TypeError messages: mruby 3.0's names
// for Integers and Symbols, the text of nil, true and false, else the class.
static const char *describe_value(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value)) {
        return "nil";
    }
    if (mrb_integer_p(value)) {
        return "Fixnum";
    }
    if (mrb_symbol_p(value)) {
        return "Symbol";
    }
    if (mrb_true_p(value)) {
        return "true";
    }
    if (mrb_false_p(value)) {
        return "false";
    }
    return mrb_obj_classname(mrb, value);
}

void fwh_free_foreign_object(mrb_state *, void *object)
{
    fwh_foreign_object *foreign = (fwh_foreign_object *)object;
    if (!foreign) {
        return;
    }
    if (foreign->kind == FWH_FOREIGN_BUFFER && foreign->owned) {
        free(foreign->buffer);
    }
    free(foreign);
}

void fwh_typecheck_float(mrb_state *mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_FLOAT);
}

void fwh_typecheck_int(mrb_state *mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_INTEGER);
}

void fwh_typecheck_bool(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value) || mrb_true_p(value) || mrb_false_p(value)) {
        return;
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected true or false)", describe_value(mrb, value));
}

void fwh_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *klass, const mrb_data_type *type)
{
    if (mrb_data_p(value)) {
        const mrb_data_type *own = DATA_TYPE(value);
        if (own && type && own->struct_name && type->struct_name &&
            strcmp(own->struct_name, type->struct_name) == 0) {
            return;
        }
    }
    const char *expected = klass ? mrb_class_name(mrb, klass) : nullptr;
    if (!expected) {
        expected = type && type->struct_name ? type->struct_name : "?";
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", describe_value(mrb, value), expected);
}

mrb_value fwh_float_value(mrb_state *mrb, mrb_float value)
{
    // Word boxing with full doubles: a new frozen heap Float.
    return mrb_float_value(mrb, value);
}

struct RClass *fwh_getruntime_error(mrb_state *mrb)
{
    return E_RUNTIME_ERROR;
}

struct RClass *fwh_getargument_error(mrb_state *mrb)
{
    return E_ARGUMENT_ERROR;
}

// The byte count is computed in 64 bits: in 32 bits 65536 x 16384 x 4
// wraps to 0 and a product can wrap to a small number, so the copy would
// read past the extension's pixels or pack a block the renderer refuses.
// Sizes of 0 or less and blocks of more than INT32_MAX bytes (what a
// stream buffer can hold) pack nothing.
void fwh_upload_pixel_array(const char *name, int width, int height, const void *pixels)
{
    threadstream *stream = current_renderstream;
    if (!stream) {
        return;
    }
    if (width <= 0 || height <= 0) {
        return;
    }
    uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (bytes > (uint64_t)INT32_MAX) {
        return;
    }
    renderstream_write_upload_pixels(stream, name, name ? strlen(name) : 0, width, height, pixels,
                                     (size_t)bytes);
}

void *fwh_load_image(const char *, int *, int *)
{
    return nullptr;
}

void fwh_free_image(void *)
{
}

void *fwh_android_get_jni_env(void)
{
    return nullptr;
}

void *fwh_android_get_sdl_activity(void)
{
    return nullptr;
}

void *fwh_android_get_bridge(void)
{
    return nullptr;
}
