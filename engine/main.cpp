// Entry point of the fenwhistle executable. Answers `version` (with or
// without leading dashes) before anything starts; otherwise brings up the
// engine's foundation (janitor, Ruby image) and shuts it down in order.

#include "engine/janitor.h"
#include "engine/ruby_image.h"
#include "engine/ruby_vm.h"
#include "version.h"

#include <SDL.h>

#include <stdio.h>
#include <string.h>

static bool is_version_argument(const char *arg)
{
    while (*arg == '-') {
        arg++;
    }
    return strcmp(arg, "version") == 0;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (is_version_argument(argv[i])) {
            printf("%s\n", FWH_VERSION);
            return 0;
        }
    }

    if (SDL_Init(0) != 0) {
        fprintf(stderr, "Startup failure!\n%s\n", SDL_GetError());
        return 1;
    }
    if (!janitor_init()) {
        fprintf(stderr, "Startup failure!\nCouldn't initialize janitor: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }

    int status = 0;
    mrb_state *mrb = ruby_vm_open();
    if (!mrb || !ruby_image_load(mrb)) {
        fprintf(stderr, "Startup failure!\nCould not run the engine's Ruby image\n");
        status = 1;
    }
    if (mrb) {
        mrb_close(mrb);
    }

    janitor_quit();
    SDL_Quit();
    return status;
}
