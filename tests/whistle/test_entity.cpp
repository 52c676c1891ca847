// Entities through the real VM boot: open entities (properties at first use,
// shared accessors, nil reads, ids, equality, new?), strict entities and
// their errors, saving state as Hash literal text and loading it back (code
// refused by FWX::Codegen.eval_hash), the save and load of game_state.txt, and a
// game whose args.state keeps its values across ticks.

#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/vm_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Fixture for tests of entities, run in a Ruby VM booted on the test's own game directory. Within
// a test the rows given to `expect_ruby` share that VM, and globals such as `$e` set in one row
// are read in later ones, so their order matters: moving or dropping a row can change ids, tick
// counts and counters that later rows expect.
class Entity : public GameDirTest {
protected:
    // Writes the game's main.rb. The tests call it before they construct `RubyVm`, so that the
    // script is there at boot. The `ASSERT_TRUE` inside a void helper leaves only the helper: a
    // failed write is reported, but the calling test runs on.
    void put_main(const std::string &source)
    {
        // The result is not checked because an existing directory is no problem here; if the
        // directory could not be made, the write below fails and reports it.
        mkdir((game_ / "app").c_str(), 0755);
        ASSERT_TRUE(write_file(game_ / "app/main.rb", source));
    }
    // Runs `n` calls of the native tick, 16 ms apart.
    static void ticks(RubyVm &vm, int n)
    {
        // The clock starts at 1000 on each call, so a second call in one VM would go back in time
        // instead of going on. With n = 5 the ticks get 1000, 1016, 1032, 1048 and 1064. The
        // closing `nil` keeps the value of the loop out of the result.
        vm.eval("t = 1000; " + std::to_string(n) + ".times { $fwx.__sdl_tick__(t); t += 16 }; nil");
    }
};

} // namespace

// Covers the ways to read and write an open property: accessor, `||=`, `set!` with one name or a
// list, and the indexer. They must agree on one store, so `set!(:hp, 3)` is seen by `$e[:hp]`, and
// `$e[:zz] = 4` by `$e.zz`.
TEST_F(Entity, OpenPropertiesReadNilUntilSetAndShareOneAccessor)
{
    RubyVm vm(game_.path().c_str());
    // The `||=` rows show that an unset property reads as nil and a set one is kept: `bunnies`
    // stays `[1]` although `[9]` is offered later. `false` must come back as `false`, not nil.
    // `as_hash` hands out the same Hash object each time, while `merge` gives a separate one, so
    // `:extra` never reaches the entity.
    expect_ruby(vm, {
                        {"$e = FWX::OpenEntity.new; $e.score", "nil"},
                        {"$e.score ||= 0; $e.score += 1; $e.score", "1"},
                        {"$e.bunnies ||= []; $e.bunnies << 1; $e.bunnies ||= [9]; $e.bunnies", "[1]"},
                        // The first use defined real methods on the class, for every entity.
                        {"FWX::OpenEntity.instance_method(:score).owner", "FWX::OpenEntity"},
                        {"FWX::OpenEntity.method_defined?(:score=)", "true"},
                        {"FWX::OpenEntity.new.score", "nil"},
                        {"$e.score = nil; $e.score", "nil"},
                        {"$e.flag = false; $e.flag", "false"},
                        {"$e.h = { a: 1 }; $e.h[:a]", "1"},
                        {"$e.child = FWX::OpenEntity.new; $e.child.x = 5; $e.child.x", "5"},
                        {"$e.foo(1, 2)", "nil"},
                        {"$e.bar(1)", "nil"},
                        {"$e.set!(:hp, 3); $e.hp", "3"},
                        {"$e.set!([:pa, :qa], 7); [$e.pa, $e.qa]", "[7, 7]"},
                        {"$e.set!('s', 1)", "1"},
                        {"$e[:hp]", "3"},
                        {"$e[:zz]", "nil"},
                        {"$e[:zz] = 4; $e.zz", "4"},
                        {"$e.as_hash.equal?($e.as_hash)", "true"},
                        {"$e.merge(extra: 1).key?(:extra)", "true"},
                        {"$e.as_hash.key?(:extra)", "false"},
                    });
}

// Marks the border between an unset property, which reads as nil, and a real mistake. Names ending
// in `?` or `!`, operators, calls with a block and calls with three arguments raise, whereas the
// test above has one and two arguments still answering nil.
TEST_F(Entity, NamesThatAreNotPropertiesRaiseTheUsualError)
{
    RubyVm vm(game_.path().c_str());
    // Only the first line of each report is compared, as the text after it is not the point here.
    // The last row has no `rescue`: an exception that leaves the code is matched as its class, a
    // colon and its message. `attributes=` is refused because entities already have a method of
    // that name.
    expect_ruby(vm, {
                        {"begin; FWX::OpenEntity.new.paused?; rescue => e; [e.class, e.message.lines.first]; end",
                         "[NoMethodError, \"* ERROR - :paused? method missing on ~FWX::OpenEntity~.\\n\"]"},
                        {"begin; FWX::OpenEntity.new.reset!; rescue => e; [e.class, e.message.lines.first]; end",
                         "[NoMethodError, \"* ERROR - :reset! method missing on ~FWX::OpenEntity~.\\n\"]"},
                        {"begin; FWX::OpenEntity.new + 1; rescue => e; [e.class, e.message.lines.first]; end",
                         "[NoMethodError, \"* ERROR - :+ method missing on ~FWX::OpenEntity~.\\n\"]"},
                        {"begin; FWX::OpenEntity.new.x { 1 }; rescue => e; [e.class, e.message.lines.first]; end",
                         "[NoMethodError, \"* ERROR - :x method missing on ~FWX::OpenEntity~.\\n\"]"},
                        {"begin; FWX::OpenEntity.new.x(1, 2, 3); rescue => e; [e.class, e.message.lines.first]; end",
                         "[NoMethodError, \"* ERROR - :x method missing on ~FWX::OpenEntity~.\\n\"]"},
                        {"FWX::OpenEntity.new.attributes = 1",
                         "RuntimeError: * ERROR: You cannot use the property ~attributes~ for an object under "
                         "~args.state~ because it would overwrite ~Object::attributes~. Please pick a different "
                         "property name."},
                    });
}

// Ids come from one counter shared by entities, and equality with an Integer compares the id. Age
// is measured from the tick counts noted at creation, which is why the rows set
// `Kernel.tick_count` by hand.
TEST_F(Entity, IdsNamesTicksAndEquality)
{
    RubyVm vm(game_.path().c_str());
    // After the second reset the unnamed entity takes id 1, `:ship` 2 and `$e` 3; `$s` takes 4 and
    // its new enemy 5, hence the difference of 2. `$e` is made at tick 7, so at tick 8 its age is
    // 1, while the global count stays at 9 and gives 0. At age 1 a lifetime of 0 makes it old and
    // 5 does not; without a lifetime it is not old. `attributes` leaves out the bookkeeping keys,
    // but `clear!` removes those too.
    expect_ruby(vm, {
                        {"FWX::Entity.__reset_id__!; FWX::Entity.id!", "1"},
                        {"FWX::Entity.id!", "2"},
                        {"FWX::Entity.__reset_id__!; FWX::OpenEntity.new.entity_id", "1"},
                        {"FWX::OpenEntity.new(:ship).as_hash", "{:entity_id=>2, :entity_name=>:ship, "
                                                               ":entity_keys_by_ref=>{}}"},
                        {"Kernel.tick_count = 7; Kernel.global_tick_count = 9; "
                         "$e = FWX::Entity.new_entity(:enemy, { hp: 3 }); [$e.entity_type, $e.created_at, "
                         "$e.global_created_at, $e.hp, $e.entity_id]",
                         "[:enemy, 7, 9, 3, 3]"},
                        {"$s = FWX::OpenEntity.new; $s.new_entity(:enemy).entity_id - $e.entity_id", "2"},
                        {"$s.new_entity(:enemy, hp: 4).hp", "4"},
                        {"$s.new_entity_strict(:rock, w: 2).w", "2"},
                        {"$e == $e.entity_id", "true"},
                        {"$e == $e.entity_id + 1", "false"},
                        {"$e == 'x'", "false"},
                        {"$e == $e", "true"},
                        {"$e.new?", "true"},
                        {"$e.new?(7)", "true"},
                        {"$e.new?(8)", "false"},
                        {"Kernel.tick_count = 8; $e.new?", "false"},
                        {"[$e.created_at_elapsed, $e.global_created_at_elapsed]", "[1, 0]"},
                        {"$e.old?", "false"},
                        {"$e.lifetime = 0; $e.old?", "true"},
                        {"$e.lifetime = 5; $e.old?", "false"},
                        {"$e.attributes.keys", "[:hp, :lifetime]"},
                        {"$b = FWX::Entity.new_entity(:b, nil, ->(x) { x.w = 4 }); $b.w", "4"},
                        {"$b = $e.new_entity(:b) { |x| x.w = 5 }; $b.w", "5"},
                        {"$e.clear!; $e.as_hash", "{}"},
                    });
}

// An Integer key marks the entity as holding array indexers; a Symbol key such as `:k` does not.
// The note is logged when the Hash is first asked for, not at the assignment.
TEST_F(Entity, ArrayIndexersAreNotedOnceAtTheFirstAsHash)
{
    RubyVm vm(game_.path().c_str());
    // The result is thrown away, so that messages logged during boot do not enter the count below.
    take_log_messages();
    expect_ruby(vm, {
                        {"$e = FWX::OpenEntity.new; $e[3] = :a", ":a"},
                        {"$e.__contains_array_indexers__", "true"},
                        {"$e.as_hash[3]", ":a"},
                        {"$e.as_hash[3]", ":a"},
                        {"$f = FWX::OpenEntity.new; $f[:k] = 1; $f.__contains_array_indexers__", "nil"},
                    });
    int notes = 0;
    // `contains` adds 0 or 1 for each message. `as_hash` runs twice on the marked entity, so a
    // count of 2 would mean that the note repeats, and 0 that it was not logged.
    for (const std::string &m : take_log_messages()) {
        notes += contains(m, "This dynamic entity contains array indexers.");
    }
    EXPECT_EQ(notes, 1);
}

// A strict entity gets its properties from the init Hash and the block of the first making under
// its name, and later makings under that name share the class. Reading or setting a property
// outside that shape raises instead of giving nil.
TEST_F(Entity, StrictEntitiesHaveTheShapeOfTheirFirstMaking)
{
    RubyVm vm(game_.path().c_str());
    // `w` comes from the Hash and `h` from the lambda, and both become part of the shape. `is_a?`
    // with a Symbol gives what `strict_entities` holds under that name. Made at tick 4 and asked
    // at tick 10, the entity is 6 ticks old. `clear!` sets the values to nil but leaves the
    // accessors, so `$b.w` can still be read afterwards.
    expect_ruby(vm, {
                        {"Kernel.tick_count = 4; $b = FWX::Entity.new_entity_strict(:box, { w: 1 }, "
                         "->(e) { e.h = 2 }); [$b.w, $b.h, $b.entity_type, $b.entity_name, $b.created_at, "
                         "$b.entity_strict]",
                         "[1, 2, :box, :box, 4, true]"},
                        {"$b.entity_id.is_a?(Integer)", "true"},
                        {"$b.w = 9; $b[:w]", "9"},
                        {"$b[:h] = 3; $b.h", "3"},
                        {"$b.set!(:h, 5); $b.h", "5"},
                        {"$b.as_hash.equal?($b)", "true"},
                        {"$b.is_a?(:box) == FWX::Entity.strict_entities[:box]", "true"},
                        {"$b.is_a?(FWX::StrictEntity)", "true"},
                        {"$b.is_a?(String)", "false"},
                        {"Kernel.tick_count = 10; $b.created_at_elapsed", "6"},
                        {"$b.d",
                         "RuntimeError: * ERROR:\nThe *strict* entity with name :box doesn't have the property d. "
                         "When converting\nan open entity to a strict one, every property must be defined when the "
                         "strict entity is\ncreated: give it in the init Hash or set it in the block of "
                         "~new_entity_strict~.\n\nMake sured is defined within "
                         "args.state.new_entity_strict(:box) do ... end."},
                        {"begin; $b.d = 1; rescue => e; e.class; end", "RuntimeError"},
                        // A second making with other keys gets the first type's accessors only.
                        {"$c = FWX::Entity.new_entity_strict(:box, { d: 1 }); $c.respond_to?(:d)", "false"},
                        {"$c.class == $b.class", "true"},
                        {"FWX::OpenEntity.new.new_entity_strict(:box).w", "nil"},
                        {"$b.clear!; [$b.w, $b.entity_id]", "[nil, nil]"},
                        {"begin; $b.attributes = 1; rescue => e; e.class; end", "RuntimeError"},
                    });
}

// Saving as text would turn one array held by two properties into two copies. The entity therefore
// notes in `entity_keys_by_ref` that `:b` refers to the same object as `:a`, and loading uses it
// to join them again.
TEST_F(Entity, SharedValuesAreRecordedByReferenceAndRestoredAsOne)
{
    RubyVm vm(game_.path().c_str());
    // Only the shared array is noted: `n` and `m` both hold 5, but equal Integers get no entry.
    // `$s` has id 1 and the next free id is 4 after the round trip, so 2 and 3 were used up
    // although `$t` reads as 1. In the later load the counter goes past the largest saved id, 500,
    // and not past the inner 90, so the next id is 501.
    expect_ruby(vm, {
                        {"FWX::Entity.__reset_id__!; $s = FWX::OpenEntity.new; $a = [1, 2]; $s.a = $a; "
                         "$s.b = $a; $s.n = 5; $s.m = 5; $s.to_s",
                         "\"{:entity_id=>1, :entity_keys_by_ref=>{:b=>:a}, :a=>[1, 2], :b=>[1, 2], :n=>5, "
                         ":m=>5}\""},
                        {"$t = $fwx.deserialize_state($fwx.serialize_state($s)); $t.class", "FWX::OpenEntity"},
                        {"$t.a.equal?($t.b)", "true"},
                        {"$t.a", "[1, 2]"},
                        // A fresh id is taken, then the saved one is restored.
                        {"$t.entity_id", "1"},
                        {"FWX::Entity.id!", "4"},
                        // Ids of loaded entities are not handed out again.
                        {"FWX::Entity.__reset_id__!; $u = $fwx.deserialize_state('{:entity_id=>500, "
                         ":e=>{:entity_id=>90, :entity_strict=>true, :entity_name=>:crate2}}'); "
                         "[$u.entity_id, $u.e.entity_id, FWX::Entity.id!]",
                         "[500, 90, 501]"},
                        // A state holding itself is cut short, not followed for ever.
                        {"$s.me = $s; $fwx.serialize_state($s).end_with?(':me=>{...}}')", "true"},
                    });
}

// Saves a state with many kinds of value and checks the loaded one by content and by type. A Hash
// with `:entity_id` becomes an entity again, also inside an Array; one without it stays a plain
// Hash.
TEST_F(Entity, SerializedStateLoadsBackEqual)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$s = FWX::OpenEntity.new; $s.x = 640; $s.f = -1.5; $s.name = \"a \\\"q\\\" \\n \\#{x}\"; "
                         "$s.sym = :'odd key'; $s.list = [1, [true, false, nil], { k: 'v', 'sk' => 2 }]; "
                         "$s.player = $s.new_entity(:player, { hp: 3 }); "
                         "$s.box = $s.new_entity_strict(:crate, { w: 2 }); "
                         "$s.ops = [:[]=, :x=, :ok?, :<=>, :-]; $s.big = 2e20; nil",
                         "nil"},
                        // Equal up to key order (a loaded entity gets its name after its id).
                        {"$norm = lambda { |v| v = v.as_hash if v.is_a?(FWX::OpenEntity); "
                         "v = v.to_hash if v.is_a?(FWX::StrictEntity); "
                         "v.is_a?(Hash) ? v.map { |k, x| [k.inspect, $norm.call(x)] }.sort : "
                         "v.is_a?(Array) ? v.map { |x| $norm.call(x) } : v }; "
                         "$text = $fwx.serialize_state($s); $t = $fwx.deserialize_state($text); "
                         "[$norm.call($t) == $norm.call($s), $t.as_hash.size, $t.player.as_hash.size]",
                         "[true, 11, 7]"},
                        {"[$t.x, $t.f, $t.name, $t.sym, $t.list, $t.ops, $t.big]",
                         "[640, -1.5, \"a \\\"q\\\" \\n \\#{x}\", :\"odd key\", [1, [true, false, nil], {:k=>\"v\", "
                         "\"sk\"=>2}], [:[]=, :x=, :ok?, :<=>, :-], 2.0e+20]"},
                        {"[$t.player.class, $t.player.hp, $t.player.entity_type]", "[FWX::OpenEntity, 3, :player]"},
                        {"[$t.box.class.superclass, $t.box.w, $t.box.entity_type]", "[FWX::StrictEntity, 2, :crate]"},
                        {"$t.box.is_a?(:crate) == FWX::Entity.strict_entities[:crate]", "true"},
                        {"$fwx.serialize_state({ a: 1 })", "\"{:a=>1}\""},
                        {"$fwx.deserialize_state('{:a=>1}')", "{:a=>1}"},
                        {"$fwx.deserialize_state('{a: 1, \"b\": [2]}')", "{:a=>1, :b=>[2]}"},
                        {"$fwx.deserialize_state('[{:entity_id=>4, :v=>1}, 2]').map(&:class)",
                         "[FWX::OpenEntity, Integer]"},
                        {"$fwx.deserialize_state(\"{:a=>1,\\n :b=>{}\\n}\")", "{:a=>1, :b=>{}}"},
                        {"$fwx.deserialize_state('{:s=>\"\\\\u00e9\\\\x41\"}')[:s].bytes", "[195, 169, 65]"},
                        {"Kernel.tick_count = 1; $fwx.deserialize_state('{:tick_count=>42}'); Kernel.tick_count",
                         "42"},
                    });
}

// Loading must accept literal data only. Text that parses but holds another kind of node is
// refused by the node's type, and text that does not parse is reported with line and column.
// Neither may run any part of the text.
TEST_F(Entity, LoadingRefusesCodeAndReportsCorruptData)
{
    RubyVm vm(game_.path().c_str());
    // `text` is the saved data to load, and `message_part` is what the error must contain. A part
    // is enough, since the message also quotes the data.
    struct Case {
        const char *text;
        std::string message_part;
    };
    // `vm.eval` gives the inspected form of the Ruby string, so a line break shows up as a
    // backslash and an `n`, which is what the doubled backslashes here match.
    const std::string refused =
        "* EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\\nEncountered disallowed node of type: ";
    const std::string invalid = "* EXCEPTION: Invalid hash.\\nline ";
    // The two unclosed texts fail at their end: `{:a=>1` has six characters and reports 1:6, `[1,
    // 2` has five and reports 1:5. With a semicolon, the assignment after the Hash is valid Ruby
    // and is stopped by its node type; without one, the `x` in column 9 is already a syntax error.
    // Even a plain range such as `1..2` is refused, and so is indexing a literal, as that is a
    // method call.
    const Case cases[] = {
        {"{:a=>system('touch pwned')}", refused + "NODE_FCALL (28)"},
        {"{:a=>File.read('x')}", refused + "NODE_CALL (26)"},
        {"{:a=>\"#{$ran = 1}\"}", refused + "NODE_DSTR (53)"},
        {"{:a=>1..2}", refused + "NODE_DOT2 (76)"},
        {"{:a=>1", invalid + "1:6: syntax error, unexpected $end, expecting '}'\\n"},
        {"[1, 2", invalid + "1:5: syntax error, unexpected $end, expecting ']'\\n"},
        {"{:a=>1} ; $ran = 1", refused + "NODE_ASGN (21)"},
        {"{:a=>1} x = 2", invalid + "1:9: syntax error"},
        {"{:a=>[1, 2]}[0]", refused + "NODE_CALL (26)"},
        {"{:a=>`touch pwned`}", refused + "NODE_XSTR (54)"},
        {"{:a=>:\"#{1}\"}", refused + "NODE_DSYM (84)"},
    };
    for (const Case &c : cases) {
        // The data goes through a file, so quotes, backticks and `#{}` reach the loader unchanged
        // and need no second escaping inside a Ruby string. `deserialize_state` takes the name of
        // a file as well as the text itself.
        ASSERT_TRUE(write_file(game_ / "bad.txt", c.text));
        // If the text were accepted, the result would be `:loaded` and the three checks below
        // would fail.
        std::string got = vm.eval("begin; $fwx.deserialize_state('bad.txt'); :loaded; rescue => e; e.message; end");
        EXPECT_TRUE(contains(got, "Failed to eval: ")) << c.text << " -> " << got;
        EXPECT_TRUE(contains(got, c.message_part)) << c.text << " -> " << got;
        EXPECT_TRUE(contains(got, "Serialization data may be corrupt.")) << got;
    }
    // Two of the cases assign `$ran`, one inside an interpolation and one after the Hash. It is
    // still nil only if neither was run, which the error messages alone would not prove.
    EXPECT_EQ(vm.eval("$ran"), "nil");
    struct stat st;
    // `stat` returns nonzero when the file does not exist, so that is the passing result: neither
    // `touch` command may have left its file here.
    EXPECT_NE(stat((game_ / "pwned").c_str(), &st), 0);
    // Empty text and a `game_state.txt` that is not there both give nil and not an error, as on a
    // first start without a save. Any other name without a file is taken as data: `nothere` parses
    // as a method call and is refused. The nesting row rescues `Exception`, because errors outside
    // `StandardError` would slip past a plain `rescue`. In the last row a strict entity has the
    // key `"a b"`, and the failure names the entity data.
    expect_ruby(vm, {
                        {"$fwx.deserialize_state('')", "nil"},
                        {"$fwx.deserialize_state('game_state.txt')", "nil"},
                        // Deep nesting fails cleanly.
                        // The reason first, the text quoted cut.
                        {"begin; $fwx.deserialize_state('[' * 100000); rescue Exception => e; "
                         "[e.message.start_with?('Failed to eval: '), e.message.include?('The data (100000 "
                         "characters)'), e.message.length < 1000]; end",
                         "[true, true, true]"},
                        {"$fwx.deserialize_state('nothere')",
                         "RuntimeError: Failed to eval: * EXCEPTION: ~FWX::Codegen.eval_hash~ failed.\n"
                         "Encountered disallowed node of type: NODE_FCALL (28).\nSerialization data may be corrupt. "
                         "The data (7 characters): nothere"},
                        {"begin; $fwx.deserialize_state('{:entity_id=>1, :k=>{:entity_id=>2, :entity_strict=>true, "
                         ":entity_name=>:zz, \"a b\"=>1}}'); rescue => e; e.message.lines.first(3).join; end",
                         "\"Failed to eval: * ERROR:\\nFailed to load entity data from:\\n\\n\""},
                    });
}

// One `save_state` writes `game_state.txt`, which `load_state` reads, and a second file with a
// longer name beside it.
TEST_F(Entity, SaveStateWritesBothFilesAndLoadStateReadsTheLatest)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    // The first row loads with no save present and must still leave an open entity as the state.
    // The state is then replaced by an empty one before loading, so that 12 and `[:a]` can only
    // have come from the file.
    expect_ruby(vm, {
                        {"$fwx.load_state; $fwx.args.state.class", "FWX::OpenEntity"},
                        {"$fwx.args.state.score = 12; $fwx.args.state.items = [:a]; "
                         "$fwx.save_state.include?(':score=>12')",
                         "true"},
                        {"$fwx.args.state = FWX::OpenEntity.new; $fwx.load_state; "
                         "[$fwx.args.state.score, $fwx.args.state.items]",
                         "[12, [:a]]"},
                    });
    bool ok = false;
    std::string text = read_file(game_ / "game_state.txt", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(contains(text, ":score=>12, :items=>[:a]")) << text;
    int stamped = 0;
    DIR *dir = opendir(game_.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent *d = readdir(dir)) {
        std::string name = d->d_name;
        // The fixed parts `game_state_` and `.txt` make up 15 characters, so a longer name has
        // something between them. `game_state.txt` itself is not counted, since it has a dot where
        // the prefix needs an underscore.
        stamped += name.rfind("game_state_", 0) == 0 && name.size() > 15 &&
                   name.compare(name.size() - 4, 4, ".txt") == 0;
    }
    closedir(dir);
    // One save was made, so there must be exactly one such file; the loads must not add any.
    EXPECT_EQ(stamped, 1);
    // A corrupt file raises and leaves the state as it was.
    ASSERT_TRUE(write_file(game_ / "game_state.txt", "{:score=>exit}"));
    // `exit` is refused as code and not run, so the process lives on and the error can be rescued.
    // The score of 12 shows that the state is replaced only after the text has loaded.
    expect_ruby(vm, {
                        {"begin; $fwx.load_state; rescue => e; e.class; end", "RuntimeError"},
                        {"$fwx.args.state.score", "12"},
                    });
}

// Floats that need all 17 digits come back from game_state.txt as the same
// numbers (they used to be written with 15).
TEST_F(Entity, SavedFloatsLoadBackAsTheSameNumbers)
{
    put_main("def tick args\nend\n");
    RubyVm vm(game_.path().c_str());
    // `0.1 + 0.2` is 0.30000000000000004 and would come back as 0.3 with 15 digits. `eql?` alone
    // does not tell `-0.0` from `0.0`, so the reciprocals are compared too: they are negative and
    // positive infinity. The list also holds the largest and smallest normal floats and 5.0e-324,
    // the smallest one above zero. `one` checks a float held directly by the state, outside an
    // Array.
    expect_ruby(vm, {
                        {"$floats = [0.1 + 0.2, 1 / 3.0, 1e20, 1e-7, 2.5, -0.0, 123456789.123456789, Float::MAX, "
                         "Float::MIN, 5.0e-324, Random.new(5489).rand]; "
                         "$fwx.args.state.floats = $floats; $fwx.args.state.one = 0.1 + 0.2; $fwx.save_state; "
                         "$fwx.args.state = FWX::OpenEntity.new; $fwx.load_state; nil",
                         "nil"},
                        {"$fwx.args.state.floats.zip($floats).all? { |a, b| a.eql?(b) && (1 / a) == (1 / b) }",
                         "true"},
                        {"$fwx.args.state.one == 0.1 + 0.2", "true"},
                    });
    std::string text = read_file(game_ / "game_state.txt");
    // Looking at the text as well shows that the digits themselves are written out. The second
    // number is the one from `Random.new(5489).rand`.
    EXPECT_TRUE(contains(text, "0.30000000000000004")) << text;
    EXPECT_TRUE(contains(text, "0.8147236920927473")) << text;
}

// Pins the limit from both sides: 19992 + 8 = 20000 characters leave the flag alone, and 19993 + 8
// = 20001 set it. The text is returned at full length either way. The flag is cleared first, so
// that only these calls decide it.
TEST_F(Entity, LargeStatesSetTheTooLargeFlag)
{
    RubyVm vm(game_.path().c_str());
    // {:s=>"..."} is 8 characters around the text.
    expect_ruby(vm, {
                        {"$serialize_state_serialization_too_large = nil; "
                         "$fwx.serialize_state({ s: 'x' * 19992 }).length",
                         "20000"},
                        {"$serialize_state_serialization_too_large", "nil"},
                        {"$fwx.serialize_state({ s: 'x' * 19993 }).length", "20001"},
                        {"$serialize_state_serialization_too_large", "true"},
                    });
}

// The mixin builds a Hash from the instance variables, keyed by their names without the `@`. A
// Range becomes an Array and a Hash becomes a list of pairs. `@c` shows that `false` is left out
// just like nil, so the six variables give four entries.
TEST_F(Entity, SerializeMixinKeepsValuesAndLeavesOutNil)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"class SerTest; include FWX::Serialize; def initialize; @a = 1; @b = nil; @c = false; "
                         "@d = 'x'; @e = (1..3); @f = { k: 1 }; end; end; $h = SerTest.new.serialize; "
                         "[$h[:a], $h[:d], $h[:e], $h[:f], $h.key?(:b), $h.key?(:c), $h.size]",
                         "[1, \"x\", [1, 2, 3], [[:k, 1]], false, false, 4]"},
                        {"SerTest.new.inspect == $h.to_s", "true"},
                    });
}

// An entity's own properties are listed first, then those of the entities it holds as dotted
// paths. Bookkeeping keys such as `:entity_id` do not appear.
TEST_F(Entity, ConsoleCompletionListsNestedPropertyPaths)
{
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$e = FWX::OpenEntity.new; $e.player = FWX::Entity.new_entity(:p, { x: 1, y: 2 }); "
                         "$e.score = 0; $e.autocomplete_methods",
                         "[\"player\", \"score\", \"player.x\", \"player.y\"]"},
                    });
}

// Properties named as Kernel's functions are listed with what they hold,
// and listing them runs none of those functions.
TEST_F(Entity, ConsoleCompletionReadsPropertiesNamedAsKernelFunctions)
{
    RubyVm vm(game_.path().c_str());
    // The values are set through the indexer because Ruby has no syntax for assigning to
    // `$e.exit!`. Reading a property by calling its name could end the process at `exit`, hang in
    // `loop` or draw a number at `rand`. The seed is therefore set twice: the first draw after it
    // must be the same with a listing in between. The 16 names and the two paths `exit.r` and
    // `p.q` make the 18 expected entries.
    expect_ruby(vm, {
                        {"$e = FWX::OpenEntity.new; "
                         "%i[exit exit! abort srand rand sleep raise fail format sprintf puts print p loop "
                         "send instance_variable_get].each_with_index { |k, i| $e[k] = i }; "
                         "$e.p = FWX::OpenEntity.new; $e.p.q = 1; $e.exit = { r: 2 }; $e.exit = FWX::OpenEntity.new; "
                         "$e.exit.r = 2; :set",
                         ":set"},
                        // The generator is neither reseeded nor advanced.
                        {"srand(42); a = rand; srand(42); $names = $e.autocomplete_methods; rand == a", "true"},
                        {"$names.sort", "[\"abort\", \"exit\", \"exit!\", \"exit.r\", \"fail\", \"format\", "
                                        "\"instance_variable_get\", \"loop\", \"p\", \"p.q\", \"print\", \"puts\", "
                                        "\"raise\", \"rand\", \"send\", \"sleep\", \"sprintf\", \"srand\"]"},
                        // And the process is still here to answer.
                        {"$e.exit.r", "2"},
                    });
}

// The script relies on `||=` to set its values on the first tick only, which works if `args.state`
// is the same object on the next one.
TEST_F(Entity, StateKeepsItsValuesAcrossTicks)
{
    put_main("def tick args\n"
             "  args.state.x ||= 640\n"
             "  args.state.bunnies ||= []\n"
             "  args.state.bunnies << args.state.tick_count\n"
             "  args.state.x += 1 if args.state.tick_count > 0\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    // Five native calls run the game's tick three times, with tick counts 0, 1 and 2. So `x`
    // starts at 640 and is raised twice to 642, and `bunnies` gets three entries. A change in how
    // boot uses up the early calls would shift these numbers.
    ticks(vm, 5);
    expect_ruby(vm, {
                        {"$fwx.args.state.x", "642"},
                        {"$fwx.args.state.bunnies", "[0, 1, 2]"},
                        {"$fwx.args.state.class", "FWX::OpenEntity"},
                    });
}

// Runs an installed game as a separate process, then reads the files it left behind. The x of 650
// must appear both in the saved state and in the game's own report after loading.
TEST_F(Entity, AGameUsingStateRunsAndSavesIt)
{
    Install install("entity_state");
    GameRun run = install.run({"entity_state"}, 60);
    // Stops the test here on a timeout, as the exit code and files of an unfinished run would only
    // add misleading failures.
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::string saved = install.read("entity_state/game_state.txt");
    EXPECT_TRUE(contains(saved, ":x=>650")) << saved;
    EXPECT_TRUE(contains(saved, ":bunnies=>[{:entity_id=>")) << saved;
    EXPECT_TRUE(contains(install.read("entity_state/result.txt"), "loaded 650 3 true")) << run.out;
}

// Properties named as Kernel's functions (exit, log, p, rand ...) and as
// the game's own top-level methods (tick, buttons) are the game's, on
// args.state and on entities of both kinds, and respond_to? answers for
// them; the public methods of every object stay methods.
TEST_F(Entity, StateNamesOfPrivateMethodsAreTheGamesProperties)
{
    Install install("state_names");
    GameRun run = install.run({"state_names"}, 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // Kernel's `exit` also ends a process with status 0, so the exit code alone could not show
    // that a property named `exit` was read as one. The quit message, the absence of exceptions
    // and the exact contents of `names.txt` settle it.
    EXPECT_TRUE(contains(run.out, "Quit requested (5)")) << run.out;
    EXPECT_FALSE(contains(run.out, "EXCEPTION")) << run.out;
    EXPECT_EQ(install.read("state_names/names.txt"),
              "[{:x=>1200, :y=>32}, [0, 1, 2, 3], 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]\n"
              "[:entity_exit, :entity_sleep, :strict_rand, :strict_puts]\n"
              "[FWX::OpenEntity, true, true, false, true]\n"
              "[:the_games_own_method, 0, 0, \"5\"]")
        << run.out;
}

// A call on an unset property is let through a few times to keep a game running, and is then
// raised as an error. Calls are counted per method name on the entity that was read.
TEST_F(Entity, NilReadsAnswerCallsForAWhileThenRaise)
{
    RubyVm vm(game_.path().c_str());
    take_log_messages();
    // Five of the six additions give nil and the sixth raises; it is counted before it raises,
    // hence `{:+=>6}`. Setting a property on the unset `player` creates an open entity for it, so
    // `x` becomes 10. The indexer on an unset property gets no such patience and raises at its
    // first use.
    expect_ruby(vm, {
                        {"$e = FWX::OpenEntity.new; "
                         "6.times.map { begin; $e.score + 1; rescue => x; x.message.lines[1].strip; end }",
                         "[nil, nil, nil, nil, nil, \"The method ~+~ was invoked on ~score~ within args.state, but "
                         "~score~ has\"]"},
                        {"$e.as_hash[:__thrash_count__]", "{:+=>6}"},
                        // Disarmed again: calls on nil go on to NIL's missing-method report.
                        // With no suggestions the report ends at the class list.
                        {"begin; nil.foo; rescue => e; [e.class, e.message.lines.first, "
                         "e.message.end_with?(\"doesn't exist on [NilClass].\")]; end",
                         "[NoMethodError, \"* ERROR - :foo method missing on ~NilClass~.\\n\", true]"},
                        {"$e.player.x ||= 10; [$e.player.class, $e.player.x]", "[FWX::OpenEntity, 10]"},
                        {"$e.items[:a]", "RuntimeError: * ERROR: Access using ~[] (array indexor)~ on uninitialized "
                                         "Entities is disallowed.\nThe parent of ~[:a]~, the property ~items~, is nil. "
                                         "Either give it a value first:\n#+begin_src\n  args.state.items ||= {}\n"
                                         "#+end_src\nor read the value through a property instead of the indexer:\n"
                                         "#+begin_src\n  args.state.items.a\n#+end_src"},
                        {"$e.lives = 3; $e.lives", "3"},
                        // Punning counts are not saved.
                        {"$fwx.serialize_state($e).include?('__thrash_count__')", "false"},
                        {"nil.serialize + false.serialize", "\"nilnil\""},
                    });
    int warnings = 0;
    int auto_init = 0;
    for (const std::string &m : take_log_messages()) {
        warnings += contains(m, "* WARNING: Method invocation on a nil value detected.");
        auto_init += contains(m, "auto-initialization of ~nil~ properties on ~args.state~ is deprecated.");
    }
    // Six calls on nil were made, but the warning may appear only once; likewise the deprecation
    // note for the automatically created `player`.
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(auto_init, 1);
}

// The switches answer true when they change something and nil when the setting was already in
// force. With punning off, a call on an unset property raises the usual missing-method error for
// nil at once.
TEST_F(Entity, NilPunningSwitchesOffOutsideATickOnly)
{
    // The script tries the switch at tick count 1 only and rescues the error itself, so the
    // message can be read from `$inside` after the ticks.
    put_main("def tick args\n"
             "  return unless args.state.tick_count == 1\n"
             "  begin\n"
             "    $fwx.disable_nil_punning!\n"
             "  rescue => e\n"
             "    $inside = e.message.lines.first.strip\n"
             "  end\n"
             "end\n");
    RubyVm vm(game_.path().c_str());
    expect_ruby(vm, {
                        {"$fwx.disable_nil_punning!", "true"},
                        {"$fwx.disable_nil_punning!", "nil"},
                        {"begin; FWX::OpenEntity.new.gone + 1; rescue => e; [e.class, e.message.lines.first]; end",
                         "[NoMethodError, \"* ERROR - :+ method missing on ~NilClass~.\\n\"]"},
                        {"$fwx.enable_nil_punning!", "true"},
                        {"FWX::OpenEntity.new.gone + 1", "nil"},
                        {"$fwx.trace_nil_punning!", "true"},
                        {"$fwx.trace_nil_punning!", "nil"},
                        {"FWX::OpenEntity.new; $fwx.untrace_nil_punning!", "false"},
                    });
    int traced = 0;
    for (const std::string &m : take_log_messages()) {
        traced += contains(m, "* INFO: OpenEntity#new invocation occurred (trace_nil_punning!)\n** ");
    }
    // Just one `OpenEntity.new` runs while tracing is on, in the last row. The entities made in
    // earlier rows must not be logged.
    EXPECT_EQ(traced, 1);
    // Four native calls are enough to reach tick count 1, where the script makes its attempt.
    ticks(vm, 4);
    expect_ruby(vm, {
                        {"$inside", "\"* ERROR: Can't call disable_nil_punning inside tick.\""},
                        {"$nil_punning_disabled", "true"},
                        {"$fwx.disable_nil_punning!", "nil"},
                    });
}

// A game may replace the state with a plain Hash in `boot`. It must not be turned back into an
// open entity, and punning is then off without the game asking for it.
TEST_F(Entity, AHashStateAtBootStaysAHashWithPunningOff)
{
    put_main("def boot args\n  args.state = {}\nend\n"
             "def tick args\n  args.state[:n] ||= 0\n  args.state[:n] += 1\nend\n");
    RubyVm vm(game_.path().c_str());
    // The five calls run three game ticks, each adding 1 to `:n`, so the count is 3. A state that
    // was rebuilt between ticks would stay at 1.
    ticks(vm, 5);
    expect_ruby(vm, {
                        {"[$fwx.args.state.class, $fwx.args.state[:n], $nil_punning_disabled]", "[Hash, 3, true]"},
                    });
}
