// The runtime's developer helpers through a booted VM: environment and
// versions, sprite resets (the unload commands they write to the scene
// stream), measuring, the game directory's paths and URL, exporting the game
// state, timing blocks with the graph drawn after the tick, and fetching a
// single-file library from a small HTTP server on loopback; then a fixture
// game run by the executable: its answers, a sprite replaced on disk and
// reset, and the timing graph on screen.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "bridge/http.h"
#include "render/png_encode.h"
#include "scene/renderstream.h"
#include "scene/threadstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

namespace {

// A w x h PNG of one opaque colour.
std::string png_of(int w, int h, Uint8 r, Uint8 g, Uint8 b)
{
    // Four bytes per pixel in the order red, green, blue, alpha. The cast comes first so that the
    // whole product is computed in size_t and not in int.
    std::vector<Uint8> pixels((size_t)w * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = 255;
    }
    size_t size = 0;
    Uint8 *data = encode_png(pixels.data(), w, h, &size);
    // The copy is made with the explicit size because PNG data contains zero bytes, and before the
    // encoder's buffer is freed. A failed encoding gives an empty string.
    std::string out = data ? std::string((const char *)data, size) : std::string();
    SDL_free(data);
    return out;
}

// A Ruby String literal of `text` (double-quoted, bytes escaped).
std::string ruby_string(const std::string &text)
{
    // Used in both directions: to write Ruby source and to spell the answer expected from eval.
    // The second use works because the paths and URLs compared that way hold none of the
    // characters escaped here.
    std::string out = "\"";
    // The unsigned type matters twice: bytes above 126 compare as large values, and %02x prints
    // them with two digits. A negative char would be widened and print as eight.
    for (unsigned char c : text) {
        // The # is escaped along with the quote and the backslash, since "#{" would start an
        // interpolation inside a double-quoted Ruby String.
        if (c == '"' || c == '\\' || c == '#') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c > 126) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// expect_ruby for expressions built at run time.
void expect_ruby_texts(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    // The cases run in order on one VM, so a later one sees what an earlier one left behind. A
    // failing case is reported with its expression and the rest still run.
    for (const auto &c : cases) {
        EXPECT_EQ(vm.eval(c.first), c.second) << c.first;
    }
}

// ---------------------------------------------------------------------------
// Environment, versions, switches and measuring.

class DeveloperSupport : public VmGameDirTest {};

TEST_F(DeveloperSupport, EnvironmentVersionsAndSwitches)
{
    // Makes the nil answer below independent of the environment the tests were started from.
    unsetenv("FWH_DS_UNSET");
    // The FWH_DS_A cases build on each other: "one" is written, "two" is refused because
    // overwriting is off, "three" replaces it. Reordering them changes the answers.
    expect_ruby(*vm, {
                         {"$fwx.version", "\"6.43\""},
                         {"$fwx.setenv('FWH_DS_A', 'one', true); $fwx.getenv('FWH_DS_A')", "\"one\""},
                         // Without overwrite an existing value stays.
                         {"$fwx.setenv('FWH_DS_A', 'two', false); $fwx.getenv('FWH_DS_A')", "\"one\""},
                         {"$fwx.setenv('FWH_DS_A', 'three', true); $fwx.getenv('FWH_DS_A')", "\"three\""},
                         {"$fwx.getenv('FWH_DS_UNSET')", "nil"},
                         {"$warn_array_primitives = false; $fwx.warn_array_primitives!; $warn_array_primitives",
                          "true"},
                         {"$trace_puts = false; $fwx.add_caller_to_puts!; $trace_puts", "true"},
                         {"$trace_puts = false; $fwx.trace_puts!; $trace_puts", "true"},
                         {"FWX.version", "\"6.43\""},
                     });
    // Reads the variable from C, which shows that the Ruby setter changed the environment of the
    // process and not a table inside the VM.
    EXPECT_STREQ(getenv("FWH_DS_A"), "three");
}

TEST_F(DeveloperSupport, TheCvarGivesTheGameVersion)
{
    // Set after the fixture has made its VM, so the version has to come from the cvar's present
    // value. The assertion stops the test if the cvar was not accepted.
    ASSERT_EQ(cvar_set_forced("game_metadata.version", "2.7.1"), 1);
    EXPECT_EQ(vm->eval("$fwx.game_version"), "\"2.7.1\"");
}

TEST_F(DeveloperSupport, StringRectsHaveTheSizeOfTheStringBoxAtTheOrigin)
{
    // Each rect is compared with calcstringbox called the same way.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"'hello', 2", "'hello', 2"},
        {"'hello'", "'hello'"},
        {"'hello', 0, 'font.ttf', size_enum: 4", "'hello', 0, 'font.ttf', size_enum: 4"},
        {"'hello world', size_px: 40", "'hello world', size_px: 40"},
        {"'', 2", "'', 2"},
    };
    for (const auto &c : calls) {
        // Answers five booleans in one go: the origin at 0, 0, both sizes equal to the measured
        // ones, and a width that is positive unless the measured one is zero, which allows for the
        // empty string.
        std::string code = "r = $fwx.get_string_rect(" + c.first + "); w, h = $fwx.calcstringbox(" + c.second +
                           "); [r.x == 0, r.y == 0, r.w == w, r.h == h, r.w > 0 || w == 0]";
        EXPECT_EQ(vm->eval(code), "[true, true, true, true, true]") << c.first;
    }
    // The rectangle starts at the origin, so its centre is simply half of each size.
    EXPECT_EQ(vm->eval("r = $fwx.get_string_rect('hi', 2); r[:center] == { x: r.w / 2, y: r.h / 2 }"), "true");
}

// The path helpers' text rules, for game and base directory strings as the
// boot may hand them over.
TEST_F(DeveloperSupport, GameDirectoryPathsAndUrls)
{
    struct Case {
        const char *game_dir;
        const char *base_dir;
        const char *relative;
        const char *url;
    };
    // The relative form keeps a trailing slash ("mygame/") where the URL drops it. A relative game
    // directory is joined to the base for the URL, and one outside the base stays absolute in
    // both. " //inst//a b \n" is trimmed and its double slashes merged, giving /inst/a b, hence "a
    // b" and a URL with %20.
    const std::vector<Case> cases = {
        {"/inst/my game", "/inst/", "my game", "file:///inst/my%20game"},
        {"/inst/mygame/", "/inst/", "mygame/", "file:///inst/mygame"},
        {"/inst/mygame", "/inst", "mygame", "file:///inst/mygame"},
        {"my game", "/inst/", "my game", "file:///inst/my%20game"},
        {"./mygame", "/inst/", "mygame", "file:///inst/mygame"},
        {" //inst//a b \n", "/inst/", "a b", "file:///inst/a%20b"},
        {"/elsewhere/game", "/inst/", "/elsewhere/game", "file:///elsewhere/game"},
        {"/inst/", "/inst/", "", "file:///inst"},
    };
    for (const Case &c : cases) {
        // Replaces the two getters on the object that the runtime asks for its directories. The
        // text goes in front of each expression, so every evaluation installs its own pair and
        // nothing is left from the case before.
        std::string stub = "f = $fwx.ffi_file; f.define_singleton_method(:get_game_dir) { " +
                           ruby_string(c.game_dir) + " }; f.define_singleton_method(:get_base_dir) { " +
                           ruby_string(c.base_dir) + " }; ";
        EXPECT_EQ(vm->eval(stub + "$fwx.get_relative_game_dir"), ruby_string(c.relative)) << c.game_dir;
        EXPECT_EQ(vm->eval(stub + "$fwx.get_game_dir_url"), ruby_string(c.url)) << c.game_dir;
    }
    std::string stub = "f = $fwx.ffi_file; f.define_singleton_method(:get_game_dir) { '/g/my game' }; ";
    // The blanks of the directory and of the path passed in are both encoded, while the slashes
    // between the segments are kept.
    EXPECT_EQ(vm->eval(stub + "$fwx.get_game_dir_url('logs/a b.txt')"), "\"file:///g/my%20game/logs/a%20b.txt\"");
    EXPECT_EQ(vm->eval(stub + "f.define_singleton_method(:get_game_dir) { nil }; $fwx.get_game_dir"), "\"\"");
}

// ---------------------------------------------------------------------------
// Opening folders and pages: OPEN_URL commands in the scene stream.

class OpenUrls : public DrawStreamTest {
protected:
    // Collects the URLs from the start of the stream each time and consumes nothing for good, so a
    // later call returns the earlier URLs again, followed by the new ones. The second comparison
    // in the test below counts on that.
    std::vector<std::string> urls()
    {
        std::vector<std::string> out;
        threadstream_rewind(stream);
        // The header comes before the first command and has to be read first. A stream without one
        // counts as holding no URLs.
        if (!renderstream_read_header(stream)) {
            return out;
        }
        renderstream_command c;
        while (renderstream_next_command(stream, &c) == RENDERSTREAM_NEXT_COMMAND) {
            if (c.opcode == RENDERSTREAM_OPEN_URL) {
                // The text comes as a pointer with a length, so the length is passed on instead of
                // trusting a terminator.
                out.emplace_back(c.text.bytes, c.text.length);
            }
        }
        return out;
    }
};

TEST_F(OpenUrls, TheGameFolderAndTheDocsOpenAsFileUrls)
{
    std::string base = vm->eval("$fwx.get_game_dir_url");
    ASSERT_GT(base.size(), 2u);
    // eval answers the inspected String, so the first and last characters are quotes and are cut
    // off. The size check above keeps size() - 2 from wrapping around and makes sure that
    // something is left.
    base = base.substr(1, base.size() - 2);
    EXPECT_EQ(base.rfind("file:///", 0), 0u) << base;
    vm->eval("$fwx.open_game_dir");
    vm->eval("$fwx.open_game_dir('logs')");
    // Before the export there is nothing to open: the docs button says how.
    vm->eval("$fwx.open_docs");
    // Two URLs after three calls: open_docs added none, and its advice is in the log instead.
    EXPECT_EQ(urls(), (std::vector<std::string>{base, base + "/logs"}));
    EXPECT_TRUE(contains(take_log_text(), "Run ~export_docs!~ at the console, then press docs again."));
    // The docs are exported below the base directory, wherever the game is.
    std::string dir = vm->eval("$fwx.get_base_dir");
    dir = dir.substr(1, dir.size() - 2);
    ASSERT_TRUE(write_file(dir + "/docs/static/docs.html", "<html></html>\n"));
    // Adds the directory at the end of the search path, so that the exported page can be found
    // through PhysicsFS. It is unmounted right after the call, which leaves the search path as it
    // was for what follows.
    ASSERT_NE(PHYSFS_mount(dir.c_str(), nullptr, 1), 0);
    vm->eval("$fwx.open_docs");
    PHYSFS_unmount(dir.c_str());
    // Trailing slashes are removed so that the expected URL has exactly one slash before "docs",
    // whether or not the base directory ends in one.
    std::string root = "file://" + dir;
    while (root.back() == '/') {
        root.pop_back();
    }
    EXPECT_EQ(urls(), (std::vector<std::string>{base, base + "/logs", root + "/docs/static/docs.html"}));
}

// ---------------------------------------------------------------------------
// Sprite resets.

class ResetSprites : public DrawStreamTest {
protected:
    // The paths of the unload commands written since the last fresh stream.
    std::vector<std::string> unloaded()
    {
        return command_lines([](const renderstream_command &c, std::vector<std::string> &out) {
            if (c.opcode == RENDERSTREAM_UNLOAD_TEXTURE) {
                out.emplace_back(c.text.bytes, c.text.length);
            }
        });
    }

    // b.png is written before a.png, so a listing in name order cannot come from the order of
    // creation. The two text files must be ignored, and art/ lies outside the default directory.
    // The assertions return from this helper alone; the calling test goes on and fails at its own
    // checks.
    void put_sprites()
    {
        const std::string png = png_of(1, 1, 255, 0, 0);
        for (const char *name : {"sprites/b.png", "sprites/a.png", "sprites/sub/c.png", "art/x.png"}) {
            ASSERT_TRUE(write_file(game_ / name, png));
        }
        ASSERT_TRUE(write_file(game_ / "sprites/z.txt", "not a sprite"));
        ASSERT_TRUE(write_file(game_ / "sprites/sub/readme.md", "nor this"));
    }
};

TEST_F(ResetSprites, PngFilesComeFirstByNameThenSubfoldersOneLevelDeeper)
{
    put_sprites();
    // Sprites are not reset before the first global tick, so the counter is moved past it without
    // running a game.
    vm->eval("Kernel.global_tick_count = 3");
    take_log_messages();
    fresh();
    EXPECT_EQ(vm->eval("$fwx.reset_sprites"), "nil");
    EXPECT_EQ(unloaded(), (std::vector<std::string>{"sprites/a.png", "sprites/b.png", "sprites/sub/c.png"}));
    std::vector<std::string> expected = {
        "* Resetting sprites in directory =sprites=",
        "  - a.png",
        "  - b.png",
        "** Resetting sprites in directory =sprites/sub=",
        "   - c.png",
    };
    // Keeps just the headings and the file entries, in the order they were logged, so unrelated
    // messages cannot upset the comparison.
    std::vector<std::string> got;
    for (const std::string &m : take_log_messages()) {
        if (contains(m, "Resetting") || contains(m, " - ")) {
            got.push_back(m);
        }
    }
    EXPECT_EQ(got, expected);
}

TEST_F(ResetSprites, OptionsChooseTheDirectoryAndTheLogging)
{
    put_sprites();
    vm->eval("Kernel.global_tick_count = 3");
    struct Case {
        const char *call;
        std::vector<std::string> unloaded;
        bool logs;
    };
    // log: false and suppress_logging: true have the same effect: the textures are unloaded and
    // the log stays silent. The last case keeps the answer in r and puts the counter back to 3
    // within the same evaluation, so the -1 cannot leak into later calls.
    const std::vector<Case> cases = {
        {"$fwx.reset_sprites(log: false)", {"sprites/a.png", "sprites/b.png", "sprites/sub/c.png"}, false},
        {"$fwx.reset_sprites(suppress_logging: true)", {"sprites/a.png", "sprites/b.png", "sprites/sub/c.png"},
         false},
        {"$fwx.reset_sprites(directory: 'art')", {"art/x.png"}, true},
        {"$fwx.reset_sprites(directory: 'sprites/sub', indentation: 3)", {"sprites/sub/c.png"}, true},
        {"$fwx.reset_sprites(directory: 'missing')", {}, false},
        // Before the first global tick nothing is done.
        {"Kernel.global_tick_count = -1; r = $fwx.reset_sprites; Kernel.global_tick_count = 3; r", {}, false},
    };
    for (const Case &c : cases) {
        // Log and stream are emptied for each case; otherwise the unloads and headings of the
        // previous call would be counted again.
        take_log_messages();
        fresh();
        EXPECT_EQ(vm->eval(c.call), "nil") << c.call;
        EXPECT_EQ(unloaded(), c.unloaded) << c.call;
        EXPECT_EQ(contains(take_log_text(), "Resetting sprites in directory"), c.logs) << c.call;
    }
    take_log_messages();
    fresh();
    vm->eval("$fwx.reset_sprites(directory: 'sprites/sub', indentation: 3)");
    std::string log = take_log_text();
    // The indentation is the number of stars, and the entries stand one space further in: 3 gives
    // "***" and four spaces before the dash. This matches the default, one star and two spaces.
    EXPECT_TRUE(contains(log, "*** Resetting sprites in directory =sprites/sub=\n    - c.png\n")) << log;
}

TEST_F(ResetSprites, TheMetadataCvarNamesTheDefaultDirectory)
{
    put_sprites();
    // With the cvar naming art, the files below sprites/ must stay loaded, although the call
    // passes no directory.
    ASSERT_EQ(cvar_set_forced("game_metadata.sprites_directory", "art"), 1);
    vm->eval("Kernel.global_tick_count = 3");
    fresh();
    vm->eval("$fwx.reset_sprites");
    EXPECT_EQ(unloaded(), (std::vector<std::string>{"art/x.png"}));
}

TEST_F(ResetSprites, AResetWithoutTheFolderWarnsThatItSkipped)
{
    put_main("def tick args\nend\n");
    // Runs real ticks first, because a reset of sprites before the first global tick would return
    // early and never reach the check for the folder.
    ticks(*vm, 4);
    take_log_messages();
    fresh();
    vm->eval("$fwx.__reset__");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* WARNING: ~FWX.reset_sprites~ skipped during FWX.reset.\n")) << log;
    EXPECT_TRUE(contains(log, "=sprites=")) << log;
    EXPECT_TRUE(unloaded().empty());
    // Outside a reset a missing folder is only skipped.
    vm->eval("$fwx.reset_sprites");
    EXPECT_FALSE(contains(take_log_text(), "skipped")) << log;
    // The warning comes once a run, not at every reset.
    vm->eval("$fwx.__reset__; $fwx.__reset__");
    std::string again = take_log_text();
    EXPECT_FALSE(contains(again, "skipped")) << again;
}

TEST_F(ResetSprites, AResetWithTheFolderUnloadsItsSpritesQuietly)
{
    put_sprites();
    put_main("def tick args\nend\n");
    ticks(*vm, 4);
    take_log_messages();
    fresh();
    vm->eval("$fwx.__reset__");
    // The unloads are checked together with the silent log. Without them, a reset that skipped the
    // sprites would look the same.
    EXPECT_EQ(unloaded(), (std::vector<std::string>{"sprites/a.png", "sprites/b.png", "sprites/sub/c.png"}));
    std::string log = take_log_text();
    EXPECT_FALSE(contains(log, "Resetting sprites")) << log;
    EXPECT_FALSE(contains(log, "skipped")) << log;
}

// ---------------------------------------------------------------------------
// Exporting the game state.

class ExportState : public GameDirTest {};

TEST_F(ExportState, CommentsThenTheStateGoToBothFiles)
{
    put_main("def tick args\n  args.state.score ||= 41\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 5);
    // The default file name holds the tick count. It is read once as text and stays right for the
    // whole table, because no tick runs between the cases.
    std::string tick = vm.eval("Kernel.tick_count");
    struct Case {
        const char *call;
        const char *file;
        const char *begins;
    };
    // A named string, since the table below keeps plain pointers into it. A temporary would be
    // gone before the loop reads them.
    const std::string state_file = "logs/exceptions/game_state_" + tick + ".txt";
    // Comments are trimmed line by line and prefixed with "# ", so "  first \n  second\n" becomes
    // two comment lines and a blank one. Without comments the text starts directly with the state.
    const std::vector<Case> cases = {
        {"$fwx.export_state!('  hello  ')", state_file.c_str(), "# hello\n\nGame State:\n"},
        {"$fwx.export_state!(\"  first \\n  second\\n\")", state_file.c_str(), "# first\n# second\n\nGame State:\n"},
        {"$fwx.export_state!", state_file.c_str(), "Game State:\n"},
        {"$fwx.export!('x', 'logs/exceptions/named.txt')", "logs/exceptions/named.txt", "# x\n\nGame State:\n"},
    };
    for (const Case &c : cases) {
        // The answer is the path relative to the base directory, which is why the files are read
        // back through vm.base_dir().
        EXPECT_EQ(vm.eval(c.call), ruby_string(c.file)) << c.call;
        std::string written = read_file(vm.base_dir() + "/" + c.file);
        std::string current = read_file(vm.base_dir() + "/logs/exceptions/current.txt");
        EXPECT_EQ(written.rfind(c.begins, 0), 0u) << c.call << "\n" << written;
        // Each export also writes current.txt with the same content, so that file holds the latest
        // state whatever name was asked for.
        EXPECT_EQ(current, written) << c.call;
        EXPECT_TRUE(contains(written, "score")) << written;
        EXPECT_TRUE(contains(written, "41")) << written;
    }
}

TEST_F(ExportState, AFailingSerializationLogsWhatFailedAndTheComments)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    // Makes the export fail while the state is being turned into text, before anything is written.
    // The last check relies on that: current.txt must not exist.
    vm.eval("$fwx.args.define_singleton_method(:serialize) { raise 'no serializing today' }");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$fwx.export_state!('my note')", "my note"},
        {"$fwx.export_state!", "(none)"},
    };
    for (const auto &c : cases) {
        take_log_messages();
        EXPECT_EQ(vm.eval(c.first), "nil") << c.first;
        std::string log = take_log_text();
        const std::string expected =
            "* ERROR:\nExporting the game state failed:\n\nExport exception: no serializing today.\n\n"
            "Original comments: " +
            c.second +
            ".\n\nIf the export exception above looks confusing, you should let Fenwhistle know about this "
            "error.\n\n";
        EXPECT_TRUE(contains(log, expected)) << log;
    }
    EXPECT_FALSE(path_exists(vm.base_dir() + "/logs/exceptions/current.txt"));
}

// A name the writer refuses (a `..` segment) or cannot write is a failed
// export: nil and the log, and nothing written outside the folder.
TEST_F(ExportState, ANameThatCannotBeWrittenIsAFailure)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    // An ordinary file stands where the third case needs a folder, so that name fails at writing,
    // while the other two are refused for their `..` segments.
    ASSERT_TRUE(write_file(vm.base_dir() + "/logs/blocker", "a file where a folder would go"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../x.txt", "(none)"},
        {"logs/exceptions/../../outside.txt", "why"},
        {"logs/blocker/inside.txt", "(none)"},
    };
    for (const auto &c : cases) {
        take_log_messages();
        // "(none)" is what the log prints for missing comments. The table uses it as the sign that
        // nil is passed, and a real comment is quoted as a Ruby String.
        const std::string comments = c.second == "(none)" ? "nil" : "'" + c.second + "'";
        EXPECT_EQ(vm.eval("$fwx.export_state!(" + comments + ", '" + c.first + "')"), "nil") << c.first;
        std::string log = take_log_text();
        const std::string expected = "* ERROR:\nExporting the game state failed:\n\nExport exception: " + c.first +
                                     " could not be written.\n\nOriginal comments: " + c.second + ".\n\n";
        EXPECT_TRUE(contains(log, expected)) << log;
    }
    EXPECT_FALSE(path_exists(vm.base_dir() + "/../../x.txt"));
    EXPECT_FALSE(path_exists(vm.base_dir() + "/outside.txt"));
    // The fixed copy was still written each time.
    EXPECT_TRUE(path_exists(vm.base_dir() + "/logs/exceptions/current.txt"));
}

// ---------------------------------------------------------------------------
// Timing blocks.

class CaptureTimings : public TickClockTest {};

// Gives each limit its own category: three entries a tick, one every tenth tick with its own
// colour, and one a tick under a String key whose block value is kept. The capture without a
// category stands on the sixth line of the script, and a test expects the key "app/main.rb:6", so
// lines added above it break that test.
const char *kTimingGame = "$calls = Hash.new(0)\n"
                          "def tick args\n"
                          "  3.times { args.fwx.capture_timings(category: :triple) { 1 } }\n"
                          "  args.fwx.capture_timings(category: :sparse, color: [1, 2, 3]) { 2 } if args.tick_count % 10 == 0\n"
                          "  $answer = args.fwx.capture_timings(category: 'every') { :the_result }\n"
                          "  $default = args.fwx.capture_timings { 4 } if $with_default\n"
                          "end\n";

TEST_F(CaptureTimings, CategoriesKeepAtMost241EntriesAndNoneOlderThan240Ticks)
{
    put_main(kTimingGame);
    RubyVm vm(game_.path().c_str());
    // Enough ticks for the one-a-tick category to outgrow its limit: ages 0 to 240 make 241
    // entries. The category with three a tick reaches 241 much sooner and covers about 80 ticks.
    more_ticks(vm, 302);
    // The last tick a tenth one, so the sparse category's ages are round.
    for (int i = 0; i < 10 && vm.eval("Kernel.tick_count % 10") != "0"; i++) {
        more_ticks(vm, 1);
    }
    EXPECT_EQ(vm.eval("$answer"), ":the_result");
    expect_ruby(vm, {
                        {"$fwx.capture_timings_data.keys", "[:triple, :sparse, \"every\"]"},
                        // Three a tick: the oldest go first, 241 stay.
                        {"$fwx.capture_timings_data[:triple][:entries].length", "241"},
                        {"$fwx.capture_timings_data['every'][:entries].length", "241"},
                        // Every tenth tick: only those of the last 240 ticks stay.
                        {"now = Kernel.tick_count; $fwx.capture_timings_data[:sparse][:entries].map { |e| now - e[:at] }",
                         "[240, 230, 220, 210, 200, 190, 180, 170, 160, 150, 140, 130, 120, 110, 100, 90, 80, 70, 60, "
                         "50, 40, 30, 20, 10, 0]"},
                        {"$fwx.capture_timings_data['every'][:entries].last[:at] == Kernel.tick_count", "true"},
                        {"$fwx.capture_timings_data['every'][:entries].all? { |e| e[:ms_elapsed].is_a?(Float) && "
                         "e[:ms_elapsed] >= 0 && e[:ms_elapsed] < 1 }",
                         "true"},
                        // Colours: the one given, else the palette in turn, each channel 50 more.
                        {"$fwx.capture_timings_data[:sparse][:color]", "[1, 2, 3]"},
                        {"$fwx.capture_timings_data[:triple][:color]", "{:r=>70, :g=>62, :b=>78}"},
                        {"$fwx.capture_timings_data['every'][:color]", "{:r=>98, :g=>102, :b=>159}"},
                    });
    // The default category is where the block was written.
    vm.eval("$with_default = true");
    more_ticks(vm, 1);
    EXPECT_EQ(vm.eval("$default"), "4");
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data.keys.last"), "\"app/main.rb:6\"");
}

TEST_F(CaptureTimings, TheGraphIsA720SquareTargetDrawnToDebugCentred)
{
    put_main(kTimingGame);
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 20);
    // A Ruby prefix that puts the graph's render target in t. The expressions below are built by
    // joining it in front, hence expect_ruby_texts.
    const std::string target =
        "t = $fwx.args.passes.find { |p| p.target == '__timing_prefab__' }; ";
    // The graph is 720 wide on a 1280 screen, so it starts at (1280 - 720) / 2 = 280. All labels
    // share one height and are stacked by anchor_y, which grows by 1 per category. Entry i puts
    // its black square at x = 3i and its coloured one at 3i + 1, as the values 0, 1, 3, 4 show.
    expect_ruby_texts(vm, {
                        {target + "[t.w, t.h]", "[720, 720]"},
                        {target + "t.background_color", "[0, 0, 0, 0]"},
                        // Drawn before the screen, which shows it this tick.
                        {target + "$fwx.args.passes.index(t) < $fwx.args.passes.index($fwx.args.outputs)", "true"},
                        {"$fwx.args.outputs.debug.to_a.select { |s| s.is_a?(Hash) && s[:path] == :__timing_prefab__ }"
                         ".map { |s| s.values_at(:x, :y, :w, :h).map(&:to_f) }",
                         "[[280.0, 0.0, 720.0, 720.0]]"},
                        // Two labels per category, the black copy one pixel right and below.
                        {target + "t.labels.to_a.map { |l| [l[:text], l[:x], l[:y], l[:anchor_y], l[:r]] }",
                         "[[\"triple\", 9, 639, 0.5, 0], [\"triple\", 8, 640, 0.5, 70], [\"sparse\", 9, 639, 1.5, 0], "
                         "[\"sparse\", 8, 640, 1.5, 1], [\"every\", 9, 639, 2.5, 0], [\"every\", 8, 640, 2.5, 98]]"},
                        // Five reference lines across the target; the last at 1 pixel.
                        {target + "t.lines.to_a.map { |l| [l[:x], l[:x2]] }.uniq", "[[0, 720]]"},
                        {target + "t.lines.to_a.length", "5"},
                        {target + "t.lines.to_a.last.values_at(:y, :r, :g, :b)", "[1, 0, 255, 0]"},
                        {target + "t.lines.to_a.first.values_at(:r, :g, :b)", "[255, 0, 0]"},
                        // A black 4 x 4 square and a 2 x 2 in colour per entry, 3 pixels apart.
                        {target + "n = $fwx.capture_timings_data.values.map { |r| r[:entries].length }.sum; "
                                  "t.solids.to_a.length == 2 * n",
                         "true"},
                        {target + "t.solids.to_a[0..3].map { |s| s.values_at(:x, :w, :h, :r) }",
                         "[[0, 4, 4, 0], [1, 2, 2, 70], [3, 4, 4, 0], [4, 2, 2, 70]]"},
                    });
    // Each square stands at the elapsed time times the scale.
    EXPECT_EQ(vm.eval(target + "e = $fwx.capture_timings_data[:triple][:entries][1]; s = t.solids.to_a[2]; "
                               "(s[:y] - e[:ms_elapsed] * $fwx.instance_variable_get(:@current_scale)).abs < 1e-6"),
              "true");
    // The red line marks 16 ms at the scale.
    EXPECT_EQ(vm.eval(target + "(t.lines.to_a.first[:y] - 0.016 * $fwx.instance_variable_get(:@current_scale)).abs < 1e-6"),
              "true");
}

TEST_F(CaptureTimings, TheScaleMovesATenthOfTheWayTowardsSixteenMsAt640Pixels)
{
    // The block spins for at least 20 ms, so the slowest entry always exceeds 16 ms and the wanted
    // scale is at most 640 / 0.02 = 32000, below the upper limit of 40000.
    put_main("def tick args\n"
             "  args.fwx.capture_timings(category: :slow) { t = Time.now; while Time.now - t < 0.02; end }\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 2);
    // After each tick: the scale before it, moved a tenth of the way to the
    // scale at which the slowest entry kept reaches 640 pixels.
    const std::string step = "m = $fwx.capture_timings_data[:slow][:entries].map { |e| e[:ms_elapsed] }.max; "
                             "target = [640.0 / m, 40_000].min; s = $fwx.instance_variable_get(:@current_scale); "
                             "[m >= 0.02, (s - ($before + (target - $before) / 10)).abs < 1e-6, s < $before]";
    // The scale is expected to be still at its starting value here. With a slowest entry of
    // exactly 20 ms the next tick gives 40000 + (32000 - 40000) / 10 = 39200.
    vm.eval("$before = 40_000");
    more_ticks(vm, 1);
    EXPECT_EQ(vm.eval(step), "[true, true, true]");
    for (int i = 0; i < 5; i++) {
        more_ticks(vm, 3);
        vm.eval("$before = $fwx.instance_variable_get(:@current_scale)");
        more_ticks(vm, 1);
        // Leaves out the third answer, whether the scale fell. Close to its target it may move
        // either way, depending on the slowest entry of the moment.
        EXPECT_EQ(vm.eval(step + "[0..1]"), "[true, true]") << i;
    }
    // The scale is never above the largest.
    EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@current_scale) < 40_000"), "true");
}

TEST_F(CaptureTimings, TheCentreOriginMovesTheGraphByHalfItsSize)
{
    put_main("def boot args\n  args.grid.origin_center!\nend\n"
             "def tick args\n  args.fwx.capture_timings(category: :c) { 1 }\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 6);
    const std::string target = "t = $fwx.args.passes.find { |p| p.target == '__timing_prefab__' }; ";
    // With the origin in the centre, positions shift by 720 / 2 = 360: the left edge becomes -360,
    // and the coloured label goes from 8, 640 to -352, 280.
    expect_ruby_texts(vm, {
                        {"$fwx.args.grid.origin_name", ":center"},
                        {"$fwx.args.outputs.debug.to_a.select { |s| s.is_a?(Hash) }.map { |s| s.values_at(:x, :y).map(&:to_f) }",
                         "[[-360.0, -360.0]]"},
                        {target + "t.lines.to_a.map { |l| [l[:x], l[:x2]] }.uniq", "[[-360, 360]]"},
                        {target + "t.labels.to_a.last.values_at(:x, :y)", "[-352, 280]"},
                        {target + "t.solids.to_a.first[:x]", "-360"},
                    });
}

TEST_F(CaptureTimings, TimingsStopWhenNotCapturedAfterAHotReloadAndInProduction)
{
    put_main("def tick args\n  args.fwx.capture_timings(category: :c) { 1 } unless $skip\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 10);
    // One entry per game tick so far.
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data[:c][:entries].length == Kernel.tick_count + 1"), "true");
    EXPECT_EQ(vm.eval("Kernel.tick_count > 3"), "true");
    // A tick after a hot reload starts afresh.
    vm.eval("$fwx.hotload_global_at = Kernel.global_tick_count");
    // The stamp set above makes this tick look like the one following a reload. The old entries go
    // and the tick's own capture is the single one left; two more ticks make three.
    more_ticks(vm, 1);
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data[:c][:entries].length"), "1");
    more_ticks(vm, 2);
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data[:c][:entries].length"), "3");
    // A tick without a capture forgets them, and draws no graph.
    vm.eval("$skip = true");
    more_ticks(vm, 1);
    // The whole table is emptied and not just the entries of one category, so the keys are gone as
    // well.
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data"), "{}");
    EXPECT_EQ(vm.eval("$fwx.args.passes.any? { |p| p.target == '__timing_prefab__' }"), "false");
    // In production the block just runs.
    vm.eval("$skip = false; $fwx.instance_variable_set(:@production, true)");
    more_ticks(vm, 3);
    // The block's value still comes back in production, so a game does not have to treat its timed
    // code differently. The missing block raises there too.
    EXPECT_EQ(vm.eval("$fwx.capture_timings(category: :p) { :ran }"), ":ran");
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data"), "{}");
    EXPECT_EQ(vm.eval("$fwx.args.passes.any? { |p| p.target == '__timing_prefab__' }"), "false");
    EXPECT_EQ(vm.eval("$fwx.capture_timings"), "ArgumentError: capture_timings needs a block.");
}

TEST_F(CaptureTimings, AChangedMainFileStartsTheTimingsAfresh)
{
    put_main("def tick args\n  args.fwx.capture_timings(category: :c) { 1 }\nend\n");
    RubyVm vm(game_.path().c_str());
    more_ticks(vm, 30);
    // Makes sure there is a long history first; otherwise the small count at the end would prove
    // nothing.
    ASSERT_EQ(vm.eval("$fwx.capture_timings_data[:c][:entries].length > 20"), "true");
    // Newer by a few seconds, so the watcher sees the change.
    put_main("def tick args\n  args.fwx.capture_timings(category: :c) { 2 }\nend\n");
    std::string path = game_ / "app/main.rb";
    // Moves both times of the file five seconds ahead. A rewrite shortly after the first could
    // otherwise carry the same timestamp and go unnoticed.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += 5;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    std::string reloaded;
    // Ticks until the reload stamp leaves -1, because the tick in which the watcher looks at the
    // file is not fixed. The limit of 300 ends the wait if no reload comes.
    for (int i = 0; i < 300; i++) {
        more_ticks(vm, 1);
        if (vm.eval("$fwx.hotload_global_at") != "-1") {
            break;
        }
    }
    ASSERT_NE(vm.eval("$fwx.hotload_global_at"), "-1");
    more_ticks(vm, 2);
    // At most three: the tick of the reload and the two that follow.
    EXPECT_EQ(vm.eval("$fwx.capture_timings_data[:c][:entries].length <= 3"), "true")
        << vm.eval("$fwx.capture_timings_data[:c][:entries].length");
}

// ---------------------------------------------------------------------------
// Library downloads against a server of the test's own.

// Answers GET requests from a table of paths (404 for the rest); a path
// starting "/hold/" waits until released. Records every request target.
class LibraryServer {
public:
    LibraryServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the system picks a free one, and getsockname then tells
        // which. Tests running side by side do not collide on a fixed number.
        if (bind(fd_, (sockaddr *)&a, sizeof a) == 0 && listen(fd_, 16) == 0) {
            socklen_t len = sizeof a;
            getsockname(fd_, (sockaddr *)&a, &len);
            port_ = ntohs(a.sin_port);
        }
        // Started at the end of the body, when the port is known and the mutex and condition
        // variable, declared after thread_, have been constructed.
        thread_ = std::thread([this] { loop(); });
    }

    // The order matters. The flag is set under the lock and held requests are woken; the accepting
    // thread is joined next, so that workers_ can no longer grow while it is walked; the listening
    // socket is closed last. The lock is not kept during the joins because the workers need it to
    // finish.
    ~LibraryServer()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
        for (std::thread &t : workers_) {
            t.join();
        }
        close(fd_);
    }

    // Ends in a slash, so callers append "web/" or "raw/" directly. port_ is not changed after
    // construction and needs no lock.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The path is compared with the whole request target, leading slash included. Serving a path
    // again replaces its body, also while the server is running.
    void serve(const std::string &path, const std::string &body)
    {
        std::lock_guard<std::mutex> lock(mu_);
        bodies_[path] = body;
    }

    // Cannot be undone: once released, later requests below /hold/ do not wait either.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }

    std::vector<std::string> targets()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return targets_;
    }

private:
    void loop()
    {
        for (;;) {
            {
                // The lock is dropped before polling, so the workers and the test are not kept
                // waiting while no connection comes in.
                std::lock_guard<std::mutex> lock(mu_);
                if (stopping_) {
                    return;
                }
            }
            pollfd p = {fd_, POLLIN, 0};
            // Waits 20 ms at a time instead of blocking in accept, so that the stop flag is
            // noticed soon and the destructor's join returns.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            // The socket is captured by value and closed after answer returns, so every early
            // return in there closes it too. The worker cannot overtake the growing list at its
            // own lock, because mu_ is held until the thread has been stored.
            workers_.emplace_back([this, c] {
                answer(c);
                close(c);
            });
        }
    }

    void answer(int c)
    {
        // A client that connects and then sends nothing would otherwise block its worker, and with
        // it the destructor's join. After five seconds recv fails and the worker ends.
        timeval tv = {5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string head;
        char buf[4096];
        // Looks through everything received so far, because the blank line that ends the headers
        // may be split between two reads.
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                return;
            }
            head.append(buf, (size_t)n);
        }
        // The target stands between the first two blanks: "GET /raw/any/name.rb HTTP/1.1" gives
        // "/raw/any/name.rb".
        size_t sp1 = head.find(' ');
        size_t sp2 = head.find(' ', sp1 + 1);
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string body;
        bool found;
        {
            std::unique_lock<std::mutex> lock(mu_);
            // Recorded before the wait, so a held request already counts in targets(). The wait
            // gives up mu_ while it sleeps; without that neither release() nor the destructor
            // could set its flag.
            targets_.push_back(target);
            if (target.rfind("/hold/", 0) == 0) {
                cv_.wait(lock, [&] { return stopping_ || released_; });
            }
            auto it = bodies_.find(target);
            found = it != bodies_.end();
            body = found ? it->second : "Not Found";
        }
        // Content-Length is the exact size of the body and the connection is closed afterwards, so
        // the client knows where the answer ends.
        std::string response = std::string("HTTP/1.1 ") + (found ? "200 OK" : "404 Not Found") +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               body;
        // Without MSG_NOSIGNAL a client that has already hung up would cause a SIGPIPE, which by
        // default ends the whole test process.
        send(c, response.data(), response.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Finished threads stay in the list until the destructor joins them, since a std::thread
    // destroyed while still joinable ends the program.
    std::vector<std::thread> workers_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool released_ = false;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> targets_;
};

// Running it would leave two traces, a global and a module. A test looks for both to show that a
// download is written but not executed.
const char *kLibrary = "# A library of one file.\n$library_loaded = true\nmodule Lib\n  def self.answer\n    42\n  end\nend\n";

class Downloads : public GameDirTest {
protected:
    void SetUp() override
    {
        // With a proxy set in the environment, requests to the loopback server could be sent
        // elsewhere. The variables are removed for the whole process and not put back.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            unsetenv(name);
        }
        GameDirTest::SetUp();
        // A fatal assertion in the base class returns from its SetUp and not from this one, so a
        // failure there has to be checked for before going on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(threadstream_init(), 1);
        put_main("def tick args\nend\n");
        vm.reset(new RubyVm(game_.path().c_str()));
        more_ticks(2);
        // Points both hosts at the test's own server, which keeps the downloads on this machine.
        // The closing nil gives the evaluation a fixed answer to compare with.
        ASSERT_EQ(vm->eval("FWX::Runtime::DownloadStbRb.web_host = '" + server.base() + "web/'; " +
                           "FWX::Runtime::DownloadStbRb.raw_host = '" + server.base() + "raw/'; nil"),
                  "nil");
        take_log_messages();
    }

    // Undoes SetUp backwards: HTTP stops first, then the VM goes, then the stream. The server is a
    // member and outlives all of this, because members are destroyed after TearDown.
    void TearDown() override
    {
        http_quit();
        vm.reset();
        threadstream_quit();
        GameDirTest::TearDown();
    }

    void more_ticks(int n)
    {
        // Hands the clock on from call to call at 16 ms a tick, so time never jumps back between
        // two calls.
        GameDirTest::ticks(*vm, n, sdl_);
        sdl_ += 16 * n;
    }

    // Ticks (HTTP messages first) until the Ruby condition holds; the log
    // taken meanwhile is appended to `log`.
    bool tick_until(const std::string &condition, double seconds = 20)
    {
        // Uses the steady clock, which a change of the system time does not affect. When the time
        // is up the answer is false, and the callers print the collected log.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            http_tick();
            more_ticks(1);
            // Gathered every round, because each take empties the log and the message a test looks
            // for may come before the condition holds.
            log += take_log_text();
            if (vm->eval(condition) == "true") {
                return true;
            }
            SDL_Delay(1);
        }
        return false;
    }

    LibraryServer server;
    std::unique_ptr<RubyVm> vm;
    std::string log;
    int sdl_ = 1000;
};

TEST_F(Downloads, AUserRepositoryAndFileAreSavedUnderTheirNamesAndNotLoaded)
{
    server.serve("/raw/user/repo/main/lib.rb", kLibrary);
    // The starting point for the check further down: a finished download opens the console, which
    // was closed before.
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "false");
    std::string entry = vm->eval("e = $fwx.download_stb_rb('user', 'repo', 'lib.rb'); "
                                 "[e[:download_url], e[:save_path], e[:user_name], e[:repo_name], e[:file_name]]");
    EXPECT_EQ(entry, "[\"" + server.base() + "raw/user/repo/main/lib.rb\", \"user/repo/lib.rb\", \"user\", \"repo\", "
                     "\"lib.rb\"]");
    log += take_log_text();
    EXPECT_TRUE(contains(log, "* INFO: invoking download_stb_rb")) << log;
    EXPECT_TRUE(contains(log, server.base() + "raw/user/repo/main/lib.rb")) << log;
    // The table of open requests becomes empty once the answer has been dealt with, so its
    // emptiness marks the end of the download, successful or not.
    ASSERT_TRUE(tick_until("$fwx.instance_variable_get(:@download_stb_rb_requests).empty?")) << log;
    EXPECT_EQ(read_file(game_ / "user/repo/lib.rb"), kLibrary);
    EXPECT_TRUE(contains(log, "\n* INFO: File written to user/repo/lib.rb\n"
                              "Verify the contents of the file and then add the following to the top of main.rb:\n"))
        << log;
    EXPECT_TRUE(contains(log, "require \"user/repo/lib.rb\"")) << log;
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
    // Only written: nothing ran it.
    EXPECT_EQ(vm->eval("[$library_loaded, Object.const_defined?(:Lib), $fwx.required_files.include?('user/repo/lib.rb')]"),
              "[nil, false, false]");
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/raw/user/repo/main/lib.rb"}));
}

TEST_F(Downloads, AWebUrlOfTheHostGivesTheSameDownload)
{
    server.serve("/raw/user/repo/main/lib.rb", kLibrary);
    server.serve("/raw/user/repo/dev/src/deep/other.rb", "# other\n");
    // The web address is rewritten to the raw one by leaving out "blob":
    // web/user/repo/blob/dev/src/deep/other.rb is fetched from
    // raw/user/repo/dev/src/deep/other.rb. The save path keeps user, repository and file name but
    // neither branch nor folders.
    vm->eval("$fwx.download_stb_rb('" + server.base() + "web/user/repo/blob/main/lib.rb')");
    vm->eval("$fwx.download_lib('" + server.base() + "web/user/repo/blob/dev/src/deep/other.rb')");
    ASSERT_TRUE(tick_until("$fwx.instance_variable_get(:@download_stb_rb_requests).empty?")) << log;
    EXPECT_EQ(read_file(game_ / "user/repo/lib.rb"), kLibrary);
    EXPECT_EQ(read_file(game_ / "user/repo/other.rb"), "# other\n");
    EXPECT_TRUE(contains(log, "File written to user/repo/lib.rb")) << log;
    EXPECT_TRUE(contains(log, "File written to user/repo/other.rb")) << log;
}

TEST_F(Downloads, AMissingFileReportsItsCodeAndWritesNothing)
{
    std::string url = server.base() + "raw/user/repo/main/missing.rb";
    vm->eval("$fwx.download_stb_rb('user', 'repo', 'missing.rb')");
    ASSERT_TRUE(tick_until("$fwx.instance_variable_get(:@download_stb_rb_requests).empty?")) << log;
    EXPECT_TRUE(contains(log, "\n* ERROR: Failed to download " + url + ".\nResponse code: 404\n")) << log;
    EXPECT_FALSE(contains(log, "File written")) << log;
    // The server sends a body with its 404 as well, so this shows that the error text was not
    // saved as if it were the library.
    EXPECT_FALSE(path_exists(game_ / "user/repo/missing.rb"));
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
}

TEST_F(Downloads, AnUnreachableHostReportsAFailure)
{
    // Port 1 on loopback is expected to have no listener, so the connection is refused. No HTTP
    // answer exists in that case, which is reported as -1.
    vm->eval("FWX::Runtime::DownloadStbRb.raw_host = 'http://127.0.0.1:1/'");
    vm->eval("$fwx.download_stb_rb('user', 'repo', 'lib.rb')");
    ASSERT_TRUE(tick_until("$fwx.instance_variable_get(:@download_stb_rb_requests).empty?")) << log;
    EXPECT_TRUE(contains(log, "* ERROR: Failed to download http://127.0.0.1:1/user/repo/main/lib.rb.\n"
                              "Response code: -1\n"))
        << log;
    EXPECT_FALSE(path_exists(game_ / "user"));
}

TEST_F(Downloads, TheSameUrlWhileInFlightIsFetchedOnce)
{
    // Below /hold/ the server keeps the answer back until release(), so the first download is
    // certain to be still open when the others are asked for.
    server.serve("/hold/user/repo/main/lib.rb", kLibrary);
    vm->eval("FWX::Runtime::DownloadStbRb.raw_host = '" + server.base() + "hold/'");
    EXPECT_NE(vm->eval("$fwx.download_stb_rb('user', 'repo', 'lib.rb')"), "nil");
    EXPECT_EQ(vm->eval("$fwx.download_stb_rb('user', 'repo', 'lib.rb')"), "nil");
    // The web form leads to the same raw address, so it counts as the same download although its
    // arguments differ.
    EXPECT_EQ(vm->eval("$fwx.download_stb_rb('" + server.base() + "web/user/repo/blob/main/lib.rb')"), "nil");
    // Held at the server for a while: still one entry, one request.
    for (int i = 0; i < 130; i++) {
        http_tick();
        more_ticks(1);
    }
    EXPECT_EQ(vm->eval("$fwx.instance_variable_get(:@download_stb_rb_requests).length"), "1");
    EXPECT_EQ(vm->eval("$fwx.download_stb_rb('user', 'repo', 'lib.rb')"), "nil");
    server.release();
    ASSERT_TRUE(tick_until("$fwx.instance_variable_get(:@download_stb_rb_requests).empty?")) << log;
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/hold/user/repo/main/lib.rb"}));
    EXPECT_EQ(read_file(game_ / "user/repo/lib.rb"), kLibrary);
    EXPECT_EQ(count_of(log, "File written to user/repo/lib.rb"), 1) << log;
}

TEST_F(Downloads, BadUrlsAndNamesPrintTheUsageRaiseAndFetchNothing)
{
    const std::string web = server.base() + "web/";
    const std::string url_error = "ArgumentError: * ERROR: ~download_stb_rb~ only supports URLs of " + web +
                                  ".\nThe URL must point to a single file ending in .rb.\n";
    const std::string name_error = "ArgumentError: * ERROR: ~download_stb_rb~ needs a user name, a repository name "
                                   "and a file name ending in .rb, each non-empty and without /, \\ or ..\n";
    // Several entries fail for one narrow reason: "?x=.rb" ends correctly but belongs to a query,
    // 'x' in front shows that the host must begin the URL, "..rb" contains two dots in a row,
    // ".rb" has no name before its ending and :'f.rb' is no String. Four backslashes here become
    // two in Ruby, which are one in the name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'https://example.org/a.txt'", url_error},
        {"'https://example.org/u/r/blob/main/a.rb'", url_error},
        {"'" + web + "u/r/blob/main/a.txt'", url_error},
        {"'" + web + "u/r/blob/main/'", url_error},
        {"'" + web + "u/../blob/main/a.rb'", url_error},
        {"'" + web + "u/r/blob/main/..'", url_error},
        {"'" + web + "u//blob/main/a.rb'", url_error},
        {"'" + web + "u/r/blob/main/a.rb?x=.rb'", url_error},
        {"'" + web + "a.rb'", url_error},
        {"'" + web + "u\\\\x/r/blob/main/a.rb'", url_error},
        {"'x" + web + "u/r/blob/main/a.rb'", url_error},
        {"42", url_error},
        {"'u/x', 'r', 'f.rb'", name_error},
        {"'..', 'r', 'f.rb'", name_error},
        {"'u', '..', 'f.rb'", name_error},
        {"'u', 'r', '../f.rb'", name_error},
        {"'u', 'r', '..rb'", name_error},
        {"'u', 'r', 'f.txt'", name_error},
        {"'u', 'r', '.rb'", name_error},
        {"'u', 'r', 'a\\\\b.rb'", name_error},
        {"'u', 'r', \"a\\0.rb\"", name_error},
        {"'', 'r', 'f.rb'", name_error},
        {"'u', '', 'f.rb'", name_error},
        {"'u', 'r', :'f.rb'", name_error},
    };
    for (const auto &c : cases) {
        take_log_messages();
        EXPECT_EQ(vm->eval("$fwx.download_stb_rb(" + c.first + ")"), c.second) << c.first;
        std::string printed = take_log_text();
        EXPECT_TRUE(contains(printed, "* INFO: Usage of ~download_stb_rb~")) << c.first;
        EXPECT_FALSE(contains(printed, "invoking download_stb_rb")) << c.first;
    }
    // The raw form keeps its save path inside the game folder.
    for (const char *path : {"'../escape.rb'", "'a/../../b.rb'", "''", "nil", "'a\\\\b.rb'"}) {
        EXPECT_EQ(vm->eval(std::string("$fwx.download_stb_rb_raw('") + server.base() + "raw/x.rb', " + path + ")"),
                  "ArgumentError: * ERROR: ~download_stb_rb_raw~ needs a download URL and a save path inside the "
                  "game folder (no .. segments).\n")
            << path;
    }
    // Any other number of arguments only prints the usage.
    for (const char *args : {"", "'u', 'r'", "nil, 'r', 'f.rb'"}) {
        take_log_messages();
        EXPECT_EQ(vm->eval(std::string("$fwx.download_stb_rb(") + args + ")"), "nil") << args;
        EXPECT_TRUE(contains(take_log_text(), "$fwx.download_stb_rb \"USER\", \"REPO\", \"FILE.rb\"")) << args;
    }
    // Gives a request that was started by mistake the time to reach the server; checking at once
    // could miss it.
    for (int i = 0; i < 70; i++) {
        http_tick();
        more_ticks(1);
    }
    EXPECT_TRUE(server.targets().empty());
    // The variable may never have been set when no download was accepted, so nil is read as an
    // empty table.
    EXPECT_EQ(vm->eval("$fwx.instance_variable_get(:@download_stb_rb_requests) || {}"), "{}");
}

TEST_F(Downloads, TheDefaultHostsFetchOverHttpsOnly)
{
    vm->eval("FWX::Runtime::DownloadStbRb.web_host = nil; FWX::Runtime::DownloadStbRb.raw_host = nil");
    // The scheme and the closing slash are part of the prefix that a URL must begin with. That
    // turns away plain http and also a longer host name that merely starts with github.com. The
    // checks end in refusals or the usage text, so nothing is fetched.
    expect_ruby(*vm, {
                         {"FWX::Runtime::DownloadStbRb.web_host", "\"https://github.com/\""},
                         {"FWX::Runtime::DownloadStbRb.raw_host", "\"https://raw.githubusercontent.com/\""},
                         {"$fwx.download_stb_rb('http://github.com/u/r/blob/main/a.rb')",
                          "ArgumentError: * ERROR: ~download_stb_rb~ only supports URLs of https://github.com/.\n"
                          "The URL must point to a single file ending in .rb.\n"},
                         {"$fwx.download_stb_rb('https://github.com.example.org/u/r/blob/main/a.rb')",
                          "ArgumentError: * ERROR: ~download_stb_rb~ only supports URLs of https://github.com/.\n"
                          "The URL must point to a single file ending in .rb.\n"},
                     });
    // The usage names the hosts in use.
    take_log_messages();
    vm->eval("$fwx.download_stb_rb_print_usage");
    std::string usage = take_log_text();
    EXPECT_TRUE(contains(usage, "$fwx.download_stb_rb \"https://github.com/USER/REPO/blob/main/FILE.rb\"")) << usage;
    EXPECT_TRUE(contains(usage, "$fwx.download_stb_rb_raw \"https://raw.githubusercontent.com/USER/REPO/main/FILE.rb\", "
                                "\"USER/REPO/FILE.rb\""))
        << usage;
}

TEST_F(Downloads, TheRawFormSavesWhereItIsTold)
{
    server.serve("/raw/any/name.rb", "# raw\n");
    // The save path has nothing to do with the address here, and the pairs of the third argument
    // are carried in the request's entry, as :note shows.
    std::string entry = vm->eval("e = $fwx.download_lib_raw('" + server.base() +
                                 "raw/any/name.rb', 'vendor/name.rb', { note: 1 }); [e[:save_path], e[:note]]");
    EXPECT_EQ(entry, "[\"vendor/name.rb\", 1]");
    ASSERT_TRUE(tick_until("$fwx.instance_variable_get(:@download_stb_rb_requests).empty?")) << log;
    EXPECT_EQ(read_file(game_ / "vendor/name.rb"), "# raw\n");
}

// ---------------------------------------------------------------------------
// A running game.

TEST(DeveloperSupportRun, AGameSeesItsHelpersAResetSpriteAndTheTimingGraph)
{
    Install install("dev_support");
    // A game folder with a blank in its name, given as an absolute path.
    const std::string game = install.path("dev support");
    // The blank makes the URL and the relative path differ ("dev%20support" and "dev support"), so
    // the encoding is tested with a real directory.
    ASSERT_EQ(rename(install.path("dev_support").c_str(), game.c_str()), 0);
    const std::string red = png_of(4, 4, 255, 0, 0);
    const std::string blue = png_of(4, 4, 0, 0, 255);
    // Both sprites start with the same red picture, so a difference between them at the end can
    // come only from the reset.
    ASSERT_TRUE(write_file(game + "/sprites/reset.png", red));
    ASSERT_TRUE(write_file(game + "/sprites/kept.png", red));
    ASSERT_TRUE(write_file(game + "/blue.png", blue));
    ASSERT_TRUE(write_file(game + "/sprites/three_by_five.png", png_of(3, 5, 0, 255, 0)));
    GameRun run = install.run({game}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    std::string results = read_file(game + "/results.txt");
    std::string base = install.dir();
    std::string box;
    // Cuts out the measured size that the game wrote after "stringbox=", up to the end of the
    // line. It is compared with the rectangle further down, so no font metrics are fixed in the
    // test.
    for (const std::string &line : {std::string("stringbox=")}) {
        size_t at = results.find(line);
        ASSERT_NE(at, std::string::npos) << results;
        box = results.substr(at + line.size(), results.find('\n', at) - at - line.size());
    }
    EXPECT_TRUE(contains(results, "version=6.43\n")) << results;
    EXPECT_TRUE(contains(results, "game_version=3.1.4\n")) << results;
    EXPECT_TRUE(contains(results, "getenv=set here\n")) << results;
    EXPECT_TRUE(contains(results, "sprite_rect=0,0,3,5\n")) << results;
    EXPECT_TRUE(contains(results, "string_rect=0.0,0.0," + box + "\n")) << results;
    // Measured at size 2, which is taller than size 0.
    EXPECT_TRUE(contains(results, "taller_at_size_2=true\n")) << results;
    EXPECT_TRUE(contains(results, "game_dir_url=file://" + base + "/dev%20support\n")) << results;
    // Equal positions mean that the value starts with three slashes, an empty host followed by an
    // absolute path. The line is known to exist from the check before, so two failed searches
    // cannot pass as equal.
    EXPECT_EQ(results.find("game_dir_url=file:///"), results.find("game_dir_url=")) << results;
    EXPECT_TRUE(contains(results, "relative_game_dir=dev support\n")) << results;

    Png before;
    ASSERT_TRUE(decode_png(game + "/shots/before.png", &before)) << run.out;
    EXPECT_EQ(before.at(50, 670), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(before.at(170, 670), (Rgba{255, 0, 0, 255}));
    Png png;
    ASSERT_TRUE(decode_png(game + "/shots/after.png", &png)) << run.out;
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // Both files are blue on disk now; only the reset one is drawn anew.
    EXPECT_EQ(png.at(50, 670), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(png.at(170, 670), (Rgba{255, 0, 0, 255}));
    // The graph's 1-pixel line crosses the 720 pixels centred on the screen.
    bool line_inside = false;
    // The line is one pixel high at y = 1, counted from the bottom, while image rows count from
    // the top. Scanning the last four rows allows for rounding by a row or two.
    for (unsigned row = 716; row < 720; row++) {
        line_inside = line_inside || png.at(640, row) == (Rgba{0, 255, 0, 255});
    }
    EXPECT_TRUE(line_inside);
    bool line_left = false;
    for (unsigned row = 716; row < 720; row++) {
        // The graph covers the columns from 280 to 1000, so 275 and 1005 lie just outside on both
        // sides and must not show the line.
        line_left = line_left || png.at(275, row) == (Rgba{0, 255, 0, 255}) || png.at(1005, row) == (Rgba{0, 255, 0, 255});
    }
    EXPECT_FALSE(line_left);
}

// A running game purges its own modules and exports its state to a name
// the writer refuses and to one it takes.
TEST(DeveloperSupportRun, PurgedModulesGoAndARefusedExportAnswersNil)
{
    Install install("purge_export");
    GameRun run = install.run({"purge_export"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string results = install.read("purge_export/results.txt");
    // Compared whole, so the game has to write these lines in this order and nothing besides. The
    // refused export answers nil and the accepted one its path.
    EXPECT_EQ(results, "before=[true, true]\n"
                       "after=[false, false]\n"
                       "refused=nil\n"
                       "taken=\"logs/exceptions/taken.txt\"\n"
                       "fresh_enemy_has_hp=false\n")
        << run.out;
    EXPECT_TRUE(contains(run.out, "purging Level::Door")) << run.out;
    EXPECT_TRUE(contains(run.out, "purging Enemy")) << run.out;
    EXPECT_FALSE(contains(run.out, "Failed to purge")) << run.out;
    EXPECT_TRUE(contains(run.out, "Exporting the game state failed:\n\nExport exception: ../../x.txt could not be "
                                  "written.\n\nOriginal comments: why."))
        << run.out;
    // The export lies below the installation's folder and not in the game's own, unlike
    // results.txt. The score in it shows that the state was really written.
    EXPECT_TRUE(contains(install.read("logs/exceptions/taken.txt"), ":score=>7")) << run.out;
    // Nothing outside the installation's folder.
    EXPECT_FALSE(path_exists(install.dir() + "/../../x.txt"));
}

} // namespace
