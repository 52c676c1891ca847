// HD texture atlas map: an open-addressing table from sprite path bytes to
// the eight scaled variants of that sprite, so that each packed sprite costs
// one lookup without allocating. Built at VM boot from the Ruby description
// (FWX::TextureAtlas), read by the packers; simulation thread only. The
// Ruby calls of the build run before any container is touched, so no mruby
// unwind can cross a live C++ object.

#include "scene/hd_texture_atlas.h"

#include "base/log.h"
#include "base/metadata.h"
#include "base/ruby_call.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <new>
#include <string>
#include <vector>

// Clearing comes first in a build, then one protected Ruby call yields the path pairs, and
// complete pairs are copied into the table held in A. Packing goes the other way: a path is
// hashed, probed to its slot, and the entry found is asked for the variant of one percent. Entries
// and variant texts are handed out as pointers into the table, so an insert that grows it, or a
// clear, leaves them dangling. This array fixes the order of variants, and the index of a percent
// here is its index in an entry.
const int HD_ATLAS_SCALE_PERCENTS[HD_ATLAS_VARIANT_COUNT] = {100, 125, 150, 175, 200, 250, 300, 400};

struct hd_texture_atlas_entry {
    std::string paths[HD_ATLAS_VARIANT_COUNT];
    int32_t scale_enums[HD_ATLAS_VARIANT_COUNT];
};

struct atlas_slot {
    bool used = false;
    // Kept so that probing can reject most other keys without comparing bytes, and growing need
    // not hash again.
    uint64_t hash = 0;
    std::string key;
    hd_texture_atlas_entry entry;
};

static struct {
    // Power-of-two size, at most half full.
    std::vector<atlas_slot> slots;
    size_t count;
} A;

static uint64_t hash_bytes(const char *bytes, size_t length)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < length; i++) {
        // The cast keeps bytes above 127 from being sign-extended, so the hash does not depend on
        // whether char is signed.
        h ^= (uint8_t)bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Returns the key's slot, or the free slot where it would go. The table must be non-empty and have
// a free slot, or the probe has no valid end; slots are never freed singly, so a free one proves
// the key absent.
static atlas_slot *find_slot(std::vector<atlas_slot> &slots, uint64_t hash, const char *key, size_t length)
{
    size_t mask = slots.size() - 1;
    // With 64 slots the mask is 63, so a probe at slot 63 goes on at slot 0.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        atlas_slot &s = slots[i];
        if (!s.used || (s.hash == hash && s.key.size() == length && memcmp(s.key.data(), key, length) == 0)) {
            return &s;
        }
    }
}

static void grow(void)
{
    // Allocated before any entry moves, so running out of memory here leaves the old table whole.
    std::vector<atlas_slot> bigger(A.slots.empty() ? 64 : A.slots.size() * 2);
    for (atlas_slot &s : A.slots) {
        if (s.used) {
            // Keys are distinct, so this finds a free slot in the new table.
            atlas_slot *d = find_slot(bigger, s.hash, s.key.data(), s.key.size());
            *d = std::move(s);
        }
    }
    A.slots.swap(bigger);
}

void hd_texture_atlas_clear(void)
{
    // Swapping with a temporary releases the slots' memory, which clear() would keep as capacity.
    std::vector<atlas_slot>().swap(A.slots);
    A.count = 0;
}

size_t hd_texture_atlas_size(void)
{
    return A.count;
}

bool hd_texture_atlas_insert(const char *key, size_t key_length, const renderstream_text paths[HD_ATLAS_VARIANT_COUNT],
                             const int32_t scale_enums[HD_ATLAS_VARIANT_COUNT])
{
    try {
        // The first insert makes 64 slots, which hold 32 entries; at 32, (32 + 1) * 2 = 66 exceeds
        // 64 and the table doubles to 128.
        if ((A.count + 1) * 2 > A.slots.size()) {
            grow();
        }
        uint64_t h = hash_bytes(key, key_length);
        atlas_slot *s = find_slot(A.slots, h, key, key_length);
        if (!s->used) {
            // The key is assigned before the slot is marked used, so a failed allocation here
            // leaves the slot free and the count right.
            s->key.assign(key, key_length);
            s->hash = h;
            s->used = true;
            A.count++;
        }
        for (int i = 0; i < HD_ATLAS_VARIANT_COUNT; i++) {
            s->entry.paths[i].assign(paths[i].bytes ? paths[i].bytes : "", paths[i].bytes ? paths[i].length : 0);
            s->entry.scale_enums[i] = scale_enums[i];
        }
    } catch (const std::bad_alloc &) {
        SDL_OutOfMemory();
        return false;
    }
    return true;
}

const hd_texture_atlas_entry *hd_texture_atlas_find(const char *path, size_t length)
{
    // Also keeps find_slot from an empty table, where its mask would be meaningless.
    if (A.count == 0 || !path) {
        return nullptr;
    }
    atlas_slot *s = find_slot(A.slots, hash_bytes(path, length), path, length);
    return s->used ? &s->entry : nullptr;
}

const hd_texture_atlas_entry *hd_texture_atlas_lookup(mrb_value path)
{
    if (A.count == 0 || !mrb_string_p(path)) {
        return nullptr;
    }
    return hd_texture_atlas_find(RSTRING_PTR(path), (size_t)RSTRING_LEN(path));
}

bool hd_texture_atlas_variant(const hd_texture_atlas_entry *entry, int scale_percent, renderstream_text *path,
                              int32_t *scale_enum)
{
    if (!entry) {
        return false;
    }
    for (int i = 0; i < HD_ATLAS_VARIANT_COUNT; i++) {
        // Exact match only: 125 gives index 1, while 110 gives no variant.
        if (HD_ATLAS_SCALE_PERCENTS[i] == scale_percent) {
            path->bytes = entry->paths[i].c_str();
            path->length = (uint32_t)entry->paths[i].size();
            *scale_enum = entry->scale_enums[i];
            return true;
        }
    }
    return false;
}

// The sixteen info keys: texture_<percent> and texture_<percent>_scale_enum.
static void info_keys(mrb_state *mrb, mrb_value path_keys[HD_ATLAS_VARIANT_COUNT],
                      mrb_value enum_keys[HD_ATLAS_VARIANT_COUNT])
{
    for (int i = 0; i < HD_ATLAS_VARIANT_COUNT; i++) {
        // The longest name, such as texture_400_scale_enum, takes 22 characters and the
        // terminator.
        char name[40];
        SDL_snprintf(name, sizeof name, "texture_%d", HD_ATLAS_SCALE_PERCENTS[i]);
        path_keys[i] = mrb_symbol_value(mrb_intern_cstr(mrb, name));
        SDL_snprintf(name, sizeof name, "texture_%d_scale_enum", HD_ATLAS_SCALE_PERCENTS[i]);
        enum_keys[i] = mrb_symbol_value(mrb_intern_cstr(mrb, name));
    }
}

struct atlas_call {
    mrb_value runtime;
    mrb_value dir;
};

// runtime.get_texture_atlas(dir).to_a, and the info keys interned; may raise.
static mrb_value describe_body(mrb_state *mrb, void *userdata)
{
    atlas_call *c = static_cast<atlas_call *>(userdata);
    mrb_value atlas = mrb_funcall_argv(mrb, c->runtime, mrb_intern_lit(mrb, "get_texture_atlas"), 1, &c->dir);
    return mrb_funcall_argv(mrb, atlas, mrb_intern_lit(mrb, "to_a"), 0, nullptr);
}

void hd_texture_atlas_build(mrb_state *mrb, mrb_value runtime)
{
    // Done before the HD check, so a boot with HD off does not keep the entries of the one before.
    hd_texture_atlas_clear();
    if (!mrb || cvar_game_metadata_hd.load() == 0) {
        return;
    }
    int ai = mrb_gc_arena_save(mrb);
    char *dir_text = cvar_string_copy(&cvar_game_metadata_sprites_directory);
    // The Ruby string holds its own copy, so dir_text can be freed next. A null or empty setting
    // falls back to "sprites".
    atlas_call call = {runtime, mrb_str_new_cstr(mrb, dir_text && dir_text[0] ? dir_text : "sprites")};
    SDL_free(dir_text);
    bool raised = false;
    mrb_value pairs = ruby_call_protect(mrb, describe_body, &call, &raised);
    if (raised || !mrb_array_p(pairs)) {
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    mrb_value path_keys[HD_ATLAS_VARIANT_COUNT], enum_keys[HD_ATLAS_VARIANT_COUNT];
    info_keys(mrb, path_keys, enum_keys);
    for (mrb_int i = 0; i < RARRAY_LEN(pairs); i++) {
        mrb_value pair = mrb_ary_ref(mrb, pairs, i);
        if (!mrb_array_p(pair) || RARRAY_LEN(pair) < 2) {
            continue;
        }
        mrb_value key = mrb_ary_ref(mrb, pair, 0);
        mrb_value info = mrb_ary_ref(mrb, pair, 1);
        if (!mrb_string_p(key) || !mrb_hash_p(info)) {
            continue;
        }
        renderstream_text paths[HD_ATLAS_VARIANT_COUNT];
        int32_t enums[HD_ATLAS_VARIANT_COUNT];
        bool complete = true;
        // Stops at the first path that is no String; later elements then stay unset, which is fine
        // as the arrays are read only when complete.
        for (int v = 0; v < HD_ATLAS_VARIANT_COUNT && complete; v++) {
            mrb_value p = mrb_hash_fetch(mrb, info, path_keys[v], mrb_nil_value());
            mrb_value e = mrb_hash_fetch(mrb, info, enum_keys[v], mrb_nil_value());
            complete = mrb_string_p(p);
            if (complete) {
                // Borrows the Ruby string's bytes; the insert below copies them.
                paths[v] = {RSTRING_PTR(p), (uint32_t)RSTRING_LEN(p)};
                // A scale enum that is no Integer becomes 0 and does not disqualify the pair.
                enums[v] = mrb_integer_p(e) ? (int32_t)mrb_integer(e) : 0;
            }
        }
        if (complete && !hd_texture_atlas_insert(RSTRING_PTR(key), (size_t)RSTRING_LEN(key), paths, enums)) {
            log_error("Engine", "HD texture atlas: %s", SDL_GetError());
            // Entries inserted before memory ran out stay in the map.
            break;
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}
