// Cvar store: a list of typed records, newest first, and a list of pending
// values for names not registered yet. Used from the main thread (start-up,
// the renderer's orientation and HD commands) and the simulation thread (the
// Ruby natives); one re-entrant SDL mutex guards both lists, the hook and
// every string value. Numeric values are std::atomic 32-bit words so their
// owners read them without the mutex. Logs through base/log.h.

#include "base/cvar.h"

#include "base/file_helpers.h"
#include "base/log.h"

#include <SDL.h>

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// One registered cvar. SDL_calloc creates the record zeroed, so it starts unlocked;
// register_locked links it in only once its value is set, and it stays listed until cvar_quit.
struct cvar {
    char *name;
    // The store's own copy, never nullptr once registered: a missing description is kept as "".
    char *description;
    // The registrant's storage, or own_slot.
    void *location;
    // Fixed at registration; it decides how `location` is cast, so it must match the storage
    // behind that pointer.
    int type;
    // Storage for cvars registered without any (those from Ruby).
    alignas(8) unsigned char own_slot[8];
    // 0 or 1. apply_text refuses to write while this is set; reading, moving and freeing the value
    // ignore it.
    int locked;
    cvar *next;
};

// A value set before its cvar exists. The entry owns both strings and goes away when
// register_locked consumes it or cvar_quit empties the list.
struct cvar_pending_value {
    char *name;
    char *value;
    cvar_pending_value *prev;
    cvar_pending_value *next;
};

static struct {
    // Covers only the making, fetching and destroying of `mutex`, which cannot guard its own
    // creation. Zero, its static initial value, means unlocked.
    SDL_SpinLock mutex_guard;
    SDL_mutex *mutex;
    cvar *head;
    // List record of the pending values: `pending.next` is the newest entry,
    // whose `prev` points back here.
    cvar_pending_value pending;
    // Called with the mutex held, for new registrations and for repeated ones of the same type.
    cvar_hook_fn hook;
    void *hook_userdata;
} S;

static const char *const ENGINE = "Engine";

// The store's mutex, made at first use (and again after cvar_quit).
static SDL_mutex *store_mutex(void)
{
    // Without the spin lock, two threads arriving first could both see no mutex and each create
    // one, and so hold different locks.
    SDL_AtomicLock(&S.mutex_guard);
    if (!S.mutex) {
        S.mutex = SDL_CreateMutex();
    }
    SDL_mutex *m = S.mutex;
    SDL_AtomicUnlock(&S.mutex_guard);
    return m;
}

// False means that no mutex could be created and nothing is held, so the caller must return
// without touching the store or calling store_unlock.
static bool store_lock(void)
{
    SDL_mutex *m = store_mutex();
    if (!m) {
        return false;
    }
    SDL_LockMutex(m);
    return true;
}

// Only for a thread that holds the mutex. Being re-entrant, it is released to other threads once
// the outermost holder unlocks.
static void store_unlock(void)
{
    SDL_UnlockMutex(S.mutex);
}

// Relies on the enum values running without a gap from 1 to 5, so 0 and 6 are refused.
static bool valid_type(int type)
{
    return type >= CVAR_TYPE_STRING && type <= CVAR_TYPE_BOOL;
}

// Case-sensitive walk from the newest record, so the later of two records with one name is found.
// Mutex held; the result may be dereferenced only until the mutex is released.
static cvar *find_cvar(const char *name)
{
    for (cvar *c = S.head; c; c = c->next) {
        if (strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

static cvar_pending_value *find_pending(const char *name)
{
    for (cvar_pending_value *p = S.pending.next; p; p = p->next) {
        if (strcmp(p->name, name) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Unlinks and frees one entry; mutex held. `prev` is never null, since the newest entry points
// back at S.pending, so the head needs no case of its own. S.pending itself must never be passed
// in.
static void free_pending(cvar_pending_value *p)
{
    p->prev->next = p->next;
    if (p->next) {
        p->next->prev = p->prev;
    }
    SDL_free(p->name);
    SDL_free(p->value);
    SDL_free(p);
}

// Used for int and bool alike, which share cvar_int; that is why the `default` branches of the
// type switches below handle both. The cast checks nothing, so callers go by the record's type
// first.
static cvar_int *int_at(void *location)
{
    return static_cast<cvar_int *>(location);
}

static cvar_uint *uint_at(void *location)
{
    return static_cast<cvar_uint *>(location);
}

static cvar_float *float_at(void *location)
{
    return static_cast<cvar_float *>(location);
}

static char **text_at(void *location)
{
    return static_cast<char **>(location);
}

// Starts the lifetime of an empty value of `type` in the record's own slot.
static void init_own_slot(cvar *c)
{
    switch (c->type) {
    case CVAR_TYPE_STRING:
        *text_at(c->own_slot) = nullptr;
        break;
    case CVAR_TYPE_UINT:
        new (c->own_slot) cvar_uint(0);
        break;
    case CVAR_TYPE_FLOAT:
        new (c->own_slot) cvar_float(0.0f);
        break;
    default:
        new (c->own_slot) cvar_int(0);
        break;
    }
}

// Current value as text, for log lines.
static void format_value(const cvar *c, char *buf, size_t size)
{
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        const char *text = *text_at(c->location);
        SDL_snprintf(buf, size, "%s", text ? text : "");
        break;
    }
    case CVAR_TYPE_UINT:
        SDL_snprintf(buf, size, "%u", (unsigned)uint_at(c->location)->load());
        break;
    case CVAR_TYPE_FLOAT:
        SDL_snprintf(buf, size, "%g", (double)float_at(c->location)->load());
        break;
    default:
        SDL_snprintf(buf, size, "%d", (int)int_at(c->location)->load());
        break;
    }
}

// Moves the value from the record's location to `to` (same type).
static void move_value(cvar *c, void *to)
{
    switch (c->type) {
    case CVAR_TYPE_STRING:
        *text_at(to) = *text_at(c->location);
        *text_at(c->location) = nullptr;
        break;
    case CVAR_TYPE_UINT:
        uint_at(to)->store(uint_at(c->location)->load());
        break;
    case CVAR_TYPE_FLOAT:
        float_at(to)->store(float_at(c->location)->load());
        break;
    default:
        int_at(to)->store(int_at(c->location)->load());
        break;
    }
    // Changed last, because the switch above still reads the old location. A string changes owner
    // by pointer, without a copy, and the old slot is cleared so that only one slot owns the text.
    c->location = to;
}

// Sets the record from `text`, read by its type; mutex held.
static int apply_text(cvar *c, const char *text)
{
    // The one place where the lock is enforced. A new record passes because it starts unlocked,
    // and cvar_set_forced passes by clearing the flag first.
    if (c->locked) {
        log_error(ENGINE, "Refusing to set locked cvar '%s' to '%s'", c->name, text);
        SDL_SetError("Cvar %s is locked", c->name);
        return 0;
    }
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        // Copied before the old text is freed, so running out of memory leaves the old value in
        // place, and `text` may even point at the current value.
        char *copy = SDL_strdup(text);
        if (!copy) {
            SDL_OutOfMemory();
            return 0;
        }
        char **slot = text_at(c->location);
        char *old = *slot;
        *slot = copy;
        SDL_free(old);
        return 1;
    }
    // Where long has 64 bits, "4294967295" is stored as -1; where it has 32, strtol clamps it to
    // 2147483647 first.
    case CVAR_TYPE_INT:
        // The low 32 bits of what strtol read.
        int_at(c->location)->store((int32_t)(uint32_t)(unsigned long)strtol(text, nullptr, 10));
        return 1;
    case CVAR_TYPE_UINT:
        uint_at(c->location)->store((uint32_t)strtoul(text, nullptr, 10));
        return 1;
    case CVAR_TYPE_FLOAT:
        float_at(c->location)->store((float)strtod(text, nullptr));
        return 1;
    case CVAR_TYPE_BOOL: {
        // "2" and "TRUE" both store 1; "yes" and "0" store 0, as "yes" has no leading digits and
        // is not "true".
        bool on = strtol(text, nullptr, 10) != 0 || SDL_strcasecmp(text, "true") == 0;
        int_at(c->location)->store(on ? 1 : 0);
        return 1;
    }
    default:
        SDL_SetError("Cvar %s has unknown type %d", c->name, c->type);
        return 0;
    }
}

// Frees the record without unlinking it, which is left to the caller. Numeric storage is not
// touched; a string's slot is cleared so that the registrant is not left with a pointer to freed
// text.
static void free_cvar(cvar *c)
{
    // `location` is nullptr only after a failed registration, when the registrant's slot must not
    // be freed.
    if (c->type == CVAR_TYPE_STRING && c->location) {
        char **slot = text_at(c->location);
        SDL_free(*slot);
        *slot = nullptr;
    }
    SDL_free(c->name);
    SDL_free(c->description);
    SDL_free(c);
}

// A second registration of a name with the same type: keep the value and
// the lock, take the new description and storage; mutex held.
static int reregister(cvar *c, const char *description, void *storage)
{
    // Made first, so that running out of memory leaves the old description, value and storage as
    // they were.
    char *desc = SDL_strdup(description ? description : "");
    if (!desc) {
        SDL_OutOfMemory();
        return 0;
    }
    SDL_free(c->description);
    c->description = desc;
    // Registering again without storage moves the value back into the record, and the earlier
    // registrant's storage is no longer updated.
    void *location = storage ? storage : (void *)c->own_slot;
    // Moving a string onto its own slot would lose it, since move_value clears the source after
    // the copy.
    if (location != c->location) {
        move_value(c, location);
    }
    // A string longer than 63 bytes is cut here, in the log line only.
    char current[64];
    format_value(c, current, sizeof current);
    log_spam(ENGINE, "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", c->name, c->description, "current",
             current);
    if (S.hook) {
        S.hook(S.hook_userdata, c->name, c->description, c->type);
    }
    return 1;
}

// Does the work of cvar_register. "Locked" refers to the store's mutex, which the caller holds,
// not to the cvar's lock. A pending value beats the default: after cvar_set("a", "5"), registering
// "a" with default "1" gives 5.
static int register_locked(const char *name, int type, const char *description, void *storage,
                           const char *default_text)
{
    cvar *existing = find_cvar(name);
    // With a different type the code goes on to make a second record. It enters at the head, so
    // lookups by name find it instead of the older one.
    if (existing && existing->type == type) {
        return reregister(existing, description, storage);
    }

    cvar *c = (cvar *)SDL_calloc(1, sizeof(cvar));
    if (!c) {
        SDL_OutOfMemory();
        return 0;
    }
    c->name = SDL_strdup(name);
    c->description = SDL_strdup(description ? description : "");
    if (!c->name || !c->description) {
        // Either copy may have failed; SDL_free accepts nullptr for the missing one.
        SDL_free(c->name);
        SDL_free(c->description);
        SDL_free(c);
        SDL_OutOfMemory();
        return 0;
    }
    c->type = type;
    // Done even when `storage` is given, because a later registration without storage moves the
    // value into this slot.
    init_own_slot(c);
    c->location = storage ? storage : (void *)c->own_slot;

    cvar_pending_value *pending = find_pending(name);
    const char *text = pending ? pending->value : default_text;
    if (!apply_text(c, text)) {
        // Nothing was stored: keep the registrant's storage as it was.
        c->location = nullptr;
        free_cvar(c);
        return 0;
    }
    // Linked only after the value is set, so a failed registration leaves no trace in the list.
    c->next = S.head;
    S.head = c;
    log_spam(ENGINE, "Registered cvar \"%s\" (\"%s\") [%s value: \"%s\"]", c->name, c->description,
             pending ? "pending" : "default", text);
    // The record is already listed, so a hook that looks the cvar up by name on this thread finds
    // it with its value set.
    if (S.hook) {
        S.hook(S.hook_userdata, c->name, c->description, c->type);
    }
    // Freed last, because `text` may point into the entry. The failure paths above return earlier
    // and so keep it for another attempt.
    if (pending) {
        free_pending(pending);
    }
    return 1;
}

int cvar_register(const char *name, int type, const char *description, void *storage, const char *default_text)
{
    if (!name || !default_text) {
        SDL_InvalidParamError(!name ? "name" : "default_text");
        return 0;
    }
    // Later switches treat any type they do not name as int or bool, so a bad type has to be
    // stopped here.
    if (!valid_type(type)) {
        SDL_SetError("Cvar %s has unknown type %d", name, type);
        return 0;
    }
    if (!store_lock()) {
        return 0;
    }
    int ok = register_locked(name, type, description, storage, default_text);
    store_unlock();
    return ok;
}

// Goes through text so that pending values, the lock and the hook work as for any other cvar: 60
// becomes "60" and is read back by strtol. The longest 32-bit value, "-2147483648", fits the
// buffer easily.
int cvar_register_int(const char *name, const char *description, cvar_int *storage, int default_value)
{
    char text[64];
    SDL_snprintf(text, sizeof text, "%d", default_value);
    return cvar_register(name, CVAR_TYPE_INT, description, storage, text);
}

// Keeps `value` for `name` until it is registered; mutex held.
static int set_pending(const char *name, const char *value)
{
    // A name has at most one entry, and the last value wins: setting "a" to "1" and then "2"
    // leaves one entry holding "2".
    cvar_pending_value *p = find_pending(name);
    if (p) {
        char *copy = SDL_strdup(value);
        if (!copy) {
            SDL_OutOfMemory();
            return 0;
        }
        SDL_free(p->value);
        p->value = copy;
    } else {
        p = (cvar_pending_value *)SDL_calloc(1, sizeof(cvar_pending_value));
        if (p) {
            p->name = SDL_strdup(name);
            p->value = SDL_strdup(value);
        }
        // The zeroed entry makes a failed copy show up as nullptr, so one branch cleans up after
        // any of the three allocations.
        if (!p || !p->name || !p->value) {
            if (p) {
                SDL_free(p->name);
                SDL_free(p->value);
                SDL_free(p);
            }
            SDL_OutOfMemory();
            return 0;
        }
        // Links the entry in at the front, with S.pending as its predecessor, as free_pending
        // expects.
        p->prev = &S.pending;
        p->next = S.pending.next;
        if (p->next) {
            p->next->prev = p;
        }
        S.pending.next = p;
    }
    log_spam(ENGINE, "Marked unregistered cvar '%s' (value '%s') as pending.", name, value);
    return 1;
}

// An unknown name is not an error: 1 means that the value was stored or is now waiting, so a
// misspelt name also returns 1.
int cvar_set(const char *name, const char *value)
{
    if (!name || !value) {
        SDL_InvalidParamError(!name ? "name" : "value");
        return 0;
    }
    if (!store_lock()) {
        return 0;
    }
    int ok;
    cvar *c = find_cvar(name);
    if (c) {
        log_spam(ENGINE, "Setting cvar '%s' to '%s'.", name, value);
        ok = apply_text(c, value);
    } else {
        ok = set_pending(name, value);
    }
    store_unlock();
    return ok;
}

int cvar_set_forced(const char *name, const char *value)
{
    if (!name || !value) {
        SDL_InvalidParamError(!name ? "name" : "value");
        return 0;
    }
    if (!store_lock()) {
        return 0;
    }
    int ok = 0;
    cvar *c = find_cvar(name);
    if (c) {
        int was_locked = c->locked;
        // Lifted only while the mutex is held, so cvar_islocked and cvar_set on other threads
        // never see the cvar unlocked. The flag is put back whether or not apply_text succeeds.
        c->locked = 0;
        log_spam(ENGINE, "Setting cvar '%s' to '%s'.", name, value);
        ok = apply_text(c, value);
        c->locked = was_locked;
    } else {
        SDL_SetError("No cvar named %s", name);
    }
    store_unlock();
    return ok;
}

// Shared by cvar_lock and cvar_unlock. It does not make a pending entry for an unknown name, so a
// lock cannot be set ahead of registration.
static int set_lock(const char *name, int locked)
{
    if (!name || !store_lock()) {
        return 0;
    }
    cvar *c = find_cvar(name);
    if (c) {
        c->locked = locked;
    }
    store_unlock();
    // Only compares the pointer; the record itself must not be read once the mutex is released.
    return c ? 1 : 0;
}

int cvar_lock(const char *name)
{
    return set_lock(name, 1);
}

int cvar_unlock(const char *name)
{
    return set_lock(name, 0);
}

int cvar_get(const char *name, cvar_value *out)
{
    if (!name || !out) {
        SDL_InvalidParamError(!name ? "name" : "out");
        return 0;
    }
    // Cleared before anything can fail, so past the argument check `text` is nullptr unless a
    // string was copied, and the fields of other types read 0.
    memset(out, 0, sizeof *out);
    if (!store_lock()) {
        return 0;
    }
    int ok = 0;
    cvar *c = find_cvar(name);
    if (!c) {
        SDL_SetError("No cvar named %s", name);
    } else {
        out->type = c->type;
        out->locked = c->locked;
        ok = 1;
        switch (c->type) {
        case CVAR_TYPE_STRING: {
            const char *text = *text_at(c->location);
            out->text = SDL_strdup(text ? text : "");
            if (!out->text) {
                SDL_OutOfMemory();
                // `type` and `locked` are already filled in at this point, so callers must go by
                // the return value.
                ok = 0;
            }
            break;
        }
        case CVAR_TYPE_UINT:
            out->u = uint_at(c->location)->load();
            break;
        case CVAR_TYPE_FLOAT:
            out->f = float_at(c->location)->load();
            break;
        default:
            out->i = int_at(c->location)->load();
            break;
        }
    }
    store_unlock();
    return ok;
}

int cvar_islocked(const char *name)
{
    if (!name || !store_lock()) {
        return 0;
    }
    cvar *c = find_cvar(name);
    int locked = c && c->locked ? 1 : 0;
    store_unlock();
    return locked;
}

char *cvar_string_copy(const cvar_string *storage)
{
    if (!storage) {
        SDL_InvalidParamError("storage");
        return nullptr;
    }
    if (!store_lock()) {
        return nullptr;
    }
    // Copied under the mutex because apply_text frees the old text as soon as it has replaced it.
    char *copy = SDL_strdup(*storage ? *storage : "");
    store_unlock();
    if (!copy) {
        SDL_OutOfMemory();
    }
    return copy;
}

// Needs a matching cvar_mutex_unlock on the same thread; until then, other threads wait in every
// function that takes the store's mutex.
void cvar_mutex_lock(void)
{
    store_lock();
}

void cvar_mutex_unlock(void)
{
    if (S.mutex) {
        store_unlock();
    }
}

// Lines are applied in file order, so a later line for the same key wins. The mutex is taken for
// one cvar_set at a time, not for the whole file.
void load_cvars_from_file(const char *path)
{
    unsigned count = 0;
    char **lines = split_textfile_into_lines(path, &count);
    if (!lines) {
        return;
    }
    log_debug(ENGINE, "Loading cvars from file '%s' ...", path);
    for (unsigned i = 0; i < count; i++) {
        char *key = nullptr;
        char *value = nullptr;
        if (!split_key_value_string(lines[i], &key, &value)) {
            log_warn(ENGINE, "%s: invalid data on line %u, ignored", path, i + 1);
            continue;
        }
        // The line was valid but gave no key, so there is nothing to set.
        if (!key) {
            continue;
        }
        log_debug(ENGINE, "File '%s' line %d setting cvar '%s' to '%s'", path, (int)(i + 1), key, value);
        // The result is ignored: a locked cvar refuses its value and the remaining lines are still
        // applied.
        cvar_set(key, value);
    }
    log_debug(ENGINE, "File '%s' complete", path);
    free_textfile_lines(lines);
}

void cvar_install_hook(cvar_hook_fn fn, void *userdata)
{
    if (!store_lock()) {
        return;
    }
    // Stored before the walk, so a cvar that `fn` itself registers is still reported: it enters at
    // the head, behind the walk, and register_locked calls the hook for it.
    S.hook = fn;
    S.hook_userdata = fn ? userdata : nullptr;
    if (fn) {
        for (cvar *c = S.head; c; c = c->next) {
            fn(userdata, c->name, c->description, c->type);
        }
    }
    store_unlock();
}

// Clears string slots in the registrants' storage, so that storage must still exist when this
// runs.
void cvar_quit(void)
{
    if (!store_lock()) {
        return;
    }
    cvar *c = S.head;
    while (c) {
        // Read before free_cvar releases the record that holds it.
        cvar *next = c->next;
        free_cvar(c);
        c = next;
    }
    S.head = nullptr;
    // free_pending moves the next entry up to S.pending.next, so the loop ends when the list is
    // empty.
    while (S.pending.next) {
        free_pending(S.pending.next);
    }
    S.hook = nullptr;
    S.hook_userdata = nullptr;
    store_unlock();

    // Shutdown runs single-threaded: no one else can hold the mutex now.
    SDL_AtomicLock(&S.mutex_guard);
    SDL_DestroyMutex(S.mutex);
    S.mutex = nullptr;
    SDL_AtomicUnlock(&S.mutex_guard);
}
