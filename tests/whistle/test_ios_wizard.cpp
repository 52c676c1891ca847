// The iOS wizard through the real VM boot, with small stand-in programs for
// the Apple tools first on the PATH: each records its argument vector (every
// argument in brackets, so one split at a blank shows) and answers as the
// real tool does. The copies, removals and the zip are the real programs.
// Checked: every environment runs to its end, the files each step writes,
// names with blanks and quotes staying single arguments, and the stops
// (missing Xcode, metadata, runtime, a failing tool) shown in the console's
// ruled box. The real executable runs it from a game's tick, with and
// without the stand-ins.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char *const kTeam = "ABCDE12345";
const char *const kAppId = "com.example.race";
// The apostrophe, the double quotes and the blanks each break a different kind of careless
// quoting: in a shell line, in a Ruby string, in a path. In Info.plist the double quotes have to
// come out as &quot; while the apostrophe stays as it is.
const char *const kAppName = "Jane's \"Space\" Race";
// The quotes inside the name stand within the quotes that find-identity prints around it, so a
// reader that stops at the first closing quote gets a cut name. put_tools places both certificate
// names inside single-quoted sh text, so neither may contain an apostrophe.
const char *const kDevCert = "Apple Development: Jane \"JD\" Doe (ABCDE12345)";
const char *const kProdCert = "Apple Distribution: Jane \"JD\" Doe (ABCDE12345)";
const char *const kDevice = "00008030-001A2B3C4D5E6F70";
const char *const kBootedSim = "5C1D2E3F-0000-4000-8000-000000000001";

std::string profile_xml(const std::string &name, const std::string &app_identifier, bool development)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>Entitlements</key>\n  <dict>\n"
           "    <key>application-identifier</key>\n    <string>" +
           app_identifier + "</string>\n    <key>get-task-allow</key>\n    <" + (development ? "true" : "false") +
           "/>\n  </dict>\n  <key>Name</key>\n  <string>" + name + "</string>\n</dict>\n</plist>\n";
}

std::string bracket(const std::string &s) { return "[" + s + "]"; }

// The text of a String's `inspect` (the escapes these tests meet: \", \\, \n).
std::string unquoted(const std::string &inspected)
{
    // An answer that is no String, such as :no_box, comes back unchanged, so a failed search stays
    // readable in the test's message.
    if (inspected.size() < 2 || inspected.front() != '"') {
        return inspected;
    }
    std::string out;
    // Starts after the opening quote and stops before the closing one.
    for (size_t i = 1; i + 1 < inspected.size(); i++) {
        char c = inspected[i];
        // The bound keeps the closing quote from being taken as an escaped character. For the
        // inspected text "a\"b\n" the loop gives a, then a quote, then b, then a line break: a
        // backslash is dropped and the character after it is kept, except that n becomes the line
        // break.
        if (c == '\\' && i + 2 < inspected.size()) {
            char n = inspected[++i];
            out += n == 'n' ? '\n' : n;
        } else {
            out += c;
        }
    }
    return out;
}

class IOSWizardTest : public VmGameDirTest {
protected:
    // The old values are copied into strings before setenv changes them, with a fallback because
    // getenv answers null for an unset name. HOME moves to the temporary directory before the
    // reboot, so the VM's game boots with it already in place. PATH is left alone here, so a test
    // that never calls put_tools meets the machine's own tools.
    void SetUp() override
    {
        VmGameDirTest::SetUp();
        const char *path = getenv("PATH");
        const char *home = getenv("HOME");
        old_path_ = path ? path : "/usr/bin:/bin";
        old_home_ = home ? home : "";
        setenv("HOME", home_.path().c_str(), 1);
        // TheStepsWriteThePlistsTheStagedGameAndTheHotloadMarker compares the staged main.rb with
        // exactly this text, so the two have to change together.
        put_main("def tick args\nend\n");
        vm->reboot();
        more_ticks(2);
    }
    // Without this, later tests in the same process would go on looking for tools and profiles in
    // this test's directories.
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        setenv("HOME", old_home_.c_str(), 1);
        VmGameDirTest::TearDown();
    }

    std::string base() { return vm->base_dir(); }
    std::string tmp() { return base() + "/tmp/ios"; }
    std::string app() { return tmp() + "/" + kAppName + ".app"; }
    // The bundle exists twice. Info.plist, the runtime and the compiled assets are looked for in
    // app(), while signing, installing and the package work on this copy below Payload, the folder
    // an .ipa is built around. The hot-load marker is looked for here too.
    std::string payload_app() { return tmp() + "/ipa_root/Payload/" + kAppName + ".app"; }
    std::string ipa() { return tmp() + "/" + kAppName + ".ipa"; }
    std::string calls() { return read_file(bin_.path() + "/calls.txt"); }
    void clear_calls() { unlink((bin_.path() + "/calls.txt").c_str()); }

    // The clock value given to ticks. more_ticks carries it on by 16 a tick, so SetUp's two ticks
    // take it from 1000 to 1032 and the next call starts there instead of going back in time.
    int sdl_ = 1000;
    void more_ticks(int n)
    {
        ticks(*vm, n, sdl_);
        sdl_ += 16 * n;
    }

    // A stand-in named `name` whose answer is `body` (sh), after recording
    // its arguments.
    void tool(const std::string &name, const std::string &body)
    {
        std::string path = bin_.path() + "/" + name;
        // The name and the arguments are written first, so a call is recorded even when the body
        // then fails. Arguments go through printf's %s, which leaves percent signs and backslashes
        // in them alone. Running brew with --version adds the line "brew [--version]". The
        // script's exit status is that of the body's last command, and writing a name again
        // replaces its earlier answer.
        write_file(path, "#!/bin/sh\n{ printf '%s' \"$(basename \"$0\")\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
                         "done; echo; } >> \"" +
                             bin_.path() + "/calls.txt\"\n" + body);
        // The script is run by name through the PATH, which needs the execute bit.
        chmod(path.c_str(), 0755);
    }
    void remove_tool(const std::string &name) { unlink((bin_.path() + "/" + name).c_str()); }

    // The stand-ins first on the PATH, the real copies and zip after them.
    void put_tools()
    {
        tool("xcodebuild", "echo 'Xcode 15.0'\necho 'Build version 15A240d'\n");
        tool("brew", "echo 'Homebrew 4.1.0'\n");
        // find-identity prints the numbered list with each name in double quotes. For cms the
        // fourth argument is the profile: in "cms -D -i path", $1 is cms and $4 the path. Any
        // other subcommand fails, so an unexpected use stops the run.
        tool("security", std::string("case \"$1\" in\n"
                                     "find-identity) echo '  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"") +
                             kDevCert + "\"'\n  echo '  2) 89ABCDEF0123456789ABCDEF0123456789ABCDEF \"" + kProdCert +
                             "\"'\n  echo '     2 valid identities found' ;;\n"
                             "cms) cat \"$4\" ;;\n*) exit 1 ;;\nesac\n");
        // Succeeds only when the third argument is an existing file, so a plist has to be written
        // before the tool is called on it.
        tool("plutil", "test -f \"$3\"\n");
        // The signed path stands in one of two places. After --force, --timestamp=none, --sign and
        // the certificate, a library's path is the fifth argument. For the app the fifth is
        // --entitlements, the sixth the plist and the seventh the bundle. Signing something that
        // was not staged therefore fails.
        tool("codesign", "test -e \"$5\" || test -e \"$7\"\n");
        tool("idevice_id", std::string("echo '") + kDevice + "'\n");
        tool("ideviceinstaller", "echo 'Install: Complete'\n");
        // The first three arguments are joined and matched from top to bottom, so list and create
        // must stand before the general simctl pattern that answers boot, install and launch with
        // plain success. For actool the loop shifts through the arguments until it meets --compile
        // and then creates Assets.car in the folder named after it, which the package check later
        // looks for.
        tool("xcrun", "case \"$1 $2 $3\" in\n"
                      "'simctl list devices') cat \"" +
                          bin_.path() + "/devices.json\" ;;\n"
                          "'simctl list runtimes') cat \"" +
                          bin_.path() +
                          "/runtimes.json\" ;;\n"
                          "'simctl create '*) echo 'NEW-SIM-UDID' ;;\n"
                          "simctl*) exit 0 ;;\n"
                          "actool*) while [ $# -gt 0 ]; do [ \"$1\" = --compile ] && touch \"$2/Assets.car\"; shift; "
                          "done ;;\n*) exit 1 ;;\nesac\n");
        // The xcrun script prints these files, so they have to exist before a run. Since this puts
        // the booted iPhone back, a test that wants no simulator calls put_simulators(false) after
        // put_tools.
        put_simulators(true);
        // Built from the saved PATH and not from the current one, so calling put_tools again for
        // each case does not make the PATH longer.
        setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), 1);
    }
    void put_simulators(bool any)
    {
        // The list holds two wrong choices ahead of the right one: a booted watch and an iPad that
        // is shut down. Only a search that looks at both the iOS runtime and the state reaches the
        // booted iPhone. With any false the iOS runtime is there but has no devices.
        write_file(bin_.path() + "/devices.json",
                   any ? std::string("{\"devices\": {\"com.apple.CoreSimulator.SimRuntime.watchOS-10-0\": [{\"udid\": "
                                     "\"WATCH\", \"name\": \"Apple Watch\", \"state\": \"Booted\", \"isAvailable\": "
                                     "true}], \"com.apple.CoreSimulator.SimRuntime.iOS-17-0\": [{\"udid\": "
                                     "\"SHUTDOWN-IPAD\", \"name\": \"iPad Air\", \"state\": \"Shutdown\", "
                                     "\"isAvailable\": true}, {\"udid\": \"") +
                             kBootedSim + "\", \"name\": \"iPhone 15\", \"state\": \"Booted\", \"isAvailable\": true}]}}"
                       : "{\"devices\": {\"com.apple.CoreSimulator.SimRuntime.iOS-17-0\": []}}");
        // The iPad stands first among the device types, so taking the first entry instead of
        // asking for the iPhone family would make the wrong simulator.
        write_file(bin_.path() + "/runtimes.json",
                   "{\"runtimes\": [{\"identifier\": \"com.apple.CoreSimulator.SimRuntime.iOS-17-0\", \"platform\": "
                   "\"iOS\", \"supportedDeviceTypes\": [{\"identifier\": "
                   "\"com.apple.CoreSimulator.SimDeviceType.iPad-Air\", \"productFamily\": \"iPad\"}, {\"identifier\": "
                   "\"com.apple.CoreSimulator.SimDeviceType.iPhone-15\", \"productFamily\": \"iPhone\"}]}]}");
    }
    // The engine's iOS runtime beside the executable, the game's folders,
    // its metadata and the provisioning profiles of this "Mac".
    void put_project() { put_project(base(), game_.path()); }
    // The directories are parameters because the tests of the real executable keep the engine and
    // the game inside an Install. Calling it again writes back whatever an earlier case deleted or
    // changed.
    void put_project(const std::string &base_dir, const std::string &game_dir)
    {
        // Each runtime's content names its SDK, so reading the staged executable back shows which
        // of the two was copied. The library name with a blank tests the paths handed to the copy
        // and to codesign.
        for (const char *sdk : {"iphoneos", "iphonesimulator"}) {
            std::string dir = base_dir + "/ios/" + sdk;
            write_file(dir + "/fenwhistle", std::string("runtime for ") + sdk);
            write_file(dir + "/libfenwhistle-audio.dylib", "lib");
            write_file(dir + "/Frameworks/lib extra.dylib", "lib");
        }
        write_file(game_dir + "/sprites/ship.png", "png");
        write_file(game_dir + "/my data/level one.txt", "level");
        write_file(game_dir + "/logs/puts.log", "developer's log");
        write_file(game_dir + "/tmp/scratch", "developer's scratch");
        write_file(game_dir + "/metadata/icon.png", "icon");
        // The version here matches none that the tests expect: Info.plist must show 1.0 for :dev
        // and 2.0 for the :prod run that asks for it. The orientation must lead to portrait
        // entries only.
        write_file(game_dir + "/metadata/game_metadata.txt", "gameid=race\nversion=0.9\norientation=portrait\n");
        write_file(game_dir + "/metadata/ios_metadata.txt",
                   std::string("teamid=") + kTeam + "\nappname=" + kAppName + "\nappid=" + kAppId +
                       "\ndevcert=" + kDevCert + "\nprodcert=" + kProdCert + "\n");
        std::string profiles = home_.path() + "/Library/MobileDevice/Provisioning Profiles/";
        // This identifier, ABCDE12345.*, also covers the game's app, so two development profiles
        // fit. The tests expect the one that names ABCDE12345.com.example.race in full.
        write_file(profiles + "wild dev.mobileprovision", profile_xml("Wildcard Dev", std::string(kTeam) + ".*", true));
        write_file(profiles + "race dev.mobileprovision",
                   profile_xml("Race Dev", std::string(kTeam) + "." + kAppId, true));
        write_file(profiles + "race store.mobileprovision",
                   profile_xml("Race &amp; Store", std::string(kTeam) + "." + kAppId, false));
    }

    // Starts the wizard and lets the 30 ticks pass; the steps' answer.
    std::string run(const std::string &start_call)
    {
        // start only schedules the steps and answers nil. After 29 ticks last_result must still be
        // nil, which also shows that start cleared the result of an earlier run in the same VM,
        // and the two further ticks pass the thirtieth. The checks do not end the test, so the
        // caller still gets the answer to compare.
        EXPECT_EQ(vm->eval(start_call), "nil") << start_call;
        more_ticks(29);
        EXPECT_EQ(vm->eval("$wizards.ios.last_result"), "nil") << "ran before its 30 ticks";
        more_ticks(2);
        return vm->eval("$wizards.ios.last_result");
    }
    // The console's lines between the two rules of "=", once shown, as
    // one text (or :no_box).
    std::string boxed()
    {
        more_ticks(4);
        return unquoted(vm->eval("l = $fwx.console.log.map(&:to_s); r = '=' * $fwx.console.console_text_width; "
                        "i = l.index(r); j = i && l.rindex(r); i && j > i ? l[(i + 1)...j].join(\"\\n\") : :no_box"));
    }

    TempDir bin_;
    TempDir home_;
    std::string old_path_;
    std::string old_home_;
};

} // namespace

TEST_F(IOSWizardTest, EveryEnvironmentRunsToItsEndWithTheStandInTools)
{
    put_tools();
    put_project();
    // Gives the :hotload case an address whatever network the machine has.
    vm->eval("$fwx.ffi_misc.define_singleton_method(:get_local_ip_address) { '192.168.1.23' }");
    const std::string sign_app = "codesign [--force] [--timestamp=none] [--sign] " + bracket(kDevCert) +
                                 " [--entitlements] " + bracket(tmp() + "/Entitlements.plist") + " " +
                                 bracket(payload_app()) + "\n";
    struct Case {
        const char *start;
        const char *last_step;
        std::vector<std::string> called;
        std::vector<std::string> not_called;
    };
    // The entries are searched for as parts of the record. One ending in a line break fixes the
    // whole tail of a call, while a short one such as "xcrun [simctl]" under not_called rules out
    // every call that begins so. The :prod row also forbids the development certificate, so
    // signing with the wrong one shows even if the right call is there too.
    const std::vector<Case> cases = {
        {"$wizards.ios.start(env: :dev)",
         "deploy_to_device",
         {"xcodebuild [-version]\n", "brew [--version]\n", "idevice_id [-l]\n",
          "security [cms] [-D] [-i] " + bracket(home_.path() + "/Library/MobileDevice/Provisioning Profiles/race dev.mobileprovision") + "\n",
          sign_app,
          "ideviceinstaller [-u] " + bracket(kDevice) + " [-i] " + bracket(ipa()) + "\n"},
         {"xcrun [simctl]", "[-U]"}},
        {"$wizards.ios.start(env: :hotload, uninstall: true)",
         "deploy_to_device",
         {"ideviceinstaller [-u] " + bracket(kDevice) + " [-U] [com.example.race]\n",
          "ideviceinstaller [-u] " + bracket(kDevice) + " [-i] " + bracket(ipa()) + "\n", sign_app},
         {"xcrun [simctl]"}},
        {"$wizards.ios.start(env: :sim)",
         "deploy_to_simulator",
         {"xcrun [simctl] [list] [devices] [available] [--json]\n",
          "xcrun [actool] " + bracket(tmp() + "/Assets.xcassets") + " [--compile] " + bracket(app()) +
              " [--platform] [iphonesimulator]",
          "xcrun [simctl] [install] " + bracket(kBootedSim) + " " + bracket(payload_app()) + "\n",
          "xcrun [simctl] [launch] " + bracket(kBootedSim) + " [com.example.race]\n", sign_app},
         {"idevice_id", "ideviceinstaller", "[boot]", "[create]", "security [cms]"}},
        {"$wizards.ios.start(env: :test)",
         "print_test_package_instructions",
         {"security [cms]", sign_app},
         {"idevice_id", "ideviceinstaller", "xcrun [simctl]"}},
        {"$wizards.ios.start(env: :prod, version: '2.0')",
         "print_upload_instructions",
         {"codesign [--force] [--timestamp=none] [--sign] " + bracket(kProdCert) + " [--entitlements] " +
              bracket(tmp() + "/Entitlements.plist") + " " + bracket(payload_app()) + "\n",
          "xcrun [actool] " + bracket(tmp() + "/Assets.xcassets") + " [--compile] " + bracket(app()) +
              " [--platform] [iphoneos]"},
         {"idevice_id", "ideviceinstaller", "xcrun [simctl]", bracket(kDevCert)}},
    };
    for (const Case &c : cases) {
        // All cases share one record, and without this a call made for an earlier environment
        // would satisfy or spoil the checks of the next.
        clear_calls();
        EXPECT_EQ(run(c.start), ":success") << c.start << "\n" << calls();
        // Asks for the last step's name and for the result of each step, so a run that reports
        // success with a step left undone is caught.
        EXPECT_EQ(vm->eval("s = $wizards.ios.steps; [s.last, s.all? { |k| $wizards.ios.steps_status[k][:result] == "
                           ":success }]"),
                  std::string("[:") + c.last_step + ", true]")
            << c.start;
        std::string log = calls();
        for (const std::string &call : c.called) {
            EXPECT_NE(log.find(call), std::string::npos) << c.start << ": " << call << "\n" << log;
        }
        for (const std::string &call : c.not_called) {
            EXPECT_EQ(log.find(call), std::string::npos) << c.start << ": " << call << "\n" << log;
        }
        // Each native library is signed on its own, before the app.
        for (const char *lib : {"/Frameworks/lib extra.dylib", "/libfenwhistle-audio.dylib"}) {
            // Finds the call that ends in this library's path. It must come before the first
            // --entitlements, which belongs to signing the app: the app's signature covers what is
            // inside the bundle, so a library signed afterwards would break it.
            size_t at = log.find(bracket(payload_app() + lib) + "\n");
            EXPECT_NE(at, std::string::npos) << c.start << lib << "\n" << log;
            EXPECT_LT(at, log.find("[--entitlements]")) << c.start << lib;
        }
        // The package is a real zip of the payload.
        EXPECT_EQ(vm->eval("o = FFI::Misc.new.spawn_and_wait(['unzip', '-Z1', " + vm->eval("$wizards.ios.__ipa_path__") +
                           "])[:output].split(\"\\n\"); n = 'Payload/' + " + vm->eval("$wizards.ios.instance_variable_get(:@app_name)") +
                           " + '.app/'; %w[fenwhistle Info.plist embedded.mobileprovision game/app/main.rb game/sprites/ship.png "
                           "game/my\\ data/level\\ one.txt Frameworks/lib\\ extra.dylib Assets.car].map { |f| o.include?(n + f) } + "
                           "[o.any? { |f| f.include?('game/logs') || f.include?('game/tmp') }]"),
                  std::string(c.last_step) == "deploy_to_simulator"
                      ? "[true, true, false, true, true, true, true, true, false]"
                      : "[true, true, true, true, true, true, true, true, false]")
            << c.start;
    }
}

TEST_F(IOSWizardTest, TheStepsWriteThePlistsTheStagedGameAndTheHotloadMarker)
{
    put_tools();
    put_project();
    // The checks below read files this run writes, so a failed run ends the test here.
    ASSERT_EQ(run("$wizards.ios.start(env: :dev)"), ":success") << calls();
    std::string info = read_file(app() + "/Info.plist");
    for (const char *part :
         {"<key>CFBundleIdentifier</key>\n  <string>com.example.race</string>",
          "<key>CFBundleName</key>\n  <string>Jane's &quot;Space&quot; Race</string>",
          "<key>CFBundleExecutable</key>\n  <string>fenwhistle</string>",
          "<key>CFBundleShortVersionString</key>\n  <string>1.0</string>",
          "<string>iPhoneOS</string>",
          "<key>UISupportedInterfaceOrientations</key>\n  <array>\n    <string>UIInterfaceOrientationPortrait</string>\n"
          "    <string>UIInterfaceOrientationPortraitUpsideDown</string>\n  </array>"}) {
        EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
    }
    EXPECT_EQ(info.find("Landscape"), std::string::npos) << info;
    std::string entitlements = read_file(tmp() + "/Entitlements.plist");
    EXPECT_NE(entitlements.find("<key>application-identifier</key>\n  <string>ABCDE12345.com.example.race</string>"),
              std::string::npos)
        << entitlements;
    EXPECT_NE(entitlements.find("<key>get-task-allow</key>\n  <true/>"), std::string::npos) << entitlements;
    // The runtime and the game's folders are staged; the developer's are not.
    EXPECT_EQ(read_file(app() + "/fenwhistle"), "runtime for iphoneos");
    EXPECT_EQ(read_file(app() + "/game/my data/level one.txt"), "level");
    EXPECT_EQ(read_file(app() + "/game/app/main.rb"), "def tick args\nend\n");
    EXPECT_FALSE(path_exists(app() + "/game/logs"));
    EXPECT_FALSE(path_exists(app() + "/game/tmp"));
    // Also shows the choice between the two development profiles: the exact one is embedded, not
    // the wildcard.
    EXPECT_EQ(read_file(app() + "/embedded.mobileprovision"),
              read_file(home_.path() + "/Library/MobileDevice/Provisioning Profiles/race dev.mobileprovision"));
    EXPECT_EQ(read_file(tmp() + "/Assets.xcassets/AppIcon.appiconset/icon.png"), "icon");
    EXPECT_FALSE(path_exists(app() + "/game/metadata/fenwhistle_remote_hotload")) << "a :dev build hot loads nothing";
    // The developer's own game directory gets no marker from any build.
    EXPECT_FALSE(path_exists(game_.path() + "/metadata/fenwhistle_remote_hotload"));

    // A hot-load build names this machine's address, a simulator build localhost.
    vm->eval("$fwx.ffi_misc.define_singleton_method(:get_local_ip_address) { '192.168.1.23' }");
    ASSERT_EQ(run("$wizards.ios.start(env: :hotload)"), ":success");
    EXPECT_EQ(read_file(payload_app() + "/game/metadata/fenwhistle_remote_hotload"), "192.168.1.23");
    ASSERT_EQ(run("$wizards.ios.start(env: :sim)"), ":success");
    EXPECT_EQ(read_file(payload_app() + "/game/metadata/fenwhistle_remote_hotload"), "localhost");
    EXPECT_EQ(read_file(app() + "/fenwhistle"), "runtime for iphonesimulator");
    EXPECT_NE(read_file(app() + "/Info.plist").find("<string>iPhoneSimulator</string>"), std::string::npos);
    // The :dev run above left a profile in this same folder, so its absence shows that a simulator
    // build embeds none and keeps nothing from the build before.
    EXPECT_FALSE(path_exists(app() + "/embedded.mobileprovision"));
    ASSERT_EQ(run("$wizards.ios.start(env: :prod, version: '2.0')"), ":success");
    EXPECT_NE(read_file(tmp() + "/Entitlements.plist").find("<key>get-task-allow</key>\n  <false/>"), std::string::npos);
    EXPECT_NE(read_file(app() + "/Info.plist").find("<key>CFBundleVersion</key>\n  <string>2.0</string>"),
              std::string::npos);
    EXPECT_EQ(read_file(app() + "/embedded.mobileprovision"),
              read_file(home_.path() + "/Library/MobileDevice/Provisioning Profiles/race store.mobileprovision"));
    // This has meaning only after the :sim run, which left a marker in the same place; the order
    // of the builds in this test matters.
    EXPECT_FALSE(path_exists(payload_app() + "/game/metadata/fenwhistle_remote_hotload"))
        << "the staging folder is emptied for every build";
}

TEST_F(IOSWizardTest, TheRealMachineStopsAtThePrerequisitesInTheConsoleBox)
{
    // A zero status means the shell found xcodebuild, and the missing-Xcode message could not
    // appear.
    if (system("command -v xcodebuild >/dev/null 2>&1") == 0) {
        GTEST_SKIP() << "this machine has Xcode";
    }
    put_project();
    EXPECT_EQ(run("$wizards.ios.start(env: :dev)"), ":exception");
    std::string box = boxed();
    EXPECT_NE(box.find("* ERROR: The iOS Wizard cannot package your game: what it needs is missing."), std::string::npos)
        << box;
    EXPECT_NE(box.find("** Xcode was not found (=xcodebuild -version= did not run)."), std::string::npos) << box;
    EXPECT_NE(box.find("Run ~$wizards.ios.start env: :dev~ again once it is installed."), std::string::npos) << box;
    EXPECT_EQ(vm->eval("$wizards.ios.last_executed_steps"), "[:check_prerequisites]");
    EXPECT_EQ(vm->eval("$fwx.console.visible?"), "true");
    // The check comes before any staging, so a stopped run leaves no build folder behind.
    EXPECT_FALSE(path_exists(tmp()));
}

TEST_F(IOSWizardTest, ThePrerequisitesListWhatIsMissingAndNothingElse)
{
    put_tools();
    put_project();
    struct Case {
        std::vector<const char *> removed;
        std::vector<const char *> shown;
        std::vector<const char *> not_shown;
    };
    // The single removals prove that each tool has its own message. The last row removes all three
    // and expects all three messages, so the step must collect what is missing instead of stopping
    // at the first.
    const std::vector<Case> cases = {
        {{"xcodebuild"}, {"** Xcode was not found"}, {"** Homebrew", "** No code signing"}},
        {{"brew"}, {"** Homebrew was not found"}, {"** Xcode", "** No code signing"}},
        {{"security"}, {"** No code signing certificate was found"}, {"** Xcode", "** Homebrew"}},
        {{"xcodebuild", "brew", "security"}, {"** Xcode", "** Homebrew", "** No code signing"}, {}},
    };
    for (const Case &c : cases) {
        // Writes back the tools the previous case removed.
        put_tools();
        for (const char *t : c.removed) {
            remove_tool(t);
        }
        EXPECT_EQ(run("$wizards.ios.start(env: :sim)"), ":exception");
        std::string box = boxed();
        for (const char *s : c.shown) {
            EXPECT_NE(box.find(s), std::string::npos) << c.removed[0] << ": " << s << "\n" << box;
        }
        for (const char *s : c.not_shown) {
            EXPECT_EQ(box.find(s), std::string::npos) << c.removed[0] << ": " << s << "\n" << box;
        }
    }
}

TEST_F(IOSWizardTest, ALaterStepStopsTheRunWithWhatWentWrongInTheBox)
{
    struct Case {
        const char *what;
        const char *start;
        const char *step;  // the step that stopped the run
        const char *shown;
    };
    // Each row is set up to pass the steps before the one it names. The "no profile" row gives a
    // version, for example, because :prod without one already stops at determine_app_version, as
    // the "no version" row shows.
    const std::vector<Case> cases = {
        {"no metadata", "$wizards.ios.start(env: :dev)", "check_for_dev_profile",
         "* ERROR: =metadata/ios_metadata.txt= was missing; a template has been written there."},
        {"no device", "$wizards.ios.start(env: :dev)", "check_for_device", "* ERROR: No iOS device is connected."},
        {"no runtime", "$wizards.ios.start(env: :test)", "stage_app",
         "* ERROR: The engine's iOS runtime was not found at"},
        {"signing fails", "$wizards.ios.start(env: :test)", "code_sign_payload",
         "* ERROR: Signing Jane's \"Space\" Race.app failed: =codesign= exited with status 1."},
        {"no version", "$wizards.ios.start(env: :prod)", "determine_app_version",
         "* ERROR: An App Store package needs the version of your app."},
        {"unknown cert", "$wizards.ios.start(env: :test)", "determine_devcert",
         "* ERROR: The certificate =Apple Development: Someone Else= (devcert in =metadata/ios_metadata.txt=) is not in "
         "your keychain."},
        {"no profile", "$wizards.ios.start(env: :prod, version: '1')", "check_for_distribution_profile",
         "* ERROR: No distribution provisioning profile for =ABCDE12345.com.example.race= was found."},
        {"no address", "$wizards.ios.start(env: :hotload)", "create_payload_directory",
         "* ERROR: This computer has no network address for remote hot load."},
    };
    for (const Case &c : cases) {
        // Both are rebuilt for each case, so the damage done below lasts for one case only.
        put_tools();
        put_project();
        std::string what = c.what;
        if (what == "no metadata") {
            unlink((game_.path() + "/metadata/ios_metadata.txt").c_str());
        } else if (what == "no device") {
            // Success with no output is how the tool says that nothing is connected; the wizard
            // has to judge the empty list, not the exit status.
            tool("idevice_id", "exit 0\n");
        } else if (what == "no runtime") {
            remove_tree(base() + "/ios");
        } else if (what == "signing fails") {
            // Fails only when --entitlements is among the arguments. The libraries still sign, and
            // the run stops at the app itself, whose name the message must show.
            tool("codesign", "case \"$*\" in *--entitlements*) echo 'errSecInternalComponent'; exit 1 ;; esac\n");
        } else if (what == "unknown cert") {
            write_file(game_.path() + "/metadata/ios_metadata.txt",
                       std::string("teamid=") + kTeam + "\nappname=x\nappid=" + kAppId +
                           "\ndevcert=Apple Development: Someone Else\n");
        } else if (what == "no profile") {
            // The development profile stays, so the wizard finds one for the right app but of the
            // wrong kind. The box must list it as what was found.
            unlink((home_.path() + "/Library/MobileDevice/Provisioning Profiles/race store.mobileprovision").c_str());
        } else if (what == "no address") {
            vm->eval("$fwx.ffi_misc.define_singleton_method(:get_local_ip_address) { nil }");
        }
        EXPECT_EQ(run(c.start), ":exception") << c.what;
        EXPECT_EQ(vm->eval("$wizards.ios.last_executed_steps.last"), std::string(":") + c.step) << c.what;
        std::string box = boxed();
        EXPECT_NE(box.find(c.shown), std::string::npos) << c.what << "\n" << box;
        if (what == "no metadata") {
            // The template's entries are commented out with "#", so its sample values do not count
            // as the developer's own.
            std::string text = read_file(game_.path() + "/metadata/ios_metadata.txt");
            EXPECT_NE(text.find("#teamid=ABCDE12345\n"), std::string::npos) << text;
            EXPECT_NE(text.find("#prodcert="), std::string::npos) << text;
        } else if (what == "signing fails") {
            EXPECT_NE(box.find("errSecInternalComponent"), std::string::npos) << box;
        } else if (what == "unknown cert") {
            EXPECT_NE(box.find(std::string("- ") + kDevCert), std::string::npos) << box;
        } else if (what == "no profile") {
            EXPECT_NE(box.find("- Race Dev (ABCDE12345.com.example.race)"), std::string::npos) << box;
        }
        // Takes the nil address away again. In the cases that defined no such method the removal
        // raises, and the rescue lets the loop go on.
        vm->eval("$fwx.ffi_misc.singleton_class.send(:remove_method, :get_local_ip_address) rescue nil");
    }
}

TEST_F(IOSWizardTest, ASimulatorIsMadeWhenNoneIsInstalled)
{
    put_tools();
    put_project();
    // Has to follow put_tools, which writes the list with the booted iPhone.
    put_simulators(false);
    ASSERT_EQ(run("$wizards.ios.start(env: :sim)"), ":success") << calls();
    std::string log = calls();
    // The name with a blank stays one argument, and the iPhone type is chosen though the iPad is
    // listed first. The identifier that create prints, NEW-SIM-UDID, is the one the boot and
    // install calls must then use.
    EXPECT_NE(log.find("xcrun [simctl] [create] [Fenwhistle iPhone] [com.apple.CoreSimulator.SimDeviceType.iPhone-15] "
                       "[com.apple.CoreSimulator.SimRuntime.iOS-17-0]\n"),
              std::string::npos)
        << log;
    // A simulator it made is booted before the install.
    EXPECT_LT(log.find("xcrun [simctl] [boot] [NEW-SIM-UDID]\n"), log.find("xcrun [simctl] [install] [NEW-SIM-UDID]"))
        << log;
}

TEST_F(IOSWizardTest, AnUnknownEnvironmentShowsTheFiveFormsInTheBox)
{
    // The three calls give no environment, an unknown one and a String: only the Symbols are
    // accepted, so 'dev' is refused although :dev is valid.
    for (const char *call : {"$wizards.ios.start", "$wizards.ios.start(env: :bogus)", "$wizards.ios.start(env: 'dev')"}) {
        // Evaluated directly and not through run, because a refused call answers at once instead
        // of waiting for the ticks.
        EXPECT_EQ(vm->eval(call), ":exception") << call;
        std::string box = boxed();
        EXPECT_EQ(box.find("* ERROR: ~$wizards.ios.start~ needs one of the following forms:"), 0u) << call << "\n" << box;
        // The blank after a name makes sure the name ends there.
        for (const char *form : {"env: :dev ", "env: :hotload ", "env: :sim ", "env: :test ", "env: :prod"}) {
            EXPECT_NE(box.find(form), std::string::npos) << call << ": " << form << "\n" << box;
        }
    }
    // The rows run in order in one VM. Without a version :dev uses 1.0, a given version replaces
    // it, and reset clears the environment left by the row before.
    expect_ruby(*vm, {
        {"$wizards.ios.start(env: :dev); $wizards.ios.instance_variable_get(:@version)", "\"1.0\""},
        {"$wizards.ios.start(env: :prod, version: '2.0'); $wizards.ios.instance_variable_get(:@version)", "\"2.0\""},
        {"$wizards.ios.reset; $wizards.ios.env", "nil"},
        {"$wizards.ios.help.include?('env: :hotload')", "true"},
    });
}

// The real executable: a game starts the wizard from its tick.

TEST_F(IOSWizardTest, TheExecutableRunsTheSimulatorBuildWithTheStandIns)
{
    Install install("ios_wizard");
    put_tools();
    put_project(install.dir(), install.path("ios_wizard"));
    GameRun run = install.run({"ios_wizard"}, 60, {"PATH=" + bin_.path() + ":" + old_path_, "HOME=" + home_.path()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string console = install.read("ios_wizard_console.txt");
    // The file begins with the result, and ":success" with its line break is nine characters.
    EXPECT_EQ(console.substr(0, 9), ":success\n") << console;
    std::string app_dir = install.dir() + "/tmp/ios/ipa_root/Payload/" + kAppName + ".app";
    EXPECT_NE(calls().find("xcrun [simctl] [launch] " + bracket(kBootedSim) + " [com.example.race]\n"),
              std::string::npos)
        << calls();
    EXPECT_EQ(read_file(app_dir + "/game/metadata/fenwhistle_remote_hotload"), "localhost");
    EXPECT_EQ(read_file(app_dir + "/game/app/main.rb"), read_file(install.path("ios_wizard/app/main.rb")));
    EXPECT_TRUE(path_exists(install.dir() + "/tmp/ios/" + kAppName + ".ipa"));
}

TEST_F(IOSWizardTest, TheExecutableStopsAtThePrerequisitesInTheConsoleBox)
{
    if (system("command -v xcodebuild >/dev/null 2>&1") == 0) {
        GTEST_SKIP() << "this machine has Xcode";
    }
    Install install("ios_wizard");
    GameRun run = install.run({"ios_wizard"}, 60, {"IOS_WIZARD_ENV=dev"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string console = install.read("ios_wizard_console.txt");
    ASSERT_EQ(console.substr(0, 11), ":exception\n") << console;
    // The first line, ":exception" with its line break, takes 11 characters, so the second starts
    // at offset 11. It holds the console's text width as a number: a line reading 80 would give a
    // rule of 80 "=".
    size_t width_end = console.find('\n', 11);
    std::string rule(std::stoul(console.substr(11, width_end - 11)), '=');
    // The leading line break makes the rule start a line of its own, and the error must follow it
    // directly. The check after it ties the closing advice to the lower rule in the same way.
    std::string box = "\n" + rule + "\n* ERROR: The iOS Wizard cannot package your game: what it needs is missing.\n"
                      "** Xcode was not found (=xcodebuild -version= did not run).\n";
    EXPECT_NE(console.find(box), std::string::npos) << console;
    EXPECT_NE(console.find("Run ~$wizards.ios.start env: :dev~ again once it is installed.\n" + rule + "\n"),
              std::string::npos)
        << console;
    EXPECT_FALSE(path_exists(install.dir() + "/tmp/ios"));
}
