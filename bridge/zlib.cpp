// Zlib natives: compress and uncompress whole byte Strings in the zlib
// format. Simulation thread. Output is written straight into the result
// String's buffer (the interpreter's allocator) and trimmed to size, so an
// allocation failure raises with nothing else held. uncompress sizes in
// 64-bit arithmetic and never makes more than UNCOMPRESS_MAX_OUTPUT bytes.

#include "bridge/zlib.h"

#include "base/log.h"

#include <mruby/class.h>
#include <mruby/string.h>

#include <zlib.h>

static const int32_t START_FACTOR = 2;
static const int32_t MAX_FACTOR = 1 << 30;

static struct {
    int32_t factor;
} S = {START_FACTOR};

int32_t zlib_expansion_factor(void)
{
    return S.factor;
}

void zlib_reset_expansion_factor(void)
{
    S.factor = START_FACTOR;
}

// The larger of zlib's two classic bounds on deflate output.
static uint64_t compress_capacity(uint64_t n)
{
    uint64_t a = n + 5 * (n / 31744) + 133;
    uint64_t b = 55 * n / 50 + 128;
    return a > b ? a : b;
}

static mrb_value zlib_compress(mrb_state *mrb, mrb_value)
{
    mrb_value input;
    mrb_get_args(mrb, "o", &input);
    if (!mrb_string_p(input)) {
        return mrb_nil_value();
    }
    uint64_t capacity = compress_capacity((uint64_t)RSTRING_LEN(input));
    mrb_value out = mrb_str_new_capa(mrb, 0);
    mrb_str_resize(mrb, out, (mrb_int)capacity);
    uLongf length = (uLongf)capacity;
    int rc = compress2((Bytef *)RSTRING_PTR(out), &length, (const Bytef *)RSTRING_PTR(input),
                       (uLong)RSTRING_LEN(input), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) {
        mrb_str_resize(mrb, out, 0);
        return mrb_nil_value();
    }
    return mrb_str_resize(mrb, out, (mrb_int)length);
}

// A try that does not fit doubles a factor of its own; only success keeps
// it, so input that ends in nil leaves later calls as they were.
static mrb_value zlib_uncompress(mrb_state *mrb, mrb_value)
{
    mrb_value input;
    mrb_get_args(mrb, "o", &input);
    if (!mrb_string_p(input) || RSTRING_LEN(input) == 0) {
        return mrb_nil_value();
    }
    uint64_t n = (uint64_t)RSTRING_LEN(input);
    int32_t factor = S.factor;
    mrb_value out = mrb_str_new_capa(mrb, 0);
    for (;;) {
        uint64_t capacity = n > UNCOMPRESS_MAX_OUTPUT / (uint64_t)factor ? UNCOMPRESS_MAX_OUTPUT
                                                                         : n * (uint64_t)factor;
        mrb_str_resize(mrb, out, (mrb_int)capacity);
        uLongf length = (uLongf)capacity;
        int rc = uncompress((Bytef *)RSTRING_PTR(out), &length, (const Bytef *)RSTRING_PTR(input), (uLong)n);
        if (rc == Z_OK) {
            S.factor = factor;
            return mrb_str_resize(mrb, out, (mrb_int)length);
        }
        // zlib reports truncated input as a data error; a buffer error
        // means the output was full.
        if (rc != Z_BUF_ERROR) {
            break;
        }
        if (capacity >= UNCOMPRESS_MAX_OUTPUT || factor >= MAX_FACTOR) {
            // A valid stream too, perhaps, but one the limit against
            // decompression bombs refuses: said, unlike corrupt data.
            log_warn("Game",
                     "Zlib.uncompress: %llu bytes of compressed data decompress to more than %llu bytes (%llu MiB), "
                     "the most it makes; it answers nil.",
                     (unsigned long long)n, (unsigned long long)UNCOMPRESS_MAX_OUTPUT,
                     (unsigned long long)(UNCOMPRESS_MAX_OUTPUT >> 20));
            break;
        }
        factor *= 2;
    }
    mrb_str_resize(mrb, out, 0);
    return mrb_nil_value();
}

void ffi_init_zlib(mrb_state *mrb)
{
    struct RClass *c = mrb_define_class(mrb, "Zlib", mrb->object_class);
    mrb_define_class_method(mrb, c, "compress", zlib_compress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, c, "uncompress", zlib_uncompress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, c, "deflate", zlib_compress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, c, "inflate", zlib_uncompress, MRB_ARGS_REQ(1));
}
