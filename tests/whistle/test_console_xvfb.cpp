// The console end to end under real keys and clicks: the installed engine
// runs a fixture game in an X window on a private Xvfb display, xdotool
// types, presses, scrolls and clicks (US layout), and the game writes what
// the console shows each tick and which keys its own keyboard reported.

#include "support/e2e.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const GAME = "console_xvfb";
const char *const WINDOW = "^Console Xvfb Fixture$";

class ConsoleXvfb : public XvfbTest {
protected:
    ConsoleXvfb() : XvfbTest(GAME, 5200) {}
    std::string game_file(const std::string &name) const { return install_->read(std::string(GAME) + "/" + name); }

    // state.txt as name -> value ("tick" for the first word, "text" for the
    // rest of the line after "text=").
    std::map<std::string, std::string> state() const
    {
        std::map<std::string, std::string> out;
        std::string line;
        wait_until(
            [&] {
                line = game_file("state.txt");
                return !line.empty() && line.back() == '\n';
            },
            20);
        if (!line.empty()) {
            line.pop_back();
        }
        size_t text = line.find(" text=");
        if (text != std::string::npos) {
            out["text"] = line.substr(text + 6);
            line = line.substr(0, text);
        }
        std::stringstream words(line);
        std::string w;
        words >> out["tick"];
        while (words >> w) {
            size_t eq = w.find('=');
            if (eq != std::string::npos) {
                out[w.substr(0, eq)] = w.substr(eq + 1);
            }
        }
        return out;
    }
    int tick() const { return atoi(state()["tick"].c_str()); }
    // Waits until the state's `name` reads `value`; false (with the last
    // state in the failure) when it never does.
    bool await(const std::string &name, const std::string &value, double seconds = 20)
    {
        bool ok = wait_until([&] { return state()[name] == value; }, seconds);
        EXPECT_TRUE(ok) << name << " never became " << value << "; state.txt: " << game_file("state.txt");
        return ok;
    }
    void let_ticks_pass(int n)
    {
        int before = tick();
        ASSERT_TRUE(wait_until([&] { return tick() >= before + n; }, 30));
    }
    void key(const std::string &k) { xdotool({"key", "--clearmodifiers", k}); }
    // Waits until every X event sent so far has reached a finished tick:
    // the server delivers events in the order they were sent, so once the
    // game has seen a pointer move sent after them, it has seen them too.
    void fence()
    {
        fence_far_ = !fence_far_;
        std::string before = state()["mouse"];
        xdotool({"mousemove", "--window", wid_, fence_far_ ? "300" : "100", "200"});
        ASSERT_TRUE(wait_until([&] { return state()["mouse"] != before; }, 30)) << game_file("state.txt");
        let_ticks_pass(1);
    }
    std::string start(const std::string &name) { return wid_ = start_game(name); }
    std::string wid_;
    bool fence_far_ = false;
    void type(const std::string &text) { xdotool({"type", "--delay", "30", text}); }
    // The game takes prompt.txt as the prompt's text at its next tick: it
    // must never see the file half written.
    void put_prompt(const std::string &text)
    {
        const std::string part = std::string(GAME) + "/prompt.part";
        ASSERT_TRUE(install_->put(part, text));
        ASSERT_EQ(rename(install_->path(part).c_str(), install_->path(std::string(GAME) + "/prompt.txt").c_str()), 0);
    }
    // The game sets command.txt as an engine command (set_command_silent)
    // at its next tick.
    void put_command(const std::string &text)
    {
        const std::string part = std::string(GAME) + "/command.part";
        ASSERT_TRUE(install_->put(part, text));
        ASSERT_EQ(rename(install_->path(part).c_str(), install_->path(std::string(GAME) + "/command.txt").c_str()), 0);
    }
    // Opens the console and waits for the end of its slide.
    void open_console()
    {
        key("grave");
        ASSERT_TRUE(await("visible", "true"));
        ASSERT_TRUE(await("slide", "1.000"));
    }
    // Escape clears the prompt at its own tick: wait for it, or a slow tick
    // would clear what is typed next.
    void clear_prompt()
    {
        key("Escape");
        ASSERT_TRUE(await("text", ""));
    }
    // The ticks of keys.txt from `from_tick` on that list `name`.
    std::vector<int> key_ticks(const std::string &name, int from_tick) const
    {
        std::vector<int> out;
        std::stringstream lines(game_file("keys.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            std::stringstream words(line);
            int t = -1;
            words >> t;
            std::string w;
            while (t >= from_tick && words >> w) {
                if (w == name) {
                    out.push_back(t);
                }
            }
        }
        return out;
    }
    // The ticks of keys.txt's lines from `from_tick` on.
    std::vector<int> key_lines_from(int from_tick) const
    {
        std::vector<int> out;
        std::stringstream lines(game_file("keys.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            int t = atoi(line.c_str());
            if (t >= from_tick) {
                out.push_back(t);
            }
        }
        return out;
    }
    // A click at a point of the game (bottom-left origin) in the window.
    void click_game_point(const std::string &wid, double gx, double gy)
    {
        std::string geometry = xdotool({"getwindowgeometry", wid});
        int w = 0, h = 0;
        size_t at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        ASSERT_EQ(sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h), 2) << geometry;
        int x = (int)(gx * w / 1280), y = (int)((720 - gy) * h / 720);
        xdotool({"mousemove", "--window", wid, "--sync", std::to_string(x), std::to_string(y)});
        let_ticks_pass(2);
        xdotool({"click", "1"});
    }
};

} // namespace

TEST_F(ConsoleXvfb, TheBacktickOpensEnterWaitsForHalfTheSlideAndTheGameLosesTheKeyboardMeanwhile)
{
    ASSERT_FALSE(start_game(WINDOW).empty());
    // Closed: the game sees its keys.
    int before = tick();
    key("a");
    EXPECT_TRUE(wait_until([&] { return !key_ticks("d:a", before).empty(); }, 20)) << game_file("keys.txt");
    // On a loaded machine the press is held for several ticks: the console
    // opens only once the game has seen it released.
    EXPECT_TRUE(wait_until([&] { return !key_ticks("u:a", before).empty(); }, 20)) << game_file("keys.txt");
    let_ticks_pass(3);

    // The backtick and at once Enter: the slide has not begun, so the
    // command waits.
    int opened = tick();
    xdotool({"key", "--delay", "0", "grave", "Return"});
    ASSERT_TRUE(await("visible", "true"));
    ASSERT_TRUE(await("slide", "1.000"));
    std::map<std::string, std::string> s = state();
    EXPECT_EQ(s["evals"], "0");
    EXPECT_EQ(s["text"], "$evals = ($evals || 0) + 1");
    // Past half the slide Enter evaluates it.
    key("Return");
    EXPECT_TRUE(await("evals", "1"));
    EXPECT_EQ(state()["text"], "");

    // Typing goes to the prompt; the game's keyboard reports nothing.
    type("abc");
    EXPECT_TRUE(await("text", "abc"));
    key("Left");
    EXPECT_TRUE(await("cursor", "2"));
    let_ticks_pass(3);
    EXPECT_TRUE(key_lines_from(opened + 1).empty()) << "keys reached the game:\n" << game_file("keys.txt");

    // Closed again: the closing key's press does not reach the game, the
    // next key does.
    int closed = tick();
    key("grave");
    ASSERT_TRUE(await("visible", "false"));
    let_ticks_pass(3);
    EXPECT_TRUE(key_ticks("d:backtick", closed).empty()) << game_file("keys.txt");
    EXPECT_TRUE(key_ticks("h:backtick", closed).empty()) << game_file("keys.txt");
    key("b");
    EXPECT_TRUE(wait_until([&] { return !key_ticks("d:b", closed).empty(); }, 20)) << game_file("keys.txt");
    EXPECT_EQ(state()["text"], "abc");
}

TEST_F(ConsoleXvfb, HistoryWordMovesAndPasteAtTheCursor)
{
    ASSERT_FALSE(start_game(WINDOW).empty());
    open_console();
    clear_prompt();
    ASSERT_TRUE(await("text", ""));
    for (const char *cmd : {"1+1", "2+2"}) {
        type(cmd);
        ASSERT_TRUE(await("text", cmd));
        key("Return");
        ASSERT_TRUE(await("text", ""));
    }
    // Up twice, down twice: the typed line comes back.
    type("typed");
    ASSERT_TRUE(await("text", "typed"));
    key("Up");
    EXPECT_TRUE(await("text", "2+2"));
    key("Up");
    EXPECT_TRUE(await("text", "1+1"));
    key("Down");
    EXPECT_TRUE(await("text", "2+2"));
    key("Down");
    EXPECT_TRUE(await("text", "typed"));

    // ctrl+left and ctrl+right by words and runs of boundaries.
    clear_prompt();
    ASSERT_TRUE(await("text", ""));
    type("foo.bar_baz(1)");
    ASSERT_TRUE(await("text", "foo.bar_baz(1)"));
    ASSERT_TRUE(await("cursor", "14"));
    for (const char *at : {"13", "12", "11", "8", "7", "4", "3", "0"}) {
        key("ctrl+Left");
        EXPECT_TRUE(await("cursor", at));
    }
    for (const char *at : {"3", "4", "7", "8", "11", "12", "13", "14"}) {
        key("ctrl+Right");
        EXPECT_TRUE(await("cursor", at));
    }

    // The clipboard goes in at the cursor.
    // Each press waits for its tick: two in one tick count once.
    for (const char *at : {"13", "12", "11"}) {
        key("ctrl+Left");
        ASSERT_TRUE(await("cursor", at));
    }
    key("ctrl+v");
    EXPECT_TRUE(await("text", "foo.bar_bazPASTED(1)"));
    EXPECT_EQ(state()["cursor"], "17");
}

TEST_F(ConsoleXvfb, TabListsTheNamesOfArgsThenCyclesThem)
{
    ASSERT_FALSE(start_game(WINDOW).empty());
    open_console();
    clear_prompt();
    type("args.");
    ASSERT_TRUE(await("text", "args."));
    int log = atoi(state()["log"].c_str());
    key("Tab");
    // The heading and a boxed table of two rows join the log.
    EXPECT_TRUE(wait_until([&] { return atoi(state()["log"].c_str()) >= log + 5; }, 20)) << game_file("state.txt");
    EXPECT_EQ(state()["text"], "args.");
    for (const char *text : {"args.inputs", "args.outputs", "args.fwx"}) {
        key("Tab");
        EXPECT_TRUE(await("text", text));
    }
    // An edit starts over: the next Tab lists again.
    key("BackSpace");
    ASSERT_TRUE(await("text", "args.fw"));
    log = atoi(state()["log"].c_str());
    key("Tab");
    // The list comes first; the next Tab, in a later tick, cycles.
    EXPECT_TRUE(wait_until([&] { return atoi(state()["log"].c_str()) > log; }, 20)) << game_file("state.txt");
    EXPECT_EQ(state()["text"], "args.fw");
    key("Tab");
    EXPECT_TRUE(await("text", "args.fwx"));
}

// Completion reads the state's properties, whatever their names: a
// property named exit is listed and cycled, and the game goes on.
TEST_F(ConsoleXvfb, TabOverStatePropertiesNamedAsKernelFunctions)
{
    ASSERT_FALSE(start_game(WINDOW).empty());
    open_console();
    clear_prompt();
    type("args.state.");
    ASSERT_TRUE(await("text", "args.state."));
    int log = atoi(state()["log"].c_str());
    key("Tab");
    EXPECT_TRUE(wait_until([&] { return atoi(state()["log"].c_str()) > log; }, 20)) << game_file("state.txt");
    for (const char *text : {"args.state.tick_count", "args.state.exit", "args.state.srand", "args.state.p", "args.state.p.q"}) {
        key("Tab");
        EXPECT_TRUE(await("text", text));
    }
    let_ticks_pass(10);
    EXPECT_EQ(install_->read("logs/console_xvfb.log").find("Quit requested"), std::string::npos);
}

// Real keys over a prompt of characters of two, three and four bytes: each
// key takes or steps over one whole character, and what Enter runs is what
// the prompt shows.
TEST_F(ConsoleXvfb, PromptKeysStepOverWholeUtf8Characters)
{
    ASSERT_FALSE(start(WINDOW).empty());
    open_console();
    clear_prompt();
    const std::string s = "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80";  // é日本😀
    put_prompt(s + "\n");
    ASSERT_TRUE(await("text", s));
    EXPECT_EQ(state()["cursor"], "4");
    struct Step {
        const char *key;
        std::string text;
        const char *cursor;
    };
    const std::vector<Step> steps = {
        {"BackSpace", "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac", "3"},
        {"Home", "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac", "0"},
        {"Delete", "\xe6\x97\xa5\xe6\x9c\xac", "0"},
        {"Right", "\xe6\x97\xa5\xe6\x9c\xac", "1"},
        {"a", "\xe6\x97\xa5" "a\xe6\x9c\xac", "2"},
        {"End", "\xe6\x97\xa5" "a\xe6\x9c\xac", "3"},
        {"Left", "\xe6\x97\xa5" "a\xe6\x9c\xac", "2"},
        {"BackSpace", "\xe6\x97\xa5\xe6\x9c\xac", "1"},
        {"ctrl+Right", "\xe6\x97\xa5\xe6\x9c\xac", "2"},
        {"ctrl+Left", "\xe6\x97\xa5\xe6\x9c\xac", "0"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.key);
        key(step.key);
        fence();
        EXPECT_TRUE(await("text", step.text));
        EXPECT_TRUE(await("cursor", step.cursor));
    }
    // Backspace inside a string: the command keeps whole characters and runs as shown.
    clear_prompt();
    put_prompt("puts \"\xc3\xa9\xf0\x9f\x98\x80\"\n");
    ASSERT_TRUE(await("text", "puts \"\xc3\xa9\xf0\x9f\x98\x80\""));
    // The console takes one editing key a tick: Left must have landed
    // before BackSpace, or a loaded display hands both to one tick.
    key("Left");
    fence();
    ASSERT_TRUE(await("cursor", "8"));
    key("BackSpace");
    ASSERT_TRUE(await("text", "puts \"\xc3\xa9\""));
    key("Return");
    ASSERT_TRUE(await("text", ""));
    std::string log;
    EXPECT_TRUE(wait_until(
        [&] {
            log = install_->read("logs/console_xvfb.log");
            return log.find("-> puts \"\xc3\xa9\"") != std::string::npos;
        },
        20))
        << log;
    EXPECT_EQ(log.find("\xf0\x9f\x98"), std::string::npos) << log;
}

// Tab never runs what is typed: not an exit, not an assignment.
TEST_F(ConsoleXvfb, TabAfterCodeRunsNothing)
{
    ASSERT_FALSE(start(WINDOW).empty());
    open_console();
    clear_prompt();
    type("exit 7.");
    ASSERT_TRUE(await("text", "exit 7."));
    int log = atoi(state()["log"].c_str());
    // Two ticks for the two presses: the console takes one editing key a
    // tick.
    key("Tab");
    fence();
    key("Tab");
    fence();
    EXPECT_TRUE(wait_until([&] { return atoi(state()["log"].c_str()) >= log + 3; }, 20)) << game_file("state.txt");
    let_ticks_pass(10);
    EXPECT_EQ(state()["text"], "exit 7.");
    clear_prompt();
    const std::string counting = "args.state.counter = (args.state.counter || 0) + 1; args.state.";
    type(counting);
    ASSERT_TRUE(await("text", counting));
    // Two ticks for the two presses: the console takes one editing key a
    // tick.
    key("Tab");
    fence();
    key("Tab");
    fence();
    let_ticks_pass(10);
    // Completion shows in the prompt, the slower on a loaded machine.
    EXPECT_TRUE(wait_until([&] { return state()["text"] != counting; }, 20)) << state()["text"];
    EXPECT_EQ(state()["counter"], "nil");
    EXPECT_EQ(state()["text"].rfind(counting, 0), 0u) << state()["text"];
    EXPECT_EQ(install_->read("logs/console_xvfb.log").find("Quit requested"), std::string::npos);
}

TEST_F(ConsoleXvfb, PagesHalfPagesAndTheWheelMoveTheOffsetWithinTheLog)
{
    ASSERT_FALSE(start(WINDOW).empty());
    open_console();
    clear_prompt();
    // Fewer lines than a tick may log before the rest skip the console.
    type("80.times { |i| puts i }");
    ASSERT_TRUE(await("text", "80.times { |i| puts i }"));
    key("Return");
    ASSERT_TRUE(wait_until([&] { return atoi(state()["log"].c_str()) >= 80; }, 20)) << game_file("state.txt");
    let_ticks_pass(5);
    int size = atoi(state()["log"].c_str());
    int page = atoi(state()["page"].c_str());
    ASSERT_GT(page, 10);
    int half = page / 2;
    struct Step {
        const char *key;
        int offset;
    };
    // Ctrl+B and Ctrl+F are left to the VM tests: a tap may release both
    // keys in one tick, which is also the full-page rule.
    const std::vector<Step> steps = {
        {"Prior", page},
        {"ctrl+u", page + half},
        {"Next", half},
        {"ctrl+d", 0},
        {"ctrl+d", 0},
        {"ctrl+u", half},
        {"ctrl+d", 0},
        {"Prior", page},
        {"Prior", std::min(size, 2 * page)},
        {"Prior", std::min(size, 3 * page)},
        {"Prior", std::min(size, 4 * page)},
        {"Prior", size},
        {"Next", size - page},
    };
    std::string last = state()["offset"];
    for (const Step &s : steps) {
        key(s.key);
        EXPECT_TRUE(await("offset", std::to_string(s.offset))) << s.key << "\n" << game_file("offsets.txt");
        // A key that leaves the offset where it was shows nothing to wait
        // for: it could reach the game in one tick with the next key, and
        // Page Up is read before Page Down. A loaded machine may hand a
        // game its X events ticks late, so counting ticks is no fence.
        if (std::to_string(s.offset) == last) {
            fence();
        }
        last = std::to_string(s.offset);
    }
    // Each press fenced: a press sent on a stale reading could reach the
    // game with the wheel below and take a line of its scroll.
    for (int i = 0; i < 20 && state()["offset"] != "0"; i++) {
        key("ctrl+d");
        fence();
    }
    ASSERT_TRUE(await("offset", "0"));
    fence();

    // One wheel notch up: a line a tick for 13 ticks.
    std::string before = game_file("offsets.txt");
    xdotool({"click", "4"});
    ASSERT_TRUE(await("offset", "13"));
    let_ticks_pass(10);
    EXPECT_EQ(state()["offset"], "13");
    std::stringstream lines(game_file("offsets.txt").substr(before.size()));
    std::vector<std::pair<int, int>> seen;
    int t, o;
    std::string line;
    while (std::getline(lines, line)) {
        if (sscanf(line.c_str(), "%d %d", &t, &o) == 2) {
            seen.push_back({t, o});
        }
    }
    ASSERT_EQ(seen.size(), 13u) << game_file("offsets.txt");
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].second, (int)i + 1);
        EXPECT_EQ(seen[i].first, seen[0].first + (int)i) << "one line a tick";
    }
}

TEST_F(ConsoleXvfb, MenuClicksShowTheDevelopmentSetAndCloseTheConsole)
{
    std::string wid = start_game(WINDOW);
    ASSERT_FALSE(wid.empty());
    open_console();
    // Layout cells in landscape: x = 18 + 52 col, y = 622 - 52 row, two
    // columns (100) wide and one row (48) high; the last column is 23.
    auto cell = [](const char *text, int row, int from_right) {
        int col = 23 - from_right;
        return std::string(text) + "|" + std::to_string(18 + 52 * col) + "|" + std::to_string(622 - 52 * row) +
               "|100|48\n";
    };
    // The game writes menu.txt each tick: a slow tick may not have written
    // the newest set yet, and a read during a write sees part of it, so the
    // file is compared as it was last read.
    auto menu_reads = [this](const std::string &want) {
        std::string read;
        bool ok = wait_until(
            [&] {
                read = game_file("menu.txt");
                return read == want;
            },
            20);
        EXPECT_EQ(read, want);
        return ok;
    };
    menu_reads(cell("show menu", 0, 1));
    click_game_point(wid, 18 + 52 * 22 + 50, 622 + 24);
    ASSERT_TRUE(await("menu", "true"));
    let_ticks_pass(2);
    std::string set = cell("scroll up", 0, 9) + cell("scroll down", 0, 7) + cell("scroll end", 0, 5) +
                      cell("close console", 0, 3) + cell("hide menu", 0, 1) + cell("record gameplay", 1, 7) +
                      cell("start replay", 1, 5) + cell("framerate diagnostics", 1, 3) + cell("reset game", 1, 1) +
                      cell("docs", 2, 1) + cell("itch wizard", 2, 3);
    menu_reads(set);
    click_game_point(wid, 18 + 52 * 20 + 50, 622 + 24);
    EXPECT_TRUE(await("visible", "false"));
    EXPECT_TRUE(await("menu", "false"));
}

// An exception offers the reset command in the prompt; once the fixed file
// has loaded and the game runs on, the prompt no longer holds it, so Enter
// resets nothing. A command the engine put in the prompt is replaced by
// what the developer types first, never joined with it.
TEST_F(ConsoleXvfb, TheResetCommandLeavesThePromptOnceTheGameRunsOnAndTypingNeverJoinsIt)
{
    const std::string main_path = std::string(GAME) + "/app/main.rb";
    std::string main_rb = install_->read(main_path);
    size_t at = main_rb.find("def tick args\n");
    ASSERT_NE(at, std::string::npos);
    main_rb.insert(at + 14, "  raise 'boom' if $fwx.stat_file('boom.txt')\n"
                            "  args.state.counter = (args.state.counter || 0) + 1\n");
    ASSERT_TRUE(install_->put(main_path, main_rb));
    ASSERT_FALSE(start_game(WINDOW).empty());
    ASSERT_TRUE(install_->put(std::string(GAME) + "/boom.txt", ""));
    ASSERT_TRUE(wait_until([&] { return install_->read(std::string(GAME) + "/errors/last.txt").find("boom") !=
                                        std::string::npos; },
                           30));
    // The fix: the file that raised is saved again.
    ASSERT_EQ(remove(install_->path(std::string(GAME) + "/boom.txt").c_str()), 0);
    ASSERT_TRUE(install_->put(main_path, main_rb + "# fixed\n"));
    ASSERT_TRUE(await("visible", "false", 30));
    EXPECT_TRUE(await("text", ""));
    let_ticks_pass(10);
    int counter = atoi(state()["counter"].c_str());
    EXPECT_GT(counter, 40);

    // Opened again, Enter runs nothing: the game goes on counting.
    open_console();
    EXPECT_EQ(state()["text"], "");
    key("Return");
    // Keys reach the game in order: once a later one shows, the Enter was
    // handled (a busy machine can hold it past several ticks, and it must
    // not meet the command put in the prompt below).
    // A key typed in the Enter's own tick comes after it: it stays in the
    // prompt, never run as the command.
    type("x");
    ASSERT_TRUE(await("text", "x")) << game_file("state.txt");
    clear_prompt();
    let_ticks_pass(5);
    EXPECT_GE(atoi(state()["counter"].c_str()), counter);

    // The engine's own command in the prompt (as the wizards and toasts
    // set it): the text typed first takes its place; once the developer
    // moved the cursor, typing edits it.
    for (bool moved : {false, true}) {
        put_command("$fwx.console.hide");
        ASSERT_TRUE(await("text", "$fwx.console.hide"));
        if (moved) {
            key("Left");
            ASSERT_TRUE(await("cursor", "16"));
        }
        type("1+1");
        EXPECT_TRUE(await("text", moved ? "$fwx.console.hid1+1e" : "1+1"));
        clear_prompt();
    }
}
