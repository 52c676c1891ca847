// File helpers: reading through PhysicsFS, the line and key=value splitters,
// and writefile_native's directory creation, refusals and symlink safety, and
// its replacing writes and appends: on a full tmpfs or past a file-size
// limit the old file stays byte for byte and no temporary file is left;
// fd_write_by's writes that give up at their deadline.

#include "base/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <physfs.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sched.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

class VfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 1), 0);
    }
    void TearDown() override { PHYSFS_deinit(); }
    TempDir dir;
};

TEST(SprintfAlloc, FormatsIntoFreshMemory)
{
    char *s = sprintf_alloc("%s/%d", "logs", 42);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "logs/42");
    SDL_free(s);
}

TEST(SprintfAlloc, EmptyResultIsJustTheNul)
{
    char *s = sprintf_alloc("%s", "");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], '\0');
    SDL_free(s);
}

TEST_F(VfsTest, LoadfileReadsWholeFileWithNul)
{
    write_file(dir / "data/a.bin", std::string("ab\0cd", 5));
    size_t size = 99;
    char *buf = loadfile("data/a.bin", &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0cd", 5));
    EXPECT_EQ(buf[5], '\0');
    SDL_free(buf);
}

TEST_F(VfsTest, LoadfileOfEmptyFileIsOneNulByte)
{
    write_file(dir / "empty.txt", "");
    size_t size = 99;
    char *buf = loadfile("empty.txt", &size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buf[0], '\0');
    SDL_free(buf);
}

TEST_F(VfsTest, LoadfileOfMissingFileIsNoneWithSizeZero)
{
    size_t size = 99;
    EXPECT_EQ(loadfile("missing.txt", &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(loadfile("../outside.txt", nullptr), nullptr);
}

struct LinesCase {
    const char *text;
    std::vector<std::string> lines;
};

TEST_F(VfsTest, SplitsLinesAtEveryLineEnd)
{
    const std::vector<LinesCase> cases = {
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\rb\r", {"a", "b", ""}},
        {"", {""}},
        {"\r\n\r\n", {"", "", ""}},
        {"one line", {"one line"}},
    };
    for (const LinesCase &c : cases) {
        write_file(dir / "lines.txt", c.text);
        unsigned count = 99;
        char **lines = split_textfile_into_lines("lines.txt", &count);
        ASSERT_NE(lines, nullptr);
        std::vector<std::string> got;
        for (unsigned i = 0; i < count; i++) {
            got.push_back(lines[i]);
        }
        EXPECT_EQ(lines[count], nullptr);
        EXPECT_EQ(got, c.lines) << "text: " << testing::PrintToString(std::string(c.text));
        free_textfile_lines(lines);
    }
}

TEST_F(VfsTest, SplitsFilesPastTheFirstThousandLines)
{
    std::string text;
    for (int i = 0; i < 5000; i++) {
        text += std::to_string(i) + "\n";
    }
    write_file(dir / "many.txt", text);
    unsigned count = 0;
    char **lines = split_textfile_into_lines("many.txt", &count);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(count, 5001u);
    EXPECT_STREQ(lines[4999], "4999");
    EXPECT_STREQ(lines[5000], "");
    EXPECT_EQ(lines[5001], nullptr);
    free_textfile_lines(lines);
}

TEST_F(VfsTest, SplitOfMissingFileIsNone)
{
    unsigned count = 99;
    EXPECT_EQ(split_textfile_into_lines("nope.txt", &count), nullptr);
    EXPECT_EQ(count, 0u);
}

struct KeyValueCase {
    const char *line;
    int result;
    const char *key;    // nullptr: no key
    const char *value;
};

TEST(SplitKeyValue, Table)
{
    const std::vector<KeyValueCase> cases = {
        {"key=value", 1, "key", "value"},
        {"  key  =  value  ", 1, "key", "value"},
        {"key = a=b", 1, "key", "a=b"},
        {"two words = x y ", 1, "two words", "x y"},
        {"key=", 1, "key", ""},
        {"key=   \t", 1, "key", ""},
        {"\tkey\t=\tv\r", 1, "key", "v"},
        {"", 1, nullptr, nullptr},
        {"   \t ", 1, nullptr, nullptr},
        {"# comment = 1", 1, nullptr, nullptr},
        {"  ; comment", 1, nullptr, nullptr},
        {"no equals sign", 0, nullptr, nullptr},
        {"=value", 0, nullptr, nullptr},
        {"   = value", 0, nullptr, nullptr},
    };
    for (const KeyValueCase &c : cases) {
        std::string line = c.line;
        char *key = (char *)"unset";
        char *value = (char *)"unset";
        EXPECT_EQ(split_key_value_string(line.data(), &key, &value), c.result) << c.line;
        if (c.key) {
            ASSERT_NE(key, nullptr) << c.line;
            EXPECT_STREQ(key, c.key) << c.line;
            EXPECT_STREQ(value, c.value) << c.line;
        } else {
            EXPECT_EQ(key, nullptr) << c.line;
            EXPECT_EQ(value, nullptr) << c.line;
        }
    }
}

TEST(WritefileNative, CreatesParentsWith0700AndTruncates)
{
    TempDir dir;
    ASSERT_TRUE(writefile_native(0, dir.path().c_str(), "a/b/c.txt", "long content", 12));
    EXPECT_EQ(path_mode(dir / "a"), 0700);
    EXPECT_EQ(path_mode(dir / "a/b"), 0700);
    ASSERT_TRUE(writefile_native(0, dir.path().c_str(), "a/b/c.txt", "short", 5));
    EXPECT_EQ(read_file(dir / "a/b/c.txt"), "short");
}

TEST(WritefileNative, AppendAddsToTheEnd)
{
    TempDir dir;
    ASSERT_TRUE(writefile_native(1, dir.path().c_str(), "log.txt", "one\n", 4));
    ASSERT_TRUE(writefile_native(1, dir.path().c_str(), "log.txt", "two\n", 4));
    EXPECT_EQ(read_file(dir / "log.txt"), "one\ntwo\n");
}

TEST(WritefileNative, ZeroLengthCreatesOrKeepsTheFile)
{
    TempDir dir;
    ASSERT_TRUE(writefile_native(0, dir.path().c_str(), "empty.txt", nullptr, 0));
    EXPECT_TRUE(path_exists(dir / "empty.txt"));
    write_file(dir / "kept.txt", "kept");
    ASSERT_TRUE(writefile_native(1, dir.path().c_str(), "kept.txt", nullptr, 0));
    EXPECT_EQ(read_file(dir / "kept.txt"), "kept");
}

TEST(WritefileNative, CreatesAMissingBaseDirectory)
{
    TempDir dir;
    std::string base = dir / "new/base";
    ASSERT_TRUE(writefile_native(0, base.c_str(), "f.txt", "x", 1));
    EXPECT_EQ(read_file(base + "/f.txt"), "x");
}

TEST(WritefileNative, RefusesDotDotSegments)
{
    TempDir dir;
    std::string base = dir / "game";
    const char *refused[] = {"../escape.txt", "a/../../escape.txt", "a/..", "..", "a/../b.txt"};
    for (const char *path : refused) {
        SDL_ClearError();
        EXPECT_FALSE(writefile_native(0, base.c_str(), path, "x", 1)) << path;
        EXPECT_STRNE(SDL_GetError(), "") << path;
    }
    EXPECT_FALSE(path_exists(dir / "escape.txt"));
    EXPECT_FALSE(path_exists(base));
    EXPECT_FALSE(path_exists(dir / "a"));
}

TEST(WritefileNative, AllowsDotsInsideNames)
{
    TempDir dir;
    const char *allowed[] = {"..a/b.txt", "a../c.txt", "x/...", "file..txt"};
    for (const char *path : allowed) {
        EXPECT_TRUE(writefile_native(0, dir.path().c_str(), path, "y", 1)) << path;
        EXPECT_EQ(read_file(dir / path), "y") << path;
    }
}

TEST(WritefileNative, LeadingSlashStaysInside)
{
    TempDir dir;
    std::string base = dir / "game";
    ASSERT_TRUE(writefile_native(0, base.c_str(), "/inside.txt", "z", 1));
    EXPECT_EQ(read_file(base + "/inside.txt"), "z");
}

TEST(WritefileNative, DoesNotFollowSymlinksOutOfTheDirectory)
{
    TempDir dir;
    std::string base = dir / "game";
    std::string outside = dir / "outside";
    write_file(outside + "/target.txt", "original");
    write_file(base + "/keep", "");
    ASSERT_EQ(symlink(outside.c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), (base + "/file_link").c_str()), 0);

    EXPECT_FALSE(writefile_native(0, base.c_str(), "link/new.txt", "x", 1));
    EXPECT_FALSE(writefile_native(0, base.c_str(), "file_link", "x", 1));
    EXPECT_FALSE(writefile_native(1, base.c_str(), "file_link", "x", 1));
    EXPECT_FALSE(path_exists(outside + "/new.txt"));
    EXPECT_EQ(read_file(outside + "/target.txt"), "original");
}

TEST(WritefileNative, FailsWhereTheFileCannotBeOpened)
{
    TempDir dir;
    write_file(dir / "plain", "a file, not a directory");
    SDL_ClearError();
    EXPECT_FALSE(writefile_native(0, dir.path().c_str(), "plain/child.txt", "x", 1));
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_FALSE(writefile_native(0, dir.path().c_str(), "dir/", "x", 1));
}

TEST(WritefileNative, ReplacingKeepsPermissionsAndLeavesOnlyTheFile)
{
    TempDir dir;
    ASSERT_TRUE(writefile_native(0, dir.path().c_str(), "save.txt", "first", 5));
    ASSERT_EQ(chmod((dir / "save.txt").c_str(), 0640), 0);
    ASSERT_TRUE(writefile_native(0, dir.path().c_str(), "save.txt", "second", 6));
    EXPECT_EQ(read_file(dir / "save.txt"), "second");
    EXPECT_EQ(path_mode(dir / "save.txt"), 0640);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"save.txt"});
}

TEST(WritefileNative, ADirectoryInTheWayIsRefusedAndLeftAlone)
{
    TempDir dir;
    write_file(dir / "taken/inner.txt", "inner");
    SDL_ClearError();
    EXPECT_FALSE(writefile_native(0, dir.path().c_str(), "taken", "x", 1));
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(read_file(dir / "taken/inner.txt"), "inner");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"taken"});
}

// A disk with little room: a 64 KiB tmpfs (mounted in a child's own mount
// namespace) or a 50,000-byte file-size limit.
enum SmallDisk { TMPFS, FILE_SIZE };
struct SmallDiskCase {
    const char *name;
    SmallDisk limit;
};
const SmallDiskCase SMALL_DISKS[] = {{"full tmpfs", TMPFS}, {"file-size limit", FILE_SIZE}};

// Runs `checks(mnt)` in a child, once for each small disk, where `mnt` is
// a fresh directory with that disk's room; the child's exit status is its
// answer (0 when every check held, else the number of the first that
// failed), and a nonzero one fails the test. A tmpfs that cannot be
// mounted here (no right to a mount namespace) is noted and skipped, since
// the file-size limit is always there.
static void on_each_small_disk(const std::function<int(const std::string &mnt)> &checks)
{
    const int CANNOT_SET_UP = 77;
    for (const SmallDiskCase &c : SMALL_DISKS) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string mnt = dir / "disk";
        ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.limit == TMPFS) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
                    _exit(CANNOT_SET_UP);
                }
            } else {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit lim = {50000, 50000};
                if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
                    _exit(CANNOT_SET_UP);
                }
            }
            _exit(checks(mnt));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == CANNOT_SET_UP && c.limit == TMPFS) {
            printf("[  NOTE    ] no tmpfs could be mounted here; the file-size limit case still runs\n");
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
    }
}

// 30,000 bytes that are not all alike, and 60,000 that do not fit after them.
static std::string patterned_bytes(void)
{
    std::string good(30000, 'g');
    for (size_t i = 0; i < good.size(); i++) {
        good[i] = (char)('a' + i * 7 % 26);
    }
    return good;
}
static const std::string TOO_BIG(60000, 'n');

// A save too large for what is left: the child writes a 30,000-byte save,
// then tries a 60,000-byte one; the first must stay byte for byte, the
// write answer false and leave no temporary file.
TEST(WritefileNative, ANewSaveThatDoesNotFitLeavesTheOldOneWhole)
{
    const std::string good = patterned_bytes();
    const std::string &big = TOO_BIG;
    on_each_small_disk([&](const std::string &mnt) {
        if (!writefile_native(0, mnt.c_str(), "game_state.txt", good.data(), good.size())) {
            return 1;
        }
        SDL_ClearError();
        if (writefile_native(0, mnt.c_str(), "game_state.txt", big.data(), big.size())) {
            return 2;
        }
        if (SDL_GetError()[0] == '\0') {
            return 3;
        }
        if (read_file(mnt + "/game_state.txt") != good) {
            return 4;
        }
        if (list_dir(mnt) != std::vector<std::string>{"game_state.txt"}) {
            return 5;
        }
        // Room again after the failure: the next save goes through.
        if (!writefile_native(0, mnt.c_str(), "game_state.txt", "small", 5) ||
            read_file(mnt + "/game_state.txt") != "small") {
            return 6;
        }
        return 0;
    });
}

// An append too large for what is left writes part of it before the disk
// is full: the file is put back to its old length, byte for byte, and the
// append answers false with a reason; an append that creates the file and
// does not fit leaves no file. A later append that fits goes through.
TEST(WritefileNative, AnAppendThatDoesNotFitPutsTheFileBackToItsOldLength)
{
    const std::string good = patterned_bytes();
    const std::string &big = TOO_BIG;
    on_each_small_disk([&](const std::string &mnt) {
        if (!writefile_native(1, mnt.c_str(), "log.txt", good.data(), 10000) ||
            !writefile_native(1, mnt.c_str(), "log.txt", good.data() + 10000, good.size() - 10000)) {
            return 1;
        }
        SDL_ClearError();
        if (writefile_native(1, mnt.c_str(), "log.txt", big.data(), big.size())) {
            return 2;
        }
        if (strstr(SDL_GetError(), "Could not write ") == nullptr) {
            return 3;
        }
        if (read_file(mnt + "/log.txt") != good) {
            return 4;
        }
        if (writefile_native(1, mnt.c_str(), "new.txt", big.data(), big.size()) ||
            list_dir(mnt) != std::vector<std::string>{"log.txt"}) {
            return 5;
        }
        if (!writefile_native(1, mnt.c_str(), "log.txt", "end", 3) || read_file(mnt + "/log.txt") != good + "end") {
            return 6;
        }
        return 0;
    });
}

TEST(DeletefileNative, DeletesInsideTheDirectoryOnly)
{
    TempDir dir;
    std::string base = dir / "game";
    write_file(base + "/a/b.txt", "x");
    write_file(dir / "outside/target.txt", "keep");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (base + "/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/target.txt").c_str(), (base + "/file_link").c_str()), 0);

    EXPECT_TRUE(deletefile_native(base.c_str(), "a/b.txt"));
    EXPECT_FALSE(path_exists(base + "/a/b.txt"));
    EXPECT_TRUE(deletefile_native(base.c_str(), "a"));
    EXPECT_FALSE(path_exists(base + "/a"));

    const char *refused[] = {"../outside/target.txt", "link/target.txt", "missing.txt", "a/../x", ""};
    for (const char *path : refused) {
        SDL_ClearError();
        EXPECT_FALSE(deletefile_native(base.c_str(), path)) << path;
        EXPECT_STRNE(SDL_GetError(), "") << path;
    }
    // The link goes, its target stays.
    EXPECT_TRUE(deletefile_native(base.c_str(), "file_link"));
    EXPECT_FALSE(path_exists(base + "/file_link"));
    EXPECT_EQ(read_file(dir / "outside/target.txt"), "keep");
}

// fd_write_by writes what the descriptor takes within its time and gives up
// on the rest: a pipe that is read gets every byte; one nobody reads gets
// what it holds and the call returns; one whose reader is gone gets nothing
// and raises no SIGPIPE.
TEST(FdWriteBy, WritesWhatThePipeTakesInTime)
{
    const std::string text(256 * 1024, 'x');
    struct Case {
        const char *name;
        bool read;
        bool reader_closed;
    };
    const Case cases[] = {{"read", true, false}, {"nobody reads", false, false}, {"no reader", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        if (c.reader_closed) {
            close(p[0]);
        }
        std::string got;
        pid_t reader = -1;
        if (c.read) {
            reader = fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                close(p[1]);
                char buf[4096];
                size_t total = 0;
                for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
                    total += (size_t)n;
                }
                _exit(total == 256 * 1024 ? 0 : 1);
            }
        }
        size_t capacity = (size_t)fcntl(p[1], F_GETPIPE_SZ);
        // A deadline no loaded machine reaches while the reader reads.
        size_t written = fd_write_by(p[1], text.data(), text.size(), c.read ? 60000 : 200);
        close(p[1]);
        if (c.read) {
            EXPECT_EQ(written, text.size());
            int status = -1;
            ASSERT_EQ(waitpid(reader, &status, 0), reader);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else if (c.reader_closed) {
            EXPECT_EQ(written, 0u);
        } else {
            EXPECT_GT(written, 0u);
            EXPECT_LE(written, capacity);
        }
        if (!c.reader_closed) {
            close(p[0]);
        }
    }
}
