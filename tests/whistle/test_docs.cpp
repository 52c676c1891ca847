// The documentation system through the real VM boot: listing, search (to
// the results file, in the console after a wrong-arguments error), the
// export of one class and of everything, the org-to-HTML conversion and
// its failure log, and the help texts other messages include; then the
// executable exporting the pages, served at /docs.html by the developer
// server and checked in headless Chromium.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/live_game.h"
#include "support/net_process.h"
#include "support/png_pixels.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

// Checks documentation code by evaluating Ruby text in a booted VM and comparing either the
// inspected value or the files and log text that the call leaves below the VM's base directory.
// DocsVm holds the helpers that quote text into Ruby, capture new log output and read files back.
// DocsGame builds on it with a game that has already ticked, since some documented behaviour
// exists only then. Several tests run a script over all registered texts, then feed it a
// deliberately wrong text to prove that it can fail. Two plain tests start an installed executable
// instead and judge it by its files, its HTTP answers and the pixels of its screenshot.
extern char **environ;

namespace {

// The helpers use two directories: put_game_file writes below game_.path(), while root_file and
// root_exists look below vm->base_dir(). Values from vm->eval arrive in Ruby's inspected form, so
// a string result has quotes around it in the expectations, but text read through root_file is
// raw.
class DocsVm : public VmGameDirTest {
protected:
    std::string root_file(const std::string &rel) { return read_file(vm->base_dir() + "/" + rel); }
    // Asks the file system rather than comparing contents, because an empty file is a legitimate
    // outcome here: the samples text is expected to be "" in one test. Tests that demand that no
    // page was written need this distinction.
    bool root_exists(const std::string &rel) { return access((vm->base_dir() + "/" + rel).c_str(), F_OK) == 0; }
    // Writes a file the game brings along, creating the directories on the way to it. Call it
    // before the evaluation that reads the file.
    void put_game_file(const std::string &rel, const std::string &text)
    {
        std::string path = game_.path() + "/" + rel;
        // The search starts just past the slash after the game directory, so that directory itself
        // is not created again. For "docs/static/samples.txt" it finds two slashes and makes
        // "docs", then "docs/static"; the file name has no slash after it and is left to
        // write_file. The result of mkdir is ignored because a directory that exists already is
        // fine.
        for (size_t at = path.find('/', game_.path().size() + 1); at != std::string::npos; at = path.find('/', at + 1)) {
            mkdir(path.substr(0, at).c_str(), 0755);
        }
        write_file(path, text);
    }
    // What the VM printed while `code` ran (the new text of logs/puts.log).
    std::string printed_by(const std::string &code)
    {
        // The log keeps growing over a test, so its length before the call marks where the new
        // text starts. The value of `code` is dropped here; a test that needs it too has the code
        // store it in $r and evaluates $r afterwards.
        size_t before = root_file("logs/puts.log").size();
        vm->eval(code);
        return root_file("logs/puts.log").substr(before);
    }
    // The page the conversion makes of `org`.
    std::string html(const std::string &org)
    {
        // Going through a file avoids the inspected form that vm->eval returns, in which quotes
        // and newlines would be escaped. The tests can then compare the HTML exactly as written.
        // Each call uses the same page.html, so the page has to be read before the next
        // conversion.
        vm->eval("Docs.__write_root__('page.html', Docs.__docs_to_html__(" + ruby_string(org) + "))");
        return root_file("page.html");
    }
    // The page's body between <main ...> and </main>.
    std::string body(const std::string &org)
    {
        // The opening tag is matched together with its newline, so that a page without content
        // gives "" and not "\n". The tag and newline are 20 characters long: with `from` at 100
        // and `to` at 150, the result is the 30 characters that start at 120.
        std::string page = html(org);
        const std::string open = "<main id=\"content\">\n";
        size_t from = page.find(open);
        size_t to = page.find("</main>");
        if (from == std::string::npos || to == std::string::npos) {
            // Returning the page as text, and not an empty string, makes the caller's EXPECT_EQ
            // fail with the whole page in its message. It also cannot be mistaken for a page whose
            // body is empty.
            return "no body in: " + page;
        }
        return page.substr(from + open.size(), to - from - open.size());
    }
    // Turns any text into a double-quoted Ruby literal, so that it can be pasted into code given
    // to vm->eval. A line break becomes the two characters \n, which keeps the literal on one
    // line; bytes that need no escape, those of UTF-8 letters among them, pass through unchanged.
    static std::string ruby_string(const std::string &text)
    {
        std::string out = "\"";
        for (char c : text) {
            // '#' is escaped because Ruby interpolates "#{...}" inside double quotes, which would
            // run part of the text as code. The escape does no harm elsewhere: "#+begin_src" is
            // sent as "\#+begin_src" and Ruby reads the same characters back.
            if (c == '"' || c == '\\' || c == '#') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out + "\"";
    }
};

// The methods are defined in another order than they should be listed: docs_fly comes before
// docs_class here, and docs_dock is missing from docs_method_sort_order. A listing of class, fly,
// dock therefore proves that the order method is used and that a method it leaves out is still
// listed, after the named ones. The doubled backslashes leave \n for Ruby to turn into line
// breaks.
const char *const kDocumentedClass =
    "module ShipDocs\n"
    "  def docs_method_sort_order; [:docs_class, :docs_fly]; end\n"
    "  def docs_fly; \"* Fly\\nShips fly with ~fly!~ at warp speed.\\n\"; end\n"
    "  def docs_class; \"* Ship\\nA ship.\\n** Parts\\nHull and wings.\\n\"; end\n"
    "  def docs_dock; \"* Dock\\nShips dock at a station.\\n\"; end\n"
    "end\n"
    "class Ship\n"
    "  extend Docs\n"
    "  extend ShipDocs\n"
    "end\n";

} // namespace

TEST_F(DocsVm, DocumentedClassesAreRecordedAndListTheirMethodsInTheirOrder)
{
    vm->eval(kDocumentedClass);
    // Each pair is a Ruby expression and the inspected text of its value. docs_method_sort_order
    // also starts with "docs_", yet it must not show up as a documentation method. In docs_all,
    // one blank line separates the texts: each already ends in a newline and one more is put
    // between them.
    expect_ruby(*vm, {
        {"$docs_classes.include?(Ship)", "true"},
        {"DocsOrganizer.find_docs_methods(Ship)", "[:docs_class, :docs_fly, :docs_dock]"},
        {"Ship.docs", "\"* DOCS: ~Ship~\\nHere are the documentation methods of ~Ship~ (run one in the Console to "
                      "read it):\\n- ~Ship.docs_class~\\n- ~Ship.docs_fly~\\n- ~Ship.docs_dock~\\n\\nTo read all of "
                      "them at once, run ~Ship.docs_all~.\\n\""},
        {"Ship.docs_all", "\"* Ship\\nA ship.\\n** Parts\\nHull and wings.\\n\\n* Fly\\nShips fly with ~fly!~ at warp "
                          "speed.\\n\\n* Dock\\nShips dock at a station.\\n\""},
        // An instance answers its class's documentation.
        {"Ship.new.docs == Ship.docs", "true"},
        {"Kernel.docs.start_with?(\"* DOCS: ~Kernel~\\nThe engine's documentation lives\")", "true"},
    });
    // Every engine class the documentation files cover, read-me first.
    std::string classes = vm->eval("Kernel.docs_classes");
    // Matching the list mark before the name and ".docs~" after it ties each check to a whole
    // entry, so a class name that is merely mentioned in a sentence does not count. Ship comes
    // from the class defined by this test; the others come with the engine.
    for (const char *name : {"FWX::ReadMe", "FWX::Runtime", "FWX::Args", "FWX::Outputs", "FWX::Inputs",
                             "FWX::Geometry", "FWX::Layout", "Array", "Kernel", "Ship"}) {
        EXPECT_TRUE(contains(classes, std::string("- ~") + name + ".docs~")) << name << "\n" << classes;
    }
    // This compares the first positions of the two names. The loop above has already required
    // both, so neither position is npos at this point when that loop passed.
    EXPECT_LT(classes.find("FWX::ReadMe"), classes.find("FWX::Args")) << classes;
}

// The script collects the names of the bad texts instead of answering true or false, so a failure
// says which method to mend. It counts opening and closing block lines and requires equal numbers,
// with at least one opening. The second check, more than 40 methods, keeps the first from passing
// just because there was nothing to look at.
TEST_F(DocsVm, EveryDocumentationTextHasAHeadingAndAnExample)
{
    // Each text begins with a heading and shows a source block; and every
    // block closes, so the whole converts.
    expect_ruby(*vm, {
        {"bad = []; $docs_classes.each { |k| DocsOrganizer.find_docs_methods(k).each { |m| t = k.send(m); "
         "bad << \"#{k}.#{m}\" unless t.start_with?('* ') && t.include?(\"#+begin_src\") && "
         "t.split(\"\\n\").count { |l| l.strip.start_with?('#+begin_src') } == "
         "t.split(\"\\n\").count { |l| l.strip.start_with?('#+end_src') } } }; bad",
         "[]"},
        {"n = 0; $docs_classes.each { |k| n += DocsOrganizer.find_docs_methods(k).length }; n > 40", "true"},
    });
}

TEST_F(DocsVm, SearchWritesTheResultsFileAndLogsWhereItIs)
{
    vm->eval(kDocumentedClass);
    // Tests the console's form of the search. Its value is kept in $r because printed_by returns
    // the log text; the value must be nil, as the results go to the log and the file. "tick" does
    // not occur in the Ship texts, so the Ship class defined above must stay out of the results.
    std::string out = printed_by("$r = FWX::ConsoleEvaluator.docs_search 'tick'");
    EXPECT_EQ(vm->eval("$r"), "nil");
    std::string results = root_file("docs/search_results.txt");
    EXPECT_TRUE(contains(results, "* DOCS: ~Kernel.docs_tick_count~\n** ~Kernel.tick_count~\n")) << results;
    EXPECT_TRUE(contains(results, "* DOCS: ~FWX::ReadMe.docs_hello_world~")) << results;
    EXPECT_FALSE(contains(results, "Ship")) << results;
    EXPECT_TRUE(contains(out, results)) << out;
    EXPECT_TRUE(contains(out, "* INFO: Search results have been written to docs/search_results.txt.\n")) << out;

    struct Case {
        const char *search;
        const char *found;  // a result heading that must be there ("" when none)
        const char *absent; // one that must not
    };
    // The rows cover the matching rules. 'SHIPS Station' ignores case and needs both words:
    // docs_fly has "Ships" but no "station", so just docs_dock remains. A block alone selects by
    // its answer, and words with a block must satisfy both. Searching from Ship stays within Ship.
    // Headings in a result move down one level to sit below the "* DOCS:" line, so "* Ship"
    // becomes "** Ship" and "** Parts" becomes "*** Parts".
    const Case cases[] = {
        {"Kernel.docs_search 'warp'", "* DOCS: ~Ship.docs_fly~\n** Fly\n", "docs_dock"},
        {"Kernel.docs_search 'SHIPS Station'", "* DOCS: ~Ship.docs_dock~", "docs_fly"},
        {"Kernel.docs_search { |t| t.include?('Hull') }", "* DOCS: ~Ship.docs_class~\n** Ship\nA ship.\n*** Parts\n",
         "docs_fly"},
        {"Kernel.docs_search('ships') { |t| t.include?('dock') }", "~Ship.docs_dock~", "docs_fly"},
        {"Ship.docs_search 'a'", "~Ship.docs_class~", "Kernel"},
    };
    for (const Case &c : cases) {
        std::string printed = printed_by(c.search);
        // The file is read again after each search because a search replaces the results of the
        // one before. Without that, the `absent` checks would trip over headings from earlier
        // rows.
        results = root_file("docs/search_results.txt");
        EXPECT_TRUE(contains(results, c.found)) << c.search << "\n" << results;
        EXPECT_FALSE(contains(results, c.absent)) << c.search << "\n" << results;
        EXPECT_TRUE(contains(printed, "* INFO: Search results have been written to docs/search_results.txt."))
            << c.search;
    }
}

// What the docs say of controllers and screenshots, found as a game
// developer looks for it.
TEST_F(DocsVm, ControllerAndScreenshotDocsSayWhatTheEngineDoes)
{
    // __docs_search__ gives the results text back as its value, which allows several words to be
    // checked in one expression. The last search is a negative one: its phrase must not occur in
    // any documentation text, and a search without hits answers the "No results found" line rather
    // than an empty string.
    expect_ruby(*vm, {
        {"r = Kernel.__docs_search__('controller_config'); "
         "[r.include?('.docs_controller_config~'), r.include?('takes over the tick'), "
         "r.include?('$fwx.disable_controller_config'), r.include?('user_controller_mappings.txt')]",
         "[true, true, true, true]"},
        {"Kernel.__docs_search__('l2 r2 20,000').include?('.docs_controllers~')", "true"},
        {"Kernel.__docs_search__('SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1').include?('.docs_controller_config~')",
         "true"},
        {"[Kernel.__docs_search__('Could not write screenshot').include?('.docs_screenshots~'), "
         "Kernel.__docs_search__('w: 0, h: 0').include?('.docs_screenshots~'), "
         "Kernel.__docs_search__ { |t| t.include?('no file and no message') }]",
         "[true, true, \"* No results found.\"]"},
    });
}

TEST_F(DocsVm, AWordFoundNowhereGivesNoResultsAndBlankWordsTheHelp)
{
    std::string out = printed_by("$r = FWX::ConsoleEvaluator.docs_search 'zyzzogeton'");
    // Comparing the whole output also proves that the line naming the results file is left out
    // when nothing matched. The file holds the same sentence, but without the newline that
    // printing adds.
    EXPECT_EQ(out, "* No results found.\n");
    EXPECT_EQ(root_file("docs/search_results.txt"), "* No results found.");
    // An empty string, nil and a string of blanks are all treated as no search at all: each
    // returns the help text as the value instead of reporting that nothing was found.
    expect_ruby(*vm, {
        {"Kernel.__docs_search_results__('zyzzogeton')", "\"* No results found.\""},
        {"Kernel.docs_search('') == Docs::SEARCH_HELP", "true"},
        {"Kernel.docs_search(nil).include?('docs_search \"tick\"')", "true"},
        {"FWX::ConsoleEvaluator.search('   ') == Docs::SEARCH_HELP", "true"},
    });
}

TEST_F(DocsVm, AWrongArgumentsErrorInTheConsolePrintsMatchingDocs)
{
    // Runs a command the way the console does after it was typed: the text goes into the current
    // input and is then evaluated from there, so the console's own error handling takes part. The
    // command passes through ruby_string because it is itself Ruby code nested in a Ruby literal;
    // without that its quotes would end the literal early.
    auto run_command = [&](const std::string &cmd) {
        return printed_by("$fwx.console.current_input_str = " + ruby_string(cmd) +
                          "; $fwx.console.eval_the_set_command; nil");
    };
    // distance takes two points and gets one. The console is expected to take the method's name
    // from the error, search the documentation for it, and print the matches as well as the
    // exception. The search also leaves its results in the usual file.
    std::string out = run_command("Geometry.distance({ x: 0, y: 0 })");
    EXPECT_TRUE(contains(out, "* DOCS: ~FWX::Geometry.docs_distance~")) << out;
    EXPECT_TRUE(contains(out, "matches(s) found in DOCS for ~distance~ (see above).")) << out;
    EXPECT_TRUE(contains(out, "* EXCEPTION: 'distance': wrong number of arguments")) << out;
    EXPECT_TRUE(contains(root_file("docs/search_results.txt"), "docs_distance"));
    // A name the documentation does not know prints the error alone.
    out = run_command("def zqx(a); end; zqx");
    // zqx takes one argument and is called with none, so this is the same kind of error as above.
    // Since no text mentions the name, even the word DOCS must be missing from the output.
    EXPECT_FALSE(contains(out, "DOCS")) << out;
    // The console's docs names reach the documentation.
    out = run_command("docs");
    EXPECT_TRUE(contains(out, "=>\n* DOCS: ~Kernel~")) << out;
}

TEST_F(DocsVm, ExportingOneClassWritesItsTextAndPutsAnOpeningCommandInThePrompt)
{
    vm->eval(kDocumentedClass);
    std::string out = printed_by("$r = Ship.export_docs!");
    EXPECT_EQ(vm->eval("$r"), "\"docs/static/Ship.txt\"");
    // The exported text is the same as what docs_all returns for the class, with the blank line
    // between the methods' texts.
    EXPECT_EQ(root_file("docs/static/Ship.txt"), "* Ship\nA ship.\n** Parts\nHull and wings.\n\n* Fly\nShips fly with "
                                                 "~fly!~ at warp speed.\n\n* Dock\nShips dock at a station.\n");
    EXPECT_EQ(out, "* INFO: Documentation for Ship has been exported to docs/static/Ship.txt.\n");
    EXPECT_EQ(vm->eval("$fwx.console.current_input_str"),
              "\"$fwx.openurl \\\"file://" + vm->base_dir() + "/docs/static/Ship.txt\\\"\"");
    // A name with "::" stays one file name, percent-encoded in the command.
    vm->eval("FWX::Args.export_docs!");
    EXPECT_TRUE(contains(root_file("docs/static/FWX::Args.txt"), "* ~args.state~"));
}

TEST_F(DocsVm, ExportingEverythingWritesThePagesTheTextsAndTheVersion)
{
    // Both files have to be in place before the export, which puts the script into the page and
    // converts the samples. The script text contains "</script>" on purpose: inside an inline
    // script that would end the element early, so the page must carry it as "<\/script>", which
    // JavaScript reads as the same text within a string.
    put_game_file("docs/static/highlight.min.js", "window.highlighted = 1; // </script> stays inside\n");
    put_game_file("docs/static/samples.txt", "* Samples\n** Bouncing <b>\nA & B.\n");
    std::string out = printed_by("$r = Kernel.export_docs!");
    EXPECT_EQ(vm->eval("$r"), "nil");
    for (const char *name : {"FWX::ReadMe", "FWX::Runtime", "FWX::Args", "FWX::Outputs", "FWX::Inputs",
                             "FWX::Geometry", "FWX::Layout", "Array", "Kernel"}) {
        EXPECT_TRUE(contains(out, std::string("* INFO: Retrieving docs for ") + name + ".\n")) << name << "\n" << out;
    }
    EXPECT_EQ(root_file("docs/version.txt"), "6.43");
    std::string text = root_file("docs/static/docs.txt");
    EXPECT_TRUE(contains(text, "* Hello World\n")) << text.substr(0, 200);
    // Finding the heading at position 0, and not merely somewhere, shows that the read-me's text
    // opens the joined file.
    EXPECT_EQ(text.find("* Hello World"), 0u);
    std::string page = root_file("docs/static/docs.html");
    EXPECT_TRUE(contains(page, "<nav id=\"table-of-contents\">")) << page.substr(0, 400);
    EXPECT_TRUE(contains(page, "<a href=\"#hello-world\">Hello World</a>"));
    EXPECT_TRUE(contains(page, "<h1 id=\"hello-world\">Hello World</h1>"));
    // Code inside a source block is escaped too, so the "<<" of a Ruby example must arrive as
    // "&lt;&lt;".
    EXPECT_TRUE(contains(page, "args.outputs.labels &lt;&lt; { x: 640"));
    EXPECT_TRUE(contains(page, "<script>\nwindow.highlighted = 1; // <\\/script> stays inside\n\n</script>"));
    EXPECT_EQ(root_file("docs/static/samples.txt"), "* Samples\n** Bouncing <b>\nA & B.\n");
    std::string samples = root_file("docs/static/samples.html");
    // The id is made from the heading's unescaped text: lower case, with each run of other
    // characters turned into one hyphen and none left at the end. "Bouncing <b>" thus gives
    // "bouncing-b", while the visible heading keeps its angle brackets as entities.
    EXPECT_TRUE(contains(samples, "<h2 id=\"bouncing-b\">Bouncing &lt;b&gt;</h2>\n<p>A &amp; B.</p>")) << samples;
    EXPECT_TRUE(contains(out, "docs/static/docs.html")) << out;
}

TEST_F(DocsVm, MissingSamplesGiveAnEmptySamplesPageAndNoScriptLeavesCodePlain)
{
    // Neither the samples nor the highlighting script is put into the game first, and the export
    // must succeed all the same.
    vm->eval("Kernel.export_docs!");
    EXPECT_EQ(root_file("docs/static/samples.txt"), "");
    std::string samples = root_file("docs/static/samples.html");
    EXPECT_TRUE(contains(samples, "<main id=\"content\">\n</main>")) << samples;
    // The table of contents is built from headings, and an empty text has none, so the whole
    // element is left out rather than written empty.
    EXPECT_FALSE(contains(samples, "table-of-contents"));
    EXPECT_FALSE(contains(root_file("docs/static/docs.html"), "<script>"));
}

TEST_F(DocsVm, AnUnclosedSourceBlockFailsTheConversionWithItsLog)
{
    vm->eval("class Broken; extend Docs; def self.docs_bad; \"* Bad\\nText\\n#+begin_src ruby\\n  x = 1\\n\"; end; end");
    // The export of everything, and the export of the broken class alone.
    for (const char *exporting : {"Kernel.export_docs!", "Broken.export_docs!"}) {
        // The log of the previous round is removed so that each export has to write its own.
        // Otherwise the second round could pass on what the first one left behind.
        unlink((vm->base_dir() + "/docs/static/parse_log.txt").c_str());
        // The exception is rescued and stored as the value, so its text can be examined afterwards
        // through $r while printed_by still returns what was logged. Rescuing Exception, and not
        // just StandardError, catches the error whatever class it has.
        std::string out = printed_by(std::string("$r = begin; ") + exporting + "; rescue Exception => e; e; end");
        std::string r = vm->eval("$r");
        EXPECT_TRUE(contains(r, "* ERROR: Converting the documentation to HTML failed (see =docs/static/parse_log.txt=)."))
            << exporting << "\n" << r;
        EXPECT_TRUE(contains(r, "never closed")) << r;
        std::string log = root_file("docs/static/parse_log.txt");
        EXPECT_TRUE(contains(log, "source block")) << exporting << "\n" << log;
        EXPECT_TRUE(contains(log, "* ERROR: DocsOrganizer::ParseError: The source block that begins on line")) << log;
        // The export said nothing of success.
        EXPECT_FALSE(contains(out, "has been exported")) << out;
    }
    // A failed conversion must leave no page at all, not even a partial one, so that an existing
    // docs.html means that a conversion succeeded.
    EXPECT_FALSE(root_exists("docs/static/docs.html"));
    // The class's own log counts its own lines.
    EXPECT_TRUE(contains(root_file("docs/static/parse_log.txt"), "line 1: heading\nline 3: source block\n"));
    // A class whose blocks all close exports as before.
    vm->eval(kDocumentedClass);
    // Broken is still registered at this point. Exporting a single class converts that class
    // alone, so another class's unclosed block does not get in its way.
    EXPECT_EQ(vm->eval("Ship.export_docs!"), "\"docs/static/Ship.txt\"");
}

TEST_F(DocsVm, AnUnclosedBlockIsNotClosedByTheNextClasssText)
{
    // Broken sorts just before BrokenNext, whose own block closes: joined, its
    // #+end_src would close Broken's block and swallow its heading.
    vm->eval("class Broken; extend Docs; def self.docs_bad; \"* Bad\\n#+begin_src ruby\\n  x = 1\\n\"; end; end\n"
             "class BrokenNext; extend Docs; def self.docs_next; \"* Next Heading\\n#+begin_src\\ny\\n#+end_src\\n\"; "
             "end; end");
    std::string r = vm->eval("begin; Kernel.export_docs!; rescue Exception => e; e.message; end");
    EXPECT_TRUE(contains(r, "Converting the documentation to HTML failed")) << r;
    EXPECT_TRUE(contains(r, "The source block that begins on line 2 of the docs of Broken is never closed (no #+end_src).")) << r;
    EXPECT_FALSE(root_exists("docs/static/docs.html"));
    std::string log = root_file("docs/static/parse_log.txt");
    EXPECT_TRUE(contains(log, "Broken:\nline 1: heading\nline 2: source block\n")) << log;
    // Texts that all close keep every class's heading, each class's lines counted on their own.
    vm->eval("Docs.__write_root__('docs/static/pair.html', DocsOrganizer.to_html([['A', "
             "\"* First\\n#+begin_src\\nx\\n#+end_src\"], ['B', \"* Second\\ntext\"]]))");
    // Neither text ends in a newline. If they were simply put one after the other, "#+end_src*
    // Second" would form one line, losing both the end of the block and the heading. The expected
    // page shows the block closed and the second heading in its place.
    std::string page = root_file("docs/static/pair.html");
    EXPECT_TRUE(contains(page, "<h1 id=\"first\">First</h1>\n<pre><code class=\"language-text\">x</code></pre>\n"
                               "<h1 id=\"second\">Second</h1>\n<p>text</p>"))
        << page;
}

TEST_F(DocsVm, TheConversionJoinsLinesEscapesTextAndMarksCode)
{
    struct Case {
        const char *org;
        const char *body;
    };
    // Each row isolates one rule. "=app/main.rb=" is marked as a file, but the equals signs in "x
    // == y" and "a=b" stay text. A list item goes on only while its lines are indented deeper than
    // the bullet, so "  back" under "  2. second" starts a paragraph. Keywords work in either
    // case, a block without a language becomes "text", and indentation and blank lines inside code
    // survive. A heading that repeats gets a numbered id: "a-b", then "a-b-2".
    const Case cases[] = {
        {"A paragraph\nwrapped over\nthree lines.\n\nAnother.", "<p>A paragraph wrapped over three lines.</p>\n<p>Another.</p>\n"},
        {"a < b && c > d", "<p>a &lt; b &amp;&amp; c &gt; d</p>\n"},
        {"Call ~a << b~ and open =app/main.rb=.", "<p>Call <code>a &lt;&lt; b</code> and open <code class=\"file\">app/main.rb</code>.</p>\n"},
        {"x == y and a=b stay", "<p>x == y and a=b stay</p>\n"},
        {"- one\n  continued\n- two\n\n1. first\n2. second", "<ul>\n<li>one continued</li>\n<li>two</li>\n</ul>\n<ol>\n<li>first</li>\n<li>second</li>\n</ol>\n"},
        // A line back at the bullet's margin ends the list and starts a paragraph.
        {"- one\n  continued\nAfter the list\nwrapped.", "<ul>\n<li>one continued</li>\n</ul>\n<p>After the list wrapped.</p>\n"},
        {"  1. first\n     more\n  2. second\n  back", "<ol>\n<li>first more</li>\n<li>second</li>\n</ol>\n<p>back</p>\n"},
        {"#+begin_src ruby\n  a << 1 if b && c\n\n  # <tag>\n#+end_src", "<pre><code class=\"language-ruby\">  a &lt;&lt; 1 if b &amp;&amp; c\n\n  # &lt;tag&gt;</code></pre>\n"},
        {"#+begin_src\nplain\n#+end_src", "<pre><code class=\"language-text\">plain</code></pre>\n"},
        {"#+BEGIN_SRC sh\nls -l\n#+END_SRC", "<pre><code class=\"language-sh\">ls -l</code></pre>\n"},
        {"* A <b>\ntext\n** A <b>\n*** Third & last", "<h1 id=\"a-b\">A &lt;b&gt;</h1>\n<p>text</p>\n<h2 id=\"a-b-2\">A &lt;b&gt;</h2>\n<h3 id=\"third-last\">Third &amp; last</h3>\n"},
        {"#+title: ignored\ntext", "<p>text</p>\n"},
        {"\"<script>alert(1)</script>\"", "<p>&quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot;</p>\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(body(c.org), c.body) << c.org;
    }
    // Headings also feed the table of contents. Each entry carries its level in the class, links
    // to the id of the heading and shows the heading's text escaped, as the "<i>" in the second
    // one proves.
    std::string page = html("* One\n** Two <i>");
    EXPECT_TRUE(contains(page, "<li class=\"toc-level-1\"><a href=\"#one\">One</a></li>\n"
                               "<li class=\"toc-level-2\"><a href=\"#two-i\">Two &lt;i&gt;</a></li>")) << page;
    EXPECT_TRUE(contains(page, "<title>Fenwhistle Docs</title>"));
    EXPECT_TRUE(contains(page, "<link rel=\"stylesheet\" href=\"docs.css\">"));
}

TEST_F(DocsVm, HelpTextsAreTheOnesErrorMessagesInclude)
{
    // Kinds without a contract of their own fall back to the one for solids and borders, including
    // an unknown symbol and nil. The comparisons of index positions check that required properties
    // are listed before the optional ones. The pairs run in order in one VM: Crate is defined by
    // one pair and used by the next.
    expect_ruby(*vm, {
        {"FWX::Help.primitive_contract(:sprite) == FWX::Help.sprite_contract", "true"},
        {"FWX::Help.primitive_contract(:label) == FWX::Help.label_contract", "true"},
        {"[:solid, :border, :pending, nil].map { |k| FWX::Help.primitive_contract(k) == FWX::Help.solid_border_contract }.uniq",
         "[true]"},
        {"FWX::Help.sprite_contract.include?('- path')", "true"},
        {"FWX::Help.label_contract.include?('- text')", "true"},
        {"FWX::Help.primitive_contract(:line).include?('x2, y2')", "true"},
        // What an object of each kind must answer comes before what it may leave out.
        {"c = FWX::Help.solid_border_contract; c.index('r, g, b, a, blendmode_enum') < c.index('may also respond')",
         "true"},
        {"c = FWX::Help.sprite_contract; [c.include?('angle, a, r, g, b'), c.include?('may also respond')]",
         "[true, false]"},
        {"c = FWX::Help.label_contract; c.index('size_enum') < c.index('may also respond') && "
         "c.index('- z') > c.index('may also respond')",
         "true"},
        {"FWX::Primitive::Messages.primitive_contract(:sprite) == FWX::Help.sprite_contract", "true"},
        {"FWX::Help.serialization_too_large.start_with?('* IMPORTANT: The serialized state is longer than 20000')", "true"},
        {"class Crate; end; FWX::Help.serialization_implementation_help(Crate).include?('class Crate')", "true"},
        {"FWX::Help.code_for_class_attributes_as_hash(Crate, [:w, :h]).include?('{ w: w, h: h }')", "true"},
        {"[:primitive_contract, :label_contract, :solid_border_contract, :sprite_contract, "
         ":code_for_class_attributes_as_hash, :serialization_implementation_help, :serialization_too_large]"
         ".all? { |m| FWX::Help.respond_to?(m) }",
         "true"},
    });
    // The rendering failure quotes the contract of the primitive's kind.
    std::string r = vm->eval("$fwx.raise_conversion_for_rendering_failed('a crate', RuntimeError.new('inner'), :sprite)");
    // The error is not rescued in Ruby this time. vm->eval then gives back a text with the
    // exception's class and message, which is why "RuntimeError: " stands in front of the engine's
    // own "* ERROR:" line.
    EXPECT_TRUE(contains(r, "RuntimeError: * ERROR:\nFailed to convert a crate for rendering (sprite).")) << r;
    EXPECT_TRUE(contains(r, "** A sprite must respond to:\n- x, y, w, h")) << r;
}

// Every Ruby source block of every documentation text, run in the VM: game
// code (a block that defines methods or classes) at the top level as
// app/main.rb would be, then one call of the tick it defines with the
// runtime's args; any other block as a Console command.
const char *const kRunEveryExample = R"RUBY(
$doc_failures = []
$doc_blocks = 0
$docs_classes.each do |k|
  DocsOrganizer.find_docs_methods(k).each do |m|
    DocsOrganizer.source_blocks(k.send(m)).each_with_index do |(lang, code), i|
      next unless lang == 'ruby'
      $doc_blocks += 1
      begin
        eval("def tick(_args); end")
        if code.split("\n").any? { |l| s = l.lstrip; s.start_with?('def ', 'class ', 'module ') }
          eval(code)
        else
          FWX::ConsoleEvaluator.evaluate(code)
        end
        tick($args)
      rescue Exception => e
        $doc_failures << "#{k}.#{m} block #{i + 1}: #{e.class}: #{e.message.split("\n").first(3).join(' | ')}"
      end
    end
  end
end
$doc_failures
)RUBY";

TEST_F(DocsVm, EveryExampleInTheDocumentationRuns)
{
    // Before each block the script defines an empty tick, so a block that has no tick of its own
    // does not run the one left by the block before it. Failures are gathered and returned as a
    // list, which lets one run report all of them; an empty list means that each Ruby block ran.
    EXPECT_EQ(vm->eval(kRunEveryExample), "[]");
    // The collector itself sees the blocks (and would see a failing one).
    EXPECT_EQ(vm->eval("$doc_blocks > 90"), "true") << vm->eval("$doc_blocks");
    // This text is made to fail. The second run must report exactly this one block, which proves
    // that errors are noticed and that running everything twice in one VM brings no new ones. The
    // block number is the index plus one, so the first block is "block 1"; blocks in other
    // languages are counted in it although they are skipped.
    vm->eval("class BrokenExample; extend Docs; def self.docs_boom; \"* Boom\\n#+begin_src ruby\\n  raise 'boom'\\n"
             "#+end_src\\n\"; end; end");
    EXPECT_EQ(vm->eval(kRunEveryExample), "[\"BrokenExample.docs_boom block 1: RuntimeError: boom\"]");
}

// The first rows are about state. A property that was never set answers nil to five calls, and the
// sixth raises; the row keeps the first 40 characters of the second line of that message. Reading
// `player.x` already makes `player` an entity, so the `||=` after it assigns nothing and x stays
// nil.
TEST_F(DocsVm, TheNewExamplesAnswerWhatTheirTextsSay)
{
    // In the rectangle rows the first one ends at x 10. A second at 9.81 overlaps by 0.19 and does
    // not count, at 9.79 by 0.21 and does, so the default tolerance lies between; with tolerance 0
    // even touching counts. In the quad tree row, the probe covers 70 to 90 and the walls are 60
    // wide every 64, so it meets just the wall at 64. Scaling 10 by 2 about the middle adds 10,
    // half of it on each side, hence -5.
    expect_ruby(*vm, {
        {"[7 / 2, 4 / 2, 7.idiv(2)]", "[3.5, 2.0, 3]"},
        {"{ x: 1 }.x", "1"},
        // Nil punning as the text of args.state tells it.
        {"(1..6).map { begin; ($args.state.score + 1).inspect; rescue Exception => e; e.message.split(\"\\n\")[1][0, 40]; end }",
         "[\"nil\", \"nil\", \"nil\", \"nil\", \"nil\", \"The method ~+~ was invoked on ~score~ wi\"]"},
        {"$args.state.player.x; $args.state.player ||= { x: 100 }; [$args.state.player.x, $args.state.player.class]",
         "[nil, FWX::OpenEntity]"},
        {"{ a: 1 }.to_json", "nil"},
        {"Geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 })", "false"},
        {"Geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 10, y: 0, w: 10, h: 10 }, 0)", "true"},
        {"[9.81, 9.79].map { |x| Geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: x, y: 0, w: 10, h: 10 }) }",
         "[false, true]"},
        {"Geometry.find_intersect_rect({ name: :hero, box: { x: 5, y: 5, w: 4, h: 4 } }, "
         "[{ name: :front, box: { x: 0, y: 0, w: 10, h: 10 } }], using: :box)[:name]",
         ":front"},
        {"hits = []; Geometry.each_intersect_rect([{ x: 10, y: 10, w: 4, h: 4, id: :b1 }], "
         "[{ x: 12, y: 12, w: 20, h: 20, id: :e1 }, { x: 500, y: 10, w: 20, h: 20, id: :e2 }]) { |b, e| hits << [b.id, e.id] }; hits",
         "[[:b1, :e1]]"},
        {"walls = (0...100).map { |i| { x: (i % 10) * 64, y: (i / 10).floor * 64, w: 60, h: 60 } }; "
         "Geometry.find_all_intersect_rect_quad_tree({ x: 70, y: 70, w: 20, h: 20 }, Geometry.create_quad_tree(walls))",
         "[{:x=>64, :y=>64, :w=>60, :h=>60}]"},
        {"Geometry.line_intersect({ x: 0, y: 0, x2: 10, y2: 10 }, { x: 0, y: 10, x2: 10, y2: 0 })", "{:x=>5.0, :y=>5.0}"},
        {"Geometry.ray_test({ x: 5, y: 10 }, { x: 0, y: 0, x2: 10, y2: 0 })", ":left"},
        {"Geometry.scale_rect({ x: 0, y: 0, w: 10, h: 10 }, 2, 0.5, 0.5)", "{:x=>-5.0, :y=>-5.0, :w=>20, :h=>20}"},
        {"Geometry.vec2_normalize({ x: 3, y: 4 })", "{:x=>0.6, :y=>0.8}"},
        {"$fwx.parse_json('{\"hp\": [10, 12.5], \"drop\": null}')", "{\"hp\"=>[10, 12.5], \"drop\"=>nil}"},
        {"$fwx.parse_json('{\"broken\": ')", "nil"},
        {"m = $fwx.parse_xml('<map w=\"4\"><tile>grass</tile></map>')[:children][0]; "
         "[m[:name], m[:attributes]['w'], m[:children][0][:children][0][:data]]",
         "[\"map\", \"4\", \"grass\"]"},
        {"$fwx.parse_xml('<map>')", "nil"},
        {"$fwx.serialize_state('saves/slot_1.txt', { level: 3, lives: 2 }); $fwx.deserialize_state('saves/slot_1.txt').level", "3"},
        {"$fwx.deserialize_state('saves/none.txt')", "nil"},
        {"$args.audio.volume = 2; $args.audio.volume", "1.0"},
        {"$fwx.remote_hotload_enabled", "false"},
        {"$recording.is_recording?", "false"},
        {"FWX::ConsoleEvaluator.evaluate('docs_classes') == Kernel.docs_classes", "true"},
    });
}

// The surprises pages, checked in a game that has ticked (the engine's
// String#split is in place from the first tick on): each block runs at the
// top level, and every line showing a result ("expr   # => value") must give
// a value equal to the one shown.
const char *const kCheckShownResults = R"RUBY(
$shown_failures = []
$shown_lines = 0
DocsOrganizer.find_docs_methods(FWX::ReadMe).select { |m| m.to_s.start_with?('docs_surprises') }.each do |m|
  DocsOrganizer.source_blocks(FWX::ReadMe.send(m)).each do |(lang, code)|
    next unless lang == 'ruby'
    eval(code)
    code.split("\n").each do |line|
      at = line.index('# =>')
      next unless at
      $shown_lines += 1
      expr = line[0, at]
      shown = line[(at + 4)..-1]
      got = begin
              eval(expr)
            rescue Exception => e
              e
            end
      $shown_failures << "#{m}: #{expr.strip} gives #{got.inspect}, the page shows #{shown.strip}" unless got == eval(shown)
    end
  end
end
$shown_failures
)RUBY";

// What the surprises pages say in their texts, as a game meets it.
const char *const kSurprisePrelude = R"RUBY(
def __raised__
  yield
  :none
rescue Exception => e
  e.class
end
def __fails__(&block)
  k = __raised__(&block)
  k.is_a?(Class) && k <= StandardError
end
nil
)RUBY";

// Adds a game that has loaded and ticked, which the surprises pages depend on: the engine replaces
// String#split with its own version from the first tick, so results that involve split differ in a
// VM that has merely booted.
class DocsGame : public DocsVm {
protected:
    // The base fixture has to be set up first, as it provides the VM and the game directory that
    // the rest uses. The assertions are fatal, so a game that did not load stops the test here
    // instead of causing many confusing mismatches later. The prelude adds two helpers: __raised__
    // gives the class of the exception a block raises, or :none, and __fails__ tells whether that
    // class is a StandardError.
    void SetUp() override
    {
        DocsVm::SetUp();
        put_main("def tick args\nend\n");
        ticks(*vm, 4, 1000);
        ASSERT_EQ(vm->eval("$fwx.load_status"), ":ready");
        ASSERT_EQ(vm->eval("String.__split_defined_as__?(FWX::Runtime::STRING_SPLIT)"), "true");
        ASSERT_EQ(vm->eval(kSurprisePrelude), "nil");
    }
};

TEST_F(DocsGame, TheSurprisesPagesShowWhatAGameGets)
{
    // The script runs each block once, then takes every line with a "# =>" mark apart: the part
    // before the mark is evaluated again and must equal the evaluated part after it. An exception
    // becomes the value that is compared, so an example that raises is reported as a mismatch and
    // does not stop the run.
    EXPECT_EQ(vm->eval(kCheckShownResults), "[]");
    // Guards against a check that passes because it found no marked lines, for example after a
    // change to how results are written in the pages.
    EXPECT_EQ(vm->eval("$shown_lines > 30"), "true") << vm->eval("$shown_lines");
    // The check sees a wrong result.
    vm->eval("class FWX::ReadMe; def self.docs_surprises_zz; \"* Wrong\\n#+begin_src ruby\\n  \\\"caf\\\".length   # => 4\\n"
             "#+end_src\\n\"; end; end");
    // The added method is picked up because its name starts with "docs_surprises", the prefix that
    // the script selects by. "caf" has 3 characters and its page claims 4, so this must be the
    // single mismatch reported.
    EXPECT_EQ(vm->eval(kCheckShownResults),
              "[\"docs_surprises_zz: \\\"caf\\\".length gives 3, the page shows 4\"]");
}

// Where the exact error class matters, the rows use __raised__ and compare it; where any ordinary
// failure will do, they use __fails__. Classes and methods defined by a row stay in the VM for the
// rows after it, so each row uses names of its own.
TEST_F(DocsGame, TheSurprisesAreWhatTheEngineDoes)
{
    // "é" takes two bytes, 195 and 169, so "café" has length 5, its reverse begins with 169, 195,
    // and cutting off the last byte leaves half a letter. An Integer acts as a range from 0:
    // flat_map over [1, 2] expands 1 to [0] and 2 to [0, 1], which gives [0, 0, 1]. A Hash answers
    // nil to an unknown name without arguments, and respond_to? is true for the name that was sent
    // but false for one that was not.
    expect_ruby(*vm, {
        // Strings are bytes.
        {"[\"café\".length, \"é\".upcase == \"é\", \"café\".reverse.bytes.first(2), \"café\"[0..-2] == \"caf\\xC3\"]",
         "[5, true, [169, 195], true]"},
        {"\"é\".inspect == '\"\\\\xc3\\\\xa9\"'", "true"},
        {"__raised__ { \"caf\\xC3\".unpack(\"U*\") }", "ArgumentError"},
        // split cuts at single blanks only.
        {"[\"a\\tb\\nc\".split, \" a b\".split, \"a b  c\".split(\" \")]", "[[\"a\\tb\\nc\"], [\"\", \"a\", \"b\"], [\"a\", \"b\", \"\", \"c\"]]"},
        // What is missing.
        {"[:Regexp, :Rational, :Complex].map { |c| Object.const_defined?(c) }", "[false, false, false]"},
        {"__raised__ { \"a, b\".split(/,\\s*/) }", "NameError"},
        {"[__fails__ { catch(:done) { throw :done } }, __fails__ { Rational(1, 3) }, __fails__ { Complex(1, 2) }]",
         "[true, true, true]"},
        {"[__raised__ { 2**64 }, __raised__ { (1..25).inject(:*) }, __raised__ { 9223372036854775807 + 1 }]",
         "[RangeError, RangeError, RangeError]"},
        {"[__raised__ { rand(1..6) }, (1..500).map { rand(2.5) }.uniq.sort, Time.now.respond_to?(:strftime)]",
         "[TypeError, [0, 1], false]"},
        {"[__fails__ { Struct.new(:x, :y, keyword_init: true) }, __fails__ { defined?(String) }]", "[true, true]"},
        // Hashes answer unknown methods.
        {"h = { length: 3 }; [{}.sum, h.lenght, {}.respond_to?(:lenght), {}.respond_to?(:zz_never_sent)]",
         "[nil, nil, true, false]"},
        {"__fails__ { {}.zz_sent_with_an_argument(1) }", "true"},
        // Integers as ranges; Array methods.
        {"[5.map { |i| i }, [1, 2].flat_map { |e| e }, [1, 2].zip(5), [1, 2].product]",
         "[[0, 1, 2, 3, 4], [0, 0, 1], [[1, 0], [2, 1]], [[1, 1], [1, 2], [2, 1], [2, 2]]]"},
        {"[__raised__ { [1, 2].sum(10) }, [1] + (2..3), [1] + { a: 1 }]", "[ArgumentError, [1, 2, 3], [1, [:a, 1]]]"},
        {"class SurpriseAttr; attr :x; end; [SurpriseAttr.new.respond_to?(:x=), pp(1)]", "[true, \"\"]"},
        // Methods every object has come before method_missing.
        {"[:id, :let, :into, :ivar, :help, :docs, :serialize].all? { |m| Object.new.respond_to?(m) }", "true"},
        {"class SurpriseMissing; def method_missing(n, *a); n; end; end; [SurpriseMissing.new.id, SurpriseMissing.new.hp]",
         "[nil, :hp]"},
        // The language.
        {"class SurpriseProt; def a; 1; end; protected :a; end; class SurpriseProt2; protected; def a; 2; end; end; "
         "[SurpriseProt.new.a, SurpriseProt2.new.a]",
         "[1, 2]"},
        {"class SurprisePriv; private; def a; 1; end; end; SurprisePriv.new.a", "1"},
        {"module SurpriseMf; module_function; def a; 1; end; end; SurpriseMf.respond_to?(:a)", "false"},
        {"class SurpriseK1; def f(a: 1); a; end; end; class SurpriseK2 < SurpriseK1; def f(a: 2); super; end; end; "
         "SurpriseK2.new.f(a: 5)",
         "1"},
        {"n = 0; begin; n += 1; end while false; n", "0"},
        {"begin; begin; raise ArgumentError, 'a'; rescue; raise; end; rescue Exception => e; [e.class, e.message]; end",
         "[RuntimeError, \"\"]"},
        // The Console's names are missing in a game file; the Kernel ones are there.
        {"[__fails__ { docs_classes }, __fails__ { docs_search 'tick' }, __fails__ { export_docs! }]", "[true, true, true]"},
        {"Kernel.docs_classes.start_with?('* DOCS: Documented classes')", "true"},
        // split keeps Ruby's fields under a limit; " " stays a plain separator.
        {"[\"a b  c \".split(\" \", -1), \"1,2,,,\".split(\",\", -1), \"a;b;\".split(\";\", 2)]",
         "[[\"a\", \"b\", \"\", \"c\", \"\"], [\"1\", \"2\", \"\", \"\", \"\"], [\"a\", \"b;\"]]"},
        // mruby's own answers.
        {"[[1, [2, [3]]].flatten(-1), '1.9'.succ, '0b11'.oct, '0x1f'.oct, 'aabbcc'.tr_s('ab', 'xy'), "
         "'a-b'.tr(\"a\\\\-b\", 'xyz')]",
         "[[1, [2, [3]]], \"1.10\", 0, 0, \"xbcc\", \"xzz\"]"},
        {"[Struct.new(:a, :b).new(1, 2).to_h { |k, v| [v, k] }, Math.cbrt(27) == 3.0, -7.remainder(0.0).nan?, "
         "(-0.0 % 5).to_s, (-0.0).modulo(5).to_s, (-0.0).divmod(5)[1].to_s, Time.utc(2000, 1, 1, 0, 0, 1.5).usec]",
         "[{:a=>1, :b=>2}, false, true, \"0.0\", \"0.0\", \"0.0\", 0]"},
        {"a = [1, 2, 3, 4]; r = []; k = [5, 6]; [a.map { |v| a.pop; v }, k.reject { |v| k << 9 if k.size < 4; false }, "
         "[1, 2].product([3, 4]) { |x| x }]",
         "[[1, 2, nil, nil], [5, 6], [1, 1, 2, 2]]"},
    });
    // The export is repeated here because this VM has ticked. It must still work with the engine's
    // split in place, and the surprises pages must reach the exported HTML.
    EXPECT_EQ(vm->eval("$fwx.export_docs!"), "nil");
    EXPECT_TRUE(contains(root_file("docs/static/docs.html"), "Surprise: Strings are bytes"));
}

// What the methods page says mruby 3.1 lacks, each as a game meets it.
TEST_F(DocsGame, TheMethodsPageSaysWhatIsMissing)
{
    // A method that is absent is checked with respond_to?, and uniq folds a whole list of names
    // into one false. A method that exists but refuses an argument form is checked by the error it
    // raises, such as ArgumentError for max(2). Code in a syntax mruby cannot parse is wrapped in
    // eval: the error then arises when that string is evaluated and can be rescued, whereas
    // written directly it would keep the entire row from parsing.
    expect_ruby(*vm, {
        // Errors.
        {"[__raised__ { warn 'x' }, __raised__ { RuntimeError.new('x').full_message }, "
         "__raised__ { RuntimeError.new('x').cause }, __raised__ { RuntimeError.new('x').backtrace_locations }]",
         "[NoMethodError, NoMethodError, NoMethodError, NoMethodError]"},
        {"[__raised__ { begin; {}.fetch(:a); rescue KeyError => e; e.key; end }, "
         "__raised__ { begin; 'a'.freeze << 'b'; rescue FrozenError => e; e.receiver; end }]",
         "[NoMethodError, NoMethodError]"},
        // Classes and methods.
        {"%i[private_constant private_class_method private_method_defined? "
         "public_method_defined? protected_method_defined?].map { |m| Class.new.respond_to?(m, true) }.uniq",
         "[false]"},
        {"class SurpriseMake; def self.make; 1; end; class << self; private :make; end; def self.build; make; end; end; "
         "[__raised__ { SurpriseMake.make }, SurpriseMake.build]",
         "[NoMethodError, 1]"},
        // Ranges, Arrays and Enumerables.
        {"[__raised__ { (1..10).step(3) }, __raised__ { (1..10).sum }, __raised__ { [1].each.sum }, "
         "__raised__ { [3, 1].max(2) }, __raised__ { [3, 1].min(2) }, __raised__ { [3, 1].max_by(2) { |x| x } }, "
         "__raised__ { [1, 2] * ',' }]",
         "[NoMethodError, NoMethodError, NoMethodError, ArgumentError, ArgumentError, ArgumentError, TypeError]"},
        {"[[].respond_to?(:chunk_while), [].respond_to?(:slice_when), [].respond_to?(:grep_v), "
         "[1].each.respond_to?(:size)]",
         "[false, false, false, false]"},
        {"[__raised__ { Struct.new(:x).new(1).each }, __raised__ { [1, 2].shuffle(random: Random.new(1)) }, "
         "__raised__ { 5.clamp(1..3) }]",
         "[NoMethodError, TypeError, ArgumentError]"},
        {"a = [1]; a << a; [__raised__ { a.hash }, __raised__ { a.flatten }]", "[SystemStackError, SystemStackError]"},
        // Numbers and Strings.
        {"%i[gcd lcm digits pow bit_length [] pred].map { |m| 5.respond_to?(m) }.uniq + [Integer.respond_to?(:sqrt)]",
         "[false, false]"},
        {"[__raised__ { 2.5.round(half: :even) }, 2.5.round, -2.5.round]", "[TypeError, 3, -3]"},
        {"%i[scan +@ encoding force_encoding b].map { |m| ''.respond_to?(m) }.uniq", "[false]"},
        // The language.
        {"[Object.const_defined?(:Marshal), __raised__ { __dir__ }]", "[false, NoMethodError]"},
        {"[__raised__ { eval('h = { a: 1 }; h => { a: }') }, __raised__ { eval('1 in Integer') }]",
         "[SyntaxError, SyntaxError]"},
        {"__fails__ { eval('def surprise_area(w:, h: w); h; end; surprise_area(w: 2)') }", "true"},
        {"def surprise_area2(w:, h: nil); h ||= w; w * h; end; surprise_area2(w: 3)", "9"},
        // What the third list adds, each as the page says.
        {"[[].respond_to?(:chunk), (1..3).respond_to?(:bsearch), {}.respond_to?(:assoc, true), "
         "Class.new.respond_to?(:public_instance_methods), 5.respond_to?(:integer?), 5.respond_to?(:abs2), "
         "1.0.respond_to?(:next_float), ''.respond_to?(:sum)]",
         "[false, false, false, false, false, false, false, false]"},
        {"[(1..3).lazy.with_index.map { |x, i| i }.to_a, __raised__ { (1..3).lazy.zip(4..6).to_a }, "
         "__raised__ { [1].lazy.compact }, __raised__ { [1].lazy.eager }, __raised__ { 1.step(by: 2, to: 7).to_a }]",
         "[[nil, nil, nil], NoMethodError, NoMethodError, NoMethodError, ArgumentError]"},
        {"class SurpriseCoerce; def coerce(n); [n, 1]; end; end; __raised__ { 1 + SurpriseCoerce.new }", "TypeError"},
        {"[__raised__ { 'hello'.delete('l', 'o') }, __raised__ { 'hello'.count('l', 'o') }, "
         "__raised__ { 'a'.concat('b', 'c') }, __raised__ { [1].concat([2], [3]) }]",
         "[ArgumentError, ArgumentError, ArgumentError, ArgumentError]"},
        {"[__raised__ { 'cat'.gsub('a', 'a' => 'o') }, __raised__ { 'cat'.sub('a', 'a' => 'o') }]",
         "[TypeError, TypeError]"},
        {"['A'.unpack('B*'), 'A'.unpack('b*'), \"#86)C\\n\".unpack('u'), ['A'].pack('B*')]", "[[], [], [], \"\"]"},
        {"begin; raise ArgumentError, 'm', ['here:1']; rescue => e; e.backtrace == ['here:1']; end", "false"},
        {"[StandardError.new(5).message, RuntimeError.new('x') == RuntimeError.new('x')]", "[\"StandardError\", false]"},
        {"h = {}; [h.compare_by_identity, (k = 'a'; h[k] = 1; h['a'])]", "[nil, 1]"},
    });
}

// The nil page names every method the engine gives every object.
TEST_F(DocsGame, TheNilPageListsTheMethodsEveryObjectHas)
{
    // Takes the names out of the page's sentence. Line breaks become blanks first, so that the two
    // phrases marking the start and the end are found even if they are wrapped. Splitting at "~"
    // then leaves the quoted names at the odd positions: "a ~x~ b ~y~" gives "a ", "x", " b ", "y"
    // and an empty rest, so 1 and 3 are names.
    std::string listed = vm->eval(R"RUBY(
page = FWX::ReadMe.docs_surprises_nil.gsub("\n", ' ')
from = page.index('adds these names:')
to = page.index('and names that begin with')
page[from...to].split('~').each_with_index.select { |_, i| i.odd? }.map { |(name, _)| name.to_sym }.sort
)RUBY");
    // The engine's library adds these; the interpreter and its gems add
    // the names of the second list, which Ruby's objects do not answer.
    std::string engine = vm->eval(R"RUBY(
o = Object.new
own = o.methods.select do |m|
  at = o.method(m).source_location
  at && at[0].start_with?('whistle/') && !m.to_s.start_with?('__')
end
(own + %i[_inspect ` initialize initialize_copy method_added singleton_method_added usleep].select { |m| o.methods.include?(m) }).sort
)RUBY");
    // Both lists are sorted, so just their contents count. Equality works in both directions: a
    // method newly given to every object must be added to the page, and a name on the page must
    // still exist. Names starting with two underscores are left out of the engine's list because
    // the page covers them by their prefix.
    EXPECT_EQ(listed, engine);
    EXPECT_EQ(vm->eval("FWX::ReadMe.docs_surprises_nil.include?('~attr_sprite~')"), "true");
}

TEST_F(DocsGame, NilPunningForgivesAnyNilInTheTickOfTheRead)
{
    // Reading the unset property allows calls on nil for the rest of that tick, and the allowance
    // is not tied to the nil that was read: x is an unrelated nil, and its length is nil instead
    // of an error. The same call turns the property into an entity, which the second pair sees.
    expect_ruby(*vm, {
        {"$args.state.surprise_never_set; x = nil; x.length", "nil"},
        // That other nil's call gave the property read an entity.
        {"$args.state.surprise_never_set.class", "FWX::OpenEntity"},
    });
    // Running one more tick is what ends the allowance. Without it the check below would still
    // find nil forgiven.
    ticks(*vm, 1, 2000);
    // A later tick: that read no longer forgives.
    EXPECT_EQ(vm->eval("__fails__ { z = nil; z.length }"), "true");
}

// The typed-text example, run as the game: what is typed is added and each
// Backspace takes one whole UTF-8 character off, a broken one included.
TEST_F(DocsGame, TheTypedTextExampleDeletesOneWholeCharacterOnBackspace)
{
    // Takes the first Ruby block of the text-input page and evaluates it, so that the published
    // example itself is what gets tested and not a copy of it. $sdl holds the time handed to the
    // ticks and has to exist before `step` is called.
    ASSERT_EQ(vm->eval("eval(DocsOrganizer.source_blocks(FWX::Inputs.docs_text_input).find { |(l, _)| l == 'ruby' }[1]); "
                       "$sdl = 3000; nil"),
              "nil");
    // These helpers play the part of the keyboard. Each `step` runs one tick and moves the time on
    // by 16, so input sent before it is seen in that tick. `backspace` releases the key and ticks
    // again, so that the next call is a new press and not a key still held.
    ASSERT_EQ(vm->eval(R"RUBY(
def step
  $fwx.__sdl_tick__($sdl)
  $sdl += 16
end
def type(text)
  $fwx.textinput(text)
  step
  $args.state.name
end
def backspace
  $fwx.key_down_raw(8, 0)
  step
  $fwx.key_up_raw(8, 0)
  step
  $args.state.name
end
nil
)RUBY"),
              "nil");
    // The lengths are in bytes: "café" has 5, and "caf" with an emoji of four bytes has 7, yet one
    // Backspace removes the whole character. The rows build on each other, each starting from the
    // name the previous one left. The last deletion row presses four times on "caf", so the fourth
    // press meets an empty name and must leave it empty.
    expect_ruby(*vm, {
        {"['c', 'a', 'f', 'é'].each { |c| type(c) }; [$args.state.name == 'café', $args.state.name.length]", "[true, 5]"},
        {"backspace == 'caf'", "true"},
        {"type('日本'); [backspace == 'caf日', backspace == 'caf']", "[true, true]"},
        {"type('😀'); [$args.state.name.length, backspace == 'caf']", "[7, true]"},
        // A half character saved before goes at once.
        {"$args.state.name = \"caf\\xC3\"; backspace", "\"caf\""},
        {"4.times { backspace }; $args.state.name", "\"\""},
        {"$fwx.load_status", ":ready"},
    });
}

TEST_F(DocsVm, EachAreaIsFoundByTheWordsAUserWouldType)
{
    struct Case {
        const char *words;
        const char *found; // a result that must be there
    };
    // A row requires just that its text is among the results, not that it comes first or alone.
    // That is why a word may appear twice with different texts, as "nil punning" and
    // "docs_classes" do. Rewording a page can break a row by dropping the word that users would
    // search for.
    const Case cases[] = {
        {"sound", "~FWX::Args.docs_audio~"},
        {"music", "~FWX::Args.docs_audio~"},
        {"pitch", "~FWX::Args.docs_audio_playback~"},
        {"playtime", "~FWX::Args.docs_audio_playback~"},
        {"procedural", "~FWX::Args.docs_audio_procedural~"},
        {"44100", "~FWX::Args.docs_audio_files~"},
        {"save", "~FWX::Runtime.docs_save_state~"},
        {"load", "~FWX::Runtime.docs_save_state~"},
        {"json", "~FWX::Runtime.docs_json~"},
        {"xml", "~FWX::Runtime.docs_xml~"},
        {"collision", "~FWX::Geometry.docs_intersect_rect~"},
        {"quad tree", "~FWX::Geometry.docs_quad_tree~"},
        {"replay", "~FWX::Recording.docs_replay~"},
        {"record", "~FWX::Recording.docs_record~"},
        {"test", "~FWX::Tests.docs_class~"},
        {"assert", "~FWX::Tests.docs_assert~"},
        {"benchmark", "~FWX::Runtime.docs_benchmark~"},
        {"capture_timings", "~FWX::Runtime.docs_capture_timings~"},
        {"server", "~FWX::Runtime.docs_developer_server~"},
        {"remote hot load", "~FWX::RemoteHotloadClient.docs_class~"},
        {"console", "~FWX::Console.docs_class~"},
        {"console keys", "~FWX::Console.docs_keys~"},
        {"hot reload", "~FWX::Runtime.docs_hot_reload~"},
        {"screenshot", "~FWX::Outputs.docs_screenshots~"},
        {"missing sprite", "~FWX::Outputs.docs_missing_sprite~"},
        {"nil punning", "~FWX::Args.docs_state~"},
        {"float", "~FWX::ReadMe.docs_surprises~"},
        {"developer tools", "~FWX::ReadMe.docs_developer_tools~"},
        {"key_held", "~FWX::Inputs.docs_key_down_held_up~"},
        {"typed text", "~FWX::Inputs.docs_text_input~"},
        {"touch", "~FWX::Inputs.docs_touch~"},
        {"http", "~FWX::Runtime.docs_http~"},
        {"easing", "~FWX::Args.docs_easing~"},
        {"entity", "~FWX::Args.docs_entities~"},
        {"fullscreen", "~FWX::Runtime.docs_window~"},
        // What differs from Ruby.
        {"utf-8", "~FWX::ReadMe.docs_surprises_strings~"},
        {"café length", "~FWX::ReadMe.docs_surprises_strings~"},
        {"split whitespace", "~FWX::ReadMe.docs_surprises_strings~"},
        {"backspace", "~FWX::Inputs.docs_text_input~"},
        {"regexp", "~FWX::ReadMe.docs_surprises_missing~"},
        {"catch throw", "~FWX::ReadMe.docs_surprises_missing~"},
        {"rational", "~FWX::ReadMe.docs_surprises_missing~"},
        {"complex", "~FWX::ReadMe.docs_surprises_missing~"},
        {"rand", "~FWX::ReadMe.docs_surprises_missing~"},
        {"strftime", "~FWX::ReadMe.docs_surprises_missing~"},
        {"keyword_init", "~FWX::ReadMe.docs_surprises_missing~"},
        {"defined?", "~FWX::ReadMe.docs_surprises_missing~"},
        {"overflow", "~FWX::ReadMe.docs_surprises_core~"},
        {"rangeerror", "~FWX::ReadMe.docs_surprises_core~"},
        {"hash unknown method", "~FWX::ReadMe.docs_surprises_core~"},
        {"lenght", "~FWX::ReadMe.docs_surprises_core~"},
        {"flat_map", "~FWX::ReadMe.docs_surprises_core~"},
        {"zip", "~FWX::ReadMe.docs_surprises_core~"},
        {"product", "~FWX::ReadMe.docs_surprises_core~"},
        {"sum", "~FWX::ReadMe.docs_surprises_core~"},
        {"attr", "~FWX::ReadMe.docs_surprises_core~"},
        {"pp", "~FWX::ReadMe.docs_surprises_core~"},
        {"nil punning", "~FWX::ReadMe.docs_surprises_nil~"},
        {"method_missing", "~FWX::ReadMe.docs_surprises_nil~"},
        {"serialize", "~FWX::ReadMe.docs_surprises_nil~"},
        {"protected", "~FWX::ReadMe.docs_surprises_language~"},
        {"module_function", "~FWX::ReadMe.docs_surprises_language~"},
        {"super keyword", "~FWX::ReadMe.docs_surprises_language~"},
        {"begin while", "~FWX::ReadMe.docs_surprises_language~"},
        {"raise rescue", "~FWX::ReadMe.docs_surprises_language~"},
        {"full_message", "~FWX::ReadMe.docs_surprises_methods~"},
        {"gcd", "~FWX::ReadMe.docs_surprises_methods~"},
        {"max_by", "~FWX::ReadMe.docs_surprises_methods~"},
        {"marshal", "~FWX::ReadMe.docs_surprises_methods~"},
        {"pattern", "~FWX::ReadMe.docs_surprises_methods~"},
        {"round", "~FWX::ReadMe.docs_surprises_core~"},
        {"clamp", "~FWX::ReadMe.docs_surprises_core~"},
        {"idiv", "~FWX::ReadMe.docs_surprises_core~"},
        {"sample", "~FWX::ReadMe.docs_surprises_missing~"},
        {"log_info", "~FWX::ReadMe.docs_surprises_nil~"},
        {"docs_classes", "~FWX::ReadMe.docs_surprises~"},
        {"docs_classes", "~Kernel.docs_class~"},
        {"export_docs!", "~Kernel.docs_export_docs~"},
        {"source_x", "~FWX::Outputs.docs_sprites~"},
        {"tile_x", "~FWX::Outputs.docs_sprites~"},
        {"flip_horizontally", "~FWX::Outputs.docs_sprites~"},
        {"angle_anchor_x", "~FWX::Outputs.docs_sprites~"},
        {"blendmode_enum", "~FWX::Outputs.docs_sprites~"},
        {"label newline", "~FWX::Outputs.docs_labels~"},
        {"missing font", "~FWX::Outputs.docs_labels~"},
        {"missing sound log", "~FWX::Args.docs_audio~"},
    };
    for (const Case &c : cases) {
        std::string results = vm->eval("Kernel.__docs_search__(" + ruby_string(c.words) + ")");
        // The failure message shows just the start of the results, because a common word can match
        // many long texts.
        EXPECT_TRUE(contains(results, c.found)) << c.words << "\n" << results.substr(0, 300);
    }
}

TEST_F(DocsVm, EveryHelpMethodAnswersAString)
{
    // The methods are called without arguments here, so each must have defaults that work. One
    // class left after uniq means that all of them answered a String, and none of them nil.
    expect_ruby(*vm, {
        {"[:primitive_contract, :label_contract, :solid_border_contract, :sprite_contract, "
         ":code_for_class_attributes_as_hash, :serialization_implementation_help, :serialization_too_large]"
         ".map { |m| FWX::Help.send(m).class }.uniq",
         "[String]"},
        {"FWX::Help.primitive_contract == FWX::Help.solid_border_contract", "true"},
    });
}

// The executable exports the pages; the developer server serves them to
// headless Chromium.

TEST(DocsBrowser, TheExportedPageWorksInHeadlessChromium)
{
    Install install("docs_game");
    // The port is chosen when the test runs and handed to the game as a setting, so that a test
    // does not depend on some fixed port being free.
    uint16_t port = free_loopback_port();
    LiveGame game(install, {"docs_game", "--set", "webserver.enabled", "true", "--set", "webserver.port",
                            std::to_string(port)});
    // A single deadline covers both loops below: time spent waiting for the export is no longer
    // there for waiting on the server.
    double deadline = now_seconds() + 60;
    // The game runs in a process of its own, so the test polls for the marker file. The exported
    // files are read only after it says "yes"; looking earlier could find them missing or half
    // written.
    while (install.read("docs_exported.txt") != "yes" && now_seconds() < deadline) {
        usleep(50000);
    }
    ASSERT_EQ(install.read("docs_exported.txt"), "yes") << game.err();
    EXPECT_EQ(install.read("docs/version.txt"), "6.43");
    std::string puts_log = install.read("logs/puts.log");
    EXPECT_TRUE(contains(puts_log, "* INFO: Retrieving docs for FWX::Args.\n")) << puts_log;
    std::string page;
    // Asks repeatedly until the answer contains the closing tag, so that a server not yet
    // answering or an incomplete page leads to another try. The text includes the response's head,
    // which is why the status can be checked in it afterwards.
    while (now_seconds() < deadline) {
        page = get(port, "/docs.html");
        if (contains(page, "</html>")) {
            break;
        }
        usleep(100000);
    }
    ASSERT_TRUE(contains(page, "HTTP/1.0 200")) << page.substr(0, 300);
    // The pages' own files are where the developer server's routes look.
    EXPECT_TRUE(contains(get(port, "/docs.css"), "#table-of-contents"));
    EXPECT_TRUE(contains(get(port, "/favicon.ico"), "image/x-icon"));
    EXPECT_EQ(install.read("docs/static/samples.txt"), "");
    std::string script = std::string(FWH_TEST_GAMES_DIR) + "/../devtools/docs_page.py";
    TempDir out;
    int rc = run_program({"python3", script, std::to_string(port)}, out / "log", 240);
    EXPECT_EQ(rc, 0) << read_file(out / "log");
    // The whole log is compared, not just the count in it, so any extra line that the script or
    // the browser printed into it fails the test as well. The log is also the message for a bad
    // exit code.
    EXPECT_EQ(read_file(out / "log"), "0 failures\n");
    // The game answers and quits at its next tick.
    EXPECT_EQ(body_of(get(port, "/game/quit")), "bye");
    // A request to quit is answered before the game ends, so the reply alone does not prove an
    // orderly exit. Waiting for the process and checking its code does.
    EXPECT_EQ(game.wait_exit(30), 0) << game.err();
}

// The sprite keys and the label rules of the outputs texts, through the
// executable: the fixture draws a 2x2 image (red, green on top; blue,
// white below) as 100x100 squares with one key each, two turned bars and
// two labels in a font that does not exist, and takes a screenshot.
TEST(DocsScreen, SpriteKeysAndLabelsDrawAsTheTextsSay)
{
    Install install("docs_sprites");
    GameRun run = install.run({"docs_sprites"}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_FALSE(contains(run.out, "EXCEPTION")) << run.out;
    Png png;
    ASSERT_TRUE(decode_png(install.path("docs_sprites/shot.png"), &png)) << run.out;
    // The size is fixed by fatal assertions because the positions below are absolute, and the flip
    // of y counts on exactly 720 rows.
    ASSERT_EQ(png.w, 1280u);
    ASSERT_EQ(png.h, 720u);
    // y from the bottom, as the game places things.
    auto at = [&](int x, int y) { return png.at(x, 719 - y); };
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
        black{0, 0, 0, 255}, yellow{255, 255, 0, 255}, magenta{255, 0, 255, 255};
    // The squares are 100 wide and cover y 300 to 400, with `x` as the left edge. The image has
    // 2x2 pixels, so each of them fills a quarter of 50 by 50. For the additive row, the colours
    // are summed over red and capped at 255: red stays red, green gives yellow, blue gives magenta
    // and white stays white.
    const struct {
        const char *what;
        int x;
        Rgba top_left, top_right, bottom_left, bottom_right;
    } squares[] = {
        {"no keys", 50, red, green, blue, white},
        {"source_x/y/w/h count from the bottom left", 200, blue, blue, blue, blue},
        {"tile_x/y/w/h count from the top left", 350, red, red, red, red},
        {"flip_horizontally", 500, green, red, white, blue},
        {"flip_vertically", 650, blue, white, red, green},
        {"blendmode_enum 2 adds to the red below", 800, red, yellow, magenta, white},
    };
    for (const auto &q : squares) {
        SCOPED_TRACE(q.what);
        // The samples lie in the middle of each quarter, 25 from the nearest edges. Smoothing or
        // rounding at the borders between two colours therefore cannot change what is read.
        EXPECT_EQ(at(q.x + 25, 375), q.top_left);
        EXPECT_EQ(at(q.x + 75, 375), q.top_right);
        EXPECT_EQ(at(q.x + 25, 325), q.bottom_left);
        EXPECT_EQ(at(q.x + 75, 325), q.bottom_right);
    }
    // angle turns counter-clockwise: about the bottom left corner with
    // angle_anchor_x/y 0 (the bar then stands at x 150..200, y 500..600),
    // about the centre by default (x 625..675, y 475..575).
    EXPECT_EQ(at(175, 580), white);
    // Black here shows that the bar was really turned. Unturned, it would reach from its corner at
    // (200, 500) to (300, 550) and cover this point.
    EXPECT_EQ(at(250, 520), black);
    EXPECT_EQ(at(650, 570), white);
    EXPECT_EQ(at(650, 480), white);
    // The same test for the bar that turns about its centre: lying flat it would cover x 600 to
    // 700 and y 500 to 550, and with that this point.
    EXPECT_EQ(at(690, 520), black);
    // "a\nb" draws as "ab" does, on one line (both in the engine's font):
    // the band under y 100 is the band under y 150, pixel for pixel.
    int ink = 0;
    // Compares rows 60 to 100 with rows 110 to 150 over the left 300 columns, 41 rows in all. The
    // assertion is fatal, so the first pixel that differs ends the test with its position instead
    // of producing thousands of failures.
    for (int y = 60; y <= 100; y++) {
        for (int x = 0; x < 300; x++) {
            ASSERT_EQ(at(x, y), at(x, y + 50)) << x << ", " << y;
            ink += at(x, y) == black ? 0 : 1;
        }
    }
    // Two empty bands would be equal as well. Counting the pixels that are not black proves that
    // the labels were drawn at all.
    EXPECT_GT(ink, 50);
    EXPECT_EQ(at(20, 50), black);
}

TEST_F(DocsVm, TheConsolesDocsSearchCommandPrintsAndWritesTheResults)
{
    std::string out = printed_by("$fwx.console.current_input_str = 'docs_search \"directional_vector\"'; "
                                 "$fwx.console.eval_the_set_command; nil");
    // Fixes the order of the console's output: the echoed command, the results directly below it,
    // the line naming the file, and last the command's value. That value is nil, so the results
    // are not printed a second time as a return value.
    EXPECT_TRUE(contains(out, "-> docs_search \"directional_vector\"\n* DOCS: ~FWX::Inputs.docs_directional_vector~\n"))
        << out;
    EXPECT_TRUE(contains(out, "* INFO: Search results have been written to docs/search_results.txt.\n=> nil\n")) << out;
    EXPECT_TRUE(contains(root_file("docs/search_results.txt"), "args.inputs.directional_vector"));
}

TEST_F(DocsVm, TheExamplesAnswerWhatTheDocumentationSays)
{
    // The results the texts promise after "# =>", evaluated here.
    expect_ruby(*vm, {
        {"10.elapsed_time(70)", "60"},
        {"3.14159.to_sf", "\"3.14\""},
        {"3.14159.to_sf(decimal_places: 3)", "\"3.142\""},
        {"1234567.to_si", "\"1_234_567\""},
        {"Geometry.distance({ x: 0, y: 0 }, { x: 3, y: 4 })", "5.0"},
        {"Geometry.angle_to({ x: 0, y: 0 }, { x: 0, y: 10 })", "90.0"},
        {"Geometry.inside_rect?({ x: 10, y: 10, w: 5, h: 5 }, { x: 0, y: 0, w: 100, h: 100 })", "true"},
        {"Geometry.intersect_rect?({ x: 0, y: 0, w: 10, h: 10 }, { x: 5, y: 5, w: 10, h: 10 })", "true"},
        {"walls = [{ x: 0, y: 0, w: 10, h: 10 }, { x: 50, y: 0, w: 10, h: 10 }]; "
         "Geometry.find_all_intersect_rect({ x: 5, y: 5, w: 4, h: 4 }, walls)",
         "[{:x=>0, :y=>0, :w=>10, :h=>10}]"},
        {"[[1, 2], [3, 4]].map_2d { |row, col, v| v * 10 }", "[10, 20, 30, 40]"},
        {"[:up, :down].include_any?(:left, :down)", "true"},
        {"[1, nil, false, 2].reject_nil", "[1, false, 2]"},
        {"[1, nil, 2].reject_nil", "[1, 2]"},
        {"[{ x: 0, y: 0, w: 10, h: 10 }].any_intersect_rect?({ x: 5, y: 5, w: 2, h: 2 })", "true"},
        {"r = $layout.rect(row: 10, col: 10, w: 4, h: 1); [r.center.x == r.x + r.w / 2, r.w > 0]", "[true, true]"},
        {"Numeric.docs_to_si.include?('1234567.to_si')", "true"},
        {"DocsOrganizer.find_docs_methods(Numeric).first(3)", "[:docs_class, :docs_frame_index, :docs_elapsed_time]"},
    });
}

TEST_F(DocsVm, TheGridAndNumericTextsComeInTheirOrder)
{
    // Compares the complete lists, so a method added to either class without a place in its order
    // shows up here. Names ending in a question mark, such as docs_elapsed?, count as
    // documentation methods too.
    expect_ruby(*vm, {
        {"DocsOrganizer.find_docs_methods(FWX::Grid)", "[:docs_class, :docs_origin, :docs_rect, :docs_orientation]"},
        {"DocsOrganizer.find_docs_methods(Numeric)",
         "[:docs_class, :docs_frame_index, :docs_elapsed_time, :docs_elapsed?, :docs_to_sf, :docs_to_si, :docs_new?]"},
        {"FWX::Grid.docs.include?('- ~FWX::Grid.docs_origin~')", "true"},
        {"g = $args.grid; r = g.rect; [r.x, r.y, r.w, r.h, g.w_half, g.h_half, g.landscape?]",
         "[0, 0, 1280, 720, 640.0, 360.0, true]"},
    });
}

// What new games needed and found only by listing methods is found by its
// name, and what those texts and the saving text claim is what the engine
// does.
TEST_F(DocsVm, TheNamesNewGamesLookForAreDocumentedAsTheyBehave)
{
    struct Case {
        const char *words;
        const char *found;
    };
    // The words are names and phrases from the point of view of someone writing a game, such as
    // "fps" for the frame rate or ":one" for a digit key, and not necessarily the title of the
    // page that has to be found.
    const Case cases[] = {
        {"static_sprites", "~FWX::Outputs.docs_static_outputs~"},
        {"blendmode_enum", "~FWX::Outputs.docs_blendmode~"},
        {"additive", "~FWX::Outputs.docs_blendmode~"},
        {"clear_before_render", "~FWX::Outputs.docs_render_target_clear~"},
        {"attr_sprite", "~FWX::Outputs.docs_object_sprites~"},
        {"scale_quality_enum", "~FWX::Outputs.docs_object_sprites~"},
        {"current_framerate", "~FWX::Runtime.docs_current_framerate~"},
        {"fps", "~FWX::Runtime.docs_current_framerate~"},
        {"wheel", "~FWX::Inputs.docs_mouse_buttons_and_wheel~"},
        {"button_left", "~FWX::Inputs.docs_mouse_buttons_and_wheel~"},
        {"mouse.up", "~FWX::Inputs.docs_mouse_buttons_and_wheel~"},
        {"mouse.down", "~FWX::Inputs.docs_mouse_buttons_and_wheel~"},
        {"digit", "~FWX::Inputs.docs_digit_keys~"},
        {":one", "~FWX::Inputs.docs_digit_keys~"},
        {"infinity", "~FWX::Runtime.docs_save_state~"},
    };
    for (const Case &c : cases) {
        std::string results = vm->eval("Kernel.__docs_search__(" + ruby_string(c.words) + ")");
        EXPECT_TRUE(contains(results, c.found)) << c.words << "\n" << results.substr(0, 300);
    }
    // The saving rows depend on their order. The first writes the special Floats; the second
    // changes one of them and loads, so the old value must come from the file. The third puts in a
    // Range, which makes saving answer false and leaves the file as it was; the fourth sets that
    // property to nil again so that later saves succeed. In the sharing row, a and b belong to the
    // same entity and load back as one object, while the copies in another entity, in a Hash and
    // in an Array become separate ones.
    expect_ruby(*vm, {
        // Saving: the special Floats load back; a Range writes nothing and answers false.
        {"s = $fwx.args.state; s.inf = Float::INFINITY; s.ninf = -Float::INFINITY; s.nan = Float::NAN; "
         "$fwx.save_state.class", "String"},
        {"s = $fwx.args.state; s.inf = 0; $fwx.load_state; s = $fwx.args.state; [s.inf, s.ninf, s.nan.nan?]",
         "[Infinity, -Infinity, true]"},
        {"t = $fwx.read_file('game_state.txt'); $fwx.args.state.door = 1..2; [$fwx.save_state, "
         "$fwx.read_file('game_state.txt') == t]", "[false, true]"},
        {"$fwx.args.state.door = nil; t = FWX::Runtime.docs_save_state; [t.include?('WARNING'), "
         "t.include?('NaN~ too'), t.include?('not saved to =game_state.txt=')]",
         "[false, true, true]"},
        // Reading a save moves the clock, as the page says.
        {"Kernel.tick_count = 120; $fwx.deserialize_state('{:entity_id=>1, :tick_count=>0}'); r = Kernel.tick_count; "
         "[r, FWX::Runtime.docs_save_state.include?('~deserialize_state~ sets')]",
         "[0, true]"},
        // Sharing comes back between one entity's properties only.
        {"s = $fwx.args.state; s.a = [1]; s.b = s.a; s.e = s.new_entity(:e); s.e.x = s.a; s.h = { p: s.a, q: s.a }; "
         "s.l = [s.a, s.a]; $fwx.save_state; $fwx.load_state; s = $fwx.args.state; "
         "[s.b.equal?(s.a), s.e.x.equal?(s.a), s.h[:p].equal?(s.h[:q]), s.l[0].equal?(s.l[1]), "
         "FWX::Runtime.docs_save_state.include?('Sharing comes back only between the properties of one entity')]",
         "[true, false, false, false, true]"},
        // The key names and the mouse's readers.
        {"[FWX::KeyboardKeys.sdl_to_key(49, 0), FWX::KeyboardKeys.sdl_to_key(48, 0), "
         "FWX::KeyboardKeys.sdl_to_key(1073741913, 0), FWX::KeyboardKeys.sdl_to_key(49, 1)]",
         "[[:one], [:zero], [:kp_one], [:exclamation_point, :shift]]"},
        {"m = $args.inputs.mouse; [m.down, m.up, m.button_left, m.wheel, m.left]", "[nil, nil, false, nil, nil]"},
        {"$fwx.current_framerate", "60"},
        // attr_sprite gives the accessors the text lists; static collections stay after a frame.
        {"class DocStar; attr_sprite; end; (%i[x y w h path angle r g b a tile_x blendmode_enum anchor_x anchor_y] - "
         "DocStar.instance_methods).empty?",
         "true"},
        {"o = $args.outputs; o.static_sprites << { x: 1, y: 1, w: 1, h: 1 }; o.sprites << { x: 1, y: 1, w: 1, h: 1 }; "
         "o.clear_non_static; r = [o.static_sprites.length, o.sprites.length]; o.static_sprites.clear; r",
         "[1, 0]"},
        {"o = $args.outputs[:doc_target]; [o.clear_before_render, o.set(clear_before_render: false).clear_before_render]",
         "[true, false]"},
        // docs lists the methods, docs_all gives the texts.
        {"[FWX::Args.docs.include?('- ~FWX::Args.docs_state~'), FWX::Args.docs_all.include?(FWX::Args.docs_state)]",
         "[true, true]"},
    });
}
