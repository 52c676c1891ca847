// The Ruby side of logging through the real VM boot: Kernel#puts and its
// variants, FWX::Log's files, org-mode shaping and once-only messages, the
// runtime's FWX::Logging front door, the helpers on Object and XTERM_COLOR;
// end to end, the lines a running game leaves in its log files.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/file_helpers.h"
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds its own copies of the fields the tests check, so an Entry stays valid after the queue's
// nodes are freed. Whole vectors of it are compared at once, which fixes order and count as well
// as content.
struct Entry {
    int level;
    std::string subsystem;
    std::string message;
};

bool operator==(const Entry &a, const Entry &b)
{
    return a.level == b.level && a.subsystem == b.subsystem && a.message == b.message;
}

// GoogleTest finds this by argument lookup and uses it to print entries when a comparison fails,
// so it has to stay in the same namespace as Entry.
std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "{" << e.level << ", " << e.subsystem << ", \"" << e.message << "\"}";
}

// Every queued entry, oldest first; the queue is emptied.
std::vector<Entry> take_entries()
{
    std::vector<Entry> out;
    // The list belongs to the caller from here on, so it is walked in full first and freed once
    // the strings are in the vector.
    log_entry *list = log_take_entries();
    for (log_entry *e = list; e; e = e->next) {
        out.push_back({e->level, e->subsystem, e->message});
    }
    log_free_entries(list);
    return out;
}

std::vector<std::string> messages_of(const std::vector<Entry> &entries)
{
    std::vector<std::string> out;
    for (const Entry &e : entries) {
        out.push_back(e.message);
    }
    return out;
}

// The level that puts and FWX::Log messages carry. The other levels appear below as bare numbers:
// 0 for log_spam, 1 for log_debug, 3 for log_warn and 4 for the runtime's log_error.
const int INFO = 2;

// Each test boots its own RubyVm on the fixture's game directory. The queue is outside the VM
// object, so tests call take_entries() just before the action they check; otherwise entries queued
// earlier, for instance during boot, would show up in the comparison.
class RubyLog : public GameDirTest {
protected:
    // A file the runtime wrote under the base directory ("" when missing).
    static std::string root_file(RubyVm &vm, const std::string &rel)
    {
        // An empty result can't tell a missing file from an empty one. Tests that need that
        // difference call read_file themselves with its ok flag.
        return read_file(vm.base_dir() + "/" + rel);
    }
    // Records the notifications the runtime is asked to show in $notes.
    static void record_notifications(RubyVm &vm)
    {
        // The singleton method shadows notify! on the current $fwx object only, so this must be
        // called again after a reboot. It also starts $notes afresh.
        vm.eval("$notes = []; $fwx.define_singleton_method(:notify!) { |t| $notes << t }");
    }
};

} // namespace

// Kernel#puts and friends.

TEST_F(RubyLog, PutsLogsEachArgumentAtInfoUnderGameAndAppendsToPutsLog)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    // eval gives back the inspect text of the result, which is why nil is compared as "nil" and,
    // further down, a symbol as ":off" and a string with its quotes.
    EXPECT_EQ(vm.eval("puts 'hello', 5"), "nil");
    EXPECT_EQ(vm.eval("putz :sym"), "nil");
    std::vector<Entry> expected = {{INFO, "Game", "hello"}, {INFO, "Game", "5"}, {INFO, "Game", "sym"}};
    EXPECT_EQ(take_entries(), expected);
    std::string puts_log = root_file(vm, "logs/puts.log");
    // After the help text the constructor wrote, one line per argument.
    EXPECT_EQ(puts_log.rfind("* INFO - If you need to find rogue puts statements do:\n", 0), 0u) << puts_log;
    // Anchoring on the last line of the help text proves that the three arguments follow it
    // directly, in call order and with nothing in between. The symbol is written as sym, without
    // its colon.
    EXPECT_TRUE(contains(puts_log, "#+end_src\nhello\n5\nsym\n")) << puts_log;
}

TEST_F(RubyLog, InProductionPutsOnlyLogsAndNothingIsWrittenToPutsLog)
{
    // The setting is forced before the VM is built because the constructor's own write to puts.log
    // is part of what is checked. Forced any later, the file would already exist.
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "true"), 1);
    RubyVm vm(game_.path().c_str());
    take_entries();
    EXPECT_EQ(vm.eval("$fwx.production?"), "true");
    EXPECT_EQ(vm.eval("puts 'shipped', 'game'"), "nil");
    std::vector<Entry> expected = {{INFO, "Game", "shipped"}, {INFO, "Game", "game"}};
    EXPECT_EQ(take_entries(), expected);
    // Not even the constructor's help text: a shipped game grows no file.
    bool ok = true;
    // ok starts as true, so the check below passes only if read_file itself reports the failure.
    read_file(vm.base_dir() + "/logs/puts.log", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(RubyLog, TracePutsAddsTheCallerToTheLogAndTheFile)
{
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval("trace_puts!"), "true");
    EXPECT_EQ(vm.eval("$trace_puts"), "true");
    take_entries();
    vm.eval("def where_from\n  puts 'traced'\nend\nwhere_from");
    std::vector<Entry> entries = take_entries();
    // Stops the test here if the caller line is absent, since entries[1] is read next.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "traced");
    EXPECT_TRUE(contains(entries[1].message, "(test)")) << entries[1].message;
    std::string puts_log = root_file(vm, "logs/puts.log");
    // The caller line is taken from the queue instead of being spelled out, so this checks that
    // the file holds the same text straight after the message without fixing its exact form.
    EXPECT_TRUE(contains(puts_log, "traced\n" + entries[1].message + "\n")) << puts_log;
    // Each simulation starts untraced.
    vm.eval("$fwx.__sdl_tick__(1000); $fwx.__sdl_tick__(1016)");
    EXPECT_EQ(vm.eval("$trace_puts"), "false");
}

TEST_F(RubyLog, PLogsInspectTextsAndReturnsItsArguments)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    expect_ruby(vm, {
        {"p", "nil"},
        {"p 'a'", "\"a\""},
        {"p 1, 2", "[1, 2]"},
        {"p nil", "nil"},
    });
    // The bare p adds nothing, so the four calls give four entries: one for 'a' with its quotes,
    // two for p 1, 2 and one for nil.
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"\"a\"", "1", "2", "nil"}));
}

TEST_F(RubyLog, PutsSixSixtyAndSixHundredFireOnMultiplesOfTheGameTickCount)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    // Of the ticks -1 to 13, the multiples of six are 0, 6 and 12, and both helpers fire on each,
    // puts6 first. The -1 shows that a negative count near zero doesn't fire.
    vm.eval("(-1..13).each { |t| Kernel.tick_count = t; puts6 \"six #{t}\"; putz6 \"z6 #{t}\" }");
    EXPECT_EQ(messages_of(take_entries()),
              (std::vector<std::string>{"six 0", "z6 0", "six 6", "z6 6", "six 12", "z6 12"}));
    // 59 and 61 sit on either side of a multiple of 60, and 30 and 599 must stay silent too. 0,
    // 600 and 1200 are multiples of both 60 and 600, so each gives two messages, while 60 and 120
    // give one.
    vm.eval("[-1, 0, 30, 59, 60, 61, 120, 599, 600, 1200].each { |t| Kernel.tick_count = t; "
            "puts60 \"sixty #{t}\"; puts600 \"six hundred #{t}\" }");
    EXPECT_EQ(messages_of(take_entries()),
              (std::vector<std::string>{"sixty 0", "six hundred 0", "sixty 60", "sixty 120", "sixty 600",
                                        "six hundred 600", "sixty 1200", "six hundred 1200"}));
    // The putz forms pass every argument on; off their ticks they give nil.
    expect_ruby(vm, {
        {"Kernel.tick_count = 1200; putz600 'a', 'b'", "nil"},
        {"Kernel.tick_count = 60; putz60 'c', 'd'", "nil"},
        {"Kernel.tick_count = 601; [puts6('x'), puts60('x'), puts600('x'), putz600('x')]", "[nil, nil, nil, nil]"},
    });
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(RubyLog, BeforeTheRuntimeExistsPutsIsTheStandardOne)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    // $fwx is put back within the same eval so that the VM is whole again for later calls. The
    // result of puts is kept in r because the assignment that restores $fwx would otherwise be the
    // value returned.
    EXPECT_EQ(vm.eval("keep = $fwx; $fwx = nil; r = puts('plain'); $fwx = keep; r"), "nil");
    EXPECT_TRUE(take_entries().empty());
    EXPECT_FALSE(contains(root_file(vm, "logs/puts.log"), "plain"));
}

// FWX::Log and the runtime's log level.

TEST_F(RubyLog, WriteToLogAndPutsAppendsToAllLogAndLogsOnlyWhileTheLevelIsOn)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    EXPECT_EQ(vm.eval("FWX::Log.write_to_log_and_puts('one', 'two')"), "nil");
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"one", "two"}));
    // Changing the level logs a message of its own, so the queue is drained again before the quiet
    // call is checked.
    vm.eval("$fwx.log_level = :off");
    take_entries();
    EXPECT_EQ(vm.eval("$log.write_to_log_and_puts('quiet')"), "nil");
    EXPECT_TRUE(take_entries().empty());
    const std::string off = "* IMPORTANT: Log level has been changed to: [off] from [on].";
    // The text written while the level is off still reaches the file although nothing was queued.
    // The level change message has no line end, so "quiet" continues on the same line.
    EXPECT_EQ(root_file(vm, "logs/all.log"), "one\ntwo\n" + off + "quiet\n");
    // Important messages log whatever the level.
    record_notifications(vm);
    // The level is still :off here, so the queued entry shows that important messages pass it. The
    // message_code array is added to the notification as its inspect text.
    EXPECT_EQ(vm.eval("FWX::Log.puts_important('urgent', message_code: [:code])"), "nil");
    EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", "urgent"}}));
    EXPECT_EQ(vm.eval("$notes"),
              "[\"An important notification occurred. Open Console to see details. [:code]\"]");
    EXPECT_EQ(vm.eval("$notes.clear; log_important('plain'); $notes"),
              "[\"An important notification occurred. Open Console to see details.\"]");
    // The file keeps an important message's text as it is, line end or not.
    EXPECT_EQ(root_file(vm, "logs/all.log"), "one\ntwo\n" + off + "quiet\nurgentplain");
    take_entries();
    // The two texts are joined with one line end, and the one that "b\n" brings along is not
    // doubled: the file grows by "a\nb\n". The queue gets two entries and keeps the second text's
    // own line end.
    vm.eval("log_important('a', \"b\\n\")");
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"a", "b\n"}));
    EXPECT_EQ(root_file(vm, "logs/all.log"), "one\ntwo\n" + off + "quiet\nurgentplaina\nb\n");
}

// A change of the runtime's log level is an important message: logged at
// info under "Game" whatever the level, its text in logs/all.log as it is,
// and a notification.
TEST_F(RubyLog, LogLevelChangesAreImportantMessages)
{
    RubyVm vm(game_.path().c_str());
    record_notifications(vm);
    take_entries();
    const std::string off = "* IMPORTANT: Log level has been changed to: [off] from [on].";
    const std::string on = "* IMPORTANT: Log level has been changed to: [on] from [off].";
    EXPECT_EQ(vm.eval("$fwx.log_level = :off"), ":off");
    EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", off}}));
    // No change, no message.
    EXPECT_EQ(vm.eval("$fwx.log_level = :off"), ":off");
    EXPECT_TRUE(take_entries().empty());
    EXPECT_EQ(vm.eval("$fwx.log_level = :on"), ":on");
    EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", on}}));
    // Neither message ends its line, so the two run together. The repeated :off in between left no
    // trace in the file either.
    EXPECT_EQ(root_file(vm, "logs/all.log"), off + on);
    EXPECT_EQ(vm.eval("$notes.uniq"), "[\"An important notification occurred. Open Console to see details.\"]");
    EXPECT_EQ(vm.eval("$notes.length"), "2");
    // A value outside the levels falls back to on without a message.
    EXPECT_EQ(vm.eval("$fwx.log_level = :off; $fwx.log_level = :loud; $fwx.log_level"), ":on");
    EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", off}}));
}

TEST_F(RubyLog, InProductionALogLevelChangeWritesNothing)
{
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "true"), 1);
    RubyVm vm(game_.path().c_str());
    take_entries();
    EXPECT_EQ(vm.eval("$fwx.production?"), "true");
    // Reading the level back shows that the change itself takes effect in production; it is the
    // message and the file that are held back.
    EXPECT_EQ(vm.eval("$fwx.log_level = :off; $fwx.log_level"), ":off");
    EXPECT_TRUE(take_entries().empty());
    bool ok = true;
    read_file(vm.base_dir() + "/logs/all.log", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(RubyLog, LogPutsTakesTheMessageAfterAnIdAndPrintGoesToStandardOutput)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    expect_ruby(vm, {
        {"FWX::Log.puts(:an_id, 'the message')", "nil"},
        {"log 'alone'", "nil"},
        {"log_print 'no', 'newline'", "nil"},
        {"FWX::Log.print '!'", "nil"},
    });
    // The id :an_id appears neither here nor in the file. The two print calls queue nothing and
    // are seen in all.log alone.
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"the message", "alone"}));
    // log_print joins its arguments with a line end but adds none after the last, so the "!" of
    // the next print lands directly behind "newline".
    EXPECT_EQ(root_file(vm, "logs/all.log"), "the message\nalone\nno\nnewline!");
}

TEST_F(RubyLog, InProductionFwxLogDoesNothing)
{
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "true"), 1);
    RubyVm vm(game_.path().c_str());
    record_notifications(vm);
    take_entries();
    // The rows run in order in one VM, so $notes comes last to cover the calls before it,
    // puts_important among them.
    expect_ruby(vm, {
        {"FWX::Log.write_to_log_and_puts('x')", "nil"},
        {"FWX::Log.write_to_log_and_print('x')", "nil"},
        {"FWX::Log.puts_important('x')", "nil"},
        {"log_info 'x'", "nil"},
        {"log_error 'x'", "nil"},
        {"log_red 'x'", "nil"},
        {"log_once :prod, 'x'", "nil"},
        {"$notes", "[]"},
    });
    EXPECT_TRUE(take_entries().empty());
    bool ok = true;
    read_file(vm.base_dir() + "/logs/all.log", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(RubyLog, ErrorAndInfoAreShapedAsOrgModeMessages)
{
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *call;
        const char *logged;
    };
    // A single short rest stays on the headline as the inspect text of an array, as in ["second"]
    // or [3]. When the rest has more than one line, it moves into an indented BEGIN/END block. A
    // first argument with line ends moves there too and leaves the headline empty.
    const std::vector<Case> cases = {
        {"log_info 'one line'", "* INFO: one line"},
        {"log_error 'one line'", "* ERROR: one line"},
        {"log_info 'first', 'second'", "* INFO: first [\"second\"]"},
        {"log_error 'Title', 'l1', 'l2'",
         "* ERROR: Title\n  #+BEGIN:\n  l1\n  l2\n  #+END:\n  \n"},
        {"log_info 'Title', \"a\\nb\"", "* INFO: Title\n  #+BEGIN:\n  a\n  b\n  #+END:\n  \n"},
        {"log_info \"two\\nlines\"", "* INFO: \n  #+BEGIN:\n  two\n  lines\n  #+END:\n  \n"},
        {"log_error \"two\\nlines\", 'more'",
         "* ERROR: \n  #+BEGIN:\n  two\n  lines\n  more\n  #+END:\n  \n"},
        // A rest that is not a String is shown as its text.
        {"log_info 'count', 3", "* INFO: count [3]"},
        {"log_info 42", "* INFO: 42"},
    };
    for (const Case &c : cases) {
        take_entries();
        EXPECT_EQ(vm.eval(c.call), "nil") << c.call;
        // A shaped message is one entry however many lines it has. log_error is queued at INFO
        // here as well: the word ERROR is only in the text, unlike the runtime's own log_error
        // below, which uses level 4.
        EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", c.logged}})) << c.call;
    }
    // The runtime answers log_info and log_error with one text and a
    // subsystem instead.
    take_entries();
    vm.eval("$fwx.log_info('plain'); $fwx.log_error('bad', 'Render')");
    EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", "plain"}, {4, "Render", "bad"}}));
}

TEST_F(RubyLog, TextBuilders)
{
    RubyVm vm(game_.path().c_str());
    // A list of one gives back its element untouched, so [:only] stays a symbol, while longer
    // lists are joined as text and nil becomes an empty last line. headline indents its block by
    // two spaces, so nesting adds up: the 'x' inside Inner ends up four spaces in.
    expect_ruby(vm, {
        {"FWX::Log.join_lines([])", "\"\""},
        {"FWX::Log.join_lines('')", "\"\""},
        {"FWX::Log.join_lines(\"as\\nis\")", "\"as\\nis\""},
        {"FWX::Log.join_lines([:only])", ":only"},
        {"FWX::Log.join_lines(['a', 'b'])", "\"a\\nb\""},
        {"FWX::Log.join_lines([1, :b, nil])", "\"1\\nb\\n\""},
        {"FWX::Log.multiline?('one')", "false"},
        {"FWX::Log.multiline?(\"one\\ntwo\")", "true"},
        {"FWX::Log.multiline?('a', 'b')", "true"},
        {"FWX::Log.dynamic_block { ['x', 'y'] }", "\"#+BEGIN:\\nx\\ny\\n#+END:\\n\\n\""},
        {"FWX::Log.headline('Name') { \"a\\nb\" }", "\"* Name\\n  a\\n  b\""},
        {"FWX::Log.headline('Outer') { FWX::Log.headline('Inner') { 'x' } }", "\"* Outer\\n  * Inner\\n    x\""},
    });
}

TEST_F(RubyLog, OnceOnlyMessagesAreWrittenOnceWithTheirNoticeUntilReset)
{
    RubyVm vm(game_.path().c_str());
    record_notifications(vm);
    take_entries();
    EXPECT_EQ(vm.eval("log_once :greeting, '  hello once  '"), "nil");
    // The message is stripped and framed, which makes five entries: blank, text, blank, id line,
    // blank. Other tests rely on this by checking for a size of five or reading index 3.
    std::vector<std::string> block = {"", "hello once", "", "[Message ID: [:greeting]]", ""};
    EXPECT_EQ(messages_of(take_entries()), block);
    // The console keys as UTF-8 bytes, which inspect shows escaped.
    EXPECT_EQ(vm.eval("$notes"), "[\"Open the Fenwhistle Console by pressing [`] [~] [\\xc2\\xb2] [^] [\\xc2\\xba] or "
                                 "[\\xc2\\xa7]. [Message ID: [:greeting]].\"]");
    EXPECT_EQ(root_file(vm, "logs/all.log"), "\nhello once\n\n[Message ID: [:greeting]]\n\n");
    // Again: nothing. Other ids are their own keys.
    EXPECT_EQ(vm.eval("log_once :greeting, 'hello once'"), "nil");
    EXPECT_TRUE(take_entries().empty());
    EXPECT_EQ(vm.eval("$notes.length"), "1");
    // The arguments before the last form the key together. :greeting was already used alone, yet
    // [:greeting, :second] counts as new.
    vm.eval("log_once :greeting, :second, 'two ids'");
    EXPECT_EQ(messages_of(take_entries())[3], "[Message ID: [:greeting, :second]]");
    // Reset lets every message appear again.
    EXPECT_EQ(vm.eval("FWX::Log.reset"), "nil");
    vm.eval("log_once :greeting, 'hello once'");
    EXPECT_EQ(messages_of(take_entries()), block);
    // With the caller, one more line names where it came from.
    vm.eval("log_once :traced, 'where', include_caller: true");
    std::vector<std::string> traced = messages_of(take_entries());
    // Five entries for the framed message plus one for the caller, which comes last.
    ASSERT_EQ(traced.size(), 6u);
    EXPECT_TRUE(contains(traced[5], "(test)")) << traced[5];
}

TEST_F(RubyLog, OnceOnlyImportantAndInfoMessages)
{
    RubyVm vm(game_.path().c_str());
    record_notifications(vm);
    take_entries();
    // Both calls share the key [:a, :b], so the second adds neither an entry nor a notification.
    // The important form also goes without the five-line frame.
    EXPECT_EQ(vm.eval("log_once_important :a, :b, 'heads up'; log_once_important :a, :b, 'heads up'"), "nil");
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"heads up"}));
    EXPECT_EQ(vm.eval("$notes"),
              "[\"An important notification occurred. Open Console to see details. [:a, :b]\"]");
    EXPECT_EQ(vm.eval("log_once_info :i, 'fyi'; log_once_info :i, 'fyi'; FWX::Log.puts_once_info(:j, 'x')"), "nil");
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"* INFO: fyi", "* INFO: x"}));
    vm.eval("log_once_info :k, 'with caller', include_caller: true");
    std::vector<std::string> traced = messages_of(take_entries());
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_TRUE(contains(traced[1], "(test)")) << traced[1];
}

TEST_F(RubyLog, OnceOnlyMessagesShowNoNoticeWhileRecordingOrReplaying)
{
    RubyVm vm(game_.path().c_str());
    for (const char *line : {"./fenwhistle mygame --record ", "./fenwhistle mygame --replay last.txt "}) {
        // The reboot gives a fresh VM for each command line, so the recorder has to be installed
        // again, and the id :quiet can be used a second time without being held back as a repeat.
        vm.reboot("./fenwhistle", line);
        record_notifications(vm);
        take_entries();
        vm.eval("log_once :quiet, 'no notice'");
        EXPECT_EQ(vm.eval("$notes"), "[]") << line;
        // The full block is still logged; recording and replaying suppress only the notification.
        EXPECT_EQ(messages_of(take_entries()).size(), 5u) << line;
    }
}

TEST_F(RubyLog, OnceKeysGoWithTheVm)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("log_once :per_vm, 'first VM'");
    vm.reboot();
    // Drops the first VM's block along with whatever the reboot queued, so the five entries
    // counted below can only come from the second call.
    take_entries();
    vm.eval("log_once :per_vm, 'second VM'");
    EXPECT_EQ(messages_of(take_entries()).size(), 5u);
}

// The runtime's front door and the helpers on Object.

TEST_F(RubyLog, LevelledHelpersQueueAtTheirLevelAndSubsystem)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    vm.eval("o = Object.new\n"
            "o.log_spam 'spam'\n"
            "o.log_debug 'debug', 'Render'\n"
            "o.log_warn 'warn'\n"
            "o.log_unfiltered 'always', 'HTTP'\n"
            "$fwx.log_spam 'r spam'\n"
            "$fwx.log_debug 'r debug'\n"
            "$fwx.log_info 'r info', :Engine\n"
            "$fwx.log_warn 'r warn'\n"
            "$fwx.log_error 'r error'\n"
            "$fwx.log_unfiltered 'r always'\n"
            "$fwx.log_info \"nul\\0inside\"\n"
            "$fwx.log_info 12\n");
    // The order follows the calls above. It also pins the conversions: the symbol :Engine becomes
    // a plain name, the NUL byte is dropped so that the parts join as "nulinside", and the number
    // 12 is logged as text.
    std::vector<Entry> expected = {
        {0, "Game", "spam"},        {1, "Render", "debug"},   {3, "Game", "warn"},
        {2147483646, "HTTP", "always"}, {0, "Game", "r spam"},  {1, "Game", "r debug"},
        {2, "Engine", "r info"},    {3, "Game", "r warn"},    {4, "Game", "r error"},
        {2147483646, "Game", "r always"}, {2, "Game", "nulinside"}, {2, "Game", "12"},
    };
    EXPECT_EQ(take_entries(), expected);
}

TEST_F(RubyLog, RuntimeLogObeysTheLevelOnlyForFwxLog)
{
    RubyVm vm(game_.path().c_str());
    take_entries();
    // The second argument is the sender and the third the subsystem. The entry sent with Object is
    // missing from the result although the level is on, while no sender, a nil sender and FWX::Log
    // all get through.
    vm.eval("$fwx.log('no sender'); $fwx.log('from log', FWX::Log); $fwx.log('other', Object); "
            "$fwx.log('sub', nil, 'Render')");
    EXPECT_EQ(take_entries(), (std::vector<Entry>{{INFO, "Game", "no sender"},
                                                  {INFO, "Game", "from log"},
                                                  {INFO, "Render", "sub"}}));
    vm.eval("$fwx.log_level = :off");
    take_entries();
    vm.eval("$fwx.log('no sender'); $fwx.log('from log', FWX::Log)");
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"no sender"}));
}

TEST_F(RubyLog, ManyEntriesInOneTickAreFlushedEarlyAndDeliveryResetsTheCount)
{
    RubyVm vm(game_.path().c_str());
    vm.eval("$flushes = 0; $fwx.define_singleton_method(:flush_logs) { $flushes += 1; nil }");
    // The rows build on each other. One hundred entries don't flush, but each of the next five
    // does, as the count stays above 100. Delivering an entry through new_log_entry sets the count
    // to zero, so 'z' brings it to 1 without another flush.
    expect_ruby(vm, {
        {"$fwx.__pending_log_entry_count__ = 0; 100.times { $fwx.log_info 'x' }; $flushes", "0"},
        {"$fwx.__pending_log_entry_count__", "100"},
        {"5.times { log_warn 'y' }; $flushes", "5"},
        {"$fwx.new_log_entry(2, 0, 'Game', 'delivered'); $fwx.__pending_log_entry_count__", "0"},
        {"$fwx.log_info 'z'; [$flushes, $fwx.__pending_log_entry_count__]", "[5, 1]"},
    });
}

TEST_F(RubyLog, DeliveredEntriesReachTheConsoleWhenItTakesText)
{
    RubyVm vm(game_.path().c_str());
    // A console without add_text is left alone.
    EXPECT_EQ(vm.eval("$fwx.new_log_entry(2, 10, 'Game', 'before')"), "nil");
    // The default of -1 would show up in $added if the level were not passed on. The entry
    // delivered before this method existed isn't handed over later, as the result below has just
    // two items.
    vm.eval("$added = []; $fwx.console.define_singleton_method(:add_text) { |t, l = -1| $added << [t, l] }");
    vm.eval("$fwx.new_log_entry(4, 11, 'Engine', 'broken'); $fwx.new_log_entry(2, 12, 'Game', 'fine')");
    EXPECT_EQ(vm.eval("$added"), "[[\"broken\", 4], [\"fine\", 2]]");
}

TEST_F(RubyLog, ColourHelpersWrapTheirTextInEscapeCodes)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"XTERM_COLOR",
         "{:black=>\"\\e[30m\", :red=>\"\\e[31m\", :green=>\"\\e[32m\", :yellow=>\"\\e[33m\", "
         ":blue=>\"\\e[34m\", :magenta=>\"\\e[35m\", :cyan=>\"\\e[36m\", :white=>\"\\e[37m\", "
         ":bright_black=>\"\\e[30;1m\", :bright_red=>\"\\e[31;1m\", :bright_green=>\"\\e[32;1m\", "
         ":bright_yellow=>\"\\e[33;1m\", :bright_blue=>\"\\e[34;1m\", :bright_magenta=>\"\\e[35;1m\", "
         ":bright_cyan=>\"\\e[36;1m\", :bright_white=>\"\\e[37;1m\", :reset=>\"\\e[0m\"}"},
        {"XTERM_COLOR.keys.reject { |k| k == :reset }.all? { |k| Object.new.respond_to?(\"log_#{k}\") }", "true"},
        {"Object.new.respond_to?(:log_reset)", "false"},
    });
    take_entries();
    EXPECT_EQ(vm.eval("log_red 'alarm'"), "nil");
    // The queue gets the bare text. The escape codes go to all.log only, with the message's line
    // end placed before the reset code.
    EXPECT_EQ(messages_of(take_entries()), (std::vector<std::string>{"alarm"}));
    EXPECT_EQ(root_file(vm, "logs/all.log"), "\x1b[31malarm\n\x1b[0m");
    // The reset escape follows even when logging raises.
    EXPECT_EQ(vm.eval("FWX::Log.define_singleton_method(:puts) { |*a| raise 'log broke' }; log_bright_cyan 'x'"),
              "RuntimeError: log broke");
    // The failed call still adds its colour code and the reset, with no text between them, so a
    // raised error can't leave the colour switched on.
    EXPECT_EQ(root_file(vm, "logs/all.log"), "\x1b[31malarm\n\x1b[0m\x1b[36;1m\x1b[0m");
}

// End to end: what a running game leaves in its log files.
namespace {

TEST(RubyLogRun, AGamesOutputReachesTheLogFilesStandardOutputAndItsOwnFiles)
{
    Install install;
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  t = args.state.tick_count\n"
                "  puts 'hello' if t == 0\n"
                "  puts6 \"six #{t}\"\n"
                "  log_info 'info line' if t == 1\n"
                "  log_once :only, 'once only' if t < 3\n"
                "  $fwx.request_quit if t == 13\n"
                "end\n");
    // The script asks to quit on tick 13, so 12 is the last multiple of six that puts6 can log.
    GameRun run = install.run({}, 30);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string log = install.read("logs/mygame.log");
    EXPECT_TRUE(contains(log, "\n- [Game] hello\n")) << log;
    EXPECT_TRUE(contains(run.out, "- [Game] hello\n")) << run.out;
    EXPECT_TRUE(contains(log, "\n- [Game] six 0\n")) << log;
    EXPECT_TRUE(contains(log, "\n- [Game] six 6\n")) << log;
    EXPECT_TRUE(contains(log, "\n- [Game] six 12\n")) << log;
    // The line end in the pattern matters: without it "six 1" would also match the expected "six
    // 12".
    EXPECT_FALSE(contains(log, "six 1\n")) << log;
    EXPECT_FALSE(contains(log, "six 5\n")) << log;
    EXPECT_TRUE(contains(log, "\n- [Game] * INFO: info line\n")) << log;
    // The script makes this call on ticks 0, 1 and 2, so a count of one shows that the key holds
    // from one tick to the next.
    EXPECT_EQ(count_of(log, "- [Game] once only\n"), 1) << log;
    EXPECT_EQ(count_of(log, "- [Game] [Message ID: [:only]]\n"), 1) << log;

    std::string puts_log = install.read("logs/puts.log");
    // The exact run of lines also shows that the log_info and log_once messages of the same ticks
    // don't go to puts.log.
    EXPECT_TRUE(contains(puts_log, "#+end_src\nhello\nsix 0\nsix 6\nsix 12\n")) << puts_log;
    std::string all_log = install.read("logs/all.log");
    EXPECT_TRUE(contains(all_log, "* INFO: info line\n")) << all_log;
    EXPECT_EQ(count_of(all_log, "\nonce only\n\n[Message ID: [:only]]\n"), 1) << all_log;
}

TEST(RubyLogRun, LogLevelChangesAndImportantMessagesReachEveryOutputAsInfo)
{
    Install install;
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  return unless args.state.tick_count == 1\n"
                "  $fwx.log_level = :off\n"
                "  log 'hidden while off'\n"
                "  $fwx.log_level = :on\n"
                "  log_important 'heads up'\n"
                "  $fwx.request_quit\n"
                "end\n");
    GameRun run = install.run({}, 30);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string off = "* IMPORTANT: Log level has been changed to: [off] from [on].";
    const std::string on = "* IMPORTANT: Log level has been changed to: [on] from [off].";
    std::string log = install.read("logs/mygame.log");
    for (const std::string *text : {&run.out, &log}) {
        // The three lines must be adjacent. That fixes their order and leaves no room for the text
        // logged while the level was off.
        EXPECT_TRUE(contains(*text, "- [Game] " + off + "\n- [Game] " + on + "\n- [Game] heads up\n")) << *text;
        EXPECT_FALSE(contains(*text, "* [Game] * IMPORTANT")) << *text;
        EXPECT_FALSE(contains(*text, "hidden while off")) << *text;
    }
    // Only the plain log call ends its line. The off message therefore runs into the hidden text,
    // which the file keeps, and the on message runs into "heads up", which closes the file without
    // a line end.
    EXPECT_EQ(install.read("logs/all.log"), off + "hidden while off\n" + on + "heads up");
}

} // namespace
