// The audio module: the OpenAL device and context, the buffer cache of
// decoded files and the live sources (files, static float samples and
// procedural streams on two queued buffers). audio_init and audio_quit run
// on the main thread, the rest on the simulation thread; OpenAL Soft mixes
// on its own device thread behind its own lock, so the module's lists need
// none. Failures after start-up go to the trace messages (audio_trace); a
// sound file that cannot play is also logged, once per path.

#include "audio/audio.h"

#include "audio/audio_decode.h"
#include "audio/audio_trace.h"
#include "base/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>

#include <math.h>
#include <string.h>

// A path whose sound could not play, logged once: a game asking for it
// every tick hears of it once. The path follows the record.
struct refused_path {
    refused_path *next;
};

// Paths remembered at most; past them a refusal is logged every time.
enum { MAX_REFUSED_PATHS = 1024 };

static struct {
    ALCdevice *device;
    ALCcontext *context;
    bool float32;
    ALenum mono_float32;
    ALenum stereo_float32;
    // Newest first, linked through `older`.
    audio_source *playlist;
    audio_buffer_cache_entry *cache;
    refused_path *refused;
    int refused_count;
} A;

// The last serial handed to a source. Outside A, which audio_quit clears: a
// handle kept from before a quit must not match a source made after it.
static uint64_t last_serial;

static void trace(const char *text)
{
    audio_trace_message(text);
}

// Device and context

static bool open_device(void)
{
    A.device = alcOpenDevice(nullptr);
    if (A.device) {
        A.context = alcCreateContext(A.device, nullptr);
    }
    if (A.device && A.context) {
        return true;
    }
    if (A.device) {
        alcCloseDevice(A.device);
    }
    A.device = nullptr;
    A.context = nullptr;
    return false;
}

// Buffer cache

static ALenum buffer_format(int bits, int channels)
{
    bool mono = channels == 1;
    switch (bits) {
    case 8:
        return mono ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8;
    case 16:
        return mono ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    case 32:
        return !A.float32 ? 0 : mono ? A.mono_float32 : A.stereo_float32;
    default:
        return 0;
    }
}

static audio_buffer_cache_entry *cache_lookup(const char *path)
{
    for (audio_buffer_cache_entry *e = A.cache; e; e = e->next) {
        if (SDL_strcmp(e->path, path) == 0) {
            return e;
        }
    }
    return nullptr;
}

static const char *refused_text(const refused_path *r)
{
    return (const char *)(r + 1);
}

// Logs on "Engine" that the sound at `path` cannot play and why, unless
// that was logged for `path` before.
static void log_refused(const char *path, const char *why)
{
    for (const refused_path *r = A.refused; r; r = r->next) {
        if (SDL_strcmp(refused_text(r), path) == 0) {
            return;
        }
    }
    log_error("Engine", "Could not play sound %s: %s", path, why);
    if (A.refused_count >= MAX_REFUSED_PATHS) {
        return;
    }
    size_t len = SDL_strlen(path);
    refused_path *r = (refused_path *)SDL_malloc(sizeof *r + len + 1);
    if (!r) {
        return;
    }
    memcpy(r + 1, path, len + 1);
    r->next = A.refused;
    A.refused = r;
    A.refused_count++;
}

// Decodes `path` into a new cache entry. A failed decode leaves no entry; a
// failed buffer leaves one with buffer 0.
static audio_buffer_cache_entry *cache_new_buffer_in_scope(const char *path)
{
    trace("Load new audio file:");
    trace(path);
    audio_buffer_cache_entry *entry = (audio_buffer_cache_entry *)SDL_calloc(1, sizeof *entry);
    char *copy = SDL_strdup(path);
    if (!entry || !copy) {
        SDL_free(entry);
        SDL_free(copy);
        trace("Out of memory!");
        return nullptr;
    }
    audio_decoded decoded;
    if (!audio_decode_file(path, A.float32, &decoded)) {
        char why[256];
        SDL_GetErrorMsg(why, sizeof why);
        log_refused(path, why);
        trace("Unsupported or corrupted audio file.");
        SDL_free(copy);
        SDL_free(entry);
        return nullptr;
    }
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || !buffer) {
        trace("Failed to generate AL buffer!");
        buffer = 0;
    } else {
        audio_trace_buffer_label(buffer, path);
        alBufferData(buffer, buffer_format(decoded.bits, decoded.channels), decoded.samples,
                     (ALsizei)decoded.byte_size, decoded.rate);
        // Too big for the implementation: the entry fails as one without a
        // buffer would.
        if (alGetError() != AL_NO_ERROR) {
            trace("Failed to upload AL buffer data!");
            alDeleteBuffers(1, &buffer);
            buffer = 0;
        }
    }
    if (!buffer) {
        log_refused(path, "the audio device refused its samples");
    }
    entry->path = copy;
    entry->buffer = buffer;
    entry->byte_size = decoded.byte_size;
    entry->bits = decoded.bits;
    entry->channels = decoded.channels;
    entry->rate = decoded.rate;
    audio_decoded_free(&decoded);
    entry->next = A.cache;
    A.cache = entry;
    return entry;
}

// The cache entry with a buffer for `path`, decoding it on first use; nullptr
// when there is none.
static audio_buffer_cache_entry *get_buffer(const char *path)
{
    if (!path) {
        return nullptr;
    }
    audio_buffer_cache_entry *entry = cache_lookup(path);
    if (!entry) {
        audio_trace_push_scope("cachenew_buffer");
        entry = cache_new_buffer_in_scope(path);
        audio_trace_pop_scope();
    }
    return entry && entry->buffer ? entry : nullptr;
}

// Sources

static void apply_parameters(audio_source *s, float master_gain)
{
    alSource3f(s->al_source, AL_POSITION, s->x, 0.0f, s->y);
    // OpenAL refuses a negative or NaN gain and keeps the one it had (1.0
    // for a new source), so those play silent instead.
    float gain = s->gain * master_gain;
    alSourcef(s->al_source, AL_GAIN, gain > 0.0f ? gain : 0.0f);
    alSourcef(s->al_source, AL_PITCH, s->pitch);
}

static ALenum float_format(int channels)
{
    return channels == 1 ? A.mono_float32 : A.stereo_float32;
}

// Kinds 1 and 2 upload whole frames: `count` cut to a multiple of the
// channels (0 for a negative count).
static int32_t whole_frame_samples(int32_t count, int32_t channels)
{
    return count > 0 ? count - count % channels : 0;
}

// The largest sample count whose bytes an OpenAL size (an int) can hold.
static const int32_t MAX_FLOAT_SAMPLES = INT32_MAX / (int32_t)sizeof(float);

static int fill_in_scope(audio_source *s, ALuint buffer)
{
    if (!A.float32) {
        trace("uhoh, no float32 support!");
        return 0;
    }
    if (s->input_kind != AUDIO_INPUT_PROCEDURAL) {
        trace("uhoh, not a procedural source!");
        return 0;
    }
    int count = 0;
    float *samples = s->data.callback ? s->data.callback(s->word.user_data, &count) : nullptr;
    if (!samples) {
        trace("Procedural callback returned NULL, we're done.");
        return 0;
    }
    int32_t n = count > MAX_FLOAT_SAMPLES ? 0 : whole_frame_samples(count, s->channels);
    // An empty buffer queued would keep a finished stream spinning.
    if (n == 0) {
        SDL_free(samples);
        trace("Procedural callback returned no whole frame, we're done.");
        return 0;
    }
    alGetError();
    alBufferData(buffer, float_format(s->channels), samples, (ALsizei)(n * (int32_t)sizeof(float)), s->rate);
    SDL_free(samples);
    if (alGetError() != AL_NO_ERROR) {
        trace("Failed to upload AL buffer data!");
        return 0;
    }
    alSourceQueueBuffers(s->al_source, 1, &buffer);
    return 1;
}

// Kinds 0 and 1 loop inside OpenAL, which joins the end of the buffer to
// its start without a gap; a source no longer looping plays to its end and
// finishes there.
static void set_looping(audio_source *s)
{
    alSourcei(s->al_source, AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
}

// Kind 2: two buffers, both filled; false when no buffers can be made.
static bool start_stream(audio_source *s)
{
    alGetError();
    ALuint buffers[2] = {0, 0};
    alGenBuffers(2, buffers);
    if (alGetError() != AL_NO_ERROR || !buffers[0] || !buffers[1]) {
        trace("Failed to generate AL buffer!");
        return false;
    }
    s->stream_buffers[0] = buffers[0];
    s->stream_buffers[1] = buffers[1];
    s->draining = 0;
    s->duration = 0.0f;
    alSourcei(s->al_source, AL_LOOPING, AL_FALSE);
    if (!fill_procedural_buffer(s, buffers[0])) {
        trace("Failed to fill first procedural buffer!");
        // Dropped by the next synchronisation.
        s->paused = 1;
        s->finished = 1;
    } else if (!fill_procedural_buffer(s, buffers[1])) {
        trace("Failed to fill second procedural buffer!");
        s->draining = 1;
    }
    return true;
}

// Kind 1: the caller's samples in a buffer of the source's own; false when
// the buffer cannot be made or filled.
static bool start_static(audio_source *s)
{
    int32_t n = whole_frame_samples(s->word.sample_count, s->channels);
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || !buffer) {
        trace("Failed to generate AL buffer!");
        return false;
    }
    alBufferData(buffer, float_format(s->channels), s->data.samples, (ALsizei)(n * (int32_t)sizeof(float)), s->rate);
    if (alGetError() != AL_NO_ERROR) {
        trace("Failed to upload AL buffer data!");
        alDeleteBuffers(1, &buffer);
        return false;
    }
    s->static_buffer = buffer;
    s->word.sample_count = n;
    // The caller frees its array after the start.
    s->data.samples = nullptr;
    s->duration = (float)(n / s->channels) / (float)s->rate;
    alSourcei(s->al_source, AL_BUFFER, (ALint)buffer);
    set_looping(s);
    return true;
}

// Kind 0: the cache entry's buffer.
static void start_file(audio_source *s, audio_buffer_cache_entry *entry)
{
    s->data.path = entry->path;
    s->word.entry = entry;
    entry->use_count++;
    alSourcei(s->al_source, AL_BUFFER, (ALint)entry->buffer);
    set_looping(s);
    s->channels = entry->channels;
    s->rate = entry->rate;
    uint32_t frames = entry->byte_size / (uint32_t)(entry->channels * entry->bits / 8);
    s->duration = (float)frames / (float)entry->rate;
}

// OpenAL Soft refuses an offset at the very end of a buffer and plays on, so
// a source sent to its end is stopped instead. Stopping a source that never
// played does nothing, so that one plays first, silenced, and stops at once.
static void stop_at_end(ALuint source)
{
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_INITIAL) {
        ALfloat gain = 1.0f;
        alGetSourcef(source, AL_GAIN, &gain);
        alSourcef(source, AL_GAIN, 0.0f);
        alSourcePlay(source);
        alSourceStop(source);
        alSourcef(source, AL_GAIN, gain);
        return;
    }
    alSourceStop(source);
}

// Seeks when the requested play time differs from the current one, clamped
// into the sound (NaN and negative times mean 0; at or past the end, 0 for a
// looping source, else the end). Returns true when that stopped the source
// at its end.
static bool seek_if_requested(audio_source *s)
{
    if (s->requested_playtime == s->current_playtime) {
        return false;
    }
    float t = s->requested_playtime;
    if (!(t >= 0.0f)) {
        t = 0.0f;
    } else if (t >= s->duration) {
        t = s->looping ? 0.0f : s->duration;
    }
    s->requested_playtime = t;
    s->current_playtime = t;
    if (s->input_kind != AUDIO_INPUT_PROCEDURAL && !s->looping && t >= s->duration) {
        stop_at_end(s->al_source);
        return true;
    }
    alSourcef(s->al_source, AL_SEC_OFFSET, t);
    return false;
}

static audio_source *play_source_in_scope(const audio_source *request, float master_gain)
{
    switch (request->input_kind) {
    case AUDIO_INPUT_PROCEDURAL:
        trace("dynamic procedural audio");
        break;
    case AUDIO_INPUT_STATIC:
        trace("static procedural audio");
        break;
    case AUDIO_INPUT_FILE:
        trace("audio from a file");
        break;
    default:
        trace("unknown audio source input type?!");
        return nullptr;
    }
    int kind = request->input_kind;
    if (kind != AUDIO_INPUT_FILE) {
        bool data = kind == AUDIO_INPUT_STATIC ? request->data.samples != nullptr : request->data.callback != nullptr;
        bool count = kind != AUDIO_INPUT_STATIC ||
                     (request->word.sample_count >= 0 && request->word.sample_count <= MAX_FLOAT_SAMPLES);
        // A negative rate cannot play either, so only positive ones pass.
        if (!A.float32 || !data || (request->channels != 1 && request->channels != 2) || request->rate <= 0 ||
            !count) {
            trace("bogus params supplied");
            return nullptr;
        }
    }
    audio_buffer_cache_entry *entry = nullptr;
    if (kind == AUDIO_INPUT_FILE) {
        entry = get_buffer(request->data.path);
        if (!entry) {
            trace("get_buffer failed!");
            return nullptr;
        }
    }
    audio_source *s = (audio_source *)SDL_malloc(sizeof *s);
    if (!s) {
        trace("Out of memory!");
        return nullptr;
    }
    *s = *request;
    alGetError();
    ALuint name = 0;
    alGenSources(1, &name);
    // The implementation's source limit (256 in OpenAL Soft) is a failure
    // like any other.
    if (alGetError() != AL_NO_ERROR || !name) {
        trace("Failed to generate AL source!");
        SDL_free(s);
        return nullptr;
    }
    s->al_source = name;
    s->finished = 0;
    s->serial = ++last_serial;
    s->met_in_pass = 0;
    s->kept_in_pass = 0;
    s->static_buffer = 0;
    s->stream_buffers[0] = 0;
    s->stream_buffers[1] = 0;
    s->newer = nullptr;
    s->older = nullptr;

    bool started = true;
    if (kind == AUDIO_INPUT_PROCEDURAL) {
        started = start_stream(s);
    } else if (kind == AUDIO_INPUT_STATIC) {
        started = start_static(s);
    } else {
        start_file(s, entry);
    }
    if (!started) {
        alDeleteSources(1, &name);
        SDL_free(s);
        return nullptr;
    }

    apply_parameters(s, master_gain);
    bool ended = seek_if_requested(s);
    s->started_silent = 0;
    if (!s->paused && !ended) {
        alSourcePlay(name);
        s->started_silent = !(s->gain * master_gain > 0.0f);
    }
    s->older = A.playlist;
    if (A.playlist) {
        A.playlist->newer = s;
    }
    A.playlist = s;
    return s;
}

// A new entry starts at gain 0 and takes its gain in the next pass of the
// same tick. Whatever the mixer played of it in between was never heard, so
// its first update puts it back at its requested time: a tick held up
// between the two passes (a loaded machine, a long collection) would
// otherwise cut that much off the sound's start, or all of a short one.
static void restart_unheard_start(audio_source *s)
{
    if (!s->started_silent) {
        return;
    }
    s->started_silent = 0;
    // Another time asked for seeks anyway.
    if (s->requested_playtime != s->current_playtime) {
        return;
    }
    ALint state = 0;
    alGetSourcei(s->al_source, AL_SOURCE_STATE, &state);
    ALfloat t = s->current_playtime;
    if (state == AL_STOPPED) {
        // Played out unheard: from the start again, played by this update.
        alSourceRewind(s->al_source);
    } else {
        alGetSourcef(s->al_source, AL_SEC_OFFSET, &t);
    }
    if (state == AL_STOPPED || t != s->current_playtime) {
        // NaN never equals the requested time, so the seek runs.
        s->current_playtime = NAN;
    }
}

static void update_source_in_scope(audio_source *s, float master_gain)
{
    if (s->input_kind != AUDIO_INPUT_PROCEDURAL) {
        set_looping(s);
    }
    restart_unheard_start(s);
    seek_if_requested(s);
    apply_parameters(s, master_gain);
    ALint state = 0;
    alGetSourcei(s->al_source, AL_SOURCE_STATE, &state);
    if (s->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(s->al_source);
        } else if (state == AL_STOPPED) {
            trace("Marking source as finished.");
            s->finished = 1;
        }
    } else {
        if (s->input_kind == AUDIO_INPUT_PROCEDURAL && !s->draining) {
            ALint processed = 0;
            alGetSourcei(s->al_source, AL_BUFFERS_PROCESSED, &processed);
            for (; processed > 0 && !s->draining; processed--) {
                ALuint buffer = 0;
                alSourceUnqueueBuffers(s->al_source, 1, &buffer);
                if (!fill_procedural_buffer(s, buffer)) {
                    trace("Procedural buffer says stop. Marking source as draining so we don't queue more.");
                    s->draining = 1;
                } else if (state == AL_STOPPED) {
                    // Both buffers played before this update: play on from
                    // the refill.
                    trace("Streaming source appears to have suffered buffer queue starvation.");
                    state = AL_PAUSED;
                }
            }
        }
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(s->al_source);
        } else if (state == AL_STOPPED) {
            trace("Marking source as finished.");
            s->finished = 1;
        }
    }
    ALfloat t = 0.0f;
    alGetSourcef(s->al_source, AL_SEC_OFFSET, &t);
    s->current_playtime = t;
    s->requested_playtime = t;
}

// Public functions

int audio_init(void)
{
    if (!open_device()) {
        // OpenAL Soft reads its settings once per process and so keeps its
        // backend; an implementation that plays through SDL gets a second
        // chance on SDL's silent driver.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!open_device()) {
            SDL_SetError("Could not open an audio device and context");
            return 0;
        }
    }
    if (!alcMakeContextCurrent(A.context)) {
        alcDestroyContext(A.context);
        alcCloseDevice(A.device);
        A.device = nullptr;
        A.context = nullptr;
        SDL_SetError("Could not make the audio context current");
        return 0;
    }
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        A.float32 = true;
        A.mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        A.stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    audio_trace_init(A.device);
    audio_trace_device_label(A.device, "Main output device");
    audio_trace_context_label(A.context, "Main output context");
    const ALCchar *name = alcGetString(A.device, ALC_DEVICE_SPECIFIER);
    log_info("Engine", "Audio device: %s", name ? name : "(unknown)");
    return 1;
}

void audio_quit(void)
{
    if (!A.device) {
        return;
    }
    audio_trace_push_scope("audio_quit");
    alListenerf(AL_GAIN, 0.0f);
    while (A.playlist) {
        audio_stop_source(A.playlist);
    }
    while (A.cache) {
        audio_buffer_cache_entry *e = A.cache;
        A.cache = e->next;
        if (e->buffer) {
            ALuint buffer = e->buffer;
            alDeleteBuffers(1, &buffer);
        }
        SDL_free(e->path);
        SDL_free(e);
    }
    while (A.refused) {
        refused_path *r = A.refused;
        A.refused = r->next;
        SDL_free(r);
    }
    audio_trace_pop_scope();
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(A.context);
    alcCloseDevice(A.device);
    A = {};
    audio_trace_quit();
}

audio_source *audio_play_source(const audio_source *request, float master_gain)
{
    if (!request) {
        return nullptr;
    }
    audio_trace_push_scope("audio_play_source");
    audio_source *s = play_source_in_scope(request, master_gain);
    audio_trace_pop_scope();
    return s;
}

void audio_update_source(audio_source *source, float master_gain)
{
    if (!source) {
        return;
    }
    audio_trace_push_scope("audio_update_source");
    update_source_in_scope(source, master_gain);
    audio_trace_pop_scope();
}

void audio_stop_source(audio_source *source)
{
    if (!source) {
        return;
    }
    audio_trace_push_scope("audio_stop_source");
    if (source->newer) {
        source->newer->older = source->older;
    } else if (A.playlist == source) {
        A.playlist = source->older;
    }
    if (source->older) {
        source->older->newer = source->newer;
    }
    ALuint name = source->al_source;
    alSourceStop(name);
    // On a stopped source this also takes a stream's queue off.
    alSourcei(name, AL_BUFFER, 0);
    alDeleteSources(1, &name);
    if (source->input_kind == AUDIO_INPUT_PROCEDURAL) {
        for (uint32_t buffer : source->stream_buffers) {
            if (buffer) {
                ALuint b = buffer;
                alDeleteBuffers(1, &b);
            }
        }
    } else if (source->input_kind == AUDIO_INPUT_STATIC && source->static_buffer) {
        ALuint b = source->static_buffer;
        alDeleteBuffers(1, &b);
    } else if (source->input_kind == AUDIO_INPUT_FILE && source->word.entry) {
        source->word.entry->use_count--;
    }
    SDL_free(source);
    audio_trace_pop_scope();
}

int fill_procedural_buffer(audio_source *source, uint32_t al_buffer)
{
    if (!source) {
        return 0;
    }
    audio_trace_push_scope("fill_procedural_buffer");
    int filled = fill_in_scope(source, al_buffer);
    audio_trace_pop_scope();
    return filled;
}

audio_source *audio_playlist_head(void)
{
    return A.playlist;
}

const audio_buffer_cache_entry *audio_cache_find(const char *path)
{
    return path ? cache_lookup(path) : nullptr;
}

void audio_test_disable_float32(void)
{
    A.float32 = false;
}
