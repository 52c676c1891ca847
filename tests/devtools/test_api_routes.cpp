// The developer API's routes: the dispatch table and its match candidate
// in a booted VM (handlers replaced by probes), the code-update path rule
// and the backup reads through the virtual file system; then the real
// executable on a fixture game, driven by curl and raw loopback clients,
// and its pages in headless Chromium through ChromeDriver.

#include "support/e2e.h"
#include "support/live_game.h"
#include "support/net_process.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>
#include <physfs.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// F_OK asks only whether the name exists, so a folder counts as well as a file. The path goes
// through c_str(), so a name with a NUL byte would be cut there; the tests below look for the cut
// name "nul" on purpose.
bool file_exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// In the VM

// The dispatcher over a request that records its one answer; each handler
// of a probe dispatcher answers its own name.
const char *const PROBES =
    "class CapturedRequest < FWX::Runtime::HTTPRequest\n"
    "  attr_reader :answers\n"
    "  def respond(code, body = nil, headers = nil); (@answers ||= []) << [code, body, headers]; nil; end\n"
    "end\n"
    "class ProbeApi < FWX::Api\n"
    "  FWX::Api.instance_methods(false).each do |m|\n"
    "    next unless m.to_s.start_with?('get_', 'post_')\n"
    "    next if [:get_uri_and_query_string, :get_query_params, :get_not_found].include?(m)\n"
    "    define_method(m) { |args, req| req.respond(299, m.to_s) }\n"
    "  end\n"
    "end\n"
    "def dispatch(api, method, uri, headers = {}, body = '')\n"
    "  r = CapturedRequest.new($fwx, '127.0.0.1', method, uri, headers, body, nil)\n"
    "  $fwx.args.inputs.http_requests = [r]\n"
    "  api.tick($fwx.args)\n"
    "  r.answers\n"
    "end\n"
    "def handled(method, uri); a = dispatch(ProbeApi.new, method, uri); a.length == 1 ? a[0][1] : a; end\n";

// Gives each test a booted VM that already knows CapturedRequest, ProbeApi, dispatch and handled.
// Routing tests go through ProbeApi, whose handlers answer their own names; tests of what a
// handler does pass $fwx.api to the same dispatch, so the real handlers run but their answers are
// still recorded instead of sent.
class ApiRoutes : public VmGameDirTest {
protected:
    void SetUp() override
    {
        // The base class must run first: the eval below needs the VM and the game folder it sets
        // up.
        VmGameDirTest::SetUp();
        // The "1" added after the probe source makes the last expression a known value. If a
        // definition failed, eval would give some other text and the test would stop here rather
        // than fail later for an unclear reason.
        ASSERT_EQ(vm->eval(std::string(PROBES) + "1"), "1");
    }
};

// Sends each request through the real dispatch with probe handlers. handled gives the bare handler
// name only when exactly one answer was recorded; with none or several it gives whatever was
// recorded, so a request answered twice fails the comparison too.
TEST_F(ApiRoutes, EachRequestReachesTheFirstRouteThatMatches)
{
    // One request and the FWX::Api method that must take it. The method and the URI are pasted
    // into single-quoted Ruby literals, so neither may hold a quote or a backslash.
    struct Case {
        const char *method;
        const char *uri;
        const char *handler;
    };
    // Many paths stand here both with and without the last slash, and one method in lower case,
    // because both spellings must reach the same handler. The edit and update routes need a query
    // string: the same paths without one are among the misses below.
    const std::vector<Case> cases = {
        {"GET", "/", "get_index"},
        {"GET", "/whistle", "get_index"},
        {"GET", "/whistle/", "get_index"},
        {"GET", "/whistle/log", "get_api_log"},
        {"get", "/whistle/log/", "get_api_log"},
        {"POST", "/whistle/log", "post_api_log"},
        {"GET", "/whistle/eval/", "get_api_eval"},
        {"POST", "/whistle/eval", "post_api_eval"},
        {"POST", "/whistle/eval/?x=1", "post_api_eval"},
        {"GET", "/whistle/control_panel", "get_api_control_panel"},
        {"POST", "/whistle/reset", "post_api_reset"},
        {"POST", "/whistle/record/", "post_api_record"},
        {"POST", "/whistle/record_stop/", "post_api_record_stop"},
        {"POST", "/whistle/replay/", "post_api_replay"},
        {"POST", "/whistle/show_console/", "post_api_show_console"},
        {"GET", "/whistle/code/", "get_api_code"},
        {"GET", "/whistle/autocomplete/", "get_api_autocomplete"},
        {"POST", "/whistle/autocomplete/", "post_api_autocomplete"},
        {"GET", "/whistle/lsp/pulse", "get_api_lsp_pulse"},
        {"POST", "/whistle/lsp/completion", "post_api_lsp_completion"},
        {"GET", "/whistle/code/edit/?file=app/main.rb", "get_api_code_edit"},
        {"GET", "/whistle/code/edit?file=app/main.rb", "get_api_code_edit"},
        {"POST", "/whistle/code/update/?file=app/main.rb", "post_api_code_update"},
        // Any GET whose path ends in .rb, whatever it holds.
        {"GET", "/whistle/app/main.rb", "get_src_backup"},
        {"GET", "//whistle/src_backup_app_main.rb", "get_src_backup"},
        {"GET", "/x.rb?y=1", "get_src_backup"},
        {"GET", "/whistle/changes", "get_api_changes"},
        {"GET", "/whistle/boot/", "get_static_file"},
        {"GET", "/docs.html", "get_static_file"},
        {"GET", "/docs.html?x=1", "get_static_file"},
        {"GET", "/samples.html", "get_static_file"},
        {"GET", "/src_backup_changes.html", "get_static_file"},
        {"GET", "/src_backup_changes.txt", "get_static_file"},
        {"GET", "/src_backup_index.html", "get_static_file"},
        {"GET", "/src_backup_index.txt", "get_static_file"},
        {"GET", "/docs.css", "get_cached_static_file"},
        {"GET", "/docs_search.gif", "get_cached_static_file"},
        {"GET", "/src_backup.css", "get_cached_static_file"},
        {"GET", "/favicon.ico", "get_cached_static_file"},
    };
    for (const Case &c : cases) {
        // eval gives the value as Ruby's inspect would write it, so a String comes back in double
        // quotes and the expected name needs them too.
        EXPECT_EQ(vm->eval(std::string("handled('") + c.method + "', '" + c.uri + "')"),
                  std::string("\"") + c.handler + "\"")
            << c.method << " " << c.uri;
    }
    // Paths and methods no route names: 404 with the URI as sent.
    for (const char *miss : {"GET /whistle/nope?x=1", "POST /", "GET /whistle/code/edit/", "POST /whistle/code/update/",
                             "GET /docs.html/", "OPTIONS /whistle/eval/", "GET /whistle/log.txt", "PUT /x.rb",
                             "GET /docs.css.map"}) {
        // Splits at the first blank: "GET /whistle/nope?x=1" gives the method "GET" and the URI
        // "/whistle/nope?x=1".
        std::string m(miss);
        std::string method = m.substr(0, m.find(' ')), uri = m.substr(m.find(' ') + 1);
        // get_not_found is one of the methods ProbeApi leaves alone, so a miss gets the real 404
        // and not a probe's 299. The nil is the headers argument.
        EXPECT_EQ(vm->eval("dispatch(ProbeApi.new, '" + method + "', '" + uri + "')"),
                  "[[404, \"not found: " + uri + "\", nil]]")
            << miss;
    }
}

// Checks the values the routes are matched on, then the test that decides whether a request counts
// as JSON. Both are called directly, without a dispatch, so a failure here points at the parsing
// and not at the route table.
TEST_F(ApiRoutes, TheMatchCandidateAndJsonTest)
{
    // The URI is split at its first question mark: "c?q=1?2" leaves the query "q=1?2". An
    // extension is found even when more path follows it, as ".css" in "/a/b.css.x/c". "/p" becomes
    // "/p/" for matching, while has_trailing_slash still tells how it was sent. url_decode turns a
    // plus into a blank and the pair %0D%0A into a single newline.
    expect_ruby(*vm, {
                         {"r = CapturedRequest.new($fwx, 'a', 'GET', '/a/b.css.x/c?q=1?2', {}, '', nil); "
                          "$fwx.api.match_candidate(r)",
                          "{:method=>:get, :uri=>\"/a/b.css.x/c\", :query_string=>\"q=1?2\", "
                          ":has_query_string=>true, :end_with_rb=>false, :has_file_extension=>\".css\", "
                          ":has_trailing_slash=>false}"},
                         {"r = CapturedRequest.new($fwx, 'a', 'POST', '/p', {}, '', nil); "
                          "$fwx.api.match_candidate(r)",
                          "{:method=>:post, :uri=>\"/p/\", :query_string=>nil, :has_query_string=>false, "
                          ":end_with_rb=>false, :has_file_extension=>nil, :has_trailing_slash=>false}"},
                         {"r = CapturedRequest.new($fwx, 'a', 'GET', '/a.html.rb', {}, '', nil); "
                          "$fwx.api.match_candidate(r).values_at(:has_file_extension, :end_with_rb)",
                          "[\".html\", true]"},
                         {"$fwx.api.get_query_params(CapturedRequest.new($fwx, 'a', 'GET', "
                          "'/e/?file=a%2Fb.rb&x&y=1=2', {}, '', nil))",
                          "{\"file\"=>\"a%2Fb.rb\", \"x\"=>nil, \"y\"=>\"1=2\"}"},
                         {"$fwx.api.url_decode($fwx.args, 'a+b%3D%25%0D%0A%0A%C2%B2%2A')", "\"a b=%\\n\\n\\xc2\\xb2*\""},
                         // A method is a Symbol only when it is one of HTTP's:
                         // any other text matches no route and makes no Symbol.
                         {"['Get', 'HEAD', 'put', 'Delete', 'OPTIONS', 'patch', 'BREW', 'x' * 70_000, nil].map { |m| "
                          "$fwx.api.match_candidate(CapturedRequest.new($fwx, 'a', m, '/', {}, '', nil))[:method] }",
                          "[:get, :head, :put, :delete, :options, :patch, nil, nil, nil]"},
                     });
    // Nor is a Symbol made of it.
    vm->eval("$fwx.api.match_candidate(CapturedRequest.new($fwx, 'a', 'BREW' + 'q' * 3, '/', {}, '', nil)); nil");
    // mrb_intern_check_cstr looks a name up without creating it and gives 0 when there is no such
    // Symbol, so the check does not spoil its own result. Both spellings are tried because known
    // methods are turned to lower case, as 'Get' to :get. mruby can pack very short names into the
    // symbol value itself, with no table entry to miss, so the name has seven letters.
    EXPECT_EQ(mrb_intern_check_cstr(vm->mrb(), "brewqqq"), 0u);
    EXPECT_EQ(mrb_intern_check_cstr(vm->mrb(), "BREWqqq"), 0u);
    // The headers are Ruby source for a Hash or nil; json is what the predicate must answer for
    // them.
    struct Case {
        const char *headers;
        bool json;
    };
    // Letter case and blanks around the value do not matter, but the rest must be exactly
    // application/json: a charset parameter already makes it false. The header name is compared
    // whole, so X-Content-Type does not count, and nil headers are simply not JSON.
    const std::vector<Case> cases = {
        {"{ 'Content-Type' => 'application/json' }", true},
        {"{ 'content-type' => ' Application/JSON ' }", true},
        {"{ 'CONTENT-TYPE' => \"application/json\\t\" }", true},
        {"{ 'Content-Type' => 'application/json; charset=utf-8' }", false},
        {"{ 'Content-Type' => 'application/x-www-form-urlencoded' }", false},
        {"{ 'Content-Type' => 'text/plain' }", false},
        {"{ 'X-Content-Type' => 'application/json' }", false},
        {"{}", false},
        {"nil", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm->eval(std::string("$fwx.api.json?(CapturedRequest.new($fwx, 'a', 'POST', '/', ") + c.headers +
                           ", '', nil))"),
                  c.json ? "true" : "false")
            << c.headers;
    }
}

// An error raised in a handler must still lead to one answer, since a client would otherwise wait
// for a reply or get two. The length of the recorded list is what proves the "once".
TEST_F(ApiRoutes, AHandlerThatRaisesIsAnsweredWithItsTextOnce)
{
    // Only get_index is replaced, so the error comes out of an otherwise real dispatch.
    vm->eval("class RaisingApi < FWX::Api; def get_index(args, req); raise ArgumentError, 'broken page'; end; end");
    // Only the first line of the body is compared, which leaves room for further lines after the
    // message. The status is 200 even though the body is an error text, so a client cannot tell
    // the two apart by the code.
    EXPECT_EQ(vm->eval("a = dispatch(RaisingApi.new, 'GET', '/'); [a.length, a[0][0], a[0][1].split(\"\\n\")[0], "
                       "a[0][2]]"),
              "[1, 200, \"broken page\", {\"Content-Type\"=>\"text/plain\"}]");
    // Autocompletion with a body that is not JSON is refused by its handler
    // with 400, never answered with an error under a 200.
    EXPECT_EQ(vm->eval("a = dispatch($fwx.api, 'POST', '/whistle/autocomplete/', {}, 'not json'); "
                       "[a.length, a[0][0], a[0][2]]"),
              "[1, 400, {\"Content-Type\"=>\"text/plain\"}]");
}

// The path rule of a code update, and the escaping of the editor page.
TEST_F(ApiRoutes, ACodeUpdateWritesOnlyARelativePathInsideTheGame)
{
    // Two outcomes share one table: a file name means 200 and that content on disk, nullptr means
    // a refusal.
    struct Case {
        // It is an expression added to the URI string, which lets a case hold bytes a plain URI
        // literal could not. The C++ text 'a\\\\b.rb' is the Ruby literal 'a\\b.rb', which names
        // a\b.rb; the double-quoted "nul\0.rb" holds a real NUL byte.
        const char *file;  // the query's file parameter, as Ruby source
        const char *written;  // the game-relative file that must hold the code, or nullptr
    };
    // Written: 200; refused: 403, said in the result line and the log.
    const std::vector<Case> cases = {
        {"'app/new.rb'", "app/new.rb"},
        {"'app/deep/er/new2.rb'", "app/deep/er/new2.rb"},
        {"'../evil.rb'", nullptr},
        {"'app/../../evil2.rb'", nullptr},
        {"'/abs.rb'", nullptr},
        {"'a\\\\b.rb'", nullptr},
        {"\"nul\\0.rb\"", nullptr},
        {"''", nullptr},
    };
    for (const Case &c : cases) {
        // Empties the log first, so that the text taken after the request belongs to this case
        // alone.
        take_log_text();
        // The body is a single-quoted Ruby string, so its \n reaches the JSON parser as two
        // characters and becomes a newline there. The code is then 12 characters and a newline,
        // the 13 bytes named in the result line. The answer is kept in $a because the next eval
        // reads its headers.
        std::string answer = vm->eval(std::string("a = dispatch($fwx.api, 'POST', '/whistle/code/update/?file=' + ") +
                                      c.file + ", { 'Content-Type' => 'application/json' }, "
                                               "'{\"code\":\"$written = 1\\n\"}'); "
                                               "$a = a; [a.length, a[0][0], a[0][1].include?('id=\"update\"')]");
        // The page with the update form comes back with a refusal as well, so the person editing
        // still gets a page to work in.
        EXPECT_EQ(answer, c.written ? "[1, 200, true]" : "[1, 403, true]") << c.file;
        std::string result = vm->eval("$a[0][2]['X-Fenwhistle-Result']");
        std::string log = take_log_text();
        if (c.written) {
            EXPECT_EQ(read_file(game_ / c.written), "$written = 1\n") << c.file;
            EXPECT_EQ(result, std::string("\"") + c.written + " was written (13 bytes).\"") << c.file;
            EXPECT_TRUE(contains(log, std::string("Code update wrote =") + c.written + "=.")) << log;
        } else {
            // The same sentence must stand in the result header and in the log, so the reason can
            // be found from the browser and from the game's output.
            EXPECT_TRUE(contains(result, "was refused: it must be relative and inside the game folder.")) << result;
            EXPECT_TRUE(contains(log, "* ERROR: Code update did not write =")) << log;
            EXPECT_TRUE(contains(log, "was refused: it must be relative and inside the game folder.")) << log;
        }
    }
    // These are the names the refused cases would have left behind, looked for both beside the
    // game folder and inside it. "nul" is what remains of "nul\0.rb" once a C function stops at
    // the NUL byte.
    for (const char *never : {"evil.rb", "evil2.rb", "abs.rb", "a\\b.rb", "nul"}) {
        EXPECT_FALSE(file_exists(game_.path() + "/../" + never)) << never;
        EXPECT_FALSE(file_exists(game_ / never)) << never;
    }
    // The absolute path is checked at the root of the file system too, where "/abs.rb" would have
    // landed if it had been taken literally.
    EXPECT_FALSE(file_exists("/abs.rb"));
    // Without the JSON type, with a body that is not JSON or has no code,
    // nothing is written: 400, and the page still comes.
    struct Bad {
        // Each case breaks one condition of the JSON request: the type is missing, the text does
        // not parse, the object has no "code", or the value is an Array and not an object.
        const char *headers;
        const char *body;
        // Compared with an inspected Ruby string, in which inner quotes carry a backslash; that is
        // why the quotes around "code" are written escaped here.
        const char *result;
    };
    // The body as Ruby source.
    const std::vector<Bad> bad = {
        {"{}", "'{\"code\":\"x\"}'", "The request was not sent as JSON (Content-Type: application/json)."},
        {"{ 'Content-Type' => 'application/json' }", "'{\"code\":'", "The request body is not JSON"},
        {"{ 'Content-Type' => 'application/json' }", "'{\"text\":\"x\"}'", "The request has no \\\"code\\\" text."},
        {"{ 'Content-Type' => 'application/json' }", "'[1]'", "The request has no \\\"code\\\" text."},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.body);
        take_log_text();
        EXPECT_EQ(vm->eval(std::string("a = dispatch($fwx.api, 'POST', '/whistle/code/update/?file=app/plain.rb', ") +
                           b.headers + ", " + b.body + "); $a = a; [a[0][0], a[0][1].include?('id=\"update\"')]"),
                  "[400, true]");
        // The header text is read from the answer kept in $a, so the request is not sent a second
        // time to look at it.
        EXPECT_TRUE(contains(vm->eval("$a[0][2]['X-Fenwhistle-Result']"), b.result)) << vm->eval("$a[0][2]");
        std::string log = take_log_text();
        EXPECT_TRUE(contains(log, "* ERROR: Code update did not write =app/plain.rb=: ")) << log;
    }
    // Each bad request names the same allowed path, so one look after the loop covers them: if a
    // single one had been written, the file would exist.
    EXPECT_FALSE(file_exists(game_ / "app/plain.rb"));
}

// The file name and the file text both end up inside HTML, so markup in either must arrive as
// text. Otherwise a source file holding a closing textarea tag would break out of the edit box and
// its script would run in the page.
TEST_F(ApiRoutes, TheEditorEscapesTheFileNameAndText)
{
    ASSERT_TRUE(write_file(game_ / "app/odd.rb", "x = \"</textarea><script>alert(1)</script>\" && 1 > 0\n"));
    // eval gives the page in inspected form, where quotes and newlines are escaped. The searches
    // below use text with neither, so they work on it directly.
    std::string page = vm->eval("a = dispatch($fwx.api, 'GET', '/whistle/code/edit/?file=app/odd.rb'); a[0][1]");
    EXPECT_TRUE(contains(page, "&lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;&quot; &amp;&amp; 1 &gt; 0"))
        << page;
    EXPECT_FALSE(contains(page, "<script>alert")) << page;
    // The parameter ends at the ampersand, so "y=1" is no part of the name and the heading must
    // end right after "x.rb".
    std::string named = vm->eval("a = dispatch($fwx.api, 'GET', '/whistle/code/edit/?file=<b>\"x.rb&y=1'); a[0][1]");
    EXPECT_TRUE(contains(named, ">&lt;b&gt;&quot;x.rb</h1>")) << named;
    EXPECT_FALSE(contains(named, "<b>")) << named;
    // The 404 text repeats the URI, so it has to be escaped in the same way.
    EXPECT_EQ(vm->eval("dispatch($fwx.api, 'GET', '/<img src=x>\"&')"),
              "[[404, \"not found: /&lt;img src=x&gt;&quot;&amp;\", nil]]");
}

// Backups are read from the game's own folder only, through the virtual
// file system, whose refusal of "." and ".." segments keeps the ".." that
// removing "/whistle/" can make from reaching anything outside it. A path
// that names no copy answers 404, never an empty file.
TEST_F(ApiRoutes, BackupReadsStayInsideTheGamesBackupFolder)
{
    std::string root = vm->base_dir();
    // A null mount point puts the folder at the root of the virtual file system, so "tmp/..."
    // names what the test writes under root. The last argument appends it, so places mounted
    // earlier are searched first. PHYSFS_mount gives 0 on failure.
    ASSERT_NE(PHYSFS_mount(root.c_str(), nullptr, 1), 0);
    std::string folder = vm->eval("FWX::Backup.backup_directory");
    // The inspected String has a quote at each end. More than two characters means there is a name
    // between them, and keeps the size - 2 below from going under zero.
    ASSERT_GT(folder.size(), 2u);
    folder = folder.substr(1, folder.size() - 2);
    // rfind with position 0 tests for a prefix: it can match only at the start, where it gives 0.
    EXPECT_EQ(folder.rfind("tmp/src_backup/", 0), 0u) << folder;
    ASSERT_TRUE(write_file(root + "/" + folder + "/src_backup_app_main.rb", "# latest main\n"));
    ASSERT_TRUE(write_file(root + "/" + folder + "/src_backup_app_my file.rb", "# blank\n"));
    ASSERT_TRUE(write_file(root + "/" + folder + "/src_backup_app_\xc3\xa9t\xc3\xa9.rb", "# accents\n"));
    // A game file in a folder named whistle, and an archived copy.
    ASSERT_TRUE(write_file(root + "/" + folder + "/src_backup_app_whistle_x.rb", "# app/whistle/x.rb\n"));
    // The archive is sorted into folders by day. The date is asked of the VM rather than written
    // out because the day of a fixed second depends on the local time zone.
    const std::string day = vm->eval("Time.at(1700000000).to_iso8601_date");
    const std::string archived = "archived/" + day.substr(1, day.size() - 2) + "/src_backup_app_main_1700000000.rb";
    ASSERT_TRUE(write_file(root + "/" + folder + "/" + archived, "# archived main\n"));
    // Another game's folder, and the installation-wide folder of old.
    ASSERT_TRUE(write_file(root + "/tmp/src_backup/other-0badf00d/src_backup_app_helper.rb", "# other game\n"));
    ASSERT_TRUE(write_file(root + "/tmp/src_backup/src_backup_app_helper.rb", "# shared\n"));
    ASSERT_TRUE(write_file(root + "/tmp/src_backup/sub/x.rb", "# sub x\n"));
    // The x.rb files and the helper copies are real targets for the paths that must be refused.
    // Without them a 404 below could simply mean that nothing was there.
    ASSERT_TRUE(write_file(root + "/tmp/x.rb", "# outside\n"));
    ASSERT_TRUE(write_file(root + "/x.rb", "# outside root\n"));
    ASSERT_TRUE(write_file(game_ / "x.rb", "# outside game\n"));
    // The body is compared only for a 200. For a 404 the query below replaces it with an empty
    // String, so its wording is not checked here.
    struct Case {
        const char *uri;
        int status;
        const char *body;
    };
    // A copy can be asked for by its flat name or by the game path: "/whistle/app/main.rb" and
    // "/app/main.rb" both lead to src_backup_app_main.rb. A name ending in a time stamp leads to
    // the archive folder of that day, so the copy of second 1700000000 is found and 1700000001,
    // which has no file, gives 404. Percent escapes are decoded before the lookup, so %2E%2E
    // counts as "..".
    const std::vector<Case> cases = {
        {"//whistle/src_backup_app_main.rb", 200, "# latest main\n"},
        {"/whistle/app/main.rb", 200, "# latest main\n"},
        {"/app/main.rb", 200, "# latest main\n"},
        {"//whistle/src_backup_app_my%20file.rb", 200, "# blank\n"},
        {"/whistle/app/my%20file.rb", 200, "# blank\n"},
        {"//whistle/src_backup_app_%C3%A9t%C3%A9.rb", 200, "# accents\n"},
        {"/whistle/app/whistle/x.rb", 200, "# app/whistle/x.rb\n"},
        {"//whistle/src_backup_app_main_1700000000.rb", 200, "# archived main\n"},
        {"/whistle/src_backup_app_main_1700000001.rb", 404, ""},
        {"/src_backup_app_helper.rb", 404, ""},
        {"/whistle/other-0badf00d/src_backup_app_helper.rb", 404, ""},
        {"/whistle/../other-0badf00d/src_backup_app_helper.rb", 404, ""},
        {"/whistle/sub/x.rb", 404, ""},
        {"/./whistle/./x.rb", 404, ""},
        {"/whistle/../x.rb", 404, ""},
        {"/whistle/../../x.rb", 404, ""},
        {"/whistle/%2E%2E/x.rb", 404, ""},
        {"/whistle/..\\x.rb", 404, ""},
        {"/whistle/c:/x.rb", 404, ""},
        {"/whistle/missing.rb", 404, ""},
        {"/whistle/missing%00.rb", 404, ""},
    };
    for (const Case &c : cases) {
        std::string answer = vm->eval(std::string("a = dispatch($fwx.api, 'GET', '") + c.uri +
                                      "'); [a.length, a[0][0], a[0][0] == 200 ? a[0][1].to_s : '', a[0][2]]");
        // The expected body is passed through eval as well, so Ruby writes both sides in the same
        // inspected form and a newline becomes \n in each. The type is text/plain for a hit and
        // for a miss.
        EXPECT_EQ(answer, "[1, " + std::to_string(c.status) + ", " + vm->eval(std::string("'") + c.body + "'") +
                              ", {\"Content-Type\"=>\"text/plain\"}]")
            << c.uri;
    }
    // An archived copy by its path in the folder.
    std::string by_path = vm->eval("a = dispatch($fwx.api, 'GET', '/whistle/" + archived + "'); [a[0][0], a[0][1]]");
    EXPECT_EQ(by_path, "[200, \"# archived main\\n\"]");
    // What the removal leaves for /./whistle/./x.rb, read directly.
    EXPECT_EQ(vm->eval("$fwx.read_file('tmp/src_backup//../x.rb')"), "nil");
    EXPECT_EQ(vm->eval("$fwx.read_file('tmp/src_backup/../x.rb')"), "nil");
    // This is the counterpart to the two nil results: the same file can be read by its plain path,
    // so it was the ".." segments that were refused and not a file that was missing.
    EXPECT_EQ(vm->eval("$fwx.read_file('tmp/x.rb')"), "\"# outside\\n\"");
    // PhysFS keeps one search path for the whole process, so a mount left behind could be seen by
    // later tests.
    PHYSFS_unmount(root.c_str());
}

// Escapes are decoded once, byte by byte; a broken escape stays as it is.
// Encoding leaves letters, digits and "-_.~/" and escapes every other byte.
TEST_F(ApiRoutes, PercentEscapesDecodeOnceAndEncodeEachByte)
{
    // Decoding goes over the text once: in "a%2520b" the "%25" becomes "%" and the "20" after it
    // stays, giving "a%20b". A plus stays a plus, unlike in url_decode. The offsets of a, é and an
    // emoji are 0, 1 and 3, with the total length 7 at the end, since they take 1, 2 and 4 bytes.
    // Padding é to 3 characters adds two blanks to its two bytes, so 4 bytes.
    expect_ruby(*vm, {
        {"FWX::TextHelpers.percent_decode('app/my%20file.rb')", "\"app/my file.rb\""},
        {"FWX::TextHelpers.percent_decode('%C3%A9t%c3%a9') == '\xc3\xa9t\xc3\xa9'", "true"},
        {"FWX::TextHelpers.percent_decode('a%2520b')", "\"a%20b\""},
        {"FWX::TextHelpers.percent_decode('a+b%2Bc')", "\"a+b+c\""},
        {"FWX::TextHelpers.percent_decode('100%')", "\"100%\""},
        {"FWX::TextHelpers.percent_decode('%zz%4')", "\"%zz%4\""},
        {"FWX::TextHelpers.percent_decode('%00').bytes", "[0]"},
        {"FWX::TextHelpers.percent_encode('app/my file.rb')", "\"app/my%20file.rb\""},
        {"FWX::TextHelpers.percent_encode('\xc3\xa9 ?&=#%+')", "\"%C3%A9%20%3F%26%3D%23%25%2B\""},
        {"FWX::TextHelpers.percent_encode('a-b_c.d~e/f')", "\"a-b_c.d~e/f\""},
        {"s = \"x \\xff\\xc3\\xa9/%\"; FWX::TextHelpers.percent_decode(FWX::TextHelpers.percent_encode(s)) == s", "true"},
        // Characters of a UTF-8 text; a broken byte is one of its own.
        {"FWX::TextHelpers.char_count('\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80')", "4"},
        {"FWX::TextHelpers.char_offsets('a\xc3\xa9\xf0\x9f\x98\x80')", "[0, 1, 3, 7]"},
        {"FWX::TextHelpers.char_count(\"\\xc3a\\xa9\")", "3"},
        {"FWX::TextHelpers.char_start_before('a\xf0\x9f\x98\x80', 5)", "1"},
        {"FWX::TextHelpers.char_start_before(\"a\\x80\\x80\", 3)", "2"},
        {"FWX::TextHelpers.byte_offset('\xc3\xa9\xe6\x97\xa5x', 2)", "5"},
        {"FWX::TextHelpers.ljust('\xc3\xa9', 3).bytesize", "4"},
    });
}

// Each game's folder is named after the game folder and a hash of its
// whole path: two games of the same name from different places stay apart.
TEST_F(ApiRoutes, EachGameFolderHasABackupFolderOfItsOwn)
{
    // The length of 15 is "mygame" with 6 characters, a dash and 8 characters of hash. The path is
    // cleaned up before it is named: a last slash changes nothing, and "/a/my game/../x y" is
    // named after "x y", with the blank turned into an underscore. A name starting with a dot
    // falls back to "game".
    expect_ruby(*vm, {
        {"FWX::Backup.game_folder_name('/a/mygame') == FWX::Backup.game_folder_name('/a/mygame/')", "true"},
        {"FWX::Backup.game_folder_name('/a/mygame') != FWX::Backup.game_folder_name('/b/mygame')", "true"},
        {"FWX::Backup.game_folder_name('/a/mygame').start_with?('mygame-')", "true"},
        {"FWX::Backup.game_folder_name('/a/my game/../x y').split('-').first", "\"x_y\""},
        {"FWX::Backup.game_folder_name('/a/.hidden').start_with?('game-')", "true"},
        {"FWX::Backup.game_folder_name('/a/mygame').length", "15"},
    });
}

// The executable

// A running api_game whose server answers.
class ApiGame : public ::testing::Test {
protected:
    // The installation comes first, then a port, then the game, which gets that port on its
    // command line. The wait ends when the game's own tick_count route answers, which shows that
    // the server is up and the game is handling requests; a test that started sooner could be
    // refused a connection.
    void SetUp() override
    {
        install_ = std::make_unique<Install>("api_game");
        port_ = free_port();
        // A port of 0 means none was found, and the game must not be started with it.
        ASSERT_NE(port_, 0);
        game_ = std::make_unique<LiveGame>(*install_, std::vector<std::string>{
                                                          "api_game", "--set", "webserver.enabled", "true", "--set",
                                                          "webserver.port", std::to_string(port_)});
        ASSERT_TRUE(wait_for([this] { return status_line(get(port_, "/game/tick_count")) == "HTTP/1.0 200 happy face"; },
                             40))
            << game_->err();
    }
    // Asks the game to quit through its own route and checks the exit status, so each test of this
    // fixture also shows that the game was still answering at the end and left with 0.
    void TearDown() override
    {
        get(port_, "/game/quit");
        EXPECT_EQ(game_->wait_exit(20), 0) << game_->err();
    }
    // atol gives 0 for text that does not start with a number, so a failed request counts as tick
    // 0 and a wait for a higher count just tries again.
    long tick_count() { return atol(body_of(get(port_, "/game/tick_count")).c_str()); }
    // Takes the name as it is on disk, not its form in a URL.
    std::string game_file(const std::string &rel) const { return install_->read("api_game/" + rel); }

    // Members are destroyed in reverse order, so the game object goes before the installation it
    // was started from. Keep this one first.
    std::unique_ptr<Install> install_;
    std::unique_ptr<LiveGame> game_;
    uint16_t port_ = 0;
};

// Code is run only for a request typed exactly application/json. A browser may send form or plain
// text posts to another site without asking, but must ask first for this type, which is why the
// type decides.
TEST_F(ApiGame, EvalAnswersOnlyTheExactJsonType)
{
    Curled two = curl(port_, "/whistle/eval/", json_post("{\"code\":\"1 + 1\"}"));
    EXPECT_EQ(two.code, 200);
    EXPECT_EQ(two.body, "2");
    EXPECT_TRUE(contains(two.headers, "Content-Type: text/plain\r\n")) << two.headers;
    // An error in the code is no failure of the route: its message is the body.
    EXPECT_EQ(curl(port_, "/whistle/eval/", json_post("{\"code\":\"raise 'boom'\"}")).body, "boom");
    // Leaves a marker in a global that the game shows at /game/probe. The requests below try to
    // change it, so the marker tells whether their code ran.
    EXPECT_EQ(curl(port_, "/whistle/eval", json_post("{\"code\":\"$probe = :ran; 3\"}")).body, "3");
    EXPECT_EQ(body_of(get(port_, "/game/probe")), ":ran");
    // Other types run nothing.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--data", "{\"code\":\"$probe = :form\"}"},
          json_post("{\"code\":\"$probe = :charset\"}", "application/json; charset=utf-8"),
          json_post("{\"code\":\"$probe = :text\"}", "text/plain")}) {
        // Such a request gets 200 with an empty body, so the answer alone does not say that it was
        // refused; the marker checked after the loop does.
        Curled c = curl(port_, "/whistle/eval/", args);
        EXPECT_EQ(c.code, 200);
        EXPECT_EQ(c.body, "");
    }
    // Still the value set by the accepted request, so none of the three other types had its code
    // run.
    EXPECT_EQ(body_of(get(port_, "/game/probe")), ":ran");
    // A preflight is never answered with permission.
    Curled pre = curl(port_, "/whistle/eval/",
                      {"-X", "OPTIONS", "-H", "Origin: http://127.0.0.1:1", "-H", "Access-Control-Request-Method: POST",
                       "-H", "Access-Control-Request-Headers: content-type"});
    // No route takes OPTIONS, so the preflight ends as an ordinary 404. Without Access-Control
    // headers in the answer a browser does not go on to send the JSON request of another site.
    EXPECT_EQ(pre.code, 404);
    EXPECT_FALSE(contains(pre.headers, "Access-Control-")) << pre.headers;
    EXPECT_FALSE(contains(two.headers, "Access-Control-")) << two.headers;
    // The page.
    Curled page = curl(port_, "/whistle/eval/");
    EXPECT_TRUE(contains(page.body, "<title>Eval</title>")) << page.body;
    EXPECT_TRUE(contains(page.body, "# write your code here\n$fwx.args.state</textarea>")) << page.body;
    EXPECT_TRUE(contains(page.body, "Eval Result:")) << page.body;
    EXPECT_TRUE(contains(page.headers, "Content-Type: text/html\r\n")) << page.headers;
    // The example request names the port this server listens on.
    EXPECT_TRUE(contains(page.body, "curl -X POST http://localhost:" + std::to_string(port_) + "/whistle/eval/"))
        << page.body;
}

// A body that is no JSON object gets 400 and a line saying so on every
// route that reads JSON, never a back trace; the game runs on.
TEST_F(ApiGame, BodiesThatAreNoJsonObjectAnswer400OnEveryJsonRoute)
{
    // The update route carries a query because it matches only with one, and its path is one the
    // path rule allows. That way the 400 comes from the body and not from the route or the name.
    const char *routes[] = {"/whistle/eval/", "/whistle/autocomplete/", "/whistle/lsp/completion/",
                            "/whistle/code/update/?file=app/posted.rb"};
    for (const char *route : routes) {
        // All but "not json" are valid JSON, yet none is an object, so a handler that looked up
        // "code" without checking the kind of value would raise.
        for (const char *body : {"null", "[1]", "5", "not json", "\"text\""}) {
            SCOPED_TRACE(std::string(route) + " " + body);
            Curled c = curl(port_, route, json_post(body));
            EXPECT_EQ(c.code, 400) << c.body;
            // A back trace names places as file.rb:line, so ".rb:" in the body would give one
            // away.
            EXPECT_FALSE(contains(c.body, ".rb:")) << c.body;
        }
    }
    Curled no_code = curl(port_, "/whistle/eval/", json_post("{\"text\":\"1 + 1\"}"));
    EXPECT_EQ(no_code.code, 400);
    EXPECT_EQ(no_code.body, "The request has no \"code\" text.\n");
    EXPECT_EQ(curl(port_, "/whistle/eval/", json_post("[1]")).body, "The request body is not a JSON object.\n");
    EXPECT_FALSE(path_exists(install_->path("api_game/app/posted.rb")));
    // One good request after all the bad ones shows that the game still runs code.
    EXPECT_EQ(curl(port_, "/whistle/eval/", json_post("{\"code\":\"1 + 1\"}")).body, "2");
}

// Goes through the routes that read or serve text. The order matters in two places: a log line
// must have been written before the route can show it, and a static file must be asked for once
// before it is changed, since the first request fills the cache.
TEST_F(ApiGame, LogLspNotFoundAndStaticFiles)
{
    ASSERT_TRUE(wait_for([this] { return contains(install_->read("logs/api_game.log"), "api_game is ticking"); }, 10));
    Curled log = curl(port_, "/whistle/log");
    EXPECT_EQ(log.code, 200);
    EXPECT_TRUE(contains(log.body, "api_game is ticking")) << log.body;
    EXPECT_TRUE(contains(log.headers, "Content-Type: text/plain\r\n")) << log.headers;
    Curled ok = curl(port_, "/whistle/log", {"--data", "hello-xyz"});
    EXPECT_EQ(ok.body, "ok");
    // The "ok" only says that the text was taken. It reaches the log later, so the log is asked
    // for again until the line is there.
    EXPECT_TRUE(wait_for([this] { return contains(curl(port_, "/whistle/log/").body, "hello-xyz"); }, 20));

    Curled pulse = curl(port_, "/whistle/lsp/pulse");
    EXPECT_EQ(pulse.body, "{\"result\":\"ok\"}");
    EXPECT_TRUE(contains(pulse.headers, "Content-Type: application/json\r\n")) << pulse.headers;
    // curl sends --data as a form, so this fails on its type although "{}" is valid JSON. The body
    // stays empty here, while the requests below, which have the right type but hold no object,
    // get a sentence.
    Curled no_json = curl(port_, "/whistle/lsp/completion", {"--data", "{}"});
    EXPECT_EQ(no_json.code, 400);
    EXPECT_EQ(no_json.body, "");
    // JSON by its type, but no object: no completion request either.
    for (const char *body : {"{\"position\":", "[1]", "not json"}) {
        Curled malformed = curl(port_, "/whistle/lsp/completion", json_post(body));
        EXPECT_EQ(malformed.code, 400) << body;
        EXPECT_EQ(malformed.body, "The request body is not a JSON object.\n") << body;
    }
    Curled completion = curl(port_, "/whistle/lsp/completion", json_post("{\"position\":1}"));
    EXPECT_EQ(completion.code, 200);
    EXPECT_EQ(completion.body, "{\"result\":[{\"label\":\"state\",\"kind\":\"method\"},"
                               "{\"label\":\"inputs\",\"kind\":\"method\"},{\"label\":\"outputs\",\"kind\":\"method\"},"
                               "{\"label\":\"fwx\",\"kind\":\"method\"},{\"label\":\"pixel_array\",\"kind\":\"method\"}]}");

    Curled missing = curl(port_, "/whistle/nope?x=1");
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.body, "not found: /whistle/nope?x=1");
    EXPECT_EQ(body_of(get(port_, "/whistle/<b>\"x")), "not found: /whistle/&lt;b&gt;&quot;x");

    ASSERT_TRUE(install_->put("docs/static/docs.html", "<p>docs one</p>"));
    ASSERT_TRUE(install_->put("docs/static/docs.css", "p { color: red }"));
    Curled docs = curl(port_, "/docs.html?x=1");
    EXPECT_EQ(docs.body, "<p>docs one</p>");
    EXPECT_TRUE(contains(docs.headers, "Content-Type: text/html\r\n")) << docs.headers;
    // This request puts the style sheet into the cache. Without it the check after the change
    // would find the new text.
    EXPECT_EQ(curl(port_, "/docs.css").body, "p { color: red }");
    // Both files are changed to show the difference between the two routes: the page is read anew
    // for each request, so it gives "docs two", while the style sheet keeps the red text of its
    // first request for as long as the game runs.
    ASSERT_TRUE(install_->put("docs/static/docs.html", "<p>docs two</p>"));
    ASSERT_TRUE(install_->put("docs/static/docs.css", "p { color: blue }"));
    EXPECT_EQ(curl(port_, "/docs.html").body, "<p>docs two</p>");
    Curled css = curl(port_, "/docs.css");
    EXPECT_EQ(css.body, "p { color: red }");
    EXPECT_TRUE(contains(css.headers, "Content-Type: text/css\r\n")) << css.headers;
    // Documentation not exported yet answers a page that says how.
    Curled none = curl(port_, "/samples.html");
    EXPECT_EQ(none.code, 404);
    EXPECT_TRUE(contains(none.body, "docs/static/samples.html does not exist. Run <code>export_docs!</code>"))
        << none.body;
    Curled index = curl(port_, "/");
    EXPECT_TRUE(contains(index.body, "<a href=\"/whistle/code/\">Code</a>")) << index.body;
}

// The steps build on each other: first requests that must change nothing, then actions with
// nothing to act on, then a reset, and last a recording that is started, stopped and replayed. The
// failing replay has to come before the recording, which creates replay.txt.
TEST_F(ApiGame, ControlRoutesActOnlyOnJson)
{
    // Lets the count grow well past what it can reach again just after a reset, so that the reset
    // shows as a lower number.
    ASSERT_TRUE(wait_for([this] { return tick_count() > 120; }, 20));
    const char *const routes[] = {"/whistle/reset/", "/whistle/record/", "/whistle/record_stop/", "/whistle/replay/",
                                  "/whistle/show_console/"};
    // Without JSON: nothing is done, 400, and the result line says so.
    for (const char *route : routes) {
        long before = tick_count();
        Curled c = curl(port_, route, {"--data", "{}"});
        EXPECT_EQ(c.code, 400) << route;
        EXPECT_TRUE(contains(c.headers, "X-Fenwhistle-Result: The request was not sent as JSON; nothing was done."))
            << route << c.headers;
        EXPECT_TRUE(contains(c.body, "<title>console</title>")) << route << c.body;
        // A reset would have sent the count back, so a count that did not fall shows that the
        // refused request did nothing to the game.
        EXPECT_GE(tick_count(), before) << route;
    }
    // What cannot be done yet answers 409 with the reason, and the log says
    // it too.
    Curled no_replay = curl(port_, "/whistle/replay/", json_post("{}"));
    EXPECT_EQ(no_replay.code, 409);
    EXPECT_TRUE(contains(no_replay.headers,
                         "X-Fenwhistle-Result: There is no recording to replay: replay.txt does not exist."))
        << no_replay.headers;
    Curled no_stop = curl(port_, "/whistle/record_stop/", json_post("{}"));
    EXPECT_EQ(no_stop.code, 409);
    EXPECT_TRUE(contains(no_stop.headers, "X-Fenwhistle-Result: No recording was running.")) << no_stop.headers;
    // The answer comes before the log line reaches the file that holds the game's output, so the
    // file is polled.
    EXPECT_TRUE(wait_for([this] { return contains(install_->read(".live-stdout"),
                                                  "* ERROR: Replay file =replay.txt= does not exist."); }, 10))
        << install_->read(".live-stdout");
    EXPECT_TRUE(contains(curl(port_, "/whistle/control_panel").body, "Replay Recording"));
    // With JSON, reset restarts the count.
    long before = tick_count();
    ASSERT_GT(before, 120);
    Curled reset = curl(port_, "/whistle/reset/", json_post("{}"));
    EXPECT_TRUE(contains(reset.body, "<title>console</title>")) << reset.body;
    // The count starts again after the reset, so it must now be below the value read just before
    // it.
    EXPECT_LT(tick_count(), before);
    // The rest answer their page and leave the game running. Recording and
    // replay act once they are built; the console once it answers show.
    auto console_visible = [this] {
        // Asks the console itself whether it is shown. The respond_to? test gives "none" when the
        // console has no such method, and the check below is then skipped.
        return curl(port_, "/whistle/eval/",
                    json_post("{\"code\":\"c = $fwx.console; c.respond_to?(:visible?) ? c.visible? : :none\"}"))
            .body;
    };
    // Read before the loop, so that the console is known to have been hidden until its route
    // showed it.
    std::string hidden = console_visible();
    // The replay comes last: a finished replay resets the game, which hides
    // the console again.
    const std::vector<std::pair<const char *, const char *>> done = {
        {"/whistle/record/", "Recording started (seed 100)."},
        {"/whistle/record_stop/", "Recording stopped and saved to replay.txt."},
        {"/whistle/show_console/", "The console is shown."},
        {"/whistle/replay/", "Replay of replay.txt started."},
    };
    // The table is worked through in order, which matters: stopping needs a running recording, and
    // the replay needs the replay.txt that stopping writes.
    for (const auto &[route, result] : done) {
        Curled c = curl(port_, route, json_post("{}"));
        EXPECT_EQ(c.code, 200) << route << c.headers;
        EXPECT_TRUE(contains(c.headers, std::string("X-Fenwhistle-Result: ") + result)) << route << c.headers;
        EXPECT_TRUE(contains(c.body, "<title>console</title>")) << route << c.body;
        if (hidden != "none" && std::string(route) == "/whistle/show_console/") {
            EXPECT_EQ(hidden, "false");
            EXPECT_EQ(console_visible(), "true");
        }
    }
    EXPECT_TRUE(game_->running());
}

// Follows one edit all the way: the update writes the file, hot reload loads it, a backup copy
// appears and can be read back through both kinds of path. Then come the requests that must leave
// the file as it is.
TEST_F(ApiGame, CodeUpdatesWriteAllowedFilesWhichHotReloadLoads)
{
    EXPECT_EQ(body_of(get(port_, "/game/other")), "other1");
    // Puts at least two seconds between the creation of the file and its change, so the two
    // modification times differ even where they are kept in whole seconds.
    sleep(2);
    Curled up = curl(port_, "/whistle/code/update/?file=app/other.rb",
                     json_post("{\"code\":\"$other_version = 'other2'\\n\"}"));
    EXPECT_EQ(up.code, 200);
    EXPECT_TRUE(contains(up.body, "id=\"update\"")) << up.body;
    // The file is complete when the answer arrives, so it can be read at once. Its effect in the
    // game comes with a later reload and has to be waited for.
    EXPECT_EQ(game_file("app/other.rb"), "$other_version = 'other2'\n");
    EXPECT_TRUE(wait_for([this] { return body_of(get(port_, "/game/other")) == "other2"; }, 15));
    // The hot reload backed it up: both forms of the backup path serve it.
    EXPECT_TRUE(wait_for([this] { return read_file(backup_folder(*install_, "api_game") + "src_backup_app_other.rb") != ""; },
                         20));
    EXPECT_EQ(body_of(get(port_, "//whistle/src_backup_app_other.rb")), "$other_version = 'other2'\n");
    EXPECT_EQ(body_of(get(port_, "/whistle/app/other.rb")), "$other_version = 'other2'\n");
    EXPECT_TRUE(contains(curl(port_, "/whistle/changes").body, ", app/other.rb")) ;
    // The editor shows it, and the code list names the loaded files.
    EXPECT_TRUE(contains(curl(port_, "/whistle/code/edit/?file=app/other.rb").body,
                         "$other_version = 'other2'\n</textarea>"));
    Curled list = curl(port_, "/whistle/code/");
    EXPECT_TRUE(contains(list.body, "<a href=\"/whistle/code/edit/?file=app/other.rb\">app/other.rb</a>"))
        << list.body;

    // Names that would leave the game directory write nothing.
    ASSERT_TRUE(install_->put("tmp/x.rb", "# outside\n"));
    // Both x.rb files are there for the dotted request at the end of this test: one lies outside
    // the game folder and one inside it, so the 404 there does not come from a missing file.
    ASSERT_TRUE(install_->put("api_game/x.rb", "# game\n"));
    for (const std::string &name : {std::string("../evil.rb"), std::string("/abs.rb"), std::string("a\\b.rb"),
                                    std::string("")}) {
        std::string answer = post(port_, "/whistle/code/update/?file=" + name, "{\"code\":\"# evil\\n\"}",
                                  "application/json");
        // The reason phrase belongs to this server: "happy face" goes with 200, "sad face" with
        // the refusals seen here.
        EXPECT_EQ(status_line(answer), "HTTP/1.0 403 sad face") << name;
        EXPECT_TRUE(contains(answer, "was refused: it must be relative and inside the game folder.")) << name;
        EXPECT_TRUE(contains(answer, "id=\"update\"")) << name;
    }
    EXPECT_TRUE(wait_for([this] {
        return contains(install_->read(".live-stdout"), "* ERROR: Code update did not write =../evil.rb=: The path");
    }, 10)) << install_->read(".live-stdout");
    // Past the server's request limit, or with a body of no given length,
    // nothing is written and the answer names the limit; so does the log.
    std::string before = game_file("app/other.rb");
    TempDir tmp;
    // 600000 letters and 11 characters of JSON around them make 600011 bytes, over the limit of
    // 524288.
    ASSERT_TRUE(write_file(tmp / "big.json", "{\"code\":\"" + std::string(600000, 'x') + "\"}"));
    Curled big = curl(port_, "/whistle/code/update/?file=app/other.rb",
                      {"-H", "Content-Type: application/json", "--data-binary", "@" + (tmp / "big.json")});
    EXPECT_EQ(big.code, 413);
    EXPECT_TRUE(contains(big.body, "at most 524288 bytes (512 KiB)")) << big.body;
    Curled chunked = curl(port_, "/whistle/code/update/?file=app/other.rb",
                          {"-H", "Content-Type: application/json", "-H", "Transfer-Encoding: chunked",
                           "--data-binary", "@" + (tmp / "big.json")});
    // A chunked body does not say its length, so the size cannot be judged up front. It is refused
    // for that with 411, not with the 413 of a body known to be too large.
    EXPECT_EQ(chunked.code, 411);
    EXPECT_TRUE(contains(chunked.body, "Content-Length")) << chunked.body;
    EXPECT_TRUE(contains(chunked.body, "at most 524288 bytes (512 KiB)")) << chunked.body;
    // Compared with the text read just before both requests, so a partly written body would show
    // as well.
    EXPECT_EQ(game_file("app/other.rb"), before);
    // The log reaches standard output a tick or more after the answer.
    EXPECT_TRUE(wait_for([&] {
        return contains(install_->read(".live-stdout"),
                        "wants to send too much data! Answering 413: at most 524288 bytes (512 KiB).");
    }, 60)) << install_->read(".live-stdout");
    // Each file is looked for where its refused name would have led: "../evil.rb" from the game
    // folder is the installation folder, the other two would be in the game folder.
    EXPECT_EQ(install_->read("evil.rb"), "");
    EXPECT_EQ(install_->read("api_game/abs.rb"), "");
    EXPECT_EQ(install_->read("api_game/a\\b.rb"), "");
    EXPECT_FALSE(file_exists("/abs.rb"));
    // Only a leading "/whistle/" is the route's: this path keeps its
    // dots, and nothing is read.
    std::string dotted = get(port_, "/./whistle/./x.rb");
    // Sent by the raw client, since curl takes "." segments out of a path before sending it. Only
    // the first slash is removed here, and the message names what is left.
    EXPECT_EQ(status_line(dotted), "HTTP/1.0 404 sad face");
    EXPECT_EQ(body_of(dotted), "not found: ./whistle/./x.rb has no backup copy.\n");
    // A raw name with markup comes back escaped.
    std::string named = body_of(get(port_, "/whistle/code/edit/?file=<i>\"x.rb"));
    EXPECT_TRUE(contains(named, "&lt;i&gt;&quot;x.rb")) << named;
    EXPECT_FALSE(contains(named, "<i>")) << named;
}

// Before any file changed the backup pages exist all the same, and say so;
// the change list is empty and no copy is served.
TEST_F(ApiGame, BeforeAnyChangeTheBackupPagesSaySoAndNothingIsServed)
{
    Curled changes = curl(port_, "/src_backup_changes.html");
    EXPECT_EQ(changes.code, 200);
    EXPECT_TRUE(contains(changes.body, "<title>Fenwhistle Source Code Backup</title>")) << changes.body;
    EXPECT_TRUE(contains(changes.body, "<li>No file has changed yet")) << changes.body;
    // Double braces mark the places of a template to be filled in, so none may be left in the page
    // that is served.
    EXPECT_FALSE(contains(changes.body, "{{")) << changes.body;
    Curled index = curl(port_, "/src_backup_index.html");
    EXPECT_EQ(index.code, 200);
    EXPECT_TRUE(contains(index.body, "href=\"/src_backup_changes.html\"")) << index.body;
    Curled css = curl(port_, "/src_backup.css");
    EXPECT_TRUE(contains(css.body, "920px")) << css.body;
    Curled list = curl(port_, "/whistle/changes/");
    EXPECT_EQ(list.code, 200);
    // An empty list is a normal answer with 200, which lets a client tell "no change yet" from a
    // failure.
    EXPECT_EQ(list.body, "");
    EXPECT_EQ(curl(port_, "//whistle/src_backup_app_main.rb").code, 404);
    EXPECT_EQ(curl(port_, "/whistle/app/main.rb").code, 404);
}

// File names that need escaping in a URL: the code list links them
// encoded, every route decodes the path once, and an edit lands in the
// file the link names, which hot reload then loads.
TEST_F(ApiGame, EditorPathsAreDecodedOnceAndEditsLandInThatFile)
{
    Curled list = curl(port_, "/whistle/code/");
    EXPECT_TRUE(contains(list.body, "<a href=\"/whistle/code/edit/?file=app/my%20file.rb\">app/my file.rb</a>"))
        << list.body;
    EXPECT_TRUE(contains(list.body, "<a href=\"/whistle/code/edit/?file=app/%C3%A9t%C3%A9.rb\">app/\xc3\xa9t\xc3\xa9.rb</a>"))
        << list.body;
    // encoded is the name as it stands in a URL and file the same name on disk. var is the stem
    // for the rest: "blank" stands for the global $blank_version, which holds 'blank1' before the
    // edit and 'blank2' after it.
    struct Case {
        std::string encoded;
        std::string file;
        std::string route;
        std::string var;
    };
    const std::vector<Case> cases = {
        {"app/my%20file.rb", "app/my file.rb", "/game/blank", "blank"},
        {"app/%C3%A9t%C3%A9.rb", "app/\xc3\xa9t\xc3\xa9.rb", "/game/accent", "accent"},
    };
    // One pause before the loop is enough for both files: each is then changed at least two
    // seconds after it was created.
    sleep(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Curled edit = curl(port_, "/whistle/code/edit/?file=" + c.encoded);
        EXPECT_EQ(edit.code, 200);
        EXPECT_TRUE(contains(edit.body, "<h1 id=\"file\">" + c.file + "</h1>")) << edit.body;
        EXPECT_TRUE(contains(edit.body, "$" + c.var + "_version = '" + c.var + "1'\n</textarea>")) << edit.body;
        EXPECT_FALSE(contains(edit.body, "does not exist")) << edit.body;
        // Makes sure the old version is loaded, so the new value further down can come only from
        // the edit.
        EXPECT_EQ(body_of(get(port_, c.route)), c.var + "1");

        Curled up = curl(port_, "/whistle/code/update/?file=" + c.encoded,
                         json_post("{\"code\":\"$" + c.var + "_version = '" + c.var + "2'\\n\"}"));
        EXPECT_EQ(up.code, 200) << up.headers;
        EXPECT_TRUE(contains(up.headers, "X-Fenwhistle-Result: ")) << up.headers;
        EXPECT_EQ(game_file(c.file), "$" + c.var + "_version = '" + c.var + "2'\n");
        // If the path had been used without decoding, a second file with the escapes in its name
        // would have been created.
        EXPECT_FALSE(path_exists(install_->path("api_game/" + c.encoded)));
        EXPECT_TRUE(wait_for([&] { return body_of(get(port_, c.route)) == c.var + "2"; }, 15)) << c.route;
    }
    // Decoded before the path rule: an escaped ".." is still refused.
    Curled up = curl(port_, "/whistle/code/update/?file=%2E%2E/evil.rb", json_post("{\"code\":\"# evil\\n\"}"));
    EXPECT_EQ(up.code, 403);
    EXPECT_FALSE(path_exists(install_->path("evil.rb")));
    // Decoded once only: %2520 names a file with "%20" in its name.
    Curled twice = curl(port_, "/whistle/code/edit/?file=app/my%2520file.rb");
    // "%25" becomes "%" and the "20" after it stays, so the editor looks for "my%20file.rb", which
    // does not exist. Decoding twice would have found the file with the blank in its name.
    EXPECT_TRUE(contains(twice.body, "app/my%20file.rb does not exist")) << twice.body;

    // A folder is no file to edit: the editor says so, shows no file's
    // text, and an Update writes nothing.
    const std::string main_rb = game_file("app/main.rb");
    // "app/main.rb/" is the odd one: a file of that name exists, but the last slash makes it name
    // a folder, and so it is refused too.
    for (const char *folder : {"app", ".", "app/main.rb/", "app/."}) {
        SCOPED_TRACE(folder);
        std::string query = "?file=" + std::string(folder);
        Curled edit = curl(port_, "/whistle/code/edit/" + query);
        EXPECT_TRUE(contains(edit.body, std::string(folder) + " names a folder, not a file")) << edit.body;
        EXPECT_FALSE(contains(edit.body, "does not exist")) << edit.body;
        EXPECT_FALSE(contains(edit.body, "def tick")) << edit.body;
        Curled update = curl(port_, "/whistle/code/update/" + query, json_post("{\"code\":\"# over\\n\"}"));
        // The name passes the path rule, so this is a 400 for a request that cannot be carried out
        // and not the 403 of a path outside the game.
        EXPECT_EQ(update.code, 400) << update.body;
    }
    // Compared with the text read before the loop, because "app/main.rb/" comes close to the name
    // of a real file.
    EXPECT_EQ(game_file("app/main.rb"), main_rb);
}

// A SystemExit the eval route's code raises itself quits the game with its
// status, as exit does there.
TEST(ApiExit, ASystemExitRaisedOnTheEvalRouteQuitsWithItsStatus)
{
    // Each piece of code ends its game, so each one gets an installation and a process of its own.
    for (const char *code : {"raise SystemExit.new(62)", "exit 62"}) {
        SCOPED_TRACE(code);
        Install install("api_game");
        uint16_t port = free_port();
        LiveGame game(install, {"api_game", "--set", "webserver.enabled", "true", "--set", "webserver.port",
                                std::to_string(port)});
        ASSERT_TRUE(
            wait_for([&] { return status_line(get(port, "/game/tick_count")) == "HTTP/1.0 200 happy face"; }, 40))
            << game.err();
        // The answer still arrives with 200: the exit takes effect after the request has been
        // answered, and a client is not left with a broken connection.
        Curled c = curl(port, "/whistle/eval/", json_post(std::string("{\"code\":\"") + code + "\"}"));
        EXPECT_EQ(c.code, 200);
        EXPECT_EQ(game.wait_exit(30), 62) << game.err();
    }
}

// The pages in headless Chromium, driven through ChromeDriver by the
// standard-library client in tests/support. The desktop's opener is a stand-in
// that records what it was asked to open.
TEST(ApiBrowser, ThePagesWorkInHeadlessChromium)
{
    Install install("api_game");
    std::string opened = install.path("opened.txt");
    // The script writes its first argument to the file with ">", which replaces what was there, so
    // the file holds the last link alone. The path stands in single quotes within the script and
    // must not contain one.
    ASSERT_TRUE(install.put("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened + "'\n"));
    // The script needs the execute permission, or a search through PATH would pass over it and
    // could find the desktop's real opener.
    ASSERT_EQ(chmod(install.path("bin/xdg-open").c_str(), 0755), 0);
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards. The fixed folders serve when PATH is not set.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (install.path("bin") + ":" + old_path).c_str(), 1);
    uint16_t port = free_port();
    LiveGame game(install, {"api_game", "--set", "webserver.enabled", "true", "--set", "webserver.port",
                            std::to_string(port)});
    // The game took over its environment when it was started, so PATH can be put back at once. The
    // programs this test starts later, python3 among them, are then found as usual.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(wait_for([&] { return status_line(get(port, "/game/tick_count")) == "HTTP/1.0 200 happy face"; }, 40))
        << game.err();
    // A change that hot reload backs up, for the change page.
    sleep(2);
    ASSERT_EQ(curl(port, "/whistle/code/update/?file=app/other.rb",
                   json_post("{\"code\":\"$other_version = 'other2'\\n\"}"))
                  .code,
              200);
    // The script visits the change page, so the page must list the edit before the script is
    // started.
    ASSERT_TRUE(wait_for(
        [&] { return contains(read_file(backup_folder(install, "api_game") + "src_backup_changes.html"), "app/other.rb"); },
        15));
    std::string script = std::string(FWH_TEST_GAMES_DIR) + "/../devtools/api_pages.py";
    TempDir out;
    int rc = run_program({"python3", script, std::to_string(port), install.path("api_game"), opened}, out / "log", 240);
    EXPECT_EQ(rc, 0) << read_file(out / "log");
    // The whole output must be this one line, so an unexpected message fails the test even when
    // the exit status is 0.
    EXPECT_EQ(read_file(out / "log"), "0 failures\n");
    get(port, "/game/quit");
    EXPECT_EQ(game.wait_exit(20), 0) << game.err();
}

// A game in a folder of its own, outside the installation (as
// `fenwhistle path/to/game` runs it), with the developer server on; a
// stand-in xdg-open records the links the game opens.
class ApiOutsideGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_ = std::make_unique<Install>();
        opened_ = install_->path("opened.txt");
        ASSERT_TRUE(install_->put("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + opened_ + "'\n"));
        ASSERT_EQ(chmod(install_->path("bin/xdg-open").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(game_ / "app/main.rb", MAIN));
        port_ = free_port();
        ASSERT_NE(port_, 0);
        std::string old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (install_->path("bin") + ":" + old_path).c_str(), 1);
        game_run_ = std::make_unique<LiveGame>(*install_, std::vector<std::string>{
                                                               game_.path(), "--set", "webserver.enabled", "true",
                                                               "--set", "webserver.port", std::to_string(port_)});
        setenv("PATH", old_path.c_str(), 1);
        ASSERT_TRUE(wait_for([this] { return status_line(get(port_, "/game/tick_count")) == "HTTP/1.0 200 happy face"; },
                             40))
            << game_run_->err();
    }
    void TearDown() override
    {
        get(port_, "/game/quit");
        EXPECT_EQ(game_run_->wait_exit(20), 0) << game_run_->err();
    }
    // Runs code on the eval route and gives the body of the answer. Just the double quote and the
    // backslash are escaped for JSON, so f("a") is sent as f(\"a\"). The code must therefore hold
    // no newline or other control character.
    std::string eval(const std::string &code)
    {
        std::string escaped;
        for (char c : code) {
            if (c == '"' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        return curl(port_, "/whistle/eval/", json_post("{\"code\":\"" + escaped + "\"}")).body;
    }
    // Reads the file anew at each call, so it can be used in a wait.
    std::string log() const { return install_->read(".live-stdout"); }

    // The state gets the names score and scale, which the completion test expects for
    // "args.state.sc". URIs not listed in the case get no answer from this code and are left to
    // the developer API.
    static constexpr const char *MAIN =
        "PLAIN = { 'Content-Type' => 'text/plain' }.freeze\n"
        "def tick args\n"
        "  args.state.score ||= 3\n"
        "  args.state.scale ||= 1\n"
        "  args.inputs.http_requests.each do |req|\n"
        "    case req.uri\n"
        "    when '/game/tick_count' then req.respond(200, Kernel.tick_count.to_s, PLAIN)\n"
        "    when '/game/quit' then $fwx.request_quit\n"
        "    end\n"
        "  end\n"
        "end\n";
    // Declared first and so destroyed last: the folder must outlast the object for the game that
    // runs from it.
    TempDir game_;
    std::unique_ptr<Install> install_;
    std::unique_ptr<LiveGame> game_run_;
    std::string opened_;
    uint16_t port_ = 0;
};

// A second start must neither replace nor end the recording that is running. The test then stops
// it with an absolute path and checks that the file, and each hint the log gives about it, lies in
// the game folder.
TEST_F(ApiOutsideGame, RecordingRefusesASecondStartAndNamesWhereItsFileIs)
{
    Curled first = curl(port_, "/whistle/record/", json_post("{}"));
    EXPECT_EQ(first.code, 200);
    EXPECT_TRUE(contains(first.headers, "X-Fenwhistle-Result: Recording started (seed 100).")) << first.headers;
    Curled second = curl(port_, "/whistle/record/", json_post("{}"));
    EXPECT_EQ(second.code, 409);
    EXPECT_TRUE(contains(second.headers,
                         "X-Fenwhistle-Result: Recording did not start: a recording is already running (see the log)."))
        << second.headers;
    EXPECT_TRUE(wait_for([&] { return contains(log(), "You are already recording, first cancel (or stop)"); }, 10));
    // Still the first recording.
    EXPECT_EQ(eval("$recording.is_recording?"), "true");
    // The leading slash is dropped, so "/abs/x.txt" is saved as abs/x.txt below the game folder,
    // and the log has to say so.
    EXPECT_EQ(eval("$recording.stop '/abs/x.txt'"), "true");
    EXPECT_EQ(read_file(game_ / "abs/x.txt").rfind("replay_version 2.1\n", 0), 0u);
    // The recording is saved under a second name as well, with the same content.
    EXPECT_EQ(read_file(game_ / "last_replay.txt"), read_file(game_ / "abs/x.txt"));
    // Waits for the hint about replaying, then takes one copy of the log for the checks that
    // follow.
    EXPECT_TRUE(wait_for([&] { return contains(log(), "--replay abs/x.txt"); }, 10)) << log();
    std::string text = log();
    EXPECT_TRUE(contains(text, "The recording has been saved successfully at abs/x.txt. You can replay it with "
                               "~$replay.start 'abs/x.txt', speed: 1~"))
        << text;
    EXPECT_TRUE(contains(text, "* NOTE: Recordings are saved inside the game folder: /abs/x.txt was saved as "
                               "abs/x.txt (" + game_.path() + "/abs/x.txt)."))
        << text;
    // The game's own folder, which lies outside the installation.
    EXPECT_TRUE(contains(text, "You can run the replay later on startup using: ./fenwhistle " + game_.path() +
                                   " --replay abs/x.txt"))
        << text;
    EXPECT_FALSE(contains(text, "fenwhistle mygame")) << text;
}

// The route and the Tab key of the console must offer the same names. The test splits the text
// into receiver and prefix itself, asks the console's own method for its candidates and compares
// that list with what the route gives.
TEST_F(ApiOutsideGame, CompletionAfterAPartialWordGivesTheNamesTabGives)
{
    // The second text is the exact list expected, one name to a line. An empty one means that the
    // list is too long or too open to fix here, and it is then compared only with the console's.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"args.state.sc", "score\nscale"}, {"$fwx.be", ""}, {"args.inp", "inputs"}, {"args.inputs.mouse.cl", ""},
        {"  x = args.state.s", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string text = c.first;
        // The index is the length of the text, which puts the cursor at its end: 7 for "$fwx.be".
        std::string json = "{\"index\": " + std::to_string(text.size()) + ", \"text\": \"" + text + "\"}";
        std::string route = curl(port_, "/whistle/autocomplete/", json_post(json)).body;
        // What Tab lists in the game's console for the same text.
        std::string receiver = text.substr(0, text.rfind('.'));
        // Takes off the leading blanks and then the assignment: "  x = args.state.s" has the
        // receiver "  x = args.state" at first, then "x = args.state" and at last "args.state",
        // with the prefix "s".
        receiver = receiver.substr(receiver.find_first_not_of(' '));
        if (receiver.rfind("x = ", 0) == 0) {
            receiver = receiver.substr(4);
        }
        std::string prefix = text.substr(text.rfind('.') + 1);
        // send is used because it reaches the method even if it is private.
        std::string tab = eval("$fwx.console.prompt.send(:__candidates__, '" + receiver + "', '" + prefix +
                               "').join(\"\\n\")");
        EXPECT_EQ(route, tab);
        // Two empty lists would be equal as well, so the comparison above needs this to mean
        // anything.
        EXPECT_FALSE(route.empty());
        if (!c.second.empty()) {
            EXPECT_EQ(route, c.second);
        }
        // Line breaks around both texts turn the search into one for a whole line: "sc" is found
        // inside "score" but not as a line of its own. The partial word itself must not be
        // offered.
        EXPECT_FALSE(contains("\n" + route + "\n", "\n" + prefix + "\n")) << route;
    }
    EXPECT_TRUE(contains(curl(port_, "/whistle/autocomplete/",
                              json_post("{\"index\": 7, \"text\": \"$fwx.be\"}")).body,
                         "benchmark"));
}

// A page that cannot show what was asked for has to say why. Three states of the editor are told
// apart by their text: a file that is not there yet, a path that is refused and no name at all.
TEST_F(ApiOutsideGame, PagesSayWhatIsMissing)
{
    // Nothing exported yet: a page that says how.
    Curled docs = curl(port_, "/docs.html");
    EXPECT_EQ(docs.code, 404);
    EXPECT_TRUE(contains(docs.body, "docs/static/docs.html does not exist. Run <code>export_docs!</code>")) << docs.body;
    const std::vector<std::pair<std::string, std::string>> editors = {
        {"app/missing.rb", "app/missing.rb does not exist (or cannot be read); Update writes it."},
        {"../x.rb", "The path &quot;../x.rb&quot; was refused: it must be relative and inside the game folder."},
        {"", "No file was named: open the editor with ?file=PATH."},
    };
    for (const auto &e : editors) {
        SCOPED_TRACE(e.first);
        std::string page = curl(port_, "/whistle/code/edit/?file=" + e.first).body;
        // The paragraph is compared with its tags, so nothing may stand before or after the
        // message. The quotes around the refused path are escaped because they are part of an HTML
        // page.
        EXPECT_TRUE(contains(page, "<p id=\"status\">" + e.second + "</p>")) << page;
    }
    std::string main_page = curl(port_, "/whistle/code/edit/?file=app/main.rb").body;
    // For a file that can be read the status paragraph is still there but empty.
    EXPECT_TRUE(contains(main_page, "<p id=\"status\"></p>")) << main_page;
}

TEST_F(ApiOutsideGame, TheBackupArchiveAndTheDocsAreOpenedWhereTheyAre)
{
    // A change the hot reload backs up.
    sleep(2);
    std::string code;
    for (char c : std::string(MAIN) + "# edited\n") {
        // Builds the JSON text by hand: a newline becomes \n, a quote or a backslash gets a
        // backslash in front and the rest is copied. The eval helper does not treat newlines, and
        // this source has many lines.
        code += c == '\n' ? std::string("\\n") : c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    }
    ASSERT_EQ(curl(port_, "/whistle/code/update/?file=app/main.rb", json_post("{\"code\":\"" + code + "\"}")).code,
              200);
    const std::string name = game_.path().substr(game_.path().rfind('/') + 1);
    std::string dir;
    ASSERT_TRUE(wait_for(
        [&] {
            // The folder is looked up again at each try because it appears only with the first
            // backup. It is kept in dir, outside the lambda, for the checks that follow.
            dir = backup_folder(*install_, name);
            return !dir.empty() && contains(read_file(dir + "src_backup_changes.html"), "app/main.rb");
        },
        15))
        << log();
    std::string page = curl(port_, "/src_backup_changes.html").body;
    const std::string archive = "file://" + dir + "archived";
    EXPECT_TRUE(contains(page, "Location: " + archive + "</p>")) << page;
    EXPECT_TRUE(path_exists(dir + "archived"));
    // What the page's button runs, and the console's docs button.
    const std::string folder = dir.substr(install_->dir().size() + 1) + "archived";
    // On the page the call stands inside a quoted script string, so its own quotes carry a
    // backslash there. The same call is then sent without them.
    std::string open_code = "$fwx.open_base_dir(\\\"" + folder + "\\\")";
    ASSERT_TRUE(contains(page, open_code)) << page;
    eval("$fwx.open_base_dir(\"" + folder + "\")");
    EXPECT_TRUE(wait_for([&] { return read_file(opened_) == archive + "\n"; }, 10)) << read_file(opened_);
    // Removes the recorded link, so that the check further down can tell that nothing new was
    // opened.
    remove(opened_.c_str());
    // Before the export there is nothing to open: the docs button says how.
    eval("$fwx.open_docs");
    EXPECT_TRUE(wait_for([&] { return contains(log(), "The documentation has not been exported yet"); }, 10)) << log();
    EXPECT_TRUE(contains(log(), "Run ~export_docs!~ at the console, then press docs again.")) << log();
    // Looked at after the log message has arrived: by then the call has been handled, and the
    // absent file shows that it opened nothing.
    EXPECT_FALSE(path_exists(opened_));
    // With the page in place the same call now has something to open, and the link must name the
    // file in the installation, not in the game folder.
    ASSERT_TRUE(install_->put("docs/static/docs.html", "<html></html>\n"));
    eval("$fwx.open_docs");
    EXPECT_TRUE(wait_for([&] { return read_file(opened_) == "file://" + install_->path("docs/static/docs.html") + "\n"; },
                         10))
        << read_file(opened_);
}

} // namespace
