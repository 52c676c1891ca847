// What the XML and JSON fuzz targets share: a stand-in for the FFI boot's
// interned names (ffi_interned_names) and a CHECK that aborts.
#pragma once

#include <mruby.h>

#include <stdio.h>
#include <stdlib.h>

// Interns the names ffi_interned_names hands out, in `mrb`.
void fuzz_stubs_init(mrb_state *mrb);

#define CHECK(cond)                                                                                                   \
    do {                                                                                                              \
        if (!(cond)) {                                                                                                \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                                         \
            abort();                                                                                                  \
        }                                                                                                             \
    } while (0)
