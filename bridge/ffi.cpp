// FFI boot: the directories the file natives write under, the VM generation
// stamp, and the init calls of every native group of the `FFI` module and the
// data-model fast paths. Called by the VM boot on the thread that owns the
// VM; the generation is read from any thread.

#include "bridge/ffi.h"

#include "rubyext/hash_ext.h"

#include <SDL.h>

#include <atomic>

static struct {
    char *game_dir;
    char *base_dir;
    std::atomic<uint32_t> generation;
} S;

// Replaces a kept directory only when the text changes, so a reboot that
// keeps the same directories frees nothing another reader might hold.
static void keep_dir(char **slot, const char *dir)
{
    const char *text = dir ? dir : "";
    if (*slot && SDL_strcmp(*slot, text) == 0) {
        return;
    }
    char *copy = SDL_strdup(text);
    if (!copy) {
        return;
    }
    SDL_free(*slot);
    *slot = copy;
}

const char *ffi_game_dir(void)
{
    return S.game_dir ? S.game_dir : "";
}

const char *ffi_base_dir(void)
{
    return S.base_dir ? S.base_dir : "";
}

uint32_t ffi_vm_generation(void)
{
    return S.generation.load();
}

void ffi_quit(void)
{
    SDL_free(S.game_dir);
    SDL_free(S.base_dir);
    S.game_dir = nullptr;
    S.base_dir = nullptr;
}

void ffi_init(const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *)
{
    keep_dir(&S.game_dir, game_dir);
    keep_dir(&S.base_dir, base_dir);
    S.generation.store(SDL_GetTicks());
    // TODO: the FFI::File, FFI::Misc and FFI::MRB natives, XML/JSON, Zlib,
    // the HTTP client and the remaining data-model fast paths (Array, Hash,
    // String, Fn, geometry, vectors and matrices) install here as their
    // issues land.
    int ai = mrb_gc_arena_save(mrb);
    ffi_init_hash_ext(mrb);
    mrb_gc_arena_restore(mrb, ai);
}
