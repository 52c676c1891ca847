// The synchronous loader, simulation thread, inside Ruby calls: it raises
// into its Ruby caller. Files come through the virtual file system; syntax
// errors are collected by the compile context, not printed by the parser.
// Each file runs under its own rescue so that its text, compile context and
// arena slots are released before any exception travels on. Bytecode is
// read with the size-checked loader, which copies what it keeps.

#include "devtools/reload.h"

#include "base/engine_symbols.h"
#include "base/file_helpers.h"
#include "bridge/ffi_mrb.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/irep.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <string.h>

// One file being loaded. Everything here is released by the loop, whether
// the file ran, failed to parse or raised.
struct load_job {
    const char *path;
    char *text;
    size_t size;
    mrbc_context *cxt;
    struct mrb_parser_state *parser;
    // The syntax error was logged here already.
    mrb_bool logged;
};

static bool is_bytecode_path(const char *path)
{
    const char *dot = strrchr(path, '.');
    return dot && SDL_strcasecmp(dot, ".rbc") == 0;
}

// Raises the pending exception, if any.
static void raise_pending(mrb_state *mrb)
{
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, exc);
    }
}

// Runs a bytecode image at top level; raises what it raised. An image that
// yields no code raises the pending exception, or a RuntimeError naming
// the file when the loader left none.
static void load_bytecode(mrb_state *mrb, load_job *job)
{
    mrb_irep *irep = mrb_read_irep_buf(mrb, job->text, job->size);
    if (!irep) {
        raise_pending(mrb);
        mrb_raisef(mrb, E_RUNTIME_ERROR, "* Failed to load/reload %s: not a valid bytecode file", job->path);
    }
    struct RProc *proc = mrb_proc_new(mrb, irep);
    mrb_irep_decref(mrb, irep);
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    raise_pending(mrb);
}

// Compiles and runs source text at top level. A syntax error is logged and
// raised as RuntimeError with the error lines.
static void load_source(mrb_state *mrb, load_job *job)
{
    job->cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, job->cxt, job->path);
    job->cxt->capture_errors = TRUE;
    job->parser = mrb_parse_nstring(mrb, job->text, job->size, job->cxt);
    if (!job->parser) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "* Failed to load/reload %s: out of memory", job->path);
    }
    if (job->parser->nerr > 0) {
        mrb_value message = ffi_mrb_format_parse_errors(mrb, job->parser);
        SDL_Log("* Failed to load/reload %s\n%s", job->path, RSTRING_PTR(message));
        job->logged = TRUE;
        mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_RUNTIME_ERROR, message));
    }
    struct RProc *proc = mrb_generate_code(mrb, job->parser);
    if (!proc) {
        raise_pending(mrb);
        mrb_raisef(mrb, E_RUNTIME_ERROR, "* Failed to load/reload %s: code generation failed", job->path);
    }
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    raise_pending(mrb);
}

static mrb_value run_file(mrb_state *mrb, void *userdata)
{
    load_job *job = static_cast<load_job *>(userdata);
    if (is_bytecode_path(job->path)) {
        load_bytecode(mrb, job);
    } else {
        load_source(mrb, job);
    }
    return mrb_nil_value();
}

static void release_job(mrb_state *mrb, load_job *job)
{
    if (job->parser) {
        mrb_parser_free(job->parser);
        job->parser = nullptr;
    }
    if (job->cxt) {
        mrbc_context_free(mrb, job->cxt);
        job->cxt = nullptr;
    }
    SDL_free(job->text);
    job->text = nullptr;
}

// The runtime's `reload_failed(path, exception, logged)`: the list it handed
// out is finished with, so a game that rescues the error ticks on.
struct failure_report {
    mrb_value runtime;
    mrb_value path;
    mrb_value exception;
    mrb_bool logged;
};

static mrb_value call_reload_failed(mrb_state *mrb, void *userdata)
{
    failure_report *r = static_cast<failure_report *>(userdata);
    return mrb_funcall_id(mrb, r->runtime, engine_syms.reload_failed, 3, r->path, r->exception,
                          mrb_bool_value(r->logged));
}

static mrb_value reload_requested_ruby_files_synchronously(mrb_state *mrb, mrb_value self)
{
    mrb_value list = mrb_funcall_id(mrb, self, engine_syms.get_ruby_reload_list, 0);
    if (!mrb_array_p(list)) {
        return mrb_nil_value();
    }
    mrb_int n = RARRAY_LEN(list);
    // Files that a loaded file requires are appended to this same list and
    // loaded by this loop.
    while (RARRAY_LEN(list) > 0) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_value entry = mrb_ary_shift(mrb, list);
        mrb_value path_value = mrb_obj_as_string(mrb, entry);
        load_job job = {};
        // A name with a NUL in it names no file: skipped, never raised on.
        if (!memchr(RSTRING_PTR(path_value), 0, RSTRING_LEN(path_value))) {
            job.path = mrb_string_value_cstr(mrb, &path_value);
            job.text = loadfile(job.path, &job.size);
        }
        if (!job.text) {
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        mrb_bool failed = FALSE;
        mrb_value result = mrb_protect_error(mrb, run_file, &job, &failed);
        release_job(mrb, &job);
        if (failed) {
            // The arena still holds the exception and the path here. A hook
            // that raises itself does not replace the file's exception.
            failure_report report = {self, path_value, result, job.logged};
            mrb_bool hook_failed = FALSE;
            mrb_protect_error(mrb, call_reload_failed, &report, &hook_failed);
            mrb_gc_arena_restore(mrb, ai);
            // Nothing allocates before the exception is pending again.
            mrb_exc_raise(mrb, result);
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
