// Name maps: the string-keyed bucket maps of the render context (textures,
// cursors, fonts). A map is a struct whose `buckets` array (a power of two
// long) heads singly linked entries; an entry owns a copy of its name in a
// `char *` field and links with `next`. Plain SDL memory, no C++ objects, no
// locking: each map's module holds its own lock around these calls.
#pragma once

#include <SDL.h>

#include <stddef.h>

// Hashing
// h = 5381, then h = h * 33 ^ byte over the name; a map's bucket is its low bits.
Uint32 name_map_hash(const char *name);

// Maps
// An empty map of type Map; NULL with SDL's error text when memory runs out. Free with name_map_delete.
template <typename Map> Map *name_map_new(void)
{
    Map *map = (Map *)SDL_calloc(1, sizeof *map);
    if (!map) {
        SDL_OutOfMemory();
    }
    return map;
}

// The bucket of `name` in a map of type Map: the hash's low bits.
template <typename Map> size_t name_map_bucket(const char *name)
{
    constexpr size_t count = sizeof(Map::buckets) / sizeof(Map::buckets[0]);
    static_assert((count & (count - 1)) == 0, "A name map has a power of two buckets");
    return name_map_hash(name) & (count - 1);
}

// The entry whose `key` field equals `name`, or NULL; a NULL map holds none.
template <typename Map, typename Entry> Entry *name_map_find(const Map *map, char *Entry::*key, const char *name)
{
    if (!map) {
        return nullptr;
    }
    for (Entry *e = map->buckets[name_map_bucket<Map>(name)]; e; e = e->next) {
        if (SDL_strcmp(e->*key, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

// The entry of `name`, else a new zeroed one holding a copy of it, `*added` set; NULL with SDL's error if no memory.
template <typename Map, typename Entry>
Entry *name_map_find_or_add(Map *map, char *Entry::*key, const char *name, bool *added)
{
    if (added) {
        *added = false;
    }
    Entry **head = &map->buckets[name_map_bucket<Map>(name)];
    for (Entry *e = *head; e; e = e->next) {
        if (SDL_strcmp(e->*key, name) == 0) {
            return e;
        }
    }
    Entry *e = (Entry *)SDL_calloc(1, sizeof *e);
    char *copy = SDL_strdup(name);
    if (!e || !copy) {
        SDL_free(e);
        SDL_free(copy);
        SDL_OutOfMemory();
        return nullptr;
    }
    e->*key = copy;
    e->next = *head;
    *head = e;
    if (added) {
        *added = true;
    }
    return e;
}

// Frees each entry and its name after `release(entry)` let go of the rest, then the map; NULL does nothing.
template <typename Map, typename Entry, typename Release>
void name_map_delete(Map *map, char *Entry::*key, Release release)
{
    if (!map) {
        return;
    }
    for (Entry *head : map->buckets) {
        while (head) {
            Entry *next = head->next;
            release(head);
            SDL_free(head->*key);
            SDL_free(head);
            head = next;
        }
    }
    SDL_free(map);
}
