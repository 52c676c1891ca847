// The runtime object and args through the real VM boot: the constructor's
// fields and globals, the command-line parsers, the log level, cvars seen
// from Ruby, args and its tick bookkeeping; end to end, the log files the
// constructor sets up and the dev-mode warning.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include "base/cvar.h"
#include "base/log.h"
#include "base/metadata.h"
#include "host/vm_boot.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The body is empty: the game directory, game_, comes from GameDirTest. Tests that need a file or
// a forced cvar at boot set it up before they make the RubyVm, because the runtime is built while
// the VM boots.
class Runtime : public GameDirTest {};

// Counts lines, not occurrences: a line that holds the part twice still adds one. An empty part
// would match each line.
int count_of(const std::vector<std::string> &lines, const std::string &part)
{
    int n = 0;
    for (const std::string &l : lines) {
        // The comparison is a bool, which adds 1 on a match and 0 otherwise.
        n += l.find(part) != std::string::npos;
    }
    return n;
}

} // namespace

TEST_F(Runtime, CliArgumentsSplitTheLineIntoSwitches)
{
    // The expected text is Ruby's inspect of the whole Hash, so key order and value types are
    // compared too: a seed of 7 must stay the String "7".
    struct Case {
        const char *line;
        const char *expected;
    };
    // The program's own word becomes the key :fenwhistle whatever path precedes it, and its value
    // is the game folder, "mygame" when none is given. A switch takes the words up to the next
    // switch, joined by a space, so --set log.level spam gives "log.level spam", and a switch with
    // no words gives nil. Extra spaces are dropped. An empty line gives an empty Hash, without the
    // default folder.
    const Case cases[] = {
        {"fenwhistle mygame --record --seed 7", "{:fenwhistle=>\"mygame\", :record=>nil, :seed=>\"7\"}"},
        {"/opt/game/fenwhistle", "{:fenwhistle=>\"mygame\"}"},
        {"./fenwhistle ./ --set log.level spam", "{:fenwhistle=>\"\", :set=>\"log.level spam\"}"},
        {"fenwhistle   othergame   --window-scale   2.5  ", "{:fenwhistle=>\"othergame\", :\"window-scale\"=>\"2.5\"}"},
        {"", "{}"},
    };
    RubyVm vm(game_.path().c_str());
    for (const Case &c : cases) {
        // The runtime keeps its parsed Hash, so a new line needs a new runtime; rebooting gives
        // one for each case.
        vm.reboot("fenwhistle", c.line);
        // The case's line is streamed as the failure message, since the loop otherwise would not
        // show which case failed.
        EXPECT_EQ(vm.eval("$fwx.cli_arguments"), c.expected) << c.line;
        // Made once and kept.
        EXPECT_EQ(vm.eval("$fwx.cli_arguments.equal?($fwx.cli_arguments)"), "true") << c.line;
    }
}

TEST_F(Runtime, ClassParsersUnderscoreSwitchNamesAndApplyDefaults)
{
    RubyVm vm(game_.path().c_str());
    // These parsers take the line as an argument, so one VM serves for the whole table. They look
    // up :window_scale where cli_arguments keeps :"window-scale". The default also covers a switch
    // that is present without a value: --record alone answers :dflt. The _i form gives an Integer,
    // the window scale a Float with 1.0 as its default, and a missing window position is -1.
    expect_ruby(vm, {
        {"FWX::Runtime.parse_cli_argument('fenwhistle g --window-scale 2.5', :window_scale)", "\"2.5\""},
        {"FWX::Runtime.parse_cli_argument('fenwhistle g --record', :record, :dflt)", ":dflt"},
        {"FWX::Runtime.parse_cli_argument('fenwhistle g', :seed)", "nil"},
        {"FWX::Runtime.parse_cli_argument_i('fenwhistle g --seed 42', :seed)", "42"},
        {"FWX::Runtime.parse_cli_argument_i('fenwhistle g', :seed, 9)", "9"},
        {"FWX::Runtime.argv_window_scale('fenwhistle g --window-scale 2')", "2.0"},
        {"FWX::Runtime.argv_window_scale('fenwhistle g')", "1.0"},
        {"FWX::Runtime.argv_window_position_x('fenwhistle g --window-position-x 30')", "30"},
        {"FWX::Runtime.argv_window_position_y('fenwhistle g')", "-1"},
    });
}

TEST_F(Runtime, TheConstructorSetsItsFieldsAndGlobals)
{
    RubyVm vm(game_.path().c_str());
    // The three seed fields must hold one number, taken from the clock in seconds; the allowance
    // of 2 leaves room for a slow boot. The equal? rows ask for the same object, not an equal one,
    // so that a change made through $state is seen through $args.state. Names compared without
    // .class, such as $replay and $geometry, hold the module or class itself, while $wizards, $api
    // and $tests hold instances.
    expect_ruby(vm, {
        {"[$fwx.ffi_file.class, $fwx.ffi_misc.class, $fwx.ffi_mrb.class, $fwx.ffi_draw.class]",
         "[FFI::File, FFI::Misc, MRB, FFI::Draw]"},
        {"[$fwx.args.class, $fwx.recording.class, $fwx.console.class, $fwx.controller_config.class]",
         "[FWX::Args, FWX::Recording, FWX::Console, FWX::Controller::Config]"},
        {"[$fwx.required_files, $fwx.files_reloaded, $fwx.reserved_primitives, $fwx.scheduled_callbacks]",
         "[[], [], [], {}]"},
        {"[$fwx.mouse_grab, $fwx.current_framerate_calc, $fwx.current_framerate_render, $fwx.hotload_global_at]",
         "[0, 60, 60, -1]"},
        {"[$fwx.paused, $fwx.time_per_tick, $fwx.__sdl_tick_too_early_count__, $fwx.last_reset_global_at]",
         "[false, 16, 0, 0]"},
        {"$fwx.seed == $fwx.started_at && $fwx.started_at == $fwx.rng_seed", "true"},
        {"($fwx.started_at - Time.now.to_i).abs <= 2", "true"},
        {"$fwx.instance_variable_get(:@load_status)", ":fenwhistle_started"},
        {"$fwx.instance_variable_get(:@cursor_shown)", "true"},
        {"$fwx.instance_variable_get(:@rcb_release_mode)", "true"},
        {"$fwx.instance_variable_get(:@is_steam_release)", "false"},
        {"$fwx.production?", "false"},
        {"$fwx.is_vr", "false"},
        {"[$runtime, $args, $recording, $console, $state, $grid, $layout, $inputs, $outputs, $audio].map(&:class)",
         "[FWX::Runtime, FWX::Args, FWX::Recording, FWX::Console, FWX::OpenEntity, FWX::Grid, FWX::Layout, "
         "FWX::Inputs, FWX::TopLevelOutputs, FWX::AudioHash]"},
        {"[$args.equal?($fwx.args), $state.equal?($args.state), $layout.equal?($args.layout)]",
         "[true, true, true]"},
        {"[$replay, $geometry, $fn, $log, $wizards.class, $api.class, $tests.class]",
         "[FWX::Replay, FWX::Geometry, FWX::Fn, FWX::Log, FWX::Wizards, FWX::Api, FWX::Tests]"},
        {"[$nil_punning_disabled, $trace_puts, $remote_hotload_client, $warn_array_primitives]",
         "[false, nil, nil, false]"},
        {"$warn_array_primitives_caller_lookup", "{}"},
        {"$fwx.args.inputs.locale.class", "String"},
        {"[true, false].include?($fwx.args.inputs.touch_enabled)", "true"},
        {"$fwx.log_level", ":on"},
        {"$fwx.log_levels", "[:on, :off]"},
        {"$fwx.disable_aggressive_gc!", "true"},
    });
}

TEST_F(Runtime, GlobalsAlreadySetAreKept)
{
    RubyVm vm(game_.path().c_str());
    // Runs the global setup a second time by hand. $args already has a value and stays :mine, but
    // $trace_puts goes from true back to nil, so the keeping does not extend to that one.
    expect_ruby(vm, {
        {"$args = :mine; $fwx.send(:__set_globals__); $args", ":mine"},
        {"$trace_puts = true; $fwx.send(:__set_globals__); $trace_puts", "nil"},
    });
}

TEST_F(Runtime, TheRemoteHotloadMarkerSuppliesItsText)
{
    // The metadata folder and both markers have to exist before the VM is made, or boot would not
    // find them.
    ASSERT_EQ(mkdir((game_ / "metadata").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(game_ / "metadata/fenwhistle_remote_hotload", "http://127.0.0.1:9001\n"));
    // This marker counts by being there: it is empty and still turns the flag on. The hotload
    // marker instead supplies its text, with the trailing newline kept.
    ASSERT_TRUE(write_file(game_ / "metadata/fenwhistle_steam_build", ""));
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"$fwx.remote_hotload_enabled", "\"http://127.0.0.1:9001\\n\""},
        {"$fwx.instance_variable_get(:@is_steam_release)", "true"},
    });
}

TEST_F(Runtime, LogLevelChangesAreAnnouncedAndBadValuesFallBackToOn)
{
    RubyVm vm(game_.path().c_str());
    // Takes away what boot has logged, so that the counts below cover only the assignments made
    // here.
    take_log_messages();
    expect_ruby(vm, {
        {"$fwx.log_level = :loud; $fwx.log_level", ":on"},
        {"$fwx.log_level = :on; $fwx.log_level", ":on"},
    });
    // The level was :on throughout: :loud fell back to :on, and :on replaced itself. Neither is a
    // change, so nothing is announced.
    EXPECT_EQ(count_of(take_log_messages(), "Log level has been changed"), 0);
    // Both rows change the level, so each logs one line that names the new value first and the old
    // one second. Levels are Symbols: further down, the String 'off' counts as a bad value
    // although it spells a level.
    expect_ruby(vm, {
        {"$fwx.log_level = :off; $fwx.log_level", ":off"},
        {"$fwx.log_level = :on; $fwx.log_level", ":on"},
    });
    std::vector<std::string> log = take_log_messages();
    EXPECT_EQ(count_of(log, "* IMPORTANT: Log level has been changed to: [off] from [on]."), 1);
    EXPECT_EQ(count_of(log, "* IMPORTANT: Log level has been changed to: [on] from [off]."), 1);
    // A bad value while off switches back to on.
    expect_ruby(vm, {{"$fwx.log_level = :off; $fwx.log_level = 'off'; $fwx.log_level", ":on"}});
}

TEST_F(Runtime, CvarsReadTypedValuesAndWriteText)
{
    RubyVm vm(game_.path().c_str());
    // The rows run in order and share their cvars: game.lives is registered as 3, then set to 7,
    // and serialize expects the 7. The type may be given as a Symbol or a String and reads back as
    // a String. An unknown type such as 'complex' answers false and registers nothing.
    expect_ruby(vm, {
        {"$fwx.register_cvar('game.lives', 'Lives left', :int, 3)", "true"},
        {"$fwx.register_cvar('game.speed', 'Speed', 'float', 1.5)", "true"},
        {"$fwx.register_cvar('game.hard', 'Hard mode', 'bool', false)", "true"},
        {"$fwx.register_cvar('game.name', 'Name', 'string', 'Ada')", "true"},
        {"$fwx.register_cvar('game.bad', 'Bad', 'complex', 1)", "false"},
        {"Cvars['game.lives'].value", "3"},
        {"Cvars['game.speed'].value", "1.5"},
        {"Cvars['game.hard'].value", "false"},
        {"Cvars['game.name'].value", "\"Ada\""},
        {"[Cvars['game.lives'].type, Cvars['game.speed'].type, Cvars['game.hard'].type]",
         "[\"int\", \"float\", \"bool\"]"},
        {"Cvars.key?('game.bad')", "false"},
        {"c = Cvars['game.lives']; c.value = 7; c.value", "7"},
        {"c = Cvars['game.hard']; c.value = true; c.value", "true"},
        {"Cvars['game.lives'].locked", "false"},
        {"Cvars['game.lives'].serialize",
         "{:name=>\"game.lives\", :value=>7, :description=>\"Lives left\", :type=>\"int\", :locked=>false}"},
        {"Cvars['game.lives'].inspect == Cvars['game.lives'].serialize.to_s", "true"},
        {"s = Cvars['game.lives'].to_s; s.start_with?('#<FWX::Cvar') && s.end_with?(' ' + Cvars['game.lives'].inspect)",
         "true"},
        {"$fwx.args.cvars.equal?($cvars)", "true"},
        {"FWXCvar.equal?(FWX::Cvar)", "true"},
    });
    // The lock is set from the C++ side, and the Ruby object, which answered false above, must now
    // show it. This comes after the rows that assign values. The ASSERT stops the test here if the
    // lock was not taken, as the next check would then tell nothing.
    ASSERT_EQ(cvar_lock("game.lives"), 1);
    EXPECT_EQ(vm.eval("Cvars['game.lives'].locked"), "true");
}

TEST_F(Runtime, GlobalVariableGetReadsOnlyWellFormedNames)
{
    RubyVm vm(game_.path().c_str());
    // The value comes back as its inspect text, so the Array [1, :a] is the String "[1, :a]". The
    // dollar sign may be left out and the name may be a Symbol. Names holding a semicolon, a call,
    // a method, a newline or a leading digit answer an empty String. The last two rows must stay
    // last: they show that the refused texts were not run with their result dropped, since $pwned
    // is still unset and no quit was requested.
    expect_ruby(vm, {
        {"$some_value = [1, :a]; $fwx.__global_variable_get__('$some_value')", "\"[1, :a]\""},
        {"$fwx.__global_variable_get__('some_value')", "\"[1, :a]\""},
        {"$fwx.__global_variable_get__(:$some_value)", "\"[1, :a]\""},
        {"$fwx.__global_variable_get__('$never_set')", "\"\""},
        {"$fwx.__global_variable_get__('$a; $pwned = 1')", "\"\""},
        {"$fwx.__global_variable_get__(\"$a; system('x')\")", "\"\""},
        {"$fwx.__global_variable_get__('$fwx.request_quit')", "\"\""},
        {"$fwx.__global_variable_get__('$1a')", "\"\""},
        {"$fwx.__global_variable_get__(\"$a\\n$pwned = 2\")", "\"\""},
        {"$fwx.__global_variable_get__('')", "\"\""},
        {"$pwned", "nil"},
        {"$fwx.quit_requested?", "false"},
    });
}

TEST_F(Runtime, ArgsHoldsItsPartsAndShortcuts)
{
    RubyVm vm(game_.path().c_str());
    // The tick count is one value seen from two places: setting it to 5 on $args changes it on
    // $args.state. The row expecting -1, the count before the first tick, therefore has to come
    // before the assignment. For an unknown method only the first line of the message is compared,
    // which leaves the rest of the help text free to change.
    expect_ruby(vm, {
        {"a = $args; [a.inputs, a.outputs, a.audio, a.grid, a.state, a.temp_state, a.layout, a.wizards].map(&:class)",
         "[FWX::Inputs, FWX::TopLevelOutputs, FWX::AudioHash, FWX::Grid, FWX::OpenEntity, FWX::OpenEntity, "
         "FWX::Layout, FWX::Wizards]"},
        {"a = $args; [a.geometry, a.fn, a.easing, a.string, a.cvars.class, a.passes]",
         "[FWX::Geometry, FWX::Fn, FWX::Easing, String, Hash, []]"},
        {"$args.events", "{:resize_occurred=>false, :raw=>[]}"},
        {"[$args.runtime.equal?($fwx), $args.fwx.equal?($fwx), $args.recording.equal?($fwx.recording)]",
         "[true, true, true]"},
        {"$args.outputs.args.equal?($args)", "true"},
        {"$args.tick_count", "-1"},
        {"$args.tick_count = 5; $args.state.tick_count", "5"},
        {"[$args.grid.w, $args.grid.h]", "[1280, 720]"},
        {"$args.layout.serialize.values_at(:w, :h, :aspect_ratio_w, :aspect_ratio_h, :orientation)",
         "[1280, 720, 16, 9, :landscape]"},
        {"$args.destructure.map(&:class)",
         "[FWX::Grid, FWX::Inputs, FWX::OpenEntity, FWX::TopLevelOutputs, FWX::Runtime, Array]"},
        {"$args.autocomplete_methods", "[:inputs, :outputs, :fwx, :state, :geometry, :audio, :grid, :layout, :fn]"},
        {"$args.serialize.keys", "[:state, :temp_state, :inputs, :passes, :outputs, :grid]"},
        {"begin; $args.no_such_thing; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :no_such_thing method missing on ~FWX::Args~.\\n\"]"},
    });
}

// args shows as its serialize: the states, inputs, passes, outputs and
// grid, never the cvars, the runtime or the natives it holds.
TEST_F(Runtime, ArgsInspectsAndPrintsAsItsSerialization)
{
    RubyVm vm(game_.path().c_str());
    // Later rows build on earlier ones: the score of 3 stays in the state, and temp_state is
    // cleared so that the prefix can be written out exactly as far as the inputs. The entity_id of
    // 3 depends on how many entities boot makes, so a new one made there shifts it. The row that
    // replaces the state with a Hash comes last for the same reason.
    expect_ruby(vm, {
        {"FWX::Args.include?(FWX::Serialize)", "true"},
        {"$args.inspect == $args.serialize.to_s", "true"},
        {"$args.to_s == $args.inspect", "true"},
        {"\"#{$args}\" == $args.serialize.to_s", "true"},
        {"$args.state.score = 3; $args.serialize[:state]",
         "{:entity_id=>3, :entity_keys_by_ref=>{}, :tick_count=>-1, :score=>3}"},
        {"$args.temp_state.clear!; $args.inspect.start_with?('{:state=>{:entity_id=>3, :entity_keys_by_ref=>{}, :tick_count=>-1, "
         ":score=>3}, :temp_state=>{}, :inputs=>{')",
         "true"},
        {"s = $args.inspect; ['@cvars', 'log.stdout_color', '#<FWX::', '@runtime'].map { |t| s.include?(t) }",
         "[false, false, false, false]"},
        {"[$args.serialize[:passes].class, $args.serialize[:grid][:w]]", "[Array, 1280]"},
        // A Hash state is itself.
        {"$args.state = { a: 1 }; [$args.serialize[:state], $args.inspect.start_with?('{:state=>{:a=>1}, ')]",
         "[{:a=>1}, true]"},
    });
}

TEST_F(Runtime, PortraitLayoutIsNineByTwelve)
{
    // Forced before the VM exists, so that the layout is built under it. Portrait swaps both pairs
    // of the default landscape layout: 1280 by 720 at 16:9 becomes 720 by 1280 at 9:16.
    ASSERT_EQ(cvar_set_forced("game_metadata.orientation_current", "portrait"), 1);
    RubyVm vm(game_.path().c_str());
    EXPECT_EQ(vm.eval("$args.layout.serialize.values_at(:w, :h, :aspect_ratio_w, :aspect_ratio_h, :orientation)"),
              "[720, 1280, 9, 16, :portrait]");
}

TEST_F(Runtime, AHashStateGivesHashArgsAndAStateKeyNamesTheMistake)
{
    RubyVm vm(game_.path().c_str());
    // The flag is set by hand and a second Args is built, so the Hash form can be checked without
    // a game whose boot assigns one. The closing hint about ~.state~ is given when the missing
    // method's name is a key of the state, here :score. Calling it with arguments raises the same
    // first line. tick_after empties temp_state, so {x: 1} is {} afterwards.
    expect_ruby(vm, {
        {"$fwx.__state_assigned_to_hash_on_boot__ = true; $a2 = FWX::Args.new($fwx, $fwx.recording); "
         "[$a2.state, $a2.temp_state.class, $a2.tick_count]",
         "[{:tick_count=>-1}, Hash, -1]"},
        {"$a2.state[:score] = 1; begin; $a2.score; rescue NoMethodError => e; "
         "[e.message.start_with?('* ERROR - :score method missing on ~FWX::Args~.'), "
         "e.message.end_with?(\"Did you forget ~.state~ before ~.score~?\\n\")]; end",
         "[true, true]"},
        {"begin; $a2.score(1, 2); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :score method missing on ~FWX::Args~.\\n\"]"},
        {"$a2.temp_state[:x] = 1; $a2.tick_after; $a2.temp_state", "{}"},
    });
}

TEST_F(Runtime, ReservedRenderTargetNamesRaise)
{
    RubyVm vm(game_.path().c_str());
    // eval answers an uncaught exception as its class, a colon and its message, which is why the
    // text begins with RuntimeError.
    const std::string message = "RuntimeError: * ERROR: Unable to create render target with name ~pixel~.\n"
                                "The render target name ~pixel~ is reserved/used by Fenwhistle.\n"
                                "Please use another name for your render target.\n";
    EXPECT_EQ(vm.eval("$args.render_target(:pixel)"), message);
    EXPECT_TRUE(contains(vm.eval("$args.render_target('solid')"), "name ~solid~ is reserved"));
    // The name is refused before anything is added: after two failed calls there is still no pass.
    EXPECT_EQ(vm.eval("$args.passes"), "[]");
}

TEST_F(Runtime, PixelArraysAreMadeOncePerName)
{
    RubyVm vm(game_.path().c_str());
    // The name is turned into a String for the key, so :dots and 'dots' reach the same object and
    // only "dots" is listed. A new array is 0 by 0 with no pixels until the game fills it in.
    expect_ruby(vm, {
        {"p = $args.pixel_array(:dots); [p.w, p.h, p.pixels]", "[0, 0, []]"},
        {"$args.pixel_array('dots').equal?($args.pixel_array(:dots))", "true"},
        {"$args.pixel_arrays.keys", "[\"dots\"]"},
        {"$args.clear_pixel_arrays; $args.pixel_arrays", "{}"},
    });
}

TEST_F(Runtime, ANewSoundStartsSilentThenTakesItsGain)
{
    RubyVm vm(game_.path().c_str());
    // The reopened class replaces the real synchronisation with one that records gains.
    // tick_before notes which sounds exist, so tick_after finds :new and :bare to be new. It
    // synchronises once with them at 0, giving [0.5, 0, 0], then again with their own gains,
    // giving [0.5, 0.8, 1.0]; a sound without a gain gets 1.0. A tick that adds no sound records
    // no synchronisation.
    expect_ruby(vm, {
        // Record the gain each synchronisation sees.
        {"$seen = []; class FWX::Runtime; def update_simulation_audio_state; "
         "$seen << $args.audio.values.map { |v| v[:gain] }; end; end; nil",
         "nil"},
        {"$args.audio[:old] = { gain: 0.5 }; $args.tick_before; $args.audio[:new] = { gain: 0.8 }; "
         "$args.audio[:bare] = {}; $args.tick_after; $seen",
         "[[0.5, 0, 0], [0.5, 0.8, 1.0]]"},
        {"$args.audio[:new]", "{:gain=>0.8, :playtime=>0.0}"},
        {"$args.audio[:bare]", "{:gain=>1.0, :playtime=>0.0}"},
        {"$seen = []; $args.tick_before; $args.tick_after; $seen", "[]"},
        {"$args.reset; $args.audio", "{}"},
    });
}

TEST_F(Runtime, EventsAreClearedAfterTheTickOnceTicksHaveBegun)
{
    RubyVm vm(game_.path().c_str());
    // The first row runs before any global tick, so tick_after leaves the events as they are. They
    // are still there when the second row sets the global count to 0, and this time they are
    // cleared, together with the grid's orientation flag.
    expect_ruby(vm, {
        {"$args.events[:raw] << 1; $args.events[:resize_occurred] = true; $args.tick_after; $args.events",
         "{:resize_occurred=>true, :raw=>[1]}"},
        {"Kernel.global_tick_count = 0; $grid.orientation_changed = true; $args.tick_after; "
         "[$args.events, $grid.orientation_changed]",
         "[{:resize_occurred=>false, :raw=>[], :orientation_changed=>false}, false]"},
    });
}

TEST_F(Runtime, ResetRunsOncePerGlobalTick)
{
    RubyVm vm(game_.path().c_str());
    // The global tick count is what limits the reset: two calls at tick 3 run the game's reset
    // once, so each further row moves the count on before it resets again. The seed can be given
    // by keyword, as 99, or as the first argument, as 12. The last row shows what a reset puts
    // back: no scheduled callbacks and a tick count of -1.
    expect_ruby(vm, {
        {"$calls = 0; def reset(args); $calls += 1; end; Kernel.global_tick_count = 3; "
         "$fwx.__reset__; $fwx.__reset__; $calls",
         "1"},
        {"Kernel.global_tick_count = 4; $fwx.__reset__(nil, seed: 99); [$calls, $fwx.seed]",
         "[2, 99]"},
        {"Kernel.global_tick_count = 5; $fwx.__reset__(12); $fwx.seed", "12"},
        {"$fwx.scheduled_callbacks = { 1 => :x }; Kernel.global_tick_count = 6; "
         "$fwx.__reset__; [$fwx.scheduled_callbacks, $args.tick_count, $warn_array_primitives]",
         "[{}, -1, false]"},
    });
}

TEST_F(Runtime, FileForwardersAndTheDrawObjectsText)
{
    ASSERT_TRUE(write_file(game_ / "note.txt", "hello"));
    RubyVm vm(game_.path().c_str());
    // Reading a missing file answers nil and does not raise. The draw object gives an empty String
    // in all three text forms.
    expect_ruby(vm, {
        {"File.read('note.txt')", "\"hello\""},
        {"File.read('missing.txt')", "nil"},
        {"[$fwx.ffi_draw.to_s, $fwx.ffi_draw.inspect, $fwx.ffi_draw.serialize]", "[\"\", \"\", \"\"]"},
        {"[FWX_VERSION, FWXRuntime]", "[\"6.43\", FWX::Runtime]"},
    });
}

TEST_F(Runtime, PurgingUserGlobalsLeavesTheEnginesOwn)
{
    RubyVm vm(game_.path().c_str());
    // A purged global reads as nil, as an unset one does in Ruby, while $args keeps its object.
    expect_ruby(vm, {
        {"$game_thing = 5; $fwx.purge_user_global_variables; [$game_thing, $args.class]", "[nil, FWX::Args]"},
    });
}

// The game's modules go: their constants are removed, so defining the class
// again makes a fresh one; enclosing and nested modules go in any order, a
// module that went already is no failure, and the engine's stay.
TEST_F(Runtime, PurgingUserModulesRemovesTheirConstants)
{
    RubyVm vm(game_.path().c_str());
    // The list of user modules is filled in by hand, with the nested module ahead of its enclosing
    // one. purge_class answers true when it removed a constant, and false when there was none left
    // or the constant now names another class. It raises ArgumentError for something that has no
    // constant name, such as 5 or an anonymous class. The redefined PurgeFoo lacks the method old,
    // which shows that a new class was made and the old one was not reopened.
    expect_ruby(vm, {
        {"module PurgeOuter; class Inner; def old; end; end; end; class PurgeFoo; def old; end; end; "
         "$fwx.instance_variable_set(:@user_modules, [PurgeOuter::Inner, PurgeOuter, PurgeFoo]); "
         "$fwx.purge_user_modules; [Object.const_defined?(:PurgeOuter), Object.const_defined?(:PurgeFoo)]",
         "[false, false]"},
        {"class PurgeFoo; end; PurgeFoo.new.respond_to?(:old)", "false"},
        // The nested one after its enclosing module: nothing left to remove.
        {"module PurgeA; module PurgeB; end; end; b = PurgeA::PurgeB; Object.purge_class(PurgeA); "
         "[Object.purge_class(b), Object.const_defined?(:PurgeA)]",
         "[false, false]"},
        {"module PurgeC; module PurgeD; end; end; [Object.purge_class(PurgeC::PurgeD), PurgeC.const_defined?(:PurgeD), "
         "Object.const_defined?(:PurgeC)]",
         "[true, false, true]"},
        // By name; a constant that now names another class is left alone.
        {"class PurgeE; end; [Object.purge_class('PurgeE'), Object.purge_class(:PurgeE)]", "[true, false]"},
        {"class PurgeF; end; old = PurgeF; Object.send(:remove_const, :PurgeF); class PurgeF; end; "
         "[Object.purge_class(old), Object.const_defined?(:PurgeF)]",
         "[false, true]"},
        {"Object.purge_class(5)", "ArgumentError: purge_class needs a named class or module, not 5."},
        {"begin; Object.purge_class(Class.new); rescue ArgumentError => e; e.message[0, 41]; end",
         "\"purge_class needs a named class or module\""},
        {"[Object.const_defined?(:FWX), $args.class]", "[true, FWX::Args]"},
    });
    // The purge above has logged too, so its messages are taken off before the part that checks
    // the log.
    take_log_messages();
    // Production keeps everything.
    vm.eval("class PurgeG; end; $fwx.instance_variable_set(:@user_modules, [PurgeG]); "
            "$fwx.instance_variable_set(:@production, true); $fwx.purge_user_modules; "
            "$fwx.instance_variable_set(:@production, false)");
    // The flag was on only during that purge. It is switched back off within the same eval, or the
    // next purge would keep its modules as well.
    EXPECT_EQ(vm.eval("Object.const_defined?(:PurgeG)"), "true");
    // A failure is logged and the rest still go.
    vm.eval("class PurgeI; end; $fwx.instance_variable_set(:@user_modules, [Module.new, PurgeI]); "
            "$fwx.purge_user_modules");
    // The anonymous module stands first in the list, so PurgeI can only be gone if the loop
    // carried on after the failure.
    EXPECT_EQ(vm.eval("Object.const_defined?(:PurgeI)"), "false");
    const std::string log = take_log_text();
    EXPECT_NE(log.find("purging PurgeI"), std::string::npos) << log;
    // An anonymous module has no name to print, hence the gap before the full stop. The reason
    // from purge_class follows on the next line, and the match ends before the part of the inspect
    // text that differs between runs.
    EXPECT_NE(log.find("Failed to purge . Skipping...\npurge_class needs a named class or module, not #<Module:"),
              std::string::npos)
        << log;
}

TEST_F(Runtime, OutsideProductionTheEnginesModulesAndGlobalsAreNoted)
{
    RubyVm vm(game_.path().c_str());
    // Only membership is asked, so the engine can gain modules and globals without this test
    // changing. Ruby's own Kernel is listed beside the engine's classes.
    expect_ruby(vm, {
        {"m = $fwx.instance_variable_get(:@core_modules); [m.include?(FWX::Args), m.include?(Kernel)]",
         "[true, true]"},
        {"g = $fwx.instance_variable_get(:@core_global_variables); [g.include?(:$fwx), g.include?(:$args)]",
         "[true, true]"},
    });
}

TEST_F(Runtime, InProductionNothingIsNotedOrPurged)
{
    // Forced before boot, because the runtime makes its notes while it starts. In production both
    // lists exist but stay empty, and the purge leaves $game_thing at 5, where outside production
    // it would become nil.
    ASSERT_EQ(cvar_set_forced("game_metadata.deployment", "true"), 1);
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
        {"$fwx.production?", "true"},
        {"[$fwx.instance_variable_get(:@core_modules), $fwx.instance_variable_get(:@core_global_variables)]",
         "[[], []]"},
        {"$game_thing = 5; $fwx.purge_user_global_variables; $game_thing", "5"},
    });
}

// End to end: the files the constructor writes and the warning it logs.
static const char *const QUITTING_MAIN = "def tick args\n  $fwx.request_quit\nend\n";

TEST(RuntimeRun, PutsLogStartsWithTheHelpTextAndOldLogsPointToTheNewOnes)
{
    Install install;
    // The game asks to quit in its first tick, so the run ends by itself and the files can be read
    // afterwards.
    install.put("mygame/app/main.rb", QUITTING_MAIN);
    install.put("logs/puts.txt", "old puts");
    install.put("logs/log.txt", "old log");
    install.put("logs/puts.log", "from the last run\n");
    GameRun run = install.run({});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string puts_log = install.read("logs/puts.log");
    // rfind with position 0 can match only at the very start, so this checks a prefix. With the
    // check below that last run's line is gone, it shows that puts.log is begun anew and not
    // appended to.
    EXPECT_EQ(puts_log.rfind("* INFO - If you need to find rogue puts statements do:\n", 0), 0u) << puts_log;
    EXPECT_TRUE(contains(puts_log, "$fwx.trace_puts!")) << puts_log;
    EXPECT_FALSE(contains(puts_log, "from the last run")) << puts_log;
    EXPECT_EQ(install.read("logs/puts.txt"), "Contents moved to =logs/puts.log=");
    EXPECT_EQ(install.read("logs/log.txt"), "Contents moved to =logs/all.log=");
}

TEST(RuntimeRun, WithoutOldLogsNoneAreCreated)
{
    Install install;
    install.put("mygame/app/main.rb", QUITTING_MAIN);
    GameRun run = install.run({});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // puts.log is written even in a fresh install, whereas the two older names read as empty here:
    // the pointer texts appear only where those files were already present, as in the test above.
    EXPECT_FALSE(install.read("logs/puts.log").empty());
    EXPECT_EQ(install.read("logs/puts.txt"), "");
    EXPECT_EQ(install.read("logs/log.txt"), "");
}

TEST(RuntimeRun, TheDevModeWarningNeedsTheEnginesSources)
{
    for (bool sources : {false, true}) {
        // A new install for each pass, so that the second run cannot find the first one's log.
        Install install;
        install.put("mygame/app/main.rb", QUITTING_MAIN);
        if (sources) {
            install.put("whistle/top_level.rb", "FWX_VERSION = '6.43'\n");
        } else {
            // The file is there in both passes; here it holds only white space. Its presence alone
            // must not bring up the warning.
            install.put("whistle/top_level.rb", "  \n\n");
        }
        GameRun run = install.run({});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::string log = install.read("logs/mygame.log");
        // The loop variable is itself the expected answer, so this one line checks that the
        // warning is missing in the first pass and present in the second.
        EXPECT_EQ(contains(log, "WARNING: YOU ARE IN AN UNOPTIMIZED DEV MODE."), sources) << log;
    }
}

TEST(RuntimeRun, TheGameSeesItsArgumentsCvarsAndArgs)
{
    Install install;
    // The game runs in its own process, where the test cannot evaluate Ruby, so it writes what it
    // sees to a file for the test to read after the exit. write_file_root puts that file under the
    // install's logs folder and not inside mygame. The webserver port is added only where that
    // cvar is registered, and so is not checked below.
    install.put("mygame/app/main.rb",
                "def tick args\n"
                "  a = $fwx.cli_arguments\n"
                "  r = []\n"
                "  r << a.inspect\n"
                "  r << Cvars['webserver.port'].value.inspect if Cvars.key?('webserver.port')\n"
                "  r << Cvars['log.level'].value.class.to_s\n"
                "  r << [args.inputs, args.outputs, args.state, args.grid, args.audio].map(&:class).inspect\n"
                "  $fwx.write_file_root('logs/seen.txt', r.join(\"\\n\"))\n"
                "  $fwx.request_quit\n"
                "end\n");
    GameRun run = install.run({"mygame", "--record", "--seed", "7"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string seen = install.read("logs/seen.txt");
    EXPECT_TRUE(contains(seen, ":fenwhistle=>\"mygame\", :record=>nil, :seed=>\"7\"}")) << seen;
    // The newlines on both sides make this match a whole line, the one giving the class of the
    // log.level value.
    EXPECT_TRUE(contains(seen, "\nString\n")) << seen;
    EXPECT_TRUE(contains(seen, "[FWX::Inputs, FWX::TopLevelOutputs, FWX::OpenEntity, FWX::Grid, FWX::AudioHash]"))
        << seen;
}

// The runtime's check for a subsystem's own method: a method of the
// object's class or a module counts, one the game defined at top level
// (on Object) does not, respond_to_missing? counts, and nothing is
// allocated for the answer.
TEST_F(Runtime, AnswersTellsOwnMethodsFromTopLevelOnes)
{
    RubyVm vm(game_.path().c_str());
    // A method defined at top level lands on Object, so a plain respond_to? would find it on any
    // object; the probe tells that apart from a class's own method of the same name. An object's
    // own respond_to? has the last word: it can hide a method that exists or claim one that does
    // not. The last row turns the collector off so that garbage still counts: one object per call
    // would add 100, well over the limit of 20.
    expect_ruby(vm, {
        {"def answers_top_level_probe; end; "
         "class AnswersOwn; def answers_top_level_probe; end; def own; end; end; "
         "module AnswersMixin; def mixed; end; end; "
         "class AnswersMixed; include AnswersMixin; end; "
         "class AnswersMissing; def respond_to_missing?(n, p = false); n == :ghost; end; "
         "def method_missing(n, *a); n == :ghost ? 1 : super; end; end; nil",
         "nil"},
        {"$fwx.__send__(:__answers__, AnswersOwn.new, :own)", "true"},
        {"$fwx.__send__(:__answers__, AnswersOwn.new, :answers_top_level_probe)", "true"},
        {"$fwx.__send__(:__answers__, Object.new, :answers_top_level_probe)", "false"},
        {"$fwx.__send__(:__answers__, AnswersMixed.new, :mixed)", "true"},
        {"$fwx.__send__(:__answers__, AnswersMissing.new, :ghost)", "true"},
        {"$fwx.__send__(:__answers__, AnswersMissing.new, :nothing)", "false"},
        {"$fwx.__send__(:__answers__, Object.new, :inspect)", "true"},
        {"$fwx.__send__(:__answers__, $fwx, :inputs_tick_before)", "true"},
        {"$fwx.__send__(:__answers__, $fwx, :__no_such_runtime_method__)", "false"},
        // an object's own respond_to? is still asked, whether or not the method is there
        {"class AnswersRefusing; def hidden; end; def respond_to?(n, p = false); n != :hidden; end; end; "
         "[$fwx.__send__(:__answers__, AnswersRefusing.new, :hidden), "
         "$fwx.__send__(:__answers__, AnswersRefusing.new, :inspect)]",
         "[false, true]"},
        {"o = Object.new; def o.respond_to?(n, p = false); n == :lie || super; end; "
         "[$fwx.__send__(:__answers__, o, :lie), $fwx.__send__(:__answers__, o, :inspect)]",
         "[true, true]"},
        {"def answers_live; c = ObjectSpace.count_objects; c[:TOTAL] - c[:FREE]; end; "
         "o = AnswersOwn.new; GC.start; GC.disable; before = answers_live; "
         "100.times { $fwx.__send__(:__answers__, o, :own) }; grown = answers_live - before; GC.enable; grown < 20",
         "true"},
    });
}
