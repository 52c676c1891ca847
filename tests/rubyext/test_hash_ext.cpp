// Hash accessors as games use them: the native getters and setters of the
// common keys, accessors defined by method_missing at first use, what is
// forwarded to the normal missing-method handling, and the errors.

#include "support/vm_fixture.h"

#include "rubyext/hash_ext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs Ruby snippets in an embedded mruby VM and compares the printed result of each, or the error
// it raises, with an expected string. Each test creates its own RubyVm, and the cases of a table
// share that VM and run in order. An accessor or method defined by one case is therefore present
// for the ones after it, and reordering cases can change their results. The earlier tests cover
// reading and writing hash keys as methods, first for the native names in this list and then for
// names met at run time. The last ones cover class methods such as Hash.merge, which take the hash
// as an argument.
static const char *const native_keys[] = {
    "x", "y", "dx", "dy", "x2", "y2", "x3", "y3", "w", "h",
    "text", "size_enum", "size_px", "alignment_enum", "vertical_alignment_enum",
    "pos", "z", "r", "g", "b", "a", "font",
    "tile_x", "tile_y", "tile_w", "tile_h",
    "source_x", "source_y", "source_w", "source_h",
    "flip_horizontally", "flip_vertically",
    "angle_anchor_x", "angle_anchor_y", "angle", "angle_x", "angle_y",
    "blendmode_enum", "at", "path", "anchor_x", "anchor_y",
    "s", "id", "area", "hypotenuse",
};

// Runs generated cases (the strings must outlive the RubyCase pointers).
static void expect_ruby_strings(RubyVm &vm, const std::vector<std::pair<std::string, std::string>> &cases)
{
    std::vector<RubyCase> table;
    // The reference matters: a loop variable held by value would be destroyed after each pass, and
    // the pointers stored in the table would dangle.
    for (const auto &c : cases) {
        table.push_back({c.first.c_str(), c.second.c_str()});
    }
    // The table must be used before this function returns and while the caller's strings are
    // unchanged, since it holds pointers and no copies.
    expect_ruby(vm, table);
}

// Builds the same set of cases for each listed key and runs them as one table. A name added to
// native_keys is thus checked for its getter, its setter, defaults and argument counts with no
// further code.
TEST(HashExt, EveryNativeKeyReadsAndWritesItsSymbol)
{
    RubyVm vm;
    std::vector<std::pair<std::string, std::string>> cases;
    int i = 0;
    for (const char *k : native_keys) {
        // A std::string is needed because the snippets are joined with +, which cannot add a
        // string literal to a plain char pointer.
        std::string key = k;
        // Each key works with its own number, x with 100, y with 101 and so on, so the value in a
        // failed case points back to its key.
        std::string n = std::to_string(100 + i++);
        // Defined on Hash itself, not reached through method_missing.
        cases.push_back({"Hash.instance_method(:" + key + ").owner", "Hash"});
        // The setter is a method of its own, so its owner is checked apart from the getter's.
        cases.push_back({"Hash.instance_method(:" + key + "=).owner", "Hash"});
        // For the first key this is {x: 100}.x, which must print 100.
        cases.push_back({"{" + key + ": " + n + "}." + key, n});
        // A missing key in a hash without a default reads as nil and raises nothing.
        cases.push_back({"{}." + key, "nil"});
        // A Ruby assignment evaluates to its right-hand side whatever the setter returns, so this
        // shows only that the expression works. What the setter itself returns is checked through
        // send in NativeAccessorsInDetail.
        cases.push_back({"h = {}; (h." + key + " = " + n + ")", n});
        // Prints the whole hash, which proves that the value went under the symbol key and that
        // nothing else was added.
        cases.push_back({"h = {}; h." + key + " = " + n + "; h", "{:" + key + "=>" + n + "}"});
        // Writing nil keeps the entry with a nil value; it does not delete the key.
        cases.push_back({"h = {" + key + ": 1}; h." + key + " = nil; h", "{:" + key + "=>nil}"});
        // String and symbol keys are distinct, so an entry under "x" is not found by the getter
        // for :x.
        cases.push_back({"{\"" + key + "\" => 1}." + key, "nil"});
        // A missing key must go through the hash's default value, not straight to nil.
        cases.push_back({"Hash.new(:d)." + key, ":d"});
        // The size of 0 shows that the getter has stored nothing before the default proc runs, and
        // the second element that the proc receives the key as a symbol: [0, :x] for x.
        cases.push_back({"Hash.new { |h, k| [h.size, k] }." + key, "[0, :" + key + "]"});
        cases.push_back({"{}." + key + "(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"});
        // The call goes through send because the assignment syntax has no way to leave the
        // argument out.
        cases.push_back({"{}.send(:" + key + "=)", "ArgumentError: wrong number of arguments (given 0, expected 1)"});
        // Here too send is needed: h.x = 1, 2 would pass a single array, not two arguments.
        cases.push_back({"{}.send(:" + key + "=, 1, 2)",
                         "ArgumentError: wrong number of arguments (given 2, expected 1)"});
    }
    // Runs after the loop, when the strings have reached their final place; growing the vector
    // afterwards could move them and invalidate pointers taken earlier.
    expect_ruby_strings(vm, cases);
}

// The names x1, y1 and tick are second names for the keys x, y and s, in both directions. The
// alias itself is not used as a key: {x1: 1, x: 2}.x1 gives 2, and {tick: 1}.tick gives nil
// although an entry named tick exists.
TEST(HashExt, AliasesServeTheirKeys)
{
    RubyVm vm;
    expect_ruby(vm, {
        {"{x: 3}.x1", "3"},
        {"{y: 4}.y1", "4"},
        {"{s: 7}.tick", "7"},
        {"h = {}; h.x1 = 5; h", "{:x=>5}"},
        {"h = {}; h.y1 = 4; h", "{:y=>4}"},
        {"h = {}; h.tick = 9; h", "{:s=>9}"},
        {"h = {x: 1}; (h.x1 = 2); h.x", "2"},
        {"{x1: 1, x: 2}.x1", "2"},
        {"{tick: 1}.tick", "nil"},
        {"Hash.new(0).tick", "0"},
        {"{}.x1(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"{}.tick(1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 0)"},
        {"{}.send(:y1=)", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"{}.send(:tick=, 1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"[:x1, :x1=, :y1, :y1=, :tick, :tick=].map { |m| Hash.instance_method(m).owner }.uniq", "[Hash]"},
    });
}

// Covers what the generated cases leave out: defaults that store, subclasses, keyword arguments,
// frozen hashes, method objects and the setter's own return value.
TEST(HashExt, NativeAccessorsInDetail)
{
    RubyVm vm;
    // In h.x = h.y = 3 the right-hand assignment runs first, so y is inserted before x and the
    // printed order is y, x. An empty **{} passes no argument at all, which is why the getter
    // accepts it while a: 1 counts as one argument.
    expect_ruby(vm, {
        // Ordinary look-up: the default proc sees the hash and may store.
        {"h = Hash.new { |hh, k| hh[k] = 5 }; [h.w, h]", "[5, {:w=>5}]"},
        {"h = Hash.new(3); h.w = 4; [h.w, h.h]", "[4, 3]"},
        // Hash subclasses (vectors) answer the same, and their own [] is not used.
        {"class HashExtSub < Hash; def [](k); :sub; end; end; v = HashExtSub.new; v.x = 2; [v.x, v.y]", "[2, nil]"},
        // Keyword arguments to a setter arrive as one Hash argument.
        {"h = {}; h.send(:x=, a: 1); h", "{:x=>{:a=>1}}"},
        {"{}.x(a: 1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"{}.x(**{})", "nil"},
        {"h = {}; h.send(:x=, 1, a: 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"h = {x: 1}.freeze; h.x = 2", "FrozenError: can't modify frozen Hash"},
        {"h = {x: 1}.freeze; begin; h.x = 2; rescue FrozenError; end; h", "{:x=>1}"},
        {"{x: 1}.freeze.x", "1"},
        {"{x: 1}.method(:x).call", "1"},
        {"Hash.instance_method(:x).bind(Object.new)", "TypeError: bind argument must be an instance of Hash"},
        // The setter answers its argument, not the hash.
        {"h = {}; h.send(:w=, 10)", "10"},
        {"h = {}; h.x = h.y = 3; h", "{:y=>3, :x=>3}"},
        {"h = {x: 1}; h.x += 1; h.x", "2"},
    });
}

// A first read of an unknown name answers the entry and also defines a getter on Hash, so later
// reads on other hashes find a normal method. Reading defines the getter alone; the setter comes
// with the first write.
TEST(HashExt, NewNamesBecomeAccessorsOnEveryHash)
{
    RubyVm vm;
    // The case that replaces method_missing has to stay near the end, since no new accessor can
    // appear after it. The other_name case proves that the replacement is active, so the 4 read
    // from speed must come from the getter defined earlier.
    expect_ruby(vm, {
        {"Hash.method_defined?(:speed)", "false"},
        {"{}.speed", "nil"},
        {"Hash.method_defined?(:speed)", "true"},
        {"Hash.instance_method(:speed).owner", "Hash"},
        {"Hash.method_defined?(:speed=)", "false"},
        // From now on no hash reaches method_missing for speed.
        {"class Hash; def method_missing(*a); :reached; end; end; {speed: 4}.speed", "4"},
        {"{}.other_name", ":reached"},
    });
}

// Follows accessors that method_missing creates, on the call that creates them and on later calls,
// because the two take different routes and must give the same answer.
TEST(HashExt, DynamicAccessors)
{
    RubyVm vm;
    // A getter name ending in an underscore reads the key without it, while a setter keeps the
    // name as written. So speed_ reads :speed, but h.speed_ = 1 stores :speed_, and {speed: 1,
    // speed_: 2}.speed_ gives 1. The argument cases depend on order: lives(1, 2) answers 3 only
    // because an earlier case has already defined lives, whereas an undefined name called with
    // arguments is forwarded as a missing method.
    expect_ruby(vm, {
        {"{lives: 3}.lives", "3"},
        {"{lives: 5}.lives", "5"},
        {"{\"lives\" => 5}.lives", "nil"},
        {"h = {}; (h.score = 10)", "10"},
        {"h = {}; h.score = 11; h", "{:score=>11}"},
        {"Hash.method_defined?(:score=)", "true"},
        {"Hash.method_defined?(:score)", "false"},
        {"h = {}; h.score = 12; h.score", "12"},
        {"h = {score: 1}; h.score += 2; h", "{:score=>3}"},
        // Defaults are honoured at first use and afterwards.
        {"Hash.new(9).energy", "9"},
        {"Hash.new(8).energy", "8"},
        {"Hash.new { |h, k| k.to_s * 2 }.mana", "\"manamana\""},
        {"Hash.new { |h, k| k.to_s * 2 }.mana", "\"manamana\""},
        {"h = Hash.new { |hh, k| hh[k] = [] }; h.items << 1; h", "{:items=>[1]}"},
        // A trailing underscore reaches keys whose names are taken by methods.
        {"{class: :k}.class_", ":k"},
        {"{speed: 2}.speed_", "2"},
        {"Hash.new { |h, k| k }.speed_", ":speed"},
        {"Hash.method_defined?(:speed_) && !Hash.method_defined?(:speed)", "true"},
        {"h = {}; h.speed_ = 1; h", "{:speed_=>1}"},
        {"{speed: 1, speed_: 2}.speed_", "1"},
        // A dynamic getter takes no notice of arguments; a setter wants one.
        {"{lives: 3}.lives(1, 2)", "3"},
        {"{}.send(:score=)", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"{}.send(:score=, 1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"h = {}; h.send(:score=, a: 1); h", "{:score=>{:a=>1}}"},
        {"{}.freeze.score = 1", "FrozenError: can't modify frozen Hash"},
        {"{}.freeze.never_set_before = 1", "FrozenError: can't modify frozen Hash"},
        {"{}.freeze.never_read_before", "nil"},
        {"class HashExtVec < Hash; end; v = HashExtVec.new; v.power = 2; [v.power, v]", "[2, {:power=>2}]"},
        // Defining an existing name again keeps it working.
        {"h = {}; h.__set_hash_property__(:score=, 4); h.score = 5; h", "{:score=>5}"},
    });
}

// Lists the calls that must not become accessors: names ending in ? or !, getters called with
// arguments or a block, and setters with a block or more than one argument. These end in the usual
// NoMethodError, even when the hash holds a key of that name, as in {alive?: 1}.alive?.
TEST(HashExt, ForwardedToTheOriginalHandler)
{
    RubyVm vm;
    // No case here may define speed, or the later speed calls would reach a getter and stop
    // raising; the method_defined? case confirms that nothing was added. The go= cases call
    // method_missing directly because an assignment can carry neither two arguments nor a block.
    // Only the first line of each message is compared.
    expect_ruby(vm, {
        {"begin; {}.alive?; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :alive? method missing on ~Hash~.\\n\"]"},
        {"begin; {}.kill!; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :kill! method missing on ~Hash~.\\n\"]"},
        {"begin; {}.speed(1); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :speed method missing on ~Hash~.\\n\"]"},
        {"begin; {}.speed(1, 2); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :speed method missing on ~Hash~.\\n\"]"},
        {"begin; {}.speed { }; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :speed method missing on ~Hash~.\\n\"]"},
        {"begin; {}.speed(a: 1); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :speed method missing on ~Hash~.\\n\"]"},
        {"begin; {}.speed(1, a: 1); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :speed method missing on ~Hash~.\\n\"]"},
        {"begin; {alive?: 1}.alive?; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :alive? method missing on ~Hash~.\\n\"]"},
        {"begin; {}.method_missing(:go=, 1, 2); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :go= method missing on ~Hash~.\\n\"]"},
        {"begin; {}.method_missing(:go=, 1) { }; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :go= method missing on ~Hash~.\\n\"]"},
        {"begin; {}.method_missing(:go!); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :go! method missing on ~Hash~.\\n\"]"},
        {"[:alive?, :kill!, :speed, :go=, :go!].map { |m| Hash.method_defined?(m) }",
         "[false, false, false, false, false]"},
        {"{}.method_missing(3)", "TypeError: 3 is not a symbol nor a string"},
        {"begin; {}.__original_method_missing__(:abc, 1); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :abc method missing on ~Hash~.\\n\"]"},
    });
}

// Checks what the forwarded call carries by replacing the inherited handler with one that returns
// the receiver, its arguments and the block's result.
TEST(HashExt, ForwardingPassesNameArgumentsAndBlock)
{
    RubyVm vm;
    // The replacement must come first, as the other cases read its return value. The method name
    // leads the arguments, so {}.fw(1) { 8 } gives [{}, [:fw, 1], 8], and keyword arguments arrive
    // as a trailing Hash.
    expect_ruby(vm, {
        {"class Hash; def __original_method_missing__(*a, &b); [self, a, b && b.call]; end; end; 1", "1"},
        {"{k: 1}.fw(1, 2)", "[{:k=>1}, [:fw, 1, 2], nil]"},
        {"{}.fw { 7 }", "[{}, [:fw], 7]"},
        {"{}.fw(1) { 8 }", "[{}, [:fw, 1], 8]"},
        {"{}.fw?", "[{}, [:fw?], nil]"},
        {"{}.fw!(1)", "[{}, [:fw!, 1], nil]"},
        {"{}.fw(1)", "[{}, [:fw, 1], nil]"},
        {"{}.fw(1, a: 2)", "[{}, [:fw, 1, {:a=>2}], nil]"},
        {"{}.method_missing(:fw=, 1, 2)", "[{}, [:fw=, 1, 2], nil]"},
        {"{}.method_missing(:fw=, 1) { 9 }", "[{}, [:fw=, 1], 9]"},
        {"Hash.method_defined?(:fw) || Hash.method_defined?(:fw=)", "false"},
    });
}

TEST(HashExt, SetterNameWithoutArgumentDefinesNothing)
{
    RubyVm vm;
    // The same send has two outcomes depending on order. Before h.speed = 3 runs, the name is
    // unknown and the call answers nil; afterwards the real setter exists and rejects the call for
    // its missing argument.
    expect_ruby(vm, {
        // Answers the entry of that very name without defining a getter,
        // which would stand in for the setter on every Hash.
        {"{:\"speed=\" => 5}.send(:speed=)", "5"},
        {"{}.send(:speed=)", "nil"},
        {"Hash.new(6).send(:speed=)", "6"},
        {"{}.method_missing(:speed=)", "nil"},
        {"Hash.method_defined?(:speed=)", "false"},
        {"h = {}; h.speed = 3; h", "{:speed=>3}"},
        {"{}.send(:speed=)", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
    });
}

// Calls the two methods that define accessors directly, without method_missing. Each one performs
// the read or write and also leaves the matching method on Hash, which is why bar and bar= both
// exist by the third case.
TEST(HashExt, PropertyDefiners)
{
    RubyVm vm;
    // Names are checked before anything is defined: a String or nil raises TypeError, and a setter
    // name without a final = raises ArgumentError and leaves no method behind. A getter name
    // ending in = reads the entry of that exact name but defines nothing. A final underscore is
    // dropped for the look-up, so :baz_ finds baz.
    expect_ruby(vm, {
        {"h = {}; [h.__set_hash_property__(:bar=, 5), h]", "[5, {:bar=>5}]"},
        {"h = {bar: 5}; h.__get_hash_property__(:bar)", "5"},
        {"[Hash.method_defined?(:bar), Hash.method_defined?(:bar=)]", "[true, true]"},
        {"{bar: 6}.bar", "6"},
        {"{baz: 1}.__get_hash_property__(:baz_)", "1"},
        {"{}.__get_hash_property__(:\"qux=\")", "nil"},
        {"{:\"qux=\" => 2}.__get_hash_property__(:\"qux=\")", "2"},
        {"Hash.method_defined?(:qux=)", "false"},
        {"{}.__get_hash_property__(\"bar\")", "TypeError: Property name \"bar\" is not a Symbol"},
        {"{}.__get_hash_property__(nil)", "TypeError: Property name nil is not a Symbol"},
        {"{}.__set_hash_property__(\"bar=\", 1)", "TypeError: Property name \"bar=\" is not a Symbol"},
        {"{}.__set_hash_property__(:nameless, 1)", "ArgumentError: Setter name nameless does not end in ="},
        {"Hash.method_defined?(:nameless)", "false"},
        {"{}.__get_hash_property__", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"{}.__get_hash_property__(:a, :b)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"{}.__set_hash_property__(:a=)", "ArgumentError: wrong number of arguments (given 1, expected 2)"},
        {"{}.freeze.__set_hash_property__(:bar=, 1)", "FrozenError: can't modify frozen Hash"},
    });
}

// Running the initialiser a second time on a live VM must restore native accessors that Ruby code
// has redefined, and must leave the handling of missing methods working.
TEST(HashExt, InitReplacesEarlierDefinitionsAndCanRunAgain)
{
    RubyVm vm;
    // Confirms that the Ruby version of area is really in force; without this the check after the
    // second initialisation would prove nothing.
    expect_ruby(vm, {
        {"class Hash; def area; :ruby; end; def hypotenuse=(v); :ruby; end; end; {area: 3}.area", ":ruby"},
    });
    // Works on the same VM as the cases above, so it meets the Ruby definitions of area and
    // hypotenuse= and the method_missing set-up already in place.
    ffi_init_hash_ext(vm.mrb());
    // Reading fresh, a name not used before, shows that unknown keys are still answered after the
    // second run.
    expect_ruby(vm, {
        {"{area: 3}.area", "3"},
        {"h = {}; (h.hypotenuse = 4); h", "{:hypotenuse=>4}"},
        // The alias still names the inherited handler, so forwarding ends.
        {"begin; {}.alive?; rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :alive? method missing on ~Hash~.\\n\"]"},
        {"{}.fresh", "nil"},
    });
}

// Accessors created at run time belong to one VM. Any record of them kept for the whole process
// would make the second VM believe that speed and score= were already defined.
TEST(HashExt, ANewVmStartsWithoutDynamicAccessors)
{
    {
        // The inner scope destroys this VM before the next one is created, so the two are never
        // alive together.
        RubyVm vm;
        expect_ruby(vm, {
            {"{}.speed; h = {}; h.score = 1; Hash.method_defined?(:speed) && Hash.method_defined?(:score=)",
             "true"},
        });
    }
    // The new VM must lack speed and score=, yet define them again on demand and still have its
    // native getters, including tick for the key s.
    RubyVm vm;
    expect_ruby(vm, {
        {"[Hash.method_defined?(:speed), Hash.method_defined?(:score=)]", "[false, false]"},
        {"{speed: 2}.speed", "2"},
        {"h = {}; h.score = 3; h", "{:score=>3}"},
        {"{x: 1, s: 2, hypotenuse: 3}.then { |h| [h.x, h.tick, h.hypotenuse] }", "[1, 2, 3]"},
    });
}

// Our mruby 3.1 loses the arguments of `send` (and of a call from C) to a
// name that is not defined before method_missing sees them; enable with the
// VM fix that puts them on the stack first.
TEST(HashExt, SendToANewSetterStoresItsArgument)
{
    RubyVm vm;
    // Each case uses a name not seen before, because once a setter exists the call no longer
    // passes through method_missing. The handler is replaced in the last case, since the one
    // before it expects the inherited error message.
    expect_ruby(vm, {
        {"h = {}; h.send(:fresh=, 5); h", "{:fresh=>5}"},
        {"h = {}; h.send(:fresh2=, a: 1); h", "{:fresh2=>{:a=>1}}"},
        {"begin; {}.send(:fresh3, 1); rescue => e; [e.class, e.message.lines.first]; end",
         "[NoMethodError, \"* ERROR - :fresh3 method missing on ~Hash~.\\n\"]"},
        {"class Hash; def __original_method_missing__(*a); a; end; end; {}.send(:fw, 1, 2)", "[:fw, 1, 2]"},
    });
}

// The Hash class methods (Hash.merge(h, other) ...): results, key snapshots
// against blocks that change the hash, and the errors.
TEST(HashClassMethods, Merge)
{
    // Hash.merge leaves both inputs alone and returns a new hash of the first one's class, while
    // Hash.merge! writes into the first and returns it.
    RubyVm vm;
    // For keys in both hashes the block's result wins, so q becomes 2 + 3 = 5; without a block the
    // second hash's value does. In the snapshot case the block deletes b while a is being merged;
    // b is still visited, now reads as the default :d, and is stored in h. Frozen targets are
    // refused even when there is nothing to merge.
    expect_ruby(vm, {
        {"a = {p: 1, q: 2}; b = {q: 3, r: 4}; r = Hash.merge(a, b) { |k, x, y| x + y }; [r, r.keys, a, b]",
         "[{:p=>1, :q=>5, :r=>4}, [:p, :q, :r], {:p=>1, :q=>2}, {:q=>3, :r=>4}]"},
        {"a = {p: 1}; Hash.merge(a, {}).equal?(a)", "false"},
        {"Hash.merge({a: 1, b: 2}, {a: 3, c: 4})", "{:a=>3, :b=>2, :c=>4}"},
        // The block runs only for keys both hold, with the key and both values.
        {"s = []; Hash.merge({a: 1, b: 2}, {b: 3, c: 4}) { |*x| s << x; 0 }; s", "[[:b, 2, 3]]"},
        {"class HashMergeSub < Hash; end; h = HashMergeSub.new; h[:a] = 1; r = Hash.merge(h, {b: 2}); [r.class, r]",
         "[HashMergeSub, {:a=>1, :b=>2}]"},
        {"class HashMergeSub < Hash; end; h = HashMergeSub.new; Hash.merge(h, {b: 2}) { }.class", "HashMergeSub"},
        // merge! changes and returns the first hash.
        {"a = {p: 1, q: 2}; r = Hash.merge!(a, {q: 3, r: 4}) { |k, x, y| x + y }; [r.equal?(a), a]",
         "[true, {:p=>1, :q=>5, :r=>4}]"},
        {"a = {p: 1}; r = Hash.merge!(a, {p: 2, q: 3}); [r.equal?(a), a]", "[true, {:p=>2, :q=>3}]"},
        {"a = {p: 1}; Hash.merge!(a, a) { |k, x, y| x + y }; a", "{:p=>2}"},
        // A frozen hash is refused before any block runs.
        {"n = 0; begin; Hash.merge!({a: 1}.freeze, {a: 2}) { n += 1 }; rescue FrozenError => e; [e.message, n]; end",
         "[\"can't modify frozen Hash\", 0]"},
        {"Hash.merge!({}.freeze, {})", "FrozenError: can't modify frozen Hash"},
        {"Hash.merge({a: 1}.freeze, {a: 2})", "{:a=>2}"},
        {"Hash.merge!({a: 1}, {a: 2}) { raise KeyError, 'mine' }", "KeyError: mine"},
        // The other hash's keys are a snapshot, its values read when visited.
        {"o = Hash.new(:d); o[:a] = 1; o[:b] = 2; h = {a: 0}; Hash.merge!(h, o) { |k, x, y| o.delete(:b); y }; h",
         "{:a=>1, :b=>:d}"},
        {"o = {a: 1}; h = {a: 0}; Hash.merge!(h, o) { |k, x, y| o[:z] = 9; y }; h", "{:a=>1}"},
        {"Hash.merge(5, {})", "TypeError: ~Hash::merge~ expects a hash, but received 5."},
        {"Hash.merge({}, 5)", "TypeError: ~Hash::merge~ expects a hash, but received 5."},
        {"Hash.merge({}, nil) { }", "TypeError: ~Hash::merge~ expects a hash, but received ."},
        {"Hash.merge!([], {})", "TypeError: ~Hash::merge!~ expects a hash, but received []."},
        {"Hash.merge!({}, [[:a, 1]])", "TypeError: ~Hash::merge!~ expects a hash, but received [[:a, 1]]."},
        {"Hash.merge({})", "ArgumentError: wrong number of arguments (given 1, expected 2)"},
        // The instance methods stay the interpreter's.
        {"{a: 1}.merge({b: 2})", "{:a=>1, :b=>2}"},
    });
}

// Hash.select and Hash.find_all return an array of [key, value] pairs, not a Hash, and give an
// Enumerator when called without a block. Hash.all? and Hash.any? stop at the first pair that
// settles the answer.
TEST(HashClassMethods, SelectAllAndAny)
{
    RubyVm vm;
    // The argument's type is checked before the block, so Hash.any?("s") is a TypeError, while an
    // empty hash gets its answer without needing a block. The rejected value is shown as by to_s,
    // which makes nil appear as nothing before the full stop. In the last select case the block
    // deletes each entry and clears v before collecting garbage, so the result array must itself
    // keep the strings alive.
    expect_ruby(vm, {
        {"Hash.select({a: 1, b: 2, c: 3}) { |k, v| v % 2 == 1 }", "[[:a, 1], [:c, 3]]"},
        {"Hash.find_all({a: 1, b: 2}) { |k, v| k == :b }", "[[:b, 2]]"},
        {"Hash.select({}) { raise 'ran' }", "[]"},
        {"Hash.select({a: 1}) { |*x| x == [:a, 1] }", "[[:a, 1]]"},
        {"Hash.select({a: nil, b: false, c: 0}) { |k, v| v }", "[[:c, 0]]"},
        {"Hash.select({a: 1}).class", "Enumerator"},
        {"Hash.find_all({a: 1}).to_a", "[[:a, 1]]"},
        {"Hash.any?({a: 1})", "ArgumentError: no block given"},
        {"Hash.all?({a: 1})", "ArgumentError: no block given"},
        {"Hash.all?({})", "true"},
        {"Hash.any?({})", "false"},
        {"Hash.all?({}) { false }", "true"},
        {"Hash.any?({}) { true }", "false"},
        {"Hash.all?({a: 1, b: 2}) { |k, v| v > 0 }", "true"},
        {"Hash.any?({a: 1, b: 2}) { |k, v| v > 1 }", "true"},
        {"Hash.any?({a: 1, b: 2}) { |k, v| v > 2 }", "false"},
        {"n = 0; [Hash.all?({a: 1, b: nil, c: 3}) { |k, v| n += 1; v }, n]", "[false, 2]"},
        {"n = 0; [Hash.any?({a: nil, b: 2, c: 3}) { |k, v| n += 1; v }, n]", "[true, 2]"},
        {"s = []; Hash.all?({a: 1}) { |*x| s << x }; s", "[[:a, 1]]"},
        // A block that deletes a later key makes it read as the default...
        {"h = Hash.new(:gone); h[:a] = 1; h[:b] = 2; Hash.select(h) { |k, v| h.delete(:b); true }",
         "[[:a, 1], [:b, :gone]]"},
        {"h = Hash.new(:gone); h[:a] = 1; h[:b] = 2; s = []; Hash.all?(h) { |k, v| h.delete(:b); s << v }; s",
         "[1, :gone]"},
        {"h = {a: 1, b: 2}; s = []; Hash.any?(h) { |k, v| h.delete(:b); s << v; false }; s", "[1, nil]"},
        // ...and keys added meanwhile are not visited.
        {"h = {a: 1}; Hash.select(h) { |k, v| h[:z] = 0; true }", "[[:a, 1]]"},
        {"Hash.select(nil) { }", "TypeError: ~Hash::select~ expects a hash, but received ."},
        {"Hash.find_all(1) { }", "TypeError: ~Hash::select~ expects a hash, but received 1."},
        {"Hash.all?(:x) { }", "TypeError: ~Hash::all?~ expects a hash, but received x."},
        {"Hash.any?(\"s\")", "TypeError: ~Hash::any?~ expects a hash, but received s."},
        {"Hash.select({a: 1}) { raise IndexError, 'mine' }", "IndexError: mine"},
        // A value the block drops from the hash stays whole in the result.
        {"h = {}; 200.times { |i| h[i] = \"v#{i}\".ljust(40, '.') }; "
         "r = Hash.select(h) { |k, v| h.delete(k); v = nil; GC.start if k % 50 == 0; true }; [r.size, r[0][1], r[-1][1]]",
         "[200, \"v0......................................\", \"v199....................................\"]"},
        {"[:merge, :merge!, :find_all, :select, :all?, :any?].all? { |m| Hash.singleton_methods.include?(m) }", "true"},
    });
}
