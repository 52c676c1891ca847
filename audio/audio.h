// Audio: one OpenAL device and context for the whole run, a cache of decoded
// sound files (one OpenAL buffer per path, kept until shutdown) and the live
// sources, newest first. A source starts from a request record, takes the
// record's parameters once per tick and is stopped when the game drops it or
// it finishes. audio_init and audio_quit run on the main thread, everything
// else on the simulation thread.
#pragma once

#include <stdint.h>

// What a source plays (`input_kind`).
enum audio_input_kind {
    AUDIO_INPUT_FILE = 0,
    AUDIO_INPUT_STATIC = 1,
    AUDIO_INPUT_PROCEDURAL = 2,
};

// Kind 2: returns `*count` interleaved float samples in memory from
// SDL_malloc, which the module frees after uploading, or nullptr to end the
// stream.
typedef float *(*audio_procedural_callback)(void *user_data, int *count);

// One decoded file of the cache. Entries live until audio_quit; one whose
// OpenAL buffer could not be made keeps buffer 0 and fails every start.
struct audio_buffer_cache_entry {
    char *path;
    uint32_t buffer;
    // Sources currently playing it.
    int32_t use_count;
    uint32_t byte_size;
    int32_t bits;
    int32_t channels;
    int32_t rate;
    audio_buffer_cache_entry *next;
};

// A live source, and the request that starts one (the same record: the
// request is copied whole). The synchronisation with args.audio fills the
// parameters; the module fills the rest.
struct audio_source {
    int32_t input_kind;
    union {
        // Kind 0: the file path; after start, the cache entry's own copy.
        const char *path;
        // Kind 1: the caller's samples, read only while the source starts.
        const float *samples;
        // Kind 2.
        audio_procedural_callback callback;
    } data;
    union {
        // Kind 0: the cache entry, after start.
        audio_buffer_cache_entry *entry;
        // Kind 1: samples of all channels together.
        int32_t sample_count;
        // Kind 2: the callback's argument.
        void *user_data;
    } word;
    // Kind 1: the source's own buffer.
    uint32_t static_buffer;
    // Kind 2: the callable's Ruby value as its boxed word, the draining flag
    // and the two streaming buffers.
    uintptr_t callback_object;
    int32_t draining;
    uint32_t stream_buffers[2];
    int32_t channels;
    int32_t rate;
    // Seconds; 0 for kind 2.
    float duration;
    // Placed at (x, 0, y) around the listener; z is carried, not used.
    float x, y, z;
    float gain;
    float pitch;
    // Seconds. A requested time other than the current one seeks.
    float requested_playtime;
    float current_playtime;
    int32_t looping;
    int32_t paused;
    int32_t finished;
    uint32_t al_source;
    // Neighbours in the live list.
    audio_source *newer;
    audio_source *older;
};

// Lifecycle
// Opens the default OpenAL device and a context and makes it current,
// trying once more with SDL_AUDIODRIVER=dummy; logs "Audio device: %s".
// Returns 1, or 0 with SDL's error text set when no device and context can
// be had (nothing is left open).
int audio_init(void);
// Silences the listener, stops and frees every live source, frees the cache
// and its buffers, destroys the context and closes the device; safe without
// audio_init and twice.
void audio_quit(void);

// Sources
// Starts a source from `request` (copied; the caller keeps it) at gain
// `request->gain * master_gain`; plays at once unless paused. Returns the
// new source, at the head of the live list, or nullptr when it cannot start
// (unknown kind, a file no decoder takes, no memory). Free with
// audio_stop_source.
audio_source *audio_play_source(const audio_source *request, float master_gain);
// Applies the source's parameters (position, gain x master_gain, pitch, a
// seek, pause or resume), sets `finished` once OpenAL stopped it and reads
// the play time back into both play-time fields. Accepts nullptr.
void audio_update_source(audio_source *source, float master_gain);
// Stops the source, unlinks it from the live list and frees it (its file
// stays cached). Accepts nullptr.
void audio_stop_source(audio_source *source);

// Live list and cache
// The newest live source (follow `older`), or nullptr.
audio_source *audio_playlist_head(void);
// The cache entry of `path` (exact match), or nullptr.
const audio_buffer_cache_entry *audio_cache_find(const char *path);

// Test hooks
// Clears the float32 flag as on an implementation without AL_EXT_FLOAT32,
// until the next audio_init.
void audio_test_disable_float32(void);
