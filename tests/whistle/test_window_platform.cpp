// The runtime's platform queries, window commands and retired names in a
// booted VM: the platform table and its Steam flag, the invalid-platform
// error, each retired name's text, the window predicates per platform, the
// commands each window helper queues (decoded from the scene stream), the
// HD-only commands outside and inside HD mode; and one run of the engine
// as a Steam Deck.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "scene/renderstream.h"
#include "scene/threadstream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The top-level commands after the header, one line each with the operands
// these tests look at.
std::vector<std::string> commands(threadstream *s)
{
    std::vector<std::string> out;
    // Reading starts at the header again, so the result covers the whole stream from its first
    // command, wherever the stream's position stood before.
    threadstream_rewind(s);
    if (!renderstream_read_header(s)) {
        // The marker keeps an unreadable stream from passing as an empty one: a case that expects
        // no commands compares {} with this one entry and fails.
        return {"<no header>"};
    }
    renderstream_command c;
    renderstream_next next;
    while ((next = renderstream_next_command(s, &c)) == RENDERSTREAM_NEXT_COMMAND) {
        // sizeof counts the literal's closing NUL, so 14 - 1 = 13 characters are cut and
        // RENDERSTREAM_SET_FULLSCREEN becomes SET_FULLSCREEN. A name shorter than 13 characters
        // would make substr throw.
        std::string name = std::string(renderstream_opcode_name(c.opcode)).substr(sizeof "RENDERSTREAM_" - 1);
        switch (c.opcode) {
        case RENDERSTREAM_SET_FULLSCREEN:
        case RENDERSTREAM_SET_MOUSE_GRAB:
        case RENDERSTREAM_SET_SCALE_QUALITY:
        case RENDERSTREAM_SET_HD_MAX_SCALE:
            out.push_back(name + " " + std::to_string(c.value));
            break;
        case RENDERSTREAM_SET_WINDOW_TITLE:
            // The title is taken by its length and not up to a NUL. std::string must not be built
            // from a null pointer, so "" replaces one, which suits a length of 0.
            out.push_back(name + " \"" + std::string(c.text.bytes ? c.text.bytes : "", c.text.length) + "\"");
            break;
        case RENDERSTREAM_SET_WINDOW_SIZE:
        case RENDERSTREAM_SET_WINDOW_POSITION:
            out.push_back(name + " " + std::to_string(c.pair.first) + " " + std::to_string(c.pair.second));
            break;
        case RENDERSTREAM_SET_WINDOW_SCALE: {
            // A stream prints 1.5 as "1.5" and 2 as "2", while std::to_string would give
            // "1.500000" for the first. The braces around this case are needed because it declares
            // a variable and another label follows.
            std::ostringstream o;
            o << name << " " << c.window_scale.scale << " " << c.window_scale.aspect_w << " "
              << c.window_scale.aspect_h;
            out.push_back(o.str());
            break;
        }
        default:
            // Commands without a case above show their name only. If one of them has operands, a
            // test must get its own case here before it can check them.
            out.push_back(name);
        }
    }
    // The loop stops at anything that is not a command, and only END is a clean stop. The marker
    // goes after what was decoded so far, so a failed comparison also shows how far the stream was
    // readable.
    if (next != RENDERSTREAM_NEXT_END) {
        out.push_back("<bad stream>");
    }
    return out;
}

// A Ruby snippet and the complete list of what it queues, in order. An empty list is a real
// expectation: the snippet must queue nothing.
struct CommandCase {
    std::string code;
    std::vector<std::string> queued;
};

// Ties the Ruby side to the stream side: code goes in through run(), and what it queued is read
// back from the inherited stream by commands(). The VM lives as long as one test, so a platform or
// flag set in a test stays set until that test ends.
class WindowPlatform : public DrawStreamTest {
protected:
    // The answer is the inspected form of the result, so a Ruby string comes back with its quotes
    // and escapes: Linux is "\"Linux\"".
    std::string run(const std::string &code) { return vm->eval(code); }

    // Each case on a fresh stream queues exactly the commands listed.
    void expect_queued(const std::vector<CommandCase> &cases)
    {
        for (const CommandCase &c : cases) {
            // Only the stream is renewed, not the VM. A case therefore sees the state the cases
            // before it left, and the order of a list can matter. The call must come before the
            // code runs, or older commands would be counted as well.
            fresh();
            run(c.code);
            EXPECT_EQ(commands(stream), c.queued) << c.code;
        }
    }
};

TEST_F(WindowPlatform, TheLinuxPlatformAnswersToItsNameAndTheDesktopSymbols)
{
    // A symbol asks for a group the platform belongs to, and a string asks for its exact name.
    // That is why :linux and 'Linux' are true while 'linux' is false.
    expect_ruby(*vm, {
                         {"$fwx.platform", "\"Linux\""},
                         {"$fwx.platform?(:desktop)", "true"},
                         {"$fwx.platform?(:linux)", "true"},
                         {"$fwx.platform?(:nix)", "true"},
                         {"$fwx.platform?('Linux')", "true"},
                         {"$fwx.platform?(:mobile)", "false"},
                         {"$fwx.platform?(:macos)", "false"},
                         {"$fwx.platform?('Windows')", "false"},
                         {"$fwx.platform?('Steam Deck')", "false"},
                         {"$fwx.platform?(:steam)", "false"},
                         {"$fwx.platform?(:steamdesktop)", "false"},
                         {"$fwx.platform?('linux')", "false"},
                         {"$fwx.is_steam_release", "false"},
                     });
}

TEST_F(WindowPlatform, TheSteamFlagAddsTheSteamSymbolsToDesktopsAndIsRebuiltWhenCleared)
{
    // The rows run in order and share the flag: the first sets it, the next ones rely on it, and
    // the last two show the table after it is cleared. The flag adds three symbols to Linux, none
    // to iOS, and does not turn a desktop into a :steamdeck.
    expect_ruby(*vm, {
                         {"$fwx.is_steam_release = true; $fwx.platform?(:steam)", "true"},
                         {"$fwx.platform?(:steamdesktop)", "true"},
                         {"$fwx.platform?(:steam_desktop)", "true"},
                         {"$fwx.platform?(:desktop)", "true"},
                         {"$fwx.platform?(:steamdeck)", "false"},
                         {"$fwx.platform_mappings['Linux']",
                          "[:desktop, :linux, :nix, :steam, :steam_desktop, :steamdesktop]"},
                         {"$fwx.platform_mappings['iOS']", "[:mobile, :ios, :touch]"},
                         {"$fwx.is_steam_release = false; $fwx.platform?(:steam)", "false"},
                         {"$fwx.platform_mappings['Linux']", "[:desktop, :linux, :nix]"},
                     });
}

TEST_F(WindowPlatform, AssigningAPlatformRebuildsTheTableAndAnUnknownNameRaises)
{
    // The message comes back inspected, so its line breaks are the two characters \n and its
    // quotes carry a backslash. The searches below are written for that form.
    std::string message = run("begin; $fwx.platform = 'Amiga'; rescue => e; e.message; end");
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The
    // first quote in the pattern is the one that inspect adds.
    EXPECT_EQ(message.rfind("\"* ERROR: Invalid platform was provided.\\n", 0), 0u) << message;
    // Every valid name, as a line that assigns it, and the Steam flag.
    for (const char *name : {"Mac OS X", "Windows", "Linux", "Emscripten", "iOS", "Android", "Steam Deck"}) {
        // The pattern includes the line break on both sides and the two blanks of indentation, so
        // a name must stand in a full assignment on a line of its own and not merely somewhere in
        // the text.
        EXPECT_NE(message.find(std::string("\\n  $fwx.platform = \\\"") + name + "\\\"\\n"), std::string::npos)
            << name << " in " << message;
    }
    EXPECT_NE(message.find("$fwx.is_steam_release = true"), std::string::npos) << message;
    // The order counts here: the first row must see the platform before a later row changes it. A
    // Steam Deck has :steam although this test never sets the Steam flag, and it is no :desktop.
    // Emscripten is assigned a second time after touch_enabled is set, because the assignment is
    // what builds the table that :touch is looked up in.
    expect_ruby(*vm, {
                         // Nothing changed by the refused name.
                         {"$fwx.platform", "\"Linux\""},
                         {"begin; $fwx.platform = nil; rescue => e; e.class; end", "RuntimeError"},
                         {"$fwx.platform = 'Steam Deck'; $fwx.platform", "\"Steam Deck\""},
                         {"[$fwx.platform?(:steamdeck), $fwx.platform?(:steam_deck), $fwx.platform?(:steam)]",
                          "[true, true, true]"},
                         {"[$fwx.platform?(:desktop), $fwx.platform?('Linux'), $fwx.platform?('Steam Deck')]",
                          "[false, false, true]"},
                         {"$fwx.platform = 'Emscripten'; $fwx.platform?(:touch)", "false"},
                         {"$fwx.args.inputs.touch_enabled = true; $fwx.platform = 'Emscripten'; "
                          "$fwx.platform?(:touch)",
                          "true"},
                         {"$fwx.platform?(:web)", "true"},
                     });
}

TEST_F(WindowPlatform, TheWindowPredicatesFollowThePlatform)
{
    struct Case {
        const char *platform;
        // The inspected Ruby array, compared as text, so blanks and commas must match too.
        const char *answers; // resize, move, close, change orientation
    };
    const std::vector<Case> cases = {
        {"Linux", "[true, true, true, true]"},
        {"Mac OS X", "[true, true, true, true]"},
        {"Steam Deck", "[false, false, true, false]"},
        {"Emscripten", "[true, false, false, false]"},
        // orientation_both is false by default.
        {"iOS", "[false, false, false, false]"},
        {"Android", "[false, false, true, false]"},
    };
    for (const Case &c : cases) {
        // The assignment and the four questions go through one eval, so each row sets its own
        // platform and does not depend on the row before.
        EXPECT_EQ(run(std::string("$fwx.platform = '") + c.platform +
                      "'; [$fwx.can_resize_window?, $fwx.can_move_window?, $fwx.can_close_window?, "
                      "$fwx.can_change_orientation?]"),
                  c.answers)
            << c.platform;
    }
    // ASSERT, because the answers below mean nothing if the setting was not taken. iOS and Android
    // now change from false to true, while the Steam Deck stays at false: the metadata does not
    // override it.
    ASSERT_EQ(cvar_set_forced("game_metadata.orientation_both", "true"), 1);
    EXPECT_EQ(run("$fwx.platform = 'iOS'; $fwx.can_change_orientation?"), "true");
    EXPECT_EQ(run("$fwx.platform = 'Android'; $fwx.can_change_orientation?"), "true");
    EXPECT_EQ(run("$fwx.platform = 'Steam Deck'; $fwx.can_change_orientation?"), "false");
}

TEST_F(WindowPlatform, EveryRetiredNameRaisesItsText)
{
    struct Case {
        const char *code;
        std::string text;
    };
    // The two suppress_ names appear twice because reading and assigning raise different texts:
    // the reader names both :on and :off, the writer only :off. The texts are compared whole,
    // including their line breaks.
    const std::vector<Case> cases = {
        {"$fwx.current_framerate_raw",
         "  * ERROR:\n  current_framerate_raw has been deprecated, use current_framerate instead.\n\n"},
        {"$fwx.suppress_print_help_when_mouse_clicked",
         "* ERROR: fwx.suppress_print_help_when_mouse_clicked has been deprecated. Use fwx.log_level which can "
         "have the value of :on or :off."},
        {"$fwx.suppress_framerate_warning",
         "* ERROR: fwx.suppress_framerate_warning has been deprecated. Use fwx.log_level which can have the value "
         "of :on or :off."},
        {"$fwx.suppress_print_help_when_mouse_clicked = true",
         "* ERROR: fwx.suppress_print_help_when_mouse_clicked has been deprecated. Use fwx.log_level = :off."},
        {"$fwx.suppress_framerate_warning = true",
         "* ERROR: fwx.suppress_framerate_warning has been deprecated. Use fwx.log_level = :off."},
        {"$fwx.take_screenshot = true",
         "* ERROR: fwx.take_screenshot= has been deprecated. Instead do: args.outputs.screenshots << [0, 0, 1280, "
         "720 'screenshot.png']."},
        {"$args.whistle",
         "* ERROR:\nArgs#whistle has been deprecated use Args#fwx instead (just rename args.whistle to args.fwx "
         "and you should be good to go).\n\n"},
        {"$args.game",
         "* ERROR:\nArgs#game has been deprecated use Args#state instead (just rename args.game to args.state and "
         "you should be good to go).\n\n"},
    };
    for (const Case &c : cases) {
        // If the code does not raise, the result is :no_raise, which shows in the failure output.
        // ruby_inspected puts the expected text into the escaped form that eval returns, so both
        // sides agree on line breaks and quotes.
        EXPECT_EQ(run(std::string("begin; ") + c.code + "; :no_raise; rescue => e; [e.class, e.message]; end"),
                  "[RuntimeError, " + ruby_inspected(c.text) + "]")
            << c.code;
    }
    // The reader of the screenshot flag is not retired.
    EXPECT_EQ(run("$fwx.take_screenshot"), "false");
}

TEST_F(WindowPlatform, FullScreenIsSentOnceAndTheGrabAfterIt)
{
    // Sets a grab other than 0 before the first fresh stream, so its own command is not counted
    // below and there is a value to go back to after each fullscreen change.
    run("$fwx.set_mouse_grab(1)");
    // The rows build on each other. Two calls with true send one SET_FULLSCREEN 1, and the call
    // without an argument finds the window already fullscreen. After a real change the grab goes
    // to 0 and back to the held value, 1 at first and 2 in the last row. The 0 in between is not
    // remembered, or set_mouse_grab(1) would send a command.
    expect_queued({
        {"$fwx.window_fullscreen?", {}},
        {"$fwx.set_window_fullscreen(true); $fwx.set_window_fullscreen(true)",
         {"SET_FULLSCREEN 1", "SET_MOUSE_GRAB 0", "SET_MOUSE_GRAB 1"}},
        {"$fwx.set_window_fullscreen", {}},
        {"$fwx.toggle_window_fullscreen", {"SET_FULLSCREEN 0", "SET_MOUSE_GRAB 0", "SET_MOUSE_GRAB 1"}},
        // The runtime's own setter then still skips the grab it holds.
        {"$fwx.set_mouse_grab(1)", {}},
        {"$fwx.set_mouse_grab(2); $fwx.toggle_window_fullscreen",
         {"SET_MOUSE_GRAB 2", "SET_FULLSCREEN 1", "SET_MOUSE_GRAB 0", "SET_MOUSE_GRAB 2"}},
    });
    // The rows above went on, off by the first toggle, and on again by the last one, so the state
    // the VM reports must agree with the last command sent.
    EXPECT_EQ(run("$fwx.window_fullscreen?"), "true");
}

TEST_F(WindowPlatform, WindowCommandsOnLinux)
{
    // Left-out aspect numbers become 16 and 9, and a nil title is sent as an empty one. The window
    // starts in landscape, so asking for that sends nothing, while portrait sends a toggle. The
    // production row must stay last: the flag remains set in the VM, and with it raise_window
    // queues nothing.
    expect_queued({
        {"$fwx.set_window_title('Game')", {"SET_WINDOW_TITLE \"Game\""}},
        {"$fwx.set_window_title(nil)", {"SET_WINDOW_TITLE \"\""}},
        {"$fwx.set_window_scale(2)", {"SET_WINDOW_SCALE 2 16 9"}},
        {"$fwx.set_window_scale(1.5, 4, 3)", {"SET_WINDOW_SCALE 1.5 4 3"}},
        {"$fwx.set_window_size(800, 600)", {"SET_WINDOW_SIZE 800 600"}},
        {"$fwx.set_window_position(10, 20)", {"SET_WINDOW_POSITION 10 20"}},
        {"$fwx.move_window_to_next_display", {"MOVE_TO_NEXT_DISPLAY"}},
        {"$fwx.maximize_window", {"MAXIMIZE_WINDOW"}},
        {"$fwx.raise_window", {"RAISE_WINDOW"}},
        {"$fwx.set_orientation(:landscape)", {}},
        {"$fwx.set_orientation(:portrait)", {"TOGGLE_ORIENTATION"}},
        {"$fwx.toggle_orientation", {"TOGGLE_ORIENTATION"}},
        {"$fwx.set_scale_quality(2)", {"SET_SCALE_QUALITY 2"}},
        {"$fwx.production = true; $fwx.raise_window", {}},
    });
}

TEST_F(WindowPlatform, TheSteamDeckKeepsItsWindowWhereItIs)
{
    // The platform stays set for the whole list below. On Linux the same first four calls each
    // queue a command.
    run("$fwx.platform = 'Steam Deck'");
    expect_queued({
        {"$fwx.move_window_to_next_display", {}},
        {"$fwx.maximize_window", {}},
        {"$fwx.set_orientation(:portrait)", {}},
        {"$fwx.toggle_orientation", {}},
        // What the window system decides is still sent.
        {"$fwx.set_window_title('t')", {"SET_WINDOW_TITLE \"t\""}},
    });
    // Here the two helpers differ, in line with the predicates: Emscripten answers false for
    // moving a window but true for resizing it, so only the maximize command is queued.
    run("$fwx.platform = 'Emscripten'");
    expect_queued({{"$fwx.move_window_to_next_display", {}}, {"$fwx.maximize_window", {"MAXIMIZE_WINDOW"}}});
}

TEST_F(WindowPlatform, HdCommandsOutsideHdModeSendNothing)
{
    // Drops the messages logged so far, so that the second call below returns only what these
    // cases caused.
    take_log_messages();
    expect_queued({
        {"$fwx.toggle_hd_letterbox", {}},
        {"$fwx.set_hd_letterbox(true)", {}},
        {"$fwx.set_hd_max_scale(2)", {}},
    });
    // The setter was called with true, so this shows that outside HD mode the stored value is left
    // alone too, not just the stream.
    EXPECT_EQ(run("$grid.letterbox"), "false");
    std::vector<std::string> logged = take_log_messages();
    int hints = 0;
    for (const std::string &m : logged) {
        if (m.rfind("* INFO - ~set_hd_max_scale~ ignored.\n", 0) == 0) {
            // Counted and not just looked for: of the three calls only set_hd_max_scale may log
            // this hint, and only once.
            hints++;
            EXPECT_NE(m.find("metadata/game_metadata.txt"), std::string::npos) << m;
            EXPECT_NE(m.find("hd=true"), std::string::npos) << m;
        }
    }
    EXPECT_EQ(hints, 1) << logged.size();
}

// The same fixture with the HD setting forced on once the base has set up the VM, for commands
// that are ignored otherwise.
class WindowPlatformHd : public WindowPlatform {
protected:
    void SetUp() override
    {
        WindowPlatform::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only. Without this
        // check the code here would carry on with a fixture that is half set up.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(cvar_set_forced("game_metadata.hd", "true"), 1);
    }
};

TEST_F(WindowPlatformHd, InHdModeTheLetterboxFlipsAndTheMaximumScaleIsSent)
{
    // Makes sure the setting, forced after the boot, has reached the VM. Without HD mode the rows
    // below would fail for a reason that has nothing to do with them.
    ASSERT_EQ(run("$grid.hd?"), "true");
    // The stream has only a toggle, so the setter must compare with the current value first. It
    // starts at false: setting false sends nothing, true sends a toggle, true again sends nothing,
    // and the last toggle brings it back to false.
    expect_queued({
        {"$fwx.set_hd_max_scale(2)", {"SET_HD_MAX_SCALE 2"}},
        {"$fwx.set_hd_letterbox(false)", {}},
        {"$fwx.set_hd_letterbox(true)", {"TOGGLE_HD_LETTERBOX"}},
        {"$fwx.set_hd_letterbox(true)", {}},
        {"$fwx.toggle_hd_letterbox", {"TOGGLE_HD_LETTERBOX"}},
    });
    EXPECT_EQ(run("$grid.letterbox"), "false");
}

// What the fixture game reported with `puts "steamdeck: <inspect>"`.
std::string reported(const std::string &out)
{
    const std::string key = "steamdeck: ";
    size_t at = out.find(key);
    if (at == std::string::npos) {
        // A marker that cannot equal an inspected array, so a game that never printed its line
        // fails the comparison with a readable value.
        return "<missing>";
    }
    size_t end = out.find('\n', at);
    // The key has 11 characters. For "steamdeck: [1]\n" at 0 the line ends at 14, and 14 - 0 - 11
    // = 3 characters give "[1]". With no line break after the key, the rest of the output is
    // taken.
    return out.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

TEST(SteamDeck, TheHintMakesTheEngineASteamDeckThatStartsOnTheController)
{
    // Reports on one tick only and then asks to quit, so the output holds a single line to find.
    // The eight values are the name, two platform questions, the four window predicates and the
    // last active input.
    const char *game = "def tick args\n"
                       "  return unless args.tick_count == 1\n"
                       "  f = $fwx\n"
                       "  puts \"steamdeck: #{[f.platform, f.platform?(:steamdeck), f.platform?(:desktop), "
                       "f.can_resize_window?, f.can_move_window?, f.can_close_window?, f.can_change_orientation?, "
                       "args.inputs.last_active].inspect}\"\n"
                       "  f.request_quit\n"
                       "end\n";
    struct Case {
        std::vector<std::string> env;
        const char *report;
    };
    // The second row is the control: the same game without the variable must answer as plain
    // Linux. The window answers agree with those the predicates test gets by assigning the
    // platform from Ruby.
    const std::vector<Case> cases = {
        {{"SteamDeck=1"}, "[\"Steam Deck\", true, false, false, false, true, false, :controller]"},
        {{}, "[\"Linux\", false, true, true, true, true, true, :keyboard]"},
    };
    for (const Case &c : cases) {
        // A new install for each row, so nothing the first run wrote can affect the second.
        Install install;
        ASSERT_TRUE(install.put("deckgame/app/main.rb", game));
        GameRun run = install.run({"deckgame"}, 60, c.env);
        // The exit code shows that the quit request led to a normal end, with the output attached
        // in case it did not.
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(reported(run.out), c.report) << run.out;
    }
}

} // namespace
