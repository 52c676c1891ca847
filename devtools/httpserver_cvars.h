// The developer HTTP server's configuration variables. The server reads
// them when the runtime starts it; start-up registers them right after the
// renderer's, so `$cvars` lists them in that place.
#pragma once

#include "base/cvar.h"

extern cvar_uint cvar_webserver_port;
extern cvar_int cvar_webserver_enabled;
extern cvar_int cvar_webserver_remote_clients;
// Read by the start native: the server's limit for a request head.
extern cvar_uint cvar_webserver_head_timeout_ms;

// Registers webserver.port (9001), webserver.enabled and
// webserver.remote_clients (false), webserver.head_timeout_ms (10000) in
// that order; 1, or 0 with SDL's error
// text at the first failure.
int register_httpserver_cvars(void);
