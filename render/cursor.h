// Cursors: the render context's cursor map, holding image cursors by path
// and SDL's system cursors under "$FWXP$<id>", and making a cursor current.
// Main thread: the window and cursor commands of the scene stream.
#pragma once

#include <SDL.h>

struct render_context;

struct cursor_map_entry {
    char *name;
    SDL_Cursor *cursor;
    cursor_map_entry *next;
};

enum { CURSOR_MAP_BUCKETS = 16 };

struct cursor_map {
    cursor_map_entry *buckets[CURSOR_MAP_BUCKETS];
};

// Lookups
// The entry of `name`, made (no cursor, a copy of the name) when missing; NULL for a NULL name or no memory.
cursor_map_entry *lookup_cursor_no_fallback(render_context *rc, const char *name);
// The cursor of image `path`, keeping its first hot spot; else SDL's default (NULL under a driver without cursors).
SDL_Cursor *lookup_cursor(render_context *rc, const char *path, int hot_x, int hot_y);
// SDL's system cursor `id` (an SDL_SystemCursor); else SDL's default cursor, maybe NULL.
SDL_Cursor *cursor_lookup_system(render_context *rc, int id);

// Use
// Makes `cursor` current; NULL leaves the current cursor alone.
void cursor_apply(SDL_Cursor *cursor);
// Frees every cursor, name and entry, then the map; NULL does nothing.
void cursor_map_delete(cursor_map *map);
