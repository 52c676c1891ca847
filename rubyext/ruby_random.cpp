// The Ruby class `Random` over the 32-bit Mersenne Twister MT19937, exactly
// as published (init_genrand seeding, genrand_int32 tempering), plus the
// Kernel and Array methods that draw from `Random::DEFAULT`. Runs on the
// VM's thread; the state is plain memory owned by each Random object. Seeds
// and bounds are taken by magnitude in unsigned arithmetic, so the most
// negative Integer is well defined. The names `Random` and `DEFAULT` are
// kept interned: looking them up by text costs more than the draw.

#include "rubyext/ruby_random.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/numeric.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <atomic>

enum {
    MT_N = 624,
    MT_M = 397,
    // index values besides 0..623
    MT_INDEX_REGENERATE = MT_N,
    MT_INDEX_NEVER_SEEDED = MT_N + 1,
};

static const uint32_t MT_DEFAULT_SEED = 5489u;
static const uint32_t MT_MATRIX_A = 0x9908b0dfu;
static const uint32_t MT_UPPER_MASK = 0x80000000u;
static const uint32_t MT_LOWER_MASK = 0x7fffffffu;

struct mt_state {
    uint64_t mt[MT_N];
    int32_t index;
    union {
        uint64_t u;
        double f;
    } last;
    int64_t seed;
    bool has_seed;
};

// The two names `rand` looks up on every call, interned once. Interning by
// text at each call is the slow path of the interpreter's symbol table
// (neither name is fixed at build time, so a lookup can scan every symbol
// the image made). A symbol belongs to its VM and the engine may hold
// several, so kept names are checked against a VM's table before they are
// used in it, and again after any VM installs this gem (a new VM may sit
// at a closed one's address). One set per thread, as a VM runs on one
// thread at a time.
struct random_names {
    mrb_state *mrb;
    uint64_t installs;
    mrb_sym random;
    mrb_sym default_;
};

static thread_local struct random_names names;
// Installs of the gem so far, in any VM on any thread.
static std::atomic<uint64_t> random_installs;

static void random_free(mrb_state *mrb, void *p)
{
    mrb_free(mrb, p);
}

static const mrb_data_type random_type = {"$mrb_i_mt_state", random_free};

static void mt_init_genrand(struct mt_state *st, uint32_t s)
{
    st->mt[0] = s;
    for (int i = 1; i < MT_N; i++) {
        uint32_t prev = (uint32_t)st->mt[i - 1];
        st->mt[i] = (uint32_t)(1812433253u * (prev ^ (prev >> 30)) + (uint32_t)i);
    }
    st->index = MT_INDEX_REGENERATE;
}

static void mt_regenerate(struct mt_state *st)
{
    for (int k = 0; k < MT_N; k++) {
        uint32_t y = ((uint32_t)st->mt[k] & MT_UPPER_MASK) |
                     ((uint32_t)st->mt[(k + 1) % MT_N] & MT_LOWER_MASK);
        uint32_t v = (uint32_t)st->mt[(k + MT_M) % MT_N] ^ (y >> 1) ^ ((y & 1u) ? MT_MATRIX_A : 0u);
        st->mt[k] = v;
    }
    st->index = 0;
}

static uint32_t mt_next(struct mt_state *st)
{
    if (st->index >= MT_N) {
        if (st->index == MT_INDEX_NEVER_SEEDED) {
            mt_init_genrand(st, MT_DEFAULT_SEED);
        }
        mt_regenerate(st);
    }
    uint32_t y = (uint32_t)st->mt[st->index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    st->last.u = y;
    return y;
}

static void mt_reset(struct mt_state *st)
{
    memset(st, 0, sizeof *st);
    st->index = MT_INDEX_NEVER_SEEDED;
}

// Seeds with `seed`, or from the clock and one output of this generator
// when `from_clock`.
static void random_seed(struct mt_state *st, bool from_clock, int64_t seed)
{
    if (from_clock) {
        seed = (int64_t)time(nullptr) + (int64_t)mt_next(st);
        if (seed < 0) {
            seed = -seed;
        }
    }
    mt_init_genrand(st, (uint32_t)((uint64_t)seed & 0xffffffffu));
    st->seed = seed;
    st->has_seed = true;
}

static void random_seed_if_needed(struct mt_state *st)
{
    if (!st->has_seed) {
        random_seed(st, true, 0);
    }
}

// A seed or max argument: an Integer, or a Float truncated by the
// interpreter's conversion; its magnitude. Returns false for nil.
static bool random_arg(mrb_state *mrb, mrb_value v, uint64_t *magnitude)
{
    if (mrb_nil_p(v)) {
        return false;
    }
    mrb_int n;
    if (mrb_integer_p(v)) {
        n = mrb_integer(v);
    } else if (mrb_float_p(v)) {
        n = mrb_integer(mrb_float_to_integer(mrb, v));
    } else {
        mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %Y to Integer", v);
        return false;
    }
    // 0 - n in unsigned: the most negative Integer gives 2^63, not UB.
    *magnitude = n < 0 ? (uint64_t)0 - (uint64_t)n : (uint64_t)n;
    return true;
}

static struct mt_state *random_get(mrb_state *mrb, mrb_value v)
{
    struct mt_state *st = (struct mt_state *)mrb_data_get_ptr(mrb, v, &random_type);
    if (!st) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "uninitialized Random");
    }
    return st;
}

// True when `sym` is `name` in this VM's symbol table: an index and a
// short compare, never a search.
static bool sym_names(mrb_state *mrb, mrb_sym sym, const char *name, mrb_int len)
{
    mrb_int n = 0;
    const char *text = mrb_sym_name_len(mrb, sym, &n);
    return text && n == len && memcmp(text, name, (size_t)len) == 0;
}

// Makes `names` hold this VM's symbols, interning only when the kept ones
// name something else here.
static void random_names_check(mrb_state *mrb, uint64_t installs)
{
    if (!sym_names(mrb, names.random, "Random", 6) || !sym_names(mrb, names.default_, "DEFAULT", 7)) {
        names.random = mrb_intern_lit(mrb, "Random");
        names.default_ = mrb_intern_lit(mrb, "DEFAULT");
    }
    names.mrb = mrb;
    names.installs = installs;
}

// `Random::DEFAULT`, looked up afresh on every call (a game may rebind
// either constant).
static struct mt_state *random_default(mrb_state *mrb)
{
    uint64_t installs = random_installs.load(std::memory_order_relaxed);
    if (names.mrb != mrb || names.installs != installs) {
        random_names_check(mrb, installs);
    }
    mrb_value rc = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), names.random);
    if (!mrb_class_p(rc) && !mrb_module_p(rc) && !mrb_sclass_p(rc)) {
        mrb_raise(mrb, E_TYPE_ERROR, "constant look-up for non class/module");
    }
    return random_get(mrb, mrb_const_get(mrb, rc, names.default_));
}

static mrb_value random_rand_with(mrb_state *mrb, struct mt_state *st, mrb_value max_arg)
{
    uint64_t max = 0;
    bool have_max = random_arg(mrb, max_arg, &max);
    random_seed_if_needed(st);
    uint32_t r = mt_next(st);
    if (have_max && max > 0) {
        uint64_t v = max <= UINT32_MAX ? (uint64_t)(r % (uint32_t)max) : (uint64_t)r % max;
        return mrb_int_value(mrb, (mrb_int)v);
    }
    double f = (double)r * (1.0 / 4294967295.0);
    st->last.f = f;
    return mrb_float_value(mrb, f);
}

static mrb_value random_srand_with(mrb_state *mrb, struct mt_state *st, mrb_value seed_arg)
{
    uint64_t seed = 0;
    bool have_seed = random_arg(mrb, seed_arg, &seed);
    mrb_value previous = st->has_seed ? mrb_int_value(mrb, st->seed) : mrb_nil_value();
    random_seed(st, !have_seed, (int64_t)seed);
    return previous;
}

static mrb_value random_bytes_with(mrb_state *mrb, struct mt_state *st, mrb_int n)
{
    if (n < 0) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "negative string size (or size too big)");
    }
    random_seed_if_needed(st);
    mrb_value s = mrb_str_new(mrb, nullptr, n);
    uint8_t *p = (uint8_t *)RSTRING_PTR(s);
    for (mrb_int i = 0; i < n; i += 4) {
        uint32_t r = mt_next(st);
        for (mrb_int k = 0; k < 4 && i + k < n; k++) {
            p[i + k] = (uint8_t)(r >> (8 * k));
        }
    }
    return s;
}

// Random#initialize(seed = nil)
static mrb_value random_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_value seed_arg = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed_arg);
    uint64_t seed = 0;
    bool have_seed = random_arg(mrb, seed_arg, &seed);
    void *old = DATA_PTR(self);
    DATA_PTR(self) = nullptr;
    DATA_TYPE(self) = &random_type;
    mrb_free(mrb, old);
    struct mt_state *st = (struct mt_state *)mrb_malloc(mrb, sizeof *st);
    mt_reset(st);
    random_seed(st, !have_seed, (int64_t)seed);
    DATA_PTR(self) = st;
    return self;
}

// Random#rand(max = nil)
static mrb_value random_rand(mrb_state *mrb, mrb_value self)
{
    mrb_value max = mrb_nil_value();
    mrb_get_args(mrb, "|o", &max);
    return random_rand_with(mrb, random_get(mrb, self), max);
}

// Random#srand(seed = nil)
static mrb_value random_srand(mrb_state *mrb, mrb_value self)
{
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_srand_with(mrb, random_get(mrb, self), seed);
}

// Random#bytes(n)
static mrb_value random_bytes(mrb_state *mrb, mrb_value self)
{
    mrb_int n;
    mrb_get_args(mrb, "i", &n);
    return random_bytes_with(mrb, random_get(mrb, self), n);
}

// Random.rand, Kernel#rand(max = nil)
static mrb_value random_s_rand(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value max = mrb_nil_value();
    mrb_get_args(mrb, "|o", &max);
    return random_rand_with(mrb, random_default(mrb), max);
}

// Random.srand, Kernel#srand(seed = nil)
static mrb_value random_s_srand(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_value seed = mrb_nil_value();
    mrb_get_args(mrb, "|o", &seed);
    return random_srand_with(mrb, random_default(mrb), seed);
}

// Random.bytes(n)
static mrb_value random_s_bytes(mrb_state *mrb, mrb_value self)
{
    (void)self;
    mrb_int n;
    mrb_get_args(mrb, "i", &n);
    return random_bytes_with(mrb, random_default(mrb), n);
}

static void ary_shuffle_in_place(mrb_state *mrb, mrb_value ary, mrb_int argc, mrb_value gen)
{
    mrb_int len = RARRAY_LEN(ary);
    if (len < 2) {
        return;
    }
    struct mt_state *st = argc > 0 ? random_get(mrb, gen) : random_default(mrb);
    random_seed_if_needed(st);
    mrb_ary_modify(mrb, mrb_ary_ptr(ary));
    mrb_value *p = RARRAY_PTR(ary);
    for (mrb_int i = len; i >= 2; i--) {
        uint32_t r = mt_next(st);
        mrb_int j = (mrb_int)((uint64_t)r % (uint64_t)i);
        mrb_value tmp = p[i - 1];
        p[i - 1] = p[j];
        p[j] = tmp;
    }
}

// Array#shuffle!(random = Random::DEFAULT)
static mrb_value ary_shuffle_bang(mrb_state *mrb, mrb_value self)
{
    mrb_value gen = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "|o", &gen);
    ary_shuffle_in_place(mrb, self, argc, gen);
    return self;
}

// Array#shuffle(random = Random::DEFAULT)
static mrb_value ary_shuffle(mrb_state *mrb, mrb_value self)
{
    mrb_value gen = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "|o", &gen);
    mrb_value copy = mrb_ary_new_from_values(mrb, RARRAY_LEN(self), RARRAY_PTR(self));
    ary_shuffle_in_place(mrb, copy, argc, gen);
    return copy;
}

// Array#sample(n = none, random = Random::DEFAULT)
static mrb_value ary_sample(mrb_state *mrb, mrb_value self)
{
    mrb_int n = 0;
    mrb_value gen = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "|io", &n, &gen);
    struct mt_state *st = argc > 1 ? random_get(mrb, gen) : random_default(mrb);
    random_seed_if_needed(st);
    mt_next(st);
    mrb_int len = RARRAY_LEN(self);
    if (argc == 0) {
        if (len == 0) {
            return mrb_nil_value();
        }
        if (len == 1) {
            return RARRAY_PTR(self)[0];
        }
        uint64_t index = (uint64_t)mt_next(st) % (uint64_t)len;
        return RARRAY_PTR(self)[index];
    }
    if (n < 0) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "negative sample number");
    }
    if (n > len) {
        n = len;
    }
    mrb_value result = mrb_ary_new_capa(mrb, n);
    if (n == 0) {
        return result;
    }
    // One bit per index already taken, in a GC-owned String, so a redraw is
    // tested in constant time and nothing leaks if an allocation raises.
    mrb_value taken_buf = mrb_str_new(mrb, nullptr, (len + 7) / 8);
    uint8_t *taken = (uint8_t *)RSTRING_PTR(taken_buf);
    memset(taken, 0, (size_t)((len + 7) / 8));
    for (mrb_int i = 0; i < n; i++) {
        uint64_t index;
        do {
            index = (uint64_t)mt_next(st) % (uint64_t)len;
        } while (taken[index / 8] & (1u << (index % 8)));
        taken[index / 8] |= (uint8_t)(1u << (index % 8));
        mrb_ary_push(mrb, result, RARRAY_PTR(self)[index]);
    }
    return result;
}

void mrb_fenwhistle_random_gem_init(mrb_state *mrb)
{
    random_names_check(mrb, random_installs.fetch_add(1, std::memory_order_relaxed) + 1);
    struct RClass *rc = mrb_define_class(mrb, "Random", mrb->object_class);
    MRB_SET_INSTANCE_TT(rc, MRB_TT_DATA);

    mrb_define_method(mrb, rc, "initialize", random_initialize, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, rc, "rand", random_rand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, rc, "srand", random_srand, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, rc, "bytes", random_bytes, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, rc, "rand", random_s_rand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, rc, "srand", random_s_srand, MRB_ARGS_OPT(1));
    mrb_define_class_method(mrb, rc, "bytes", random_s_bytes, MRB_ARGS_REQ(1));

    mrb_define_module_function(mrb, mrb->kernel_module, "rand", random_s_rand, MRB_ARGS_OPT(1));
    mrb_define_module_function(mrb, mrb->kernel_module, "srand", random_s_srand, MRB_ARGS_OPT(1));

    mrb_define_method(mrb, mrb->array_class, "shuffle!", ary_shuffle_bang, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "shuffle", ary_shuffle, MRB_ARGS_OPT(1));
    mrb_define_method(mrb, mrb->array_class, "sample", ary_sample, MRB_ARGS_OPT(2));

    // Random.new with no seed, built here without calling Ruby.
    struct RData *d = mrb_data_object_alloc(mrb, rc, nullptr, &random_type);
    struct mt_state *st = (struct mt_state *)mrb_malloc(mrb, sizeof *st);
    mt_reset(st);
    random_seed(st, true, 0);
    d->data = st;
    mrb_define_const(mrb, rc, "DEFAULT", mrb_obj_value(d));
}
