// MRB#eval and MRB#parse, and the parse jobs and error text that the loader
// and FWX::Codegen share. Simulation thread, inside Ruby calls. Each call
// makes its own compile context; it and the parser are freed before any
// exception goes on (mruby raises by longjmp). Text is read up to its first
// NUL byte; the parser keeps at most ten errors.

#include "bridge/ffi_mrb.h"

#include "bridge/ffi.h"

#include <mruby/proc.h>
#include <mruby/string.h>

#include <SDL.h>

#include <string.h>

static const size_t ERROR_LINE_MAX = 254;
static const size_t ERROR_TEXT_MAX = 2999;

// Raises the exception the interpreter left pending, if any.
static void raise_pending(mrb_state *mrb)
{
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, exc);
    }
}

static size_t kept_errors(const mrb_parser_state *p)
{
    size_t kept = sizeof p->error_buffer / sizeof p->error_buffer[0];
    return p->nerr < kept ? p->nerr : kept;
}

mrb_value ffi_mrb_format_parse_errors(mrb_state *mrb, const mrb_parser_state *p)
{
    mrb_value message = mrb_str_new_capa(mrb, 256);
    size_t n = kept_errors(p);
    for (size_t i = 0; i < n; i++) {
        const mrb_parser_message *e = &p->error_buffer[i];
        // A record the parser counted but could not fill (out of memory).
        if (!e->message) {
            continue;
        }
        char line[ERROR_LINE_MAX + 1];
        // Formatted one short, so a cut line still ends its line.
        SDL_snprintf(line, ERROR_LINE_MAX, "line %d:%d: %s", e->lineno, e->column, e->message);
        size_t len = strlen(line);
        line[len] = '\n';
        line[len + 1] = '\0';
        if ((size_t)RSTRING_LEN(message) + len + 1 > ERROR_TEXT_MAX) {
            break;
        }
        mrb_str_cat(mrb, message, line, len + 1);
    }
    return message;
}

void ffi_mrb_job_parse(mrb_state *mrb, ffi_mrb_job *job, mrb_bool capture_errors, mrb_bool dump_result)
{
    job->cxt = mrbc_context_new(mrb);
    job->cxt->capture_errors = capture_errors;
    job->cxt->dump_result = dump_result;
    job->parser = mrb_parse_nstring(mrb, job->text, job->len, job->cxt);
    if (!job->parser) {
        mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
    }
    // Something the parser called raised and it counted that as an error.
    raise_pending(mrb);
}

mrb_value ffi_mrb_job_run(mrb_state *mrb, ffi_mrb_job *job)
{
    mrb_parser_state *p = job->parser;
    if (p->nerr > 0 || !p->tree) {
        const char *first = p->nerr > 0 ? p->error_buffer[0].message : nullptr;
        if (first) {
            mrb_raisef(mrb, E_SYNTAX_ERROR, "line %d: %s", (int)p->error_buffer[0].lineno, first);
        }
        mrb_raise(mrb, E_SYNTAX_ERROR, "syntax error");
    }
    struct RProc *proc = mrb_generate_code(mrb, p);
    mrb_parser_free(p);
    job->parser = nullptr;
    if (!proc) {
        raise_pending(mrb);
        mrb_raise(mrb, E_SCRIPT_ERROR, "codegen error");
    }
    MRB_PROC_SET_TARGET_CLASS(proc, mrb->object_class);
    mrb_value result = mrb_top_run(mrb, proc, mrb_top_self(mrb), 0);
    raise_pending(mrb);
    return result;
}

void ffi_mrb_job_release(void *memory)
{
    ffi_mrb_job *job = static_cast<ffi_mrb_job *>(memory);
    if (job->parser) {
        mrb_parser_free(job->parser);
        job->parser = nullptr;
    }
    if (job->cxt) {
        mrbc_context_free(job->mrb, job->cxt);
        job->cxt = nullptr;
    }
}

static mrb_value eval_body(mrb_state *mrb, void *userdata)
{
    ffi_mrb_job *job = static_cast<ffi_mrb_job *>(userdata);
    ffi_mrb_job_parse(mrb, job, TRUE, FALSE);
    ffi_mrb_job_run(mrb, job);
    return mrb_nil_value();
}

static mrb_value parse_body(mrb_state *mrb, void *userdata)
{
    ffi_mrb_job *job = static_cast<ffi_mrb_job *>(userdata);
    ffi_mrb_job_parse(mrb, job, TRUE, FALSE);
    if (job->parser->nerr > 0) {
        return ffi_mrb_format_parse_errors(mrb, job->parser);
    }
    return mrb_str_new_lit(mrb, "Syntax OK");
}

// MRB#eval(source): runs the text at top level; nil. What the code raises,
// and SyntaxError for text that does not parse, reach the caller.
static mrb_value ffi_mrb_eval(mrb_state *mrb, mrb_value)
{
    mrb_value source;
    mrb_get_args(mrb, "S", &source);
    ffi_mrb_job job = {};
    job.mrb = mrb;
    job.text = RSTRING_PTR(source);
    job.len = strnlen(job.text, (size_t)RSTRING_LEN(source));
    return ffi_protect_and_free(mrb, eval_body, &job, ffi_mrb_job_release, &job);
}

// MRB#parse(source): "Syntax OK", or the error lines; never raises for bad
// source.
static mrb_value ffi_mrb_parse(mrb_state *mrb, mrb_value)
{
    mrb_value source;
    mrb_get_args(mrb, "S", &source);
    ffi_mrb_job job = {};
    job.mrb = mrb;
    job.text = RSTRING_PTR(source);
    job.len = strnlen(job.text, (size_t)RSTRING_LEN(source));
    return ffi_protect_and_free(mrb, parse_body, &job, ffi_mrb_job_release, &job);
}

void ffi_init_mrb(mrb_state *mrb)
{
    struct RClass *mrb_class = mrb_define_class(mrb, "MRB", mrb->object_class);
    mrb_define_method(mrb, mrb_class, "eval", ffi_mrb_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, mrb_class, "parse", ffi_mrb_parse, MRB_ARGS_REQ(1));
}
