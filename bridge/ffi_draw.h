// FFI::Draw: the natives that turn the runtime's draw calls into the tick's
// scene stream (primitive records inside a pass, and every window, cursor,
// screenshot, pixel upload and accessibility command). Each writes into
// current_renderstream and does nothing while there is none.
#pragma once

#include <mruby.h>

struct render_context;

// Boot
// Defines FFI::Draw (under FFI, made when missing) with its 48 natives and
// interns the names they read. `rc` is the render context whose grid flags,
// tick count and scale the natives read; nullptr (tests, tools) reads as an
// uncentred landscape grid at scale 100 and records no grid change. Call
// once per VM boot; calling again only replaces the methods and the context.
// Raises (longjmp) only when FFI or FFI::Draw is frozen.
void ffi_init_draw(mrb_state *mrb, render_context *rc);

