// FFI boot: the directories the file natives write under, the VM generation
// counter, the `FFI` module with FFI::File, FFI::Misc and FFI::CPtr, the
// top-level MRB class, and the init calls of every native group of the data
// model. Called by the VM boot on the thread that owns the VM; the
// generation is read from any thread.

#include "bridge/ffi.h"

#include "bridge/ffi_codegen.h"
#include "bridge/ffi_file.h"
#include "bridge/ffi_misc.h"
#include "bridge/ffi_mrb.h"
#include "bridge/zlib.h"
#include "rubyext/array_ext.h"
#include "rubyext/fn.h"
#include "rubyext/geometry.h"
#include "rubyext/hash_ext.h"
#include "rubyext/key_state_ext.h"
#include "rubyext/matrix.h"
#include "rubyext/outputs_ext.h"
#include "rubyext/string_ext.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/string.h>

#include <SDL.h>

#include <atomic>

static struct {
    char *game_dir;
    char *base_dir;
    std::atomic<uint32_t> generation;
    ffi_names names;
    render_context *rc;
} S;

static void cptr_free(mrb_state *, void *)
{
}

const struct mrb_data_type ffi_cptr_type = {"CPtr", cptr_free};

// Replaces a kept directory only when the text changes, so a reboot that
// keeps the same directories frees nothing another reader might hold.
static void keep_dir(char **slot, const char *dir)
{
    const char *text = dir ? dir : "";
    if (*slot && SDL_strcmp(*slot, text) == 0) {
        return;
    }
    char *copy = SDL_strdup(text);
    if (!copy) {
        return;
    }
    SDL_free(*slot);
    *slot = copy;
}

struct str_take_args {
    const char *text;
    size_t len;
};

static mrb_value str_take_body(mrb_state *mrb, void *userdata)
{
    str_take_args *a = static_cast<str_take_args *>(userdata);
    return mrb_str_new(mrb, a->text, (mrb_int)a->len);
}

mrb_value ffi_str_take(mrb_state *mrb, char *text, size_t len)
{
    str_take_args a = {text ? text : "", text ? len : 0};
    return ffi_protect_and_free(mrb, str_take_body, &a, SDL_free, text);
}

const char *ffi_game_dir(void)
{
    return S.game_dir ? S.game_dir : "";
}

const char *ffi_base_dir(void)
{
    return S.base_dir ? S.base_dir : "";
}

uint32_t ffi_vm_generation(void)
{
    return S.generation.load();
}

const ffi_names *ffi_interned_names(void)
{
    return &S.names;
}

render_context *ffi_render_context(void)
{
    return S.rc;
}

void ffi_quit(void)
{
    ffi_misc_speech_stop();
    SDL_free(S.game_dir);
    SDL_free(S.base_dir);
    S.game_dir = nullptr;
    S.base_dir = nullptr;
    S.rc = nullptr;
}

static mrb_value cptr_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    DATA_TYPE(self) = &ffi_cptr_type;
    DATA_PTR(self) = nullptr;
    return self;
}

// Array#value(index): negative indexes count from the end; nil outside.
static mrb_value array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index;
    mrb_get_args(mrb, "i", &index);
    return mrb_ary_entry(self, index);
}

void ffi_init(const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *rc)
{
    S.generation.fetch_add(1);
    S.names.strip_bang = mrb_intern_lit(mrb, "strip!");
    S.names.empty_p = mrb_intern_lit(mrb, "empty?");
    S.names.http_response_header = mrb_intern_lit(mrb, "http_response_header");
    S.names.http_response_data = mrb_intern_lit(mrb, "http_response_data");
    S.names.http_done = mrb_intern_lit(mrb, "http_done");
    S.rc = rc;
    keep_dir(&S.base_dir, base_dir);
    keep_dir(&S.game_dir, game_dir);

    int ai = mrb_gc_arena_save(mrb);
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    ffi_init_file(mrb, ffi);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_misc(mrb, ffi);
    mrb_gc_arena_restore(mrb, ai);

    ffi_init_mrb(mrb);
    mrb_gc_arena_restore(mrb, ai);

    struct RClass *cptr = mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
    MRB_SET_INSTANCE_TT(cptr, MRB_TT_DATA);
    mrb_define_method(mrb, cptr, "initialize", cptr_initialize, MRB_ARGS_NONE());
    mrb_gc_arena_restore(mrb, ai);

    ffi_init_codegen(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_fn(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_geometry(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_outputs(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_matrix(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_array_ext(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_string_ext(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_key_state_ext(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_hash_ext(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_enumerable_ext(mrb);
    mrb_gc_arena_restore(mrb, ai);
    ffi_init_zlib(mrb);
    mrb_gc_arena_restore(mrb, ai);
    mrb_define_method(mrb, mrb->array_class, "value", array_value, MRB_ARGS_REQ(1));
    mrb_gc_arena_restore(mrb, ai);
}
