// The command-line switches the Ruby runtime acts on (speed, record,
// replay, eval, no-tick, test) and the runtime's help texts: tick by tick in
// a booted VM given a command line, then end to end with the executable.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Boots a RubyVm on a small game folder with a made-up command line, steps it one native tick at a
// time, and checks each tick's log text together with the Ruby globals that the game and its
// scripts leave behind. A test calls boot() before it ticks or evaluates anything, since vm_ is
// null until then. The scripts tell the order of events through $game_ticks, which stays nil until
// the game's own tick has run once. The end-to-end test does without the fixture: it runs the
// executable once per table row, each in its own installation, and checks standard output and exit
// status.
class ProcessArgsv : public GameDirTest {
protected:
    void SetUp() override
    {
        GameDirTest::SetUp();
        // $game_ticks is nil until the first game tick and counts up from 1 after it, so a test
        // can tell "the game never ticked" (nil) from "the game ran" (above 0).
        put_main("def tick args\n  $game_ticks = ($game_ticks || 0) + 1\nend\n");
        // The script keeps whether $game_ticks was still nil when it ran: true means that it ran
        // before the first game tick, false that it came after one.
        ASSERT_TRUE(write_file(game_ / "app/eval_me.rb", "$evaled_before_game = $game_ticks.nil?\n"));
    }
    void TearDown() override
    {
        // The VM was booted on the folder in game_, so it goes before the base class takes its own
        // set-up down.
        vm_.reset();
        GameDirTest::TearDown();
    }
    // Boots with `switches` after the program and game words.
    RubyVm &boot(const std::string &switches)
    {
        // The new VM is built before the assignment destroys an old one, so the two overlap if vm_
        // is still set; the loops over cases reset vm_ first to avoid that.
        vm_ = std::make_unique<RubyVm>(game_.path().c_str());
        vm_->reboot("./fenwhistle", ("./fenwhistle mygame " + switches + " ").c_str());
        // Takes the text logged while booting and drops it, so the first tick() returns that
        // tick's lines alone.
        take_log_text();
        return *vm_;
    }
    // One native tick, 16 ms after the last; the log it wrote.
    std::string tick()
    {
        // The class name is needed: ticks(int) below hides the base class's ticks, and an
        // unqualified call with these arguments would not compile.
        GameDirTest::ticks(*vm_, 1, sdl_);
        sdl_ += 16;
        return take_log_text();
    }
    // Joins the logs of n ticks into one text, so that a caller can count a message over the whole
    // stretch and not just find it in one tick.
    std::string ticks(int n)
    {
        std::string log;
        for (int i = 0; i < n; i++) {
            log += tick();
        }
        return log;
    }
    std::unique_ptr<RubyVm> vm_;
    // The time given to the next tick, in milliseconds. Eight ticks from 1000 leave it at 1128.
    // boot() does not set it back, so time keeps rising over the boots of one test.
    int sdl_ = 1000;
};

TEST_F(ProcessArgsv, AReplayStartsInTheFirstTickCountedZeroAtItsSpeed)
{
    struct Case {
        const char *switches;
        const char *line;
    };
    // A printf format: the first %s takes the file name and the second the speed, both as text.
    const char *line = "--replay switch found. Replay will be started using file [%s] (--replay FILENAME) with "
                       "replay speed [%s] (--speed SPEED).";
    auto expected = [&](const char *file, const char *speed) {
        // The format and the longest file name here come to under 150 characters, so snprintf,
        // which would cut the text at 255, leaves it whole.
        char text[256];
        snprintf(text, sizeof text, line, file, speed);
        return std::string(text);
    };
    // The rows fix how values are read: -3 loses its sign and gives 3, 0 is raised to 1, a missing
    // file name becomes last_replay.txt and a missing speed 1, and of a switch given twice the
    // last value counts (b.txt at 4).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--replay r.txt --speed -3", expected("r.txt", "3")},
        {"--replay r.txt --speed 0", expected("r.txt", "1")},
        {"--replay", expected("last_replay.txt", "1")},
        {"--replay a.txt --speed 2 --replay b.txt --speed 4", expected("b.txt", "4")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        boot(c.first);
        int seen = 0;
        for (int i = 0; i < 8; i++) {
            // Read before the tick, so that it is the count the tick starts from and not one the
            // tick has already moved on.
            std::string global = vm_->eval("Kernel.global_tick_count");
            std::string log = tick();
            if (contains(log, c.second)) {
                seen++;
                // Not while the game is still loading (-1).
                EXPECT_EQ(global, "0");
            }
        }
        // Exactly one of the eight ticks may log the line: 0 would mean that the replay never
        // started, 2 or more that the switch was acted on again.
        EXPECT_EQ(seen, 1);
        vm_.reset();
    }
}

TEST_F(ProcessArgsv, TheCommandLineHashAndRecordSeeds)
{
    // The baseline without switches: the hash holds just the program and game words, the speed is
    // 1 and @no_tick is nil, not false.
    boot("");
    ticks(5);
    EXPECT_EQ(vm_->eval("$fwx.cli_arguments"), "{:fenwhistle=>\"mygame\"}");
    EXPECT_EQ(vm_->eval("[$fwx.simulation_speed, $fwx.instance_variable_get(:@no_tick)]"), "[1, nil]");

    // The second row leaves --seed out and expects the seed 100 in its place.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--record --seed 7", "--record switch found. Recording will be started with a seed value of 7 (--seed)."},
        {"--record", "--record switch found. Recording will be started with a seed value of 100 (--seed)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        boot(c.first);
        std::string log = ticks(5);
        // Counted over all five ticks, so a recording started again on a later tick fails here as
        // well.
        EXPECT_EQ(count_of(log, c.second), 1) << log;
        vm_.reset();
    }
}

TEST_F(ProcessArgsv, AnEvalFileRunsBeforeTheFirstTickAndAMissingOneIsLogged)
{
    boot("--eval app/eval_me.rb");
    std::string log = ticks(6);
    EXPECT_TRUE(contains(log, "--eval switch found. Executing code inside of app/eval_me.rb before first tick "
                              "executes."))
        << log;
    // In order: the script ran while $game_ticks was still nil, the game ticked afterwards, and
    // --eval by itself asked for no quit.
    EXPECT_EQ(vm_->eval("[$evaled_before_game, $game_ticks > 0, $fwx.quit_requested?]"), "[true, true, false]");

    boot("--eval nope.rb");
    log = ticks(6);
    EXPECT_TRUE(contains(log, "File does not exist: nope.rb")) << log;
    // A missing file does not stop a run without --no-tick: the game still ticks and no quit is
    // asked for. The next test has the same missing file with --no-tick, where the run quits.
    EXPECT_EQ(vm_->eval("[$game_ticks > 0, $fwx.quit_requested?]"), "[true, false]");
}

TEST_F(ProcessArgsv, NoTickRunsTheEvalFileAndQuitsWithoutAGameTick)
{
    struct Case {
        const char *switches;
        const char *logged;
    };
    ASSERT_TRUE(write_file(game_ / "app/schedules.rb", "$fwx.schedule_callback(5) { $called = true }\n"));
    // Each element names Case because a range-for over a braced list needs elements of one known
    // type.
    for (const Case &c : {
             Case{"--eval app/eval_me.rb --no-tick", "--no-tick switch found. Exiting."},
             // Nothing to run: it quits at once instead of waiting forever.
             Case{"--eval nope.rb --no-tick", "File does not exist: nope.rb"},
             // Its callbacks would never run: it quits once the file ran.
             Case{"--eval app/schedules.rb --no-tick", "do not run under --no-tick"},
             Case{"--test nope.rb", "File does not exist: nope.rb"},
         }) {
        SCOPED_TRACE(c.switches);
        boot(c.switches);
        // Ten native ticks are more than the 5 given to schedule_callback, so the check on $called
        // does not rest on stopping early.
        std::string log = ticks(10);
        EXPECT_TRUE(contains(log, c.logged)) << log;
        // One result fits every row: no game tick, no callback run, a quit asked for. The --test
        // row shows that a missing test file quits without --no-tick.
        EXPECT_EQ(vm_->eval("[$game_ticks, $called, $fwx.quit_requested?]"), "[nil, nil, true]");
        vm_.reset();
    }
}

TEST_F(ProcessArgsv, ATestFileIsLoadedAndTheGameQuits)
{
    ASSERT_TRUE(write_file(game_ / "app/tests.rb", "$tests_loaded = true\n"));
    boot("--test app/tests.rb");
    std::string log = ticks(6);
    EXPECT_TRUE(contains(log, "--test switch found. Executing code inside of =app/tests.rb=.")) << log;
    // --test loads the file and asks for a quit before the game's own tick has run even once,
    // hence the nil in the middle.
    EXPECT_EQ(vm_->eval("[$tests_loaded, $game_ticks, $fwx.quit_requested?]"), "[true, nil, true]");
}

TEST_F(ProcessArgsv, HelpTextsBeginWithTheirFirstLinesAndEachIsLoggedOnce)
{
    boot("");
    ticks(3);
    // Each pair is a Ruby expression and its value as Ruby's inspect writes it. A string therefore
    // carries its own quotes, and its line end appears as a backslash and an n, which C++ spells
    // with two backslashes.
    expect_ruby(*vm_, {
                          {"FWX::Runtime::Messages.messages_reset_via_ctrl_r.lines.first",
                           "\"* INFO: You pressed CTRL+R which is a key combo reserved by Fenwhistle.\\n\""},
                          {"FWX::Runtime::Messages.messages_check_thermal_state.lines.first",
                           "\"* WARNING: Your game (or some other process on the device) is causing the device to "
                           "have high temps.\\n\""},
                          {"FWX::Runtime::Messages.messages_stop_music_is_deprecated.lines.first",
                           "\"* WARNING: ~Runtime#stop_music~ is deprecated and will be removed in future "
                           "versions.\\n\""},
                          {"FWX::Runtime::Messages.messages_production_errors_readme.lines.first",
                           "\"* INFO: Getting production errors.\\n\""},
                          {"FWX::Runtime::Messages.messages_check_thermal_state.include?('$fwx.current_thermal_state')",
                           "true"},
                          {"FWX::Runtime::Messages.messages_reset_via_ctrl_r.include?('$fwx.disable_reset_via_ctrl_r')",
                           "true"},
                          {"FWX::Runtime::Messages.messages_production_errors_readme.include?('export_error!')",
                           "true"},
                      });

    // Puts a singleton method on the runtime's own @ffi_misc object, so that the check sees
    // :serious whatever the state of the machine running the test.
    vm_->eval("m = $fwx.instance_variable_get(:@ffi_misc); def m.get_thermal_state; :serious; end");
    // Three calls at one tick count, with no tick between them, must give a single warning.
    vm_->eval("Kernel.global_tick_count = 600; 3.times { $fwx.check_thermal_state }");
    EXPECT_EQ(count_of(take_log_text(), "is causing the device to have high temps."), 1);

    // Control+R held: the reset's notice is logged the first time only.
    vm_->eval("def (kb = Object.new).key_down\n"
              "  k = Object.new; def k.r; true; end; def k.control; true; end; def k.shift; nil; end\n"
              "  def k.meta; nil; end; k\nend\n"
              "def kb.key_held; k = Object.new; def k.method_missing(*); nil; end; k; end\n"
              "$kb = kb");
    // Drops what has been logged so far, so the count below covers the two resets only.
    take_log_text();
    vm_->eval("2.times { $fwx.send(:__cb_reset_via_keyboard__, $kb) }");
    EXPECT_EQ(count_of(take_log_text(), "You pressed CTRL+R"), 1);
}

// End to end: the executable on tests/games/cli_switches with each set of
// switches; its log and exit status. "@DIR@" stands for the installation's
// absolute path, the working directory of the run.
TEST(ProcessArgsvRun, SwitchesActOnARealRun)
{
    // One run: every text in logged must appear in its standard output, no text in not_logged may,
    // and the process must end with exit_code.
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> logged;
        std::vector<std::string> not_logged;
        int exit_code;
    };
    const std::string outside = "File is outside of the game folder @DIR@/cli_switches: @DIR@/font.ttf";
    // The exit codes follow one pattern. A script that is missing or fails to load gives 0 when
    // the game goes on without it, but 1 under --no-tick or --test, where the script was all there
    // was to run: "--eval nope.rb" ends with 0, "--eval nope.rb --no-tick" with 1.
    const std::vector<Case> cases = {
        {{}, {"cli {:fenwhistle=>\"cli_switches\"}", "game ticked"}, {"switch found"}, 0},
        {{"--replay", "r.txt", "--speed", "-3"},
         {"--replay switch found. Replay will be started using file [r.txt] (--replay FILENAME) with replay speed [3] "
          "(--speed SPEED).",
          "* ERROR: Replay file =r.txt= does not exist. Nothing was replayed.", "game ticked"},
         {},
         0},
        // A refused replay file is said, and the game runs on without it.
        {{"--replay", "bad_replay.txt"},
         {"* ERROR: Replay file =bad_replay.txt= was refused: Unable able to parse replay entry [:key_down_raw, 97, "
          "0, 2, 1]. Expected 6 or 7 values. Nothing was replayed.",
          "game ticked"},
         {},
         0},
        {{"--record", "--seed", "7"},
         {"--record switch found. Recording will be started with a seed value of 7 (--seed)."},
         {},
         0},
        // The speed is that of a recording or a replay: alone it is said to be left out.
        {{"--speed", "5"},
         {"* WARNING: --speed 5 was left out: it sets the simulations per tick of a recording or a replay, so it "
          "acts only with --record or --replay. To run a game faster, call $fwx.speedup!(N) in it.",
          "game ticked"},
         {},
         0},
        {{"--record", "--speed", "2"}, {"--record switch found."}, {"--speed 2 was left out"}, 0},
        // Only one of record, replay, eval and test: the others are said to be left out.
        {{"--record", "--eval", "app/eval_me.rb"},
         {"--record switch found.",
          "* WARNING: --eval app/eval_me.rb was left out: only one of --record, --replay, --eval and --test is acted "
          "on (the first of them in that order), and --record was given.",
          "game ticked"},
         {"eval_me ran", "--eval switch found"},
         0},
        {{"--eval", "app/eval_me.rb", "--replay", "r.txt"},
         {"--replay switch found.", "* WARNING: --eval app/eval_me.rb was left out: ", "and --replay was given."},
         {"eval_me ran"},
         0},
        {{"--eval", "app/eval_me.rb", "--test", "app/passing_tests.rb"},
         {"eval_me ran", "* WARNING: --test app/passing_tests.rb was left out: ", "and --eval was given."},
         {"1 test(s) passed."},
         0},
        {{"--eval", "nope.rb"},
         {"--eval switch found. Executing code inside of nope.rb before first tick executes.",
          "File does not exist: nope.rb", "game ticked"},
         {},
         0},
        {{"--eval", "app/eval_me.rb"}, {"eval_me ran", "first tick, evaled true", "game ticked"}, {}, 0},
        {{"--eval", "app/eval_me.rb", "--no-tick"},
         {"--no-tick switch found. Exiting.", "eval_me ran"},
         {"game ticked"},
         0},
        {{"--eval", "nope.rb", "--no-tick"}, {"File does not exist: nope.rb"}, {"game ticked"}, 1},
        // Paths that name a file inside the game folder some other way.
        {{"--eval", "./app/eval_me.rb"}, {"eval_me ran", "first tick, evaled true"}, {"File does not exist"}, 0},
        {{"--eval", "@DIR@/cli_switches/app/eval_me.rb", "--no-tick"},
         {"eval_me ran"},
         {"File does not exist", "game ticked"},
         0},
        {{"--eval", "cli_switches/app/eval_me.rb", "--no-tick"}, {"eval_me ran"}, {"File does not exist"}, 0},
        {{"--eval", "@DIR@/font.ttf", "--no-tick"}, {outside}, {"game ticked"}, 1},
        {{"--eval", "@DIR@/cli_switches/nope.rb", "--no-tick"},
         {"File does not exist: @DIR@/cli_switches/nope.rb"},
         {"game ticked"},
         1},
        // A file that does not load: logged, and the game runs without it.
        {{"--eval", "app/raises.rb"},
         {"* ERROR: app/raises.rb failed to load.", "raised at load", "game ticked"},
         {},
         0},
        {{"--eval", "app/raises.rb", "--no-tick"}, {"* ERROR: app/raises.rb failed to load."}, {"game ticked"}, 1},
        // No test found is no test passed.
        {{"--test", "app/tests.rb"},
         {"--test switch found. Executing code inside of =app/tests.rb=.", "tests file loaded", "No tests were found."},
         {"game ticked"},
         1},
        {{"--test", "./app/passing_tests.rb"}, {"1 test(s) passed.", "0 test(s) failed."}, {"game ticked"}, 0},
        {{"--test", "@DIR@/cli_switches/app/passing_tests.rb"}, {"1 test(s) passed."}, {"game ticked"}, 0},
        {{"--test", "nope.rb"}, {"File does not exist: nope.rb"}, {"game ticked"}, 1},
        {{"--test", "@DIR@/font.ttf"}, {outside}, {"game ticked", "fwx.test.start"}, 1},
        {{"--test", "app/broken_tests.rb"},
         {"* ERROR: app/broken_tests.rb failed to load."},
         {"game ticked", "fwx.test.start"},
         1},
        {{"--test", "app/raises.rb"}, {"* ERROR: app/raises.rb failed to load.", "raised at load"}, {"game ticked"}, 1},
    };
    // Puts dir in place of each marker: with dir /tmp/x, "@DIR@/font.ttf" becomes
    // "/tmp/x/font.ttf". The search starts from the beginning again after each replacement, so dir
    // must not contain the marker itself, or the loop would not end.
    auto placed = [](std::string text, const std::string &dir) {
        for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@")) {
            text.replace(at, 5, dir);
        }
        return text;
    };
    // Side by side, each in an installation of its own.
    std::vector<std::unique_ptr<Install>> installs;
    for (size_t i = 0; i < cases.size(); i++) {
        installs.push_back(std::make_unique<Install>("cli_switches"));
    }
    // Sized before the runs start, so each job writes to its own element and the vector never
    // moves while jobs are under way.
    std::vector<GameRun> runs(cases.size());
    side_by_side(cases.size(), [&](size_t i) {
        std::vector<std::string> args = {"cli_switches"};
        for (const std::string &s : cases[i].switches) {
            // The marker is filled in per run because each installation has its own directory; the
            // checks below fill in the expected texts from the same one.
            args.push_back(placed(s, installs[i]->dir()));
        }
        runs[i] = installs[i]->run(args, 60);
    });
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        const GameRun &run = runs[i];
        std::string label;
        for (const std::string &s : c.switches) {
            label += s + " ";
        }
        SCOPED_TRACE(label);
        const Install &install = *installs[i];
        // These are EXPECT and not ASSERT checks, so one failing row does not keep the rows after
        // it from being checked.
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err << run.out;
        for (const std::string &text : c.logged) {
            // Only standard output is searched; what the run wrote to standard error appears just
            // in the exit status's failure message.
            EXPECT_TRUE(contains(run.out, placed(text, install.dir()))) << text << "\n" << run.out;
        }
        for (const std::string &text : c.not_logged) {
            EXPECT_FALSE(contains(run.out, placed(text, install.dir()))) << text << "\n" << run.out;
        }
    }
}

} // namespace
