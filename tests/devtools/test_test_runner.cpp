// The game's own tests: finding and running test methods (top level, classes
// named *Tests, focused ones), the summary and the signature check, the
// assertions and their texts, the arity text of the VM that the signature
// check reads, automatic reruns when test files change, and benchmarks.
// Through the real VM boot on a temporary game directory, and end to end
// with the executable on tests/games/test_runner.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/live_game.h"
#include "support/net_process.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Where each of `needles` starts in `text`, each searched after the one
// before; "" when all are there in that order, else what went missing.
std::string in_order(const std::string &text, const std::vector<std::string> &needles)
{
    // The search resumes behind the end of the last match, so matches cannot overlap and a needle
    // given twice needs two occurrences. Taking the earliest match leaves the most text for the
    // needles after it, so no valid order is missed.
    size_t at = 0;
    for (const std::string &n : needles) {
        size_t found = text.find(n, at);
        if (found == std::string::npos) {
            // The needle named here may still occur in `text`, but before the point already
            // reached; the message covers both cases because the search does not look back.
            return "missing, or out of order: " + n;
        }
        at = found + n.size();
    }
    return "";
}

// Fixture for the tests that run inside this process. A test boots a VM on the temporary game
// directory, then moves it by ticks on a made-up clock, so the checks that happen at set tick
// counts can be hit exactly. `vm` is null until `boot` or the test itself makes one, so `start`,
// `more_ticks` and the tick helpers must come after that.
class TestRunner : public GameDirTest {
protected:
    // ASSERT_TRUE in a helper returns from the helper alone: a failed write marks the test as
    // failed, but the test body runs on.
    void put(const std::string &rel, const std::string &text) { ASSERT_TRUE(write_edit(game_ / rel, text)); }
    // Boots on the game and ticks until it is running; the log so far is
    // dropped.
    void boot(const std::string &main)
    {
        // main.rb has to be in place before the VM is made and ticked, since the load status
        // asserted below depends on it.
        put("app/main.rb", main);
        vm.reset(new RubyVm(game_.path().c_str()));
        more_ticks(3);
        ASSERT_EQ(vm->eval("$fwx.load_status"), ":ready");
        // Emptying the log here lets a test compare what it logs, even as a whole text, without
        // the boot messages in it.
        take_log_text();
    }
    // `$tests.start`; what it logged.
    std::string start()
    {
        // EXPECT rather than ASSERT, because this method returns a value, and the log is still
        // wanted when the answer is not nil.
        EXPECT_EQ(vm->eval("$tests.start"), "nil");
        return take_log_text();
    }
    void more_ticks(int n)
    {
        // The clock goes on by 16 for a tick, and `sdl_` keeps where it stopped, so the next batch
        // continues the same time line. After the 3 ticks of `boot`, which begin at 1000, it
        // stands at 1048.
        ticks(*vm, n, sdl_);
        sdl_ += 16 * n;
    }
    // Ticks until the global tick count reaches `global`.
    void ticks_until(int global)
    {
        // Reads the count from the VM instead of keeping its own, so ticks made by other helpers
        // are included. With the count at 40 and `global` at 61 it makes 21 ticks. When the count
        // is already past `global` it makes none, and the assertion below fails instead of hiding
        // the mistake.
        int now = std::stoi(vm->eval("Kernel.global_tick_count"));
        if (global > now) {
            more_ticks(global - now);
        }
        ASSERT_EQ(vm->eval("Kernel.global_tick_count"), std::to_string(global));
    }
    // Through the tick that begins at global tick `global`: the automatic
    // test checks run early in a tick, before the count moves on.
    void ticks_through(int global) { ticks_until(global + 1); }
    // The VM is destroyed before the base class tears down, because it was booted on the directory
    // that the base class holds in `game_`.
    void TearDown() override
    {
        vm.reset();
        GameDirTest::TearDown();
    }
    std::unique_ptr<RubyVm> vm;
    // The time passed to `ticks` for the next batch; it must not go back between batches.
    int sdl_ = 1000;
};

// The smallest main.rb that can tick. It is a `const char *`, so it must be wrapped in std::string
// before text can be added to it with +.
const char *TICK = "def tick args\nend\n";

TEST_F(TestRunner, TopLevelTestsPassOrAreInconclusiveAndTheSummaryListsThemInOrder)
{
    boot(std::string(TICK) + "def test_ok args, assert\n  assert.equal! 1, 1\nend\n"
                             "def test_none args, assert\nend\n");
    std::string log = start();
    // The start line and the two tests are looked for in separate searches, which leaves the order
    // in which the tests ran open. The summary below is one search, so there the order of the
    // sections counts.
    EXPECT_EQ(in_order(log, {"* TEST: fwx.test.start has been invoked.\n"}), "") << log;
    EXPECT_EQ(in_order(log, {"** Running: Object#test_ok\nPassed.\n"}), "") << log;
    EXPECT_EQ(in_order(log, {"** Running: Object#test_none\nInconclusive.\n"}), "") << log;
    EXPECT_EQ(in_order(log, {"** Summary\n", "*** Passed\n", "1 test(s) passed.\n", "**** Object#test_ok\n",
                             "*** Inconclusive\n",
                             "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n"
                             "Add assert.ok! at the end of the test if you are using your own assertions.\n",
                             "1 test(s) inconclusive.\n", "**** Object#test_none\n", "*** Failed\n",
                             "0 test(s) failed.\n"}),
              "")
        << log;
    // `in_order` would accept a note that is repeated, so the count is checked on its own.
    EXPECT_EQ(count_of(log, "NOTE FOR INCONCLUSIVE TESTS"), 1) << log;
    EXPECT_EQ(vm->eval("[$tests.passed.map { |r| r[:m] }, $tests.inconclusive.map { |r| r[:m] }, $tests.failed]"),
              "[[:test_ok], [:test_none], []]");
    // The flag is down again once `start` has returned, and both ways to reach the runner give the
    // same object, so state seen through one is seen through the other.
    EXPECT_EQ(vm->eval("[$tests.running?, $fwx.tests.equal?($tests)]"), "[false, true]");
    // Top-level tests stay defined; the lists empty only when asked.
    EXPECT_EQ(vm->eval("$tests.clear_summary; [Object.private_instance_methods(false).include?(:test_ok), $tests.passed]"), "[true, []]");
}

// The note depends on there being an inconclusive test, while the line with the count is logged
// even for zero. `assert.ok!` is enough to count as an assertion made.
TEST_F(TestRunner, NoInconclusiveTestsNoNote)
{
    boot(std::string(TICK) + "def test_ok args, assert\n  assert.ok!\nend\n");
    std::string log = start();
    EXPECT_FALSE(contains(log, "NOTE FOR INCONCLUSIVE TESTS")) << log;
    EXPECT_EQ(in_order(log, {"1 test(s) passed.\n", "0 test(s) inconclusive.\n", "0 test(s) failed.\n"}), "") << log;
}

const char *GAME_TESTS = "class GameTests\n"
                         "  def test_adds args, assert\n"
                         "    assert.equal! 1 + 1, 2\n"
                         "  end\n"
                         "  def test_wrong args, assert\n"
                         "    assert.equal! 1 + 1, 3, 'arithmetic'\n"
                         "  end\n"
                         "  def test_raises args, assert\n"
                         "    raise '* ERROR: the game broke'\n"
                         "  end\n"
                         "  def test_one_parameter args\n"
                         "  end\n"
                         "  def helper_not_a_test args, assert\n"
                         "    raise 'never run'\n"
                         "  end\n"
                         "end\n";

TEST_F(TestRunner, ATestClassFailsWithTheExceptionTextAndBacktraceAndABadSignatureIsNotAFailure)
{
    put("app/game_tests.rb", GAME_TESTS);
    boot(std::string("require 'app/game_tests.rb'\n") + TICK);
    std::string log = start();
    // Each outcome is searched for from the start of the log, so these checks do not fix the order
    // in which the methods ran.
    EXPECT_EQ(in_order(log, {"** Running: GameTests#test_wrong\nFailed.\n"}), "") << log;
    EXPECT_EQ(in_order(log, {"** Running: GameTests#test_raises\nFailed.\n"}), "") << log;
    EXPECT_EQ(in_order(log, {"** Running: GameTests#test_one_parameter\n* TEST METHOD INVALID:\n",
                             "def test_one_parameter args, assert", "rename"}),
              "")
        << log;
    // The name must be missing from the whole log: the helper is neither run nor reported as a
    // test with a bad signature, although it takes the same parameters as a test.
    EXPECT_FALSE(contains(log, "helper_not_a_test")) << log;
    // The failures' details, then the summary, which ends the log.
    EXPECT_EQ(in_order(log, {"** Failures\n", "**** Test name: GameTests#test_raises\n",
                             "**** Test name: GameTests#test_wrong\n", "** Summary\n", "*** Passed\n",
                             "1 test(s) passed.\n", "**** GameTests#test_adds\n", "*** Failed\n",
                             "2 test(s) failed.\n", "**** GameTests#test_raises\n", "**** GameTests#test_wrong\n"}),
              "")
        << log;
    // The test with the wrong signature is listed and counted last.
    const std::string wrong_signature = "**** GameTests#test_wrong\n*** Wrong signature\n"
                                        "1 test(s) not run: they must take (args, assert).\n"
                                        "**** GameTests#test_one_parameter\n";
    // Compares the end of the log with the expected text. The min keeps the subtraction from
    // wrapping round when the log is shorter than that text; then the whole log is compared, and a
    // failure prints it.
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), wrong_signature.size())), wrong_signature) << log;
    // The failing assertion's text, with the test's line in the backtrace.
    EXPECT_EQ(in_order(log, {"**** Test name: GameTests#test_wrong\n"
                             "actual:\n2\n\ndid not equal\n\nexpected:\n3\narithmetic\n** Backtrace:\n*** ",
                             "app/game_tests.rb:6", "** Summary\n"}),
              "")
        << log;
    // "* ERROR:" is dropped from the text and the rest trimmed.
    EXPECT_EQ(in_order(log, {"**** Test name: GameTests#test_raises\nthe game broke\n** Backtrace:\n"}), "") << log;
    EXPECT_EQ(vm->eval("$tests.all_passed?"), "false");
    EXPECT_FALSE(contains(log, "* ERROR:")) << log;
    // A failed assertion and a plain `raise` with a text both arrive as RuntimeError. The target
    // is still an instance of GameTests, though the constant is gone by now: the class object
    // lives on and keeps its name. test_raises comes ahead of test_wrong, which is not the order
    // in which the class defines them.
    EXPECT_EQ(vm->eval("$tests.failed.map { |r| [r[:m], r[:e].class, r[:target].class] }"),
              "[[:test_raises, RuntimeError, GameTests], [:test_wrong, RuntimeError, GameTests]]");
}

TEST_F(TestRunner, AfterARunTheTestClassIsUndefinedUntilItsFileLoadsAgainButStillRuns)
{
    put("app/game_tests.rb", GAME_TESTS);
    boot(std::string("require 'app/game_tests.rb'\n") + TICK);
    start();
    // The runner takes away the constant but keeps the class object, which is why the second
    // `start` below still finds the tests.
    EXPECT_EQ(vm->eval("Object.const_defined?(:GameTests)"), "false");
    // A second run still runs every test it knows, and reports this run only.
    std::string again = start();
    // A count of one shows that the remembered class is not entered twice by the second run.
    EXPECT_EQ(count_of(again, "** Running: GameTests#test_adds\n"), 1) << again;
    // One passed and two failed, not two and four: the results of the run before are dropped when
    // a new run starts.
    EXPECT_EQ(in_order(again, {"1 test(s) passed.\n", "2 test(s) failed.\n"}), "") << again;
    EXPECT_FALSE(contains(again, "No tests were found.")) << again;
    // A new version of the file replaces the class the runs knew.
    std::string fixed = GAME_TESTS;
    // The 8 is the length of "1 + 1, 3". The find must succeed, since `replace` throws for a
    // position past the end, so GAME_TESTS has to keep that exact text. With the edit, test_wrong
    // compares 2 with 2 and passes.
    fixed.replace(fixed.find("1 + 1, 3"), 8, "1 + 1, 2");
    put("app/game_tests.rb", fixed);
    // Long enough for hot reload to notice the file. With the 3 ticks of `boot` this passes the
    // test check at tick 60 but stops short of the one at 120, where an automatic run could
    // undefine the class again before the next line looks for it.
    more_ticks(70);
    EXPECT_EQ(vm->eval("Object.const_defined?(:GameTests)"), "true");
    std::string third = start();
    EXPECT_EQ(count_of(third, "** Running: GameTests#test_wrong\nPassed.\n"), 1) << third;
    // test_wrong has moved to the passed side, so it is two to one now; test_raises still fails.
    // If the old class were still in use, the counts would be one to two as before.
    EXPECT_EQ(in_order(third, {"2 test(s) passed.\n", "1 test(s) failed.\n"}), "") << third;
}

TEST_F(TestRunner, WithAFocusedTestOnlyFocusedTestsRun)
{
    // The focused methods are spread over two classes, and the unfocused ones stand both at the
    // top level and beside a focused one. This shows that one focused test switches off unfocused
    // tests everywhere, not just in its own class.
    boot(std::string(TICK) + "def test_top args, assert\n  assert.ok!\nend\n"
                             "class GameTests\n"
                             "  def focus_test_this args, assert\n    assert.true! true\n  end\n"
                             "  def test_that args, assert\n    assert.ok!\n  end\n"
                             "end\n"
                             "class OtherTests\n"
                             "  def focus_test_too args, assert\n    assert.ok!\n  end\n"
                             "end\n");
    std::string log = start();
    EXPECT_EQ(in_order(log, {"** Running: GameTests#focus_test_this\nPassed.\n",
                             "** Running: OtherTests#focus_test_too\nPassed.\n", "2 test(s) passed.\n"}),
              "")
        << log;
    EXPECT_FALSE(contains(log, "test_top")) << log;
    EXPECT_FALSE(contains(log, "test_that")) << log;
    // The classes are undefined after a focused run as after a full one, GameTests included,
    // though one of its tests was left out.
    EXPECT_EQ(vm->eval("[Object.const_defined?(:GameTests), Object.const_defined?(:OtherTests)]"), "[false, false]");
}

// With nothing to run, the explanation takes the place of the summary, so a count of zero tests
// cannot be taken for a good run.
TEST_F(TestRunner, NoTestsExplainsHowToWriteOne)
{
    boot(TICK);
    std::string log = start();
    EXPECT_EQ(in_order(log, {"* TEST: fwx.test.start has been invoked.\n",
                             "No tests were found. To create a test. Define a method\n"
                             "that begins with test_. For example:\n",
                             "def test_game_over args, assert"}),
              "")
        << log;
    EXPECT_FALSE(contains(log, "** Summary")) << log;
}

// Names that end in Tests but are no class are passed over, and kept.
TEST_F(TestRunner, ConstantsNamedTestsThatAreNoClassesAreSkipped)
{
    // An integer and a module both carry names that end in Tests. The module's method raises, so
    // if it were picked up the count of failures would no longer be zero.
    boot(std::string(TICK) + "ConfigTests = 5\n"
                             "module HelperTests\n  def test_in_module args, assert\n    raise 'ran'\n  end\nend\n"
                             "class RealTests\n  def test_real args, assert\n    assert.ok!\n  end\nend\n");
    std::string log = start();
    EXPECT_EQ(in_order(log, {"** Running: RealTests#test_real\nPassed.\n", "1 test(s) passed.\n",
                             "0 test(s) failed.\n"}),
              "")
        << log;
    EXPECT_FALSE(contains(log, "test_in_module")) << log;
    EXPECT_EQ(vm->eval("[ConfigTests, HelperTests.class, Object.const_defined?(:RealTests)]"),
              "[5, Module, false]");
    // Removed, but still known to the runs.
    EXPECT_EQ(vm->eval("$tests.test_classes"), "[RealTests, Object]");
}

TEST_F(TestRunner, EachTestGetsFreshArgsAFreshAssertAndEntityIdsFromTheStart)
{
    // test_b does its work through test_a, so two separate tests record the same probes. The
    // probes are taken before the state is marked and the flag is set: anything that leaked from
    // one test to the other would show as :set or true in the second row.
    boot(std::string(TICK) +
         "$seen = []\n"
         "$ids = []\n"
         "class StateTests\n"
         "  def test_a args, assert\n"
         "    $seen << [args.state.mark, args.equal?($args), assert.assertion_performed, "
         "$serialize_state_serialization_too_large]\n"
         "    $ids << args.state.new_entity(:thing).entity_id\n"
         "    FWX::Entity.new_entity(:other)\n"
         "    args.state.mark = :set\n"
         "    $serialize_state_serialization_too_large = true\n"
         "    assert.ok!\n"
         "  end\n"
         "  def test_b args, assert\n"
         "    test_a args, assert\n"
         "  end\n"
         "end\n");
    start();
    // No mark in the state, args that are not the global `$args`, no assertion made yet, and the
    // flag back at nil. The third value is nil and not false because a new FWX::Assert has no
    // value there until an assertion is made.
    std::string one = "[nil, false, nil, nil]";
    EXPECT_EQ(vm->eval("$seen"), "[" + one + ", " + one + "]");
    // Ids start over with each test, so the same entity gets the same id.
    EXPECT_EQ(vm->eval("$ids.length == 2 && $ids[0] == $ids[1] && $ids[0] < 10"), "true") << vm->eval("$ids");
}

TEST_F(TestRunner, TheTestSwitchLoadsItsFileRunsTheTestsOnceAndQuits)
{
    // The test switch's file is loaded, its tests run and the game quits.
    put("app/tests.rb", "def test_from_switch args, assert\n  assert.ok!\nend\n");
    // `boot` is not used here: it drops the log of the first ticks, which is just where this run
    // happens.
    put("app/main.rb", TICK);
    vm.reset(new RubyVm(game_.path().c_str()));
    // The command line with the switch reaches the VM through `reboot`; the constructor was given
    // the game's path alone.
    vm->reboot("./fenwhistle", "./fenwhistle mygame --test app/tests.rb ");
    std::string log;
    // `take_log_text` empties the log as it reads it, so the pieces of the five ticks are joined.
    // Going on for several ticks also gives a second run the chance to show up in the count below.
    for (int i = 0; i < 5; i++) {
        more_ticks(1);
        log += take_log_text();
    }
    EXPECT_EQ(in_order(log, {"* TEST: fwx.test.start has been invoked.\n", "** Running: Object#test_from_switch\n",
                             "Passed.\n", "1 test(s) passed.\n"}),
              "")
        << log;
    EXPECT_EQ(count_of(log, "* TEST: fwx.test.start has been invoked."), 1) << log;
    EXPECT_EQ(vm->eval("$fwx.quit_requested?"), "true");
}

// Assertions.

TEST_F(TestRunner, AssertionsPassQuietlyAndFailWithTheirTexts)
{
    boot(TICK);
    // Builds Ruby code that makes a new assert object, calls it, and answers with an array in both
    // cases: the return value after a pass, the class and text of the exception after a failure.
    // The last element tells whether the assertion was noted, which must hold for failures too.
    auto outcome = [&](const std::string &call) {
        return vm->eval("a = FWX::Assert.new; begin; r = a." + call +
                        "; [:passed, r, a.assertion_performed]; rescue Exception => e; [e.class, e.message, "
                        "a.assertion_performed]; end");
    };
    struct Case {
        const char *call;
        const char *expected;
    };
    // The texts show the values trimmed and without quotes. So ' x ' appears as x, and :a against
    // 'a' fails with the same letter on both sides, which is when the caller's own message helps.
    // A nil shows as (nil) on the actual side but as nothing on the expected side. Without a
    // message the text still ends in a newline.
    const std::vector<Case> cases = {
        {"ok!", "[:passed, nil, true]"},
        {"true!(1)", "[:passed, nil, true]"},
        {"true!(false)", "[RuntimeError, \"false was not truthy.\\n\", true]"},
        {"true!(nil, 'why')", "[RuntimeError, \" was not truthy.\\nwhy\", true]"},
        {"false!(nil)", "[:passed, nil, true]"},
        {"false!(0, 'zero is truthy')", "[RuntimeError, \"0 was not falsey.\\nzero is truthy\", true]"},
        {"equal!(2, 2)", "[:passed, nil, true]"},
        {"equal!([1], [1])", "[:passed, nil, true]"},
        {"equal!(nil, 1)",
         "[RuntimeError, \"actual:\\n(nil)\\n\\ndid not equal\\n\\nexpected:\\n1\\n\", true]"},
        {"equal!(:a, 'a', 'types')",
         "[RuntimeError, \"actual:\\na\\n\\ndid not equal\\n\\nexpected:\\na\\ntypes\", true]"},
        {"equal!(' x ', 'y')", "[RuntimeError, \"actual:\\nx\\n\\ndid not equal\\n\\nexpected:\\ny\\n\", true]"},
        {"not_equal!(1, 2)", "[:passed, nil, true]"},
        {"not_equal!(1, 1, 'same')",
         "[RuntimeError, \"actual:\\n1\\n\\nequaled\\n\\nexpected:\\n1\\nsame\", true]"},
        {"not_equal!(nil, nil)", "[RuntimeError, \"actual:\\n(nil)\\n\\nequaled\\n\\nexpected:\\n\\n\", true]"},
        {"nil!(nil)", "[:passed, nil, true]"},
        {"nil!(false)", "[RuntimeError, \"false was supposed to be nil, but wasn't.\\n\", true]"},
        {"nil!(3, 'three')", "[RuntimeError, \"3 was supposed to be nil, but wasn't.\\nthree\", true]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(outcome(c.call), c.expected) << c.call;
    }
    // Before an assertion is made the mark is nil. That is the state a test must be left in to
    // count as inconclusive.
    EXPECT_EQ(vm->eval("FWX::Assert.new.assertion_performed"), "nil");
}

// The signature check reads the VM's arity text, method name first; a
// change of that text must show here before it silently turns every badly
// declared test into a failure.
TEST_F(TestRunner, AnArityErrorOfARubyMethodStartsWithItsQuotedName)
{
    boot(TICK);
    // The rows share one VM and lean on their order: the fourth sends :two, which the first
    // defines. The expected strings are inspected Ruby values, hence the escaped quotes round
    // them. The last two rows feed made-up errors to the runner's own check, with a name that
    // matches the test and with one that does not.
    expect_ruby(*vm, {
        {"def two(a, b); end; begin; two(1); rescue ArgumentError => e; e.message; end",
         "\"'two': wrong number of arguments (given 1, expected 2)\""},
        {"class K; def none; end; end; begin; K.new.none(1, 2); rescue ArgumentError => e; e.message; end",
         "\"'none': wrong number of arguments (given 2, expected 0)\""},
        {"def opt(a, b = 1); end; begin; opt; rescue ArgumentError => e; e.message; end",
         "\"'opt': wrong number of arguments (given 0, expected 1..2)\""},
        {"begin; send(:two, 1, 2, 3); rescue ArgumentError => e; e.message; end",
         "\"'two': wrong number of arguments (given 3, expected 2)\""},
        // A lambda runs under the name of the method it was made in; that
        // method was not called wrongly, so the text names none.
        {"def makes_one; ->(a) {}.call; end; begin; makes_one; rescue ArgumentError => e; e.message; end",
         "\"wrong number of arguments (given 0, expected 1)\""},
        {"l = ->(a, b) {}; begin; l.call(1); rescue ArgumentError => e; e.message; end",
         "\"wrong number of arguments (given 1, expected 2)\""},
        // Natives keep the plain text.
        {"begin; Object.const_set(:B); rescue ArgumentError => e; e.message; end",
         "\"wrong number of arguments (given 1, expected 2)\""},
        {"$tests.test_signature_invalid_exception?(ArgumentError.new(\"'test_x': wrong number of arguments "
         "(given 2, expected 1)\"), { m: :test_x })",
         "true"},
        // Raised inside the test by another method: a failure, not a signature.
        {"$tests.test_signature_invalid_exception?(ArgumentError.new(\"'helper': wrong number of arguments "
         "(given 2, expected 1)\"), { m: :test_x })",
         "false"},
    });
}

TEST_F(TestRunner, ATestWithNoParametersOrThatCallsAMethodWronglyIsToldApart)
{
    // Three tests that end in an ArgumentError. test_no_parameters is called with two arguments,
    // so the error carries its own name and it counts as a wrong signature. The other two take the
    // right parameters and go wrong inside: one error names helper, the other, from a lambda,
    // names no method. Both are failures.
    boot(std::string(TICK) + "def helper(a); end\n"
                             "def test_no_parameters; end\n"
                             "def test_calls_wrongly args, assert\n  helper\nend\n"
                             "def test_calls_a_lambda_wrongly args, assert\n  ->(a) {}.call\nend\n");
    std::string log = start();
    // One search over the three, so their order counts: they run sorted by name, not as they were
    // defined, where test_no_parameters comes first.
    EXPECT_EQ(in_order(log, {"** Running: Object#test_calls_a_lambda_wrongly\nFailed.\n",
                             "** Running: Object#test_calls_wrongly\nFailed.\n",
                             "** Running: Object#test_no_parameters\n* TEST METHOD INVALID:\n"}),
              "")
        << log;
    // The count is two because the test with the wrong signature is left out of the failures.
    EXPECT_EQ(in_order(log, {"** Failures\n", "wrong number of arguments (given 0, expected 1)",
                             "'helper': wrong number of arguments (given 0, expected 1)", "2 test(s) failed.\n"}),
              "")
        << log;
    EXPECT_FALSE(contains(log, "~Object#test_calls")) << log;
}

// Automatic runs.

const char *WATCHED_TESTS = "class GameTests\n"
                            "  def test_version args, assert\n"
                            "    $runs = ($runs || []) << VERSION\n"
                            "    assert.ok!\n"
                            "  end\n"
                            "end\n";

// Puts a Ruby literal where the placeholder stands: ":v1" turns the line into `$runs = ($runs ||
// []) << :v1`. The 7 is the length of VERSION, and the lower-case name test_version does not match
// the search. `$runs` is a global, so it survives reloads and lists, in order, which version ran
// and how often.
std::string watched_tests(const std::string &version)
{
    std::string s = WATCHED_TESTS;
    s.replace(s.find("VERSION"), 7, version);
    return s;
}

TEST_F(TestRunner, ANewTestFileIsPickedUpAtACheckAndRunAtTheNextAndAnEditRerunsIt)
{
    boot(TICK);
    // Stops just before the check at tick 60, so the files written now are new to that check.
    ticks_through(58);
    put("tests/game_tests.rb", watched_tests(":v1"));
    // Two files that must be left alone: one whose name has no tests.rb in it, and one that has
    // those letters in its content but ends in .txt. The last check of this test confirms that
    // neither is watched and that util.rb was not loaded.
    put("tests/util.rb", "$util_loaded = true\n");
    put("tests/notes.txt", "tests.rb is in the name of this file, not at its end\n");
    ticks_through(60);
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO: Test =tests/game_tests.rb= found and added to hotload file list.\n")) << log;
    // The check loaded the file, so the class exists, but its test has not run: `$runs` is still
    // nil.
    EXPECT_EQ(vm->eval("[Object.const_defined?(:GameTests), $runs]"), "[true, nil]");
    EXPECT_EQ(vm->eval("$fwx.instance_variable_get(:@required_files).include?('tests/game_tests.rb')"), "true");
    // The run comes one check later.
    ticks_through(119);
    // One tick short of the next check, to show that the run waits for tick 120 and does not come
    // earlier.
    EXPECT_EQ(vm->eval("$runs"), "nil");
    ticks_through(120);
    // The run left its mark and then undefined the class, as a run by hand does.
    EXPECT_EQ(vm->eval("[$runs, Object.const_defined?(:GameTests)]"), "[[:v1], false]");
    log = take_log_text();
    EXPECT_EQ(in_order(log, {"* TEST: fwx.test.start has been invoked.\n", "** Running: GameTests#test_version\n",
                             "1 test(s) passed.\n"}),
              "")
        << log;
    // Nothing more while nothing changes; the summary was cleared.
    ticks_through(300);
    // The checks at 180, 240 and 300 went by without a further run.
    EXPECT_EQ(vm->eval("[$runs, $tests.passed]"), "[[:v1], []]");
    // An edit: hot reload loads it within a second, and the tests run once,
    // one check after the check that saw the change.
    put("tests/game_tests.rb", watched_tests(":v2"));
    // The edit was written after the check at 300, so 360 is the first check that can see it and
    // 420 is the one that runs the tests.
    ticks_through(360);
    EXPECT_EQ(vm->eval("$runs"), "[:v1]");
    ticks_through(420);
    EXPECT_EQ(vm->eval("$runs"), "[:v1, :v2]");
    ticks_through(600);
    // The three checks after that add nothing: one edit leads to one run, not to a run at each
    // later check.
    EXPECT_EQ(vm->eval("$runs"), "[:v1, :v2]");
    log = take_log_text();
    EXPECT_EQ(count_of(log, "found and added to hotload file list"), 0) << log;
    // The watch list holds the test file alone. `$util_loaded` would be true if the other Ruby
    // file in the folder had been loaded.
    EXPECT_EQ(vm->eval("[$util_loaded, $fwx.instance_variable_get(:@auto_test_files).keys]"),
              "[nil, [\"tests/game_tests.rb\"]]");
}

// A test file that fails to load is counted in the summary of the next
// automatic run, and deleting it lets the game that paused for it go on.
TEST_F(TestRunner, ATestFileThatFailsToLoadIsInTheSummaryAndItsDeletionResumesTheGame)
{
    // `$ticks` counts the calls of the game's own tick, which tells a paused game from a running
    // one. The global tick count cannot do that here, as it goes on during the pause.
    boot("def tick args\n  $ticks = ($ticks || 0) + 1\nend\n");
    ticks_through(58);
    put("tests/good_tests.rb", watched_tests(":good"));
    // Passes the check at 60, which finds the file, and the one at 120, which runs it.
    ticks_through(120);
    EXPECT_TRUE(contains(take_log_text(), "1 test(s) passed.\n"));
    // The array is not closed, so the file is a syntax error and BrokenTests is not defined.
    put("tests/broken_tests.rb", "class BrokenTests\n  def test_x args, assert\n    [1, 2\n  end\nend\n");
    // The check at 180 tries to load the new file; the failure pauses the game.
    ticks_through(180);
    EXPECT_EQ(vm->eval("$fwx.paused?"), "true");
    // The automatic run still comes at 240 although the game is paused. The good test runs again
    // and passes, and the broken file gets a section of its own in the summary.
    ticks_through(240);
    std::string log = take_log_text();
    EXPECT_EQ(in_order(log, {"** Running: GameTests#test_version\n", "1 test(s) passed.\n", "0 test(s) failed.\n",
                             "*** Failed to load\n", "1 test file(s) failed to load: their tests did not run.\n",
                             "**** tests/broken_tests.rb\n"}),
              "")
        << log;
    EXPECT_TRUE(contains(log, "Failed to load/reload tests/broken_tests.rb.")) << log;
    // No test failed in this run, yet the answer is false: a test file that did not load counts
    // against it.
    EXPECT_EQ(vm->eval("$tests.all_passed?"), "false");
    // The count at which the pause holds the game, compared later to show that ticking went on.
    std::string held = vm->eval("$ticks");
    // `std::remove` answers 0 when the file was deleted. The rest of the test depends on that, so
    // it stops here otherwise.
    ASSERT_EQ(std::remove((game_ / "tests/broken_tests.rb").c_str()), 0);
    ticks_through(320);
    EXPECT_EQ(vm->eval("$fwx.paused?"), "false");
    ticks_through(400);
    EXPECT_GT(std::stoi(vm->eval("$ticks")), std::stoi(held));
    log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO: =tests/broken_tests.rb=, which failed to load, is gone; the game goes on."))
        << log;
    // The next run no longer lists it.
    EXPECT_EQ(vm->eval("$tests.start; $tests.all_passed?"), "true");
    EXPECT_FALSE(contains(take_log_text(), "failed to load")) ;
}

TEST_F(TestRunner, RequiredTestFilesAreWatchedFromTheFirstCheck)
{
    // Both files are loaded by the game itself at boot. Being required does not make a file a test
    // file; the ending of its name does, so helpers.rb stays off the list.
    put("app/my_tests.rb", watched_tests(":required"));
    put("app/helpers.rb", "$helpers = true\n");
    boot(std::string("require 'app/my_tests.rb'\nrequire 'app/helpers.rb'\n") + TICK);
    ticks_through(60);
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* INFO: Test =app/my_tests.rb= found and added to hotload file list.\n")) << log;
    EXPECT_FALSE(contains(log, "app/helpers.rb= found")) << log;
    ticks_through(120);
    // Although the class was there from the start, its test waits for the check after the one that
    // listed the file, as with a file found later.
    EXPECT_EQ(vm->eval("$runs"), "[:required]");
    EXPECT_EQ(vm->eval("$fwx.instance_variable_get(:@auto_test_initialized)"), "true");
}

TEST_F(TestRunner, AutoTestRunRunsNowAndNamesTheWatchedFiles)
{
    boot(TICK);
    put("tests/game_tests.rb", watched_tests(":now"));
    // The check at 60 finds and loads the file and leaves the count at 61, which is the number in
    // the log line expected below. The automatic run would not come before 120.
    ticks_through(60);
    take_log_text();
    // The tests have run by the time the call returns, since `$runs` is read in the same piece of
    // Ruby.
    EXPECT_EQ(vm->eval("$fwx.auto_test_run; $runs"), "[:now]");
    std::string log = take_log_text();
    EXPECT_EQ(in_order(log, {"* INFO: ~auto_test_run~ invoked (61).\n", "tests/game_tests.rb",
                             "** Running: GameTests#test_version\n"}),
              "")
        << log;
}

TEST_F(TestRunner, NoAutomaticRunsInProduction)
{
    // Set before `boot`, so that the VM comes up as a production build; the next ASSERT makes sure
    // it did, as the checks below would otherwise prove nothing.
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "true"), 1);
    boot(TICK);
    ASSERT_EQ(vm->eval("$fwx.production?"), "true");
    put("tests/game_tests.rb", watched_tests(":prod"));
    // Passes the checks at 60, 120 and 180, which is time enough to find the file and to run it if
    // the automatic runs were on.
    ticks_through(200);
    std::string log = take_log_text();
    EXPECT_FALSE(contains(log, "found and added")) << log;
    // The file was not even loaded, and asking for a run by hand has no effect either: it answers
    // nil and `$runs` stays nil.
    EXPECT_EQ(vm->eval("[$runs, Object.const_defined?(:GameTests), $fwx.can_auto_test?, $fwx.auto_test_run]"),
              "[nil, false, false, nil]");
}

// Benchmarks.

// A clock that stands still while a benchmark times its candidates, for the
// answers that need them to take no time: on the wall clock a loaded
// machine can hold even a few calls of `-> { 1 }` up for a millisecond.
const char STILL_CLOCK[] =
    "class << Time; alias_method :__wall_now__, :now; def now; @still ||= __wall_now__; end; end";
// Gives `now` its first meaning back through the alias that STILL_CLOCK made, so it can be
// evaluated only after that.
const char WALL_CLOCK[] = "class << Time; alias_method :now, :__wall_now__; end";

TEST_F(TestRunner, ABenchmarkOfOneCandidateLogsOnlyTheWinner)
{
    boot(TICK);
    vm->eval(STILL_CLOCK);
    // With a single candidate there is nothing to compare: no second place, a difference of 0, and
    // no "too small" verdict even though the time measured is 0.
    EXPECT_EQ(vm->eval("r = $fwx.benchmark(iterations: 10, a: -> { 1 }); "
                       "[r[:times].map { |t| [t[:name], t[:iterations], t[:time_ms]] }, r[:second_place], "
                       "r[:difference_percentage], r[:too_small_to_measure]]"),
              "[[[:a, 10, 0]], nil, 0, false]");
    EXPECT_EQ(take_log_text(), "* BENCHMARK WINNER: a completed in 0ms.\n\n");
    // The form with seconds needs a clock that moves; on the still one the 0.05 seconds would not
    // pass.
    vm->eval(WALL_CLOCK);
    vm->eval("$fwx.benchmark(seconds: 0.05, only: -> { 1 })");
    EXPECT_EQ(take_log_text(), "BENCHMARK WINNER: only\n\n");
}

TEST_F(TestRunner, TheCheapCandidateWinsAndTheAnswerHoldsTheSortedResults)
{
    boot(TICK);
    // Given costly first; the cheap one sorts ahead.
    std::string r = vm->eval(
        "$costly = -> { x = 0; 20_000.times { |i| x += i }; x }; $cheap = -> { 1 }; "
        "$r = $fwx.benchmark(iterations: 20, costly: $costly, cheap: $cheap); "
        "t = $r[:times]; [t.map { |e| e[:name] }, $r[:first_place][:name], $r[:second_place][:name], "
        "t[0][:difference_percentage], t[0][:difference_time], t.map { |e| e[:iterations] }, "
        "$r[:difference_time] == t[1][:difference_time], $r[:difference_percentage] == t[1][:difference_percentage], "
        "$r[:too_small_to_measure]]");
    // The winner's own differences are 0, and the figures at the top level are those of the second
    // place. The costly candidate was passed first, so the order of the names comes from the
    // times.
    EXPECT_EQ(r, "[[:cheap, :costly], :cheap, :costly, 0, 0, [20, 20], true, true, false]");
    // Checks how the figures hang together, as the times differ from run to run. For 0.002 and
    // 0.006 seconds the second entry has a time of 6 ms, a difference in time of (0.002 - 0.006) *
    // 1000 = -4, and a percentage of 300 - 100 = 200. The test for 0 keeps a winner that rounds to
    // no time from being divided by.
    EXPECT_EQ(vm->eval("t = $r[:times]; [t[1][:time] > t[0][:time], t[1][:time_ms] == (t[1][:time] * 1000).round, "
                       "t[1][:difference_time] == ((t[0][:time] - t[1][:time]) * 1000).round, "
                       "t[0][:time] == 0 || t[1][:difference_percentage] == "
                       "(t[1][:time] / t[0][:time] * 100).round - 100, t[1][:time] == t[1][:time].round(3)]"),
              "[true, true, true, true, true]");
    std::string log = take_log_text();
    EXPECT_EQ(in_order(log, {"* BENCHMARK WINNER: cheap\n", "** Caller: ", "** Iterations: 20\n",
                             "** Fastest: cheap", "** Second: costly"}),
              "")
        << log;
    EXPECT_FALSE(contains(log, "too small")) << log;
}

TEST_F(TestRunner, ThePositionalHashAndTheSecondsForm)
{
    boot(TICK);
    // Here the time is fixed and the calls are counted, so the entry with the most iterations
    // comes first. With 900 and 300 calls the second entry would have a difference of 600 and a
    // percentage of 900 / 300 * 100 - 100 = 200. A candidate must run for the full 0.2 seconds;
    // the upper bound of 2 is loose to leave room for a slow machine.
    std::string r = vm->eval(
        "$r = FWX::Benchmark.benchmark({ seconds: 0.2, "
        "slow: -> { x = 0; 2_000.times { |i| x += i } }, fast: -> { 1 } }); "
        "i = $r[:iterations]; [i.map { |e| e[:name] }, $r[:first_place][:name], i[0][:iterations] > i[1][:iterations], "
        "i[1][:difference_iterations] == i[0][:iterations] - i[1][:iterations], i[0][:difference_iterations], "
        "i[1][:difference_percentage] == (i[0][:iterations].to_f / i[1][:iterations] * 100 - 100).round, "
        "$r[:difference_iterations] == i[1][:difference_iterations], $r[:too_small_to_measure], "
        "i.all? { |e| e[:time] >= 0.2 && e[:time] < 2 }]");
    EXPECT_EQ(r, "[[:fast, :slow], :fast, true, true, 0, true, true, false, true]");
    std::string log = take_log_text();
    EXPECT_EQ(in_order(log, {"* BENCHMARK WINNER: fast\n", "** Caller: ", "** Most completed: fast",
                             "** Second most completed: slow"}),
              "")
        << log;
    // Positional and keyword forms agree.
    EXPECT_EQ(vm->eval("$fwx.benchmark({ iterations: 3, a: -> { 1 } })[:times].map { |e| [e[:name], e[:iterations]] }"),
              "[[:a, 3]]");
}

TEST_F(TestRunner, NeitherIterationsNorSecondsRaisesWithBothForms)
{
    boot(TICK);
    // Covers candidates given as keywords, a call with no arguments at all, and the positional
    // hash on the module itself.
    for (const char *call : {"$fwx.benchmark(a: -> { 1 })", "$fwx.benchmark", "FWX::Benchmark.benchmark({ b: -> {} })"}) {
        std::string r = vm->eval(std::string("begin; ") + call + "; rescue => e; e.message; end");
        // Searching backwards from position 0 can match nowhere but at the start, so this checks a
        // prefix. `eval` answers with the inspected string, so the text begins with a quote, and
        // its newlines are a backslash and an n.
        EXPECT_EQ(r.rfind("\"* ERROR:\\nRuntime#benchmark must be given either ~iterations~ or ~seconds~\\n", 0), 0u)
            << call << " " << r;
        EXPECT_TRUE(contains(r, "iterations: 1000")) << r;
        EXPECT_TRUE(contains(r, "seconds: 5")) << r;
    }
    // No candidate at all is refused as clearly.
    EXPECT_EQ(vm->eval("begin; $fwx.benchmark(iterations: 5); rescue => e; e.message.lines[1]; end"),
              "\"Runtime#benchmark was given nothing to run. Pass each candidate as a lambda,\\n\"");
}

TEST_F(TestRunner, CandidatesTooQuickToMeasureAreInconclusive)
{
    boot(TICK);
    // The still clock makes both times exactly 0, which gives the tie on a machine of any speed.
    vm->eval(STILL_CLOCK);
    // With two candidates at 0 the verdict is "too small", and the percentage is 0 instead of the
    // result of a division by zero. A lone candidate at 0 gets no such verdict.
    EXPECT_EQ(vm->eval("r = $fwx.benchmark(iterations: 2, a: -> { 1 }, b: -> { 2 }); "
                       "[r[:too_small_to_measure], r[:times].map { |e| [e[:time_ms], e[:difference_percentage], "
                       "e[:difference_time]] }]"),
              "[true, [[0, 0, 0], [0, 0, 0]]]");
    // The normal clock is back before the second half, where 0 seconds leave no room for a single
    // call, so both counts are 0.
    vm->eval(WALL_CLOCK);
    std::string log = take_log_text();
    EXPECT_EQ(in_order(log, {"* BENCHMARK WINNER: inconclusive\n",
                             "** Average time for experiments were too small. Increase the number of iterations.\n"}),
              "")
        << log;
    // Counted calls: none at all in no time.
    EXPECT_EQ(vm->eval("r = $fwx.benchmark(seconds: 0, a: -> { 1 }, b: -> { 2 }); "
                       "[r[:too_small_to_measure], r[:iterations].map { |e| [e[:iterations], e[:difference_percentage]] }]"),
              "[true, [[0, 0], [0, 0]]]");
    log = take_log_text();
    EXPECT_EQ(in_order(log, {"* BENCHMARK WINNER: inconclusive\n",
                             "** Average iterations for experiments were too small. Increase the number of seconds "
                             "to run.\n"}),
              "")
        << log;
}

TEST_F(TestRunner, CountsInTheSummaryAreGroupedByThousands)
{
    boot(TICK);
    // Both candidates are trivial, so the winner is left open and only the line with the
    // iterations is looked at.
    vm->eval("$fwx.benchmark(iterations: 12_345, a: -> { 1 }, b: -> { 2 })");
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "** Iterations: 12_345\n")) << log;
}

// End to end.

TEST(TestRunnerRun, TheTestSwitchRunsTheGamesTestsAndQuits)
{
    Install install("test_runner");
    // The last argument limits how long the game may run; a game that does not quit by itself
    // shows as timed out instead of holding up the suite.
    GameRun run = install.run({"test_runner", "--test", "app/tests.rb"}, 30);
    EXPECT_FALSE(run.timed_out);
    // A test failed: status 1.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // "app/tests.rb:10" is the line of the failing assertion in the installed game, so lines added
    // above it there have to be followed here.
    EXPECT_EQ(in_order(run.out, {"* TEST: fwx.test.start has been invoked.", "** Running: GameTests#test_adds",
                                 "Passed.", "** Running: GameTests#test_nothing", "Inconclusive.",
                                 "** Running: GameTests#test_state_is_fresh", "Failed.", "** Failures",
                                 "**** Test name: GameTests#test_state_is_fresh", "true was not falsey.",
                                 "always fails", "** Backtrace:", "app/tests.rb:10", "** Summary", "*** Passed",
                                 "1 test(s) passed.", "**** GameTests#test_adds", "*** Inconclusive",
                                 "NOTE FOR INCONCLUSIVE TESTS", "1 test(s) inconclusive.", "*** Failed",
                                 "1 test(s) failed.", "**** GameTests#test_state_is_fresh"}),
              "")
        << run.out;
}

// The exit status of the test switch: 0 only when every test passed.
TEST(TestRunnerRun, TheTestSwitchExitsWithOneUnlessEveryTestPassed)
{
    struct Case {
        const char *name;
        const char *file;
        int exit_code;
    };
    // In the first four rows test_a passes, so a status of 1 comes from test_b: a test that
    // asserts nothing or has a wrong signature is as bad for the status as one that fails. The
    // last three rows have no test that could run, and that must not look like success either.
    const std::vector<Case> cases = {
        {"passing", "def test_a args, assert\n  assert.ok!\nend\ndef test_b args, assert\n  assert.true! 1\nend\n", 0},
        {"one failing", "def test_a args, assert\n  assert.ok!\nend\ndef test_b args, assert\n  raise 'no'\nend\n", 1},
        {"inconclusive", "def test_a args, assert\n  assert.ok!\nend\ndef test_b args, assert\nend\n", 1},
        {"wrong signature", "def test_a args, assert\n  assert.ok!\nend\ndef test_b args\nend\n", 1},
        {"no tests", "x = 1\n", 1},
        {"syntax error", "def test_a args, assert\n  if\nend\n", 1},
        {"raises at load", "raise 'at load'\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new installation for each row, so the file and the output of one case cannot reach the
        // next.
        Install install("test_runner");
        ASSERT_TRUE(install.put("test_runner/app/case_tests.rb", c.file));
        GameRun run = install.run({"test_runner", "--test", "app/case_tests.rb"}, 30);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    }
    // A file that does not exist is the one case that needs no file written, so it stands outside
    // the table.
    Install install("test_runner");
    GameRun missing = install.run({"test_runner", "--test", "app/missing_tests.rb"}, 30);
    EXPECT_EQ(missing.exit_code, 1) << missing.out;
    EXPECT_TRUE(contains(missing.out, "File does not exist: app/missing_tests.rb")) << missing.out;
}

// A run with a failed test never ends with success, whatever exits after
// the failure (a later test, shutdown(args), an at_exit block), and its
// summary is logged however the run ends; an exit with another status
// keeps it.
TEST(TestRunnerRun, AnExitAfterAFailedTestNeverEndsTheRunWithSuccess)
{
    struct Case {
        const char *name;
        const char *file;
        int exit_code;
        const char *summary;
    };
    // test_a sorts before test_b, so the failure is on record by the time the added code exits.
    const std::string fails = "def test_a args, assert\n  raise 'no'\nend\n";
    const std::string passes = "def test_a args, assert\n  assert.ok!\nend\n";
    // An exit with 0 is turned into 1 once a test has failed, wherever it comes from. An exit with
    // 62 already tells of trouble and goes through unchanged.
    const std::vector<Case> cases = {
        {"a later test exits 0", "def test_b args, assert\n  exit 0\nend\n", 1, "1 test(s) failed."},
        {"shutdown exits 0", "def shutdown args\n  exit 0\nend\n", 1, "1 test(s) failed."},
        {"at_exit exits 0", "at_exit { exit 0 }\n", 1, "1 test(s) failed."},
        {"a later test exits 62", "def test_b args, assert\n  exit 62\nend\n", 62, "1 test(s) failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Install install("test_runner");
        // The failing test and the code that exits go into one file, which the switch loads as a
        // whole.
        ASSERT_TRUE(install.put("test_runner/app/case_tests.rb", fails + c.file));
        GameRun run = install.run({"test_runner", "--test", "app/case_tests.rb"}, 30);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
        EXPECT_TRUE(contains(run.out, "** Summary")) << run.out;
        EXPECT_TRUE(contains(run.out, c.summary)) << run.out;
    }
    // Without a failure the exit's own status stands, after the summary.
    Install install("test_runner");
    ASSERT_TRUE(install.put("test_runner/app/case_tests.rb", passes + "def test_b args, assert\n  exit 0\nend\n"));
    GameRun run = install.run({"test_runner", "--test", "app/case_tests.rb"}, 30);
    // test_b leaves before it makes an assertion, but it is not turned into a status of 1 as an
    // inconclusive test would be: the exit decides.
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "1 test(s) passed.")) << run.out;
}

// After an automatic run has undefined the test classes, a run from the
// game (as from the console) still runs all of them and reports the
// failures it finds.
TEST(TestRunnerRun, ARunAfterTheAutomaticRunStillRunsEveryTest)
{
    Install install("test_runner");
    const std::string dir = install.path("test_runner");
    // One class that fails, one that passes and one top-level test. The top-level method stays
    // defined after a run, while the two classes have to be remembered by the runner, so the
    // counts tell whether one got lost.
    ASSERT_TRUE(install.put("test_runner/tests/game_tests.rb",
                            "class GameTests\n"
                            "  def test_fails args, assert\n"
                            "    assert.equal! 1, 2\n"
                            "  end\n"
                            "end\n"
                            "class OtherTests\n"
                            "  def test_passes args, assert\n"
                            "    assert.ok!\n"
                            "  end\n"
                            "end\n"
                            "def test_top args, assert\n"
                            "  assert.ok!\n"
                            "end\n"));
    // Once the automatic run has undefined the classes, the game runs the
    // tests itself.
    ASSERT_TRUE(install.put("test_runner/app/main.rb",
                            "def tick args\n"
                            "  $seen ||= Object.const_defined?(:GameTests)\n"
                            "  if $seen && !Object.const_defined?(:GameTests) && !$done\n"
                            "    $done = true\n"
                            "    $tests.start\n"
                            "    $fwx.write_file('again.txt', \"#{$tests.passed.length} #{$tests.failed.length}\")\n"
                            "    $fwx.request_quit\n"
                            "  end\n"
                            "  $fwx.request_quit if Kernel.tick_count > 1800\n"
                            "end\n"));
    // No switch this time. `$seen` latches when the automatic check has loaded GameTests; the
    // constant missing after that means that the automatic run is over, and the game then starts
    // its own run, once. The limit of 1800 ticks ends the game if that moment does not come.
    GameRun run = install.run({"test_runner"}, 60);
    EXPECT_FALSE(run.timed_out);
    // The status is 0 although a test failed in both runs: without the test switch a failed test
    // does not decide how the game exits.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "* TEST: fwx.test.start has been invoked."), 2) << run.out;
    EXPECT_EQ(count_of(run.out, "** Running: GameTests#test_fails"), 2) << run.out;
    EXPECT_EQ(count_of(run.out, "** Running: OtherTests#test_passes"), 2) << run.out;
    // Passed are OtherTests#test_passes and Object#test_top, failed is GameTests#test_fails. The
    // lists hold the second run alone; with both runs added up this would read "4 2".
    EXPECT_EQ(read_file(dir + "/again.txt"), "2 1") << run.out;
    EXPECT_EQ(count_of(run.out, "1 test(s) failed."), 2) << run.out;
    EXPECT_FALSE(contains(run.out, "0 test(s) failed.")) << run.out;
}

TEST(TestRunnerRun, TestFilesWrittenIntoARunningGameAreRunAndRerunAfterAnEdit)
{
    Install install("test_runner");
    const std::string dir = install.path("test_runner");
    // Set by the main thread once the game has ended, so that the editor thread gives up its
    // waits. It is atomic because both threads use it at the same time.
    std::atomic<bool> stop{false};
    // Written by the editor thread and read after the join, so it needs no lock. The same goes for
    // `rerun_seconds`.
    std::string failure;
    double rerun_seconds = -1;
    auto test_file = [](const std::string &version) {
        return "class GameTests\n"
               "  def test_marks args, assert\n"
               "    $fwx.write_file('ran.txt', '" +
               version +
               "')\n"
               "    assert.ok!\n"
               "  end\n"
               "end\n";
    };
    // Plays the person at the editor while the main thread is held by the running game. gtest
    // assertions that stop a test would only leave this function, so it notes the trouble in
    // `failure` and returns.
    std::thread editor([&] {
        // Waits until the game reports at least 30 in its status file. Text without a number
        // counts as 0 for `atoi`, so an empty file just means waiting on.
        if (!wait_for_unless(stop, [&] { return atoi(read_file(dir + "/status.txt").c_str()) >= 30; }, 20)) {
            failure = "the game never ran";
            return;
        }
        // Would leave util.txt behind if it were loaded; the check at the end of the test expects
        // no such text.
        write_edit(dir + "/tests/util.rb", "$fwx.write_file('util.txt', 'loaded')\n");
        write_edit(dir + "/tests/game_tests.rb", test_file("v1"));
        if (!wait_for_unless(stop, [&] { return read_file(dir + "/ran.txt") == "v1"; }, 10)) {
            failure = "the new test file did not run";
            return;
        }
        // A change after the first run: loaded by hot reload, then run.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // The clock starts before the write, so the measured time covers the write, the noticing
        // of the change and the run.
        auto edited = std::chrono::steady_clock::now();
        write_edit(dir + "/tests/game_tests.rb", test_file("v2"));
        if (!wait_for_unless(stop, [&] { return read_file(dir + "/ran.txt") == "v2"; }, 10)) {
            failure = "the edited test file did not run";
            return;
        }
        rerun_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - edited).count();
        // Written once both versions have run; the early returns above leave it out.
        write_file(dir + "/quit.txt", "");
    });
    GameRun run = install.run({"test_runner"}, 60);
    // Must come before the join: if the game ended early, the editor would otherwise sit out the
    // rest of its wait.
    stop = true;
    editor.join();
    // Comes first among the checks, as the ones below mean little when the editor did not get
    // through its steps.
    ASSERT_EQ(failure, "") << run.out << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // At most a check to see the change and one more to run.
    EXPECT_LT(rerun_seconds, 5) << run.out;
    EXPECT_EQ(count_of(run.out, "* INFO: Test =tests/game_tests.rb= found and added to hotload file list."), 1)
        << run.out;
    // One run for each version. More would mean that a file left unchanged was run again.
    EXPECT_EQ(count_of(run.out, "** Running: GameTests#test_marks"), 2) << run.out;
    EXPECT_FALSE(contains(run.out, "tests/util.rb")) << run.out;
    EXPECT_EQ(read_file(dir + "/util.txt"), "");
}

// A game outside the installation run with the test switch: a test with
// the wrong signature is listed and counted in the summary, which the
// status 1 points at.
TEST(TestRunnerRun, ATestWithTheWrongSignatureIsListedInTheSummary)
{
    Install install;
    TempDir game;
    ASSERT_TRUE(write_file(game / "app/main.rb", "def tick args\nend\n"));
    // The file lies in the root of the game and not in app, so the switch has to take its path
    // relative to the game. It has a wrong signature both at the top level and in a class.
    ASSERT_TRUE(write_file(game / "sig_tests.rb", "def test_ok args, assert\n  assert.ok!\nend\n"
                                                  "def test_wrong args\nend\n"
                                                  "class SigTests\n  def test_none\n  end\nend\n"));
    GameRun run = install.run({game.path(), "--test", "sig_tests.rb"}, 30);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    // The two wrong signatures show neither as failed nor as inconclusive; with both of those
    // counts at 0 their own section is what explains the status of 1. SigTests is listed before
    // Object, and the quit comes after the whole summary.
    EXPECT_EQ(in_order(run.out, {"** Summary", "1 test(s) passed.", "**** Object#test_ok", "0 test(s) inconclusive.",
                                 "0 test(s) failed.", "*** Wrong signature",
                                 "2 test(s) not run: they must take (args, assert).", "**** SigTests#test_none",
                                 "**** Object#test_wrong", "* INFO: Quit requested"}),
              "")
        << run.out;
}

// Tests made at the console and on the eval page (whose classes are
// anonymous, or nested in the engine's own) run with $tests.start, and are
// gone after it as a file's are.
TEST(TestRunnerRun, TestsMadeAtTheConsoleAndTheEvalPageRun)
{
    Install install;
    TempDir game;
    uint16_t port = free_port();
    // Port 0 would mean that no free port was found, and the game could not be reached at a known
    // address.
    ASSERT_NE(port, 0);
    // At tick 3 the game types two lines into its own console, the class and then `$tests.start`,
    // and writes down what passed and whether the class is still there. A request for /game/quit
    // ends the game, so the test can decide when that happens.
    ASSERT_TRUE(write_file(game / "app/main.rb",
                           "def tick args\n"
                           "  args.inputs.http_requests.each { |r| $fwx.request_quit if r.uri == '/game/quit' }\n"
                           "  return unless Kernel.tick_count == 3\n"
                           "  c = $fwx.console\n"
                           "  c.prompt.current_input_str = 'class GammaTests; def test_g args, assert; "
                           "assert.equal! 2, 1 + 1; end; end'\n"
                           "  c.eval_the_set_command\n"
                           "  c.prompt.current_input_str = '$tests.start'\n"
                           "  c.eval_the_set_command\n"
                           "  $fwx.write_file('console.txt', [$tests.passed.map { |r| r[:m] }, "
                           "FWX::ConsoleEvaluator.singleton_class.const_defined?(:GammaTests)].inspect)\n"
                           "end\n"));
    LiveGame live(install, {game.path(), "--set", "webserver.enabled", "true", "--set", "webserver.port",
                            std::to_string(port)});
    // The file appears once the console part is over, so the request below cannot mix with that
    // run.
    ASSERT_TRUE(wait_for([&] { return path_exists(game / "console.txt"); }, 40)) << live.err();
    // The false shows that the class was removed from the scope where the console had defined it,
    // which is the singleton class of the evaluator and not Object.
    EXPECT_EQ(read_file(game / "console.txt"), "[[:test_g], false]");
    // The eval request defines a second class and starts the tests in the same piece of code. Its
    // answer has test_g among the passed ones, which comes from the console's class: the runner
    // still knows it although its constant is gone.
    Curled eval = curl(port, "/whistle/eval/",
                       json_post("{\"code\":\"class DeltaTests; def test_d args, assert; assert.equal! 3, 1 + 2; end; "
                                 "def test_e args, assert; assert.equal! 1, 2; end; end; $tests.start; "
                                 "[$tests.passed.map { |r| r[:m] }.sort, $tests.failed.map { |r| r[:m] }]\"}"));
    // A later run still runs every test class it has seen (classes of two
    // scopes come in the order of their scopes' object ids: sorted here).
    EXPECT_EQ(eval.body, "[[:test_d, :test_g], [:test_e]]");
    get(port, "/game/quit");
    // The status is 0 despite the failed test_e, as this game was started without the test switch.
    EXPECT_EQ(live.wait_exit(20), 0) << live.err();
    std::string out = install.read(".live-stdout");
    // The console's run comes first in the output and has Gamma alone; Delta appears with the run
    // of the eval request.
    EXPECT_EQ(in_order(out, {"** Running: GammaTests#test_g", "Passed.", "1 test(s) passed.", "**** GammaTests#test_g",
                             "** Running: DeltaTests#test_d", "** Running: DeltaTests#test_e", "Failed.",
                             "**** Test name: DeltaTests#test_e", "1 test(s) failed.", "**** DeltaTests#test_e"}),
              "")
        << out;
    EXPECT_FALSE(contains(out, "No tests were found")) << out;
}

// A test method removed from its file stops running once the file loads
// again, also when the class was still defined (the file is required by
// the game, and changed before any run).
TEST(TestRunnerRun, ATestRemovedFromItsFileStopsRunningAfterTheFileReloads)
{
    Install install;
    TempDir game;
    // The game rewrites its own test file at tick 10, ahead of the first check at 60, so the old
    // class is still defined when the new text loads. Quitting at 300 leaves room for the reload,
    // the check that lists the file and the run after it.
    ASSERT_TRUE(write_file(game / "app/main.rb",
                           "require 'app/game_tests.rb'\n"
                           "def tick args\n"
                           "  if Kernel.tick_count == 10\n"
                           "    $fwx.write_file('app/game_tests.rb', \"class GameTests\\n  def test_a args, assert\\n"
                           "    assert.ok!\\n  end\\nend\\ndef test_top args, assert\\n  assert.ok!\\nend\\n\")\n"
                           "  end\n"
                           "  $fwx.request_quit if Kernel.tick_count == 300\n"
                           "end\n"));
    // Both tests that vanish leave a clear trace if they survive: test_b fails, and test_gone
    // would raise the number of passes to three.
    ASSERT_TRUE(write_file(game / "app/game_tests.rb", "class GameTests\n"
                                                       "  def test_a args, assert\n    assert.ok!\n  end\n\n"
                                                       "  def test_b args, assert\n    assert.equal! 1, 2\n  end\n"
                                                       "end\n"
                                                       "def test_gone args, assert\n  assert.ok!\nend\n"));
    GameRun run = install.run({game.path()}, 60);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(in_order(run.out, {"Reloaded app/game_tests.rb.", "** Running: GameTests#test_a", "Passed.",
                                 "** Running: Object#test_top", "2 test(s) passed.", "0 test(s) failed."}),
              "")
        << run.out;
    // Looks at the whole output: a removed test may not be run, nor be named in a summary.
    EXPECT_FALSE(contains(run.out, "test_b")) << run.out;
    EXPECT_FALSE(contains(run.out, "test_gone")) << run.out;
}

} // namespace
