// The synchronous loader, simulation thread, inside Ruby calls: it raises
// into its Ruby caller. Files come through the virtual file system; syntax
// errors are collected by the compile context, not printed by the parser.
// The bytecode buffer of a `.rbc` file is kept, since loaded code may point
// into it.

#include "devtools/reload.h"

#include "engine/engine_symbols.h"
#include "engine/file_helpers.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <string.h>

static const size_t ERROR_LINE_MAX = 254;
static const size_t ERROR_TEXT_MAX = 2999;

static bool is_bytecode_path(const char *path)
{
    const char *dot = strrchr(path, '.');
    return dot && SDL_strcasecmp(dot, ".rbc") == 0;
}

// Runs a bytecode image at top level; raises what it raised.
static void load_bytecode(mrb_state *mrb, const uint8_t *image, size_t size)
{
    mrb_irep *irep = mrb_read_irep_buf(mrb, image, size);
    if (!irep) {
        if (mrb->exc) {
            mrb_exc_raise(mrb, mrb_obj_value(mrb->exc));
        }
        return;
    }
    struct RProc *proc = mrb_proc_new(mrb, irep);
    mrb_irep_decref(mrb, irep);
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    if (mrb->exc) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->exc));
    }
}

// Compiles and runs source text at top level. A syntax error is logged and
// raised as RuntimeError with one "line L:C: message" line per error.
static void load_source(mrb_state *mrb, const char *path, char *text, size_t size)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, path);
    cxt->capture_errors = TRUE;
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, text, size, cxt);
    if (!p) {
        mrbc_context_free(mrb, cxt);
        SDL_free(text);
        mrb_raise(mrb, E_RUNTIME_ERROR, "Could not parse the file");
    }
    if (p->nerr > 0) {
        // A GC-owned String holds the message, so nothing leaks on raise.
        mrb_value message = mrb_str_new_capa(mrb, 256);
        for (size_t i = 0; i < p->nerr; i++) {
            char line[ERROR_LINE_MAX + 1];
            SDL_snprintf(line, sizeof line, "line %d:%d: %s\n", p->error_buffer[i].lineno,
                         p->error_buffer[i].column, p->error_buffer[i].message);
            if (RSTRING_LEN(message) + strlen(line) > ERROR_TEXT_MAX) {
                break;
            }
            mrb_str_cat_cstr(mrb, message, line);
        }
        mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
        SDL_free(text);
        SDL_Log("* Failed to load/reload %s\n%s", path, RSTRING_PTR(message));
        mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_RUNTIME_ERROR, message));
    }
    struct RProc *proc = mrb_generate_code(mrb, p);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    SDL_free(text);
    if (!proc) {
        if (mrb->exc) {
            mrb_exc_raise(mrb, mrb_obj_value(mrb->exc));
        }
        return;
    }
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    if (mrb->exc) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->exc));
    }
}

static mrb_value reload_requested_ruby_files_synchronously(mrb_state *mrb, mrb_value self)
{
    mrb_value list = mrb_funcall_id(mrb, self, engine_syms.get_ruby_reload_list, 0);
    if (!mrb_array_p(list)) {
        return mrb_nil_value();
    }
    mrb_int n = RARRAY_LEN(list);
    while (RARRAY_LEN(list) > 0) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value entry = mrb_ary_shift(mrb, list);
        mrb_value path_value = mrb_obj_as_string(mrb, entry);
        const char *path = mrb_string_value_cstr(mrb, &path_value);
        size_t size = 0;
        char *text = loadfile(path, &size);
        if (text) {
            if (is_bytecode_path(path)) {
                load_bytecode(mrb, (const uint8_t *)text, size);
            } else {
                load_source(mrb, path, text, size);
            }
        }
        mrb_gc_arena_restore(mrb, ai);
    }
    if (n > 0) {
        mrb_funcall_id(mrb, self, engine_syms.reload_complete, 0);
    }
    return mrb_nil_value();
}

void reload_init(mrb_state *mrb, struct RClass *runtime_class)
{
    mrb_define_method(mrb, runtime_class, "reload_requested_ruby_files_synchronously",
                      reload_requested_ruby_files_synchronously, MRB_ARGS_NONE());
}
