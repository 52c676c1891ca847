// mruby's own test suite (test/t/*.rb and each gem's test/*.rb) run in the
// engine's VM, booted as the engine boots it with the whistle library
// loaded, and in a plain VM of the same mruby: a change to whistle/ that
// breaks ordinary Ruby fails here. As mrbtest does, every test file gets a
// fresh VM with mruby's test driver, assert.rb and the gem's C helpers.
// Files are compiled from source with their file name, as the engine
// compiles a game's files, so the debug info is on and the back-trace
// tests run. What the engine changes on purpose is excused by assertion
// in mruby_suite_excuses.txt; an excuse that no longer fails fails too.

#include "base/ruby_call.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
void mrb_init_test_driver(mrb_state *mrb, mrb_bool verbose);
void mrb_mruby_error_gem_test(mrb_state *mrb);
void mrb_mruby_io_gem_test(mrb_state *mrb);
void mrb_mruby_proc_ext_gem_test(mrb_state *mrb);
}

namespace {

namespace fs = std::filesystem;

// The gems whose tests bring C helpers of their own (test/*.c), compiled
// into this binary.
const std::map<std::string, void (*)(mrb_state *)> gem_test_inits = {
    {"mruby-error", mrb_mruby_error_gem_test},
    {"mruby-io", mrb_mruby_io_gem_test},
    {"mruby-proc-ext", mrb_mruby_proc_ext_gem_test},
};

struct SuiteFile {
    std::string gem; // "mruby-test" for test/t, as mrbtest names the core
    std::string path;
};

std::vector<std::string> sorted_rb_files(const fs::path &dir)
{
    std::vector<std::string> files;
    if (!fs::is_directory(dir)) {
        return files;
    }
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".rb") {
            files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every test file of the core and of each gem our mruby is built with.
std::vector<SuiteFile> suite_files()
{
    std::vector<SuiteFile> files;
    for (const std::string &path : sorted_rb_files(fs::path(FWH_MRUBY_SUITE_TREE) / "test" / "t")) {
        files.push_back({"mruby-test", path});
    }
    std::istringstream gems(read_file(FWH_MRUBY_ACTIVE_GEMS));
    std::string gem;
    while (std::getline(gems, gem)) {
        if (gem.empty()) {
            continue;
        }
        for (const std::string &path : sorted_rb_files(fs::path(FWH_MRUBY_SUITE_TREE) / "mrbgems" / gem / "test")) {
            files.push_back({gem, path});
        }
    }
    return files;
}

// Compiles `path` from source with its name (debug info on) and runs it at
// top level; false with "Class: message" in `error` when it raised.
bool load_ruby_file(mrb_state *mrb, const std::string &path, std::string *error)
{
    bool ok = false;
    std::string source = read_file(path, &ok);
    if (!ok) {
        *error = "cannot read " + path;
        return false;
    }
    int ai = mrb_gc_arena_save(mrb);
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrbc_filename(mrb, cxt, path.c_str());
    cxt->capture_errors = TRUE;
    mrb_load_nstring_cxt(mrb, source.data(), source.size(), cxt);
    mrbc_context_free(mrb, cxt);
    bool raised = mrb->exc != nullptr;
    if (raised) {
        char text[1024];
        ruby_call_exception_text(mrb, mrb_obj_value(mrb->exc), text, sizeof text);
        mrb->exc = nullptr;
        *error = text;
    }
    mrb_gc_arena_restore(mrb, ai);
    return !raised;
}

long global_count(mrb_state *mrb, const char *name)
{
    mrb_value v = mrb_gv_get(mrb, mrb_intern_cstr(mrb, name));
    return mrb_integer_p(v) ? static_cast<long>(mrb_integer(v)) : 0;
}

struct Tally {
    long ok = 0, ko = 0, crash = 0, warn = 0, skip = 0;
    // The report of each failed, crashed or warned test, as assert.rb
    // writes it, and one per file that raised outside a test.
    std::vector<std::string> reports;
};

// Runs one test file in `mrb` (a fresh VM) and adds its results to `tally`.
void run_suite_file(mrb_state *mrb, const SuiteFile &file, Tally *tally)
{
    mrb_init_test_driver(mrb, FALSE);
    std::string error;
    if (!load_ruby_file(mrb, std::string(FWH_MRUBY_SUITE_TREE) + "/test/assert.rb", &error)) {
        tally->reports.push_back("LoadError: assert.rb => " + error);
        return;
    }
    mrb_const_set(mrb, mrb_obj_value(mrb->object_class), mrb_intern_lit(mrb, "GEMNAME"),
                  mrb_str_new(mrb, file.gem.data(), file.gem.size()));
    auto init = gem_test_inits.find(file.gem);
    if (init != gem_test_inits.end()) {
        init->second(mrb);
    }
    if (!load_ruby_file(mrb, file.path, &error)) {
        std::string name = fs::path(file.path).filename().string();
        tally->reports.push_back("LoadError: " + name + " => " + error + " (" + file.gem + ")");
    }
    tally->ok += global_count(mrb, "$ok_test");
    tally->ko += global_count(mrb, "$ko_test");
    tally->crash += global_count(mrb, "$kill_test");
    tally->warn += global_count(mrb, "$warning_test");
    tally->skip += global_count(mrb, "$skip_test");
    mrb_value asserts = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$asserts"));
    if (mrb_array_p(asserts)) {
        for (mrb_int i = 0; i < RARRAY_LEN(asserts); i++) {
            mrb_value s = RARRAY_PTR(asserts)[i];
            if (mrb_string_p(s)) {
                tally->reports.emplace_back(RSTRING_PTR(s), RSTRING_LEN(s));
            }
        }
    }
}

// Reports
// One report is a header line ("Fail: title [iso] (gem)", "Warn: ...",
// "Skip: ...", or "SomeError: title => message (gem)" for a test that
// raised), then one " - Assertion[n] message." line per failed assertion
// with its diff under it; a failed assert nested in another shows as the
// parent's assertion line with the nested report, indented, as its diff.
// Each failure that can be excused is a leaf: an assertion line that is
// not a nested report, a nested report that raised or warned, or the
// header itself when the test raised or warned. A leaf's key is the
// header, " | " and the leaf's line.

std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Object addresses and the tree's absolute path differ from run to run.
std::string normalized(const std::string &line)
{
    std::string out;
    std::string tree = std::string(FWH_MRUBY_SUITE_TREE) + "/";
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, tree.size(), tree) == 0) {
            i += tree.size();
        } else if (line.compare(i, 2, "0x") == 0 && i + 2 < line.size() && isxdigit((unsigned char)line[i + 2])) {
            out += "0x*";
            i += 2;
            while (i < line.size() && isxdigit((unsigned char)line[i])) {
                i++;
            }
        } else {
            out += line[i++];
        }
    }
    return out;
}

// The kind of a report's header ("Fail", "NoMethodError"), or "" for a
// line that is not a header (a diff line: "Expected: 1", "Class: <...>").
std::string header_kind(const std::string &line)
{
    size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0 || !isupper((unsigned char)line[0])) {
        return "";
    }
    std::string kind = line.substr(0, colon);
    for (char c : kind) {
        if (!isalnum((unsigned char)c) && c != '_' && c != ':') {
            return "";
        }
    }
    static const std::set<std::string> diff_words = {"Expected", "Actual", "Class", "Message"};
    return diff_words.count(kind) ? "" : kind;
}

bool is_assertion_line(const std::string &t)
{
    return t.compare(0, 12, "- Assertion[") == 0;
}

// The keys of a report's leaves (none for a skip).
std::vector<std::string> report_keys(const std::string &report)
{
    std::vector<std::string> lines = lines_of(report);
    std::vector<std::string> keys;
    if (lines.empty()) {
        return keys;
    }
    std::string header = normalized(lines[0]);
    std::string kind = header_kind(header);
    if (kind == "Skip") {
        return keys;
    }
    if (kind != "Fail") {
        keys.push_back(header);
    }
    for (size_t i = 1; i < lines.size(); i++) {
        std::string t = normalized(trimmed(lines[i]));
        if (t == "backtrace:") {
            break;
        }
        if (!is_assertion_line(t)) {
            continue;
        }
        // A bare assertion line followed by a report: a nested assert.
        std::string next = i + 1 < lines.size() ? normalized(trimmed(lines[i + 1])) : "";
        std::string nested = t.back() == ']' ? header_kind(next) : "";
        if (nested.empty()) {
            keys.push_back(header + " | " + t);
        } else if (nested != "Fail" && nested != "Skip") {
            keys.push_back(header + " | " + next);
        }
    }
    if (keys.empty()) {
        keys.push_back(header);
    }
    return keys;
}

// Excuses: "<mode> | <header>[ | <leaf>]" per line, "pending " before the
// mode for a failure a change on its way mends; '#' starts a comment.
struct Excuse {
    std::string key;
    bool pending = false;
    bool used = false;
};

std::vector<Excuse> read_excuses(const std::string &mode)
{
    std::vector<Excuse> excuses;
    for (const std::string &line : lines_of(read_file(FWH_MRUBY_SUITE_EXCUSES))) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Excuse e;
        std::string rest = line;
        if (rest.compare(0, 8, "pending ") == 0) {
            e.pending = true;
            rest = rest.substr(8);
        }
        size_t bar = rest.find(" | ");
        if (bar == std::string::npos || rest.substr(0, bar) != mode) {
            continue;
        }
        e.key = rest.substr(bar + 3);
        excuses.push_back(e);
    }
    return excuses;
}

// Runs the whole suite, one fresh VM per file from `open_vm`, and checks
// every failure against the excuses of `mode`; prints the figures.
template <typename OpenVm> void run_suite(const std::string &mode, const char *title, OpenVm open_vm)
{
    std::vector<SuiteFile> files = suite_files();
    ASSERT_GT(files.size(), 40u) << "mruby's test files not found in " << FWH_MRUBY_SUITE_TREE;
    Tally tally;
    for (const SuiteFile &file : files) {
        auto vm = open_vm();
        run_suite_file(vm->mrb(), file, &tally);
    }
    std::vector<Excuse> excuses = read_excuses(mode);
    long excused = 0;
    long failed = 0;
    for (const std::string &report : tally.reports) {
        std::vector<std::string> keys = report_keys(report);
        if (keys.empty()) {
            std::printf("\nskipped: %s", report.substr(0, report.find('\n')).c_str());
            continue;
        }
        failed++;
        std::vector<std::string> unexcused;
        for (const std::string &key : keys) {
            auto e = std::find_if(excuses.begin(), excuses.end(), [&](const Excuse &x) { return x.key == key; });
            if (e == excuses.end()) {
                unexcused.push_back(key);
            } else {
                e->used = true;
            }
        }
        if (unexcused.empty()) {
            excused++;
            continue;
        }
        std::string keys_text;
        for (const std::string &key : unexcused) {
            keys_text += "\n  " + mode + " | " + key;
        }
        ADD_FAILURE() << "unexcused failure:\n" << report << "\nits keys:" << keys_text;
    }
    for (const Excuse &e : excuses) {
        if (!e.used) {
            ADD_FAILURE() << (e.pending ? "pending excuse now passes, drop it: " : "excuse no longer fails: ")
                          << mode << " | " << e.key;
        }
    }
    long total = tally.ok + tally.ko + tally.crash + tally.warn + tally.skip;
    std::printf("\n%s: %ld passed, %ld failed (%ld excused), %ld skipped, of %ld tests in %zu files\n", title,
                tally.ok, failed, excused, tally.skip, total, files.size());
}

// The engine's VM: the fixture's boot, as a game's VM is booted.
TEST(MrubySuite, InTheEngine)
{
    run_suite("engine", "mruby suite in the engine", [] { return std::make_unique<RubyVm>(); });
}

// A plain VM of the same mruby with all its gems, none of the engine.
struct PlainVm {
    mrb_state *mrb_ = mrb_open();
    ~PlainVm() { mrb_close(mrb_); }
    mrb_state *mrb() const { return mrb_; }
};

TEST(MrubySuite, Alone)
{
    run_suite("alone", "mruby suite alone", [] { return std::make_unique<PlainVm>(); });
}

// The keys come from reports as assert.rb really writes them: failed
// assertions, a nested assert, a test that raised, one that made no
// assertion, a skip; addresses do not enter a key.
TEST(MrubySuite, ReportKeysNameEachFailedAssertion)
{
    PlainVm vm;
    mrb_state *mrb = vm.mrb();
    mrb_init_test_driver(mrb, FALSE);
    std::string error;
    ASSERT_TRUE(load_ruby_file(mrb, std::string(FWH_MRUBY_SUITE_TREE) + "/test/assert.rb", &error)) << error;
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "t.rb", R"(
assert('two fail') do
  assert_equal 1, 1
  assert_equal 1, 2
  assert_true false, 'plainly'
end
assert('outer') do
  assert('inner') { assert_equal 1, 1; assert_equal 3, 4 }
  assert('inner raises') { raise ArgumentError, "at #{Object.new.inspect}" }
end
assert('raises') { assert_equal 1, 2; raise TypeError, 'bad' }
assert('no assertion') {}
assert('skipped') { skip 'not here' }
assert('passes') { assert_equal 1, 1 }
)"));
    ASSERT_TRUE(load_ruby_file(mrb, dir / "t.rb", &error)) << error;
    mrb_value asserts = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$asserts"));
    ASSERT_TRUE(mrb_array_p(asserts));
    std::vector<std::string> keys;
    for (mrb_int i = 0; i < RARRAY_LEN(asserts); i++) {
        mrb_value s = RARRAY_PTR(asserts)[i];
        for (const std::string &key : report_keys(std::string(RSTRING_PTR(s), RSTRING_LEN(s)))) {
            keys.push_back(key);
        }
    }
    std::vector<std::string> expected = {
        "Fail: two fail | - Assertion[2]",
        "Fail: two fail | - Assertion[3] plainly.",
        "Fail: outer | - Assertion[1-2]",
        "Fail: outer | ArgumentError: inner raises => at #<Object:0x*>",
        "TypeError: raises => bad",
        "TypeError: raises => bad | - Assertion[1]",
        "Warn: no assertion => no assertion",
    };
    EXPECT_EQ(keys, expected);
}

} // namespace
