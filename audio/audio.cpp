// The OpenAL device and context. Opened on the main thread at start-up and
// closed at shutdown; OpenAL Soft mixes on its own device thread.

#include "audio/audio.h"

#include "base/log.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>

static struct {
    ALCdevice *device;
    ALCcontext *context;
} A;

int audio_init(void)
{
    A.device = alcOpenDevice(nullptr);
    if (!A.device) {
        SDL_SetError("Could not open the audio device");
        return 0;
    }
    A.context = alcCreateContext(A.device, nullptr);
    if (!A.context || !alcMakeContextCurrent(A.context)) {
        if (A.context) {
            alcDestroyContext(A.context);
        }
        alcCloseDevice(A.device);
        A.device = nullptr;
        A.context = nullptr;
        SDL_SetError("Could not create the audio context");
        return 0;
    }
    const ALCchar *name = alcGetString(A.device, ALC_DEVICE_SPECIFIER);
    log_info("Engine", "Audio device: %s", name ? name : "(unknown)");
    return 1;
}

void audio_quit(void)
{
    if (A.context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(A.context);
    }
    if (A.device) {
        alcCloseDevice(A.device);
    }
    A.device = nullptr;
    A.context = nullptr;
}
