// What the XML and JSON fuzz targets share: a stand-in for the FFI boot's
// interned names (ffi_interned_names), and the CHECK of fuzz_check.h.
#pragma once

#include "fuzz_check.h"

#include <mruby.h>

#include <stdio.h>
#include <stdlib.h>

// Interns the names ffi_interned_names hands out, in `mrb`.
void fuzz_stubs_init(mrb_state *mrb);
