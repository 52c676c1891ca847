// Sound file decoding by trial: SDL's WAV loader on a virtual file system
// stream, stb_vorbis (Debian's libstb-dev header, compiled in at the end of
// this file) from memory, libmpg123 fed from memory. Runs on the thread that
// starts the sound (the simulation thread); no state. libmpg123 and
// stb_vorbis allocate with malloc and take no allocator, so their buffers
// are freed with free.

#include "audio/audio_decode.h"

#include "audio/audio_trace.h"
#include "base/file_helpers.h"
#include "base/log.h"
#include "base/vfs.h"

#include <SDL.h>
#include <mpg123.h>
// Declarations only here; the decoder's code is compiled in at the end of
// this file, where the macros it leaves defined reach nothing of ours.
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <stdlib.h>
#include <string.h>

// Interleaved float samples libmpg123 hands over per read.
enum { MP3_CHUNK_SAMPLES = 4096 };
enum { MAX_RATE = 44100 };

static void trace(const char *text)
{
    audio_trace_message(text);
}

static void log_rate_advice(const char *path, int rate)
{
    const char *slash = strrchr(path, '/');
    int dir_len = slash ? (int)(slash - path) + 1 : 0;
    log_error("Engine",
              "* ERROR: Invalid sample rate for =%s=.\n"
              "File =%s= has a sample rate of %dHz, please resample to 44100Hz.\n"
              "You can use ~ffmpeg~ to resample audio.\n"
              "#+begin_src\n"
              "  ffmpeg -i %s -ar 44100 %.*soutput.wav\n"
              "#+end_src",
              path, path, rate, path, dir_len, path);
}

static bool decode_wav(const char *path, bool float32, audio_decoded *out)
{
    SDL_RWops *rw = vfs_rwops_open_read(path);
    if (!rw) {
        return false;
    }
    SDL_AudioSpec spec;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    // The loader closes the stream whatever happens.
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len)) {
        return false;
    }
    if (spec.freq > MAX_RATE) {
        log_rate_advice(path, spec.freq);
    }
    int bits = 0;
    if (spec.format == AUDIO_U8) {
        bits = 8;
    } else if (spec.format == AUDIO_S16LSB) {
        bits = 16;
    } else if (spec.format == AUDIO_F32LSB && float32) {
        bits = 32;
    }
    if (!bits || (spec.channels != 1 && spec.channels != 2) || spec.freq <= 0) {
        SDL_FreeWAV(buf);
        return false;
    }
    trace("Loaded a .wav file");
    *out = {AUDIO_DECODER_WAV, buf, len, bits, spec.channels, spec.freq};
    return true;
}

static bool decode_ogg(const char *data, size_t size, audio_decoded *out)
{
    if (size > (size_t)SDL_MAX_SINT32) {
        return false;
    }
    int channels = 0;
    int rate = 0;
    short *samples = nullptr;
    int frames = stb_vorbis_decode_memory((const unsigned char *)data, (int)size, &channels, &rate, &samples);
    if (frames < 1) {
        free(samples);
        return false;
    }
    if ((channels != 1 && channels != 2) || rate <= 0) {
        free(samples);
        return false;
    }
    trace("Loaded an .ogg file");
    *out = {AUDIO_DECODER_OGG, samples, (uint32_t)frames * (uint32_t)channels * 2u, 16, channels, rate};
    return true;
}

// Size of the ID3v2 tag at the start of `d` (header, body and any footer),
// or 0 when there is none.
static size_t id3v2_size(const unsigned char *d, size_t n)
{
    if (n < 10 || memcmp(d, "ID3", 3) != 0) {
        return 0;
    }
    if (d[3] == 0xFF || d[4] == 0xFF || ((d[6] | d[7] | d[8] | d[9]) & 0x80)) {
        return 0;
    }
    size_t body = ((size_t)d[6] << 21) | ((size_t)d[7] << 14) | ((size_t)d[8] << 7) | d[9];
    bool footer = d[3] >= 4 && (d[5] & 0x10);
    return 10 + body + (footer ? 10 : 0);
}

// True for a plausible MPEG audio frame header at `d`: the sync bits and no
// reserved version, layer, bit rate, sample rate or emphasis.
static bool frame_header_at(const unsigned char *d, size_t n)
{
    if (n < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) {
        return false;
    }
    int version = (d[1] >> 3) & 3;
    int layer = (d[1] >> 1) & 3;
    int bitrate = d[2] >> 4;
    int rate = (d[2] >> 2) & 3;
    int emphasis = d[3] & 3;
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3 && emphasis != 2;
}

// libmpg123 resyncs past any junk and finds "frames" in other data (a
// 24-bit WAV would play as noise), so a file counts as MP3 only when its
// first frame starts at byte 0 or right after an ID3v2 tag.
static bool mp3_starts_with_frame(const unsigned char *d, size_t n)
{
    size_t at = id3v2_size(d, n);
    return at < n && frame_header_at(d + at, n - at);
}

static mpg123_handle *mp3_open(void)
{
    int err = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &err);
    if (!mh) {
        return nullptr;
    }
    const long *rates = nullptr;
    size_t n_rates = 0;
    mpg123_rates(&rates, &n_rates);
    bool ok = mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK && mpg123_format_none(mh) == MPG123_OK;
    for (size_t i = 0; ok && i < n_rates; i++) {
        ok = mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
    }
    if (!ok || mpg123_open_feed(mh) != MPG123_OK) {
        mpg123_delete(mh);
        return nullptr;
    }
    return mh;
}

static bool decode_mp3(const char *data, size_t size, audio_decoded *out)
{
    if (!mp3_starts_with_frame((const unsigned char *)data, size)) {
        return false;
    }
    mpg123_handle *mh = mp3_open();
    if (!mh) {
        return false;
    }
    if (mpg123_feed(mh, (const unsigned char *)data, size) != MPG123_OK) {
        mpg123_delete(mh);
        return false;
    }
    float *samples = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    long rate = 0;
    int channels = 0;
    for (;;) {
        if (capacity - used < MP3_CHUNK_SAMPLES * sizeof(float)) {
            size_t grown = capacity ? capacity * 2 : 64 * MP3_CHUNK_SAMPLES * sizeof(float);
            float *bigger = grown <= SDL_MAX_UINT32 ? (float *)realloc(samples, grown) : nullptr;
            if (!bigger) {
                free(samples);
                mpg123_delete(mh);
                return false;
            }
            samples = bigger;
            capacity = grown;
        }
        size_t got = 0;
        int r = mpg123_read(mh, (unsigned char *)samples + used, MP3_CHUNK_SAMPLES * sizeof(float), &got);
        used += got;
        if (r == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int new_channels = 0;
            int encoding = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &encoding);
            // One block holds one format: a stream that changes it midway
            // keeps what came before.
            if (channels && (new_rate != rate || new_channels != channels)) {
                break;
            }
            rate = new_rate;
            channels = new_channels;
            continue;
        }
        if (r != MPG123_OK) {
            break;
        }
    }
    mpg123_delete(mh);
    size_t frame_bytes = channels > 0 ? (size_t)channels * sizeof(float) : 1;
    used -= used % frame_bytes;
    if (used == 0 || (channels != 1 && channels != 2) || rate <= 0) {
        free(samples);
        return false;
    }
    trace("Loaded an .mp3 file");
    *out = {AUDIO_DECODER_MP3, samples, (uint32_t)used, 32, channels, (int)rate};
    return true;
}

bool audio_decode_file(const char *path, bool float32, audio_decoded *out)
{
    *out = {};
    if (decode_wav(path, float32, out)) {
        return true;
    }
    size_t size = 0;
    char *data = loadfile(path, &size);
    if (!data) {
        return false;
    }
    bool ok = decode_ogg(data, size, out) || (float32 && decode_mp3(data, size, out));
    SDL_free(data);
    return ok;
}

void audio_decoded_free(audio_decoded *decoded)
{
    switch (decoded->decoder) {
    case AUDIO_DECODER_WAV:
        SDL_FreeWAV((Uint8 *)decoded->samples);
        break;
    case AUDIO_DECODER_OGG:
    case AUDIO_DECODER_MP3:
        free(decoded->samples);
        break;
    default:
        break;
    }
    *decoded = {};
}

// stb_vorbis's own code. gcc sees a page header it cannot prove filled
// (the read before it fails first); quiet that in its code only.
#undef STB_VORBIS_HEADER_ONLY
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb_vorbis.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
