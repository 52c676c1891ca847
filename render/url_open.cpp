// Opening URLs: SDL_OpenURL, which starts the desktop's opener for the URL
// without a shell. Main thread, called by the interpreter's open-URL
// command. A NULL or unopenable URL is logged and otherwise ignored.

#include "render/url_open.h"

#include "base/log.h"

#include <SDL.h>

void draw_url_open(const char *url)
{
    if (!url || SDL_OpenURL(url) != 0) {
        log_warn("Engine", "Invalid URL: %s", url ? url : "");
    }
}
