// libFuzzer target over the JSON conversion. The input, NUL-terminated, is
// converted by json_to_ruby in a plain VM and parsed again by cJSON here;
// the Ruby value must mirror cJSON's tree: nil exactly when cJSON fails or
// gives null at the top, Arrays of the same length, Hashes holding each
// distinct key once with the value of its last occurrence, Strings with
// cJSON's bytes, Integers exactly for integral numbers within signed 64
// bits and Floats with the same bits otherwise.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "bridge/json.h"

#include "fuzz_stubs.h"

#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cjson/cJSON.h>
#include <math.h>
#include <string.h>

#include <string>

static mrb_state *mrb;

static void check_same(const cJSON *item, mrb_value v);

static void check_number(double d, mrb_value v)
{
    bool integral = d >= -9223372036854775808.0 && d < 9223372036854775808.0 && floor(d) == d;
    if (integral) {
        CHECK(mrb_integer_p(v));
        CHECK(mrb_integer(v) == (mrb_int)d);
        return;
    }
    CHECK(mrb_float_p(v));
    double f = mrb_float(v);
    CHECK((isnan(d) && isnan(f)) || memcmp(&d, &f, sizeof d) == 0);
}

static void check_object(const cJSON *item, mrb_value v)
{
    CHECK(mrb_hash_p(v));
    mrb_int distinct = 0;
    for (const cJSON *child = item->child; child; child = child->next) {
        CHECK(child->string);
        bool last = true;
        for (const cJSON *later = child->next; later; later = later->next) {
            if (strcmp(later->string, child->string) == 0) {
                last = false;
                break;
            }
        }
        if (!last) {
            continue;
        }
        distinct++;
        mrb_value key = mrb_str_new_cstr(mrb, child->string);
        CHECK(mrb_hash_key_p(mrb, v, key));
        check_same(child, mrb_hash_get(mrb, v, key));
    }
    CHECK(mrb_hash_size(mrb, v) == distinct);
}

static void check_same(const cJSON *item, mrb_value v)
{
    switch (item->type & 0xFF) {
    case cJSON_False:
        CHECK(mrb_false_p(v));
        break;
    case cJSON_True:
        CHECK(mrb_true_p(v));
        break;
    case cJSON_NULL:
        CHECK(mrb_nil_p(v));
        break;
    case cJSON_Number:
        check_number(item->valuedouble, v);
        break;
    case cJSON_String:
        CHECK(mrb_string_p(v));
        CHECK((size_t)RSTRING_LEN(v) == strlen(item->valuestring));
        CHECK(memcmp(RSTRING_PTR(v), item->valuestring, (size_t)RSTRING_LEN(v)) == 0);
        break;
    case cJSON_Array: {
        CHECK(mrb_array_p(v));
        mrb_int i = 0;
        for (const cJSON *child = item->child; child; child = child->next, i++) {
            CHECK(i < RARRAY_LEN(v));
            check_same(child, RARRAY_PTR(v)[i]);
        }
        CHECK(i == RARRAY_LEN(v));
        break;
    }
    case cJSON_Object:
        check_object(item, v);
        break;
    default:
        CHECK(false);
    }
}

struct check_args {
    const char *text;
    const cJSON *tree;
};

// Conversion and comparison both allocate Ruby values, so they run under
// protection: no raise may cross the fuzzer's frames.
static mrb_value check_body(mrb_state *m, void *userdata)
{
    check_args *a = (check_args *)userdata;
    mrb_value v = json_to_ruby(m, a->text);
    if (!a->tree) {
        CHECK(mrb_nil_p(v));
    } else {
        check_same(a->tree, v);
    }
    return mrb_nil_value();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    char *text = (char *)malloc(size + 1);
    if (!text) {
        return 0;
    }
    memcpy(text, input, size);
    text[size] = '\0';
    check_args a = {text, cJSON_ParseWithOpts(text, nullptr, false)};
    int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, check_body, &a, &failed);
    CHECK(!failed);
    mrb_gc_arena_restore(mrb, ai);
    cJSON_Delete((cJSON *)a.tree);
    free(text);
    return 0;
}

static void write_seeds(const char *dir)
{
    fuzz_write_seed(dir, "object", "{\"a\": 1.0, \"b\": [1e3, 2.5]} junk");
    fuzz_write_seed(dir, "values", "[true, false, null, \"s\\u00e9\\ud83d\\ude00\\n\", {}, [], -0, 0.1]");
    fuzz_write_seed(dir, "numbers", "[4611686018427387904, -9223372036854775808, 9223372036854775807, 1e19, -1e19, "
                                    "9007199254740993, 1e400, -1e-400]");
    fuzz_write_seed(dir, "duplicates", "{\"a\": 1, \"b\": {\"c\": [1]}, \"a\": {\"a\": 2, \"a\": 3}}");
    fuzz_write_seed(dir, "deep", std::string(900, '[') + std::string(900, ']'));
    fuzz_write_seed(dir, "broken", "{\"a\": [1, 2,");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_write_seeds_if_asked(write_seeds);
    mrb = mrb_open();
    CHECK(mrb);
    return 0;
}
