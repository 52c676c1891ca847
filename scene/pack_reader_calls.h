// Reader calls of the packers: methods of an output element called under
// protection, and the logging of a pending exception. Simulation thread.
#pragma once

#include <mruby.h>

// Boot
// Interns the names it calls. Call once per VM boot. Never raises.
void pack_reader_calls_init(mrb_state *mrb);

// Calls
// For mrb_protect_error: `to_s` of the mrb_value `userdata` points at.
mrb_value pack_call_to_s(mrb_state *mrb, void *userdata);
// True (after logging it on "Engine" as "Ruby exception: " and its text,
// and clearing it) when an exception is pending; false when none is.
bool pack_drop_pending_exception(mrb_state *mrb);
// Calls o's readers methods[first] .. methods[first + count - 1] in turn
// into out[first] ..; the first that raises leaves its exception pending,
// the rest are not called and its index is answered (else -1).
int pack_call_readers(mrb_state *mrb, mrb_value o, const mrb_sym *methods, int first, int count, mrb_value *out);
