// libFuzzer target over the sound decoders (WAV header check and SDL's
// loader, libvorbisfile, libmpg123), called as the buffer cache calls them:
// audio_decode_memory on a writable copy of the file's bytes, with and
// without float32 support. A decode that succeeds must give whole frames of
// 1 or 2 channels at 8, 16 or 32 bits and a positive rate, no more than
// AUDIO_MAX_DECODED_BYTES, every byte readable; one that fails must say why.
// With FWH_FUZZ_WRITE_SEEDS=<dir> the binary writes a seed corpus (the
// inputs that once broke the engine, small sound fixtures and cut-off WAVs)
// and exits.

#include "audio/audio_decode.h"

#include "audio/audio_trace.h"
#include "base/log.h"

#include "fuzz_check.h"

#include <SDL.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// The decoders trace and log; the target links them without either.
static void no_trace(const ALchar *) {}
void (*audio_trace_message)(const ALchar *text) = no_trace;
void log_error(const char *, const char *, ...) {}

static std::string read_all(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.append(buf, n);
    }
    fclose(f);
    return bytes;
}

static void write_seeds(const char *dir)
{
    const std::string fixtures = FWH_FUZZ_FIXTURES_DIR;
    const std::string reproducers = fixtures + "/reproducers";
    DIR *d = opendir(reproducers.c_str());
    CHECK(d);
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        bool sound = name.size() > 4 && (name.compare(name.size() - 4, 4, ".ogg") == 0 ||
                                         name.compare(name.size() - 4, 4, ".wav") == 0);
        if (sound) {
            fuzz_write_seed(dir, name.c_str(), read_all(reproducers + "/" + name));
        }
    }
    closedir(d);
    for (const char *name : {"tone.ogg", "tone.mp3", "not_audio.wav"}) {
        fuzz_write_seed(dir, name, read_all(fixtures + "/audio/" + name));
    }
    // WAVs cut short: their data lengths promise more than there is.
    for (const char *name : {"tone_u8_stereo.wav", "tone_s16_mono.wav", "tone_f32_stereo.wav", "tone_48000.wav"}) {
        fuzz_write_seed(dir, (std::string("cut_") + name).c_str(), read_all(fixtures + "/audio/" + name).substr(0, 2048));
    }
}

static void check_decoded(const audio_decoded &d)
{
    CHECK(d.decoder == AUDIO_DECODER_WAV || d.decoder == AUDIO_DECODER_OGG || d.decoder == AUDIO_DECODER_MP3);
    CHECK(d.samples);
    CHECK(d.channels == 1 || d.channels == 2);
    CHECK(d.bits == 8 || d.bits == 16 || d.bits == 32);
    CHECK(d.rate > 0);
    uint32_t frame = (uint32_t)(d.channels * d.bits / 8);
    CHECK(d.byte_size > 0 && d.byte_size % frame == 0);
    CHECK(d.byte_size <= AUDIO_MAX_DECODED_BYTES);
    // Every byte is there to be read (ASan sees an overrun).
    const unsigned char *p = (const unsigned char *)d.samples;
    volatile unsigned sum = 0;
    for (uint32_t i = 0; i < d.byte_size; i += 61) {
        sum += p[i];
    }
    sum += p[d.byte_size - 1];
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = getenv("FWH_FUZZ_WRITE_SEEDS");
    if (dir && *dir) {
        write_seeds(dir);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool float32 : {true, false}) {
        // The cache hands over the file's bytes, which the WAV check may
        // rewrite in place: a copy of exactly their size.
        unsigned char *copy = (unsigned char *)malloc(size ? size : 1);
        CHECK(copy);
        memcpy(copy, data, size);
        audio_decoded d;
        SDL_ClearError();
        if (audio_decode_memory("sounds/fuzz", copy, size, float32, &d)) {
            check_decoded(d);
            audio_decoded_free(&d);
            CHECK(d.samples == nullptr && d.decoder == AUDIO_DECODER_NONE);
        } else {
            CHECK(SDL_GetError()[0] != '\0');
            CHECK(d.samples == nullptr);
        }
        free(copy);
    }
    return 0;
}
