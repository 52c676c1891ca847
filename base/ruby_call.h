// Protected calls from native code into Ruby. Every native-to-Ruby call that
// can raise goes through here: an exception is logged with its class,
// message and backtrace on "Engine", cleared, and the call answers nil. (An
// unprotected call would hand back the exception object, which is truthy.)
// Runs on the thread that owns the VM; nothing here leaves by longjmp.
#pragma once

#include <mruby.h>
#include <mruby/error.h>

#include <stddef.h>

// Calls
// `recv.method(*argv)`; the result, or nil when it raised (logged, mrb->exc
// cleared). `raised` (may be nullptr) tells the two apart.
mrb_value ruby_call(mrb_state *mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value *argv,
                    bool *raised = nullptr);
// Runs `body(mrb, userdata)` under protection: its result, or nil when it
// raised (logged and cleared, `raised` set when given).
mrb_value ruby_call_protect(mrb_state *mrb, mrb_protect_error_func *body, void *userdata, bool *raised = nullptr);

// Exceptions
// Logs `exc` as an error on "Engine": "Class: message" and one line per
// backtrace entry. Never raises; a message that cannot be read is left out.
void ruby_call_log_exception(mrb_state *mrb, mrb_value exc);
// Writes "Class: message" of `exc` into `buf` (truncated to `size`, always
// NUL-terminated). Never raises.
void ruby_call_exception_text(mrb_state *mrb, mrb_value exc, char *buf, size_t size);
