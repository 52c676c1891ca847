// The sound decoders on bytes in memory, as the buffer cache calls them:
// what each fixture decodes to, and a table of hostile or broken files that
// must be refused with their reason (headers that lie about their sizes,
// files without samples, formats the engine cannot play, the inputs that
// crashed or stalled the old Ogg decoder).

#include "audio/audio_decode.h"
#include "support/temp_dir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// A file that cannot be read is a non-fatal failure naming its path, so the caller still goes on
// with whatever came back.
std::string fixture(const std::string &rel)
{
    bool ok = false;
    std::string bytes = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/" + rel, &ok);
    EXPECT_TRUE(ok) << rel;
    return bytes;
}

// Little-endian whatever the host. The braces build the string from a list of chars, so zero bytes
// count: u16(1) is the two bytes 1, 0.
std::string u16(uint16_t v)
{
    return std::string{(char)(v & 255), (char)(v >> 8)};
}

// Low byte first, as in u16(): 44100 (0xAC44) becomes 44 AC 00 00. Shifts bind tighter than &, so
// each byte is shifted down before it is masked.
std::string u32(uint32_t v)
{
    return std::string{(char)(v & 255), (char)(v >> 8 & 255), (char)(v >> 16 & 255), (char)(v >> 24)};
}

// A format chunk's body: encoding, channels, rate, block align and bits.
std::string fmt_body(uint16_t encoding, uint16_t channels, uint32_t rate, uint16_t bits)
{
    // Bytes in one frame: 2 channels of 16 bits give 4. The byte rate below is built from it, so
    // 44100 Hz mono at 16 bits gives 88200.
    uint16_t block = (uint16_t)(channels * bits / 8);
    return u16(encoding) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits);
}

// `declared` goes into the size field unchecked, so a test can claim a length that the body does
// not have.
std::string chunk(const std::string &id, const std::string &body, uint32_t declared)
{
    std::string c = id + u32(declared) + body;
    // RIFF chunks start at even offsets. The pad byte follows the real body and is not counted in
    // the size field: "abcde" declares 5 but takes 8 + 5 + 1 = 14 bytes.
    if (body.size() & 1) {
        c += '\0';
    }
    return c;
}

std::string chunk(const std::string &id, const std::string &body)
{
    return chunk(id, body, (uint32_t)body.size());
}

// The RIFF size counts what follows the size field: 4 bytes of "WAVE" and then the chunks.
std::string riff(const std::string &chunks)
{
    return "RIFF" + u32((uint32_t)(4 + chunks.size())) + "WAVE" + chunks;
}

// `frames` 16-bit mono samples counting up from 1.
std::string s16_samples(int frames)
{
    // Neighbouring samples differ, so comparing the decoded bytes with this string shows a
    // dropped, repeated or shifted sample. 9 frames make 18 bytes.
    std::string s;
    for (int i = 1; i <= frames; i++) {
        s += u16((uint16_t)i);
    }
    return s;
}

struct Decoded {
    bool ok = false;
    std::string error;
    // What the decoder gave (its samples freed), and the result after the
    // free.
    audio_decoded format{};
    audio_decoded d{};
    std::string samples;
};

// Takes its bytes by value because the decoder wants a non-const pointer; the caller's string
// stays as it was.
Decoded decode(std::string bytes, bool float32 = true)
{
    Decoded r;
    // SDL keeps its last error until it is replaced or cleared. Without this, a refusal that set
    // no text would show the reason of an earlier case.
    SDL_ClearError();
    r.ok = audio_decode_memory("sounds/x", (unsigned char *)bytes.data(), bytes.size(), float32, &r.d);
    if (r.ok) {
        // The samples must be copied before the free below. The explicit length matters because
        // sample data holds zero bytes.
        r.samples.assign((const char *)r.d.samples, r.d.byte_size);
        // Taken before the free, so the numbers survive it. `format.samples` then points at
        // released memory: read only the other fields.
        r.format = r.d;
        audio_decoded_free(&r.d);
    } else {
        r.error = SDL_GetError();
    }
    return r;
}

struct GoodCase {
    const char *file;
    int decoder, bits, channels, rate;
    // Bytes of samples; 0 for "a second's worth or more" (MP3 may pad).
    uint32_t bytes;
};

// The byte counts are one second of sound, rate * channels * bytes per sample: for the float
// stereo file, 44100 * 2 * 4 = 352800.
const GoodCase GOOD[] = {
    {"audio/tone_u8_mono.wav", AUDIO_DECODER_WAV, 8, 1, 44100, 44100},
    {"audio/tone_u8_stereo.wav", AUDIO_DECODER_WAV, 8, 2, 44100, 88200},
    {"audio/tone_s16_mono.wav", AUDIO_DECODER_WAV, 16, 1, 44100, 88200},
    {"audio/tone_s16_stereo.wav", AUDIO_DECODER_WAV, 16, 2, 44100, 176400},
    {"audio/tone_f32_stereo.wav", AUDIO_DECODER_WAV, 32, 2, 44100, 352800},
    {"audio/tone_48000.wav", AUDIO_DECODER_WAV, 16, 1, 48000, 96000},
    {"audio/tone.ogg", AUDIO_DECODER_OGG, 16, 1, 44100, 88200},
    {"audio/tone.mp3", AUDIO_DECODER_MP3, 32, 1, 44100, 0},
};

TEST(AudioDecode, EachFixtureDecodesToItsFormatAndLength)
{
    for (const GoodCase &k : GOOD) {
        Decoded r = decode(fixture(k.file));
        ASSERT_TRUE(r.ok) << k.file << ": " << r.error;
        // The free must also reset the struct, so that a result already released cannot be taken
        // for a live one.
        EXPECT_EQ(r.d.decoder, 0) << "freed";
        EXPECT_EQ(r.d.samples, nullptr) << "freed";
        EXPECT_EQ(r.format.decoder, k.decoder) << k.file;
        EXPECT_EQ(r.format.bits, k.bits) << k.file;
        EXPECT_EQ(r.format.channels, k.channels) << k.file;
        EXPECT_EQ(r.format.rate, k.rate) << k.file;
        // Whole frames only: a float stereo result must be a multiple of 8 bytes. This also holds
        // for the MP3, whose exact length is not fixed.
        EXPECT_EQ(r.samples.size() % (size_t)(k.channels * k.bits / 8), 0u) << k.file;
        if (k.bytes) {
            EXPECT_EQ(r.samples.size(), k.bytes) << k.file;
        } else {
            // One second of mono floats, 44100 * 4 = 176400 bytes, is the least accepted.
            EXPECT_GE(r.samples.size(), 44100u * 4) << k.file;
        }
    }
}

TEST(AudioDecode, TheOggStreamGivesItsChannelsRateAndEveryFrame)
{
    // Calls the decoder directly rather than through decode(), so the samples are read in place
    // and freed here. It passes false for float32, which 16-bit Ogg output does not need.
    std::string ogg = fixture("audio/tone.ogg");
    audio_decoded d;
    ASSERT_TRUE(audio_decode_memory("sounds/tone.ogg", (unsigned char *)ogg.data(), ogg.size(), false, &d))
        << SDL_GetError();
    EXPECT_EQ(d.decoder, AUDIO_DECODER_OGG);
    EXPECT_EQ(d.bits, 16);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.byte_size, 88200u);
    // A 440 Hz sine at half of full scale, whatever the encoder lost.
    const int16_t *s = (const int16_t *)d.samples;
    int16_t top = 0;
    // `byte_size` counts bytes, so half of it is the number of 16-bit samples: 44100.
    for (uint32_t i = 0; i < d.byte_size / 2; i++) {
        top = s[i] > top ? s[i] : top;
    }
    // Half of 32768 is 16384; the tolerance accepts peaks from 14884 to 17884.
    EXPECT_NEAR(top, 16384, 1500);
    audio_decoded_free(&d);
    EXPECT_EQ(d.samples, nullptr);
}

TEST(AudioDecode, AWavDataLengthPastTheFileCoversTheBytesThereAre)
{
    std::string body = s16_samples(100);
    // Put together by hand because riff() always writes the true size. Both the RIFF and the data
    // length claim 4 GiB less one byte, while only 200 bytes of samples follow.
    std::string wav = "RIFF" + u32(0xFFFFFFFFu) + "WAVE" + chunk("fmt ", fmt_body(1, 1, 22050, 16)) + "data" +
                      u32(0xFFFFFFFFu) + body;
    Decoded r = decode(wav);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, body);
}

TEST(AudioDecode, AWavWithOddChunksAndALongFormatDecodesItsSamples)
{
    // An 18-byte format (cbSize 0), an odd LIST chunk (padded) and a fact
    // chunk in front of the samples.
    std::string body = s16_samples(9);
    std::string wav = riff(chunk("fmt ", fmt_body(1, 1, 8000, 16) + u16(0)) + chunk("LIST", "abcde") +
                           chunk("fact", u32(9)) + chunk("data", body));
    Decoded r = decode(wav);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, body);
    // An extensible format naming PCM decodes the same.
    std::string ext = fmt_body(0xFFFE, 1, 8000, 16) + u16(22) + u16(16) + u32(4) + u16(1) +
                      std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // The extension's declared 22 bytes are 2 for the valid bits, 4 for the channel mask and 16
    // for the subformat, which starts with encoding 1. The literal needs its explicit length of 14
    // because it starts with a zero byte.
    r = decode(riff(chunk("fmt ", ext) + chunk("data", body)));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, body);
}

TEST(AudioDecode, AnImaAdpcmWavDecodesTo16BitSamples)
{
    // Three mono blocks of 36 bytes, 65 samples each: a 4-byte header
    // (first sample, step index) and 32 bytes of nibbles.
    std::string fmt = u16(0x11) + u16(1) + u32(8000) + u32(4055) + u16(36) + u16(4) + u16(2) + u16(65);
    // 32 bytes hold 64 nibbles, one sample each; with the sample stored in the header that makes
    // 65 per block.
    std::string block = u16(1000) + std::string("\x0a\x00", 2) + std::string(32, '\x12');
    std::string wav = riff(chunk("fmt ", fmt) + chunk("fact", u32(195)) + chunk("data", block + block + block));
    Decoded r = decode(wav);
    ASSERT_TRUE(r.ok) << r.error;
    // 3 blocks * 65 samples * 2 bytes = 390.
    EXPECT_EQ(r.samples.size(), 390u);
    EXPECT_EQ(r.format.bits, 16);
    EXPECT_EQ(r.format.channels, 1);
    EXPECT_EQ(r.format.rate, 8000);
    int16_t first = 0;
    memcpy(&first, r.samples.data(), 2);
    // The header stores its first sample uncompressed, so it must come out exactly.
    EXPECT_EQ(first, 1000);
}

// One input that must fail. `error` may stop short of the full message, as only its start is
// compared.
struct BadCase {
    const char *name;
    std::string bytes;
    bool float32;
    // The start of SDL's error text.
    const char *error;
};

// A function rather than a constant table, so the fixtures are read while the test runs and a
// missing one is reported as that test's failure.
std::vector<BadCase> bad_cases(void)
{
    std::string fmt16 = chunk("fmt ", fmt_body(1, 1, 44100, 16));
    return {
        {"24-bit PCM asking for 4 GiB", fixture("reproducers/wav-sdl-4GiB-malloc-request.wav"), true,
         "unsupported format (WAV encoding 0x0001 with 24-bit samples)"},
        {"IMA ADPCM without samples", fixture("reproducers/wav-ima-adpcm-decodes-to-null-0-bytes.wav"), true,
         "no samples"},
        {"24-bit fixture", fixture("audio/tone_s24_mono.wav"), true,
         "unsupported format (WAV encoding 0x0001 with 24-bit samples)"},
        {"text", fixture("audio/not_audio.wav"), true, "unsupported format (neither WAV, Ogg Vorbis nor MP3)"},
        {"empty file", "", true, "unsupported format (neither WAV, Ogg Vorbis nor MP3)"},
        {"an empty data chunk", riff(fmt16 + chunk("data", "")), true, "no samples"},
        {"no data chunk", riff(fmt16), true, "no samples"},
        {"no format chunk", riff(chunk("data", s16_samples(4))), true, "unsupported format (a WAV whose samples"},
        {"a format chunk past the end", riff(chunk("fmt ", fmt_body(1, 1, 44100, 16), 0x7FFFFFF0u)), true,
         "unsupported format (a WAV chunk runs past the end of the file)"},
        {"a short format chunk", riff(chunk("fmt ", "12345678") + chunk("data", s16_samples(4))), true,
         "unsupported format (a WAV format chunk of 8 bytes)"},
        {"three channels", riff(chunk("fmt ", fmt_body(1, 3, 44100, 16)) + chunk("data", s16_samples(6))), true,
         "unsupported format (a WAV of 3 channels)"},
        {"rate 0", riff(chunk("fmt ", fmt_body(1, 1, 0, 16)) + chunk("data", s16_samples(4))), true,
         "unsupported format (a WAV at 0 Hz)"},
        {"float without float32", fixture("audio/tone_f32_mono.wav"), false, "unsupported format (float samples"},
        {"MP3 without float32", fixture("audio/tone.mp3"), false, "unsupported format (MP3"},
        {"unknown encoding", riff(chunk("fmt ", fmt_body(0x55, 1, 44100, 16)) + chunk("data", s16_samples(4))),
         true, "unsupported format (WAV encoding 0x0055)"},
        {"a cut Ogg header", fixture("audio/tone.ogg").substr(0, 60), true, "unsupported format"},
    };
}

TEST(AudioDecode, BrokenAndHostileFilesAreRefusedWithTheirReason)
{
    for (const BadCase &k : bad_cases()) {
        Decoded r = decode(k.bytes, k.float32);
        EXPECT_FALSE(r.ok) << k.name;
        // rfind() with position 0 can match only at the very start, so this is a prefix test; any
        // other text gives npos.
        EXPECT_EQ(r.error.rfind(k.error, 0), 0u) << k.name << ": " << r.error;
    }
}

TEST(AudioDecode, TheOggInputsThatBrokeTheOldDecoderAreRefused)
{
    for (const char *name :
         {"ogg-13s-1.8GB.ogg", "ogg-9s-1.7GB.ogg", "ogg-crash-double-free.ogg", "ogg-crash-free-invalid-pointer.ogg",
          "ogg-crash-segv-null-comment-free.ogg", "ogg-stb_vorbis-leak-start_decoder.ogg", "ogg-ubsan-inf-to-int.ogg"}) {
        std::string bytes = fixture(std::string("reproducers/") + name);
        Decoded r = decode(bytes);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_FALSE(r.error.empty()) << name;
        // Their first packet is a Vorbis header: never called "not Vorbis".
        ASSERT_GT(bytes.size(), 27u + (unsigned char)bytes[26] + 7) << name;
        // Byte 26 of an Ogg page counts the entries of the segment table that follows the 27-byte
        // header, so with one entry the packet starts at 28. The cast keeps counts above 127 from
        // turning negative where char is signed. The size assertion above keeps the compared range
        // inside the string.
        if (bytes.compare(27 + (unsigned char)bytes[26], 7, "\x01vorbis") == 0) {
            EXPECT_EQ(r.error.find("not Vorbis"), std::string::npos) << name << ": " << r.error;
        }
    }
    // An Ogg stream of another codec is still named so.
    std::string ogg = fixture("audio/tone.ogg");
    // Changes one letter and keeps the 7-byte length, so everything after the codec name stays at
    // its offset.
    ogg.replace(27 + (unsigned char)ogg[26], 7, "\x01vorbiz");
    // Compared in full, unlike the table's prefixes: this is the message that the real Vorbis
    // files above must not get.
    EXPECT_EQ(decode(ogg).error, "unsupported format (an Ogg stream that is not Vorbis)");
}

} // namespace
