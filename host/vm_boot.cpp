// Boot of the Ruby VM, in a fixed order: close the old VM, open a new one,
// run the whistle image, look up the runtime classes, install the natives,
// intern the engine's names, create the runtime, mirror the cvars, define
// the empty top-level `tick`. The thread that boots owns the VM (main thread
// at start-up, simulation thread at a reboot). Every call into Ruby here is
// protected; a failure closes the VM and leaves its reason in SDL's error.

#include "host/vm_boot.h"

#include "input/controllers.h"

#include "audio/audio_hash.h"
#include "devtools/httpserver_ffi.h"
#include "devtools/reload.h"
#include "render/interpreter.h"
#include "render/render_context.h"
#include "scene/render_view.h"

#include "base/cvar.h"
#include "base/engine_symbols.h"
#include "base/log.h"
#include "base/metadata.h"
#include "base/ruby_call.h"
#include "base/ruby_image.h"
#include "base/ruby_vm.h"
#include "bridge/ffi.h"
#include "bridge/ffi_draw.h"
#include "input/events.h"
#include "rubyext/core_gems.h"
#include "scene/hd_texture_atlas.h"
#include "scene/pack_object.h"

#include <SDL.h>
#include <mruby/class.h>
#include <mruby/proc.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/variable.h>

// Every runtime is created with this vertical offset.
static const double RUNTIME_Y_OFFSET = -43.0;
static const int BASE_LONG_SIDE = 1280;
static const int BASE_SHORT_SIDE = 720;


static struct {
    // flush_logs' own counter for the hand-over failure line.
    int flush_failures;
    // Kernel#respond_to? of the VM booted last, as the interpreter made it.
    mrb_func_t builtin_respond_to;
} S;

struct boot_args {
    render_context *rc;
    const char *exe_path;
    const char *argument_line;
    const char *game_dir;
    const char *base_dir;
};

static const char *cvar_type_name(int type)
{
    switch (type) {
    case CVAR_TYPE_STRING: return "string";
    case CVAR_TYPE_INT: return "int";
    case CVAR_TYPE_UINT: return "uint";
    case CVAR_TYPE_FLOAT: return "float";
    case CVAR_TYPE_BOOL: return "bool";
    default: return nullptr;
    }
}

static void forget_vm(game_state *gs)
{
    gs->mrb = nullptr;
    gs->runtime = mrb_nil_value();
    gs->ffi_draw = mrb_nil_value();
    gs->open_entity_class = nullptr;
    gs->strict_entity_class = nullptr;
    gs->attr_sprite_module = nullptr;
    gs->top_level_outputs_class = nullptr;
    gs->runtime_class = nullptr;
    gs->argument_line = mrb_nil_value();
    gs->executable_path = mrb_nil_value();
    gs->sym_sdl_tick = 0;
}

// Logs the exception with its backtrace, closes the VM and leaves
// "<what>: Class: message" in SDL's error text.
static bool fail_boot(mrb_value exc, const char *what)
{
    char text[1024];
    ruby_call_log_exception(game.mrb, exc);
    ruby_call_exception_text(game.mrb, exc, text, sizeof text);
    vm_boot_close();
    SDL_SetError("%s: %s", what, text);
    return false;
}

// FWX::Runtime#flush_logs: hands the log queue to the janitor without
// passing the entries to the runtime.
static mrb_value runtime_flush_logs(mrb_state *, mrb_value)
{
    log_entry *list = log_take_entries();
    if (list) {
        log_publish_in_background(list, &S.flush_failures);
    }
    return mrb_nil_value();
}

struct respond_to_args {
    mrb_value object;
    mrb_sym name;
};

static mrb_value respond_to_body(mrb_state *mrb, void *userdata)
{
    respond_to_args *a = static_cast<respond_to_args *>(userdata);
    mrb_value argv[1] = {mrb_symbol_value(a->name)};
    return mrb_funcall_argv(mrb, a->object, engine_syms.respond_to_p, 1, argv);
}

// FWX::Runtime#__answers__(object, name): whether `object` responds to
// `name` with a method of its own, not one the game defined at top level
// (those land on Object, so a game's `tick` must not pass for a
// subsystem's). Native so that the checks the tick makes allocate no
// Method objects; `respond_to?` is still asked, so an object answering
// through respond_to_missing? counts. A respond_to? that raises (a game
// may replace Object's) is answered from the method table instead: the
// log hand-off and the exception report ask this, and must not fail with it.
static mrb_value runtime_answers(mrb_state *mrb, mrb_value)
{
    mrb_value object;
    mrb_sym name;
    mrb_get_args(mrb, "on", &object, &name);
    struct RClass *cls = mrb_class(mrb, object);
    struct RClass *owner = cls;
    mrb_method_t m = mrb_method_search_vm(mrb, &owner, name);
    // The built-in respond_to? answers true for a method that is there, so
    // it is asked only when the method is not, or when it was replaced (the
    // tick makes some thirty of these checks).
    if (!MRB_METHOD_UNDEF_P(m) && S.builtin_respond_to) {
        mrb_method_t r = mrb_method_search_vm(mrb, &cls, engine_syms.respond_to_p);
        if (MRB_METHOD_FUNC_P(r) && MRB_METHOD_FUNC(r) == S.builtin_respond_to) {
            return mrb_bool_value(owner != mrb->object_class);
        }
    }
    respond_to_args a = {object, name};
    mrb_bool raised = FALSE;
    mrb_value answer = mrb_protect_error(mrb, respond_to_body, &a, &raised);
    if (raised) {
        mrb->exc = nullptr;
        return mrb_bool_value(!MRB_METHOD_UNDEF_P(m) && owner != mrb->object_class);
    }
    if (!mrb_test(answer)) {
        return mrb_false_value();
    }
    return mrb_bool_value(MRB_METHOD_UNDEF_P(m) || owner != mrb->object_class);
}

// Taken from Kernel itself, before any game code ran.
static mrb_func_t builtin_respond_to(mrb_state *mrb)
{
    struct RClass *k = mrb->kernel_module;
    mrb_method_t m = mrb_method_search_vm(mrb, &k, mrb_intern_lit(mrb, "respond_to?"));
    return MRB_METHOD_FUNC_P(m) ? MRB_METHOD_FUNC(m) : nullptr;
}

static void install_runtime_natives(mrb_state *mrb, struct RClass *runtime_class)
{
    reload_init(mrb, runtime_class);
    audio_hash_init(mrb, runtime_class);
    mrb_define_method(mrb, runtime_class, "flush_logs", runtime_flush_logs, MRB_ARGS_NONE());
    S.builtin_respond_to = builtin_respond_to(mrb);
    mrb_define_method(mrb, runtime_class, "__answers__", runtime_answers, MRB_ARGS_REQ(2));
}

static void define_ffi_draw(mrb_state *mrb, render_context *rc)
{
    ffi_init_draw(mrb, rc);
}

// Steps 4 to 10 of the boot; any of them may raise.
static mrb_value boot_natives(mrb_state *mrb, void *userdata)
{
    boot_args *a = static_cast<boot_args *>(userdata);
    int ai = mrb_gc_arena_save(mrb);
    game_pre_init(&game, a->exe_path, a->argument_line);
    mrb_gc_arena_restore(mrb, ai);
    events_init(mrb);
    ffi_init(a->game_dir, a->base_dir, mrb, a->rc);
    mrb_gc_arena_restore(mrb, ai);
    controllers_init_ffi(mrb, mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Misc"), a->base_dir);
    mrb_gc_arena_restore(mrb, ai);
    httpserver_init_ffi(mrb, mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "Misc"));
    mrb_gc_arena_restore(mrb, ai);
    // Screenshots are written under this boot's game directory.
    interpreter_set_game_directory(a->game_dir);
    // The window-size notice waits for a grid origin from the new VM.
    if (a->rc) {
        SDL_AtomicSet(&a->rc->grid_set, 0);
    }
    define_ffi_draw(mrb, a->rc);
    mrb_gc_arena_restore(mrb, ai);
    install_runtime_natives(mrb, game.runtime_class);
    intern_engine_symbols(mrb);
    mrb_gc_arena_restore(mrb, ai);
    return mrb_nil_value();
}

// The render context's base size and flags; without a context (tests), the
// same derivation from `game_metadata.orientation_current`.
static void base_screen(render_context *rc, int *w, int *h, int *landscape, int *a11y)
{
    if (rc) {
        // A reboot runs on the simulation thread: the view, not the context.
        const render_view *view = render_view_take();
        *w = view->base_w;
        *h = view->base_h;
        *landscape = view->landscape;
        *a11y = rc->a11y_enabled;
        return;
    }
    char *orientation = cvar_string_copy(&cvar_game_metadata_orientation_current);
    int portrait = orientation && SDL_strcmp(orientation, "portrait") == 0;
    SDL_free(orientation);
    *landscape = !portrait;
    *w = portrait ? BASE_SHORT_SIDE : BASE_LONG_SIDE;
    *h = portrait ? BASE_LONG_SIDE : BASE_SHORT_SIDE;
    *a11y = 0;
}

static void cvar_hook(void *userdata, const char *name, const char *description, int type)
{
    cvar_publish_to_ruby(static_cast<game_state *>(userdata), name, description, type);
}

struct publish_args {
    const char *name;
    const char *description;
    const char *type_name;
};

static mrb_value publish_body(mrb_state *mrb, void *userdata)
{
    publish_args *a = static_cast<publish_args *>(userdata);
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    if (!mrb_hash_p(cvars)) {
        return mrb_nil_value();
    }
    mrb_sym cvar_class = mrb_intern_lit(mrb, "FWXCvar");
    if (!mrb_const_defined(mrb, mrb_obj_value(mrb->object_class), cvar_class)) {
        return mrb_nil_value();
    }
    mrb_value klass = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), cvar_class);
    mrb_value argv[3] = {
        mrb_str_new_cstr(mrb, a->name),
        mrb_str_new_cstr(mrb, a->description ? a->description : ""),
        mrb_str_new_cstr(mrb, a->type_name),
    };
    mrb_value cvar = mrb_funcall_argv(mrb, klass, mrb_intern_lit(mrb, "new"), 3, argv);
    mrb_hash_set(mrb, cvars, argv[0], cvar);
    return mrb_nil_value();
}

void cvar_publish_to_ruby(game_state *gs, const char *name, const char *description, int type)
{
    const char *type_name = cvar_type_name(type);
    if (!gs || !gs->mrb || !name || !type_name) {
        return;
    }
    publish_args a = {name, description, type_name};
    int ai = mrb_gc_arena_save(gs->mrb);
    ruby_call_protect(gs->mrb, publish_body, &a);
    mrb_gc_arena_restore(gs->mrb, ai);
}

void game_pre_init(game_state *gs, const char *exe_path, const char *argument_line)
{
    mrb_state *mrb = gs->mrb;
    gs->sym_sdl_tick = mrb_intern_lit(mrb, "__sdl_tick__");
    SDL_memset(gs->controller_key_states, 0, sizeof gs->controller_key_states);
    gs->argument_line = mrb_str_new_cstr(mrb, argument_line ? argument_line : "");
    mrb_gc_register(mrb, gs->argument_line);
    gs->executable_path = mrb_str_new_cstr(mrb, exe_path ? exe_path : "");
    mrb_gc_register(mrb, gs->executable_path);
    gs->runtime_class = mrb_class_get(mrb, "FWXRuntime");
    gs->top_level_outputs_class = mrb_class_get(mrb, "FWXTopLevelOutputs");
    gs->attr_sprite_module = mrb_module_get(mrb, "AttrSprite");
    struct RClass *fwx = mrb_module_get(mrb, "FWX");
    gs->open_entity_class = mrb_class_get_under(mrb, fwx, "OpenEntity");
    gs->strict_entity_class = mrb_class_get_under(mrb, fwx, "StrictEntity");
}

struct runtime_args {
    game_state *gs;
    mrb_value argv[11];
};

static mrb_value create_runtime(mrb_state *mrb, void *userdata)
{
    runtime_args *a = static_cast<runtime_args *>(userdata);
    mrb_value runtime = mrb_funcall_argv(mrb, mrb_obj_value(a->gs->runtime_class), mrb_intern_lit(mrb, "new"), 11,
                                         a->argv);
    a->gs->runtime = runtime;
    mrb_gc_register(mrb, runtime);
    a->gs->ffi_draw = mrb_funcall_argv(mrb, runtime, mrb_intern_lit(mrb, "ffi_draw"), 0, nullptr);
    mrb_gc_register(mrb, a->gs->ffi_draw);
    return mrb_nil_value();
}

bool game_init(game_state *gs, int logical_width, int logical_height, int landscape, int a11y_enabled)
{
    mrb_state *mrb = gs->mrb;
    int ai = mrb_gc_arena_save(mrb);
    const char *platform = SDL_GetHintBoolean("SteamDeck", SDL_FALSE) ? "Steam Deck" : SDL_GetPlatform();
    gs->production = cvar_game_metadata_deployment.load() ? 1 : 0;
    runtime_args a;
    a.gs = gs;
    a.argv[0] = mrb_str_new_cstr(mrb, platform ? platform : "");
    a.argv[1] = mrb_bool_value(gs->production);
    a.argv[2] = mrb_int_value(mrb, cvar_game_metadata_vrmode.load());
    a.argv[3] = mrb_int_value(mrb, logical_width);
    a.argv[4] = mrb_int_value(mrb, logical_height);
    a.argv[5] = gs->argument_line;
    a.argv[6] = gs->executable_path;
    a.argv[7] = mrb_float_value(mrb, RUNTIME_Y_OFFSET);
    a.argv[8] = mrb_symbol_value(landscape ? mrb_intern_lit(mrb, "landscape") : mrb_intern_lit(mrb, "portrait"));
    a.argv[9] = mrb_bool_value(cvar_game_metadata_remote_hotload.load() != 0);
    a.argv[10] = mrb_bool_value(a11y_enabled != 0);
    mrb_bool failed = FALSE;
    mrb_value exc = mrb_protect_error(mrb, create_runtime, &a, &failed);
    if (failed) {
        char text[1024];
        mrb->exc = nullptr;
        // The arena still holds the exception while it is reported.
        mrb_gc_protect(mrb, exc);
        ruby_call_log_exception(mrb, exc);
        ruby_call_exception_text(mrb, exc, text, sizeof text);
        mrb_gc_arena_restore(mrb, ai);
        SDL_SetError("%s", text);
        return false;
    }
    mrb_gc_arena_restore(mrb, ai);
    cvar_install_hook(cvar_hook, gs);
    return true;
}

mrb_state *vm_boot_detach(void)
{
    mrb_state *mrb = game.mrb;
    if (mrb) {
        cvar_install_hook(nullptr, nullptr);
    }
    forget_vm(&game);
    return mrb;
}

void vm_boot_close(void)
{
    mrb_state *mrb = vm_boot_detach();
    if (mrb) {
        mrb_close(mrb);
    }
}

bool boot_ruby_vm(render_context *rc, const char *exe_path, const char *argument_line, const char *game_dir,
                  const char *base_dir)
{
    return vm_boot_with_image(main_ruby, rc, exe_path, argument_line, game_dir, base_dir);
}

bool vm_boot_with_image(const uint8_t *image, render_context *rc, const char *exe_path, const char *argument_line,
                        const char *game_dir, const char *base_dir)
{
    vm_boot_close();
    mrb_state *mrb = ruby_vm_open(core_gems_install);
    if (!mrb) {
        SDL_SetError("Could not open the Ruby VM");
        return false;
    }
    game.mrb = mrb;
    bool loaded = image == main_ruby ? ruby_image_load(mrb) : (mrb_load_irep(mrb, image), mrb->exc == nullptr);
    if (!loaded) {
        if (!mrb->exc) {
            vm_boot_close();
            SDL_SetError("The engine's Ruby image could not be read");
            return false;
        }
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        return fail_boot(exc, "The engine's Ruby image raised");
    }

    boot_args a = {rc, exe_path, argument_line, game_dir, base_dir};
    mrb_bool failed = FALSE;
    mrb_value exc = mrb_protect_error(mrb, boot_natives, &a, &failed);
    if (failed) {
        mrb->exc = nullptr;
        return fail_boot(exc, "The engine's natives could not be installed");
    }

    int w, h, landscape, a11y;
    base_screen(rc, &w, &h, &landscape, &a11y);
    if (!game_init(&game, w, h, landscape, a11y)) {
        char text[1024];
        SDL_GetErrorMsg(text, sizeof text);
        vm_boot_close();
        SDL_SetError("The runtime could not be created: %s", text);
        return false;
    }

    // Serves until the game's own app/main.rb defines `tick`.
    int ai = mrb_gc_arena_save(mrb);
    mrb_load_string(mrb, "def tick args; end;");
    if (mrb->exc) {
        mrb_value tick_exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        ruby_call_log_exception(mrb, tick_exc);
    }
    mrb_gc_arena_restore(mrb, ai);

    pack_object_init(mrb, rc);
    hd_texture_atlas_build(mrb, game.runtime);
    return true;
}
