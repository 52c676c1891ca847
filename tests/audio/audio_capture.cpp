// The audio tests' shared harness: trace recording, the wave capture and its
// measurement, the timed source helpers and the forked-child fixture.

#include "audio_capture.h"

#include "audio/audio_trace.h"

#include <SDL.h>
#include <physfs.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

std::vector<std::string> g_trace;

// The hook run_audio installs in the child. Null text is stored as "(null)", since building a
// std::string from a null pointer is undefined.
static void record_trace(const char *text)
{
    g_trace.emplace_back(text ? text : "(null)");
}

int trace_count(const std::string &text)
{
    int n = 0;
    for (const std::string &t : g_trace) {
        n += t == text;
    }
    return n;
}

std::string trace_text(void)
{
    std::string out;
    for (const std::string &t : g_trace) {
        out += t + "\n";
    }
    return out;
}

std::string alsoft_conf(const std::string &capture)
{
    // The rate must stay equal to RATE, which capture() checks, and the sample type and channels
    // must suit read_capture, which refuses anything but 16-bit stereo.
    return "[general]\n"
           "frequency = 44100\n"
           "channels = stereo\n"
           "sample-type = int16\n"
           "stereo-mode = speakers\n"
           "hrtf = false\n"
           "dither = false\n"
           "output-limiter = false\n"
           "[wave]\n"
           "file = " +
           capture + "\n";
}

static uint32_t u32_at(const std::string &b, size_t at)
{
    // Each byte passes through uint8_t first: a signed char of 0x80 or more would spread its sign
    // over the higher bytes. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

static uint16_t u16_at(const std::string &b, size_t at)
{
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}

std::string read_capture(const std::string &path, Capture *out)
{
    bool ok = false;
    std::string b = read_file(path, &ok);
    if (!ok || b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        return "no WAV capture at " + path;
    }
    // RIFF counts the bytes after its first eight.
    if (u32_at(b, 4) != b.size() - 8) {
        return "the RIFF size was not written (device not closed?)";
    }
    int bits = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id = b.substr(at, 4);
        uint32_t size = u32_at(b, at + 4);
        size_t body = at + 8;
        if (body + size > b.size()) {
            return "chunk " + id + " runs past the end";
        }
        if (id == "fmt ") {
            out->channels = u16_at(b, body + 2);
            out->rate = (int)u32_at(b, body + 4);
            bits = u16_at(b, body + 14);
        } else if (id == "data") {
            // `bits` is still 0 until a "fmt " chunk has been read, so a data chunk that comes
            // first is refused here too.
            if (bits != 16 || out->channels != 2) {
                return "capture is not 16-bit stereo";
            }
            // A trailing partial frame is dropped. Dividing by 32768 maps -32768 to -1.0 and 32767
            // to just under 1.0.
            for (size_t i = body; i + 4 <= body + size; i += 4) {
                out->left.push_back((int16_t)u16_at(b, i) / 32768.0f);
                out->right.push_back((int16_t)u16_at(b, i + 2) / 32768.0f);
            }
            return "";
        }
        // Chunks are padded to an even length: a body at 44 with size 5 puts the next chunk at 50,
        // not 49.
        at = body + size + (size & 1);
    }
    return "no data chunk";
}

std::vector<Segment> segments(const Capture &c)
{
    std::vector<Segment> out;
    size_t max_gap = (size_t)c.rate / 50;
    for (size_t i = 0; i < c.left.size(); i++) {
        if (fabsf((c.left[i] + c.right[i]) * 0.5f) <= SILENCE) {
            continue;
        }
        // `end` is exclusive, so the difference is the number of quiet frames between. At 44100 Hz
        // max_gap is 882: after an end of 1000, a loud frame at 1882 extends the segment and one
        // at 1883 opens a new one.
        if (out.empty() || i - out.back().end > max_gap) {
            out.push_back({i, i + 1});
        } else {
            out.back().end = i + 1;
        }
    }
    return out;
}

Tone measure(const Capture &c, const Segment &s)
{
    double energy = 0.0;
    // Upward crossings, with hysteresis so noise cannot add any: the
    // frequency is the cycles between the first and the last one.
    int crossings = 0;
    size_t first = 0, last = 0;
    bool low = false;
    for (size_t i = s.begin; i < s.end; i++) {
        float m = (c.left[i] + c.right[i]) * 0.5f;
        energy += (c.left[i] * c.left[i] + c.right[i] * c.right[i]) * 0.5;
        // A crossing counts only after the mean has been below -0.01 and then rises above 0.01;
        // wobbles between the two change nothing.
        if (m < -SILENCE * 0.5f) {
            low = true;
        } else if (low && m > SILENCE * 0.5f) {
            first = crossings ? first : i;
            last = i;
            crossings++;
            low = false;
        }
    }
    size_t n = s.end - s.begin;
    // N crossings span N - 1 cycles: 441 of them over 44100 frames at 44100 Hz give 440 Hz. With
    // fewer than two there is no span to divide by, and the result is 0.
    double hz = crossings > 1 ? (crossings - 1) * (double)c.rate / (double)(last - first) : 0.0;
    return {(double)n / c.rate, hz, n ? sqrt(energy / n) : 0.0};
}

double total_seconds(const Capture &c, const std::vector<Segment> &segs)
{
    double t = 0.0;
    for (const Segment &s : segs) {
        t += measure(c, s).seconds;
    }
    return t;
}

audio_source file_request(const char *path)
{
    // Value-initialised, so position, play time, `paused` and `looping` start at zero. The request
    // only borrows `path`, which must outlive its use.
    audio_source r{};
    r.input_kind = AUDIO_INPUT_FILE;
    r.data.path = path;
    r.gain = 1.0f;
    r.pitch = 1.0f;
    return r;
}

bool play_out(audio_source *s, float master, double seconds)
{
    // The unsigned subtraction stays right when the tick counter wraps. With `seconds` at 0 no
    // update runs and the result is false.
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < seconds * 1000;) {
        audio_update_source(s, master);
        if (s->finished) {
            return true;
        }
        SDL_Delay(10);
    }
    return false;
}

bool play_until(audio_source *s, float t)
{
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < 5000;) {
        audio_update_source(s, 1.0f);
        // Checked before the play time, so a source that finishes in the same update that reaches
        // `t` gives false.
        if (s->finished) {
            return false;
        }
        if (s->current_playtime >= t) {
            return true;
        }
        SDL_Delay(10);
    }
    return false;
}

void silence(double seconds, audio_source *also)
{
    audio_source r = file_request("sounds/tone_s16_mono.wav");
    r.gain = 0.0f;
    // The fixture lasts exactly 1.0 s, so starting late leaves `seconds` to play: 0.4 starts it at
    // 0.6. More than 1.0 cannot be had, as a negative start is clamped to 0.
    r.requested_playtime = (float)(1.0 - seconds);
    audio_source *spacer = audio_play_source(&r, 1.0f);
    ASSERT_NE(spacer, nullptr);
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < 5000;) {
        audio_update_source(spacer, 1.0f);
        audio_update_source(also, 1.0f);
        if (spacer->finished) {
            break;
        }
        SDL_Delay(10);
    }
    // Not an ASSERT, so that the spacer is stopped even after a timeout.
    EXPECT_TRUE(spacer->finished);
    audio_stop_source(spacer);
}

ALint al_state(const audio_source *s)
{
    ALint state = 0;
    alGetSourcei(s->al_source, AL_SOURCE_STATE, &state);
    return state;
}

float peak(const Capture &c, size_t begin, size_t end)
{
    float p = 0.0f;
    for (size_t i = begin; i < end && i < c.left.size(); i++) {
        p = fmaxf(p, fmaxf(fabsf(c.left[i]), fabsf(c.right[i])));
    }
    return p;
}

// AudioTest

void AudioTest::SetUp()
{
    GameDirTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function; this stops the rest
    // from running on a half-made fixture.
    ASSERT_FALSE(HasFatalFailure());
    // Mapped before any fork so that parent and child see the same memory; what the child writes
    // to ordinary members stays in its own copy. The mapping starts zeroed, so a value the child
    // never sets reads as 0.0.
    void *shared = mmap(nullptr, sizeof(double) * SHARED_VALUES, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    shared_ = (double *)shared;
    std::string fixtures = std::string(FWH_TEST_FIXTURES_DIR) + "/audio";
    ASSERT_NE(PHYSFS_mount(fixtures.c_str(), "sounds", 1), 0);
}

void AudioTest::TearDown()
{
    // TearDown also runs after a SetUp that failed before the mapping was made.
    if (shared_) {
        munmap(shared_, sizeof(double) * SHARED_VALUES);
    }
    GameDirTest::TearDown();
}

void AudioTest::run_audio(const std::function<void()> &body)
{
    std::string conf = out_ / "alsoft.conf";
    ASSERT_TRUE(write_file(conf, alsoft_conf(capture_path())));
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set in the child only and before audio_init, so that OpenAL Soft finds them when it
        // reads its settings.
        setenv("ALSOFT_DRIVERS", "wave", 1);
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        g_trace.clear();
        audio_trace_set_message_hook(record_trace);
        if (audio_init() == 1) {
            // An ASSERT that fails in `body` returns only from `body`, so the shutdown and checks
            // below still run.
            body();
        } else {
            ADD_FAILURE() << "audio_init failed: " << SDL_GetError();
        }
        audio_quit();
        EXPECT_EQ(audio_playlist_head(), nullptr);
        audio_trace_set_message_hook(nullptr);
        g_trace.clear();
        g_trace.shrink_to_fit();
#if defined(__SANITIZE_ADDRESS__)
        // _exit skips the leak check that would run at normal exit, so it is asked for here, after
        // audio_quit has released its memory.
        if (__lsan_do_recoverable_leak_check()) {
            ADD_FAILURE() << "leaks in the child (above)";
        }
#endif
        fflush(stdout);
        fflush(stderr);
        // The child must not return into the test runner, or it would go on running tests beside
        // the parent. Its recorded failures do not reach the parent, so the exit code carries
        // them. _exit does not flush stdio, hence the flushes above.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the audio child died, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the audio child reported failures (printed above)";
}

Capture AudioTest::capture()
{
    Capture c;
    std::string why = read_capture(capture_path(), &c);
    // ASSERT needs a function returning void, so a failed read is reported and the case goes on
    // with whatever was filled in.
    EXPECT_EQ(why, "");
    EXPECT_EQ(c.rate, RATE);
    return c;
}

GameRun run_game_capturing(const Install &install, const std::string &game,
                           const std::vector<std::pair<std::string, std::string>> &files, const TempDir &out,
                           double seconds)
{
    for (const auto &f : files) {
        bool ok = false;
        std::string bytes = read_file(std::string(FWH_TEST_FIXTURES_DIR) + "/" + f.second, &ok);
        if (!ok || !install.put(game + "/" + f.first, bytes)) {
            ADD_FAILURE() << "could not put " << f.second << " in as " << f.first;
            return GameRun();
        }
    }
    std::string conf = out / "alsoft.conf";
    if (!write_file(conf, alsoft_conf(out / "game.wav"))) {
        ADD_FAILURE() << "could not write " << conf;
        return GameRun();
    }
    // The settings go to the game's process through its environment; the test's own is left
    // unchanged.
    return install.run({game}, seconds, {"ALSOFT_DRIVERS=wave", "ALSOFT_CONF=" + conf});
}
