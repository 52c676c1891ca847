// Game metadata: the 28 locked cvars and their defaults, the loader's rules
// (case-insensitive keys, the last of a repeated key, warnings, required
// fields, the derived package id, reset to defaults), orientation settling,
// and the stop on store publishing keys, run in a child process. What was
// logged is read back from the log's queue.

#include "base/log.h"
#include "base/metadata.h"
#include "support/engine_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <physfs.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Checks the game metadata cvars end to end: registration, loading a text file into them, settling
// the orientation, and the forced exit on store keys. The fixture gives each test a fresh log,
// PhysFS and cvar registry, with a temporary directory mounted as the PhysFS root. Most tests
// write a file there through load(), which returns the loader's result and hands back what was
// logged, then compare cvars by name or through their global storage. Expected log text is matched
// exactly, so an extra warning fails a test as surely as a missing one. The last test forks,
// because the loader ends the process it runs in.
class MetadataTest : public ::testing::Test {
protected:
    // The log comes up first and the cvars last, the reverse of TearDown. A failed ASSERT here
    // makes gtest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_EQ(log_init(), 1);
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        // The null mount point puts the directory at the PhysFS root, so
        // "metadata/game_metadata.txt" resolves inside it. Files written after the mount are still
        // found, which load() relies on.
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 1), 0);
        ASSERT_EQ(register_metadata_cvars(), 1);
        // Drops whatever setup logged, so that a test comparing the log with exact text sees only
        // its own lines.
        log_free_entries(log_take_entries());
    }
    void TearDown() override
    {
        // Registering again keeps values that were already loaded (see
        // ReRegisteringKeepsTheLoadedValues), so the registry has to be emptied here or one test's
        // values would reach the next.
        cvar_quit();
        log_quit_quietly();
        PHYSFS_deinit();
    }
    // Writes `text` as the game's metadata file and loads it; `err` gets
    // what was logged.
    int load(const std::string &text, std::string *err = nullptr)
    {
        // A second load() in the same test replaces the file, so the loader sees only the latest
        // text.
        write_file(dir / "metadata/game_metadata.txt", text);
        int result = 0;
        // log_of returns the captured log, so the loader's own result comes out through the
        // captured variable.
        std::string out = log_of([&] { result = load_metadata("metadata/game_metadata.txt"); });
        if (err) {
            *err = out;
        }
        return result;
    }
    // Destroyed with the fixture, after TearDown has shut PhysFS down, so the mount does not
    // outlast this object.
    TempDir dir;
};

bool contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

const char *const REQUIRED_ONLY = "devid=dev\n"
                                  "devtitle=Dev Studio\n"
                                  "gameid=game\n"
                                  "gametitle=The Game\n"
                                  "version=1.2\n";

// One expected cvar. The value is kept as text in the form value_text() returns, so a single loop
// can compare strings, ints and bools.
struct Def {
    const char *name;
    int type;
    const char *value;
};

// Registration order and defaults (int and bool as their number).
const std::vector<Def> DEFAULTS = {
    {"game_metadata.devid", CVAR_TYPE_STRING, "fenwhistle"},
    {"game_metadata.devtitle", CVAR_TYPE_STRING, "Unknown Developer"},
    {"game_metadata.gameid", CVAR_TYPE_STRING, "hello-SDL"},
    {"game_metadata.gametitle", CVAR_TYPE_STRING,
     "Update metadata/game_metadata.txt in your mygame directory to change this title."},
    {"game_metadata.version", CVAR_TYPE_STRING, "1.0"},
    {"game_metadata.icon", CVAR_TYPE_STRING, "metadata/icon.png"},
    {"game_metadata.readme", CVAR_TYPE_STRING, ""},
    {"game_metadata.deployment", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.compile_ruby", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.packageid", CVAR_TYPE_STRING, ""},
    {"game_metadata.vrmode", CVAR_TYPE_INT, "0"},
    {"game_metadata.hd", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.allscreen", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.hd_letterbox", CVAR_TYPE_BOOL, "1"},
    {"game_metadata.hd_max_scale", CVAR_TYPE_INT, "0"},
    {"game_metadata.allscreen_max_scale", CVAR_TYPE_INT, "100"},
    {"game_metadata.scale_quality", CVAR_TYPE_INT, "0"},
    {"game_metadata.highdpi", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.orientation", CVAR_TYPE_STRING, "landscape"},
    {"game_metadata.sprites_directory", CVAR_TYPE_STRING, "sprites"},
    {"game_metadata.remote_hotload", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.ignore_directories", CVAR_TYPE_STRING, ""},
    {"game_metadata.ignore_directories_recursively", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.orientation_android", CVAR_TYPE_STRING, ""},
    {"game_metadata.orientation_ios", CVAR_TYPE_STRING, ""},
    {"game_metadata.orientation_both", CVAR_TYPE_BOOL, "0"},
    {"game_metadata.orientation_on_startup", CVAR_TYPE_STRING, "landscape"},
    {"game_metadata.orientation_current", CVAR_TYPE_STRING, "landscape"},
};

// Reads a cvar by name and gives its value as text whatever its type, so a bool that is on reads
// "1". An unknown name gives "<missing>", which matches no row of the tables and shows up as an
// ordinary mismatch.
std::string value_text(const char *name)
{
    cvar_value v;
    if (!cvar_get(name, &v)) {
        return "<missing>";
    }
    if (v.type == CVAR_TYPE_STRING) {
        std::string text = v.text;
        // The caller owns the text cvar_get returns, so it is copied and then released with SDL's
        // allocator.
        SDL_free(v.text);
        return text;
    }
    return std::to_string(v.i);
}

// Uses EXPECT so that one wrong cvar does not hide the others; the name is streamed to tell which
// row failed.
void expect_all_defaults()
{
    for (const Def &d : DEFAULTS) {
        EXPECT_EQ(value_text(d.name), d.value) << d.name;
    }
}

// Called after successful and failed loads alike, since the lock has to hold whatever the loader
// returned.
void expect_all_locked()
{
    for (const Def &d : DEFAULTS) {
        EXPECT_EQ(cvar_islocked(d.name), 1) << d.name;
    }
}

// Keeps its own copies of the strings, so nothing here depends on how long the hook's pointers
// stay valid.
struct HookCall {
    std::string name;
    std::string description;
    int type;
};

} // namespace

// Registration

TEST_F(MetadataTest, RegistersTheTableInOrderLockedWithItsDefaults)
{
    std::vector<HookCall> calls;
    // Installing a hook reports the cvars that already exist, which is how the table registered in
    // SetUp is read back. The lambda captures nothing, so it can convert to a plain function
    // pointer; the vector travels through the user-data pointer instead.
    cvar_install_hook(
        [](void *ud, const char *name, const char *desc, int type) {
            static_cast<std::vector<HookCall> *>(ud)->push_back({name, desc, type});
        },
        &calls);
    // Removes the hook before `calls` goes out of scope, as the hook holds a raw pointer to it.
    cvar_install_hook(nullptr, nullptr);
    // Both sizes are asserted before the loop, because it indexes `calls` by the size of DEFAULTS
    // and would read out of range if they differed.
    ASSERT_EQ(calls.size(), (size_t)METADATA_CVAR_COUNT);
    ASSERT_EQ(DEFAULTS.size(), (size_t)METADATA_CVAR_COUNT);
    // The hook replays newest first, so the table runs backwards.
    for (size_t i = 0; i < DEFAULTS.size(); i++) {
        // With 28 rows, i = 0 reads calls[27], the first cvar registered, and i = 27 reads
        // calls[0], the last.
        const HookCall &call = calls[DEFAULTS.size() - 1 - i];
        EXPECT_EQ(call.name, DEFAULTS[i].name);
        EXPECT_EQ(call.type, DEFAULTS[i].type) << DEFAULTS[i].name;
    }
    expect_all_defaults();
    expect_all_locked();

    // Descriptions reach Ruby as written, spelling included.
    auto description = [&](const std::string &name) {
        for (const HookCall &c : calls) {
            if (c.name == name) {
                return c.description;
            }
        }
        // Built as std::string because both returns must have the same type for the lambda's
        // return type to be deduced.
        return std::string("<missing>");
    };
    EXPECT_EQ(description("game_metadata.devid"), "Developer ID (simple identifier)");
    // Two absent names would also compare equal, as "<missing>"; the next check pins the actual
    // text and rules that out.
    EXPECT_EQ(description("game_metadata.allscreen_max_scale"), description("game_metadata.hd_max_scale"));
    EXPECT_EQ(description("game_metadata.hd_max_scale"), "Provides the maximum scale allowed 16:9 safe area for game.");
    EXPECT_TRUE(contains(description("game_metadata.orientation"), "values seperated by a comma"));
    EXPECT_EQ(description("game_metadata.orientation_on_startup"),
              "The orientation of the game when it start up. If orientation is set to \"landspape,portrait\", then "
              "the value will be \"landscape\".");
    EXPECT_EQ(description("game_metadata.orientation_current"),
              "Used to store the current game orientation. This value can change dynamically if the value of is "
              "orientation=landscape,portrait|landscape,portrait, or if $fwx.toggle_orientation is explicitly "
              "invoked.");
    EXPECT_EQ(description("game_metadata.scale_quality"),
              "Defines the render scale quality for sprites. scale_quality=0 (default) is nearest neighbor, "
              "scalequality=1 is linear, scalequality=2 is antialiased.");
}

// Reads the global variables directly instead of going through the registry, which shows that
// registering and loading both write to the storage the engine code reads.
TEST_F(MetadataTest, GlobalsHoldTheValues)
{
    EXPECT_EQ(cvar_storage_text(&cvar_game_metadata_gameid), "hello-SDL");
    EXPECT_EQ(cvar_game_metadata_hd_letterbox.load(), 1);
    EXPECT_EQ(cvar_game_metadata_allscreen_max_scale.load(), 100);
    ASSERT_EQ(load(REQUIRED_ONLY), 1);
    EXPECT_EQ(cvar_storage_text(&cvar_game_metadata_gametitle), "The Game");
    EXPECT_EQ(cvar_storage_text(&cvar_game_metadata_packageid), "org.dev.game");
}

TEST_F(MetadataTest, SetSwitchCannotChangeMetadata)
{
    // The refusal has two parts, a 0 result and a logged line, and the value must stay as it was.
    std::string err = log_of([] { EXPECT_EQ(cvar_set("game_metadata.hd", "true"), 0); });
    EXPECT_EQ(err, "[Engine] Refusing to set locked cvar 'game_metadata.hd' to 'true'\n");
    EXPECT_EQ(cvar_game_metadata_hd.load(), 0);
}

// Loading

TEST_F(MetadataTest, RequiredFieldsOnlyGiveADerivedPackageId)
{
    std::string err;
    ASSERT_EQ(load(REQUIRED_ONLY, &err), 1);
    EXPECT_EQ(err, "");
    EXPECT_EQ(cvar_text("game_metadata.devid"), "dev");
    EXPECT_EQ(cvar_text("game_metadata.devtitle"), "Dev Studio");
    EXPECT_EQ(cvar_text("game_metadata.gameid"), "game");
    EXPECT_EQ(cvar_text("game_metadata.gametitle"), "The Game");
    EXPECT_EQ(cvar_text("game_metadata.version"), "1.2");
    // Built from the other fields as "org." + devid + "." + gameid, here "dev" and "game".
    EXPECT_EQ(cvar_text("game_metadata.packageid"), "org.dev.game");
    // Everything else keeps its default.
    EXPECT_EQ(cvar_text("game_metadata.icon"), "metadata/icon.png");
    EXPECT_EQ(cvar_int_value("game_metadata.hd_letterbox"), 1);
    expect_all_locked();
}

TEST_F(MetadataTest, EveryKeySetsItsCvar)
{
    // Mounted under its own name so that its files cannot be confused with those in the temporary
    // directory at the root.
    ASSERT_NE(PHYSFS_mount(FWH_TEST_FIXTURES_DIR "/metadata", "fixture", 1), 0);
    int result = 0;
    std::string err = log_of([&] { result = load_metadata("fixture/every_key.txt"); });
    ASSERT_EQ(result, 1);
    EXPECT_EQ(err, "");

    // Most rows differ from the defaults, so a key the loader ignored shows up as a mismatch.
    // `deployment` stays 0 because the loader treats that key as unknown.
    const std::vector<std::pair<const char *, std::string>> expected = {
        {"game_metadata.devid", "studio"},
        {"game_metadata.devtitle", "Studio Ltd"},
        {"game_metadata.gameid", "space-game"},
        {"game_metadata.gametitle", "Space Game"},
        {"game_metadata.version", "2.3.1"},
        {"game_metadata.icon", "metadata/space.png"},
        {"game_metadata.readme", "README.md"},
        {"game_metadata.deployment", "0"},
        {"game_metadata.compile_ruby", "1"},
        {"game_metadata.packageid", "com.studio.space"},
        {"game_metadata.vrmode", "2"},
        {"game_metadata.hd", "1"},
        {"game_metadata.allscreen", "1"},
        {"game_metadata.hd_letterbox", "0"},
        {"game_metadata.hd_max_scale", "300"},
        {"game_metadata.allscreen_max_scale", "200"},
        {"game_metadata.scale_quality", "2"},
        {"game_metadata.highdpi", "1"},
        {"game_metadata.orientation", "portrait,landscape"},
        {"game_metadata.sprites_directory", "art/sprites"},
        {"game_metadata.remote_hotload", "0"},
        {"game_metadata.ignore_directories", "tmp,saves"},
        {"game_metadata.ignore_directories_recursively", "1"},
        {"game_metadata.orientation_android", "portrait"},
        {"game_metadata.orientation_ios", "landscape"},
        // Set by start-up from `orientation`, not by the file.
        {"game_metadata.orientation_both", "0"},
        {"game_metadata.orientation_on_startup", "landscape"},
        {"game_metadata.orientation_current", "landscape"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(value_text(e.first), e.second) << e.first;
    }
    EXPECT_EQ(cvar_game_metadata_hd.load(), 1);
    EXPECT_EQ(cvar_game_metadata_highdpi.load(), 1);
    EXPECT_EQ(cvar_game_metadata_vrmode.load(), 2);
    expect_all_locked();
}

TEST_F(MetadataTest, KeysIgnoreCaseAndTheLastOfARepeatedKeyWins)
{
    // gameid goes from "game" to "second" to "third". The package id comes out as "org.dev.third",
    // so it has to be derived after the whole file is read, not when gameid is first seen.
    ASSERT_EQ(load(std::string(REQUIRED_ONLY) + "GAMEID=second\nGameTitle=Loud Title\ngameid=third\n"), 1);
    EXPECT_EQ(cvar_text("game_metadata.gameid"), "third");
    EXPECT_EQ(cvar_text("game_metadata.gametitle"), "Loud Title");
    EXPECT_EQ(cvar_text("game_metadata.packageid"), "org.dev.third");
}

TEST_F(MetadataTest, PackageIdFromTheFileStays)
{
    // A packageid given in the file takes the place of the derived one, which would have been
    // "org.dev.game".
    ASSERT_EQ(load(std::string(REQUIRED_ONLY) + "packageid=com.example.thing\n"), 1);
    EXPECT_EQ(cvar_text("game_metadata.packageid"), "com.example.thing");
}

TEST_F(MetadataTest, UnknownKeysAndBadLinesAreWarnedAndSkipped)
{
    std::string err;
    // "itchio" and "steam" without a dot are merely unknown keys; with a dot after them they stop
    // the process, as StorePublishingKeysStopTheProcess shows.
    ASSERT_EQ(load(std::string(REQUIRED_ONLY) +
                       "itchio=not a store key\n"  // line 6
                       "steam=nor this\n"          // line 7
                       "deployment=true\n"         // line 8: start-up's, not the file's
                       "no equals\n"               // line 9
                       "=1\n"                      // line 10
                       "# comment=1\n"
                       "hd=true\n",
                   &err),
              1);
    EXPECT_EQ(err, "[Engine] Unknown game metadata key 'itchio', ignoring\n"
                   "[Engine] Unknown game metadata key 'steam', ignoring\n"
                   "[Engine] Unknown game metadata key 'deployment', ignoring\n"
                   "[Engine] Invalid metadata on line 9, ignored\n"
                   "[Engine] Invalid metadata on line 10, ignored\n");
    // A cvar of this name exists, yet the file cannot set it.
    EXPECT_EQ(cvar_int_value("game_metadata.deployment"), 0);
    // This key is the last line, after the bad ones, so a bad line does not end the load.
    EXPECT_EQ(cvar_int_value("game_metadata.hd"), 1);
}

TEST_F(MetadataTest, MissingRequiredFieldsAreReported)
{
    // The first five texts each leave out a different required field; the last two give none at
    // all.
    const std::vector<std::string> cases = {
        "devtitle=D\ngameid=g\ngametitle=G\nversion=1\n",
        "devid=d\ngameid=g\ngametitle=G\nversion=1\n",
        "devid=d\ndevtitle=D\ngametitle=G\nversion=1\n",
        "devid=d\ndevtitle=D\ngameid=g\nversion=1\n",
        "devid=d\ndevtitle=D\ngameid=g\ngametitle=G\n",
        "",
        "# only a comment\n",
    };
    for (const std::string &text : cases) {
        std::string err;
        EXPECT_EQ(load(text, &err), 0) << text;
        // The message is the same whichever field is missing, and it is logged once however many
        // are.
        EXPECT_EQ(err, "[Engine] Metadata file does not have all required fields!\n") << text;
        expect_all_locked();
    }
    // What was given still applies, and the package id is still derived.
    ASSERT_EQ(load("devid=d\ngameid=g\n"), 0);
    EXPECT_EQ(cvar_text("game_metadata.devid"), "d");
    EXPECT_EQ(cvar_text("game_metadata.packageid"), "org.d.g");
}

TEST_F(MetadataTest, MissingFileKeepsTheDefaultsSilently)
{
    // Calls the loader directly, since load() would create the file. An absent file and an
    // incomplete one both return 0; only the incomplete one is logged.
    std::string err = log_of([] { EXPECT_EQ(load_metadata("metadata/game_metadata.txt"), 0); });
    EXPECT_EQ(err, "");
    expect_all_defaults();
    expect_all_locked();
}

TEST_F(MetadataTest, EachLoadStartsFromTheDefaults)
{
    // Sets three values that the second file leaves out, so anything carried over from the first
    // load would show.
    ASSERT_EQ(load(std::string(REQUIRED_ONLY) + "hd=true\nicon=a.png\npackageid=com.x.y\n"), 1);
    ASSERT_EQ(cvar_int_value("game_metadata.hd"), 1);
    ASSERT_EQ(load(REQUIRED_ONLY), 1);
    EXPECT_EQ(cvar_int_value("game_metadata.hd"), 0);
    EXPECT_EQ(cvar_text("game_metadata.icon"), "metadata/icon.png");
    // The earlier "com.x.y" must be cleared before the second load derives an id, or it would
    // count as already given.
    EXPECT_EQ(cvar_text("game_metadata.packageid"), "org.dev.game");
}

TEST_F(MetadataTest, ValuesAreReadByTheirCvarsType)
{
    // Bools accept "TRUE" in any case and "1", while "yes" reads as 0. Ints take the leading
    // digits, so "1abc" gives 1. A string keeps its comma and is not split. hd_letterbox is set to
    // 0 because its default is 1.
    ASSERT_EQ(load(std::string(REQUIRED_ONLY) +
                   "hd=TRUE\nhighdpi=1\nallscreen=yes\nvrmode=3\nscale_quality=1abc\nhd_letterbox=0\n"
                   "orientation=portrait,landscape\n"),
              1);
    EXPECT_EQ(cvar_int_value("game_metadata.hd"), 1);
    EXPECT_EQ(cvar_int_value("game_metadata.highdpi"), 1);
    EXPECT_EQ(cvar_int_value("game_metadata.allscreen"), 0);
    EXPECT_EQ(cvar_int_value("game_metadata.vrmode"), 3);
    EXPECT_EQ(cvar_int_value("game_metadata.scale_quality"), 1);
    EXPECT_EQ(cvar_int_value("game_metadata.hd_letterbox"), 0);
    EXPECT_EQ(cvar_text("game_metadata.orientation"), "portrait,landscape");
}

TEST_F(MetadataTest, AfterLoadingEveryMetadataCvarRefusesChanges)
{
    ASSERT_EQ(load(REQUIRED_ONLY), 1);
    std::string err = log_of([] { EXPECT_EQ(cvar_set("game_metadata.gameid", "other"), 0); });
    EXPECT_EQ(err, "[Engine] Refusing to set locked cvar 'game_metadata.gameid' to 'other'\n");
    EXPECT_EQ(cvar_text("game_metadata.gameid"), "game");
}

// Registering a second time must neither put the defaults back nor drop the lock.
TEST_F(MetadataTest, ReRegisteringKeepsTheLoadedValues)
{
    ASSERT_EQ(load(REQUIRED_ONLY), 1);
    ASSERT_EQ(register_metadata_cvars(), 1);
    EXPECT_EQ(cvar_text("game_metadata.gameid"), "game");
    expect_all_locked();
}

TEST_F(MetadataTest, TheSampleGamesMetadataIsComplete)
{
    // The path climbs from the fixtures directory to the samples, so moving either one breaks this
    // test.
    ASSERT_NE(PHYSFS_mount(FWH_TEST_FIXTURES_DIR "/../../samples/mygame", "sample", 1), 0);
    // The log must be empty too, so an unknown key or a malformed line in the sample fails here
    // even when the required fields are present.
    std::string err = log_of([] { EXPECT_EQ(load_metadata("sample/metadata/game_metadata.txt"), 1); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(cvar_text("game_metadata.gameid"), "mygame");
}

// Orientation

TEST_F(MetadataTest, OrientationSettlesCurrentBothAndStartup)
{
    // One orientation setting and the three values that settling should derive from it.
    struct Case {
        const char *orientation;
        const char *current;
        int both;
        const char *on_startup;
    };
    // For a lowercase pair the first name becomes both the current and the start-up orientation,
    // and `both` is 1: "portrait,landscape" gives "portrait". Matching is case-sensitive, so
    // "Portrait,Landscape" is not seen as a pair and is carried over whole with `both` at 0.
    const std::vector<Case> cases = {
        {"portrait,landscape", "portrait", 1, "portrait"},
        {"landscape,portrait", "landscape", 1, "landscape"},
        {"portrait", "portrait", 0, "portrait"},
        {"landscape", "landscape", 0, "landscape"},
        {"Portrait,Landscape", "Portrait,Landscape", 0, "Portrait,Landscape"},
    };
    for (const Case &c : cases) {
        // Loading resets the values settled in the previous round, so each case starts from the
        // defaults.
        ASSERT_EQ(load(std::string(REQUIRED_ONLY) + "orientation=" + c.orientation + "\n"), 1);
        // Settling is a separate step that must follow the load; the loader alone leaves these
        // three cvars at their defaults, as EveryKeySetsItsCvar shows.
        ASSERT_EQ(metadata_settle_orientation(), 1);
        // Settling reads this setting but leaves it as the file gave it.
        EXPECT_EQ(cvar_text("game_metadata.orientation"), c.orientation);
        EXPECT_EQ(cvar_storage_text(&cvar_game_metadata_orientation_current), c.current) << c.orientation;
        EXPECT_EQ(cvar_game_metadata_orientation_both.load(), c.both) << c.orientation;
        EXPECT_EQ(cvar_storage_text(&cvar_game_metadata_orientation_on_startup), c.on_startup) << c.orientation;
        expect_all_locked();
    }
}

// Store publishing details

TEST_F(MetadataTest, StorePublishingKeysStopTheProcess)
{
    struct Case {
        const char *line3;
        std::string expected;
    };
    // Each store is tried in two spellings, because the prefix is matched without regard to case.
    // What follows the dot differs from row to row and does not change the message.
    const std::vector<Case> cases = {
        {"steam.appid=480",
         "[Engine] Steam publishing details in game_metadata.txt line 3!\n"
         "[Engine] This info must be in steam_metadata.txt or they will be published with your game!\n"
         "[Engine] Quitting now so you know to FIX THIS RIGHT NOW.\n"},
        {"STEAM.Depot=1",
         "[Engine] Steam publishing details in game_metadata.txt line 3!\n"
         "[Engine] This info must be in steam_metadata.txt or they will be published with your game!\n"
         "[Engine] Quitting now so you know to FIX THIS RIGHT NOW.\n"},
        {"itchio.username=someone",
         "[Engine] Itch.io publishing details in game_metadata.txt line 3!\n"
         "[Engine] This info must be in itchio_metadata.txt or they will be published with your game!\n"
         "[Engine] Quitting now so you know to FIX THIS RIGHT NOW.\n"},
        {"ItchIO.url=x",
         "[Engine] Itch.io publishing details in game_metadata.txt line 3!\n"
         "[Engine] This info must be in itchio_metadata.txt or they will be published with your game!\n"
         "[Engine] Quitting now so you know to FIX THIS RIGHT NOW.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line3);
        write_file(dir / "metadata/game_metadata.txt",
                   std::string("devid=dev\ngameid=game\n") + c.line3 + "\nversion=1\n");
        const std::string out_path = dir / "stdout.txt";
        // fork copies unflushed stdio buffers, and the child could then write the parent's pending
        // output into the file that is compared below.
        fflush(stdout);
        fflush(stderr);
        // The child inherits the mounted directory and the registered cvars, so it can load at
        // once, and its exit leaves the test runner alive.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The stop writes out the log before exiting: to standard output
            // and to the log file, both read back below.
            int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Descriptor 1 is redirected so that the child's standard output lands in a file,
            // which O_TRUNC empties for each case. PhysFS needs a write directory before it can
            // create "logs". The text expected below is the log's form with log.level_char off.
            if (fd < 0 || dup2(fd, 1) < 0 || !PHYSFS_setWriteDir(dir.path().c_str()) || !PHYSFS_mkdir("logs") ||
                !cvar_set("log.level_char", "false")) {
                // Exit code 3 marks a failed setup, apart from 1 for the loader's stop and 0 for a
                // loader that returned. _exit skips the exit handlers and stdio flushing inherited
                // from the test runner.
                _exit(3);
            }
            load_metadata("metadata/game_metadata.txt");
            // Reaching here means the loader did not stop.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal has
        // to fail here first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The closing line shows that the log was shut down properly before the exit, so the
        // explanation reaches the user and is not lost in the queue.
        const std::string written = c.expected + "[Engine] Logging shutting down\n";
        EXPECT_EQ(read_file(out_path), written);
        // The same path is used for each case, yet only this round's lines may be in it, so a new
        // run has to start the log file afresh.
        EXPECT_EQ(read_file(dir / "logs/game.log"), written);
    }
}
