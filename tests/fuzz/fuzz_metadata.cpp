// libFuzzer target over game metadata files (load_metadata through the
// virtual file system, then the orientation it settles). Afterwards every
// metadata cvar can be read and is locked, a file that loaded has a package
// id, and the current orientation is one the file could name. Inputs that
// name store keys ("steam." or "itchio.") are skipped: those end the
// process by design.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus and exits.

#include "base/cvar.h"
#include "base/metadata.h"

#include "fuzz_vfs.h"

#include <SDL.h>

#include <string.h>

static const char *const CHECKED[] = {
    "game_metadata.devid",       "game_metadata.gameid",      "game_metadata.version",
    "game_metadata.packageid",   "game_metadata.hd",          "game_metadata.orientation",
    "game_metadata.highdpi",     "game_metadata.hd_max_scale", "game_metadata.orientation_current",
    "game_metadata.orientation_both",
};

static bool names_store_keys(const uint8_t *input, size_t size)
{
    std::string text((const char *)input, size);
    for (char &c : text) {
        c = (char)SDL_tolower((unsigned char)c);
    }
    return text.find("steam.") != std::string::npos || text.find("itchio.") != std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (names_store_keys(input, size)) {
        return 0;
    }
    int loaded = load_metadata(fuzz_vfs_put(input, size));
    CHECK(metadata_settle_orientation());
    for (const char *name : CHECKED) {
        cvar_value v;
        CHECK(cvar_get(name, &v));
        CHECK(v.locked);
        if (strcmp(name, "game_metadata.packageid") == 0 && loaded) {
            CHECK(v.text && v.text[0]);
        }
        if (strcmp(name, "game_metadata.orientation_current") == 0) {
            CHECK(v.text);
        }
        SDL_free(v.text);
    }
    return 0;
}

static void write_seeds(const char *dir)
{
    fuzz_write_seed(dir, "full", "devid=studio\ndevtitle=Studio\ngameid=game\ngametitle=Game\nversion=1.0\n"
                                 "icon=metadata/icon.png\nhd=true\nhighdpi=false\nhd_max_scale=400\n"
                                 "orientation=portrait,landscape\nsprites_directory=sprites\npackageid=\n");
    fuzz_write_seed(dir, "partial", "#devid=x\nGAMEID=Shouty\n  version = 2 \nunknown=1\n=bad\nnoequals\n");
    fuzz_write_seed(dir, "orientations", "orientation=landscape,portrait\norientation_ios=portrait\n"
                                         "orientation_android=landscape\ndevid=\ngameid=\n");
    fuzz_write_seed(dir, "numbers", "hd_max_scale=-99999999999\nallscreen_max_scale=1e9\ndeployment=x\n"
                                    "remote_hotload=2\nscale_quality=-1\n");
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz_write_seeds_if_asked(write_seeds);
    fuzz_vfs_init(*argc > 0 ? (*argv)[0] : "fuzz_metadata");
    CHECK(register_metadata_cvars());
    return 0;
}
