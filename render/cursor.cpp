// Cursors: colour cursors made from images of the virtual file system and
// SDL's system cursors, kept in the render context's cursor map so that
// each is made once. Main thread; the map still takes its own lock around
// every walk or change, as the texture map does. Depends on the name maps
// and image decoding. A driver without cursors (dummy video) makes none:
// lookups then give SDL's default cursor, which may be NULL.

#include "render/cursor.h"

#include "render/image_decode.h"
#include "render/name_map.h"
#include "render/render_context.h"

#include <mutex>

static struct {
    // Guards the map's bucket lists.
    std::mutex lock;
} state;

cursor_map_entry *lookup_cursor_no_fallback(render_context *rc, const char *name)
{
    if (!name) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    if (!rc->cursor_map) {
        rc->cursor_map = name_map_new<cursor_map>();
        if (!rc->cursor_map) {
            return nullptr;
        }
    }
    return name_map_find_or_add(rc->cursor_map, &cursor_map_entry::name, name, nullptr);
}

SDL_Cursor *lookup_cursor(render_context *rc, const char *path, int hot_x, int hot_y)
{
    cursor_map_entry *e = lookup_cursor_no_fallback(rc, path);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (e->cursor) {
        return e->cursor;
    }
    int w = 0, h = 0;
    Uint8 *pixels = load_image_logged(path, &w, &h, nullptr);
    if (!pixels) {
        return SDL_GetDefaultCursor();
    }
    SDL_Cursor *cursor = nullptr;
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
        SDL_FreeSurface(surface);
    }
    SDL_free(pixels);
    e->cursor = cursor;
    return cursor ? cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *cursor_lookup_system(render_context *rc, int id)
{
    char key[32];
    SDL_snprintf(key, sizeof key, "$FWXP$%d", id);
    cursor_map_entry *e = lookup_cursor_no_fallback(rc, key);
    if (!e) {
        return SDL_GetDefaultCursor();
    }
    if (!e->cursor && id >= 0 && id < SDL_NUM_SYSTEM_CURSORS) {
        e->cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
    }
    return e->cursor ? e->cursor : SDL_GetDefaultCursor();
}

void cursor_apply(SDL_Cursor *cursor)
{
    // A driver without cursors hands out none; there is nothing to set then.
    if (cursor) {
        SDL_SetCursor(cursor);
    }
}

void cursor_map_delete(cursor_map *map)
{
    name_map_delete(map, &cursor_map_entry::name, [](cursor_map_entry *e) {
        if (e->cursor) {
            SDL_FreeCursor(e->cursor);
        }
    });
}
