// Audio: the OpenAL device and context every sound plays through.
// TODO: sources, buffers, decoders and the args.audio synchronisation fill
// this module.
#pragma once

// Opens the default OpenAL device and makes a context current. Returns 0
// with SDL's error text set when either cannot be made.
int audio_init(void);
// Releases the context and closes the device; safe without audio_init.
void audio_quit(void);
