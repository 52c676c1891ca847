// Game metadata: the table of the 28 `game_metadata.*` cvars, their
// registration, the loader of the game's metadata file and the orientation
// settling of start-up. Runs on the main thread at start-up; holds the cvar
// store's mutex while the cvars are unlocked, so no other thread can change
// them then. Depends on the cvar store, the file helpers and logging.

#include "base/metadata.h"

#include "base/file_helpers.h"
#include "base/log.h"

#include <SDL.h>

#include <stdlib.h>
#include <string.h>

// One row per cvar: what the store needs to register it, and what load_metadata needs to reset it.
// METADATA_CVARS is declared with METADATA_CVAR_COUNT rows, so a row too many does not compile,
// while a row too few leaves a zeroed one whose null name the loops below would pass to the store.
// Change the count and the rows together.
struct metadata_cvar_def {
    const char *name;
    // Must agree with `storage`: rows of CVAR_TYPE_STRING point at a cvar_string, rows of
    // CVAR_TYPE_INT and CVAR_TYPE_BOOL at a cvar_int. The pointer is a `void *`, so the compiler
    // cannot catch a mismatch.
    int type;
    const char *description;
    void *storage;
    // Text even for numbers and flags, such as "100" or "false". It is used at registration and
    // again by load_metadata, which sets it before the file's own values.
    const char *default_text;
};

// A key of the metadata file and the table entry it sets.
struct metadata_key {
    // Written without the `game_metadata.` prefix that the table's names carry.
    const char *key;
    // Index into METADATA_CVARS. For a required key it is also the bit number in `required_seen`,
    // so it has to stay below the width of an unsigned.
    int def;
    // A file without this key makes load_metadata return 0, though the keys it does hold are still
    // applied.
    bool required;
};

// The definitions behind the header's externs. The table below holds their addresses, so a new
// cvar needs a definition here, an extern in the header and a row in the table.
cvar_string cvar_game_metadata_devid;
cvar_string cvar_game_metadata_devtitle;
cvar_string cvar_game_metadata_gameid;
cvar_string cvar_game_metadata_gametitle;
cvar_string cvar_game_metadata_version;
cvar_string cvar_game_metadata_icon;
cvar_string cvar_game_metadata_readme;
cvar_int cvar_game_metadata_deployment;
cvar_int cvar_game_metadata_compile_ruby;
cvar_string cvar_game_metadata_packageid;
cvar_int cvar_game_metadata_vrmode;
cvar_int cvar_game_metadata_hd;
cvar_int cvar_game_metadata_allscreen;
cvar_int cvar_game_metadata_hd_letterbox;
cvar_int cvar_game_metadata_hd_max_scale;
cvar_int cvar_game_metadata_allscreen_max_scale;
cvar_int cvar_game_metadata_scale_quality;
cvar_int cvar_game_metadata_highdpi;
cvar_string cvar_game_metadata_orientation;
cvar_string cvar_game_metadata_sprites_directory;
cvar_int cvar_game_metadata_remote_hotload;
cvar_string cvar_game_metadata_ignore_directories;
cvar_int cvar_game_metadata_ignore_directories_recursively;
cvar_string cvar_game_metadata_orientation_android;
cvar_string cvar_game_metadata_orientation_ios;
cvar_int cvar_game_metadata_orientation_both;
cvar_string cvar_game_metadata_orientation_on_startup;
cvar_string cvar_game_metadata_orientation_current;

static const char *const ENGINE = "Engine";

// Shared by the rows of hd_max_scale and allscreen_max_scale.
static const char *const SCALE_DESCRIPTION = "Provides the maximum scale allowed 16:9 safe area for game.";

// Descriptions are mirrored to Ruby as they are, spelling included.
static const metadata_cvar_def METADATA_CVARS[METADATA_CVAR_COUNT] = {
    {"game_metadata.devid", CVAR_TYPE_STRING, "Developer ID (simple identifier)", &cvar_game_metadata_devid,
     "fenwhistle"},
    {"game_metadata.devtitle", CVAR_TYPE_STRING, "Actual developer name", &cvar_game_metadata_devtitle,
     "Unknown Developer"},
    {"game_metadata.gameid", CVAR_TYPE_STRING, "Game ID (simple identifier)", &cvar_game_metadata_gameid,
     "hello-SDL"},
    {"game_metadata.gametitle", CVAR_TYPE_STRING, "Actual game name", &cvar_game_metadata_gametitle,
     "Update metadata/game_metadata.txt in your mygame directory to change this title."},
    {"game_metadata.version", CVAR_TYPE_STRING, "Game's version number", &cvar_game_metadata_version, "1.0"},
    {"game_metadata.icon", CVAR_TYPE_STRING, "Game's icon filename", &cvar_game_metadata_icon, "metadata/icon.png"},
    {"game_metadata.readme", CVAR_TYPE_STRING, "Game's README filename", &cvar_game_metadata_readme, ""},
    {"game_metadata.deployment", CVAR_TYPE_BOOL, "True if this is a production build",
     &cvar_game_metadata_deployment, "false"},
    {"game_metadata.compile_ruby", CVAR_TYPE_BOOL, "True if production builds cook Ruby source code",
     &cvar_game_metadata_compile_ruby, "false"},
    {"game_metadata.packageid", CVAR_TYPE_STRING, "Package ID in reverse-domain format",
     &cvar_game_metadata_packageid, ""},
    {"game_metadata.vrmode", CVAR_TYPE_INT, "VR mode", &cvar_game_metadata_vrmode, "0"},
    {"game_metadata.hd", CVAR_TYPE_BOOL, "True if hd rendering should be used.", &cvar_game_metadata_hd, "false"},
    {"game_metadata.allscreen", CVAR_TYPE_BOOL,
     "True if letter boxing should be removed (allowing rendering outside of the 16:9 safe area). hd=true must be "
     "set for allscreen to be respected.",
     &cvar_game_metadata_allscreen, "false"},
    {"game_metadata.hd_letterbox", CVAR_TYPE_BOOL,
     "0 = Removes letterbox allowing you to see things rendered outside of the screen. 1 = Renders letterbox.",
     &cvar_game_metadata_hd_letterbox, "true"},
    {"game_metadata.hd_max_scale", CVAR_TYPE_INT, SCALE_DESCRIPTION, &cvar_game_metadata_hd_max_scale, "0"},
    {"game_metadata.allscreen_max_scale", CVAR_TYPE_INT, SCALE_DESCRIPTION, &cvar_game_metadata_allscreen_max_scale,
     "100"},
    {"game_metadata.scale_quality", CVAR_TYPE_INT,
     "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, scalequality=1 "
     "is linear, scalequality=2 is antialiased.",
     &cvar_game_metadata_scale_quality, "0"},
    {"game_metadata.highdpi", CVAR_TYPE_BOOL, "If set to true, game will be rendered with High DPI.",
     &cvar_game_metadata_highdpi, "false"},
    {"game_metadata.orientation", CVAR_TYPE_STRING,
     "Valid values are landscape, or portrait. You can provide both values seperated by a comma if you want to "
     "support both orientations. The value first in the list will be the starting/default orientation.",
     &cvar_game_metadata_orientation, "landscape"},
    {"game_metadata.sprites_directory", CVAR_TYPE_STRING,
     "The directory that will recursively searched for texture atlases.", &cvar_game_metadata_sprites_directory,
     "sprites"},
    {"game_metadata.remote_hotload", CVAR_TYPE_BOOL, "True if remote hotloading should be enabled in build.",
     &cvar_game_metadata_remote_hotload, "false"},
    {"game_metadata.ignore_directories", CVAR_TYPE_STRING,
     "A comma delimited list of directories that should be ignored during the publishing process (eg: "
     "ignore_directories=tmp,saves,dev,assets). IMPORTANT: Any directory that matches the ignore list will be "
     "ignored REGARDLESS OF HIERARCHY.",
     &cvar_game_metadata_ignore_directories, ""},
    {"game_metadata.ignore_directories_recursively", CVAR_TYPE_BOOL,
     "True if the list of ignored directories should be applied recursively to child directories (default value "
     "is false).",
     &cvar_game_metadata_ignore_directories_recursively, "false"},
    {"game_metadata.orientation_android", CVAR_TYPE_STRING,
     "Override for orientation of game for Android. If provided, this value will be used for the orientation on "
     "Android (overrides the value provided in orientation=VALUE).",
     &cvar_game_metadata_orientation_android, ""},
    {"game_metadata.orientation_ios", CVAR_TYPE_STRING, "Override for orientation of game for iOS.",
     &cvar_game_metadata_orientation_ios, ""},
    {"game_metadata.orientation_both", CVAR_TYPE_BOOL,
     "Internal flag denoting whether or not both landscape and portrait is supported.",
     &cvar_game_metadata_orientation_both, "false"},
    {"game_metadata.orientation_on_startup", CVAR_TYPE_STRING,
     "The orientation of the game when it start up. If orientation is set to \"landspape,portrait\", then the "
     "value will be \"landscape\".",
     &cvar_game_metadata_orientation_on_startup, "landscape"},
    {"game_metadata.orientation_current", CVAR_TYPE_STRING,
     "Used to store the current game orientation. This value can change dynamically if the value of is "
     "orientation=landscape,portrait|landscape,portrait, or if $fwx.toggle_orientation is explicitly invoked.",
     &cvar_game_metadata_orientation_current, "landscape"},
};

// Table indexes of the cvars the file's keys set.
enum {
    // These numbers are row positions in METADATA_CVARS and nothing checks them: a row inserted in
    // the middle shifts every later one, and a key would then set its neighbour's cvar. Rows 7
    // (deployment) and 20 (remote_hotload) have no constant because no code here addresses them by
    // index.
    DEF_DEVID = 0,
    DEF_DEVTITLE = 1,
    DEF_GAMEID = 2,
    DEF_GAMETITLE = 3,
    DEF_VERSION = 4,
    DEF_ICON = 5,
    DEF_README = 6,
    DEF_COMPILE_RUBY = 8,
    DEF_PACKAGEID = 9,
    DEF_VRMODE = 10,
    DEF_HD = 11,
    DEF_ALLSCREEN = 12,
    DEF_HD_LETTERBOX = 13,
    DEF_HD_MAX_SCALE = 14,
    DEF_ALLSCREEN_MAX_SCALE = 15,
    DEF_SCALE_QUALITY = 16,
    DEF_HIGHDPI = 17,
    DEF_ORIENTATION = 18,
    DEF_SPRITES_DIRECTORY = 19,
    DEF_IGNORE_DIRECTORIES = 21,
    DEF_IGNORE_DIRECTORIES_RECURSIVELY = 22,
    DEF_ORIENTATION_ANDROID = 23,
    DEF_ORIENTATION_IOS = 24,
    // This and the next two are not set by keys of the file; metadata_settle_orientation uses them
    // to find the names of the cvars it derives.
    DEF_ORIENTATION_BOTH = 25,
    DEF_ORIENTATION_ON_STARTUP = 26,
    DEF_ORIENTATION_CURRENT = 27,
};

// The file's keys; deployment, remote_hotload and the derived orientation
// values have none, since start-up and the renderer set them.
static const metadata_key METADATA_KEYS[] = {
    {"devid", DEF_DEVID, true},
    {"devtitle", DEF_DEVTITLE, true},
    {"gameid", DEF_GAMEID, true},
    {"gametitle", DEF_GAMETITLE, true},
    {"version", DEF_VERSION, true},
    {"icon", DEF_ICON, false},
    {"readme", DEF_README, false},
    {"compile_ruby", DEF_COMPILE_RUBY, false},
    {"packageid", DEF_PACKAGEID, false},
    {"vrmode", DEF_VRMODE, false},
    {"hd", DEF_HD, false},
    {"allscreen", DEF_ALLSCREEN, false},
    {"allscreen_max_scale", DEF_ALLSCREEN_MAX_SCALE, false},
    {"scale_quality", DEF_SCALE_QUALITY, false},
    {"highdpi", DEF_HIGHDPI, false},
    {"orientation", DEF_ORIENTATION, false},
    {"orientation_android", DEF_ORIENTATION_ANDROID, false},
    {"orientation_ios", DEF_ORIENTATION_IOS, false},
    {"sprites_directory", DEF_SPRITES_DIRECTORY, false},
    {"hd_letterbox", DEF_HD_LETTERBOX, false},
    {"hd_max_scale", DEF_HD_MAX_SCALE, false},
    {"ignore_directories", DEF_IGNORE_DIRECTORIES, false},
    {"ignore_directories_recursively", DEF_IGNORE_DIRECTORIES_RECURSIVELY, false},
};

// One bit per required key, numbered by its table index: devid 1, devtitle 2, gameid 4, gametitle
// 8 and version 16 add up to 31, or 0x1f. Marking another key as required in METADATA_KEYS means
// adding its bit here too, or the comparison in load_metadata can fail for a complete file.
static const unsigned REQUIRED_KEYS_ALL = 0x1f;

// Looks a key up by its whole name, ignoring case: "HD" finds the entry for "hd", while "hd_max"
// finds nothing. Returns a pointer into the static table, which the caller must not free, or null
// for an unknown key.
static const metadata_key *find_key(const char *key)
{
    for (const metadata_key &k : METADATA_KEYS) {
        if (SDL_strcasecmp(k.key, key) == 0) {
            return &k;
        }
    }
    return nullptr;
}

// Ends the process: a store's publishing details must never ship with the
// game, so the developer has to move them to that store's own file first.
[[noreturn]] static void stop_for_store_details(bool steam, unsigned line, char **lines)
{
    if (steam) {
        log_error(ENGINE, "Steam publishing details in game_metadata.txt line %d!", (int)line);
        log_error(ENGINE, "This info must be in steam_metadata.txt or they will be published with your game!");
    } else {
        log_error(ENGINE, "Itch.io publishing details in game_metadata.txt line %d!", (int)line);
        log_error(ENGINE, "This info must be in itchio_metadata.txt or they will be published with your game!");
    }
    log_error(ENGINE, "Quitting now so you know to FIX THIS RIGHT NOW.");
    // load_metadata never gets control back, so its own clean-up cannot run; the lines and the
    // mutex it took are released here before the process exits.
    free_textfile_lines(lines);
    cvar_mutex_unlock();
    log_emergency_quit();
    exit(1);
}

// Sets the package id to "org.<devid>.<gameid>" when it is empty.
static int derive_package_id(void)
{
    // A copy owned by this function, as are the two below; each is released with SDL_free. Null
    // counts as a failure, unlike an empty string, which means that no package id was given.
    char *packageid = cvar_string_copy(&cvar_game_metadata_packageid);
    if (!packageid) {
        return 0;
    }
    int ok = 1;
    if (packageid[0] == '\0') {
        char *devid = cvar_string_copy(&cvar_game_metadata_devid);
        char *gameid = cvar_string_copy(&cvar_game_metadata_gameid);
        // With devid "fenwhistle" and gameid "hello-SDL" this gives "org.fenwhistle.hello-SDL". If
        // either copy failed, `derived` stays null and the function returns 0 without touching the
        // cvar.
        char *derived = devid && gameid ? sprintf_alloc("org.%s.%s", devid, gameid) : nullptr;
        // A plain cvar_set, not the forced one, so this has to run while load_metadata has the
        // cvars unlocked.
        ok = derived && cvar_set(METADATA_CVARS[DEF_PACKAGEID].name, derived);
        SDL_free(derived);
        SDL_free(gameid);
        SDL_free(devid);
    }
    SDL_free(packageid);
    return ok;
}

int register_metadata_cvars(void)
{
    for (const metadata_cvar_def &def : METADATA_CVARS) {
        // Stops at the first failure, so the rows after it are neither registered nor locked.
        if (!cvar_register(def.name, def.type, def.description, def.storage, def.default_text)) {
            return 0;
        }
        cvar_lock(def.name);
    }
    return 1;
}

int load_metadata(const char *path)
{
    unsigned count = 0;
    // Read before the mutex is taken and before any reset, so a file that cannot be read leaves
    // the cvars with the values they had.
    char **lines = split_textfile_into_lines(path, &count);
    if (!lines) {
        return 0;
    }

    // Unlocked from here to the end: hold the store so no other thread can
    // set a metadata cvar meanwhile.
    cvar_mutex_lock();
    // Resetting first means a key missing from the file ends up at its default and not at a value
    // from an earlier load. The reset also covers cvars without a key, including the derived
    // orientation ones, so metadata_settle_orientation has to run after this function. It empties
    // packageid too, so the id is derived afresh on each load.
    for (const metadata_cvar_def &def : METADATA_CVARS) {
        cvar_unlock(def.name);
        cvar_set(def.name, def.default_text);
    }

    int result = 1;
    unsigned required_seen = 0;
    for (unsigned i = 0; i < count; i++) {
        unsigned line = i + 1;
        char *key = nullptr;
        char *value = nullptr;
        if (!split_key_value_string(lines[i], &key, &value)) {
            // A malformed line costs only itself: `result` stays as it is and the loop goes on.
            log_warn(ENGINE, "Invalid metadata on line %u, ignored", line);
            continue;
        }
        // A line that splits without error but yields no key is skipped without a warning.
        if (!key) {
            continue;
        }
        // Tested before find_key, which would otherwise reduce such a key to an unknown-key
        // warning. The dot is part of the match: "Steam.appid" ends the process, while "steamid"
        // is merely unknown.
        if (SDL_strncasecmp(key, "steam.", 6) == 0) {
            stop_for_store_details(true, line, lines);
        }
        if (SDL_strncasecmp(key, "itchio.", 7) == 0) {
            stop_for_store_details(false, line, lines);
        }
        const metadata_key *known = find_key(key);
        if (!known) {
            log_warn(ENGINE, "Unknown game metadata key '%s', ignoring", key);
            continue;
        }
        // Lines are applied in file order, so when a key appears twice the later line is set last.
        cvar_set(METADATA_CVARS[known->def].name, value);
        if (known->required) {
            // Records that the key appeared; a repeated key sets the same bit again. A file with
            // only devid, gameid and version gives 1 + 4 + 16 = 0x15, which is not 0x1f, so the
            // load fails.
            required_seen |= 1u << known->def;
        }
    }

    // The failure is only noted in `result`. Returning here would leave the mutex held and the
    // cvars unlocked.
    if (count == 0 || required_seen != REQUIRED_KEYS_ALL) {
        log_error(ENGINE, "Metadata file does not have all required fields!");
        result = 0;
    }
    // Has to wait until all lines are read, since packageid, devid and gameid may come in any
    // order, and has to come before the locking below.
    if (!derive_package_id()) {
        result = 0;
    }
    free_textfile_lines(lines);

    // Locked again before the mutex is released, so no other thread finds the cvars open in
    // between.
    for (const metadata_cvar_def &def : METADATA_CVARS) {
        cvar_lock(def.name);
    }
    cvar_mutex_unlock();
    return result;
}

int metadata_settle_orientation(void)
{
    char *orientation = cvar_string_copy(&cvar_game_metadata_orientation);
    if (!orientation) {
        return 0;
    }
    // The defaults for a single orientation: "portrait" becomes both the current and the start-up
    // value. `current` and `on_startup` point into the copy here, so it must outlive the three
    // calls below.
    const char *current = orientation;
    const char *both = "false";
    const char *on_startup = orientation;
    // The whole text must match exactly, including case and the absence of a space after the
    // comma. Anything else, such as "landscape, portrait", goes through unchanged as if it were
    // one orientation.
    if (strcmp(orientation, "portrait,landscape") == 0) {
        current = on_startup = "portrait";
        both = "true";
    } else if (strcmp(orientation, "landscape,portrait") == 0) {
        current = on_startup = "landscape";
        both = "true";
    }
    // Forced because load_metadata has locked these cvars again. The chain stops at the first
    // failure, so the ones after it keep their previous values.
    int ok = cvar_set_forced(METADATA_CVARS[DEF_ORIENTATION_CURRENT].name, current) &&
             cvar_set_forced(METADATA_CVARS[DEF_ORIENTATION_BOTH].name, both) &&
             cvar_set_forced(METADATA_CVARS[DEF_ORIENTATION_ON_STARTUP].name, on_startup);
    SDL_free(orientation);
    return ok;
}
