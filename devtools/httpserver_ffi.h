// The developer HTTP server's side in Ruby: the FFI::Misc natives that start
// it, answer its requests and tell the machine's address, and the delivery
// of each tick's completed requests to the runtime as `new_http_request`.
#pragma once

#include <mruby.h>
#include <stdint.h>

struct HttpServerRequest;

// Boot
// Defines httpserver_init, http_respond and get_local_ip_address on `misc`
// (FFI::Misc). Call once per VM boot, after FFI::CPtr exists; calls no Ruby.
// Raises (longjmp) only when `misc` is frozen.
void httpserver_init_ffi(mrb_state *mrb, struct RClass *misc);

// Delivery
// Hands `completed` (from httpserver_tick, oldest first) and the requests
// held back earlier to `runtime.new_http_request(address, method, uri,
// headers, body, handle)` when `global_tick_count` (the count the last tick
// ended with) is not -1 and not below the one the previous call got, both
// as unsigned 32-bit numbers; otherwise, or without a VM, the server holds
// them for a later call. Call once per tick, requests or not. A raising
// runtime is logged. Simulation thread.
void httpserver_deliver(mrb_state *mrb, mrb_value runtime, HttpServerRequest *completed, int32_t global_tick_count);
