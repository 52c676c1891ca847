// Audio tracing: the seven optional trace entry points of the OpenAL
// implementation (scopes, messages and object labels), process-wide, doing
// nothing where the implementation lacks the trace extensions (OpenAL Soft
// has none, so its messages are dropped).
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

// Entry points
// Each is always callable: the implementation's function once
// audio_trace_init found it, else one that does nothing.
extern void (*audio_trace_device_label)(ALCdevice *device, const ALCchar *label);
extern void (*audio_trace_context_label)(ALCcontext *context, const ALCchar *label);
extern void (*audio_trace_push_scope)(const ALchar *name);
extern void (*audio_trace_pop_scope)(void);
extern void (*audio_trace_message)(const ALchar *text);
extern void (*audio_trace_buffer_label)(ALuint buffer, const ALchar *label);
extern void (*audio_trace_source_label)(ALuint source, const ALchar *label);

// Lifecycle
// Looks up the entry points the device's and the current context's trace
// extensions offer ("ALC_EXT_trace_info", "AL_EXT_trace_info"), a no-op for
// every one missing; the message hook, when set, stays in place.
void audio_trace_init(ALCdevice *device);
// Puts every entry point back to its no-op (the message hook stays).
void audio_trace_quit(void);

// Test hooks
// Routes every trace message to `hook` (nullptr: back to the
// implementation's entry point or the no-op), now and after audio_trace_init.
void audio_trace_set_message_hook(void (*hook)(const char *text));
