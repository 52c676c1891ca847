// C-extension function table: c_extension_api, its fill and the look-up by
// name, all made from the one slot list (include/fenwhistle/api_slots.h),
// and the functions behind the slots whose mruby 3.0 names our mruby 3.1
// dropped or turned into macros and inline helpers (with 3.0's signatures
// and behaviour). Every slot is checked at compile time: mruby and engine
// slots must have the function's exact type, C-library, file-system and
// thread slots the same calling convention as SDL's and PhysicsFS's own
// declarations. Filled on the simulation thread; looked up from any thread.

#include "bridge/c_extension.h"

#include "base/log.h"
#include "bridge/fwh_support.h"

#include <SDL.h>
#include <physfs.h>
#include <zlib.h>

// Last: it undefines the mruby macros that share a slot's name.
#include "include/fenwhistle/fenwhistle.h"

#include <stdio.h>
#include <string.h>

#include <tuple>
#include <type_traits>

static_assert(sizeof(fwh_sdl_atomic) == sizeof(SDL_atomic_t), "SDL_atomic_t layout");
static_assert(sizeof(fwh_physfs_stat) == sizeof(PHYSFS_Stat) &&
                  offsetof(fwh_physfs_stat, filesize) == offsetof(PHYSFS_Stat, filesize) &&
                  offsetof(fwh_physfs_stat, modtime) == offsetof(PHYSFS_Stat, modtime) &&
                  offsetof(fwh_physfs_stat, createtime) == offsetof(PHYSFS_Stat, createtime) &&
                  offsetof(fwh_physfs_stat, accesstime) == offsetof(PHYSFS_Stat, accesstime) &&
                  offsetof(fwh_physfs_stat, filetype) == offsetof(PHYSFS_Stat, filetype) &&
                  offsetof(fwh_physfs_stat, readonly) == offsetof(PHYSFS_Stat, readonly),
              "PHYSFS_Stat layout");
static_assert(PHYSFS_FILETYPE_REGULAR == 0 && PHYSFS_FILETYPE_DIRECTORY == 1 && PHYSFS_FILETYPE_SYMLINK == 2 &&
                  PHYSFS_FILETYPE_OTHER == 3,
              "PHYSFS_FileType values");
static_assert(FWH_MZ_OK == Z_OK && FWH_MZ_DATA_ERROR == Z_DATA_ERROR && FWH_MZ_MEM_ERROR == Z_MEM_ERROR &&
                  FWH_MZ_BUF_ERROR == Z_BUF_ERROR,
              "zlib's result codes");
static_assert((int)FWH_LOG_SPAM == (int)LOG_LEVEL_SPAM && (int)FWH_LOG_DEBUG == (int)LOG_LEVEL_DEBUG &&
                  (int)FWH_LOG_INFO == (int)LOG_LEVEL_INFO && (int)FWH_LOG_WARN == (int)LOG_LEVEL_WARN &&
                  (int)FWH_LOG_ERROR == (int)LOG_LEVEL_ERROR && (int)FWH_LOG_UNFILTERED == (int)LOG_LEVEL_UNFILTERED,
              "log levels");
static_assert(sizeof(fwh_api) == C_EXTENSION_SLOT_COUNT * sizeof(void *), "508 slots");
static_assert(std::is_same<c_extension_register_fn, decltype(&fwh_register_c_extensions)>::value &&
                  std::is_same<c_extension_register_api_fn, decltype(&fwh_register_c_extensions_with_api)>::value,
              "entry point types");
static_assert(std::is_same<decltype(&c_extension_lookup), fwh_lookup_fn>::value, "look-up type");

namespace {

// Two types pass the same way when they have the same size and are alike
// as void, pointer, floating point and (for integers) signedness; enums
// count by size.
template <typename A, typename B>
constexpr bool abi_same_value()
{
    if constexpr (std::is_void<A>::value || std::is_void<B>::value) {
        return std::is_void<A>::value && std::is_void<B>::value;
    } else {
        return sizeof(A) == sizeof(B) && std::is_pointer<A>::value == std::is_pointer<B>::value &&
               std::is_floating_point<A>::value == std::is_floating_point<B>::value &&
               (!std::is_integral<A>::value || !std::is_integral<B>::value ||
                std::is_signed<A>::value == std::is_signed<B>::value);
    }
}

template <typename A, typename B>
struct abi_params : std::false_type {};
template <>
struct abi_params<std::tuple<>, std::tuple<>> : std::true_type {};
template <typename A, typename... As, typename B, typename... Bs>
struct abi_params<std::tuple<A, As...>, std::tuple<B, Bs...>>
    : std::integral_constant<bool, abi_same_value<A, B>() && abi_params<std::tuple<As...>, std::tuple<Bs...>>::value> {
};

template <typename To, typename From>
struct abi_function : std::false_type {};
template <typename RA, typename... PA, typename RB, typename... PB>
struct abi_function<RA (*)(PA...), RB (*)(PB...)>
    : std::integral_constant<bool, abi_same_value<RA, RB>() && abi_params<std::tuple<PA...>, std::tuple<PB...>>::value> {
};
template <typename RA, typename... PA, typename RB, typename... PB>
struct abi_function<RA (*)(PA..., ...), RB (*)(PB..., ...)>
    : std::integral_constant<bool, abi_same_value<RA, RB>() && abi_params<std::tuple<PA...>, std::tuple<PB...>>::value> {
};

// A slot of exactly the function's type.
template <typename Slot>
constexpr Slot slot_exact(Slot function)
{
    return function;
}

// A slot whose plain types stand in for SDL's or PhysicsFS's.
template <typename Slot, typename Function>
Slot slot_abi(Function function)
{
    static_assert(abi_function<Slot, Function>::value, "slot type does not match the function's calling convention");
    return reinterpret_cast<Slot>(function);
}

} // namespace

// The slots' functions that are not mruby's, SDL's or PhysicsFS's own: looked
// up here before the global names, so these hide mruby's inline helpers of
// the same name.
namespace slot_impl {

static mrb_value raise_base_error(mrb_state *mrb)
{
    mrb_raise(mrb, E_ARGUMENT_ERROR, "base specified for non string value");
    return mrb_nil_value();
}

// Kernel#Integer of one value with a base, as mruby 3.0 had it.
static mrb_value mrb_convert_to_integer(mrb_state *mrb, mrb_value val, mrb_int base)
{
    if (mrb_nil_p(val)) {
        if (base != 0) {
            return raise_base_error(mrb);
        }
        mrb_raise(mrb, E_TYPE_ERROR, "can't convert nil into Integer");
        return val;
    }
    switch (mrb_type(val)) {
    case MRB_TT_FLOAT:
        if (base != 0) {
            return raise_base_error(mrb);
        }
        return mrb_float_to_integer(mrb, val);
    case MRB_TT_INTEGER:
        if (base != 0) {
            return raise_base_error(mrb);
        }
        return val;
    case MRB_TT_STRING:
        return mrb_str_to_integer(mrb, val, base, TRUE);
    default:
        break;
    }
    if (base != 0) {
        return raise_base_error(mrb);
    }
    return mrb_ensure_int_type(mrb, val);
}

static mrb_value mrb_Integer(mrb_state *mrb, mrb_value val)
{
    return mrb_convert_to_integer(mrb, val, 0);
}

// Kernel#Float, as mruby 3.0 had it: Strings are read strictly, other
// objects converted with to_f.
static mrb_value mrb_Float(mrb_state *mrb, mrb_value val)
{
    if (mrb_nil_p(val)) {
        mrb_raise(mrb, E_TYPE_ERROR, "can't convert nil into Float");
        return val;
    }
    switch (mrb_type(val)) {
    case MRB_TT_INTEGER:
        return ::mrb_float_value(mrb, (mrb_float)mrb_integer(val));
    case MRB_TT_FLOAT:
        return val;
    case MRB_TT_STRING:
        return ::mrb_float_value(mrb, mrb_str_to_dbl(mrb, val, TRUE));
    default:
        return mrb_type_convert(mrb, val, MRB_TT_FLOAT, MRB_SYM(to_f));
    }
}

// The C string is wrapped, not copied, for mruby's String readers.
static double mrb_cstr_to_dbl(mrb_state *mrb, const char *s, mrb_bool badcheck)
{
    if (!s) {
        return 0.0;
    }
    return mrb_str_to_dbl(mrb, mrb_str_new_static(mrb, s, strlen(s)), badcheck);
}

static mrb_value mrb_cstr_to_inum(mrb_state *mrb, const char *s, mrb_int base, mrb_bool badcheck)
{
    if (!s) {
        s = "";
    }
    return mrb_str_to_integer(mrb, mrb_str_new_static(mrb, s, strlen(s)), base, badcheck);
}

// One printf conversion of a float, as mruby 3.0's formatter took it:
// "%", flags, width, precision, and one of aAeEfFgG, nothing before or
// after. Any other format (a length modifier, a "*", an integer conversion,
// more text) gives -1 and an empty buf: it never reaches the C library's
// formatter, which would read arguments that are not there.
static int mrb_float_to_cstr(mrb_state *, char *buf, size_t len, const char *fmt, mrb_float f)
{
    char spec[32];
    size_t n = 0;
    const char *p = fmt;
    if (!p || *p != '%') {
        goto invalid;
    }
    spec[n++] = *p++;
    while (*p && strchr("-+ #0", *p)) {
        if (n > 8) {
            goto invalid;
        }
        spec[n++] = *p++;
    }
    for (int digits = 0; *p >= '0' && *p <= '9'; digits++) {
        if (digits == 6) {
            goto invalid;
        }
        spec[n++] = *p++;
    }
    if (*p == '.') {
        spec[n++] = *p++;
        for (int digits = 0; *p >= '0' && *p <= '9'; digits++) {
            if (digits == 6) {
                goto invalid;
            }
            spec[n++] = *p++;
        }
    }
    if (!*p || !strchr("aAeEfFgG", *p)) {
        goto invalid;
    }
    spec[n++] = *p++;
    if (*p) {
        goto invalid;
    }
    spec[n] = '\0';
    return snprintf(buf, len, spec, (double)f);
invalid:
    if (buf && len) {
        buf[0] = '\0';
    }
    return -1;
}

static mrb_value mrb_word_boxing_int_value(struct mrb_state *mrb, mrb_int i)
{
    return mrb_boxing_int_value(mrb, i);
}

// mruby 3.1 macros, as functions.
static mrb_value mrb_ary_ref(mrb_state *, mrb_value ary, mrb_int n)
{
    return mrb_ary_entry(ary, n);
}

static mrb_value mrb_fixnum_to_str(mrb_state *mrb, mrb_value x, mrb_int base)
{
    return mrb_integer_to_str(mrb, x, base);
}

static mrb_value mrb_flo_to_fixnum(mrb_state *mrb, mrb_value val)
{
    return mrb_float_to_integer(mrb, val);
}

static mrb_value mrb_str_to_inum(mrb_state *mrb, mrb_value str, mrb_int base, mrb_bool badcheck)
{
    return mrb_str_to_integer(mrb, str, base, badcheck);
}

static mrb_value mrb_string_type(mrb_state *mrb, mrb_value str)
{
    return mrb_ensure_string_type(mrb, str);
}

static mrb_value mrb_to_str(mrb_state *mrb, mrb_value val)
{
    return mrb_ensure_string_type(mrb, val);
}

static mrb_value mrb_to_int(mrb_state *mrb, mrb_value val)
{
    return mrb_ensure_int_type(mrb, val);
}

static double mrb_to_flo(mrb_state *mrb, mrb_value val)
{
    return mrb_float(mrb_ensure_float_type(mrb, val));
}

// mruby's inline value constructors, as functions.
static mrb_value mrb_obj_value(void *p)
{
    return ::mrb_obj_value(p);
}

static mrb_value mrb_nil_value(void)
{
    return ::mrb_nil_value();
}

static mrb_value mrb_int_value(mrb_state *mrb, mrb_int i)
{
    return ::mrb_int_value(mrb, i);
}

static mrb_value mrb_float_value(mrb_state *mrb, mrb_float f)
{
    return ::mrb_float_value(mrb, f);
}

static mrb_value mrb_symbol_value(mrb_sym i)
{
    return ::mrb_symbol_value(i);
}

// miniz's one-call names over zlib, whose interface they mirror.
static int mz_compress(unsigned char *dest, unsigned long *dest_len, const unsigned char *source,
                       unsigned long source_len)
{
    return compress(dest, dest_len, source, source_len);
}

static int mz_uncompress(unsigned char *dest, unsigned long *dest_len, const unsigned char *source,
                         unsigned long source_len)
{
    return uncompress(dest, dest_len, source, source_len);
}

#define FWH_MRB(slot, name) slot_exact<decltype(fwh_api::name)>(&::name),
#define FWH_FN(slot, name, ret, params) slot_exact<decltype(fwh_api::name)>(&name),
#define FWH_C(slot, name, ret, params) slot_abi<decltype(fwh_api::name)>(&name),
static const fwh_api slots = {
#include "include/fenwhistle/api_slots.h"
};
#undef FWH_MRB
#undef FWH_FN
#undef FWH_C

} // namespace slot_impl

// The list's slot numbers are its positions.
#define FWH_MRB(slot, name) static_assert(offsetof(fwh_api, name) == (slot) * sizeof(void *), #name);
#define FWH_FN(slot, name, ret, params) FWH_MRB(slot, name)
#define FWH_C(slot, name, ret, params) FWH_MRB(slot, name)
#include "include/fenwhistle/api_slots.h"
#undef FWH_MRB
#undef FWH_FN
#undef FWH_C

#define FWH_MRB(slot, name) #name,
#define FWH_FN(slot, name, ret, params) #name,
#define FWH_C(slot, name, ret, params) #name,
static const char *const slot_names[] = {
#include "include/fenwhistle/api_slots.h"
};
#undef FWH_MRB
#undef FWH_FN
#undef FWH_C
static_assert(sizeof slot_names / sizeof slot_names[0] == C_EXTENSION_SLOT_COUNT, "one name per slot");

fwh_api c_extension_api = slot_impl::slots;

void c_extension_fill(void)
{
    c_extension_api = slot_impl::slots;
}

void *c_extension_lookup(const char *name)
{
    if (!name) {
        return nullptr;
    }
    for (int i = 0; i < C_EXTENSION_SLOT_COUNT; i++) {
        if (strcmp(slot_names[i], name) == 0) {
            void *address;
            memcpy(&address, (const char *)&slot_impl::slots + (size_t)i * sizeof address, sizeof address);
            return address;
        }
    }
    return nullptr;
}

const char *c_extension_slot_name(int slot)
{
    if (slot < 0 || slot >= C_EXTENSION_SLOT_COUNT) {
        return nullptr;
    }
    return slot_names[slot];
}
