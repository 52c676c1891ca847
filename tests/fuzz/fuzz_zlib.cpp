// libFuzzer target over the Zlib natives. The input goes to
// Zlib.uncompress in a plain VM and, beside it, through zlib's own
// streaming inflate: the native gives exactly the stream's bytes when the
// stream ends within UNCOMPRESS_MAX_OUTPUT, and nil otherwise. Every input
// also survives Zlib.compress and Zlib.uncompress unchanged, and the
// expansion factor stays within 2 ... 2^30.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "bridge/zlib.h"

#include "fuzz_check.h"

#include <mruby.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include <string.h>
#include <zlib.h>

#include <string>

static mrb_state *mrb;

// Whether zlib's inflate of `input` ends within the limit with exactly the
// bytes of `out` (out may be nullptr: then only whether it ends).
static bool inflate_matches(const uint8_t *input, size_t size, const char *out, size_t out_len, bool *ended)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    CHECK(inflateInit(&z) == Z_OK);
    z.next_in = (Bytef *)input;
    z.avail_in = (uInt)size;
    unsigned char chunk[65536];
    size_t made = 0;
    bool same = true;
    int rc = Z_OK;
    *ended = false;
    while (rc == Z_OK && made <= UNCOMPRESS_MAX_OUTPUT) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof chunk - z.avail_out;
        if (out && (made + got > out_len || memcmp(out + made, chunk, got) != 0)) {
            same = false;
        }
        made += got;
        if (rc == Z_STREAM_END) {
            *ended = made <= UNCOMPRESS_MAX_OUTPUT;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    return same && (!out || made == out_len);
}

struct zlib_case {
    const uint8_t *input;
    size_t size;
};

static mrb_value check_body(mrb_state *m, void *userdata)
{
    zlib_case *c = (zlib_case *)userdata;
    mrb_value zlib = mrb_obj_value(mrb_class_get(m, "Zlib"));
    mrb_value text = mrb_str_new(m, (const char *)c->input, (mrb_int)c->size);
    mrb_value out = mrb_funcall(m, zlib, "uncompress", 1, text);
    bool ended = false;
    if (mrb_nil_p(out)) {
        inflate_matches(c->input, c->size, nullptr, 0, &ended);
        CHECK(!ended || c->size == 0);
    } else {
        CHECK(mrb_string_p(out));
        CHECK(inflate_matches(c->input, c->size, RSTRING_PTR(out), (size_t)RSTRING_LEN(out), &ended));
        CHECK(ended);
    }
    int32_t factor = zlib_expansion_factor();
    CHECK(factor >= 2 && factor <= (1 << 30));

    mrb_value packed = mrb_funcall(m, zlib, "deflate", 1, text);
    CHECK(mrb_string_p(packed));
    mrb_value back = mrb_funcall(m, zlib, "inflate", 1, packed);
    CHECK(mrb_string_p(back));
    CHECK((size_t)RSTRING_LEN(back) == c->size);
    CHECK(c->size == 0 || memcmp(RSTRING_PTR(back), c->input, c->size) == 0);
    return mrb_nil_value();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    zlib_case c = {input, size};
    int ai = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_protect_error(mrb, check_body, &c, &failed);
    CHECK(!failed);
    mrb_gc_arena_restore(mrb, ai);
    return 0;
}

static std::string deflated(const std::string &text, int level)
{
    uLongf length = compressBound((uLong)text.size());
    std::string out(length, '\0');
    CHECK(compress2((Bytef *)&out[0], &length, (const Bytef *)text.data(), (uLong)text.size(), level) == Z_OK);
    out.resize(length);
    return out;
}

static void write_seeds(const char *dir)
{
    fuzz_write_seed(dir, "hello", deflated("hello, hello, hello", 6));
    fuzz_write_seed(dir, "stored", deflated("abc", 0));
    fuzz_write_seed(dir, "zeros", deflated(std::string(100000, '\0'), 9));
    std::string cut = deflated("a longer text that is cut short before its end", 6);
    fuzz_write_seed(dir, "cut", cut.substr(0, cut.size() / 2));
    fuzz_write_seed(dir, "trailing", deflated("x", 6) + "junk");
    fuzz_write_seed(dir, "plain", "not compressed at all");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_write_seeds_if_asked(write_seeds);
    mrb = mrb_open();
    CHECK(mrb);
    ffi_init_zlib(mrb);
    return 0;
}
