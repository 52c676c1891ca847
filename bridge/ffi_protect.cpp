// ffi_protect_and_free: a Ruby call whose C memory is released whether the
// call raises or not. In a file of its own so that the fuzz targets can
// link it without the rest of the FFI.

#include "bridge/ffi.h"

#include <mruby/error.h>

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
