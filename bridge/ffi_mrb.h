// The top-level class MRB (`eval` runs source text, `parse` checks its
// syntax), and the compile helpers that the loader and FWX::Codegen share:
// a parse job released whether or not it raised, the parser-error text, and
// the top-level run of a parsed program.
#pragma once

#include <mruby.h>
#include <mruby/compile.h>
#include <stddef.h>

// Boot
// Defines the top-level class MRB (superclass Object) with `eval` and
// `parse`. Call from ffi_init, once per VM boot. Raises (longjmp) only when
// MRB exists and is frozen.
void ffi_init_mrb(mrb_state *mrb);

// Parse jobs
// One parse of `len` bytes at `text` and its compile context. Fill `mrb`,
// `text` and `len`, zero the rest, then do the work under
// ffi_protect_and_free(..., ffi_mrb_job_release, &job), so that the context
// and the parser are freed whether or not the work raised.
struct ffi_mrb_job {
    mrb_state *mrb;
    const char *text;
    size_t len;
    mrbc_context *cxt;
    mrb_parser_state *parser;
};
// Makes the job's compile context (errors kept in the parser when
// `capture_errors`, else printed by it; the syntax tree printed to standard
// output when `dump_result`) and parses the text into `job->parser`. Raises
// NoMemoryError when the context or the parser cannot be made.
void ffi_mrb_job_parse(mrb_state *mrb, ffi_mrb_job *job, mrb_bool capture_errors, mrb_bool dump_result);
// Compiles the job's parsed program and runs it at top level (self the top
// object, definitions on Object); the program's value. The parser is freed on
// the way (`job->parser` becomes nullptr). Raises what the code raised, the
// interpreter's SyntaxError ("line L: message" of the first error) when the
// text did not parse, or ScriptError "codegen error" when it cannot compile.
mrb_value ffi_mrb_job_run(mrb_state *mrb, ffi_mrb_job *job);
// Frees the parser and the compile context of the ffi_mrb_job at `job`;
// either may be missing. Never raises.
void ffi_mrb_job_release(void *job);

// Parser errors
// The parser's kept errors (at most ten) as "line L:C: message\n" lines,
// each cut to at most 254 characters with its line end kept, appended while
// the whole stays within 2,999 characters; "" when there are none. A
// GC-owned String; raises only when memory runs out.
mrb_value ffi_mrb_format_parse_errors(mrb_state *mrb, const mrb_parser_state *p);
