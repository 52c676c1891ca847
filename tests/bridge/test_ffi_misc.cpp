// FFI::Misc and the FFI boot through a booted VM: cvars of every type and
// the unknown-type refusal, logging, platform answers on Linux, clipboard,
// locale, environment (with secret values kept out of the log), thermal
// state from a fake kernel tree, user defaults, identifiers from the
// system's random source, speech without a shell, fatal quit, FFI::CPtr,
// MRB, Array#value and the VM generation stamp.

#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "bridge/ffi.h"
#include "bridge/ffi_misc.h"
#include "bridge/user_defaults.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Boots a VM with SDL, the log and PhysicsFS running, but no render context. Much of what these
// tests touch belongs to the whole process, so TearDown has to put it back.
class FfiMisc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts SDL without any subsystem. A test that needs one, such as the clipboard test, has
        // to start it itself.
        ASSERT_EQ(SDL_Init(0), 0);
        ASSERT_EQ(log_init(), 1);
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir.path().c_str()), 0);
        ASSERT_NE(PHYSFS_mount(dir.path().c_str(), nullptr, 0), 0);
        vm.reset(new RubyVm(dir.path().c_str()));
    }
    // The speech child and the two overrides outlive a VM, so they are cleared first or they would
    // leak into the next test. The VM then goes before the services it uses, and queued log
    // entries are freed before the log closes.
    void TearDown() override
    {
        ffi_misc_speech_stop();
        ffi_misc_set_speech_program(nullptr);
        ffi_misc_set_thermal_dir(nullptr);
        vm.reset();
        PHYSFS_deinit();
        log_free_entries(log_take_entries());
        log_quit();
        cvar_quit();
        SDL_Quit();
    }

    // The queued log entries' "subsystem|level|message" lines, taken out.
    std::vector<std::string> take_log()
    {
        // Taking the entries empties the queue, so a second call sees only what was logged since.
        // The list then belongs to the caller: its texts are copied before it is freed.
        std::vector<std::string> lines;
        log_entry *list = log_take_entries();
        for (log_entry *e = list; e; e = e->next) {
            lines.push_back(std::string(e->subsystem) + "|" + std::to_string(e->level) + "|" + e->message);
        }
        log_free_entries(list);
        return lines;
    }

    // Compares whole lines, so subsystem, level and message must all match exactly.
    static bool contains(const std::vector<std::string> &lines, const std::string &line)
    {
        for (const std::string &l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

    TempDir dir;
    std::unique_ptr<RubyVm> vm;
};

// Values are passed in as text and come back as the Ruby type of the cvar. For 'uint', "-1" wraps
// to 2^32 - 1 = 4294967295, and for 'bool', "0" means false.
TEST_F(FfiMisc, RegistersCvarsOfEveryType)
{
    // An unknown name gives nil from cvar_get but plain false from cvar_islocked, so the latter
    // does not tell whether a cvar exists.
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.cvar_register('t.s', 'a string', 'string', 'abc')", "true"},
        {"$m.cvar_register('t.i', 'an int', 'int', '-5')", "true"},
        {"$m.cvar_register('t.u', 'a uint', 'uint', '-1')", "true"},
        {"$m.cvar_register('t.f', 'a float', 'float', '1.5')", "true"},
        {"$m.cvar_register('t.b', 'a bool', 'bool', 'true')", "true"},
        {"[$m.cvar_get('t.s'), $m.cvar_get('t.i'), $m.cvar_get('t.u'), $m.cvar_get('t.f'), $m.cvar_get('t.b')]",
         "[\"abc\", -5, 4294967295, 1.5, true]"},
        {"$m.cvar_register('t.e', 'empty', 'string', '')", "true"},
        {"$m.cvar_get('t.e')", "\"\""},
        {"$m.cvar_set('t.i', '7')", "true"},
        {"$m.cvar_get('t.i')", "7"},
        {"$m.cvar_set('t.b', '0')", "true"},
        {"$m.cvar_get('t.b')", "false"},
        {"$m.cvar_set('t.s', 'xyz')", "true"},
        {"$m.cvar_get('t.s')", "\"xyz\""},
        {"$m.cvar_get('t.none')", "nil"},
        {"$m.cvar_islocked('t.none')", "false"},
        {"$m.cvar_islocked('t.i')", "false"},
        // Published to Ruby as they register.
        {"$cvars['t.u'].type", "\"uint\""},
        {"$m.cvar_register(\"t\\0x\", 'd', 'int', '1')", "ArgumentError: string contains null byte"},
        {"$m.cvar_register('t.x', 'd', 'int')", "ArgumentError: wrong number of arguments (given 3, expected 4)"},
    });
    // The lock is set from C++ after the value became 7. Later sets answer false without raising,
    // and the 7 stays.
    ASSERT_EQ(cvar_lock("t.i"), 1);
    expect_ruby(*vm, {
        {"$m.cvar_islocked('t.i')", "true"},
        {"$m.cvar_set('t.i', '9')", "false"},
        {"$m.cvar_get('t.i')", "7"},
    });
}

TEST_F(FfiMisc, RefusesAnUnknownCvarType)
{
    // Throws away what the boot logged, so the check below sees only entries from these calls.
    take_log();
    // Type names are case-sensitive: 'Int' is refused like 'double'. A refused registration leaves
    // no half-made cvar behind.
    expect_ruby(*vm, {
        {"FFI::Misc.new.cvar_register('t.d', 'a double', 'double', '1.0')", "false"},
        {"FFI::Misc.new.cvar_get('t.d')", "nil"},
        {"FFI::Misc.new.cvar_register('t.d', 'a double', 'Int', '1')", "false"},
    });
    // Asks the C side as well, where 0 means not found, in case only the Ruby view were missing
    // the name.
    cvar_value v;
    EXPECT_EQ(cvar_get("t.d", &v), 0);
    EXPECT_TRUE(contains(take_log(), "Engine|4|Can't register cvar 't.d' with unknown type 'double' (try 'string', "
                                     "'int', 'uint', 'float', or 'bool')."));
}

// A nil subsystem is logged as "Game", and a nil message becomes the text "(null)" instead of
// raising.
TEST_F(FfiMisc, LogsUnderGameWithoutASubsystem)
{
    take_log();
    expect_ruby(*vm, {
        {"FFI::Misc.new.log(nil, 2, 'x')", "nil"},
        {"FFI::Misc.new.log('Audio', 3, 'y')", "nil"},
        {"FFI::Misc.new.log('Audio', 4, nil)", "nil"},
    });
    std::vector<std::string> lines = take_log();
    EXPECT_TRUE(contains(lines, "Game|2|x"));
    EXPECT_TRUE(contains(lines, "Audio|3|y"));
    EXPECT_TRUE(contains(lines, "Audio|4|(null)"));
}

// Calls meant for other platforms still exist on Linux and give harmless values, so a script can
// call them without checking the platform. FFI::MRB is the same object as the top-level class, not
// a copy.
TEST_F(FfiMisc, PlatformAnswersOnLinux)
{
    expect_ruby(*vm, {
        {"FFI::Misc.new.touch_enabled?", "false"},
        {"FFI::Misc.new.device_size", "[]"},
        {"FFI::Misc.new.android_get_sharedPreferences({})", "nil"},
        {"FFI.class", "Module"},
        {"[FFI::File, FFI::Misc, FFI::CPtr].map(&:class)", "[Class, Class, Class]"},
        {"MRB.superclass", "Object"},
        {"FFI::MRB.equal?(MRB)", "true"},
        {"FFI::CPtr.new.class", "FFI::CPtr"},
        {"FFI::CPtr.new(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
    });
}

// A negative index has the length added once: -3 on three elements becomes 0, while -4 becomes -1
// and gives nil instead of wrapping round again.
TEST_F(FfiMisc, ArrayValueCountsNegativeIndexesFromTheEnd)
{
    expect_ruby(*vm, {
        {"[1, 2, 3].value(0)", "1"},
        {"[1, 2, 3].value(-1)", "3"},
        {"[1, 2, 3].value(-3)", "1"},
        {"[1, 2, 3].value(3)", "nil"},
        {"[1, 2, 3].value(-4)", "nil"},
        {"[].value(0)", "nil"},
        {"[1].value('a')", "TypeError: String cannot be converted to Integer"},
    });
}

TEST_F(FfiMisc, ClipboardRoundTrips)
{
    // SDL's clipboard belongs to the video subsystem, which SetUp did not start. SDL_Quit in
    // TearDown shuts it down again.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    // The accented letter is two bytes in UTF-8, c3 and a9, which the inspected result shows as
    // escapes. An emptied clipboard gives "" and not nil.
    expect_ruby(*vm, {
        {"FFI::Misc.new.setclipboard('héllo')", "true"},
        {"FFI::Misc.new.getclipboard", "\"h\\xc3\\xa9llo\""},
        {"FFI::Misc.new.setclipboard('')", "true"},
        {"FFI::Misc.new.getclipboard", "\"\""},
        {"FFI::Misc.new.setclipboard(\"a\\0b\")", "ArgumentError: string contains null byte"},
    });
}

TEST_F(FfiMisc, LocaleIsTheLanguageOfTheFirstPreference)
{
    // Clears the variables that could outrank LANG, so the settings of the machine running the
    // test do not decide the answer.
    const char *vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char *v : vars) {
        unsetenv(v);
    }
    // Only the language is kept: "fr_FR.UTF-8" loses its country and its encoding and becomes
    // "fr".
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(vm->eval("FFI::Misc.new.get_locale"), "\"fr\"");
}

TEST_F(FfiMisc, EnvironmentWithSecretsKeptOutOfTheLog)
{
    std::vector<std::string> lines;
    // The lambda captures nothing, so it can serve as a C callback. The vector reaches it through
    // the userdata pointer instead.
    SDL_LogSetOutputFunction(
        [](void *userdata, int, SDL_LogPriority, const char *message) {
            static_cast<std::vector<std::string> *>(userdata)->push_back(message);
        },
        &lines);
    unsetenv("FWH_TEST_VAR");
    // The third argument says whether to overwrite: with false the variable keeps 'one', though
    // the call still returns nil and is still logged.
    expect_ruby(*vm, {
        {"FFI::Misc.new.getenv('FWH_TEST_VAR')", "nil"},
        {"FFI::Misc.new.setenv('FWH_TEST_VAR', 'one', true)", "nil"},
        {"FFI::Misc.new.getenv('FWH_TEST_VAR')", "\"one\""},
        {"FFI::Misc.new.setenv('FWH_TEST_VAR', 'two', false)", "nil"},
        {"FFI::Misc.new.getenv('FWH_TEST_VAR')", "\"one\""},
        {"FFI::Misc.new.setenv('FWH_API_KEY', 's3cret', true)", "nil"},
        {"FFI::Misc.new.setenv('my_token', 't0ken', true)", "nil"},
        {"FFI::Misc.new.getenv('FWH_API_KEY')", "\"s3cret\""},
        {"FFI::Misc.new.setenv(1, 'x', true)", "TypeError: Integer cannot be converted to String"},
        {"begin; FFI::Misc.new.setenv('A', :x, true); rescue TypeError; :type_error; end", ":type_error"},
        {"begin; FFI::Misc.new.getenv(1); rescue TypeError; :type_error; end", ":type_error"},
        {"FFI::Misc.new.setenv(\"A\\0B\", 'x', true)", "ArgumentError: string contains null byte"},
    });
    // The callback holds the address of a local vector, so it must be removed before this function
    // returns.
    SDL_LogSetOutputFunction(nullptr, nullptr);
    // The logged 1 or 0 after the value is the overwrite flag, and the number after the equals
    // sign is SDL_setenv's result. Keeping an existing value counts as success, hence 0 on the
    // second line.
    EXPECT_TRUE(contains(lines, "SDL_setenv(FWH_TEST_VAR, one, 1) = 0"));
    EXPECT_TRUE(contains(lines, "SDL_setenv(FWH_TEST_VAR, two, 0) = 0"));
    // The name decides what is hidden, in upper or lower case: FWH_API_KEY and my_token both lose
    // their values in the log, although getenv still returns the real one.
    EXPECT_TRUE(contains(lines, "SDL_setenv(FWH_API_KEY, (hidden), 1) = 0"));
    EXPECT_TRUE(contains(lines, "SDL_setenv(my_token, (hidden), 1) = 0"));
    // Goes through the whole capture, since a value could also slip out in some line other than
    // the two checked above.
    for (const std::string &l : lines) {
        EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
        EXPECT_EQ(l.find("t0ken"), std::string::npos) << l;
    }
    // The environment belongs to the process, so leftovers would be visible to later tests.
    unsetenv("FWH_TEST_VAR");
    unsetenv("FWH_API_KEY");
    unsetenv("my_token");
}

// A fake kernel tree: one zone at `temp` with passive, hot and critical
// trip points at 80, 90 and 100 degrees.
static void write_zone(const TempDir &root, const char *zone, const char *temp)
{
    // Each trip point is a pair of files joined by its number, one for the kind and one for the
    // limit. Values are in thousandths of a degree and end in a newline, as the kernel writes
    // them.
    std::string z = root / zone;
    ASSERT_TRUE(write_file(z + "/temp", std::string(temp) + "\n"));
    ASSERT_TRUE(write_file(z + "/trip_point_0_type", "passive\n"));
    ASSERT_TRUE(write_file(z + "/trip_point_0_temp", "80000\n"));
    ASSERT_TRUE(write_file(z + "/trip_point_1_type", "hot\n"));
    ASSERT_TRUE(write_file(z + "/trip_point_1_temp", "90000\n"));
    ASSERT_TRUE(write_file(z + "/trip_point_2_type", "critical\n"));
    ASSERT_TRUE(write_file(z + "/trip_point_2_temp", "100000\n"));
}

// The limits are inclusive: exactly 80000 is already :fair and exactly 100000 is :critical, while
// 91000 lies past the hot limit of 90000 and gives :serious.
TEST_F(FfiMisc, ThermalStateFollowsTheKernelsTripPoints)
{
    struct Case {
        const char *temp;
        const char *expected;
    } cases[] = {
        {"45000", ":nominal"}, {"80000", ":fair"}, {"91000", ":serious"}, {"100000", ":critical"},
    };
    for (const Case &c : cases) {
        TempDir sys;
        // The first zone stays cool in each case, so the answer has to come from the worst zone
        // and not from the first one found.
        write_zone(sys, "thermal_zone0", "30000");
        write_zone(sys, "thermal_zone1", c.temp);
        // A cooling device sits beside the zones in the kernel's folder. It must not be taken for
        // a zone or change the result.
        ASSERT_TRUE(write_file(sys / "cooling_device0/cur_state", "3\n"));
        ffi_misc_set_thermal_dir(sys.path().c_str());
        EXPECT_EQ(vm->eval("FFI::Misc.new.get_thermal_state"), c.expected) << c.temp;
        EXPECT_EQ(vm->eval("$fwx.get_thermal_state"), c.expected) << c.temp;
    }
    // With no zones, or no such folder at all, the answer falls back to :nominal instead of
    // raising.
    TempDir empty;
    ffi_misc_set_thermal_dir(empty.path().c_str());
    EXPECT_EQ(vm->eval("FFI::Misc.new.get_thermal_state"), ":nominal");
    std::string missing = empty / "missing";
    ffi_misc_set_thermal_dir(missing.c_str());
    EXPECT_EQ(vm->eval("FFI::Misc.new.get_thermal_state"), ":nominal");
    // Back on the real system folder the temperature is unknown, so the test only asks for one of
    // the four symbols.
    ffi_misc_set_thermal_dir(nullptr);
    std::string real = vm->eval("FFI::Misc.new.get_thermal_state");
    EXPECT_TRUE(real == ":nominal" || real == ":fair" || real == ":serious" || real == ":critical") << real;
}

// Before the file exists each requested key maps to nil. The same VM then sees the new file, so it
// is not cached from the first call.
TEST_F(FfiMisc, UserDefaultsComeFromTheWriteDirectory)
{
    EXPECT_EQ(vm->eval("FFI::Misc.new.ios_get_standardUserDefaults(['a'])"), "{\"a\"=>nil}");
    // Covers a comment line, spaces around the equals sign, a Windows line ending, an empty value
    // and a repeated key. The later a=2 wins, and b gives "" where a missing key gives nil.
    ASSERT_TRUE(write_file(dir / USER_DEFAULTS_FILE_NAME, "# settings\na = 1\nname=Ada Lovelace\r\nb=\na=2\n"));
    expect_ruby(*vm, {
        {"FFI::Misc.new.ios_get_standardUserDefaults(['a', 'name', 'b', 'missing'])",
         "{\"a\"=>\"2\", \"name\"=>\"Ada Lovelace\", \"b\"=>\"\", \"missing\"=>nil}"},
        {"FFI::Misc.new.ios_get_standardUserDefaults([])", "{}"},
        {"FFI::Misc.new.ios_get_standardUserDefaults('a')", "TypeError: wrong argument type String (expected Array)"},
        {"FFI::Misc.new.ios_get_standardUserDefaults(['a', 1])",
         "TypeError: wrong argument type Integer (expected String)"},
        {"FFI::Misc.new.ios_get_standardUserDefaults([\"a\\0\"])", "ArgumentError: string contains null byte"},
    });
}

// Keys must match in full, so "a" does not find "ab" or the reverse. The split is at the first
// equals sign, which leaves "v=w" as the value of k, and a line without one defines nothing.
TEST(UserDefaults, LooksKeysUp)
{
    struct Case {
        const char *text;
        const char *key;
        const char *expected;  // nullptr: not found
    } cases[] = {
        {"a=1", "a", "1"},
        {"  a  =  spaced value \n", "a", "spaced value"},
        {"a=1\na=2", "a", "2"},
        {"ab=1", "a", nullptr},
        {"a=1", "ab", nullptr},
        {"#a=1\n;a=2", "a", nullptr},
        {"a", "a", nullptr},
        {"=1", "", "1"},
        {"x=1\r\ny=2\r\n", "y", "2"},
        {"k=v=w", "k", "v=w"},
        {"", "a", nullptr},
    };
    for (const Case &c : cases) {
        const char *value = nullptr;
        size_t len = 0;
        // The value comes back as a pointer and a length, so the comparison below builds a string
        // of exactly that length instead of relying on a terminator.
        bool found = user_defaults_lookup(c.text, strlen(c.text), c.key, &value, &len);
        EXPECT_EQ(found, c.expected != nullptr) << c.text;
        if (found && c.expected) {
            EXPECT_EQ(std::string(value, len), c.expected) << c.text;
        }
    }
}

// The 36 characters are 32 hex digits and 4 hyphens. Position 14 holds the version digit and
// position 19 the variant, which must be 8, 9, a or b.
TEST_F(FfiMisc, UuidsAreVersion4FromTheSystemsRandomSource)
{
    std::string check = "u = FFI::Misc.new.create_uuid; "
                        "[u.size, u[14], '89ab'.include?(u[19]), [8, 13, 18, 23].all? { |i| u[i] == '-' }, "
                        "u.delete('-').each_char.all? { |ch| '0123456789abcdef'.include?(ch) }]";
    // Repeated because the variant digit varies: a purely random one would still pass a single try
    // one time in four.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(vm->eval(check), "[36, \"4\", true, true, true]");
    }
    EXPECT_EQ(vm->eval("Array.new(500) { FFI::Misc.new.create_uuid }.uniq.size"), "500");
    // The C library's generator plays no part: the same seed, other ids.
    srand(7);
    std::string a = vm->eval("$fwx.create_uuid");
    srand(7);
    std::string b = vm->eval("$fwx.create_uuid");
    // With the same seed before both calls, ids drawn from rand() would be equal.
    EXPECT_NE(a, b);
}

// A stand-in speech program: records its arguments, one per line.
static std::string make_recorder(const TempDir &d, const std::string &out)
{
    // "$@" in quotes keeps each argument whole, so one line in the file is one argument. The
    // redirection starts the file afresh on each run.
    std::string path = d / "speak";
    EXPECT_TRUE(write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n"));
    // The program is started directly as a file, so it needs the execute bit.
    chmod(path.c_str(), 0700);
    return path;
}

TEST_F(FfiMisc, SpeechPassesTheTextLiterallyWithoutAShell)
{
    TempDir tools;
    std::string out = tools / "args.txt";
    std::string program = make_recorder(tools, out);
    ffi_misc_set_speech_program(program.c_str());
    std::string pwned = tools / "pwned";
    // Contains quotes, a semicolon and both forms of command substitution. A shell would run the
    // touch commands and create up to three files; passed as a plain argument, the text reaches
    // the program unchanged.
    std::string text = "it's \\\"quoted\\\"; touch " + pwned + "; $(touch " + pwned + "2) `touch " + pwned + "3`";
    EXPECT_EQ(vm->eval("FFI::Misc.new.say(\"" + text + "\")"), "nil");
    int pid = ffi_misc_speech_pid();
    ASSERT_GT(pid, 0);
    int status = 0;
    // Waiting makes sure the recorder has finished writing before its file is read, and collects
    // the child in the test itself.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The leading "--" ends option parsing, so a text that begins with a dash is spoken and not
    // taken as a switch. The backslashes are gone because Ruby resolved them in its string
    // literal.
    std::string expected = "--\nit's \"quoted\"; touch " + pwned + "; $(touch " + pwned + "2) `touch " + pwned + "3`\n";
    EXPECT_EQ(read_file(out), expected);
    EXPECT_FALSE(path_exists(pwned));
    EXPECT_FALSE(path_exists(pwned + "2"));
    EXPECT_FALSE(path_exists(pwned + "3"));
    // A text that looks like an option is still just text.
    EXPECT_EQ(vm->eval("FFI::Misc.new.say('-w /tmp/x')"), "nil");
    pid = ffi_misc_speech_pid();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The space does not split the text: it arrives as a single argument after the "--".
    EXPECT_EQ(read_file(out), "--\n-w /tmp/x\n");
    EXPECT_EQ(vm->eval("FFI::Misc.new.say(\"a\\0b\")"), "ArgumentError: string contains null byte");
}

TEST_F(FfiMisc, SpeechStopsTheEarlierChildByItsPid)
{
    TempDir tools;
    std::string program = tools / "slow";
    // exec replaces the shell with sleep under the same pid, so killing that pid ends the sleeper
    // too and leaves nothing running for 30 seconds.
    ASSERT_TRUE(write_file(program, "#!/bin/sh\nexec sleep 30\n"));
    chmod(program.c_str(), 0700);
    ffi_misc_set_speech_program(program.c_str());
    EXPECT_EQ(vm->eval("FFI::Misc.new.say('first')"), "nil");
    int first = ffi_misc_speech_pid();
    ASSERT_GT(first, 0);
    // Only one child speaks at a time: a new say ends the one before it.
    EXPECT_EQ(vm->eval("FFI::Misc.new.say('second')"), "nil");
    int second = ffi_misc_speech_pid();
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // Killed and reaped: the pid is gone.
    EXPECT_EQ(kill(first, 0), -1);
    // kill with signal 0 sends nothing and only asks whether the pid exists. A child that was
    // killed but not waited for would still answer, so the -1 checks here also prove the reaping.
    ffi_misc_speech_stop();
    EXPECT_EQ(ffi_misc_speech_pid(), 0);
    EXPECT_EQ(kill(second, 0), -1);
}

// A program that cannot be started is no error for the script: say still answers nil, and no pid
// is kept.
TEST_F(FfiMisc, SpeechWithoutAProgramDoesNothing)
{
    ffi_misc_set_speech_program("/no/such/speech-program");
    EXPECT_EQ(vm->eval("FFI::Misc.new.say('hello')"), "nil");
    EXPECT_EQ(ffi_misc_speech_pid(), 0);
}

TEST_F(FfiMisc, RequestQuitFatalEndsTheProcess)
{
    // This style runs the statement in a freshly started copy of the test program instead of
    // continuing after a bare fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit happens in the child process, so the VM here survives and can run the check after
    // it. The text is matched against the child's stderr.
    EXPECT_EXIT(vm->eval("FFI::Misc.new.request_quit_fatal('boom')"), ::testing::ExitedWithCode(1),
                "FatalError: boom");
    // A wrong argument type raises before anything is shut down, so the process lives on.
    EXPECT_EQ(vm->eval("begin; FFI::Misc.new.request_quit_fatal(:x); rescue TypeError; :type_error; end"),
              ":type_error");
}

// The generation lets code notice that something it kept belongs to an earlier VM. It grows by
// exactly one per boot.
TEST_F(FfiMisc, EveryBootStampsANewGeneration)
{
    uint32_t first = ffi_vm_generation();
    // A counter: boots in the same millisecond still differ.
    vm->reboot();
    EXPECT_EQ(ffi_vm_generation(), first + 1);
    EXPECT_EQ(ffi_game_dir(), dir.path());
    EXPECT_EQ(ffi_base_dir(), vm->base_dir());
    // Symbol numbers belong to one VM, so the stored names must have been interned again for the
    // rebooted one. Old numbers could stand for other names there.
    const ffi_names *names = ffi_interned_names();
    EXPECT_EQ(names->http_done, mrb_intern_lit(vm->mrb(), "http_done"));
    EXPECT_EQ(names->strip_bang, mrb_intern_lit(vm->mrb(), "strip!"));
    // This fixture boots without a renderer, so the pointer has to be null and not left over from
    // somewhere else.
    EXPECT_EQ(ffi_render_context(), nullptr);
}

} // namespace

namespace {

// exec hands its text to a shell, so the semicolon separates two commands whose output is joined.
// A failing exit status is not reported: 'exit 3' just gives the empty output, and system answers
// nil.
TEST_F(FfiMisc, ExecAnswersTheCommandsOutputAndSystemPrintsIt)
{
    const std::vector<RubyCase> cases = {
        {"$fwx.exec('printf %s hello; printf \" world\"')", "\"hello world\""},
        {"$fwx.exec('exit 3')", "\"\""},
        {"$fwx.system('echo printed')", "nil"},
    };
    expect_ruby(*vm, cases);
}

} // namespace
