// The log's two destinations, end to end: the log file gets every line in
// order whatever standard output does, standard output gets whole lines and
// says truly how many it left out, memory stays bounded by the log's
// buffers however fast a game logs, and nothing the game writes to
// standard output itself holds the tick.

#include "support/e2e.h"
#include "support/live_game.h"
#include "support/net_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif

const char *const NOTICE_HEAD = "(";
const char *const NOTICE_TAIL = " log line(s) left out here while standard output took no text)";

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The tick and index of one of log_pace's lines ("- [Game] L<t>:<i>:yyy…"),
// or false.
bool game_line(const std::string &line, long *tick, long *index)
{
    static const std::string head = "- [Game] L";
    if (line.compare(0, head.size(), head) != 0) {
        return false;
    }
    char *end = nullptr;
    const char *p = line.c_str() + head.size();
    *tick = strtol(p, &end, 10);
    if (end == p || *end != ':') {
        return false;
    }
    p = end + 1;
    *index = strtol(p, &end, 10);
    return end != p && std::string(end) == ":" + std::string(20, 'y');
}

// The count a notice line gives, or -1.
long long notice_count(const std::string &line)
{
    size_t tail = line.size() - std::min(line.size(), strlen(NOTICE_TAIL));
    if (line.compare(0, 1, NOTICE_HEAD) != 0 || line.compare(tail, std::string::npos, NOTICE_TAIL) != 0) {
        return -1;
    }
    std::string digits = line.substr(1, tail - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return atoll(digits.c_str());
}

// Checks that the log file holds every line log_pace logged, `per_tick` a
// tick from tick 0 on, in order, with "Logging shutting down" last; its
// lines.
std::vector<std::string> expect_whole_file(const std::string &log, long per_tick)
{
    std::vector<std::string> lines = split_lines(log);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) {
        return lines;
    }
    EXPECT_EQ(lines.back(), "* [Engine] Logging shutting down");
    long expected_tick = 0, expected_index = 0, game_lines = 0;
    for (const std::string &line : lines) {
        long tick, index;
        if (!game_line(line, &tick, &index)) {
            continue;
        }
        if (tick != expected_tick || index != expected_index) {
            ADD_FAILURE() << "after " << game_lines << " lines the file has " << line << " where L" << expected_tick
                          << ":" << expected_index << " belongs";
            return lines;
        }
        game_lines++;
        expected_index = (index + 1) % per_tick;
        expected_tick = expected_index == 0 ? tick + 1 : tick;
    }
    // Every tick the game ran (past the late mark, at tick 600) is whole.
    EXPECT_EQ(expected_index, 0) << "the last tick's lines are cut";
    EXPECT_GT(expected_tick, 600) << game_lines;
    return lines;
}

// Checks what standard output showed against the file: whole lines, each a
// line of the file in the file's order or a notice of its own, and the
// lines shown and said to be left out adding up to the file's.
void expect_true_standard_output(const std::string &out, const std::vector<std::string> &file_lines)
{
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "standard output ends mid-line: ..."
                                                   << out.substr(out.size() - std::min<size_t>(out.size(), 80));
    std::set<std::string> engine_lines;
    std::map<std::string, long long> game_line_at;
    for (size_t at = 0; at < file_lines.size(); at++) {
        long t, i;
        if (!game_line(file_lines[at], &t, &i)) {
            engine_lines.insert(file_lines[at]);
        } else {
            game_line_at[file_lines[at]] = (long long)at;
        }
    }
    long long shown = 0, left_out = 0, wrong = 0;
    long last_tick = -1, last_index = -1;
    std::string first_wrong;
    // The last game line shown: where the file has it, and how many lines
    // standard output had shown or counted through it.
    long long last_game_line_at = -1, accounted_through_it = 0;
    bool ends_with_notice = false;
    for (const std::string &line : split_lines(out)) {
        long long said = notice_count(line);
        long tick, index;
        ends_with_notice = said >= 0;
        if (said >= 0) {
            left_out += said;
        } else if (game_line(line, &tick, &index)) {
            auto at = game_line_at.find(line);
            last_game_line_at = at == game_line_at.end() ? -1 : at->second;
            accounted_through_it = shown + left_out + 1;
            if (tick < last_tick || (tick == last_tick && index <= last_index)) {
                wrong++;
                first_wrong = first_wrong.empty() ? "out of order: " + line : first_wrong;
            }
            last_tick = tick;
            last_index = index;
            shown++;
        } else if (engine_lines.count(line)) {
            shown++;
        } else {
            wrong++;
            first_wrong = first_wrong.empty() ? "not a line of the file: " + line.substr(0, 200) : first_wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << first_wrong;
    if (shown + left_out == (long long)file_lines.size()) {
        return;
    }
    // A quit waits a bounded time for standard output: a reader that got
    // no time then never sees the last notice. Only that tail may go
    // uncounted; every line through the last one shown is counted exactly.
    EXPECT_FALSE(ends_with_notice) << shown << " lines shown, " << left_out << " said to be left out";
    EXPECT_LT(shown + left_out, (long long)file_lines.size());
    EXPECT_EQ(accounted_through_it, last_game_line_at + 1)
        << shown << " lines shown, " << left_out << " said to be left out, of " << file_lines.size();
}

} // namespace

// A game that logs faster than standard output is read (a slow pipe, a
// reader that starts late, a pipe left non-blocking) keeps its memory within
// the log's two buffers, its file whole and in order, and quits at SIGTERM
// through its shutdown; standard output shows whole lines and says how many
// it left out.
TEST(LogOutput, AStandardOutputReadSlowlyHoldsNeitherTheFileNorMemory)
{
    struct Case {
        const char *label;
        long lines_per_tick;
        StdoutReader reader;
    };
    // Some 5 MB a second of log at 2,000 lines a tick; the sanitizers'
    // builds log less, their ticks being slower by as much.
    const long lines = SANITIZED ? 400 : 2000;
    std::vector<Case> cases = {
        {"a reader at 1 MB/s", lines, {1000000, 0, false}},
        {"a reader at 600 KB/s", SANITIZED ? lines : 10000, {600000, 0, false}},
        {"a reader that starts 6 s late", lines, {0, 6, false}},
        {"a non-blocking pipe read at 1 MB/s", lines, {1000000, 0, true}},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("log_pace"));
        installs.back()->put("log_pace/lines.txt", std::to_string(c.lines_per_tick));
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        runs[i] = installs[i]->run_with_stdout_reader({"log_pace"}, cases[i].reader, SIGTERM, "log_pace/late.txt",
                                                      {"log_pace/early.txt", "log_pace/late.txt"}, 280);
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.label);
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.err;
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(installs[i]->read("log_pace/shutdown.txt").rfind("shut down after tick ", 0), 0u);
        std::vector<std::string> file_lines = expect_whole_file(installs[i]->read("logs/log_pace.log"), c.lines_per_tick);
        expect_true_standard_output(run.out, file_lines);
        // Between the marks the game logged 480 ticks of lines, 43 MB and
        // more; what it may hold is the lines waiting for the file and
        // standard output's buffer, and some room for the allocator. (The
        // sanitizers' quarantine of freed memory grows the process by
        // itself.)
        ASSERT_EQ(run.rss_kb_at_marks.size(), 2u);
        ASSERT_GT(run.rss_kb_at_marks[0], 0);
        ASSERT_GT(run.rss_kb_at_marks[1], 0);
        if (!SANITIZED) {
            EXPECT_LT(run.rss_kb_at_marks[1] - run.rss_kb_at_marks[0], log_memory_bound_kib())
                << run.rss_kb_at_marks[0] << " KiB, then " << run.rss_kb_at_marks[1] << " KiB";
        }
    }
}

// Each way a game writes to standard output itself goes through the log's
// writer: with a pipe nobody reads the game ticks on, and SIGTERM runs its
// shutdown; read at once, the text arrives whole and in order.
TEST(LogOutput, TheGamesOwnOutputNeverHoldsTheTick)
{
    struct Case {
        const char *print_with;
        bool read;
        const char *first;
    };
    const std::vector<Case> cases = {
        {"print", false, ""},       {"stdout", false, ""},     {"log_red", false, ""},
        {"log_print", false, ""},   {"print", true, "P0"},     {"stdout", true, "P0"},
    };
    std::vector<std::unique_ptr<Install>> installs;
    for (const Case &c : cases) {
        installs.push_back(std::make_unique<Install>("log_pace"));
        installs.back()->put("log_pace/lines.txt", "10");
        installs.back()->put("log_pace/print.txt", c.print_with);
    }
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        if (cases[i].read) {
            runs[i] = installs[i]->run_with_stdout_reader({"log_pace"}, StdoutReader(), SIGTERM, "log_pace/late.txt",
                                                          {}, 280);
        } else {
            runs[i] = installs[i]->run_with_stdout_unread({"log_pace"}, SIGTERM, "log_pace/late.txt", {}, 280);
        }
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string(c.print_with) + (c.read ? ", read" : ", unread"));
        const GameRun &run = runs[i];
        ASSERT_FALSE(run.timed_out) << run.err;
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(installs[i]->read("log_pace/shutdown.txt").rfind("shut down after tick ", 0), 0u);
        expect_whole_file(installs[i]->read("logs/log_pace.log"), 10);
        if (!c.read) {
            continue;
        }
        // Every tick's text, in order, each on a line of its own.
        long next = 0;
        for (const std::string &line : split_lines(run.out)) {
            if (line.size() > 1 && line[0] == 'P') {
                EXPECT_EQ(line, "P" + std::to_string(next)) << run.out.substr(0, 2000);
                next++;
            }
        }
        EXPECT_GT(next, 600);
        EXPECT_EQ(run.out.find("left out here"), std::string::npos);
    }
}

// Two games without metadata (both the default id) run at once from one
// installation: the second takes a numbered log instead of truncating the
// first's, which stays whole; puts.log keeps both games' lines; and both
// games' console commands are in the history file after both quit.
TEST(LogOutput, TwoGamesOfOneIdAtOnceKeepEachOthersLogAndHistory)
{
    Install install;
    const std::string game = "def tick args\n"
                             "  t = args.state.tick_count\n"
                             "  puts \"NAME line #{t}\" if t < 5\n"
                             "  if t == 3\n"
                             "    args.fwx.console.set_command_with_history_silent('', [\"NAME cmd\\n  second line\"])\n"
                             "  end\n"
                             "  $fwx.write_file('ran.txt', t.to_s) if t == 10\n"
                             "  $fwx.request_quit if $fwx.stat_file('quit.txt')\n"
                             "end\n";
    for (const char *name : {"nm1", "nm2"}) {
        std::string text = game;
        for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME")) {
            text.replace(at, 4, name);
        }
        ASSERT_TRUE(install.put(std::string(name) + "/app/main.rb", text));
    }
    auto first = std::make_unique<LiveGame>(install, std::vector<std::string>{"nm1"});
    ASSERT_TRUE(wait_for([&] { return !install.read("nm1/ran.txt").empty(); }, 60)) << first->err();
    uint16_t port = free_loopback_port();
    ASSERT_NE(port, 0);
    auto second = std::make_unique<LiveGame>(install, std::vector<std::string>{
                                                          "nm2", "--set", "webserver.enabled", "true", "--set",
                                                          "webserver.port", std::to_string(port)});
    ASSERT_TRUE(wait_for([&] { return !install.read("nm2/ran.txt").empty(); }, 60)) << second->err();
    // The second game's log page shows its own log.
    std::string page;
    EXPECT_TRUE(wait_for(
        [&] {
            page = body_of(get(port, "/whistle/log/"));
            return page.find("nm2 line 4") != std::string::npos;
        },
        60))
        << page;
    EXPECT_EQ(page.find("nm1 line"), std::string::npos) << page;
    ASSERT_TRUE(install.put("nm1/quit.txt", ""));
    ASSERT_TRUE(install.put("nm2/quit.txt", ""));
    EXPECT_EQ(first->wait_exit(60), 0);
    EXPECT_EQ(second->wait_exit(60), 0);

    std::string log1 = install.read("logs/hello-SDL.log");
    std::string log2 = install.read("logs/hello-SDL-2.log");
    for (int t = 0; t < 5; t++) {
        EXPECT_NE(log1.find("nm1 line " + std::to_string(t) + "\n"), std::string::npos) << log1;
        EXPECT_NE(log2.find("nm2 line " + std::to_string(t) + "\n"), std::string::npos) << log2;
    }
    EXPECT_EQ(log1.find("nm2 line"), std::string::npos) << log1;
    EXPECT_EQ(log2.find("nm1 line"), std::string::npos) << log2;
    EXPECT_NE(log1.find("Logging shutting down"), std::string::npos) << log1;
    EXPECT_NE(log2.find("* WARNING: The log file hello-SDL.log is in use by another game run from this folder: "
                        "this game's log is hello-SDL-2.log."),
              std::string::npos)
        << log2;
    std::string puts_log = install.read("logs/puts.log");
    EXPECT_NE(puts_log.find("nm1 line 0\n"), std::string::npos) << puts_log;
    EXPECT_NE(puts_log.find("nm2 line 0\n"), std::string::npos) << puts_log;
    std::string history = install.read("logs/console_history.txt");
    EXPECT_NE(history.find("nm1 cmd\n\t  second line\n"), std::string::npos) << history;
    EXPECT_NE(history.find("nm2 cmd\n\t  second line\n"), std::string::npos) << history;

    // Alone again, a game of that id writes the usual file anew.
    ASSERT_TRUE(install.put("nm1/quit.txt", ""));
    GameRun again = install.run({"nm1"}, 60);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(install.read("logs/hello-SDL.log").find("nm2"), std::string::npos);
    EXPECT_EQ(install.read("logs/hello-SDL.log").find("in use by another game"), std::string::npos);
}
