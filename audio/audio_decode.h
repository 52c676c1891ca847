// Sound file decoding for the buffer cache: WAV, Ogg Vorbis and MP3 files
// read through the virtual file system, or bytes in memory, decoded into one
// block of interleaved samples ready for an OpenAL buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Which decoder made the samples, and so how they are freed.
enum audio_decoder {
    AUDIO_DECODER_NONE = 0,
    AUDIO_DECODER_WAV = 1,
    AUDIO_DECODER_OGG = 2,
    AUDIO_DECODER_MP3 = 3,
};

// The most bytes of samples one file may decode to (and the largest file
// read): about 19 minutes of 16-bit stereo at 44100 Hz, 9.5 minutes of the
// float stereo an MP3 gives. OpenAL copies a buffer's samples, so a sound
// briefly takes twice this.
enum { AUDIO_MAX_DECODED_BYTES = 192 * 1024 * 1024 };

// One decoded file: unsigned 8-bit, signed 16-bit native-endian or 32-bit
// float samples, 1 or 2 channels interleaved, at least one whole frame.
struct audio_decoded {
    int decoder;
    void *samples;
    uint32_t byte_size;
    int bits;
    int channels;
    int rate;
};

// Decoding
// Decodes the file at `path` (relative to the search path) as
// audio_decode_memory does. Returns false with SDL's error text saying why:
// "the file is missing", "the file cannot be read", "the file is larger
// than ..." or the decoder's reason.
bool audio_decode_file(const char *path, bool float32, audio_decoded *out);
// Decodes `size` bytes at `data`, chosen by their first bytes: a RIFF WAVE
// header (checked here, then decoded by SDL's loader; the header in `data`
// may be rewritten in place), an Ogg page (libvorbisfile) or an MP3 frame at
// byte 0 or right after an ID3v2 tag (libmpg123). Float32 WAV and every MP3
// need `float32`. A WAV above 44100 Hz logs the resample advice for `path`
// on "Engine" and still decodes. The decoder that accepts the bytes sends
// its trace message ("Loaded a .wav file" ...). Returns false with SDL's
// error text saying why ("unsupported format ...", "no samples", "more than
// ... of samples", "the file is larger than ..." past
// AUDIO_MAX_DECODED_BYTES of input); free a true result with
// audio_decoded_free.
bool audio_decode_memory(const char *path, unsigned char *data, size_t size, bool float32, audio_decoded *out);
// Frees the samples with their decoder's own release and zeroes `decoded`;
// accepts one already freed.
void audio_decoded_free(audio_decoded *decoded);
