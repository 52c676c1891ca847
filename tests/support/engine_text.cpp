// Engine state as text for tests.

#include "support/engine_text.h"

#include "base/log.h"

#include <SDL.h>

// Copies engine state into std::string or int for assertions and releases what the engine handed
// over, whether text or a list of log entries, before returning.
std::string cvar_text(const char *name)
{
    cvar_value v;
    if (!cvar_get(name, &v)) {
        return "<missing>";
    }
    std::string text = v.text ? v.text : "<not a string>";
    SDL_free(v.text);
    return text;
}

int cvar_int_value(const char *name)
{
    cvar_value v;
    if (!cvar_get(name, &v)) {
        return -999;
    }
    SDL_free(v.text);
    return v.i;
}

std::string cvar_storage_text(const cvar_string *storage)
{
    char *copy = cvar_string_copy(storage);
    std::string text = copy ? copy : "<none>";
    SDL_free(copy);
    return text;
}

std::string log_of(const std::function<void()> &fn)
{
    log_free_entries(log_take_entries());
    fn();
    std::string text;
    // The messages belong to this list, so they are copied into text before it is freed.
    log_entry *list = log_take_entries();
    for (const log_entry *e = list; e; e = e->next) {
        text += std::string("[") + e->subsystem + "] " + e->message + "\n";
    }
    log_free_entries(list);
    return text;
}

void log_quit_quietly(void)
{
    // Both steps come before log_quit: the first drops what is queued, the second keeps the
    // shutdown line off standard output.
    log_free_entries(log_take_entries());
    cvar_log_stdout.store(0);
    log_quit();
}
