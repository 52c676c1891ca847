// Native extension loading, mostly end to end: test libraries built by CMake
// (tests/fixtures/native_ext, one per set of entry points) copied into a
// temporary game's native/linux-amd64/ and loaded by the real executable
// from a folder, from a ZIP game (copied out and removed), with planted
// copies in the write directory and at the copy names, across a reboot;
// pixel uploads from an extension method, packed (in a booted VM) and drawn
// (in a screenshot); and the write-directory writers.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "bridge/native_ext.h"
#include "scene/renderstream.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <zlib.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char *const NATIVE_DIR = "native/linux-amd64";

// The bytes of the test library built for `variant` ("both", "api_only",
// "lookup_only", "neither", "planted").
std::string library(const std::string &variant)
{
    bool ok = false;
    std::string bytes = read_file(std::string(FWH_TEST_NATIVE_EXT_DIR) + "/native_ext_" + variant + ".so", &ok);
    EXPECT_TRUE(ok && !bytes.empty()) << variant;
    return bytes;
}

std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool ends_with(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What the game reported with `puts "native_ext <label>: <inspect>"`, or
// "<missing>".
std::string reported(const std::string &out, const std::string &label)
{
    std::string key = "native_ext " + label + ": ";
    for (const std::string &line : lines_of(out)) {
        size_t at = line.find(key);
        if (at != std::string::npos) {
            return line.substr(at + key.size());
        }
    }
    return "<missing>";
}

// The loader's own lines ("* INFO - ..."), each without what precedes that
// marker.
std::vector<std::string> loader_lines(const std::string &log)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(log)) {
        size_t at = line.find("* INFO - ");
        if (at != std::string::npos && line.find("If you need to find rogue puts") == std::string::npos) {
            found.push_back(line.substr(at));
        }
    }
    return found;
}

// Every file below `root` (relative paths; links listed, not followed).
std::set<std::string> files_below(const std::string &root, const std::string &rel = "")
{
    std::set<std::string> out;
    DIR *dir = opendir((rel.empty() ? root : root + "/" + rel).c_str());
    if (!dir) {
        return out;
    }
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::set<std::string> inner = files_below(root, path);
            out.insert(inner.begin(), inner.end());
            out.insert(path + "/");
        } else {
            out.insert(path);
        }
    }
    closedir(dir);
    return out;
}

// A ZIP archive of stored entries, as PhysicsFS mounts it.
std::string make_zip(const std::vector<std::pair<std::string, std::string>> &files)
{
    auto u16 = [](std::string &s, unsigned v) {
        s.push_back((char)(v & 0xff));
        s.push_back((char)((v >> 8) & 0xff));
    };
    auto u32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            s.push_back((char)((v >> (8 * i)) & 0xff));
        }
    };
    std::string out, central;
    for (const auto &f : files) {
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)f.second.data(), (uInt)f.second.size());
        uint32_t size = (uint32_t)f.second.size();
        uint32_t offset = (uint32_t)out.size();
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, size);
        u32(out, size);
        u16(out, (unsigned)f.first.size());
        u16(out, 0);
        out += f.first;
        out += f.second;
        u32(central, 0x02014b50);
        u16(central, 20);
        u16(central, 20);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, size);
        u32(central, size);
        u16(central, (unsigned)f.first.size());
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += f.first;
    }
    uint32_t central_offset = (uint32_t)out.size();
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, (unsigned)files.size());
    u16(out, (unsigned)files.size());
    u32(out, (uint32_t)central.size());
    u32(out, central_offset);
    u16(out, 0);
    return out;
}

std::string metadata(const std::string &gameid)
{
    return "devid=fixtures\ndevtitle=Fixture Studio\ngameid=" + gameid + "\ngametitle=" + gameid +
           " title\nversion=1\n";
}

// Game code shared by the runs: `report` prints what the test reads back,
// `answers` what the methods of a variant's entry points give.
const char *const GAME_HELPERS = "def report(label, value)\n"
                                 "  puts \"native_ext #{label}: #{value.inspect}\"\n"
                                 "end\n"
                                 "def answers(variant)\n"
                                 "  %w[lookup api].map do |k|\n"
                                 "    m = :\"#{variant}_from_#{k}\"\n"
                                 "    respond_to?(m) ? send(m) : nil\n"
                                 "  end\n"
                                 "end\n"
                                 "def load_and_report(label, name)\n"
                                 "  $native_ext_calls = nil\n"
                                 "  report \"#{label} result\", $fwx.dlopen(name)\n"
                                 "  report \"#{label} calls\", $native_ext_calls\n"
                                 "end\n";

// A game whose second tick runs `body`, then quits.
std::string game_main(const std::string &body)
{
    return std::string(GAME_HELPERS) + "def tick args\n"
                                       "  $n = ($n || 0) + 1\n"
                                       "  return unless $n == 2\n" +
           body + "  $fwx.request_quit\nend\n";
}

// A zipped game: its metadata, app/main.rb and `extra` files.
std::string zipped_game(const std::string &gameid, const std::string &main_rb,
                        const std::vector<std::pair<std::string, std::string>> &extra)
{
    std::vector<std::pair<std::string, std::string>> files = {{"metadata/game_metadata.txt", metadata(gameid)},
                                                              {"app/main.rb", main_rb}};
    files.insert(files.end(), extra.begin(), extra.end());
    return make_zip(files);
}

std::string native(const std::string &name)
{
    return std::string(NATIVE_DIR) + "/" + name + ".so";
}

}  // namespace

// ---------------------------------------------------------------------------
// End to end: loading from a folder.

TEST(NativeExtRun, PathsAndAMissingLibraryLogTheirSteps)
{
    Install install;
    ASSERT_TRUE(install.put("extgame/metadata/game_metadata.txt", metadata("extgame")));
    ASSERT_TRUE(install.put("extgame/app/main.rb", game_main("  report 'folder', $fwx.get_dlopen_path\n"
                                                             "  report 'ext', $fwx.get_dlopen_path('ext')\n"
                                                             "  report 'nope', $fwx.dlopen('nope')\n")));
    GameRun run = install.run({"extgame"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(reported(run.out, "folder"), "\"native/linux-amd64\"") << run.out;
    EXPECT_EQ(reported(run.out, "ext"), "\"native/linux-amd64/ext.so\"");
    EXPECT_EQ(reported(run.out, "nope"), "nil");

    std::vector<std::string> lines = loader_lines(install.read("logs/extgame.log"));
    const std::vector<std::string> expected = {
        "* INFO - dlopenfile native/linux-amd64/nope",
        "* INFO - fname_with_extension native/linux-amd64/nope.so",
        "* INFO - dlopenfile_internal native/linux-amd64/nope.so",
        "* INFO - PHYSFS_getRealDir is (null)",
        "* INFO - dlopenfile dlopenfile was NULL!",
        "* INFO - dlsymfile",
        "* INFO - lib was NULL!",
        "* INFO - dlsymfile",
        "* INFO - lib was NULL!",
    };
    EXPECT_EQ(lines, expected) << install.read("logs/extgame.log");
}

// Every mix of entry points: only those that exist run, the look-up one
// first, and the methods they define answer from Ruby. The libraries lie in
// the game folder and load in place: nothing is written to the write
// directory (the installation).
TEST(NativeExtRun, EntryPointsOfFolderLibrariesRunInOrder)
{
    Install install;
    ASSERT_TRUE(install.put("extgame/metadata/game_metadata.txt", metadata("extgame")));
    struct Case {
        const char *name;
        const char *variant;
        const char *calls;
        const char *answers;
    };
    const std::vector<Case> cases = {
        {"ext", "both", "[\"both lookup FFI\", \"both api\"]", "[\"both via lookup\", \"both via api\"]"},
        {"api_only", "api_only", "[\"api_only api\"]", "[nil, \"api_only via api\"]"},
        {"lookup_only", "lookup_only", "[\"lookup_only lookup FFI\"]", "[\"lookup_only via lookup\", nil]"},
        {"neither", "neither", "nil", "[nil, nil]"},
    };
    std::string body;
    for (const Case &c : cases) {
        ASSERT_TRUE(install.put("extgame/" + native(c.name), library(c.variant)));
        body += std::string("  report '") + c.name + " before', answers('" + c.variant + "')\n" +
                "  load_and_report '" + c.name + "', '" + c.name + "'\n" + "  report '" + c.name +
                " answers', answers('" + c.variant + "')\n";
    }
    ASSERT_TRUE(install.put("extgame/app/main.rb", game_main(body)));
    std::set<std::string> before = files_below(install.dir());
    GameRun run = install.run({"extgame"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const Case &c : cases) {
        EXPECT_EQ(reported(run.out, std::string(c.name) + " before"), "[nil, nil]") << c.name;
        EXPECT_EQ(reported(run.out, std::string(c.name) + " result"), "nil") << c.name;
        EXPECT_EQ(reported(run.out, std::string(c.name) + " calls"), c.calls) << c.name << "\n" << run.out;
        EXPECT_EQ(reported(run.out, std::string(c.name) + " answers"), c.answers) << c.name;
    }
    std::string log = install.read("logs/extgame.log");
    for (const Case &c : cases) {
        std::string path = real_path(install.path("extgame/" + native(c.name)));
        EXPECT_TRUE(contains(log, "* INFO - load_shared_object " + path + "\n")) << path << "\n" << log;
    }
    EXPECT_TRUE(contains(log, "* INFO - PHYSFS_getRealDir is " + real_path(install.path("extgame")) + "\n")) << log;
    // Only the log and the runtime's source backup are new; no copy or copy
    // folder appeared.
    for (const std::string &f : files_below(install.dir())) {
        if (!before.count(f)) {
            EXPECT_TRUE(f.rfind("logs/", 0) == 0 || f.rfind("tmp/", 0) == 0) << f;
        }
    }
    EXPECT_FALSE(path_exists(install.path(NATIVE_EXT_COPY_DIR)));
}

// A reboot makes a new VM: what the library defined is gone until the game
// loads it again, which runs both entry points once more.
TEST(NativeExtRun, AfterARebootTheGameLoadsTheLibraryAgain)
{
    Install install;
    ASSERT_TRUE(install.put("extgame/metadata/game_metadata.txt", metadata("extgame")));
    ASSERT_TRUE(install.put("extgame/" + native("ext"), library("both")));
    ASSERT_TRUE(install.put("extgame/app/main.rb",
                            std::string(GAME_HELPERS) +
                                "def tick args\n"
                                "  $n = ($n || 0) + 1\n"
                                "  return unless $n == 2\n"
                                "  if $fwx.stat_file('rebooted.txt').nil?\n"
                                "    load_and_report 'first', 'ext'\n"
                                "    report 'first answers', answers('both')\n"
                                "    $fwx.write_file('rebooted.txt', '1')\n"
                                "    $fwx.reboot\n"
                                "  else\n"
                                "    report 'rebooted answers', answers('both')\n"
                                "    load_and_report 'again', 'ext'\n"
                                "    report 'again answers', answers('both')\n"
                                "    $fwx.request_quit\n"
                                "  end\n"
                                "end\n"));
    GameRun run = install.run({"extgame"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(reported(run.out, "first calls"), "[\"both lookup FFI\", \"both api\"]") << run.out;
    EXPECT_EQ(reported(run.out, "first answers"), "[\"both via lookup\", \"both via api\"]");
    EXPECT_EQ(reported(run.out, "rebooted answers"), "[nil, nil]") << run.out;
    EXPECT_EQ(reported(run.out, "again calls"), "[\"both lookup FFI\", \"both api\"]");
    EXPECT_EQ(reported(run.out, "again answers"), "[\"both via lookup\", \"both via api\"]");
}

// ---------------------------------------------------------------------------
// End to end: libraries inside a ZIP game are copied out, loaded, removed.

TEST(NativeExtRun, ALibraryInsideAZipIsCopiedOutLoadedAndRemoved)
{
    Install install;
    std::string main_rb = game_main("  load_and_report 'ext', 'ext'\n"
                                    "  report 'ext answers', answers('both')\n"
                                    "  load_and_report 'second', 'second'\n"
                                    "  load_and_report 'bad', 'bad'\n");
    ASSERT_TRUE(install.put("zipgame.zip", zipped_game("zipgame", main_rb,
                                                       {{native("ext"), library("both")},
                                                        {native("second"), library("api_only")},
                                                        {native("bad"), "not a shared object"}})));
    GameRun run = install.run({"zipgame.zip"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(reported(run.out, "ext calls"), "[\"both lookup FFI\", \"both api\"]") << run.out;
    EXPECT_EQ(reported(run.out, "ext answers"), "[\"both via lookup\", \"both via api\"]");
    // Each copy is a library of its own, though the first one's name may be
    // free again within the same second.
    EXPECT_EQ(reported(run.out, "second calls"), "[\"api_only api\"]");
    EXPECT_EQ(reported(run.out, "bad result"), "nil");
    EXPECT_EQ(reported(run.out, "bad calls"), "nil");

    std::vector<std::string> lines = loader_lines(install.read("logs/zipgame.log"));
    std::string copies = real_path(install.dir()) + "/" + NATIVE_EXT_COPY_DIR + "/obj-";
    std::vector<std::string> loads;
    for (const std::string &l : lines) {
        if (l.rfind("* INFO - load_shared_object ", 0) == 0) {
            loads.push_back(l.substr(strlen("* INFO - load_shared_object ")));
        }
    }
    // The first copy is attempt 0; no two share a name.
    ASSERT_EQ(loads.size(), 3u) << install.read("logs/zipgame.log");
    EXPECT_TRUE(ends_with(loads[0], "-0.so")) << loads[0];
    EXPECT_EQ(std::set<std::string>(loads.begin(), loads.end()).size(), 3u);
    for (const std::string &l : loads) {
        EXPECT_EQ(l.rfind(copies, 0), 0u) << l;
    }
    EXPECT_TRUE(contains(install.read("logs/zipgame.log"),
                         "* INFO - PHYSFS_getRealDir is " + real_path(install.path("zipgame.zip"))));
    // The library that does not load ends as not found.
    auto bad = std::find(lines.begin(), lines.end(), "* INFO - dlopenfile native/linux-amd64/bad");
    ASSERT_NE(bad, lines.end());
    EXPECT_NE(std::find(bad, lines.end(), "* INFO - dlopenfile dlopenfile was NULL!"), lines.end());
    EXPECT_FALSE(path_exists(install.path(NATIVE_EXT_COPY_DIR)));
}

// Copy names are predictable, so files and links planted at them are
// skipped: never written through, overwritten or loaded.
TEST(NativeExtRun, PlantedFilesAtTheCopyNamesAreSkipped)
{
    Install install;
    std::string main_rb = game_main("  load_and_report 'ext', 'ext'\n");
    ASSERT_TRUE(install.put("zipgame.zip", zipped_game("zipgame", main_rb, {{native("ext"), library("both")}})));
    ASSERT_TRUE(install.put("victim.txt", "victim"));
    ASSERT_TRUE(install.put(std::string(NATIVE_EXT_COPY_DIR) + "/keep", ""));
    std::string dir = install.path(NATIVE_EXT_COPY_DIR);
    // Every second the run may start in: attempt 0 a link to the victim,
    // attempt 1 a planted library of another kind.
    std::string planted = library("planted");
    long long now = (long long)time(nullptr);
    for (long long t = now - 5; t <= now + 90; t++) {
        std::string stem = dir + "/obj-" + std::to_string(t);
        ASSERT_EQ(symlink(install.path("victim.txt").c_str(), (stem + "-0.so").c_str()), 0);
        ASSERT_TRUE(write_file(stem + "-1.so", planted));
    }
    std::set<std::string> before = files_below(dir);
    GameRun run = install.run({"zipgame.zip"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(reported(run.out, "ext calls"), "[\"both lookup FFI\", \"both api\"]") << run.out;
    EXPECT_EQ(install.read("victim.txt"), "victim");
    std::string log = install.read("logs/zipgame.log");
    EXPECT_TRUE(contains(log, "-2.so\n")) << log;
    EXPECT_FALSE(contains(log, "-0.so\n")) << log;
    EXPECT_FALSE(contains(log, "-1.so\n")) << log;
    // The planted files are as they were, and the copy is gone.
    EXPECT_EQ(files_below(dir), before);
    EXPECT_EQ(read_file(dir + "/obj-" + std::to_string(now) + "-1.so"), planted);
}

// ---------------------------------------------------------------------------
// End to end: the write directory is left out of the look-up.

// In production the write directory (the preference directory) is searched
// first. A library planted there neither shadows the game's library nor
// loads in place of a missing one; a zipped game's library is still found
// behind it.
TEST(NativeExtRun, LibrariesPlantedInTheWriteDirectoryNeverLoad)
{
    const std::string body = "  load_and_report 'ext', 'ext'\n"
                             "  load_and_report 'solo', 'solo'\n"
                             "  report 'planted', answers('planted')\n";
    struct Case {
        const char *label;
        bool zipped;
    };
    for (const Case &c : {Case{"folder", false}, Case{"zip", true}}) {
        Install install;
        std::string pref = install.path("xdg/plantgame title");
        ASSERT_TRUE(write_file(pref + "/" + native("ext"), library("planted")));
        ASSERT_TRUE(write_file(pref + "/" + native("solo"), library("planted")));
        // Also where the loader would take its second look at an archive.
        ASSERT_TRUE(write_file(pref + "/fenwhistle-native-ext-probe-0/" + native("ext"), library("planted")));
        std::string game;
        if (c.zipped) {
            game = "plantgame.zip";
            ASSERT_TRUE(
                install.put(game, zipped_game("plantgame", game_main(body), {{native("ext"), library("both")}})));
        } else {
            game = "plantgame";
            ASSERT_TRUE(install.put("plantgame/metadata/game_metadata.txt", metadata("plantgame")));
            ASSERT_TRUE(install.put("plantgame/app/main.rb", game_main(body)));
            ASSERT_TRUE(install.put("plantgame/" + native("ext"), library("both")));
        }
        GameRun run = install.run({game, "--production"}, 60,
                                  {"XDG_DATA_HOME=" + install.path("xdg"), "HOME=" + install.path("home")});
        ASSERT_EQ(run.exit_code, 0) << c.label << run.out << run.err;
        // In production the game's output goes to the log only.
        std::string log = read_file(pref + "/logs/plantgame.log");
        EXPECT_EQ(reported(log, "ext calls"), "[\"both lookup FFI\", \"both api\"]") << c.label << log;
        EXPECT_EQ(reported(log, "solo calls"), "nil") << c.label;
        EXPECT_EQ(reported(log, "planted"), "[nil, nil]") << c.label;
        std::vector<std::string> lines = loader_lines(log);
        auto solo = std::find(lines.begin(), lines.end(), "* INFO - dlopenfile native/linux-amd64/solo");
        ASSERT_NE(solo, lines.end()) << c.label << log;
        EXPECT_NE(std::find(solo, lines.end(), "* INFO - PHYSFS_getRealDir is (null)"), lines.end()) << log;
        if (c.zipped) {
            EXPECT_TRUE(contains(log, "* INFO - load_shared_object " + real_path(pref) + "/" + NATIVE_EXT_COPY_DIR +
                                          "/obj-"))
                << log;
            EXPECT_FALSE(path_exists(pref + "/" + NATIVE_EXT_COPY_DIR));
        } else {
            EXPECT_TRUE(contains(log, "* INFO - load_shared_object " +
                                          real_path(install.path("plantgame/" + native("ext"))) + "\n"))
                << log;
        }
        // The planted files are left alone.
        EXPECT_EQ(read_file(pref + "/" + native("ext")), library("planted"));
    }
}

// ---------------------------------------------------------------------------
// End to end: pixel uploads from an extension method.

// Uploaded in every tick and drawn as the sprite "t": each texel of the 2 x 3
// block is a 100 x 100 square on screen. From `shutdown` (no tick, no scene)
// the upload is dropped without touching its name or pixels, which lie in a
// page that cannot be read.
TEST(NativeExtRun, UploadedPixelsAreDrawnAndDroppedAtShutdown)
{
    Install install;
    ASSERT_TRUE(install.put("extgame/metadata/game_metadata.txt", metadata("extgame")));
    ASSERT_TRUE(install.put("extgame/" + native("ext"), library("both")));
    ASSERT_TRUE(install.put("extgame/app/main.rb",
                            "def tick args\n"
                            "  $n = ($n || 0) + 1\n"
                            "  $fwx.dlopen('ext') if $n == 1\n"
                            "  native_ext_upload\n"
                            "  args.outputs.sprites << { x: 100, y: 100, w: 200, h: 300, path: 't' }\n"
                            "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'shots/t.png', "
                            "a: 255 } if $n == 10\n"
                            "  $fwx.request_quit if $n >= 20\n"
                            "end\n"
                            "def shutdown args\n"
                            "  puts \"native_ext shutdown: #{native_ext_upload_guarded.inspect}\"\n"
                            "end\n"));
    GameRun run = install.run({"extgame"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(reported(run.out, "shutdown"), "true") << run.out;
    Png png;
    ASSERT_TRUE(decode_png(install.path("extgame/shots/t.png"), &png)) << run.out;
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Row 0 of the block is its top; the sprite's top edge is at 720 - 400.
    const Rgba texels[3][2] = {
        {{255, 0, 0, 255}, {0, 255, 0, 255}},
        {{0, 0, 255, 255}, {255, 255, 0, 255}},
        {{0, 255, 255, 255}, {255, 0, 255, 255}},
    };
    for (unsigned row = 0; row < 3; row++) {
        for (unsigned col = 0; col < 2; col++) {
            // Square centres: exact, whatever the scaling filter.
            EXPECT_EQ(png.at(100 + 100 * col + 50, 320 + 100 * row + 50), texels[row][col]) << row << "," << col;
        }
    }
}

// ---------------------------------------------------------------------------
// In a booted VM: the bytes an extension's upload packs, and the natives'
// arguments.

class NativeExtVm : public DrawStreamTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(write_file(game_ / native("ext"), library("both")));
        DrawStreamTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(vm->eval("$fwx.dlopen('ext'); $native_ext_calls"), "[\"both lookup FFI\", \"both api\"]");
        fresh();
    }
    // The stream after its header, read back as packed.
    struct Upload {
        int32_t opcode;
        int32_t name_length;
        std::string name;
        int32_t w, h;
        std::string pixels;
    };
    std::vector<Upload> uploads()
    {
        std::vector<Upload> out;
        stream->read_offset = RENDERSTREAM_HEADER_BYTES;
        while (stream->read_offset < stream->write_length && !stream->failed) {
            Upload u;
            u.opcode = threadstream_unpack_int(stream);
            uint64_t at = stream->read_offset;
            u.name_length = threadstream_unpack_int(stream);
            stream->read_offset = at;
            uint32_t length = 0;
            const char *name = threadstream_unpack_string(stream, &length);
            u.name = name ? std::string(name, length) : "<absent>";
            u.w = threadstream_unpack_int(stream);
            u.h = threadstream_unpack_int(stream);
            const uint8_t *pixels = threadstream_unpack_buffer(stream, &length);
            u.pixels = pixels ? std::string((const char *)pixels, length) : "<absent>";
            out.push_back(u);
        }
        EXPECT_FALSE(stream->failed);
        return out;
    }
};

// The test library's 2 x 3 block, row after row.
static const unsigned char PIXELS[24] = {
    255, 0,   0,   255, 0,   255, 0,   255, /* row 0 */
    0,   0,   255, 255, 255, 255, 0,   255, /* row 1 */
    0,   255, 255, 255, 255, 0,   255, 255, /* row 2 */
};

TEST_F(NativeExtVm, AnUploadPacksOpcode14TheNameTheSizesAndTheBytes)
{
    const std::string pixels((const char *)PIXELS, sizeof PIXELS);
    EXPECT_EQ(vm->eval("native_ext_upload"), "nil");
    std::vector<Upload> got = uploads();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].opcode, 14);
    EXPECT_EQ(got[0].name_length, 1);
    EXPECT_EQ(got[0].name, "t");
    EXPECT_EQ(got[0].w, 2);
    EXPECT_EQ(got[0].h, 3);
    EXPECT_EQ(got[0].pixels, pixels);
    // The length word of the pixels comes right after the name's 8 bytes
    // and the two sizes.
    int32_t length_word;
    memcpy(&length_word, stream->data + RENDERSTREAM_HEADER_BYTES + 4 + 8 + 8, 4);
    EXPECT_EQ(length_word, 24);

    fresh();
    EXPECT_EQ(vm->eval("native_ext_upload(nil, 2, 3)"), "nil");
    got = uploads();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name_length, -1);
    EXPECT_EQ(got[0].name, "<absent>");
    EXPECT_EQ(got[0].pixels, pixels);
}

// Sizes that describe no block of pixels, or one past what a stream holds,
// pack nothing (65536 x 16384 x 4 is 0 in 32 bits, 32768 x 16384 x 4 is
// INT32_MAX + 1); 1 x 1 still packs its 4 bytes.
TEST_F(NativeExtVm, UploadsOfNoOrTooManyPixelsPackNothing)
{
    const std::vector<std::pair<int, int>> dropped = {{0, 3},  {3, 0},        {0, 0},         {-1, 3},
                                                      {3, -2}, {65536, 16384}, {32768, 16384}, {-65536, -16384}};
    for (const auto &size : dropped) {
        fresh();
        std::string code =
            "native_ext_upload('x', " + std::to_string(size.first) + ", " + std::to_string(size.second) + ")";
        EXPECT_EQ(vm->eval(code), "nil") << code;
        EXPECT_EQ(stream->write_length, RENDERSTREAM_HEADER_BYTES) << code;
        EXPECT_FALSE(stream->failed) << code;
    }
    fresh();
    EXPECT_EQ(vm->eval("native_ext_upload('one', 1, 1)"), "nil");
    std::vector<Upload> got = uploads();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pixels, std::string((const char *)PIXELS, 4));
}

TEST_F(NativeExtVm, OutsideATickNothingIsPackedOrRead)
{
    current_renderstream = nullptr;
    EXPECT_EQ(vm->eval("native_ext_upload; native_ext_upload_guarded"), "true");
    current_renderstream = stream;
    EXPECT_EQ(stream->write_length, RENDERSTREAM_HEADER_BYTES);
}

TEST_F(NativeExtVm, NativesTakeTheirArgumentsAsDeclared)
{
    expect_ruby(*vm, {
                         {"$fwx.get_dlopen_path", "\"native/linux-amd64\""},
                         {"$fwx.get_dlopen_path('ext')", "\"native/linux-amd64/ext.so\""},
                         {"$fwx.get_dlopen_path('a/b')", "\"native/linux-amd64/a/b.so\""},
                         {"$fwx.get_dlopen_path('')", "\"native/linux-amd64/.so\""},
                         {"$fwx.get_dlopen_path(nil)", "\"native/linux-amd64\""},
                         {"FFI::Misc.new.get_dlopen_path('x')", "\"native/linux-amd64/x.so\""},
                         {"$fwx.get_dlopen_path(:ext)", "TypeError: Symbol cannot be converted to String"},
                         {"$fwx.get_dlopen_path(\"a\\0b\")", "ArgumentError: string contains null byte"},
                         {"$fwx.get_dlopen_path('a', 'b')",
                          "ArgumentError: wrong number of arguments (given 2, expected 0..1)"},
                         {"$fwx.dlopen(nil)", "TypeError: nil cannot be converted to String"},
                         {"$fwx.dlopen(\"e\\0xt\")", "ArgumentError: string contains null byte"},
                         {"$fwx.dlopen('../../../etc/passwd')", "nil"},
                         {"$fwx.dlopen('/tmp/ext')", "nil"},
                         {"$fwx.dlopen('ext')", "nil"},
                     });
}

// ---------------------------------------------------------------------------
// The write-directory writers and the loader underneath.

class WriteDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(0), 0);
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir_.path().c_str()), 0);
    }
    void TearDown() override
    {
        PHYSFS_deinit();
        SDL_Quit();
    }
    TempDir dir_;
};

TEST_F(WriteDir, WritefilePhysfsWritesAppendsAndMakesFolders)
{
    struct Case {
        int append;
        const char *path;
        const char *data;
        int result;
        const char *file_after;
        const char *content_after;
    };
    const std::vector<Case> cases = {
        {0, "top.txt", "one", 1, "top.txt", "one"},
        {1, "top.txt", "+two", 1, "top.txt", "one+two"},
        {0, "top.txt", "new", 1, "top.txt", "new"},
        {0, "a/b/c.txt", "deep", 1, "a/b/c.txt", "deep"},
        {1, "a/fresh.txt", "app", 1, "a/fresh.txt", "app"},
        {0, "empty.txt", "", 1, "empty.txt", ""},
        {0, "../escaped.txt", "x", 0, "../escaped.txt", nullptr},
        {0, "a/b", "onto a folder", 0, "a/b/c.txt", "deep"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(writefile_physfs(c.append, c.path, c.data, strlen(c.data)), c.result) << c.path;
        bool ok = false;
        std::string content = read_file(dir_ / c.file_after, &ok);
        if (c.content_after) {
            EXPECT_TRUE(ok) << c.path;
            EXPECT_EQ(content, c.content_after) << c.path;
        } else {
            EXPECT_FALSE(ok) << c.path;
        }
    }
    PHYSFS_setWriteDir(nullptr);
    EXPECT_EQ(writefile_physfs(0, "top.txt", "x", 1), 0);
    EXPECT_EQ(read_file(dir_ / "top.txt"), "new");
}

TEST_F(WriteDir, ExclusiveWritesNeverOpenWhatExists)
{
    TempDir outside;
    ASSERT_TRUE(write_file(outside / "target", "target"));
    ASSERT_EQ(writefile_physfs_exclusive("f/new.so", "bytes", 5), 1);
    EXPECT_EQ(read_file(dir_ / "f/new.so"), "bytes");
    EXPECT_EQ(path_mode(dir_ / "f/new.so"), 0700);
    // An existing file, a link and a dangling link are left as they are.
    EXPECT_EQ(writefile_physfs_exclusive("f/new.so", "other", 5), -1);
    EXPECT_EQ(read_file(dir_ / "f/new.so"), "bytes");
    ASSERT_EQ(symlink((outside / "target").c_str(), (dir_ / "f/link.so").c_str()), 0);
    EXPECT_EQ(writefile_physfs_exclusive("f/link.so", "other", 5), -1);
    ASSERT_EQ(symlink((outside / "made").c_str(), (dir_ / "f/dangling.so").c_str()), 0);
    EXPECT_EQ(writefile_physfs_exclusive("f/dangling.so", "other", 5), -1);
    EXPECT_EQ(read_file(outside / "target"), "target");
    EXPECT_FALSE(path_exists(outside / "made"));
    // A folder that is a link elsewhere is refused.
    ASSERT_EQ(symlink(outside.path().c_str(), (dir_ / "linked").c_str()), 0);
    EXPECT_EQ(writefile_physfs_exclusive("linked/x.so", "other", 5), 0);
    EXPECT_FALSE(path_exists(outside / "x.so"));
    PHYSFS_setWriteDir(nullptr);
    EXPECT_EQ(writefile_physfs_exclusive("f/none.so", "x", 1), 0);
}

TEST_F(WriteDir, LoadSharedObjectLoadsByTheRealPathAndRemovesOnRequest)
{
    ASSERT_TRUE(write_file(dir_ / "lib/one.so", library("neither")));
    ASSERT_TRUE(write_file(dir_ / "lib/junk.so", "junk"));
    struct Case {
        std::string directory, file;
        bool loads;
    };
    const std::vector<Case> cases = {
        {dir_ / "lib", "one.so", true},
        {dir_ / "lib/", "one.so", true},
        {"", dir_ / "lib/one.so", true},
        {dir_.path(), "lib/../lib/one.so", true},
        {dir_ / "lib", "missing.so", false},
        {dir_ / "lib", "junk.so", false},
    };
    for (const Case &c : cases) {
        SDL_ClearError();
        native_ext_library *lib = load_shared_object(c.directory.c_str(), c.file.c_str(), false);
        EXPECT_EQ(lib != nullptr, c.loads) << c.directory << " " << c.file;
        if (lib) {
            auto loaded = (int (*)(void))SDL_LoadFunction(lib->handle, "native_ext_variant_loaded");
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded(), 1);
        } else {
            EXPECT_STRNE(SDL_GetError(), "") << c.file;
        }
    }
    EXPECT_TRUE(path_exists(dir_ / "lib/junk.so"));
    // Removed after the load; the library stays usable.
    ASSERT_TRUE(write_file(dir_ / "lib/copy.so", library("lookup_only")));
    native_ext_library *lib = load_shared_object((dir_ / "lib").c_str(), "copy.so", true);
    ASSERT_NE(lib, nullptr) << SDL_GetError();
    EXPECT_FALSE(path_exists(dir_ / "lib/copy.so"));
    EXPECT_NE(SDL_LoadFunction(lib->handle, "fwh_register_c_extensions"), nullptr);
    EXPECT_EQ(SDL_LoadFunction(lib->handle, "fwh_register_c_extensions_with_api"), nullptr);
}
