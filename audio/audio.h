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
    // Set when the source began playing at gain 0, until its first update.
    int32_t started_silent;
    uint32_t al_source;
    // Set at start, unique for the whole run (never 0): a record at a
    // reused address has another serial, so a stale handle is told apart.
    uint64_t serial;
    // The synchronisation's pass that last met the source, and the last one
    // that kept it playing (audio_hash); 0 for none.
    uint64_t met_in_pass;
    uint64_t kept_in_pass;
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
// Starts a source from `request` (copied; the caller keeps it, and frees a
// kind-1 sample array after the call) at gain `request->gain * master_gain`;
// plays at once unless paused. Kinds 1 and 2 need float32 support, data, 1
// or 2 channels and a positive rate, and play whole frames only (a sample
// count is cut to a multiple of the channels). A kind-2 source fills both
// its buffers here; a callback that ends the stream at the first fill gives
// a source paused and finished. Returns the new source, at the head of the
// live list, or nullptr when it cannot start (unknown kind, bogus
// parameters, a file no decoder takes, no memory, no OpenAL source or
// buffer). A file that cannot be decoded, or whose buffer cannot be made,
// is logged on "Engine" with its path and the reason, once per path for the
// run. Free with audio_stop_source.
audio_source *audio_play_source(const audio_source *request, float master_gain);
// Applies the source's parameters (position, gain x master_gain, pitch,
// looping, a seek, pause or resume), refills the processed buffers of a
// streaming (kind 2) source that is playing and not draining, sets
// `finished` once OpenAL stopped it (a stream once its queue ran dry after
// the callback ended it) and reads the play time back into both play-time
// fields. A looping file or static source loops inside OpenAL with no gap
// (its play time wraps to 0) and never finishes while `looping` holds. A
// stream that starved (both buffers played before the update) plays on
// from its refill. A source that began playing at gain 0 goes back to its
// requested play time at its first update, however far the mixer took it
// meanwhile (even to its end). Accepts nullptr.
void audio_update_source(audio_source *source, float master_gain);
// Stops the source, unlinks it from the live list and frees it with its own
// buffers (its file stays cached). Accepts nullptr.
void audio_stop_source(audio_source *source);
// Refills the streaming buffer `al_buffer` of a kind-2 source from its
// callback and queues it on the source. Returns 1, or 0 without float32
// support, for a source of another kind and when the callback ends the
// stream (nullptr, or no whole frame).
int fill_procedural_buffer(audio_source *source, uint32_t al_buffer);

// Live list and cache
// The newest live source (follow `older`), or nullptr.
audio_source *audio_playlist_head(void);
// The cache entry of `path` (exact match), or nullptr.
const audio_buffer_cache_entry *audio_cache_find(const char *path);

// Test hooks
// Clears the float32 flag as on an implementation without AL_EXT_FLOAT32,
// until the next audio_init.
void audio_test_disable_float32(void);
