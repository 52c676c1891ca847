// The top-level Ruby class Zlib: zlib-format compression of byte Strings
// (compress/deflate, uncompress/inflate), over the zlib library's one-call
// functions. Simulation thread.
#pragma once

#include <mruby.h>

#include <stddef.h>
#include <stdint.h>

// The most bytes uncompress makes: a stream that decompresses to more gives
// nil, so a small hostile input cannot claim unbounded memory.
#define UNCOMPRESS_MAX_OUTPUT ((size_t)256 * 1024 * 1024)

// Defines Zlib (superclass Object) with its four singleton methods. Once per
// VM boot, from ffi_init. Raises (longjmp) only when Zlib is frozen.
void ffi_init_zlib(mrb_state *mrb);

// The expansion factor: uncompress sizes its first try as input length times
// this. Starts at 2, doubles whenever a call needs more room and then
// succeeds, stays at most 2^30 and survives VM reboots. Tests.
int32_t zlib_expansion_factor(void);
// Back to 2, as at start-up. Tests.
void zlib_reset_expansion_factor(void);
