// Sound file decoding, chosen by the file's first bytes: WAV through SDL's
// loader after a header check of ours, Ogg Vorbis through libvorbisfile,
// MP3 through libmpg123, all from memory. Runs on the thread that starts the
// sound (the simulation thread); no state. Outside files are untrusted:
// SDL's loader sees only a header rebuilt from fields checked here (its own
// sizes the file's bytes bound), and no decoder may produce more than
// AUDIO_MAX_DECODED_BYTES. libmpg123 and our Ogg buffers use malloc, freed
// with free.

#include "audio/audio_decode.h"

#include "audio/audio_trace.h"
#include "base/file_helpers.h"
#include "base/log.h"

#include <SDL.h>
#include <mpg123.h>
#include <physfs.h>
#include <vorbis/vorbisfile.h>

#include <stdlib.h>
#include <string.h>

// Interleaved float samples libmpg123 hands over per read.
enum { MP3_CHUNK_SAMPLES = 4096 };
enum { MAX_RATE = 44100 };
// Sample rates past this are no sound file's.
enum { MAX_FILE_RATE = 1000000 };
// Bytes asked of libvorbisfile per read, and the first block's size when the
// stream does not say its length.
enum { OGG_READ_BYTES = 64 * 1024, OGG_FIRST_BLOCK = 1024 * 1024 };
// Holes in a row after which an Ogg stream counts as broken.
enum { OGG_MAX_HOLES = 64 };

// WAV encodings SDL's loader takes.
enum {
    WAV_PCM = 0x0001,
    WAV_MS_ADPCM = 0x0002,
    WAV_FLOAT = 0x0003,
    WAV_ALAW = 0x0006,
    WAV_MULAW = 0x0007,
    WAV_IMA_ADPCM = 0x0011,
    WAV_EXTENSIBLE = 0xFFFE,
};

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

static void set_too_long(void)
{
    SDL_SetError("more than %d MiB of samples", AUDIO_MAX_DECODED_BYTES / (1024 * 1024));
}

static void set_too_large(void)
{
    SDL_SetError("the file is larger than %d MiB", AUDIO_MAX_DECODED_BYTES / (1024 * 1024));
}

static uint16_t le16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t le32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put_le32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// WAV

// What the header check found: where the format and the samples lie (the
// sample bytes cut to those the file holds) and the fields that matter.
struct wav_header {
    size_t fmt_at, fmt_len;
    size_t data_at, data_len;
    unsigned encoding, channels, bits, block_align;
    uint32_t rate;
};

static bool is_wav(const unsigned char *d, size_t n)
{
    return n >= 12 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WAVE", 4) == 0;
}

// Finds the first "fmt " chunk and the "data" chunk after it, walking the
// chunks at their 2-byte alignment; false with SDL's error text when the
// chunks run past the file or the samples come first.
static bool wav_find_chunks(const unsigned char *d, size_t n, wav_header *h)
{
    bool have_fmt = false;
    size_t at = 12;
    for (;;) {
        if (n - at < 8) {
            SDL_SetError(have_fmt ? "no samples (a WAV without a data chunk)" : "unsupported format (a WAV without "
                                                                                  "its format chunk)");
            return false;
        }
        size_t len = le32(d + at + 4);
        if (memcmp(d + at, "data", 4) == 0) {
            if (!have_fmt) {
                SDL_SetError("unsupported format (a WAV whose samples come before their format)");
                return false;
            }
            h->data_at = at + 8;
            // A length past the file's end (a recording cut short, or a
            // lie) covers the bytes there are.
            h->data_len = len < n - h->data_at ? len : n - h->data_at;
            return true;
        }
        if (len > n - at - 8) {
            SDL_SetError("unsupported format (a WAV chunk runs past the end of the file)");
            return false;
        }
        if (!have_fmt && memcmp(d + at, "fmt ", 4) == 0) {
            if (len < 16) {
                SDL_SetError("unsupported format (a WAV format chunk of %zu bytes)", len);
                return false;
            }
            have_fmt = true;
            h->fmt_at = at + 8;
            h->fmt_len = len;
        }
        at += 8 + len + (len & 1);
        if (at > n) {
            SDL_SetError("unsupported format (a WAV chunk runs past the end of the file)");
            return false;
        }
    }
}

// How many bytes of samples SDL's loader makes of one byte of the file's
// for this encoding and sample size (ADPCM: 4 bits become 16), or 0 when
// the engine cannot play it; sets SDL's error text for 0.
static unsigned wav_growth(const wav_header *h, bool float32)
{
    switch (h->encoding) {
    case WAV_PCM:
        if (h->bits == 8 || h->bits == 16) {
            return 1;
        }
        break;
    case WAV_FLOAT:
        if (h->bits == 32 && float32) {
            return 1;
        }
        if (h->bits == 32) {
            SDL_SetError("unsupported format (float samples, which this audio device cannot play)");
            return 0;
        }
        break;
    case WAV_ALAW:
    case WAV_MULAW:
        if (h->bits == 8) {
            return 2;
        }
        break;
    case WAV_MS_ADPCM:
    case WAV_IMA_ADPCM:
        if (h->bits == 4) {
            return 4;
        }
        break;
    default:
        SDL_SetError("unsupported format (WAV encoding 0x%04x)", h->encoding);
        return 0;
    }
    SDL_SetError("unsupported format (WAV encoding 0x%04x with %u-bit samples)", h->encoding, h->bits);
    return 0;
}

// Reads and checks the header: an encoding and sample size the engine
// plays, 1 or 2 channels, a sane rate, samples there, and no more of them
// decoded than the engine takes.
static bool wav_check(const unsigned char *d, size_t n, bool float32, wav_header *h)
{
    *h = {};
    if (!wav_find_chunks(d, n, h)) {
        return false;
    }
    const unsigned char *f = d + h->fmt_at;
    h->encoding = le16(f);
    h->channels = le16(f + 2);
    h->rate = le32(f + 4);
    h->block_align = le16(f + 12);
    h->bits = le16(f + 14);
    if (h->encoding == WAV_EXTENSIBLE) {
        if (h->fmt_len < 40) {
            SDL_SetError("unsupported format (an extensible WAV format chunk of %zu bytes)", h->fmt_len);
            return false;
        }
        // The sub-format GUID starts with the plain encoding's tag.
        h->encoding = le16(f + 24);
    }
    unsigned growth = wav_growth(h, float32);
    if (!growth) {
        return false;
    }
    if (h->channels != 1 && h->channels != 2) {
        SDL_SetError("unsupported format (a WAV of %u channels)", h->channels);
        return false;
    }
    if (h->rate == 0 || h->rate > MAX_FILE_RATE) {
        SDL_SetError("unsupported format (a WAV at %u Hz)", (unsigned)h->rate);
        return false;
    }
    if (h->data_len == 0) {
        SDL_SetError("no samples");
        return false;
    }
    // An ADPCM block's header decodes to a few samples more: one block's
    // worth of slack covers it.
    uint64_t decoded = (uint64_t)h->data_len * growth + (growth > 2 ? 4ull * h->block_align : 0);
    if (decoded > AUDIO_MAX_DECODED_BYTES) {
        set_too_long();
        return false;
    }
    return true;
}

// Rewrites the bytes just before the samples into a plain header of the
// checked fields: "RIFF", "WAVE", the format chunk (padded to even) and a
// data chunk of the bytes there are. The chunks the check walked lie in
// front of the samples, so the room is there. Returns where it starts.
static unsigned char *wav_rebuild_header(unsigned char *d, const wav_header *h, size_t *total)
{
    size_t fmt_even = h->fmt_len + (h->fmt_len & 1);
    size_t head = 12 + 8 + fmt_even + 8;
    unsigned char *start = d + h->data_at - head;
    memmove(start + 20, d + h->fmt_at, h->fmt_len);
    if (fmt_even != h->fmt_len) {
        start[20 + h->fmt_len] = 0;
    }
    memcpy(start, "RIFF", 4);
    put_le32(start + 4, (uint32_t)(4 + 8 + fmt_even + 8 + h->data_len));
    memcpy(start + 8, "WAVEfmt ", 8);
    put_le32(start + 16, (uint32_t)fmt_even);
    memcpy(start + 20 + fmt_even, "data", 4);
    put_le32(start + 24 + fmt_even, (uint32_t)h->data_len);
    *total = head + h->data_len;
    return start;
}

static bool decode_wav(const char *path, unsigned char *data, size_t size, bool float32, audio_decoded *out)
{
    wav_header h;
    if (!wav_check(data, size, float32, &h)) {
        return false;
    }
    size_t total = 0;
    unsigned char *wav = wav_rebuild_header(data, &h, &total);
    SDL_RWops *rw = SDL_RWFromConstMem(wav, (int)total);
    if (!rw) {
        return false;
    }
    SDL_AudioSpec spec;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    // The loader closes the stream whatever happens.
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &len)) {
        char detail[256];
        SDL_GetErrorMsg(detail, sizeof detail);
        SDL_SetError("unsupported format (%s)", detail);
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
        SDL_SetError("unsupported format (a WAV whose samples SDL gives as format 0x%04x, %d channels)", spec.format,
                     spec.channels);
        return false;
    }
    Uint32 frame = (Uint32)(spec.channels * bits / 8);
    len -= len % frame;
    if (len == 0 || !buf) {
        SDL_FreeWAV(buf);
        SDL_SetError("no samples");
        return false;
    }
    trace("Loaded a .wav file");
    *out = {AUDIO_DECODER_WAV, buf, len, bits, spec.channels, spec.freq};
    return true;
}

// Ogg Vorbis

// The file in memory, read by libvorbisfile through the callbacks below.
struct ogg_memory {
    const unsigned char *data;
    size_t size;
    size_t at;
};

static size_t ogg_read(void *ptr, size_t size, size_t nmemb, void *source)
{
    ogg_memory *m = static_cast<ogg_memory *>(source);
    if (size == 0) {
        return 0;
    }
    size_t left = m->size - m->at;
    size_t items = nmemb < left / size ? nmemb : left / size;
    memcpy(ptr, m->data + m->at, items * size);
    m->at += items * size;
    return items;
}

static int ogg_seek(void *source, ogg_int64_t offset, int whence)
{
    ogg_memory *m = static_cast<ogg_memory *>(source);
    ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (ogg_int64_t)m->at : (ogg_int64_t)m->size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
        return -1;
    }
    if (offset < -base || offset > (ogg_int64_t)m->size - base) {
        return -1;
    }
    m->at = (size_t)(base + offset);
    return 0;
}

static long ogg_tell(void *source)
{
    return (long)static_cast<ogg_memory *>(source)->at;
}

static bool is_ogg(const unsigned char *d, size_t n)
{
    return n >= 4 && memcmp(d, "OggS", 4) == 0;
}

// Whether the stream's first packet is a Vorbis identification header: the
// decoder also calls a Vorbis stream whose later headers it cannot read
// "not Vorbis".
static bool begins_with_vorbis_header(const unsigned char *d, size_t n)
{
    if (n < 27) {
        return false;
    }
    size_t packet = 27 + (size_t)d[26];
    return packet + 7 <= n && memcmp(d + packet, "\x01vorbis", 7) == 0;
}

// Decodes the whole stream to 16-bit samples in the first link's format (a
// chained stream that changes channels or rate keeps what came before).
// The length comes from the samples decoded; the stream's own total only
// sizes the first block, and a total past the limit refuses at once.
static bool decode_ogg(const unsigned char *data, size_t size, audio_decoded *out)
{
    ogg_memory memory = {data, size, 0};
    ov_callbacks callbacks = {ogg_read, ogg_seek, nullptr, ogg_tell};
    OggVorbis_File vf;
    // On failure the library has cleaned up after itself.
    int opened = ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks);
    if (opened != 0) {
        const char *why = "a broken Ogg Vorbis stream";
        if (opened == OV_ENOTVORBIS) {
            why = begins_with_vorbis_header(data, size) ? "an Ogg Vorbis stream whose headers the decoder refused"
                                                        : "an Ogg stream that is not Vorbis";
        } else if (opened == OV_EBADHEADER) {
            why = "a broken Ogg Vorbis header";
        } else if (opened == OV_EVERSION) {
            why = "an unknown Vorbis version";
        }
        SDL_SetError("unsupported format (%s)", why);
        return false;
    }
    vorbis_info *info = ov_info(&vf, 0);
    int channels = info ? info->channels : 0;
    long rate = info ? info->rate : 0;
    if (channels != 1 && channels != 2) {
        ov_clear(&vf);
        SDL_SetError("unsupported format (Ogg Vorbis with %d channels)", channels);
        return false;
    }
    if (rate <= 0 || rate > MAX_FILE_RATE) {
        ov_clear(&vf);
        SDL_SetError("unsupported format (Ogg Vorbis at %ld Hz)", rate);
        return false;
    }
    size_t frame = (size_t)channels * 2;
    ogg_int64_t total = ov_pcm_total(&vf, -1);
    if (total > 0 && (uint64_t)total > AUDIO_MAX_DECODED_BYTES / frame) {
        ov_clear(&vf);
        set_too_long();
        return false;
    }
    size_t capacity = total > 0 ? (size_t)total * frame + (size_t)OGG_READ_BYTES : (size_t)OGG_FIRST_BLOCK;
    unsigned char *samples = (unsigned char *)malloc(capacity);
    size_t used = 0;
    int holes = 0;
    bool too_long = false;
    const int big_endian = SDL_BYTEORDER == SDL_BIG_ENDIAN;
    while (samples) {
        if (capacity - used < OGG_READ_BYTES) {
            if (capacity >= AUDIO_MAX_DECODED_BYTES + (size_t)OGG_READ_BYTES) {
                too_long = true;
                break;
            }
            size_t grown = capacity * 2;
            if (grown > AUDIO_MAX_DECODED_BYTES + (size_t)OGG_READ_BYTES) {
                grown = AUDIO_MAX_DECODED_BYTES + (size_t)OGG_READ_BYTES;
            }
            unsigned char *bigger = (unsigned char *)realloc(samples, grown);
            if (!bigger) {
                free(samples);
                samples = nullptr;
                break;
            }
            samples = bigger;
            capacity = grown;
        }
        int link = 0;
        long got = ov_read(&vf, (char *)samples + used, OGG_READ_BYTES, big_endian, 2, 1, &link);
        if (got == OV_HOLE && ++holes < OGG_MAX_HOLES) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        holes = 0;
        vorbis_info *now = ov_info(&vf, link);
        if (!now || now->channels != channels || now->rate != rate) {
            break;
        }
        used += (size_t)got;
        if (used > AUDIO_MAX_DECODED_BYTES) {
            too_long = true;
            break;
        }
    }
    ov_clear(&vf);
    used -= used % frame;
    if (!samples || too_long || used == 0) {
        free(samples);
        if (too_long) {
            set_too_long();
        } else if (samples) {
            SDL_SetError("no samples");
        } else {
            SDL_SetError("out of memory");
        }
        return false;
    }
    trace("Loaded an .ogg file");
    *out = {AUDIO_DECODER_OGG, samples, (uint32_t)used, 16, channels, (int)rate};
    return true;
}

// MP3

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

// Decodes every frame to interleaved float samples in the first frame's
// format (a stream that changes it midway keeps what came before).
static bool decode_mp3(const unsigned char *data, size_t size, audio_decoded *out)
{
    mpg123_handle *mh = mp3_open();
    if (!mh) {
        SDL_SetError("out of memory");
        return false;
    }
    if (mpg123_feed(mh, data, size) != MPG123_OK) {
        mpg123_delete(mh);
        SDL_SetError("unsupported format (an MP3 the decoder refuses)");
        return false;
    }
    const size_t chunk = MP3_CHUNK_SAMPLES * sizeof(float);
    const size_t most = AUDIO_MAX_DECODED_BYTES + chunk;
    unsigned char *samples = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    long rate = 0;
    int channels = 0;
    bool too_long = false;
    for (;;) {
        if (capacity - used < chunk) {
            if (capacity >= most) {
                too_long = true;
                break;
            }
            size_t grown = capacity ? capacity * 2 : 64 * chunk;
            grown = grown < most ? grown : most;
            unsigned char *bigger = (unsigned char *)realloc(samples, grown);
            if (!bigger) {
                free(samples);
                mpg123_delete(mh);
                SDL_SetError("out of memory");
                return false;
            }
            samples = bigger;
            capacity = grown;
        }
        size_t got = 0;
        int r = mpg123_read(mh, samples + used, chunk, &got);
        used += got;
        if (used > AUDIO_MAX_DECODED_BYTES) {
            too_long = true;
            break;
        }
        if (r == MPG123_NEW_FORMAT) {
            long new_rate = 0;
            int new_channels = 0;
            int encoding = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &encoding);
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
    if (too_long || used == 0 || (channels != 1 && channels != 2) || rate <= 0) {
        free(samples);
        if (too_long) {
            set_too_long();
        } else if (used == 0) {
            SDL_SetError("no samples");
        } else {
            SDL_SetError("unsupported format (an MP3 of %d channels)", channels);
        }
        return false;
    }
    trace("Loaded an .mp3 file");
    *out = {AUDIO_DECODER_MP3, samples, (uint32_t)used, 32, channels, (int)rate};
    return true;
}

// Public functions

bool audio_decode_memory(const char *path, unsigned char *data, size_t size, bool float32, audio_decoded *out)
{
    *out = {};
    if (!data) {
        SDL_SetError("no samples");
        return false;
    }
    if (size > AUDIO_MAX_DECODED_BYTES) {
        set_too_large();
        return false;
    }
    if (is_wav(data, size)) {
        return decode_wav(path ? path : "", data, size, float32, out);
    }
    if (is_ogg(data, size)) {
        return decode_ogg(data, size, out);
    }
    if (mp3_starts_with_frame(data, size)) {
        if (!float32) {
            SDL_SetError("unsupported format (MP3, whose float samples this audio device cannot play)");
            return false;
        }
        return decode_mp3(data, size, out);
    }
    SDL_SetError("unsupported format (neither WAV, Ogg Vorbis nor MP3)");
    return false;
}

bool audio_decode_file(const char *path, bool float32, audio_decoded *out)
{
    *out = {};
    PHYSFS_Stat st;
    if (!path || !PHYSFS_stat(path, &st)) {
        SDL_SetError("the file is missing");
        return false;
    }
    if (st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        SDL_SetError("the file cannot be read (it is a folder)");
        return false;
    }
    if (st.filesize > (PHYSFS_sint64)AUDIO_MAX_DECODED_BYTES) {
        set_too_large();
        return false;
    }
    size_t size = 0;
    char *data = loadfile(path, &size);
    if (!data) {
        SDL_SetError("the file cannot be read (%s)", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return false;
    }
    bool ok = audio_decode_memory(path, (unsigned char *)data, size, float32, out);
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
