// The VM boot through the real boot: the embedded image, the runtime object
// and its arguments, $cvars mirrored at and after every boot, the state
// reset at a reboot, the boot's failure paths (with images of our own) and
// the protected-call helper.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/engine_symbols.h"
#include "base/log.h"
#include "base/metadata.h"
#include "base/ruby_call.h"
#include "host/vm_boot.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/proc.h>
#include <mruby/variable.h>

#include <string>
#include <vector>

namespace {

// Each test gets SDL, the log and the metadata cvars before any VM exists, because the boot reads
// those cvars. The tests create RubyVm themselves rather than here, so that they can register
// cvars or force metadata first and have the boot pick them up.
class VmBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(0), 0);
        ASSERT_EQ(log_init(), 1);
        ASSERT_EQ(register_metadata_cvars(), 1);
        // Pins the orientation, so a test that does not care gets the landscape 1280 by 720
        // runtime. A test that wants another one forces it again and then reboots.
        ASSERT_EQ(cvar_set_forced("game_metadata.orientation_current", "landscape"), 1);
    }
    void TearDown() override
    {
        // The order is the reverse of SetUp: the VM goes first, while the log and the cvars it
        // uses still exist. This also runs after tests whose boot failed, so the close has to cope
        // with there being no VM.
        vm_boot_close();
        // Entries taken from the queue belong to the caller, so whatever a test left unread is
        // freed here before the log shuts down.
        log_free_entries(log_take_entries());
        log_quit();
        cvar_quit();
        SDL_Quit();
    }
};

// Matches a part of a line, so a test can name the exception and its message without spelling out
// the backtrace around them. No lines at all gives false.
bool log_has(const std::vector<std::string> &lines, const std::string &part)
{
    for (const std::string &l : lines) {
        if (l.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Bytecode of `source`, compiled in a scratch VM.
std::vector<uint8_t> compile_image(const char *source)
{
    // The scratch VM is separate from game.mrb, so compiling leaves the VM under test alone.
    // Source that does not compile gives an empty vector, which is why callers assert that the
    // image is not empty before they boot it.
    mrb_state *mrb = mrb_open();
    mrbc_context *cxt = mrbc_context_new(mrb);
    mrb_parser_state *p = mrb_parse_string(mrb, source, cxt);
    std::vector<uint8_t> image;
    // The parser can hand back a state even when the source has syntax errors, so the error count
    // is checked as well as the pointer.
    if (p && p->nerr == 0) {
        RProc *proc = mrb_generate_code(mrb, p);
        uint8_t *bin = nullptr;
        size_t size = 0;
        if (proc && mrb_dump_irep(mrb, proc->body.irep, 0, &bin, &size) == MRB_DUMP_OK) {
            // The dump is allocated by the scratch VM, so the bytes are copied out and the buffer
            // is freed before that VM closes.
            image.assign(bin, bin + size);
            mrb_free(mrb, bin);
        }
    }
    if (p) {
        mrb_parser_free(p);
    }
    // The parser and the context use memory of the scratch VM, so both are released before
    // mrb_close.
    mrbc_context_free(mrb, cxt);
    mrb_close(mrb);
    return image;
}

// The least an image must define for the boot to get to the runtime.
const char *MINIMAL_CLASSES = "module FWX; class OpenEntity; end; class StrictEntity; end; module Geometry; end; end\n"
                              "module AttrSprite; end\n"
                              "class FWXTopLevelOutputs; end\n"
                              "module MatrixFunctions; end\n"
                              "class Vec2 < Hash; end; class Vec3 < Hash; end; class Vec4 < Hash; end\n"
                              "class Mat2 < Hash; end; class Mat3 < Hash; end; class Mat4 < Hash; end\n";

} // namespace

// The cvars are registered before the RubyVm is created, so it is the boot that has to mirror
// them, not the registration.
TEST_F(VmBoot, CvarsOfEveryTypeAreMirroredIntoRubyAtBoot)
{
    ASSERT_EQ(cvar_register("test.text", CVAR_TYPE_STRING, "A text", nullptr, "hi"), 1);
    ASSERT_EQ(cvar_register("test.count", CVAR_TYPE_INT, "A count", nullptr, "3"), 1);
    ASSERT_EQ(cvar_register("test.size", CVAR_TYPE_UINT, "A size", nullptr, "4"), 1);
    ASSERT_EQ(cvar_register("test.ratio", CVAR_TYPE_FLOAT, "A ratio", nullptr, "0.5"), 1);
    // This one passes a null description on purpose; Ruby must see an empty string and not nil.
    ASSERT_EQ(cvar_register("test.flag", CVAR_TYPE_BOOL, nullptr, nullptr, "true"), 1);
    RubyVm vm;
    // The size case adds the five cvars registered above to the metadata ones, so a missing or
    // doubled entry shows up. Its temporary string lives until the end of this whole call, so the
    // pointer from c_str() stays valid while the cases are read.
    expect_ruby(vm, {
        {"c = $cvars['test.text']; [c.class, c.name, c.description, c.type]",
         "[FWX::Cvar, \"test.text\", \"A text\", \"string\"]"},
        {"c = $cvars['test.count']; [c.name, c.description, c.type]", "[\"test.count\", \"A count\", \"int\"]"},
        {"$cvars['test.size'].type", "\"uint\""},
        {"$cvars['test.ratio'].type", "\"float\""},
        // A cvar registered without a description has an empty one.
        {"c = $cvars['test.flag']; [c.description, c.type]", "[\"\", \"bool\"]"},
        // The metadata cvars are there too.
        {"$cvars['game_metadata.orientation_current'].type", "\"string\""},
        {"$cvars.size", std::to_string(METADATA_CVAR_COUNT + 5).c_str()},
        {"$cvars.equal?(Cvars.itself) || Cvars['test.count'].equal?($cvars['test.count'])", "true"},
        {"FWXCvar.equal?(FWX::Cvar)", "true"},
    });
}

// Here the order is turned round: the VM is up first, and the registration itself must publish the
// cvar without a reboot.
TEST_F(VmBoot, ACvarRegisteredAfterTheBootAppears)
{
    RubyVm vm;
    // Looking up a name that is not there yet gives nil, which proves that the later hit comes
    // from the registration.
    EXPECT_EQ(vm.eval("$cvars['test.later']"), "nil");
    ASSERT_EQ(cvar_register("test.later", CVAR_TYPE_FLOAT, "Later", nullptr, "1.5"), 1);
    EXPECT_EQ(vm.eval("c = $cvars['test.later']; [c.name, c.description, c.type]"),
              "[\"test.later\", \"Later\", \"float\"]");
}

// Calls the publishing function directly, since the cases need types and a state of $cvars that
// the other tests do not produce.
TEST_F(VmBoot, PublishingIgnoresBadTypesAndAMissingHash)
{
    RubyVm vm;
    // Types 6 and 0 are both refused without adding a key.
    cvar_publish_to_ruby(&game, "test.bad", "Bad", 6);
    cvar_publish_to_ruby(&game, "test.bad", "Bad", 0);
    EXPECT_EQ(vm.eval("$cvars.key?('test.bad')"), "false");
    // The old hash is kept in $saved, so it can still be examined after $cvars is set to nil. The
    // publish must neither crash nor find its way to the old hash.
    vm.eval("$saved = $cvars; $cvars = nil");
    cvar_publish_to_ruby(&game, "test.none", "None", CVAR_TYPE_INT);
    EXPECT_EQ(vm.eval("$saved.key?('test.none')"), "false");
    // A raising constructor is logged and leaves the VM usable.
    vm.eval("$cvars = $saved; class FWX::Cvar; def initialize(*a); raise 'cvar boom'; end; end");
    // Empties the log first, so the message looked for below can only come from the publish that
    // follows.
    take_log_messages();
    cvar_publish_to_ruby(&game, "test.raise", "Raise", CVAR_TYPE_INT);
    EXPECT_TRUE(log_has(take_log_messages(), "RuntimeError: cvar boom"));
    // The exception must not stay pending in the VM, or later calls into Ruby would run with it
    // still set.
    EXPECT_EQ(game.mrb->exc, nullptr);
    // The entry is added only once its object exists, so a failed constructor leaves no key
    // behind.
    EXPECT_EQ(vm.eval("$cvars.key?('test.raise')"), "false");
}

// One cvar is registered before the first boot and one while that VM runs. The reboot has to bring
// both back, whichever way they first reached Ruby.
TEST_F(VmBoot, ARebootStartsFreshAndRepublishesEveryCvar)
{
    ASSERT_EQ(cvar_register("test.before", CVAR_TYPE_INT, "Before", nullptr, "1"), 1);
    RubyVm vm;
    // Leaves a global and a method on Object behind; a VM that was reused instead of rebuilt would
    // still have them.
    vm.eval("$left_behind = 5; class Object; def leftover; end; end");
    ASSERT_EQ(vm.eval("$left_behind"), "5");
    ASSERT_EQ(cvar_register("test.between", CVAR_TYPE_BOOL, "Between", nullptr, "0"), 1);
    // Counted after both registrations and kept in a local string, whose c_str() is used below. An
    // equal size after the reboot means that nothing was lost or published twice.
    std::string count = vm.eval("$cvars.size");
    vm.reboot();
    expect_ruby(vm, {
        {"$left_behind", "nil"},
        {"Object.new.respond_to?(:leftover)", "false"},
        {"$cvars.size", count.c_str()},
        {"$cvars['test.before'].description", "\"Before\""},
        {"$cvars['test.between'].type", "\"bool\""},
        {"$fwx.class", "FWX::Runtime"},
    });
}

// The two tables sit side by side in the game state but follow different rules at a boot: key
// states are cleared, stick axes keep their values.
TEST_F(VmBoot, KeyStatesAreZeroedAtEveryBootWhileStickAxesStay)
{
    RubyVm vm;
    // Two rounds, so the clearing is shown to happen at each reboot and not just at the first.
    for (int boot = 0; boot < 2; boot++) {
        game.controller_key_states[0][0] = 1;
        game.controller_key_states[3][29] = 3;
        game.controller_key_states[1][5] = 1;
        game.stick_axes[0][0] = -32768;
        game.stick_axes[3][3] = 1200;
        vm.reboot();
        // The whole table is checked and not only the three slots set above, so the test holds for
        // every player and slot.
        for (int p = 0; p < GAME_PLAYER_COUNT; p++) {
            for (int k = 0; k < GAME_KEY_SLOT_COUNT; k++) {
                EXPECT_EQ(game.controller_key_states[p][k], 0) << p << "," << k;
            }
        }
        EXPECT_EQ(game.stick_axes[0][0], -32768);
        EXPECT_EQ(game.stick_axes[3][3], 1200);
    }
}

// Of these cases only the plain "portrait" swaps the sides to 720 by 1280. The combined
// "portrait,landscape" counts as landscape.
TEST_F(VmBoot, OrientationAndSizeFollowTheBaseSize)
{
    struct Case {
        const char *orientation;
        const char *expected;
    };
    const Case cases[] = {
        {"portrait", "[:portrait, 720, 1280]"},
        {"landscape", "[:landscape, 1280, 720]"},
        {"portrait,landscape", "[:landscape, 1280, 720]"},
        {"", "[:landscape, 1280, 720]"},
    };
    RubyVm vm;
    for (const Case &c : cases) {
        // The cvar is forced before the reboot because the runtime takes its orientation and size
        // from it while booting. One RubyVm serves all the cases.
        ASSERT_EQ(cvar_set_forced("game_metadata.orientation_current", c.orientation), 1);
        vm.reboot();
        EXPECT_EQ(vm.eval("[$fwx.orientation, $fwx.logical_width, $fwx.logical_height]"), c.expected)
            << c.orientation;
    }
}

// The runtime's arguments are checked from both sides: first what the Ruby readers answer, then
// the values and classes the native state holds.
TEST_F(VmBoot, TheRuntimeHoldsTheConstructorsArguments)
{
    RubyVm vm;
    // The padding spaces matter: $fwx.argv and $fwx.binary_path must come back stripped, while the
    // native strings checked further down keep their spaces.
    vm.reboot(" /opt/game/fenwhistle ", " /opt/game/fenwhistle mygame --record ");
    expect_ruby(vm, {
        {"$fwx.platform", "\"Linux\""},
        {"$fwx.production", "false"},
        {"$fwx.vrmode", "0"},
        {"$fwx.argv", "\"/opt/game/fenwhistle mygame --record\""},
        {"$fwx.binary_path", "\"/opt/game/fenwhistle\""},
        {"$fwx.y_offset", "-43.0"},
        {"$fwx.remote_hotload_enabled", "false"},
        {"$fwx.a11y_enabled", "false"},
        {"$fwx.ffi_draw.class", "FFI::Draw"},
        {"FFI::Draw.superclass", "Object"},
        {"$runtime.equal?($fwx)", "true"},
    });
    EXPECT_EQ(game.production, 0);
    // The native side keeps the same objects Ruby sees.
    mrb_gv_set(vm.mrb(), mrb_intern_lit(vm.mrb(), "$native_runtime"), game.runtime);
    // The native values are put into test globals so that Ruby's equal? can compare object
    // identity, not just equal contents.
    mrb_gv_set(vm.mrb(), mrb_intern_lit(vm.mrb(), "$native_draw"), game.ffi_draw);
    mrb_gv_set(vm.mrb(), mrb_intern_lit(vm.mrb(), "$native_argv"), game.argument_line);
    mrb_gv_set(vm.mrb(), mrb_intern_lit(vm.mrb(), "$native_exe"), game.executable_path);
    expect_ruby(vm, {
        {"$native_runtime.equal?($fwx)", "true"},
        {"$native_draw.equal?($fwx.ffi_draw)", "true"},
        {"$native_argv", "\" /opt/game/fenwhistle mygame --record \""},
        {"$native_exe", "\" /opt/game/fenwhistle \""},
    });
    // The native pointer is compared with the class found by its top-level name and then under
    // FWX. Both must lead to one class object, so FWXRuntime is an alias and not a copy.
    EXPECT_EQ(game.runtime_class, mrb_class_get(vm.mrb(), "FWXRuntime"));
    EXPECT_EQ(game.runtime_class, mrb_class_get_under(vm.mrb(), mrb_module_get(vm.mrb(), "FWX"), "Runtime"));
    EXPECT_EQ(game.top_level_outputs_class,
              mrb_class_get_under(vm.mrb(), mrb_module_get(vm.mrb(), "FWX"), "TopLevelOutputs"));
    EXPECT_EQ(game.attr_sprite_module, mrb_module_get(vm.mrb(), "AttrSprite"));
    EXPECT_EQ(game.open_entity_class, mrb_class_get_under(vm.mrb(), mrb_module_get(vm.mrb(), "FWX"), "OpenEntity"));
    EXPECT_EQ(game.strict_entity_class,
              mrb_class_get_under(vm.mrb(), mrb_module_get(vm.mrb(), "FWX"), "StrictEntity"));
    EXPECT_EQ(game.sym_sdl_tick, mrb_intern_lit(vm.mrb(), "__sdl_tick__"));
}

// The cvars are strings, but the runtime sees converted values: "true" becomes true and "2"
// becomes the integer 2. They are forced before the VM is created, since the boot is what reads
// them.
TEST_F(VmBoot, ProductionAndRemoteHotloadComeFromTheMetadata)
{
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "true"), 1);
    ASSERT_EQ(cvar_set_forced("game_metadata.remote_hotload", "true"), 1);
    ASSERT_EQ(cvar_set_forced("game_metadata.vrmode", "2"), 1);
    RubyVm vm;
    EXPECT_EQ(vm.eval("[$fwx.production, $fwx.remote_hotload_enabled, $fwx.vrmode]"), "[true, true, 2]");
    // The native flag must agree with what Ruby reports, here as 1 for true.
    EXPECT_EQ(game.production, 1);
}

TEST_F(VmBoot, TheImagesNamesAndTheEmptyTickExist)
{
    RubyVm vm;
    // The redefinition of tick stays in the VM, so its case is listed after the one that expects
    // the empty tick to answer nil.
    expect_ruby(vm, {
        {"FWX::VERSION", "\"6.43\""},
        {"FWX_VERSION", "\"6.43\""},
        {"tick(nil)", "nil"},
        {"method(:tick).arity", "1"},
        {"$top_level.class", "Object"},
        {"[FWXRuntime, FWXTopLevelOutputs, FWXCvar, Cvars]",
         "[FWX::Runtime, FWX::TopLevelOutputs, FWX::Cvar, FWX::Cvars]"},
        {"[FWX::OpenEntity.class, FWX::StrictEntity.class, AttrSprite.class]", "[Class, Class, Module]"},
        {"$fwx.respond_to?(:flush_logs)", "true"},
        {"begin; Cvars.no_such_thing; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :no_such_thing method missing on ~Class~.\\n\"]"},
        // The game's own definition replaces the empty one.
        {"def tick(args); :mine; end; tick(nil)", ":mine"},
    });
}

// A symbol's number belongs to one VM, so the table is compared with names interned afresh in the
// booted VM. The sample covers the spellings that C names cannot carry, such as "quit!" and names
// starting with "@".
TEST_F(VmBoot, EngineNamesAreInternedInTheBootedVm)
{
    RubyVm vm;
    mrb_state *mrb = vm.mrb();
    EXPECT_EQ(engine_syms.quit_requested_p, mrb_intern_lit(mrb, "quit_requested?"));
    EXPECT_EQ(engine_syms.quit_bang, mrb_intern_lit(mrb, "quit!"));
    EXPECT_EQ(engine_syms.internal_global_tick_count, mrb_intern_lit(mrb, "__global_tick_count__"));
    EXPECT_EQ(engine_syms.right_analog_y_player_4, mrb_intern_lit(mrb, "right_analog_y_player_4"));
    EXPECT_EQ(engine_syms.vertical_alignment_enum, mrb_intern_lit(mrb, "vertical_alignment_enum"));
    EXPECT_EQ(engine_syms.ivar_angle_anchor_x, mrb_intern_lit(mrb, "@angle_anchor_x"));
    EXPECT_EQ(engine_syms.ivar_attributes, mrb_intern_lit(mrb, "@__attributes__"));
    // key_path is a Ruby value holding a symbol, unlike the plain symbol ids above, so it is
    // unwrapped before the comparison.
    EXPECT_TRUE(mrb_symbol_p(engine_syms.key_path));
    EXPECT_EQ(mrb_symbol(engine_syms.key_path), mrb_intern_lit(mrb, "path"));
}

TEST_F(VmBoot, FlushLogsHandsTheQueueOver)
{
    RubyVm vm;
    // Drops what the boot logged, so the queue holds just the line written next.
    take_log_messages();
    log_info("Test", "flush me");
    EXPECT_EQ(vm.eval("$fwx.flush_logs"), "nil");
    // With no janitor running the failure line is the only entry left.
    std::vector<std::string> rest = take_log_messages();
    // The line is gone from the queue, which shows that flush_logs took it out and did not merely
    // read it.
    EXPECT_FALSE(log_has(rest, "flush me"));
}

// The image raises while it runs, before any runtime is created. The boot must return false,
// report the exception through SDL_GetError and the log, and leave no half-built VM in game.mrb.
TEST_F(VmBoot, AnImageThatRaisesFailsTheBootWithItsMessage)
{
    std::vector<uint8_t> image = compile_image("raise ArgumentError, 'image boom'");
    ASSERT_FALSE(image.empty());
    EXPECT_FALSE(vm_boot_with_image(image.data(), nullptr, "fenwhistle", "", ".", "."));
    EXPECT_STREQ(SDL_GetError(), "The engine's Ruby image raised: ArgumentError: image boom");
    EXPECT_EQ(game.mrb, nullptr);
    EXPECT_TRUE(log_has(take_log_messages(), "ArgumentError: image boom"));
    // SDL keeps its error text until it is replaced or cleared, so it is cleared once checked.
    SDL_ClearError();
}

TEST_F(VmBoot, ARuntimeConstructorThatRaisesFailsTheBootWithItsMessage)
{
    // The minimal classes come first so that the boot gets past installing the natives, and the
    // constructor is then the step that fails. The message's prefix tells the two stages apart.
    std::string source = std::string(MINIMAL_CLASSES) +
                         "class FWXRuntime; def initialize(*a); raise RuntimeError, 'ctor boom'; end; end\n";
    std::vector<uint8_t> image = compile_image(source.c_str());
    ASSERT_FALSE(image.empty());
    EXPECT_FALSE(vm_boot_with_image(image.data(), nullptr, "fenwhistle", "", ".", "."));
    EXPECT_STREQ(SDL_GetError(), "The runtime could not be created: RuntimeError: ctor boom");
    EXPECT_EQ(game.mrb, nullptr);
    // The messages are taken once and kept, because both checks below look at the same entries.
    std::vector<std::string> log = take_log_messages();
    EXPECT_TRUE(log_has(log, "RuntimeError: ctor boom"));
    // The backtrace names the constructor's line.
    EXPECT_TRUE(log_has(log, "from "));
    SDL_ClearError();
    // The cvar hook went with the VM: registering now touches no Ruby.
    ASSERT_EQ(cvar_register("test.after_fail", CVAR_TYPE_INT, "After", nullptr, "1"), 1);
}

// This image runs without raising but defines nothing, so the failure comes at the next stage,
// when the natives look for FWXRuntime.
TEST_F(VmBoot, AnImageWithoutTheRuntimeClassesFailsTheBoot)
{
    std::vector<uint8_t> image = compile_image("x = 1");
    ASSERT_FALSE(image.empty());
    EXPECT_FALSE(vm_boot_with_image(image.data(), nullptr, "fenwhistle", "", ".", "."));
    EXPECT_STREQ(SDL_GetError(), "The engine's natives could not be installed: NameError: uninitialized constant FWXRuntime");
    EXPECT_EQ(game.mrb, nullptr);
    SDL_ClearError();
    // A later boot with the real image works.
    TempDir base;
    EXPECT_TRUE(boot_ruby_vm(nullptr, "fenwhistle", "", base.path().c_str(), base.path().c_str()));
    EXPECT_NE(game.mrb, nullptr);
}

// Runs game_init again in a VM that is already up, with the constructor replaced. The error text
// is the bare class and message; the boot's own failure carries a prefix in front of them.
TEST_F(VmBoot, GameInitReportsARaisingConstructor)
{
    RubyVm vm;
    vm.eval("class FWX::Runtime; def initialize(*a); raise IndexError, 'again'; end; end");
    EXPECT_FALSE(game_init(&game, 1280, 720, 1, 0));
    EXPECT_STREQ(SDL_GetError(), "IndexError: again");
    // Unlike a failed boot, this leaves the VM open, so the exception has to be cleared from it.
    EXPECT_EQ(vm.mrb()->exc, nullptr);
    SDL_ClearError();
}

// The protected helper: a raising call answers nil (falsy), is logged with
// its class, message and backtrace, and leaves no exception behind.
TEST_F(VmBoot, ProtectedCallsAnswerNilAndLogWhenTheyRaise)
{
    RubyVm vm;
    mrb_state *mrb = vm.mrb();
    vm.eval("class Probe\n"
            "  def quit_requested?; raise 'probe boom'; end\n"
            "  def twice(x); x * 2; end\n"
            "  def calm?; false; end\n"
            "end\n"
            "$probe = Probe.new");
    // The $probe global also keeps the object reachable, so the garbage collector cannot free it
    // between the calls below.
    mrb_value probe = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$probe"));
    take_log_messages();

    bool raised = false;
    mrb_value r = ruby_call(mrb, probe, engine_syms.quit_requested_p, 0, nullptr, &raised);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(mrb_nil_p(r));
    EXPECT_FALSE(mrb_test(r));
    EXPECT_EQ(mrb->exc, nullptr);
    std::vector<std::string> log = take_log_messages();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("RuntimeError: probe boom"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("from (test):3:in quit_requested?"), std::string::npos) << log[0];

    mrb_value arg = mrb_int_value(mrb, 21);
    // raised is still true from the first call, so finding it false here proves that the helper
    // also writes it on success. The result is 21 * 2 = 42.
    r = ruby_call(mrb, probe, mrb_intern_lit(mrb, "twice"), 1, &arg, &raised);
    EXPECT_FALSE(raised);
    EXPECT_EQ(mrb_integer(r), 42);
    // The last argument can be left out. A method that truly answers false and a call that raised
    // both fail mrb_test, so a caller who must tell them apart passes the flag.
    r = ruby_call(mrb, probe, mrb_intern_lit(mrb, "calm?"), 0, nullptr);
    EXPECT_FALSE(mrb_test(r));
    // A missing method and a wrong argument count are exceptions too.
    r = ruby_call(mrb, probe, mrb_intern_lit(mrb, "missing"), 0, nullptr, &raised);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(mrb_nil_p(r));
    r = ruby_call(mrb, probe, mrb_intern_lit(mrb, "twice"), 0, nullptr, &raised);
    EXPECT_TRUE(raised);
    // Both failures are collected in one go, then each is looked for by its class.
    log = take_log_messages();
    EXPECT_TRUE(log_has(log, "NoMethodError: * ERROR - :missing method missing on ~Probe~."));
    EXPECT_TRUE(log_has(log, "ArgumentError"));
    EXPECT_EQ(mrb->exc, nullptr);
    // The VM still works afterwards.
    EXPECT_EQ(vm.eval("$probe.twice(4)"), "8");
}

// An exception whose own message raises is still reported by its class.
TEST_F(VmBoot, AnExceptionWithARaisingMessageIsStillReported)
{
    RubyVm vm;
    // Asking this exception for its message raises a second one, so the reporting has to be
    // protected just like the call itself.
    vm.eval("class BadMessage < StandardError; def message; raise 'no message'; end; end\n"
            "class Probe; def go; raise BadMessage; end; end\n"
            "$probe = Probe.new");
    mrb_state *mrb = vm.mrb();
    take_log_messages();
    bool raised = false;
    mrb_value r = ruby_call(mrb, mrb_gv_get(mrb, mrb_intern_lit(mrb, "$probe")), mrb_intern_lit(mrb, "go"), 0,
                            nullptr, &raised);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(mrb_nil_p(r));
    // Neither the first exception nor the one raised by its message may stay pending.
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_TRUE(log_has(take_log_messages(), "BadMessage"));
}
