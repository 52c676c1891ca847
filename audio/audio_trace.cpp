// The optional trace entry points of the OpenAL implementation. Looked up on
// the main thread when audio starts; called from whichever thread runs the
// audio module. No lock: they change only at start-up, at shutdown and from
// tests.

#include "audio/audio_trace.h"

#include <AL/al.h>
#include <AL/alc.h>

typedef void(ALC_APIENTRY *device_label_fn)(ALCdevice *, const ALCchar *);
typedef void(ALC_APIENTRY *context_label_fn)(ALCcontext *, const ALCchar *);
typedef void(AL_APIENTRY *text_fn)(const ALchar *);
typedef void(AL_APIENTRY *void_fn)(void);
typedef void(AL_APIENTRY *label_fn)(ALuint, const ALchar *);

static struct {
    // The implementation's message entry point (or the no-op), kept apart
    // so that the hook can be put over it and taken off again.
    text_fn message;
    void (*message_hook)(const char *);
} T;

static void noop_device_label(ALCdevice *, const ALCchar *) {}
static void noop_context_label(ALCcontext *, const ALCchar *) {}
static void noop_text(const ALchar *) {}
static void noop_void(void) {}
static void noop_label(ALuint, const ALchar *) {}

static void hooked_message(const ALchar *text)
{
    T.message_hook(text);
}

void (*audio_trace_device_label)(ALCdevice *, const ALCchar *) = noop_device_label;
void (*audio_trace_context_label)(ALCcontext *, const ALCchar *) = noop_context_label;
void (*audio_trace_push_scope)(const ALchar *) = noop_text;
void (*audio_trace_pop_scope)(void) = noop_void;
void (*audio_trace_message)(const ALchar *) = noop_text;
void (*audio_trace_buffer_label)(ALuint, const ALchar *) = noop_label;
void (*audio_trace_source_label)(ALuint, const ALchar *) = noop_label;

static void set_message_entry(void)
{
    if (T.message_hook) {
        audio_trace_message = hooked_message;
    } else {
        audio_trace_message = T.message ? T.message : noop_text;
    }
}

void audio_trace_init(ALCdevice *device)
{
    audio_trace_quit();
    if (alcIsExtensionPresent(device, "ALC_EXT_trace_info")) {
        if (void *f = alcGetProcAddress(device, "alcTraceDeviceLabel")) {
            audio_trace_device_label = (device_label_fn)f;
        }
        if (void *f = alcGetProcAddress(device, "alcTraceContextLabel")) {
            audio_trace_context_label = (context_label_fn)f;
        }
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        if (void *f = alGetProcAddress("alTracePushScope")) {
            audio_trace_push_scope = (text_fn)f;
        }
        if (void *f = alGetProcAddress("alTracePopScope")) {
            audio_trace_pop_scope = (void_fn)f;
        }
        if (void *f = alGetProcAddress("alTraceMessage")) {
            T.message = (text_fn)f;
        }
        if (void *f = alGetProcAddress("alTraceBufferLabel")) {
            audio_trace_buffer_label = (label_fn)f;
        }
        if (void *f = alGetProcAddress("alTraceSourceLabel")) {
            audio_trace_source_label = (label_fn)f;
        }
    }
    set_message_entry();
}

void audio_trace_quit(void)
{
    audio_trace_device_label = noop_device_label;
    audio_trace_context_label = noop_context_label;
    audio_trace_push_scope = noop_text;
    audio_trace_pop_scope = noop_void;
    audio_trace_buffer_label = noop_label;
    audio_trace_source_label = noop_label;
    T.message = nullptr;
    set_message_entry();
}

void audio_trace_set_message_hook(void (*hook)(const char *text))
{
    T.message_hook = hook;
    set_message_entry();
}
