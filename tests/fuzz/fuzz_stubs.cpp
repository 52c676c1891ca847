// The FFI boot's interned names for the XML and JSON fuzz targets, which
// link the converters without the whole engine: fuzz_stubs_init interns them
// in the targets' own VM.

#include "bridge/ffi.h"

#include "fuzz_stubs.h"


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
