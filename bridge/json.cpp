// JSON to Ruby over cJSON, and FFI::Misc's parse_json natives. Simulation
// thread. cJSON parses the whole text into its own tree (nesting bounded by
// its limit of 1,000), which is converted depth-first under protection and
// released whether or not the conversion raised.

#include "bridge/json.h"

#include "base/file_helpers.h"
#include "bridge/ffi.h"

#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <SDL.h>
#include <cjson/cJSON.h>
#include <physfs.h>

#include <math.h>

// -2^63 and 2^63, both exact in double; converting 2^63 itself to a signed
// 64-bit integer is undefined, hence the strict upper bound.
static const double INT64_LOW = -9223372036854775808.0;
static const double INT64_HIGH = 9223372036854775808.0;

static mrb_value number_value(mrb_state *mrb, double d)
{
    if (d >= INT64_LOW && d < INT64_HIGH && floor(d) == d) {
        return mrb_int_value(mrb, (mrb_int)d);
    }
    return mrb_float_value(mrb, d);
}

static mrb_value convert(mrb_state *mrb, const cJSON *item)
{
    switch (item->type & 0xFF) {
    case cJSON_False:
        return mrb_false_value();
    case cJSON_True:
        return mrb_true_value();
    case cJSON_Number:
        return number_value(mrb, item->valuedouble);
    case cJSON_String:
        return mrb_str_new_cstr(mrb, item->valuestring ? item->valuestring : "");
    case cJSON_Array: {
        mrb_value array = mrb_ary_new(mrb);
        int ai = mrb_gc_arena_save(mrb);
        for (const cJSON *child = item->child; child; child = child->next) {
            mrb_ary_push(mrb, array, convert(mrb, child));
            mrb_gc_arena_restore(mrb, ai);
        }
        return array;
    }
    case cJSON_Object: {
        mrb_value hash = mrb_hash_new(mrb);
        int ai = mrb_gc_arena_save(mrb);
        for (const cJSON *child = item->child; child; child = child->next) {
            mrb_value key = mrb_str_new_cstr(mrb, child->string ? child->string : "");
            mrb_hash_set(mrb, hash, key, convert(mrb, child));
            mrb_gc_arena_restore(mrb, ai);
        }
        return hash;
    }
    default:
        return mrb_nil_value();
    }
}

static mrb_value convert_body(mrb_state *mrb, void *userdata)
{
    return convert(mrb, (const cJSON *)userdata);
}

static void delete_tree(void *tree)
{
    cJSON_Delete((cJSON *)tree);
}

// Converts and releases `tree` (nullptr gives nil).
static mrb_value take_tree(mrb_state *mrb, cJSON *tree)
{
    if (!tree) {
        return mrb_nil_value();
    }
    return ffi_protect_and_free(mrb, convert_body, tree, delete_tree, tree);
}

mrb_value json_to_ruby(mrb_state *mrb, const char *text)
{
    return take_tree(mrb, cJSON_ParseWithOpts(text, nullptr, false));
}

static mrb_value ffi_misc_parse_json_file(mrb_state *mrb, mrb_value)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    if (!PHYSFS_isInit()) {
        return mrb_nil_value();
    }
    char *text = loadfile(path, nullptr);
    if (!text) {
        return mrb_nil_value();
    }
    // Parsed before any Ruby value is made, so the text can go at once.
    cJSON *tree = cJSON_ParseWithOpts(text, nullptr, false);
    SDL_free(text);
    return take_tree(mrb, tree);
}

static mrb_value ffi_misc_parse_json(mrb_state *mrb, mrb_value)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    return json_to_ruby(mrb, text);
}

void ffi_init_misc_json(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "parse_json_file", ffi_misc_parse_json_file, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "parse_json", ffi_misc_parse_json, MRB_ARGS_REQ(1));
}
