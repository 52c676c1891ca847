// Loading and reloading the game's Ruby: require and its family over the
// native loader, the reload history and its debounce, the first load of
// app/main.rb, hot reload by modification time with pause and resume on a
// broken file, bytecode files, and the same driven end to end by editing a
// running game's files.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/net_process.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// `text` as a Ruby string literal (also what `inspect` gives for plain text).
std::string ruby_str(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\' || c == '#') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

class Reload : public GameDirTest {
protected:
    void put(const std::string &rel, const std::string &text) { ASSERT_TRUE(write_file(game_ / rel, text)); }
    void edit(const std::string &rel, const std::string &text) { ASSERT_TRUE(write_edit(game_ / rel, text)); }
    // Runs `n` native ticks, 16 ms apart, continuing this test's clock.
    std::string ticks(RubyVm &vm, int n)
    {
        std::string r = GameDirTest::ticks(vm, n, sdl_);
        sdl_ += 16 * n;
        return r;
    }
    int sdl_ = 1000;
};

const char *COUNTER_MAIN = "$loads = ($loads || 0) + 1\n"
                           "def boot args\n"
                           "  args.state = {}\n"
                           "end\n"
                           "def tick args\n"
                           "  args.state[:count] ||= 0\n"
                           "  args.state[:count] += 1\n"
                           "  $version = VERSION_MARK\n"
                           "end\n";

std::string counter_main(int version)
{
    std::string s = COUNTER_MAIN;
    s.replace(s.find("VERSION_MARK"), 12, std::to_string(version));
    return s;
}

TEST_F(Reload, ARequireChainLoadsEachFileOnceInnermostFirst)
{
    put("app/main.rb", "$order = []\nrequire 'app/a'\nrequire 'app/b.rb'\n$order << :main\n"
                       "module ChainGame\nend\ndef tick args\nend\n");
    put("app/a.rb", "require_relative 'b'\n$order << :a\n");
    put("app/b.rb", "$order << :b\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":ready");
    EXPECT_EQ(vm.eval("$order"), "[:b, :a, :main]");
    EXPECT_EQ(vm.eval("$fwx.required_files"), "[\"app/main.rb\", \"app/a.rb\", \"app/b.rb\"]");
    EXPECT_EQ(vm.eval("$fwx.reload_history_pending"), "{}");
    EXPECT_EQ(vm.eval("$fwx.most_recent_reload_history('app/b.rb')[:event]"), ":reload_completed");
    EXPECT_EQ(vm.eval("$fwx.require_stack"), "[]");
    // The modules the game's main file added are known, the engine's are not among them.
    EXPECT_EQ(vm.eval("m = $fwx.instance_variable_get(:@user_modules); [m.include?(ChainGame), m.include?(FWX), "
                      "m.include?(FWX::Runtime)]"),
              "[true, false, false]");
    std::string log = take_log_text();
    for (const char *path : {"app/main.rb", "app/a.rb", "app/b.rb"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(contains(log, std::string("** INFO: =") + path + "= queued to load via ~require~. (-1, -1)"))
            << log;
        EXPECT_TRUE(contains(log, std::string("* INFO: =") + path + "= reloaded. (-1, -1)")) << log;
    }
}

TEST_F(Reload, FilesThatRequireEachOtherOrThemselvesLoadOnce)
{
    put("app/main.rb", "require 'app/self'\nrequire 'app/ping'\ndef tick args\nend\n");
    put("app/self.rb", "require 'app/self'\n$self_loads = ($self_loads || 0) + 1\n");
    put("app/ping.rb", "require 'app/pong'\n$ping_loads = ($ping_loads || 0) + 1\n");
    put("app/pong.rb", "require 'app/ping'\n$pong_loads = ($pong_loads || 0) + 1\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("[$fwx.load_status, $self_loads, $ping_loads, $pong_loads]"), "[:ready, 1, 1, 1]");
    EXPECT_EQ(vm.eval("$fwx.require_stack"), "[]");
}

TEST_F(Reload, RequiringAgainIsDebouncedFor60GlobalTicks)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/lib.rb", "$lib_loads = ($lib_loads || 0) + 1\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    // Twice in one tick: loaded once.
    EXPECT_EQ(vm.eval("require 'app/lib'; require 'app/lib'; $lib_loads"), "1");
    std::string g = vm.eval("$fwx.__global_tick_count__");
    EXPECT_TRUE(contains(take_log_text(), "=app/lib.rb= queued to load via ~require~. (" + g + ", "));
    ticks(vm, 30);
    EXPECT_EQ(vm.eval("require 'app/lib'; $lib_loads"), "1");
    EXPECT_FALSE(contains(take_log_text(), "queued to load"));
    ticks(vm, 31);
    EXPECT_EQ(vm.eval("require 'app/lib'; $lib_loads"), "2");
    EXPECT_TRUE(contains(take_log_text(), "=app/lib.rb= queued to load via ~require~."));
}

TEST_F(Reload, RequireFailuresRaiseLoadErrorsNamingTheFile)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/bad.rb", "def broken(\n  1 +\n");
    put("app/raises.rb", "raise ArgumentError, 'top level broke'\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    struct Case {
        const char *file;
        const char *path;
        const char *message_start;
    };
    const std::vector<Case> cases = {
        {"app/missing", "app/missing.rb", "* ERROR: Exception while requiring app/missing.rb.\napp/missing.rb does not exist.\n"},
        {"app/missing.rbc", "app/missing.rb", "* ERROR: Exception while requiring app/missing.rb.\napp/missing.rb does not exist.\n"},
        {"app/bad.rb", "app/bad.rb", "* ERROR: Exception while requiring app/bad.rb.\n** Failed to load app/bad.rb.\nline "},
        {"app/raises.rb", "app/raises.rb", "* ERROR: Exception while requiring app/raises.rb.\n"
                          "* EXCEPTION: ~Runtime#add_to_require_queue~ failed for =app/raises.rb=.\n"
                          "top level broke\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string code = std::string("begin; require '") + c.file +
                           "'; :no_error; rescue Exception => e; [e.class, e.path, e.message]; end";
        vm.eval("$r = " + code);
        EXPECT_EQ(vm.eval("$r[0]"), "FWX::Runtime::LoadError");
        EXPECT_EQ(vm.eval("$r[1]"), ruby_str(c.path));
        EXPECT_EQ(vm.eval("$r[2].start_with?(" + ruby_str(c.message_start) + ")"), "true") << vm.eval("$r[2]");
    }
    // The syntax error carries the parser's line and column.
    std::string line = vm.eval("begin; require 'app/bad.rb'; rescue Exception => e; e.message.split(\"\\n\")[2]; end");
    int l = 0, col = 0;
    EXPECT_EQ(sscanf(line.c_str(), "\"line %d:%d: ", &l, &col), 2) << line;
    EXPECT_GT(l, 0) << line;
    // The engine keeps running; nothing waits half-loaded.
    EXPECT_EQ(vm.eval("$fwx.require_stack"), "[]");
    EXPECT_EQ(ticks(vm, 2), "nil");
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":ready");
}

TEST_F(Reload, RequireMetadataResolvesTheRbAndRbcForms)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/plain.rb", "");
    put("app/both.rb", "");
    put("app/both.rbc", "");
    put("app/only.rbc", "");
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *file;
        const char *rb;
        const char *rbc;
        const char *exists;  // [file_exist, rb exists, rbc exists]
        const char *output;
    };
    const std::vector<Case> cases = {
        {"app/plain", "app/plain.rb", "app/plain.rbc", "[true, true, false]", "app/plain.rb"},
        {"app/plain.rb", "app/plain.rb", "app/plain.rbc", "[true, true, false]", "app/plain.rb"},
        {"app/both", "app/both.rb", "app/both.rbc", "[true, true, true]", "app/both.rbc"},
        {"app/only.rbc", "app/only.rb", "app/only.rbc", "[true, false, true]", "app/only.rbc"},
        {"app/only", "app/only.rb", "app/only.rbc", "[true, false, true]", "app/only.rbc"},
        {"app/none", "app/none.rb", "app/none.rbc", "[false, false, false]", "app/none.rb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string m = "$fwx.get_require_metadata('" + std::string(c.file) + "')";
        EXPECT_EQ(vm.eval(m + "[:input_file]"), ruby_str(c.file));
        EXPECT_EQ(vm.eval(m + "[:file_path_with_rb_extension]"), ruby_str(c.rb));
        EXPECT_EQ(vm.eval(m + "[:file_path_with_rbc_extension]"), ruby_str(c.rbc));
        EXPECT_EQ(vm.eval("h = " + m + "; [h[:file_exist], h[:file_with_rb_extension_exist], "
                                       "h[:file_with_rbc_extension_exist]]"),
                  c.exists);
        EXPECT_EQ(vm.eval(m + "[:output_file]"), ruby_str(c.output));
    }
}

TEST_F(Reload, AChangedFileIsReloadedAtTheNextComparisonAndAnUnchangedOneIsNot)
{
    put("app/main.rb", "require 'app/other.rb'\n" + counter_main(1));
    put("app/other.rb", "$other_loads = ($other_loads || 0) + 1\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 100);
    EXPECT_EQ(vm.eval("[$version, $loads, $other_loads]"), "[1, 1, 1]");
    take_log_text();
    // A required file changes: it alone is reloaded, within one comparison
    // interval (about a second, 60 ticks).
    edit("app/other.rb", "$other_loads = ($other_loads || 0) + 1\n$other_edited = true\n");
    int seen_after = -1;
    for (int i = 1; i <= 61 && seen_after < 0; i++) {
        ticks(vm, 1);
        if (vm.eval("$other_edited") == "true") {
            seen_after = i;
        }
    }
    ASSERT_GT(seen_after, 0);
    ticks(vm, 130);
    EXPECT_EQ(vm.eval("[$loads, $other_loads]"), "[1, 2]");
    EXPECT_EQ(vm.eval("$fwx.reloaded_files.include?('app/other.rb')"), "true");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "** INFO: =app/other.rb= queued to load via ~require~. (")) << log;
    EXPECT_TRUE(contains(log, "* INFO: =app/other.rb= reloaded. (")) << log;
    EXPECT_TRUE(contains(log, "Reloaded app/other.rb. (")) << log;
    EXPECT_FALSE(contains(log, "=app/main.rb=")) << log;

    // The main file changes: the new tick runs and the state is kept.
    std::string before = vm.eval("$fwx.args.state[:count]");
    edit("app/main.rb", "require 'app/other.rb'\n" + counter_main(2));
    ticks(vm, 61);
    ticks(vm, 5);
    EXPECT_EQ(vm.eval("[$version, $loads]"), "[2, 2]");
    EXPECT_GT(std::stoi(vm.eval("$fwx.args.state[:count]")), std::stoi(before) + 60);
    log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO: =app/main.rb= reloaded. (")) << log;
    // Nothing changed since: nothing more is loaded.
    ticks(vm, 200);
    EXPECT_EQ(vm.eval("$loads"), "2");
    EXPECT_FALSE(contains(take_log_text(), "queued to load"));
}

TEST_F(Reload, TwoSavesBetweenComparisonsLoadOnceWithTheLaterText)
{
    put("app/main.rb", counter_main(1));
    RubyVm vm(game_.path().c_str());
    ticks(vm, 100);
    edit("app/main.rb", counter_main(2));
    ticks(vm, 5);
    edit("app/main.rb", counter_main(3));
    ticks(vm, 130);
    EXPECT_EQ(vm.eval("[$version, $loads]"), "[3, 2]");
}

// At 30 frames a second the files are compared every 30 ticks, so a save
// right after a load is seen inside the 60-tick debounce: it loads the tick
// the debounce ends, with the text the file then holds, and "Reloaded" is
// logged for that load only.
TEST_F(Reload, ASaveSeenInsideTheDebounceLoadsWhenItEnds)
{
    put("app/main.rb", "require 'app/other.rb'\ndef tick args\nend\n");
    put("app/other.rb", "$other = 1\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 70);
    vm.eval("def $fwx.current_framerate; 30; end");
    edit("app/other.rb", "$other = 2\n");
    int loaded_at = -1;
    for (int i = 0; i < 40 && loaded_at < 0; i++) {
        ticks(vm, 1);
        if (vm.eval("$other") == "2") {
            loaded_at = std::stoi(vm.eval("$fwx.most_recent_reload_history('app/other.rb')[:global_at]"));
        }
    }
    ASSERT_GT(loaded_at, 0);
    take_log_text();
    edit("app/other.rb", "$other = 3\n");
    int deferred_at = -1;
    for (int i = 0; i < 100 && vm.eval("$other") != "4"; i++) {
        ticks(vm, 1);
        std::string log = take_log_text();
        EXPECT_FALSE(contains(log, "Reloaded app/other.rb") && vm.eval("$other") == "2") << log;
        if (contains(log, "app/other.rb changed within 60 ticks of its last load; it loads at global tick " +
                              std::to_string(loaded_at + 60) + ".")) {
            deferred_at = std::stoi(vm.eval("Kernel.global_tick_count"));
            // Saved again before the deferred load: that text is what loads.
            edit("app/other.rb", "$other = 4\n");
        }
        if (vm.eval("$other") == "4") {
            EXPECT_EQ(std::stoi(vm.eval("$fwx.most_recent_reload_history('app/other.rb')[:global_at]")),
                      loaded_at + 60);
            EXPECT_TRUE(contains(log, "Reloaded app/other.rb. (" + std::to_string(loaded_at + 60) + ")")) << log;
            EXPECT_TRUE(contains(log, "* INFO: =app/other.rb= reloaded. (" + std::to_string(loaded_at + 60) + ", "))
                << log;
        }
    }
    EXPECT_GT(deferred_at, loaded_at);
    EXPECT_LT(deferred_at, loaded_at + 60);
    EXPECT_EQ(vm.eval("$other"), "4");
    EXPECT_EQ(vm.eval("$fwx.reloaded_files.include?('app/other.rb')"), "true");
    // Loaded once: nothing more comes of the two saves.
    ticks(vm, 90);
    EXPECT_FALSE(contains(take_log_text(), "Reloaded app/other.rb"));
}

TEST_F(Reload, ASyntaxErrorPausesWithTheParserMessageAndTheFixResumesTenTimesOver)
{
    put("app/main.rb", counter_main(1));
    RubyVm vm(game_.path().c_str());
    ticks(vm, 100);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::remove((game_ / "errors/last.txt").c_str());
        edit("app/main.rb", counter_main(100 + round) + "def broken(\n  [1, 2\n");
        ticks(vm, 61);
        EXPECT_EQ(vm.eval("$fwx.paused?"), "true");
        std::string last = read_file(game_ / "errors/last.txt");
        EXPECT_TRUE(contains(last, "** Failed to load/reload app/main.rb.\nline ")) << last;
        int l = 0, col = 0;
        size_t at = last.find("\nline ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(sscanf(last.c_str() + at, "\nline %d:%d: ", &l, &col), 2) << last;
        // Paused: the counter stands still and the broken text never ran.
        std::string held = vm.eval("$fwx.args.state[:count]");
        ticks(vm, 10);
        EXPECT_EQ(vm.eval("$fwx.args.state[:count]"), held);
        EXPECT_EQ(vm.eval("$version"), round == 0 ? "1" : std::to_string(round - 1 + 200));
        // The fix loads, unpauses and the counter goes on from where it was.
        edit("app/main.rb", counter_main(200 + round));
        ticks(vm, 61);
        EXPECT_EQ(vm.eval("$fwx.paused?"), "false");
        ticks(vm, 5);
        EXPECT_EQ(vm.eval("$version"), std::to_string(200 + round));
        EXPECT_GT(std::stoi(vm.eval("$fwx.args.state[:count]")), std::stoi(held));
    }
    EXPECT_EQ(vm.eval("$loads"), "11");
}

// A saved file that requires one not there yet: once that file appears
// (saved, or written by remote hot load), the file that asked for it loads
// again without being saved, and its require finds the file.
TEST_F(Reload, AFileThatARequireMissedLoadsItsRequirerAgainWhenItAppears)
{
    put("app/main.rb", counter_main(1));
    RubyVm vm(game_.path().c_str());
    ticks(vm, 100);
    edit("app/main.rb", "require 'lib/extra.rb'\n" + counter_main(2) + "$extra_seen = Lib::EXTRA\n");
    ticks(vm, 61);
    ASSERT_EQ(vm.eval("$fwx.paused?"), "true");
    EXPECT_TRUE(contains(read_file(game_ / "errors/last.txt"), "lib/extra.rb does not exist.")) << read_file(game_ / "errors/last.txt");
    // Nothing changes while the file is still missing.
    ticks(vm, 130);
    EXPECT_EQ(vm.eval("[$fwx.paused?, $version, $extra_seen]"), "[true, 1, nil]");
    take_log_text();
    put("lib/extra.rb", "module Lib\n  EXTRA = 'extra1'\nend\n");
    ticks(vm, 70);
    EXPECT_EQ(vm.eval("[$fwx.paused?, $extra_seen, $fwx.required_files.include?('lib/extra.rb')]"),
              "[false, \"extra1\", true]");
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("$version"), "2");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO: =app/main.rb= loads again: a file it requires now exists.")) << log;
    EXPECT_EQ(count_of(log, "loads again"), 1) << log;
    // Once found, it is an ordinary watched file.
    ticks(vm, 130);
    EXPECT_FALSE(contains(take_log_text(), "loads again"));
}

// A test file that fails to load pauses the game; deleting it lets the
// game go on, as a fixed file would.
TEST_F(Reload, DeletingAFileWhoseLoadFailedResumesTheGame)
{
    put("app/main.rb", "require 'app/helper'\n" + counter_main(1));
    put("app/helper.rb", "$helper = 1\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 100);
    edit("app/helper.rb", "def broken(\n");
    ticks(vm, 61);
    ASSERT_EQ(vm.eval("$fwx.paused?"), "true");
    std::string held = vm.eval("$fwx.args.state[:count]");
    ASSERT_EQ(std::remove((game_ / "app/helper.rb").c_str()), 0);
    ticks(vm, 61);
    EXPECT_EQ(vm.eval("$fwx.paused?"), "false");
    ticks(vm, 5);
    EXPECT_GT(std::stoi(vm.eval("$fwx.args.state[:count]")), std::stoi(held));
    EXPECT_TRUE(contains(take_log_text(), "* INFO: =app/helper.rb=, which failed to load, is gone; the game goes on."));
}

TEST_F(Reload, AMainFileThatRaisedAtStartUpStartsOverOnceFixed)
{
    put("app/main.rb", "raise 'not yet'\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 5);
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":main_rb_load_error_shown");
    EXPECT_TRUE(contains(read_file(game_ / "errors/last.txt"), "not yet"));
    // Fixed before the failed load's debounce window has passed.
    edit("app/main.rb", counter_main(1));
    ticks(vm, 70);
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":ready");
    EXPECT_EQ(vm.eval("$fwx.paused?"), "false");
    EXPECT_EQ(vm.eval("$version"), "1");
    EXPECT_GT(std::stoi(vm.eval("$fwx.args.state[:count]")), 0);
}

TEST_F(Reload, ASyntaxErrorAtStartUpIsShownOnceAndTheFixRestartsFromTickMinusOne)
{
    put("app/main.rb", "def tick args\n  if\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 5);
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":main_rb_load_error_shown");
    std::string last = read_file(game_ / "errors/last.txt");
    int l = 0, col = 0;
    size_t at = last.find("line ");
    ASSERT_NE(at, std::string::npos) << last;
    EXPECT_EQ(sscanf(last.c_str() + at, "line %d:%d: ", &l, &col), 2) << last;
    EXPECT_EQ(l, 3) << last;
    std::remove((game_ / "errors/last.txt").c_str());
    ticks(vm, 20);
    EXPECT_FALSE(path_exists(game_ / "errors/last.txt"));
    put("app/main.rb", "$seen = []\ndef tick args\n  $seen << [Kernel.tick_count, Kernel.global_tick_count] if $seen.length < 2\nend\n");
    ASSERT_TRUE(set_mtime(game_ / "app/main.rb", time(nullptr) + 500));
    ticks(vm, 70);
    EXPECT_EQ(vm.eval("$fwx.load_status"), ":ready");
    EXPECT_EQ(vm.eval("$seen"), "[[0, 0], [1, 1]]");
}

// The global count restarts at -1 when the fixed main file boots, long
// after it had counted on through the error: every later save is loaded at
// the next comparison, also by a game that its first tick paused.
TEST_F(Reload, SavesAfterAFixedStartUpErrorAreEachLoadedAtTheNextComparison)
{
    put("app/main.rb", "def tick args\n  if\nend\n");
    RubyVm vm(game_.path().c_str());
    // Compared every 60 ticks whatever the machine's load.
    vm.eval("def $fwx.current_framerate; 60; end");
    ticks(vm, 400);
    ASSERT_EQ(vm.eval("$fwx.load_status"), ":main_rb_load_error_shown");
    ASSERT_GT(std::stoi(vm.eval("Kernel.global_tick_count")), 300);
    // Fixed into a game whose first tick raises: it boots and pauses.
    edit("app/main.rb", "def tick args\n  raise 'first tick broke'\nend\n");
    for (int i = 0; i < 70 && vm.eval("[$fwx.load_status, $fwx.paused?]") != "[:ready, true]"; i++) {
        ticks(vm, 1);
    }
    ASSERT_EQ(vm.eval("[$fwx.load_status, $fwx.paused?, Kernel.global_tick_count]"), "[:ready, true, 0]");
    take_log_text();
    // Saved again at once: the next comparison, a full interval after the
    // boot, loads it.
    for (int version = 1; version <= 6; version++) {
        SCOPED_TRACE("version " + std::to_string(version));
        edit("app/main.rb", counter_main(version));
        ticks(vm, 61);
        ticks(vm, 2);
        EXPECT_EQ(vm.eval("[$version, $fwx.paused?]"), "[" + std::to_string(version) + ", false]");
        std::string log = take_log_text();
        EXPECT_EQ(count_of(log, "** INFO: =app/main.rb= queued to load via ~require~."), 1) << log;
        EXPECT_EQ(count_of(log, "* INFO: =app/main.rb= reloaded."), 1) << log;
    }
    EXPECT_EQ(vm.eval("$loads"), "6");
}

// A path loads at most once per global tick; after the count restarts, a
// tick number that the old count had already used loads it again.
TEST_F(Reload, TheOncePerTickGuardStartsOverWithTheGlobalCount)
{
    put("app/main.rb", "def tick args\n  if\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 200);
    edit("app/main.rb", "$main_loads = ($main_loads || 0) + 1\ndef tick args\nend\n");
    // The fix loads at the global tick the error had reached.
    int fixed_at = -1;
    for (int i = 0; i < 70 && vm.eval("$fwx.load_status") != ":ready"; i++) {
        fixed_at = std::stoi(vm.eval("Kernel.global_tick_count"));
        ticks(vm, 1);
    }
    ASSERT_EQ(vm.eval("[$fwx.load_status, $main_loads]"), "[:ready, 1]");
    ASSERT_GT(fixed_at, 100);
    // The new count reaches that tick again.
    ticks(vm, fixed_at - std::stoi(vm.eval("Kernel.global_tick_count")));
    ASSERT_EQ(vm.eval("Kernel.global_tick_count"), std::to_string(fixed_at));
    EXPECT_EQ(vm.eval("require 'app/main'; $main_loads"), "2");
}

// So does the once-per-tick guard of a reset.
TEST_F(Reload, AResetGuardNotedBeforeTheCountRestartedDoesNotHoldLaterResets)
{
    put("app/main.rb", "def tick args\n  if\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 200);
    // Paused by the error, so a reset from the console runs.
    int reset_at = std::stoi(vm.eval("Kernel.global_tick_count"));
    ASSERT_EQ(vm.eval("$fwx.paused?"), "true");
    // The reset unpauses, and only a paused game watches its files before
    // its first tick: pause again, as the error had.
    vm.eval("$fwx.reset; $fwx.pause!");
    edit("app/main.rb", "$resets = 0\ndef reset args\n  $resets += 1\nend\ndef tick args\nend\n");
    for (int i = 0; i < 70 && vm.eval("$fwx.load_status") != ":ready"; i++) {
        ticks(vm, 1);
    }
    ASSERT_EQ(vm.eval("$fwx.load_status"), ":ready");
    ticks(vm, reset_at - std::stoi(vm.eval("Kernel.global_tick_count")));
    ASSERT_EQ(vm.eval("Kernel.global_tick_count"), std::to_string(reset_at));
    EXPECT_EQ(vm.eval("$fwx.reset; [$resets, Kernel.tick_count]"), "[1, -1]");
}

TEST_F(Reload, BytecodeFilesLoadAsBytecodeInAnyLetterCase)
{
    put("src/main.rb", "$from = :bytecode\nrequire 'app/lib.RBC'\ndef tick args\n  $ticked = true\nend\n");
    put("src/lib.rb", "$lib = :loaded\n");
    mkdir((game_ / "app").c_str(), 0755);
    // With debug information: its section is read too.
    ASSERT_TRUE(compile_with_mrbc(FWH_TEST_MRBC, {"-g"}, game_ / "src/main.rb", game_ / "app/main.rbc"));
    ASSERT_TRUE(compile_with_mrbc(FWH_TEST_MRBC, {"-g"}, game_ / "src/lib.rb", game_ / "app/lib.RBC"));
    RubyVm vm(game_.path().c_str());
    ticks(vm, 4);
    EXPECT_EQ(vm.eval("[$fwx.load_status, $from, $lib, $ticked]"), "[:ready, :bytecode, :loaded, true]");
    EXPECT_EQ(vm.eval("$fwx.required_files"), "[\"app/main.rbc\", \"app/lib.RBC\"]");
}

TEST_F(Reload, BadBytecodeRaisesAndTheEngineGoesOn)
{
    put("app/main.rb", "def tick args\nend\n");
    mkdir((game_ / "app").c_str(), 0755);
    put("src/good.rb", "$good = (1..40).map { |i| \"text #{i}\" }.length\n");
    ASSERT_TRUE(compile_with_mrbc(FWH_TEST_MRBC, {"-g"}, game_ / "src/good.rb", game_ / "good.rbc"));
    std::string good = read_file(game_ / "good.rbc");
    ASSERT_GT(good.size(), 40u);
    struct Case {
        const char *name;
        std::string bytes;
    };
    std::string wrong_major = good;
    wrong_major[4] = '9';
    const std::vector<Case> cases = {
        {"app/junk.rbc", "this is not bytecode at all\n"},
        {"app/empty_header.rbc", "RITE"},
        {"app/truncated.rbc", good.substr(0, good.size() / 2)},
        {"app/wrong_version.rbc", wrong_major},
    };
    for (const Case &c : cases) {
        put(c.name, c.bytes);
    }
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string r = vm.eval(std::string("begin; require '") + c.name +
                                "'; :loaded; rescue Exception => e; [e.class, e.message.include?('not a valid "
                                "bytecode file')]; end");
        EXPECT_EQ(r, "[FWX::Runtime::LoadError, true]");
    }
    EXPECT_EQ(vm.eval("require 'good.rbc'; $good"), "40");
    EXPECT_EQ(ticks(vm, 2), "nil");
}

TEST_F(Reload, TheNativeSkipsMissingFilesAndLeavesTheRestWaitingAfterARaise)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/one.rb", "$ran << :one\n");
    put("app/two.rb", "$ran << :two\nraise 'two broke'\n");
    put("app/three.rb", "$ran << :three\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    vm.eval("$ran = []; $completes = 0; class << $fwx; alias __rc__ reload_complete; "
            "def reload_complete; $completes += 1; __rc__; end; end");
    vm.eval("$fwx.instance_variable_get(:@reload_list).concat(['app/gone.rb', 'app/one.rb', 'app/two.rb', "
            "'app/three.rb'])");
    EXPECT_EQ(vm.eval("begin; $fwx.reload_requested_ruby_files_synchronously; :no_error; "
                      "rescue => e; e.message; end"),
              "\"two broke\"");
    EXPECT_EQ(vm.eval("[$ran, $completes, $fwx.instance_variable_get(:@reload_list)]"),
              "[[:one, :two], 0, [\"app/three.rb\"]]");
    // The next run loads what waited and completes the list.
    EXPECT_EQ(vm.eval("$fwx.reload_requested_ruby_files_synchronously"), "nil");
    EXPECT_EQ(vm.eval("[$ran, $completes, $fwx.instance_variable_get(:@reload_list)]"),
              "[[:one, :two, :three], 1, []]");
    // An empty list completes nothing.
    EXPECT_EQ(vm.eval("$fwx.reload_requested_ruby_files_synchronously; $completes"), "1");
}

TEST_F(Reload, TheLoaderReportsSyntaxErrorsAsLineAndColumnLines)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/late.rb", "x = 1\ny = (2 +\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    vm.eval("$fwx.instance_variable_get(:@reload_list) << 'app/late.rb'");
    std::string r = vm.eval("begin; $fwx.reload_requested_ruby_files_synchronously; :no_error; "
                            "rescue Exception => e; [e.class, e.message]; end");
    EXPECT_EQ(r.rfind("[RuntimeError, \"line ", 0), 0u) << r;
    EXPECT_TRUE(contains(r, "\\n\"]")) << r;
    // The loader's lines are those of MRB#parse.
    EXPECT_EQ(vm.eval("$fwx.ffi_mrb.parse(\"1 +\")").rfind("\"line 1:", 0), 0u);
    EXPECT_EQ(vm.eval("$fwx.ffi_mrb.parse(\"def a; end\")"), "\"Syntax OK\"");
    EXPECT_EQ(vm.eval("begin; $fwx.instance_variable_get(:@reload_list) << 'app/late.rb'; "
                      "$fwx.reload_requested_ruby_files_synchronously; rescue Exception => e; "
                      "e.message == $fwx.ffi_mrb.parse(\"x = 1\\ny = (2 +\\n\"); end"),
              "true");
}

TEST_F(Reload, TheWatchListFollowsReleaseModeAndTheFrameRateSetsTheComparisonPace)
{
    put("app/main.rb", "require 'app/extra'\ndef tick args\nend\n");
    put("app/extra.rb", "");
    {
        RubyVm vm(game_.path().c_str());
        ticks(vm, 3);
        EXPECT_EQ(vm.eval("$fwx.files_to_reload"),
                  "[\"repl.rb\", \"app/main.rb\", \"app/repl.rb\", \"app/tests.rb\", \"app/test.rb\", "
                  "\"app/stdin.rb\", \"app/main.rb\", \"app/extra.rb\"]");
        // The pace: 60 idiv the frame rate, at least 1, and 1 at rate 0.
        struct Pace {
            int fps;
            const char *step;
        };
        for (const Pace &p : std::vector<Pace>{{60, "1"}, {30, "2"}, {0, "1"}, {120, "1"}, {7, "8"}}) {
            SCOPED_TRACE(p.fps);
            vm.eval("$fwx.instance_variable_set(:@hotload_debounce, 0); "
                    "def $fwx.current_framerate; " + std::to_string(p.fps) + "; end");
            vm.eval("$fwx.hotload_source_files");
            EXPECT_EQ(vm.eval("$fwx.instance_variable_get(:@hotload_debounce)"), p.step);
        }
    }
    put("whistle/top_level.rb", "# the engine's sources lie beside the game\n");
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval("l = $fwx.files_to_reload; [l.length, l[0], l[5], l[54], l[86], l[87], l[88]]"),
              "[94, \"whistle/cvar.rb\", \"whistle/easing.rb\", \"whistle/console.rb\", \"whistle/tweetcart.rb\", "
              "\"whistle/argument_checks.rb\", \"repl.rb\"]");
}

// Engine files are watched under the names the image was built from: every
// file of the image is on the engine's watch list, save the few whose area
// the list does not name, so a renamed or added file cannot drift off it.
TEST_F(Reload, EveryFileOfTheImageIsOnTheEngineWatchList)
{
    const std::vector<std::string> unlisted = {"whistle/fwx.rb", "whistle/audio.rb", "whistle/runtime/file_access.rb",
                                               "whistle/runtime/save_state_load_state.rb",
                                               "whistle/runtime/messages.rb", "whistle/runtime/process_argsv.rb",
                                               "whistle/runtime/source_search.rb", "whistle/text_helpers.rb"};
    std::string manifest = read_file(std::string(FWH_TEST_GAMES_DIR) + "/../../whistle/manifest.txt");
    ASSERT_FALSE(manifest.empty());
    RubyVm vm(game_.path().c_str());
    std::string listed = vm.eval("FWX::Runtime::ENGINE_FILES_TO_RELOAD.join(' ')") ;
    listed = " " + listed.substr(1, listed.size() - 2) + " ";
    size_t start = 0;
    int image_files = 0;
    while (start < manifest.size()) {
        size_t end = manifest.find('\n', start);
        std::string line = manifest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? manifest.size() : end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string name = "whistle/" + line;
        image_files++;
        bool on_list = listed.find(" " + name + " ") != std::string::npos;
        bool exempt = std::find(unlisted.begin(), unlisted.end(), name) != std::end(unlisted);
        EXPECT_TRUE(on_list != exempt) << name << (on_list ? " is listed and exempt" : " is not on the watch list");
    }
    EXPECT_GT(image_files, 30);
}

TEST_F(Reload, DebugRequireLogsEachStepIndentedByDepth)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/outer.rb", "require_relative 'inner'\n");
    put("app/inner.rb", "$inner = true\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    take_log_text();
    vm.eval("$fwx.debug_require!; $fwx.debug_require!; require 'app/outer'");
    EXPECT_EQ(vm.eval("$inner"), "true");
    std::vector<std::string> lines;
    for (const std::string &m : take_log_messages()) {
        if (contains(m, "REQUIRE")) {
            lines.push_back(m);
        }
    }
    const std::vector<std::string> expected = {
        "* REQUIRE DEBUG: ~$fwx.debug_require!~ enabled in =app/main.rb=.",
        " REQUIRE: Started for =app/outer.rb=.",
        "* REQUIRE RELATIVE: Started for =inner=.",
        "* REQUIRE: Started for =app/inner.rb=.",
        "* REQUIRE: Completed for =app/inner.rb=.",
        "* REQUIRE RELATIVE: Completed for =inner=.",
        " REQUIRE: Completed for =app/outer.rb=.",
    };
    EXPECT_EQ(lines, expected);
    // The tick chain switches it off again every tick.
    ticks(vm, 1);
    EXPECT_EQ(vm.eval("$fwx.debug_require"), "false");
}

TEST_F(Reload, TheConsoleShownForAFailedReloadIsHiddenByTheFix)
{
    put("app/main.rb", counter_main(1));
    RubyVm vm(game_.path().c_str());
    ticks(vm, 100);
    vm.eval("$console_calls = []; c = $fwx.console; "
            "def c.show(reason = nil); $console_calls << [:show, reason]; @reason = reason; @visible = true; end; "
            "def c.hide; $console_calls << :hide; @visible = false; end; "
            "def c.visible?; @visible || false; end; "
            "def c.show_reason; @reason; end");
    edit("app/main.rb", counter_main(2) + "end\n");
    ticks(vm, 61);
    EXPECT_EQ(vm.eval("[$fwx.paused?, $console_calls.uniq]"), "[true, [[:show, :exception]]]");
    edit("app/main.rb", counter_main(3));
    ticks(vm, 61);
    EXPECT_EQ(vm.eval("[$fwx.paused?, $console_calls.last, $fwx.console.visible?]"), "[false, :hide, false]");
}

// End to end: a running game whose files the test edits.
TEST(ReloadRun, EditingARunningGameReloadsItPausesOnASyntaxErrorAndResumesWithItsState)
{
    Install install("reload_counter");
    const std::string main_rb = install.path("reload_counter/app/main.rb");
    const std::string status = install.path("reload_counter/status.txt");
    std::atomic<bool> stop{false};
    std::string failure;
    int paused_count = -1;
    std::thread editor([&] {
        auto count_of = [&](const std::string &version) {
            std::string s = read_file(status);
            if (s.rfind(version + " ", 0) != 0) {
                return -1;
            }
            return atoi(s.c_str() + version.size() + 1);
        };
        std::string v1 = read_file(main_rb);
        if (!wait_for_unless(stop, [&] { return count_of("v1") >= 90; }, 20)) {
            failure = "the game never reached 90 ticks";
            return;
        }
        for (int round = 0; round < 3; round++) {
            std::string broken = v1;
            broken.replace(broken.find("\"v1 "), 4, "\"v2 ");
            broken += "def broken(\n";
            write_edit(main_rb, broken);
            std::string errors = install.path("reload_counter/errors/last.txt");
            if (!wait_for_unless(
                    stop, [&] { return contains(read_file(errors), "** Failed to load/reload app/main.rb.\nline "); },
                    20)) {
                failure = "the syntax error was not reported";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            int held = count_of("v1");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (held < 90 || count_of("v1") != held) {
                failure = "the game did not pause on the syntax error";
                return;
            }
            paused_count = held;
            remove(errors.c_str());
            write_edit(main_rb, v1);
            if (!wait_for_unless(stop, [&] { return count_of("v1") > held + 5; }, 20)) {
                failure = "the fixed file did not resume the game";
                return;
            }
            // A change seen within 60 ticks of the last load is not loaded
            // again; edits here come as far apart as a developer's would.
            if (!wait_for_unless(stop, [&] { return count_of("v1") > held + 100; }, 20)) {
                failure = "the game stopped after the fix";
                return;
            }
        }
        std::string v3 = v1;
        v3.replace(v3.find("\"v1 "), 4, "\"v3 ");
        v3.replace(v3.find("# QUIT_AT"), 9, "$fwx.request_quit if args.state[:count] > " + std::to_string(paused_count + 60));
        write_edit(main_rb, v3);
    });
    GameRun run = install.run({"reload_counter"}, 60);
    stop = true;
    editor.join();
    ASSERT_EQ(failure, "");
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string last = read_file(status);
    EXPECT_EQ(last.rfind("v3 ", 0), 0u) << last;
    // The state survived every reload: the counter never restarted.
    EXPECT_GT(atoi(last.c_str() + 3), paused_count + 60) << last;
    EXPECT_TRUE(contains(run.out, "** INFO: =app/main.rb= queued to load via ~require~. (")) << run.out;
    EXPECT_TRUE(contains(run.out, "* INFO: =app/main.rb= reloaded. (")) << run.out;
}

// Saves `text` over `path` in one step (a rename), its modification time
// already set, so the watcher never sees a half-written file or two changes.
bool save_whole(const std::string &path, const std::string &text)
{
    static std::atomic<long> next{0};
    std::string tmp = path + ".saving";
    long stamp = next.fetch_add(10) + time(nullptr) + 100;
    return write_file(tmp, text) && set_mtime(tmp, stamp) && rename(tmp.c_str(), path.c_str()) == 0;
}

// End to end: a game that starts with a syntax error runs once fixed, and
// each later save runs too, although the global count started over at -1
// after having counted far ahead through the error.
TEST(ReloadRun, EverySaveAfterFixingAStartUpSyntaxErrorRuns)
{
    Install install("startup_error");
    const std::string main_rb = install.path("startup_error/app/main.rb");
    const std::string status = install.path("startup_error/status.txt");
    auto version = [](int v, const std::string &extra) {
        return "def tick args\n" + extra + "  $fwx.write_file('status.txt', \"v" + std::to_string(v) +
               " #{Kernel.tick_count}\")\nend\n";
    };
    std::atomic<bool> stop{false};
    std::string failure;
    std::thread editor([&] {
        // The tick count the running version `v` shows, -1 while another runs.
        auto tick_of = [&](const std::string &v) {
            std::string s = read_file(status);
            return s.rfind(v + " ", 0) == 0 ? atoi(s.c_str() + v.size() + 1) : -1;
        };
        auto shows = [&](const std::string &v) { return tick_of(v) >= 0; };
        std::string errors = install.path("startup_error/errors/last.txt");
        if (!wait_for_unless(stop, [&] { return contains(read_file(errors), "line "); }, 30)) {
            failure = "the start-up syntax error was not reported";
            return;
        }
        // The global count runs on through the error for a while.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        save_whole(main_rb, version(1, "  $fwx.write_file('first.txt', \"#{Kernel.tick_count} "
                                       "#{Kernel.global_tick_count}\") if Kernel.tick_count == 0\n"));
        if (!wait_for_unless(stop, [&] { return shows("v1"); }, 20)) {
            failure = "the fixed file did not run";
            return;
        }
        for (int v = 2; v <= 3; v++) {
            // As far apart as a developer's saves: 120 ticks of the last
            // version, so they are twice the 60 ticks of the reload's
            // debounce apart however slowly a loaded machine ticks.
            std::string last = "v" + std::to_string(v - 1);
            int shown = tick_of(last);
            if (!wait_for_unless(stop, [&] { return tick_of(last) >= shown + 120; }, 30)) {
                failure = last + " stopped ticking";
                return;
            }
            std::string extra = v == 3 ? "  $v3 = ($v3 || 0) + 1\n  $fwx.request_quit if $v3 > 30\n" : "";
            save_whole(main_rb, version(v, extra));
            if (!wait_for_unless(stop, [&] { return shows("v" + std::to_string(v)); }, 20)) {
                failure = "save " + std::to_string(v) + " did not run";
                return;
            }
        }
    });
    GameRun run = install.run({"startup_error"}, 60);
    stop = true;
    editor.join();
    ASSERT_EQ(failure, "") << run.out;
    EXPECT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(install.read("startup_error/first.txt"), "0 0");
    // Each save was queued and loaded: none was only noticed and dropped.
    EXPECT_EQ(count_of(run.out, "Reloaded app/main.rb. ("), 3) << run.out;
    EXPECT_EQ(count_of(run.out, "** INFO: =app/main.rb= queued to load via ~require~. ("), 3) << run.out;
    EXPECT_EQ(count_of(run.out, "* INFO: =app/main.rb= reloaded. ("), 3) << run.out;
}

// Saves `text` over `path` in one step with the modification time `seconds`
// plus `nanoseconds`: two saves within one second, as an editor makes them.
bool save_at(const std::string &path, const std::string &text, long seconds, long nanoseconds)
{
    std::string tmp = path + ".saving";
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return write_file(tmp, text) && utimensat(AT_FDCWD, tmp.c_str(), times, 0) == 0 &&
           rename(tmp.c_str(), path.c_str()) == 0;
}

// End to end: a required file saved again soon after it loaded (inside the
// 60-tick debounce: the game runs near 29 frames a second, so hot reload
// compares every 30 ticks), and saved twice within one second as
// format-on-save editors do. Every save is running within two seconds of
// ticks, and "Reloaded" is logged only for loads that happened.
TEST(ReloadRun, EverySaveOfARequiredFileRunsAlsoInsideTheDebounce)
{
    Install install("hot_reload_helper");
    const std::string helper = install.path("hot_reload_helper/app/helper.rb");
    const std::string status = install.path("hot_reload_helper/status.txt");
    auto version = [](int v) { return "def helper_version\n  " + std::to_string(v) + "\nend\n"; };
    // The status as (version, tick); (-1, -1) until there is one.
    auto read_status = [&](int *tick) {
        std::string s = read_file(status);
        size_t blank = s.find(' ');
        *tick = blank == std::string::npos ? -1 : atoi(s.c_str() + blank + 1);
        return blank == std::string::npos ? -1 : atoi(s.c_str());
    };
    std::atomic<bool> stop{false};
    std::string failure;
    std::vector<std::string> late;
    std::thread editor([&] {
        int tick = -1;
        if (!wait_for_unless(stop, [&] { return read_status(&tick) == 1 && tick >= 60; }, 30)) {
            failure = "the game never ran";
            return;
        }
        int loaded = tick;
        // Saves with `save`, then waits for version `v` to run: within 125
        // ticks of the save and of the load before.
        auto saved_runs = [&](int v, const std::function<void()> &save) {
            int saved = 0, before = loaded;
            read_status(&saved);
            save();
            if (!wait_for_unless(stop, [&] { return read_status(&loaded) == v; }, 20)) {
                failure = "save " + std::to_string(v) + " never ran";
                return false;
            }
            if (loaded - saved > 125 || loaded - before > 125) {
                late.push_back(std::to_string(v) + ": saved at " + std::to_string(saved) + ", running at " +
                               std::to_string(loaded));
            }
            return true;
        };
        long second = time(nullptr) + 100;
        // Plain saves, the second right after the first has loaded; then two
        // saves within one second, 50 ms apart; then one more in that same
        // second as soon as the last runs.
        if (!saved_runs(2, [&] { write_file(helper, version(2)); }) ||
            !saved_runs(3, [&] { write_file(helper, version(3)); }) || !saved_runs(5, [&] {
                save_at(helper, version(4), second, 100000000);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                save_at(helper, version(5), second, 150000000);
            }) || !saved_runs(6, [&] { save_at(helper, version(6), second, 900000000); })) {
            return;
        }
        write_file(install.path("hot_reload_helper/quit.txt"), "");
    });
    GameRun run = install.run({"hot_reload_helper"}, 120);
    stop = true;
    editor.join();
    ASSERT_EQ(failure, "") << run.out;
    EXPECT_TRUE(late.empty()) << late[0] << "\n" << run.out;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Every "Reloaded" is a load: the file's reload event of the same global
    // tick comes between it and the "Reloaded" before it.
    const std::string reloaded = "Reloaded app/helper.rb. (";
    int loads = 0;
    size_t previous = 0;
    for (size_t at = run.out.find(reloaded); at != std::string::npos; at = run.out.find(reloaded, at + 1)) {
        loads++;
        std::string tick = run.out.substr(at + reloaded.size(), run.out.find(')', at) - at - reloaded.size());
        std::string since = run.out.substr(previous, at - previous);
        EXPECT_TRUE(contains(since, "* INFO: =app/helper.rb= reloaded. (" + tick + ", "))
            << "Reloaded at " << tick << " was not a load\n"
            << run.out;
        previous = at + 1;
    }
    EXPECT_GE(loads, 4) << run.out;
    EXPECT_LE(loads, 5) << run.out;
    EXPECT_TRUE(contains(run.out, "app/helper.rb changed within 60 ticks of its last load; it loads at global tick "))
        << run.out;
}

// End to end: a file that a save of main.rb requires for the first time,
// saved again at once (0.1 s to 0.7 s after its load: before the hot-reload
// loop ever compared it), and a file first required from a console command
// saved the same way. Each later save runs.
TEST(ReloadRun, AFileSavedJustAfterItsFirstLoadIsLoadedAgain)
{
    Install install("hot_reload_helper");
    const std::string game = "hot_reload_helper/";
    ASSERT_TRUE(install.put(game + "app/enemy.rb", "$enemy = 'v1'\n"));
    ASSERT_TRUE(install.put(game + "app/extra.rb", "$extra = 'x1'\n"));
    const std::string main_rb = install.read(game + "app/main.rb");
    const std::string status = install.path(game + "status.txt");
    // The main file writes what the two files hold, every tick.
    const std::string shown = "  $fwx.write_file('shown.txt', \"#{$enemy} #{$extra}\")\n"
                              "  if !$commanded && $fwx.stat_file('command.txt')\n"
                              "    $commanded = true\n"
                              "    FWX::ConsoleEvaluator.evaluate(\"require 'app/extra.rb'\")\n"
                              "  end\nend\n";
    std::string with_enemy = "require 'app/enemy.rb'\n" + main_rb;
    ASSERT_NE(with_enemy.rfind("end\n"), std::string::npos);
    with_enemy.replace(with_enemy.rfind("end\n"), 4, shown);
    const std::string shown_path = install.path(game + "shown.txt");
    std::atomic<bool> stop{false};
    std::string failure;
    std::thread editor([&] {
        if (!wait_for_unless(stop, [&] { return !read_file(status).empty(); }, 30)) {
            failure = "the game never ran";
            return;
        }
        // Saves `text` over `rel` `after_ms` from now, then waits for the
        // game to show `shown`; false (with the failure) when it never does.
        auto save_shows = [&](int after_ms, const std::string &rel, const std::string &text, const std::string &shown,
                              const std::string &what) {
            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
            write_file(install.path(game + rel), text);
            if (wait_for_unless(stop, [&] { return read_file(shown_path) == shown; }, 30)) {
                return true;
            }
            failure = what + " never ran: " + read_file(shown_path);
            return false;
        };
        // A first require from a console command, then a save 0.3 s after it.
        if (!save_shows(2000, "app/main.rb", with_enemy, "v1 ", "the new require") ||
            !save_shows(100, "app/enemy.rb", "$enemy = 'v2'\n", "v2 ", "the save 0.1 s after the first load") ||
            !save_shows(0, "command.txt", "", "v2 x1", "the command's require") ||
            !save_shows(300, "app/extra.rb", "$extra = 'x2'\n", "v2 x2", "the save 0.3 s after the command's require")) {
            return;
        }
        write_file(install.path(game + "quit.txt"), "");
    });
    GameRun run = install.run({"hot_reload_helper"}, 120);
    stop = true;
    editor.join();
    ASSERT_EQ(failure, "") << run.out;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(ReloadRun, ABytecodeGameRunsAndAJunkBytecodeRequireIsReported)
{
    Install install("reload_counter");
    const std::string app = install.path("reload_counter/app/");
    ASSERT_TRUE(write_file(app + "boot_src.rb", "$fwx.write_file('status.txt', 'bytecode ran')\n"
                                                "def tick args\n"
                                                "  begin\n"
                                                "    require 'app/junk.rbc'\n"
                                                "  rescue Exception => e\n"
                                                "    $fwx.write_file('junk.txt', e.message)\n"
                                                "  end\n"
                                                "  $fwx.request_quit\n"
                                                "end\n"));
    ASSERT_TRUE(compile_with_mrbc(FWH_TEST_MRBC, {"-g"}, app + "boot_src.rb", app + "main.rbc"));
    remove((app + "main.rb").c_str());
    ASSERT_TRUE(write_file(app + "junk.rbc", std::string("RITE0300\0\0\0\xff junk", 18)));
    GameRun run = install.run({"reload_counter"}, 60);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(install.read("reload_counter/status.txt"), "bytecode ran");
    std::string junk = install.read("reload_counter/junk.txt");
    EXPECT_TRUE(contains(junk, "* ERROR: Exception while requiring app/junk.rbc.")) << junk;
    EXPECT_TRUE(contains(junk, "not a valid bytecode file")) << junk;
}

// End to end: an app/main.rb that is a folder, that begins with NUL bytes
// (where the parser stops reading), or that this user may not read is
// reported as not read or not loaded, never as reloaded; a required file
// like it raises for the game to rescue.
TEST(ReloadRun, AMainFileThatCannotBeReadOrLoadedIsReported)
{
    struct Case {
        const char *name;
        std::function<bool(const std::string &)> make;
        const char *said;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; },
         "app/main.rb could not be read (it is a folder, or a file this user may not read)."},
        {"NUL bytes first",
         [](const std::string &p) { return write_file(p, std::string("\0\0def tick args\nend\n", 19)); },
         "app/main.rb could not be loaded: it begins with a NUL byte, where Ruby source ends, so none of it would run."},
        {"no read permission",
         [](const std::string &p) { return write_file(p, "def tick args\nend\n") && chmod(p.c_str(), 0) == 0; },
         "app/main.rb could not be read (it is a folder, or a file this user may not read)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no read permission" && geteuid() == 0) {
            // Root reads any file.
            continue;
        }
        Install install("reload_counter");
        const std::string main_rb = install.path("reload_counter/app/main.rb");
        remove(main_rb.c_str());
        ASSERT_TRUE(c.make(main_rb));
        GameRun run = install.run_and_signal({"reload_counter"}, SIGTERM, 0, "reload_counter/errors/last.txt", 60);
        chmod(main_rb.c_str(), 0644);
        EXPECT_TRUE(contains(run.out, c.said)) << run.out;
        EXPECT_TRUE(contains(install.read("reload_counter/errors/last.txt"), c.said));
        EXPECT_FALSE(contains(run.out, "=app/main.rb= reloaded")) << run.out;
    }
    // A required file that begins with NUL bytes raises where it is required.
    Install install("reload_counter");
    ASSERT_TRUE(install.put("reload_counter/app/nul.rb", std::string("\0$x = 1\n", 9)));
    ASSERT_TRUE(install.put("reload_counter/app/main.rb",
                            "def tick args\n"
                            "  begin\n    require 'app/nul.rb'\n  rescue Exception => e\n"
                            "    $fwx.write_file('nul.txt', e.message)\n  end\n"
                            "  $fwx.request_quit\nend\n"));
    GameRun run = install.run({"reload_counter"}, 60);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(install.read("reload_counter/nul.txt"), "app/nul.rb could not be loaded: it begins with a NUL"))
        << install.read("reload_counter/nul.txt");
    EXPECT_FALSE(contains(run.out, "=app/nul.rb= reloaded")) << run.out;
}

// End to end, a game outside the installation: a require whose file raises
// at its top level, rescued by the game, leaves no load running, so the
// game ticks on; each error is logged as the loader logs other load errors.
// Whatever the file raises: a RuntimeError, an Exception that is no
// StandardError, a bad bytecode image; at start-up inside another file's
// load (the outer load still completes) and from the game's tick.
TEST(ReloadRun, AGameThatRescuesARaisingRequireTicksOn)
{
    Install install;
    TempDir game;
    ASSERT_TRUE(write_file(game / "app/main.rb",
                           "require 'app/outer.rb'\n"
                           "BAD = { 5 => 'app/raises.rb', 6 => 'app/exception.rb', 7 => 'app/junk.rbc' }\n"
                           "def tick args\n"
                           "  if (file = BAD[Kernel.tick_count])\n"
                           "    begin\n"
                           "      require file\n"
                           "    rescue Exception => e\n"
                           "      $fwx.append_file('rescued.txt', \"#{Kernel.tick_count} #{e.class} "
                           "#{$fwx.instance_variable_get(:@is_reloading)}\\n\")\n"
                           "    end\n"
                           "  end\n"
                           "  $fwx.write_file('tick.txt', Kernel.tick_count.to_s)\n"
                           "  $fwx.request_quit if Kernel.tick_count == 60\n"
                           "end\n"));
    ASSERT_TRUE(write_file(game / "app/outer.rb",
                           "begin\n  require 'app/boot_raises.rb'\nrescue Exception => e\n"
                           "  $outer_rescued = e.class\nend\n$outer_done = true\n"));
    ASSERT_TRUE(write_file(game / "app/boot_raises.rb", "raise 'boot broke'\n"));
    ASSERT_TRUE(write_file(game / "app/raises.rb", "$raises_ran = true\nraise 'top level broke'\n"));
    ASSERT_TRUE(write_file(game / "app/exception.rb", "raise Exception, 'not a standard error'\n"));
    ASSERT_TRUE(write_file(game / "app/junk.rbc", std::string("RITE0300\0\0\0\xff junk", 18)));
    GameRun run = install.run({game.path()}, 60);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(game / "tick.txt"), "60") << run.out;
    EXPECT_EQ(read_file(game / "rescued.txt"),
              "5 FWX::Runtime::LoadError false\n6 FWX::Runtime::LoadError false\n7 FWX::Runtime::LoadError false\n");
    const std::vector<std::pair<std::string, std::string>> logged = {
        {"app/boot_raises.rb", "RuntimeError: boot broke\n** Backtrace:\n*** app/boot_raises.rb:1"},
        {"app/raises.rb", "RuntimeError: top level broke\n** Backtrace:\n*** app/raises.rb:2"},
        {"app/exception.rb", "Exception: not a standard error\n"},
        {"app/junk.rbc", "RuntimeError: * Failed to load/reload app/junk.rbc: not a valid bytecode file"},
    };
    for (const auto &l : logged) {
        SCOPED_TRACE(l.first);
        EXPECT_TRUE(contains(run.out, "* Failed to load/reload " + l.first + "\n" + l.second)) << run.out;
    }
    // The outer file went on after its rescue and its load completed.
    EXPECT_TRUE(contains(run.out, "* INFO: =app/outer.rb= reloaded. (-1, -1)")) << run.out;
    EXPECT_TRUE(contains(run.out, "* INFO: =app/main.rb= reloaded. (-1, -1)")) << run.out;
}

// Inside the VM: a load that fails inside another leaves the outer one
// running until it completes; one that fails alone leaves none.
TEST_F(Reload, AFailedLoadEndsItsOwnListOnly)
{
    put("app/main.rb", "def tick args\nend\n");
    put("app/bad.rb", "raise 'bad'\n");
    put("app/outer.rb", "begin; require 'app/bad.rb'; rescue Exception; end\n"
                        "$inside = $fwx.instance_variable_get(:@is_reloading)\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    EXPECT_EQ(vm.eval("begin; require 'app/bad.rb'; rescue Exception => e; e.class; end"), "FWX::Runtime::LoadError");
    EXPECT_EQ(vm.eval("[$fwx.instance_variable_get(:@is_reloading), $fwx.instance_variable_get(:@reload_depth)]"),
              "[false, 0]");
    EXPECT_EQ(vm.eval("require 'app/outer.rb'; [$inside, $fwx.instance_variable_get(:@is_reloading), "
                      "$fwx.instance_variable_get(:@reload_depth)]"),
              "[true, false, 0]");
    EXPECT_EQ(vm.eval("$fwx.most_recent_reload_history('app/outer.rb')[:event]"), ":reload_completed");
    EXPECT_EQ(ticks(vm, 2), "nil");
    // A hook that raises leaves the file's own error to travel on.
    EXPECT_EQ(vm.eval("def $fwx.reload_failed(*); raise 'hook broke'; end; "
                      "$fwx.instance_variable_get(:@reload_list) << 'app/bad.rb'; "
                      "begin; $fwx.reload_requested_ruby_files_synchronously; rescue Exception => e; e.message; end"),
              "\"bad\"");
}

}  // namespace
