// Source backup: the copies, the change list and its pages that FWX::Backup
// writes in the game's own folder under tmp/src_backup of the write root, called directly in a booted
// VM with the clock set by the test, then end to end on a running game whose
// files the test edits, and the change page read back by headless Chromium.
// Also Time's ISO 8601 texts and the game directory's file URL.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>
#include <physfs.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

std::string replace_first(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The local date of `epoch` as YYYY-MM-DD, in this process's time zone.
std::string local_date(long epoch)
{
    time_t t = (time_t)epoch;
    struct tm tm;
    localtime_r(&t, &tm);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// Backups made by hand in a booted VM; `Time.now` answers $fake_now while
// it is set, so each backup's time is the test's.
class Backup : public GameDirTest {
protected:
    void SetUp() override
    {
        GameDirTest::SetUp();
        put_main("def tick args\nend\n");
        vm_ = std::make_unique<RubyVm>(game_.path().c_str());
        // As in the engine, what is written under the root reads back
        // through the file system.
        ASSERT_NE(PHYSFS_mount(vm_->base_dir().c_str(), nullptr, 1), 0);
        ticks(*vm_, 2);
        folder_ = vm_->eval("FWX::Backup.backup_directory");
        ASSERT_GT(folder_.size(), 2u);
        folder_ = folder_.substr(1, folder_.size() - 2);
        vm_->eval("class << Time\n"
                  "  alias_method :__test_now__, :now\n"
                  "  def now; $fake_now ? Time.at($fake_now) : __test_now__; end\n"
                  "end");
    }
    void TearDown() override
    {
        vm_.reset();
        GameDirTest::TearDown();
    }
    void put(const std::string &rel, const std::string &text) { ASSERT_TRUE(write_file(game_ / rel, text)); }
    // Backs up `file` at `epoch`; the call's result.
    std::string backup(const std::string &file, long epoch, bool production = false)
    {
        return vm_->eval("$fake_now = " + std::to_string(epoch) + "; FWX::Backup.backup_create('" + file +
                         "', ffi_file: $fwx.instance_variable_get(:@ffi_file), production: " +
                         (production ? "true" : "false") + ")");
    }
    std::string root(const std::string &rel) const { return vm_->base_dir() + "/" + folder_ + "/" + rel; }
    // A change-list line's path of the latest copy named `name`.
    std::string latest(const std::string &name) const { return folder_ + "/" + name; }
    std::string archived(const std::string &name, long epoch) const
    {
        return root("archived/" + local_date(epoch) + "/src_backup_" + name + "_" + std::to_string(epoch) + ".rb");
    }
    std::unique_ptr<RubyVm> vm_;
    std::string folder_;
};

const long T1 = 1700000000;

TEST_F(Backup, AChangeMakesALatestAndAnArchivedCopyAndOneChangeLine)
{
    put("app/main.rb", "# version one\n");
    EXPECT_EQ(backup("app/main.rb", T1), "nil");
    EXPECT_EQ(read_file(root("src_backup_app_main.rb")), "# version one\n");
    EXPECT_EQ(read_file(archived("app_main", T1)), "# version one\n");
    EXPECT_EQ(read_file(root("src_backup_changes.txt")),
              latest("src_backup_app_main.rb") + ", 1700000000, app/main.rb");
    EXPECT_TRUE(contains(read_file(root("src_backup.css")), "920px"));
    std::string index = read_file(root("src_backup_index.html"));
    EXPECT_TRUE(contains(index, "<title>Fenwhistle Source Code Backup</title>")) << index;
    EXPECT_TRUE(contains(index, "href=\"/src_backup_changes.txt\"")) << index;
    EXPECT_TRUE(contains(index, "href=\"/src_backup_changes.html\"")) << index;
    // What the hot-reload loop and remote hot load read back.
    EXPECT_EQ(vm_->eval("FWX::Backup.backup_load_changes(ffi_file: $fwx.instance_variable_get(:@ffi_file))"),
              "{\"app/main.rb\"=>{:time=>\"1700000000\", :latest_file=>\"" + latest("src_backup_app_main.rb") +
                  "\", :key=>\"app/main.rb\"}}");
}

TEST_F(Backup, LaterSavesReplaceTheirLineInPlaceAndEachKeepsAnArchivedCopy)
{
    put("app/main.rb", "# one\n");
    backup("app/main.rb", T1);
    put("app/main.rb", "# two\n");
    backup("app/main.rb", T1 + 5);
    EXPECT_EQ(read_file(archived("app_main", T1)), "# one\n");
    EXPECT_EQ(read_file(archived("app_main", T1 + 5)), "# two\n");
    EXPECT_EQ(list_dir(root("archived/" + local_date(T1))).size(), 2u);
    EXPECT_EQ(read_file(root("src_backup_app_main.rb")), "# two\n");
    EXPECT_EQ(read_file(root("src_backup_changes.txt")),
              latest("src_backup_app_main.rb") + ", 1700000005, app/main.rb");

    put("app/lib/other.rb", "# other\n");
    backup("app/lib/other.rb", T1 + 7);
    backup("app/main.rb", T1 + 9);
    EXPECT_EQ(read_file(root("src_backup_changes.txt")),
              latest("src_backup_app_main.rb") + ", 1700000009, app/main.rb\n" +
                  latest("src_backup_app_lib_other.rb") + ", 1700000007, app/lib/other.rb");
    EXPECT_EQ(read_file(root("src_backup_app_lib_other.rb")), "# other\n");
}

TEST_F(Backup, TheFirstBackupOfARunStartsANewChangeListAndKeepsOldArchives)
{
    ASSERT_TRUE(write_file(root("src_backup_changes.txt"), latest("src_backup_app_old.rb") + ", 5, app/old.rb"));
    ASSERT_TRUE(write_file(root("archived/2020-01-01/src_backup_app_old_5.rb"), "# old\n"));
    put("app/main.rb", "# new\n");
    backup("app/main.rb", T1);
    EXPECT_EQ(read_file(root("src_backup_changes.txt")),
              latest("src_backup_app_main.rb") + ", 1700000000, app/main.rb");
    EXPECT_EQ(read_file(root("archived/2020-01-01/src_backup_app_old_5.rb")), "# old\n");
    // Only the first: later backups add to the list.
    put("app/b.rb", "# b\n");
    backup("app/b.rb", T1 + 1);
    EXPECT_TRUE(contains(read_file(root("src_backup_changes.txt")), "app/main.rb\n"));
}

TEST_F(Backup, WhatIsNotBackedUp)
{
    put("app/src_backup_x.rb", "# x\n");
    put("app/main.rb", "# main\n");
    struct Case {
        const char *file;
        bool production;
    };
    // Each writes the style sheet and the index, and nothing else.
    for (const Case &c : {Case{"app/src_backup_x.rb", false}, Case{"app/main.rb", true}, Case{"app/missing.rb", false}}) {
        SCOPED_TRACE(c.file);
        remove_tree(vm_->base_dir() + "/tmp");
        EXPECT_EQ(backup(c.file, T1, c.production), "nil");
        std::vector<std::string> expected = {"src_backup.css", "src_backup_index.html"};
        if (!c.production && std::string(c.file) == "app/missing.rb") {
            // The first backup of the run emptied the list before the file
            // turned out to be unreadable; nothing was recorded.
            expected = {"src_backup.css", "src_backup_changes.txt", "src_backup_index.html"};
        }
        EXPECT_EQ(list_dir(root("")), expected);
        EXPECT_EQ(read_file(root("src_backup_changes.txt")), "");
    }
}

// A plain name joins folders with "_" and drops the ".rb"; a path with a
// ".rb" elsewhere (a bytecode file among them) keeps its ".rb"s, since
// app/main.rbc would otherwise meet app/mainc.rb.
TEST_F(Backup, FlattenedNamesJoinFoldersAndDropEveryDotRb)
{
    put("app/main.rbc", "bytecode");
    put("app/a.rb.b/c.rb", "# c\n");
    put("app/lib/deep/d.rb", "# d\n");
    backup("app/main.rbc", T1);
    backup("app/a.rb.b/c.rb", T1);
    backup("app/lib/deep/d.rb", T1);
    EXPECT_EQ(read_file(root("src_backup_app_main.rbc.rb")), "bytecode");
    EXPECT_EQ(read_file(root("src_backup_app_a.rb.b_c.rb.rb")), "# c\n");
    EXPECT_EQ(read_file(root("src_backup_app_lib_deep_d.rb")), "# d\n");
}

// Paths whose plain flattened names meet (a "_" of the name against a
// folder, a ".rb" inside the name against one at the end) each keep their
// own latest and archived copies, with their own text, and their own
// change line; the path of each latest copy is also what the developer
// server answers for the game file.
TEST_F(Backup, PathsWhoseFlattenedNamesMeetKeepCopiesOfTheirOwn)
{
    struct Case {
        const char *file;
        const char *latest;
    };
    const Case cases[] = {
        {"app/a_b.rb", "src_backup_app_a~_b.rb.rb"},
        {"app/a/b.rb", "src_backup_app_a_b.rb"},
        {"x.rbc", "src_backup_x.rbc.rb"},
        {"xc.rb", "src_backup_xc.rb"},
        {"app/t~_u.rb", "src_backup_app_t~~~_u.rb.rb"},
        {"app/t_/u.rb", "src_backup_app_t~__u.rb.rb"},
        {"app/t/_u.rb", "src_backup_app_t_~_u.rb.rb"},
        {"notes", "src_backup_notes.rb~.rb"},
    };
    std::string expected_changes;
    for (const Case &c : cases) {
        put(c.file, std::string("# ") + c.file + "\n");
        backup(c.file, T1);
        expected_changes += (expected_changes.empty() ? "" : "\n") + latest(c.latest) + ", 1700000000, " + c.file;
    }
    std::vector<std::string> archived_names = list_dir(root("archived/" + local_date(T1)));
    EXPECT_EQ(archived_names.size(), sizeof cases / sizeof cases[0]);
    for (const Case &c : cases) {
        std::string name = std::string(c.latest).substr(11, strlen(c.latest) - 14);
        EXPECT_EQ(read_file(root(c.latest)), std::string("# ") + c.file + "\n") << c.file;
        EXPECT_EQ(read_file(archived(name, T1)), std::string("# ") + c.file + "\n") << c.file;
        EXPECT_EQ(vm_->eval(std::string("FWX::Backup.latest_path('") + c.file + "')"), "\"" + latest(c.latest) + "\"");
    }
    EXPECT_EQ(read_file(root("src_backup_changes.txt")), expected_changes);
}

TEST_F(Backup, TheChangePageEscapesKeysAndLinksEachLatestCopy)
{
    put("app/<b>&.rb", "# odd\n");
    put("app/main.rb", "# main\n");
    put("app/my file.rb", "# blank\n");
    backup("app/my file.rb", T1);
    backup("app/<b>&.rb", T1);
    backup("app/main.rb", T1);
    std::string page = read_file(root("src_backup_changes.html"));
    EXPECT_TRUE(contains(page, "<a href=\"/src_backup_app_main.rb\">app/main.rb</a>")) << page;
    EXPECT_TRUE(contains(page, "<a href=\"/src_backup_app_%3Cb%3E%26.rb\">app/&lt;b&gt;&amp;.rb</a>")) << page;
    EXPECT_TRUE(contains(page, "<a href=\"/src_backup_app_my%20file.rb\">app/my file.rb</a>")) << page;
    EXPECT_FALSE(contains(page, "<b>")) << page;
    EXPECT_FALSE(contains(page, "{{")) << page;
    EXPECT_TRUE(contains(page, "\"/whistle/eval/\"")) << page;
    EXPECT_TRUE(contains(page, "$fwx.open_base_dir(\\\"" + folder_ + "/archived\\\")")) << page;
    std::string url = vm_->eval("$fwx.get_base_dir_url('" + folder_ + "/archived')");
    ASSERT_GT(url.size(), 2u);
    EXPECT_TRUE(contains(page, "Location: " + url.substr(1, url.size() - 2) + "</p>")) << page;
}

TEST_F(Backup, TimeGivesIso8601Texts)
{
    expect_ruby(*vm_, {
                          {"Time.at(0).utc.to_iso8601(separator: '_')", "\"1970_01_01_00_00_00\""},
                          {"Time.at(0).utc.to_iso8601", "\"1970-01-01T00:00:00\""},
                          {"Time.gm(2024, 3, 5, 7, 8, 9).to_iso8601(include_time: false)", "\"2024-03-05\""},
                          {"Time.gm(2024, 3, 5, 7, 8, 9).to_iso8601(include_date: false)", "\"07:08:09\""},
                          {"Time.gm(2024, 3, 5, 7, 8, 9).to_iso8601(date_separator: '/', time_separator: '.', "
                           "date_time_separator: ' ')",
                           "\"2024/03/05 07.08.09\""},
                          {"Time.gm(2024, 3, 5, 7, 8, 9).to_iso8601(separator: '', include_time: false)",
                           "\"20240305\""},
                          {"Time.gm(2024, 12, 31, 23, 59, 58).to_iso8601_date", "\"2024-12-31\""},
                          {"Time.gm(2024, 12, 31, 23, 59, 58).to_iso8601_date(separator: '')", "\"20241231\""},
                          {"Time.gm(2024, 12, 31, 3, 4, 5).to_iso8601_time", "\"03:04:05\""},
                          {"Time.gm(2024, 12, 31, 3, 4, 5).to_iso8601_time(separator: '-')", "\"03-04-05\""},
                      });
    EXPECT_EQ(vm_->eval("begin; Time.at(0).to_iso8601(include_date: false, include_time: false, separator: '+'); "
                        "rescue RuntimeError => e; e.message; end"),
              "\"* ERROR - include_date: or include_time: must be true\\n** Given keyword argments:\\n"
              "- include_date: false\\n- include_time: false\\n- separator: +\\n- date_separator: -\\n"
              "- time_separator: :\\n- date_time_separator: T\\n\"");
}

TEST(BackupGameDir, TheGameDirectoryUrlIsAbsoluteWithBlanksEscaped)
{
    TempDir dir;
    std::string game = dir / "my game";
    ASSERT_TRUE(write_file(game + "/app/main.rb", "def tick args\nend\n"));
    RubyVm vm(game.c_str());
    EXPECT_EQ(vm.eval("$fwx.get_game_dir_url"), "\"file://" + dir.path() + "/my%20game\"");
    EXPECT_EQ(vm.eval("$fwx.get_game_dir_url('../tmp/src backup')"),
              "\"file://" + dir.path() + "/my%20game/../tmp/src%20backup\"");
}

// Sets a file's modification time `bump` seconds after the newest one this
// process gave out, so every edit counts as a change.
bool save_edit(const std::string &path, const std::string &text)
{
    static std::atomic<long> next{0};
    long stamp = next.fetch_add(10) + time(nullptr) + 100;
    std::string tmp = path + ".saving";
    struct timeval times[2] = {{stamp, 0}, {stamp, 0}};
    return write_file(tmp, text) && utimes(tmp.c_str(), times) == 0 && rename(tmp.c_str(), path.c_str()) == 0;
}

bool wait_until(const std::function<bool()> &done, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Runs the fixture game while `edits` saves its files; the game quits once
// quit.txt appears, which the editor writes after its last step.
GameRun run_with_edits(Install &install, const std::function<std::string()> &edits,
                       const std::vector<std::string> &env = {})
{
    std::string failure;
    std::thread editor([&] {
        failure = edits();
        write_file(install.path("backup_game/quit.txt"), "1");
    });
    GameRun run = install.run({"backup_game"}, 300, env);
    editor.join();
    EXPECT_EQ(failure, "");
    return run;
}

TEST(BackupRun, EditsOfARunningGameAreBackedUpAndANewRunStartsANewList)
{
    Install install("backup_game");
    const std::string status = install.path("backup_game/status.txt");
    const std::string main_rb = install.path("backup_game/app/main.rb");
    const std::string other_rb = install.path("backup_game/app/other.rb");
    std::string dir;
    const std::string main2 = replace_first(read_file(main_rb), "main1", "main2");
    long before = (long)time(nullptr);
    auto ran = [&](const std::string &mark) {
        return wait_until([&] { return contains(read_file(status), mark); }, 120);
    };

    GameRun first = run_with_edits(install, [&]() -> std::string {
        if (!ran("main1 other1 ")) {
            return "the game never ran";
        }
        // Edits come as far apart as a developer's: a change seen within 60
        // ticks of the last load waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        save_edit(main_rb, main2);
        if (!ran("main2 other1 ")) {
            return "the edit of app/main.rb was not loaded";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        save_edit(other_rb, "$other_version = 'other2'\n");
        return ran("main2 other2 ") ? "" : "the edit of app/other.rb was not loaded";
    });
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    long after = (long)time(nullptr);
    dir = backup_folder(install, "backup_game");
    ASSERT_NE(dir, "") << list_dir(install.path("tmp/src_backup")).size();
    EXPECT_EQ(read_file(dir + "src_backup_app_main.rb"), main2);
    EXPECT_EQ(read_file(dir + "src_backup_app_other.rb"), "$other_version = 'other2'\n");
    std::string changes = read_file(dir + "src_backup_changes.txt");
    std::vector<std::string> lines;
    for (size_t at = 0; at <= changes.size();) {
        size_t end = changes.find('\n', at);
        lines.push_back(changes.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? changes.size() + 1 : end + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << changes;
    const std::string folder = dir.substr(install.dir().size() + 1);
    EXPECT_EQ(lines[0].rfind(folder + "src_backup_app_main.rb, ", 0), 0u) << changes;
    EXPECT_TRUE(contains(lines[0], ", app/main.rb")) << changes;
    EXPECT_TRUE(contains(lines[1], ", app/other.rb")) << changes;
    long main_at = atol(lines[0].c_str() + lines[0].find(", ") + 2);
    EXPECT_GE(main_at, before);
    EXPECT_LE(main_at, after);
    std::vector<std::string> archived = list_dir(dir + "archived/" + local_date(main_at));
    std::string main_copy = "src_backup_app_main_" + std::to_string(main_at) + ".rb";
    EXPECT_NE(std::find(archived.begin(), archived.end(), main_copy), archived.end()) << main_copy;
    EXPECT_EQ(read_file(dir + "archived/" + local_date(main_at) + "/" + main_copy), main2);
    long boot = atol(read_file(dir + "boot.txt").c_str());
    EXPECT_GE(boot, before);
    EXPECT_LE(boot, main_at);

    // A new run, 14 hours east of UTC: its first backup starts a new list,
    // the archives of the first run stay, and the new archive's folder is
    // that zone's date of the epoch in its name.
    remove(install.path("backup_game/quit.txt").c_str());
    GameRun second = run_with_edits(install, [&]() -> std::string {
        if (!ran("main2 other2 ") || !wait_until([&] { return read_file(dir + "boot.txt") != std::to_string(boot); },
                                                  120)) {
            return "the second run never ran";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        save_edit(other_rb, "$other_version = 'other3'\n");
        return ran("main2 other3 ") ? "" : "the edit in the second run was not loaded";
    }, {"TZ=UTC-14"});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    changes = read_file(dir + "src_backup_changes.txt");
    EXPECT_FALSE(contains(changes, "app/main.rb")) << changes;
    EXPECT_EQ(changes.rfind(folder + "src_backup_app_other.rb, ", 0), 0u) << changes;
    // Still the game's one folder.
    EXPECT_EQ(backup_folder(install, "backup_game"), dir);
    long other_at = atol(changes.c_str() + changes.find(", ") + 2);
    EXPECT_EQ(read_file(dir + "archived/" + local_date(main_at) + "/" + main_copy), main2);
    setenv("TZ", "UTC-14", 1);
    tzset();
    std::string east = local_date(other_at);
    unsetenv("TZ");
    tzset();
    std::string copy = "src_backup_app_other_" + std::to_string(other_at) + ".rb";
    EXPECT_EQ(read_file(dir + "archived/" + east + "/" + copy), "$other_version = 'other3'\n") << east;
}

// Runs headless Chromium on `url`; its --dump-dom output, "" when it could
// not run.
std::string chromium_dom(const std::string &url, const std::string &profile)
{
    std::string out = profile + "/dom.html";
    std::string profile_arg = "--user-data-dir=" + profile + "/profile";
    const char *argv[] = {"chromium",
                          "--headless",
                          "--no-sandbox",
                          "--disable-gpu",
                          "--disable-background-networking",
                          profile_arg.c_str(),
                          "--dump-dom",
                          url.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, "chromium", &actions, nullptr, const_cast<char **>(argv), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read_file(out) : "";
}

TEST(BackupRun, TheChangePageReadsInABrowser)
{
    Install install("backup_game");
    const std::string status = install.path("backup_game/status.txt");
    const std::string main_rb = install.path("backup_game/app/main.rb");
    const std::string main2 = replace_first(read_file(main_rb), "main1", "main2");
    GameRun run = run_with_edits(install, [&]() -> std::string {
        if (!wait_until([&] { return contains(read_file(status), "main1 "); }, 120)) {
            return "the game never ran";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        save_edit(main_rb, main2);
        return wait_until([&] { return contains(read_file(status), "main2 "); }, 120) ? "" : "no reload";
    });
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    TempDir browser;
    const std::string dir = backup_folder(install, "backup_game");
    ASSERT_NE(dir, "");
    std::string dom = chromium_dom("file://" + dir + "src_backup_changes.html", browser.path());
    ASSERT_NE(dom, "") << "chromium did not run";
    EXPECT_TRUE(contains(dom, "<title>Fenwhistle Source Code Backup</title>")) << dom;
    EXPECT_TRUE(contains(dom, "<h1>Backup Archive</h1>")) << dom;
    EXPECT_TRUE(contains(dom, "<h1>Recently Changed</h1>")) << dom;
    EXPECT_TRUE(contains(dom, "<a href=\"/src_backup_app_main.rb\">app/main.rb</a>")) << dom;
    EXPECT_EQ(count_of(dom, "<li>"), 1) << dom;
    EXPECT_TRUE(contains(dom, ">Open Archive on Computer</button>")) << dom;
    size_t location = dom.find("Location: file://");
    ASSERT_NE(location, std::string::npos) << dom;
    std::string url = dom.substr(location + 10, dom.find('<', location) - location - 10);
    // The archive in the installation, which holds the backup folder.
    EXPECT_EQ(url, "file://" + dir + "archived") << url;
    std::string index = chromium_dom("file://" + dir + "src_backup_index.html", browser.path());
    EXPECT_TRUE(contains(index, "href=\"/src_backup_changes.txt\"")) << index;
    EXPECT_TRUE(contains(index, "href=\"/src_backup_changes.html\"")) << index;
}

} // namespace
