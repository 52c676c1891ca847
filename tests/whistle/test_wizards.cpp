// The packaging wizards through the real VM boot: the step runner (hooks,
// the Symbol rule, the status kept between runs, the exception display in
// the console), the Itch wizard's prompts, metadata file and deploy with a
// stand-in publish tool, and
// FFI::Misc#spawn_and_wait running real programs from an argument vector.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Two directories are in play: the VM's base directory holds the logs, the publish tool and the
// builds, while the game directory holds the metadata. root_file and game_file read from one each.
// Tests that deploy or use the console call start_game first and only then define their Ruby
// helpers, since it reboots the VM.
class Wizards : public VmGameDirTest {
protected:
    std::string root_file(const std::string &rel) { return read_file(vm->base_dir() + "/" + rel); }
    std::string game_file(const std::string &rel) { return read_file(game_.path() + "/" + rel); }
    void put_game_file(const std::string &rel, const std::string &text)
    {
        std::string path = game_.path() + "/" + rel;
        std::string dir = path.substr(0, path.rfind('/'));
        // Creates one level only, so rel may name at most one directory that does not exist yet.
        // The result is ignored because the directory may already be there.
        mkdir(dir.c_str(), 0755);
        write_file(path, text);
    }
    // What the VM printed while `code` ran (the new text of logs/puts.log).
    std::string printed_by(const std::string &code)
    {
        // The size must be taken before the code runs, as it marks where the new text begins. This
        // relies on the log only growing: if it became shorter than before, substr would throw.
        size_t before = root_file("logs/puts.log").size();
        vm->eval(code);
        return root_file("logs/puts.log").substr(before);
    }
    void start_game()
    {
        // A tick that does nothing, so what shows up in the console and the log comes from the
        // wizards and the engine, not from a game.
        put_main("def tick args\nend\n");
        vm->reboot();
        more_ticks(2);
    }
    // The clock value handed to ticks. It moves on by 16 per tick and is kept across calls, so
    // that a later batch continues where the last one stopped: 1000 at first, 1032 after the two
    // ticks of start_game.
    int sdl_ = 1000;
    void more_ticks(int n)
    {
        ticks(*vm, n, sdl_);
        sdl_ += 16 * n;
    }
    // A publish tool in the base directory that records its arguments, one
    // per line after their count, and prints a line.
    void put_publish_tool()
    {
        std::string path = vm->base_dir() + "/fenwhistle-publish";
        // The arguments are appended, so the file also counts the runs: one deploy leaves
        // "1\n--only-package\n" and two leave it twice. The file lands beside the script because
        // $0 is the path it was started by. One line goes to stdout and one to stderr, which lets
        // a test see that both are logged.
        write_file(path, "#!/bin/sh\n"
                         "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> \"$(dirname \"$0\")/publish_args.txt\"\n"
                         "echo \"packaged into builds/\"\n"
                         "echo 'a warning' >&2\n");
        // A freshly written file has no execute permission, and the system would refuse to start
        // it.
        chmod(path.c_str(), 0755);
    }
    // Opened URLs are recorded instead of reaching the renderer.
    void record_openurl()
    {
        // Defined on the one $fwx object, in front of its own method. The list is created by the
        // first call, so $opened being nil means that nothing was opened, and tests rely on that.
        vm->eval("class << $fwx; def openurl(u); ($opened ||= []) << u; nil; end; end");
    }
};

// A wizard with two steps that notes each call and answers what the test gave it. A Proc as the
// answer for a is called inside the step, which is how a test makes the step raise. There is no
// before_b on purpose of coverage: the calls show that a step runs without one.
const char *const kStepWizard =
    "class StepWizard < Wizard\n"
    "  attr_reader :calls\n"
    "  def initialize(answers); @answers = answers; @calls = []; end\n"
    "  def before_a; @calls << :before_a; end\n"
    "  def a; @calls << :a; v = @answers[:a]; v.is_a?(Proc) ? v.call : v; end\n"
    "  def after_a; @calls << :after_a; end\n"
    "  def b; @calls << :b; @answers[:b]; end\n"
    "  def after_b; @calls << :after_b; end\n"
    "end\n";

} // namespace

TEST_F(Wizards, TheStepRunnerFollowsTheSymbolRuleAndRunsHooksAroundSteps)
{
    vm->eval(kStepWizard);
    struct Case {
        const char *answers;
        const char *result;
        const char *calls;
    };
    // Only :success leads on to the after hook and the next step. Another symbol stops the run and
    // becomes its result, so :need_name from b is returned and after_b is skipped. An answer that
    // is no symbol, or a raise, ends in :exception, and again after_a does not run.
    const Case cases[] = {
        {"{ a: :success, b: :success }", ":success", "[:before_a, :a, :after_a, :b, :after_b]"},
        {"{ a: :waiting_for_input, b: :success }", ":waiting_for_input", "[:before_a, :a]"},
        {"{ a: :success, b: :need_name }", ":need_name", "[:before_a, :a, :after_a, :b]"},
        {"{ a: nil, b: :success }", ":exception", "[:before_a, :a]"},
        {"{ a: 'done', b: :success }", ":exception", "[:before_a, :a]"},
        {"{ a: -> { raise 'boom' }, b: :success }", ":exception", "[:before_a, :a]"},
    };
    for (const Case &c : cases) {
        // A new wizard for each case, because the object keeps the status of its steps and would
        // skip an a that had already succeeded.
        vm->eval(std::string("$w = StepWizard.new(") + c.answers + ")");
        EXPECT_EQ(vm->eval("$r = $w.execute_steps([:a, :b])"), c.result) << c.answers;
        EXPECT_EQ(vm->eval("$w.calls"), c.calls) << c.answers;
    }
}

TEST_F(Wizards, ANonSymbolAnswerIsReportedWithTheStepName)
{
    vm->eval(kStepWizard);
    for (const char *answer : {"nil", "3", "'text'"}) {
        // Only step a is given and run, so the reported name can come from no other step.
        std::string out = printed_by(std::string("StepWizard.new({ a: ") + answer + " }).execute_steps([:a])");
        EXPECT_TRUE(contains(out, "Step ~:a~ returned nil. Expected a symbol (:success if everything went well)."))
            << answer << "\n" << out;
    }
    std::string out = printed_by("StepWizard.new({ a: :success, b: :success }).execute_steps([:a, :b])");
    EXPECT_TRUE(contains(out, "================\n")) << out;
    EXPECT_TRUE(contains(out, "* INFO: Starting StepWizard.")) << out;
    EXPECT_TRUE(contains(out, "Running step ~:a~.")) << out;
    EXPECT_TRUE(contains(out, "Running step ~:b~ complete.")) << out;
    // The steps are logged strictly one after the other. If the first text were missing, find
    // would return npos, the largest size_t, and the comparison would fail as well.
    EXPECT_LT(out.find("Running step ~:a~ complete."), out.find("Running step ~:b~.")) << out;
}

TEST_F(Wizards, AStepThatSucceededIsNotRunAgainButItsHooksAre)
{
    vm->eval(kStepWizard);
    // The rows continue with the same wizard. After the first run a is :success and b is :wait.
    // The second run calls before_a and after_a but not a itself, then tries b again, and since b
    // still waits there is no after_b. last_executed_steps names only the steps whose own method
    // ran, hence [:b].
    expect_ruby(*vm, {
        {"$w = StepWizard.new({ a: :success, b: :wait }); $w.execute_steps([:a, :b])", ":wait"},
        {"$w.steps_status[:a]", "{:result=>:success, :previous_step=>nil, :next_step=>:b}"},
        {"$w.steps_status[:b][:result]", ":wait"},
        {"$w.last_executed_steps", "[:a, :b]"},
        {"$w.calls.clear; $w.execute_steps([:a, :b])", ":wait"},
        {"$w.calls", "[:before_a, :after_a, :b]"},
        {"$w.last_executed_steps", "[:b]"},
    });
}

TEST_F(Wizards, AWizardExceptionShowsItsLinesBetweenRulesThreeTicksLater)
{
    start_game();
    vm->eval(kStepWizard);
    // Something for the console to hold before the exception, so that its removal can be checked
    // further down.
    vm->eval("puts 'an older line'");
    EXPECT_EQ(vm->eval("StepWizard.new({ a: -> { raise WizardException.new('* ERROR: first', 'second') } })"
                       ".execute_steps([:a])"),
              ":exception");
    // One tick is too early for the display. Together with the three below, four ticks have passed
    // since the exception, which is enough for a delay of three.
    more_ticks(1);
    EXPECT_EQ(vm->eval("$fwx.console.log.any? { |l| l.to_s.include?('first') }"), "false");
    more_ticks(3);
    std::string width = vm->eval("$fwx.console.console_text_width");
    // The rule is as wide as the console's text, so the width is asked for and not written down
    // here. The quotes are part of the expected value because eval returns strings inspected.
    std::string rule = "\"" + std::string((size_t)std::stoi(width), '=') + "\"";
    // An empty result means that the older line is gone: the display replaces what the console
    // showed before.
    EXPECT_EQ(vm->eval("$fwx.console.log.map(&:to_s).reject { |l| l.end_with?('first') || l.end_with?('second') || "
                       "l.include?('=====') }.select { |l| l.include?('older') }"),
              "[]");
    // Finds the first message and checks its neighbours: a rule before it, the second message
    // right after it, then the closing rule. Checking by position also proves that nothing stands
    // in between.
    EXPECT_EQ(vm->eval("l = $fwx.console.log.map(&:to_s); i = l.index { |x| x.include?('* ERROR: first') }; "
                       "[l[i - 1], l[i + 1].end_with?('second'), l[i + 2]]"),
              "[" + rule + ", true, " + rule + "]");
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
    // Arguments may be strings or arrays of strings. They are flattened into one list for the
    // console, and the same lines joined by line breaks form the message.
    EXPECT_EQ(vm->eval("e = WizardException.new('a', ['b', 'c']); [e.console_primitives, e.message]"),
              "[[\"a\", \"b\", \"c\"], \"a\\nb\\nc\"]");
}

TEST_F(Wizards, WizardsAreReachedFromArgsAndTheGlobal)
{
    // equal? compares identity, so both ways lead to one object. That matters because a wizard
    // keeps its answers and status between calls.
    expect_ruby(*vm, {
        {"[$wizards.class, $wizards.equal?($args.wizards)]", "[FWX::Wizards, true]"},
        {"[$wizards.ios.class, $wizards.itch.class, $wizards.itch.class.superclass]", "[IOSWizard, ItchWizard, Wizard]"},
        {"$wizards.itch.metadata_file_path", "\"metadata/game_metadata.txt\""},
    });
}

TEST_F(Wizards, MetadataIsReadOverTheDefaults)
{
    // There is no metadata file yet, so these are purely the defaults.
    expect_ruby(*vm, {
        {"$wizards.itch.get_metadata",
         "{:devid=>\"myname\", :devtitle=>\"My Name\", :gameid=>\"mygame\", :gametitle=>\"My Game\", "
         ":version=>\"0.1\", :icon=>\"metadata/icon.png\"}"},
    });
    // One line for each reading rule: the comment and the blank line are skipped, #gameid leaves
    // the default "mygame" in force, the blanks around the title's key and value are trimmed, and
    // orientation is kept although no default exists for it.
    put_game_file("metadata/game_metadata.txt",
                  "# a comment\n\ndevid=jane\n#gameid=ignored\ngametitle = Space Race \norientation=portrait\n");
    expect_ruby(*vm, {
        {"m = $wizards.itch.get_metadata; [m[:devid], m[:gameid], m[:gametitle], m[:orientation]]",
         "[\"jane\", \"mygame\", \"Space Race\", \"portrait\"]"},
    });
}

// Itch.

TEST_F(Wizards, ItchPromptsComeInOrderWithTheDefaultsAndTheLastAnswerWritesTheMetadata)
{
    start_game();
    put_publish_tool();
    record_openurl();
    // With no answers the run stops at the first missing value, and the symbol says which one.
    EXPECT_EQ(vm->eval("$wizards.itch.start"), ":need_devid");
    // A game without metadata gets a commented blank file first.
    EXPECT_EQ(game_file("metadata/game_metadata.txt"),
              "#devid=myname\n#devtitle=My Name\n#gameid=mygame\n#gametitle=My Game\n#version=0.1\n"
              "#icon=metadata/icon.png\n");
    // The prompt is a complete Ruby call with the default filled in, ready to be edited and
    // entered in the console.
    EXPECT_EQ(vm->eval("$fwx.console.current_input_str"), "\"$wizards.itch.set_devid \\\"myname\\\"\"");
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
    struct Step {
        const char *answer;
        const char *result;
        const char *prompt;
    };
    // Each answer runs the wizard on to the next missing value, so its result and the new prompt
    // belong to the following question. Two answers contain a double quote and #{ } to show that
    // neither is lost or evaluated on the way to the file.
    const Step steps[] = {
        {"$wizards.itch.set_devid 'jane'", ":need_devtitle", "$wizards.itch.set_devtitle \"My Name\""},
        {"$wizards.itch.set_devtitle 'Jane \"JD\" Doe'", ":need_gameid", "$wizards.itch.set_gameid \"mygame\""},
        {"$wizards.itch.set_gameid 'space-race'", ":need_gametitle", "$wizards.itch.set_gametitle \"My Game\""},
        {"$wizards.itch.set_gametitle 'Space #{Race}'", ":need_version", "$wizards.itch.set_version \"0.1\""},
        {"$wizards.itch.set_version '1.2'", ":need_icon", "$wizards.itch.set_icon \"metadata/icon.png\""},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(vm->eval(s.answer), s.result) << s.answer;
        // The comparison is made in Ruby. The prompt stands in single quotes there, so its double
        // quotes need no escaping, and only true or false comes back.
        EXPECT_EQ(vm->eval("$fwx.console.current_input_str.inspect == " + std::string("'") + s.prompt + "'.inspect"),
                  "true")
            << s.answer << ": " << vm->eval("$fwx.console.current_input_str");
        // Nothing is written before the last answer.
        EXPECT_EQ(game_file("metadata/game_metadata.txt").substr(0, 14), "#devid=myname\n") << s.answer;
    }
    // The prompt is Ruby that gives back the value exactly, quotes and all.
    EXPECT_EQ(vm->eval("eval(\"'x'; \" + $fwx.console.current_input_str.sub('$wizards.itch.set_icon ', ''))"),
              "\"metadata/icon.png\"");
    // The last answer does the rest in one go: it writes the file, deploys and resets the wizard.
    // The :success is therefore the result of the deploy as well.
    EXPECT_EQ(vm->eval("$wizards.itch.set_icon 'metadata/my icon.png'"), ":success");
    EXPECT_EQ(game_file("metadata/game_metadata.txt"),
              "devid=jane\ndevtitle=Jane \"JD\" Doe\ngameid=space-race\ngametitle=Space #{Race}\nversion=1.2\n"
              "icon=metadata/my icon.png\n");
    // Deployed once, then reset with the start command back in the prompt.
    EXPECT_EQ(root_file("publish_args.txt"), "1\n--only-package\n");
    EXPECT_EQ(vm->eval("$fwx.console.current_input_str"), "\"$wizards.itch.start\"");
    // The answers are dropped after the deploy, so the next start has to take its values from the
    // file.
    EXPECT_EQ(vm->eval("$wizards.itch.answers"), "{}");
    // A second start finds everything filled in and packages again.
    EXPECT_EQ(vm->eval("$wizards.itch.start"), ":success");
    EXPECT_EQ(root_file("publish_args.txt"), "1\n--only-package\n1\n--only-package\n");
}

TEST_F(Wizards, ItchAsksOnlyForWhatIsStillCommentedOutAndKeepsOtherLines)
{
    start_game();
    put_publish_tool();
    record_openurl();
    // A commented line counts as not answered, so only gameid is asked for. The orientation line
    // is none of the wizard's own keys and must survive the rewriting.
    put_game_file("metadata/game_metadata.txt",
                  "devid=jane\ndevtitle=Jane\n#gameid=mygame\ngametitle=Race\nversion=2.0\nicon=metadata/icon.png\n"
                  "orientation=portrait\n");
    EXPECT_EQ(vm->eval("$wizards.itch.start"), ":need_gameid");
    EXPECT_EQ(vm->eval("$fwx.console.current_input_str"), "\"$wizards.itch.set_gameid \\\"mygame\\\"\"");
    // This one answer completes the set, so the run goes straight on to the deploy. It ends in
    // :success only because the publish tool was put there above.
    EXPECT_EQ(vm->eval("$wizards.itch.set_gameid 'race'"), ":success");
    EXPECT_EQ(game_file("metadata/game_metadata.txt"),
              "devid=jane\ndevtitle=Jane\ngameid=race\ngametitle=Race\nversion=2.0\nicon=metadata/icon.png\n"
              "orientation=portrait\n");
}

TEST_F(Wizards, WriteMetadataWritesMissingValuesAsCommentedDefaults)
{
    // The answers are filled in directly, without the prompts, to test the writing alone. The
    // lines keep a fixed order whatever was answered, and an unanswered key gets its default
    // behind a #, which a later start reads as still open.
    vm->eval("$wizards.itch.answers[:gameid] = 'g'; $wizards.itch.answers[:version] = '3'; $wizards.itch.write_metadata");
    EXPECT_EQ(game_file("metadata/game_metadata.txt"),
              "#devid=myname\n#devtitle=My Name\ngameid=g\n#gametitle=My Game\nversion=3\n#icon=metadata/icon.png\n");
}

TEST_F(Wizards, DeployRunsThePublishToolOnceAndLogsItsOutput)
{
    start_game();
    put_publish_tool();
    record_openurl();
    // printed_by returns only the log text, so the result of the deploy is kept in $r and checked
    // below.
    std::string out = printed_by("$r = $wizards.itch.deploy");
    EXPECT_EQ(root_file("publish_args.txt"), "1\n--only-package\n");
    EXPECT_TRUE(contains(out, "packaged into builds/\n")) << out;
    // This line went to stderr, so the tool's warnings reach the log along with its normal output.
    EXPECT_TRUE(contains(out, "a warning")) << out;
    EXPECT_TRUE(contains(out, vm->base_dir() + "/fenwhistle-publish --only-package")) << out;
    EXPECT_TRUE(contains(out, "* INFO: Builds for your game are located within the =./builds= directory.")) << out;
    EXPECT_EQ(vm->eval("$r"), ":success");
    // The order is part of the check: first the local builds directory, then the web page.
    EXPECT_EQ(vm->eval("$opened"), "[\"file://" + vm->base_dir() + "/builds\", \"https://itch.io/dashboard\"]");
    // The command is a vector of program and argument, not one line for a shell, so a base
    // directory with blanks in its path needs no quoting.
    EXPECT_EQ(vm->eval("$wizards.itch.package_command"),
              "[\"" + vm->base_dir() + "/fenwhistle-publish\", \"--only-package\"]");
}

TEST_F(Wizards, APublishToolThatCannotStartOrFailsIsAFailureAndOpensNothing)
{
    start_game();
    record_openurl();
    const std::string tool = vm->base_dir() + "/fenwhistle-publish";
    // mode matters only when there is a script. result tells apart a tool that could not be
    // started from one that ran and failed, and message is a part of the text logged for it.
    struct Case {
        const char *what;
        const char *script; // nullptr: no tool at all
        mode_t mode;
        const char *result;
        const char *message;
    };
    // A file without execute permission cannot be started, so it counts as missing although it
    // exists. The last script kills its own shell: a process ended by a signal has no exit code,
    // and -1 is reported in its place.
    const Case cases[] = {
        {"missing", nullptr, 0, ":publish_tool_missing", "could not be started, so the game was not packaged."},
        {"not executable", "#!/bin/sh\necho hi\n", 0644, ":publish_tool_missing", "could not be started"},
        {"exits 3", "#!/bin/sh\necho 'no butler config'\nexit 3\n", 0755, ":publish_tool_failed",
         "failed (exit status 3), so the game was not packaged."},
        {"killed", "#!/bin/sh\nkill -9 $$\n", 0755, ":publish_tool_failed", "failed (exit status -1)"},
    };
    for (const Case &c : cases) {
        // Removes the script of the case before, which the first row needs and which keeps an old
        // mode from carrying over. In the first round there is nothing to remove, and the failed
        // call does no harm.
        unlink(tool.c_str());
        if (c.script) {
            write_file(tool, c.script);
            chmod(tool.c_str(), c.mode);
        }
        // The recorder only appends, so the list is cleared for each case; nil afterwards proves
        // that nothing was opened.
        vm->eval("$opened = nil");
        std::string out = printed_by("$r = $wizards.itch.deploy; :returned");
        EXPECT_EQ(vm->eval("$r"), c.result) << c.what;
        EXPECT_TRUE(contains(out, "* ERROR: The publish tool =" + tool + "= ")) << c.what << "\n" << out;
        EXPECT_TRUE(contains(out, c.message)) << c.what << "\n" << out;
        EXPECT_FALSE(contains(out, "Builds for your game are located")) << c.what << "\n" << out;
        EXPECT_EQ(vm->eval("$opened"), "nil") << c.what;
    }
    // What the tool printed before failing stays in the log.
    EXPECT_TRUE(contains(root_file("logs/puts.log"), "no butler config\n"));
    // A missing tool says it is not part of the engine.
    unlink(tool.c_str());
    EXPECT_TRUE(contains(printed_by("$wizards.itch.deploy"), "The publish tool is not part of the engine"));
}

TEST_F(Wizards, TheWizardAnswersTheFailureOfItsDeployAfterTheLastAnswer)
{
    start_game();
    record_openurl();
    // Only the icon is open and no tool is installed, so the one answer leads directly to a deploy
    // that cannot start.
    put_game_file("metadata/game_metadata.txt",
                  "devid=jane\ndevtitle=Jane\ngameid=race\ngametitle=Race\nversion=2.0\n#icon=metadata/icon.png\n");
    EXPECT_EQ(vm->eval("$wizards.itch.start"), ":need_icon");
    // The answer returns what the deploy returned. A failure at the end is not hidden behind the
    // metadata that was written successfully.
    EXPECT_EQ(vm->eval("$wizards.itch.set_icon 'metadata/icon.png'"), ":publish_tool_missing");
    // The answers are in the file, and the start command is back for a retry.
    EXPECT_TRUE(contains(game_file("metadata/game_metadata.txt"), "\nicon=metadata/icon.png\n"));
    EXPECT_EQ(vm->eval("$fwx.console.current_input_str"), "\"$wizards.itch.start\"");
    EXPECT_EQ(vm->eval("$opened"), "nil");
    put_publish_tool();
    // The retry asks nothing, since the file now holds all six values, and goes straight to the
    // deploy.
    EXPECT_EQ(vm->eval("$wizards.itch.start"), ":success");
    // Both come from the second deploy: $opened was still nil after the failed one.
    EXPECT_EQ(vm->eval("$opened.length"), "2");
}

TEST_F(Wizards, BuildsAreEmptiedOnMacOSOnly)
{
    start_game();
    put_publish_tool();
    record_openurl();
    mkdir((vm->base_dir() + "/builds").c_str(), 0755);
    // A leftover from an earlier build, used to see whether a deploy clears the directory.
    write_file(vm->base_dir() + "/builds/old.zip", "old");
    vm->eval("$wizards.itch.deploy");
    EXPECT_EQ(root_file("builds/old.zip"), "old");
    // Replaces the platform reader on this one object, so the deploy takes the macOS path while
    // the test still runs where it is.
    vm->eval("class << $fwx; def platform; 'Mac OS X'; end; end; $wizards.itch.deploy");
    EXPECT_EQ(root_file("builds/old.zip"), "");
    struct stat st;
    // Only the contents go. The directory itself must still be there after the deploy.
    EXPECT_EQ(stat((vm->base_dir() + "/builds").c_str(), &st), 0);
}

// The native under the deploy.

TEST_F(Wizards, SpawnAndWaitRunsAnArgumentVectorWithoutAShell)
{
    TempDir dir;
    struct Case {
        std::string argv;
        std::string expected;
    };
    // printf repeats its format for each argument, so every bar marks the end of one and the
    // blanks, quotes, ; and * are seen to arrive unchanged. stderr is collected with stdout, and a
    // killed child gives -1. cat returns at once because it finds no input. A program that cannot
    // be found gives nil, while a malformed vector raises; arguments are counted from 0, so the 5
    // after 'echo' is argument 1.
    const std::vector<Case> cases = {
        {"['printf', '%s|', 'one arg with blanks', '\"quoted\"', '$(touch " + dir.path() + "/x)', ';', '*']",
         "{:status=>0, :output=>\"one arg with blanks|\\\"quoted\\\"|$(touch " + dir.path() + "/x)|;|*|\"}"},
        {"['sh', '-c', 'echo out; echo err >&2; exit 3']", "{:status=>3, :output=>\"out\\nerr\\n\"}"},
        {"['sh', '-c', 'kill -9 $$']", "{:status=>-1, :output=>\"\"}"},
        {"['true']", "{:status=>0, :output=>\"\"}"},
        {"['cat']", "{:status=>0, :output=>\"\"}"},
        {"['/no/such/program']", "nil"},
        {"['no-such-program-anywhere']", "nil"},
        {"[]", "ArgumentError: spawn_and_wait needs the program and its arguments"},
        {"['echo', 5]", "TypeError: spawn_and_wait: argument 1 is not a String"},
        {"['echo', \"a\\0b\"]", "ArgumentError: string contains null byte"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm->eval("FFI::Misc.new.spawn_and_wait(" + c.argv + ")"), c.expected) << c.argv;
    }
    struct stat st;
    // A shell would have run the touch and left the file x behind. Its absence confirms from
    // outside what the printf output already suggests.
    EXPECT_NE(stat((dir.path() + "/x").c_str(), &st), 0) << "a shell ran the command substitution";
    // A working directory for the child, which tools such as zip need.
    TempDir blank;
    // The blank in the name shows that the directory is passed on as one piece too.
    std::string in_blank = blank.path() + "/a dir";
    mkdir(in_blank.c_str(), 0755);
    EXPECT_EQ(vm->eval("FFI::Misc.new.spawn_and_wait(['pwd'], '" + in_blank + "')[:output]"),
              "\"" + in_blank + "\\n\"");
    // nil for the directory is accepted and the program still runs.
    EXPECT_EQ(vm->eval("FFI::Misc.new.spawn_and_wait(['pwd'], nil)[:status]"), "0");
    // A working directory the child cannot enter is named as the reason,
    // not the program; a missing program in a good directory is the program.
    std::string file = blank.path() + "/a file";
    write_file(file, "x");
    // Each row is a start that must fail, with the one line it has to log. The first two have a
    // good program and a bad directory, the third the reverse, so the line must name the part that
    // was really at fault.
    struct Refusal {
        std::string argv, dir, line;
    } refusals[] = {
        {"['true']", blank.path() + "/missing",
         "Could not start true: the working directory " + blank.path() +
             "/missing cannot be entered: No such file or directory"},
        {"['true']", file, "Could not start true: the working directory " + file + " cannot be entered: Not a directory"},
        {"['no-such-program-anywhere']", in_blank,
         "Could not start no-such-program-anywhere: No such file or directory"},
    };
    for (const Refusal &r : refusals) {
        // Drops what earlier calls logged, so the count below belongs to this call alone.
        take_log_messages();
        EXPECT_EQ(vm->eval("FFI::Misc.new.spawn_and_wait(" + r.argv + ", '" + r.dir + "')"), "nil") << r.dir;
        std::vector<std::string> logged = take_log_messages();
        // The whole line is compared, and it must occur exactly once: a failed start is reported
        // neither twice nor under a second reason.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), r.line), 1) << testing::PrintToString(logged);
    }
    // Output larger than a pipe's buffer arrives whole.
    EXPECT_EQ(vm->eval("FFI::Misc.new.spawn_and_wait(['head', '-c', '300000', '/dev/zero'])[:output].length"),
              "300000");
}

TEST_F(Wizards, ItchRestartForgetsTheAnswersAndAsksFromTheFirstAgain)
{
    start_game();
    EXPECT_EQ(vm->eval("$wizards.itch.start"), ":need_devid");
    // One answer is enough to have something to forget. No publish tool is needed, as the wizard
    // never gets as far as the deploy here.
    EXPECT_EQ(vm->eval("$wizards.itch.set_devid 'jane'"), ":need_devtitle");
    EXPECT_EQ(vm->eval("$wizards.itch.answers"), "{:devid=>\"jane\"}");
    // The result is the first question again and not :need_devtitle, so the step status is reset
    // along with the answers.
    EXPECT_EQ(vm->eval("$wizards.itch.restart"), ":need_devid");
    EXPECT_EQ(vm->eval("$wizards.itch.answers"), "{}");
    EXPECT_EQ(vm->eval("$fwx.console.current_input_str"), "\"$wizards.itch.set_devid \\\"myname\\\"\"");
    EXPECT_TRUE(contains(vm->eval("$wizards.itch.help"), "$wizards.itch.restart"));
}

TEST_F(Wizards, SpawnAndWaitLeavesTheCallersArrayAlone)
{
    // A frozen array raises on any change made in place, so the first row fails if the native
    // edits its argument. The second uses identity to show that the element is still the same
    // string and was not replaced by a converted copy.
    expect_ruby(*vm, {
        {"a = ['echo', 'x'].freeze; [FFI::Misc.new.spawn_and_wait(a)[:output], a.frozen?, a]",
         "[\"x\\n\", true, [\"echo\", \"x\"]]"},
        {"s = 'printf'; a = [s, 'y']; FFI::Misc.new.spawn_and_wait(a); a[0].equal?(s)", "true"},
    });
}
