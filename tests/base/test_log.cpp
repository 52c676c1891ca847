// Logging: the banner, line shapes per level and per `log.*` flag, colours,
// the level and subsystem filters (on the start-up backlog too), the cvars'
// defaults and locks, log_limited, the entry layout, a burst from several
// threads reaching the file, and the log file kept inside the write
// directory. Each case runs the real thing: SDL, PhysicsFS over a temporary
// write directory, the janitor, then reads the log file and standard output.

#include "base/janitor.h"
#include "base/log.h"
#include "base/metadata.h"
#include "support/temp_dir.h"
#include "version.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <physfs.h>

#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Cvar names and values, applied in order. These are bare pointers, so a string passed through
// c_str() must live until start returns.
typedef std::vector<std::pair<const char *, const char *>> Settings;

// '#' in `pattern` matches one digit, '~' one or more; anything else itself.
bool like(const char *text, const char *pattern)
{
    // The pattern has to cover the whole text, not just its beginning.
    if (!*pattern) {
        return !*text;
    }
    if (*pattern == '#') {
        // The terminating zero is not a digit, so a text that is too short stops here. The cast is
        // needed because isdigit is undefined for negative char values.
        return isdigit((unsigned char)*text) && like(text + 1, pattern + 1);
    }
    if (*pattern == '~') {
        if (!isdigit((unsigned char)*text)) {
            return false;
        }
        // Takes every digit and gives none back, so '#' directly after '~' can never match. With
        // "~/~" and "12/3" it eats 12, matches the slash, then eats 3.
        while (isdigit((unsigned char)*text)) {
            text++;
        }
        return like(text, pattern + 1);
    }
    // At the end of the text this compares zero with a non-zero pattern character and fails before
    // stepping past the end.
    return *text == *pattern && like(text + 1, pattern + 1);
}

bool like(const std::string &text, const char *pattern)
{
    return like(text.c_str(), pattern);
}

// The banner: seven lines, the first and fifth checked by pattern.
const size_t BANNER_LINES = 7;

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    for (const std::string &l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// Lines after the banner.
std::vector<std::string> after_banner(const std::vector<std::string> &lines)
{
    // Keeps begin() + 7 from passing the end; a log too short for the banner comes back whole, so
    // a failing comparison shows what was there.
    if (lines.size() < BANNER_LINES) {
        return lines;
    }
    return std::vector<std::string>(lines.begin() + BANNER_LINES, lines.end());
}

// Sends fd 1 to a file while active; gtest's own output is not written
// meanwhile, since checks run after `finish`.
class StdoutCapture {
public:
    void begin(const std::string &path)
    {
        path_ = path;
        // Text buffered before the switch belongs to the real output and would otherwise end up in
        // the capture file.
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        // Descriptor 1 now refers to the same open file, so this extra one can go.
        close(fd);
    }
    std::string end()
    {
        // saved_ is -1 before begin and after end, so a repeated call changes nothing and returns
        // an empty string. That happens regularly: finish, TearDown and the destructor all end the
        // capture.
        if (saved_ < 0) {
            return "";
        }
        // Pushes what stdio still buffers into the capture file before descriptor 1 goes back to
        // the real output.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        return read_file(path_);
    }
    ~StdoutCapture() { end(); }

private:
    std::string path_;
    int saved_ = -1;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(0), 0);
        ASSERT_EQ(mkdir(wdir.c_str(), 0700), 0);
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(wdir.c_str()), 0);
        // PhysicsFS writes through the write directory but reads through its search path, so the
        // same directory is given to both.
        ASSERT_NE(PHYSFS_mount(wdir.c_str(), nullptr, 1), 0);
        // Opening a file for writing does not create its directory, and the default log file lives
        // in `logs`.
        ASSERT_NE(PHYSFS_mkdir("logs"), 0);
        ASSERT_EQ(janitor_init_with_workers(2), 1);
        ASSERT_EQ(register_metadata_cvars(), 1);
        // The game id names the default log file: "testgame" gives "testgame.log". It is set
        // before start so that log_ready finds it.
        ASSERT_EQ(cvar_set_forced("game_metadata.gameid", "testgame"), 1);
    }
    void TearDown() override
    {
        // Ends the capture first, so gtest's own output is no longer redirected. The janitor stops
        // before logging because a worker may still be writing, and PhysicsFS goes only after
        // log_quit, which writes the closing line to its file. After finish these calls are
        // repeats.
        capture.end();
        janitor_quit();
        log_quit();
        cvar_quit();
        PHYSFS_deinit();
        SDL_Quit();
    }

    // Captures standard output, sets `settings` (pending until log_ready
    // registers them), then log_init and log_ready; false if either failed.
    bool start(const Settings &settings = {})
    {
        // Comes before log_init and log_ready because the default of log.stdout_color depends on
        // whether standard output is a terminal; here it is always a file.
        capture.begin(dir / "stdout.txt");
        for (const auto &s : settings) {
            cvar_set(s.first, s.second);
        }
        // Both calls are made even if the first fails; the result is checked only afterwards.
        int init = log_init();
        int ready = log_ready();
        return init == 1 && ready == 1;
    }
    // What the tick does: hands the queue to the last worker.
    void publish() { log_publish_in_background(log_take_entries(), &publish_failures); }
    // Publishes and waits until the janitor has written it all.
    void drain()
    {
        // Quitting the pool runs everything queued before it, which makes it the way to wait for
        // the writer. A new pool takes its place and logging stays active, so a test can go on and
        // drain again.
        publish();
        janitor_quit();
        ASSERT_EQ(janitor_init_with_workers(2), 1);
    }
    // Fresh cvars and janitor for the next case of a table.
    void reset()
    {
        // Meant to follow finish, which has stopped the janitor and logging. Dropping the cvars is
        // what lets the next start choose log.level and the other locked ones anew.
        cvar_quit();
        ASSERT_EQ(register_metadata_cvars(), 1);
        ASSERT_EQ(cvar_set_forced("game_metadata.gameid", "testgame"), 1);
        ASSERT_EQ(janitor_init_with_workers(2), 1);
    }
    // Shutdown's order: the janitor, then logging; returns standard output.
    std::string finish()
    {
        // Publishes while the janitor still takes jobs; after the quit, the entries would be
        // written on this thread and a complaint logged. log_quit then adds the shutdown line, so
        // the capture ends last to include it.
        publish();
        janitor_quit();
        log_quit();
        return capture.end();
    }
    std::string log_file(const std::string &name = "logs/testgame.log", bool *ok = nullptr)
    {
        return read_file(wdir + "/" + name, ok);
    }

    // Declared before wdir, which is initialised from it, and before the capture. Members are
    // destroyed in reverse, so the directory is still there when the capture's destructor reads
    // its file.
    TempDir dir;
    std::string wdir = dir / "w";
    StdoutCapture capture;
    // Its address goes along with every hand-over, so it is a member and not a local of publish: a
    // queued job may use it after publish has returned.
    int publish_failures = 0;
};

} // namespace

// The banner and the queue

TEST_F(LogTest, BannerLinesComeFirstInOrder)
{
    // Taken on both sides of the run, since midnight may pass in between and the banner may then
    // show either date.
    time_t before = time(nullptr);
    ASSERT_TRUE(start());
    log_info("Engine", "after the banner");
    std::string out = finish();
    time_t after = time(nullptr);

    std::vector<std::string> lines = lines_of(log_file());
    // Seven banner lines, the line logged above and the shutdown line make nine.
    ASSERT_EQ(lines.size(), BANNER_LINES + 2) << log_file();
    ASSERT_TRUE(like(lines[0], "* [Engine] Log started at ~/~/~ ~:~:~")) << lines[0];
    int year, month, day, hour, minute, second;
    ASSERT_EQ(sscanf(lines[0].c_str(), "* [Engine] Log started at %d/%d/%d %d:%d:%d", &year, &month, &day, &hour,
                     &minute, &second),
              6);
    // The local date at either end of the run.
    bool date_matches = false;
    for (time_t t : {before, after}) {
        struct tm local;
        localtime_r(&t, &local);
        // tm_year counts from 1900 and tm_mon from 0, so both are shifted before they are compared
        // with the printed date.
        if (year == local.tm_year + 1900 && month == local.tm_mon + 1 && day == local.tm_mday) {
            date_matches = true;
        }
    }
    EXPECT_TRUE(date_matches) << lines[0];
    EXPECT_LE(hour, 23);
    EXPECT_LE(minute, 59);
    EXPECT_LE(second, 59);
    EXPECT_EQ(lines[1], "* [Engine] Fenwhistle Playkit");
    EXPECT_EQ(lines[2], "* [Engine]   Version: 6.43");
    EXPECT_EQ(lines[3], std::string("* [Engine]   GIT Hash: ") + FWH_SOURCE_REVISION);
    // The compiler's date and time: "Jan 23 2026 14:29:11" ("Jan  3" for one-digit days).
    const std::string build_prefix = "* [Engine]   Build Date: ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(lines[4].rfind(build_prefix, 0), 0u) << lines[4];
    std::string built = lines[4].substr(build_prefix.size());
    // Eleven characters of date, one blank and eight of time.
    EXPECT_EQ(built.size(), 20u) << built;
    EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(built.substr(0, 3)), std::string::npos) << built;
    // The day is padded with a blank when it has one digit. "Jan  3 2026 14:29:11" gives " 3",
    // then "03", and with the rest "03 2026 14:29:11", which fits the fixed-width pattern.
    std::string day_text = built.substr(4, 2);
    if (day_text[0] == ' ') {
        day_text[0] = '0';
    }
    EXPECT_TRUE(like(day_text + built.substr(6), "## #### ##:##:##")) << built;
    EXPECT_EQ(lines[5], std::string("* [Engine] Platform: ") + SDL_GetPlatform());
    EXPECT_EQ(lines[5], "* [Engine] Platform: Linux");
    EXPECT_EQ(lines[6], "* [Engine] ");
    EXPECT_EQ(lines[7], "- [Engine] after the banner");
    EXPECT_EQ(lines[8], "* [Engine] Logging shutting down");
    // Standard output carries the same lines (colour is off off a terminal).
    EXPECT_EQ(out, log_file());
}

TEST_F(LogTest, NothingIsWrittenUntilTheQueueIsPublished)
{
    ASSERT_TRUE(start());
    for (int i = 0; i < 100; i++) {
        log_info("Engine", "queued %d", i);
    }
    // Tells an empty file from one that cannot be read: after log_ready the file must already
    // exist, though nothing has been written to it.
    bool ok = false;
    std::string early = log_file("logs/testgame.log", &ok);
    std::string out_early = read_file(dir / "stdout.txt");
    drain();
    std::string published = log_file();
    std::string out = finish();

    // The checks wait until finish has put standard output back; a failure message printed earlier
    // would land in the capture file.
    EXPECT_TRUE(ok);
    EXPECT_EQ(early, "");
    EXPECT_EQ(out_early, "");
    std::vector<std::string> lines = lines_of(published);
    ASSERT_EQ(lines.size(), BANNER_LINES + 100);
    EXPECT_EQ(lines.back(), "- [Engine] queued 99");
    // One more than the published text above: finish adds the shutdown line.
    EXPECT_EQ(lines_of(out).size(), BANNER_LINES + 101);
}

TEST_F(LogTest, AnEntryIsOneAllocationHoldingBothTexts)
{
    ASSERT_TRUE(start());
    // Drops the banner, which is still queued, so the list taken below starts with this test's own
    // entries.
    log_free_entries(log_take_entries());
    Uint32 t0 = SDL_GetTicks();
    log_warn("Render", "texture %d missing", 7);
    fwh_log_write(nullptr, LOG_LEVEL_ERROR, nullptr);
    log_unfiltered(nullptr, "%s", "bare");
    Uint32 t1 = SDL_GetTicks();
    log_entry *list = log_take_entries();
    // Taking detaches the whole list, so a second take finds an empty queue. From here on the test
    // owns the entries and has to free them.
    EXPECT_EQ(log_take_entries(), nullptr);
    ASSERT_NE(list, nullptr);

    const log_entry *e = list;
    EXPECT_EQ(e->level, LOG_LEVEL_WARN);
    EXPECT_GE(e->ticks, t0);
    EXPECT_LE(e->ticks, t1);
    EXPECT_STREQ(e->subsystem, "Render");
    EXPECT_STREQ(e->message, "texture 7 missing");
    // The subsystem's text starts right behind the struct, since e + 1 is the first byte after it.
    EXPECT_EQ((const void *)e->subsystem, (const void *)(e + 1));
    // The message follows the subsystem and its terminating zero: "Render" has 6 characters, so
    // the message starts 7 bytes further on. Freeing the entry therefore frees both texts.
    EXPECT_EQ(e->message, e->subsystem + strlen("Render") + 1);

    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->level, LOG_LEVEL_ERROR);
    EXPECT_STREQ(e->subsystem, "???");
    EXPECT_STREQ(e->message, "(null)");
    e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->subsystem, "???");
    EXPECT_STREQ(e->message, "bare");
    EXPECT_EQ(e->next, nullptr);
    log_free_entries(list);
    finish();
}

TEST_F(LogTest, NothingIsQueuedWhileLoggingIsNotActive)
{
    log_info("Engine", "before init");
    fwh_log_write("Engine", LOG_LEVEL_ERROR, "before init");
    int counter = 0;
    log_limited(&counter, "Engine", LOG_LEVEL_ERROR, "before init");
    // Calls made before log_init leave nothing behind; they are not kept for later either, as the
    // file check at the end shows.
    EXPECT_EQ(log_take_entries(), nullptr);

    ASSERT_TRUE(start());
    finish();
    log_error("Engine", "after quit");
    EXPECT_EQ(log_take_entries(), nullptr);
    std::vector<std::string> lines = lines_of(log_file());
    EXPECT_FALSE(contains(lines, "! [Engine] after quit"));
    EXPECT_FALSE(contains(lines, "! [Engine] before init"));
}

TEST_F(LogTest, EmergencyQuitOpensTheFileAndWritesTheBacklog)
{
    capture.begin(dir / "stdout.txt");
    ASSERT_EQ(log_init(), 1);
    log_error("Engine", "fatal before the file was open");
    // log_ready was not called, so the file is not open and no entry has been published. The
    // emergency quit has to open it and write the banner, the error and the shutdown line itself.
    log_emergency_quit();
    capture.end();
    std::vector<std::string> lines = lines_of(log_file());
    ASSERT_EQ(lines.size(), BANNER_LINES + 2);
    EXPECT_EQ(lines[BANNER_LINES], "! [Engine] fatal before the file was open");
    EXPECT_EQ(lines[BANNER_LINES + 1], "* [Engine] Logging shutting down");
}

// Line shapes

TEST_F(LogTest, EachLevelHasItsCharacter)
{
    ASSERT_TRUE(start({{"log.level", "spam"}}));
    log_spam("Engine", "spam");
    log_debug("Engine", "debug");
    log_info("Engine", "info");
    log_warn("Engine", "warn");
    log_error("Engine", "error");
    log_unfiltered("Engine", "unfiltered");
    // Levels outside the known ones are still written, on either side of the range. They get '?',
    // the character debug uses too.
    fwh_log_write("Engine", 7, "seven");
    fwh_log_write("Engine", -1, "minus one");
    std::string out = finish();
    std::vector<std::string> expected = {
        ". [Engine] spam",  "? [Engine] debug",      "- [Engine] info",  "# [Engine] warn",
        "! [Engine] error", "* [Engine] unfiltered", "? [Engine] seven", "? [Engine] minus one",
        "* [Engine] Logging shutting down",
    };
    EXPECT_EQ(after_banner(lines_of(log_file())), expected);
    EXPECT_EQ(after_banner(lines_of(out)), expected);
}

TEST_F(LogTest, ColourCodesWrapStandardOutputOnly)
{
    ASSERT_TRUE(start({{"log.level", "spam"}, {"log.stdout_color", "true"}}));
    // Removes the banner, so the exact texts compared below begin with the first line logged here.
    log_free_entries(log_take_entries());
    log_spam("Engine", "spam");
    log_debug("Engine", "debug");
    log_info("Engine", "info");
    log_warn("HTTP", "warn");
    log_error("Engine", "error");
    log_unfiltered("Engine", "unfiltered");
    // A level without a colour goes to standard output with no escape codes at all, not even the
    // reset.
    fwh_log_write("Engine", 9, "no colour");
    std::string out = finish();
    // The colour code precedes the level character and the reset comes before the newline, so no
    // colour runs on into the next line.
    EXPECT_EQ(out, "\x1b[30m. [Engine] spam\x1b[m\n"
                   "\x1b[32m? [Engine] debug\x1b[m\n"
                   "\x1b[37m- [Engine] info\x1b[m\n"
                   "\x1b[33m# [HTTP] warn\x1b[m\n"
                   "\x1b[31m! [Engine] error\x1b[m\n"
                   "\x1b[36m* [Engine] unfiltered\x1b[m\n"
                   "? [Engine] no colour\n"
                   "\x1b[36m* [Engine] Logging shutting down\x1b[m\n");
    EXPECT_EQ(log_file(), ". [Engine] spam\n"
                          "? [Engine] debug\n"
                          "- [Engine] info\n"
                          "# [HTTP] warn\n"
                          "! [Engine] error\n"
                          "* [Engine] unfiltered\n"
                          "? [Engine] no colour\n"
                          "* [Engine] Logging shutting down\n");
}

TEST_F(LogTest, PrefixFlagsShapeTheLine)
{
    struct Case {
        const char *level_char;
        const char *timing;
        const char *subsystem;
        // Pattern of the line (see `like`); "######" is the seconds.
        const char *pattern;
    };
    const std::vector<Case> cases = {
        {"true", "true", "true", "- ###### [Engine] shaped 1"},
        {"true", "false", "true", "- [Engine] shaped 1"},
        {"false", "true", "true", "###### [Engine] shaped 1"},
        {"false", "false", "true", "[Engine] shaped 1"},
        {"true", "false", "false", "- shaped 1"},
        {"false", "true", "false", "###### shaped 1"},
        {"false", "false", "false", "shaped 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        ASSERT_TRUE(start({{"log.level_char", c.level_char}, {"log.timing", c.timing}, {"log.subsystem", c.subsystem}}));
        Uint32 t0 = SDL_GetTicks();
        log_info("Engine", "shaped %d", 1);
        Uint32 t1 = SDL_GetTicks();
        finish();
        std::vector<std::string> lines = after_banner(lines_of(log_file()));
        // The shaped line and the shutdown line. Getting just two in every round also shows that
        // each start begins the file anew instead of appending to it.
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_TRUE(like(lines[0], c.pattern)) << lines[0];
        // Each '#' stands for exactly one digit, so pattern and line agree column by column: the
        // first '#' is at 2 in "- ###### [Engine]" and so are the seconds. Patterns without timing
        // have none.
        size_t digits = std::string(c.pattern).find('#');
        if (digits != std::string::npos) {
            unsigned seconds = (unsigned)std::stoul(lines[0].substr(digits, 6));
            // The bounds are cut to whole seconds like the printed value: stamps from 1998 to 2003
            // allow 1 or 2.
            EXPECT_GE(seconds, t0 / 1000);
            EXPECT_LE(seconds, t1 / 1000);
        }
        // The cvars locked by this round's start would refuse the next round's values, and finish
        // has stopped the janitor.
        reset();
    }
}

TEST_F(LogTest, TimingCountsWholeSecondsSinceSdlStarted)
{
    ASSERT_TRUE(start({{"log.timing", "true"}}));
    // A count of 0 would not tell seconds from any other unit.
    while (SDL_GetTicks() < 1000) {
        SDL_Delay(10);
    }
    Uint32 t0 = SDL_GetTicks();
    log_info("Engine", "later");
    Uint32 t1 = SDL_GetTicks();
    // The line shows the entry's own stamp (the clock may pass a second
    // boundary before the writer runs), so read it before publishing.
    log_entry *list = log_take_entries();
    const log_entry *later = nullptr;
    // The banner's entries come first in the same list, so the entry is found by its text.
    for (const log_entry *e = list; e; e = e->next) {
        if (strcmp(e->message, "later") == 0) {
            later = e;
        }
    }
    ASSERT_NE(later, nullptr);
    // Copied before the hand-over, which gives the list away; the entries may be gone at any time
    // after it.
    Uint32 stamp = later->ticks;
    log_publish_in_background(list, &publish_failures);
    finish();
    EXPECT_GE(stamp, t0);
    EXPECT_LE(stamp, t1);
    std::vector<std::string> lines = after_banner(lines_of(log_file()));
    ASSERT_FALSE(lines.empty());
    char expected[64];
    // Whole seconds, padded with zeros to six digits: a stamp of 1234 prints as 000001.
    snprintf(expected, sizeof expected, "- %06u [Engine] later", (unsigned)(stamp / 1000));
    EXPECT_EQ(lines[0], expected);
    EXPECT_GE(stamp / 1000, 1u);
}

TEST_F(LogTest, FlagsChangedAtRunTimeApplyAtTheNextWrite)
{
    ASSERT_TRUE(start());
    log_info("Engine", "first");
    // The flags are read when a line is written, not when it is logged. Without this wait "first"
    // could still be queued when they change and lose its prefix too.
    drain();
    ASSERT_EQ(cvar_set("log.subsystem", "false"), 1);
    ASSERT_EQ(cvar_set("log.level_char", "false"), 1);
    log_info("Engine", "second");
    finish();
    std::vector<std::string> lines = after_banner(lines_of(log_file()));
    // The shutdown line is shaped by the same flags, so it loses its character and subsystem as
    // well.
    std::vector<std::string> expected = {"- [Engine] first", "second", "Logging shutting down"};
    EXPECT_EQ(lines, expected);
}

TEST_F(LogTest, LongLinesAreWrittenWhole)
{
    ASSERT_TRUE(start());
    std::string big(5000, 'x');
    // A marker at the very end, so a line cut short differs from what is expected.
    big += "end";
    log_info("Engine", "%s", big.c_str());
    finish();
    std::vector<std::string> lines = after_banner(lines_of(log_file()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "- [Engine] " + big);
}

// Level and subsystem filters

TEST_F(LogTest, LevelCvarSelectsWhatPasses)
{
    struct Case {
        const char *value;
        bool production;
        // Which of spam, debug, info, warn, error, unfiltered pass.
        const char *passes;
        // Whether the banner and "Logging shutting down" remain.
        bool banner;
        const char *complaint;
    };
    // Position i of `passes` belongs to names[i], and '-' means filtered out: "---WEU" lets warn,
    // error and unfiltered through. Values are matched by case, so "Info" is as unknown as "loud"
    // and falls back to the default level.
    const std::vector<Case> cases = {
        {"spam", false, "SDIWEU", true, nullptr},
        {"debug", false, "-DIWEU", true, nullptr},
        {"info", false, "--IWEU", true, nullptr},
        {"warn", false, "---WEU", true, nullptr},
        {"error", false, "----EU", true, nullptr},
        {"unfiltered", false, "-----U", true, nullptr},
        {"nothing", false, "------", false, nullptr},
        {"loud", false, "-DIWEU", true, "! [Engine] Cvar log.level value 'loud' is unknown. Defaulting to 'debug'."},
        {"Info", false, "-DIWEU", true, "! [Engine] Cvar log.level value 'Info' is unknown. Defaulting to 'debug'."},
        {"", true, "--IWEU", true, "! [Engine] Cvar log.level value '' is unknown. Defaulting to 'info'."},
    };
    const char *names[] = {"spam", "debug", "info", "warn", "error", "unfiltered"};
    const char chars[] = ".?-#!*";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        if (c.production) {
            // Set before start, because the default level is chosen from it: "info" in production,
            // "debug" otherwise.
            ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "1"), 1);
        }
        ASSERT_TRUE(start({{"log.level", c.value}}));
        log_spam("T", "spam");
        log_debug("T", "debug");
        log_info("T", "info");
        log_warn("T", "warn");
        log_error("T", "error");
        log_unfiltered("T", "unfiltered");
        finish();
        std::vector<std::string> lines = lines_of(log_file());
        // At "nothing" even the banner is filtered and the log is empty, so the emptiness test has
        // to come before lines[0] is touched.
        EXPECT_EQ(!lines.empty() && lines[0].rfind("* [Engine] Log started at ", 0) == 0, c.banner);
        EXPECT_EQ(contains(lines, "* [Engine] Logging shutting down"), c.banner);
        for (int i = 0; i < 6; i++) {
            // Rebuilds the line as it would be written: i = 3 gives "# [T] warn".
            std::string line = std::string(1, chars[i]) + " [T] " + names[i];
            EXPECT_EQ(contains(lines, line), c.passes[i] != '-') << line;
        }
        if (c.complaint) {
            EXPECT_TRUE(contains(lines, c.complaint));
        } else {
            for (const std::string &l : lines) {
                EXPECT_EQ(l.find("is unknown"), std::string::npos) << l;
            }
        }
        reset();
    }
}

TEST_F(LogTest, BacklogIsFilteredWhenLoggingBecomesReady)
{
    capture.begin(dir / "stdout.txt");
    // Set before log_init but unknown to logging until log_ready, so the early entries below are
    // queued first and filtered afterwards.
    cvar_set("log.level", "info");
    cvar_set("log.filter_subsystems", "Render");
    ASSERT_EQ(log_init(), 1);
    log_debug("Engine", "early debug");
    log_info("Engine", "early info");
    log_info("render", "early render");
    log_spam("Engine", "early spam");
    ASSERT_EQ(log_ready(), 1);
    log_info("Engine", "late info");
    std::string out = finish();
    // Of the early entries only "early info" is left: the debug line falls to the level and the
    // "render" line to the subsystem filter, which ignores case.
    std::vector<std::string> expected = {"- [Engine] early info", "- [Engine] late info",
                                         "* [Engine] Logging shutting down"};
    EXPECT_EQ(after_banner(lines_of(log_file())), expected);
}

TEST_F(LogTest, SpamBeforeReadyIsNeverQueued)
{
    capture.begin(dir / "stdout.txt");
    cvar_set("log.level", "spam");
    ASSERT_EQ(log_init(), 1);
    log_spam("Engine", "early spam");
    // Bypasses log_spam, which drops its call as long as the level is unknown. This entry is
    // queued, and log_ready decides about it.
    fwh_log_write("Engine", LOG_LEVEL_SPAM, "early written spam");
    ASSERT_EQ(log_ready(), 1);
    log_spam("Engine", "late spam");
    finish();
    std::vector<std::string> lines = after_banner(lines_of(log_file()));
    EXPECT_FALSE(contains(lines, ". [Engine] early spam"));
    // An already formatted text is only filtered once the level is known.
    EXPECT_TRUE(contains(lines, ". [Engine] early written spam"));
    EXPECT_TRUE(contains(lines, ". [Engine] late spam"));
}

TEST_F(LogTest, SubsystemFilterTrimsBlanksSkipsEmptyPiecesAndIgnoresCase)
{
    capture.begin(dir / "stdout.txt");
    // Yields the names Render, http, HTTPServer and render once the blanks are trimmed. The pieces
    // that are empty or only blanks must not become a name, or the empty subsystem below would be
    // filtered too.
    cvar_set("log.filter_subsystems", "  Render ,, http,HTTPServer ,render,  ,");
    ASSERT_EQ(log_init(), 1);
    log_info("RENDER", "backlog render");
    log_info("Game", "backlog game");
    ASSERT_EQ(log_ready(), 1);
    // The six names of the first row each match a filtered name in some mix of cases. The others
    // must pass: "Renderer" shows that a common beginning is not enough, and " Render" that the
    // entry's own subsystem is not trimmed.
    const char *subsystems[] = {"Render", "render", "HTTP", "Http", "HTTPServer", "httpserver",
                                "Engine", "Game",   "Renderer", " Render", "HTTP Server", ""};
    for (const char *s : subsystems) {
        log_info(s, "from '%s'", s);
    }
    // Dropped although it is an error: the subsystem filter does not look at the level.
    fwh_log_write("Http", LOG_LEVEL_ERROR, "written");
    finish();
    std::vector<std::string> expected = {
        "- [Game] backlog game",       "- [Engine] from 'Engine'",
        "- [Game] from 'Game'",        "- [Renderer] from 'Renderer'",
        "- [ Render] from ' Render'", "- [HTTP Server] from 'HTTP Server'",
        "- [] from ''",                "* [Engine] Logging shutting down",
    };
    EXPECT_EQ(after_banner(lines_of(log_file())), expected);
}

// The cvars

TEST_F(LogTest, RegistersTheEightCvarsInOrderWithTheirDefaults)
{
    struct Registered {
        std::string name;
        std::string description;
        int type;
    };
    std::vector<Registered> seen;
    // Called at each registration, which gives the order as well as the texts. A lambda without
    // captures can serve as a plain function pointer, so the vector comes in through `ud`.
    cvar_install_hook(
        [](void *ud, const char *name, const char *desc, int type) {
            if (strncmp(name, "log.", 4) == 0) {
                static_cast<std::vector<Registered> *>(ud)->push_back({name, desc, type});
            }
        },
        &seen);
    ASSERT_TRUE(start());
    // The hook holds the address of `seen`, so it is removed as soon as the registrations are
    // over.
    cvar_install_hook(nullptr, nullptr);
    finish();

    struct Expected {
        const char *name;
        int type;
        const char *value;
        int locked;
        const char *description;
    };
    const std::vector<Expected> expected = {
        {"log.filename", CVAR_TYPE_STRING, "testgame.log", 1, "filename to write log data to"},
        {"log.level", CVAR_TYPE_STRING, "debug", 1,
         "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything less than."},
        {"log.filter_subsystems", CVAR_TYPE_STRING, "", 1, "Comma-separated list of subsystems to ignore logging for"},
        {"log.stdout", CVAR_TYPE_BOOL, "1", 0, "True if we should write logs to stdout"},
        {"log.timing", CVAR_TYPE_BOOL, "0", 0, "True if we should include the timing in the log output"},
        {"log.level_char", CVAR_TYPE_BOOL, "1", 0,
         "True if we should include the logging level character in the log output"},
        {"log.subsystem", CVAR_TYPE_BOOL, "1", 0, "True if we should include the subsystem name in the log output"},
        // Standard output is a file here, not a terminal.
        {"log.stdout_color", CVAR_TYPE_BOOL, "0", 0, "True if we should colorize logs sent to stdout"},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(seen[i].name, e.name);
        EXPECT_EQ(seen[i].description, e.description);
        EXPECT_EQ(seen[i].type, e.type);
        cvar_value v;
        ASSERT_EQ(cvar_get(e.name, &v), 1);
        // A boolean comes back as a number, so "true" compares as "1" and "false" as "0".
        std::string value = v.type == CVAR_TYPE_STRING ? std::string(v.text) : std::to_string(v.i);
        // The caller owns the text cvar_get hands out; it was copied into `value` first.
        SDL_free(v.text);
        EXPECT_EQ(value, e.value);
        EXPECT_EQ(v.locked, e.locked);
    }
    // The locked three refuse changes; the rest stay settable.
    EXPECT_EQ(cvar_set("log.filename", "other.log"), 0);
    EXPECT_EQ(cvar_set("log.level", "spam"), 0);
    EXPECT_EQ(cvar_set("log.filter_subsystems", "Engine"), 0);
    EXPECT_EQ(cvar_set("log.timing", "true"), 1);
}

TEST_F(LogTest, ProductionModeDefaultsToInfoAndNoStandardOutput)
{
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "1"), 1);
    ASSERT_TRUE(start());
    log_debug("Engine", "hidden");
    log_info("Engine", "shown");
    std::string out = finish();
    // In production log.stdout is off by default, so not even the banner gets here, while the file
    // has everything from info up.
    EXPECT_EQ(out, "");
    std::vector<std::string> lines = after_banner(lines_of(log_file()));
    std::vector<std::string> expected = {"- [Engine] shown", "* [Engine] Logging shutting down"};
    EXPECT_EQ(lines, expected);
    cvar_value v;
    ASSERT_EQ(cvar_get("log.level", &v), 1);
    EXPECT_STREQ(v.text, "info");
    SDL_free(v.text);
}

TEST_F(LogTest, ColourDefaultsOnWhenStandardOutputIsATerminal)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal";
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    // Descriptor 1 is the terminal only while logging starts, which is when the colour default is
    // chosen. It is put back before any check can print.
    dup2(slave, STDOUT_FILENO);
    int ready = log_init() && log_ready();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(slave);
    close(master);
    ASSERT_EQ(ready, 1);
    EXPECT_EQ(cvar_log_stdout_color.load(), 1);
    // Standard output is the real one again, so it is turned off before log_quit writes the queued
    // banner.
    ASSERT_EQ(cvar_set("log.stdout", "false"), 1);
    log_quit();
}

TEST_F(LogTest, WithoutTheJanitorTheCallerWritesAndSaysSo)
{
    ASSERT_TRUE(start());
    janitor_quit();
    log_info("Engine", "written at once");
    publish();
    // Read with no wait at all: with the janitor stopped, publish must have written the entry
    // before it returned.
    std::vector<std::string> at_once = after_banner(lines_of(log_file()));
    ASSERT_EQ(janitor_init_with_workers(2), 1);
    finish();
    // The complaint about the refused job is not among these lines. It is queued during the
    // hand-over and reaches the file with the next one, in finish.
    std::vector<std::string> expected = {"- [Engine] written at once"};
    EXPECT_EQ(at_once, expected);
    EXPECT_TRUE(contains(lines_of(log_file()), "! [Engine] Failed to start janitor job to publish logs, have to do it "
                                               "immediately on the simulation thread..."));
    EXPECT_EQ(publish_failures, 1);
}

// log_limited

TEST_F(LogTest, LimitedLogsThirtyTimesThenTheNoticeAdjacent)
{
    ASSERT_TRUE(start());
    std::atomic<bool> stop(false);
    std::vector<std::thread> noise;
    for (int t = 0; t < 3; t++) {
        noise.emplace_back([t, &stop] {
            // Floods the queue from three threads, so anything the limited call queued in two
            // separate steps would soon be split by a foreign line. The bound ends the loop even
            // if the flag is never set.
            for (int i = 0; i < 20000 && !stop.load(); i++) {
                log_info("Noise", "thread %d line %d", t, i);
            }
        });
    }
    int counter = 0;
    for (int i = 1; i <= 35; i++) {
        log_limited(&counter, "Engine", LOG_LEVEL_WARN, "limited %d", i);
        // Gives the noise threads time to log between two limited calls.
        SDL_Delay(1);
    }
    stop = true;
    for (std::thread &t : noise) {
        t.join();
    }
    finish();
    // The counter stops at the limit; calls 31 to 35 neither write nor count.
    EXPECT_EQ(counter, 30);

    std::vector<std::string> lines = lines_of(log_file());
    std::vector<std::string> limited;
    size_t notice_at = 0;
    int notices = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        // Tests for the prefix at position 0. The notice begins with "(Too many", so it is not
        // counted among the limited lines.
        if (lines[i].rfind("# [Engine] limited ", 0) == 0) {
            limited.push_back(lines[i]);
        }
        if (lines[i] == "# [Engine] (Too many logs entries like this, not logging it again.)") {
            notice_at = i;
            notices++;
        }
    }
    ASSERT_EQ(limited.size(), 30u);
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(limited[(size_t)i], "# [Engine] limited " + std::to_string(i + 1));
    }
    ASSERT_EQ(notices, 1);
    ASSERT_GT(notice_at, 0u);
    // The thirtieth line and the notice have to enter the queue together, or one of the noise
    // lines would stand between them.
    EXPECT_EQ(lines[notice_at - 1], "# [Engine] limited 30");
}

TEST_F(LogTest, LimitedCountsCallsTheLevelFilters)
{
    ASSERT_TRUE(start({{"log.level", "info"}}));
    int counter = 0;
    for (int i = 0; i < 40; i++) {
        // Calls the level filters out still count: after 30 of these 40 the counter is at its
        // limit, though nothing was written.
        log_limited(&counter, "Engine", LOG_LEVEL_DEBUG, "quiet %d", i);
    }
    // Starting at 29 makes the next call the thirtieth, which writes its line and the notice; the
    // call after it writes nothing.
    int loud = 29;
    log_limited(&loud, "Engine", LOG_LEVEL_ERROR, "the thirtieth");
    log_limited(&loud, "Engine", LOG_LEVEL_ERROR, "the thirty-first");
    finish();
    EXPECT_EQ(counter, 30);
    EXPECT_EQ(loud, 30);
    std::vector<std::string> expected = {"! [Engine] the thirtieth",
                                         "! [Engine] (Too many logs entries like this, not logging it again.)",
                                         "* [Engine] Logging shutting down"};
    EXPECT_EQ(after_banner(lines_of(log_file())), expected);
}

// Threads

TEST_F(LogTest, EveryEntryOfABurstFromSeveralThreadsReachesTheFile)
{
    ASSERT_TRUE(start());
    const int threads = 4;
    const int per_thread = 5000;
    // Producers still at work. Each lowers it after its last entry, so the loop below keeps
    // publishing for as long as one of them can log.
    std::atomic<int> running(threads);
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; t++) {
        // `t` is captured by value, because the loop changes it while the threads already run.
        producers.emplace_back([t, &running] {
            for (int i = 0; i < per_thread; i++) {
                log_info("Burst", "t%d n%d", t, i);
            }
            running--;
        });
    }
    // The tick hands the queue over while the producers run.
    while (running.load() > 0) {
        publish();
        SDL_Delay(1);
    }
    for (std::thread &t : producers) {
        t.join();
    }
    // The last entries are still queued: log_quit writes them.
    for (int i = 0; i < 100; i++) {
        // Logged under the number after the last producer's, here 4, which is why `next` has
        // threads + 1 slots.
        log_info("Burst", "t%d n%d", threads, i);
    }
    // Unlike finish, this does not publish first, so the 100 entries above are left for log_quit.
    janitor_quit();
    log_quit();
    std::string out = capture.end();

    for (const std::string &text : {log_file(), out}) {
        // The number each thread's next line must carry. Lines of different threads may mix
        // freely, but a lost, doubled or swapped line breaks its own thread's count.
        std::vector<int> next(threads + 1, 0);
        int total = 0;
        for (const std::string &line : lines_of(text)) {
            int t = -1, n = -1;
            // Both numbers must be read, so banner and shutdown lines are passed over.
            if (sscanf(line.c_str(), "- [Burst] t%d n%d", &t, &n) == 2) {
                ASSERT_GE(t, 0);
                ASSERT_LE(t, threads);
                // Each thread's entries stay in its own order.
                EXPECT_EQ(n, next[(size_t)t]);
                next[(size_t)t] = n + 1;
                total++;
            }
        }
        // 4 times 5000 and the 100 late ones: 20100 lines, in the file and on standard output
        // alike.
        EXPECT_EQ(total, threads * per_thread + 100);
        EXPECT_EQ(lines_of(text).back(), "* [Engine] Logging shutting down");
    }
}

// The file's writer held up, as by a slow disk: a job of the test's own
// that keeps the last janitor worker until the test lets it go.
static void hold_worker_job(void *release)
{
    // The semaphore is created at 0, so the worker stays here until the test posts. Jobs queued
    // for it meanwhile wait behind this one.
    SDL_SemWait((SDL_sem *)release);
}

// How many lines of `text` read as `format` (one %d), numbered from 0 in
// order; a number out of order fails the case.
static int numbered_lines_in_order(const std::string &text, const char *format)
{
    int next = 0;
    for (const std::string &line : lines_of(text)) {
        int n = -1;
        // The result is 1 as soon as the number is read, whatever follows it: "- [Slow] %d" also
        // accepts "- [Slow] 7 zzz".
        if (sscanf(line.c_str(), format, &n) == 1) {
            EXPECT_EQ(n, next) << line;
            // Goes on from the number found, so one gap is reported once and not again for every
            // later line.
            next = n + 1;
        }
    }
    // One more than the last number, which equals the count of lines when none is missing.
    return next;
}

// The quit watch writes out what the held writer had not got to before the
// newer lines, "Logging shutting down" last, and nothing lands after it.
TEST_F(LogTest, AnEndingProcessWritesOlderLinesFirstAndTheShutdownLineLast)
{
    ASSERT_TRUE(start());
    SDL_sem *release = SDL_CreateSemaphore(0);
    // With the last worker held, the two hand-overs below cannot reach the file by themselves.
    ASSERT_EQ(janitor_queue_job(hold_worker_job, release, JANITOR_LAST_WORKER, 0), 1);
    log_info("Order", "handed 1");
    publish();
    log_info("Order", "handed 2");
    publish();
    log_info("Order", "queued");
    // Has to write on its own, in order, both what was handed over to the held worker and what is
    // still queued.
    EXPECT_TRUE(log_write_out_for_exit(5000));
    SDL_SemPost(release);
    log_info("Order", "after the watch");
    // Lets the freed worker run the write job it still has. That job must not add anything behind
    // the shutdown line.
    drain();
    std::vector<std::string> expected = {"- [Order] handed 1", "- [Order] handed 2", "- [Order] queued",
                                         "* [Engine] Logging shutting down"};
    EXPECT_EQ(after_banner(lines_of(log_file())), expected);
    finish();
    // Unchanged after log_quit as well: the shutdown line is not written a second time.
    EXPECT_EQ(after_banner(lines_of(log_file())), expected);
    SDL_DestroySemaphore(release);
}

// Hand-overs while the writer is held ride on the one job already queued:
// a starved janitor piled up a job for each (a game flushing every hundred
// lines grew by megabytes a second).
TEST_F(LogTest, HandOversWhileTheWriterIsHeldQueueOneJob)
{
    ASSERT_TRUE(start({{"log.stdout", "false"}}));
    SDL_sem *release = SDL_CreateSemaphore(0);
    // This job goes on counting as queued while the worker sits in it, so it is one of the two
    // counted below.
    ASSERT_EQ(janitor_queue_job(hold_worker_job, release, JANITOR_LAST_WORKER, 0), 1);
    for (int i = 0; i < 1000; i++) {
        log_info("Many", "%d", i);
        publish();
    }
    // The held job and one job to write.
    EXPECT_EQ(janitor_queued_jobs(JANITOR_LAST_WORKER), 2);
    // The one waiting job can run now, and it has to bring the lines of all 1000 hand-overs.
    SDL_SemPost(release);
    drain();
    EXPECT_EQ(numbered_lines_in_order(log_file(), "- [Many] %d"), 1000);
    // Once that job ran, the next hand-over queues one again.
    log_info("Many", "after");
    publish();
    drain();
    EXPECT_TRUE(contains(lines_of(log_file()), "- [Many] after"));
    finish();
    // Destroyed only after finish has stopped the worker that waited on it.
    SDL_DestroySemaphore(release);
}

// A game that logs faster than the disk takes is held at its hand-over
// once LOG_BACKLOG_BYTES wait for the file, and goes on when the file
// catches up; the file gets every line.
TEST_F(LogTest, AHandOverWaitsWhileTheFileIsFarBehind)
{
    ASSERT_TRUE(start({{"log.stdout", "false"}}));
    SDL_sem *release = SDL_CreateSemaphore(0);
    ASSERT_EQ(janitor_queue_job(hold_worker_job, release, JANITOR_LAST_WORKER, 0), 1);
    // With the 1000-character text this comes to about 6 MB. It has to exceed LOG_BACKLOG_BYTES or
    // no hand-over would ever wait, so the count must grow if that limit does.
    const int lines = 6000;
    const std::string text(1000, 'z');
    std::atomic<int> handed(0);
    std::atomic<bool> done(false);
    // Hands over from a thread of its own, because publish is expected to block and the test must
    // stay free to release the worker.
    std::thread tick([&] {
        for (int i = 0; i < lines; i++) {
            log_info("Slow", "%d %s", i, text.c_str());
            if (i % 100 == 99) {
                publish();
                handed = i + 1;
            }
        }
        done = true;
    });
    // Wait until the hand-overs have stopped coming.
    int seen = -1;
    // Looks every 10 ms. The quiet time grows while the count stands still and drops to 0 when it
    // moves; after 300 ms without change the thread is taken to be blocked. Since `seen` starts at
    // -1, the first look never counts as quiet.
    for (int quiet_ms = 0; quiet_ms < 300 && !done.load(); SDL_Delay(10)) {
        int now = handed.load();
        quiet_ms = now == seen ? quiet_ms + 10 : 0;
        seen = now;
    }
    EXPECT_FALSE(done.load()) << "every hand-over returned while the file took nothing";
    // Counts only text whose hand-over returned; the hand-over that reached the limit is still
    // waiting and not included.
    EXPECT_LE((size_t)handed.load() * text.size(), (size_t)LOG_BACKLOG_BYTES) << handed.load();
    // Comes before the join: the thread can finish only when the worker writes again.
    SDL_SemPost(release);
    tick.join();
    drain();
    EXPECT_EQ(numbered_lines_in_order(log_file(), "- [Slow] %d"), lines);
    finish();
    SDL_DestroySemaphore(release);
}

// The log file

TEST_F(LogTest, FilenameWithASlashIsUsedAsThePath)
{
    ASSERT_NE(PHYSFS_mkdir("custom"), 0);
    ASSERT_TRUE(start({{"log.filename", "custom/run.log"}}));
    log_info("Engine", "custom");
    finish();
    EXPECT_TRUE(contains(lines_of(log_file("custom/run.log")), "- [Engine] custom"));
    // A name with a slash is taken from the write directory as it stands, so neither the default
    // file nor a `custom` directory turns up under `logs`.
    EXPECT_FALSE(path_exists(wdir + "/logs/testgame.log"));
    EXPECT_FALSE(path_exists(wdir + "/logs/custom"));
}

TEST_F(LogTest, FilenameWithoutASlashGoesToLogs)
{
    ASSERT_TRUE(start({{"log.filename", "plain.log"}}));
    log_info("Engine", "plain");
    finish();
    EXPECT_TRUE(contains(lines_of(log_file("logs/plain.log")), "- [Engine] plain"));
}

TEST_F(LogTest, EmptyFilenameLogsToStandardOutputOnly)
{
    ASSERT_TRUE(start({{"log.filename", ""}}));
    log_info("Engine", "nowhere");
    std::string out = finish();
    EXPECT_FALSE(path_exists(wdir + "/logs/testgame.log"));
    EXPECT_TRUE(contains(lines_of(out), "- [Engine] nowhere"));
    EXPECT_EQ(out.find("Failed to open logfile"), std::string::npos);
}

TEST_F(LogTest, UnsafeOrUnopenableFilenamesAreRefusedAndLoggingGoesOn)
{
    // Lies beside the write directory in the same temporary directory, so "../outside.log" would
    // hit exactly this path if it were let through.
    const std::string outside = dir / "outside.log";
    struct Case {
        std::string name;
        // The path the complaint names.
        std::string path;
        // PhysicsFS's reason, or "" for any.
        std::string reason;
    };
    // A name without a slash gets "logs/" in front, and the complaint shows the result: ".."
    // becomes "logs/..". A backslash does not count as a slash, so the "C:" name is treated the
    // same way.
    const std::vector<Case> cases = {
        {"../outside.log", "../outside.log", "filename is illegal or insecure"},
        {"logs/../../outside.log", "logs/../../outside.log", "filename is illegal or insecure"},
        {"..", "logs/..", ""},
        {"../../" + outside.substr(1), "../../" + outside.substr(1), "filename is illegal or insecure"},
        {outside, outside, "filename is illegal or insecure"},
        {"C:\\outside.log", "logs/C:\\outside.log", "filename is illegal or insecure"},
        {"missing/dir.log", "missing/dir.log", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start({{"log.filename", c.name.c_str()}}));
        log_info("Engine", "still logging");
        std::string out = finish();
        // There is no log file in these cases, so the complaint is looked for on standard output.
        std::vector<std::string> lines = after_banner(lines_of(out));
        ASSERT_GE(lines.size(), 3u) << out;
        std::string prefix = "! [Engine] Failed to open logfile '" + c.path + "' (";
        EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        if (!c.reason.empty()) {
            EXPECT_EQ(lines[0], prefix + c.reason + ")");
        }
        EXPECT_EQ(lines[1], "! [Engine] Continuing on without log file, hoping this log info is going elsewhere, too.");
        EXPECT_EQ(lines[2], "- [Engine] still logging");
        // The first check is for the target itself, the next for an absolute name recreated below
        // the write directory.
        EXPECT_FALSE(path_exists(outside));
        // Nothing was created under the write directory but `logs`.
        EXPECT_FALSE(path_exists(wdir + outside));
        EXPECT_FALSE(path_exists(wdir + "/missing"));
        reset();
    }
}

TEST_F(LogTest, ASymbolicLinkOutOfTheWriteDirectoryIsNotFollowed)
{
    const std::string outside = dir / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    // SetUp made `logs` as a real directory; it is still empty, so it can be removed to make room
    // for the link.
    ASSERT_EQ(rmdir((wdir + "/logs").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (wdir + "/logs").c_str()), 0);
    ASSERT_TRUE(start());
    log_info("Engine", "not through the link");
    std::string out = finish();
    std::vector<std::string> lines = after_banner(lines_of(out));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("! [Engine] Failed to open logfile 'logs/testgame.log' (", 0), 0u) << lines[0];
    // Checked at the link's target, where the file would appear if the link had been followed.
    EXPECT_FALSE(path_exists(outside + "/testgame.log"));
}

TEST_F(LogTest, AFileThatStopsTakingWritesIsGivenUp)
{
    // The size limit below holds for every file the process writes, the captured standard output
    // included, so logging keeps to its one file.
    ASSERT_TRUE(start({{"log.stdout", "false"}}));
    // A file size limit makes the long line's write come up short.
    struct rlimit saved_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails instead, and logging can notice it.
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved_limit;
    // Only the soft limit is lowered, so it can be raised again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    log_info("Engine", "fits");
    // Cannot fit: 5000 characters against a limit of 4096 for the whole file.
    log_info("Engine", "%s", std::string(5000, 'x').c_str());
    log_info("Engine", "after the long line");
    drain();
    // The failure is reported as a new entry in the queue. Taking it out here allows a closer look
    // and keeps it from the next hand-over.
    log_entry *complaint = log_take_entries();
    log_info("Engine", "later");
    drain();
    // Put back before the checks, so the limit does not apply to what gtest writes.
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, saved_handler);
    std::string written = log_file();
    finish();

    ASSERT_NE(complaint, nullptr);
    EXPECT_EQ(complaint->level, LOG_LEVEL_ERROR);
    EXPECT_STREQ(complaint->subsystem, "Engine");
    EXPECT_EQ(std::string(complaint->message)
                  .rfind("Failed to write log file! Giving up on further logging to this file. (", 0),
              0u)
        << complaint->message;
    // A single complaint, although another line followed the one that failed.
    EXPECT_EQ(complaint->next, nullptr);
    log_free_entries(complaint);
    // The file holds what fitted and nothing after the failure.
    EXPECT_LE(written.size(), 4096u);
    EXPECT_NE(written.find("- [Engine] fits\n"), std::string::npos);
    EXPECT_EQ(written.find("after the long line"), std::string::npos);
    EXPECT_EQ(written.find("later"), std::string::npos);
    // Not even the shutdown line is added once the file has been given up.
    EXPECT_EQ(log_file(), written);
}

TEST_F(LogTest, PhysfsErrorAppendsPhysicsFsErrorText)
{
    ASSERT_TRUE(start());
    // Fails so that PhysicsFS remembers "not found" for this thread. The error is read by the next
    // call, so no other PhysicsFS call may come between them.
    EXPECT_EQ(PHYSFS_openRead("no/such/file.txt"), nullptr);
    log_physfs_error("Could not read %s", "no/such/file.txt");
    finish();
    std::vector<std::string> lines = after_banner(lines_of(log_file()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "! [Engine] Could not read no/such/file.txt (not found)");
}
