// Readers an output element's class lacks (see pack_missing_readers.h).
// A reader the class of an element lacks goes to method_missing, whose
// report (the object inspected, similar names, source hits) costs more than
// drawing thousands of sprites, and then raises. So the first such fault of
// a class is reported once per class and name, and while the class still
// lacks the name, and answers missing names with Object's method_missing
// (which always raises), its later elements are skipped before any reader
// is called. A class with a method_missing of its own may answer the name
// for some of its objects: it is still called, but reported once too.
// Simulation thread. Depends on the reader calls and base/log.

#include "scene/pack_missing_readers.h"

#include "base/log.h"
#include "scene/pack_reader_calls.h"

#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/string.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

struct missing_reader {
    // The object's class (never a singleton class); nullptr: a free slot.
    // Held as a GC root from its entry until the next boot, so that no new
    // class is made at its address and taken for it: a class collected and
    // its address reused would have its elements skipped unreported.
    struct RClass *klass;
    mrb_sym name;
    // For a name of one branch of the sprite dispatch (sprite or
    // triangle), a reader of the other branch that the class lacks too, or
    // 0: with both missing every object of the class fails whichever way it
    // goes, so it is skipped before w, h, path, x and y are read.
    mrb_sym other;
    // The reader lists that hold the name; 0 once the class defined it.
    uint16_t lists;
};

// Open addressing by class, linear probing: every entry of a class lies in
// the run of used slots from its class's slot on. Entries are never freed
// (a forgotten one keeps its slot with no lists) until the next VM boot.
static const uint32_t MISSING_SLOTS = 256;
static const uint32_t MISSING_MAX = MISSING_SLOTS * 3 / 4;
static struct {
    uint32_t count;
    missing_reader slots[MISSING_SLOTS];
    // For the faults of classes beyond the table.
    int overflow_log;
    // The packers' reader lists.
    const pack_reader_list_info *lists;
    int list_count;
    mrb_sym method_missing;
} M;

// The list of `list` (a READERS_ bit).
static const pack_reader_list_info &list_info(unsigned list)
{
    int i = 0;
    while (i + 1 < M.list_count && M.lists[i].list != list) {
        i++;
    }
    return M.lists[i];
}

// The lists, for a range-for.
struct reader_list_range {
    const pack_reader_list_info *b, *e;
    const pack_reader_list_info *begin() const { return b; }
    const pack_reader_list_info *end() const { return e; }
};
static reader_list_range reader_lists(void)
{
    return {M.lists, M.lists + M.list_count};
}

static bool reader_in_list(mrb_sym name, const pack_reader_list_info &info)
{
    for (int i = 0; i < info.field_count; i++) {
        if (info.methods[info.fields[i]] == name) {
            return true;
        }
    }
    return false;
}


static inline uint32_t missing_slot(const struct RClass *c)
{
    return (uint32_t)(((uintptr_t)c >> 4) * 2654435761u) % MISSING_SLOTS;
}

static bool class_defines(mrb_state *mrb, struct RClass *c, mrb_sym name)
{
    return mrb_obj_respond_to(mrb, c, name);
}

// The class answers a missing name with Object's own method_missing.
static bool class_misses_like_object(mrb_state *mrb, struct RClass *c)
{
    struct RClass *owner = c, *object_owner = mrb->object_class;
    mrb_method_search_vm(mrb, &owner, M.method_missing);
    mrb_method_search_vm(mrb, &object_owner, M.method_missing);
    return owner == object_owner;
}

static missing_reader *missing_find(const struct RClass *c, mrb_sym name)
{
    for (uint32_t i = missing_slot(c); M.slots[i].klass; i = (i + 1) % MISSING_SLOTS) {
        if (M.slots[i].klass == c && M.slots[i].name == name) {
            return &M.slots[i];
        }
    }
    return nullptr;
}

// True when the object lacks `name`: neither its class nor its singleton
// class (`own`) defines it.
static bool object_lacks(mrb_state *mrb, struct RClass *c, struct RClass *own, mrb_sym name)
{
    return !class_defines(mrb, c, name) && (own == c || !class_defines(mrb, own, name));
}

// True when elements of o's class are skipped before their readers of
// `list`: the class lacks one of them and would raise for it.
bool pack_reader_known_missing(mrb_state *mrb, mrb_value o, unsigned list)
{
    if (M.count == 0) {
        return false;
    }
    struct RClass *c = mrb_obj_class(mrb, o), *own = mrb_class(mrb, o);
    for (uint32_t i = missing_slot(c); M.slots[i].klass; i = (i + 1) % MISSING_SLOTS) {
        missing_reader &m = M.slots[i];
        if (m.klass != c || !m.lists) {
            continue;
        }
        // A reload may have given the class the reader since.
        if (class_defines(mrb, c, m.name)) {
            m.lists = 0;
            continue;
        }
        // The shape readers come before the sprite dispatch picks a branch:
        // a reader lacking from one branch skips the element there only
        // when the other branch lacks one too (`other`), as then the
        // element fails whichever way it goes.
        const bool lacks_both_branches = list == READERS_SHAPE && m.other != 0;
        if (!(m.lists & list) && !lacks_both_branches) {
            continue;
        }
        bool lacks = object_lacks(mrb, c, own, m.name);
        if (lacks_both_branches) {
            lacks = lacks && object_lacks(mrb, c, own, m.other);
        }
        if (lacks && class_misses_like_object(mrb, own)) {
            return true;
        }
    }
    return false;
}

// Appends to `text` (of `size` bytes) as snprintf would, never past its end.
static void text_append(char *text, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void text_append(char *text, size_t size, const char *fmt, ...)
{
    size_t used = strlen(text);
    if (used + 1 >= size) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text + used, size - used, fmt, ap);
    va_end(ap);
}

// The report of a class that lacks `name`, read for `info`'s list.
static void missing_report(mrb_state *mrb, mrb_value o, mrb_value exc, mrb_sym name, const pack_reader_list_info &info)
{
    struct RClass *c = mrb_class(mrb, o);
    char text[2048] = "";
    // The first line of the exception's own text.
    mrb_bool failed = FALSE;
    mrb_value message = mrb_protect_error(mrb, pack_call_to_s, &exc, &failed);
    if (failed || !mrb_string_p(message)) {
        mrb->exc = nullptr;
        text_append(text, sizeof text, "%s", mrb_obj_classname(mrb, exc));
    } else {
        const char *bytes = RSTRING_PTR(message);
        const char *end = (const char *)memchr(bytes, '\n', (size_t)RSTRING_LEN(message));
        int length = (int)(end ? end - bytes : RSTRING_LEN(message));
        text_append(text, sizeof text, "%.*s", length < 300 ? length : 300, bytes);
    }
    text_append(text, sizeof text, "\n%s has no method `%s`, which drawing it as a %s calls", mrb_obj_classname(mrb, o),
                mrb_sym_name(mrb, name), info.kind);
    // The other readers of the kind that it lacks as well (a sprite's are
    // in two lists).
    bool others = false;
    for (const pack_reader_list_info &l : reader_lists()) {
        if (strcmp(l.kind, info.kind) != 0) {
            continue;
        }
        for (int i = 0; i < l.field_count; i++) {
            mrb_sym m = l.methods[l.fields[i]];
            if (m != name && !class_defines(mrb, c, m)) {
                text_append(text, sizeof text, "%s%s", others ? ", " : " (it also lacks ", mrb_sym_name(mrb, m));
                others = true;
            }
        }
    }
    text_append(text, sizeof text, "%s.\nAn object %s needs the readers%s%s%s.\n", others ? ")" : "", info.kind,
                info.readers, info.optional, info.mixin);
    if (class_misses_like_object(mrb, c)) {
        text_append(text, sizeof text, "Its %ss are skipped until it defines `%s`; this is reported once.",
                    info.kind, mrb_sym_name(mrb, name));
    } else {
        text_append(text, sizeof text, "Its method_missing is asked each time; this is reported once.");
    }
    log_error("Engine", "Ruby exception: %s", text);
}

// The first reader of `info` that class c lacks, else 0.
static mrb_sym first_lacking(mrb_state *mrb, struct RClass *c, const pack_reader_list_info &info)
{
    for (int i = 0; i < info.field_count; i++) {
        if (!class_defines(mrb, c, info.methods[info.fields[i]])) {
            return info.methods[info.fields[i]];
        }
    }
    return 0;
}

// Class c lacks `name`: its lists, and the other branch's missing reader.
static void missing_note(mrb_state *mrb, missing_reader *m, struct RClass *c, mrb_sym name)
{
    m->klass = c;
    m->name = name;
    m->lists = 0;
    for (const pack_reader_list_info &l : reader_lists()) {
        m->lists |= reader_in_list(name, l) ? l.list : 0;
    }
    const unsigned branches = m->lists & (READERS_SPRITE | READERS_TRIANGLE);
    m->other = branches == (READERS_SPRITE | READERS_TRIANGLE) ? name
               : branches == READERS_SPRITE                    ? first_lacking(mrb, c, list_info(READERS_TRIANGLE))
               : branches == READERS_TRIANGLE                  ? first_lacking(mrb, c, list_info(READERS_SPRITE))
                                                               : 0;
}

void pack_reader_failed(mrb_state *mrb, mrb_value o, mrb_sym name, const pack_reader_list_info &info)
{
    // Entries are by the object's class, not its singleton class: the
    // report of a missing method makes one for the object it inspects.
    struct RClass *c = mrb_obj_class(mrb, o);
    if (class_defines(mrb, mrb_class(mrb, o), name)) {
        pack_drop_pending_exception(mrb);
        return;
    }
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    missing_reader *known = missing_find(c, name);
    if (known) {
        missing_note(mrb, known, c, name);
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrb_gc_protect(mrb, exc);
    if (M.count >= MISSING_MAX) {
        log_limited(&M.overflow_log, "Engine", LOG_LEVEL_ERROR,
                    "Ruby exception: %s has no method `%s`, which drawing it calls (too many classes with missing "
                    "readers to report each once)",
                    mrb_obj_classname(mrb, o), mrb_sym_name(mrb, name));
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    uint32_t i = missing_slot(c);
    while (M.slots[i].klass) {
        i = (i + 1) % MISSING_SLOTS;
    }
    missing_reader &m = M.slots[i];
    missing_note(mrb, &m, c, name);
    M.count++;
    mrb_gc_register(mrb, mrb_obj_value(c));
    missing_report(mrb, o, exc, name, info);
    mrb_gc_arena_restore(mrb, ai);
}

void pack_missing_readers_init(mrb_state *mrb, const pack_reader_list_info *lists, int count)
{
    memset(&M, 0, sizeof M);
    M.lists = lists;
    M.list_count = count;
    M.method_missing = mrb_intern_lit(mrb, "method_missing");
}
