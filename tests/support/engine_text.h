// Readers that turn engine state into text for assertions: cvar values by
// name or storage, and the entries queued in the log.
#pragma once

#include "base/cvar.h"

#include <functional>
#include <string>

// A string cvar's value ("<missing>" when not registered, "<not a string>"
// for another type).
std::string cvar_text(const char *name);
// An int or bool cvar's value, -999 when not registered.
int cvar_int_value(const char *name);
// The text a string cvar's storage holds ("<none>" when memory ran out).
std::string cvar_storage_text(const cvar_string *storage);
// Entries logged while `fn` runs, one "[subsystem] message" line each; what
// was queued before is dropped.
std::string log_of(const std::function<void()> &fn);
// Ends logging without writing what is queued (or the shutdown line) to
// standard output.
void log_quit_quietly(void);
