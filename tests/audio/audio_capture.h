// What the audio tests share: OpenAL Soft's wave capture and its
// measurement (sounding stretches, tone length, frequency, RMS), the trace
// messages of the audio module, and AudioTest, whose cases run their audio
// in a forked child.
//
// OpenAL Soft reads its settings once per process, and the wave backend's
// file name is one of them, so every case runs its audio in a forked child
// with its own ALSOFT_CONF naming a capture in the case's temporary
// directory (this holds when the binary runs all cases in one process, too).
// The child checks what it sees with the usual assertions, quits audio (the
// backend writes the WAV sizes at close), runs the leak check in the
// sanitizer build and exits with its verdict; the parent then reads the
// capture.
#pragma once

#include "audio/audio.h"
#include "support/e2e.h"
#include "support/game_dir_test.h"
#include "support/temp_dir.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

const int RATE = 44100;

// Trace messages
// The audio module's trace messages in the child, in order.
extern std::vector<std::string> g_trace;
int trace_count(const std::string &text);
// Every message, each ended by a newline.
std::string trace_text(void);

// Capture
// An OpenAL Soft configuration whose wave backend writes 16-bit stereo at
// RATE to `capture`, with nothing that would colour the mix.
std::string alsoft_conf(const std::string &capture);

// The captured mix, 16-bit stereo.
struct Capture {
    int rate = 0;
    int channels = 0;
    std::vector<float> left, right;
};

// Reads the wave backend's file; "" on success, else what is wrong.
std::string read_capture(const std::string &path, Capture *out);

// A stretch of sound between silences, in sample frames [begin, end).
struct Segment {
    size_t begin, end;
};

// Louder than this counts as sound.
const float SILENCE = 0.02f;

// The sounding stretches: frames whose channel mean passes SILENCE, split
// where it stays below for more than 20 ms (a tone's zero crossings stay
// below for a few frames only).
std::vector<Segment> segments(const Capture &c);

struct Tone {
    double seconds;
    double hz;
    // Over both channels: sqrt of the mean of (L^2 + R^2) / 2.
    double rms;
};

Tone measure(const Capture &c, const Segment &s);
// The sum of the segments' lengths in seconds.
double total_seconds(const Capture &c, const std::vector<Segment> &segs);
// The largest absolute sample of either channel over frames [begin, end).
float peak(const Capture &c, size_t begin, size_t end);

// Sources
// A kind-0 request at the listener, gain and pitch 1.
audio_source file_request(const char *path);
// Updates `s` every 10 ms until it is finished or `seconds` pass; true
// when it finished.
bool play_out(audio_source *s, float master = 1.0f, double seconds = 5.0);
// Updates `s` every 10 ms until its play time reaches `t`; false when it
// finished or 5 s passed first.
bool play_until(audio_source *s, float t);
// Lets `seconds` of mixing pass in silence (a source at gain 0 played to its
// end), updating `also` (optional) meanwhile, so that the sounds around it
// lie apart in the capture however late the mixing thread runs.
void silence(double seconds, audio_source *also = nullptr);
ALint al_state(const audio_source *s);

// End to end
// Copies each fixture (second, relative to tests/fixtures) into the game's
// folder under its name (first), then runs `game` of `install` for at most
// `seconds` with OpenAL Soft's wave backend writing `out`/game.wav. A file
// that cannot be copied fails the case and gives a run with exit code -1.
GameRun run_game_capturing(const Install &install, const std::string &game,
                           const std::vector<std::pair<std::string, std::string>> &files, const TempDir &out,
                           double seconds);

class AudioTest : public GameDirTest {
protected:
    // Mounts tests/fixtures/audio as "sounds" and maps the shared values.
    void SetUp() override;
    void TearDown() override;

    std::string capture_path() const { return out_ / "capture.wav"; }

    // Runs `body` between audio_init and audio_quit in a forked child whose
    // OpenAL writes this case's capture; fails the case when the child
    // reports a failure (printed by the child) or dies.
    void run_audio(const std::function<void()> &body);

    // The capture of the last run_audio.
    Capture capture();

    TempDir out_;
    // Values the child hands back (memory shared with it).
    enum { SHARED_VALUES = 8 };
    double *shared_ = nullptr;
};
