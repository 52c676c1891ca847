// Game metadata: the 28 locked `game_metadata.*` cvars (who made the game,
// its id, title and version, icon, rendering and packaging choices) and the
// loader of `metadata/game_metadata.txt`. Start-up registers the cvars before
// the command line is parsed, then loads the file, then settles orientation.
#pragma once

#include "base/cvar.h"

// Storage of the metadata cvars
// Strings: read with cvar_string_copy. Int and bool: read with `.load()`.
extern cvar_string cvar_game_metadata_devid;
extern cvar_string cvar_game_metadata_devtitle;
extern cvar_string cvar_game_metadata_gameid;
extern cvar_string cvar_game_metadata_gametitle;
extern cvar_string cvar_game_metadata_version;
extern cvar_string cvar_game_metadata_icon;
extern cvar_string cvar_game_metadata_readme;
extern cvar_int cvar_game_metadata_deployment;
extern cvar_int cvar_game_metadata_compile_ruby;
extern cvar_string cvar_game_metadata_packageid;
extern cvar_int cvar_game_metadata_vrmode;
extern cvar_int cvar_game_metadata_hd;
extern cvar_int cvar_game_metadata_allscreen;
extern cvar_int cvar_game_metadata_hd_letterbox;
extern cvar_int cvar_game_metadata_hd_max_scale;
extern cvar_int cvar_game_metadata_allscreen_max_scale;
extern cvar_int cvar_game_metadata_scale_quality;
extern cvar_int cvar_game_metadata_highdpi;
extern cvar_string cvar_game_metadata_orientation;
extern cvar_string cvar_game_metadata_sprites_directory;
extern cvar_int cvar_game_metadata_remote_hotload;
extern cvar_string cvar_game_metadata_ignore_directories;
extern cvar_int cvar_game_metadata_ignore_directories_recursively;
extern cvar_string cvar_game_metadata_orientation_android;
extern cvar_string cvar_game_metadata_orientation_ios;
extern cvar_int cvar_game_metadata_orientation_both;
extern cvar_string cvar_game_metadata_orientation_on_startup;
extern cvar_string cvar_game_metadata_orientation_current;

// Number of `game_metadata.*` cvars.
enum { METADATA_CVAR_COUNT = 28 };

// Registration
// Registers the 28 cvars in their fixed order with their defaults, locking
// each one at once. Returns 1 when all were registered; 0 with SDL's error
// text at the first failure (the ones before it stay registered).
int register_metadata_cvars(void);

// Loading
// Reads the key=value file at `path` (virtual file system; keys without the
// "game_metadata." prefix, in any case): every cvar goes back to its default,
// then each known key sets its cvar; bad lines and unknown keys are logged
// warnings. An empty package id becomes "org.<devid>.<gameid>". All 28 are
// locked again afterwards. Returns 1 when the file was read, held the five
// required keys (devid, devtitle, gameid, gametitle, version) and the package
// id could be set; 0 otherwise (a missing file changes nothing).
// A key beginning "steam." or "itchio." ends the process with status 1 after
// three error lines: store publishing details must never ship with a game.
int load_metadata(const char *path);

// Orientation
// Derives `orientation_current`, `orientation_both` and
// `orientation_on_startup` from `orientation`: "portrait,landscape" starts in
// portrait and "landscape,portrait" in landscape with both true; any other
// value is taken as it is with both false. The cvars stay locked. Returns 1,
// or 0 with SDL's error text when memory runs out.
int metadata_settle_orientation(void);
