// Storage and registration of the developer server's cvars.

#include "devtools/httpserver_cvars.h"

// Gives the server's settings process-wide storage and ties each variable to its name, type and
// default text, so other code reads the variables directly.
cvar_uint cvar_webserver_port;
cvar_int cvar_webserver_enabled;
cvar_int cvar_webserver_remote_clients;
// Loaded each time the start native gets a valid port, so a change counts from the next start.
cvar_uint cvar_webserver_head_timeout_ms;

int register_httpserver_cvars(void)
{
    // The && chain stops at the first failure: if webserver.enabled fails, webserver.port stays
    // registered and the last two are never tried.
    return cvar_register("webserver.port", CVAR_TYPE_UINT, "Default port the webserver will listen on if enabled",
                         &cvar_webserver_port, "9001") &&
           cvar_register("webserver.enabled", CVAR_TYPE_BOOL, "If True, the web server will be started in dev mode.",
                         &cvar_webserver_enabled, "false") &&
           cvar_register("webserver.remote_clients", CVAR_TYPE_BOOL,
                         "If True, the web server will respond to http requests other than local host.",
                         &cvar_webserver_remote_clients, "false") &&
           cvar_register("webserver.head_timeout_ms", CVAR_TYPE_UINT,
                         "Milliseconds a connection has to send its whole request head before it is dropped",
                         &cvar_webserver_head_timeout_ms, "10000");
}
