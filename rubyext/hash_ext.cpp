// Hash accessors: `h.x` reads h[:x] and `h.x = v` stores it. The hot keys
// have one native per key reading its Symbol from a table interned at boot;
// any other name is turned into a closure method on Hash by method_missing
// at first use. Also the class methods Hash.merge(h, other), merge!,
// find_all/select, all? and any?, which walk a snapshot of the keys.
// Simulation thread only (the one running Ruby); the key table belongs to
// the VM booted last. Nothing on the accessor path allocates.

#include "rubyext/hash_ext.h"

#include "rubyext/class_args.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <stdio.h>

#include <array>
#include <utility>

// The keys with native accessors, in definition order.
static constexpr const char *hash_ext_key_names[] = {
    "x", "y", "dx", "dy", "x2", "y2", "x3", "y3", "w", "h",
    "text", "size_enum", "size_px", "alignment_enum", "vertical_alignment_enum",
    "pos", "z", "r", "g", "b", "a", "font",
    "tile_x", "tile_y", "tile_w", "tile_h",
    "source_x", "source_y", "source_w", "source_h",
    "flip_horizontally", "flip_vertically",
    "angle_anchor_x", "angle_anchor_y", "angle", "angle_x", "angle_y",
    "blendmode_enum", "at", "path", "anchor_x", "anchor_y",
    "s", "id", "area", "hypotenuse",
};

enum {
    HASH_EXT_KEY_COUNT = sizeof hash_ext_key_names / sizeof hash_ext_key_names[0],
    HASH_EXT_KEY_X = 0,
    HASH_EXT_KEY_Y = 1,
    HASH_EXT_KEY_S = 42,
};
static_assert(HASH_EXT_KEY_COUNT == 46, "46 native keys");

static constexpr bool hash_ext_same(const char *a, const char *b)
{
    return *a == *b && (*a == '\0' || hash_ext_same(a + 1, b + 1));
}
static_assert(hash_ext_same(hash_ext_key_names[HASH_EXT_KEY_X], "x") &&
                  hash_ext_same(hash_ext_key_names[HASH_EXT_KEY_Y], "y") &&
                  hash_ext_same(hash_ext_key_names[HASH_EXT_KEY_S], "s"),
              "alias indices match the key table");

// Room for the longest key and its "=".
static constexpr size_t hash_ext_longest_key(void)
{
    size_t longest = 0;
    for (const char *k : hash_ext_key_names) {
        size_t n = 0;
        while (k[n]) {
            n++;
        }
        longest = n > longest ? n : longest;
    }
    return longest;
}
enum { HASH_EXT_SETTER_NAME_SIZE = 32 };
static_assert(hash_ext_longest_key() + 2 <= HASH_EXT_SETTER_NAME_SIZE, "every setter name fits its buffer");

// Rebuilt by every ffi_init_hash_ext: Symbols are per VM.
static struct {
    mrb_sym keys[HASH_EXT_KEY_COUNT];
    mrb_sym original_method_missing;
    mrb_sym to_enum;
} hash_ext;

static mrb_noreturn void hash_ext_not_a_hash(mrb_state *mrb, mrb_value self)
{
    mrb_raisef(mrb, E_TYPE_ERROR, "Receiver %!v is not a Hash", self);
}

// An ordinary look-up: a missing key gives the default value or runs the
// default proc, as h[key] does.
static inline mrb_value hash_ext_read(mrb_state *mrb, mrb_value self, mrb_sym key)
{
    if (!mrb_hash_p(self)) {
        hash_ext_not_a_hash(mrb, self);
    }
    return mrb_hash_get(mrb, self, mrb_symbol_value(key));
}

// The single argument of a setter. The common call (one positional, no
// keywords) is read straight off the frame; anything else goes through
// mrb_get_args, which folds keywords into a Hash argument the way a plain
// trailing Hash is passed, and raises the usual count error.
static inline mrb_value hash_ext_setter_arg(mrb_state *mrb)
{
    const mrb_callinfo *ci = mrb->c->ci;
    if (ci->n == 1 && ci->nk == 0) {
        return ci->stack[1];
    }
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    return value;
}

static inline mrb_value hash_ext_write(mrb_state *mrb, mrb_value self, mrb_sym key, mrb_value value)
{
    if (!mrb_hash_p(self)) {
        hash_ext_not_a_hash(mrb, self);
    }
    mrb_hash_set(mrb, self, mrb_symbol_value(key), value);
    return value;
}

template <int K> static mrb_value hash_ext_get(mrb_state *mrb, mrb_value self)
{
    return hash_ext_read(mrb, self, hash_ext.keys[K]);
}

template <int K> static mrb_value hash_ext_set(mrb_state *mrb, mrb_value self)
{
    mrb_value value = hash_ext_setter_arg(mrb);
    return hash_ext_write(mrb, self, hash_ext.keys[K], value);
}

template <size_t... I>
static constexpr std::array<mrb_func_t, sizeof...(I)> hash_ext_getters(std::index_sequence<I...>)
{
    return {{&hash_ext_get<(int)I>...}};
}

template <size_t... I>
static constexpr std::array<mrb_func_t, sizeof...(I)> hash_ext_setters(std::index_sequence<I...>)
{
    return {{&hash_ext_set<(int)I>...}};
}

static const std::array<mrb_func_t, HASH_EXT_KEY_COUNT> hash_ext_getter_funcs =
    hash_ext_getters(std::make_index_sequence<HASH_EXT_KEY_COUNT>());
static const std::array<mrb_func_t, HASH_EXT_KEY_COUNT> hash_ext_setter_funcs =
    hash_ext_setters(std::make_index_sequence<HASH_EXT_KEY_COUNT>());

// Dynamic accessors: closures carrying their key Symbol as env slot 0.
static mrb_value hash_ext_dynamic_get(mrb_state *mrb, mrb_value self)
{
    return hash_ext_read(mrb, self, mrb_symbol(mrb_proc_cfunc_env_get(mrb, 0)));
}

static mrb_value hash_ext_dynamic_set(mrb_state *mrb, mrb_value self)
{
    mrb_value value = hash_ext_setter_arg(mrb);
    return hash_ext_write(mrb, self, mrb_symbol(mrb_proc_cfunc_env_get(mrb, 0)), value);
}

static void hash_ext_define_closure(mrb_state *mrb, mrb_sym name, mrb_func_t func, mrb_sym key)
{
    mrb_value env = mrb_symbol_value(key);
    struct RProc *proc = mrb_proc_new_cfunc_with_env(mrb, func, 1, &env);
    mrb_method_t m;
    MRB_METHOD_FROM_PROC(m, proc);
    mrb_define_method_raw(mrb, mrb->hash_class, name, m);
}

static char hash_ext_last_char(mrb_state *mrb, mrb_sym name)
{
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    return (text && len > 0) ? text[len - 1] : '\0';
}

// The name without its last character, as a Symbol. The text is copied
// first: the name of a short Symbol may live in a scratch buffer that
// interning reuses.
static mrb_sym hash_ext_sym_chop(mrb_state *mrb, mrb_sym name)
{
    mrb_int len = 0;
    const char *text = mrb_sym_name_len(mrb, name, &len);
    mrb_value copy = mrb_str_new(mrb, text, len > 0 ? len - 1 : 0);
    return mrb_intern_str(mrb, copy);
}

static mrb_value hash_define_property_getter(mrb_state *mrb, mrb_value self, mrb_sym name)
{
    char last = hash_ext_last_char(mrb, name);
    // A getter called "speed=" would take the place of the setter on every
    // Hash (and ignore its argument): answer the entry without defining one.
    if (last == '=') {
        return hash_ext_read(mrb, self, name);
    }
    mrb_sym key = last == '_' ? hash_ext_sym_chop(mrb, name) : name;
    hash_ext_define_closure(mrb, name, hash_ext_dynamic_get, key);
    return mrb_funcall_argv(mrb, self, name, 0, nullptr);
}

static mrb_value hash_define_property_setter(mrb_state *mrb, mrb_value self, mrb_sym name, mrb_value value)
{
    // Defining "speed" as a setter of :spee would break the getter on
    // every Hash.
    if (hash_ext_last_char(mrb, name) != '=') {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "Setter name %n does not end in =", name);
    }
    hash_ext_define_closure(mrb, name, hash_ext_dynamic_set, hash_ext_sym_chop(mrb, name));
    return mrb_funcall_argv(mrb, self, name, 1, &value);
}

static mrb_value hash_call_original_method_missing(mrb_state *mrb, mrb_value self, mrb_sym name,
                                                   const mrb_value *argv, mrb_int argc, mrb_value block)
{
    mrb_value args = mrb_ary_new_capa(mrb, argc + 1);
    mrb_ary_push(mrb, args, mrb_symbol_value(name));
    for (mrb_int i = 0; i < argc; i++) {
        mrb_ary_push(mrb, args, argv[i]);
    }
    return mrb_funcall_with_block(mrb, self, hash_ext.original_method_missing, RARRAY_LEN(args),
                                  RARRAY_PTR(args), block);
}

static mrb_sym hash_ext_property_name(mrb_state *mrb, mrb_value name)
{
    if (!mrb_symbol_p(name)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "Property name %!v is not a Symbol", name);
    }
    return mrb_symbol(name);
}

// Hash#__get_hash_property__(name)
static mrb_value hash_get_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name;
    mrb_get_args(mrb, "o", &name);
    return hash_define_property_getter(mrb, self, hash_ext_property_name(mrb, name));
}

// Hash#__set_hash_property__(name, value)
static mrb_value hash_set_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name, value;
    mrb_get_args(mrb, "oo", &name, &value);
    return hash_define_property_setter(mrb, self, hash_ext_property_name(mrb, name), value);
}

// True when the call carried keyword arguments that the VM dropped on its
// way to method_missing: with no positional argument, mruby 3.1 writes the
// packed argument list over the keyword Hash.
static bool hash_ext_keywords_lost(mrb_state *mrb)
{
    const mrb_callinfo *ci = mrb->c->ci;
    if (ci->nk != 15) {
        return false;
    }
    int kidx = (ci->n == 15 ? 1 : ci->n) + 1;
    return !mrb_hash_p(ci->stack[kidx]);
}

// Hash#method_missing(name, *args, &block). Keyword arguments count as one
// trailing Hash argument, so `h.speed(a: 1)` is a one-argument call.
static mrb_value hash_method_missing(mrb_state *mrb, mrb_value self)
{
    mrb_sym name;
    const mrb_value *argv;
    mrb_int argc;
    mrb_value block;
    bool lost = hash_ext_keywords_lost(mrb);
    mrb_get_args(mrb, "n*&", &name, &argv, &argc, &block);
    // Only their count is known; the forwarded call goes without them.
    if (lost) {
        return hash_call_original_method_missing(mrb, self, name, argv, argc, block);
    }
    if (!mrb_nil_p(block) || argc >= 2) {
        return hash_call_original_method_missing(mrb, self, name, argv, argc, block);
    }
    char last = hash_ext_last_char(mrb, name);
    if (last == '?' || last == '!') {
        return hash_call_original_method_missing(mrb, self, name, argv, argc, block);
    }
    if (argc == 1) {
        if (last == '=') {
            return hash_define_property_setter(mrb, self, name, argv[0]);
        }
        return hash_call_original_method_missing(mrb, self, name, argv, argc, block);
    }
    return hash_define_property_getter(mrb, self, name);
}

// The Hash class methods (Hash.merge(h, other) ...) visit a snapshot of the
// keys, in insertion order, and look each value up when its turn comes, so a
// block that deletes a later key makes it read as the hash's default.

// The hash and the block of Hash.select, all? and any?.
static mrb_value hash_ext_class_args(mrb_state *mrb, const char *label, mrb_value *block)
{
    return rubyext_class_args(mrb, "Hash", label, MRB_TT_HASH, "a hash", block);
}

// Merges `other` into `hash`: without a block as the interpreter's merge
// does; with one, a key both hold gets the block's answer to (key, value in
// hash, value in other).
static void hash_ext_merge_into(mrb_state *mrb, mrb_value hash, mrb_value other, mrb_value block)
{
    if (mrb_nil_p(block)) {
        mrb_hash_merge(mrb, hash, other);
        return;
    }
    mrb_check_frozen(mrb, mrb_obj_ptr(hash));
    mrb_value keys = mrb_hash_keys(mrb, other);
    mrb_int n = RARRAY_LEN(keys);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value key = mrb_ary_entry(keys, i);
        mrb_value value = mrb_hash_get(mrb, other, key);
        mrb_gc_protect(mrb, value);
        if (mrb_hash_key_p(mrb, hash, key)) {
            mrb_value argv[3] = {key, mrb_hash_get(mrb, hash, key), value};
            value = mrb_yield_argv(mrb, block, 3, argv);
        }
        mrb_hash_set(mrb, hash, key, value);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// The hash and the other hash of the merges.
static void hash_ext_merge_args(mrb_state *mrb, const char *label, mrb_value *hash, mrb_value *other,
                                mrb_value *block)
{
    *block = mrb_nil_value();
    mrb_get_args(mrb, "oo&", hash, other, block);
    if (!mrb_hash_p(*hash)) {
        rubyext_expects(mrb, "Hash", label, "a hash", *hash);
    }
    if (!mrb_hash_p(*other)) {
        rubyext_expects(mrb, "Hash", label, "a hash", *other);
    }
}

// Hash.merge(hash, other) { |key, mine, theirs| }: a copy of hash, of its
// class, merged into.
static mrb_value hash_class_merge(mrb_state *mrb, mrb_value)
{
    mrb_value hash, other, block;
    hash_ext_merge_args(mrb, "merge", &hash, &other, &block);
    mrb_value copy = mrb_hash_dup(mrb, hash);
    hash_ext_merge_into(mrb, copy, other, block);
    return copy;
}

// Hash.merge!(hash, other) { |key, mine, theirs| }
static mrb_value hash_class_merge_bang(mrb_state *mrb, mrb_value)
{
    mrb_value hash, other, block;
    hash_ext_merge_args(mrb, "merge!", &hash, &other, &block);
    hash_ext_merge_into(mrb, hash, other, block);
    return hash;
}

// Hash.find_all(hash) { |key, value| } and Hash.select: an Array of new
// [key, value] pairs; without a block, the hash's to_enum.
static mrb_value hash_class_select(mrb_state *mrb, mrb_value)
{
    mrb_value block;
    mrb_value hash = hash_ext_class_args(mrb, "select", &block);
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, hash, hash_ext.to_enum, 0, nullptr);
    }
    mrb_value keys = mrb_hash_keys(mrb, hash);
    mrb_int n = RARRAY_LEN(keys);
    mrb_value result = mrb_ary_new(mrb);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value key = mrb_ary_entry(keys, i);
        mrb_value argv[2] = {key, mrb_hash_get(mrb, hash, key)};
        mrb_gc_protect(mrb, argv[1]);
        if (mrb_test(mrb_yield_argv(mrb, block, 2, argv))) {
            mrb_ary_push(mrb, result, mrb_assoc_new(mrb, argv[0], argv[1]));
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return result;
}

// Hash.all? and Hash.any?: the block is needed only once there is an entry.
static mrb_value hash_ext_all_any(mrb_state *mrb, const char *label, bool any)
{
    mrb_value block;
    mrb_value hash = hash_ext_class_args(mrb, label, &block);
    mrb_value keys = mrb_hash_keys(mrb, hash);
    mrb_int n = RARRAY_LEN(keys);
    if (n > 0 && mrb_nil_p(block)) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "no block given");
    }
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value key = mrb_ary_entry(keys, i);
        mrb_value argv[2] = {key, mrb_hash_get(mrb, hash, key)};
        if (mrb_test(mrb_yield_argv(mrb, block, 2, argv)) == any) {
            return mrb_bool_value(any);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_bool_value(!any);
}

// Hash.all?(hash) { |key, value| }
static mrb_value hash_class_all_p(mrb_state *mrb, mrb_value)
{
    return hash_ext_all_any(mrb, "all?", false);
}

// Hash.any?(hash) { |key, value| }
static mrb_value hash_class_any_p(mrb_state *mrb, mrb_value)
{
    return hash_ext_all_any(mrb, "any?", true);
}

// The getter `getter` and the setter "`getter`=" of the key at `key`.
static void hash_ext_define(mrb_state *mrb, struct RClass *hash, const char *getter, int key)
{
    char setter[HASH_EXT_SETTER_NAME_SIZE];
    snprintf(setter, sizeof setter, "%s=", getter);
    mrb_define_method(mrb, hash, getter, hash_ext_getter_funcs[key], MRB_ARGS_NONE());
    mrb_define_method(mrb, hash, setter, hash_ext_setter_funcs[key], MRB_ARGS_REQ(1));
}

void ffi_init_hash_ext(mrb_state *mrb)
{
    int ai = mrb_gc_arena_save(mrb);
    for (int i = 0; i < HASH_EXT_KEY_COUNT; i++) {
        hash_ext.keys[i] = mrb_intern_cstr(mrb, hash_ext_key_names[i]);
    }
    hash_ext.original_method_missing = mrb_intern_lit(mrb, "__original_method_missing__");
    hash_ext.to_enum = mrb_intern_lit(mrb, "to_enum");

    struct RClass *hash = mrb_class_get(mrb, "Hash");

    // Aliasing our own handler (a second init on the same VM) would make
    // every forwarded call recurse forever.
    mrb_sym method_missing = mrb_intern_lit(mrb, "method_missing");
    struct RClass *owner = hash;
    mrb_method_t current = mrb_method_search_vm(mrb, &owner, method_missing);
    if (!(MRB_METHOD_CFUNC_P(current) && MRB_METHOD_CFUNC(current) == hash_method_missing)) {
        mrb_define_alias_id(mrb, hash, hash_ext.original_method_missing, method_missing);
    }

    for (int i = 0; i < HASH_EXT_KEY_COUNT; i++) {
        hash_ext_define(mrb, hash, hash_ext_key_names[i], i);
        if (i == HASH_EXT_KEY_X) {
            hash_ext_define(mrb, hash, "x1", HASH_EXT_KEY_X);
        } else if (i == HASH_EXT_KEY_Y) {
            hash_ext_define(mrb, hash, "y1", HASH_EXT_KEY_Y);
        }
    }
    hash_ext_define(mrb, hash, "tick", HASH_EXT_KEY_S);

    mrb_define_method(mrb, hash, "__get_hash_property__", hash_get_hash_property, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, hash, "__set_hash_property__", hash_set_hash_property, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, hash, "method_missing", hash_method_missing,
                      MRB_ARGS_REQ(1) | MRB_ARGS_REST() | MRB_ARGS_BLOCK());

    mrb_define_class_method(mrb, hash, "merge", hash_class_merge, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "merge!", hash_class_merge_bang, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "find_all", hash_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "select", hash_class_select, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "all?", hash_class_all_p, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, hash, "any?", hash_class_any_p, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_gc_arena_restore(mrb, ai);
}
