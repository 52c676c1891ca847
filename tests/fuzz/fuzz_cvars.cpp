// libFuzzer target over cvar files (load_cvars_from_file through the
// virtual file system). One cvar of each type, and one locked, are
// registered before each input and the store is emptied after it: the
// locked cvar keeps its value, a bool holds 0 or 1, every cvar can be read
// back, and a string's text is no longer than the input.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "base/cvar.h"

#include "fuzz_vfs.h"

#include <SDL.h>

#include <string.h>

static void register_cvars(void)
{
    CHECK(cvar_register("fuzz.s", CVAR_TYPE_STRING, "a string", nullptr, "text"));
    CHECK(cvar_register("fuzz.i", CVAR_TYPE_INT, "an int", nullptr, "1"));
    CHECK(cvar_register("fuzz.u", CVAR_TYPE_UINT, "a uint", nullptr, "2"));
    CHECK(cvar_register("fuzz.f", CVAR_TYPE_FLOAT, "a float", nullptr, "0.5"));
    CHECK(cvar_register("fuzz.b", CVAR_TYPE_BOOL, "a bool", nullptr, "true"));
    CHECK(cvar_register("fuzz.locked", CVAR_TYPE_INT, "locked", nullptr, "7"));
    CHECK(cvar_lock("fuzz.locked"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    register_cvars();
    load_cvars_from_file(fuzz_vfs_put(input, size));
    const char *names[] = {"fuzz.s", "fuzz.i", "fuzz.u", "fuzz.f", "fuzz.b", "fuzz.locked"};
    for (const char *name : names) {
        cvar_value v;
        CHECK(cvar_get(name, &v));
        if (v.type == CVAR_TYPE_STRING) {
            CHECK(v.text);
            CHECK(strlen(v.text) <= size || strcmp(v.text, "text") == 0);
        } else {
            CHECK(!v.text);
        }
        if (v.type == CVAR_TYPE_BOOL) {
            CHECK(v.i == 0 || v.i == 1);
        }
        if (strcmp(name, "fuzz.locked") == 0) {
            CHECK(v.locked && v.i == 7);
        }
        SDL_free(v.text);
    }
    cvar_quit();
    return 0;
}

static void write_seeds(const char *dir)
{
    fuzz_write_seed(dir, "all", "fuzz.s=hello world\nfuzz.i = -12\nfuzz.u=-1\nfuzz.f=1e39\nfuzz.b=TRUE\n");
    fuzz_write_seed(dir, "comments", "# a comment\n; another\n\n   \nfuzz.i=3\r\n");
    fuzz_write_seed(dir, "bad", "=no key\nno equals sign\nfuzz.locked=9\nfuzz.unknown=1\n");
    fuzz_write_seed(dir, "long", "fuzz.s=" + std::string(5000, 'x') + "\nfuzz.f=nan\nfuzz.i=99999999999999\n");
    fuzz_write_seed(dir, "nul", std::string("fuzz.s=a\0b\nfuzz.b=2\n", 20));
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_write_seeds_if_asked(write_seeds);
    fuzz_vfs_init(*argc > 0 ? (*argv)[0] : "fuzz_cvars");
    return 0;
}
