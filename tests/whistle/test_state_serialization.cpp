// The rest of entities and saved state: Hash#new_entity(_strict) making what
// FWX::Entity makes, the runtime's serialize and its two state help texts,
// saves that the state reader could not read back (refused, the last save
// kept), every kind of value coming back equal, load_state without a save,
// references grouping nil, true and false, and nil punning through args.state across the ticks of a real game.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/live_game.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class StateSerialization : public GameDirTest {
protected:
    // The names of the game directory's time-stamped saves.
    std::vector<std::string> stamped_saves() const
    {
        std::vector<std::string> names;
        DIR *dir = opendir(game_.path().c_str());
        if (!dir) {
            return names;
        }
        while (struct dirent *d = readdir(dir)) {
            std::string name = d->d_name;
            if (name.rfind("game_state_", 0) == 0 && name.size() > 15 &&
                name.compare(name.size() - 4, 4, ".txt") == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    }
};


} // namespace

TEST_F(StateSerialization, HashNewEntityMakesWhatEntityMakes)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"Kernel.tick_count = 7; Kernel.global_tick_count = 9; $h = { hp: 3 }; "
                         "$e = $h.new_entity(:enemy); "
                         "[$e.class, $e.entity_type, $e.created_at, $e.global_created_at, $e.hp, $e.new?]",
                         "[FWX::OpenEntity, :enemy, 7, 9, 3, true]"},
                        // The same attributes as the factory's, under the next id.
                        {"$f = FWX::Entity.new_entity(:enemy, { hp: 3 }); $no_id = ->(x) { x.as_hash.reject { "
                         "|k, _| k == :entity_id } }; [$f.entity_id - $e.entity_id, $no_id.call($e) == "
                         "$no_id.call($f)]",
                         "[1, true]"},
                        // The pairs are copied: the Hash and the entity go their own ways.
                        {"$e.hp = 4; [$h, $e.hp]", "[{:hp=>3}, 4]"},
                        {"{ w: 1 }.new_entity(:b) { |x| x.h = x.w + 1 }.h", "2"},
                        {"{}.new_entity(:empty).attributes", "{}"},
                        {"$runs = 0; $b = { w: 1 }.new_entity_strict(:box) { |x| $runs += 1; x.h = 2 }; "
                         "[$b.class.superclass, $b.w, $b.h, $b.entity_type, $b.entity_strict, "
                         "$b.class == FWX::Entity.strict_entities[:box], $runs]",
                         // The block ran on the prototype, then on the entity.
                         "[FWX::StrictEntity, 1, 2, :box, true, true, 2]"},
                        {"$runs = 0; $c = FWX::Entity.new_entity_strict(:box, { w: 1 }, ->(x) { $runs += 1; "
                         "x.h = 2 }); $n = ->(x) { x.to_hash.reject { |k, _| k == :entity_id } }; "
                         "[$c.class == $b.class, $n.call($c) == $n.call($b), $runs]",
                         "[true, true, 1]"},
                        // Compared as a Hash: instance variables are listed in table order.
                        {"Kernel.tick_count = 3; Kernel.global_tick_count = 5; "
                         "$d = { w: 4 }.new_entity_strict(:box); $d.to_hash == { entity_id: $d.entity_id, "
                         "entity_name: :box, entity_type: :box, created_at: 3, global_created_at_elapsed: 5, "
                         "entity_strict: true, entity_keys_by_ref: {}, w: 4 }",
                         "true"},
                        {"begin; { w: 1 }.new_entity_strict(:box).d; rescue => x; x.message.lines[1]; end",
                         "\"The *strict* entity with name :box doesn't have the property d. When converting\\n\""},
                    });
}

TEST_F(StateSerialization, RuntimeSerializeHasItsFourFields)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    expect_ruby(vm, {
                        {"$s = $fwx.serialize; $s.keys", "[:argv, :platform, :required_files, :reload_list_history]"},
                        {"[$s[:argv] == $fwx.argv, $s[:platform] == $fwx.platform, "
                         "$s[:required_files].equal?($fwx.required_files), "
                         "$s[:reload_list_history].equal?($fwx.reload_list_history)]",
                         "[true, true, true, true]"},
                        {"[$s[:argv].class, $s[:platform]]", "[String, \"Linux\"]"},
                        {"$s[:required_files].include?('app/main.rb')", "true"},
                        {"$s[:reload_list_history].key?('app/main.rb')", "true"},
                        // The runtime's own, not the instance-variable serializer.
                        {"$fwx.serialize.key?(:args)", "false"},
                    });
}

TEST_F(StateSerialization, StateHelpTextsAreTheRuntimes)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$fwx.__nil_state_migration_message__.lines.first",
                         "\"* INFO - ~args.state~ was initialized to ~nil~. This experimental behavior has been "
                         "changed.\\n\""},
                        {"m = $fwx.__nil_state_migration_message__; "
                         "[m.include?(\"def boot args\\n    args.state = {}\\n  end\"), "
                         "m.include?('args.state.player ||= { x: 0, y: 0 }')]",
                         "[true, true]"},
                        {"$fwx.__invalid_state_type_message__.lines.first",
                         "\"* WARNING - ~args.state~ was initialized to something other than ~Hash~ during ~boot~. "
                         "Ignoring initialization and using ~OpenEntity~.\\n\""},
                        {"m = $fwx.__invalid_state_type_message__; "
                         "m.include?(\"def boot args\\n    args.state = {}\\n  end\")",
                         "true"},
                    });
}

// The settling after boot logs whatever the runtime's methods answer.
TEST_F(StateSerialization, SettlingAfterBootLogsTheRuntimesHelpTexts)
{
    struct Case {
        const char *boot_body;
        const char *state_class;
        const char *logged;
        const char *not_logged;
    };
    const Case cases[] = {
        {"args.state = nil", "Hash", "custom nil help", "custom other help"},
        {"args.state = false", "Hash", "custom nil help", "custom other help"},
        {"args.state = 5", "FWX::OpenEntity", "custom other help", "custom nil help"},
        {"args.state = 'x'", "FWX::OpenEntity", "custom other help", "custom nil help"},
        {"args.state = { a: 1 }", "Hash", "~nil~ punning has been disabled.", "custom"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.boot_body);
        put_main(std::string("class FWX::Runtime\n"
                             "  def __nil_state_migration_message__; 'custom nil help'; end\n"
                             "  def __invalid_state_type_message__; 'custom other help'; end\n"
                             "end\n"
                             "def boot args\n  ") +
                 c.boot_body + "\nend\ndef tick args\nend\n");
        take_log_text();
        RubyVm vm(game_.path().c_str());
        ticks(vm, 3);
        EXPECT_EQ(vm.eval("$fwx.args.state.class"), c.state_class);
        std::string log = take_log_text();
        EXPECT_TRUE(contains(log, c.logged)) << log;
        EXPECT_FALSE(contains(log, c.not_logged)) << log;
    }
}

// A state that would not load back is not saved: both files keep the last
// good save byte for byte, save_state answers false, nothing claims it was
// saved, and the error names the key path that held the value.
TEST_F(StateSerialization, SavesThatCannotBeReadBackAreRefusedAndKeepTheLastSave)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    struct Case {
        const char *value;
        const char *path;
        const char *klass;
    };
    const Case cases[] = {
        {"1..3", "args.state.v", "Range"},
        {"(1...3)", "args.state.v", "Range"},
        {"[1, { r: 1..3 }]", "args.state.v[1][:r]", "Range"},
        {"FWX::Entity.new_entity(:p, { at: [0, Object.new] })", "args.state.v.at[1]", "Object"},
        {"FWX::Entity.new_entity_strict(:q, { r: 1..2 })", "args.state.v.r", "Range"},
        {"{ 'k' => { (1..2) => 3 } }", "args.state.v[\"k\"][1..2]", "Range"},
        {"Object.new", "args.state.v", "Object"},
        // A state that holds itself.
        {"$fwx.args.state", "args.state.v", "FWX::OpenEntity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        remove((game_ / "game_state.txt").c_str());
        for (const std::string &name : stamped_saves()) {
            remove((game_ / name).c_str());
        }
        ASSERT_EQ(vm.eval("$fwx.args.state = FWX::OpenEntity.new; $fwx.args.state.n = 1; "
                          "$fwx.args.state.f = -Float::INFINITY; $fwx.save_state.class"),
                  "String");
        bool ok = false;
        const std::string good = read_file(game_ / "game_state.txt", &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(stamped_saves().size(), 1u);
        take_log_text();
        EXPECT_EQ(vm.eval(std::string("$fwx.args.state.n = 2; $fwx.args.state.v = ") + c.value +
                          "; $fwx.save_state"),
                  "false");
        std::string log = take_log_text();
        // Named as the file the game loads, with the value's path and class
        // and nothing of the reader's internals.
        EXPECT_TRUE(contains(log, std::string("* ERROR: The state was not saved to =game_state.txt=: ")))
            << log;
        EXPECT_FALSE(contains(log, "eval_hash")) << log;
        EXPECT_FALSE(contains(log, "NODE_")) << log;
        EXPECT_FALSE(contains(log, "** ERROR")) << log;
        EXPECT_TRUE(contains(log, std::string("the value at ~") + c.path + "~ (" + c.klass + ") can't be loaded back."))
            << log;
        EXPECT_FALSE(contains(log, "saved to file")) << log;
        // Checked once, before either file is written.
        EXPECT_EQ(count_of(log, "The state was not saved"), 1) << log;
        EXPECT_EQ(read_file(game_ / "game_state.txt"), good);
        std::vector<std::string> stamped = stamped_saves();
        ASSERT_EQ(stamped.size(), 1u);
        EXPECT_EQ(read_file(game_ / stamped[0]), good);
        // serialize_state with a file answers false too; without one it is
        // only the text.
        EXPECT_EQ(vm.eval("$fwx.serialize_state('game_state.txt', $fwx.args.state)"), "false");
        EXPECT_EQ(vm.eval("$fwx.serialize_state($fwx.args.state).class"), "String");
        EXPECT_EQ(read_file(game_ / "game_state.txt"), good);
        EXPECT_EQ(vm.eval("$fwx.load_state; [$fwx.args.state.n, $fwx.args.state.f, $fwx.args.state.v]"),
                  "[1, -Infinity, nil]");
    }
}

// Three processes: one saves a small state; the next saves a state of
// about 5 MB every tick and is killed (SIGKILL) while the new
// game_state.txt is being written; the last loads the save. The save
// before the one killed is still there whole, and loads.
TEST(StateSaves, AKillInTheMiddleOfALargeSaveLeavesThePreviousSave)
{
    Install install("save_kill");
    GameRun first = install.run({"save_kill"}, 60);
    ASSERT_FALSE(first.timed_out);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string good = install.read("save_kill/game_state.txt");
    ASSERT_TRUE(contains(good, ":score=>12")) << good;

    ASSERT_TRUE(install.put("save_kill/big.txt", "yes\n"));
    const std::string game_dir = install.path("save_kill");
    // The temporary file that will replace game_state.txt.
    auto replacing = [&] {
        for (const std::string &name : list_dir(game_dir)) {
            if (name.rfind(".game_state.txt.", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    {
        LiveGame big(install, {"save_kill"});
        ASSERT_TRUE(big.started());
        bool caught = false;
        for (int i = 0; i < 120000 && !caught && big.running(); i++) {
            caught = replacing();
            if (!caught) {
                usleep(500);
            }
        }
        ASSERT_TRUE(caught) << "game_state.txt was never being replaced";
        big.signal_group(SIGKILL);
        EXPECT_NE(big.wait_exit(30), 0);
    }
    // The kill lands in the middle of a save. When that is the first big
    // save the small one is still there; when it is a later one (a loaded
    // machine lets the first finish before the watcher sees its file), the
    // last whole big save is. Never a fragment of either.
    const std::string after = install.read("save_kill/game_state.txt");
    const bool kept_first = after == good;
    const size_t end = after.rfind("4999\"]}");
    const bool kept_whole_big = contains(after, ":score=>99") && end != std::string::npos && after.size() - end <= 10;
    EXPECT_TRUE(kept_first || kept_whole_big) << after.size() << " bytes: " << after.substr(0, 200);

    remove(install.path("save_kill/big.txt").c_str());
    ASSERT_TRUE(install.put("save_kill/check.txt", "yes\n"));
    GameRun check = install.run({"save_kill"}, 60);
    ASSERT_FALSE(check.timed_out);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(install.read("save_kill/loaded.txt"), kept_first ? "12\n" : "99\n") << check.out;
}

// Over a million distinct values (past what a compiled unit's 16-bit
// literal pool can index) are saved by one run and loaded back exactly by
// the next.
TEST(StateSaves, AStateOfAMillionValuesLoadsBackExactly)
{
    Install install("save_large");
    GameRun save = install.run({"save_large"}, 300);
    ASSERT_FALSE(save.timed_out);
    ASSERT_EQ(save.exit_code, 0) << save.out << save.err;
    ASSERT_EQ(install.read("save_large/result.txt"), "saved=true\n") << save.out;
    ASSERT_TRUE(install.put("save_large/check.txt", "yes\n"));
    GameRun load = install.run({"save_large"}, 300);
    ASSERT_FALSE(load.timed_out);
    EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
    EXPECT_EQ(install.read("save_large/result.txt"), "strs=true floats=true ints=true nest=true long=true\n")
        << load.out;
}

// The engine run from a game folder that is a 256 KiB tmpfs of its own (in
// a mount namespace of the child's): the game saves, fills the disk, and a
// larger save then answers false, says nothing of having saved and leaves
// both files of the first save whole.
TEST(StateSaves, ASaveOnAFullDiskAnswersFalseAndKeepsTheLastSave)
{
    Install install("save_full");
    bool mounted = false;
    GameRun run = install.run_on_tmpfs("save_full", "256k", &mounted);
    if (!mounted) {
        GTEST_SKIP() << "no tmpfs could be mounted here";
    }
    ASSERT_FALSE(run.timed_out) << "the game did not end: " << run.out;
    EXPECT_EQ(run.exit_code, 0) << run.out;
    const std::string &said = run.out;
    EXPECT_TRUE(contains(said, "save answered false\n")) << said;
    EXPECT_TRUE(contains(said, "kept true\n")) << said;
    EXPECT_TRUE(contains(said, "stamped kept true\n")) << said;
    // The first save was logged; the second was not, and left no
    // temporary file.
    EXPECT_EQ(count_of(said, "saved to file game_state.txt."), 1) << said;
    EXPECT_FALSE(contains(said, ".tmp")) << said;
    EXPECT_TRUE(contains(said, "Could not write file game_state_")) << said;
}

// Every kind of value a saved state holds comes back equal from
// save_state and load_state: Integers (boxed ones too), Floats (the three
// special ones included, NaN as NaN), Strings with any bytes, Symbols, nil,
// true, false, Arrays, Hashes with any literal keys, open and strict
// entities inside, and two properties sharing one Array.
TEST_F(StateSerialization, EveryKindOfValueRoundTrips)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$s = FWX::OpenEntity.new; $s.i = [0, -7, 4611686018427387904, -9223372036854775808]; "
                         "$s.f = [1.5, -0.0, 0.1 + 0.2, 5.0e-324, 2e300, Float::INFINITY, -Float::INFINITY, "
                         "Float::NAN]; $s.str = ['', 'a \"b\" #{c} \\\\', \"\\xff\\x00\\n\", 'é']; "
                         "$s.sym = [:a, :'odd key', :b?, :[]=]; $s.flags = [nil, true, false]; "
                         "$s.nested = [[], [[1, [2]]], {}]; "
                         "$s.h = { a: 1, 'b' => 2, 3 => :c, 4.5 => nil, nil => 6, [7] => { d: [8] }, "
                         "Float::INFINITY => -1 }; "
                         "$s.e = $s.new_entity(:p, { at: [1, 2], hp: Float::NAN }); "
                         "$s.b = $s.new_entity_strict(:crate, { w: 1, lim: -Float::INFINITY }); "
                         "$s.shared_a = [1, 2]; $s.shared_b = $s.shared_a; $s.to_s; "
                         "$fwx.args.state = $s; $fwx.save_state.class",
                         "String"},
                        {"$fwx.args.state = FWX::OpenEntity.new; $fwx.load_state; $t = $fwx.args.state; "
                         "$nan = ->(a) { a.map { |x| x.is_a?(Float) && x.nan? ? :nan : x } }; "
                         "[$t.i == $s.i, $nan.call($t.f) == $nan.call($s.f), $t.f.map(&:class).uniq, "
                         "$t.str == $s.str, $t.sym == $s.sym, $t.flags == $s.flags, $t.nested == $s.nested, "
                         "$t.h == $s.h]",
                         "[true, true, [Float], true, true, true, true, true]"},
                        {"[$t.i.map(&:class).uniq, $t.f[1].to_s, $t.str[2].bytes]", "[[Integer], \"-0.0\", [255, 0, 10]]"},
                        {"[$t.e.class, $t.e.at, $t.e.hp.nan?, $t.e.entity_type]", "[FWX::OpenEntity, [1, 2], true, :p]"},
                        {"[$t.b.class.superclass, $t.b.w, $t.b.lim, $t.b.entity_type]",
                         "[FWX::StrictEntity, 1, -Infinity, :crate]"},
                        {"$t.shared_b.equal?($t.shared_a)", "true"},
                        // A second save of what was loaded has the same text, but
                        // for the order of an entity's own keys.
                        {"$fwx.serialize_state($t).length == $fwx.serialize_state($s).length", "true"},
                    });
}

TEST_F(StateSerialization, SavesThatReadBackDoNotWarn)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    take_log_text();
    expect_ruby(vm, {
                        {"$s = $fwx.args.state; $s.f = [1.5, -0.0, 2e300, 5.0e-324]; $s.t = 'a \"b\" #{c}'; "
                         "$s.e = $s.new_entity(:p, { at: [1, 2] }); $s.b = $s.new_entity_strict(:crate, { w: 1 }); "
                         "$s.sym = :'odd key'; $fwx.save_state.length > 0",
                         "true"},
                        // Not a save: nothing is read back.
                        {"$fwx.serialize_state({ r: 1..2 })", "\"{:r=>1..2}\""},
                        {"$fwx.args.state = FWX::OpenEntity.new; $fwx.load_state; "
                         "[$fwx.args.state.f, $fwx.args.state.e.at, $fwx.args.state.b.w]",
                         "[[1.5, -0.0, 2.0e+300, 5.0e-324], [1, 2], 1]"},
                    });
    std::string log = take_log_text();
    EXPECT_FALSE(contains(log, "can't be loaded back")) << log;
    EXPECT_EQ(count_of(log, "saved to file game_state"), 2) << log;
}

// Without game_state.txt the state stays as it is (assigning nil would break
// the game's next tick).
TEST_F(StateSerialization, LoadStateWithoutASaveKeepsTheState)
{
    put_main("def tick args\n  args.state.score ||= 3\n  args.state.score += 1\nend\n");
    RubyVm vm(game_.path().c_str());
    ticks(vm, 3);
    expect_ruby(vm, {
                        {"$before = $fwx.args.state; $fwx.load_state", "nil"},
                        {"[$fwx.args.state.equal?($before), $fwx.args.state.score]", "[true, 4]"},
                    });
    ticks(vm, 2, 2000);
    EXPECT_EQ(vm.eval("$fwx.args.state.score"), "6");
}

// nil, true and false are shared objects, so two properties holding one of
// them are recorded as a reference like two holding one Array.
TEST_F(StateSerialization, ReferencesGroupNilTrueAndFalse)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$s = FWX::OpenEntity.new; $s.a = nil; $s.b = nil; $s.c = true; $s.d = true; "
                         "$s.e = false; $s.f = false; $s.g = 1; $s.h = 1; $s.i = :k; $s.j = :k; $s.to_s; "
                         "$s.as_hash[:entity_keys_by_ref]",
                         "{:b=>:a, :d=>:c, :f=>:e}"},
                        {"$t = $fwx.deserialize_state($fwx.serialize_state($s)); [$t.b, $t.d, $t.f, $t.h, $t.j]",
                         "[nil, true, false, 1, :k]"},
                        {"$b = FWX::Entity.new_entity_strict(:flags, { p: true, q: true, r: nil }); "
                         "$r = $b.update_entity_keys_by_ref; [$r.size, $r.values.uniq.size, "
                         "([:entity_strict, :p, :q] - $r.keys - $r.values).empty?]",
                         // entity_strict, p and q hold true: one group (in instance-variable order).
                         "[2, 1, true]"},
                    });
}

TEST_F(StateSerialization, SerializeResultsCompareAsHashes)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"class SerOrder; include FWX::Serialize; def initialize; @z = 1; @a = [2]; @m = :s; "
                         "@n = nil; end; end; SerOrder.new.serialize == { a: [2], m: :s, z: 1 }",
                         "true"},
                        {"$fwx.deserialize_state(SerOrder.new.inspect) == { z: 1, a: [2], m: :s }", "true"},
                    });
}

// A real game reading an unset args.state.score every tick: nil punning
// answers the calls, warns at the 4th and raises at the 6th; with a Hash
// state from boot the first call raises.
TEST_F(StateSerialization, NilPunningThroughArgsStateInAGame)
{
    {
        Install install("nil_punning");
        GameRun run = install.run({"nil_punning"}, 60);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        EXPECT_EQ(install.read("nil_punning/result.txt"),
                  "0: nil\n1: nil\n2: nil\n3: nil\n4: nil\n5: raised * ERROR: The method ~+~ was invoked on "
                  "~score~ within args.state, but ~score~ has\n")
            << run.out;
        const std::string warning = "* WARNING: Method invocation on a nil value detected.";
        EXPECT_EQ(count_of(run.out, warning), 1) << run.out;
        size_t at = run.out.find(warning);
        size_t third = run.out.find("nil punning tick 3\n");
        size_t fourth = run.out.find("nil punning tick 4\n");
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(third, std::string::npos);
        ASSERT_NE(fourth, std::string::npos);
        EXPECT_LT(third, at) << run.out;
        EXPECT_LT(at, fourth) << run.out;
    }
    {
        Install install("nil_punning");
        ASSERT_TRUE(install.put("nil_punning/hash_state.txt", "yes\n"));
        GameRun run = install.run({"nil_punning"}, 60);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        std::string result = install.read("nil_punning/result.txt");
        EXPECT_EQ(result.rfind("0: raised * ERROR - :+ method missing on ~NilClass~.", 0), 0u) << result << run.out;
        EXPECT_FALSE(contains(run.out, "Method invocation on a nil value detected.")) << run.out;
    }
}

// The issue's games through the real executable: a property told apart
// from the one whose Array it shared, two properties nil at a to_s, the
// same inside a nested entity, and a save written with a stale link, each
// load back their own values; every Symbol key Ruby writes round-trips;
// 400 levels save and load, 1,000 are refused and the last save stays;
// two saves in one tick leave saves that load; saved tick counts of the
// wrong kind, and saves that hold no state at all (a number, a String, an
// Array), are refused while the game ticks on; a game's own entity ids
// come back as saved; a stale link is followed only between two texts of
// one value; a tick count the load would refuse is refused by the save;
// a 17 MB save cut short is reported with its reason, not its text.
TEST(StateSaves, SavesComeBackAsTheyWere)
{
    Install install("save_integrity");
    GameRun run = install.run({"save_integrity"}, 300);
    ASSERT_FALSE(run.timed_out) << run.out;
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string results = install.read("save_integrity/results.txt");
    const char *const expected[] = {
        "sharing=[[100, 200], [640, 360]]\n",
        "nils=[nil, 5]\n",
        "nested=[[1, 1], [2, 2]]\n",
        "still_shared=true\n",
        "old_save=[[100, 200], [640, 360]]\n",
        "symbols_saved=true\n",
        "symbols_back=true\n",
        "deep400_saved=true\n",
        "deep400_back=400\n",
        "deep1000_saved=false\n",
        "deep1000_kept=true\n",
        "deep1000_loaded=:good\n",
        "two_saves=[2, 2]\n",
        "all_saves_load=true\n",
        "bad_tick_counts=[[\"nil\", :yes, true]]\n",
        "not_states=[[\"nil\", :yes]]\n",
        "ticks_on=true\n",
        "bad_entity_id=[3, \"abc\"]\n",
        "own_ids=[\"sword-1\", 3, 0, 4, 900, true]\n",
        "exact_links=[[1, 0.0], [1.0, -0.0], {:x=>2}, {:x=>2.0}, true, true]\n",
        "nan_shared=[true, 2]\n",
        "half_tick_saved=false\n",
        "half_tick_kept=true\n",
        "cut_save_size=true\n",
        "cut_save_message_short=true\n",
        "done=true\n",
    };
    for (const char *line : expected) {
        EXPECT_TRUE(contains(results, line)) << line << "in:\n" << results << run.out;
    }
    EXPECT_FALSE(contains(results, "cut_save=loaded")) << results;
    // The refusals say why.
    EXPECT_TRUE(contains(run.out, "* ERROR: The state was not saved to =game_state.txt=: it is nested")) << run.out;
    EXPECT_TRUE(contains(run.out, "The last save was kept.")) << run.out;
    for (const char *bad : {"\"abc\" (String)", "[1] (Array)", "1.0e+300 (Float)", "-5 (Integer)", "2.5 (Float)"}) {
        EXPECT_TRUE(contains(run.out, std::string("was not loaded: its ~tick_count~ ") + bad)) << bad << run.out;
    }
    // Every entity id and link here is one a game may write: no notes.
    EXPECT_FALSE(contains(run.out, "A loaded entity's saved data was not as the engine writes it")) << run.out;
    EXPECT_TRUE(contains(run.out, "* ERROR: The state was not saved to =game_state.txt=: its ~tick_count~ 2.5 (Float) "
                                  "is not a whole number of ticks"))
        << run.out;
    for (const char *held : {"12 (Integer)", "\"x\" (String)", "[1] (Array)", ":sym (Symbol)"}) {
        EXPECT_TRUE(contains(run.out, std::string("* ERROR: The saved state in =game_state.txt= was not loaded: it "
                                                  "holds ") +
                                          held + ", not a state. The state was kept."))
            << held << run.out;
    }
    // The cut save's reason is on the line that reports it, before any of
    // its text.
    const size_t cut = run.out.find("cut save: Failed to eval: ");
    ASSERT_NE(cut, std::string::npos) << run.out.substr(0, 4000);
    const std::string said = run.out.substr(cut, 300);
    EXPECT_TRUE(contains(said, "Invalid hash.\nline 1:")) << said;
    EXPECT_TRUE(contains(said, "syntax error")) << said;
    EXPECT_LT(run.out.size(), 1000000u);
    // Nothing the engine does itself failed on the way.
    EXPECT_FALSE(contains(run.out, "comparison of")) << run.out.substr(0, 4000);
    EXPECT_FALSE(contains(run.out, "** Backtrace")) << run.out.substr(0, 4000);
}

// Links between properties: refreshed at every save, nested entities too,
// and a saved link is followed only where its two values are equal.
TEST_F(StateSerialization, SavedLinksAreTheSharingThatHoldsAtTheSave)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$s = $fwx.args.state; $s.a = [1]; $s.b = $s.a; $s.to_s; $s.b = [2]; "
                         "$fwx.save_state.include?(':entity_keys_by_ref=>{}')",
                         "true"},
                        {"$s.c = $s.a; $fwx.save_state.include?(':entity_keys_by_ref=>{:c=>:a}')", "true"},
                        {"$s.e = $s.new_entity(:e); $s.e.x = [3]; $s.e.y = $s.e.x; $s.e.to_s; $s.e.y = [4]; "
                         "$s.arr = [$s.new_entity(:f)]; $s.arr[0].p = [5]; $s.arr[0].q = $s.arr[0].p; "
                         "$fwx.save_state; $fwx.load_state; $t = $fwx.args.state; "
                         "[$t.a, $t.b, $t.c.equal?($t.a), $t.e.x, $t.e.y, $t.arr[0].q.equal?($t.arr[0].p)]",
                         "[[1], [2], true, [3], [4], true]"},
                        // Saves already written: a link between different values is
                        // ignored, one between equal values joins them.
                        {"$t = $fwx.deserialize_state('{:entity_id=>1, :entity_keys_by_ref=>{:b=>:a, :d=>:c, "
                         ":g=>:missing}, :a=>[1], :b=>[2], :c=>[3], :d=>[3], :g=>7}'); "
                         "[$t.a, $t.b, $t.c, $t.d, $t.d.equal?($t.c), $t.g]",
                         "[[1], [2], [3], [3], true, 7]"},
                        // One value exactly: classes, Float signs, NaN, Hash order.
                        {"$same = ->(a, b) { $t = $fwx.deserialize_state('{:entity_id=>1, "
                         ":entity_keys_by_ref=>{:b=>:a}, :a=>' + a + ', :b=>' + b + '}'); $t.b.equal?($t.a) }; "
                         "[['[1]', '[1.0]'], ['[0.0]', '[-0.0]'], ['[NaN]', '[NaN]'], ['{:x=>[NaN]}', '{:x=>[NaN]}'], "
                         "['{:a=>1, :b=>2}', '{:b=>2, :a=>1}'], ['[\"a\"]', '[:a]'], ['[[1, [2]]]', '[[1, [2]]]'], "
                         "['[-0.0]', '[-0.0]'], ['[nil]', '[false]'], ['{:entity_id=>3, :v=>1}', '{:entity_id=>3, :v=>1}']]"
                         ".map { |a, b| $same.call(a, b) }",
                         "[false, false, true, true, false, false, true, true, false, true]"},
                        {"$t = $fwx.deserialize_state('{:entity_id=>1, :entity_keys_by_ref=>:oops, :a=>1}'); "
                         "[$t.a, $t.as_hash[:entity_keys_by_ref]]",
                         "[1, {}]"},
                        // Strict entities as open ones.
                        {"$k = FWX::Entity.new_entity_strict(:kk, { m: [1], n: nil }); $k.n = $k.m; $k.to_s; "
                         "$k.n = [2]; $t = $fwx.deserialize_state($fwx.serialize_state({ entity_id: 1, k: $k })); "
                         "[$t.k.m, $t.k.n]",
                         "[[1], [2]]"},
                    });
}

// Every Symbol that inspect writes without quotes reads back, as a key and
// as a value, and the check of a save stays quiet about them.
TEST_F(StateSerialization, EverySymbolRubyWritesSavesAndLoads)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    const char *const symbols[] = {":a?", ":a!", ":a=", ":<", ":>", ":!", ":==", ":===", ":=~", ":!=", ":!~",
                                   ":<=>", ":<=", ":>=", ":[]", ":[]=", ":*", ":**", ":/", ":%", ":<<", ":>>",
                                   ":&", ":|", ":^", ":~", ":+", ":-", ":+@", ":-@", ":`", ":@iv", ":@@cv",
                                   ":$gv", ":$0", ":$~", "'$-w'.to_sym", ":Const", ":nil", ":if", ":if?", ":_",
                                   ":\"a b\"", ":\"9\"", ":\"A?\"", ":\"\""};
    for (const char *sym : symbols) {
        SCOPED_TRACE(sym);
        take_log_text();
        std::string code = std::string("$fwx.args.state = FWX::OpenEntity.new; $fwx.args.state.k = { ") + sym +
                           " => " + sym + ", x: [" + sym + "] }; $fwx.save_state.is_a?(String)";
        EXPECT_EQ(vm.eval(code), "true") << take_log_text();
        EXPECT_EQ(vm.eval(std::string("$fwx.args.state = nil; $fwx.load_state; $fwx.args.state.k == { ") + sym +
                          " => " + sym + ", x: [" + sym + "] }"),
                  "true");
        // The fast reader reads it as the parser does.
        EXPECT_EQ(vm.eval(std::string("FWX::Codegen.eval_hash('{' + ") + "(" + sym + ").inspect + '=>1}') == { " +
                          sym + " => 1 }"),
                  "true");
    }
}

// A state nested too deep to write, or a load that fails after the text
// read back, is refused with the cause; what a save answers, loads.
TEST_F(StateSerialization, WhatASaveAcceptsLoadsAndWhatCannotLoadIsRefused)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$nest = ->(n) { v = [0]; (n - 1).times { v = [v] }; v }; $depth = ->(v) { d = 0; "
                         "(d += 1; v = v[0]) while v.is_a?(Array); d }; $fwx.args.state.ok = 1; "
                         "$fwx.save_state.class",
                         "String"},
                        {"$fwx.args.state.d = $nest.call(450); $fwx.save_state.class", "String"},
                        {"$fwx.args.state = nil; $fwx.load_state; $depth.call($fwx.args.state.d)", "450"},
                        {"$id = FWX::Entity.__last_id__; $fwx.args.state.d = $nest.call(2000); $fwx.save_state",
                         "false"},
                        // The check's entities do not use up ids.
                        {"FWX::Entity.__last_id__ == $id", "true"},
                        {"$fwx.args.state = nil; $fwx.load_state; $depth.call($fwx.args.state.d)", "450"},
                        // Loading walks deep data with a stack of its own.
                        {"$depth.call(FWX::Entity.parse_serialization_data($nest.call(5000)))", "5000"},
                        {"$e = { entity_id: 1, v: [] }; 2000.times { $e = { entity_id: 1, v: [$e] } }; "
                         "$l = FWX::Entity.parse_serialization_data($e); n = 0; x = $l; "
                         "(n += 1; x = x.v[0]) while x; n",
                         "2001"},
                        // A live Array holding itself is kept where it repeats.
                        {"$a = [1]; $a << $a; $p = FWX::Entity.parse_serialization_data($a); "
                         "[$p[0], $p[1].equal?($a)]",
                         "[1, true]"},
                    });
    std::string log = take_log_text();
    EXPECT_TRUE(contains(log, "* ERROR: The state was not saved to =game_state.txt=: it is nested 2001 levels deep"))
        << log;
}

// A corrupt save's message gives the reason first and only a cut piece of
// the text, near where it failed.
TEST_F(StateSerialization, ACorruptSavesReasonComesFirst)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$big = '{:a=>[' + (['\"0123456789\"'] * 10_000).join(', ') + ', }'; "
                         "$m = begin; $fwx.deserialize_state($big); rescue => e; e.message; end; "
                         "[$m.start_with?('Failed to eval: * EXCEPTION: Invalid hash.'), $m.length < 2000, "
                         "$m.include?('Serialization data may be corrupt. The data (140007 characters) near where it "
                         "failed: ...')]",
                         "[true, true, true]"},
                        // Short data is quoted whole.
                        {"begin; $fwx.deserialize_state('{:a=>1'); rescue => e; e.message.lines.last; end",
                         "\"Serialization data may be corrupt. The data (6 characters) near where it failed: {:a=>1\""},
                    });
}
