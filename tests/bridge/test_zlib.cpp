// Zlib through a booted VM: round trips (empty, short, NUL bytes, 4 MB of
// random bytes, highly compressible text), the stream format, nil for bad,
// truncated and non-String input, the argument count error, deflate/inflate
// as aliases, and the expansion factor: doubled only by calls that succeed,
// unchanged by calls that end in nil, and a decompression bomb past the
// output cap refused with a log line that names its size and the cap
// (corrupt data gives nil without one).

#include "support/game_dir_test.h"
#include "support/temp_dir.h"
#include "support/vm_fixture.h"

#include "bridge/zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

class ZlibInRuby : public VmGameDirTest {
protected:
    void SetUp() override
    {
        zlib_reset_expansion_factor();
        VmGameDirTest::SetUp();
    }
    void TearDown() override
    {
        VmGameDirTest::TearDown();
        zlib_reset_expansion_factor();
    }
};

// A zlib stream of `size` zero bytes. Each MiB of zeros is compressed on
// its own after a full flush, which forgets the history: every such piece
// compresses to the same bytes, so the piece is made once and repeated, and
// the checksum of n zeros is 1 + (n mod 65521) << 16.
static std::string zeros_stream(size_t size)
{
    static const size_t PIECE = 1 << 20;
    static const unsigned char zeros[PIECE] = {};
    std::vector<unsigned char> out(PIECE);
    z_stream z = {};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    // What one call gives for `n` zeros and `flush`.
    auto deflate_zeros = [&](size_t n, int flush) {
        std::string got;
        z.next_in = const_cast<unsigned char *>(zeros);
        z.avail_in = (uInt)n;
        do {
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, flush);
            got.append((const char *)out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        return got;
    };
    std::string header = deflate_zeros(0, Z_FULL_FLUSH);
    std::string piece = deflate_zeros(PIECE, Z_FULL_FLUSH);
    std::string tail = deflate_zeros(size % PIECE, Z_FINISH);
    deflateEnd(&z);
    std::string stream = header;
    for (size_t i = 0; i < size / PIECE; i++) {
        stream += piece;
    }
    stream += tail.substr(0, tail.size() - 4);
    uint32_t adler = 1 + ((uint32_t)(size % 65521) << 16);
    for (int shift = 24; shift >= 0; shift -= 8) {
        stream += (char)((adler >> shift) & 0xFF);
    }
    return stream;
}

// How many bytes `stream` inflates to, in pieces; -1 when it is not a whole
// valid zlib stream.
static long long inflated_size(const std::string &stream)
{
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) {
        return -1;
    }
    std::vector<unsigned char> out(1 << 20);
    z.next_in = (Bytef *)stream.data();
    z.avail_in = (uInt)stream.size();
    long long total = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        rc = inflate(&z, Z_NO_FLUSH);
        total += (long long)(out.size() - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_in == 0 ? total : -1;
}

TEST(ZerosStream, InflatesToExactlyItsSize)
{
    for (size_t size : {(size_t)0, (size_t)1, (size_t)1 << 20, ((size_t)3 << 20) + 17}) {
        std::string stream = zeros_stream(size);
        EXPECT_EQ(inflated_size(stream), (long long)size) << size;
        std::string plain(size, '\0');
        uLongf length = (uLongf)size;
        EXPECT_EQ(uncompress((Bytef *)plain.data(), &length, (const Bytef *)stream.data(), (uLong)stream.size()),
                  Z_OK)
            << size;
    }
}

TEST_F(ZlibInRuby, RoundTrips)
{
    std::mt19937 rng(1234);
    std::string noise(4 * 1024 * 1024, '\0');
    for (char &c : noise) {
        c = (char)(rng() & 0xFF);
    }
    ASSERT_TRUE(write_file(game_ / "noise.bin", noise));
    expect_ruby(*vm, {
        {"['', 'abc', \"\\0\", \"a\\0\\0b\\0\", 'hello world ' * 100].map { |s| Zlib.uncompress(Zlib.compress(s)) == s }",
         "[true, true, true, true, true]"},
        {"$noise = FFI::File.new.read('noise.bin'); $noise.length", "4194304"},
        {"Zlib.uncompress(Zlib.compress($noise)) == $noise", "true"},
        {"s = 'a' * 1_000_000; Zlib.uncompress(Zlib.compress(s)) == s", "true"},
        {"Zlib.compress('a' * 1_000_000).length < 5000", "true"},
        {"Zlib.inflate(Zlib.deflate('abc'))", "\"abc\""},
        {"Zlib.uncompress(Zlib.compress('abc')).class", "String"},
    });
}

TEST_F(ZlibInRuby, WritesTheZlibFormat)
{
    expect_ruby(*vm, {
        {"Zlib.compress('')[0]", "\"x\""},
        {"Zlib.compress('').length > 2", "true"},
        // The header check: the first two bytes are a multiple of 31.
        {"b = Zlib.compress('abc').bytes; (b[0] * 256 + b[1]) % 31", "0"},
        {"Zlib.deflate('abc' * 50) == Zlib.compress('abc' * 50)", "true"},
        {"Zlib.deflate('') == Zlib.compress('')", "true"},
        {"[Zlib.class, Zlib.superclass]", "[Class, Object]"},
    });
    // Readable by zlib itself.
    ASSERT_EQ(vm->eval("FFI::File.new.write('packed.z', Zlib.compress(\"hello\\0world\"))"), "true");
    bool ok = false;
    std::string packed = read_file(game_ / "packed.z", &ok);
    ASSERT_TRUE(ok);
    unsigned char out[64];
    uLongf length = sizeof out;
    ASSERT_EQ(uncompress(out, &length, (const Bytef *)packed.data(), (uLong)packed.size()), Z_OK);
    EXPECT_EQ(std::string((const char *)out, length), std::string("hello\0world", 11));
}

TEST_F(ZlibInRuby, GivesNilForBadInput)
{
    take_log_messages();
    expect_ruby(*vm, {
        {"Zlib.uncompress('')", "nil"},
        {"Zlib.uncompress('garbage')", "nil"},
        {"Zlib.uncompress(Zlib.compress('hello world' * 100)[0, 10])", "nil"},
        {"z = Zlib.compress('abc'); z[-1] = (z[-1].ord ^ 1).chr; Zlib.uncompress(z)", "nil"},
        {"Zlib.compress(42)", "nil"},
        {"Zlib.uncompress(nil)", "nil"},
        {"Zlib.deflate(:abc)", "nil"},
        {"Zlib.inflate([])", "nil"},
    });
    EXPECT_EQ(lines_with(take_log_text(), "Zlib"), std::vector<std::string>{});
}

TEST_F(ZlibInRuby, TakesExactlyOneArgument)
{
    expect_ruby(*vm, {
        {"Zlib.compress()", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"Zlib.compress('a', 'b')", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"Zlib.uncompress()", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
        {"Zlib.deflate('a', 1)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"Zlib.inflate", "ArgumentError: wrong number of arguments (given 0, expected 1)"},
    });
}

TEST_F(ZlibInRuby, TheFactorDoublesUntilTheOutputFitsAndStays)
{
    ASSERT_EQ(zlib_expansion_factor(), 2);
    ASSERT_EQ(vm->eval("$z = Zlib.compress('a' * 1_000_000); nil"), "nil");
    ASSERT_EQ(vm->eval("Zlib.uncompress($z).length"), "1000000");
    int32_t factor = zlib_expansion_factor();
    std::string n = vm->eval("$z.length");
    // The smallest power of two that makes room for the output.
    EXPECT_GT((int64_t)factor * std::stoll(n), 1000000);
    EXPECT_LE((int64_t)factor / 2 * std::stoll(n), 1000000);
    // Same data again: no retry, so no doubling.
    EXPECT_EQ(vm->eval("Zlib.uncompress($z).length"), "1000000");
    EXPECT_EQ(zlib_expansion_factor(), factor);
    // The factor survives a reboot.
    vm->reboot();
    EXPECT_EQ(zlib_expansion_factor(), factor);
    EXPECT_EQ(vm->eval("Zlib.uncompress(Zlib.compress('b' * 1000))"), vm->eval("'b' * 1000"));
}

TEST_F(ZlibInRuby, ACallEndingInNilLeavesTheFactor)
{
    // A highly compressible stream without its checksum: every try fills
    // up until the output fits, then the data error gives nil.
    expect_ruby(*vm, {
        {"Zlib.uncompress(Zlib.compress('a' * 1_000_000)[0..-3])", "nil"},
        {"Zlib.uncompress('x' + Zlib.compress('a' * 1_000_000))", "nil"},
    });
    EXPECT_EQ(zlib_expansion_factor(), 2);
}

TEST_F(ZlibInRuby, RefusesADecompressionBombPastTheCap)
{
    std::string bomb = zeros_stream(UNCOMPRESS_MAX_OUTPUT + 1);
    ASSERT_EQ(inflated_size(bomb), (long long)UNCOMPRESS_MAX_OUTPUT + 1);
    ASSERT_TRUE(write_file(game_ / "bomb.z", bomb));
    ASSERT_TRUE(write_file(game_ / "small.z", zeros_stream(4 * 1024 * 1024)));
    take_log_messages();
    expect_ruby(*vm, {
        {"$bomb = FFI::File.new.read('bomb.z'); $bomb.length < 400_000", "true"},
        {"Zlib.uncompress($bomb)", "nil"},
    });
    EXPECT_EQ(zlib_expansion_factor(), 2);
    // Unlike corrupt data, a stream refused for its size says so.
    std::vector<std::string> said = lines_with(take_log_text(), "Zlib.uncompress");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("Zlib.uncompress: " + std::to_string(bomb.size()) +
                           " bytes of compressed data decompress to more than 268435456 bytes (256 MiB)"),
              std::string::npos)
        << said[0];
    // A stream that fits still raises the factor, and the bomb stays nil.
    EXPECT_EQ(vm->eval("Zlib.uncompress(FFI::File.new.read('small.z')).length"), "4194304");
    int32_t factor = zlib_expansion_factor();
    EXPECT_GT(factor, 2);
    EXPECT_EQ(vm->eval("Zlib.uncompress($bomb)"), "nil");
    EXPECT_EQ(zlib_expansion_factor(), factor);
    EXPECT_LE(zlib_expansion_factor(), 1 << 30);
}

} // namespace
