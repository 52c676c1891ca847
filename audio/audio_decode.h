// Sound file decoding for the buffer cache: WAV, Ogg Vorbis and MP3 files
// read through the virtual file system and decoded by trial into one block
// of interleaved samples ready for an OpenAL buffer.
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

// One decoded file: unsigned 8-bit, signed 16-bit native-endian or 32-bit
// float samples, 1 or 2 channels interleaved.
struct audio_decoded {
    int decoder;
    void *samples;
    uint32_t byte_size;
    int bits;
    int channels;
    int rate;
};

// Decoding
// Decodes the file at `path` (relative to the search path), trying WAV, then
// Ogg Vorbis, then MP3, whose first frame must start at byte 0 or right
// after an ID3v2 tag. Float32 WAV and every MP3 need `float32`. A WAV above
// 44100 Hz logs the resample advice on "Engine" and still decodes. Each
// decoder that accepts the file sends its trace message ("Loaded a .wav
// file" ...). Returns false when no decoder accepts it; free a true result
// with audio_decoded_free.
bool audio_decode_file(const char *path, bool float32, audio_decoded *out);
// Frees the samples with their decoder's own release and zeroes `decoded`;
// accepts one already freed.
void audio_decoded_free(audio_decoded *decoded);
