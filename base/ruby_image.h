// The engine's Ruby image: the whistle/ sources compiled at build time into
// one mruby bytecode image carried by the executable.
#pragma once

#include <mruby.h>

// The image bytes (RITE0300, the format our mruby writes).
extern "C" const uint8_t main_ruby[];

// Loads the image into `mrb` and runs its top-level code, which defines the
// engine's Ruby runtime. Returns false when the image cannot be read or its
// code raised; the exception, if any, stays in mrb->exc for the caller.
bool ruby_image_load(mrb_state *mrb);
