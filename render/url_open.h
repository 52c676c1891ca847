// Opening URLs: a URL handed to the user's default handler (a browser for
// web addresses). Main thread: the scene stream's open-URL command.
#pragma once

// Opens `url` with the user's default handler; logs "Invalid URL: %s" on "Engine" when it cannot be opened.
void draw_url_open(const char *url);
