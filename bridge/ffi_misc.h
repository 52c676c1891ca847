// FFI::Misc: the platform services the runtime and games use (clipboard,
// locale, cvars, logging, environment, thermal state, user defaults, fatal
// quit, identifiers, speech, running outside tools with an argument vector).
#pragma once

#include <mruby.h>

// Defines FFI::Misc under `ffi` with its natives. Call from ffi_init, once
// per VM boot. Raises (longjmp) only when FFI or FFI::Misc is frozen.
void ffi_init_misc(mrb_state *mrb, struct RClass *ffi);

// Thermal state
// 0 nominal, 1 fair, 2 serious, 3 critical: the highest state over the
// kernel's thermal zones below `sysfs_thermal_dir` (normally
// "/sys/class/thermal"), a zone counting as fair once it reaches a passive
// (throttling) trip point, serious at a hot one, critical at a critical
// one. 0 when nothing can be read.
int ffi_misc_thermal_state(const char *sysfs_thermal_dir);
// Points get_thermal_state at another thermal directory (nullptr restores
// the kernel's); for tests.
void ffi_misc_set_thermal_dir(const char *dir);

// Speech
// The program `say` starts ("espeak-ng" by default, found through PATH;
// nullptr restores it). It gets "--" and the text as its arguments. Tests.
void ffi_misc_set_speech_program(const char *program);
// Pid of the last speech child still unreaped, or 0. Tests.
int ffi_misc_speech_pid(void);
// Stops a speech child still running (by its own pid) and reaps it.
void ffi_misc_speech_stop(void);
