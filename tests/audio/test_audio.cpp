// Audio module: every fixture sound decoded and heard, the files no decoder
// may take (the MP3 first-frame rule among them), the buffer cache and its
// use counts, gain, position and pitch, seeks, pause and resume, static
// float samples and procedural streams (their checks, whole frames,
// draining and starvation), and shutdown with sources playing. What plays is
// captured by OpenAL Soft's wave backend and measured (audio_capture.h).

#include "audio/audio.h"
#include "audio_capture.h"
#include "base/log.h"
#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Decoding and hearing every fixture

struct ToneFile {
    const char *name;
    const char *path;
    int channels;
    int bits;
    int rate;
    // 0: the duration is exactly 1.0; else its tolerance.
    double duration_tolerance;
    const char *loaded;
};

const ToneFile TONE_FILES[] = {
    {"WavU8Mono", "sounds/tone_u8_mono.wav", 1, 8, 44100, 0, "Loaded a .wav file"},
    {"WavU8Stereo", "sounds/tone_u8_stereo.wav", 2, 8, 44100, 0, "Loaded a .wav file"},
    {"WavS16Mono", "sounds/tone_s16_mono.wav", 1, 16, 44100, 0, "Loaded a .wav file"},
    {"WavS16Stereo", "sounds/tone_s16_stereo.wav", 2, 16, 44100, 0, "Loaded a .wav file"},
    {"WavF32Mono", "sounds/tone_f32_mono.wav", 1, 32, 44100, 0, "Loaded a .wav file"},
    {"WavF32Stereo", "sounds/tone_f32_stereo.wav", 2, 32, 44100, 0, "Loaded a .wav file"},
    {"Wav48000", "sounds/tone_48000.wav", 1, 16, 48000, 0, "Loaded a .wav file"},
    {"Ogg", "sounds/tone.ogg", 1, 16, 44100, 0.01, "Loaded an .ogg file"},
    {"Mp3", "sounds/tone.mp3", 1, 32, 44100, 0.05, "Loaded an .mp3 file"},
};

// Test names show the case's name, not its bytes.
void PrintTo(const ToneFile &f, std::ostream *os)
{
    *os << f.name;
}

class AudioToneTest : public AudioTest, public ::testing::WithParamInterface<ToneFile> {};

TEST_P(AudioToneTest, DecodesAndIsHeardAt440HzForItsDuration)
{
    const ToneFile f = GetParam();
    run_audio([&] {
        audio_source request = file_request(f.path);
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr) << trace_text();
        // One decoder took it, after the trial of the ones before.
        EXPECT_EQ(g_trace, (std::vector<std::string>{"audio from a file", "Load new audio file:", f.path, f.loaded}));
        const audio_buffer_cache_entry *e = audio_cache_find(f.path);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->buffer, 0u);
        EXPECT_EQ(e->bits, f.bits);
        EXPECT_EQ(e->channels, f.channels);
        EXPECT_EQ(e->rate, f.rate);
        EXPECT_EQ(e->use_count, 1);
        EXPECT_EQ(s->channels, f.channels);
        EXPECT_EQ(s->rate, f.rate);
        if (f.duration_tolerance == 0) {
            EXPECT_EQ(s->duration, 1.0f);
            EXPECT_EQ(e->byte_size, (uint32_t)(f.rate * f.channels * f.bits / 8));
        } else {
            EXPECT_NEAR(s->duration, 1.0, f.duration_tolerance);
        }
        EXPECT_EQ(al_state(s), AL_PLAYING);
        EXPECT_TRUE(play_out(s));
        audio_stop_source(s);
        EXPECT_EQ(e->use_count, 0);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    Tone t = measure(c, segs[0]);
    EXPECT_NEAR(t.seconds, 1.0, f.duration_tolerance + 0.01);
    EXPECT_NEAR(t.hz, 440.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioToneTest, ::testing::ValuesIn(TONE_FILES),
                         [](const ::testing::TestParamInfo<ToneFile> &info) { return std::string(info.param.name); });

std::string rate_advice(const std::string &path, const std::string &dir)
{
    return "* ERROR: Invalid sample rate for =" + path + "=.\nFile =" + path +
           "= has a sample rate of 48000Hz, please resample to 44100Hz.\nYou can use ~ffmpeg~ to resample "
           "audio.\n#+begin_src\n  ffmpeg -i " +
           path + " -ar 44100 " + dir + "output.wav\n#+end_src\n";
}

TEST_F(AudioTest, HighSampleRateLogsTheAdviceOnceAndStillPlays)
{
    bool ok = false;
    std::string wav = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/audio/tone_48000.wav", &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(write_file(game_ / "tone_48000.wav", wav));
    ASSERT_TRUE(write_file(game_ / "a/b/high.wav", wav));
    run_audio([&] {
        // The directory part keeps its last "/"; a bare name has none.
        for (const char *path : {"sounds/tone_48000.wav", "tone_48000.wav", "a/b/high.wav"}) {
            take_log_text();
            audio_source request = file_request(path);
            audio_source *first = audio_play_source(&request, 1.0f);
            audio_source *second = audio_play_source(&request, 1.0f);
            EXPECT_NE(first, nullptr) << path;
            EXPECT_NE(second, nullptr) << path;
            std::string p = path;
            size_t slash = p.rfind('/');
            std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
            EXPECT_EQ(take_log_text(), rate_advice(p, dir)) << path;
            audio_stop_source(first);
            audio_stop_source(second);
        }
        // A cached file logs nothing.
        audio_source request = file_request("sounds/tone_48000.wav");
        audio_stop_source(audio_play_source(&request, 1.0f));
        EXPECT_EQ(take_log_text(), "");
    });
}

TEST_F(AudioTest, TheSampleRateAdviceIsAnErrorOnEngine)
{
    run_audio([&] {
        log_free_entries(log_take_entries());
        audio_source request = file_request("sounds/tone_48000.wav");
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        log_entry *list = log_take_entries();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->level, LOG_LEVEL_ERROR);
        EXPECT_STREQ(list->subsystem, "Engine");
        EXPECT_EQ(list->next, nullptr);
        log_free_entries(list);
        audio_stop_source(s);
    });
}

// Files no decoder may take

// An ID3v2 tag of `version` with `body` zero bytes, and a footer copy of the
// header when `footer` is set (ID3v2.4 only).
std::string id3v2_tag(int version, size_t body, bool footer)
{
    std::string tag = "ID3";
    tag += (char)version;
    tag += '\0';
    tag += (char)(footer ? 0x10 : 0);
    tag += (char)((body >> 21) & 127), tag += (char)((body >> 14) & 127);
    tag += (char)((body >> 7) & 127), tag += (char)(body & 127);
    tag += std::string(body, '\0');
    if (footer) {
        tag += "3DI" + tag.substr(3, 7);
    }
    return tag;
}

struct Mp3Case {
    const char *name;
    std::string prefix;
    bool accepted;
};

TEST_F(AudioTest, Mp3IsTakenOnlyWhenItsFirstFrameStartsAtZeroOrAfterAnId3v2Tag)
{
    bool ok = false;
    std::string mp3 = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/audio/tone.mp3", &ok);
    ASSERT_TRUE(ok);
    // Junk that libmpg123 would skip on its own to find the frames behind.
    std::string junk(200, 'x');
    const std::vector<Mp3Case> cases = {
        {"plain.mp3", "", true},
        {"tagged23.mp3", id3v2_tag(3, 300, false), true},
        {"tagged24_footer.mp3", id3v2_tag(4, 64, true), true},
        {"junk_first.mp3", junk, false},
        {"tag_then_junk.mp3", id3v2_tag(3, 300, false) + junk, false},
        {"one_zero_first.mp3", std::string(1, '\0'), false},
    };
    for (const Mp3Case &c : cases) {
        ASSERT_TRUE(write_file(game_ / c.name, c.prefix + mp3));
    }
    run_audio([&] {
        for (const Mp3Case &c : cases) {
            g_trace.clear();
            audio_source request = file_request(c.name);
            audio_source *s = audio_play_source(&request, 1.0f);
            if (c.accepted) {
                ASSERT_NE(s, nullptr) << c.name << "\n" << trace_text();
                EXPECT_EQ(trace_count("Loaded an .mp3 file"), 1) << c.name;
                EXPECT_NEAR(s->duration, 1.0, 0.05) << c.name;
            } else {
                EXPECT_EQ(s, nullptr) << c.name;
                EXPECT_EQ(trace_count("Unsupported or corrupted audio file."), 1) << c.name << "\n" << trace_text();
            }
            audio_stop_source(s);
        }
    });
}

TEST_F(AudioTest, UndecodableFilesGiveNullAndDecodeAgainAtTheNextStart)
{
    run_audio([&] {
        // The 24-bit WAV passes SDL's loader (as 32-bit integers, which no
        // buffer format takes) and fails as Ogg and as MP3.
        for (const char *path : {"sounds/tone_s24_mono.wav", "sounds/not_audio.wav", "sounds/missing.wav"}) {
            for (int attempt = 0; attempt < 2; attempt++) {
                g_trace.clear();
                audio_source request = file_request(path);
                EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr) << path;
                EXPECT_EQ(g_trace, (std::vector<std::string>{"audio from a file", "Load new audio file:", path,
                                                             "Unsupported or corrupted audio file.",
                                                             "get_buffer failed!"}))
                    << path << " attempt " << attempt;
                EXPECT_EQ(audio_cache_find(path), nullptr) << path;
            }
        }
        EXPECT_EQ(audio_playlist_head(), nullptr);
    });
}

TEST_F(AudioTest, ASoundThatCannotPlayIsLoggedWithItsPathAndWhyOncePerPath)
{
    ASSERT_TRUE(write_file(game_ / "folder.wav/inside.txt", "x"));
    ASSERT_TRUE(write_file(game_ / "huge.wav", ""));
    // Sparse: larger than any sound is read, without taking the disk.
    ASSERT_EQ(truncate((game_ / "huge.wav").c_str(), 200 * 1024 * 1024), 0);
    struct Case {
        const char *path;
        const char *why;
    };
    const Case cases[] = {
        {"sounds/missing.wav", "the file is missing"},
        {"folder.wav", "the file cannot be read (it is a folder)"},
        {"huge.wav", "the file is larger than 192 MiB"},
        {"sounds/not_audio.wav", "unsupported format (neither WAV, Ogg Vorbis nor MP3)"},
        {"sounds/tone_s24_mono.wav", "unsupported format (WAV encoding 0x0001 with 24-bit samples)"},
    };
    run_audio([&] {
        take_log_text();
        for (const Case &k : cases) {
            for (int attempt = 0; attempt < 3; attempt++) {
                audio_source request = file_request(k.path);
                EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr) << k.path;
            }
            EXPECT_EQ(take_log_text(), std::string("Could not play sound ") + k.path + ": " + k.why + "\n");
        }
        // Once per path for the run.
        for (const Case &k : cases) {
            audio_source request = file_request(k.path);
            EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr) << k.path;
        }
        EXPECT_EQ(take_log_text(), "");
        // A file that turns up later plays, and says nothing.
        bool ok = false;
        ASSERT_TRUE(write_file(game_ / "later.wav", read_file(std::string(FWH_TEST_FIXTURES_DIR) +
                                                                  "/audio/tone_u8_mono.wav", &ok)));
        ASSERT_TRUE(ok);
        audio_source later = file_request("later.wav");
        audio_source *s = audio_play_source(&later, 1.0f);
        EXPECT_NE(s, nullptr);
        audio_stop_source(s);
    });
}

TEST_F(AudioTest, WithoutFloat32NeitherMp3NorFloatWavPlays)
{
    run_audio([&] {
        audio_test_disable_float32();
        for (const char *path : {"sounds/tone.mp3", "sounds/tone_f32_mono.wav", "sounds/tone_f32_stereo.wav"}) {
            g_trace.clear();
            audio_source request = file_request(path);
            EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr) << path;
            EXPECT_EQ(trace_count("Unsupported or corrupted audio file."), 1) << path << "\n" << trace_text();
        }
        // Integer formats do not need it.
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        audio_source *s = audio_play_source(&request, 1.0f);
        EXPECT_NE(s, nullptr);
        audio_stop_source(s);
    });
}

TEST_F(AudioTest, BadRequestsGiveNull)
{
    run_audio([&] {
        struct Case {
            int kind;
            const char *path;
            const char *last_message;
        } cases[] = {
            {3, "sounds/tone.ogg", "unknown audio source input type?!"},
            {-1, "sounds/tone.ogg", "unknown audio source input type?!"},
            {AUDIO_INPUT_FILE, nullptr, "get_buffer failed!"},
        };
        for (const Case &c : cases) {
            g_trace.clear();
            audio_source request = file_request(c.path);
            request.input_kind = c.kind;
            EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr) << c.kind;
            ASSERT_FALSE(g_trace.empty());
            EXPECT_EQ(g_trace.back(), c.last_message) << c.kind;
            EXPECT_EQ(trace_count("Load new audio file:"), 0) << c.kind;
        }
        EXPECT_EQ(audio_play_source(nullptr, 1.0f), nullptr);
        // The other calls take null too.
        audio_update_source(nullptr, 1.0f);
        audio_stop_source(nullptr);
        EXPECT_EQ(audio_playlist_head(), nullptr);
    });
}

TEST_F(AudioTest, AFailedBufferKeepsItsEntryAndFailsEveryLaterStart)
{
    run_audio([&] {
        // With no current context OpenAL makes no buffer.
        ALCcontext *context = alcGetCurrentContext();
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(alcMakeContextCurrent(nullptr));
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr);
        ASSERT_TRUE(alcMakeContextCurrent(context));
        EXPECT_EQ(trace_count("Failed to generate AL buffer!"), 1) << trace_text();
        EXPECT_EQ(g_trace.back(), "get_buffer failed!");
        const audio_buffer_cache_entry *e = audio_cache_find("sounds/tone_s16_mono.wav");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->buffer, 0u);

        g_trace.clear();
        EXPECT_EQ(audio_play_source(&request, 1.0f), nullptr);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"audio from a file", "get_buffer failed!"}));
    });
}

// The cache and the live list

TEST_F(AudioTest, SourcesOfOnePathShareOneDecodeAndCountTheirUses)
{
    run_audio([&] {
        std::string path = "sounds/tone_s16_mono.wav";
        audio_source request = file_request(path.c_str());
        audio_source *first = audio_play_source(&request, 1.0f);
        audio_source *second = audio_play_source(&request, 1.0f);
        audio_source request_ogg = file_request("sounds/tone.ogg");
        audio_source *third = audio_play_source(&request_ogg, 1.0f);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(trace_count("Load new audio file:"), 2);
        EXPECT_EQ(trace_count("Loaded a .wav file"), 1);

        const audio_buffer_cache_entry *e = audio_cache_find(path.c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->use_count, 2);
        // The source holds the entry's own copy of the path, not the
        // caller's string.
        EXPECT_EQ(first->data.path, e->path);
        EXPECT_EQ(first->word.entry, e);
        path[0] = 'X';
        EXPECT_STREQ(first->data.path, "sounds/tone_s16_mono.wav");
        EXPECT_EQ(audio_cache_find("Sounds/tone_s16_mono.wav"), nullptr);

        // Newest first.
        EXPECT_EQ(audio_playlist_head(), third);
        EXPECT_EQ(third->older, second);
        EXPECT_EQ(second->older, first);
        EXPECT_EQ(first->older, nullptr);
        EXPECT_EQ(first->newer, second);
        EXPECT_EQ(third->newer, nullptr);

        // Unlinking the middle, then the head.
        audio_stop_source(second);
        EXPECT_EQ(e->use_count, 1);
        EXPECT_EQ(third->older, first);
        EXPECT_EQ(first->newer, third);
        audio_stop_source(third);
        EXPECT_EQ(audio_playlist_head(), first);
        EXPECT_EQ(first->newer, nullptr);
        audio_stop_source(first);
        EXPECT_EQ(audio_playlist_head(), nullptr);
        // The entry stays for the next start.
        EXPECT_EQ(e->use_count, 0);
        g_trace.clear();
        audio_source request_again = file_request("sounds/tone_s16_mono.wav");
        audio_source *again = audio_play_source(&request_again, 1.0f);
        EXPECT_NE(again, nullptr);
        EXPECT_EQ(trace_count("Load new audio file:"), 0);
        audio_stop_source(again);
    });
}

TEST_F(AudioTest, QuitWithSourcesPlayingFreesEverything)
{
    run_audio([&] {
        audio_source wav = file_request("sounds/tone_s16_stereo.wav");
        audio_source ogg = file_request("sounds/tone.ogg");
        audio_source mp3 = file_request("sounds/tone.mp3");
        ogg.paused = 1;
        for (audio_source *r : {&ogg, &mp3, &wav, &wav}) {
            ASSERT_NE(audio_play_source(r, 1.0f), nullptr);
        }
        ASSERT_TRUE(play_until(audio_playlist_head(), 0.1f));
        audio_quit();
        EXPECT_EQ(audio_playlist_head(), nullptr);
        EXPECT_EQ(audio_cache_find("sounds/tone.ogg"), nullptr);
        EXPECT_EQ(audio_cache_find("sounds/tone_s16_stereo.wav"), nullptr);
        // A second quit finds nothing to do.
        audio_quit();
    });
    // The sounds stopped at quit, not at their end, and the device was
    // closed (the capture's sizes are written).
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_GE(segs.size(), 1u);
    EXPECT_LT(measure(c, segs[0]).seconds, 0.5);
}

// Parameters

TEST_F(AudioTest, GainIsTheSourceGainTimesTheMasterVolume)
{
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        audio_source *full = audio_play_source(&request, 1.0f);
        ASSERT_NE(full, nullptr);
        EXPECT_TRUE(play_out(full));
        audio_stop_source(full);
        silence(0.1);

        request.gain = 0.5f;
        audio_source *quiet = audio_play_source(&request, 0.4f);
        ASSERT_NE(quiet, nullptr);
        ALfloat gain = 0;
        alGetSourcef(quiet->al_source, AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, 0.2f);
        // Each update applies it again, with the master given then.
        quiet->gain = 0.25f;
        audio_update_source(quiet, 0.8f);
        alGetSourcef(quiet->al_source, AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, 0.2f);
        EXPECT_TRUE(play_out(quiet, 0.8f));
        audio_stop_source(quiet);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 2u);
    Tone full = measure(c, segs[0]);
    Tone quiet = measure(c, segs[1]);
    EXPECT_NEAR(quiet.rms / full.rms, 0.2, 0.02) << full.rms << " " << quiet.rms;
    EXPECT_NEAR(quiet.seconds, 1.0, 0.01);
    EXPECT_NEAR(quiet.hz, 440.0, 2.0);
}

// x and y are OpenAL units around the listener (y on OpenAL's z axis, the
// listener facing -z); OpenAL's default inverse-distance model with
// reference distance 1 leaves full gain up to one unit away.
TEST_F(AudioTest, PositionFollowsTheDefaultDistanceModel)
{
    const struct {
        float x, y;
        double gain;
    } cases[] = {{0, 0, 1.0}, {0, -0.5f, 1.0}, {0, -2, 0.5}, {0, -4, 0.25}};
    run_audio([&] {
        for (const auto &p : cases) {
            audio_source request = file_request("sounds/tone_s16_mono.wav");
            request.x = p.x;
            request.y = p.y;
            request.z = 99.0f;
            audio_source *s = audio_play_source(&request, 1.0f);
            ASSERT_NE(s, nullptr);
            ALfloat pos[3] = {-1, -1, -1};
            alGetSourcefv(s->al_source, AL_POSITION, pos);
            EXPECT_EQ(pos[0], p.x);
            EXPECT_EQ(pos[1], 0.0f);
            EXPECT_EQ(pos[2], p.y);
            EXPECT_TRUE(play_out(s));
            audio_stop_source(s);
            silence(0.1);
        }
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 4u);
    double full = measure(c, segs[0]).rms;
    for (size_t i = 1; i < 4; i++) {
        EXPECT_NEAR(measure(c, segs[i]).rms / full, cases[i].gain, 0.03) << "y " << cases[i].y;
    }
}

// What the documentation tells games: x of 1.0 pans right at full volume,
// an x given in screen pixels puts the sound so far away it is nearly
// silent.
TEST_F(AudioTest, OneUnitRightPansAndAPixelPositionIsFarAway)
{
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        for (float x : {1.0f, 640.0f}) {
            request.x = x;
            audio_source *s = audio_play_source(&request, 1.0f);
            ASSERT_NE(s, nullptr) << x;
            EXPECT_TRUE(play_out(s)) << x;
            audio_stop_source(s);
        }
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    // The far tone never passes the silence threshold.
    ASSERT_EQ(segs.size(), 1u);
    double left = 0, right = 0;
    for (size_t i = segs[0].begin; i < segs[0].end; i++) {
        left += c.left[i] * c.left[i];
        right += c.right[i] * c.right[i];
    }
    EXPECT_GT(right, left * 2) << left << " " << right;
    EXPECT_LT(peak(c, segs[0].end + (size_t)(0.05 * c.rate), c.left.size()), 0.01f);
    EXPECT_GT(measure(c, segs[0]).rms, 0.1);
}

TEST_F(AudioTest, PitchScalesFrequencyAndLength)
{
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        request.pitch = 2.0f;
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        ALfloat pitch = 0;
        alGetSourcef(s->al_source, AL_PITCH, &pitch);
        EXPECT_EQ(pitch, 2.0f);
        EXPECT_TRUE(play_out(s));
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    Tone t = measure(c, segs[0]);
    EXPECT_NEAR(t.hz, 880.0, 4.0);
    EXPECT_NEAR(t.seconds, 0.5, 0.01);
}

// Seeks

struct SeekCase {
    const char *name;
    // Asked in the request (true) or by an update once 0.3 s have played.
    bool at_start;
    float request;
    bool looping;
    // Play time right after the seek.
    float clamped;
    // Finished by the update that follows (at start) or carries the seek.
    bool ends;
};

const SeekCase SEEK_CASES[] = {
    {"StartAt1000", true, 1000.0f, false, 1.0f, true},
    {"StartAt1000Looping", true, 1000.0f, true, 0.0f, false},
    {"StartAtMinus5", true, -5.0f, false, 0.0f, false},
    {"StartAtNaN", true, NAN, false, 0.0f, false},
    {"StartAtHalf", true, 0.5f, false, 0.5f, false},
    {"StartAtTheEnd", true, 1.0f, false, 1.0f, true},
    {"PlayingTo1000", false, 1000.0f, false, 1.0f, true},
    {"PlayingTo1000Looping", false, 1000.0f, true, 0.0f, false},
    {"PlayingToMinus5", false, -5.0f, false, 0.0f, false},
    {"PlayingToNaN", false, NAN, false, 0.0f, false},
    {"PlayingToHalf", false, 0.5f, false, 0.5f, false},
};

void PrintTo(const SeekCase &k, std::ostream *os)
{
    *os << k.name;
}

class AudioSeekTest : public AudioTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(AudioSeekTest, ClampsIntoTheSound)
{
    const SeekCase k = GetParam();
    double &played = shared_[0];
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        request.looping = k.looping;
        if (k.at_start) {
            request.requested_playtime = k.request;
        }
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        if (k.at_start) {
            EXPECT_EQ(s->requested_playtime, k.clamped);
            EXPECT_EQ(s->current_playtime, k.clamped);
            audio_update_source(s, 1.0f);
        } else {
            ASSERT_TRUE(play_until(s, 0.3f));
            played = s->current_playtime;
            s->requested_playtime = k.request;
            audio_update_source(s, 1.0f);
        }
        EXPECT_EQ(s->finished, k.ends);
        if (!k.ends) {
            // Read back at once: near where the seek put it.
            EXPECT_NEAR(s->current_playtime, k.clamped, 0.06);
            EXPECT_EQ(s->requested_playtime, s->current_playtime);
            // A loop plays on for good; no longer looping, it ends.
            s->looping = 0;
            EXPECT_TRUE(play_out(s));
        }
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    double heard = total_seconds(c, segs);
    double expected = played + (k.ends ? 0.0 : 1.0 - k.clamped);
    EXPECT_NEAR(heard, expected, 0.06) << "played " << played << " before the seek";
}

INSTANTIATE_TEST_SUITE_P(Seeks, AudioSeekTest, ::testing::ValuesIn(SEEK_CASES),
                         [](const ::testing::TestParamInfo<SeekCase> &info) { return std::string(info.param.name); });

// A new entry's start: silent, then its gain at its first update

struct SilentStartCase {
    const char *name;
    // The gain it starts at, and the one its first update gives it.
    float start_gain, gain;
    float playtime;
    // How far the mixer takes it before that update; past 1.0 it has played
    // out and stopped.
    float mixed;
    // The seconds of tone heard in all.
    double heard;
};

const SilentStartCase SILENT_START_CASES[] = {
    // Held up between the two passes: what was mixed at gain 0 plays again.
    {"HeldUpAThird", 0.0f, 1.0f, 0.0f, 0.3f, 1.0},
    {"HeldUpFromItsPlayTime", 0.0f, 1.0f, 0.5f, 0.2f, 0.5},
    {"HeldUpPastItsEnd", 0.0f, 1.0f, 0.0f, 1.5f, 1.0},
    {"NotHeldUp", 0.0f, 1.0f, 0.0f, 0.0f, 1.0},
    // Heard from its start: it plays on, never again from the start.
    {"StartedAtItsGain", 1.0f, 1.0f, 0.0f, 0.3f, 1.0},
    {"StartedAtItsGainPastItsEnd", 1.0f, 1.0f, 0.0f, 1.5f, 1.0},
};

void PrintTo(const SilentStartCase &k, std::ostream *os)
{
    *os << k.name;
}

class AudioSilentStartTest : public AudioTest, public ::testing::WithParamInterface<SilentStartCase> {};

TEST_P(AudioSilentStartTest, TheFirstUpdateGivesTheWholeSoundItsGain)
{
    const SilentStartCase k = GetParam();
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        request.gain = k.start_gain;
        request.requested_playtime = k.playtime;
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        // The mixer runs on without an update, as through a tick held up.
        for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < 5000; SDL_Delay(5)) {
            ALfloat t = 0.0f;
            alGetSourcef(s->al_source, AL_SEC_OFFSET, &t);
            if (al_state(s) == AL_STOPPED || t - k.playtime >= k.mixed) {
                break;
            }
        }
        EXPECT_EQ(al_state(s) == AL_STOPPED, k.playtime + k.mixed > 1.0f);
        s->gain = k.gain;
        s->requested_playtime = s->current_playtime;
        audio_update_source(s, 1.0f);
        if (k.start_gain == 0.0f) {
            EXPECT_EQ(s->finished, 0);
            // Back at its play time: read at once, though a mixer held back
            // renders its backlog in one go.
            EXPECT_LT(s->current_playtime, k.playtime + 0.2f);
        }
        play_out(s);
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NEAR(measure(c, segs[0]).seconds, k.heard, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Starts, AudioSilentStartTest, ::testing::ValuesIn(SILENT_START_CASES),
                         [](const ::testing::TestParamInfo<SilentStartCase> &info) {
                             return std::string(info.param.name);
                         });

// Pause and resume

TEST_F(AudioTest, PausedSourceKeepsItsPlayTimeStaysSilentAndResumesThere)
{
    double &paused_at = shared_[0];
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(play_until(s, 0.3f));
        s->paused = 1;
        audio_update_source(s, 1.0f);
        EXPECT_EQ(al_state(s), AL_PAUSED);
        paused_at = s->current_playtime;
        silence(0.4, s);
        EXPECT_EQ(s->current_playtime, paused_at);
        EXPECT_EQ(s->finished, 0);
        s->paused = 0;
        audio_update_source(s, 1.0f);
        EXPECT_EQ(al_state(s), AL_PLAYING);
        EXPECT_TRUE(play_out(s));
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 2u);
    Tone before = measure(c, segs[0]);
    Tone after = measure(c, segs[1]);
    // Play time reads back in mixing steps, so the pause lands a little
    // after the time read.
    EXPECT_NEAR(before.seconds, paused_at, 0.05);
    EXPECT_NEAR(before.seconds + after.seconds, 1.0, 0.02);
    EXPECT_GE((double)(segs[1].begin - segs[0].end) / RATE, 0.38);
    EXPECT_NEAR(after.hz, 440.0, 2.0);
}

TEST_F(AudioTest, SourceStartedPausedWaitsSilentlyAndFinishesWhilePaused)
{
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        request.paused = 1;
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(al_state(s), AL_INITIAL);
        silence(0.3, s);
        EXPECT_EQ(al_state(s), AL_INITIAL);
        EXPECT_EQ(s->current_playtime, 0.0f);
        EXPECT_EQ(s->finished, 0);
        s->paused = 0;
        ASSERT_TRUE(play_until(s, 0.2f));
        // Paused again and sent to its end: it finishes though paused.
        s->paused = 1;
        s->requested_playtime = 5.0f;
        g_trace.clear();
        audio_update_source(s, 1.0f);
        EXPECT_EQ(s->finished, 1);
        EXPECT_EQ(trace_count("Marking source as finished."), 1);
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NEAR(measure(c, segs[0]).seconds, 0.2, 0.06);
    // Silence while it waited paused.
    EXPECT_GE((double)segs[0].begin / RATE, 0.28);
}

// Static float samples (kind 1)

// `frames` frames of a 440 Hz sine at `rate`: amplitude `left` on channel 0
// and, for stereo, `right` on channel 1.
std::vector<float> sine(int channels, int rate, int frames, float left, float right = 0.0f)
{
    std::vector<float> out;
    for (int i = 0; i < frames; i++) {
        float v = sinf(2.0f * (float)M_PI * 440.0f * (float)i / (float)rate);
        out.push_back(v * left);
        if (channels == 2) {
            out.push_back(v * right);
        }
    }
    return out;
}

audio_source static_request(const std::vector<float> &samples, int channels, int rate)
{
    audio_source r{};
    r.input_kind = AUDIO_INPUT_STATIC;
    r.data.samples = samples.data();
    r.word.sample_count = (int32_t)samples.size();
    r.channels = channels;
    r.rate = rate;
    r.gain = 1.0f;
    r.pitch = 1.0f;
    return r;
}

TEST_F(AudioTest, StaticStereoSamplesPlayTheirFramesAtTheirRate)
{
    run_audio([&] {
        // Half a second at 22050 Hz, the left channel only, and one sample
        // too many: the odd sample is no whole frame and is cut.
        std::vector<float> samples = sine(2, 22050, 11025, 0.5f);
        samples.push_back(1.0f);
        audio_source request = static_request(samples, 2, 22050);
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr) << trace_text();
        EXPECT_EQ(g_trace, (std::vector<std::string>{"static procedural audio"}));
        EXPECT_EQ(s->word.sample_count, 22050);
        EXPECT_FLOAT_EQ(s->duration, 0.5f);
        EXPECT_EQ(s->data.samples, nullptr);
        ALint size = 0, channels = 0, frequency = 0;
        alGetBufferi(s->static_buffer, AL_SIZE, &size);
        alGetBufferi(s->static_buffer, AL_CHANNELS, &channels);
        alGetBufferi(s->static_buffer, AL_FREQUENCY, &frequency);
        EXPECT_EQ(size, 22050 * 4);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(frequency, 22050);
        // The caller may drop its array at once.
        std::fill(samples.begin(), samples.end(), 0.0f);
        EXPECT_EQ(al_state(s), AL_PLAYING);
        EXPECT_TRUE(play_out(s));
        ALuint buffer = s->static_buffer;
        audio_stop_source(s);
        EXPECT_FALSE(alIsBuffer(buffer));
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    Tone t = measure(c, segs[0]);
    EXPECT_NEAR(t.seconds, 0.5, 0.01);
    EXPECT_NEAR(t.hz, 440.0, 2.0);
    // Channel 0 is the left speaker.
    double left = 0, right = 0;
    for (size_t i = segs[0].begin; i < segs[0].end; i++) {
        left += c.left[i] * c.left[i];
        right += c.right[i] * c.right[i];
    }
    EXPECT_LT(right, left * 0.05);
}

TEST_F(AudioTest, StaticSamplesStartAtTheirPlayTimeAndFinishWhenSentPastTheirEnd)
{
    double &played = shared_[0];
    run_audio([&] {
        std::vector<float> samples = sine(1, RATE, RATE, 0.5f);
        audio_source request = static_request(samples, 1, RATE);
        request.requested_playtime = 0.25f;
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(s->duration, 1.0f);
        EXPECT_EQ(s->current_playtime, 0.25f);
        ASSERT_TRUE(play_until(s, 0.5f));
        // Sent past its end: it finishes.
        s->requested_playtime = 2.0f;
        audio_update_source(s, 1.0f);
        EXPECT_EQ(s->finished, 1);
        played = 0.25;
        audio_stop_source(s);

        // No samples: nothing to hear, finished at the first update.
        request = static_request(samples, 1, RATE);
        request.word.sample_count = 0;
        s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr) << trace_text();
        EXPECT_EQ(s->duration, 0.0f);
        audio_update_source(s, 1.0f);
        EXPECT_EQ(s->finished, 1);
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NEAR(measure(c, segs[0]).seconds, played, 0.06);
}

// Procedural streams (kind 2)

// A callback's script: `chunks` chunks of `chunk` samples of a 440 Hz sine
// at RATE on `channels` channels (one sample more than whole frames when
// `ragged`), then nullptr.
struct Stream {
    int channels = 1;
    int chunk = 4096;
    int chunks = 0;
    bool ragged = false;
    // What happened.
    int calls = 0;
    long frame = 0;
};

float *stream_callback(void *user_data, int *count)
{
    Stream *st = static_cast<Stream *>(user_data);
    st->calls++;
    if (st->chunks == 0) {
        return nullptr;
    }
    st->chunks--;
    int n = st->chunk + (st->ragged ? 1 : 0);
    float *out = (float *)SDL_malloc((size_t)n * sizeof(float));
    for (int i = 0; i < n; i++) {
        long f = st->frame + i / st->channels;
        out[i] = 0.5f * sinf(2.0f * (float)M_PI * 440.0f * (float)f / (float)RATE);
    }
    st->frame += st->chunk / st->channels;
    *count = n;
    return out;
}

audio_source stream_request(Stream *st)
{
    audio_source r{};
    r.input_kind = AUDIO_INPUT_PROCEDURAL;
    r.data.callback = stream_callback;
    r.word.user_data = st;
    r.channels = st->channels;
    r.rate = RATE;
    r.gain = 1.0f;
    r.pitch = 1.0f;
    return r;
}

TEST_F(AudioTest, AStreamIsHeardUntilItsCallbackEndsAndItsQueueRunsDry)
{
    run_audio([&] {
        Stream st;
        st.chunks = 8;
        audio_source request = stream_request(&st);
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr) << trace_text();
        EXPECT_EQ(st.calls, 2);
        EXPECT_EQ(s->duration, 0.0f);
        EXPECT_EQ(s->draining, 0);
        EXPECT_EQ(al_state(s), AL_PLAYING);
        ALint queued = 0;
        alGetSourcei(s->al_source, AL_BUFFERS_QUEUED, &queued);
        EXPECT_EQ(queued, 2);
        EXPECT_TRUE(play_out(s));
        // Eight chunks, then the nullptr that ends it; nothing after that.
        EXPECT_EQ(st.calls, 9);
        EXPECT_EQ(s->draining, 1);
        EXPECT_EQ(trace_count("Procedural callback returned NULL, we're done."), 1);
        EXPECT_EQ(trace_count("Procedural buffer says stop. Marking source as draining so we don't queue more."), 1);
        EXPECT_EQ(trace_count("Marking source as finished."), 1);
        ALuint buffers[2] = {s->stream_buffers[0], s->stream_buffers[1]};
        audio_stop_source(s);
        EXPECT_FALSE(alIsBuffer(buffers[0]));
        EXPECT_FALSE(alIsBuffer(buffers[1]));
    });
    // A loaded machine can leave the two queued buffers to run dry between
    // updates (the stream resumes at the next one): what is heard is the
    // eight chunks in all, in one piece or more.
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_GE(segs.size(), 1u);
    double heard = 0;
    Tone longest{};
    for (const Segment &seg : segs) {
        Tone t = measure(c, seg);
        heard += t.seconds;
        if (t.seconds > longest.seconds) {
            longest = t;
        }
    }
    EXPECT_NEAR(heard, 8 * 4096.0 / RATE, 0.01 * (double)segs.size());
    EXPECT_NEAR(longest.hz, 440.0, 2.0);
}

TEST_F(AudioTest, AStreamEndedAtTheFirstFillIsPausedAndFinished)
{
    run_audio([&] {
        Stream st;
        audio_source request = stream_request(&st);
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(st.calls, 1);
        EXPECT_EQ(s->paused, 1);
        EXPECT_EQ(s->finished, 1);
        EXPECT_EQ(al_state(s), AL_INITIAL);
        EXPECT_EQ(trace_count("Failed to fill first procedural buffer!"), 1) << trace_text();
        audio_stop_source(s);

        // Ended at the second fill: the first chunk plays, then it drains.
        Stream one;
        one.chunks = 1;
        g_trace.clear();
        request = stream_request(&one);
        s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(trace_count("Failed to fill second procedural buffer!"), 1) << trace_text();
        EXPECT_EQ(s->draining, 1);
        EXPECT_EQ(s->paused, 0);
        EXPECT_TRUE(play_out(s));
        EXPECT_EQ(one.calls, 2);
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NEAR(measure(c, segs[0]).seconds, 4096.0 / RATE, 0.01);
}

TEST_F(AudioTest, AStarvedStreamResumesAtTheNextUpdate)
{
    double &gap = shared_[0];
    run_audio([&] {
        Stream st;
        st.chunks = 6;
        audio_source request = stream_request(&st);
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        // Both buffers (0.19 s) play out with no update.
        Uint32 starved_at = SDL_GetTicks();
        SDL_Delay(450);
        EXPECT_EQ(al_state(s), AL_STOPPED);
        audio_update_source(s, 1.0f);
        gap = (SDL_GetTicks() - starved_at) / 1000.0 - 2 * 4096.0 / RATE;
        EXPECT_EQ(trace_count("Streaming source appears to have suffered buffer queue starvation."), 1)
            << trace_text();
        EXPECT_EQ(s->finished, 0);
        EXPECT_EQ(al_state(s), AL_PLAYING);
        EXPECT_TRUE(play_out(s));
        EXPECT_EQ(st.calls, 7);
        audio_stop_source(s);
    });
    Capture c = capture();
    std::vector<Segment> segs = segments(c);
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_NEAR(measure(c, segs[0]).seconds, 2 * 4096.0 / RATE, 0.01);
    EXPECT_NEAR(measure(c, segs[1]).seconds, 4 * 4096.0 / RATE, 0.01);
    EXPECT_NEAR((double)(segs[1].begin - segs[0].end) / RATE, gap, 0.06);
}

TEST_F(AudioTest, AStreamUploadsWholeFramesAndEndsWithoutOne)
{
    run_audio([&] {
        // Stereo chunks one sample too long: the odd one is cut.
        Stream st;
        st.channels = 2;
        st.chunks = 2;
        st.ragged = true;
        audio_source request = stream_request(&st);
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        for (uint32_t buffer : s->stream_buffers) {
            ALint size = 0, channels = 0;
            alGetBufferi(buffer, AL_SIZE, &size);
            alGetBufferi(buffer, AL_CHANNELS, &channels);
            EXPECT_EQ(size, 4096 * 4);
            EXPECT_EQ(channels, 2);
        }
        audio_stop_source(s);

        // A chunk of one stereo sample holds no frame: the stream ends.
        Stream lone;
        lone.channels = 2;
        lone.chunk = 0;
        lone.chunks = 1;
        lone.ragged = true;
        g_trace.clear();
        request = stream_request(&lone);
        s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->finished, 1);
        EXPECT_EQ(lone.calls, 1);
        EXPECT_EQ(trace_count("Failed to fill first procedural buffer!"), 1) << trace_text();
        audio_stop_source(s);
    });
}

TEST_F(AudioTest, StaticAndProceduralRequestsNeedFloat32DataChannelsAndARate)
{
    run_audio([&] {
        std::vector<float> samples = sine(1, RATE, 100, 0.5f);
        Stream st;
        st.chunks = 5;
        struct Case {
            const char *name;
            audio_source request;
        };
        std::vector<Case> cases;
        for (bool procedural : {false, true}) {
            audio_source good = procedural ? stream_request(&st) : static_request(samples, 1, RATE);
            audio_source r = good;
            r.channels = 0;
            cases.push_back({"no channels", r});
            r = good;
            r.channels = 3;
            cases.push_back({"three channels", r});
            r = good;
            r.rate = 0;
            cases.push_back({"rate 0", r});
            r = good;
            r.rate = -44100;
            cases.push_back({"negative rate", r});
            r = good;
            if (procedural) {
                r.data.callback = nullptr;
            } else {
                r.data.samples = nullptr;
            }
            cases.push_back({"no data", r});
            if (!procedural) {
                r = good;
                r.word.sample_count = -2;
                cases.push_back({"negative count", r});
            }
        }
        for (const Case &k : cases) {
            g_trace.clear();
            EXPECT_EQ(audio_play_source(&k.request, 1.0f), nullptr) << k.name;
            ASSERT_FALSE(g_trace.empty());
            EXPECT_EQ(g_trace.back(), "bogus params supplied") << k.name;
        }
        // No callback ran for a refused request.
        EXPECT_EQ(st.calls, 0);

        // A source of another kind cannot be refilled.
        audio_source file = file_request("sounds/tone_s16_mono.wav");
        audio_source *s = audio_play_source(&file, 1.0f);
        ASSERT_NE(s, nullptr);
        ALuint spare = 0;
        alGenBuffers(1, &spare);
        g_trace.clear();
        EXPECT_EQ(fill_procedural_buffer(s, spare), 0);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"uhoh, not a procedural source!"}));
        audio_stop_source(s);

        // Without float32 neither kind starts, and no refill runs.
        audio_source stream = stream_request(&st);
        s = audio_play_source(&stream, 1.0f);
        ASSERT_NE(s, nullptr);
        audio_test_disable_float32();
        g_trace.clear();
        EXPECT_EQ(fill_procedural_buffer(s, spare), 0);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"uhoh, no float32 support!"}));
        for (const audio_source &r : {static_request(samples, 1, RATE), stream_request(&st)}) {
            g_trace.clear();
            EXPECT_EQ(audio_play_source(&r, 1.0f), nullptr);
            EXPECT_EQ(g_trace.back(), "bogus params supplied");
        }
        EXPECT_EQ(st.calls, 2);
        audio_stop_source(s);
        alDeleteBuffers(1, &spare);
    });
}

TEST_F(AudioTest, EverySourceHasASerialOfItsOwnEvenAtAReusedAddress)
{
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        uint64_t last = 0;
        for (int i = 0; i < 20; i++) {
            audio_source *s = audio_play_source(&request, 1.0f);
            ASSERT_NE(s, nullptr);
            EXPECT_GT(s->serial, last);
            last = s->serial;
            audio_stop_source(s);
        }
    });
}

TEST_F(AudioTest, ANegativeGainIsSilenceNotOpenAlsDefault)
{
    run_audio([&] {
        audio_source request = file_request("sounds/tone_s16_mono.wav");
        request.gain = -0.5f;
        audio_source *s = audio_play_source(&request, 1.0f);
        ASSERT_NE(s, nullptr);
        ALfloat gain = -1;
        alGetSourcef(s->al_source, AL_GAIN, &gain);
        EXPECT_EQ(gain, 0.0f);
        s->gain = NAN;
        audio_update_source(s, 1.0f);
        alGetSourcef(s->al_source, AL_GAIN, &gain);
        EXPECT_EQ(gain, 0.0f);
        EXPECT_TRUE(play_out(s));
        audio_stop_source(s);
    });
    EXPECT_TRUE(segments(capture()).empty());
}

// The engine end to end

TEST(AudioEndToEnd, StartsOnTheDeviceAndClosesItAtShutdownOrFailsStartUp)
{
    Install install("minimal");
    TempDir out;
    std::string conf = out / "alsoft.conf";
    ASSERT_TRUE(write_file(conf, alsoft_conf(out / "engine.wav")));

    GameRun run = install.run({"minimal"}, 120, {"ALSOFT_DRIVERS=wave", "ALSOFT_CONF=" + conf});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(install.read("logs/minimal.log"), "Audio device: ")) << run.out;
    // The device was closed: the capture's sizes are written.
    Capture c;
    EXPECT_EQ(read_capture(out / "engine.wav", &c), "");
    EXPECT_EQ(c.rate, RATE);

    run = install.run({"minimal"}, 120, {"ALSOFT_DRIVERS=nope"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "Startup failure!:\nCouldn't initialize audio\n")) << run.err;
}

// The inputs that crashed, stalled or bloated the engine, garbage, a file
// the engine refuses and a missing path, each played as a one-shot and as a
// loop, twice: the game ticks on without a stall, stays small, and each
// path is named by one log line; a good sound among them plays and stays.
TEST(AudioEndToEnd, EverySoundThatCannotPlayLeavesTheGameTickingAndIsLoggedOnce)
{
    Install install("bad_sounds");
    const std::vector<std::string> bad = {
        "reproducers/ogg-13s-1.8GB.ogg",
        "reproducers/ogg-9s-1.7GB.ogg",
        "reproducers/ogg-crash-double-free.ogg",
        "reproducers/ogg-crash-free-invalid-pointer.ogg",
        "reproducers/ogg-crash-segv-null-comment-free.ogg",
        "reproducers/ogg-stb_vorbis-leak-start_decoder.ogg",
        "reproducers/ogg-ubsan-inf-to-int.ogg",
        "reproducers/wav-ima-adpcm-decodes-to-null-0-bytes.wav",
        "reproducers/wav-sdl-4GiB-malloc-request.wav",
        "audio/not_audio.wav",
        "audio/tone_s24_mono.wav",
    };
    std::vector<std::pair<std::string, std::string>> files = {{"sounds/tone.wav", "audio/tone_u8_mono.wav"}};
    for (const std::string &rel : bad) {
        files.push_back({"sounds/" + rel.substr(rel.find('/') + 1), rel});
    }
    TempDir out;
    GameRun run = run_game_capturing(install, "bad_sounds", files, out, 120);
    ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
    ASSERT_TRUE(contains(run.out, "names 13\n")) << run.out;
    std::string log = install.read("logs/bad_sounds.log");
    for (const std::string &rel : bad) {
        std::string path = "sounds/" + rel.substr(rel.find('/') + 1);
        EXPECT_EQ(count_of(log, "Could not play sound " + path + ": "), 1) << path << "\n" << log;
        EXPECT_EQ(count_of(run.out, "Could not play sound " + path + ": "), 1) << path;
    }
    EXPECT_EQ(count_of(log, "Could not play sound sounds/missing.wav: the file is missing"), 1) << log;
    EXPECT_EQ(count_of(log, "Could not play sound "), (int)bad.size() + 1) << log;
    // Only the good sound's two loops are left.
    EXPECT_TRUE(contains(run.out, "keys [:\"loop_tone.wav\", :\"again_tone.wav\"]\n")) << run.out;
    // No tick waited on a decode: the old decoder stalled 9-13 s. (Alone
    // the longest gap is about one tick; the bound leaves room for a loaded
    // machine.)
    size_t at = run.out.find("longest ");
    ASSERT_NE(at, std::string::npos) << run.out;
    double longest = atof(run.out.c_str() + at + 8);
    // The sanitizers stretch every tick on a loaded machine past any bound
    // that would still tell a stalled decode from a slow tick.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(longest, 2.0) << run.out;
#else
    (void)longest;
#endif
#ifdef FWH_LSAN_SUPPRESSIONS
    const long most_kb = 1500 * 1024;
#else
    const long most_kb = 600 * 1024;
#endif
    EXPECT_GT(run.peak_rss_kb, 0);
    EXPECT_LT(run.peak_rss_kb, most_kb);
}

} // namespace
