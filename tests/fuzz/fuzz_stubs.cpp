// The FFI boot's interned names for the XML and JSON fuzz targets, which
// link the converters without the whole engine: fuzz_stubs_init interns them
// in the targets' own VM; and the FFI's protected call that the replay
// target's FWX::Codegen needs.

#include "bridge/ffi.h"

#include "fuzz_stubs.h"

#include <mruby/error.h>

static ffi_names names;

void fuzz_stubs_init(mrb_state *mrb)
{
    names.strip_bang = mrb_intern_lit(mrb, "strip!");
    names.empty_p = mrb_intern_lit(mrb, "empty?");
}

const ffi_names *ffi_interned_names(void)
{
    return &names;
}

mrb_value ffi_protect_and_free(mrb_state *mrb, mrb_protect_error_func *body, void *userdata,
                               void (*release)(void *), void *memory)
{
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, userdata, &failed);
    release(memory);
    if (failed) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}
