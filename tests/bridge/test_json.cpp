// FFI::Misc#parse_json and #parse_json_file through a booted VM: the value
// mapping (Integers for integral numbers inside signed 64 bits, Floats
// beyond, rounding past 2^53), trailing text ignored, repeated keys, UTF-8
// escapes, nesting past cJSON's limit, argument errors, files through the
// search path, and the runtime's wrappers.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "bridge/json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Adds nothing to VmGameDirTest, which supplies vm and game_; it only gives the suite its name.
// The rows passed to expect_ruby pair Ruby code with the expected result, or with the class and
// message of the error raised. They share one VM and run in order, so a first row that sets $m
// must stay first.
class JsonInRuby : public VmGameDirTest {};

TEST_F(JsonInRuby, ConvertsValues)
{
    // Strings are unescaped by C++, then Ruby, then the JSON parser. The '\\n' row therefore hands
    // the parser a backslash and an n, not a newline, and gives nil, while the double-quoted row
    // has real whitespace to skip. A repeated key keeps its first position but takes the last
    // value. The surrogate pair d83d de00 joins into U+1F600, four bytes in UTF-8.
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_json('{\"a\": 1.0, \"b\": [1e3, 2.5]} junk')", "{\"a\"=>1, \"b\"=>[1000, 2.5]}"},
        {"$m.parse_json('{\"a\": 1.0}').values[0].class", "Integer"},
        {"$m.parse_json('{\"a\": 1.0}').keys[0].class", "String"},
        {"$m.parse_json('[true, false, null, \"s\", {}, []]')", "[true, false, nil, \"s\", {}, []]"},
        {"$m.parse_json(\" \\n\\t\" + '{\"x\": {\"y\": [[1], {\"z\": -0.5}]}}')", "{\"x\"=>{\"y\"=>[[1], {\"z\"=>-0.5}]}}"},
        {"$m.parse_json('\\n')", "nil"},
        {"$m.parse_json('{\"b\": 1, \"a\": 2}').keys", "[\"b\", \"a\"]"},
        {"$m.parse_json('{\"a\": 1, \"b\": 2, \"a\": 3}')", "{\"a\"=>3, \"b\"=>2}"},
        {"$m.parse_json('\"\\\\u00e9\"').bytes", "[195, 169]"},
        {"$m.parse_json('\"\\\\ud83d\\\\ude00\"').bytes", "[240, 159, 152, 128]"},
        {"$m.parse_json('\"a\\\\n\\\\t\\\\\"\\\\\\\\/\"')", "\"a\\n\\t\\\"\\\\/\""},
        {"$m.parse_json('7 8')", "7"},
        {"$m.parse_json('[1, 2] [3]')", "[1, 2]"},
        {"$m.parse_json('-0')", "0"},
        {"$m.parse_json('1.5e2')", "150"},
        {"$m.parse_json('0.1')", "0.1"},
    });
}

TEST_F(JsonInRuby, IntegersWithinSigned64BitsAndFloatsBeyond)
{
    // The range check sees the rounded double, not the digits. -2^63 is exact and still fits, so
    // it stays an Integer. 2^53 + 1 has no double of its own and comes back as 2^53, while 2^53 -
    // 1 survives unchanged.
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_json('4611686018427387904')", "4611686018427387904"},
        {"$m.parse_json('4611686018427387904').class", "Integer"},
        {"$m.parse_json('-9223372036854775808')", "-9223372036854775808"},
        {"$m.parse_json('-9223372036854775808').class", "Integer"},
        // 2^63 - 1 rounds to 2^63 in double, just outside.
        {"$m.parse_json('9223372036854775807').class", "Float"},
        {"$m.parse_json('1e19').class", "Float"},
        {"$m.parse_json('1e19') == 1e19", "true"},
        {"$m.parse_json('-1e19').class", "Float"},
        {"$m.parse_json('-1e19') == -1e19", "true"},
        {"$m.parse_json('1e400') == Float::INFINITY", "true"},
        // cJSON keeps doubles: past 2^53 integers come back rounded.
        {"$m.parse_json('9007199254740993')", "9007199254740992"},
        {"$m.parse_json('[9007199254740991]')", "[9007199254740991]"},
    });
}

TEST_F(JsonInRuby, GivesNilForWhatDoesNotParse)
{
    // A valid null and a failed parse both give nil, so callers cannot tell them apart. In the
    // last row 500 brackets make 499 steps down, since the loop stops at the innermost, empty
    // array.
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_json('null')", "nil"},
        {"$m.parse_json('[1,')", "nil"},
        {"$m.parse_json('')", "nil"},
        {"$m.parse_json('   ')", "nil"},
        {"$m.parse_json('{a: 1}')", "nil"},
        {"$m.parse_json('[1,]')", "nil"},
        {"$m.parse_json('\"open')", "nil"},
        {"$m.parse_json('[' * 5000 + ']' * 5000)", "nil"},
        {"a = $m.parse_json('[' * 500 + ']' * 500); d = 0; while a.is_a?(Array) && !a.empty?; a = a[0]; d += 1; end; d",
         "499"},
    });
}

TEST_F(JsonInRuby, ChecksItsArguments)
{
    // Bad arguments raise, unlike bad JSON, which gives nil. The null byte follows a complete
    // array, so the error shows that the string is rejected whole and not cut at the null.
    expect_ruby(*vm, {
        {"FFI::Misc.new.parse_json(5)", "TypeError: Integer cannot be converted to String"},
        {"FFI::Misc.new.parse_json(nil)", "TypeError: nil cannot be converted to String"},
        {"FFI::Misc.new.parse_json(\"[1]\\0\")", "ArgumentError: string contains null byte"},
        {"FFI::Misc.new.parse_json()", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"FFI::Misc.new.parse_json_file(5)", "TypeError: Integer cannot be converted to String"},
    });
}

TEST_F(JsonInRuby, ReadsFilesThroughTheSearchPath)
{
    ASSERT_TRUE(write_file(game_ / "data/level.json", "{\"name\": \"one\", \"tiles\": [1, 2.5, null]}\n"));
    ASSERT_TRUE(write_file(game_ / "data/bad.json", "{\"name\": "));
    ASSERT_TRUE(write_file(game_ / "data/empty.json", ""));
    // Truncated, empty and missing files and a folder all give the same nil, without raising.
    expect_ruby(*vm, {
        {"$m = FFI::Misc.new; $m.parse_json_file('data/level.json')", "{\"name\"=>\"one\", \"tiles\"=>[1, 2.5, nil]}"},
        {"$m.parse_json_file('data/bad.json')", "nil"},
        {"$m.parse_json_file('data/empty.json')", "nil"},
        {"$m.parse_json_file('data/missing.json')", "nil"},
        {"$m.parse_json_file('data')", "nil"},
    });
}

TEST_F(JsonInRuby, TheRuntimeWrappersPassStraightThrough)
{
    ASSERT_TRUE(write_file(game_ / "d.json", "[1, {\"k\": \"v\"}]"));
    expect_ruby(*vm, {
        {"$fwx.parse_json('{\"a\": [1]}')", "{\"a\"=>[1]}"},
        {"$fwx.parse_json('nope')", "nil"},
        {"$fwx.parse_json_file('d.json')", "[1, {\"k\"=>\"v\"}]"},
        {"$fwx.parse_json_file('none.json')", "nil"},
    });
}

TEST_F(JsonInRuby, ConvertsWithoutTheFfiClass)
{
    // The converter on its own, as the fuzz target drives it.
    mrb_state *mrb = vm->mrb();
    int ai = mrb_gc_arena_save(mrb);
    mrb_value v = json_to_ruby(mrb, "{\"a\": [1, 2]}");
    // Checked before the arena is restored, because until then the arena is what keeps the new
    // hash from being collected.
    EXPECT_TRUE(mrb_hash_p(v));
    EXPECT_TRUE(mrb_nil_p(json_to_ruby(mrb, "{")));
    mrb_gc_arena_restore(mrb, ai);
}

} // namespace
