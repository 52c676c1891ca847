// Configuration variables (cvars): named, typed values with a description and
// a lock, set by name from text (the `set` switch, the cvar files, the game,
// the renderer). A value set before its cvar exists waits as pending and wins
// over the default at registration. One re-entrant mutex guards the store and
// every string value; numeric values are atomic 32-bit words that engine code
// reads from its own globals without it.
#pragma once

#include <atomic>
#include <stdint.h>

// Value types
enum cvar_type {
    CVAR_TYPE_STRING = 1,
    CVAR_TYPE_INT = 2,
    CVAR_TYPE_UINT = 3,
    CVAR_TYPE_FLOAT = 4,
    CVAR_TYPE_BOOL = 5,
};

// Storage a registrant hands over, by type: int and bool (0 or 1) in a
// cvar_int, uint in a cvar_uint, float in a cvar_float, string in a
// cvar_string. Numeric storage may be read at any time from any thread
// (`cvar_renderer_vsync.load()`). A cvar_string starts out nullptr and belongs
// to the store from registration on: it is replaced and freed under the
// store's mutex, so read it only through cvar_string_copy.
typedef std::atomic<int32_t> cvar_int;
typedef std::atomic<uint32_t> cvar_uint;
typedef std::atomic<float> cvar_float;
typedef char *cvar_string;
static_assert(sizeof(cvar_int) == 4 && sizeof(cvar_uint) == 4 && sizeof(cvar_float) == 4,
              "numeric cvars are single 32-bit words");

// Registration hook: called with each cvar's name, description and type.
// It runs with the store's mutex held, so it must not block on another thread
// that uses cvars, and must not leave by longjmp (wrap Ruby calls in
// mrb_protect).
typedef void (*cvar_hook_fn)(void *userdata, const char *name, const char *description, int type);

// Registration
// Registers `name` of `type` (cvar_type) with `storage` (the matching storage
// type above, or nullptr to keep the value inside the cvar) and sets it from
// the pending value of that name if there is one, else from `default_text`.
// Registering a name that already exists with the same type keeps its current
// value and lock (moving the value into `storage` when that differs) and only
// takes the new description. Returns 1, or 0 with SDL's error text set for a
// missing name or default, a bad type or no memory; the pending value then
// stays. `description` may be nullptr (kept as "").
int cvar_register(const char *name, int type, const char *description, void *storage, const char *default_text);
// cvar_register of an int cvar whose default is `default_value` ("%d").
int cvar_register_int(const char *name, const char *description, cvar_int *storage, int default_value);

// Setting and locking
// Sets a registered cvar from text, read by its type: int "%d"-style with
// strtol (stops at the first non-digit, no digits gives 0), uint with strtoul
// ("-1" gives 4294967295), float with strtod, bool true for a non-zero
// integer or "true" in any case. Sets an unregistered name as pending.
// Returns 1, or 0 for a missing argument, a locked cvar (logged) or no memory.
int cvar_set(const char *name, const char *value);
// Sets `name` even when it is locked, leaving its lock as it was; the store's
// mutex is held throughout, so no other thread can set it meanwhile. For the
// engine's own locked cvars (orientation, production mode). Returns as
// cvar_set; 0 when `name` is not registered.
int cvar_set_forced(const char *name, const char *value);
// Lock or unlock the cvar `name`; 1 when a registered cvar was found, else 0.
int cvar_lock(const char *name);
int cvar_unlock(const char *name);

// Reading by name (for readers without their own storage)
// One cvar's type, lock and value, copied out under the mutex.
struct cvar_value {
    int type;
    int locked;
    // The value of a numeric cvar (bool as 0 or 1), by type.
    int32_t i;
    uint32_t u;
    float f;
    // A string cvar's text ("" for none); free with SDL_free. nullptr for
    // other types.
    char *text;
};
// Fills `out` for the registered cvar `name` and returns 1; returns 0 when
// there is none or memory runs out (SDL's error text says which).
int cvar_get(const char *name, cvar_value *out);
// 1 when `name` is registered and locked, else 0.
int cvar_islocked(const char *name);
// Copy of the text in a string cvar's storage, taken under the mutex ("" when
// it holds none); nullptr with SDL's error text when memory runs out. Free
// with SDL_free.
char *cvar_string_copy(const cvar_string *storage);

// The store's mutex (re-entrant), for a caller that must make several calls
// as one step; every other function here takes it by itself.
void cvar_mutex_lock(void);
void cvar_mutex_unlock(void);

// Files
// Sets cvars from the key=value lines of `path` (through the virtual file
// system; keys are full cvar names). A missing file does nothing; an invalid
// line is logged with its number and skipped; '#' and ';' lines are comments.
void load_cvars_from_file(const char *path);

// Hook and lifecycle
// Installs `fn` (nullptr removes it) with `userdata` and calls it at once for
// every registered cvar, newest first; later registrations call it too.
void cvar_install_hook(cvar_hook_fn fn, void *userdata);
// Frees every cvar (string values in registrants' storage are freed and their
// storage cleared), every pending value and the hook.
void cvar_quit(void);
