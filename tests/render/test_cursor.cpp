// Cursors: image and system cursors under a video driver without cursors,
// where every lookup falls back to SDL's default cursor and applying it is
// harmless, and entries that are found again rather than made twice.

#include "render/cursor.h"
#include "render/render_context.h"
#include "support/render_fixture.h"

#include "image_fixture.h"

#include <gtest/gtest.h>
#include <SDL.h>

namespace {

using CursorTest = ImageFileTest;

TEST_F(CursorTest, CursorsWithoutDriverSupportFallBackSafely)
{
    create();
    put_png("cursor.png", QUAD, 2, 2);
    SDL_Cursor *c = lookup_cursor(rc, "cursor.png", 1, 1);
    // The dummy driver makes no cursors: the default one (maybe NULL) comes
    // back, and applying it is harmless.
    EXPECT_EQ(c, SDL_GetDefaultCursor());
    cursor_apply(c);
    cursor_apply(nullptr);
    EXPECT_EQ(lookup_cursor(rc, "cursor.png", 0, 0), SDL_GetDefaultCursor());
    EXPECT_EQ(lookup_cursor(rc, "missing.png", 0, 0), SDL_GetDefaultCursor());
    EXPECT_EQ(lookup_cursor(rc, nullptr, 0, 0), SDL_GetDefaultCursor());
    SDL_Cursor *arrow = cursor_lookup_system(rc, SDL_SYSTEM_CURSOR_HAND);
    cursor_apply(arrow);
    EXPECT_EQ(cursor_lookup_system(rc, 9999), SDL_GetDefaultCursor());
    cursor_map_entry *e = lookup_cursor_no_fallback(rc, "$FWXP$11");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cursor, arrow == SDL_GetDefaultCursor() ? nullptr : arrow);
    EXPECT_EQ(lookup_cursor_no_fallback(rc, "cursor.png"), lookup_cursor_no_fallback(rc, "cursor.png"));
}

} // namespace
