// The extension table through a real extension (tests/fixtures/c_extension,
// built against build/dist/include alone and linked with -z defs), loaded
// here and registered with a booted VM as the loader does: look-up entry
// first, then the table, filled just before. Slots agree with the look-up
// for every documented name, value constructors, mruby 3.0 names over our
// mruby, type checks and their messages, foreign objects (the sanitizer
// build catches a wrong or missing free), compression, logging, the C
// library, threads and files, and the pixel upload.

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "base/log.h"
#include "bridge/c_extension.h"
#include "bridge/fwh_support.h"
#include "scene/renderstream.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>
#include <sys/stat.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// Last: it undefines the mruby macros that share a slot's name.
#include "include/fenwhistle/fenwhistle.h"

namespace {

// Tests the engine's C function table from the outside: a shared library calls the engine through
// the table, and Ruby methods that the library defines under CExt let each test compare printed
// results or error messages. The handles to the library live in one static object that all tests
// share, while the fixture registers the extension with its own VM before a test body runs.
// Registration has a fixed order: look-up entry, table fill, then the entry that takes the table.
// The table itself is the global c_extension_api, so a test that clears it must fill it again
// before the extension is next called.
struct Extension {
    decltype(&fwh_register_c_extensions) with_lookup = nullptr;
    decltype(&fwh_register_c_extensions_with_api) with_api = nullptr;
    int (*release_unowned)(void) = nullptr;
    // Holds SDL's text when the library itself cannot be loaded; SetUp prints it with its failed
    // assertion.
    std::string error;
};

// Loaded once and never unloaded, as the engine keeps its extensions.
const Extension &extension()
{
    // The lambda runs on the first call only, and its result is kept even when loading failed, so
    // later tests see the same null pointers and error instead of trying to load again.
    static const Extension loaded = [] {
        Extension e;
        void *handle = SDL_LoadObject(FWH_TEST_C_EXTENSION);
        if (!handle) {
            e.error = SDL_GetError();
            return e;
        }
        // SDL_LoadFunction gives an untyped pointer. Taking the cast from the field's decltype
        // ties it to the declaration in the header, so a changed signature there shows up where
        // the tests call it. A name that is not found leaves null, which SetUp checks for.
        e.with_lookup = (decltype(e.with_lookup))SDL_LoadFunction(handle, "fwh_register_c_extensions");
        e.with_api = (decltype(e.with_api))SDL_LoadFunction(handle, "fwh_register_c_extensions_with_api");
        e.release_unowned = (int (*)(void))SDL_LoadFunction(handle, "cext_release_unowned");
        return e;
    }();
    return loaded;
}

// Reads the table as a row of pointer-sized entries, so that tests can compare a position instead
// of a member name. With 8-byte pointers, slot(11) reads the 8 bytes from offset 88. The index is
// not checked here: callers keep it from 0 to C_EXTENSION_SLOT_COUNT - 1.
void *slot(int i)
{
    void *address;
    // The members have many different function pointer types; copying the bytes reads any of them
    // without going through a pointer of the wrong type.
    memcpy(&address, (const char *)&c_extension_api + (size_t)i * sizeof address, sizeof address);
    return address;
}

class CExtension : public DrawStreamTest {
protected:
    void SetUp() override
    {
        // The base class comes first because register_extension needs its VM.
        DrawStreamTest::SetUp();
        // A fatal assertion inside the base SetUp only returns from that function. Without this
        // check the code below would go on with a fixture that is half set up.
        ASSERT_FALSE(HasFatalFailure());
        const Extension &e = extension();
        ASSERT_TRUE(e.with_lookup && e.with_api && e.release_unowned) << e.error;
        register_extension();
    }
    void TearDown() override
    {
        DrawStreamTest::TearDown();
        // The VM is closed, so every foreign object has been freed: none of
        // the buffers the engine was not to free may have changed.
        EXPECT_EQ(extension().release_unowned(), 0);
    }
    // Also called by the reboot test, so it asks vm for its mrb_state each time and keeps none: a
    // pointer held from before a reboot would belong to the old VM.
    void register_extension()
    {
        mrb_state *mrb = vm->mrb();
        extension().with_lookup(c_extension_lookup, mrb, mrb_module_get(mrb, "FFI"));
        c_extension_fill();
        extension().with_api(mrb, &c_extension_api);
        // Catches an exception left pending by either entry point here, where its cause is clear,
        // and not in the middle of a later eval.
        ASSERT_EQ(mrb->exc, nullptr);
    }
    // Turns the queued commands into text, one string per command, such as "tex 2x3 01020304 ...".
    // A command of another kind becomes "<opcode N>" and is not skipped, so a stray command makes
    // the comparison fail.
    std::vector<std::string> uploads()
    {
        return command_lines([](const renderstream_command &c, std::vector<std::string> &out) {
            if (c.opcode != RENDERSTREAM_UPLOAD_PIXELS) {
                out.push_back("<opcode " + std::to_string(c.opcode) + ">");
                return;
            }
            // A null name is kept apart from an empty one: the first prints as "<absent>", the
            // second as nothing before the size.
            std::string s = c.upload.name.bytes ? std::string(c.upload.name.bytes, c.upload.name.length)
                                                 : std::string("<absent>");
            s += " " + std::to_string(c.upload.w) + "x" + std::to_string(c.upload.h);
            if (!c.upload.pixels) {
                s += " <absent>";
            }
            char word[16];
            // Takes whole 4-byte pixels only, so the read never passes pixels_length, and does not
            // run at all for null pixels. The bytes are copied into w because the data need not be
            // aligned for a uint32_t.
            for (uint32_t i = 0; c.upload.pixels && i + 4 <= c.upload.pixels_length; i += 4) {
                uint32_t w;
                memcpy(&w, c.upload.pixels + i, 4);
                // A space, eight hex digits and the NUL take 10 of the 16 bytes. The word prints
                // in the machine's byte order, so on a little-endian one the bytes 04 03 02 01
                // show as 01020304.
                SDL_snprintf(word, sizeof word, " %08X", w);
                s += word;
            }
            out.push_back(s);
        });
    }
};

} // namespace

TEST_F(CExtension, EverySlotIsFilledAndFoundByItsDocumentedName)
{
    // The misspelled and the empty name show that the look-up wants an exact match and answers
    // null for the rest, without raising.
    expect_ruby(*vm, {
        // Names copied from the documentation, in the extension: each finds
        // its slot's function, and none is null.
        {"CExt.slot_report", "[]"},
        {"CExt.lookup?('mrb_riase')", "false"},
        {"CExt.lookup?('')", "false"},
        {"CExt.lookup?('mrb_raise')", "true"},
        {"CExt.lookup?('fwh_android_get_bridge')", "true"},
        {"CExt.lookup?('mrb_str_new_lit')", "false"},
        // The look-up entry point got the look-up function and FFI.
        {"FFI::CExtLookup.pong", "\"pong\""},
        {"CExt.platform", "\"Linux\""},
        {"CExt.android", "[true, true, true]"},
    });
    EXPECT_EQ(c_extension_lookup(nullptr), nullptr);
    // A compiled extension reaches a function by its offset in the table, so positions are fixed.
    // These samples from the start, middle and end fail if a member is inserted or removed before
    // them, which would make existing extensions call the wrong function.
    EXPECT_EQ(slot(0), (void *)&mrb_raise);
    EXPECT_EQ(slot(11), (void *)&mrb_str_new_cstr);
    EXPECT_EQ(slot(13), (void *)&fwh_free_foreign_object);
    EXPECT_EQ(slot(24), (void *)&fwh_log_write);
    EXPECT_EQ(slot(356), (void *)&SDL_GetPlatform);
    EXPECT_EQ(slot(475), (void *)&PHYSFS_close);
    EXPECT_EQ(slot(505), (void *)&SDL_GetTicks);
    EXPECT_STREQ(c_extension_slot_name(0), "mrb_raise");
    // 507 is the last index with a name; 508 and -1 are the nearest ones outside the range on
    // either side.
    EXPECT_STREQ(c_extension_slot_name(507), "mz_uncompress");
    EXPECT_EQ(c_extension_slot_name(508), nullptr);
    EXPECT_EQ(c_extension_slot_name(-1), nullptr);
}

TEST_F(CExtension, FillWritesEverySlotAgain)
{
    std::vector<char> filled((const char *)&c_extension_api, (const char *)&c_extension_api + sizeof(fwh_api));
    // Clearing first proves that the fill writes the slots, since old contents would otherwise
    // pass the comparison. Nothing may call the extension between this line and the fill.
    memset(&c_extension_api, 0, sizeof(fwh_api));
    c_extension_fill();
    EXPECT_EQ(memcmp(filled.data(), &c_extension_api, sizeof(fwh_api)), 0);
    // The comparison alone would miss a slot that the fill never writes, as it would be null in
    // both copies.
    for (int i = 0; i < C_EXTENSION_SLOT_COUNT; i++) {
        EXPECT_NE(slot(i), nullptr) << c_extension_slot_name(i);
    }
}

TEST_F(CExtension, ValueConstructorsGiveFullIntegersAndFrozenFloats)
{
    // 4611686018427387904 is 2**62, one more than the largest Integer that fits inline in a 64-bit
    // boxed word, so it has to be allocated; 12 and -3 take the inline path. Both must come back
    // unchanged.
    expect_ruby(*vm, {
        {"CExt.int_max", "9223372036854775807"},
        {"CExt.int_max - 1", "9223372036854775806"},
        {"[CExt.int_max.class, CExt.int_max.frozen?]", "[Integer, true]"},
        {"CExt.int_value(-9223372036854775807 - 1)", "-9223372036854775808"},
        {"CExt.int_value(4611686018427387904)", "4611686018427387904"},
        {"CExt.int_value(-3)", "-3"},
        {"CExt.word_boxing_int(4611686018427387904)", "4611686018427387904"},
        {"CExt.word_boxing_int(12)", "12"},
        // 1/3 keeps all 53 bits through both slots.
        {"[CExt.third(0) == 1.0 / 3, CExt.third(1) == 1.0 / 3]", "[true, true]"},
        {"[CExt.third(0).frozen?, CExt.third(1).frozen?]", "[true, true]"},
        {"CExt.third(1).class", "Float"},
        {"CExt.values", "[nil, :to_s, Object]"},
    });
}

TEST_F(CExtension, RemovedNamesAnswerAsMruby30Did)
{
    // A case that raises is compared as "Class: message", so the wording is fixed too. The last
    // argument of the cstr_to functions is the strict flag: '12abc' gives 12 without it and an
    // ArgumentError with it. A base given with a value that is not a String is refused before the
    // value is looked at, which is why nil gets the same message as 5.
    expect_ruby(*vm, {
        {"CExt.Integer('42')", "42"},
        {"CExt.Integer('-0x1f')", "-31"},
        {"CExt.Integer('0b101')", "5"},
        {"CExt.Integer('1_000')", "1000"},
        {"CExt.Integer(3.99)", "3"},
        {"CExt.Integer(-7)", "-7"},
        {"CExt.Integer('junk')", "ArgumentError: invalid string for number(\"junk\")"},
        {"CExt.Integer('12x')", "ArgumentError: invalid string for number(\"12x\")"},
        {"CExt.Integer(nil)", "TypeError: can't convert nil into Integer"},
        {"CExt.Integer(:a)", "TypeError: Symbol cannot be converted to Integer"},
        {"CExt.Integer(Float::NAN)", "FloatDomainError: NaN"},
        {"CExt.convert_to_integer('ff', 16)", "255"},
        {"CExt.convert_to_integer('z', 36)", "35"},
        {"CExt.convert_to_integer(5, 2)", "ArgumentError: base specified for non string value"},
        {"CExt.convert_to_integer(nil, 2)", "ArgumentError: base specified for non string value"},
        {"CExt.Float('1.5')", "1.5"},
        {"CExt.Float('1e3')", "1000.0"},
        {"CExt.Float(2)", "2.0"},
        {"CExt.Float(2.25)", "2.25"},
        {"CExt.Float('1.5x')", "ArgumentError: invalid string for float(\"1.5x\")"},
        {"CExt.Float('junk')", "ArgumentError: invalid string for float(\"junk\")"},
        {"CExt.Float(nil)", "TypeError: can't convert nil into Float"},
        {"o = Object.new; def o.to_f; 4.25; end; CExt.Float(o)", "4.25"},
        {"CExt.Float(:x)", "TypeError: can't convert Symbol into Float"},
        {"CExt.cstr_to_dbl('2.5', true)", "2.5"},
        {"CExt.cstr_to_dbl('2.5abc', false)", "2.5"},
        {"CExt.cstr_to_dbl('abc', false)", "0.0"},
        {"CExt.cstr_to_dbl('abc', true)", "ArgumentError: invalid string for float(\"abc\")"},
        {"CExt.cstr_to_inum('123', 10, true)", "123"},
        {"CExt.cstr_to_inum('7f', 16, true)", "127"},
        {"CExt.cstr_to_inum('12abc', 10, false)", "12"},
        {"CExt.cstr_to_inum('12abc', 10, true)", "ArgumentError: invalid string for number(\"12abc\")"},
        {"CExt.cstr_to_inum('1', 99, true)", "ArgumentError: illegal radix 99"},
        {"CExt.float_to_str(0.1)", "\"0.1\""},
        {"CExt.float_to_str(1e20)", "\"1.0e+20\""},
    });
}

TEST_F(CExtension, FloatToCstrFormatsOneFloatConversion)
{
    // Each result pairs the text with the length the full text would have. With room for 4, 1.5
    // under '%f' keeps "1.5" and the NUL but still reports the 8 characters of "1.500000"; with no
    // room nothing is written and the 8 stands. '%.0f' of 2.5 gives "2" because a tie rounds to
    // the even digit.
    expect_ruby(*vm, {
        {"CExt.float_to_cstr('%.17g', 0.1, 64)", "[\"0.10000000000000001\", 19]"},
        {"CExt.float_to_cstr('%f', 1.5, 64)", "[\"1.500000\", 8]"},
        {"CExt.float_to_cstr('%.3e', 12345.678, 64)", "[\"1.235e+04\", 9]"},
        {"CExt.float_to_cstr('%E', 1.0, 64)", "[\"1.000000E+00\", 12]"},
        {"CExt.float_to_cstr('%g', 1e20, 64)", "[\"1e+20\", 5]"},
        {"CExt.float_to_cstr('%.0f', 2.5, 64)", "[\"2\", 1]"},
        {"CExt.float_to_cstr('%a', 1.0, 64)", "[\"0x1p+0\", 6]"},
        {"CExt.float_to_cstr('%+08.2f', 3.14159, 64)", "[\"+0003.14\", 8]"},
        {"CExt.float_to_cstr('%-6.1f', 2.0, 64)", "[\"2.0   \", 6]"},
        {"CExt.float_to_cstr('%#.0f', 3.0, 64)", "[\"3.\", 2]"},
        {"CExt.float_to_cstr('%.f', 2.7, 64)", "[\"3\", 1]"},
        {"CExt.float_to_cstr('%G', Float::INFINITY, 64)", "[\"INF\", 3]"},
        {"CExt.float_to_cstr('%f', -Float::INFINITY, 64)", "[\"-inf\", 4]"},
        {"CExt.float_to_cstr('%g', Float::NAN, 64)", "[\"nan\", 3]"},
        // Truncated to the room given, NUL included; the result is the
        // whole text's length.
        {"CExt.float_to_cstr('%f', 1.5, 4)", "[\"1.5\", 8]"},
        {"CExt.float_to_cstr('%f', 1.5, 0)", "[nil, 8]"},
        // Anything but one float conversion: -1 and an empty text.
        {"CExt.float_to_cstr('%d', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%s', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%lf', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%*f', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%f%s', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('x%f', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%f ', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%1234567f', 1.5, 64)", "[\"\", -1]"},
        {"CExt.float_to_cstr('%.1234567f', 1.5, 64)", "[\"\", -1]"},
    });
}

TEST_F(CExtension, MacroNamesAreRealFunctions)
{
    // Float to Integer cuts toward zero, so -2.7 gives -2, and Infinity raises because no Integer
    // can hold it. Base 0 takes the base from the prefix ('0x10' is 16), while base 8 reads '10'
    // as 8. to_int accepts a Float but does not parse a String.
    expect_ruby(*vm, {
        {"CExt.ary_ref([1, 2, 3], -1)", "3"},
        {"CExt.ary_ref([1, 2, 3], 0)", "1"},
        {"CExt.ary_ref([1], 5)", "nil"},
        {"CExt.fixnum_to_str(255, 16)", "\"ff\""},
        {"CExt.fixnum_to_str(-5, 2)", "\"-101\""},
        {"CExt.flo_to_fixnum(-2.7)", "-2"},
        {"CExt.flo_to_fixnum(Float::INFINITY)", "FloatDomainError: Infinity"},
        {"CExt.str_to_inum('0x10', 0, true)", "16"},
        {"CExt.str_to_inum('10', 8, true)", "8"},
        {"CExt.str_to_inum('9z', 10, false)", "9"},
        {"CExt.string_type('a')", "\"a\""},
        {"CExt.string_type(1)", "TypeError: Integer cannot be converted to String"},
        {"CExt.to_str('b')", "\"b\""},
        {"CExt.to_str(:a)", "TypeError: Symbol cannot be converted to String"},
        {"CExt.to_int(3.7)", "3"},
        {"CExt.to_int(9)", "9"},
        {"CExt.to_int('3')", "TypeError: String cannot be converted to Integer"},
        {"CExt.to_flo(3)", "3.0"},
        {"CExt.to_flo(0.25)", "0.25"},
        {"CExt.to_flo(nil)", "TypeError: can't convert nil into Float"},
    });
}

TEST_F(CExtension, InternalFunctionsAreReachable)
{
    // The cases run in order in one VM: the second stores its exception in $e for the third, so
    // they cannot be reordered.
    expect_ruby(*vm, {
        {"CExt.backtrace.class", "Array"},
        {"def cext_raiser; raise 'x'; end; $e = begin; cext_raiser; rescue => e; e; end; CExt.exc_backtrace($e).class",
         "Array"},
        {"CExt.exc_backtrace($e) == $e.backtrace", "true"},
        {"CExt::Made.make(1, :b).instance_variable_get(:@args)", "[1, :b]"},
        {"CExt::Made.make.class", "CExt::Made"},
    });
}

TEST_F(CExtension, TypeChecksRaiseTheEngineMessages)
{
    // The messages differ on purpose in what they call a value: an Integer is "Fixnum" to
    // check_bool and check_aggregate but "Integer" to check_float. A foreign object goes by its
    // struct name, another object by its class, and nil, true and false by their own text. Making
    // these uniform would break the expected messages.
    expect_ruby(*vm, {
        {"[CExt.check_bool(nil), CExt.check_bool(true), CExt.check_bool(false)]", "[nil, nil, nil]"},
        {"CExt.check_bool(1)", "TypeError: wrong argument type Fixnum (expected true or false)"},
        {"CExt.check_bool(2**62)", "TypeError: wrong argument type Fixnum (expected true or false)"},
        {"CExt.check_bool(:s)", "TypeError: wrong argument type Symbol (expected true or false)"},
        {"CExt.check_bool(1.5)", "TypeError: wrong argument type Float (expected true or false)"},
        {"CExt.check_bool('t')", "TypeError: wrong argument type String (expected true or false)"},
        {"CExt.check_bool(CExt.new_foo)", "TypeError: wrong argument type Foo (expected true or false)"},
        {"CExt.check_float(1.5)", "nil"},
        {"CExt.check_float(1)", "TypeError: wrong argument type Integer (expected Float)"},
        {"CExt.check_float(nil)", "TypeError: wrong argument type nil (expected Float)"},
        {"CExt.check_int(1)", "nil"},
        {"CExt.check_int(2**62)", "nil"},
        {"CExt.check_int(1.5)", "TypeError: wrong argument type Float (expected Integer)"},
        {"CExt.check_int(:a)", "TypeError: wrong argument type Symbol (expected Integer)"},
        // By struct name: another type called "Foo" passes too.
        {"CExt.check_aggregate(CExt.new_foo)", "nil"},
        {"CExt.check_aggregate(CExt.new_other_foo)", "nil"},
        {"CExt.check_aggregate(nil)", "TypeError: wrong argument type nil (expected Foo)"},
        {"CExt.check_aggregate(CExt.new_bar)", "TypeError: wrong argument type Bar (expected Foo)"},
        {"CExt.check_aggregate(CExt.new_untyped)", "TypeError: wrong argument type Untyped (expected Foo)"},
        {"CExt.check_aggregate(CExt::Made.make)", "TypeError: wrong argument type CExt::Made (expected Foo)"},
        {"CExt.check_aggregate(5)", "TypeError: wrong argument type Fixnum (expected Foo)"},
        {"CExt.check_aggregate(:foo)", "TypeError: wrong argument type Symbol (expected Foo)"},
        {"CExt.check_aggregate(true)", "TypeError: wrong argument type true (expected Foo)"},
        {"CExt.check_aggregate(false)", "TypeError: wrong argument type false (expected Foo)"},
        {"CExt.check_aggregate(Foo)", "TypeError: wrong argument type Class (expected Foo)"},
    });
}

// In the sanitizer build a buffer freed that should not be is caught when
// the extension reads and frees it, one not freed that should be as a leak.
TEST_F(CExtension, ForeignObjectsFreeTheirBufferOnlyWhenOwned)
{
    // The arguments of free_now are the kind and the owned flag. The first number from
    // release_unowned counts the buffers left to the extension, and each call starts the count
    // again: an owned kind 1 leaves 0, an unowned one leaves 1, and the two calls with kinds 2 and
    // 0 leave 2 whatever their flag. The order of the cases therefore matters.
    expect_ruby(*vm, {
        {"CExt.free_now(1, 1)", "true"},
        {"CExt.release_unowned", "[0, 0]"},
        {"CExt.free_now(1, 0)", "true"},
        {"CExt.release_unowned", "[1, 0]"},
        // Other kinds have no buffer to free, owned or not.
        {"CExt.free_now(2, 1); CExt.free_now(0, 0)", "true"},
        {"CExt.release_unowned", "[2, 0]"},
        {"CExt.free_now", "true"},
        // Through the data type when the objects are collected; the unowned
        // buffers are checked after the VM closes.
        {"3.times { CExt.foreign(1, 1); CExt.foreign(1, 0); CExt.foreign(2, 1) }; GC.start; nil", "nil"},
        {"CExt::Foreign.name", "\"CExt::Foreign\""},
    });
}

TEST_F(CExtension, CompressionIsZlibFormat)
{
    // $s is 200 * 12 + 3 = 2403 bytes and contains a NUL, so code that stopped at the first NUL
    // would fail the round trip. Data goes both ways between the slots and the Zlib module, so an
    // error shared by the slot pair alone cannot hide. Failures come back as zlib's codes: -5 for
    // a buffer one byte short, -3 for bad or cut-off data.
    expect_ruby(*vm, {
        {"$s = 'hello world ' * 200 + \"\\0\\1\\2\"; $c = CExt.mz_compress($s); $c.size < $s.size", "true"},
        {"Zlib.uncompress($c) == $s", "true"},
        {"CExt.mz_uncompress(Zlib.compress($s), $s.size) == $s", "true"},
        {"CExt.mz_uncompress($c, $s.size) == $s", "true"},
        {"CExt.mz_uncompress(CExt.mz_compress(''), 0)", "\"\""},
        {"CExt.mz_uncompress($c, $s.size - 1)", "-5"},
        {"CExt.mz_uncompress('not zlib at all', 100)", "-3"},
        {"CExt.mz_uncompress($c[0, $c.size / 2], $s.size)", "-3"},
    });
}

TEST_F(CExtension, LogCLibraryThreadsAndFiles)
{
    // Drops what was logged during setup, so the search below sees only messages from the eval on.
    take_log_messages();
    EXPECT_EQ(vm->eval("CExt.log('written by the extension')"), "nil");
    std::vector<std::string> log = take_log_messages();
    EXPECT_NE(std::find(log.begin(), log.end(), "written by the extension"), log.end());

    // The directory holds the file and is also a case of its own: reading 'data' itself must give
    // nil, as a missing file does.
    mkdir((game_ / "data").c_str(), 0755);
    ASSERT_TRUE(write_file(game_ / "data/hello.txt", "hi there"));
    // The formatted text stops after 17 characters, in the middle of the second "<7|x|0.50>",
    // which shows the cut at the buffer's end. For 100, the thread's sum is 100 * 101 / 2 = 5050.
    // read_file gives the text with its 8 bytes as length.
    expect_ruby(*vm, {
        {"CExt.format(7)", "\"<7|x|0.50><7|x|0.\""},
        // A thread of the extension's own, on atomics.
        {"CExt.thread_sum(100)", "[200, 5050, true]"},
        {"CExt.read_file('data/hello.txt')", "[\"hi there\", 8, 0]"},
        {"CExt.read_file('missing.txt')", "nil"},
        {"CExt.read_file('data')", "nil"},
    });
}

TEST_F(CExtension, PixelUploadsGoToTheTickScene)
{
    // 2x3 gives six pixels whose values count up from 01020304, so a lost, repeated or reordered
    // pixel shows.
    EXPECT_EQ(vm->eval("CExt.upload('tex', 2, 3)"), "nil");
    EXPECT_EQ(uploads(), (std::vector<std::string>{"tex 2x3 01020304 01020305 01020306 01020307 01020308 01020309"}));
    fresh();
    // A null name or null pixels does not drop the upload: the command is still queued with that
    // part absent.
    EXPECT_EQ(vm->eval("CExt.upload(nil, 1, 1); CExt.upload('p', 1, 1, false)"), "nil");
    EXPECT_EQ(uploads(), (std::vector<std::string>{"<absent> 1x1 01020304", "p 1x1 <absent>"}));
    // Sizes that cannot describe a block of pixels are dropped.
    fresh();
    // 65536 * 65536 is 2**32 pixels, which wraps to 0 in a 32-bit count, so the size has to be
    // judged before such a product is trusted. A zero width is dropped like a negative one.
    EXPECT_EQ(vm->eval("CExt.upload('n', -1, 3); CExt.upload('m', 3, -2); CExt.upload('big', 65536, 65536); "
                       "CExt.upload('e', 0, 4)"),
              "nil");
    EXPECT_EQ(uploads(), std::vector<std::string>{});
    // No tick, no scene: nothing happens.
    fresh();
    current_renderstream = nullptr;
    EXPECT_EQ(vm->eval("CExt.upload('tex', 2, 3)"), "nil");
    // Put back before the commands are read, so that the rest of the test and TearDown find the
    // scene set again.
    current_renderstream = stream;
    EXPECT_EQ(uploads(), std::vector<std::string>{});
    EXPECT_EQ(vm->eval("CExt.image_stubs"), "true");
}

TEST_F(CExtension, RegistersAgainAfterAReboot)
{
    // The reboot replaces the VM but not the loaded library, whose static data lives on from the
    // first registration. The cases check that its classes and foreign types work in the new VM as
    // well.
    vm->reboot();
    register_extension();
    expect_ruby(*vm, {
        {"CExt.platform", "\"Linux\""},
        {"CExt.check_aggregate(CExt.new_foo)", "nil"},
        {"CExt.slot_report", "[]"},
    });
}
