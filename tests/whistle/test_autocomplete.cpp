// Editor completion and source search in the engine's VM: the cursor line
// and word, the dot table, constants looked up only by name, the state walk
// through Hash keys, the words of a plain text and the filter, files read
// through the virtual file system; the method-name hints and the report that
// carries them; the source search over the game's files and its help text.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// `sug(text, index)` completes at `index` (the text's end by default).
const char *const HELPERS =
    "def sug(text, index = text.length); $fwx.suggest_autocompletion(index: index, text: text); end\n"
    "DROPPED = %w[def end entity_keys_by_ref entity_name as_hash clear! created_at_elapsed entity_id entity_id= "
    "tick_count= global_created_at_elapsed load_entity_data! meta meta! new? old? __original_eq_eq__ set! "
    "update_entity_keys_by_ref with_meta]\n"
    // An object's own completion list as the filter leaves it.
    "def names_of(o); o.autocomplete_methods.map(&:to_s).uniq - DROPPED; end\n";

// Fixture with the completion helpers loaded into the engine's VM. A case calls sug for the answer
// under test and names_of for the answer it should equal. names_of asks the object itself for its
// methods, so the expected lists follow the runtime when it gains or loses a method, and only the
// names in DROPPED are written down here.
class Autocomplete : public VmGameDirTest {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, since the helpers are evaluated in the vm it
        // provides.
        VmGameDirTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the next line would go on with a vm that may not be there.
        ASSERT_FALSE(HasFatalFailure());
        // The trailing 1 gives the evaluation a known answer. Anything else means the helpers did
        // not load, and the test stops here instead of failing later in each case.
        ASSERT_EQ(vm->eval(std::string(HELPERS) + "1"), "1");
    }
};

bool starts_with(const std::string &text, const std::string &prefix)
{
    // compare clamps the count to the text's length, so a text shorter than the prefix compares
    // unequal and nothing is thrown. An empty prefix matches any text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Completion

TEST_F(Autocomplete, TheCursorLineAndWord)
{
    // Each line counts with its line feed; the cursor column is the index
    // less the count of the lines before it.
    const char *preset = "t = \"def tick args\\n  args.state.\\nend\"; ";
    // In preset the first line is 14 characters with its line feed and "  args.state." is 13 more,
    // so index 27 stands just after the last dot and 28 just after the line feed. Index 26 ends on
    // "args.state" and 25 on "args.stat", which both leave "state" as the one match. Index 29 is
    // inside "end", where no dot comes before the word. An index past the end or below zero, a
    // missing text and a text that is no String give an empty list, not an error.
    expect_ruby(*vm, {
        {"sug('# foo', 5)", "[]"},
        {"sug('  # args.', 9)", "[]"},
        {"sug('')", "[]"},
        {"sug('args.', 99)", "[]"},
        {"sug('args.', -1)", "[]"},
        {"$fwx.suggest_autocompletion(index: 5)", "[]"},
        {"$fwx.suggest_autocompletion(index: 5, text: 42)", "[]"},
        {(std::string(preset) + "sug(t, 27) == names_of($fwx.args.state)").c_str(), "true"},
        // The line feed ends the line it belongs to.
        {(std::string(preset) + "sug(t, 28) == names_of($fwx.args.state)").c_str(), "true"},
        // One character short of the dot: a name begun after "args.", so
        // the names of args that begin with it, as Tab gives them.
        {(std::string(preset) + "sug(t, 26)").c_str(), "[\"state\"]"},
        {(std::string(preset) + "sug(t, 25)").c_str(), "[\"state\"]"},
        // No dot before the word: the words of the text.
        {(std::string(preset) + "sug(t, 29)").c_str(), "[\"tick\", \"state\"]"},
        {"sug(\"args.\\nfoo\", 5)", "[\"inputs\", \"outputs\", \"fwx\", \"state\", \"geometry\", \"audio\", \"grid\", "
                                   "\"layout\", \"fn\"]"},
        // The token is the last blank-separated piece before the cursor.
        {"sug(\"x = 1 +\\targs.inputs.mouse.click.\")", "[\"x\", \"y\", \"point\"]"},
        {"sug(\"  args.inputs.mouse.click.   \\n\", 26)", "[\"x\", \"y\", \"point\"]"},
        // Brackets and parentheses cut the pieces too.
        {"sug('foo(args.inputs.mouse.click.')", "[\"x\", \"y\", \"point\"]"},
        {"sug('list[args.inputs.mouse.click.')", "[\"x\", \"y\", \"point\"]"},
    });
}

// What comes before the last dot picks the object whose names are offered. The cases compare with
// that object's own list, except where the answer is a short fixed one, as for args and click. The
// order of the two halves matters: assert is asked first as the VM booted, and then again with two
// probe methods added.
TEST_F(Autocomplete, TheDotTable)
{
    // Without the assertions class there is nothing to offer for assert.
    EXPECT_EQ(vm->eval("sug('assert.') == (FWX.const_defined?(:Assert) ? "
                       "FWX::Assert.instance_methods(false).map(&:to_s).uniq - DROPPED : [])"),
              "true");
    // Creates the assertions class or reopens it if the VM already has one, so the two probe names
    // are there in both cases and the later sug('assert.') has something certain to find.
    vm->eval("module FWX; class Assert; def probe_equal!(a, b); end; def probe_true!(v); end; end; end");
    // Controller three is compared with controller one because both answer the same names. For
    // key_down the word keyboard counts even when it stands on an earlier line: in "k =
    // args.inputs.keyboard" followed by "k.key_down." the cursor line doesn't mention it, and the
    // keyboard's names still come back. The case that compares the two key_down lists proves that
    // they differ, without which the keyboard and controller cases could not tell one from the
    // other.
    expect_ruby(*vm, {
        {"sug('args.')", "[\"inputs\", \"outputs\", \"fwx\", \"state\", \"geometry\", \"audio\", \"grid\", "
                         "\"layout\", \"fn\"]"},
        {"r = sug('args.layout.'); [r == names_of($fwx.args.layout), r.all? { |n| n.is_a?(String) }, "
         "r.uniq == r, r.include?('rect')]",
         "[true, true, true, true]"},
        {"sug('args.inputs.') == names_of($fwx.args.inputs)", "true"},
        {"sug('args.outputs.') == names_of($fwx.args.outputs)", "true"},
        {"sug('args.geometry.') == names_of($fwx.args.geometry)", "true"},
        {"sug('args.fn.') == names_of($fwx.args.fn)", "true"},
        {"r = sug('args.inputs.keyboard.'); [r == names_of($fwx.args.inputs.keyboard), r.empty?]", "[true, false]"},
        {"sug('args.keyboard.') == names_of($fwx.args.inputs.keyboard)", "true"},
        {"sug('args.inputs.controller_three.') == names_of($fwx.args.inputs.controller_one)", "true"},
        {"sug('args.inputs.mouse.') == names_of($fwx.args.inputs.mouse)", "true"},
        {"sug('args.inputs.mouse.click.')", "[\"x\", \"y\", \"point\"]"},
        {"sug('click.')", "[\"x\", \"y\", \"point\"]"},
        // key_down and key_up are the keyboard's when the text names it.
        {"sug('args.inputs.keyboard.key_down.') == names_of($fwx.args.inputs.keyboard.key_down)", "true"},
        {"sug('args.inputs.keyboard.key_up.') == names_of($fwx.args.inputs.keyboard.key_up)", "true"},
        {"sug('args.inputs.controller_one.key_down.') == names_of($fwx.args.inputs.controller_one.key_down)",
         "true"},
        {"names_of($fwx.args.inputs.keyboard.key_down) != names_of($fwx.args.inputs.controller_one.key_down)",
         "true"},
        {"sug(\"k = args.inputs.keyboard\\nk.key_down.\") == names_of($fwx.args.inputs.keyboard.key_down)", "true"},
        {"r = sug('assert.'); [r.include?('probe_equal!'), r.include?('probe_true!'), "
         "r == FWX::Assert.instance_methods(false).map(&:to_s).uniq]",
         "[true, true, true]"},
        {"r = sug('fwx.'); [r == names_of($fwx), r.include?('suggest_autocompletion'), r.include?('grep_source')]",
         "[true, true, true]"},
        {"sug('args.fwx.') == sug('$fwx.')", "true"},
    });
}

TEST_F(Autocomplete, ConstantsAreLookedUpOnlyByName)
{
    // A constant that holds nil, a missing one, an empty part after the colons, a lower-case part
    // and a name with a dash in it give an empty list. The FWX prefix makes no difference to
    // Geometry. These cases run before const_missing is replaced below, so they show the lookup
    // with Ruby's usual behaviour in place.
    expect_ruby(*vm, {
        {"r = sug('Geometry.'); [r == names_of(Geometry), r.empty?]", "[true, false]"},
        {"sug('Geometry.') == Geometry.autocomplete_methods.map(&:to_s).uniq", "true"},
        {"sug('FWX::Geometry.') == sug('Geometry.')", "true"},
        {"sug('Nope.')", "[]"},
        {"NIL_PROBE = nil; sug('NIL_PROBE.')", "[]"},
        {"sug('Geometry::Nope.')", "[]"},
        {"sug('Geometry::.')", "[]"},
        {"sug('FWX::geometry.')", "[]"},
        {"sug('Geo-metry.')", "[]"},
        {"sug('Geo metry.') == []", "true"},
    });
    // A name that is not defined is never resolved through const_missing,
    // and text that reads as code is never run.
    expect_ruby(*vm, {
        {"class Object; def self.const_missing(n); $missing = n; 1; end; end; sug('Zork.')", "[]"},
        {"$missing", "nil"},
        {"sug(\"$probe = :ran\\nargs.state.\", 25) == names_of($fwx.args.state)", "true"},
        {"sug('`touch pwned`.')", "[]"},
        {"sug('args.state.instance_eval.')", "[]"},
        {"sug('Kernel.exit.')", "[]"},
        {"$probe", "nil"},
    });
}

TEST_F(Autocomplete, TheStateIsWalkedThroughItsKeys)
{
    // The state gets a Hash with a nested Hash, one of whose keys is a String, then a plain number
    // and an open entity, so that the walk meets different kinds of values on its way.
    vm->eval("s = $fwx.args.state; s.player = { hp: 1, name: 'a', stats: { str: 3, 'dex' => 4 } }; "
             "s.level = 7; s.enemy = FWX::OpenEntity.new; s.enemy.speed = 2");
    // The walk takes one key per part: player, then stats, gives "str" and "dex", so Symbol and
    // String keys are both listed. At a missing key, or at a part that follows a number such as
    // hp, it ends with an empty list. For level the Integer's own methods are offered less the
    // dropped names, which is why new? is in its raw list but not in the answer. With the strict
    // guard entity, exit as a key would otherwise be a call that ends the process.
    expect_ruby(*vm, {
        {"sug('args.state.player.')", "[\"hp\", \"name\", \"stats\"]"},
        {"sug('  args.state.player.stats.')", "[\"str\", \"dex\"]"},
        {"sug('$fwx.args.state.player.stats.')", "[\"str\", \"dex\"]"},
        {"sug('state.player.')", "[\"hp\", \"name\", \"stats\"]"},
        {"sug('args.state.enemy.').include?('speed')", "true"},
        {"r = sug('args.state.level.'); [r == names_of(7), 7.autocomplete_methods.include?(:new?), "
         "r.include?('new?')]",
         "[true, true, false]"},
        {"sug('args.state.nope.')", "[]"},
        {"sug('args.state.player.nope.')", "[]"},
        {"sug('args.state.player.hp.nope.')", "[]"},
        {"sug('foo.bar.')", "[]"},
        // A strict entity's [] sends its key, so the walk never indexes one.
        {"$fwx.args.state.guard = $fwx.args.state.new_entity_strict(:guard, hp: 3); "
         "[sug('args.state.guard.exit.'), sug('args.state.guard.hp.')]",
         "[[], []]"},
        {"sug('args.state.guard.') == names_of($fwx.args.state.guard)", "true"},
        {"r = sug('args.state.'); [r.include?('player'), r.include?('player.hp'), r.include?('level')]",
         "[true, true, true]"},
    });
}

// The state's own completion list ends on a state that holds itself.
TEST_F(Autocomplete, AStateThatHoldsItselfIsListedOnce)
{
    // Three loops of different kinds: the state under its own key me, a Hash that holds itself
    // under back, and two open entities that hold each other through b and a.
    vm->eval("s = $fwx.args.state; s.me = s; h = { n: 1 }; h[:back] = h; s.ring = h; "
             "s.a = FWX::OpenEntity.new; s.a.b = FWX::OpenEntity.new; s.a.b.a = s.a");
    // A name that leads back to something already open is listed once and not entered again: "me"
    // but not "me.me", "ring.back" but not "ring.back.n", "a.b.a" but not "a.b.a.b". The walk over
    // typed keys has no such limit, because the text itself is finite: ring.back.back reaches the
    // same Hash and gives its two keys.
    expect_ruby(*vm, {
        {"r = sug('args.state.'); [r.include?('me'), r.include?('me.me'), r.include?('ring.back'), "
         "r.include?('ring.back.n'), r.include?('a.b.a'), r.include?('a.b.a.b')]",
         "[true, false, true, false, true, false]"},
        {"sug('args.state.ring.back.back.')", "[\"n\", \"back\"]"},
    });
}

TEST_F(Autocomplete, APlainTextGivesItsWordsOnce)
{
    // The heredoc is quoted, so Ruby leaves the text as it stands, and <<~ takes the common indent
    // away. The 1 after it keeps the evaluation's answer short.
    ASSERT_EQ(vm->eval("$text = <<~'RUBY'\n"
                       "  # a comment line with words\n"
                       "  def tick args\n"
                       "    args.state.score ||= 10\n"
                       "    player_x = args.state.player_x + -3 # trailing note\n"
                       "    label \"hello\", 'single', foo(bar, baz)\n"
                       "    args.state.as_hash.new? fwx true false\n"
                       "    args.outputs[:sprites] << { path: 'x' }\n"
                       "  end\n"
                       "RUBY\n"
                       "1"),
              "1");
    // The words come in the order they first appear, and player_x, used twice, is given once.
    // Comments leave nothing, neither the whole line nor the trailing note. The quoted words and
    // -3 fall out, and so does bar, which has a comma attached, while baz stays. "||=" leaves "||"
    // because the equals sign cuts it. A path with ".." in it gives an empty list even where it
    // would lead back to app/main.rb.
    expect_ruby(*vm, {
        {"sug($text)", "[\"tick\", \"state\", \"score\", \"||\", \"player_x\", \"+\", \"label\", \"foo\", \"baz\", "
                       "\"outputs\", \"sprites\", \"<<\", \"{\", \"path\", \"}\"]"},
        // The same from a file of the game.
        {"$fwx.write_file('app/main.rb', $text); $fwx.suggest_autocompletion(index: 0, file: 'app/main.rb') == "
         "sug($text, 0)",
         "true"},
        {"$fwx.suggest_autocompletion(index: 0, file: 'app/missing.rb')", "[]"},
        {"$fwx.suggest_autocompletion(index: 0, file: '../main.rb')", "[]"},
        {"$fwx.suggest_autocompletion(index: 0, file: 'app/../app/main.rb')", "[]"},
        // Text, when given, is read in place of the file.
        {"$fwx.suggest_autocompletion(index: 6, text: 'click.', file: 'app/main.rb')", "[\"x\", \"y\", \"point\"]"},
    });
}

TEST_F(Autocomplete, AFileIsCompletedAtItsCursor)
{
    // The first line is 14 characters with its line feed, the indent 2 and
    // "args.inputs.mouse.click." 24, so index 40 stands just after the last dot.
    put_main("def tick args\n  args.inputs.mouse.click.\nend\n");
    // Index 39 is one short of the last dot, so click is a name being typed and the mouse's names
    // that begin with it are offered. Index 3 stands after def, with no dot before it, and gives
    // the words of the whole file less def, args and end.
    expect_ruby(*vm, {
        {"$fwx.suggest_autocompletion(index: 40, file: 'app/main.rb')", "[\"x\", \"y\", \"point\"]"},
        {"$fwx.suggest_autocompletion(index: 39, file: 'app/main.rb')",
         "[\"click\", \"click_at\"]"},
        {"$fwx.suggest_autocompletion(index: 3, file: 'app/main.rb')",
         "[\"tick\", \"inputs\", \"mouse\", \"click\"]"},
    });
}

TEST_F(Autocomplete, TheFilterDropsQuotedNumericAndEntityNames)
{
    // The probe is reached as a constant, so its list passes through the same filter as a real
    // object's. The Symbol and the String for a become one entry. Names with a quote, a comma or a
    // hash sign go, as do signed and unsigned numbers, but 1x stays since it is not a number
    // throughout. fwx and true stay here although the words of a plain text leave them out.
    expect_ruby(*vm, {
        {"o = Object.new; def o.autocomplete_methods; [:a, 'a', '\"q', 'x,y', \"'s\", '#c', 'def', 'end', 12, '-4', "
         "'+5', '1x', :entity_id, :entity_id=, :meta!, :with_meta, :__original_eq_eq__, :fwx, 'true', :b]; end; "
         "Object.const_set(:FilterProbe, o); sug('FilterProbe.')",
         "[\"a\", \"1x\", \"fwx\", \"true\", \"b\"]"},
    });
}

// Method-name hints

TEST_F(Autocomplete, MethodNameHints)
{
    // The probe has two names close to each other, sprites and sprite_count, and two that have
    // nothing in common with them, so a hint can be seen to choose.
    vm->eval("class DymProbe; def sprites; end; def sprite_count; end; def player_name; end; def jump; end; "
             "def inspect; 'dp'; end; end");
    // The three-letter names jum and spr get no hint, although jump and sprites begin with them.
    // The name asked for may be a Symbol or a String. The two optional texts are put before each
    // name and between names, and take limits how many are listed. player_jumpx matches no single
    // method closely, and its parts lead to player_name and jump.
    expect_ruby(*vm, {
        {"$fwx.grep_did_you_mean(Object.new, :abc)", "\"\""},
        {"$fwx.grep_did_you_mean(DymProbe.new, :jum)", "\"\""},
        {"$fwx.grep_did_you_mean(DymProbe.new, :zzzzzz)", "\"\""},
        {"$fwx.grep_did_you_mean_recommendations(DymProbe.new, :spr)", "[]"},
        {"$fwx.grep_did_you_mean_recommendations(DymProbe.new, :sprits)", "[:sprite_count, :sprites]"},
        {"$fwx.grep_did_you_mean_recommendations(DymProbe.new, 'spritesx')", "[:sprites]"},
        {"$fwx.grep_did_you_mean(DymProbe.new, :sprits)",
         "\"Here's a list of methods that kind of look like :sprits.\\n:sprite_count, :sprites\""},
        {"$fwx.grep_did_you_mean(DymProbe.new, :sprits, '*** ', \"\\n\", take: 1)",
         "\"Here's a list of methods that kind of look like :sprits.\\n*** :sprite_count\""},
        // The whole name first, then each part's.
        {"$fwx.grep_did_you_mean(DymProbe.new, :player_jumpx, '', ' ')",
         "\"Here's a list of methods that kind of look like :player_jumpx.\\n:player_name :jump\""},
    });
    // The method-missing report carries them.
    std::string raised = vm->eval("DymProbe.new.sprits");
    EXPECT_TRUE(starts_with(raised, "NoMethodError: * ERROR - :sprits method missing on ~DymProbe~.")) << raised;
    EXPECT_TRUE(contains(raised, "** Did you mean?\nHere's a list of methods that kind of look like :sprits.\n"
                                 "*** :sprite_count\n*** :sprites\n"))
        << raised;
    // A name with no near match must leave the heading out too, not show it above an empty list.
    std::string plain = vm->eval("DymProbe.new.qq");
    EXPECT_FALSE(contains(plain, "Did you mean?")) << plain;
}

// Source search

TEST_F(Autocomplete, IgnoredSearchTerms)
{
    struct Case {
        const char *word;
        bool ignored;
    };
    // The cases fit a comparison made with the dots taken out: ".state" and "st.ate." both become
    // "state", which is ignored, while "args.state." becomes "argsstate" and is searched for.
    // Words under three characters are ignored, and so is nil.
    const std::vector<Case> cases = {
        {"''", true},        {"'ab'", true},       {"'abc'", false},   {"'state'", true},
        {"'.state'", true},  {"'st.ate.'", true},  {"'states'", false}, {"'args.state.'", false},
        {"nil", true},       {":sprites", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm->eval(std::string("$fwx.ignore_search_term?(") + c.word + ")"), c.ignored ? "true" : "false")
            << c.word;
    }
}

TEST_F(Autocomplete, SourceSearchOfOneFile)
{
    put_main("def tick args\n"
             "  args.outputs.sprites << { x: 1 }\n"
             "  args.state.score ||= 0\n"
             "  args.outputs.sprites  <<     { x: 2 }\n"
             "end\n");
    ASSERT_TRUE(write_file(game_ / "app/notes.txt", "args.outputs.sprites << 1\n"));
    expect_ruby(*vm, {
        {"$fwx.grep_source_file('app/main.rb', ['outputs.sprites <<', 'use primitives'])",
         "[\"app/main.rb, line 2: args.outputs.sprites << { x: 1 }\\n  recommendation: use primitives "
         "(outputs.sprites <<, 2)\", \"app/main.rb, line 4: args.outputs.sprites << { x: 2 }\\n  recommendation: "
         "use primitives (outputs.sprites <<, 4)\"]"},
        {"$fwx.grep_source_file('app/main.rb', 'score')", "[\"app/main.rb, line 3: args.state.score ||= 0\"]"},
        // Two words on one line give that line once.
        {"$fwx.grep_source_file('app/main.rb', ['score'], ['||='])", "[\"app/main.rb, line 3: args.state.score ||= 0\"]"},
        {"$fwx.grep_source_file('app/main.rb', ['state', nil])", "[]"},
        {"$fwx.grep_source_file('app/main.rb', ['.state.', 'x'])", "[]"},
        {"$fwx.grep_source_file('app/main.rb', ['x:', 'x'])", "[]"},
        {"$fwx.grep_source_file('app/main.rb')", "[]"},
        {"$fwx.grep_source_file('app/notes.txt', 'sprites')", "[]"},
        {"$fwx.grep_source_file('app/missing.rb', 'sprites')", "[]"},
        {"$fwx.grep_source_file('../app/main.rb', 'sprites')", "[]"},
    });
}

TEST_F(Autocomplete, SourceSearchOfTheGameShowsItsHelpOnce)
{
    // A call without a term answers with a message and does not use up the help text: the first
    // real search below still gets it.
    EXPECT_TRUE(starts_with(vm->eval("$fwx.grep_source"),
                            "\"No search parameters were provided. The request to search came from FWX::Runtime "
                            "with value "))
        << vm->eval("$fwx.grep_source");
    put_main("def tick args\n  args.outputs.sprites << 1\nend\n");
    ASSERT_TRUE(write_file(game_ / "app/tests.rb", "# sprites are tested here\n"));
    ASSERT_TRUE(write_file(game_ / "app/lib.rb", "\n\n$sprites = []\n"));
    ASSERT_TRUE(write_file(game_ / "app/other.rb", "# sprites, but never required\n"));
    // main.rb is pushed after lib.rb and is searched in any case, so the expected text proves two
    // things: main.rb and tests.rb come ahead of the required files, and a file named twice is
    // listed once.
    vm->eval("$fwx.required_files << 'app/lib.rb' << 'app/main.rb'");
    ASSERT_EQ(vm->eval("$hits = \"Here is a search of the source code:\\n\\n\" \\\n"
                       "  \"app/main.rb, line 2: args.outputs.sprites << 1\\n\" \\\n"
                       "  \"app/tests.rb, line 1: # sprites are tested here\\n\" \\\n"
                       "  \"app/lib.rb, line 3: $sprites = []\\n\\n\"; 1"),
              "1");
    // Only the first search of the run is followed by the help.
    expect_ruby(*vm, {
        {"$first = $fwx.grep_source('sprites'); [$first.start_with?($hits), $first.length > $hits.length]",
         "[true, true]"},
        {"$first[$hits.length..-1].include?('repl.rb')", "true"},
        {"$first[$hits.length..-1].include?('$fwx.grep_source(\"sprites\")')", "true"},
        {"$fwx.grep_source('sprites') == $hits", "true"},
        {"$fwx.grep_source(['sprites', 'use a Hash']).include?("
         "\"app/lib.rb, line 3: $sprites = []\\n  recommendation: use a Hash (sprites, 3)\\n\\n\")",
         "true"},
        {"$fwx.grep_source('never_mentioned_anywhere')", "\"Here is a search of the source code:\\n\\n\\n\\n\""},
    });
}
